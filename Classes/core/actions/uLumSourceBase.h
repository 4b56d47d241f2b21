#pragma once

// The bases of every source and the processing loop. A run of a source refreshes its folder tree,
// prepares its targets, connects, walks the tree depth-first and opens every folder marked for
// processing on the targets; the concrete source enumerates the folder and hands each message to
// ProcessMailItem, which loads it only when needed, records it in the message index, the local
// storage and the processed-message log, and hands it to the targets.
//
// A concrete mail source supplies only the store: LoadFolders, InitializeExtraction (calling the
// base first), ProcessMailFolder (calling the base first), DoLoadMailItem, DownloadMessage and
// FinalizeExtraction.
//
// Failures never leave half a run behind: an exception in one target is an error record in that
// target's log and the other targets still get the message; a message enters the
// processed-message log only when every enabled target handled it without error; the prepared
// targets are finalized after an abort, a failed connection or an error too.

#include "uLumActionBase.h"
#include "uLumFilters.h"
#include "uLumFoldersTree.h"
#include "uLumParameters.h"

#include <QHash>
#include <QSet>

#include <functional>
#include <memory>
#include <vector>

namespace Lum {

class TLumEmailCacheExplorer;
class TLumHeadersList;
class TLumMailMessage;
class TLumSourceLogDB;
class TLumStorageLocal;
class TLumTargetBase;
class TLumTargetMailBase;

LUM_ENUM(TFolderProcessType, fptLoadHeaders, fptExtractToStorage, fptExtractSelectedItems, fptExtractAll)

using TOnHeaderProgressEvent = std::function<void(TLumActionBase *Sender)>;

class TLumSourceBase : public TLumActionBase
{
public:
    LUM_ACTION_CLASS(TLumSourceBase, TLumActionBase)

    TLumSourceBase();
    ~TLumSourceBase() override;

    // ---- Saved, after the base properties ----
    TFolderProcessType FolderProcessType = TFolderProcessType::fptExtractAll;
    TLumFoldersTree SourceFolders;
    TLumSourceOptions SourceOptions;

    // ---- Not saved ----
    // Stop request for the folder-loading loops; cleared when folder loading starts.
    bool StopLoadingFolders = false;

    // Base properties, then these; "SourceFoldersItems" (the folder tree's nodes) after
    // "ChildActions".
    void DefineProperties(TLumPropertyList &props) override;
    // The action-tree copy, then FolderProcessType, SourceFolders and SourceOptions (deep).
    void Assign(const TLumActionBase &Source) override;

    // True between a successful connect and the disconnect (or the end of a run).
    bool Connected() const { return m_connected; }
    // True calls Connect, False calls Disconnect.
    void SetConnected(bool value);
    // Connected := InitializeExtraction.
    bool Connect();
    // FinalizeExtraction, then not connected.
    void Disconnect();

    // ---- What a concrete source supplies ----
    // Opens the store; True when the source can be used. The base answers True.
    virtual bool InitializeExtraction();
    // Closes what InitializeExtraction opened.
    virtual void FinalizeExtraction();
    // Fills `Tree` (fresh and empty) from the store `Options` describes; True when it could. The
    // base clears StopLoadingFolders, reports "Loading Folders" and answers False.
    virtual bool LoadFolders(TLumFoldersTree &Tree, TLumSourceOptions &Options, bool Interactive);
    // One pass over one folder in `Mode`; the base does nothing.
    virtual void ProcessFolder(TLumFolderInfo &Folder, TFolderProcessType Mode);

    // ---- The in-memory folder tree ----
    // Removes the node whose record is `Folder`; nothing when it is not in the tree.
    virtual void FolderDelete(const TLumFolderInfo *Folder);
    // A new node named `Name` under the node of `Folder`, or none when `Folder` is not in the tree.
    virtual TLumFolderNode *FolderNew(const TLumFolderInfo *Folder, const QString &Name);
    virtual void FolderRename(TLumFolderInfo *Folder, const QString &Name);

