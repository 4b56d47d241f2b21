/*
 * Builds small action trees, saves, loads, copies, searches and runs them, and compares the
 * results with expected values, in places byte by byte. The fixture binds test classes to real
 * kinds before a test and puts the former classes back afterwards, because the registry outlives
 * the test. Trees are built with Child and serialised with Stream, and the expected streams are
 * put together by hand from Name, Text, Ident and Int8. The later tests cover the base64 file, the
 * events and logs of a run, and the factory that makes a node from its kind.
 */
#include "uLumActionBase.h"

#include "LumTestSupport.h"
#include "uLumActionJob.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/resource.h>

using namespace Lum;
using namespace Qt::StringLiterals;

namespace {

using K = TSourceTargetItem;

// ---- Action classes of the tests, bound to real kinds only for the life of a test ----

class TTestTarget : public TLumActionBase
{
public:
    LUM_ACTION_CLASS(TTestTarget, TLumActionBase)

    QString OutputFolder;

    // What the last run saw.
    int Runs = 0;
    QString RunTempFolder;
    TLumGlobalOptions *RunOptions = nullptr;
    void *RunParentControl = nullptr;
    bool RunHadFolderComplete = false;

    // The base class defines its properties first, and that order is the order in the stream: the
    // hand-written streams below expect Level before OutputFolder. Changing the order of these two
    // calls would break the byte comparison.
    void DefineProperties(TLumPropertyList &p) override
    {
        TLumActionBase::DefineProperties(p);
        p.String(u"OutputFolder"_s, OutputFolder);
    }
    void Assign(const TLumActionBase &source) override
    {
        TLumActionBase::Assign(source);
        // A source of another class still passes on its base properties; OutputFolder then keeps
        // the value it had.
        if (const auto *t = dynamic_cast<const TTestTarget *>(&source))
            OutputFolder = t->OutputFolder;
    }
    void Execute() override
    {
        ++Runs;
        // Recorded before the base call, which runs the children, so these are the values the node
        // held when its own run began.
        RunTempFolder = TempFolder;
        RunOptions = GlobalOptions;
        RunParentControl = ParentControl;
        RunHadFolderComplete = static_cast<bool>(OnFolderComplete);
        // The base call runs the enabled children, so a child's progress event comes before the
        // one its parent raises below. The expected event list of the run test depends on this.
        TLumActionBase::Execute();
        TriggerProgressEvent(1, u"Inbox"_s, u"Hello"_s, TRunningStatus::rsProcessing);
    }
};

// Adds nothing but a class of its own. That is enough to see whether the factory picked the class
// by kind and whether a search by class name also accepts descendants.
class TTestSubTarget : public TTestTarget
{
public:
    LUM_ACTION_CLASS(TTestSubTarget, TTestTarget)
};

// Settings of its own, and a defined property after "ChildActions", like a source's folder tree.
class TTestSource : public TLumActionBase
{
public:
    LUM_ACTION_CLASS(TTestSource, TLumActionBase)

    QString Folder;
    int Port = 0;
    bool Secure = false;
    QStringList Items;

    void DefineProperties(TLumPropertyList &p) override
    {
        TLumActionBase::DefineProperties(p);
        p.String(u"Folder"_s, Folder);
        p.Integer(u"Port"_s, Port);
        p.Boolean(u"Secure"_s, Secure);
        // Written only while Items has entries, so a source without items leaves no TestItems in
        // its stream. As it follows the child list, a reader that did not stop exactly at the end
        // of that list would miss or misread it.
        p.Defined(
            u"TestItems"_s, [this] { return !Items.isEmpty(); },
            [this](TLumWriter &w) { WriteStrings(w, Items); },
            [this](TLumReader &r) { ReadStrings(r, Items); });
    }
    void Assign(const TLumActionBase &source) override
    {
        TLumActionBase::Assign(source);
        if (const auto *s = dynamic_cast<const TTestSource *>(&source)) {
            Folder = s->Folder;
            Port = s->Port;
            Secure = s->Secure;
            Items = s->Items;
        }
    }
};

// The lambda captures nothing, so one constructor can serve several kinds and makes a new node on
// each call. It sets neither kind nor caption: those come from CreateNewAction.
template<typename T> TLumActionConstructor Make()
{
    return [] { return std::unique_ptr<TLumActionBase>(std::make_unique<T>()); };
}

// ---- The stream format, written out by hand ----

QByteArray Name(const char *name)
{
    // One length byte, then the characters without a closing zero: "Port" becomes 04 50 6F 72 74.
    // A single byte holds the length, so a name may have at most 255 characters.
    return QByteArray(1, static_cast<char>(std::strlen(name))) + name;
}
// A string value is the marker 06 followed by the same length and characters: "A" becomes 06 01
// 41.
QByteArray Text(const char *s)
{
    return "\x06" + Name(s);
}
// An enum value is saved by its name, laid out like a string but with the marker 07. The marker is
// what tells an ItemType entry from the kind name in front of a child's list, even where both
// spell the same kind.
QByteArray Ident(const char *s)
{
    return "\x07" + Name(s);
}
// The marker 02 and one signed byte, so v must lie between -128 and 127: 25 becomes 02 19.
QByteArray Int8(int v)
{
    return "\x02" + QByteArray(1, static_cast<char>(v));
}
const QByteArray kBegin("\x01");
// Built from a count and a character, since a literal holding just a zero byte would be taken as
// an empty string.
const QByteArray kEnd(1, '\0');
const QByteArray kTrue("\x09");
const QByteArray kFalse("\x08");

class ActionTreeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Bind(K::stiMailSrcMbox, Make<TTestSource>());
        Bind(K::stiMailTarMbox, Make<TTestTarget>());
        Bind(K::stiMailTarSingleFiles, Make<TTestSubTarget>());
        Bind(K::stiMailPasImagesDownloader, Make<TTestTarget>());
    }
    void TearDown() override
    {
        // Undone in reverse, because a test may bind a kind twice. The test of skipped children
        // binds stiMailSrcIMAP, registers an empty constructor for it and binds it again, which
        // saves the original first and the empty one second. Going backwards ends with the
        // original; going forwards would leave the kind without a class for later tests.
        for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it)
            RegisterActionClass(it->first, it->second);
    }

    void Bind(K kind, TLumActionConstructor ctor)
    {
        // RegisterActionClass gives back the constructor it replaced. That may be an empty one,
        // and restoring it leaves the kind without a class, as it was before.
        m_saved.emplace_back(kind, RegisterActionClass(kind, std::move(ctor)));
    }

    // AddChild returns the index of the new node and the parent owns it, so the pointer is good
    // only while the parent keeps that child. T must be the class bound to the kind or one of its
    // ancestors. A mismatch gives null and records a failure, but does not stop the test before
    // the pointer is used.
    template<typename T = TLumActionBase> static T *Child(TLumActionBase &parent, K kind)
    {
        auto *c = dynamic_cast<T *>(parent.GetChild(parent.AddChild(kind)));
        EXPECT_NE(c, nullptr);
        return c;
    }

    static QByteArray Stream(const TLumActionBase &a)
    {
        QByteArray s;
        a.SaveToStream(s);
        return s;
    }

    LumTest::TScopedUserHome m_home;
    QTemporaryDir m_dir;

