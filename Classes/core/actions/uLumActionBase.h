#pragma once

// The action tree: every job, source, pass, target and auxiliary action is a TLumActionBase node.
// A node owns its children in order, counts its work in its own log and carries the callbacks of
// a run. A whole tree is saved as the property stream of its root, wrapped in base64 text.
//
// The factory (CreateNewAction) makes a node from its item kind. Kinds are bound to classes by
// registration, one line next to each class, so that classes of the higher libraries can be made
// here without this unit knowing them.

#include "uLumActionLog.h"
#include "uLumErrors.h"
#include "uLumPersistent.h"
#include "uLumTypes.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace Lum {

class TLumActionBase;
class TLumGlobalOptions;

// Every event receives the node that fires it as Sender.
using TOnAbortEvent = std::function<void(TLumActionBase *Sender)>;
using TOnActionEvent
    = std::function<void(TLumActionBase *Sender, const QString &ActionName, TSourceTargetItem ActionType)>;
using TOnCompleteEvent = std::function<void(TLumActionBase *Sender)>;
using TOnFolderEvent = std::function<void(TLumActionBase *Sender, const QString &FolderName, int Count)>;
using TOnFolderCompleteEvent = std::function<void(TLumActionBase *Sender)>;
using TOnImageDownloadEvent
    = std::function<void(TLumActionBase *Sender, int TotalDownloadsCount, int ProcessingCount)>;
using TOnProgressEvent = std::function<void(TLumActionBase *Sender, int Index, const QString &FolderName,
                                            const QString &Subject, TRunningStatus RunStatus)>;
using TOnStatusEvent
    = std::function<void(TLumActionBase *Sender, const QString &Status, const QString &Description)>;

// What a load left out, and why it failed when it did; texts for the user.
struct TLumLoadReport
{
    // One line per child action (or entry) that could not be made or read and was skipped.
    QStringList Skipped;
    // Empty after a successful load.
    QString Error;
};

