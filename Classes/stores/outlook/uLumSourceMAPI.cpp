/*
 * Lists the folders of mail stores and runs their messages through the extraction steps of the
 * base source class. Outlook sources log on through one lazily made session, then list folders
 * into a tree or open a base store for a run. A run handles one folder at a time:
 * ProcessMailFolder picks the current store, opens the folder and walks its contents table, whose
 * cursor DoLoadMailItem shares. Store, folder and message ids travel as upper-case hexadecimal
 * text and are turned back into bytes just before an open. The Exchange source refuses every
 * login, so its runs and listings stop there with an error.
 */
#include "uLumSourceMAPI.h"

#include "LumMapi.h"
#include "uLumActionLog.h"
#include "uLumMailMessage.h"
#include "uLumMessageName.h"
#include "uLumRwMapiSubs.h"
#include "uLumSubsDates.h"

#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace Lum {

LUM_REGISTER_ACTION_CLASS(stiMailSrcExchange, TLumSourceMailExchange)
LUM_REGISTER_ACTION_CLASS(stiMailSrcOutlook, TLumSourceMailOutlook)
LUM_REGISTER_ACTION_CLASS(stiMailSrcOutlookMapi, TLumSourceMailOutlookMapi)

namespace {

// Read from a store's Inbox, where MAPI keeps the ids of these default folders. Order does not
// matter here, since the resulting list is only searched for a match.
constexpr quint16 kSpecialFolderProps[]
    = {Mapi::PR_IPM_APPOINTMENT_ENTRYID, Mapi::PR_IPM_CONTACT_ENTRYID, Mapi::PR_IPM_JOURNAL_ENTRYID,
       Mapi::PR_IPM_NOTE_ENTRYID, Mapi::PR_IPM_TASK_ENTRYID};

// Second filter behind the special-folder ids: it needs an opened folder, but also catches sync
// issues, for which no id is collected, and stores whose Inbox could not be read.
bool IsSkippedFolderKind(int kind)
{
    switch (kind) {
    case Mapi::fkContacts:
    case Mapi::fkCalendar:
    case Mapi::fkJournal:
    case Mapi::fkNotes:
    case Mapi::fkTasks:
    case Mapi::fkSyncIssues:
        return true;
    default:
        return false;
    }
}

// The folder's long-term entry id when the row has one, else its entry id.
QString FolderIdText(const TLumMapiPropBag &row)
{
    // Trees store this id, while the special-folder test in CreateTreeNodes compares the plain
    // PR_ENTRYID; the two can differ for one folder, so they are not interchangeable.
    const QByteArray longTerm = row.Bytes(Mapi::PR_LONGTERM_ENTRYID_FROM_TABLE);
    return MapiEntryIdToText(longTerm.isEmpty() ? row.Bytes(Mapi::PR_ENTRYID) : longTerm);
}

// PT_SYSTIME read as a GMT date-time; 0 when missing.
TDateTime GmtDate(const TLumMapiPropBag &row, quint16 id)
{
    // Callers test for 0 to fall back to another date or to leave out the time zone conversion.
    const QDateTime value = row.DateTime(id);
    return value.isValid() ? QDateTimeToDateTime(value) : 0;
}

} // namespace

bool IsMsOutlookInstalled()
{
    // Only the presence of the file is checked; it is not opened or parsed.
    return QFileInfo::exists(TLumMapiProfiles::DefaultFileName());
}

// Bytes 0x0A 0xFF become "0AFF". The upper case matters because ids are compared as case-sensitive
// text in FindMsgStore and in the special-folder list.
QString MapiEntryIdToText(const QByteArray &entryId)
{
    return QString::fromLatin1(entryId.toHex().toUpper());
}

QByteArray MapiTextToEntryId(const QString &text)
{
    // Bad text ends as an empty id instead of an exception, and LoadMessage answers an empty id
    // with false.
    try {
        return HexStringToBytes(text);
    } catch (const ELumError &) {
        return {};
    }
}

