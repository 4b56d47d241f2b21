/*
 * Runs a message source: Execute settles the folder tree, prepares the enabled targets, connects,
 * walks the folders marked for processing and finalizes the prepared targets however the walk
 * ended. In the mail layer ProcessMailItem takes one message at a time: it looks for a local copy,
 * filters, drops what is already known, loads the rest into the one shared MailMessage and hands
 * it on. The steps share m_connected, FolderProcessType, m_lastFolderName for error records and
 * the per-folder id sets in m_targetIds. A message enters the processed-message log after its
 * targets took it, and what is pending there is written once the targets are finalized.
 */
#include "uLumSourceBase.h"

#include "uLumEmailCacheExplorer.h"
#include "uLumHeadersList.h"
#include "uLumMailMessage.h"
#include "uLumMessageName.h"
#include "uLumSourceLogDB.h"
#include "uLumStorageBase.h"
#include "uLumSubsFiles.h"
#include "uLumSubsLists.h"
#include "uLumTargetBase.h"
#include "uLumTargetMailThreaded.h"
#include "uLumValidEmailFormat.h"
#include "uLumVariables.h"

#include <QFileInfo>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace Lum {

LUM_REGISTER_ACTION_CLASS(stiMailSrcGmailApi, TLumSourceMailGmailApi)
LUM_REGISTER_ACTION_CLASS(stiMailSrcPegasus, TLumSourceMailPegasus)
LUM_REGISTER_ACTION_CLASS(stiMailSrcOperaMail, TLumSourceMailOperaMail)
LUM_REGISTER_ACTION_CLASS(stiMailSrcLotusNotes, TLumSourceMailLotusNotes)

namespace {

// The unit and line that reports of a missing settings folder have always carried.
const QString kUnit = u"Classes\\uLumSourceBase"_s;
constexpr int kNoAppDataLine = 198;

bool IsFile(const QString &path)
{
    return !path.isEmpty() && QFileInfo(path).isFile();
}

QString NamePart(const QString &path)
{
    return QFileInfo(path).fileName();
}

// Every node of the subtree below `node`, depth-first, a node before its children.
// Stops at a node whose children run on its worker: they are not this thread's during a run.
template<typename F> void ForSubtree(TLumActionBase &node, F step)
{
    for (int i = 0; i < node.ChildCount(); ++i) {
        TLumActionBase *child = node.GetChild(i);
        // The step runs before the worker test, so a node that runs its children on a worker is
        // itself visited and just its descendants are left out.
        step(*child);
        if (!child->RunsChildrenOnWorker())
            ForSubtree(*child, step);
    }
}

// The per-run variable lists of each direct child. The source owns them for the run; when the
// run ends, also by an exception, every node of the subtree forgets them before they go, so a
// target saved after the run never reads a freed list.
class TRunLists
{
public:
    explicit TRunLists(TLumActionBase &source)
        : m_source(source)
    {
        for (int i = 0; i < source.ChildCount(); ++i) {
            auto *target = dynamic_cast<TLumTargetBase *>(source.GetChild(i));
            auto parts = std::make_unique<TLumVariablesList>();
            auto fields = std::make_unique<TLumVariablesList>();
            if (target) {
                target->EmailParts = parts.get();
                target->Fields = fields.get();
            }
            // Moving a unique_ptr hands over ownership and leaves the list where it is, so the raw
            // pointers given to the target stay valid while m_lists grows.
            m_lists.push_back(std::move(parts));
            m_lists.push_back(std::move(fields));
        }
    }
    ~TRunLists()
    {
        // Members are destroyed after the destructor's body, so the pointers are null before the
        // lists go. The walk goes deeper than the constructor did and so also clears a pointer
        // held below a direct child.
        ForSubtree(m_source, [](TLumActionBase &node) {
            if (auto *target = dynamic_cast<TLumTargetBase *>(&node)) {
                target->EmailParts = nullptr;
                target->Fields = nullptr;
            }
        });
    }
    TRunLists(const TRunLists &) = delete;
    TRunLists &operator=(const TRunLists &) = delete;

private:
    TLumActionBase &m_source;
    std::vector<std::unique_ptr<TLumVariablesList>> m_lists;
};

// Enabled direct children that are targets or passes, in order, until `node` is aborted.
template<typename F> void ForEnabledTargets(TLumActionBase &node, F step)
{
    for (int i = 0; i < node.ChildCount() && !node.Aborted(); ++i) {
        TLumActionBase *child = node.GetChild(i);
        if (!child->Enabled)
            continue;
        if (auto *target = dynamic_cast<TLumTargetBase *>(child))
            step(*target);
    }
}

// Writes into the target's own log, not the source's. Without a message the sender and subject
// stay empty and the date is 0; with one, the date is the local submit date.
void RecordTargetError(TLumTargetBase &target, const QString &error, const QString &folderName,
                       const TLumMailMessage *message)
{
    if (message)
        target.Log().AddErrorFull(error, QString(), target.Caption, folderName,
                                  message->Headers.From.EmailAddress(), message->Headers.Subject,
                                  message->Headers.SubmitDate.LocalDate());
    else
        target.Log().AddErrorFull(error, QString(), target.Caption, folderName, QString(), QString(), 0);
}

// A target's FinalizeExtractProcess, and, when the target is aborted (its own cascade then stops
// at it), the same for its enabled children: output is flushed and closed whatever ended the run.
void FinalizeTarget(TLumTargetBase &target, const QString &folderName)
{
    // The exception is caught for each target on its own, so one that fails to close its output
    // does not keep the next from closing theirs.
    try {
        target.FinalizeExtractProcess();
    } catch (const std::exception &e) {
        RecordTargetError(target, ExceptionText(e), folderName, nullptr);
    }
    // A target that is not aborted has already passed the call on to its children, and going on
    // here would finalize them a second time. Children on a worker are left to that worker.
    if (!target.Aborted() || target.RunsChildrenOnWorker())
        return;
    for (int i = 0; i < target.ChildCount(); ++i) {
        auto *child = dynamic_cast<TLumTargetBase *>(target.GetChild(i));
        if (child && child->Enabled)
            FinalizeTarget(*child, folderName);
    }
}

} // namespace

// ---- TLumSourceBase

TLumSourceBase::TLumSourceBase() = default;

TLumSourceBase::~TLumSourceBase() = default;

