// Thunderbird profiles: which profile profiles.ini names, how a profile's directories read as a
// folder tree, where the target lays out what it writes, and a profile read and written end to
// end with Python's mailbox module as the outside reader.
#include "uLumThunderbird.h"

#include "LumTestPython.h"
#include "LumTestSupport.h"
#include "LumTestTimeZone.h"
#include "uLumActionJob.h"
#include "uLumActionLog.h"
#include "uLumMailMessage.h"
#include "uLumMbox.h"
#include "uLumSourceThunderbird.h"
#include "uLumTargetThunderbird.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Lum;
using namespace Qt::StringLiterals;

namespace {

// Builds one CRLF message as UTF-8 bytes. The first arg() fills both %1 marks, so the subject also
// shows up in the body; the second fills %2 with a whole Message-ID line, or with nothing when the
// id is empty, which leaves no blank line to end the headers early. The body ends in a line
// starting with "From " so that every message made here puts mbox quoting to the test.
QByteArray Message(const QString &subject, const QString &messageId)
{
    return u"From: Ann <ann@example.com>\r\nTo: bob@example.org\r\nSubject: %1\r\n"
           "Date: Tue, 2 Jan 2024 03:04:05 +0000\r\n%2MIME-Version: 1.0\r\n"
           "Content-Type: text/plain; charset=utf-8\r\n\r\nBody of %1\r\nFrom a line\r\n"_s.arg(subject)
               .arg(messageId.isEmpty() ? QString() : u"Message-ID: <"_s + messageId + u">\r\n"_s)
               .toUtf8();
}

// A mailbox file as Thunderbird writes one: "From - " separators, LF line ends.
QByteArray MboxOf(const QStringList &subjects)
{
    QByteArray out;
    for (const QString &subject : subjects) {
        out += "From - Tue Jan 02 03:04:05 2024\n";
        out += Message(subject, subject + u"@example.com"_s)
                   .replace("\r\n", "\n")
                   .replace("\nFrom ", "\n>From ");
    }
    return out;
}

// Makes `entries` below `root`: a name ending in "/" is a directory, any other a file (a mailbox
// file holding the messages listed after "=", "Subject1,Subject2"; empty otherwise).
void MakeTree(const QString &root, const QStringList &entries)
{
    // Entries may come in any order, since the parent directories of a file are made on the way.
    // An ASSERT that fails in here leaves this function only; the calling test goes on.
    for (const QString &entry : entries) {
        if (entry.endsWith(u'/')) {
            ASSERT_TRUE(QDir().mkpath(root + u'/' + entry));
            continue;
        }
        // "Inbox=a,b" gives the name "Inbox" and a mailbox of two messages, a and b. "Inbox.msf"
        // or "key4.db" has no "=", so it becomes a file of zero bytes: only its name and presence
        // matter to the cases.
        const qsizetype eq = entry.indexOf(u'=');
        const QString name = eq < 0 ? entry : entry.left(eq);
        QDir().mkpath(QFileInfo(root + u'/' + name).path());
        LumTest::WriteFileBytes(root + u'/' + name,
                                eq < 0 ? QByteArray() : MboxOf(entry.mid(eq + 1).split(u',')));
    }
}

// Every folder of the tree in pre-order as "path -> mailbox file below the profile" ("-" for
// none), so a case shows both the tree and which file each folder reads.
QStringList Listing(const TLumFoldersTree &tree)
{
    QStringList out;
    // GetNext follows the tree in pre-order, so a parent is listed ahead of its subfolders and the
    // expected lists must keep that order.
    for (TLumFolderNode *n = tree.GetFirst(); n; n = tree.GetNext(n)) {
        const TLumFolderInfo &info = n->Info();
        // An empty FolderFile marks a folder that has no mailbox of its own and shows as "-". With
        // an empty profile folder passed in, the path comes out relative to the profile, so
        // expectations need no temporary directory in them.
        out << info.FolderPath + u" -> "_s
                + (info.FolderFile.isEmpty()
                       ? u"-"_s
                       : ThunderbirdFilePath(QString(), info.FolderPathHDFile, info.FolderFile));
    }
    return out;
}

// Every file below `root` as "relative path=messages" (the count a mailbox reader finds).
QStringList FilesWithCounts(const QString &root)
{
    QStringList out;
    // QDir::Hidden is needed for names with a leading dot, which the iterator would leave out on
    // Unix; a stray dot file from a target would then go unnoticed.
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        TLumMbox mbox(TMboxFamily::mbfMboxrd);
        QString error;
        // A file that fails to load counts as -1, which keeps it apart from an empty mailbox with
        // 0. Summary files made by MakeTree are empty, so they read as 0 as well.
        const int count = mbox.LoadFromFile(file, TMboxMode::mbmRead, error) ? mbox.GetCount() : -1;
        out << QDir(root).relativeFilePath(file) + u'=' + QString::number(count);
    }
    // QDirIterator promises no order, so the list is sorted to be comparable. The sort runs over
    // whole lines, count included, and any list compared with this one has to be sorted the same
    // way.
    out.sort();
    return out;
}

// ---- profiles.ini

struct TIniCase
{
    // Becomes the last part of the test's name, so it has to be unique in its suite and made of
    // letters and digits.
    const char *name;
    // Written as profiles.ini unless null; "@ROOT@" stands for the storage root.
    const char *ini;
    // Directories made below the root before the lookup. They matter where an install section is
    // expected to win or to be passed over because its folder is gone.
    QStringList folders;
    // Expected, "@ROOT@" for the storage root; empty for none.
    const char *expected;
};

// GoogleTest finds this overload through the parameter's namespace and prints the case name on
// failure; without it the struct would be dumped as raw bytes.
void PrintTo(const TIniCase &c, std::ostream *os)
{
    *os << c.name;
}

