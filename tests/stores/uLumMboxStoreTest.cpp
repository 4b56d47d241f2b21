// The item loop the file sources share, and the mailbox-file source and target through their run
// life: duplicates, keys, per-folder files, files that cannot be opened, and the saved form.
#include "LumTestSupport.h"
#include "LumTestTimeZone.h"
#include "uLumActionLog.h"
#include "uLumItemLoop.h"
#include "uLumMailMessage.h"
#include "uLumMbox.h"
#include "uLumSourceMbox.h"
#include "uLumTargetMbox.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Lum;
using namespace Qt::StringLiterals;

namespace {

// ---- The item loop

struct TLoopCase
{
    // gtest takes this as the last part of the test's name, so each row needs its own, made of
    // letters, digits and underscores only.
    const char *name;
    int count;
    TLumItemLoopPolicy policy;
    // Range: enabled when rangeRange > 0.
    int rangeStart = 1;
    // How many items the range lets through, from the one-based rangeStart. A start of 2 with a
    // range of 2 picks items 1 and 2, since items count from zero. Zero leaves the range filter
    // off.
    int rangeRange = 0;
    // With 4 items, start 1 and range 2, counting from the end picks items 2 and 3, still handled
    // in ascending order.
    bool countFromEnd = false;
    // Item numbers whose id is repeated; -1 for none. Ids of items in `noMessageId` carry none.
    QList<int> sameIdAsFirst;
    // Items listed here all get the same id, ending in eight zeros, which the loop must not take
    // for a repeat.
    QList<int> noMessageId;
    // The item whose handler calls Abort. It still counts as handled, because the abort comes
    // after it is recorded; -1 matches no item.
    int abortAfter = -1;
    // Expected: (item, index) handled, and items that reported progress instead.
    QList<std::pair<int, int>> handled;
    // These are item numbers counted from zero, even in rows where IndexBase is 1, unlike the
    // second number of each handled pair.
    QList<int> progress;
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of TLoopCase.
// Without it a failure would print the parameter as raw bytes.
void PrintTo(const TLoopCase &c, std::ostream *os)
{
    *os << c.name;
}

// Lets a table row give its policy in one expression. Three bools in a row are easily swapped: the
// order is limit after the item, apply filters, skip repeated ids.
TLumItemLoopPolicy Policy(int base, bool after, bool filters, bool skip)
{
    TLumItemLoopPolicy p;
    p.IndexBase = base;
    p.LimitAfterItem = after;
    p.ApplyFilters = filters;
    p.SkipRepeatedIds = skip;
    return p;
}

class ItemLoopCases : public ::testing::TestWithParam<TLoopCase>
{
};

// Runs one row of the table: sets the range filter, records what the loop hands to the handler and
// to both callbacks, and compares those records with the row. Lists are compared whole, so order
// and repeats count too.
TEST_P(ItemLoopCases, HandlesTheChosenItemsOnce)
{
    const TLoopCase &c = GetParam();
    TLumSourceMailBase source;
    // Derived from the count, so a row with rangeRange 0 runs unfiltered whatever its rangeStart
    // says.
    source.Filters.Range.Enabled = c.rangeRange > 0;
    source.Filters.Range.Start = c.rangeStart;
    source.Filters.Range.Range = c.rangeRange;
    source.Filters.Range.CountFromEnd = c.countFromEnd;
    QList<int> progress;
    QStringList folders;
    source.OnProgress = [&](TLumActionBase *, int index, const QString &, const QString &, TRunningStatus) {
        progress << index;
    };
    source.OnFolder = [&](TLumActionBase *, const QString &name, int count) {
        folders << name + u':' + QString::number(count);
    };
    TLumFolderInfo folder;
    folder.SetFolderName(u"Inbox"_s);
    folder.FolderPath = u"Box\\Inbox"_s;
    QList<std::pair<int, int>> handled;
    TLumItemLoopHandler handler;
    // Builds a fixed prefix plus a part standing for the Message-ID. Item 0 normally ends in
    // "ABCDEF0" but a listed one in "ABCDEF00", so a row that wants item 2 to repeat item 0 must
    // list both, as {0, 2} does. The shared id wins if an item is in both lists.
    handler.UniqueIdOf = [&](int item) -> QString {
        const QString messageId = c.noMessageId.contains(item) ? u"00000000"_s : u"ABCDEF%1"_s.arg(item % 10);
        return u"123456789AAAAAAAA"_s + (c.sameIdAsFirst.contains(item) ? u"ABCDEF00"_s : messageId);
    };
    handler.Handle = [&](int item, int index) {
        // Recorded before the abort check, so the aborting item appears in the result and the one
        // after it does not.
        handled.append({item, index});
        if (c.abortAfter == item)
            source.Abort();
    };
    RunItemLoop(source, folder, c.count, c.policy, handler);
    EXPECT_EQ(handled, c.handled);
    EXPECT_EQ(progress, c.progress);
    // The folder gets the full item count, not the number handled: a row of 5 items whose range
    // lets 2 through still expects 5 here and in both folder lists below.
    EXPECT_EQ(folder.MessagesCount, c.count);
    EXPECT_EQ(folders, QStringList{u"Inbox:"_s + QString::number(c.count)});
    EXPECT_EQ(source.Log().FoldersList, QStringList{u"Box\\Inbox="_s + QString::number(c.count)});
}

// The two limit rows differ in where the loop stops. With the limit checked before the item, range
// 2 to 3 of 5 handles items 1 and 2 and ends with no word on item 3. With it checked after, range
// 1 to 2 handles items 0 and 1, reports item 2 as progress, then ends. A repeated id is dropped
// without progress but keeps its number, so item 3 still gets index 4.
INSTANTIATE_TEST_SUITE_P(
    Policies, ItemLoopCases,
    ::testing::Values(
        TLoopCase{
            "Every", 3, Policy(1, false, true, false), 1, 0, false, {}, {}, -1, {{0, 1}, {1, 2}, {2, 3}}, {}},
        TLoopCase{
            "IndexFromZero", 2, Policy(0, false, true, false), 1, 0, false, {}, {}, -1, {{0, 0}, {1, 1}}, {}},
        TLoopCase{"RangeFromTheStartStopsBeforeTheRest",
                  5,
                  Policy(1, false, true, false),
                  2,
                  2,
                  false,
                  {},
                  {},
                  -1,
                  {{1, 2}, {2, 3}},
                  {0}},
        TLoopCase{"RangeFromTheEnd",
                  4,
                  Policy(1, false, true, false),
                  1,
                  2,
                  true,
                  {},
                  {},
                  -1,
                  {{2, 3}, {3, 4}},
                  {0, 1}},
        TLoopCase{"LimitAfterTheItem",
                  5,
                  Policy(1, true, true, false),
                  1,
                  2,
                  false,
                  {},
                  {},
                  -1,
                  {{0, 1}, {1, 2}},
                  {2}},
        TLoopCase{"FiltersOff",
                  3,
                  Policy(1, false, false, false),
                  2,
                  1,
                  false,
                  {},
                  {},
                  -1,
                  {{0, 1}, {1, 2}, {2, 3}},
                  {}},
        TLoopCase{"RepeatedIdsPassedOverSilently",
                  4,
                  Policy(1, false, true, true),
                  1,
                  0,
                  false,
                  {0, 2},
                  {},
                  -1,
                  {{0, 1}, {1, 2}, {3, 4}},
                  {}},
        TLoopCase{"IdsWithoutMessageIdNeverRepeat",
                  3,
                  Policy(1, false, true, true),
                  1,
                  0,
                  false,
                  {},
                  {0, 1, 2},
                  -1,
                  {{0, 1}, {1, 2}, {2, 3}},
                  {}},
        TLoopCase{
            "AbortStops", 5, Policy(1, false, true, false), 1, 0, false, {}, {}, 1, {{0, 1}, {1, 2}}, {}},
        TLoopCase{"NoItems", 0, Policy(1, false, true, false), 1, 0, false, {}, {}, -1, {}, {}}),
    [](const ::testing::TestParamInfo<TLoopCase> &info) { return std::string(info.param.name); });

// Only the totals are checked, not which items are chosen: 3 of 10 are handled and the other 7
// each report progress. UniqueIdOf is left unset, so the loop must manage without it under the
// default policy.
TEST(ItemLoop, SampleChoosesSampleSizeItems)
{
    TLumSourceMailBase source;
    source.Filters.Sampling.Enabled = true;
    source.Filters.Sampling.SampleSize = 3;
    int progress = 0;
    source.OnProgress
        = [&](TLumActionBase *, int, const QString &, const QString &, TRunningStatus) { ++progress; };
    TLumFolderInfo folder;
    QList<int> handled;
    TLumItemLoopHandler handler;
    handler.Handle = [&](int item, int) { handled << item; };
    RunItemLoop(source, folder, 10, TLumItemLoopPolicy{}, handler);
    EXPECT_EQ(handled.size(), 3);
    EXPECT_EQ(progress, 7);
}

// ---- Source and target

QByteArray Message(const QString &subject, const QString &messageId, int day = 2)
{
    // Each arg call fills the lowest marker left, so the calls go subject, id, day although %3
    // stands before %2 in the text. A subject holding a percent sign and digit would upset the
    // later calls. An empty id removes its whole header line, break included.
    return u"From: Ann <ann@example.com>\r\nTo: bob@example.org\r\nSubject: %1\r\n"
           "Date: Tue, %3 Jan 2024 03:04:05 +0000\r\n%2MIME-Version: 1.0\r\n"
           "Content-Type: text/plain; charset=utf-8\r\n\r\nBody of %1\r\nFrom a line\r\n"_s.arg(subject)
               .arg(messageId.isEmpty() ? QString() : u"Message-ID: <"_s + messageId + u">\r\n"_s)
               .arg(day)
               .toUtf8();
}

// Joins messages into mailbox text with a separator line before each and no blank line between
// them, so a reader has to split on the separator alone.
QByteArray MboxOf(const QList<QByteArray> &messages)
{
    QByteArray out;
    for (const QByteArray &m : messages) {
        out += "From - Tue Jan 02 03:04:05 2024\r\n";
        // Works on a copy, as replace changes the array in place. Only lines directly starting
        // with "From " after a CR LF gain a ">"; lines already quoted stay as they are, so input
        // holding them would not survive the round trip.
        out += QByteArray(m).replace("\r\nFrom ", "\r\n>From ");
    }
    return out;
}

// Holds a tree with two folders for the target tests, and helpers that drive a source or a target
// through its calls in order. The folder pointers are borrowed from the tree.
class MboxStoreTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // This pointer is kept while the second child is added, so the tree must not move its
        // items when it grows.
        m_inbox = m_tree.GetItem(m_tree.AddChild(nullptr));
        m_inbox->SetFolderName(u"Inbox"_s);
        m_other = m_tree.GetItem(m_tree.AddChild(nullptr));
        // A name that climbs two levels, used to check that per-folder files do not follow it out
        // of the target folder.
        m_other->SetFolderName(u"../../Other"_s);
    }

