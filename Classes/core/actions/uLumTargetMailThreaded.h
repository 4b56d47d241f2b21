#pragma once

// A mail target that hands the work of its children to a worker thread. Every step a source calls
// on it is first performed for the target itself, on the caller's thread, and then queued for the
// enabled children with a private copy of its argument, so the caller may reuse or free the
// argument as soon as the step returns.
//
// One worker per target runs the queued steps one after another, in the order they were started:
// a child never receives two steps at once, nor a message before the folder it belongs to.
// While a run is open the children belong to the worker: the caller's walks stop at this node
// (RunsChildrenOnWorker), the children get variable lists of their own, and their events are
// handed back to the caller's thread. FinalizeExtractProcess waits until the worker has run every
// step, so the run's report sees the children's whole logs.
//
// No item kind makes this class: the code that uses it creates it and adds it with AddChild.

#include "uLumTargetBase.h"

#include <QUuid>

#include <functional>
#include <memory>

namespace Lum {

class TLumTargetMailThreaded;

using TOnProcessFinalized = std::function<void(TLumActionBase *Sender, const QUuid &aSessionId)>;

// One step of the target, queued for its children. It owns what it needs (a copy of the step's
// argument) and is freed on the worker once it ran.
class TBaseProcessThread
{
public:
    explicit TBaseProcessThread(TLumTargetMailThreaded &Target);
    virtual ~TBaseProcessThread();
    TBaseProcessThread(const TBaseProcessThread &) = delete;
    TBaseProcessThread &operator=(const TBaseProcessThread &) = delete;

    // Runs the step on each enabled child of the target, in order; on the worker.
    void Execute();
    // After the step ran: the message copy it owned, for reuse by a later step.
    virtual std::unique_ptr<TLumMailMessage> TakeMessageBack() { return nullptr; }

protected:
    // The step on one child; an exception becomes an error record in the child's log.
    virtual void Step(TLumTargetBase &Child) = 0;
    // The record an exception of Step leaves; the message step names its message.
    virtual void RecordError(TLumTargetBase &Child, const QString &Error);
    // Steps of a message are dropped once the target was aborted; the others always run, so
    // every child closes its output.
    virtual bool SkippedOnAbort() const { return false; }

    TLumTargetMailThreaded &m_target;
    // The target's open folder when the step was started, for error records.
    QString m_folderName;
    // The target's message index when the step was started; not owned.
    TLumEmailCacheExplorer *m_emailCache = nullptr;
};

class TInitializeExtractProcessThread;
class TFinalizeExtractProcessThread;
class TInitializeFolderThread;
class TFinalizeFolderThread;
class TProcessMessageThread;

class TLumTargetMailThreaded : public TLumTargetMailBase
{
public:
    LUM_ACTION_CLASS(TLumTargetMailThreaded, TLumTargetMailBase)

    TLumTargetMailThreaded();
    // Waits for the steps already queued (messages are dropped), then ends the worker.
    ~TLumTargetMailThreaded() override;

    // ---- Not saved ----
    // Fired on the caller's thread once per step the worker finished: at the caller's next step
    // on this target, or when FinalizeExtractProcess or WaitForWorker waits.
    TOnProcessFinalized OnProcessFinalized;
    // Handed unchanged to OnProcessFinalized; set by the caller.
    QUuid SessionId;

    // The base step (the closing of an open folder included), then the children's, then waits
    // until the worker ran every step started so far.
    void FinalizeExtractProcess() override;
    void FinalizeFolder() override;
    // The base step; the children receive a copy of the tree.
    void InitializeExtractProcess(TLumFoldersTree &FoldersTree) override;
    // The base step; the children receive a copy of the opened folder.
    void InitializeFolder(const TLumFolderInfo &FolderInfo) override;
    // The base step; the children receive a copy of the message.
    void ProcessMessage(const TLumMailMessage &Message) override;

    bool RunsChildrenOnWorker() const override { return true; }

    // Blocks until the worker ran every step started so far, then fires on this thread what it
    // reported. Never call it from a handler of the children's events.
    void WaitForWorker();
    // Runs on the caller's thread for each step the worker finished.
    void OnThreadTerminated();

private:
    friend class TBaseProcessThread;
    friend class TInitializeExtractProcessThread;
    friend class TFinalizeExtractProcessThread;
    class TWorker;

    // Queues a step; waits first while too many messages are queued, so memory stays bounded
    // when the children are slower than the source.
    void Start(std::unique_ptr<TBaseProcessThread> Step, bool IsMessage);
    // Runs on the caller's thread what the worker handed back: the children's events and the
    // ends of steps.
    void DeliverReports();
    // The children's event handlers are replaced by ones that hand the event to the caller's
    // thread, and put back when the run ends.
    void RedirectChildEvents();
    void RestoreChildEvents();

    std::unique_ptr<TWorker> m_worker;
    // The children's lists: the caller's thread refills this node's own for every message.
    std::unique_ptr<TLumVariablesList> m_childEmailParts;
    std::unique_ptr<TLumVariablesList> m_childFields;
    struct TSavedEvents;
    std::vector<TSavedEvents> m_savedEvents;
};

} // namespace Lum