class ProfilesIniCases : public ::testing::TestWithParam<TIniCase>
{
};

TEST_P(ProfilesIniCases, NamesTheProfileFolder)
{
    // The root is a fresh temporary directory known only at run time, which is why both the ini
    // text and the expected path carry a placeholder that is replaced here.
    const TIniCase &c = GetParam();
    QTemporaryDir dir;
    const QString root = dir.path();
    for (const QString &folder : c.folders)
        ASSERT_TRUE(QDir().mkpath(root + u'/' + folder));
    // A null ini leaves the file out altogether. That differs from a file without a profile
    // section: the first is expected to yield the root itself, the second an empty string.
    if (c.ini)
        LumTest::WriteFileBytes(root + u"/profiles.ini"_s,
                                QString::fromUtf8(c.ini).replace(u"@ROOT@"_s, root).toUtf8());
    const QString expected = QString::fromUtf8(c.expected).replace(u"@ROOT@"_s, root);
    EXPECT_EQ(GetProfileStorageRootFolder(root), expected);
    EXPECT_EQ(GetProfileStorageRootFolder(root + u'/'), expected) << "a trailing separator changes nothing";
}

// Read together, the cases fix the order of preference: an install section whose folder exists,
// then the section with Default=1, then Profile0, then whatever profile section there is. Folder
// existence decides only for install sections; "Profiles/abc.default" is never created and is
// still the answer. Results end in a separator, and backslashes in a relative path turn into
// slashes, so "Profiles\win.default" gives "Profiles/win.default/".
INSTANTIATE_TEST_SUITE_P(
    Files, ProfilesIniCases,
    ::testing::Values(
        TIniCase{
            "SecondSectionIsTheDefault",
            "[General]\nStartWithLastProfile=1\n\n[Profile0]\nName=old\nIsRelative=1\nPath=Profiles/old.x\n\n"
            "[Profile1]\nName=main\nIsRelative=1\nPath=Profiles/abc.default\nDefault=1\n",
            {},
            "@ROOT@/Profiles/abc.default/"},
        TIniCase{"WithoutDefaultProfile0",
                 "[Profile1]\nIsRelative=1\nPath=b.one\n\n[Profile0]\nIsRelative=1\nPath=a.zero\n",
                 {},
                 "@ROOT@/a.zero/"},
        TIniCase{"WithoutProfile0TheFirstSection",
                 "[Profile3]\nIsRelative=1\nPath=c.three\n",
                 {},
                 "@ROOT@/c.three/"},
        // As current versions write it: the install's default is not the section with Default=1.
        TIniCase{"InstallSectionNamesTheDefault",
                 "[Profile1]\nName=default\nIsRelative=1\nPath=r7rcnig0.default\nDefault=1\n\n"
                 "[InstallFDC34C9F024745EB]\nDefault=ugwk7fhx.default-default\nLocked=1\n\n"
                 "[Profile0]\nName=default-default\nIsRelative=1\nPath=ugwk7fhx.default-default\n\n"
                 "[General]\nStartWithLastProfile=1\nVersion=2\n",
                 {u"r7rcnig0.default"_s, u"ugwk7fhx.default-default"_s},
                 "@ROOT@/ugwk7fhx.default-default/"},
        TIniCase{
            "InstallNamingAGoneFolderIsPassedOver",
            "[InstallAAAA]\nDefault=gone.default\n\n[Profile0]\nIsRelative=1\nPath=kept.default\nDefault=1\n",
            {u"kept.default"_s},
            "@ROOT@/kept.default/"},
        TIniCase{"AbsolutePath",
                 "[Profile0]\nIsRelative=0\nPath=@ROOT@/elsewhere/p.default\nDefault=1\n",
                 {u"elsewhere/p.default"_s},
                 "@ROOT@/elsewhere/p.default/"},
        TIniCase{"InstallWithAbsolutePath",
                 "[Install1]\nDefault=@ROOT@/abs.default\n[Profile0]\nIsRelative=1\nPath=rel.default\n",
                 {u"abs.default"_s, u"rel.default"_s},
                 "@ROOT@/abs.default/"},
        TIniCase{"RelativePathWrittenOnWindows",
                 "[Profile0]\r\nIsRelative=1\r\nPath=Profiles\\win.default\r\nDefault=1\r\n",
                 {},
                 "@ROOT@/Profiles/win.default/"},
        TIniCase{"SectionNamesAreCaseSensitive", "[profile0]\nIsRelative=1\nPath=x\n", {}, ""},
        TIniCase{"NoProfileSection", "[General]\nVersion=2\n", {}, ""},
        TIniCase{"NoProfilesIniIsTheRootItself", nullptr, {}, "@ROOT@/"}),
    [](const ::testing::TestParamInfo<TIniCase> &info) { return std::string(info.param.name); });

TEST(ThunderbirdRoot, EmptyRootNamesNothingAndTheDefaultRootIsBelowHome)
{
    EXPECT_EQ(GetProfileStorageRootFolder(QString()), QString());
    // The expected paths are built from the scoped home, so the default root has to follow it and
    // a profile of the person running the tests plays no part.
    LumTest::TScopedUserHome home;
    EXPECT_EQ(GetDefaultStorageRoot(), home.Path() + u"/.thunderbird"_s);
    EXPECT_FALSE(IsThunderbirdInstalled());
    // The bare directory is enough to count as installed; it holds no profiles.ini at this point.
    ASSERT_TRUE(QDir().mkpath(home.Path() + u"/.thunderbird"_s));
    EXPECT_TRUE(IsThunderbirdInstalled());
    // No home: nothing is looked for, rather than a folder relative to wherever the run is.
    qunsetenv("HOME");
    EXPECT_EQ(GetDefaultStorageRoot(), QString());
    EXPECT_FALSE(IsThunderbirdInstalled());
}