    // Runs the source over `file`, giving each message's subject and key.
    QStringList ReadSource(TLumSourceMailMbox &source, const QString &file)
    {
        QStringList seen;
        source.OnProgress
            = [&](TLumActionBase *, int, const QString &, const QString &subject, TRunningStatus) {
                  // Progress without a subject is left out, so the list holds only messages that
                  // were read far enough to have one.
                  if (!subject.isEmpty())
                      seen << subject;
              };
        TLumFoldersTree tree;
        source.SourceOptions.Filename = file;
        EXPECT_TRUE(source.LoadFolders(tree, source.SourceOptions, false));
        // The whole file shows up as a single folder, and this holds for a missing or unreadable
        // file too, since those tests also come through here.
        EXPECT_EQ(tree.Count(), 1);
        TLumFolderInfo &folder = tree.GetFirst()->Info();
        EXPECT_EQ(folder.GetFolderName(), u"Mbox"_s);
        source.SetConnected(true);
        source.ProcessFolder(folder, TFolderProcessType::fptLoadHeaders);
        return seen;
    }

    std::unique_ptr<TLumMailMessage> Loaded(const QByteArray &mime)
    {
        auto message = std::make_unique<TLumMailMessage>();
        // EXPECT rather than ASSERT, because gtest's fatal checks return without a value and so
        // cannot be used in a function that returns one.
        EXPECT_TRUE(message->LoadMIMEFromBytes(mime));
        return message;
    }

