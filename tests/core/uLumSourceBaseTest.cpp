/*
 * Runs a mail source against an in-memory store and recording targets, then checks the order of
 * steps, the logs and which messages are loaded. The test source and targets append to one shared
 * list of strings, and the tests compare that list with the expected sequence. A test adds
 * targets, marks folders through a first load of the tree, may then change the store or its
 * failure switches, and calls Run. The base classes drive the walk: the overrides record a step,
 * supply data or inject a failure, and leave the rest to the base.
 */
#include "uLumSourceBase.h"

#include "uLumMailMessage.h"
#include "uLumMessageName.h"
#include "uLumTargetBase.h"

#include <gtest/gtest.h>

#include <QMap>

#include <stdexcept>

#include "LumTestSupport.h"

using namespace Lum;
using namespace Qt::StringLiterals;

namespace {

// What the nodes saw, one line per step: "Name:Step(detail)".
using TCalls = QStringList;

// One message of the test store.
struct TStoredMessage
{
    // Also serves as the message's identity: the date, the ids and the load records derive from
    // it, so subjects must be unique within a store.
    QString Subject;
    // Known before loading: the source hands it to the per-message step.
    bool IdKnown = true;
    bool Loadable = true;
};

// Counts hours from a fixed day, so different numbers give different dates: n = 3 gives 45000 +
// 3/24 = 45000.125.
TDateTime MessageDate(int n)
{
    return 45000.0 + n / 24.0;
}

QString MessageIdOf(const QString &subject)
{
    return u"<"_s + subject + u"@test.example>"_s;
}

// Must use the same date, message id and sender address as DoLoadMailItem puts into the message.
// If one side changes alone, the id given before loading no longer describes the loaded message.
QString UniqueIdOf(const QString &subject, int n)
{
    return BuildUniqueId(MessageDate(n), MessageIdOf(subject), u"ann@example.com"_s);
}

// A source over an in-memory store: folders by path ("Inbox", "Inbox\\Sub"), each with its
// messages. It enumerates like a real store: one ProcessMailItem per message, in order.
class TTestSource : public TLumSourceMailBase
{
public:
    // Keeps a reference to the list, so the list must outlive the source.
    TTestSource(TCalls &calls)
        : m_calls(calls)
    {
        Name = u"Src"_s;
        Caption = u"Test source"_s;
        ItemType = TSourceTargetItem::stiMailSrcGmailApi;
    }

    // Folder path -> messages, in the order of the tree (parents before children).
    QList<std::pair<QString, QList<TStoredMessage>>> Store;
    // Set to false only after ProcessEveryFolder, which itself needs LoadFolders to fill the tree.
    bool CanLoadFolders = true;
    bool CanConnect = true;
    // Thrown by the walk, as a store that breaks mid-run would.
    QString BreakInFolder;