// ---- Directory layouts

struct TLayoutCase
{
    // One directory layout and the tree it should read as. The name ends up in the test's name,
    // with the same limits as in TIniCase.
    const char *name;
    // In the notation of MakeTree. The first entry has a second use: the test checks that its top
    // level name was reported through OnStatus.
    QStringList entries;
    // In the notation and order of Listing, starting with the "Thunderbird" root, which is there
    // for any layout and has no file.
    QStringList expected;
};

void PrintTo(const TLayoutCase &c, std::ostream *os)
{
    *os << c.name;
}

class LayoutCases : public ::testing::TestWithParam<TLayoutCase>
{
};

TEST_P(LayoutCases, ReadAsAFolderTree)
{
    const TLayoutCase &c = GetParam();
    LumTest::TScopedUserHome home;
    // No case writes a profiles.ini here, so the custom folder is itself read as the profile
    // directory.
    const QString root = home.Path() + u"/store"_s;
    MakeTree(root, c.entries);
    TLumSourceMailThunderbird source;
    source.SourceOptions.SourceLocation = TSourceLocation::slCustomLocation;
    source.SourceOptions.Folder = root;
    QStringList seen;
    // Set before LoadFolders, since the paths are reported while the directories are being read.
    source.OnStatus = [&](TLumActionBase *, const QString &, const QString &path) { seen << path; };
    TLumFoldersTree tree;
    ASSERT_TRUE(source.LoadFolders(tree, source.SourceOptions, false));
    EXPECT_EQ(Listing(tree), c.expected);
    // The two section() calls cut the first entry down to its top level name: "X/A=a" gives "X/A",
    // then "X". Several cases start with something that yields no folder, such as "Ghost.msf" or
    // "smart mailboxes", so a path is reported even when it is then left out of the tree.
    EXPECT_TRUE(seen.contains(root + u'/' + c.entries.first().section(u'=', 0, 0).section(u'/', 0, 0)))
        << "every entry listed is reported";
}

// A mailbox file appears as a folder when its .msf summary lies beside it; a summary alone gives
// none, and files such as prefs.js or msgFilterRules.dat stay out. "Inbox.sbd" supplies the
// subfolders of "Inbox", or a folder without a file if it stands alone. When a plain directory X
// and "X.sbd" both exist without a summary, the directory wins and B is not listed. A summary for
// a directory repeats the name in the path: "Local Folders/Local Folders".
INSTANTIATE_TEST_SUITE_P(
    Profiles, LayoutCases,
    ::testing::Values(
        TLayoutCase{"FileSummaryAndSubFolders",
                    {u"Inbox=a,b"_s, u"Inbox.msf"_s, u"Inbox.sbd/2011=c"_s, u"Inbox.sbd/2011.msf"_s},
                    {u"Thunderbird -> -"_s, u"Thunderbird\\Inbox -> Inbox"_s,
                     u"Thunderbird\\Inbox\\2011 -> Inbox.sbd/2011"_s}},
        TLayoutCase{"DirectoryAndSbdWithoutSummary",
                    {u"X/A=a"_s, u"X/A.msf"_s, u"X.sbd/B=b"_s, u"X.sbd/B.msf"_s},
                    {u"Thunderbird -> -"_s, u"Thunderbird\\X -> -"_s, u"Thunderbird\\X\\A -> X/A"_s}},
        TLayoutCase{"SbdAloneIsAFolderOfSubFolders",
                    {u"Y.sbd/Z=z"_s, u"Y.sbd/Z.msf"_s},
                    {u"Thunderbird -> -"_s, u"Thunderbird\\Y -> -"_s, u"Thunderbird\\Y\\Z -> Y.sbd/Z"_s}},
        TLayoutCase{"SummaryWithoutFileIsNoFolder",
                    {u"Ghost.msf"_s, u"Trash"_s, u"Trash.msf"_s},
                    {u"Thunderbird -> -"_s, u"Thunderbird\\Trash -> Trash"_s}},
        TLayoutCase{"SummaryOfADirectory",
                    {u"Local Folders/Inbox=a"_s, u"Local Folders/Inbox.msf"_s, u"Local Folders.msf"_s},
                    {u"Thunderbird -> -"_s, u"Thunderbird\\Local Folders -> Local Folders/Local Folders"_s,
                     u"Thunderbird\\Local Folders\\Inbox -> Local Folders/Inbox"_s}},
        TLayoutCase{
            "SmartMailboxesAreNoFolders",
            {u"smart mailboxes/Inbox=a"_s, u"smart mailboxes/Inbox.msf"_s, u"Sent=b"_s, u"Sent.msf"_s},
            {u"Thunderbird -> -"_s, u"Thunderbird\\Sent -> Sent"_s}},
        TLayoutCase{
            "CurrentProfileWithKey4",
            {u"extensions/x.xpi"_s, u"key4.db"_s, u"prefs.js"_s, u"storage/default/"_s,
             u"Mail/Local Folders/Inbox=a"_s, u"Mail/Local Folders/Inbox.msf"_s,
             u"Mail/Local Folders/Inbox.sbd/Old=b"_s, u"Mail/Local Folders/Inbox.sbd/Old.msf"_s,
             u"Mail/Local Folders/msgFilterRules.dat"_s, u"ImapMail/imap.example.com/INBOX.msf"_s,
             u"ImapMail/imap.example.com/INBOX=c"_s, u"ImapMail/imap.example.com/Sent.msf"_s,
             u"ImapMail/imap.example.com.msf"_s},
            {u"Thunderbird -> -"_s, u"Thunderbird\\ImapMail -> -"_s,
             u"Thunderbird\\ImapMail\\imap.example.com -> ImapMail/imap.example.com/imap.example.com"_s,
             u"Thunderbird\\ImapMail\\imap.example.com\\INBOX -> ImapMail/imap.example.com/INBOX"_s,
             u"Thunderbird\\Mail -> -"_s, u"Thunderbird\\Mail\\Local Folders -> -"_s,
             u"Thunderbird\\Mail\\Local Folders\\Inbox -> Mail/Local Folders/Inbox"_s,
             u"Thunderbird\\Mail\\Local Folders\\Inbox\\Old -> Mail/Local Folders/Inbox.sbd/Old"_s}},
        TLayoutCase{
            "OlderProfileWithKey3",
            {u"key3.db"_s, u"Mail/Local Folders/Trash"_s, u"Mail/Local Folders/Trash.msf"_s, u"Cache/"_s},
            {u"Thunderbird -> -"_s, u"Thunderbird\\Mail -> -"_s, u"Thunderbird\\Mail\\Local Folders -> -"_s,
             u"Thunderbird\\Mail\\Local Folders\\Trash -> Mail/Local Folders/Trash"_s}}),
    [](const ::testing::TestParamInfo<TLayoutCase> &info) { return std::string(info.param.name); });

