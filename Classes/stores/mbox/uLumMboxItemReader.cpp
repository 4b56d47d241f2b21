/*
 * Runs the messages of one mailbox file through the source's item loop and loads single ones on
 * request. ProcessFile opens the file in the shared mailbox object and gives RunItemLoop two
 * callbacks, one for the id and one for handling. Both parse headers into the source's
 * MailMessage, which full loading also fills, so m_headersItem tracks whose headers it holds.
 * LoadCurrent and Download need the mailbox still open.
 */
#include "uLumMboxItemReader.h"

#include "uLumActionLog.h"
#include "uLumAnsi.h"
#include "uLumItemLoop.h"
#include "uLumMailMessage.h"
#include "uLumMbox.h"
#include "uLumSourceBase.h"

#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace Lum {

TLumMboxItemReader::TLumMboxItemReader(TLumSourceMailBase &Source, TLumMbox &Mbox)
    : m_source(Source)
    , m_mbox(Mbox)
{}

void TLumMboxItemReader::ReadItemHeaders(int item)
{
    // The id and handling callbacks may ask for the same item in turn; the second call finds its
    // headers parsed.
    if (item == m_headersItem)
        return;
    CurrentItem = item;
    m_source.MailMessage->Headers.LoadHeadersFromString(FromAnsi(m_mbox.HeaderBytes(item)));
    m_headersItem = item;
}

void TLumMboxItemReader::ProcessFile(TLumFolderInfo &Folder, const QString &File)
{
    if (File.isEmpty() || !QFileInfo::exists(File))
        return;
    QString error;
    // Item numbers start at 0 in every file, so a number kept from the previous file would pass
    // for a match.
    m_headersItem = -1;
    if (!m_mbox.LoadFromFile(File, TMboxMode::mbmRead, error)) {
        m_source.Log().AddErrorFull(error, u"File open error"_s, QString(), Folder.GetFolderName(), QString(),
                                    QString(), 0);
        return;
    }
    TLumItemLoopPolicy policy;
    policy.SkipRepeatedIds = true;
    TLumItemLoopHandler handler;
    handler.UniqueIdOf = [this](int item) {
        ReadItemHeaders(item);
        return m_source.MailMessage->Headers.UniqueId();
    };
    handler.Handle = [this, &Folder](int item, int index) {
        ReadItemHeaders(item);
        // ReadItemHeaders leaves CurrentItem alone when it returns early, so it is set here for
        // LoadCurrent.
        CurrentItem = item;
        // Copies: loading the message clears the headers these come from.
        const TLumHeaders &headers = m_source.MailMessage->Headers;
        const QString id = headers.UniqueId();
        const QString from = headers.From.EmailAddress();
        const QString subject = headers.Subject;
        const TDateTime date = headers.SubmitDate.LocalDate();
        m_headersItem = -1;
        m_source.ProcessMailItem(index, 0, &Folder, QString::number(item), id, QString(), 0, from, subject,
                                 date);
    };
    RunItemLoop(m_source, Folder, m_mbox.GetCount(), policy, handler);
}

bool TLumMboxItemReader::LoadCurrent()
{
    // CurrentItem is public and starts at 0, which an empty mailbox has no message for.
    if (CurrentItem < 0 || CurrentItem >= m_mbox.GetCount())
        return false;
    m_headersItem = -1;
    if (LoadItem)
        return LoadItem(CurrentItem, *m_source.MailMessage);
    return m_source.MailMessage->LoadMIMEFromBytes(m_mbox.MessageBytes(CurrentItem));
}

bool TLumMboxItemReader::Download(const QString &Source, TLumMailMessage &Message)
{
    bool ok = false;
    // "12" gives item 12 and "abc" falls back to item 0, while "-1" is a number and is refused
    // below.
    int item = Source.toInt(&ok);
    if (!ok)
        item = 0;
    if (item < 0 || item >= m_mbox.GetCount())
        return false;
    // Loading into another message leaves the source's parsed headers usable.
    if (&Message == m_source.MailMessage.get())
        m_headersItem = -1;
    if (LoadItem)
        return LoadItem(item, Message);
    return Message.LoadMIMEFromBytes(m_mbox.MessageBytes(item));
}

} // namespace Lum