// With a store named "Personal", "Personal\Inbox\Sub" is cut to "\Inbox\Sub", then "Inbox\Sub",
// and opened as the names "Inbox" and "Sub". A path holding just the store name gives an empty
// list of names.
std::unique_ptr<TLumMapiFolder> OpenMapiFolderByPath(TLumMapiStore &Store, const QString &FolderPath)
{
    QString path = FolderPath;
    const QString storeName = Store.DisplayName();
    if (!storeName.isEmpty() && path.startsWith(storeName))
        path.remove(0, storeName.size());
    if (path.startsWith(u'\\'))
        path.remove(0, 1);
    return Store.OpenFolderByPath(path.split(u'\\', Qt::SkipEmptyParts));
}

// ---- TLumSourceMailMAPIBase

TLumSourceMailMAPIBase::TLumSourceMailMAPIBase()
    : m_specialFolderIds(5)
{}

// A run leaves the session logged on, so the logoff happens here if nothing did it earlier.
// m_session is declared before the stores, folders and contents table, so it is destroyed after
// them; keep that order in the class.
TLumSourceMailMAPIBase::~TLumSourceMailMAPIBase()
{
    if (m_session && m_session->IsLoggedOn())
        m_session->Logoff();
}

// ProfileFile is read on the first call only: set it before anything uses the session, because a
// later change has no effect on this object.
TLumMapiSession &TLumSourceMailMAPIBase::Session()
{
    // Made on first use: a source is often created only to be saved.
    if (!m_session)
        m_session = std::make_unique<TLumMapiSession>(ProfileFile);
    return *m_session;
}

void TLumSourceMailMAPIBase::LoadProfiles(QStringList &List, QString &DefaultProfile)
{
    List = Session().Profiles();
    DefaultProfile = Session().DefaultProfile();
}

// An empty text means no error, which lets the LoadFolders methods call this unconditionally at
// their end.
void TLumSourceMailMAPIBase::ReportLoadError(const QString &ErrorText, bool Interactive)
{
    if (ErrorText.isEmpty())
        return;
    if (Interactive)
        TriggerStatusEvent(u"Error"_s, ErrorText);
    Log().AddErrorFull(ErrorText, QString(), QString(), QString(), QString(), QString(), 0);
}

void TLumSourceMailMAPIBase::ReadSpecialFolderIds(TLumMapiStore &Store)
{
    try {
        const std::unique_ptr<TLumMapiFolder> inbox = Store.OpenFolderByType(Mapi::fkInbox);
        // Collected in a local list and assigned only after all five reads, so an exception
        // halfway cannot leave a mix of two stores' ids.
        QStringList ids;
        for (quint16 id : kSpecialFolderProps)
            ids << MapiEntryIdToText(inbox->Props().Bytes(id));
        m_specialFolderIds = ids;
    } catch (const ELumError &) {
        // A store without an Inbox keeps the ids it had; the folder kinds still leave them out.
    }
}

// Walks one level of the hierarchy table and calls itself for sub-folders. A folder passes two
// filters, first by entry id from the row alone, then by kind once it is open. An abort ends the
// loops at each level but keeps the nodes added so far.
void TLumSourceMailMAPIBase::CreateTreeNodes(TLumFoldersTree &Tree, TLumFolderNode *Parent, bool TopOnly,
                                             const QString &MsgStoreEntryId, TLumMapiFolder &Folder,
                                             TLumMapiStore &Store)
{
    TLumMapiTable table = Folder.HierarchyTable();
    // Each level copies the value from its parent node, so what the top node carries reaches the
    // whole subtree; top-level nodes get an empty one.
    const QString mailBoxDN = Parent ? Parent->Info().MailBoxDN : QString();
    for (table.First(); !table.Eof() && !Aborted(); table.Next()) {
        const TLumMapiPropBag &row = table.Row();
        const QString name = row.Text(Mapi::PR_DISPLAY_NAME);
        TriggerStatusEvent(u"Loading Folder"_s, name);
        const QString entryId = MapiEntryIdToText(row.Bytes(Mapi::PR_ENTRYID));
        // The empty test is needed because the id list starts as five empty strings; without it a
        // row lacking an entry id would count as a special folder.
        if (!entryId.isEmpty() && m_specialFolderIds.contains(entryId))
            continue;
        // Shared by the quick and the full listing so that both give nodes the same ids. It
        // captures the current row by reference and must be used within the same pass of the loop.
        auto fill = [&](TLumFolderNode *node) {
            TLumFolderInfo &info = node->Info();
            info.MsgStoreEntryIdW = MsgStoreEntryId;
            info.SetFolderName(name);
            info.EntryIdW = FolderIdText(row);
            info.MailBoxDN = mailBoxDN;
        };
        // Nothing is opened on this path, so the folder kind is unknown and only the id filter
        // applies. When a run is active the flag is ignored and the tree is walked in full.
        if (TopOnly && RunningStatus() == TRunningStatus::rsIdle) {
            fill(Tree.AddChild(Parent));
            continue;
        }
        std::unique_ptr<TLumMapiFolder> sub;
        try {
            // Opened before its node is made, so a folder that fails here needs no clean-up and
            // its siblings are still listed.
            sub = Store.OpenFolder(MapiTextToEntryId(FolderIdText(row)));
        } catch (const std::exception &e) {
            TriggerStatusEvent(u"Error opening "_s + name, ExceptionText(e));
            continue;
        }
        if (IsSkippedFolderKind(sub->FolderType()))
            continue;
        TLumFolderNode *node = Tree.AddChild(Parent);
        // Sub-folders that fail to open are already handled inside the recursive call, so what
        // arrives here is a failure of the level itself, such as reading its hierarchy table.
        try {
            fill(node);
            if (sub->Props().Bool(Mapi::PR_SUBFOLDERS))
                CreateTreeNodes(Tree, node, false, MsgStoreEntryId, *sub, Store);
        } catch (const std::exception &) {
            // A subtree that cannot be read whole is left out rather than shown half.
            Tree.DeleteItem(node);
        }
    }
}

