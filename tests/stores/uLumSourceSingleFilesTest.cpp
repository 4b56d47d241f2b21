/*
 * Runs the source for message files on disk over a small folder tree built for each test and
 * checks what it hands on. The fixture writes the files and gives the source a target that records
 * each message and remembers its id by folder. A test marks the root as chosen, calls Execute and
 * then compares the target's record and the source's log. The choice must be made while the
 * folders exist, since it is taken from a listing of them. As target and source live through the
 * whole test, a second Execute sees what the first one left.
 */
#include "uLumSourceSingleFiles.h"

#include "LumTestSupport.h"
#include "uLumHeaders.h"
#include "uLumMailMessage.h"
#include "uLumMessageName.h"
#include "uLumTargetBase.h"

#include <QDir>
#include <QFile>
#include <QMap>

#include <gtest/gtest.h>

using namespace Lum;
using namespace Qt::StringLiterals;

namespace {

// A target that keeps what it was given: "folder/subject" per message. Like a target that
// writes files, it tells the source which messages a folder already holds when it opens.
class TKeepingTarget : public TLumTargetMailBase
{
public:
    // In the order of arrival, so the tests can also check the order in which folders and files
    // are taken.
    QStringList Seen;
    // Unique ids by folder path. It is kept apart from Seen so that a test can empty the record
    // between runs while the target still "holds" its messages.
    QMap<QString, QStringList> Held;

    void InitializeFolder(const TLumFolderInfo &FolderInfo) override
    {
        TLumTargetMailBase::InitializeFolder(FolderInfo);
        // Set after the base call, so that this list is the one in force when the source asks
        // which messages to skip.
        TargetUniqueIds = Held.value(FolderInfo.FolderPath);
    }
    void ProcessMessage(const TLumMailMessage &Message) override
    {
        TLumTargetMailBase::ProcessMessage(Message);
        Seen << CurrentFolder.GetFolderName() + u'/' + Message.Headers.Subject;
        // Stored under the same folder path that InitializeFolder looks up, which is what makes a
        // second run find it.
        Held[CurrentFolder.FolderPath] << Message.Headers.UniqueId();
        LastSaveStatus = TSaveStatus::ssSaved;
    }
};

QByteArray Eml(const QString &subject, int n)
{
    // The first arg() fills each %1 with the subject, the second fills %2 with the day, so n must
    // be a valid day in January. The message id is built from the subject: files with different
    // subjects are different messages to the source.
    return u"From: Ann <ann@example.com>\r\nTo: bob@example.org\r\nSubject: %1\r\n"
           "Date: Mon, %2 Jan 2024 10:00:00 +0000\r\nMessage-ID: <%1@example.com>\r\n"
           "Content-Type: text/plain\r\n\r\nBody of %1\r\n"_s.arg(subject)
               .arg(n)
               .toUtf8();
}

// A web archive is MIME text too; this system names the ones it writes after the message id.
QByteArray Mht(const QString &subject)
{
    // The sender, date and message id have to agree with those SetUp passes to BuildUniqueIdFile,
    // because the file's name is made from them.
    return u"From: Ann <ann@example.com>\r\nSubject: %1\r\nDate: Tue, 2 Jan 2024 11:00:00 +0000\r\n"
           "Message-ID: <%1@example.com>\r\nMIME-Version: 1.0\r\n"
           "Content-Type: multipart/related; boundary=\"b1\"\r\n\r\n--b1\r\n"
           "Content-Type: text/html; charset=utf-8\r\n\r\n<html><body>%1</body></html>\r\n--b1--\r\n"_s
               .arg(subject)
               .toUtf8();
}

class SingleFilesSourceTest : public ::testing::Test
{
protected:
    // Five message files end up in three folders: a.eml and b.msg in the root, c.eml and the web
    // archive in "sub", e.eml in "sub/deeper". "empty" and notes.txt are there to be listed
    // without messages and to be passed over.
    void SetUp() override
    {
        root = home.Path() + u"/mails"_s;
        QDir().mkpath(root + u"/sub/deeper"_s);
        QDir().mkpath(root + u"/empty"_s);
        Write(u"a.eml"_s, Eml(u"alpha"_s, 1));
        Write(u"notes.txt"_s, "not a message");
        QFile::copy(LumTest::FixturePath(u"msg/qwerty_1-orig.msg"_s), root + u"/b.msg"_s);
        Write(u"sub/c.eml"_s, Eml(u"gamma"_s, 3));
        // Named after the message's own id, as this system names the files it writes.
        Write(u"sub/"_s
                  + BuildUniqueIdFile(DecodeRfcDateTimeGmt(u"Tue, 2 Jan 2024 11:00:00 +0000"_s),
                                      u"<delta@example.com>"_s, u"Ann <ann@example.com>"_s)
                  + u"-delta.mht"_s,
              Mht(u"delta"_s));
        Write(u"sub/deeper/e.eml"_s, Eml(u"epsilon"_s, 5));

        source.SourceOptions.Folder = root;
        source.Caption = u"Local Files"_s;
        // AddChild makes a child of a known kind, and SetChild then puts the recording target in
        // its slot.
        const int index = source.AddChild(TSourceTargetItem::stiMailTarGmailApi);
        auto t = std::make_unique<TKeepingTarget>();
        t->ItemType = TSourceTargetItem::stiMailTarSingleFiles;
        // The plain pointer is taken before the move, as the source owns the target from then on.
        target = t.get();
        source.SetChild(index, std::move(t));
    }