    // Turns the flat list of paths into a tree. For Inbox\Sub the last separator is at 5, so the
    // parent is looked up as "Inbox" and the node is named "Sub"; a path without a separator
    // becomes a top-level node.
    bool LoadFolders(TLumFoldersTree &Tree, TLumSourceOptions &Options, bool Interactive) override
    {
        TLumSourceMailBase::LoadFolders(Tree, Options, Interactive);
        m_calls.append(u"Src:LoadFolders"_s);
        if (!CanLoadFolders)
            return false;
        QMap<QString, TLumFolderNode *> nodes;
        for (const auto &[path, messages] : std::as_const(Store)) {
            const qsizetype cut = path.lastIndexOf(u'\\');
            // A parent listed after its child is not in the map yet, so the lookup gives null and
            // the child would land at the top level.
            TLumFolderNode *parent = cut < 0 ? nullptr : nodes.value(path.left(cut));
            TLumFolderNode *node = Tree.AddChild(parent);
            node->Info().SetFolderName(path.mid(cut + 1));
            nodes.insert(path, node);
        }
        // Comes after the loop because paths depend on the finished names and nesting.
        // ProcessMailFolder later matches FolderPath against the store's paths to find the
        // messages.
        Tree.BuildFoldersPath(false);
        return true;
    }
    bool InitializeExtraction() override
    {
        // Recorded before the result is known, so a refused connection still shows as an attempt.
        m_calls.append(u"Src:Connect"_s);
        TLumSourceMailBase::InitializeExtraction();
        return CanConnect;
    }
    void FinalizeExtraction() override { m_calls.append(u"Src:Disconnect"_s); }
    void ProcessMailFolder(TLumFolderInfo &Folder) override
    {
        TLumSourceMailBase::ProcessMailFolder(Folder);
        // Compares the bare folder name, not the path, and throws before the first message of that
        // folder is handed on.
        if (Folder.GetFolderName() == BreakInFolder)
            throw std::runtime_error("the store went away");
        for (const auto &[path, messages] : std::as_const(Store)) {
            if (path != Folder.FolderPath)
                continue;
            // The abort flag is read before each message, so an abort raised while one is being
            // handled stops the next one from starting.
            for (int i = 0; i < messages.size() && !Aborted(); ++i) {
                // DoLoadMailItem takes no argument and reads m_current and m_index, so both must
                // be set before ProcessMailItem, which may call it.
                m_current = messages[i];
                m_index = NumberOf(m_current.Subject);
                const QString uid = m_current.IdKnown ? UniqueIdOf(m_current.Subject, m_index) : QString();
                // Message numbers start at 1. The "key-" text is what a load failure reports, as
                // "Index: key-m2".
                ProcessMailItem(i + 1, 0, &Folder, u"key-"_s + m_current.Subject, uid, QString(), 0, QString(),
                                m_current.Subject, 0);
            }
        }
    }
    bool DoLoadMailItem() override
    {
        // Recorded before the Loadable check, so Loads() lists failed attempts too.
        m_calls.append(u"Src:Load("_s + m_current.Subject + u')');
        if (!m_current.Loadable)
            return false;
        // Only some fields are filled below, so anything the object held before has to go first.
        MailMessage->Clear();
        MailMessage->Headers.Subject = m_current.Subject;
        MailMessage->Headers.From.SetEmailAddress(u"Ann <ann@example.com>"_s);
        MailMessage->Headers.MessageID = MessageIdOf(m_current.Subject);
        MailMessage->Headers.SubmitDate.GmtDate = MessageDate(m_index);
        MailMessage->TextPart = {m_current.Subject};
        return true;
    }

    // A stable number per subject, for dates and ids.
    int NumberOf(const QString &subject) const
    {
        // Counts across folders in store order: with the fixture's store m3, the first message of
        // the second folder, gets 3. Removing earlier messages shifts the numbers and so the ids;
        // an unknown subject gives 0.
        int n = 0;
        for (const auto &[path, messages] : Store) {
            for (const TStoredMessage &m : messages) {
                ++n;
                if (m.Subject == subject)
                    return n;
            }
        }
        return 0;
    }

private:
    TCalls &m_calls;
    TStoredMessage m_current;
    int m_index = 0;
};

// A mail target that records each step, then runs the base step as a real one does. It can hold
// messages already, fail on some, and run a pass's forwarding.
class TTestTarget : public TLumTargetMailBase
{
public:
    TTestTarget(const QString &name, TCalls &calls)
        : m_calls(calls)
    {
        Name = name;
        Caption = name;
    }

    // Unique ids already in the destination folder, given to the source when a folder opens.
    QStringList Holds;
    // Subjects this target throws on, or ends with ssError on.
    QStringList ThrowsOn;
    QStringList FailsOn;
    bool ForwardsToChildren = false;

