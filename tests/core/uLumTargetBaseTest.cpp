/*
 * Runs small trees of mail targets through start, folders, messages and end, and checks which
 * steps reach which node and in what order. The recording nodes write to one shared list before
 * they call the base step, so a parent's line comes before those of the children that the base
 * step calls. Start, folder and end steps are passed down by the base class, whereas messages are
 * passed down by the recording pass itself. Other tests follow the variable lists that the nodes
 * share by pointer, the message copy that each node keeps, and the saved form, which must not
 * contain run state.
 */
#include "uLumTargetBase.h"

#include "uLumMailMessage.h"

#include <gtest/gtest.h>

#include "LumTestSupport.h"

using namespace Lum;
using namespace Qt::StringLiterals;

namespace {

// What the recording nodes saw, one line per step: "Name:Step(detail)".
using TCalls = QStringList;

// A concrete mail target that records each step and then runs the base step, as a real one does.
class TRecordingTarget : public TLumTargetMailBase
{
public:
    // Keeps a reference to the list, so the list must outlive the node.
    TRecordingTarget(const QString &name, TCalls &calls)
        : m_calls(calls)
    {
        Name = name;
        Caption = name + u" caption"_s;
    }

    void InitializeExtractProcess(TLumFoldersTree &FoldersTree) override
    {
        m_calls.append(Name + u":Init"_s);
        TLumTargetMailBase::InitializeExtractProcess(FoldersTree);
    }
    // The base step closes a folder that is still open. Because the line is written first, a
    // change from A to B reads Open(B), Close(A).
    void InitializeFolder(const TLumFolderInfo &FolderInfo) override
    {
        m_calls.append(Name + u":Open("_s + FolderInfo.GetFolderName() + u')');
        TLumTargetMailBase::InitializeFolder(FolderInfo);
    }
    // Per-folder output is written here, while CurrentFolder is still the folder being closed.
    void FinalizeFolder() override
    {
        m_calls.append(Name + u":Close("_s + CurrentFolder.GetFolderName() + u')');
        TLumTargetMailBase::FinalizeFolder();
    }
    // As with opening, the base step closes the last folder from inside, so End is listed before
    // the final Close.
    void FinalizeExtractProcess() override
    {
        m_calls.append(Name + u":End"_s);
        TLumTargetMailBase::FinalizeExtractProcess();
    }
    void ProcessMessage(const TLumMailMessage &Message) override
    {
        m_calls.append(Name + u":Message("_s + Message.Headers.Subject + u')');
        TLumTargetMailBase::ProcessMessage(Message);
    }

protected:
    TCalls &m_calls;
};

// A pass hands every message on to its enabled children after the common step.
class TRecordingPass : public TRecordingTarget
{
public:
    using TRecordingTarget::TRecordingTarget;

    void ProcessMessage(const TLumMailMessage &Message) override
    {
        // The common step comes first, so the shared email parts already describe this message
        // when a child handles it.
        TRecordingTarget::ProcessMessage(Message);
        for (int i = 0; i < ChildCount(); ++i) {
            // Children are held as general actions. One that is not a mail target gives a null
            // pointer here and is passed over.
            auto *child = dynamic_cast<TLumTargetMailBase *>(GetChild(i));
            if (child && child->Enabled)
                child->ProcessMessage(Message);
        }
    }
};

// Appends a recording node under `parent`, of item kind `kind`.
template<typename T = TRecordingTarget>
T *Add(TLumActionBase &parent, const QString &name, TCalls &calls,
       TSourceTargetItem kind = TSourceTargetItem::stiMailTarSingleFiles)
{
    // AddChild by kind creates a node of the kind's own class, which only serves to reserve a
    // position. The recording node then takes its place at the same index.
    const int index = parent.AddChild(TSourceTargetItem::stiMailTarGmailApi);
    auto node = std::make_unique<T>(name, calls);
    // Set by hand because the node was not created from its kind. OnAction reports this value
    // later.
    node->ItemType = kind;
    // Taken before the move. The parent owns the node, so the returned pointer is valid only while
    // the parent keeps that child.
    T *raw = node.get();
    parent.SetChild(index, std::move(node));
    return raw;
}

TLumFolderInfo Folder(const QString &name)
{
    TLumFolderInfo info;
    info.SetFolderName(name);
    return info;
}

void FillMessage(TLumMailMessage &m, const QString &subject, const QString &folder, const QString &labels)
{
    // Clearing first lets a test fill the same message object more than once without leftovers.
    m.Clear();
    m.Headers.Subject = subject;
    m.Headers.From.SetEmailAddress(u"Ann <ann@example.com>"_s);
    m.Headers.ToList.AddEmailAddress(u"bob@example.org"_s);
    m.TextPart = {subject + u" body"_s};
    m.FolderName = folder;
    m.Labels = labels;
}

class TargetBaseTest : public ::testing::Test
{
protected:
    // Declared first and therefore destroyed last, after the other members.
    LumTest::TScopedUserHome m_home;
    TCalls m_calls;
    TLumFoldersTree m_tree;
    // Nodes hold plain pointers to this list and the next one. The nodes are locals of the test
    // body, so they are gone before the fixture's members are destroyed.
    TLumVariablesList m_emailParts;
    TLumVariablesList m_fields;
};

} // namespace