private:
    std::vector<std::pair<K, TLumActionConstructor>> m_saved;
};

// ---- Saved form ----

TEST_F(ActionTreeTest, StreamOfATwoLevelTreeIsByteExact)
{
    TLumActionBase root;
    root.Name = u"Job1"_s;
    root.Caption = u"Root"_s;
    TLumActionBase *profile = Child(root, K::stiJobTarget);
    profile->Enabled = false;
    profile->Level = 1;
    auto *target = Child<TTestTarget>(*profile, K::stiMailTarMbox);
    // An empty caption is left out of the stream, which is why targetList below starts with
    // Enabled. The same goes for the names and descriptions that are never set here.
    target->Caption.clear();
    target->Level = 2;
    target->OutputFolder = u"out"_s;

    // Put together from the inside out, as each list holds the finished list of its child.
    // ChildActions holds a count and then, for each child, the name of its kind as a string and
    // its property list. Two ends close a node with children: one for ChildActions and one for the
    // node's own list.
    const QByteArray targetList = kBegin + Name("Enabled") + kTrue + Name("ItemType")
        + Ident("stiMailTarMbox") + Name("Level") + Int8(2) + Name("OutputFolder") + Text("out") + kEnd;
    const QByteArray profileList = kBegin + Name("Caption") + Text("Target Profile") + Name("Enabled")
        + kFalse + Name("ItemType") + Ident("stiJobTarget") + Name("Level") + Int8(1) + Name("ChildActions")
        + kBegin + Int8(1) + Text("stiMailTarMbox") + targetList + kEnd + kEnd;
    const QByteArray expected = kBegin + Name("Name") + Text("Job1") + Name("Caption") + Text("Root")
        + Name("Enabled") + kTrue + Name("ItemType") + Ident("stiOther") + Name("Level") + Int8(0)
        + Name("ChildActions") + kBegin + Int8(1) + Text("stiJobTarget") + profileList + kEnd + kEnd;
    // Compared as spaced hex so that a mismatch shows readable bytes.
    EXPECT_EQ(Stream(root).toHex(' '), expected.toHex(' '));

    // Read back, the target without a saved caption gets its kind's caption again.
    TLumActionBase back;
    TLumLoadReport report;
    ASSERT_TRUE(back.LoadFromStream(expected, &report)) << report.Error.toStdString();
    EXPECT_TRUE(report.Skipped.isEmpty());
    ASSERT_EQ(back.ChildCount(), 1);
    TLumActionBase *p = back.GetChild(0);
    EXPECT_NE(dynamic_cast<TLumActionJobTarget *>(p), nullptr);
    EXPECT_FALSE(p->Enabled);
    EXPECT_EQ(p->ParentAction(), &back);
    ASSERT_EQ(p->ChildCount(), 1);
    auto *t = dynamic_cast<TTestTarget *>(p->GetChild(0));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->Caption, GetSourceTargetItemCaption(K::stiMailTarMbox));
    EXPECT_EQ(t->OutputFolder, u"out"_s);
    EXPECT_EQ(t->Level, 2);
    EXPECT_EQ(t->ChildCount(), 0);
}

TEST_F(ActionTreeTest, JobOfThreeSourcesWithTwoTargetsEachRoundTrips)
{
    TLumActionBase root;
    root.Name = u"Nightly"_s;
    root.Caption = u"Nightly export"_s;
    // The umlaut and the sharp s take the round trip beyond plain ASCII text.
    root.Description = u"Grüße, three sources"_s;
    for (int s = 1; s <= 3; ++s) {
        auto *src = Child<TTestSource>(root, K::stiMailSrcMbox);
        src->Caption = u"Source %1"_s.arg(s);
        src->Name = u"Mbox%1"_s.arg(s);
        src->Folder = u"/mail/box%1"_s.arg(s);
        src->Port = 990 + s;
        src->Secure = s == 2;
        src->Level = 1;
        src->Items = {u"Inbox"_s, u"Sent %1"_s.arg(s)};
        for (int t = 1; t <= 2; ++t) {
            auto *tgt = Child<TTestTarget>(*src, t == 1 ? K::stiMailTarMbox : K::stiMailTarSingleFiles);
            tgt->Caption = u"Target %1.%2"_s.arg(s).arg(t);
            tgt->OutputFolder = u"/out/%1/%2"_s.arg(s).arg(t);
            tgt->Enabled = t == 1;
            tgt->Level = 2;
        }
    }

    // The source's folder items come after its children in its own list.
    const QByteArray one = Stream(*root.GetChild(0));
    EXPECT_LT(one.indexOf(Name("ChildActions")), one.indexOf(Name("TestItems")));

    const QString text = root.SaveToString();
    TLumActionBase back;
    TLumLoadReport report;
    ASSERT_TRUE(back.LoadFromString(text, &report)) << report.Error.toStdString();
    EXPECT_TRUE(report.Skipped.isEmpty());
    EXPECT_EQ(Stream(back), Stream(root));
    EXPECT_TRUE(EqualPersistent(back, root));

    EXPECT_EQ(back.Description, u"Grüße, three sources"_s);
    ASSERT_EQ(back.ChildCount(), 3);
    // This loop counts from 0 and the one that built the tree from 1. The second source was built
    // with s = 2 and port 992, and is checked here with s = 1, where 991 + 1 gives 992 and Secure
    // must be true.
    for (int s = 0; s < 3; ++s) {
        auto *src = dynamic_cast<TTestSource *>(back.GetChild(s));
        ASSERT_NE(src, nullptr);
        EXPECT_EQ(src->Caption, u"Source %1"_s.arg(s + 1));
        EXPECT_EQ(src->Port, 991 + s);
        EXPECT_EQ(src->Secure, s == 1);
        EXPECT_EQ(src->Items, (QStringList{u"Inbox"_s, u"Sent %1"_s.arg(s + 1)}));
        ASSERT_EQ(src->ChildCount(), 2);
        EXPECT_EQ(src->GetChild(0)->ItemType, K::stiMailTarMbox);
        EXPECT_EQ(src->GetChild(1)->ItemType, K::stiMailTarSingleFiles);
        EXPECT_NE(dynamic_cast<TTestSubTarget *>(src->GetChild(1)), nullptr);
        EXPECT_EQ(src->GetChild(1)->Caption, u"Target %1.2"_s.arg(s + 1));
        EXPECT_FALSE(src->GetChild(1)->Enabled);
        EXPECT_EQ(src->GetChild(0)->ParentAction(), src);
    }

    // A second load appends after the children already there.
    ASSERT_TRUE(back.LoadFromString(text));
    EXPECT_EQ(back.ChildCount(), 6);
}

