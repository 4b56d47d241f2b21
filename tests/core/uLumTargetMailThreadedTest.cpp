/*
 * Checks a mail target that runs its children's steps on a worker thread while the caller drives
 * it like any other target. Steps and message copies go from the caller to the worker in order;
 * step ends and child events come back to handlers on the caller's thread. The probe children
 * record calls, thread ids and overlaps in plain fields, so the tests read these only after
 * FinalizeExtractProcess has returned. Where timing matters, a semaphore holds the worker inside a
 * message until the test has done its part.
 */
#include "uLumTargetMailThreaded.h"

#include "LumTestSupport.h"
#include "uLumMailMessage.h"

#include <atomic>
#include <gtest/gtest.h>
#include <semaphore>
#include <thread>

using namespace Lum;
using namespace Qt::StringLiterals;

namespace {

// A child that records every step it receives, the thread it ran on and whether two steps ever
// overlapped. It can be told to fail on a message subject, or to hold its first message until
// released.
class TProbeTarget : public TLumTargetMailBase
{
public:
    explicit TProbeTarget(const QString &name) { Caption = name; }

    // Written without a lock, which works only because a probe's steps do not run at the same
    // time. Overlapped reports it if they do.
    QStringList Calls;
    std::vector<std::thread::id> Threads;
    // Number of steps running at this moment. It is atomic because it has to give a true count
    // even when the rule it checks is broken.
    std::atomic<int> Inside{0};
    std::atomic<bool> Overlapped{false};
    // While empty, no message fails.
    QString FailOn;
    // Belongs to the test, not to the probe. It must be set before the run starts, since the
    // worker reads it without a lock.
    std::binary_semaphore *Hold = nullptr;
    bool FireStatus = false;

    void InitializeExtractProcess(TLumFoldersTree &FoldersTree) override
    {
        Enter(u"Init"_s);
        TLumTargetMailBase::InitializeExtractProcess(FoldersTree);
        Leave();
    }
    void InitializeFolder(const TLumFolderInfo &FolderInfo) override
    {
        Enter(u"Open("_s + FolderInfo.GetFolderName() + u')');
        TLumTargetMailBase::InitializeFolder(FolderInfo);
        Leave();
    }
    void FinalizeFolder() override
    {
        Enter(u"Close("_s + CurrentFolder.GetFolderName() + u')');
        TLumTargetMailBase::FinalizeFolder();
        Leave();
    }
    void FinalizeExtractProcess() override
    {
        Enter(u"End"_s);
        TLumTargetMailBase::FinalizeExtractProcess();
        Leave();
    }
    void ProcessMessage(const TLumMailMessage &Message) override
    {
        Enter(u"Message("_s + Message.Headers.Subject + u')');
        // Leaves on a throw as well. Otherwise Inside would stay at 1 after the failing message,
        // and the next step would be reported as an overlap.
        struct TLeave
        {
            TProbeTarget &t;
            ~TLeave() { t.Leave(); }
        } leave{*this};
        // The call is already recorded when the wait starts. Clearing the pointer makes only the
        // first message wait, because the test releases the semaphore once.
        if (Hold) {
            Hold->acquire();
            Hold = nullptr;
        }
        TLumTargetMailBase::ProcessMessage(Message);
        if (FireStatus)
            TriggerStatusEvent(Caption, Message.Headers.Subject);
        // Thrown after the base step, so the node has already taken in the message when it fails.
        if (!FailOn.isEmpty() && Message.Headers.Subject == FailOn)
            throw ELumError(u"Disk full"_s);
        LastSaveStatus = TSaveStatus::ssSaved;
    }

private:
    void Enter(const QString &call)
    {
        // fetch_add returns the earlier count, so anything but 0 means another step is still
        // running. Nested steps count too: if a child closed Inbox from inside its Open(Sent),
        // this would set the flag. The children must therefore get Close as a step of its own
        // before Open.
        if (Inside.fetch_add(1) != 0)
            Overlapped = true;
        Calls << call;
        Threads.push_back(std::this_thread::get_id());
    }
    void Leave() { Inside.fetch_sub(1); }
};

// Returned as an owning pointer so that a test decides when the message dies. In a call such as
// ProcessMessage(*Message(...)) it is gone at the end of the statement, possibly before the worker
// gets to it.
std::unique_ptr<TLumMailMessage> Message(const QString &subject)
{
    auto m = std::make_unique<TLumMailMessage>();
    m->Headers.Subject = subject;
    m->Headers.From.SetAddress(u"ann@example.com"_s);
    m->TextPart = QStringList{u"Body of "_s + subject};
    return m;
}

TLumFolderInfo Folder(const QString &name)
{
    TLumFolderInfo f;
    f.SetFolderName(name);
    return f;
}

class ThreadedTargetTest : public ::testing::Test
{
protected:
    // The target takes ownership. The reference stays usable because the probe itself does not
    // move, only the pointer to it.
    TProbeTarget &AddProbe(const QString &name)
    {
        auto probe = std::make_unique<TProbeTarget>(name);
        TProbeTarget &ref = *probe;
        target.AddChild(std::move(probe));
        return ref;
    }