    void InitializeExtractProcess(TLumFoldersTree &FoldersTree) override
    {
        // Each override records before it calls the base, so steps that the base triggers appear
        // after the step that caused them.
        m_calls.append(Name + u":Init"_s);
        TLumTargetMailBase::InitializeExtractProcess(FoldersTree);
    }
    void InitializeFolder(const TLumFolderInfo &FolderInfo) override
    {
        m_calls.append(Name + u":Open("_s + FolderInfo.GetFolderName() + u')');
        // The base closes the folder that was open by calling FinalizeFolder, which is why a
        // record reads Open(Sent) and then Close(Sub).
        TLumTargetMailBase::InitializeFolder(FolderInfo);
        // Assigned after the base step, so Holds stands whatever that step leaves in the list. The
        // same ids are given for each folder.
        TargetUniqueIds = Holds;
    }
    void FinalizeFolder() override
    {
        // The name is read before the base step. When a new folder opens, CurrentFolder still
        // names the old one here.
        m_calls.append(Name + u":Close("_s + CurrentFolder.GetFolderName() + u')');
        TLumTargetMailBase::FinalizeFolder();
    }
    void FinalizeExtractProcess() override
    {
        m_calls.append(Name + u":End"_s);
        // Closes the last open folder through FinalizeFolder, so Close follows End in the records.
        TLumTargetMailBase::FinalizeExtractProcess();
    }
    void ProcessMessage(const TLumMailMessage &Message) override
    {
        const QString subject = Message.Headers.Subject;
        m_calls.append(Name + u":Message("_s + subject + u')');
        TLumTargetMailBase::ProcessMessage(Message);
        // Throws after the base step but before the status is set and before forwarding, so
        // children of a throwing pass do not get the message.
        if (ThrowsOn.contains(subject))
            throw EFileError(u"Disk full while writing "_s + subject);
        // Set after the base step so that the outcome chosen by the test is the one the source
        // finds.
        LastSaveStatus = FailsOn.contains(subject) ? TSaveStatus::ssError : TSaveStatus::ssSaved;
        if (ForwardsToChildren) {
            for (int i = 0; i < ChildCount(); ++i) {
                // Children that are not mail targets give null and are passed over, as are
                // disabled ones. An exception from a child leaves through this pass.
                auto *child = dynamic_cast<TLumTargetMailBase *>(GetChild(i));
                if (child && child->Enabled)
                    child->ProcessMessage(Message);
            }
        }
    }

private:
    TCalls &m_calls;
};

TTestTarget *AddTarget(TLumActionBase &parent, const QString &name, TCalls &calls)
{
    // AddChild makes the slot and SetChild then puts the recording node into it. The parent owns
    // the node; the returned pointer is only for the test's use and is valid while the parent
    // keeps that child.
    const int index = parent.AddChild(TSourceTargetItem::stiMailTarGmailApi);
    auto node = std::make_unique<TTestTarget>(name, calls);
    node->ItemType = TSourceTargetItem::stiMailTarSingleFiles;
    TTestTarget *raw = node.get();
    parent.SetChild(index, std::move(node));
    return raw;
}

// Every folder of the loaded tree marked for processing, as the user's choice saved with the
// source; the run carries it onto the tree it reloads.
void ProcessEveryFolder(TTestSource &source)
{
    TLumFoldersTree tree;
    // Adds a "Src:LoadFolders" record of its own, so calls must be cleared before a run is
    // compared. The store's folders must be in place by now.
    source.LoadFolders(tree, source.SourceOptions, false);
    for (TLumFolderNode *n = tree.GetFirst(); n; n = tree.GetNext(n)) {
        n->Info().FolderStatus = TLumFolderStatus::fsChecked;
        n->Info().ProcessFolder = true;
    }
    source.SourceFolders.Assign(tree);
}

TLumFolderInfo *FolderByName(TLumFoldersTree &tree, const QString &name)
{
    // Gives the first match in tree order, or null. The pointer leads into the tree, so changes
    // made through it change the tree.
    for (TLumFolderNode *n = tree.GetFirst(); n; n = tree.GetNext(n)) {
        if (n->Info().GetFolderName() == name)
            return &n->Info();
    }
    return nullptr;
}

QStringList ErrorTexts(const TLumActionLog &log)
{
    QStringList out;
    for (int i = 0; i < log.ErrorsCount(); ++i)
        out << log.GetError(i)->Error;
    return out;
}

class SourceLoopTest : public ::testing::Test
{
protected:
    SourceLoopTest()
        : source(calls)
    {
        // Three folders and four messages, numbered 1 to 4 by NumberOf. The tests index into this
        // layout: Store[0].second[1] is m2.
        source.Store = {{u"Inbox"_s, {{u"m1"_s}, {u"m2"_s}}},
                        {u"Inbox\\Sub"_s, {{u"m3"_s}}},
                        {u"Sent"_s, {{u"m4"_s}}}};
    }

