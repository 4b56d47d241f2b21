/*
 * Serves a single mbox file as a one-folder mail store. LoadFolders puts the chosen file name on
 * that folder; ProcessMailFolder opens the file and runs the item loop, whose handlers parse
 * headers into the shared MailMessage and pass items on with their number as key. DoLoadMailItem
 * and DownloadMessage take whole messages from the mailbox opened last, so that open must come
 * first. m_headersItem tells whose headers MailMessage holds, -1 for none.
 */
#include "uLumSourceMbox.h"

#include "uLumActionLog.h"
#include "uLumItemLoop.h"
#include "uLumMailMessage.h"
#include "uLumMbox.h"

#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace Lum {

LUM_REGISTER_ACTION_CLASS(stiMailSrcMbox, TLumSourceMailMbox)

TLumSourceMailMbox::TLumSourceMailMbox()
    : Mbox(std::make_unique<TLumMbox>(TMboxFamily::mbfMboxrd))
{}

TLumSourceMailMbox::~TLumSourceMailMbox() = default;

bool TLumSourceMailMbox::LoadFolders(TLumFoldersTree &Tree, TLumSourceOptions &Options, bool Interactive)
{
    TLumSourceMailBase::LoadFolders(Tree, Options, Interactive);
    TLumFolderNode *root = Tree.AddChild(nullptr);
    root->Info().SetFolderName(u"Mbox"_s);
    root->Info().FolderFile = Options.Filename;
    Tree.BuildFoldersPath(false);
    return true;
}

void TLumSourceMailMbox::ReadItemHeaders(int item)
{
    // Spares a second parse when both loop handlers ask for the same item. Code that loads
    // anything else into MailMessage must set m_headersItem to -1, or stale headers pass as this
    // item's.
    if (item == m_headersItem)
        return;
    CurrentItem = item;
    MailMessage->Headers.LoadHeadersFromString(Mbox->GetHeader(item).join(u"\r\n"_s));
    m_headersItem = item;
}

void TLumSourceMailMbox::ProcessMailFolder(TLumFolderInfo &Folder)
{
    TLumSourceMailBase::ProcessMailFolder(Folder);
    const QString file = Folder.FolderFile;
    if (file.isEmpty() || !QFileInfo::exists(file))
        return;
    QString error;
    // Item numbers start over in each mailbox: a kept 0 would match the old file's headers.
    m_headersItem = -1;
    if (!Mbox->LoadFromFile(file, TMboxMode::mbmRead, error)) {
        Log().AddErrorFull(error, u"File open error"_s, QString(), Folder.GetFolderName(), QString(),
                           QString(), 0);
        return;
    }
    TLumItemLoopPolicy policy;
    policy.SkipRepeatedIds = true;
    TLumItemLoopHandler handler;
    handler.UniqueIdOf = [this](int item) {
        ReadItemHeaders(item);
        return MailMessage->Headers.UniqueId();
    };
    handler.Handle = [this, &Folder](int item, int index) {
        ReadItemHeaders(item);
        // ReadItemHeaders leaves CurrentItem alone when the headers are already loaded, and
        // DoLoadMailItem depends on it.
        CurrentItem = item;
        // Copies: loading the message clears the headers these come from.
        const TLumHeaders &headers = MailMessage->Headers;
        const QString id = headers.UniqueId();
        const QString from = headers.From.EmailAddress();
        const QString subject = headers.Subject;
        const TDateTime date = headers.SubmitDate.LocalDate();
        m_headersItem = -1;
        ProcessMailItem(index, 0, &Folder, QString::number(item), id, QString(), 0, from, subject, date);
    };
    RunItemLoop(*this, Folder, Mbox->GetCount(), policy, handler);
}

bool TLumSourceMailMbox::DoLoadMailItem()
{
    if (CurrentItem < 0 || CurrentItem >= Mbox->GetCount())
        return false;
    m_headersItem = -1;
    return MailMessage->LoadMIMEFromBytes(Mbox->MessageBytes(CurrentItem));
}

bool TLumSourceMailMbox::DownloadMessage(const QString &Source, TLumMailMessage &Message)
{
    bool ok = false;
    // A source that is no number, such as "abc", selects message 0; "7" fails in a mailbox of
    // five.
    int item = Source.toInt(&ok);
    if (!ok)
        item = 0;
    if (item < 0 || item >= Mbox->GetCount())
        return false;
    if (&Message == MailMessage.get())
        m_headersItem = -1;
    return Message.LoadMIMEFromBytes(Mbox->MessageBytes(item));
}

} // namespace Lum