    // Takes the target through one run: start, folder, messages, finish. A folder is initialized
    // whenever it differs from the one before, so messages of one folder should stand together in
    // the list.
    void Run(TLumTargetMailMbox &target, const QList<std::pair<TLumFolderInfo *, QByteArray>> &messages)
    {
        target.InitializeExtractProcess(m_tree);
        TLumFolderInfo *open = nullptr;
        for (const auto &[folder, mime] : messages) {
            if (folder != open)
                target.InitializeFolder(*folder);
            open = folder;
            // The loaded message is a temporary that lives until this statement ends, so the
            // target may not keep a reference to it.
            target.ProcessMessage(*Loaded(mime));
        }
        target.FinalizeExtractProcess();
    }

    LumTest::TScopedUserHome m_home;
    LumTest::TScopedTimeZoneBias m_bias{0};
    QTemporaryDir m_dir;
    TLumFoldersTree m_tree;
    TLumFolderInfo *m_inbox = nullptr;
    TLumFolderInfo *m_other = nullptr;
};

// The third message shares its Message-ID with the first and is passed over despite its other
// subject, while two identical messages without an id both come through.
TEST_F(MboxStoreTest, SourceYieldsARepeatedMessageOnceAndLoadsByKey)
{
    const QString file = m_dir.filePath(u"in.mbox"_s);
    LumTest::WriteFileBytes(
        file,
        MboxOf({Message(u"one"_s, u"1@x"_s), Message(u"two"_s, u"2@x"_s), Message(u"one again"_s, u"1@x"_s),
                Message(u"no id"_s, QString()), Message(u"no id"_s, QString())}));
    TLumSourceMailMbox source;
    EXPECT_EQ(ReadSource(source, file), (QStringList{u"one"_s, u"two"_s, u"no id"_s, u"no id"_s}))
        << "distinct messages without a Message-ID are not taken for one";

    TLumMailMessage message;
    // Keys count records from zero in file order, and the repeated message keeps its place: "3" is
    // the fourth record. A key that is no number gives the first record, and "5" is past the end
    // of five.
    ASSERT_TRUE(source.DownloadMessage(u"3"_s, message));
    EXPECT_EQ(message.Headers.Subject, u"no id"_s);
    ASSERT_TRUE(source.DownloadMessage(u"x"_s, message));
    EXPECT_EQ(message.Headers.Subject, u"one"_s);
    EXPECT_EQ(message.MimeBytes(), Message(u"one"_s, u"1@x"_s)) << "the bytes as they were, quoting undone";
    EXPECT_FALSE(source.DownloadMessage(u"5"_s, message));
}