// A file names kinds it cannot make: those children go with their subtrees, the rest loads, and
// the load says what it left out.
TEST_F(ActionTreeTest, ChildrenThatCannotBeMadeAreSkippedAndReported)
{
    // Its kind has a class, but its parent's kind does not, so it must vanish together with the
    // parent. If the reader went into the skipped subtree, B1 could turn up in the loaded tree.
    const QByteArray grandchild = kBegin + Name("Caption") + Text("B1") + kEnd;
    const QByteArray stream = kBegin + Name("Caption") + Text("Root") + Name("ItemType")
        + Ident("stiMailSrcMbox") + Name("ChildActions") + kBegin
        + Int8(4)
        // 1: loads
        + Text("stiMailTarMbox") + kBegin + Name("Caption") + Text("A")
        + kEnd
        // 2: unknown kind, with a subtree of its own that must be stepped over whole
        + Text("stiNoSuchKind") + kBegin + Name("Caption") + Text("B") + Name("ChildActions") + kBegin
        + Int8(1) + Text("stiMailTarMbox") + grandchild + kEnd + Name("Level") + Int8(7)
        + kEnd
        // 3: a kind that has no class
        + Text("stiMailTarDesk") + kBegin + Name("Caption") + Text("C") + Name("Level") + Int8(5)
        + kEnd
        // 4: loads
        + Text("stiMailTarMbox") + kBegin + Name("Caption") + Text("D") + Name("OutputFolder") + Text("d")
        + kEnd
        + kEnd
        // after the children: still read
        + Name("TestItems") + kBegin + Text("x") + Text("y") + kEnd + Name("Port") + Int8(25) + kEnd;

    // The root exists before the load, so its class is decided here and not by the stream. It has
    // to be a TTestSource, because the entries after the children, TestItems and Port, are
    // properties of that class.
    TTestSource root;
    TLumLoadReport report;
    ASSERT_TRUE(root.LoadFromStream(stream, &report)) << report.Error.toStdString();
    EXPECT_TRUE(report.Error.isEmpty());
    ASSERT_EQ(root.ChildCount(), 2);
    EXPECT_EQ(root.GetChild(0)->Caption, u"A"_s);
    EXPECT_EQ(root.GetChild(1)->Caption, u"D"_s);
    EXPECT_EQ(dynamic_cast<TTestTarget *>(root.GetChild(1))->OutputFolder, u"d"_s);
    EXPECT_EQ(root.Items, (QStringList{u"x"_s, u"y"_s}));
    EXPECT_EQ(root.Port, 25);

    ASSERT_EQ(report.Skipped.size(), 2);
    // The report numbers children from 1 by their place in the stream, skipped ones included. The
    // third child is therefore reported as 3, although only one child had been loaded before it.
    EXPECT_EQ(report.Skipped[0], u"Skipped child 2 of \"Root\": \"stiNoSuchKind\" is not a known kind."_s);
    EXPECT_EQ(
        report.Skipped[1],
        u"Skipped child 3 of \"Root\": no action class is available for the kind \"stiMailTarDesk\"."_s);
}

// A tree saved where every kind had its class, loaded where some have none: what the load skips
// must come back, byte for byte and in its place, when the tree is saved again.
TEST_F(ActionTreeTest, SkippedChildrenAreSavedBackInTheirPlaces)
{
    // These kinds get a class for now so that the complete tree can be built and saved; the class
    // is taken away again before the load.
    Bind(K::stiMailSrcIMAP, Make<TTestSource>());
    Bind(K::stiMailTarDesk, Make<TTestTarget>());
    Bind(K::stiMailTarHelpScout, Make<TTestTarget>());
    const auto target = [](TLumActionBase &parent, K kind, const char *caption) {
        auto *t = Child<TTestTarget>(parent, kind);
        t->Caption = QString::fromLatin1(caption);
        t->OutputFolder = u"/out/"_s + t->Caption;
        return t;
    };

    TLumActionBase root;
    root.Caption = u"Root"_s;
    // Skipped first, with a subtree of its own and settings after its children.
    auto *imap = Child<TTestSource>(root, K::stiMailSrcIMAP);
    imap->Caption = u"Imap"_s;
    imap->Port = 993;
    imap->Items = {u"INBOX"_s};
    target(*imap, K::stiMailTarMbox, "I1");
    target(*imap, K::stiMailTarDesk, "I2");
    // Known, with skipped children around and between its known one.
    auto *mbox = Child<TTestSource>(root, K::stiMailSrcMbox);
    mbox->Caption = u"Mbox"_s;
    mbox->Items = {u"Sent"_s};
    target(*mbox, K::stiMailTarDesk, "M1");
    target(*mbox, K::stiMailTarMbox, "M2");
    target(*mbox, K::stiMailTarHelpScout, "M3");
    target(*mbox, K::stiMailTarDesk, "M4");
    // Known, all of its children skipped.
    TLumActionBase *profile = Child(root, K::stiJobTarget);
    target(*profile, K::stiMailTarDesk, "P1");
    // Skipped last.
    Child<TTestSource>(root, K::stiMailSrcIMAP)->Caption = u"Imap2"_s;

    QByteArray stream = Stream(root);
    // A kind newer than this build: not a name it knows at all.
    const QByteArray known = Text("stiMailTarHelpScout");
    // replace changes every match, so there must be exactly one. The marker in front keeps the
    // ItemType entry of the same node out of the count, as that one is an identifier and not a
    // string. Text also renews the length byte, which goes from 19 to 20.
    ASSERT_EQ(stream.count(known), 1);
    stream.replace(known, Text("stiMailTarFutureKind"));
    const QByteArray text = EncodeActionText(stream);

    // Registering an empty constructor leaves the kind without a class. This goes past Bind, so it
    // is not recorded in m_saved; the earlier Bind calls already hold what TearDown has to
    // restore.
    for (const K kind : {K::stiMailSrcIMAP, K::stiMailTarDesk, K::stiMailTarHelpScout})
        RegisterActionClass(kind, {});
    TLumActionBase back;
    TLumLoadReport report;
    ASSERT_TRUE(back.LoadFromString(QString::fromLatin1(text), &report)) << report.Error.toStdString();
    // The six are Imap, M1, M3, M4, P1 and Imap2. I1 and I2 are not reported on their own, since
    // they are carried inside the skipped Imap.
    EXPECT_EQ(report.Skipped.size(), 6) << report.Skipped.join(u'\n').toStdString();
    ASSERT_EQ(back.ChildCount(), 2);
    TLumActionBase *m = back.GetChild(0);
    EXPECT_EQ(m->Caption, u"Mbox"_s);
    ASSERT_EQ(m->ChildCount(), 1);
    EXPECT_EQ(m->GetChild(0)->Caption, u"M2"_s);
    EXPECT_EQ(back.GetChild(1)->ChildCount(), 0);

    // Saved again unchanged: the same stream, the same text, the same file.
    EXPECT_EQ(Stream(back).toHex(' '), stream.toHex(' '));
    EXPECT_EQ(back.SaveToString().toLatin1(), text);
    const QString path = m_dir.filePath(u"resaved.dat"_s);
    back.SaveToFile(path);
    EXPECT_EQ(LumTest::ReadFileBytes(path), text);

    // A copy carries them, clearing the children drops them.
    TLumActionBase copy;
    copy.Assign(back);
    EXPECT_EQ(Stream(copy), stream);
    EXPECT_TRUE(EqualPersistent(copy, back));
    // The skipped children belong to the child list, so clearing it must leave no ChildActions
    // entry behind, not even one holding just the skipped nodes.
    copy.ClearChildren();
    EXPECT_FALSE(Stream(copy).contains(Name("ChildActions")));
    EXPECT_FALSE(EqualPersistent(copy, back));

    // Edited, the known nodes change and the skipped ones keep their places; a new child goes last.
    m->Caption = u"Mbox edited"_s;
    Child<TTestTarget>(back, K::stiMailTarMbox)->Caption = u"New"_s;
    // Taken while IMAP and Desk still have no class, so this stream mixes the edited nodes with
    // children that were carried along unread. Binding the classes again afterwards shows that the
    // carried bytes still load as complete nodes.
    const QByteArray edited = Stream(back);
    Bind(K::stiMailSrcIMAP, Make<TTestSource>());
    Bind(K::stiMailTarDesk, Make<TTestTarget>());
    TLumActionBase full;
    ASSERT_TRUE(full.LoadFromStream(edited, &report)) << report.Error.toStdString();
    EXPECT_EQ(report.Skipped.size(), 1); // only the kind no build knows
    const auto captions = [](const TLumActionBase &node) {
        QStringList out;
        for (int i = 0; i < node.ChildCount(); ++i)
            out.append(node.GetChild(i)->Caption);
        return out;
    };
    ASSERT_EQ(captions(full),
              (QStringList{u"Imap"_s, u"Mbox edited"_s, GetSourceTargetItemCaption(K::stiJobTarget), u"Imap2"_s,
                           u"New"_s}));
    auto *i = dynamic_cast<TTestSource *>(full.GetChild(0));
    ASSERT_NE(i, nullptr);
    EXPECT_EQ(i->Port, 993);
    EXPECT_EQ(i->Items, QStringList{u"INBOX"_s});
    EXPECT_EQ(captions(*i), (QStringList{u"I1"_s, u"I2"_s}));
    EXPECT_EQ(dynamic_cast<TTestTarget *>(i->GetChild(1))->OutputFolder, u"/out/I2"_s);
    EXPECT_EQ(captions(*full.GetChild(1)), (QStringList{u"M1"_s, u"M2"_s, u"M4"_s}));
    EXPECT_EQ(dynamic_cast<TTestSource *>(full.GetChild(1))->Items, QStringList{u"Sent"_s});
    EXPECT_EQ(captions(*full.GetChild(2)), QStringList{u"P1"_s});
    // The one still unknown stayed between M2 and M4 and is written back there again.
    const QByteArray mboxList = Stream(*full.GetChild(1));
    const qsizetype future = mboxList.indexOf(Text("stiMailTarFutureKind"));
    EXPECT_LT(mboxList.indexOf(Text("M2")), future);
    EXPECT_LT(future, mboxList.indexOf(Text("M4")));
}