// The caller must have set MsgStoreEntryIdW of `Node`, as it is copied to the nodes below. The
// special ids are read first because CreateTreeNodes filters by them. `Node` gets the id of the
// mail subtree's top, so it can be opened like a folder.
void TLumSourceMailMAPIBase::LoadFoldersMessageStore(TLumMapiStore &Store, TLumFoldersTree &Tree,
                                                     bool TopOnly, TLumFolderNode *Node)
{
    ReadSpecialFolderIds(Store);
    const std::unique_ptr<TLumMapiFolder> top = Store.OpenFolderByType(Mapi::fkIpmSubtree);
    Node->Info().EntryIdW = FolderIdText(top->Props());
    CreateTreeNodes(Tree, Node, TopOnly, Node->Info().MsgStoreEntryIdW, *top, Store);
}

// Looks in the base store, which need not be the store being read; null when there is no base
// store or the folder cannot be opened.
std::shared_ptr<TLumMapiFolder> TLumSourceMailMAPIBase::GetDefaultDeletedItemsFolder()
{
    if (!m_baseStore)
        return {};
    // A source never makes folders in the user's store: without one, deleting is refused.
    try {
        return m_baseStore->OpenFolderByType(Mapi::fkDeletedItems);
    } catch (const ELumError &) {
        return {};
    }
}

std::shared_ptr<TLumMapiFolder> TLumSourceMailMAPIBase::GetDefaultDraftsFolder()
{
    if (!m_baseStore)
        return {};
    // The Inbox stands in when Drafts cannot be opened: the empty catch just lets the loop try the
    // next kind.
    for (int kind : {int(Mapi::fkDrafts), int(Mapi::fkInbox)}) {
        try {
            return m_baseStore->OpenFolderByType(kind);
        } catch (const ELumError &) {}
    }
    // Never made here: the caller then has no Drafts folder.
    return {};
}

// The base class knows no list of stores; ProcessMailFolder takes false as a reason to drop the
// current store.
bool TLumSourceMailMAPIBase::FindMsgStore(const QString &MsgStoreEntryId)
{
    Q_UNUSED(MsgStoreEntryId);
    return false;
}

