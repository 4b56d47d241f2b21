/*
 * Carries a run across two threads. Each overridden step first calls the base class on the
 * caller's thread, then wraps a copy of its argument in a step object and pushes it to TWorker,
 * whose single thread calls the same method on the enabled direct children. News travels back as
 * closures: the children's redirected events and a notice per finished step collect in the
 * worker's report list until the caller's next step or wait runs them. The worker's mutex guards
 * the queue, counters, reports and spare messages. A run goes InitializeExtractProcess, folders
 * with their messages, then FinalizeExtractProcess, which drains the worker and gives the children
 * their handlers back.
 */
#include "uLumTargetMailThreaded.h"

#include "uLumErrors.h"
#include "uLumHtmlViewer.h"
#include "uLumMailMessage.h"
#include "uLumVariables.h"

#include <QThread>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <tuple>

using namespace Qt::StringLiterals;

namespace Lum {

namespace {

// Enough to keep the worker busy while the source reads the next messages; more would only hold
// message copies in memory.
constexpr int kMaxQueuedMessages = 16;

// Visits the tree below `node` parent first, leaving out `node` itself. The child count is read
// again on each turn, and `step` runs before the child's own children are walked.
template<typename F> void ForDescendants(TLumActionBase &node, F step)
{
    for (int i = 0; i < node.ChildCount(); ++i) {
        TLumActionBase *child = node.GetChild(i);
        step(*child);
        ForDescendants(*child, step);
    }
}

} // namespace

// ---- The worker

class TLumTargetMailThreaded::TWorker
{
public:
    explicit TWorker(TLumTargetMailThreaded &target)
        : m_target(target)
    {}

    // Steps still queued run, except messages; then the thread ends.
    ~TWorker()
    {
        {
            // Only waiting messages are removed. A message already taken out by Run finishes, and
            // the join below waits for it.
            const std::lock_guard lock(m_lock);
            std::erase_if(m_queue, [](const TQueued &q) { return q.IsMessage; });
            m_queuedMessages = 0;
            m_stop = true;
        }
        m_wake.notify_all();
        if (m_thread.joinable())
            m_thread.join();
    }

    // Called on the caller's thread. A message may block here, while other steps are queued at
    // once however long the queue is, so opening and closing steps do not count against the limit.
    void Push(std::unique_ptr<TBaseProcessThread> step, bool isMessage)
    {
        std::unique_lock lock(m_lock);
        // The thread starts with the first step, so a target that never runs costs none. Run needs
        // m_lock first and so cannot look at the queue until this call releases it or waits.
        if (!m_thread.joinable())
            m_thread = std::thread([this] { Run(); });
        if (isMessage) {
            // The count covers the message being processed as well as those waiting. With 16
            // counted, the next message blocks until Run finishes one and the count falls to 15.
            m_room.wait(lock, [this] { return m_queuedMessages < kMaxQueuedMessages; });
            ++m_queuedMessages;
        }
        m_queue.push_back({std::move(step), isMessage});
        m_wake.notify_one();
    }

    // Needs both conditions: an empty queue alone would let the caller go on while the last step,
    // already taken out of the queue, is still using the children.
    void WaitIdle()
    {
        std::unique_lock lock(m_lock);
        m_room.wait(lock, [this] { return m_queue.empty() && !m_busy; });
    }

    // From any thread: something for the caller's thread to run at its next step.
    void Post(std::function<void()> report)
    {
        const std::lock_guard lock(m_lock);
        m_reports.push_back(std::move(report));
    }

    // Empties the list in one exchange, so the reports run after the lock is released and a
    // handler may start further steps or post again without blocking on it.
    std::vector<std::function<void()>> TakeReports()
    {
        const std::lock_guard lock(m_lock);
        return std::exchange(m_reports, {});
    }

    // Prefers a message that an earlier step has finished with, which still holds that step's
    // contents; the caller must overwrite them.
    std::unique_ptr<TLumMailMessage> TakeMessage()
    {
        {
            const std::lock_guard lock(m_lock);
            if (!m_spare.empty()) {
                std::unique_ptr<TLumMailMessage> message = std::move(m_spare.back());
                m_spare.pop_back();
                return message;
            }
        }
        return std::make_unique<TLumMailMessage>();
    }