TEST_F(ActionTreeTest, TextCutShortFailsCleanly)
{
    TLumActionBase root;
    root.Caption = u"Root"_s;
    auto *src = Child<TTestSource>(root, K::stiMailSrcMbox);
    src->Items = {u"Inbox"_s};
    Child(*src, K::stiMailTarMbox);
    // A child that is skipped must not let a cut inside it pass either.
    Child(root, K::stiMailTarMbox);
    QByteArray stream = Stream(root);
    const QByteArray kind = Text("stiMailTarMbox");
    // The last match is the second child of the root, not the one below the source. The new name
    // is as long as the old one, so the rest of the stream keeps its positions and only the kind
    // becomes unknown.
    const qsizetype at = stream.lastIndexOf(kind);
    ASSERT_GT(at, 0);
    stream.replace(at, kind.size(), Text("stiMailTarXbox"));

    const QByteArray text = EncodeActionText(stream);
    // Tries each prefix, from the empty text to one that lacks a single character. A cut that
    // still decodes to the full stream is passed over, because nothing is missing from it.
    for (qsizetype cut = 0; cut < text.size(); ++cut) {
        const QByteArray part = text.left(cut);
        if (DecodeActionText(part).size() >= stream.size())
            continue; // only the padding was cut
        TLumActionBase back;
        TLumLoadReport report;
        EXPECT_FALSE(back.LoadFromString(QString::fromLatin1(part), &report)) << "cut at " << cut;
        EXPECT_FALSE(report.Error.isEmpty());
    }
}

// ---- The base64 file ----

// Nesting is bounded: a tree deeper than the reader allows is refused, not a stack overflow.
TEST_F(ActionTreeTest, NestingIsBounded)
{
    // Each round wraps the list so far in a new node as its single child, so nested(60) is a root
    // with 60 levels below it.
    const auto nested = [](int depth) {
        QByteArray list = kBegin + kEnd;
        for (int i = 0; i < depth; ++i)
            list = kBegin + Name("ChildActions") + kBegin + Int8(1) + Text("stiJobTarget") + list + kEnd
                + kEnd;
        return list;
    };
    TLumActionBase fine;
    ASSERT_TRUE(fine.LoadFromStream(nested(60)));
    int depth = 0;
    // Follows the single child down and counts the steps, which shows that the tree was loaded to
    // its full depth and not cut off at some level.
    for (TLumActionBase *n = &fine; n->ChildCount() == 1; n = n->GetChild(0))
        ++depth;
    EXPECT_EQ(depth, 60);

    TLumActionBase deep;
    TLumLoadReport report;
    // The limit itself is not fixed here: the test asks for 60 levels to load and for 150 to be
    // refused with an error text.
    EXPECT_FALSE(deep.LoadFromStream(nested(150), &report));
    EXPECT_FALSE(report.Error.isEmpty());
}

struct TLengthCase
{
    // Length of the binary stream before encoding, not of the base64 text.
    qsizetype length;
    bool endsWithBreak;
};

// Lets GoogleTest name the parameter in its output in place of dumping its raw bytes.
void PrintTo(const TLengthCase &c, std::ostream *os)
{
    *os << c.length << " bytes";
}

class ActionFileTest : public ActionTreeTest, public ::testing::WithParamInterface<TLengthCase>
{
};

// The 808 bytes a job file carries after its text: letters, digits, "=" and binary alike.
QByteArray Trailer()
{
    QByteArray t;
    // 37 and 256 have no common factor, so the values run through all 256 bytes before they
    // repeat, starting 11, 48, 85. 808 bytes make more than three rounds, so base64 characters and
    // padding signs are among them.
    for (int i = 0; i < 808; ++i)
        t.append(static_cast<char>((i * 37 + 11) & 0xFF));
    t[1] = '{';
    return t;
}