// Opens the message in the current store, so one must have been chosen first. An empty id or a
// missing store gives a silent false, while a failed open or a wrong message class is also logged.
bool TLumSourceMailMAPIBase::LoadMessage(const QByteArray &EntryId, TLumMailMessage &Message,
                                         bool AttachBefore)
{
    if (EntryId.isEmpty() || !m_currentStore)
        return false;
    std::shared_ptr<TLumMapiMessage> message;
    try {
        message = m_currentStore->OpenMessage(EntryId);
    } catch (const std::exception &e) {
        Log().AddErrorFull(u"Couldn't load message"_s, ExceptionText(e), QString(), QString(), QString(),
                           QString(), 0);
        return false;
    }
    const QString messageClass = message->Props().Text(Mapi::PR_MESSAGE_CLASS);
    // An exact comparison: a class such as "IPM.Note.SMIME" is refused along with contacts and
    // appointments.
    if (messageClass != u"IPM.Note"_s) {
        Log().AddErrorFull(u"Couldn't load message"_s, u"The message is not an email: %1"_s.arg(messageClass),
                           QString(), QString(), QString(), QString(), 0);
        return false;
    }
    // The flag decides whether the session is already set while LoadMapiMessage runs: extraction
    // sets it before, DownloadMessage after. The source keeps ownership of the session in both
    // cases.
    if (AttachBefore)
        Message.MapiSession = m_session.get();
    const bool result = Message.LoadMapiMessage(message, true);
    if (!AttachBefore)
        Message.MapiSession = m_session.get();
    if (result)
        Message.MapiDraftsFolder = m_draftsFolder;
    return result;
}

// Takes the row at the cursor that ProcessMailFolder advances, so moving m_contents while an item
// is processed would load a different message.
bool TLumSourceMailMAPIBase::DoLoadMailItem()
{
    if (!m_contents || m_contents->Eof())
        return false;
    return LoadMessage(m_contents->Row().Bytes(Mapi::PR_ENTRYID), *MailMessage, true);
}

// `Source` is the id text that ProcessMailFolder hands to ProcessMailItem. Text that is not
// hexadecimal becomes an empty id and gives false.
bool TLumSourceMailMAPIBase::DownloadMessage(const QString &Source, TLumMailMessage &Message)
{
    if (Source.isEmpty())
        return false;
    return LoadMessage(MapiTextToEntryId(Source), Message, false);
}