    // Before the first Push the thread has no id, which equals no running thread's, so the answer
    // is false.
    bool OnWorkerThread() const { return std::this_thread::get_id() == m_thread.get_id(); }

private:
    struct TQueued
    {
        std::unique_ptr<TBaseProcessThread> Step;
        bool IsMessage = false;
    };

    void Run()
    {
        std::unique_lock lock(m_lock);
        for (;;) {
            // The predicate also covers a step pushed, or a stop set, before the wait began: such
            // a notification would otherwise be missed.
            m_wake.wait(lock, [this] { return m_stop || !m_queue.empty(); });
            // An empty queue here means a stop was asked for. Testing the queue rather than m_stop
            // lets the remaining steps run before the thread ends.
            if (m_queue.empty())
                return;
            TQueued queued = std::move(m_queue.front());
            m_queue.pop_front();
            // Set under the same lock as the removal from the queue, so WaitIdle never sees an
            // empty queue with the step still to run.
            m_busy = true;
            lock.unlock();
            queued.Step->Execute();
            std::unique_ptr<TLumMailMessage> spare = queued.Step->TakeMessageBack();
            // The step and its copies are freed before the lock is taken again, so destroying them
            // holds up nobody and is over by the time WaitIdle returns.
            queued.Step.reset();
            lock.lock();
            m_busy = false;
            // Keeps up to 17 messages: 16 that may be queued or running, plus the one the caller
            // is filling.
            if (spare && m_spare.size() <= std::size_t(kMaxQueuedMessages))
                m_spare.push_back(std::move(spare));
            // The destructor may have set the count to zero while this message ran; the test keeps
            // it from going negative.
            if (queued.IsMessage && m_queuedMessages > 0)
                --m_queuedMessages;
            // Added under the lock that clears m_busy, so a caller released by WaitIdle finds the
            // notice of the last step in the list. It also follows any event the step itself
            // posted.
            m_reports.push_back([target = &m_target] { target->OnThreadTerminated(); });
            // Two kinds of waiter share m_room, one for space and one for idleness, so waking a
            // single one could pick a thread whose condition is still false.
            m_room.notify_all();
        }
    }