void TLumSourceBase::DefineProperties(TLumPropertyList &props)
{
    TLumActionBase::DefineProperties(props);
    props.Enum(u"FolderProcessType"_s, FolderProcessType);
    props.Object(u"SourceFolders"_s, SourceFolders);
    props.Object(u"SourceOptions"_s, SourceOptions);
    DefineSourceFoldersItems(props, SourceFolders);
}

void TLumSourceBase::Assign(const TLumActionBase &Source)
{
    TLumActionBase::Assign(Source);
    // An action of another kind gives just the part common to all actions. The state of a run,
    // such as m_connected and m_lastFolderName, is not copied here.
    if (const auto *source = dynamic_cast<const TLumSourceBase *>(&Source)) {
        FolderProcessType = source->FolderProcessType;
        SourceFolders.Assign(source->SourceFolders);
        SourceOptions.Assign(source->SourceOptions);
    }
}

void TLumSourceBase::SetConnected(bool value)
{
    if (value)
        Connect();
    else
        Disconnect();
}

bool TLumSourceBase::Connect()
{
    // When InitializeExtraction throws, the assignment does not take place and m_connected keeps
    // its earlier value.
    m_connected = InitializeExtraction();
    return m_connected;
}

void TLumSourceBase::Disconnect()
{
    // The flag is still set while FinalizeExtraction runs, and stays set when that throws. Execute
    // does this differently: it records the exception and clears the flag in either case.
    FinalizeExtraction();
    m_connected = false;
}

bool TLumSourceBase::InitializeExtraction()
{
    // A source that has nothing to open counts as connected.
    return true;
}

void TLumSourceBase::FinalizeExtraction() {}

bool TLumSourceBase::LoadFolders(TLumFoldersTree &Tree, TLumSourceOptions &Options, bool Interactive)
{
    Q_UNUSED(Tree);
    Q_UNUSED(Options);
    Q_UNUSED(Interactive);
    StopLoadingFolders = false;
    TriggerStatusEvent(u"Loading Folders"_s, u"Initializing..."_s);
    // InitializeSourceFolders takes false as a failed start, so a source that relies on this
    // version cannot run whenever that method wants a fresh tree.
    return false;
}

void TLumSourceBase::ProcessFolder(TLumFolderInfo &Folder, TFolderProcessType Mode)
{
    Q_UNUSED(Folder);
    Q_UNUSED(Mode);
}

namespace {

// Compares addresses, not names or paths: the info must be the one that lives in the tree, and a
// copy of it gives null. The search is a linear walk from the first node.
TLumFolderNode *NodeOf(const TLumFoldersTree &tree, const TLumFolderInfo *info)
{
    if (!info)
        return nullptr;
    for (TLumFolderNode *n = tree.GetFirst(); n; n = tree.GetNext(n)) {
        if (&n->Info() == info)
            return n;
    }
    return nullptr;
}

} // namespace

void TLumSourceBase::FolderDelete(const TLumFolderInfo *Folder)
{
    if (TLumFolderNode *node = NodeOf(SourceFolders, Folder))
        SourceFolders.DeleteItem(node);
}

TLumFolderNode *TLumSourceBase::FolderNew(const TLumFolderInfo *Folder, const QString &Name)
{
    TLumFolderNode *parent = NodeOf(SourceFolders, Folder);
    // A null or foreign Folder creates nothing, so a folder without a parent cannot be made here.
    if (!parent)
        return nullptr;
    TLumFolderNode *node = SourceFolders.AddChild(parent);
    node->Info().SetFolderName(Name);
    // Follows SetFolderName so that the rebuilt paths carry the new name; FolderRename keeps the
    // same order.
    SourceFolders.BuildFoldersPath(false);
    return node;
}

void TLumSourceBase::FolderRename(TLumFolderInfo *Folder, const QString &Name)
{
    if (!NodeOf(SourceFolders, Folder))
        return;
    Folder->SetFolderName(Name);
    SourceFolders.BuildFoldersPath(false);
}

// Brings SourceFolders up to date with the store before a run. False means that the tree could not
// be loaded; the folders held so far then stay as they were. When no reload is needed the saved
// tree is used as it is and the result is true.
bool TLumSourceBase::InitializeSourceFolders()
{
    bool result = true;
    bool reload = true;
    if (ItemType == TSourceTargetItem::stiMailSrcExchange || ItemType == TSourceTargetItem::stiMailSrcOutlook
        || ItemType == TSourceTargetItem::stiMailSrcOutlookMapi) {
        // Opening those stores' folder lists is slow; only spreading states need the fresh tree.
        reload = false;
        // Stops at the first folder whose state spreads to its subfolders: one is enough to need
        // the fresh tree, as subfolders may have been added since the tree was saved.
        for (TLumFolderNode *n = SourceFolders.GetFirst(); n && !reload; n = SourceFolders.GetNext(n)) {
            const TLumFolderStatus status = n->Info().FolderStatus;
            reload = status == TLumFolderStatus::fsIncludeSubfolders
                || status == TLumFolderStatus::fsExcludeSubfolders;
        }
    }
    if (reload) {
        TLumFoldersTree tree;
        if (LoadFolders(tree, SourceOptions, false)) {
            // The order matters: the saved tree is compared with the fresh one while it still
            // exists, the marking then works on the fresh tree, and Assign finally overwrites the
            // saved tree with the result.
            SourceFolders.CompareAndSetTargetTree(tree);
            tree.MarkIncludedExcludedChildNodes();
            SourceFolders.Assign(tree);
        } else {
            result = false;
        }
    }
    // Set after the Assign above, so that a tree just taken over from the store ends up with this
    // source's naming options too.
    SourceFolders.ReplaceInvalidCharacters = SourceOptions.FolderName.ReplaceInvalidCharacters;
    SourceFolders.InvalidCharacters = SourceOptions.FolderName.InvalidCharacters;
    SourceFolders.ReplaceChar = SourceOptions.FolderName.ReplaceChar;
    return result;
}

void TLumSourceBase::RecurseFolders()
{
    // An abort is noticed between folders, and a folder without the ProcessFolder flag is passed
    // over without ending the walk. The mail layer's ProcessFolder tests Enabled in addition.
    for (TLumFolderNode *n = SourceFolders.GetFirst(); n && !Aborted(); n = SourceFolders.GetNext(n)) {
        TLumFolderInfo &info = n->Info();
        if (info.ProcessFolder)
            ProcessFolder(info, FolderProcessType);
    }
}

