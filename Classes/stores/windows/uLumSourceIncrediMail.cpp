/*
 * Reads one identity's message store in either of its two layouts and feeds the messages to the
 * common item loop. InitializeExtraction fixes StoreFolder and OldStore, and later steps branch on
 * OldStore: item numbers index Mbox offsets in the old layout and Entries in the new one. Headers
 * are read first into MailMessage to identify an item, and the full message is loaded when
 * DoLoadMailItem or DownloadMessage asks for it. Since both use the same MailMessage,
 * m_headersItem records whose headers it holds and is reset to -1 whenever they may be
 * overwritten.
 */
#include "uLumSourceIncrediMail.h"

#include "LumWindowsPaths.h"
#include "uLumActionLog.h"
#include "uLumAnsi.h"
#include "uLumIncrediMail.h"
#include "uLumItemLoop.h"
#include "uLumMailMessage.h"
#include "uLumMbox.h"

#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace Lum {

using namespace IncrediMail;

LUM_REGISTER_ACTION_CLASS(stiMailSrcIncrediMail, TLumSourceMailIncrediMail)

TLumSourceMailIncrediMail::TLumSourceMailIncrediMail()
    : Mbox(std::make_unique<TLumMbox>(TMboxFamily::mbfNone))
{}

TLumSourceMailIncrediMail::~TLumSourceMailIncrediMail() = default;

QString TLumSourceMailIncrediMail::GetIdentitytRootFolder(const TLumSourceOptions &Options)
{
    const QString &profile = Options.ProfileName;
    const qsizetype open = profile.indexOf(u'{');
    const qsizetype close = open < 0 ? -1 : profile.indexOf(u'}', open + 1);
    // For "Ann {1234-AB}" the braces are at 4 and 12, so 7 characters from position 5 give
    // "1234-AB". Without a closed pair of braces the id stays empty.
    const QString id = close < 0 ? QString() : profile.mid(open + 1, close - open - 1);
    QString root;
    if (Options.SourceLocation == TSourceLocation::slDefaultLocation)
        root = GetDefaultStorageRoot();
    else if (Options.SourceLocation == TSourceLocation::slCustomLocation)
        root = LumPlatform::FromWindowsPath(Options.Folder.trimmed());
    // Reached with an empty root when the default path is unset, the custom folder is blank or the
    // location is of another kind.
    if (root.isEmpty())
        return QString();
    if (!root.endsWith(u'/'))
        root += u'/';
    // The resolved path comes back without a closing "/", which is added below because the
    // database lookup expects one.
    const QString folder = PathInsideStore(root, u"Identities/{"_s + id + u"}/Message Store"_s);
    return folder.isEmpty() ? QString() : folder + u'/';
}

bool TLumSourceMailIncrediMail::InitializeExtraction()
{
    const bool base = TLumSourceMailBase::InitializeExtraction();
    StoreFolder = GetIdentitytRootFolder(SourceOptions);
    QString database;
    // Decided once per run; reading headers, loading messages and enumerating folders all rely on
    // it.
    OldStore = IsOldIMVersion(StoreFolder, database);
    return base && !StoreFolder.isEmpty() && QFileInfo(StoreFolder).isDir();
}

bool TLumSourceMailIncrediMail::LoadFolders(TLumFoldersTree &Tree, TLumSourceOptions &Options,
                                            bool Interactive)
{
    TLumSourceMailBase::LoadFolders(Tree, Options, Interactive);
    // The result is not needed, as an empty tree gives the same answer at the end. An SQLite error
    // passes through to the caller.
    LoadContainers(GetIdentitytRootFolder(Options), Tree);
    // The nodes arrive as a flat list and must be hung below their parents before the folder paths
    // are built from the tree.
    Tree.PutParentsStr();
    Tree.BuildFoldersPath(false);
    return Tree.GetFirst() != nullptr;
}