TEST_P(ActionFileTest, LayoutAndReadingBack)
{
    const TLengthCase c = GetParam();
    TLumActionBase root;
    root.Caption = u"Sized"_s;
    Child<TTestTarget>(root, K::stiMailTarMbox)->OutputFolder = u"/o"_s;
    // Grow the description until the stream has exactly the length wanted.
    for (int i = 0; i < 4 && Stream(root).size() != c.length; ++i)
        root.Description = QString(root.Description.size() + c.length - Stream(root).size(), u'x');
    const QByteArray stream = Stream(root);
    // The loop usually needs a second pass. The first one adds as many characters as the stream
    // lacks, but a description that was empty also brings its property name and string header, so
    // the stream comes out too long. The next pass takes that surplus off again.
    ASSERT_EQ(stream.size(), c.length);

    const QString path = m_dir.filePath(u"job.dat"_s);
    root.SaveToFile(path);
    const QByteArray file = LumTest::ReadFileBytes(path);

    EXPECT_EQ(file.endsWith("\r\n"), c.endsWithBreak);
    // The closing line break is taken off first, since split would otherwise give an extra empty
    // line at the end. Splitting at the line feed leaves a carriage return on every line but the
    // last, which is checked and removed below.
    const QList<QByteArray> lines = (c.endsWithBreak ? file.chopped(2) : file).split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const bool last = i == lines.size() - 1;
        const QByteArray line = last ? lines[i] : lines[i].chopped(1);
        if (!last) {
            EXPECT_TRUE(lines[i].endsWith('\r')) << "line " << i;
            EXPECT_EQ(line.size(), 76) << "line " << i;
        } else {
            EXPECT_GT(line.size(), 0);
            EXPECT_LE(line.size(), 76);
        }
        EXPECT_FALSE(line.contains('\r')) << "line " << i;
    }
    // A line of 76 characters carries 57 bytes, and adding 56 rounds the division up: 2736 bytes
    // give 2792 / 57 = 48 lines, 2737 bytes give 2793 / 57 = 49.
    EXPECT_EQ(lines.size(), (c.length + 56) / 57);
    EXPECT_EQ(QByteArray::fromBase64(lines.join().replace('\r', QByteArray())), stream);

    // coreutils reads our text as plain base64.
    QProcess base64;
    // The -i option makes base64 pass over the carriage returns, which -d alone would reject as
    // invalid input.
    base64.start(u"base64"_s, {u"-d"_s, u"-i"_s, path});
    ASSERT_TRUE(base64.waitForFinished(10000));
    EXPECT_EQ(base64.exitCode(), 0);
    EXPECT_EQ(base64.readAllStandardOutput(), stream);

    // With a job file's trailer after the text the same tree loads.
    const QString withTrailer = m_dir.filePath(u"trailer.dat"_s);
    LumTest::WriteFileBytes(withTrailer, file + Trailer());
    // The trailer holds base64 characters too, so it adds decoded bytes after the tree. The load
    // must stop at the end of the root's list and not mind what follows.
    for (const QString &p : {path, withTrailer}) {
        TLumActionBase back;
        TLumLoadReport report;
        ASSERT_TRUE(back.LoadFromFile(p, &report)) << report.Error.toStdString();
        EXPECT_EQ(Stream(back), stream);
    }

    EXPECT_EQ(root.SaveToString().toLatin1(), file);
}

// 2736 and 5472 are 48 and 96 times 57, so their last line is full and a line break follows it.
// 2735 leaves 56 bytes for the last line, which padding also brings to 76 characters, yet no break
// is expected there. 2737 begins a new line with a single byte.
INSTANTIATE_TEST_SUITE_P(Lengths, ActionFileTest,
                         ::testing::Values(TLengthCase{2735, false}, TLengthCase{2736, true},
                                           TLengthCase{2737, false}, TLengthCase{5472, true},
                                           TLengthCase{300, false}));

TEST(ActionTextTest, DecoderIgnoresEverythingOutsideTheAlphabet)
{
    // The explicit length keeps the zero byte at the end, which a plain literal would lose.
    // Lengths from 1 to 17 go through the three possible endings: two padding signs, one, and
    // none.
    const QByteArray data("\x01\x02\xFF hello, world\x00", 17);
    for (qsizetype n = 1; n <= data.size(); ++n) {
        const QByteArray part = data.left(n);
        const QByteArray text = EncodeActionText(part);
        EXPECT_EQ(DecodeActionText(text), part);
        // Whatever follows the padding only adds bytes after the end.
        EXPECT_TRUE(DecodeActionText(QByteArray(text + "\r\n={}Zm9v\x80\x00 xyz")).startsWith(part)) << n;
        // The foreign characters stand before the text and inside its first group of four, so the
        // decoder has to carry a half-read group across them.
        EXPECT_EQ(DecodeActionText(QByteArray(" \r\n" + text.left(2) + "\t*" + text.mid(2))), part);
    }
}

TEST_F(ActionTreeTest, MissingFileIsAFailedLoad)
{
    TLumActionBase root;
    TLumLoadReport report;
    EXPECT_FALSE(root.LoadFromFile(m_dir.filePath(u"none.dat"_s), &report));
    // A failed load returns false and names the file in the report, whereas a failed save throws
    // EFileError.
    EXPECT_TRUE(report.Error.contains(u"none.dat"_s));
}

// A write that fails half-way must leave the previous file as it was.
TEST_F(ActionTreeTest, FailedSaveKeepsTheOldFile)
{
    const QString path = m_dir.filePath(u"settings.dat"_s);
    TLumActionBase small;
    small.Caption = u"Old"_s;
    small.SaveToFile(path);
    const QByteArray old = LumTest::ReadFileBytes(path);

    TLumActionBase big;
    // More than three times the 64 KiB limit set below, even before base64 makes it longer, so the
    // write cannot finish.
    big.Description = QString(200000, u'x');

    // A file size limit makes the write fail for root as well; the signal would end the process.
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved;
    // Only the soft limit is lowered. The hard limit stays as it was, so the process may raise the
    // soft one again without special rights.
    limit.rlim_cur = 64 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    bool threw = false;
    try {
        big.SaveToFile(path);
    } catch (const EFileError &e) {
        threw = true;
        EXPECT_TRUE(e.Message().contains(u"settings.dat"_s));
    }
    // Put back before the checks, because limit and signal handling apply to the whole process and
    // would also affect later writes.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_TRUE(threw);
    EXPECT_EQ(LumTest::ReadFileBytes(path), old);
    // The failed save must leave no partly written file beside the old one.
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files), QStringList{u"settings.dat"_s});

    EXPECT_THROW(small.SaveToFile(m_dir.filePath(u"no/such/folder/x.dat"_s)), EFileError);
}

// ---- Children, copies and searches ----