    // ---- The run ----
    // Refreshes the tree, prepares the targets, connects, walks and finalizes; see the .cpp.
    void Execute() override;
    // Reloads the folder tree and carries the user's choices onto it; False when it could not be
    // loaded (the saved tree then stays).
    bool InitializeSourceFolders();
    // Pre-order walk calling ProcessFolder on every folder whose process flag is set, until
    // aborted.
    void RecurseFolders();

protected:
    // The target (or pass) nodes the run prepared: they are finalized whatever ends the run.
    // Exceptions of one target are error records in its log, and the others still finalize.
    void FinalizeTargets(const std::vector<TLumTargetBase *> &prepared);
    // After the targets were finalized: what the run recorded is made durable.
    virtual void EndOfRun();
    // The folder the walk last opened, for the note an aborted run leaves.
    QString m_lastFolderName;
    bool m_connected = false;
};

// One message chosen for a run over selected rows.
struct TLumSelectedItem
{
    QString UniqueId;
    // The source's key of the message, as DownloadMessage understands it.
    QString Source;
    // Its row in HeadersList, or -1.
    int Row = -1;
};

class TLumSourceMailBase : public TLumSourceBase
{
public:
    LUM_ACTION_CLASS(TLumSourceMailBase, TLumSourceBase)

    TLumSourceMailBase();
    ~TLumSourceMailBase() override;

    // ---- Saved, after the source base's ----
    TLumFilterOptions Filters;
    // "{" + GUID + "}", made when first needed; names the source's processed-message log.
    QString SourceId;

    // ---- Not saved ----
    // The one message the source reloads for every item.
    std::unique_ptr<TLumMailMessage> MailMessage;
    // The summary rows of the folder being listed.
    std::unique_ptr<TLumHeadersList> HeadersList;
    // The messages of a run over selected rows; filled by the caller.
    std::vector<TLumSelectedItem> SelectedItems;
    // Fired every 20 messages while rows are listed.
    TOnHeaderProgressEvent OnHeaderProgress;

    // The message index, the local storage and the processed-message log: opened on first use,
    // since opening them touches the disk and a source is often made only to be saved.
    TLumEmailCacheExplorer &EmailCache();
    TLumStorageLocal &StorageLocal();
    TLumSourceLogDB &SourceLog();

    void DefineProperties(TLumPropertyList &props) override;
    // Adds SourceId, HeadersList, MailMessage and Filters.
    void Assign(const TLumActionBase &Source) override;

    void GenerateSourceId();
    // Hands the message index to every node below the source and reports each enabled one.
    void InitializeTargets();

    // Prepares the message, filters, source id, processed-message log and targets.
    bool InitializeExtraction() override;
    // Opens the folder on the targets, then lists or extracts its messages by `Mode`.
    void ProcessFolder(TLumFolderInfo &Folder, TFolderProcessType Mode) override;

    // ---- What a concrete mail source supplies ----
    // Enumerates the folder and calls ProcessMailItem per message; the base resets the sample.
    virtual void ProcessMailFolder(TLumFolderInfo &Folder);
    // Loads the message the enumeration stands on into MailMessage. The base has no store: False.
    virtual bool DoLoadMailItem();
    // Loads the message whose key is `Source` into `Message`. The base has no store: False.
    virtual bool DownloadMessage(const QString &Source, TLumMailMessage &Message);