void TLumSourceMailIncrediMail::ProcessMailFolder(TLumFolderInfo &Folder)
{
    TLumSourceMailBase::ProcessMailFolder(Folder);
    // Keys address the folder enumerated last, and only that one.
    Mbox->Clear();
    Entries.clear();
    // Item numbers start again at 0 in each folder; without the reset, item 0 could be answered
    // with headers from the folder before.
    m_headersItem = -1;
    CurrentItem = 0;
    if (StoreFolder.isEmpty())
        return;
    if (OldStore)
        ProcessContainer(Folder);
    else
        ProcessEntries(Folder);
}

void TLumSourceMailIncrediMail::ProcessContainer(TLumFolderInfo &Folder)
{
    const QString file = PathInsideStore(StoreFolder, Folder.FolderFile);
    if (file.isEmpty() || !QFileInfo::exists(file))
        return;
    QString error;
    if (!Mbox->LoadFromFile(file, TMboxMode::mbmRead, error)) {
        Log().AddErrorFull(error, u"File open error"_s, QString(), Folder.GetFolderName(), QString(),
                           QString(), 0);
        return;
    }
    QList<qint64> listed;
    // When the database lists nothing, `listed` stays empty and the item loop below runs over no
    // messages.
    LoadDBHeadersOldVersion(StoreFolder, Folder.FolderIdStr, listed);
    const qint64 size = QFileInfo(file).size();
    // For a file of 1000 bytes and the listed offsets 400, 0, 400 and 1200, the messages start at
    // 0 and 400, the second 400 is reported as repeated and 1200 as outside.
    const TContainerOffsets offsets = SortContainerOffsets(listed, size);
    for (const qint64 offset : offsets.Outside)
        Log().AddErrorFull(u"The message at offset %1 lies outside \"%2\" (%3 bytes)."_s.arg(
                               QString::number(offset), file, QString::number(size)),
                           u"Invalid message offset"_s, QString(), Folder.GetFolderName(), QString(),
                           QString(), 0);
    for (const qint64 offset : offsets.Repeated)
        Log().AddErrorFull(u"The message at offset %1 of \"%2\" is listed more than once."_s.arg(
                               QString::number(offset), file),
                           u"Invalid message offset"_s, QString(), Folder.GetFolderName(), QString(),
                           QString(), 0);
    // From here on an item number is a position in this sorted list, not the order in which the
    // database named the messages.
    Mbox->Offsets = offsets.Messages;
    RunItems(Folder, Mbox->GetCount());
}

void TLumSourceMailIncrediMail::ProcessEntries(TLumFolderInfo &Folder)
{
    if (!LoadDBHeadersNewVersion(StoreFolder, Folder.FolderIdStr, Entries))
        return;
    RunItems(Folder, int(Entries.size()));
}

void TLumSourceMailIncrediMail::RunItems(TLumFolderInfo &Folder, int Count)
{
    TLumItemLoopPolicy policy;
    // The loop identifies items through UniqueIdOf, which gives an empty string for an item whose
    // headers cannot be read.
    policy.SkipRepeatedIds = true;
    TLumItemLoopHandler handler;
    handler.UniqueIdOf
        = [this](int item) { return ReadItemHeaders(item) ? MailMessage->Headers.UniqueId() : QString(); };
    handler.Handle = [this, &Folder](int item, int index) {
        // Set before ProcessMailItem runs, because DoLoadMailItem takes no argument and loads
        // whichever item this names.
        CurrentItem = item;
        // If UniqueIdOf has just read this item, the headers are still in MailMessage and nothing
        // is read again.
        if (!ReadItemHeaders(item)) {
            // Only entries of a newer store fail here: a container's message always has bytes.
            const QString file = EntryFile(item);
            // EntryFile is empty when the entry is malformed or its file cannot be resolved; the
            // path is then composed from the raw entry so that the log still names something.
            Log().AddErrorFull(u"File not found"_s,
                               file.isEmpty() ? StoreFolder + u"Messages/"_s
                                       + LumPlatform::FromWindowsPath(Entries.value(item)) + u"/msg.iml"_s
                                              : file,
                               QString(), Folder.GetFolderName(), QString(), QString(), 0);
            return;
        }
        // Copies: loading the message clears the headers these come from.
        const TLumHeaders &headers = MailMessage->Headers;
        const QString id = headers.UniqueId();
        const QString from = headers.From.EmailAddress();
        const QString subject = headers.Subject;
        const TDateTime date = headers.SubmitDate.LocalDate();
        m_headersItem = -1;
        // The item number as text is the message key, which DownloadMessage turns back into a
        // number.
        ProcessMailItem(index, 0, &Folder, QString::number(item), id, QString(), 0, from, subject, date);
    };
    RunItemLoop(*this, Folder, Count, policy, handler);
}