// ---- A whole profile, read and written

const char *const kProfilesIni
    = "[Profile1]\nName=default\nIsRelative=1\nPath=old.default\nDefault=1\n\n"
      "[InstallFDC34C9F024745EB]\nDefault=Profiles/cur.default-release\nLocked=1\n\n"
      "[Profile0]\nName=default-release\nIsRelative=1\n"
      "Path=Profiles/cur.default-release\n\n[General]\nStartWithLastProfile=1\nVersion=2\n";

// Sets up a complete storage root in a scoped home with two profiles. old.default carries
// Default=1 and one message named "stale"; the install section names cur.default-release, which is
// the one to be used. The tests count on what that profile holds below Local Folders: Inbox with 2
// messages, its subfolder 2011 with 1, and an empty Archive. Changing these numbers means changing
// the expected counts further down.
class ThunderbirdProfileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // This is where the default storage root points once the home is replaced, so sources and
        // targets left at their default settings find these profiles.
        m_root = m_home.Path() + u"/.thunderbird"_s;
        m_profile = m_root + u"/Profiles/cur.default-release"_s;
        m_local = m_profile + u"/Mail/Local Folders"_s;
        // The decoy profile. If the choice fell on Default=1, "stale" would turn up in listings
        // and the folders of the other profile would be missing.
        MakeTree(m_root,
                 {u"old.default/key4.db"_s, u"old.default/Mail/Local Folders/Inbox=stale"_s,
                  u"old.default/Mail/Local Folders/Inbox.msf"_s});
        LumTest::WriteFileBytes(m_root + u"/profiles.ini"_s, kProfilesIni);
        // Drafts has a summary and no mailbox file, so it must not show as a folder; Archive is an
        // existing but empty mailbox that serves as a target without subfolders.
        MakeTree(m_profile,
                 {u"key4.db"_s, u"prefs.js"_s, u"Mail/Local Folders/Inbox=one,two"_s,
                  u"Mail/Local Folders/Inbox.msf"_s, u"Mail/Local Folders/Inbox.sbd/2011=three"_s,
                  u"Mail/Local Folders/Inbox.sbd/2011.msf"_s, u"Mail/Local Folders/Archive"_s,
                  u"Mail/Local Folders/Archive.msf"_s, u"ImapMail/imap.example.com/INBOX=four"_s,
                  u"ImapMail/imap.example.com/INBOX.msf"_s, u"ImapMail/imap.example.com/Drafts.msf"_s,
                  u"extensions/"_s});
        // The run's current directory: nothing may appear in it.
        ASSERT_TRUE(QDir().mkpath(m_home.Path() + u"/cwd"_s));
        // Remembered before the switch, so that TearDown can put it back. The tests work from an
        // empty directory because a path built without a profile folder would be relative and
        // leave its file there.
        m_oldCwd = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(m_home.Path() + u"/cwd"_s));
    }
    // Runs before the fixture's members are destroyed, so the process has left the scoped home by
    // the time m_home goes away.
    void TearDown() override { QDir::setCurrent(m_oldCwd); }

    // A job from the profile below `sourceRoot` (custom location) into the target's folder
    // `rootPath` of the default profile's tree; every source folder is processed.
    QString SaveJob(const QString &sourceRoot, const QString &rootPath, TSFSubFolderStructure structure)
    {
        const QString jobFile = m_home.Path() + u"/tb.job"_s;
        TLumActionJob job;
        // The action tree is job, then source, then target: the source is added to the job and the
        // target to the source. TargetOf relies on this nesting.
        auto *source = dynamic_cast<TLumSourceMailThunderbird *>(
            job.GetChild(job.AddChild(TSourceTargetItem::stiMailSrcThunderbird)));
        // The function returns a value, so GoogleTest's ASSERT macros, which need a void function,
        // cannot be used in it.
        EXPECT_NE(source, nullptr);
        source->SourceOptions.SourceLocation = TSourceLocation::slCustomLocation;
        source->SourceOptions.Folder = sourceRoot;
        TLumFoldersTree tree;
        EXPECT_TRUE(source->LoadFolders(tree, source->SourceOptions, false));
        // Marking the root with fsIncludeSubfolders is meant to cover the whole tree, so no other
        // node is touched. The choice is made before Assign hands the tree to the source, and so
        // it is part of the job that is saved.
        tree.GetFirst()->Info().FolderStatus = TLumFolderStatus::fsIncludeSubfolders;
        tree.GetFirst()->Info().ProcessFolder = true;
        source->SourceFolders.Assign(tree);
        auto *target = dynamic_cast<TLumTargetMailThunderbird *>(
            source->GetChild(source->AddChild(TSourceTargetItem::stiMailTarThunderbird)));
        EXPECT_NE(target, nullptr);
        target->SubFolderStructure = structure;
        target->TargetRootFolder.Assign(RootRecord(rootPath));
        // Tests run the job from this file and not from the object built here, so the settings
        // have to survive saving and loading, and a second run can start from exactly the same
        // state.
        job.SaveToFile(jobFile);
        return jobFile;
    }

    // The record of the default profile's folder at `path`, as a user picks it.
    TLumFolderInfo RootRecord(const QString &path)
    {
        // The source keeps its default options, so it lists the profile that profiles.ini names.
        // The storage root must therefore still exist when this is called.
        TLumSourceMailThunderbird chooser;
        TLumFoldersTree tree;
        EXPECT_TRUE(chooser.LoadFolders(tree, chooser.SourceOptions, false));
        TLumFolderNode *node = tree.SearchFolderPath(path);
        EXPECT_NE(node, nullptr) << path.toStdString();
        // The node belongs to the local tree and is gone on return, so its data is assigned to a
        // separate record. For an unknown path the failure is recorded and an empty record goes
        // back.
        TLumFolderInfo info;
        if (node)
            info.Assign(node->Info());
        return info;
    }

    // Fits jobs made by SaveJob, where the first child of the job is the source and its first
    // child the target. The result is null if that action is of another type.
    static TLumTargetMailThunderbird *TargetOf(TLumActionJob &job)
    {
        return dynamic_cast<TLumTargetMailThunderbird *>(job.GetChild(0)->GetChild(0));
    }

    // Declared first, so it is built before the other members and destroyed after them.
    LumTest::TScopedUserHome m_home;
    LumTest::TScopedTimeZoneBias m_bias{0};
    QString m_root, m_profile, m_local, m_oldCwd;
};