// Works in stages: choose the store, open the folder, walk its rows through the filters, then move
// the collected messages to Deleted Items. Without a login or a store it returns quietly after the
// base class's part; a folder that cannot be opened is logged and skipped.
void TLumSourceMailMAPIBase::ProcessMailFolder(TLumFolderInfo &Folder)
{
    TLumSourceMailBase::ProcessMailFolder(Folder);
    if (!m_loggedOn)
        return;
    // In the default location each folder names its own store. The reset after a failed search
    // keeps this folder from being read in the store of the folder before it.
    switch (SourceOptions.SourceLocation) {
    case TSourceLocation::slDefaultLocation:
        if (!FindMsgStore(Folder.MsgStoreEntryIdW))
            m_currentStore.reset();
        break;
    case TSourceLocation::slExchangeLocation:
        m_currentStore = m_baseStore;
        break;
    default:
        break; // the PST store opened at connection
    }
    if (!m_currentStore)
        return;

    std::unique_ptr<TLumMapiFolder> folder;
    try {
        if (!Folder.EntryIdW.isEmpty()) {
            folder = m_currentStore->OpenFolder(MapiTextToEntryId(Folder.EntryIdW));
        } else {
            // Folders listed without entry ids are found by their path below the store's top.
            folder = OpenMapiFolderByPath(*m_currentStore, Folder.FolderPath);
        }
    } catch (const std::exception &e) {
        Log().AddErrorFull(u"Couldn't open folder: %1"_s.arg(Folder.GetFolderName()), ExceptionText(e),
                           QString(), Folder.GetFolderName(), QString(), QString(), 0);
        return;
    }

    // Held in a member because DoLoadMailItem reads its current row. The row count is taken once
    // and bounds the loop, the range filter and the sample alike.
    m_contents = std::make_unique<TLumMapiTable>(folder->ContentsTable());
    const int count = m_contents->RowCount();
    Folder.MessagesCount = count;
    TriggerFolderEvent(Folder.GetFolderName(), count);
    // Recorded as path and count, for example "\Inbox=12".
    Log().FoldersList.append(Folder.FolderPath + u'=' + QString::number(count));
    // The sample is drawn from the row count, so this has to precede the first Sampling.Check in
    // the loop.
    if (Filters.Sampling.Enabled)
        Filters.Sampling.InitializeRandomList(count);

    const bool notReadOnly = Filters.Mail.NotReadFlag;
    QList<QByteArray> toDelete;
    bool markReadRefused = false;
    int i = 0;
    for (m_contents->First(); !m_contents->Eof() && i < count && !Aborted(); m_contents->Next(), ++i) {
        // A failed limit test ends the folder, whereas a failed Check below skips just this row
        // and still reports progress. The row index advances in both kinds of skip because it is
        // stepped in the loop header.
        if (!Filters.Range.InsideLimit(i, count))
            break;
        const TLumMapiPropBag &row = m_contents->Row();
        const QString subject = row.Text(Mapi::PR_SUBJECT);
        if (!Filters.Range.Check(i, count) || !Filters.Sampling.Check(i)) {
            TriggerProgressEvent(i, Folder.GetFolderName(), subject, RunningStatus());
            continue;
        }
        if (notReadOnly && (row.Int(Mapi::PR_MESSAGE_FLAGS) & Mapi::MSGFLAG_READ))
            continue;
        TDateTime date = GmtDate(row, Mapi::PR_CLIENT_SUBMIT_TIME);
        // Messages without a submit time take their delivery time. If both are missing the date
        // stays 0, and the local date is then set to 0 without a conversion.
        if (date == 0)
            date = GmtDate(row, Mapi::PR_MESSAGE_DELIVERY_TIME);
        const QString sender = row.Text(Mapi::PR_SENDER_EMAIL_ADDRESS);
        // Built from the GMT date, not the local one, so the id does not change with the
        // computer's time zone.
        const QString uniqueId = BuildUniqueId(date, row.Text(Mapi::PR_INTERNET_MESSAGE_ID), sender);
        const QByteArray entryId = row.Bytes(Mapi::PR_ENTRYID);
        const TDateTime localDate = date == 0 ? 0 : GmtDateTimeToLocalDateTime(date);
        QString lastError;
        // A second attempt is made only after an exception. Success clears the text, so an error
        // is logged only when both attempts fail, and it is the one from the second.
        for (int attempt = 0; attempt < 2; ++attempt) {
            try {
                ProcessMailItem(i + 1, -1, &Folder, MapiEntryIdToText(entryId), uniqueId, QString(), 0,
                                sender, subject, localDate);
                lastError.clear();
                break;
            } catch (const std::exception &e) {
                lastError = ExceptionText(e);
            }
        }
        if (!lastError.isEmpty())
            Log().AddErrorFull(lastError, QString(), QString(), Folder.GetFolderName(), sender, subject,
                               GmtDate(row, Mapi::PR_CLIENT_SUBMIT_TIME));
        // Only noted here; the move waits until the loop is over, so no message leaves the folder
        // while its table is walked. Deletion takes precedence: a message noted for it is not
        // marked read as well.
        if (SourceOptions.DeleteMessages && CheckMessageDeleteTargets()) {
            toDelete.append(entryId);
        } else if (notReadOnly && !markReadRefused) {
            try {
                std::unique_ptr<TLumMapiMessage> message = m_currentStore->OpenMessage(entryId);
                // The read bit is added with OR to keep the other flags: 0x10 becomes 0x11.
                message->Props().SetInt(Mapi::PR_MESSAGE_FLAGS,
                                        message->Props().Int(Mapi::PR_MESSAGE_FLAGS) | Mapi::MSGFLAG_READ);
                message->SaveChanges();
            } catch (const std::exception &e) {
                // One record per folder: a read-only store refuses every message alike.
                markReadRefused = true;
                Log().AddErrorFull(u"Couldn't mark the messages read"_s, ExceptionText(e), QString(),
                                   Folder.GetFolderName(), QString(), QString(), 0);
            }
        }
    }

    // Listing never deletes: only the extraction modes move messages away.
    if (toDelete.isEmpty() || FolderProcessType == TFolderProcessType::fptLoadHeaders)
        return;
    std::shared_ptr<TLumMapiFolder> deleted;
    try {
        deleted = m_currentStore->OpenFolderByType(Mapi::fkDeletedItems);
    } catch (const ELumError &) {
        // The current store has no such folder, so the base store's is used. When both are the
        // same store, the folder found at initialization is taken instead of searching again.
        deleted = m_currentStore == m_baseStore ? m_deletedItemsFolder : GetDefaultDeletedItemsFolder();
    }
    if (!deleted) {
        Log().AddErrorFull(u"There is no \"Deleted Items\" folder"_s, QString(), QString(),
                           Folder.GetFolderName(), QString(), QString(), 0);
        return;
    }
    try {
        // The copy is saved before the original is deleted, so a failure in between leaves the
        // original in place. An exception ends the loop: messages already moved stay moved, and
        // the remaining ones stay in the folder.
        for (qsizetype k = toDelete.size() - 1; k >= 0; --k) {
            std::unique_ptr<TLumMapiMessage> source = m_currentStore->OpenMessage(toDelete.at(k));
            std::unique_ptr<TLumMapiMessage> copy
                = deleted->CreateMessage(source->Props().Text(Mapi::PR_MESSAGE_CLASS));
            // Assigning Data() replaces the copy's properties, including its entry id, so the new
            // id is kept aside and put back before saving.
            const QByteArray newId = copy->EntryId();
            copy->Data() = source->Data();
            copy->Props().SetBytes(Mapi::PR_ENTRYID, newId);
            copy->SaveChanges();
            folder->DeleteMessage(toDelete.at(k));
        }
    } catch (const std::exception &e) {
        Log().AddErrorFull(u"Couldn't delete the messages"_s, ExceptionText(e), QString(),
                           Folder.GetFolderName(), QString(), QString(), 0);
    }
}