    TLumTargetMailThreaded &m_target;
    std::mutex m_lock;
    // The worker waits here for steps; the caller for room in the queue and for the end of work.
    std::condition_variable m_wake;
    std::condition_variable m_room;
    std::deque<TQueued> m_queue;
    int m_queuedMessages = 0;
    bool m_busy = false;
    bool m_stop = false;
    std::vector<std::function<void()>> m_reports;
    std::vector<std::unique_ptr<TLumMailMessage>> m_spare;
    std::thread m_thread;
};

// ---- The steps

TBaseProcessThread::TBaseProcessThread(TLumTargetMailThreaded &Target)
    : m_target(Target)
    , m_folderName(Target.FolderOpen ? Target.CurrentFolder.GetFolderName() : QString())
    , m_emailCache(Target.EmailCache)
{}

TBaseProcessThread::~TBaseProcessThread() = default;

// Only direct children get the step, though the message index goes to the whole tree below the
// target. A child that throws gets an error record and the next one still runs.
void TBaseProcessThread::Execute()
{
    // The source hands its message index to the tree when it connects, after the targets were
    // prepared: each step passes on the one it was started with.
    ForDescendants(m_target, [this](TLumActionBase &node) {
        if (auto *target = dynamic_cast<TLumTargetBase *>(&node))
            target->EmailCache = m_emailCache;
    });
    for (int i = 0; i < m_target.ChildCount(); ++i) {
        auto *child = dynamic_cast<TLumTargetBase *>(m_target.GetChild(i));
        if (!child || !child->Enabled)
            continue;
        // Asked again before each child, so an abort halfway through a message spares the children
        // not yet reached.
        if (SkippedOnAbort() && m_target.Aborted())
            return;
        try {
            Step(*child);
        } catch (const std::exception &e) {
            RecordError(*child, ExceptionText(e));
        } catch (...) {
            RecordError(*child, u"Unknown error"_s);
        }
    }
}

void TBaseProcessThread::RecordError(TLumTargetBase &Child, const QString &Error)
{
    Child.Log().AddErrorFull(Error, QString(), Child.Caption, m_folderName, QString(), QString(), 0);
}

class TInitializeExtractProcessThread : public TBaseProcessThread
{
public:
    TInitializeExtractProcessThread(TLumTargetMailThreaded &Target, const TLumFoldersTree &Tree)
        : TBaseProcessThread(Target)
    {
        // Copied on the caller's thread, in the constructor. The children then receive this one
        // copy in turn, by a reference that is not const, so a later child sees what an earlier
        // one changed in it.
        m_tree.Assign(Tree);
    }

protected:
    void Step(TLumTargetBase &Child) override
    {
        // A child's rendering documents are Qt objects: they must belong to the thread that lays
        // them out, so a message made on another thread is made again here, with its settings.
        if (auto *mail = dynamic_cast<TLumTargetMailBase *>(&Child)) {
            // The worker's thread outlives a run, so a message remade here passes this test in the
            // next run and is kept.
            if (mail->MailMessage->Viewer->InternalViewer()->thread() != QThread::currentThread()) {
                auto fresh = std::make_unique<TLumMailMessage>();
                fresh->Assign(*mail->MailMessage);
                mail->MailMessage = std::move(fresh);
            }
        }
        // These must be set before the child's own initialization, which may already read them.
        Child.EmailParts = m_target.m_childEmailParts.get();
        Child.Fields = m_target.m_childFields.get();
        Child.InitializeExtractProcess(m_tree);
        // Posted only after the child initialized without an exception, so a failed child reports
        // no action. Caption and kind are copied because the closure runs later, on the caller's
        // thread.
        m_target.m_worker->Post([target = &m_target, caption = Child.Caption, kind = Child.ItemType] {
            target->TriggerActionEvent(caption, kind);
        });
    }

private:
    TLumFoldersTree m_tree;
};

class TFinalizeExtractProcessThread : public TBaseProcessThread
{
public:
    using TBaseProcessThread::TBaseProcessThread;

protected:
    void Step(TLumTargetBase &Child) override { Child.FinalizeExtractProcess(); }
};

class TInitializeFolderThread : public TBaseProcessThread
{
public:
    TInitializeFolderThread(TLumTargetMailThreaded &Target, const TLumFolderInfo &Folder)
        : TBaseProcessThread(Target)
    {
        m_folder.Assign(Folder);
        // Set apart from Assign, so the copy has the same run-time target whatever Assign covers.
        m_folder.RunTimeTarget = Folder.RunTimeTarget;
    }

protected:
    void Step(TLumTargetBase &Child) override { Child.InitializeFolder(m_folder); }

private:
    TLumFolderInfo m_folder;
};

class TFinalizeFolderThread : public TBaseProcessThread
{
public:
    using TBaseProcessThread::TBaseProcessThread;

protected:
    void Step(TLumTargetBase &Child) override { Child.FinalizeFolder(); }
};

class TProcessMessageThread : public TBaseProcessThread
{
public:
    TProcessMessageThread(TLumTargetMailThreaded &Target, std::unique_ptr<TLumMailMessage> Message)
        : TBaseProcessThread(Target)
        , m_message(std::move(Message))
    {}

protected:
    void Step(TLumTargetBase &Child) override
    {
        // What the source does for its own targets before each message.
        auto *mail = dynamic_cast<TLumTargetMailBase *>(&Child);
        // Children that are not mail targets have no ProcessMessage to call and are passed over
        // without an error.
        if (!mail)
            return;
        mail->Handled = false;
        ForDescendants(Child, [](TLumActionBase &node) {
            if (auto *target = dynamic_cast<TLumTargetMailBase *>(&node))
                target->Handled = false;
        });
        mail->ProcessMessage(*m_message);
    }

    void RecordError(TLumTargetBase &Child, const QString &Error) override
    {
        const TLumHeaders &h = m_message->Headers;
        Child.Log().AddErrorFull(Error, QString(), Child.Caption, m_folderName, h.From.EmailAddress(),
                                 h.Subject, h.SubmitDate.LocalDate());
        // Marks the child's last save as failed, since an exception can leave the status of an
        // earlier message in place.
        if (auto *mail = dynamic_cast<TLumTargetMailBase *>(&Child))
            mail->LastSaveStatus = TSaveStatus::ssError;
    }