// Names an action class and its base for SearchChildren(ClassName). Put it in the public section
// of every action class.
#define LUM_ACTION_CLASS(Class, Base)                                                                        \
    QString ClassName() const override                                                                       \
    {                                                                                                        \
        return QStringLiteral(#Class);                                                                       \
    }                                                                                                        \
    bool InheritsFromName(QStringView name) const override                                                   \
    {                                                                                                        \
        return name == QLatin1StringView(#Class) || Base::InheritsFromName(name);                            \
    }

class TLumActionBase : public TLumPersistent
{
public:
    // An empty node of kind stiOther, enabled, with the suite's work folder and the common settings
    // folder. Concrete nodes come from CreateNewAction.
    TLumActionBase();
    ~TLumActionBase() override;
    TLumActionBase(const TLumActionBase &) = delete;
    TLumActionBase &operator=(const TLumActionBase &) = delete;

    virtual QString ClassName() const { return QStringLiteral("TLumActionBase"); }
    // Whether this class or one of its ancestors is called `name` (case-sensitive).
    virtual bool InheritsFromName(QStringView name) const
    {
        return name == QLatin1StringView("TLumActionBase");
    }

    // ---- Saved (in this order) ----
    QString Name;
    QString Caption;
    QString Description;
    bool Enabled = true;
    TSourceTargetItem ItemType = TSourceTargetItem::stiOther;
    // Saved and copied into the run log; never computed here.
    int Level = 0;

    // ---- Not saved ----
    int Tag = 0;
    // The run's work folder; AddChild and Execute copy it down.
    QString TempFolder;
    // The common settings folder; a source refuses to run without it.
    QString AppDataFolder;
    // The program's global options: given to the root, copied down by Execute, never owned.
    TLumGlobalOptions *GlobalOptions = nullptr;
    // The window a node may show dialogs over. Opaque here: the engine never touches it.
    void *ParentControl = nullptr;

    // Set on the root; Execute copies all but OnFolderComplete down to the children it runs.
    TOnAbortEvent OnAbort;
    TOnActionEvent OnAction;
    TOnCompleteEvent OnComplete;
    TOnFolderEvent OnFolder;
    TOnFolderCompleteEvent OnFolderComplete;
    TOnImageDownloadEvent OnImageDownload;
    TOnProgressEvent OnProgress;
    TOnStatusEvent OnStatus;

    // Base properties first, then the defined property "ChildActions" (only when there are
    // children, kept ones included). A subclass calls this first and then declares its own,
    // defined ones last.
    void DefineProperties(TLumPropertyList &props) override;

    // Copies Caption, Description, ItemType, Enabled, Name, TempFolder and AppDataFolder, and
    // replaces the children with copies of the source's (made through the factory, then Assign),
    // kept ones included. Level, callbacks, global options and the log are not copied. Subclasses
    // call this first.
    virtual void Assign(const TLumActionBase &Source);

    // Set by Abort; every run loop tests it. Safe to set from another thread.
    bool Aborted() const { return m_aborted.load(std::memory_order_relaxed); }
    void SetAborted(bool value) { m_aborted.store(value, std::memory_order_relaxed); }
    TActionRol ActionRol() const { return GetItemActionRol(ItemType); }
    TRunningStatus RunningStatus() const { return m_runningStatus; }
    TLumActionBase *ParentAction() const { return m_parent; }

    // The node's own counters and error records.
    TLumActionLog &Log() { return *m_log; }
    const TLumActionLog &Log() const { return *m_log; }
    // Replaces (and frees) the log the node holds.
    void SetLog(std::unique_ptr<TLumActionLog> log);

    // ---- Children ----
    // Makes a node of that kind through the factory, hands it this node's ParentControl and
    // TempFolder, appends it and returns its index. Raises the factory's EAssertionFailed for a
    // kind without a class.
    int AddChild(TSourceTargetItem AItemType);
    // Appends a node made by the caller, for classes that no kind makes; the same hand-down as
    // above. Returns its index.
    int AddChild(std::unique_ptr<TLumActionBase> Action);
    // Index must be in range.
    TLumActionBase *GetChild(int Index) const;
    // Replaces the child at Index; the replaced node is freed.
    void SetChild(int Index, std::unique_ptr<TLumActionBase> Action);
    int ChildCount() const { return static_cast<int>(m_children.size()); }
    // Frees all children, kept ones included.
    void ClearChildren();

    // Depth-first, a node before its children, this node itself excluded. By class: every enabled
    // descendant of that class or a descendant class (the walk goes through disabled nodes too).
    // By kind: the parent of every descendant of that kind, once per matching child. The list
    // stays valid until the next search or a change of the tree.
    const std::vector<TLumActionBase *> &SearchChildren(const QString &AClassName);
    const std::vector<TLumActionBase *> &SearchChildren(TSourceTargetItem AItemType);
    const std::vector<TLumActionBase *> &SearchResultList() const { return m_searchResult; }

    // ---- Running ----
    // True for a node whose children take their run steps on a worker thread of the node: during
    // a run, walks on the caller's thread stop at it and leave its children to the worker.
    virtual bool RunsChildrenOnWorker() const { return false; }
    // Runs the enabled children in order until aborted; see the .cpp.
    virtual void Execute();
    // Marks this node and its whole subtree aborted, then fires OnAbort. Nothing is undone.
    virtual void Abort();
    // Stores the status and reports it through OnStatus (rsMarquee reports nothing).
    void SetRunningStatus(TRunningStatus Status);

    virtual void TriggerAbortEvent();
    void TriggerActionEvent(const QString &ActionName, TSourceTargetItem ActionType);
    virtual void TriggerCompleteEvent();
    virtual void TriggerFolderEvent(const QString &FolderName, int Count);
    void TriggerFolderCompleteEvent();
    virtual void TriggerImageDownloadEvent(int TotalDownloadsCount, int ProcessingCount);
    virtual void TriggerProgressEvent(int Index, const QString &FolderName, const QString &Subject,
                                      TRunningStatus RunStatus);
    virtual void TriggerStatusEvent(const QString &Status, const QString &Description);
    // Handlers for other objects' events: they fire this node's event with this node as Sender.
    void LocalFolderCompleteEvent() { TriggerFolderCompleteEvent(); }
    void LocalImageDownloadEvent(int TotalDownloadsCount, int ProcessingCount)
    {
        TriggerImageDownloadEvent(TotalDownloadsCount, ProcessingCount);
    }

    // ---- Saved forms ----
    // Appends the tree's property stream (no header).
    void SaveToStream(QByteArray &Stream) const;
    // Reads a property stream from its start into this node; children are appended after any it
    // has. A child whose kind is unknown or has no class, or cannot be made, is skipped with its
    // whole subtree and named in report->Skipped; the rest loads. A skipped child is not one of
    // the node's children (no run, search or count sees it), but its saved bytes stay with its
    // parent and are written back in its place among the siblings. False when the bytes are not a
    // tree (truncated, corrupted, nested too deeply); the node then holds what was read before
    // the fault. Never raises for bad input.
    bool LoadFromStream(QByteArrayView Stream, TLumLoadReport *report = nullptr);

    // The base64 text of the stream (see EncodeActionText), written through a temporary file that
    // replaces FileName only once it is complete. Raises EFileError when it cannot be written; an
    // existing file is then left as it was.
    virtual void SaveToFile(const QString &FileName) const;
    // Decodes the whole file (bytes outside the base64 alphabet are ignored, so a trailer after
    // the text changes nothing) and loads it like LoadFromStream. A file that cannot be read is a
    // failed load with the reason in report->Error.
    bool LoadFromFile(const QString &FileName, TLumLoadReport *report = nullptr);
    QString SaveToString() const;
    bool LoadFromString(const QString &Text, TLumLoadReport *report = nullptr);

private:
    std::unique_ptr<TLumActionBase> MakeChild(TSourceTargetItem kind);
    void WriteChildActions(TLumWriter &writer) const;
    void ReadChildActions(TLumReader &reader);
    QString DisplayName() const;

    // A child that a load could not make, as it was saved: its kind name value and its property
    // list, subtree included.
    struct TKeptChild
    {
        // How many of m_children come before it.
        std::size_t Before = 0;
        QByteArray Saved;

        bool operator==(const TKeptChild &) const = default;
    };

    std::atomic<bool> m_aborted{false};
    std::vector<std::unique_ptr<TLumActionBase>> m_children;
    // In saved order; Before never decreases along the list.
    std::vector<TKeptChild> m_keptChildren;
    std::unique_ptr<TLumActionLog> m_log;
    TLumActionBase *m_parent = nullptr;
    TRunningStatus m_runningStatus = TRunningStatus::rsIdle;
    std::vector<TLumActionBase *> m_searchResult;
    // While a load runs: where skipped children are reported.
    QStringList *m_loadSkipped = nullptr;
};

// ---- The factory ----

using TLumActionConstructor = std::function<std::unique_ptr<TLumActionBase>()>;

// Binds a kind to the constructor of its class and returns the binding it replaces (empty when
// there was none); an empty constructor removes the binding. Thread-safe.
TLumActionConstructor RegisterActionClass(TSourceTargetItem kind, TLumActionConstructor constructor);

template<typename T> bool RegisterActionClass(TSourceTargetItem kind)
{
    RegisterActionClass(kind, [] { return std::unique_ptr<TLumActionBase>(std::make_unique<T>()); });
    return true;
}

// The one registration line of a kind, next to its class (at namespace scope in its .cpp): the
// binding is made when the library loads.
#define LUM_REGISTER_ACTION_CLASS(Kind, Class)                                                               \
    [[maybe_unused]] static const bool lumRegistered_##Kind                                                  \
        = ::Lum::RegisterActionClass<Class>(::Lum::TSourceTargetItem::Kind);

// Whether CreateNewAction can make the kind.
bool HasActionClass(TSourceTargetItem kind);

// The factory's refusal of a kind without a class: the assertion failure of the unit at line 304,
// carrying the kind.
class ENoActionClass : public EAssertionFailed
{
public:
    explicit ENoActionClass(TSourceTargetItem kind);

    TSourceTargetItem Kind() const noexcept { return m_kind; }
    // Names the kind, for logs and reports.
    const QString &Detail() const noexcept { return m_detail; }
    const char *what() const noexcept override { return m_what.constData(); }

private:
    TSourceTargetItem m_kind;
    QString m_detail;
    QByteArray m_what;
};

// Makes a node of the kind's class, with ItemType set to the kind and Caption to the kind's
// caption; the caller owns it. Raises ENoActionClass for a kind without a class (nothing is made);
// a constructor's own failure passes through unchanged.
std::unique_ptr<TLumActionBase> CreateNewAction(TSourceTargetItem ItemType);
// The same, into Action (cleared first, so it stays empty when the kind has no class).
void CreateNewAction(std::unique_ptr<TLumActionBase> &Action, TSourceTargetItem ItemType);

// ---- Logs of a run ----

// Adds an item to MainLog for every descendant of Action (not Action itself), depth-first, a node
// before its children: a copy of the node's log with the node's Level. Adds to the totals: the
// processed count of sources, the downloaded count of the images downloader, and from every node
// the overwritten, renamed, skipped, saved, error and page counts.
void AddChildActionsToMainLog(TLumMainLog &MainLog, const TLumActionBase &Action);
// The same starting with Action itself, and without the page totals.
void AddChildActionsToMainLog2(TLumMainLog &MainLog, const TLumActionBase &Action);

// ---- The text form of saved trees ----

// Standard base64 in lines of 76 characters joined by CR LF, without a break after the last line,
// except that a stream whose length is a non-zero multiple of 2736 bytes ends with CR LF.
QByteArray EncodeActionText(QByteArrayView stream);
// Decodes base64, ignoring every byte outside the alphabet ("=" and line breaks included), so
// text appended after the encoded stream only adds bytes after its end. Never fails.
QByteArray DecodeActionText(QByteArrayView text);
// Writes bytes through a temporary file that replaces FileName only once complete; raises
// EFileError (the old file is then untouched).
void SaveActionFile(const QString &FileName, QByteArrayView bytes);

} // namespace Lum