    // ---- The per-message step ----
    // One message of a folder; never raises for an engine error (it becomes an error record).
    // `Index` is 1-based; `ItemIndex` the row to update, -1 for none; `Folder` may be null.
    void ProcessMailItem(int Index, int ItemIndex, TLumFolderInfo *Folder, const QString &Source,
                         const QString &UniqueId, const QString &Filename, qint64 Size, const QString &From,
                         const QString &Subject, TDateTime SubmitDate);
    // Where a local copy of the message is: its own file, the local storage or the index.
    bool GetLocalFilename(QString &UniqueId, QString &Filename, bool &InCache, bool &InStorage,
                          bool &FromStorage);
    bool GetLocalFilename(const QString &UniqueId, const QString &Source, QString &Filename, bool &FromStorage);
    void AddMessageToCacheAndStorage(TLumMailMessage &Message, QString &Filename, bool &InCache, bool &InStorage,
                                     bool Force);
    // Hands the message to every enabled direct child. True when every enabled target took it
    // without error (an exception, or a save status ssError, is an error).
    bool ProcessMessage(const TLumMailMessage &Message);
    // True when every enabled target below the source already holds the id in its open folder
    // (and when there is no enabled target).
    bool ExistMessageInTargets(const QString &UniqueId);
    // Whether the source may delete the current message: some enabled target that deletes
    // handled it, and each such target saved, skipped or overwrote it.
    bool CheckMessageDeleteTargets();
    // A run over SelectedItems in Mode fptExtractToStorage or fptExtractSelectedItems.
    void ExecuteSelected(const TLumFolderInfo &Folder, TFolderProcessType Mode);
    // Fills HeadersList from the message index's search; True when rows were found.
    bool SearchFields(const QString &Words, const QString &From, const QString &To, const QString &Subject,
                      bool UseBefore, bool UseAfter, TDateTime DateBefore, TDateTime DateAfter);
    void FillItemFilenameAndStorage(int Item, const QString &UniqueId, const QString &Source);

private:
    // The ids each target holds in its open folder, as sets: a folder of a hundred thousand
    // messages must not cost a list scan per message. Targets only add ids while a folder is open.
    struct TTargetIds
    {
        qsizetype Seen = 0;
        QSet<QString> Ids;
    };
    bool TargetHolds(TLumTargetBase &target, const QString &uniqueId);
    // The local storage takes GlobalOptions.LocalStorageZIPOptions.
    void ApplyStorageZIP();
    // The processed-message log, when the options ask for it and it could be opened.
    bool SourceLogInUse();
    // Adds the loaded message to the processed-message log, committing every kSourceLogBatch.
    void AddToSourceLog();
    void FlushSourceLog();
    void EndOfRun() override;

    std::unique_ptr<TLumEmailCacheExplorer> m_emailCache;
    std::unique_ptr<TLumStorageLocal> m_storageLocal;
    std::unique_ptr<TLumSourceLogDB> m_sourceLog;
    bool m_sourceLogOpen = false;
    // Rows added to the log since its last commit.
    int m_sourceLogPending = 0;
    static constexpr int kSourceLogBatch = 500;
    QHash<const TLumTargetBase *, TTargetIds> m_targetIds;
};

// The bases of contact and calendar sources, which no item kind makes yet.
class TLumSourceContactBase : public TLumSourceBase
{
public:
    LUM_ACTION_CLASS(TLumSourceContactBase, TLumSourceBase)
};

class TLumSourceCalendarBase : public TLumSourceBase
{
public:
    LUM_ACTION_CLASS(TLumSourceCalendarBase, TLumSourceBase)
};

// Sources of kinds that have no reading of their own: their folder loading is the base step.
class TLumSourceMailGmailApi : public TLumSourceMailBase
{
public:
    LUM_ACTION_CLASS(TLumSourceMailGmailApi, TLumSourceMailBase)
};

class TLumSourceMailPegasus : public TLumSourceMailBase
{
public:
    LUM_ACTION_CLASS(TLumSourceMailPegasus, TLumSourceMailBase)
};

class TLumSourceMailOperaMail : public TLumSourceMailBase
{
public:
    LUM_ACTION_CLASS(TLumSourceMailOperaMail, TLumSourceMailBase)
};

class TLumSourceMailLotusNotes : public TLumSourceMailBase
{
public:
    LUM_ACTION_CLASS(TLumSourceMailLotusNotes, TLumSourceMailBase)
};

} // namespace Lum