TEST_F(ActionTreeTest, AssignCopiesTheTreeButNotTheRunState)
{
    TLumActionBase source;
    source.Caption = u"Src"_s;
    source.Name = u"n"_s;
    source.Description = u"d"_s;
    source.Enabled = false;
    source.Level = 4;
    source.TempFolder = u"/tmp/a/"_s;
    source.OnStatus = [](TLumActionBase *, const QString &, const QString &) {};
    auto *s = Child<TTestSource>(source, K::stiMailSrcMbox);
    s->Port = 143;
    s->Caption = u"Box"_s;
    Child<TTestTarget>(*s, K::stiMailTarMbox)->OutputFolder = u"/x"_s;

    TLumActionBase dest;
    // A child that must be gone after Assign: the copied children replace the list and are not
    // added to it.
    Child(dest, K::stiJobTarget);
    dest.Assign(source);
    EXPECT_EQ(dest.Caption, u"Src"_s);
    EXPECT_EQ(dest.Name, u"n"_s);
    EXPECT_EQ(dest.Description, u"d"_s);
    EXPECT_FALSE(dest.Enabled);
    EXPECT_EQ(dest.TempFolder, u"/tmp/a/"_s);
    // Level and the handlers keep the target's own values, whereas TempFolder above is copied
    // along with the settings.
    EXPECT_EQ(dest.Level, 0);
    EXPECT_FALSE(dest.OnStatus);
    ASSERT_EQ(dest.ChildCount(), 1);
    auto *copy = dynamic_cast<TTestSource *>(dest.GetChild(0));
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, s);
    EXPECT_EQ(copy->ParentAction(), &dest);
    EXPECT_EQ(copy->Port, 143);
    EXPECT_EQ(copy->Caption, u"Box"_s);
    ASSERT_EQ(copy->ChildCount(), 1);
    EXPECT_EQ(dynamic_cast<TTestTarget *>(copy->GetChild(0))->OutputFolder, u"/x"_s);

    // Copying from inside its own tree is safe.
    dest.Assign(*copy);
    // The node behind copy is no longer in dest's child list, so that pointer must not be used
    // from here on. What it held has to be read through dest.
    EXPECT_EQ(dest.Caption, u"Box"_s);
    ASSERT_EQ(dest.ChildCount(), 1);
    EXPECT_EQ(dynamic_cast<TTestTarget *>(dest.GetChild(0))->OutputFolder, u"/x"_s);
}

TEST_F(ActionTreeTest, SearchChildren)
{
    TLumActionBase root;
    TLumActionBase *p = Child(root, K::stiJobTarget);
    auto *t1 = Child<TTestTarget>(*p, K::stiMailTarMbox);
    auto *t2 = Child<TTestSubTarget>(*p, K::stiMailTarSingleFiles);
    auto *t3 = Child<TTestTarget>(*p, K::stiMailTarMbox);
    TLumActionBase *q = Child(root, K::stiJobTarget);
    q->Enabled = false;
    auto *t4 = Child<TTestSubTarget>(*q, K::stiMailTarSingleFiles);
    auto *t5 = Child<TTestTarget>(*q, K::stiMailTarMbox);
    t5->Enabled = false;

    using L = std::vector<TLumActionBase *>;
    // A search by kind gives the parent of each match, once per match: p holds two such targets
    // and appears twice. Disabled nodes count here, as q is found through t5 although both are
    // disabled.
    EXPECT_EQ(root.SearchChildren(K::stiMailTarMbox), (L{p, p, q}));
    EXPECT_EQ(root.SearchChildren(K::stiJobTarget), (L{&root, &root}));
    EXPECT_EQ(p->SearchChildren(K::stiMailTarSingleFiles), (L{p}));
    // By class: the class or an ancestor, enabled nodes only, also below a disabled one.
    EXPECT_EQ(root.SearchChildren(u"TTestTarget"_s), (L{t1, t2, t3, t4}));
    // t1 and t3 are plain TTestTarget nodes, so the name of the derived class does not find them,
    // while the ancestor's name above finds both classes.
    EXPECT_EQ(root.SearchChildren(u"TTestSubTarget"_s), (L{t2, t4}));
    EXPECT_EQ(root.SearchChildren(u"TLumActionJobTarget"_s), (L{p}));
    EXPECT_EQ(root.SearchChildren(u"TLumActionBase"_s), (L{p, t1, t2, t3, t4}));
    // Class names are matched with their exact case.
    EXPECT_TRUE(root.SearchChildren(u"ttesttarget"_s).empty());
    // Nothing of the earlier search, which found five nodes, is left in the list after one without
    // a match.
    EXPECT_EQ(root.SearchResultList().size(), 0u);
}

TEST_F(ActionTreeTest, ChildListOwnsItsNodes)
{
    TLumActionBase root;
    Child(root, K::stiJobTarget);
    Child(root, K::stiMailTarMbox);
    auto replacement = CreateNewAction(K::stiMailSrcMbox);
    // Taken before the move, which leaves replacement empty.
    TLumActionBase *r = replacement.get();
    root.SetChild(0, std::move(replacement));
    EXPECT_EQ(root.GetChild(0), r);
    EXPECT_EQ(r->ParentAction(), &root);
    EXPECT_EQ(root.ChildCount(), 2);
    // With two children the valid indexes are 0 and 1, and the first one past the end throws.
    EXPECT_THROW(root.GetChild(2), EAssertionFailed);
    root.ClearChildren();
    EXPECT_EQ(root.ChildCount(), 0);
}

// ---- Running ----

struct TEvent
{
    QString sender;
    QString what;
    // Lets two whole event lists be compared with a single EXPECT_EQ.
    bool operator==(const TEvent &) const = default;
};

// GoogleTest finds this by the argument's type and prints a differing event as sender and text.
void PrintTo(const TEvent &e, std::ostream *os)
{
    *os << e.sender.toStdString() << ": " << e.what.toStdString();
}

TEST_F(ActionTreeTest, ExecuteRunsEnabledChildrenAndHandsDownWhatTheyNeed)
{
    std::vector<TEvent> events;
    int folderCompletes = 0;
    int optionsMarker = 0;
    int windowMarker = 0;
    // Just an address to recognise again. No object of that type stands behind it, so the run may
    // pass the pointer on and compare it, but must not read through it.
    auto *options = reinterpret_cast<TLumGlobalOptions *>(&optionsMarker);

    TLumActionBase root;
    root.Caption = u"Root"_s;
    root.Name = u"job"_s;
    root.TempFolder = u"/run/work/"_s;
    root.GlobalOptions = options;
    root.ParentControl = &windowMarker;
    root.OnStatus = [&](TLumActionBase *s, const QString &status, const QString &d) {
        events.push_back({s->Caption, u"status "_s + status + u'/' + d});
    };
    root.OnAction = [&](TLumActionBase *s, const QString &name, TSourceTargetItem kind) {
        events.push_back({s->Caption, u"action "_s + name + u'/' + SourceTargetItemToString(kind)});
    };
    root.OnProgress
        = [&](TLumActionBase *s, int, const QString &folder, const QString &subject, TRunningStatus) {
              events.push_back({s->Caption, u"progress "_s + folder + u'/' + subject});
          };
    root.OnFolderComplete = [&](TLumActionBase *) { ++folderCompletes; };

    auto *a = Child<TTestTarget>(root, K::stiMailTarMbox);
    a->Caption = u"A"_s;
    a->Name = u"first"_s;
    // Differs from the root's folder, to show that a run overwrites what the child had: even the
    // grandchild ends up with /run/work/.
    a->TempFolder = u"/elsewhere/"_s;
    auto *b = Child<TTestTarget>(root, K::stiMailTarMbox);
    b->Caption = u"B"_s;
    b->Enabled = false;
    auto *a1 = Child<TTestTarget>(*a, K::stiMailTarSingleFiles);
    a1->Caption = u"A1"_s;

    root.Execute();

    // A node reports its own status first and then announces each enabled child just before
    // running it. The announcement comes from the parent, with the child's caption and kind.
    // Events from deeper nodes reach the root's handlers with the original node as sender, and B
    // leaves no trace because it is disabled.
    const std::vector<TEvent> expected{
        {u"Root"_s, u"status Root/Executing"_s}, {u"Root"_s, u"action A/stiMailTarMbox"_s},
        {u"A"_s, u"status A/Executing"_s},       {u"A"_s, u"action A1/stiMailTarSingleFiles"_s},
        {u"A1"_s, u"status A1/Executing"_s},     {u"A1"_s, u"progress Inbox/Hello"_s},
        {u"A"_s, u"progress Inbox/Hello"_s},
    };
    EXPECT_EQ(events, expected);
    EXPECT_EQ(a->Runs, 1);
    EXPECT_EQ(b->Runs, 0);
    EXPECT_EQ(a1->RunTempFolder, u"/run/work/"_s);
    EXPECT_EQ(a1->RunOptions, options);
    EXPECT_EQ(a1->RunParentControl, &windowMarker);
    // Unlike the other handlers, OnFolderComplete is not handed down. That is why, at the end of
    // the test, the root's trigger counts and the one on A does not, leaving the total at 1.
    EXPECT_FALSE(a1->RunHadFolderComplete);
    // The log's name joins caption and name with a dash.
    EXPECT_EQ(a->Log().ActionName, u"A - first"_s);
    EXPECT_EQ(a->Log().ItemType, K::stiMailTarMbox);
    EXPECT_EQ(root.Log().ActionName, u"Root - job"_s);

    root.TriggerFolderCompleteEvent();
    a->TriggerFolderCompleteEvent();
    EXPECT_EQ(folderCompletes, 1);
}