    LumTest::TScopedUserHome home;
    TLumFoldersTree tree;
    // Declared last and so destroyed first, while the folder tree it was started with still
    // exists.
    TLumTargetMailThreaded target;
};

} // namespace

TEST_F(ThreadedTargetTest, NoKindMakesIt)
{
    EXPECT_EQ(target.ItemType, TSourceTargetItem::stiOther);
    // With no class registered for its kind, the node cannot be created from a kind. The saved
    // form test at the end shows what this means when it is loaded as a child.
    EXPECT_FALSE(HasActionClass(TSourceTargetItem::stiOther));
    EXPECT_TRUE(target.InheritsFromName(u"TLumTargetMailBase"_s));
    EXPECT_TRUE(target.RunsChildrenOnWorker());
}

TEST_F(ThreadedTargetTest, EachChildGetsEveryStepOnceInStartOrderOnTheWorkerAndNeverTwoAtOnce)
{
    TProbeTarget &first = AddProbe(u"first"_s);
    TProbeTarget &off = AddProbe(u"off"_s);
    off.Enabled = false;
    TProbeTarget &second = AddProbe(u"second"_s);
    target.SessionId = QUuid::createUuid();
    std::vector<std::pair<TLumActionBase *, QUuid>> ends;
    std::vector<std::thread::id> endThreads;
    // Needs no lock around the two vectors, because the handler is expected on the caller's
    // thread, which the last loop confirms.
    target.OnProcessFinalized = [&](TLumActionBase *sender, const QUuid &session) {
        ends.emplace_back(sender, session);
        endThreads.push_back(std::this_thread::get_id());
    };

    QStringList expected{u"Init"_s};
    target.InitializeExtractProcess(tree);
    // Counts the steps handed over: 1 for the start, 1 for opening Inbox, 2 for closing it and
    // opening Sent, 80 messages, and 2 for the last close and the end, 86 in total.
    int started = 1;
    for (const QString &name : {u"Inbox"_s, u"Sent"_s}) {
        // Opening the second folder closes the first one, for the children too.
        target.InitializeFolder(Folder(name));
        started += name == u"Sent"_s ? 2 : 1;
        if (name == u"Sent"_s)
            expected << u"Close(Inbox)"_s;
        expected << u"Open("_s + name + u')';
        for (int i = 0; i < 40; ++i) {
            const QString subject = name + QString::number(i);
            target.ProcessMessage(*Message(subject));
            expected << u"Message("_s + subject + u')';
            ++started;
        }
    }
    target.FinalizeExtractProcess();
    started += 2;
    expected << u"Close(Sent)"_s << u"End"_s;

    for (TProbeTarget *probe : {&first, &second}) {
        SCOPED_TRACE(probe->Caption.toStdString());
        EXPECT_EQ(probe->Calls, expected);
        EXPECT_FALSE(probe->Overlapped);
        // Compares with the caller's thread only, so it would not notice if the steps were spread
        // over several workers.
        for (std::thread::id id : probe->Threads)
            EXPECT_NE(id, std::this_thread::get_id());
        EXPECT_EQ(probe->Log().Processed(), 80);
        // The children's lists are the target's own, and none is kept past the run.
        EXPECT_EQ(probe->EmailParts, nullptr);
    }
    EXPECT_TRUE(off.Calls.isEmpty());
    // The target's own base steps ran on the caller's thread.
    EXPECT_EQ(target.Log().Processed(), 80);
    EXPECT_FALSE(target.FolderOpen);

    // One event per step, not per child: two enabled children still give 86.
    ASSERT_EQ(int(ends.size()), started);
    for (const auto &[sender, session] : ends) {
        EXPECT_EQ(sender, &target);
        EXPECT_EQ(session, target.SessionId);
    }
    for (std::thread::id id : endThreads)
        EXPECT_EQ(id, std::this_thread::get_id());
}