    // The messages the last run loaded.
    QStringList Loads() const
    {
        QStringList out;
        for (const QString &c : calls) {
            if (c.startsWith(u"Src:Load("_s))
                out << c;
        }
        return out;
    }

    void Run()
    {
        // Drops the records of the set-up and of earlier runs, so Loads() speaks of the last run
        // only.
        calls.clear();
        source.Execute();
    }

    // Declared first so that the temporary home exists before the source is built and outlasts it.
    LumTest::TScopedUserHome home;
    // Must stay above source: the source and its targets hold references to this list, and members
    // are destroyed in reverse order.
    TCalls calls;
    TTestSource source;
};

} // namespace

TEST_F(SourceLoopTest, RunPreparesWalksDepthFirstAndFinalizes)
{
    TTestTarget *t1 = AddTarget(source, u"T1"_s, calls);
    TTestTarget *off = AddTarget(source, u"Off"_s, calls);
    off->Enabled = false;
    AddTarget(source, u"T2"_s, calls);
    ProcessEveryFolder(source);
    // A folder whose flag is clear is not opened, but its children still are.
    FolderByName(source.SourceFolders, u"Inbox"_s)->ProcessFolder = false;
    // Empties Inbox but keeps its entry, so the reloaded tree still has the parent that Sub needs.
    source.Store[0].second.clear();

    Run();

    // Targets are prepared before the source connects, and both open a folder before its first
    // message is loaded. The disabled target leaves no record at all.
    EXPECT_EQ(calls, (QStringList{u"Src:LoadFolders"_s, u"T1:Init"_s, u"T2:Init"_s, u"Src:Connect"_s,
                                  u"T1:Open(Sub)"_s, u"T2:Open(Sub)"_s, u"Src:Load(m3)"_s, u"T1:Message(m3)"_s,
                                  u"T2:Message(m3)"_s, u"T1:Open(Sent)"_s, u"T1:Close(Sub)"_s, u"T2:Open(Sent)"_s,
                                  u"T2:Close(Sub)"_s, u"Src:Load(m4)"_s, u"T1:Message(m4)"_s, u"T2:Message(m4)"_s,
                                  u"T1:End"_s, u"T1:Close(Sent)"_s, u"T2:End"_s, u"T2:Close(Sent)"_s,
                                  u"Src:Disconnect"_s}));
    EXPECT_EQ(source.Log().Processed(), 2);
    EXPECT_EQ(source.Log().ErrorsCount(), 0);
    EXPECT_EQ(t1->EmailParts, nullptr) << "the run's lists are gone and no node keeps them";
    EXPECT_FALSE(source.Connected());
}

TEST_F(SourceLoopTest, SourceWithoutTargetsDoesNothing)
{
    ProcessEveryFolder(source);
    Run();
    // Not even the folder tree is loaded: the record made by ProcessEveryFolder was cleared by
    // Run.
    EXPECT_TRUE(calls.isEmpty());
    EXPECT_EQ(source.Log().ErrorsCount(), 0);
}

