// The folders target (the source's tree as directories) and the attachments target (the attached
// files of every message) driven by whole jobs and through their run life; names from outside
// data never leave the target folder, and the FTP source that does nothing.

#include "LumStoreJob.h"
#include "LumTestSupport.h"
#include "uLumActionJob.h"
#include "uLumMailMessage.h"
#include "uLumSourceFTP.h"
#include "uLumSourceSingleFiles.h"
#include "uLumTargetAttachments.h"
#include "uLumTargetFolders.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QSet>

#include <gtest/gtest.h>

using namespace Lum;
using namespace Qt::StringLiterals;

namespace {

// Paths below `folder`, relative to it, sorted: the directories or the files, hidden ones too.
QStringList Below(const QString &folder, QDir::Filters kind)
{
    QStringList out;
    // Hidden and System are added so that a stray dot file or an odd entry left by a target still
    // shows up in the comparison.
    QDirIterator it(folder, kind | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        out << QDir(folder).relativeFilePath(it.next());
    // A directory iterator promises no order, and the tests compare whole lists, so the paths are
    // sorted here.
    out.sort();
    return out;
}

QStringList DirsBelow(const QString &folder)
{
    return Below(folder, QDir::Dirs);
}

QStringList FilesBelow(const QString &folder)
{
    return Below(folder, QDir::Files);
}

// What lies directly in `folder` besides the entries named in `known`.
QStringList Strangers(const QString &folder, const QStringList &known)
{
    // An empty result means that nothing but the known names is there. A known name that is
    // missing goes unnoticed, since removing it from the list does nothing.
    QStringList out
        = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &name : known)
        out.removeAll(name);
    return out;
}

QByteArray PlainEml(const QString &subject)
{
    // One arg call fills all three %1 places, so messages with different subjects also get
    // different Message-IDs. The sender's domain is example.com throughout.
    return u"From: Ann <ann@example.com>\r\nTo: bob@example.org\r\nSubject: %1\r\n"
           "Date: Mon, 01 Jan 2024 10:00:00 +0000\r\nMessage-ID: <%1@example.com>\r\n"
           "Content-Type: text/plain\r\n\r\nBody of %1\r\n"_s.arg(subject)
               .toUtf8();
}

struct TPart
{
    // The Content-Disposition parameters after "attachment", as the message carries them.
    QByteArray Params;
    QByteArray Content;
};

QByteArray EmlWithAttachments(const QString &id, const std::vector<TPart> &parts)
{
    // The id goes into both the Subject, as "files <id>", and the Message-ID. A test can therefore
    // recognise the message in an error record: id "a" gives the subject "files a".
    QByteArray eml = "From: Ann <ann@example.com>\r\nTo: bob@example.org\r\nSubject: files " + id.toUtf8()
        + "\r\nDate: Mon, 01 Jan 2024 10:00:00 +0000\r\nMessage-ID: <" + id.toUtf8()
        + "@example.com>\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
          "--b\r\nContent-Type: text/plain\r\n\r\nSee the files.\r\n";
    // Params is put directly behind "attachment", so it has to start with "; " or be empty.
    // Nothing is escaped or encoded here, which lets a test send a header exactly as it wrote it.
    // The content is base64, so its bytes cannot collide with the boundary.
    for (const TPart &part : parts)
        eml += "--b\r\nContent-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n"
               "Content-Disposition: attachment"
            + part.Params + "\r\n\r\n" + part.Content.toBase64() + "\r\n";
    return eml + "--b--\r\n";
}

QByteArray Sha(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

// The contents of the files below `folder`, by their hashes, with how often each occurs.
QHash<QByteArray, int> ContentsBelow(const QString &folder)
{
    // Keyed by content and not by name, because a target may change the names. A lost attachment
    // shows as a missing key and a doubled one as a count of 2.
    QHash<QByteArray, int> out;
    for (const QString &file : FilesBelow(folder))
        ++out[Sha(LumTest::ReadFileBytes(folder + u'/' + file))];
    return out;
}

// A job of a single-files source over `in` with one target of `kind`, the whole tree chosen.
struct TJob
{
    // Source and Target point at actions reached through this job and are not deleted here, so
    // they are used only while the TJob lives.
    TLumActionJob Job;
    TLumSourceMailSingleFiles *Source = nullptr;
    TLumTargetMailBase *Target = nullptr;

    // Builds the chain job, source, target. A constructor cannot use the ASSERT macros, which
    // return from the function, so failures are recorded with EXPECT and the pointers stay null.
    // Tests have to check Target before they use it.
    TJob(const QString &in, TSourceTargetItem kind)
    {
        Source = dynamic_cast<TLumSourceMailSingleFiles *>(
            Job.GetChild(Job.AddChild(TSourceTargetItem::stiMailSrcSingleFiles)));
        EXPECT_NE(Source, nullptr);
        if (!Source)
            return;
        // The folder is set before the tree is chosen, because the choice is made on this source
        // and its folder.
        Source->SourceOptions.Folder = in;
        LumTest::ChooseWholeTree(*Source);
        // The target is added as a child of the source, not of the job, so it receives what this
        // source delivers.
        Target = dynamic_cast<TLumTargetMailBase *>(Source->GetChild(Source->AddChild(kind)));
        EXPECT_NE(Target, nullptr);
    }
};

class FolderTargetsTest : public ::testing::Test
{
protected:
    // Runs before each test with a fresh m_home. A failed ASSERT here keeps the test body from
    // running on folders that do not exist.
    void SetUp() override
    {
        // The last part of this path matters: the source's root folder is named after it, so
        // expected paths start with "in/".
        m_in = m_home.Path() + u"/in"_s;
        // Deep enough that a name climbing two levels would still land in a folder of the test.
        m_box = m_home.Path() + u"/a/b/box"_s;
        // From out, "../x" would land in box and "../../x" in a/b, both of which are checked by
        // ExpectNothingAboveTheTargetFolder.
        m_out = m_box + u"/out"_s;
        ASSERT_TRUE(QDir().mkpath(m_in));
        ASSERT_TRUE(QDir().mkpath(m_out));
    }

    // Nothing lands beside the target folder or in the two folders above it.
    void ExpectNothingAboveTheTargetFolder()
    {
        // Each level may hold only the next step of the path to out. A file written as
        // "../../evil.txt" would appear as a stranger in a/b and fail the second check.
        EXPECT_EQ(Strangers(m_box, {u"out"_s}), QStringList());
        EXPECT_EQ(Strangers(m_home.Path() + u"/a/b"_s, {u"box"_s}), QStringList());
        EXPECT_EQ(Strangers(m_home.Path() + u"/a"_s, {u"b"_s}), QStringList());
    }

    LumTest::TScopedUserHome m_home;
    QString m_in;
    QString m_box;
    QString m_out;
};

// ---- Folders target

TEST_F(FolderTargetsTest, JobRecreatesTheSourceTreeAsEmptyDirectories)
{
    LumTest::WriteFileBytes(m_in + u"/Inbox/a.eml"_s, PlainEml(u"alpha"_s));
    LumTest::WriteFileBytes(m_in + u"/Inbox/2011/b.eml"_s, PlainEml(u"beta"_s));
    // A name Windows cannot hold, and a folder without messages.
    ASSERT_TRUE(QDir().mkpath(m_in + u"/Re: plans?*"_s));
    ASSERT_TRUE(QDir().mkpath(m_in + u"/Empty"_s));

    TJob job(m_in, TSourceTargetItem::stiMailTarFolders);
    ASSERT_NE(job.Target, nullptr);
    auto *target = dynamic_cast<TLumTargetMailFolders *>(job.Target);
    ASSERT_NE(target, nullptr);
    target->TargetFolder = m_out;
    job.Job.StartJob();

    // Folders without messages are created too. In the last name the colon, the question mark and
    // the asterisk each become an underscore, while the space stays: "Re: plans?*" gives "Re_
    // plans__".
    EXPECT_EQ(DirsBelow(m_out),
              (QStringList{u"in"_s, u"in/Empty"_s, u"in/Inbox"_s, u"in/Inbox/2011"_s, u"in/Re_ plans__"_s}));
    EXPECT_TRUE(FilesBelow(m_out).isEmpty()) << FilesBelow(m_out).join(u' ').toStdString();
    // Both messages count as processed although this target writes no file for them.
    EXPECT_EQ(target->Log().Processed(), 2);
    EXPECT_EQ(target->Log().ErrorsCount(), 0);
}

TEST_F(FolderTargetsTest, FolderNamesFromOutsideStayInsideTheTargetFolder)
{
    // 300 characters are more than the 255 bytes that common file systems allow for one name.
    const QString longName(300, u'n');
    TLumFoldersTree tree;
    TLumFolderNode *inbox = tree.AddChild(nullptr);
    tree.GetItem(inbox)->SetFolderName(u"Inbox"_s);
    // The escape in "bad\x01name" ends at 01 because n is not a hexadecimal digit. A letter from a
    // to f in that place would become part of the character's value.
    const QStringList names{u".."_s,   u"."_s,           u"../../escape"_s, u"..\\..\\escape2"_s,
                            u"/etc"_s, u"bad\x01name"_s, longName,          u"   "_s};
    for (const QString &name : names)
        tree.GetItem(tree.AddChild(inbox))->SetFolderName(name);
    // A folder below "..": one level climbed would put it beside the target folder.
    TLumFolderNode *dots = tree.GetFirstChild(inbox);
    // The first child of inbox is the one named "..", since it heads the list above. Reordering
    // names would move this folder below another parent and break the check for Inbox/deeper.
    tree.GetItem(tree.AddChild(dots))->SetFolderName(u"deeper"_s);

    TLumTargetMailFolders target;
    target.TargetFolder = m_out;
    // The run life is driven by hand here, without a job or messages: initialise with the tree,
    // then one call for each folder, then finalise. This allows folder names that a real directory
    // could not have.
    target.InitializeExtractProcess(tree);
    for (TLumFolderNode *node = tree.GetFirst(); node; node = tree.GetNext(node))
        target.InitializeFolder(node->Info());
    // A FolderPathClean read back from a job file is not trusted either.
    TLumFolderInfo forged;
    // This folder is not part of the tree. Its FolderPathClean is set directly, so the path does
    // not come from the cleaning of tree names, and the target has to deal with the climbing parts
    // itself.
    forged.SetFolderName(u"forged"_s);
    forged.FolderPathClean = u"..\\..\\forged"_s;
    target.InitializeFolder(forged);
    target.FinalizeExtractProcess();

    // Hostile names are changed to usable ones rather than refused, so none of them may leave an
    // error record.
    EXPECT_EQ(target.Log().ErrorsCount(), 0);
    ExpectNothingAboveTheTargetFolder();
    const QStringList dirs = DirsBelow(m_out);
    for (const QString &dir : dirs) {
        EXPECT_FALSE(dir.startsWith(u".."_s)) << dir.toStdString();
        // Looking at the last level is enough, because parent directories are entries of the same
        // list and get their own turn.
        EXPECT_FALSE(QDir(dir).dirName().contains(u'\x01')) << dir.toStdString();
        // The limit holds for one level and not for the whole path, and it is counted in bytes,
        // hence the UTF-8 size instead of the number of characters.
        for (const QString &level : dir.split(u'/'))
            EXPECT_LE(level.toUtf8().size(), 255) << dir.toStdString();
    }
    EXPECT_TRUE(dirs.contains(u"Inbox"_s));
    EXPECT_TRUE(dirs.contains(u"Inbox/deeper"_s))
        << "\"..\" adds no level: " << dirs.join(u' ').toStdString();
    // The control character is dropped, not replaced by an underscore as the characters in "Re:
    // plans?*" are.
    EXPECT_TRUE(dirs.contains(u"Inbox/badname"_s)) << dirs.join(u' ').toStdString();
    // The slash in the suffix asks for at least one level above "forged". What that level is
    // called is left open.
    EXPECT_TRUE(std::any_of(dirs.begin(), dirs.end(), [](const QString &d) {
        return d.endsWith(u"/forged"_s);
    })) << dirs.join(u' ').toStdString();
    // Ten letters suffice to recognise the name, so the test does not depend on where exactly it
    // is cut.
    EXPECT_TRUE(std::any_of(dirs.begin(), dirs.end(), [](const QString &d) {
        return d.startsWith(u"Inbox/nnnnnnnnnn"_s);
    })) << "the long name is kept, cut to what a file system takes";
}

TEST_F(FolderTargetsTest, FolderThatCannotBeCreatedIsOneRecordPerFolder)
{
    LumTest::WriteFileBytes(m_in + u"/Inbox/a.eml"_s, PlainEml(u"alpha"_s));
    LumTest::WriteFileBytes(m_in + u"/Inbox/2011/b.eml"_s, PlainEml(u"beta"_s));
    // A file where the target folder should be.
    const QString blocked = m_out + u"/blocked"_s;
    LumTest::WriteFileBytes(blocked, "a file in the way");

    // Three ways to fail: the target folder is itself a file, it lies below a file, or it is not
    // set at all.
    for (const QString &targetFolder : QStringList{blocked, blocked + u"/below"_s, QString()}) {
        SCOPED_TRACE(targetFolder.toStdString());
        // A new job for each case, so no records of the previous case are counted.
        TJob job(m_in, TSourceTargetItem::stiMailTarFolders);
        ASSERT_NE(job.Target, nullptr);
        auto *target = dynamic_cast<TLumTargetMailFolders *>(job.Target);
        target->TargetFolder = targetFolder;
        job.Job.StartJob();

        // ASSERT and not EXPECT, because the loop below reads the records 0 to 2.
        ASSERT_EQ(target->Log().ErrorsCount(), 3) << "in, Inbox and 2011";
        QStringList folders;
        for (int i = 0; i < 3; ++i) {
            const TLumActionError *record = target->Log().GetError(i);
            EXPECT_EQ(record->Error, u"Could not create folder on disk"_s);
            folders << record->FolderName;
            // Each string starts with an empty one, so without a target folder this check would
            // say nothing.
            if (!targetFolder.isEmpty()) {
                EXPECT_TRUE(record->TargetName.startsWith(targetFolder)) << record->TargetName.toStdString();
            }
        }
        // The records come in tree order, parents first, and carry the folder's own name rather
        // than its path.
        EXPECT_EQ(folders, (QStringList{u"in"_s, u"Inbox"_s, u"2011"_s}));
        EXPECT_EQ(target->Log().Processed(), 2) << "the run goes on";
        EXPECT_EQ(LumTest::ReadFileBytes(blocked), "a file in the way");
    }
    // No target folder writes nowhere, the current directory included.
    EXPECT_FALSE(QFileInfo::exists(QDir::currentPath() + u"/in/Inbox"_s));
}

// ---- Attachments target

TEST_F(FolderTargetsTest, JobWritesEveryAttachmentOnceInsideTheFolderAndTheRerunNothingNew)
{
    // 304 bytes with the extension, again too long for one file name.
    const QByteArray longName = QByteArray(300, 'L') + ".txt";
    // Each content is a different attachment, so a lost or doubled one shows.
    const std::vector<TPart> hostile{
        {"; filename=\"../../evil.txt\"", "climbs by dots"},
        {"; filename*=utf-8''..%2F..%2Fslash.txt", "climbs by slashes"},
        {"; filename=\"..\\\\..\\\\back.txt\"", "climbs by backslashes"},
        {"; filename=\"/etc/passwd\"", "absolute"},
        {"; filename*=utf-8''ctl%01%07name.txt", "control characters"},
        {"; filename=\"..\"", "dots alone"},
        {"; filename=\"\"", "empty name"},
        {"", "no name at all"},
        {"; filename=\"" + longName + "\"", "very long name"},
        {"; filename=\"same.txt\"", "first of one name"},
        {"; filename=\"same.txt\"", "second of one name"},
    };
    // The same file twice in one message, and again in another message: one file.
    const std::vector<TPart> repeated{{"; filename=\"twice.txt\"", "twice"},
                                      {"; filename=\"twice.txt\"", "twice"}};
    LumTest::WriteFileBytes(m_in + u"/Inbox/hostile.eml"_s, EmlWithAttachments(u"hostile"_s, hostile));
    LumTest::WriteFileBytes(m_in + u"/Inbox/2011/repeated.eml"_s,
                            EmlWithAttachments(u"repeated"_s, repeated));
    LumTest::WriteFileBytes(m_in + u"/Inbox/2011/again.eml"_s,
                            EmlWithAttachments(u"again"_s, {{"; filename=\"twice.txt\"", "twice"}}));
    LumTest::WriteFileBytes(m_in + u"/Inbox/plain.eml"_s, PlainEml(u"no files"_s));

    TJob job(m_in, TSourceTargetItem::stiMailTarAttachments);
    ASSERT_NE(job.Target, nullptr);
    auto *target = dynamic_cast<TLumTargetMailAttachments *>(job.Target);
    ASSERT_NE(target, nullptr);
    target->Options.TargetFolder = m_out;
    // With no sub-folders all attachments compete for names in one directory, which forces the two
    // different same.txt files apart.
    target->Options.SubFolderStructure = TSFSubFolderStructure::sfsDontCreateSubFolders;
    job.Job.StartJob();

    // Eleven hostile contents and "twice" make twelve entries, each expected once. The key is the
    // content's hash, so the test leaves the final file names open.
    QHash<QByteArray, int> expected;
    for (const TPart &part : hostile)
        expected[Sha(part.Content)] = 1;
    expected[Sha("twice")] = 1;
    const QStringList written = FilesBelow(m_out);
    // Comparing the counts catches both a lost attachment and one written twice. The list of names
    // is printed only on failure.
    EXPECT_EQ(ContentsBelow(m_out), expected) << written.join(u'\n').toStdString();
    EXPECT_EQ(written.size(), int(hostile.size()) + 1);
    for (const QString &file : written) {
        EXPECT_FALSE(file.contains(u'/')) << "no sub-folders asked: " << file.toStdString();
        EXPECT_LE(file.toUtf8().size(), 255);
        // Covers the characters 1 and 7 that the percent-encoded name "ctl%01%07name.txt" decodes
        // to.
        EXPECT_FALSE(std::any_of(file.begin(), file.end(), [](QChar c) { return c.unicode() < 0x20; }));
    }
    ExpectNothingAboveTheTargetFolder();
    EXPECT_FALSE(QFileInfo::exists(u"/etc/passwd.dat"_s));
    const TLumActionLog &first = target->Log();
    // Reports each error record with its text instead of only a wrong count, so a failure tells
    // which attachment was affected.
    for (int i = 0; i < first.ErrorsCount(); ++i)
        ADD_FAILURE() << first.GetError(i)->Error.toStdString() << ": "
                      << first.GetError(i)->Description.toStdString() << " "
                      << first.GetError(i)->TargetName.toStdString();
    // Processed counts messages, not attachments: hostile, repeated, again and plain.
    EXPECT_EQ(first.Processed(), 4);
    // The sum is taken because an attachment whose name is already in use may count as renamed
    // instead of saved. Together they must be 11 + 1 = 12 written files.
    EXPECT_EQ(first.Saved() + first.Renamed(), int(hostile.size()) + 1);
    // The messages carry 11 + 2 + 1 = 14 attachments. Twelve are written, which leaves two.
    EXPECT_EQ(first.Skipped(), 2) << "the repeated file, in its message and in the next";

    job.Job.StartJob();
    // Compares names as well as the number of files, so a rerun that renamed a file would fail
    // here too.
    EXPECT_EQ(FilesBelow(m_out), written) << "the second run writes nothing new";
    EXPECT_EQ(ContentsBelow(m_out), expected);
    // Zero after twelve in the first run shows that the counters cover the latest run only.
    EXPECT_EQ(target->Log().Saved() + target->Log().Renamed(), 0);
    // All 14 attachments are skipped now, 11 + 3, since their contents are already in the folder.
    EXPECT_EQ(target->Log().Skipped(), int(hostile.size()) + 3);
    EXPECT_EQ(target->Log().ErrorsCount(), 0);
}

TEST_F(FolderTargetsTest, AttachmentsFollowTheSubFolderStructureOfTheOptions)
{
    LumTest::WriteFileBytes(m_in + u"/Inbox/2011/a.eml"_s,
                            EmlWithAttachments(u"a"_s, {{"; filename=\"report.pdf\"", "%PDF report"}}));
    struct TCase
    {
        TSFSubFolderStructure Structure;
        // The expected path relative to the target folder. The domain case takes example.com from
        // the sender's address, and the first case starts at the source's root folder, "in".
        QString File;
    } const cases[] = {
        {TSFSubFolderStructure::sfsLikeEmailSourceFolders, u"in/Inbox/2011/report.pdf"_s},
        {TSFSubFolderStructure::sfsCreateFromDomainPart, u"example.com/report.pdf"_s},
        {TSFSubFolderStructure::sfsDontCreateSubFolders, u"report.pdf"_s},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.File.toStdString());
        // Removes the files of the previous case, which would otherwise be listed with the new
        // one. The target folder itself goes too, so the target has to create it.
        QDir(m_out).removeRecursively();
        TJob job(m_in, TSourceTargetItem::stiMailTarAttachments);
        ASSERT_NE(job.Target, nullptr);
        auto *target = dynamic_cast<TLumTargetMailAttachments *>(job.Target);
        target->Options.TargetFolder = m_out;
        target->Options.SubFolderStructure = c.Structure;
        job.Job.StartJob();
        // Comparing the whole list also proves that no second copy was written elsewhere below the
        // folder.
        EXPECT_EQ(FilesBelow(m_out), QStringList{c.File});
        EXPECT_EQ(target->Log().Saved(), 1);
    }
}

TEST_F(FolderTargetsTest, AttachmentsWithoutAPlaceAreErrorRecords)
{
    // Two attachments in one message, to show that a target folder that cannot be used gives one
    // record for the message and not one for each file.
    LumTest::WriteFileBytes(
        m_in + u"/a.eml"_s,
        EmlWithAttachments(u"a"_s, {{"; filename=\"x.txt\"", "x"}, {"; filename=\"y.txt\"", "y"}}));
    LumTest::WriteFileBytes(m_in + u"/plain.eml"_s, PlainEml(u"no files"_s));
    const QString blocked = m_out + u"/blocked"_s;
    LumTest::WriteFileBytes(blocked, "a file in the way");
    for (const QString &targetFolder : QStringList{blocked, QString()}) {
        SCOPED_TRACE(targetFolder.toStdString());
        TJob job(m_in, TSourceTargetItem::stiMailTarAttachments);
        ASSERT_NE(job.Target, nullptr);
        auto *target = dynamic_cast<TLumTargetMailAttachments *>(job.Target);
        target->Options.TargetFolder = targetFolder;
        target->Options.SubFolderStructure = TSFSubFolderStructure::sfsDontCreateSubFolders;
        job.Job.StartJob();
        // The message without files has nothing to store and leaves no record. ASSERT protects the
        // GetError(0) that follows.
        ASSERT_EQ(target->Log().ErrorsCount(), 1) << "one for the message with files";
        EXPECT_EQ(target->Log().GetError(0)->Subject, u"files a"_s);
        EXPECT_EQ(target->Log().Saved(), 0);
        // The failed message counts as processed as well, so the run did not stop at it.
        EXPECT_EQ(target->Log().Processed(), 2);
    }
    EXPECT_EQ(LumTest::ReadFileBytes(blocked), "a file in the way");
}

// ---- Saved forms and the empty source

TEST(FolderTargetsSavedForm, BothTargetsRoundTripThroughTheFactory)
{
    {
        auto made = CreateNewAction(TSourceTargetItem::stiMailTarFolders);
        // The pointer is borrowed from made, which has to stay in scope as long as target is used.
        auto *target = dynamic_cast<TLumTargetMailFolders *>(made.get());
        ASSERT_NE(target, nullptr);
        target->TargetFolder = u"/data/tree"_s;
        QByteArray saved;
        target->SaveToStream(saved);
        // The field's name is part of the saved form, so renaming it there would fail this check.
        EXPECT_TRUE(saved.contains("TargetFolder"));
        auto back = CreateNewAction(TSourceTargetItem::stiMailTarFolders);
        ASSERT_TRUE(back->LoadFromStream(saved));
        // A cast to a reference throws if the factory made another type, which the test framework
        // reports as a failure.
        EXPECT_EQ(dynamic_cast<TLumTargetMailFolders &>(*back).TargetFolder, u"/data/tree"_s);
        // Assign is a second way to copy the settings, checked on a new action so that nothing
        // loaded above can help it pass.
        auto copy = CreateNewAction(TSourceTargetItem::stiMailTarFolders);
        copy->Assign(*target);
        EXPECT_EQ(dynamic_cast<TLumTargetMailFolders &>(*copy).TargetFolder, u"/data/tree"_s);
    }
    {
        auto made = CreateNewAction(TSourceTargetItem::stiMailTarAttachments);
        auto *target = dynamic_cast<TLumTargetMailAttachments *>(made.get());
        ASSERT_NE(target, nullptr);
        target->Options.TargetFolder = u"/data/files"_s;
        target->Options.SubFolderStructure = TSFSubFolderStructure::sfsCreateFromAddressPart;
        target->Options.SaveInlineAttachments = true;
        QByteArray saved;
        target->SaveToStream(saved);
        // The attachment settings are saved under the one name Options, unlike the folders target,
        // whose folder stands by itself.
        EXPECT_TRUE(saved.contains("Options"));
        auto back = CreateNewAction(TSourceTargetItem::stiMailTarAttachments);
        ASSERT_TRUE(back->LoadFromStream(saved));
        const auto &loaded = dynamic_cast<TLumTargetMailAttachments &>(*back);
        EXPECT_EQ(loaded.Options.TargetFolder, u"/data/files"_s);
        EXPECT_EQ(loaded.Options.SubFolderStructure, TSFSubFolderStructure::sfsCreateFromAddressPart);
        EXPECT_TRUE(loaded.Options.SaveInlineAttachments);
        auto copy = CreateNewAction(TSourceTargetItem::stiMailTarAttachments);
        copy->Assign(*target);
        EXPECT_EQ(dynamic_cast<TLumTargetMailAttachments &>(*copy).Options.TargetFolder, u"/data/files"_s);
    }
}

TEST(FolderTargetsSavedForm, FtpSourceListsNoFolders)
{
    // Declared before the source, so it is in place when the source is built and outlives it.
    LumTest::TScopedUserHome home;
    TLumSourceMailFTP source;
    EXPECT_EQ(source.ClassName(), u"TLumSourceMailFTP"_s);
    EXPECT_TRUE(source.InheritsFromName(u"TLumSourceMailBase"_s));
    TLumFoldersTree tree;
    // The source reports false and must also leave the tree untouched: GetFirst returns null only
    // while there is no node.
    EXPECT_FALSE(source.LoadFolders(tree, source.SourceOptions, false));
    EXPECT_EQ(tree.GetFirst(), nullptr);
}

} // namespace