TEST_F(ThreadedTargetTest, TheWorkerKeepsItsCopyWhenTheCallerFreesTheMessage)
{
    TProbeTarget &probe = AddProbe(u"probe"_s);
    // A local, whereas the target lives in the fixture. The run has to be finished before the test
    // body returns.
    std::binary_semaphore hold(0);
    probe.Hold = &hold;
    target.InitializeExtractProcess(tree);
    target.InitializeFolder(Folder(u"Inbox"_s));
    {
        std::unique_ptr<TLumMailMessage> message = Message(u"original"_s);
        target.ProcessMessage(*message);
        message->Headers.Subject = u"changed"_s;
        message->TextPart = QStringList{u"changed"_s};
    }
    // The caller reuses its message object at once, as a source does.
    std::unique_ptr<TLumMailMessage> reused = Message(u"second"_s);
    target.ProcessMessage(*reused);
    // The worker cannot have got past the first message yet, so it reads the second one only after
    // this Clear. Without a copy of its own the probe would see an empty subject.
    reused->Clear();
    hold.release();
    target.FinalizeExtractProcess();

    // Skips the first two calls, Init and Open(Inbox).
    EXPECT_EQ(probe.Calls.mid(2, 2), (QStringList{u"Message(original)"_s, u"Message(second)"_s}));
    EXPECT_EQ(probe.MailMessage->Headers.Subject, u"second"_s);
    EXPECT_EQ(probe.MailMessage->TextPart, QStringList{u"Body of second"_s});
}

TEST_F(ThreadedTargetTest, AChildThatThrowsLeavesAnErrorRecordAndTheOthersStillGetEveryStep)
{
    TProbeTarget &failing = AddProbe(u"failing"_s);
    failing.FailOn = u"m3"_s;
    TProbeTarget &healthy = AddProbe(u"healthy"_s);
    target.InitializeExtractProcess(tree);
    target.InitializeFolder(Folder(u"Inbox"_s));
    for (int i = 0; i < 6; ++i)
        target.ProcessMessage(*Message(u"m"_s + QString::number(i)));
    target.FinalizeExtractProcess();

    // Stops the test if there is no record, since the next line fetches the first one.
    ASSERT_EQ(failing.Log().ErrorsCount(), 1);
    const TLumActionError *error = failing.Log().GetError(0);
    EXPECT_EQ(error->Error, u"Disk full"_s);
    EXPECT_EQ(error->Subject, u"m3"_s);
    EXPECT_EQ(error->From, u"ann@example.com"_s);
    // Message() sets no folder name, so this one has to come from the folder that is open.
    EXPECT_EQ(error->FolderName, u"Inbox"_s);
    EXPECT_EQ(error->TargetName, u"failing"_s);
    // The failing child still got the later messages and closed its output.
    EXPECT_TRUE(failing.Calls.contains(u"Message(m5)"_s));
    EXPECT_EQ(failing.Calls.last(), u"End"_s);
    EXPECT_EQ(healthy.Log().ErrorsCount(), 0);
    EXPECT_EQ(healthy.Log().Processed(), 6);
    EXPECT_EQ(healthy.Calls.last(), u"End"_s);
}

TEST_F(ThreadedTargetTest, AbortDropsTheQueuedMessagesButTheChildrenAreStillClosed)
{
    TProbeTarget &probe = AddProbe(u"probe"_s);
    std::binary_semaphore hold(0);
    probe.Hold = &hold;
    // No handler for the ends of steps: they pass silently.
    target.InitializeExtractProcess(tree);
    target.InitializeFolder(Folder(u"Inbox"_s));
    for (int i = 0; i < 10; ++i)
        target.ProcessMessage(*Message(u"m"_s + QString::number(i)));
    // Comes before the release, so the other messages are still queued when they are dropped.
    target.Abort();
    hold.release();
    target.FinalizeExtractProcess();

    const QStringList messages = probe.Calls.filter(u"Message("_s);
    // At most one and not exactly one: the worker may or may not have started the first message
    // before the abort.
    EXPECT_LE(messages.size(), 1) << probe.Calls.join(u' ').toStdString();
    // Unlike messages, the closing steps survive the abort, so the children can finish their
    // output.
    EXPECT_EQ(probe.Calls.mid(probe.Calls.size() - 2), (QStringList{u"Close(Inbox)"_s, u"End"_s}));
}