QString TLumSourceMailIncrediMail::EntryFile(int Item) const
{
    if (Item < 0 || Item >= Entries.size())
        return QString();
    // An entry that is not a number followed by a plain name gives no folder, and so no file.
    const QString folder = MessageFolderOf(StoreFolder, Entries.at(Item));
    return folder.isEmpty() ? QString() : PathInsideStore(folder, u"msg.iml"_s);
}

bool TLumSourceMailIncrediMail::ReadItemHeaders(int Item)
{
    // A failed read is remembered too: asking again for the same item returns False without
    // touching the file.
    if (Item == m_headersItem)
        return m_headersRead;
    m_headersItem = Item;
    // Stays False on every early return below and turns True only once the headers are in
    // MailMessage.
    m_headersRead = false;
    QByteArray header;
    if (OldStore) {
        if (Item < 0 || Item >= Mbox->GetCount())
            return false;
        MailMessage->Headers.LoadHeadersFromString(Mbox->GetHeader(Item).join(u"\r\n"_s));
        m_headersRead = true;
        return true;
    }
    QByteArray body;
    const QString file = EntryFile(Item);
    // The last argument stops the reading after the header, so the body is left empty and large
    // messages cost little at this stage.
    if (file.isEmpty() || !QFileInfo(file).isFile() || !LoadImMessageFileParts(file, header, body, true))
        return false;
    MailMessage->Headers.LoadHeadersFromString(FromAnsi(header));
    m_headersRead = true;
    return true;
}

bool TLumSourceMailIncrediMail::IMBodyToMailMessage(int Index, TLumMailMessage &Message)
{
    if (OldStore) {
        if (Index < 0 || Index >= Mbox->GetCount())
            return false;
        // The container's bytes are not yet a standard message; the attachments are put back from
        // the store's one shared "Attachments" folder before parsing.
        return Message.LoadMIMEFromBytes(
            ContainerMessageText(Mbox->MessageBytes(Index), PathInsideStore(StoreFolder, u"Attachments"_s)));
    }
    const QString file = EntryFile(Index);
    QByteArray header, body;
    if (file.isEmpty() || !LoadImMessageFileParts(file, header, body, false))
        return false;
    const QString folder = MessageFolderOf(StoreFolder, Entries.at(Index));
    // The header's last line already ends in CR LF, so this extra pair forms the empty line
    // between header and body. Attachments come from the message's own folder here, not from a
    // shared one.
    return Message.LoadMIMEFromBytes(header + "\r\n"
                                     + IMBodyToFullBody(body, PathInsideStore(folder, u"Attachments"_s)));
}

bool TLumSourceMailIncrediMail::DoLoadMailItem()
{
    // Loading replaces the headers in MailMessage, so the note of whose they are is dropped first.
    m_headersItem = -1;
    return IMBodyToMailMessage(CurrentItem, *MailMessage);
}

bool TLumSourceMailIncrediMail::DownloadMessage(const QString &Source, TLumMailMessage &Message)
{
    bool ok = false;
    const int item = Source.toInt(&ok);
    // A key that is no number is refused here; one out of range is refused by the bounds checks
    // further down.
    if (!ok)
        return false;
    // Only loading into the shared message spoils the remembered headers; a caller's own message
    // leaves them valid.
    if (&Message == MailMessage.get())
        m_headersItem = -1;
    return IMBodyToMailMessage(item, Message);
}

} // namespace Lum