TEST_F(TargetBaseTest, RunLifeReachesEnabledChildrenInOrder)
{
    TRecordingPass pass(u"P"_s, m_calls);
    TRecordingTarget *first = Add(pass, u"T1"_s, m_calls, TSourceTargetItem::stiMailTarMbox);
    // A pass with a child of its own, to show that disabling a node cuts off the whole branch:
    // neither "Off" nor "UnderOff" may appear in the list.
    TRecordingTarget *off = Add<TRecordingPass>(pass, u"Off"_s, m_calls);
    off->Enabled = false;
    Add(*off, u"UnderOff"_s, m_calls);
    TRecordingTarget *second = Add(pass, u"T2"_s, m_calls);
    // The sender is the parent, while the name and kind are those of the child it has just
    // started. The name passed is the child's caption, hence "T1 caption".
    pass.OnAction = [this](TLumActionBase *sender, const QString &name, TSourceTargetItem kind) {
        m_calls.append(u"action from %1: %2 %3"_s.arg(sender->Name, name, EnumToName(kind)));
    };
    // Only the top node gets the lists. The enabled children must receive the same pointers during
    // the start step, and the disabled one keeps null.
    pass.EmailParts = &m_emailParts;
    pass.Fields = &m_fields;
    TLumFolderInfo &node = *m_tree.GetItem(m_tree.AddChild(nullptr));
    node.SetFolderName(u"Inbox"_s);
    node.FolderNameNew = u"Archive"_s;

    pass.InitializeExtractProcess(m_tree);
    EXPECT_EQ(node.FolderNameReplacement, u"Archive"_s) << "the tree's run-time names are built";
    for (const TLumTargetBase *t : {static_cast<TLumTargetBase *>(first), static_cast<TLumTargetBase *>(second)}) {
        EXPECT_EQ(t->EmailParts, &m_emailParts);
        EXPECT_EQ(t->Fields, &m_fields);
    }
    EXPECT_EQ(off->EmailParts, nullptr);

    pass.InitializeFolder(Folder(u"Inbox"_s));
    // Put in by hand so that the folder change below has something to clear.
    first->TargetUniqueIds = QStringList{u"uid-1"_s, u"uid-2"_s};
    TLumMailMessage message;
    FillMessage(message, u"Hello"_s, u"Inbox"_s, QString());
    pass.ProcessMessage(message);
    // No explicit close is needed between folders: opening Sent closes Inbox.
    pass.InitializeFolder(Folder(u"Sent"_s));
    EXPECT_TRUE(first->TargetUniqueIds.isEmpty());
    EXPECT_TRUE(first->FolderOpen);
    EXPECT_TRUE(first->CurrentFolder.RunTimeTarget);
    EXPECT_EQ(first->CurrentFolder.GetFolderName(), u"Sent"_s);
    pass.FinalizeExtractProcess();

    // On the folder change the pass closes Inbox for its whole branch before any child opens Sent.
    // The children therefore have nothing open when their own Open arrives, and each Close appears
    // once. The end follows the same pattern: all the closes come first, then T1 and T2 end.
    EXPECT_EQ(m_calls, (QStringList{
                           u"P:Init"_s,
                           u"T1:Init"_s,
                           u"action from P: T1 caption stiMailTarMbox"_s,
                           u"T2:Init"_s,
                           u"action from P: T2 caption stiMailTarSingleFiles"_s,
                           u"P:Open(Inbox)"_s,
                           u"T1:Open(Inbox)"_s,
                           u"T2:Open(Inbox)"_s,
                           u"P:Message(Hello)"_s,
                           u"T1:Message(Hello)"_s,
                           u"T2:Message(Hello)"_s,
                           u"P:Open(Sent)"_s,
                           u"P:Close(Inbox)"_s,
                           u"T1:Close(Inbox)"_s,
                           u"T2:Close(Inbox)"_s,
                           u"T1:Open(Sent)"_s,
                           u"T2:Open(Sent)"_s,
                           u"P:End"_s,
                           u"P:Close(Sent)"_s,
                           u"T1:Close(Sent)"_s,
                           u"T2:Close(Sent)"_s,
                           u"T1:End"_s,
                           u"T2:End"_s,
                       }));
    for (const TLumTargetBase *t : {static_cast<TLumTargetBase *>(&pass), static_cast<TLumTargetBase *>(first),
                                    static_cast<TLumTargetBase *>(second)}) {
        EXPECT_FALSE(t->FolderOpen) << t->Name.toStdString();
        EXPECT_TRUE(t->TargetUniqueIds.isEmpty()) << t->Name.toStdString();
    }
    // The disabled node was not handed the message, so its flag is still at its initial value.
    EXPECT_FALSE(off->Handled);
}