TEST_F(ThunderbirdProfileTest, TheDefaultProfileIsListedAndEveryMailboxRead)
{
    TLumSourceMailThunderbird source;
    TLumFoldersTree tree;
    ASSERT_TRUE(source.LoadFolders(tree, source.SourceOptions, false));
    // Here imap.example.com shows "-", unlike in the CurrentProfileWithKey4 layout, because this
    // profile has no "imap.example.com.msf" beside the directory. Drafts is absent for want of a
    // mailbox file.
    EXPECT_EQ(Listing(tree),
              (QStringList{
                  u"Thunderbird -> -"_s, u"Thunderbird\\ImapMail -> -"_s,
                  u"Thunderbird\\ImapMail\\imap.example.com -> -"_s,
                  u"Thunderbird\\ImapMail\\imap.example.com\\INBOX -> ImapMail/imap.example.com/INBOX"_s,
                  u"Thunderbird\\Mail -> -"_s, u"Thunderbird\\Mail\\Local Folders -> -"_s,
                  u"Thunderbird\\Mail\\Local Folders\\Archive -> Mail/Local Folders/Archive"_s,
                  u"Thunderbird\\Mail\\Local Folders\\Inbox -> Mail/Local Folders/Inbox"_s,
                  u"Thunderbird\\Mail\\Local Folders\\Inbox\\2011 -> Mail/Local Folders/Inbox.sbd/2011"_s}))
        << "the install's profile, not the stale one marked Default=1";

    ASSERT_TRUE(source.InitializeExtraction());
    EXPECT_EQ(source.ProfileFolder, m_profile + u'/');
    // No job is running to do this, so the test marks the source as connected itself before it
    // processes folders.
    source.SetConnected(true);
    QStringList seen;
    source.OnProgress = [&](TLumActionBase *, int, const QString &folder, const QString &subject,
                            TRunningStatus) { seen << folder + u':' + subject; };
    // Pre-order makes Inbox\2011 the last folder read, and the download by key below depends on
    // that.
    for (TLumFolderNode *n = tree.GetFirst(); n; n = tree.GetNext(n))
        source.ProcessFolder(n->Info(), TFolderProcessType::fptLoadHeaders);
    // Sorted by character code, which puts digits before letters and "INBOX" before "Inbox".
    seen.sort();
    EXPECT_EQ(seen, (QStringList{u"2011:three"_s, u"INBOX:four"_s, u"Inbox:one"_s, u"Inbox:two"_s}));
    EXPECT_EQ(source.Log().ErrorsCount(), 0) << "folders without a mailbox file yield nothing, silently";

    TLumMailMessage message;
    // Key "0" is the first message of whichever folder was processed last. That is 2011, so the
    // subject is "three" and not "one".
    ASSERT_TRUE(source.DownloadMessage(u"0"_s, message));
    EXPECT_EQ(message.Headers.Subject, u"three"_s) << "keys are numbers in the folder read last";
    // The mailbox file holds ">From a line"; reading has to take the quote mark off again.
    EXPECT_EQ(message.TextPart, (QStringList{u"Body of three"_s, u"From a line"_s}));

    // A custom folder that does not exist has to make initialization fail instead of falling back
    // to the default profile, which is present and readable here.
    TLumSourceMailThunderbird none;
    none.SourceOptions.SourceLocation = TSourceLocation::slCustomLocation;
    none.SourceOptions.Folder = m_home.Path() + u"/nowhere"_s;
    EXPECT_FALSE(none.InitializeExtraction());
}