    bool SkippedOnAbort() const override { return true; }
    // Leaves m_message null, so Run calls it only after Execute, when neither Step nor RecordError
    // needs the message any more.
    std::unique_ptr<TLumMailMessage> TakeMessageBack() override { return std::move(m_message); }

private:
    std::unique_ptr<TLumMailMessage> m_message;
};

// ---- The target

struct TLumTargetMailThreaded::TSavedEvents
{
    // Not owned: the node must stay in place until RestoreChildEvents has written its handlers
    // back.
    TLumActionBase *Node = nullptr;
    TOnAbortEvent OnAbort;
    TOnActionEvent OnAction;
    TOnCompleteEvent OnComplete;
    TOnFolderEvent OnFolder;
    TOnFolderCompleteEvent OnFolderComplete;
    TOnImageDownloadEvent OnImageDownload;
    TOnProgressEvent OnProgress;
    TOnStatusEvent OnStatus;
};

namespace {

// A handler that hands each call, with copies of its arguments, to `post`.
template<typename... Args, typename Post>
std::function<void(Args...)> HandedOver(const std::function<void(Args...)> &handler, Post post)
{
    // An unset handler stays unset, so code that tests for one before firing behaves as it did
    // without the redirection.
    if (!handler)
        return {};
    // Decaying turns a reference argument into a value of its own, which outlives the call on the
    // worker. A pointer is copied only as a pointer, so its object must still exist when the
    // report is delivered.
    return [handler, post](Args... args) {
        post([handler, values = std::make_tuple(std::decay_t<Args>(args)...)] {
            std::apply(handler, values);
        });
    };
}

} // namespace

TLumTargetMailThreaded::TLumTargetMailThreaded()
    : m_worker(std::make_unique<TWorker>(*this))
    , m_childEmailParts(std::make_unique<TLumVariablesList>())
    , m_childFields(std::make_unique<TLumVariablesList>())
{}

// Reports not yet delivered are discarded with the worker, without calling their handlers.
TLumTargetMailThreaded::~TLumTargetMailThreaded()
{
    // The steps refer to the children and to this node: the worker ends before either goes.
    m_worker.reset();
    RestoreChildEvents();
}

void TLumTargetMailThreaded::Start(std::unique_ptr<TBaseProcessThread> Step, bool IsMessage)
{
    m_worker->Push(std::move(Step), IsMessage);
}

void TLumTargetMailThreaded::DeliverReports()
{
    // A handler of the children's events runs here; a step it starts would wait on itself.
    if (m_worker->OnWorkerThread())
        return;
    for (const std::function<void()> &report : m_worker->TakeReports())
        report();
}

// Idle first, then deliver: by then each finished step has added its reports, so one delivery
// picks them all up.
void TLumTargetMailThreaded::WaitForWorker()
{
    m_worker->WaitIdle();
    DeliverReports();
}

void TLumTargetMailThreaded::OnThreadTerminated()
{
    if (OnProcessFinalized)
        OnProcessFinalized(this, SessionId);
}

// Handlers must be in place before the run begins. One assigned to a child during the run bypasses
// the worker's list and is overwritten when the saved ones return.
void TLumTargetMailThreaded::RedirectChildEvents()
{
    // Without this, a second run after an unfinished one would save the redirected handlers as the
    // originals and wrap them twice.
    RestoreChildEvents();
    TWorker *worker = m_worker.get();
    const auto post = [worker](std::function<void()> call) { worker->Post(std::move(call)); };
    ForDescendants(*this, [&](TLumActionBase &node) {
        m_savedEvents.push_back({&node, node.OnAbort, node.OnAction, node.OnComplete, node.OnFolder,
                                 node.OnFolderComplete, node.OnImageDownload, node.OnProgress,
                                 node.OnStatus});
        node.OnAbort = HandedOver(node.OnAbort, post);
        node.OnAction = HandedOver(node.OnAction, post);
        node.OnComplete = HandedOver(node.OnComplete, post);
        node.OnFolder = HandedOver(node.OnFolder, post);
        node.OnFolderComplete = HandedOver(node.OnFolderComplete, post);
        node.OnImageDownload = HandedOver(node.OnImageDownload, post);
        node.OnProgress = HandedOver(node.OnProgress, post);
        node.OnStatus = HandedOver(node.OnStatus, post);
    });
}

// Does nothing when no handlers are saved, so the destructor may call it after a run that already
// ended normally.
void TLumTargetMailThreaded::RestoreChildEvents()
{
    for (TSavedEvents &saved : m_savedEvents) {
        TLumActionBase &node = *saved.Node;
        node.OnAbort = std::move(saved.OnAbort);
        node.OnAction = std::move(saved.OnAction);
        node.OnComplete = std::move(saved.OnComplete);
        node.OnFolder = std::move(saved.OnFolder);
        node.OnFolderComplete = std::move(saved.OnFolderComplete);
        node.OnImageDownload = std::move(saved.OnImageDownload);
        node.OnProgress = std::move(saved.OnProgress);
        node.OnStatus = std::move(saved.OnStatus);
    }
    m_savedEvents.clear();
}

void TLumTargetMailThreaded::InitializeExtractProcess(TLumFoldersTree &FoldersTree)
{
    // A run that was never finalized may still have steps queued; the children must be idle
    // before their handlers change.
    WaitForWorker();
    TLumTargetMailBase::InitializeExtractProcess(FoldersTree);
    m_childEmailParts->Clear();
    m_childFields->Clear();
    // Without a field list on this node, the children start with an empty one.
    if (Fields)
        m_childFields->Assign(*Fields);
    // Must come before the step is started: from then on the worker may be firing these handlers.
    RedirectChildEvents();
    Start(std::make_unique<TInitializeExtractProcessThread>(*this, FoldersTree), false);
}

void TLumTargetMailThreaded::InitializeFolder(const TLumFolderInfo &FolderInfo)
{
    DeliverReports();
    // Closes an open folder through FinalizeFolder, which queues the children's closing first.
    TLumTargetMailBase::InitializeFolder(FolderInfo);
    // Passes CurrentFolder, as the base step left it, rather than the caller's argument.
    Start(std::make_unique<TInitializeFolderThread>(*this, CurrentFolder), false);
}

void TLumTargetMailThreaded::FinalizeFolder()
{
    DeliverReports();
    TLumTargetMailBase::FinalizeFolder();
    Start(std::make_unique<TFinalizeFolderThread>(*this), false);
}

void TLumTargetMailThreaded::FinalizeExtractProcess()
{
    DeliverReports();
    // Whatever the base step does, the children are closed and the worker is waited for.
    struct TEndOfRun
    {
        TLumTargetMailThreaded &Target;
        // A destructor does this so that it also happens when the base step throws. Handlers are
        // restored only after the wait, because the worker may call the redirected ones until
        // then.
        ~TEndOfRun()
        {
            Target.Start(std::make_unique<TFinalizeExtractProcessThread>(Target), false);
            Target.WaitForWorker();
            Target.RestoreChildEvents();
            // The children's lists are this node's; none keeps them past the run.
            ForDescendants(Target, [](TLumActionBase &node) {
                if (auto *target = dynamic_cast<TLumTargetBase *>(&node)) {
                    target->EmailParts = nullptr;
                    target->Fields = nullptr;
                }
            });
        }
    } endOfRun{*this};
    TLumTargetMailBase::FinalizeExtractProcess();
}

// The base step comes first, so an exception there queues nothing for the children. The call may
// block at the end while the queue is full, which slows the source to the children's pace.
void TLumTargetMailThreaded::ProcessMessage(const TLumMailMessage &Message)
{
    DeliverReports();
    TLumTargetMailBase::ProcessMessage(Message);
    std::unique_ptr<TLumMailMessage> copy = m_worker->TakeMessage();
    copy->Assign(Message);
    copy->FolderName = Message.FolderName;
    copy->Labels = Message.Labels;
    // Cleared so that the children never see a file name saved for another message, or by this
    // node.
    copy->LastSavedFilename.clear();
    Start(std::make_unique<TProcessMessageThread>(*this, std::move(copy)), true);
}

} // namespace Lum