TEST_F(TargetBaseTest, SecondFolderClosesTheFirstAndTheEndClosesTheLast)
{
    TRecordingTarget target(u"T"_s, m_calls);
    // Called without a parent or a prior start step: opening and closing folders needs neither.
    target.InitializeFolder(Folder(u"A"_s));
    target.TargetUniqueIds = QStringList{u"in A"_s};
    target.InitializeFolder(Folder(u"B"_s));
    EXPECT_TRUE(target.TargetUniqueIds.isEmpty());
    EXPECT_TRUE(target.FolderOpen);
    target.FinalizeExtractProcess();
    EXPECT_FALSE(target.FolderOpen);
    // Nothing is open now: the end of a second run closes nothing.
    target.FinalizeExtractProcess();
    EXPECT_EQ(m_calls, (QStringList{u"T:Open(A)"_s, u"T:Open(B)"_s, u"T:Close(A)"_s, u"T:End"_s, u"T:Close(B)"_s,
                                    u"T:End"_s}));
}

TEST_F(TargetBaseTest, AbortedNodeStopsTheCascade)
{
    TRecordingPass pass(u"P"_s, m_calls);
    TRecordingTarget *child = Add(pass, u"C"_s, m_calls);
    pass.InitializeFolder(Folder(u"A"_s));
    // Drops the lines from the normal opening, so the list below holds only what happened after
    // the abort.
    m_calls.clear();

    pass.SetAborted(true);
    pass.InitializeFolder(Folder(u"B"_s));
    pass.FinalizeExtractProcess();
    pass.InitializeExtractProcess(m_tree);
    // The node's own steps run, its children receive none.
    EXPECT_EQ(m_calls, (QStringList{u"P:Open(B)"_s, u"P:Close(A)"_s, u"P:End"_s, u"P:Close(B)"_s, u"P:Init"_s}));
    // The Close did not get past the aborted parent, so the child still has A open.
    EXPECT_TRUE(child->FolderOpen);
    EXPECT_EQ(child->CurrentFolder.GetFolderName(), u"A"_s);
}