    void Write(const QString &relative, const QByteArray &bytes)
    {
        LumTest::WriteFileBytes(root + u'/' + relative, bytes);
    }

    // The user's choice, saved with the source: the root and everything below it.
    void ProcessEverything()
    {
        // Lists the folders for real, so the root must still exist when this is called. "top"
        // refers to the node inside the tree, which is why marking it takes effect in what Assign
        // receives.
        TLumFoldersTree tree;
        ASSERT_TRUE(source.LoadFolders(tree, source.SourceOptions, false));
        TLumFolderInfo &top = tree.GetFirst()->Info();
        top.FolderStatus = TLumFolderStatus::fsIncludeSubfolders;
        top.ProcessFolder = true;
        source.SourceFolders.Assign(tree);
    }

    LumTest::TScopedUserHome home;
    QString root;
    TLumSourceMailSingleFiles source;
    TKeepingTarget *target = nullptr;
};

} // namespace

TEST_F(SingleFilesSourceTest, FactoryMakesTheKind)
{
    std::unique_ptr<TLumActionBase> made = CreateNewAction(TSourceTargetItem::stiMailSrcSingleFiles);
    ASSERT_NE(dynamic_cast<TLumSourceMailSingleFiles *>(made.get()), nullptr);
    EXPECT_EQ(made->Caption, u"Local Files"_s);
}

TEST_F(SingleFilesSourceTest, FolderTreeMirrorsTheSubFolders)
{
    // The root's name is the last part of its path, and a trailing slash must not turn that into
    // an empty name.
    for (const QString &folder : QStringList{root, root + u'/'}) {
        SCOPED_TRACE(folder.toStdString());
        source.SourceOptions.Folder = folder;
        TLumFoldersTree tree;
        ASSERT_TRUE(source.LoadFolders(tree, source.SourceOptions, false));
        // One text per node: a dash for each level, the name, then the path relative to the root.
        // "deeper" at level 2 gives "--deeper|sub\deeper", and the root's relative path is empty.
        QStringList shape;
        for (TLumFolderNode *n = tree.GetFirst(); n; n = tree.GetNext(n))
            shape << QString(tree.GetLevel(n), u'-') + n->Info().GetFolderName() + u'|'
                    + n->Info().FolderPathHD;
        EXPECT_EQ(shape,
                  (QStringList{u"mails|"_s, u"-empty|empty"_s, u"-sub|sub"_s, u"--deeper|sub\\deeper"_s}));
    }
}

TEST_F(SingleFilesSourceTest, LinkBackUpTheTreeIsNotFollowed)
{
    ASSERT_TRUE(QFile::link(root, root + u"/sub/loop"_s));
    TLumFoldersTree tree;
    ASSERT_TRUE(source.LoadFolders(tree, source.SourceOptions, false));
    // The four are mails, empty, sub and deeper; the link does not even appear as a folder without
    // children.
    EXPECT_EQ(tree.Count(), 4);
}

TEST_F(SingleFilesSourceTest, RunHandsEveryMessageFileToTheTargetsOnce)
{
    ProcessEverything();
    source.Execute();

    ASSERT_EQ(target->Seen.size(), 5) << target->Seen.join(u'\n').toStdString();
    EXPECT_EQ(target->Seen[0], u"mails/alpha"_s);
    QStringList folders;
    for (const QString &s : std::as_const(target->Seen))
        folders << s.section(u'/', 0, 0);
    // A folder's own files come before those of its subfolders, and "empty" adds nothing.
    EXPECT_EQ(folders, (QStringList{u"mails"_s, u"mails"_s, u"sub"_s, u"sub"_s, u"deeper"_s}));
    EXPECT_TRUE(target->Seen.contains(u"sub/gamma"_s));
    EXPECT_TRUE(target->Seen.contains(u"sub/delta"_s));
    EXPECT_TRUE(target->Seen.contains(u"deeper/epsilon"_s));
    // gtest evaluates the streamed text just when the check fails, so GetError(0) is not called on
    // an empty log.
    EXPECT_EQ(source.Log().ErrorsCount(), 0) << source.Log().GetError(0)->Error.toStdString();
    EXPECT_EQ(source.Log().Processed(), 5);
    EXPECT_EQ(source.Log().FoldersList,
              (QStringList{root + u"/mails=2"_s, root + u"/mails/empty=0"_s, root + u"/mails/sub=2"_s,
                           root + u"/mails/sub/deeper=1"_s}))
        << "the root folder, then the folder's path from the root's name on";
}