void TLumSourceBase::FinalizeTargets(const std::vector<TLumTargetBase *> &prepared)
{
    for (TLumTargetBase *target : prepared)
        FinalizeTarget(*target, m_lastFolderName);
}

void TLumSourceBase::EndOfRun() {}

void TLumSourceBase::Execute()
{
    TLumActionBase::Execute();
    // Thrown outside the try blocks below, so this goes to the caller, while later failures of the
    // source become records in its log.
    if (AppDataFolder.isEmpty())
        throw EAssertionFailed(kUnit, kNoAppDataLine);
    if (ChildCount() == 0)
        return;
    SetRunningStatus(TRunningStatus::rsInitializing);
    m_lastFolderName.clear();

    // A failure of this source is a record in its log: the job's other sources still run and
    // the report is still written.
    try {
        if (!InitializeSourceFolders()) {
            Log().AddErrorFull(u"Couldn't initialize source"_s, QString(), QString(), QString(), QString(),
                               QString(), 0);
            // Returning here skips FinalizeTargets and EndOfRun. That is in order at this point
            // because no target has been prepared yet.
            return;
        }
    } catch (const std::exception &e) {
        Log().AddErrorFull(ExceptionText(e), u"Couldn't initialize source"_s, QString(), QString(), QString(),
                           QString(), 0);
        return;
    }

    // Declared outside the try block so that the lists outlive FinalizeTargets and EndOfRun: a
    // target may still use EmailParts and Fields while it closes its output.
    TRunLists lists(*this);
    std::vector<TLumTargetBase *> prepared;
    try {
        ForEnabledTargets(*this, [&](TLumTargetBase &target) {
            // Added before the call, so a target whose preparation throws halfway is finalized as
            // well.
            prepared.push_back(&target);
            target.InitializeExtractProcess(SourceFolders);
        });
        // The targets are prepared before the source connects. If the connection fails by
        // returning false, one record is written and no folder is visited; if the walk throws
        // later, m_connected is still set and the block at the end disconnects.
        m_connected = InitializeExtraction();
        if (m_connected) {
            SetRunningStatus(TRunningStatus::reInitializingFolders);
            RecurseFolders();
        } else {
            Log().AddErrorFull(u"Couldn't connect to source"_s, QString(), QString(), QString(), QString(),
                               QString(), 0);
        }
    } catch (const std::exception &e) {
        Log().AddErrorFull(ExceptionText(e), QString(), QString(), m_lastFolderName, QString(), QString(), 0);
    }

    // Whatever ended the walk, the prepared targets close their output.
    FinalizeTargets(prepared);
    // Has to come after FinalizeTargets: the mail source commits its processed-message log here,
    // and by then the targets have had their chance to write out what they still held.
    EndOfRun();
    if (Aborted()) {
        const QString where = m_lastFolderName.isEmpty() ? u"before the first folder"_s
                                                         : u"in the folder \"%1\""_s.arg(m_lastFolderName);
        // Both texts go in through a single arg call, which replaces all markers in one pass, so a
        // folder named "%2" stays as it is. With the folder "Inbox" and 12 messages the note
        // reads: The run was aborted in the folder "Inbox" after 12 messages.
        Log().Notes.append(
            u"The run was aborted %1 after %2 messages."_s.arg(where, QString::number(Log().Processed())));
    }
    if (m_connected) {
        SetRunningStatus(TRunningStatus::rsExtractCompleted);
        try {
            FinalizeExtraction();
        } catch (const std::exception &e) {
            Log().AddErrorFull(ExceptionText(e), QString(), QString(), QString(), QString(), QString(), 0);
        }
        m_connected = false;
    }
}

// ---- TLumSourceMailBase

TLumSourceMailBase::TLumSourceMailBase()
    : MailMessage(std::make_unique<TLumMailMessage>())
    , HeadersList(std::make_unique<TLumHeadersList>())
{
    // The starting set. InitializeExtraction later adds or removes doParseWords alone, so this
    // option stays in force across runs.
    MailMessage->DecodeOptions = TDecodeOptions{TDecodeOption::doParseImageLinks};
}

TLumSourceMailBase::~TLumSourceMailBase() = default;

// Created at first use and then kept, like StorageLocal and SourceLog below. FlushSourceLog tests
// m_sourceLog itself, so that it does not create a log just to find nothing to write.
TLumEmailCacheExplorer &TLumSourceMailBase::EmailCache()
{
    if (!m_emailCache)
        m_emailCache = std::make_unique<TLumEmailCacheExplorer>();
    return *m_emailCache;
}

TLumStorageLocal &TLumSourceMailBase::StorageLocal()
{
    if (!m_storageLocal)
        m_storageLocal = std::make_unique<TLumStorageLocal>();
    return *m_storageLocal;
}

TLumSourceLogDB &TLumSourceMailBase::SourceLog()
{
    if (!m_sourceLog)
        m_sourceLog = std::make_unique<TLumSourceLogDB>();
    return *m_sourceLog;
}

void TLumSourceMailBase::DefineProperties(TLumPropertyList &props)
{
    TLumSourceBase::DefineProperties(props);
    props.Object(u"Filters"_s, Filters);
    props.String(u"SourceId"_s, SourceId);
}

void TLumSourceMailBase::Assign(const TLumActionBase &Source)
{
    TLumSourceBase::Assign(Source);
    if (const auto *source = dynamic_cast<const TLumSourceMailBase *>(&Source)) {
        // The copy shares the id and with it the processed-message log, which is opened by this
        // id: what the original has recorded counts as processed for the copy too.
        SourceId = source->SourceId;
        HeadersList->Assign(*source->HeadersList);
        MailMessage->Assign(*source->MailMessage);
        Filters.Assign(source->Filters);
    }
}

void TLumSourceMailBase::GenerateSourceId()
{
    // An id that exists is kept. A new one would open another log, and messages recorded under the
    // old id would no longer be recognized.
    if (SourceId.isEmpty())
        SourceId = TGuidEx::ToString(TGuidEx::NewGuid());
}

void TLumSourceMailBase::InitializeTargets()
{
    // The source keeps ownership and the targets receive a plain pointer. It goes to disabled
    // targets as well, while the action event below is raised for enabled nodes.
    TLumEmailCacheExplorer *cache = &EmailCache();
    ForSubtree(*this, [&](TLumActionBase &node) {
        if (auto *target = dynamic_cast<TLumTargetBase *>(&node))
            target->EmailCache = cache;
        if (node.Enabled)
            TriggerActionEvent(node.Caption, node.ItemType);
    });
}