TEST_F(ThunderbirdProfileTest, MessagesLandInTheChosenFolderAsAValidMailboxAndARerunSkipsThem)
{
    // The source: another profile, kept where the user put it.
    const QString other = m_home.Path() + u"/backup"_s;
    // A directory without a profiles.ini, used through the custom location. Its three messages
    // have ids that do not occur in the target profile, so none counts as already saved.
    MakeTree(other,
             {u"key4.db"_s, u"Mail/Local Folders/Inbox=a1,a2"_s, u"Mail/Local Folders/Inbox.msf"_s,
              u"Mail/Local Folders/Inbox.sbd/2011=b1"_s, u"Mail/Local Folders/Inbox.sbd/2011.msf"_s});
    const QString jobFile = SaveJob(other, u"Thunderbird\\Mail\\Local Folders\\Archive"_s,
                                    TSFSubFolderStructure::sfsLikeEmailSourceFolders);
    TLumActionJob job;
    ASSERT_TRUE(job.LoadFromFile(jobFile));
    job.StartJob();
    TLumTargetMailThunderbird *target = TargetOf(job);
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(target->Log().Saved(), 3);
    EXPECT_EQ(target->Log().ErrorsCount(), 0);

    // The source folder's full path, its "Thunderbird" root included, is rebuilt below Archive
    // with one .sbd directory per level. Inbox with a1 and a2 thus lands in
    // "Archive.sbd/Thunderbird.sbd/Mail.sbd/Local Folders.sbd/Inbox".
    const QString tree = u"Archive.sbd/Thunderbird.sbd/Mail.sbd/Local Folders.sbd/"_s;
    // Each level in between also gets an empty mailbox file next to its .sbd, hence the entries
    // with 0. The last four entries are the fixture's own Inbox and 2011, unchanged: a source
    // folder of the same name is not merged into them. The .msf files listed are those SetUp made.
    QStringList expected{u"Archive=0"_s,
                         u"Archive.msf=0"_s,
                         u"Archive.sbd/Thunderbird=0"_s,
                         u"Archive.sbd/Thunderbird.sbd/Mail=0"_s,
                         u"Archive.sbd/Thunderbird.sbd/Mail.sbd/Local Folders=0"_s,
                         tree + u"Inbox=2"_s,
                         tree + u"Inbox.sbd/2011=1"_s,
                         u"Inbox=2"_s,
                         u"Inbox.msf=0"_s,
                         u"Inbox.sbd/2011=1"_s,
                         u"Inbox.sbd/2011.msf=0"_s};
    expected.sort();
    EXPECT_EQ(FilesWithCounts(m_local), expected) << "no summary file written, nothing outside the folder";
    EXPECT_TRUE(QDir(m_home.Path() + u"/cwd"_s).isEmpty()) << "nothing in the current directory";

    // Python reads what was written as an mbox file, message by message.
    const QString script = uR"(import sys, json, mailbox
path = json.load(open(sys.argv[1]))[0]
box = mailbox.mbox(path, create=False)
print(json.dumps([[m['Subject'], m['Message-ID'], m.get_payload()] for m in box]))
)"_s;
    // The script takes its path from a JSON array in the file named by its first argument and
    // prints one JSON value: a list with subject, Message-ID and body for each message.
    const QJsonArray read
        = LumTest::RunPythonPeer(script, QString(m_local + u'/' + tree + u"Inbox"_s)).toArray();
    // Two messages also proves the quoting. Python starts a new message at any line beginning with
    // "From ", so an unquoted body line would have raised the number. It does not remove the quote
    // mark when reading, which is why the body is checked for ">From".
    ASSERT_EQ(read.size(), 2);
    EXPECT_EQ(read[0].toArray()[0].toString(), u"a1"_s);
    EXPECT_EQ(read[1].toArray()[1].toString(), u"<a2@example.com>"_s);
    const QString body = read[1].toArray()[2].toString();
    EXPECT_TRUE(body.contains(u"\n>From a line"_s))
        << "a quoted body line, not a separator: " << body.toStdString();

    // The second run finds every message in its folder and loads none of them.
    const QByteArray before = LumTest::ReadFileBytes(m_local + u'/' + tree + u"Inbox"_s);
    // A new job object loaded from the same file, so what was saved before cannot be known from
    // the memory of the first run.
    TLumActionJob again;
    ASSERT_TRUE(again.LoadFromFile(jobFile));
    again.StartJob();
    TLumTargetMailThunderbird *second = TargetOf(again);
    EXPECT_EQ(second->Log().Processed(), 0) << "skipped before loading: the target never saw them";
    EXPECT_EQ(second->Log().Saved(), 0);
    // Skips are counted in the log of the source, the job's first child, while the target's log
    // stays at zero: all 3 messages are dropped before they reach it.
    EXPECT_EQ(again.GetChild(0)->Log().Skipped(), 3);
    // Comparing bytes is stricter than comparing counts: it would also show a mailbox that was
    // rewritten with the same messages.
    EXPECT_EQ(LumTest::ReadFileBytes(m_local + u'/' + tree + u"Inbox"_s), before);
    EXPECT_EQ(FilesWithCounts(m_local), expected);
}