TEST_F(SourceLoopTest, FailuresToStartLeaveAClearRecordAndCloseThePreparedTargets)
{
    struct TCase
    {
        const char *name;
        bool loadFolders;
        bool connect;
        QString breakIn;
        QString error;
        QStringList calls;
    };
    // How far the start got decides what is undone. Without a tree no target is prepared; without
    // a connection the target is ended, but there is no folder to close and no disconnect; a break
    // in the walk brings all three.
    const QList<TCase> cases{
        {"folder tree", false, true, {}, u"Couldn't initialize source"_s, {u"Src:LoadFolders"_s}},
        {"connection", true, false, {}, u"Couldn't connect to source"_s,
         {u"Src:LoadFolders"_s, u"T:Init"_s, u"Src:Connect"_s, u"T:End"_s}},
        {"store breaks mid-walk", true, true, u"Sub"_s, u"the store went away"_s,
         {u"Src:LoadFolders"_s, u"T:Init"_s, u"Src:Connect"_s, u"T:Open(Inbox)"_s, u"Src:Load(m1)"_s,
          u"T:Message(m1)"_s, u"Src:Load(m2)"_s, u"T:Message(m2)"_s, u"T:Open(Sub)"_s, u"T:Close(Inbox)"_s,
          u"T:End"_s, u"T:Close(Sub)"_s, u"Src:Disconnect"_s}},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.name);
        // A new source per case keeps errors and switches of one case out of the next.
        TTestSource src(calls);
        src.Store = source.Store;
        AddTarget(src, u"T"_s, calls);
        ProcessEveryFolder(src);
        // The switches are set after ProcessEveryFolder, which calls LoadFolders itself and would
        // otherwise get an empty tree.
        src.CanLoadFolders = c.loadFolders;
        src.CanConnect = c.connect;
        src.BreakInFolder = c.breakIn;
        calls.clear();
        src.Execute();
        EXPECT_EQ(calls, c.calls);
        EXPECT_EQ(ErrorTexts(src.Log()), QStringList{c.error});
        EXPECT_FALSE(src.Connected());
    }
}

TEST_F(SourceLoopTest, ThrowingTargetIsAnErrorRecordAndTheOthersStillRun)
{
    TTestTarget *first = AddTarget(source, u"T1"_s, calls);
    TTestTarget *second = AddTarget(source, u"T2"_s, calls);
    first->ThrowsOn = {u"m2"_s};
    ProcessEveryFolder(source);

    Run();

    EXPECT_TRUE(calls.contains(u"T2:Message(m2)"_s)) << calls.join(u'\n').toStdString();
    // The error belongs to the log of the target that threw; the source's own log stays free of it
    // and still counts the message.
    ASSERT_EQ(first->Log().ErrorsCount(), 1);
    const TLumActionError &e = *first->Log().GetError(0);
    EXPECT_EQ(e.Error, u"Disk full while writing m2"_s);
    EXPECT_EQ(e.Subject, u"m2"_s);
    EXPECT_EQ(e.TargetName, u"T1"_s);
    EXPECT_EQ(e.FolderName, u"Inbox"_s);
    EXPECT_EQ(second->Log().ErrorsCount(), 0);
    EXPECT_EQ(second->Log().Processed(), 4);
    EXPECT_EQ(source.Log().Processed(), 4);
    EXPECT_EQ(source.Log().ErrorsCount(), 0);
}

TEST_F(SourceLoopTest, ProcessedMessageLogHoldsOnlyWhatEveryTargetHandled)
{
    TTestTarget *first = AddTarget(source, u"T1"_s, calls);
    TTestTarget *pass = AddTarget(source, u"P"_s, calls);
    pass->ForwardsToChildren = true;
    TTestTarget *underPass = AddTarget(*pass, u"U"_s, calls);
    TTestTarget *off = AddTarget(source, u"Off"_s, calls);
    off->Enabled = false;
    off->FailsOn = {u"m1"_s};
    first->ThrowsOn = {u"m2"_s};
    underPass->FailsOn = {u"m3"_s};
    // Makes the source keep a record of handled messages, which the later runs consult to decide
    // what to load.
    source.SourceOptions.CopyToSourceLog = true;
    ProcessEveryFolder(source);

    Run();

    // m1: a disabled target's failure plays no part; m2: a target threw; m3: a target below a
    // pass could not save it. The next run does again what failed, and only that.
    first->ThrowsOn.clear();
    underPass->FailsOn.clear();
    Run();
    EXPECT_EQ(Loads(), (QStringList{u"Src:Load(m2)"_s, u"Src:Load(m3)"_s}));
    // The second run completed m2 and m3, so now the four messages are all recorded and none is
    // loaded.
    Run();
    EXPECT_EQ(Loads(), QStringList());
}