// ---- TLumSourceMailOutlookBase

bool TLumSourceMailOutlookBase::InitializeExtraction()
{
    // Logs on, opens the first store of the profile as base store and, for a custom location, also
    // the PST file as current store. A failed login or PST load is logged and ends the run; a
    // missing base store does not.
    if (!TLumSourceMailMAPIBase::InitializeExtraction())
        return false;
    QString errorText;
    m_serviceId.clear();
    m_loggedOn = OutlookLogin(Session(), SourceOptions.ProfileName, errorText, false);
    if (!m_loggedOn) {
        ReportLoadError(errorText, false);
        return false;
    }
    try {
        TLumMapiTable stores = Session().MsgStoresTable();
        if (stores.RowCount() == 0)
            throw EMapiError(u"The profile has no message store."_s);
        m_baseStore
            = OpenMsgStoreFor(Session(), stores.Rows().constFirst().Bytes(Mapi::PR_ENTRYID), WritesToStore());
    } catch (const ELumError &) {
        // A profile without stores still reads a PST file given by name.
        m_baseStore.reset();
    }
    // Both look in m_baseStore and therefore come after it is opened; they give null without one.
    m_draftsFolder = GetDefaultDraftsFolder();
    m_deletedItemsFolder = GetDefaultDeletedItemsFolder();
    // For the other locations the current store is chosen per folder in ProcessMailFolder.
    if (SourceOptions.SourceLocation != TSourceLocation::slCustomLocation)
        return true;
    std::shared_ptr<TLumMapiStore> store;
    // LoadPstFile fills m_serviceId, which FinalizeExtraction needs to take the file out of the
    // profile again.
    const bool result
        = LoadPstFile(Session(), SourceOptions.Filename, m_serviceId, errorText, store, WritesToStore());
    m_currentStore = store;
    // The loader may fail without giving a text; the message then names the file.
    if (!result)
        ReportLoadError(errorText.isEmpty() ? u"%1 doesn't exist"_s.arg(SourceOptions.Filename) : errorText,
                        false);
    return result;
}

void TLumSourceMailOutlookBase::FinalizeExtraction()
{
    TLumSourceMailMAPIBase::FinalizeExtraction();
    // Tests m_session directly, since Session() would create one just for the clean-up.
    if (SourceOptions.SourceLocation == TSourceLocation::slCustomLocation && m_session) {
        RemovePstFile(*m_session, m_serviceId);
        m_serviceId.clear();
    }
}

// On no match the current store is left as it was; it is the caller that clears it.
bool TLumSourceMailOutlookBase::FindMsgStore(const QString &MsgStoreEntryId)
{
    if (!m_loggedOn)
        return false;
    TLumMapiTable stores = Session().MsgStoresTable();
    for (stores.First(); !stores.Eof(); stores.Next()) {
        const QByteArray id = stores.Row().Bytes(Mapi::PR_ENTRYID);
        if (MapiEntryIdToText(id) == MsgStoreEntryId) {
            // The base store is reused rather than opened twice. ProcessMailFolder also relies on
            // this when it compares the two pointers to choose the Deleted Items folder.
            m_currentStore = m_baseStore && m_baseStore->EntryId() == id
                ? m_baseStore
                : OpenMsgStoreFor(Session(), id, WritesToStore());
            return true;
        }
    }
    return false;
}