bool TLumSourceMailBase::InitializeExtraction()
{
    const bool result = TLumSourceBase::InitializeExtraction();
    // MailMessage is reused for message after message, so folder, certificate, proxy and firewall
    // are copied into it once here. Changing the options during a run does not reach it.
    MailMessage->TempFolder = TempFolder;
    MailMessage->Certificate.Assign(SourceOptions.SMIMECert);
    if (GlobalOptions) {
        MailMessage->Proxy.Assign(GlobalOptions->Proxy);
        MailMessage->Firewall.Assign(GlobalOptions->Firewall);
    }
    Filters.Assign(SourceOptions.Filters);
    // Both branches are needed because MailMessage lives on between runs: without the Exclude, an
    // option set for an earlier run would stay on.
    if (SourceOptions.ParseBodyWords)
        MailMessage->DecodeOptions.Include(TDecodeOption::doParseWords);
    else
        MailMessage->DecodeOptions.Exclude(TDecodeOption::doParseWords);
    // Must precede CreateDatabase, which is given the id. A log that fails to open does not change
    // the result: the run goes on, and SourceLogInUse keeps the other methods away from it.
    GenerateSourceId();
    m_sourceLogOpen = SourceLog().CreateDatabase(SourceId);
    // Without its log the source cannot skip what it processed before: say so once per run.
    if (!m_sourceLogOpen && SourceOptions.CopyToSourceLog)
        Log().AddErrorFull(u"Couldn't open the processed-message log"_s, SourceId, QString(), QString(),
                           QString(), QString(), 0);
    InitializeTargets();
    return result;
}

void TLumSourceMailBase::ProcessFolder(TLumFolderInfo &Folder, TFolderProcessType Mode)
{
    // A disabled folder leaves before any event is raised and before the targets hear of it.
    if (!Folder.Enabled)
        return;
    FolderProcessType = Mode;
    ApplyStorageZIP();
    // Set before the targets are called, so that an exception from InitializeFolder is already
    // recorded under this folder's name.
    m_lastFolderName = Folder.GetFolderName();
    ForEnabledTargets(*this, [&](TLumTargetBase &target) { target.InitializeFolder(Folder); });
    // Cleared after InitializeFolder, since a target may now list other ids. TargetHolds notices a
    // list that became shorter, but not one of 5 ids replaced by 5 others.
    m_targetIds.clear();

    switch (Mode) {
    case TFolderProcessType::fptLoadHeaders:
        HeadersList->Clear();
        if (m_connected) {
            // With a connection the id list is built anew: ProcessMailItem appends each id it
            // meets. Without one, the ids kept from an earlier load are the only way to know the
            // folder's messages, and they are walked below.
            Folder.UniqueIdList.clear();
            ProcessMailFolder(Folder);
        } else if (!Folder.UniqueIdList.isEmpty()) {
            // Walks a copy, so the loop does not depend on what happens to the folder's list
            // meanwhile. These calls carry just an id: the headers must come from the index or
            // from a local file, as nothing can be downloaded without a connection.
            const QStringList ids = Folder.UniqueIdList;
            TriggerFolderEvent(Folder.GetFolderName(), static_cast<int>(ids.size()));
            for (qsizetype i = 0; i < ids.size() && !Aborted(); ++i)
                ProcessMailItem(static_cast<int>(i + 1), 0, &Folder, QString(), ids[i], QString(), 0,
                                QString(), QString(), 0);
        }
        TriggerFolderCompleteEvent();
        break;
    case TFolderProcessType::fptExtractToStorage:
    case TFolderProcessType::fptExtractSelectedItems:
    case TFolderProcessType::fptExtractAll:
        // The three modes differ in ProcessMailItem, not here. With DoNotProcessMessages the
        // messages are left out, yet the folder is still reported as complete.
        if (!SourceOptions.DoNotProcessMessages)
            ProcessMailFolder(Folder);
        TriggerFolderCompleteEvent();
        break;
    }
}

void TLumSourceMailBase::ProcessMailFolder(TLumFolderInfo &Folder)
{
    Q_UNUSED(Folder);
    // Gives each folder its own sampling list. This version visits no messages; walking the folder
    // is up to the concrete source.
    Filters.Sampling.ClearRandomList();
}

bool TLumSourceMailBase::DoLoadMailItem()
{
    // Takes no argument: which message is meant is known to the concrete source from its own walk.
    // A source that keeps this version gets a "Couldn't load message." record for a message that
    // has no local file.
    return false;
}

bool TLumSourceMailBase::DownloadMessage(const QString &Source, TLumMailMessage &Message)
{
    Q_UNUSED(Source);
    Q_UNUSED(Message);
    return false;
}

// ---- The per-message step

void TLumSourceMailBase::EndOfRun()
{
    FlushSourceLog();
}

bool TLumSourceMailBase::SourceLogInUse()
{
    // The option alone is not enough: with a database that failed to open, nothing may be looked
    // up in it or added to it.
    return SourceOptions.CopyToSourceLog && m_sourceLogOpen;
}

void TLumSourceMailBase::AddToSourceLog()
{
    // Reads the id, date and subject from MailMessage, so it has to be called while that still
    // holds the message just processed. The date stored is GMT, unlike the local dates in the
    // action log.
    SourceLog().AddMessage(MailMessage->Headers.UniqueId(), MailMessage->Headers.SubmitDate.GmtDate,
                           MailMessage->Headers.Subject);
    if (++m_sourceLogPending >= kSourceLogBatch)
        FlushSourceLog();
}

void TLumSourceMailBase::FlushSourceLog()
{
    // Leaves before the waits and the disk sync, both slow, when there is nothing to commit.
    if (m_sourceLogPending == 0 || !m_sourceLog)
        return;
    // Reset before the attempt: after a failed flush the next try comes with the next full batch
    // or at the end of the run, instead of at every following message with an error record each
    // time.
    m_sourceLogPending = 0;
    // The log may only name messages whose outputs survive a crash: what the targets wrote,
    // worker threads' queued messages included, reaches the disk before the batch that records
    // it is committed.
    ForSubtree(*this, [](TLumActionBase &node) {
        if (auto *threaded = dynamic_cast<TLumTargetMailThreaded *>(&node))
            threaded->WaitForWorker();
    });
    ::sync();
    try {
        m_sourceLog->Flush();
    } catch (const ELumError &e) {
        Log().AddErrorFull(e.Message(), u"Couldn't write the processed-message log"_s, QString(),
                           m_lastFolderName, QString(), QString(), 0);
    }
}