TEST_F(ActionTreeTest, AbortMarksTheWholeTreeAndLaterRunsDoNothing)
{
    TLumActionBase root;
    int aborts = 0;
    root.OnAbort = [&](TLumActionBase *s) {
        // Four nodes are marked, but the handler is called once, with the node on which Abort was
        // called.
        EXPECT_EQ(s, &root);
        ++aborts;
    };
    auto *a = Child<TTestTarget>(root, K::stiMailTarMbox);
    auto *b = Child<TTestTarget>(root, K::stiMailTarMbox);
    b->Enabled = false;
    auto *b1 = Child<TTestTarget>(*b, K::stiMailTarMbox);

    root.Abort();
    EXPECT_EQ(aborts, 1);
    // The casts give the list one element type, which the loop needs. Disabled nodes and what is
    // below them are marked too.
    for (TLumActionBase *n : {&root, static_cast<TLumActionBase *>(a), static_cast<TLumActionBase *>(b),
                              static_cast<TLumActionBase *>(b1)})
        EXPECT_TRUE(n->Aborted());

    int actions = 0;
    root.OnAction = [&](TLumActionBase *, const QString &, TSourceTargetItem) { ++actions; };
    // The mark stays after Abort, and Execute neither clears it nor announces a child.
    root.Execute();
    EXPECT_EQ(actions, 0);
    EXPECT_EQ(a->Runs, 0);
    EXPECT_TRUE(root.Aborted());
}

TEST_F(ActionTreeTest, RunningStatusTexts)
{
    struct TRow
    {
        TRunningStatus status;
        const char16_t *text; // nullptr: no event
        const char16_t *description;
    };
    const TRow rows[] = {
        {TRunningStatus::rsIdle, u"Paused", u""},
        {TRunningStatus::rsInitializing, u"Initializing", u""},
        {TRunningStatus::rsInitialized, u"Initialized", u""},
        {TRunningStatus::rsProcessing, u"Processing", u""},
        {TRunningStatus::rsDownloadingImages, u"Downloading Images", u""},
        {TRunningStatus::reInitializingFolders, u"Initializing Folders", u""},
        {TRunningStatus::rsProcessingMessages, u"Processing Messages", u""},
        {TRunningStatus::rsAborted, u"Aborted", u""},
        {TRunningStatus::rsFinished, u"Finished", u""},
        {TRunningStatus::rsExtractCompleted, u"Finished", u"5 processed"},
        {TRunningStatus::rsMarquee, nullptr, nullptr},
    };
    TLumActionBase node;
    // Counted up front for the row whose description is "5 processed"; the other rows show that
    // the count does not appear in their texts.
    for (int i = 0; i < 5; ++i)
        node.Log().IncProcessed();
    for (const TRow &row : rows) {
        std::vector<std::pair<QString, QString>> seen;
        // Set anew for every row, because the lambda refers to that row's own list, which is gone
        // once the round ends.
        node.OnStatus
            = [&](TLumActionBase *, const QString &s, const QString &d) { seen.emplace_back(s, d); };
        node.SetRunningStatus(row.status);
        EXPECT_EQ(node.RunningStatus(), row.status);
        if (!row.text) {
            // The status is stored even where no event is raised, as the check above has already
            // shown for this row.
            EXPECT_TRUE(seen.empty());
            continue;
        }
        ASSERT_EQ(seen.size(), 1u) << EnumToName(row.status).toStdString();
        EXPECT_EQ(seen[0].first, QString::fromUtf16(row.text));
        EXPECT_EQ(seen[0].second, QString::fromUtf16(row.description));
    }
}

TEST_F(ActionTreeTest, LogsOfATreeAddUpInTheRunLog)
{
    TLumActionBase root;
    root.Level = 0;
    root.Log().ActionName = u"root"_s;
    // The root has counts of its own, so the totals show whether a function includes it: 5 saved
    // without the root, 6 with it.
    root.Log().IncSaved();
    root.Log().IncPages(100);
    auto *src = Child(root, K::stiMailSrcMbox);
    src->Level = 1;
    TLumActionLog &s = src->Log();
    s.ActionName = u"source"_s;
    for (int i = 0; i < 3; ++i)
        s.IncProcessed();
    s.IncSaved();
    s.IncPages(2);
    s.AddError();
    auto *tgt = Child(*src, K::stiMailTarMbox);
    tgt->Level = 2;
    TLumActionLog &t = tgt->Log();
    t.ActionName = u"target"_s;
    for (int i = 0; i < 7; ++i)
        t.IncProcessed();
    for (int i = 0; i < 4; ++i)
        t.IncSaved();
    t.IncOverwritten();
    t.IncRenamed();
    t.IncRenamed();
    for (int i = 0; i < 3; ++i)
        t.IncSkipped();
    t.IncPages(5);
    // A count on a node that is not the image downloader, to show that it stays out of
    // TotalDownloaded.
    t.Downloaded = 9;
    auto *dl = Child(*src, K::stiMailPasImagesDownloader);
    dl->Level = 2;
    dl->Log().ActionName = u"images"_s;
    dl->Log().Downloaded = 6;

    TLumMainLog main;
    AddChildActionsToMainLog(main, root);
    ASSERT_EQ(main.Count(), 3);
    // Parents come before their children, and children keep the order in which they were added.
    // The root itself is not in this log.
    const char16_t *names[] = {u"source", u"target", u"images"};
    const int levels[] = {1, 2, 2};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(main.GetItem(i)->ActionName, QString::fromUtf16(names[i]));
        EXPECT_EQ(main.GetItem(i)->Level, levels[i]);
    }
    EXPECT_EQ(main.GetItem(1)->Saved(), 4);
    // The totals are not plain sums. The 3 processed are the source's, without the target's 7, and
    // the 6 downloaded are those of the images node, without the target's 9. Saved and pages do
    // add up over the nodes: 1 + 4 = 5 and 2 + 5 = 7.
    EXPECT_EQ(main.TotalProcessed, 3);
    EXPECT_EQ(main.TotalDownloaded, 6);
    EXPECT_EQ(main.TotalSaved, 5);
    EXPECT_EQ(main.TotalOverwritten, 1);
    EXPECT_EQ(main.TotalRenamed, 2);
    EXPECT_EQ(main.TotalSkipped, 3);
    EXPECT_EQ(main.TotalErrors, 1);
    EXPECT_EQ(main.TotalPages, 7);

    TLumMainLog withRoot;
    AddChildActionsToMainLog2(withRoot, root);
    ASSERT_EQ(withRoot.Count(), 4);
    EXPECT_EQ(withRoot.GetItem(0)->ActionName, u"root"_s);
    EXPECT_EQ(withRoot.TotalSaved, 6);
    EXPECT_EQ(withRoot.TotalProcessed, 3);
    // This variant leaves the page total at 0, although the three nodes with pages hold 100, 2 and
    // 5.
    EXPECT_EQ(withRoot.TotalPages, 0);
}