// Attaches the file to the profile just for the listing and removes it at the end. An error during
// the walk is caught, so the removal still happens and the nodes read so far stay in the tree.
void TLumSourceMailOutlookBase::LoadPstFolders(TLumFoldersTree &Tree, TLumSourceOptions &Options,
                                               bool TopOnly, QString &ErrorText)
{
    if (!QFileInfo::exists(Options.Filename)) {
        ErrorText = u"%1 doesn't exist"_s.arg(Options.Filename);
        return;
    }
    QByteArray serviceId;
    std::shared_ptr<TLumMapiStore> store;
    if (!LoadPstFile(Session(), Options.Filename, serviceId, ErrorText, store))
        return;
    TLumFolderNode *node = Tree.AddChild(nullptr);
    // This is the id of the added service, unlike LoadProfileFolders, where the node holds the
    // store's entry id.
    node->Info().MsgStoreEntryIdW = MapiEntryIdToText(serviceId);
    node->Info().SetFolderName(store->DisplayName());
    try {
        LoadFoldersMessageStore(*store, Tree, TopOnly, node);
    } catch (const std::exception &e) {
        ErrorText = ::Lum::ExceptionText(e);
    }
    // Paths are built once the whole tree stands, after names and parents are set.
    Tree.BuildFoldersPath(false);
    RemovePstFile(Session(), serviceId);
}

// Adds to the tree without clearing it. One failing store does not stop the others: `ErrorText`
// ends up with the last failure, while a status event is raised for each.
void TLumSourceMailOutlookBase::LoadProfileFolders(TLumFoldersTree &Tree, TLumSourceOptions &Options,
                                                   bool TopOnly, QString &ErrorText)
{
    TLumMapiTable stores = Session().MsgStoresTable();
    for (stores.First(); !stores.Eof() && !Aborted(); stores.Next()) {
        const TLumMapiPropBag &row = stores.Row();
        const QString provider = QString::fromLatin1(row.Bytes(Mapi::PR_MDB_PROVIDER).toHex().toUpper());
        // Stores with this provider id are listed only when LoadPublicFolders is set.
        if (provider == u"78B2FA70AFF711CD9BC800AA002FC45A"_s && !Options.LoadPublicFolders)
            continue;
        const QString name = row.Text(Mapi::PR_DISPLAY_NAME);
        TriggerStatusEvent(u"Opening MsgStore"_s, name);
        // Made before the store is opened because the walk hangs folders below it; the catch
        // deletes it together with whatever was added.
        TLumFolderNode *node = Tree.AddChild(nullptr);
        node->Info().MsgStoreEntryIdW = MapiEntryIdToText(row.Bytes(Mapi::PR_ENTRYID));
        std::shared_ptr<TLumMapiStore> store;
        try {
            store = Session().OpenMsgStore(row.Bytes(Mapi::PR_ENTRYID));
            node->Info().SetFolderName(store->DisplayName());
            LoadFoldersMessageStore(*store, Tree, TopOnly, node);
        } catch (const std::exception &e) {
            Tree.DeleteItem(node);
            ErrorText = ExceptionText(e);
            TriggerStatusEvent(u"Error opening "_s + name, ErrorText);
        }
    }
    Tree.BuildFoldersPath(false);
}

// ---- TLumSourceMailOutlook

bool TLumSourceMailOutlook::LoadFolders(TLumFoldersTree &Tree, TLumSourceOptions &Options, bool Interactive)
{
    // Logs on if needed, lists, and logs off again, so the next listing starts with a new login.
    // Locations other than the default and custom ones give an empty tree without an error.
    TLumSourceMailOutlookBase::LoadFolders(Tree, Options, Interactive);
    Tree.Clear();
    QString errorText;
    if (Options.SourceLocation == TSourceLocation::slDefaultLocation
        || Options.SourceLocation == TSourceLocation::slCustomLocation) {
        if (!m_loggedOn)
            m_loggedOn = OutlookLogin(Session(), Options.ProfileName, errorText, Interactive);
        if (m_loggedOn) {
            // The PST listing gets false for top-only, so this source walks the whole tree
            // whatever LoadTopFoldersOnly says.
            if (Options.SourceLocation == TSourceLocation::slDefaultLocation)
                LoadOutlookFolders(Tree, Options, errorText);
            else
                LoadPstFolders(Tree, Options, false, errorText);
            OutlookLogoff(Session());
        }
        m_loggedOn = false;
    }
    ReportLoadError(errorText, Interactive);
    // Success means that something was listed: with one store failing and another read, an error
    // is reported and the result is still true.
    return Tree.Count() > 0;
}