// UniqueId and Filename go in and come out, and each may be filled from the other. The result
// tells whether a local file was found. FromStorage is set when the file was looked up in the
// local storage, and the caller must then load it through StorageLocal rather than straight from
// the path.
bool TLumSourceMailBase::GetLocalFilename(QString &UniqueId, QString &Filename, bool &InCache,
                                          bool &InStorage, bool &FromStorage)
{
    InCache = false;
    InStorage = false;
    FromStorage = false;
    bool hasFile = IsFile(Filename);
    if (hasFile) {
        QString fromName;
        // When the id is known, the test stops at its first half and fromName stays empty.
        // Otherwise the id is searched in the file name, and a name without the mark may still
        // leave a rebuilt id in fromName, which the else branch uses.
        if (!UniqueId.isEmpty() || HasUniqueIdMark(NamePart(Filename), fromName)) {
            if (UniqueId.isEmpty())
                UniqueId = fromName;
            InCache = EmailCache().ExistMessage(UniqueId);
        } else {
            // A dated name's rebuilt id is not the message's own: the index's id for the file
            // comes first, the rebuilt one is only a last guess.
            InCache = EmailCache().GetUniqueIdFromFilename(Filename, UniqueId);
            if (!InCache && !fromName.isEmpty()) {
                UniqueId = fromName;
                InCache = EmailCache().ExistMessage(UniqueId);
            }
        }
    } else if (!UniqueId.isEmpty()) {
        InCache = EmailCache().ExistMessage(UniqueId);
    }
    // Without an id neither the storage nor the index can be asked for a file, so the caller's own
    // file is all there is.
    if (UniqueId.isEmpty())
        return hasFile;
    InStorage = StorageLocal().ExistMessage(UniqueId);
    if (!hasFile) {
        // The storage is preferred to the index: its copy belongs to this program, while an
        // indexed path can point to a file that has since been moved or replaced.
        if (InStorage) {
            hasFile = StorageLocal().GetFileName(UniqueId, Filename);
            FromStorage = hasFile;
        } else if (InCache && HasMessageIdPart(UniqueId)) {
            // Without a Message-ID the id is also that of the sender's other messages of that
            // second: the index's file may be one of them, so the store's own message is read.
            hasFile = EmailCache().GetFilename(UniqueId, Filename);
        }
    }
    return hasFile;
}

// The short lookup: an existing Source file wins, then the storage, then the index. Unlike the
// longer one it derives no id from a file name and does not report where else the message is kept.
bool TLumSourceMailBase::GetLocalFilename(const QString &UniqueId, const QString &Source, QString &Filename,
                                          bool &FromStorage)
{
    Filename.clear();
    FromStorage = false;
    if (IsFile(Source)) {
        Filename = Source;
        return true;
    }
    if (UniqueId.isEmpty())
        return false;
    if (StorageLocal().GetFileName(UniqueId, Filename)) {
        FromStorage = true;
        return true;
    }
    // The failed storage lookup may have left something in Filename, so it is emptied before the
    // index is asked.
    Filename.clear();
    return EmailCache().GetFilename(UniqueId, Filename);
}

void TLumSourceMailBase::ApplyStorageZIP()
{
    // Packed stored messages are read with the settings they were stored with.
    if (GlobalOptions)
        StorageLocal().ZIP.Assign(GlobalOptions->LocalStorageZIPOptions);
}

// InCache and InStorage come in as what is already known and go out as the new state, so a message
// is not added twice. Force overrides the options that otherwise decide.
void TLumSourceMailBase::AddMessageToCacheAndStorage(TLumMailMessage &Message, QString &Filename,
                                                     bool &InCache, bool &InStorage, bool Force)
{
    if (!InStorage
        && (SourceOptions.CopyToStorage || FolderProcessType == TFolderProcessType::fptExtractToStorage
            || Force)) {
        ApplyStorageZIP();
        StorageLocal().AddMessage(Message);
        const QString uniqueId = Message.Headers.UniqueId();
        // A file the message already came from stays its file, and the storage is just asked
        // whether it now has the message. Without one, Filename becomes the stored file.
        if (!Filename.isEmpty())
            InStorage = StorageLocal().ExistMessage(uniqueId);
        else
            InStorage = StorageLocal().GetFileName(uniqueId, Filename);
    }
    if (!InCache && (Force || SourceOptions.IndexMessages)) {
        // Has to follow the storage step, which may have filled Filename: the index then records
        // the stored file instead of an empty name.
        EmailCache().AddMessage(Message, Filename);
        InCache = true;
    }
}

// Hands the message to each enabled direct mail child and returns true when none of them, and no
// handling target below them, failed. The source log depends on this result: after false the
// message is not recorded and the next run tries it again.
bool TLumSourceMailBase::ProcessMessage(const TLumMailMessage &Message)
{
    ForSubtree(*this, [](TLumActionBase &node) {
        // Cleared for the whole walk first, since the check further down and
        // CheckMessageDeleteTargets would otherwise take a flag left by the previous message for
        // this one.
        if (auto *target = dynamic_cast<TLumTargetMailBase *>(&node))
            target->Handled = false;
    });
    bool ok = true;
    for (int i = 0; i < ChildCount(); ++i) {
        if (Aborted()) {
            // The later targets never saw the message: it is not done.
            ok = false;
            break;
        }
        TLumActionBase *child = GetChild(i);
        auto *target = dynamic_cast<TLumTargetMailBase *>(child);
        if (!target || !child->Enabled)
            continue;
        try {
            target->ProcessMessage(Message);
        } catch (const std::exception &e) {
            // The target's own failure, in its own log; the next target still gets the message.
            RecordTargetError(*target, ExceptionText(e), m_lastFolderName, &Message);
            target->LastSaveStatus = TSaveStatus::ssError;
            // Needed besides LastSaveStatus, because the check below looks at targets with Handled
            // set and one that threw may not have got that far.
            ok = false;
        }
    }
    // A target that handled the message but could not save it counts as a failure too, passes'
    // children included; a disabled subtree does not take part.
    std::function<void(TLumActionBase &)> check = [&](TLumActionBase &node) {
        for (int i = 0; i < node.ChildCount(); ++i) {
            TLumActionBase *child = node.GetChild(i);
            if (!child->Enabled)
                continue;
            if (auto *target = dynamic_cast<TLumTargetMailBase *>(child)) {
                // Handled is part of the test because LastSaveStatus of a target that passed this
                // message over still belongs to an earlier one.
                if (target->Handled && target->LastSaveStatus == TSaveStatus::ssError)
                    ok = false;
            }
            if (!child->RunsChildrenOnWorker())
                check(*child);
        }
    };
    check(*this);
    return ok;
}