TEST_F(SourceLoopTest, MessagesEveryEnabledTargetHoldsAreSkippedAndCounted)
{
    TTestTarget *first = AddTarget(source, u"T1"_s, calls);
    TTestTarget *second = AddTarget(source, u"T2"_s, calls);
    TTestTarget *off = AddTarget(source, u"Off"_s, calls);
    off->Enabled = false;
    auto uid = [&](const QString &s) { return UniqueIdOf(s, source.NumberOf(s)); };
    // Only m2 and m4 are held by both targets. m1 and m3 are each missing from one, so they must
    // be loaded.
    first->Holds = {uid(u"m1"_s), uid(u"m2"_s), uid(u"m4"_s)};
    second->Holds = {uid(u"m2"_s), uid(u"m4"_s), uid(u"m3"_s)};
    // An id the source does not know before loading cannot be skipped.
    source.Store[2].second[0].IdKnown = false;
    ProcessEveryFolder(source);

    Run();

    EXPECT_FALSE(calls.contains(u"Src:Load(m2)"_s)) << "a skipped message is not even loaded";
    EXPECT_EQ(source.Log().Skipped(), 1);
    // Skipped messages count as processed by the source: 4 in total, 1 of them skipped. Each
    // target counts the 3 that were loaded, including those it already holds.
    EXPECT_EQ(source.Log().Processed(), 4);
    EXPECT_EQ(first->Log().Processed(), 3);
    EXPECT_EQ(second->Log().Processed(), 3);
}

TEST_F(SourceLoopTest, MessageThatCannotBeLoadedIsOneErrorRecord)
{
    AddTarget(source, u"T"_s, calls);
    source.Store[0].second[1].Loadable = false;
    ProcessEveryFolder(source);

    Run();

    ASSERT_EQ(source.Log().ErrorsCount(), 1);
    const TLumActionError &e = *source.Log().GetError(0);
    EXPECT_EQ(e.Error, u"Couldn't load message."_s);
    EXPECT_EQ(e.Description, u"Index: key-m2"_s);
    EXPECT_EQ(e.FolderName, u"Inbox"_s);
    EXPECT_EQ(e.Subject, u"m2"_s);
    EXPECT_FALSE(calls.contains(u"T:Message(m2)"_s));
    // The message that failed to load is still counted: 3 delivered and 1 failed.
    EXPECT_EQ(source.Log().Processed(), 4);
}

TEST_F(SourceLoopTest, AbortMidRunStillFinalizesEveryTargetAndSaysHowFarItGot)
{
    TTestTarget *pass = AddTarget(source, u"P"_s, calls);
    pass->ForwardsToChildren = true;
    AddTarget(*pass, u"U"_s, calls);
    AddTarget(source, u"T"_s, calls);
    ProcessEveryFolder(source);
    source.OnProgress = [&](TLumActionBase *, int, const QString &, const QString &subject, TRunningStatus) {
        if (subject == u"m3"_s)
            source.Abort();
    };

    Run();

    EXPECT_FALSE(calls.contains(u"Src:Load(m4)"_s));
    EXPECT_FALSE(calls.contains(u"T:Open(Sent)"_s)) << "no folder opens after the abort";
    // U sits below the pass, and TTestTarget forwards only messages, so its folder and end steps
    // have to come through the base classes.
    for (const QString &step : {u"P:End"_s, u"P:Close(Sub)"_s, u"U:End"_s, u"U:Close(Sub)"_s, u"T:End"_s,
                                u"T:Close(Sub)"_s, u"Src:Disconnect"_s})
        EXPECT_TRUE(calls.contains(step)) << step.toStdString() << "\n" << calls.join(u'\n').toStdString();
    EXPECT_EQ(source.Log().Processed(), 3);
    ASSERT_EQ(source.Log().Notes.size(), 1);
    EXPECT_EQ(source.Log().Notes[0], u"The run was aborted in the folder \"Sub\" after 3 messages."_s);
}