TEST_F(TargetBaseTest, EmailPartsHoldEveryFieldOfTheLastMessage)
{
    TRecordingPass pass(u"P"_s, m_calls);
    TRecordingTarget *target = Add(pass, u"T"_s, m_calls);
    pass.EmailParts = &m_emailParts;
    pass.Fields = &m_fields;
    // Must be gone after the start step. The count of 30 below would be 31 if the list were added
    // to and not rebuilt.
    m_emailParts.AddVar(u"Left over"_s);
    // Set before the start step, because each node's message object is expected to have its node's
    // folder once that step is done.
    pass.TempFolder = m_home.Path() + u"/work/"_s;
    target->TempFolder = m_home.Path() + u"/work-t/"_s;
    pass.InitializeExtractProcess(m_tree);

    // An assertion that stops the test, since the loop reads 30 items by index.
    ASSERT_EQ(m_emailParts.Count(), 30);
    for (int i = 0; i < 30; ++i) {
        // Position and field ordinal must agree: item 0 is the field with ordinal 0, up to item
        // 29, cfLastSavedFilename.
        const auto field = EnumFromOrd<TColumnField>(i);
        const TLumVariable &v = m_emailParts.GetVarItem(i);
        EXPECT_EQ(v.Name, GetColumnFieldName(field)) << i;
        EXPECT_EQ(v.ColumnField, field) << i;
        EXPECT_EQ(v.VarType, ColumnFieldToVariableType(field)) << i;
        EXPECT_EQ(v.Size, 0) << i;
        EXPECT_TRUE(v.Enabled) << i;
    }
    EXPECT_EQ(m_emailParts.GetVarItem(29).ColumnField, TColumnField::cfLastSavedFilename);
    EXPECT_EQ(pass.MailMessage->TempFolder, pass.TempFolder);
    EXPECT_EQ(target->MailMessage->TempFolder, target->TempFolder);

    TLumMailMessage first, second;
    FillMessage(first, u"First"_s, u"Inbox"_s, u"work"_s);
    FillMessage(second, u"Second"_s, u"Archive/2024"_s, u"home"_s);
    second.Headers.ToList.AddEmailAddress(u"Carol <carol@example.net>"_s);
    second.LastSavedFilename = u"/out/second.eml"_s;

    // Takes the expected text from the message's own conversion, which covers all the fields
    // without a table. The checks against literal values further down guard the case where that
    // conversion itself gives a wrong text.
    const auto expectValuesOf = [this](const TLumMailMessage &m) {
        for (int i = 0; i < m_emailParts.Count(); ++i) {
            const TLumVariable &v = m_emailParts.GetVarItem(i);
            EXPECT_EQ(v.Value, QVariant(m.ColumnFieldToDataString(v.ColumnField))) << v.Name.toStdString();
        }
    };
    pass.ProcessMessage(first);
    expectValuesOf(first);
    EXPECT_EQ(m_emailParts.VarValue(m_emailParts.IndexOf(u"Subject"_s)), QVariant(u"First"_s));
    // Handed to the target alone, the shared list follows it.
    target->ProcessMessage(second);
    expectValuesOf(second);
    EXPECT_EQ(m_emailParts.VarValue(m_emailParts.IndexOf(TColumnField::cfFolderName)), QVariant(u"Archive/2024"_s));
    EXPECT_EQ(m_emailParts.VarValue(m_emailParts.IndexOf(TColumnField::cfLastSavedFilename)),
              QVariant(u"/out/second.eml"_s));

    // Each node keeps its own copy of the message it was handed last, folder and labels included.
    EXPECT_EQ(pass.MailMessage->Headers.Subject, u"First"_s);
    EXPECT_EQ(target->MailMessage->Headers.Subject, u"Second"_s);
    EXPECT_EQ(target->MailMessage->Headers.ToList.Count(), 2);
    EXPECT_EQ(target->MailMessage->TextPart, QStringList{u"Second body"_s});
    EXPECT_EQ(target->MailMessage->FolderName, u"Archive/2024"_s);
    EXPECT_EQ(target->MailMessage->Labels, u"home"_s);
    EXPECT_EQ(pass.MailMessage->FolderName, u"Inbox"_s);
    EXPECT_EQ(pass.MailMessage->Labels, u"work"_s);
    EXPECT_EQ(pass.Log().Processed(), 1);
    // The target counted the first message through the pass and the second directly, while the
    // pass saw only the first.
    EXPECT_EQ(target->Log().Processed(), 2);
    EXPECT_TRUE(m_fields.Count() == 0) << "the user-defined fields are the parser pass's";
}

TEST_F(TargetBaseTest, CommonStepMarksTheMessageAndResetsTheStatus)
{
    TRecordingTarget target(u"T"_s, m_calls);
    EXPECT_FALSE(target.Handled);
    // These are the values a new node has before any message.
    EXPECT_EQ(target.LastSaveStatus, TSaveStatus::ssOther);
    EXPECT_EQ(target.MailMessage->DecodeOptions,
              (TDecodeOptions{TDecodeOption::doParseWords, TDecodeOption::doParseImageLinks,
                              TDecodeOption::doDecodeCountry}));

    // A previous message was saved; this one is handled without saving anything. No EmailParts:
    // outside a source's run there is nothing to fill, and nothing fails.
    target.LastSaveStatus = TSaveStatus::ssSaved;
    TLumMailMessage message;
    FillMessage(message, u"Nothing saved"_s, u"Inbox"_s, QString());
    target.ProcessMessage(message);
    EXPECT_TRUE(target.Handled);
    EXPECT_EQ(target.LastSaveStatus, TSaveStatus::ssOther);
    // A message counts as processed even when nothing was saved for it.
    EXPECT_EQ(target.Log().Processed(), 1);
}

TEST_F(TargetBaseTest, RunStateIsNeverSaved)
{
    TRecordingPass pass(u"P"_s, m_calls);
    // Settings are made before the first save, so both saved forms contain them and only run state
    // can make a difference.
    Add(pass, u"T"_s, m_calls)->DeleteSourceMessage = true;
    pass.Overwrite = false;
    QByteArray before;
    pass.SaveToStream(before);

    pass.EmailParts = &m_emailParts;
    pass.Fields = &m_fields;
    // Gives the list some content, so that saving it by mistake would leave a trace.
    m_fields.AddVar(u"Amount"_s, TVariableType::vtDouble, 0);
    pass.InitializeExtractProcess(m_tree);
    pass.InitializeFolder(Folder(u"Inbox"_s));
    TLumMailMessage message;
    FillMessage(message, u"Hello"_s, u"Inbox"_s, QString());
    pass.ProcessMessage(message);

    QByteArray during;
    pass.SaveToStream(during);
    // Hex text keeps a mismatch in the binary form readable in the test output.
    EXPECT_EQ(during.toHex(' '), before.toHex(' '));
    // Equality alone would also hold if both forms contained the lists, so their name is searched
    // for as well.
    EXPECT_FALSE(during.contains("Variables"));
}