// Keeps a hashed copy of the target's id list and reads just the ids added since the last call, so
// a long folder does not search a growing list for each message. With Seen at 3 and a list of 5,
// the ids at positions 3 and 4 are added.
bool TLumSourceMailBase::TargetHolds(TLumTargetBase &target, const QString &uniqueId)
{
    TTargetIds &ids = m_targetIds[&target];
    const QStringList &list = target.TargetUniqueIds;
    // The list can shrink when the target starts it anew. The old set then no longer matches, and
    // the loop below reads the list again from position 0.
    if (list.size() < ids.Seen) {
        ids.Ids.clear();
        ids.Seen = 0;
    }
    for (; ids.Seen < list.size(); ++ids.Seen)
        ids.Ids.insert(list[ids.Seen]);
    return ids.Ids.contains(uniqueId);
}

// True when each enabled target of the subtree already holds the message. If one of two lacks it,
// the result is false and the message goes to both. With no enabled child there is nothing to
// contradict it, so the result is true and the message counts as skipped.
bool TLumSourceMailBase::ExistMessageInTargets(const QString &UniqueId)
{
    std::function<bool(TLumActionBase &)> all = [&](TLumActionBase &node) {
        for (int i = 0; i < node.ChildCount(); ++i) {
            TLumActionBase *child = node.GetChild(i);
            if (!child->Enabled)
                continue;
            // What a worker's children hold is not known here: they sort duplicates out themselves.
            if (child->RunsChildrenOnWorker())
                return false;
            auto *target = dynamic_cast<TLumTargetBase *>(child);
            // A pass keeps no messages itself and is not asked, but the recursion below asks the
            // targets under it.
            if (target && child->ActionRol() == TActionRol::arTarget && !TargetHolds(*target, UniqueId))
                return false;
            if (!all(*child))
                return false;
        }
        return true;
    };
    return all(*this);
}

// Tells whether the source may delete the message, from the flags and statuses ProcessMessage
// left, so it must be asked after that call and before the next message. At least one handling
// target must want the deletion, and none of those may have failed: one ssSaved and one ssError
// give false.
bool TLumSourceMailBase::CheckMessageDeleteTargets()
{
    bool found = false;
    bool failed = false;
    std::function<void(TLumActionBase &)> walk = [&](TLumActionBase &node) {
        for (int i = 0; i < node.ChildCount() && !failed; ++i) {
            TLumActionBase *child = node.GetChild(i);
            auto *target = dynamic_cast<TLumTargetMailBase *>(child);
            if (target && target->Enabled && target->DeleteSourceMessage && target->Handled) {
                found = true;
                const TSaveStatus s = target->LastSaveStatus;
                failed = s != TSaveStatus::ssSaved && s != TSaveStatus::ssSkipped
                    && s != TSaveStatus::ssOverwritten;
            }
            if (failed)
                break;
            // How a worker's children saved the message is not known yet: they never allow a delete.
            if (!child->RunsChildrenOnWorker())
                walk(*child);
            // Cleared once the answer has been taken from it, so asking again after a walk that
            // went through finds no target and returns false. A failure ends the walk early, and
            // ProcessMessage clears what is then left.
            if (target)
                target->Handled = false;
        }
    };
    walk(*this);
    return found && !failed;
}