TEST_F(ThunderbirdProfileTest, WithoutAProfileNothingIsWrittenAnywhere)
{
    TLumTargetMailThunderbird target;
    // Picked while the profile still exists, since RootRecord lists it from disk; the directory is
    // removed afterwards.
    target.TargetRootFolder.Assign(RootRecord(u"Thunderbird\\Mail\\Local Folders\\Archive"_s));
    // Both steps are needed to leave the target without a profile: the record loses the profile
    // folder it carries, and removing the storage root leaves nothing for a default lookup to
    // find.
    target.TargetRootFolder.MsgStoreEntryIdW.clear();
    QDir(m_root).removeRecursively();
    TLumFoldersTree tree;
    TLumFolderInfo *folder = tree.GetItem(tree.AddChild(nullptr));
    folder->SetFolderName(u"Inbox"_s);
    // The target is driven by hand in the order a run needs: the process with the whole tree, then
    // the folder, then its messages, then the end. The failure is expected to end up in
    // LastSaveStatus and the log, not to stop the calls.
    target.InitializeExtractProcess(tree);
    target.InitializeFolder(*folder);
    TLumMailMessage message;
    ASSERT_TRUE(message.LoadMIMEFromBytes(Message(u"one"_s, u"1@x"_s)));
    target.ProcessMessage(message);
    target.FinalizeExtractProcess();
    EXPECT_EQ(target.LastSaveStatus, TSaveStatus::ssError);
    // An ASSERT, because the next line reads entry 0. The count is exactly one: a single message
    // was handed over, and the calls around it add no error of their own.
    ASSERT_EQ(target.Log().ErrorsCount(), 1);
    EXPECT_EQ(target.Log().GetError(0)->Error, u"No Thunderbird profile folder was found."_s);
    EXPECT_TRUE(QDir(m_home.Path() + u"/cwd"_s).isEmpty());
    EXPECT_FALSE(QFile::exists(m_home.Path() + u"/cwd/Inbox"_s));
}

// ---- Target layout

struct TTargetCase
{
    // One choice of target folder, structure and source folder, with the files it should change.
    // The name is used in the test's name.
    const char *name;
    // The chosen folder's path in the default profile's tree.
    const char *root;
    // With sfsLikeEmailSourceFolders the source path is rebuilt below the chosen folder; with
    // sfsDontCreateSubFolders the messages go into the chosen folder's own mailbox and the source
    // names play no part.
    TSFSubFolderStructure structure;
    // The source folder, names from the top down.
    QStringList source;
    // Files below Local Folders that differ from the profile as made, with their message counts.
    QStringList changed;
};

void PrintTo(const TTargetCase &c, std::ostream *os)
{
    *os << c.name;
}

// Takes the parameter through WithParamInterface, because the fixture already derives from
// ::testing::Test and TestWithParam would bring in that base a second time.
class TargetLayoutCases : public ThunderbirdProfileTest, public ::testing::WithParamInterface<TTargetCase>
{
};

TEST_P(TargetLayoutCases, WritesWhereThunderbirdLooks)
{
    const TTargetCase &c = GetParam();
    // Taken before the target does anything, so that the expectation can be stated as differences
    // from the fixture's files.
    const QStringList before = FilesWithCounts(m_local);
    const QStringList outside = FilesWithCounts(m_root);
    TLumTargetMailThunderbird target;
    target.SubFolderStructure = c.structure;
    target.TargetRootFolder.Assign(RootRecord(QString::fromUtf8(c.root)));
    TLumFoldersTree tree;
    TLumFolderNode *node = nullptr;
    // Each name becomes a child of the one before, so {"Inbox", "2011"} builds Inbox\2011 and node
    // ends at the deepest folder. That is the one the messages belong to; the folders above it
    // stay empty.
    for (const QString &name : c.source) {
        node = tree.AddChild(node);
        node->Info().SetFolderName(name);
    }
    target.InitializeExtractProcess(tree);
    target.InitializeFolder(node->Info());
    for (const QString &subject : {u"m1"_s, u"m2"_s}) {
        TLumMailMessage message;
        ASSERT_TRUE(message.LoadMIMEFromBytes(Message(subject, subject + u"@t"_s)));
        target.ProcessMessage(message);
    }
    target.FinalizeExtractProcess();
    EXPECT_EQ(target.Log().Saved(), 2);
    EXPECT_EQ(target.Log().ErrorsCount(), 0);

    // Keyed by file name, with the changed lines inserted last so that they replace the earlier
    // ones: "Archive=0" followed by "Archive=2" leaves "Archive=2". Names that are not there yet
    // are added.
    QMap<QString, QString> expected;
    for (const QString &line : before + c.changed)
        expected.insert(line.section(u'=', 0, 0), line);
    QStringList wanted = expected.values();
    // The map is ordered by name alone, which is not the order of whole lines: "Archive" comes
    // before "Archive.msf", yet "Archive.msf=0" sorts before "Archive=0", since "." is lower than
    // "=".
    wanted.sort();
    const QStringList after = FilesWithCounts(m_local);
    EXPECT_EQ(after, wanted);
    // m_root contains m_local, so files added inside Local Folders raise both sides equally. A
    // file added elsewhere in the storage root would raise only the left side.
    EXPECT_EQ(FilesWithCounts(m_root).size() - outside.size(), after.size() - before.size())
        << "nothing written outside Local Folders";
    EXPECT_TRUE(QDir(m_home.Path() + u"/cwd"_s).isEmpty());
}