// A missing file counts as an empty mailbox with no error, while a path that exists but will not
// open logs one. The same source serves both reads, so the zero check has to come before the
// second.
TEST_F(MboxStoreTest, SourceMissingFileYieldsNothingAndAnUnreadableOneIsOneRecord)
{
    TLumSourceMailMbox source;
    EXPECT_TRUE(ReadSource(source, m_dir.filePath(u"missing.mbox"_s)).isEmpty());
    EXPECT_EQ(source.Log().ErrorsCount(), 0);

    // A folder by the file's name exists but cannot be read as a file, whoever runs the test.
    const QString locked = m_dir.filePath(u"folder.mbox"_s);
    ASSERT_TRUE(QDir().mkpath(locked));
    EXPECT_TRUE(ReadSource(source, locked).isEmpty());
    ASSERT_EQ(source.Log().ErrorsCount(), 1);
    EXPECT_EQ(source.Log().GetError(0)->Description, u"File open error"_s);
}

TEST_F(MboxStoreTest, TargetAppendsOnceAndTheSecondRunSkips)
{
    const QString file = m_dir.filePath(u"out.mbox"_s);
    const QList<std::pair<TLumFolderInfo *, QByteArray>> messages{{m_inbox, Message(u"one"_s, u"1@x"_s)},
                                                                  {m_inbox, Message(u"two"_s, u"2@x"_s)}};
    {
        // The inner block ends this target's life before the file is read back and a second target
        // opens it.
        TLumTargetMailMbox target;
        target.TargetFilename = file;
        Run(target, messages);
        EXPECT_EQ(target.Log().Saved(), 2);
        EXPECT_EQ(target.LastSaveStatus, TSaveStatus::ssSaved);
    }
    const QByteArray first = LumTest::ReadFileBytes(file);
    TLumTargetMailMbox again;
    again.TargetFilename = file;
    Run(again, messages);
    EXPECT_EQ(again.Log().Saved(), 0);
    EXPECT_EQ(again.Log().Skipped(), 2);
    EXPECT_EQ(again.LastSaveStatus, TSaveStatus::ssSkipped);
    // Comparing the bytes shows that a run which skips everything adds nothing at all, not even a
    // separator or a line break.
    EXPECT_EQ(LumTest::ReadFileBytes(file), first);

    TLumMbox mbox(TMboxFamily::mbfMboxrd);
    QString error;
    ASSERT_TRUE(mbox.LoadFromFile(file, TMboxMode::mbmRead, error));
    ASSERT_EQ(mbox.GetCount(), 2);
    TLumMailMessage back;
    ASSERT_TRUE(back.LoadMIMEFromBytes(mbox.MessageBytes(1)));
    EXPECT_EQ(back.Headers.Subject, u"two"_s);
    // The body line was quoted in the file, so finding it without ">" shows that the target's
    // quoting and the reader's unquoting match.
    EXPECT_EQ(back.TextPart, (QStringList{u"Body of two"_s, u"From a line"_s}));
}