TEST_F(ThreadedTargetTest, ChildEventsReachTheHandlersOnTheCallersThread)
{
    TProbeTarget &probe = AddProbe(u"probe"_s);
    probe.FireStatus = true;
    QStringList statuses;
    std::vector<std::thread::id> threads;
    const TOnStatusEvent handler = [&](TLumActionBase *, const QString &, const QString &description) {
        statuses << description;
        threads.push_back(std::this_thread::get_id());
    };
    // Set on the child and not on the threaded target. Although the child fires the event on the
    // worker, the handler must run on the caller's thread, which is why the lists it fills need no
    // lock.
    probe.OnStatus = handler;
    target.InitializeExtractProcess(tree);
    target.InitializeFolder(Folder(u"Inbox"_s));
    for (int i = 0; i < 5; ++i)
        target.ProcessMessage(*Message(u"m"_s + QString::number(i)));
    target.FinalizeExtractProcess();

    // All five have arrived, in message order, by the time the end step returns.
    EXPECT_EQ(statuses, (QStringList{u"m0"_s, u"m1"_s, u"m2"_s, u"m3"_s, u"m4"_s}));
    for (std::thread::id id : threads)
        EXPECT_EQ(id, std::this_thread::get_id());
    // The child's own handler is back after the run.
    statuses.clear();
    // Fired directly, outside a run, so the handler is reached at once with no worker in between.
    probe.TriggerStatusEvent(u"x"_s, u"direct"_s);
    EXPECT_EQ(statuses, QStringList{u"direct"_s});
}

TEST_F(ThreadedTargetTest, SavedFormIsTheMailTargetsWithItsChildren)
{
    target.Caption = u"Threaded"_s;
    target.DeleteSourceMessage = true;
    target.Overwrite = false;
    // These children have a registered kind, so loading can create them again.
    target.AddChild(TSourceTargetItem::stiMailTarGmailApi);
    target.GetChild(0)->Caption = u"child one"_s;
    target.AddChild(TSourceTargetItem::stiMailTarGmailApi);
    QByteArray saved;
    target.SaveToStream(saved);

    TLumTargetMailThreaded loaded;
    TLumLoadReport report;
    ASSERT_TRUE(loaded.LoadFromStream(saved, &report)) << report.Error.toStdString();
    EXPECT_TRUE(report.Skipped.isEmpty());
    EXPECT_EQ(loaded.Caption, u"Threaded"_s);
    EXPECT_TRUE(loaded.DeleteSourceMessage);
    EXPECT_FALSE(loaded.Overwrite);
    ASSERT_EQ(loaded.ChildCount(), 2);
    EXPECT_EQ(loaded.GetChild(0)->Caption, u"child one"_s);
    QByteArray again;
    loaded.SaveToStream(again);
    // Saving the loaded copy must give the same bytes, which also covers settings that are not
    // compared one by one above.
    EXPECT_EQ(again, saved);

    // Under a parent the node has no kind to be made from: it is kept as saved, not lost.
    TLumTargetMailThreaded parent;
    parent.AddChild(std::make_unique<TLumTargetMailThreaded>());
    parent.GetChild(0)->Caption = u"inner"_s;
    QByteArray withInner;
    parent.SaveToStream(withInner);
    TLumTargetMailThreaded reread;
    TLumLoadReport innerReport;
    ASSERT_TRUE(reread.LoadFromStream(withInner, &innerReport));
    // The inner node is reported as skipped and does not become a child, yet its saved bytes are
    // kept and written out again, so the last comparison still holds.
    EXPECT_EQ(reread.ChildCount(), 0);
    EXPECT_EQ(innerReport.Skipped.size(), 1);
    QByteArray rewritten;
    reread.SaveToStream(rewritten);
    EXPECT_EQ(rewritten, withInner);
}