TEST_F(SourceLoopTest, AbortNoteKeepsAFolderNameHoldingAMarker)
{
    AddTarget(source, u"T"_s, calls);
    // The name holds a place marker of QString::arg. If the note were filled by chained arg calls,
    // the count could replace the %1 inside the name. Renamed before ProcessEveryFolder so that
    // the saved choice and the reloaded tree agree.
    source.Store[1].first = u"Inbox\\Sub%1 100%"_s;
    ProcessEveryFolder(source);
    source.OnProgress = [&](TLumActionBase *, int, const QString &, const QString &subject, TRunningStatus) {
        if (subject == u"m3"_s)
            source.Abort();
    };

    Run();

    ASSERT_EQ(source.Log().Notes.size(), 1);
    EXPECT_EQ(source.Log().Notes[0], u"The run was aborted in the folder \"Sub%1 100%\" after 3 messages."_s);
}

TEST_F(SourceLoopTest, MessageTheTargetsNeverGotStaysOutOfTheLog)
{
    AddTarget(source, u"T1"_s, calls);
    source.SourceOptions.CopyToSourceLog = true;
    ProcessEveryFolder(source);
    // Aborted once m2 is loaded, before any target has it.
    source.OnStatus = [&](TLumActionBase *, const QString &status, const QString &description) {
        if (status == u"Processing"_s && description == u"m2"_s)
            source.Abort();
    };

    Run();

    EXPECT_FALSE(calls.contains(u"T1:Message(m2)"_s));
    // The handler would abort the second run at m2 again. The abort flags outlast a run as well,
    // on the source and on its targets, so both are cleared.
    source.OnStatus = nullptr;
    source.SetAborted(false);
    for (int i = 0; i < source.ChildCount(); ++i)
        source.GetChild(i)->SetAborted(false);
    Run();
    // m1 was recorded in the first run. m2 was loaded then but reached no target, so it is loaded
    // again.
    EXPECT_EQ(Loads(), (QStringList{u"Src:Load(m2)"_s, u"Src:Load(m3)"_s, u"Src:Load(m4)"_s}));
}

TEST_F(SourceLoopTest, DeletePermissionNeedsASuccessfulTargetThatDeletes)
{
    TTestTarget *t = AddTarget(source, u"T"_s, calls);
    TTestTarget *other = AddTarget(source, u"O"_s, calls);
    TLumMailMessage m;
    m.Headers.Subject = u"x"_s;
    // Permission takes both the delete option and a fitting status: saved, skipped and overwritten
    // allow it, renamed and error do not.
    const QList<std::tuple<bool, TSaveStatus, bool>> cases{
        {false, TSaveStatus::ssSaved, false},  {true, TSaveStatus::ssSaved, true},
        {true, TSaveStatus::ssSkipped, true},  {true, TSaveStatus::ssOverwritten, true},
        {true, TSaveStatus::ssRenamed, false}, {true, TSaveStatus::ssError, false},
    };
    for (const auto &[deletes, status, allowed] : cases) {
        t->DeleteSourceMessage = deletes;
        // Has to run before each check, because CheckMessageDeleteTargets clears the handled
        // flags. It also sets LastSaveStatus on the targets, so the statuses under test are
        // written afterwards.
        source.ProcessMessage(m);
        t->LastSaveStatus = status;
        // The second target fails in each case, which shows that one deleting target with a
        // fitting status is enough.
        other->LastSaveStatus = TSaveStatus::ssError;
        EXPECT_EQ(source.CheckMessageDeleteTargets(), allowed) << deletes << " " << EnumToName(status).toStdString();
        if (allowed) {
            EXPECT_FALSE(t->Handled) << "the walk clears the handled flags";
        }
    }
}