// Decides in three stages: find a local copy, filter and see whether the message is needed, then
// load and hand it on. Index is the position from 1 for progress, ItemIndex the row of HeadersList
// to refresh. An empty From means that the caller has no header data.
void TLumSourceMailBase::ProcessMailItem(int Index, int ItemIndex, TLumFolderInfo *Folder,
                                         const QString &Source, const QString &UniqueId,
                                         const QString &Filename, qint64 Size, const QString &From,
                                         const QString &Subject, TDateTime SubmitDate)
{
    const QString folderName = Folder ? Folder->GetFolderName() : QString();
    SetRunningStatus(TRunningStatus::rsProcessingMessages);
    // The 25 zeros name no message (a store read only the header block of one without date,
    // sender and Message-ID): its id is known once it is loaded.
    QString uniqueId = UniqueId == EmptyUniqueId() ? QString() : UniqueId;
    QString filename = Filename;
    QString knownFrom;
    QString knownSubject;
    TDateTime knownDate = 0;
    try {
        if (filename.isEmpty() && IsFile(Source) && ValidEmailSource(Source))
            filename = Source;
        bool inCache = false;
        bool inStorage = false;
        bool fromStorage = false;
        // Must be asked before GetLocalFilename, which can fill filename from the storage or the
        // index. Later this tells a file the caller named from one that was looked up and needs
        // its id checked.
        const bool ownFile = IsFile(filename);
        bool hasFile = GetLocalFilename(uniqueId, filename, inCache, inStorage, fromStorage);

        bool pass = true;
        if (!Filters.AlreadyFiltered && Filters.Mail.Enabled) {
            // The data for the filter comes from the cheapest place that has it: the index, then
            // the caller, then the file name. If none of them gives a sender, pass stays true and
            // the message goes on unfiltered at this point. The values also feed the detailed log.
            bool found = inCache && EmailCache().LoadFilterData(uniqueId, knownFrom, knownSubject, knownDate);
            if (!found && !From.isEmpty()) {
                knownFrom = From;
                knownSubject = Subject;
                knownDate = SubmitDate;
                found = true;
            }
            if (!found && hasFile) {
                QString to;
                QString parsedId;
                bool hasAttachments = false;
                found = ParseEmailFilename(NamePart(filename), knownFrom, to, knownSubject, parsedId,
                                           hasAttachments, knownDate);
            }
            if (found && !knownFrom.isEmpty())
                pass = Filters.Mail.CheckFilters(knownFrom, QString(), knownSubject, knownDate);
        }

        bool load = false;
        if (pass && !(SourceLogInUse() && SourceLog().ExistMessageInDB(uniqueId))) {
            switch (FolderProcessType) {
            case TFolderProcessType::fptLoadHeaders: {
                // Stays -1 until some place supplies the headers: the index, the caller or the
                // file name, in that order. If none does, the whole message has to be loaded to
                // get its row.
                int row = -1;
                if (inCache) {
                    EmailCache().LoadHeaders(uniqueId, *HeadersList, row);
                } else if (!From.isEmpty()) {
                    row = HeadersList->AddItem();
                    TLumHeadersListItem &item = HeadersList->GetItems(row);
                    item.Subject = Subject;
                    item.From = From;
                    item.SubmitDate = SubmitDate;
                    item.Size = Size;
                    item.UniqueId = uniqueId;
                    item.SourceIndex = Source;
                } else if (hasFile) {
                    QString from;
                    QString to;
                    QString subject;
                    QString parsedId;
                    bool hasAttachments = false;
                    TDateTime date = 0;
                    if (ParseEmailFilename(NamePart(filename), from, to, subject, parsedId, hasAttachments,
                                           date)) {
                        row = HeadersList->AddItem();
                        TLumHeadersListItem &item = HeadersList->GetItems(row);
                        item.From = from;
                        item.ToList = to;
                        item.Subject = subject;
                        item.SubmitDate = date;
                        // An id read from the file name goes before the one passed in or found,
                        // which serves when the name has none.
                        item.UniqueId = parsedId.isEmpty() ? uniqueId : parsedId;
                        item.SourceIndex = Source;
                    }
                }
                if (row < 0) {
                    load = true;
                } else {
                    TLumHeadersListItem &item = HeadersList->GetItems(row);
                    // The size on disk replaces the size the store reported, so that the row
                    // describes the file it names.
                    if (hasFile) {
                        item.Filename = filename;
                        item.Size = FileSizeBytes(filename);
                    }
                    item.IsInCache = inCache;
                    item.IsInStorage = inStorage;
                    item.SourceIndex = Source;
                }
                // Limited to a connected source: without a connection these ids are themselves
                // what ProcessFolder walks. The search before the append keeps an id from being
                // listed twice.
                if (m_connected && Folder && !uniqueId.isEmpty() && !Folder->UniqueIdList.contains(uniqueId))
                    Folder->UniqueIdList.append(uniqueId);
                TriggerProgressEvent(Index, folderName,
                                     row >= 0 ? HeadersList->GetItems(row).Subject : QString(),
                                     RunningStatus());
                break;
            }
            case TFolderProcessType::fptExtractToStorage:
                // Both places count: a message that is stored but missing from the index is loaded
                // once more.
                load = !(inStorage && inCache);
                break;
            case TFolderProcessType::fptExtractSelectedItems:
            case TFolderProcessType::fptExtractAll:
                // Without an id the targets cannot be asked whether they hold the message, so it
                // is loaded in any case.
                if (uniqueId.isEmpty())
                    load = true;
                else if (ExistMessageInTargets(uniqueId))
                    Log().IncSkipped();
                else
                    load = true;
                break;
            }
        }

        if (load) {
            TriggerStatusEvent(u"Processing"_s, u"Loading message .."_s);
            bool loaded = false;
            if (hasFile) {
                // A stored message may be packed, so it is read by id through the storage and not
                // from its path. For other files the passwords below must be set before
                // LoadFormat, which may need them to open the file.
                if (fromStorage) {
                    loaded = StorageLocal().LoadMessage(uniqueId, *MailMessage);
                } else {
                    MailMessage->SaveOptions.Compression.EncryptionAlgorithm
                        = SourceOptions.EncryptionAlgorithm;
                    MailMessage->SaveOptions.Compression.Password = SourceOptions.EncryptionPassword;
                    MailMessage->SaveOptions.PDF.Encryption.OwnerPassword = SourceOptions.PDFPassword;
                    if (!SourceOptions.UseOutlookToReadMsgFiles)
                        loaded = MailMessage->LoadFormat(filename);
                    // A file the index named may have been replaced since: it stands for the
                    // message only while it still holds its id.
                    if (loaded && !ownFile
                        && MailMessage->Headers.UniqueId().compare(uniqueId, Qt::CaseInsensitive) != 0) {
                        // Clearing hasFile sends the message to the store in the next step, and
                        // clearing filename keeps the wrong file from being indexed under this
                        // message. A file that is there but cannot be parsed leaves hasFile set
                        // and is recorded as not loaded.
                        loaded = false;
                        hasFile = false;
                        filename.clear();
                    }
                }
            }
            // Loaded means the load succeeded: a message without date, sender and Message-ID is a
            // message too.
            if (!hasFile || SourceOptions.UseOutlookToReadMsgFiles) {
                // A run over selected messages names each one by its Source, while a folder walk
                // reads the item it stands on. Both need a connection, and without one the message
                // ends as an error record.
                if (!SelectedItems.empty())
                    loaded = m_connected && DownloadMessage(Source, *MailMessage);
                else
                    loaded = m_connected && DoLoadMailItem();
            }

            if (loaded) {
                TriggerStatusEvent(u"Processing"_s, MailMessage->Headers.Subject);
                // Comes before the message is handed on, because the rows filled below show the
                // filename and flags as this call leaves them.
                AddMessageToCacheAndStorage(*MailMessage, filename, inCache, inStorage, false);
                MailMessage->Counter = Index;
                MailMessage->DownloadImages = SourceOptions.DownloadImages;
                // The message's own headers replace whatever the filter used, so the detailed log
                // shows the real sender, subject and date.
                knownFrom = MailMessage->Headers.From.Address();
                knownSubject = MailMessage->Headers.Subject;
                knownDate = MailMessage->Headers.SubmitDate.LocalDate();
                // Into the processed-message log only once the message really went where it
                // had to: a message a target failed on is tried again by the next run.
                bool done = true;
                auto updateRow = [&] {
                    // ItemIndex need not match a row, for example when the list is empty during a
                    // folder walk; the message is then processed without a row to refresh.
                    if (ItemIndex < 0 || ItemIndex >= HeadersList->Count())
                        return;
                    TLumHeadersListItem &item = HeadersList->GetItems(ItemIndex);
                    item.IsInCache = inCache;
                    item.IsInStorage = inStorage;
                    item.Filename = filename;
                    item.Size = FileSizeBytes(filename);
                };
                switch (FolderProcessType) {
                case TFolderProcessType::fptLoadHeaders: {
                    const int row = HeadersList->AddMailMessageToHeadersList(*MailMessage, filename, inCache,
                                                                             inStorage);
                    HeadersList->GetItems(row).SourceIndex = Source;
                    break;
                }
                case TFolderProcessType::fptExtractToStorage:
                    updateRow();
                    break;
                case TFolderProcessType::fptExtractSelectedItems:
                    done = ProcessMessage(*MailMessage);
                    updateRow();
                    break;
                case TFolderProcessType::fptExtractAll:
                    done = ProcessMessage(*MailMessage);
                    break;
                }
                // In the two modes that call no target done stays true, so there a loaded message
                // is recorded at once.
                if (done && SourceLogInUse())
                    AddToSourceLog();
                TriggerProgressEvent(Index, folderName, MailMessage->Headers.Subject, RunningStatus());
            } else {
                Log().AddErrorFull(u"Couldn't load message."_s, u"Index: "_s + Source, QString(), folderName,
                                   From, Subject, SubmitDate);
            }
        }

        // Reports at 20, 40, 60 and so on, by position and not by rows added, so filtered or
        // skipped messages move it forward as well.
        if (FolderProcessType == TFolderProcessType::fptLoadHeaders && Index % 20 == 0 && OnHeaderProgress)
            OnHeaderProgress(this);
        // Counts a message that was filtered, skipped or could not be loaded too, but not one that
        // ended in an exception.
        Log().IncProcessed();
        if (GlobalOptions && GlobalOptions->DetailedLog)
            Log().AddMessageStatusFull(TSaveStatus::ssProcessed, knownFrom, knownSubject, knownDate);
    } catch (const ELumError &e) {
        // An ELumError costs this one message and the walk goes on. Other exceptions leave the
        // method and end the walk in the catch of Execute or ExecuteSelected.
        const int i
            = Log().AddErrorFull(e.Message(), QString(), QString(), folderName, From, Subject, SubmitDate);
        Log().GetError(i)->SourceFilename = NamePart(filename);
    }
}