// A mailbox root receives subfolders in its .sbd, made if missing, while a plain directory such as
// Local Folders holds them directly. Counts include what was there: Inbox.sbd/2011 goes from 1 to
// 3 and Inbox from 2 to 4. In the last case names are altered so that none can climb out, read as
// an .sbd directory or be hidden: ".." becomes "__", "a/../b" becomes "a_.._b", "x.sbd" becomes
// "x.sbd_" and ".hidden" becomes "_.hidden".
INSTANTIATE_TEST_SUITE_P(
    Layouts, TargetLayoutCases,
    ::testing::Values(TTargetCase{"LeafRootGetsAnSbdWithParentFiles",
                                  "Thunderbird\\Mail\\Local Folders\\Archive",
                                  TSFSubFolderStructure::sfsLikeEmailSourceFolders,
                                  {u"Inbox"_s, u"2011"_s},
                                  {u"Archive.sbd/Inbox=0"_s, u"Archive.sbd/Inbox.sbd/2011=2"_s}},
                      TTargetCase{"RootWithSubFoldersUsesItsOwnSbd",
                                  "Thunderbird\\Mail\\Local Folders\\Inbox",
                                  TSFSubFolderStructure::sfsLikeEmailSourceFolders,
                                  {u"Sent"_s, u"2024"_s},
                                  {u"Inbox.sbd/Sent=0"_s, u"Inbox.sbd/Sent.sbd/2024=2"_s}},
                      TTargetCase{"RootWithSubFoldersAppendsToTheSameNamedSubFolder",
                                  "Thunderbird\\Mail\\Local Folders\\Inbox",
                                  TSFSubFolderStructure::sfsLikeEmailSourceFolders,
                                  {u"2011"_s},
                                  {u"Inbox.sbd/2011=3"_s}},
                      TTargetCase{"DirectoryRootHoldsTheFoldersItself",
                                  "Thunderbird\\Mail\\Local Folders",
                                  TSFSubFolderStructure::sfsLikeEmailSourceFolders,
                                  {u"Sent"_s, u"2024"_s},
                                  {u"Sent=0"_s, u"Sent.sbd/2024=2"_s}},
                      TTargetCase{"NoSubFoldersIntoTheLeafRoot",
                                  "Thunderbird\\Mail\\Local Folders\\Archive",
                                  TSFSubFolderStructure::sfsDontCreateSubFolders,
                                  {u"Inbox"_s, u"2011"_s},
                                  {u"Archive=2"_s}},
                      TTargetCase{"NoSubFoldersIntoTheRootWithSubFolders",
                                  "Thunderbird\\Mail\\Local Folders\\Inbox",
                                  TSFSubFolderStructure::sfsDontCreateSubFolders,
                                  {u"Inbox"_s, u"2011"_s},
                                  {u"Inbox=4"_s}},
                      TTargetCase{"NoSubFoldersIntoAFolderInsideAnSbd",
                                  "Thunderbird\\Mail\\Local Folders\\Inbox\\2011",
                                  TSFSubFolderStructure::sfsDontCreateSubFolders,
                                  {u"Inbox"_s},
                                  {u"Inbox.sbd/2011=3"_s}},
                      TTargetCase{"OutsideNamesStayInsideTheRoot",
                                  "Thunderbird\\Mail\\Local Folders\\Archive",
                                  TSFSubFolderStructure::sfsLikeEmailSourceFolders,
                                  {u".."_s, u"a/../b"_s, u"x.sbd"_s, u".hidden"_s},
                                  {u"Archive.sbd/__=0"_s, u"Archive.sbd/__.sbd/a_.._b=0"_s,
                                   u"Archive.sbd/__.sbd/a_.._b.sbd/x.sbd_=0"_s,
                                   u"Archive.sbd/__.sbd/a_.._b.sbd/x.sbd_.sbd/_.hidden=2"_s}}),
    [](const ::testing::TestParamInfo<TTargetCase> &info) { return std::string(info.param.name); });

TEST(ThunderbirdTarget, SavedFormKeepsTheThreeSettingsInOrder)
{
    auto made = CreateNewAction(TSourceTargetItem::stiMailTarThunderbird);
    auto *target = dynamic_cast<TLumTargetMailThunderbird *>(made.get());
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(target->SubFolderStructure, TSFSubFolderStructure::sfsLikeEmailSourceFolders);
    target->IncludeImagesInTarget = true;
    // Differs from the default checked just above, so a value lost in saving, loading or copying
    // shows up below instead of being masked by the default.
    target->SubFolderStructure = TSFSubFolderStructure::sfsDontCreateSubFolders;
    target->TargetRootFolder.SetFolderName(u"Archive"_s);
    target->TargetRootFolder.FolderPathHDFile = u"Mail\\Local Folders\\"_s;
    target->TargetRootFolder.MsgStoreEntryIdW = u"/home/u/.thunderbird/p/"_s;
    QByteArray saved;
    target->SaveToStream(saved);
    const qsizetype a = saved.indexOf("IncludeImagesInTarget");
    const qsizetype b = saved.indexOf("SubFolderStructure");
    const qsizetype c = saved.indexOf("TargetRootFolder");
    // indexOf gives -1 for a missing name. As a must be above 0 and b and c must each be larger
    // than the one before, the chain also proves that all three names are present.
    EXPECT_TRUE(a > 0 && a < b && b < c);

    auto back = CreateNewAction(TSourceTargetItem::stiMailTarThunderbird);
    ASSERT_TRUE(back->LoadFromStream(saved));
    // The checks run on a copy of the loaded action, so one set of expectations covers both
    // LoadFromStream and Assign: a setting dropped by either of them fails here.
    auto copy = CreateNewAction(TSourceTargetItem::stiMailTarThunderbird);
    copy->Assign(*back);
    // A cast to a reference throws std::bad_cast on a wrong type, so the test fails at this point
    // without a null check.
    const auto &loaded = dynamic_cast<TLumTargetMailThunderbird &>(*copy);
    EXPECT_TRUE(loaded.IncludeImagesInTarget);
    EXPECT_EQ(loaded.SubFolderStructure, TSFSubFolderStructure::sfsDontCreateSubFolders);
    EXPECT_EQ(loaded.TargetRootFolder.GetFolderName(), u"Archive"_s);
    EXPECT_EQ(loaded.TargetRootFolder.FolderPathHDFile, u"Mail\\Local Folders\\"_s);
    EXPECT_EQ(loaded.TargetRootFolder.MsgStoreEntryIdW, u"/home/u/.thunderbird/p/"_s);
    // The created action is a temporary that lives until the end of the full expression, so the
    // pointer is good for this comparison with null and must not be kept.
    EXPECT_NE(dynamic_cast<TLumSourceMailThunderbird *>(
                  CreateNewAction(TSourceTargetItem::stiMailSrcThunderbird).get()),
              nullptr);
}

} // namespace