// ---- The factory ----

bool HasNoClass(K kind)
{
    // Kinds that must not have a class in the registry. Values outside the enum are treated the
    // same way, so the factory test can also ask about numbers that name no kind.
    static const K none[]
        = {K::stiOther,       K::stiMailSrcExchangeApi, K::stiMailSrcHappyfox,  K::stiMailTarExchangeApi,
           K::stiMailTarDesk, K::stiMailTarFreshdesk,   K::stiMailTarHelpScout, K::stiMailTarReport};
    return std::find(std::begin(none), std::end(none), kind) != std::end(none) || !EnumInRange(kind);
}

TEST(ActionFactoryTest, EveryKindIsMadeOrRefused)
{
    LumTest::TScopedUserHome home;
    // Starts one below the first kind and ends one past the last, so both edges of the range are
    // tried as invalid values.
    for (int o = -1; o <= EnumCount<K>(); ++o) {
        const K kind = static_cast<K>(o);
        const std::string label = std::to_string(o);
        if (HasActionClass(kind)) {
            // Checked in one direction: a kind on the list must have no class. A kind that lacks a
            // class without being on the list is not a failure here; it just has to be refused
            // properly below.
            ASSERT_FALSE(HasNoClass(kind)) << label;
            const std::unique_ptr<TLumActionBase> a = CreateNewAction(kind);
            ASSERT_NE(a, nullptr) << label;
            EXPECT_EQ(a->ItemType, kind) << label;
            EXPECT_EQ(a->Caption, GetSourceTargetItemCaption(kind)) << label;
            EXPECT_TRUE(a->Enabled);
            EXPECT_FALSE(a->Aborted());
            continue;
        }
        // Holds a node before the call, so the check after the catch can show that a refusal also
        // empties the pointer and does not leave the old node in it.
        std::unique_ptr<TLumActionBase> a = std::make_unique<TLumActionBase>();
        try {
            CreateNewAction(a, kind);
            ADD_FAILURE() << "made a node for " << label;
        } catch (const ENoActionClass &e) {
            EXPECT_EQ(e.Unit(), u"Classes\\uLumActionBase"_s);
            EXPECT_EQ(e.Line(), 304);
            EXPECT_TRUE(e.Message().startsWith(u"Assertion failure"_s));
            EXPECT_EQ(e.Kind(), kind);
            // A value outside the enum has no name, so the message must show its number instead:
            // "-1" for the first round.
            const QString shown = EnumInRange(kind) ? SourceTargetItemToString(kind) : QString::number(o);
            EXPECT_TRUE(e.Detail().contains(u'"' + shown + u'"')) << e.Detail().toStdString();
            EXPECT_TRUE(QString::fromUtf8(e.what()).contains(shown));
        }
        EXPECT_EQ(a, nullptr) << label;
    }
    for (int o = -1; o <= EnumCount<K>(); ++o) {
        if (HasNoClass(static_cast<K>(o))) {
            EXPECT_FALSE(HasActionClass(static_cast<K>(o))) << o;
        }
    }
}

TEST_F(ActionTreeTest, FactorySetsKindAndCaptionOnAClassSharedByKinds)
{
    Bind(K::stiMailPasFilterTrue, Make<TTestTarget>());
    Bind(K::stiMailPasFilterFalse, Make<TTestTarget>());
    const auto yes = CreateNewAction(K::stiMailPasFilterTrue);
    const auto no = CreateNewAction(K::stiMailPasFilterFalse);
    // typeid of the dereferenced pointers compares the classes the objects really have, not the
    // declared base class. Being equal, the two nodes can differ only in what the factory set on
    // them.
    EXPECT_EQ(typeid(*yes), typeid(*no));
    EXPECT_EQ(yes->ItemType, K::stiMailPasFilterTrue);
    EXPECT_EQ(no->ItemType, K::stiMailPasFilterFalse);
    EXPECT_EQ(yes->Caption, u"Filter Condition: True"_s);
    EXPECT_EQ(no->Caption, u"Filter Condition: False"_s);

    const auto profile = CreateNewAction(K::stiJobTarget);
    EXPECT_NE(dynamic_cast<TLumActionJobTarget *>(profile.get()), nullptr);
    EXPECT_EQ(profile->Caption, u"Target Profile"_s);
}

TEST_F(ActionTreeTest, AddChildRefusesANilNode)
{
    // A constructor that is registered but makes nothing. This is a different failure from a kind
    // without a class, which throws ENoActionClass further down.
    Bind(K::stiMailTarZoho, [] { return std::unique_ptr<TLumActionBase>(); });
    TLumActionBase root;
    root.TempFolder = u"/w/"_s;
    int window = 0;
    root.ParentControl = &window;
    try {
        root.AddChild(K::stiMailTarZoho);
        ADD_FAILURE() << "no failure";
    } catch (const EAssertionFailed &e) {
        EXPECT_EQ(e.Unit(), u"Classes\\uLumActionBase"_s);
        EXPECT_EQ(e.Line(), 399);
    }
    EXPECT_THROW(root.AddChild(K::stiMailTarReport), ENoActionClass);
    // Neither failure may leave an empty entry in the child list.
    EXPECT_EQ(root.ChildCount(), 0);

    // The root is still usable after the two failures. The new child gets the temporary folder and
    // the parent control as soon as it is added, not only when the tree runs.
    TLumActionBase *c = root.GetChild(root.AddChild(K::stiJobTarget));
    EXPECT_EQ(c->TempFolder, u"/w/"_s);
    EXPECT_EQ(c->ParentControl, &window);
    EXPECT_EQ(c->ParentAction(), &root);
}

} // namespace