// ---- Runs over selected messages and index searches

void TLumSourceMailBase::ExecuteSelected(const TLumFolderInfo &Folder, TFolderProcessType Mode)
{
    if (Mode != TFolderProcessType::fptExtractToStorage
        && Mode != TFolderProcessType::fptExtractSelectedItems)
        return;
    // Works on a copy, so what the targets and ProcessMailItem change in the folder does not reach
    // the caller. The method opens no connection: messages without a local copy can be fetched
    // only if the source was connected before.
    TLumFolderInfo folder;
    folder.Assign(Folder);
    m_lastFolderName = folder.GetFolderName();

    SetRunningStatus(TRunningStatus::rsInitializing);
    InitializeTargets();
    TRunLists lists(*this);
    std::vector<TLumTargetBase *> prepared;
    try {
        ForEnabledTargets(*this, [&](TLumTargetBase &target) {
            // As in Execute, entered before the call so that a target failing in its preparation
            // is still finalized.
            prepared.push_back(&target);
            target.InitializeExtractProcess(SourceFolders);
        });
        SetRunningStatus(TRunningStatus::rsProcessingMessages);
        FolderProcessType = Mode;
        ApplyStorageZIP();
        ForEnabledTargets(*this, [&](TLumTargetBase &target) { target.InitializeFolder(folder); });
        m_targetIds.clear();
        TriggerFolderEvent(folder.GetFolderName(), static_cast<int>(SelectedItems.size()));
        for (std::size_t i = 0; i < SelectedItems.size() && !Aborted(); ++i) {
            // A copy, so the values passed on stay valid even if SelectedItems changes while the
            // message is processed.
            const TLumSelectedItem item = SelectedItems[i];
            ProcessMailItem(static_cast<int>(i + 1), item.Row, &folder, item.Source, item.UniqueId, QString(),
                            0, QString(), QString(), 0);
        }
    } catch (const std::exception &e) {
        Log().AddErrorFull(ExceptionText(e), QString(), QString(), m_lastFolderName, QString(), QString(), 0);
    }
    try {
        // In a try block of its own: a target that fails to finish the folder must not keep
        // FinalizeTargets and EndOfRun from running.
        ForEnabledTargets(*this, [](TLumTargetBase &target) { target.FinalizeFolder(); });
    } catch (const std::exception &e) {
        Log().AddErrorFull(ExceptionText(e), QString(), QString(), m_lastFolderName, QString(), QString(), 0);
    }
    TriggerFolderCompleteEvent();
    FinalizeTargets(prepared);
    EndOfRun();
    SetRunningStatus(TRunningStatus::rsExtractCompleted);
}

bool TLumSourceMailBase::SearchFields(const QString &Words, const QString &From, const QString &To,
                                      const QString &Subject, bool UseBefore, bool UseAfter,
                                      TDateTime DateBefore, TDateTime DateAfter)
{
    HeadersList->Clear();
    // A search without a criterion leaves the list empty instead of returning the whole index. A
    // date counts as a criterion when its switch is on and it is above 0.
    if (!Words.isEmpty() || !From.isEmpty() || !To.isEmpty() || !Subject.isEmpty()
        || (UseBefore && DateBefore > 0) || (UseAfter && DateAfter > 0)) {
        QStringList ids;
        EmailCache().SearchFields(ids, Words, From, To, Subject, UseBefore, UseAfter, DateBefore, DateAfter);
        for (const QString &id : std::as_const(ids)) {
            int row = -1;
            // An id the index finds but cannot load headers for gets no row, so HeadersList can be
            // shorter than ids.
            if (EmailCache().LoadHeaders(id, *HeadersList, row) && row >= 0)
                FillItemFilenameAndStorage(row, id, QString());
        }
    }
    return HeadersList->Count() > 0;
}

void TLumSourceMailBase::FillItemFilenameAndStorage(int Item, const QString &UniqueId, const QString &Source)
{
    TLumHeadersListItem &item = HeadersList->GetItems(Item);
    QString filename;
    bool fromStorage = false;
    if (GetLocalFilename(UniqueId, Source, filename, fromStorage)) {
        item.Filename = filename;
        item.Size = FileSizeBytes(filename);
    }
    // Asked separately because fromStorage tells where the file was found: a message read from its
    // Source file can be in the storage as well. Without a local file, Filename and Size keep what
    // the index supplied.
    item.IsInStorage = StorageLocal().ExistMessage(UniqueId);
}

} // namespace Lum