bool TLumSourceMailOutlook::LoadOutlookFolders(TLumFoldersTree &Tree, TLumSourceOptions &Options,
                                               QString &ErrorText)
{
    // There is no Outlook program to drive here: its folders are those of the profile's stores,
    // listed whole as Outlook lists them.
    LoadProfileFolders(Tree, Options, false, ErrorText);
    return Tree.Count() > 0;
}

// ---- TLumSourceMailOutlookMapi

bool TLumSourceMailOutlookMapi::LoadFolders(TLumFoldersTree &Tree, TLumSourceOptions &Options,
                                            bool Interactive)
{
    // Differs from the Outlook source in two ways: it passes LoadTopFoldersOnly on, and it logs on
    // before looking at the location, so a login error is reported for any location.
    TLumSourceMailOutlookBase::LoadFolders(Tree, Options, Interactive);
    Tree.Clear();
    QString errorText;
    if (!m_loggedOn)
        m_loggedOn = OutlookLogin(Session(), Options.ProfileName, errorText, Interactive);
    if (m_loggedOn && Options.SourceLocation == TSourceLocation::slDefaultLocation) {
        LoadProfileFolders(Tree, Options, Options.LoadTopFoldersOnly, errorText);
    } else if (m_loggedOn && Options.SourceLocation == TSourceLocation::slCustomLocation) {
        LoadPstFolders(Tree, Options, Options.LoadTopFoldersOnly, errorText);
    }
    if (m_loggedOn)
        OutlookLogoff(Session());
    m_loggedOn = false;
    ReportLoadError(errorText, Interactive);
    return Tree.Count() > 0;
}

// ---- TLumSourceMailExchange

QString TLumSourceMailExchange::NoExchangeText()
{
    return u"Exchange servers cannot be reached from this system: there is no MAPI connection to a server."_s;
}

// Fails for every profile. Leaving m_loggedOn false also makes ProcessMailFolder return before it
// looks for a store.
bool TLumSourceMailExchange::ExchangeLogin(const QString &ProfileName, QString &ErrorText, bool Interactive)
{
    Q_UNUSED(ProfileName);
    ErrorText = NoExchangeText();
    if (Interactive)
        TriggerStatusEvent(u"Error"_s, ErrorText);
    m_loggedOn = false;
    return false;
}

// Clears the current store too, so no earlier one can be read by mistake.
bool TLumSourceMailExchange::FindMsgStore(const QString &MsgStoreEntryId)
{
    Q_UNUSED(MsgStoreEntryId);
    m_currentStore.reset();
    return false;
}

bool TLumSourceMailExchange::InitializeExtraction()
{
    if (!TLumSourceMailMAPIBase::InitializeExtraction())
        return false;
    QString errorText;
    // Called as not interactive, since the error is logged just below.
    if (ExchangeLogin(SourceOptions.ProfileName, errorText, false))
        return true;
    Log().AddErrorFull(errorText, QString(), QString(), QString(), QString(), QString(), 0);
    return false;
}

bool TLumSourceMailExchange::LoadFolders(TLumFoldersTree &Tree, TLumSourceOptions &Options, bool Interactive)
{
    TLumSourceMailMAPIBase::LoadFolders(Tree, Options, Interactive);
    Tree.Clear();
    QString errorText;
    // Passes false even for an interactive listing, because ReportLoadError raises the status
    // event; passing the flag on would show the error twice.
    ExchangeLogin(Options.ProfileName, errorText, false);
    ReportLoadError(errorText, Interactive);
    return false;
}

// Leaves `List` empty and returns false; the error text is dropped here, so a caller wanting to
// show it can use NoExchangeText.
bool TLumSourceMailExchange::LoadMailboxes(QStringList &List, const QString &ProfileName)
{
    List.clear();
    QString errorText;
    return ExchangeLogin(ProfileName, errorText, false);
}

} // namespace Lum