TEST_F(SingleFilesSourceTest, SecondRunSkipsWhatTheTargetsHold)
{
    ProcessEverything();
    source.Execute();
    ASSERT_EQ(target->Seen.size(), 5);
    // Clears the record but not Held, so the target still reports all five ids when its folders
    // are opened again.
    target->Seen.clear();

    source.Execute();

    EXPECT_TRUE(target->Seen.isEmpty()) << target->Seen.join(u'\n').toStdString();
    // Both counts are 5 and not 10, so the log starts afresh with each run, and a skipped message
    // still counts as processed.
    EXPECT_EQ(source.Log().Skipped(), 5);
    EXPECT_EQ(source.Log().Processed(), 5);
}

TEST_F(SingleFilesSourceTest, DamagedFileIsOneErrorRecordWithItsName)
{
    // The name marks it as a message, but 600 bytes of "x" are no Outlook message, so it is picked
    // up and fails on loading.
    Write(u"sub/broken.msg"_s, QByteArray(600, 'x'));
    ProcessEverything();
    source.Execute();

    ASSERT_EQ(source.Log().ErrorsCount(), 1);
    const TLumActionError &e = *source.Log().GetError(0);
    EXPECT_EQ(e.Error, u"Couldn't load message."_s);
    EXPECT_EQ(e.Description, u"Index: "_s + root + u"/sub/broken.msg"_s);
    EXPECT_EQ(e.FolderName, u"sub"_s);
    EXPECT_EQ(target->Seen.size(), 5) << "every other message is still handed over";
}

TEST_F(SingleFilesSourceTest, RangeCountsOnlyMessageFiles)
{
    // "notes.txt" sorts between a.eml and b.msg but takes no place in the range.
    source.SourceOptions.Filters.Range.Enabled = true;
    // Start 2 with a length of 1 takes the second message of each folder: b.msg in the root and
    // c.eml in "sub", where the archive's generated name sorts first. "deeper" has one file and
    // gives nothing.
    source.SourceOptions.Filters.Range.Start = 2;
    source.SourceOptions.Filters.Range.Range = 1;
    ProcessEverything();
    int skippedByRange = 0;
    source.OnProgress = [&](TLumActionBase *, int, const QString &, const QString &subject, TRunningStatus) {
        // Files passed over are reported without a subject, since they are not loaded. That tells
        // them apart from the messages taken.
        if (subject.isEmpty())
            ++skippedByRange;
    };
    source.Execute();

    QStringList folders;
    for (const QString &s : std::as_const(target->Seen))
        folders << s.section(u'/', 0, 0);
    EXPECT_EQ(folders, (QStringList{u"mails"_s, u"sub"_s}));
    EXPECT_FALSE(target->Seen.contains(u"mails/alpha"_s));
    EXPECT_TRUE(target->Seen.contains(u"sub/gamma"_s)) << "the file after the web archive";
    EXPECT_GE(skippedByRange, 2) << "the files before the range still report progress";
}

// Files go in the order QDir's listing by name without case gives them, so that a range or a
// sample picks the same messages on every run.
TEST_F(SingleFilesSourceTest, FilesGoInTheOrderOfTheirNamesWithoutCase)
{
    const QString folder = root + u"/sub/deeper"_s;
    const QStringList names{u"Zulu.eml"_s,        u"apple.EML"_s,  u"_under.eml"_s, u"Banana.eml"_s,
                            u"b2.eml"_s,          u"~tilde.eml"_s, u"10.eml"_s,     u"9.eml"_s,
                            u"\u00c9clair.eml"_s, u"eclair.eml"_s};
    // The subject carries the index into "names", so a message seen at the target can be traced
    // back to its file name.
    for (int i = 0; i < names.size(); ++i)
        Write(u"sub/deeper/"_s + names[i], Eml(u"file%1"_s.arg(i), i + 1));
    ProcessEverything();
    source.Execute();

    QStringList expected;
    // The expected order is asked of QDir and not written out. The filter leaves out e.eml, which
    // SetUp put in the same folder.
    for (const QString &name : QDir(folder).entryList(QDir::Files, QDir::Name | QDir::IgnoreCase))
        if (names.contains(name))
            expected << u"deeper/file%1"_s.arg(names.indexOf(name));
    QStringList seen;
    for (const QString &s : std::as_const(target->Seen))
        if (s.startsWith(u"deeper/"_s) && s != u"deeper/epsilon"_s)
            seen << s;
    // A file system that returned a name in another form, such as a decomposed É, would make it
    // drop out of the expected list; this check shows that before the orders are compared.
    ASSERT_EQ(expected.size(), names.size());
    EXPECT_EQ(seen, expected);
}

TEST_F(SingleFilesSourceTest, MissingRootFolderFailsTheConnection)
{
    // The folders are chosen while they still exist, and the root is removed afterwards, so it is
    // the run that meets the missing folder.
    ProcessEverything();
    QDir(root).removeRecursively();
    source.Execute();
    ASSERT_EQ(source.Log().ErrorsCount(), 1);
    EXPECT_EQ(source.Log().GetError(0)->Error, u"Couldn't connect to source"_s);
    EXPECT_TRUE(target->Seen.isEmpty());

    source.SourceOptions.Folder = home.Path() + u"/nowhere"_s;
    EXPECT_FALSE(source.Connect());
}