TEST_F(MboxStoreTest, PerFolderFilesAreNewAndStayInsideTheFolder)
{
    const QString folder = m_dir.filePath(u"boxes"_s);
    QDir().mkpath(folder);
    // Occupies the name the first folder would get. The run must leave these bytes alone and write
    // to Inbox_1.mbox instead.
    LumTest::WriteFileBytes(folder + u"/Inbox.mbox"_s, "From old\r\nSubject: old\r\n\r\n");
    TLumTargetMailMbox target;
    target.OneFilePerMailFolder = true;
    target.TargetFolder = folder;
    Run(target, {{m_inbox, Message(u"one"_s, u"1@x"_s)}, {m_other, Message(u"two"_s, u"2@x"_s)}});
    EXPECT_EQ(target.Log().Saved(), 2);
    EXPECT_EQ(LumTest::ReadFileBytes(folder + u"/Inbox.mbox"_s), "From old\r\nSubject: old\r\n\r\n");
    QStringList files = QDir(folder).entryList(QDir::Files);
    files.sort();
    // Three files are the old one, Inbox_1.mbox and one for the climbing folder name, so the count
    // itself shows that the last landed in here.
    ASSERT_EQ(files.size(), 3) << files.join(u' ').toStdString();
    EXPECT_TRUE(files.contains(u"Inbox_1.mbox"_s));
    EXPECT_TRUE(QDir(m_dir.path()).entryList(QDir::Files).isEmpty()) << "nothing written above the folder";
    EXPECT_FALSE(QFile::exists(m_dir.filePath(u"Other.mbox"_s)));
}

TEST_F(MboxStoreTest, AFileThatCannotBeOpenedCountsEveryMessageAsAnError)
{
    TLumTargetMailMbox target;
    // The parent folders do not exist and the target is not expected to create them, so opening
    // fails for the whole run.
    target.TargetFilename = m_dir.filePath(u"no/such/folder/out.mbox"_s);
    Run(target, {{m_inbox, Message(u"one"_s, u"1@x"_s)}, {m_inbox, Message(u"two"_s, u"2@x"_s)}});
    EXPECT_EQ(target.Log().Saved(), 0);
    // One record per message, in the order processed, so the second record carries the second
    // subject.
    ASSERT_EQ(target.Log().ErrorsCount(), 2);
    EXPECT_EQ(target.LastSaveStatus, TSaveStatus::ssError);
    EXPECT_EQ(target.Log().GetError(1)->Subject, u"two"_s);
    EXPECT_FALSE(target.Log().GetError(0)->Error.isEmpty());
}

TEST_F(MboxStoreTest, SavedFormKeepsTheFourSettingsInOrder)
{
    auto made = CreateNewAction(TSourceTargetItem::stiMailTarMbox);
    auto *target = dynamic_cast<TLumTargetMailMbox *>(made.get());
    ASSERT_NE(target, nullptr);
    target->IncludeImagesInTarget = true;
    target->OneFilePerMailFolder = true;
    target->TargetFilename = u"/data/a.mbox"_s;
    target->TargetFolder = u"/data"_s;
    QByteArray saved;
    target->SaveToStream(saved);
    const qsizetype a = saved.indexOf("IncludeImagesInTarget");
    const qsizetype b = saved.indexOf("OneFilePerMailFolder");
    const qsizetype c = saved.indexOf("TargetFilename");
    const qsizetype d = saved.indexOf("TargetFolder");
    // indexOf gives -1 for a missing name, so a > 0 with the rising chain proves that all four are
    // present as well as in order.
    EXPECT_TRUE(a > 0 && a < b && b < c && c < d);

    auto back = CreateNewAction(TSourceTargetItem::stiMailTarMbox);
    ASSERT_TRUE(back->LoadFromStream(saved));
    // Checking the copy instead of the loaded action covers LoadFromStream and Assign together: a
    // setting lost in either one fails below.
    auto copy = CreateNewAction(TSourceTargetItem::stiMailTarMbox);
    copy->Assign(*back);
    const auto &loaded = dynamic_cast<TLumTargetMailMbox &>(*copy);
    EXPECT_TRUE(loaded.IncludeImagesInTarget);
    EXPECT_TRUE(loaded.OneFilePerMailFolder);
    EXPECT_EQ(loaded.TargetFilename, u"/data/a.mbox"_s);
    EXPECT_EQ(loaded.TargetFolder, u"/data"_s);
    // The created action is destroyed when this statement ends, so the cast pointer is only
    // compared with null and never kept.
    EXPECT_NE(dynamic_cast<TLumSourceMailMbox *>(CreateNewAction(TSourceTargetItem::stiMailSrcMbox).get()),
              nullptr);
}

} // namespace
