// Windows Mail and Windows Live Mail stores: the display names of winmail.fol files, where the
// registry and the recorded Windows version put each store, and stores of ".eml" directories
// listed and read through a job into message files.
#include "LumRegistry.h"
#include "LumStoreJob.h"
#include "LumTestSupport.h"
#include "LumTestTimeZone.h"
#include "uLumActionJob.h"
#include "uLumActionLog.h"
#include "uLumMailMessage.h"
#include "uLumSourceWindowsLiveMail.h"
#include "uLumSourceWindowsMail.h"
#include "uLumTargetSingleFiles.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Lum;
using namespace LumPlatform;
using namespace Qt::StringLiterals;

namespace {

// ---- winmail.fol

// A winmail.fol of 44 bytes of other data, then `name`.
QByteArray Fol(const QByteArray &name)
{
    // The filler is non-zero on purpose: a reader that began before offset 44 would pick up \x07
    // characters instead of meeting a zero unit and returning an empty name.
    return QByteArray(44, '\x07') + name;
}

// `text` as the file keeps it: each character the high byte of a little-endian unit.
QByteArray Units(const QByteArray &text)
{
    // "In" becomes the bytes 00 49 00 6E. No closing zero unit is added, so a case that wants one
    // appends two zero bytes itself.
    QByteArray out;
    for (const char c : text) {
        out += '\0';
        out += c;
    }
    return out;
}

// One file and the name expected from it. `bytes` is the whole content, including the 44 leading
// bytes, so a case can also be too short to hold a name.
struct TFolCase
{
    const char *name;
    QByteArray bytes;
    QString expected;
    // When set, no file is written at all and `bytes` is ignored.
    bool missing = false;
};

// GoogleTest finds this overload by argument-dependent lookup. Without it, a failing case would be
// printed as a raw dump of the struct's memory.
void PrintTo(const TFolCase &c, std::ostream *os)
{
    *os << c.name;
}

class WinmailFolCases : public ::testing::TestWithParam<TFolCase>
{
};

TEST_P(WinmailFolCases, NameFromOffset44)
{
    QTemporaryDir dir;
    const QString file = dir.path() + u"/winmail.fol"_s;
    // The directory is new for each case, so skipping the write is enough to make the file
    // missing.
    if (!GetParam().missing)
        LumTest::WriteFileBytes(file, GetParam().bytes);
    EXPECT_EQ(ReadWinmailFol(file), GetParam().expected);
}

// A name ends at a zero unit or where the file ends, and half a unit at the end is dropped. In
// "OnlyTheHighByteCounts" the units 41 42, ff 43 and 00 00 give 'B', 'C' and the end, so the low
// bytes have no influence. A file of 44 bytes or fewer gives an empty name, as a missing one does.
// In "AbsurdlyLong" 200000 characters are cut to 32767.
INSTANTIATE_TEST_SUITE_P(
    Files, WinmailFolCases,
    ::testing::Values(TFolCase{"InThenAZeroUnit", Fol("\x00\x49\x00\x6E\x00\x00\x00\x41"_ba), u"In"_s},
                      TFolCase{"CutShortBeforeAZeroUnit", Fol("\x00\x49\x00\x6E"_ba), u"In"_s},
                      TFolCase{"OddLength", Fol("\x00\x49\x00\x6E\x00"_ba), u"In"_s},
                      TFolCase{"ShorterThan44", QByteArray(30, 'x'), QString()},
                      TFolCase{"Exactly44", QByteArray(44, 'x'), QString()},
                      TFolCase{"OnlyTheHighByteCounts", Fol("\x41\x42\xff\x43\x00\x00"_ba), u"BC"_s},
                      TFolCase{"HighBytesAbove127", Fol(Units("caf\xe9")), u"caf\u00e9"_s},
                      TFolCase{"BlanksTrimmed", Fol(Units("  Sent Items  ") + QByteArray(2, '\0')),
                               u"Sent Items"_s},
                      TFolCase{"AbsurdlyLong", Fol(Units(QByteArray(200000, 'a'))), QString(32767, u'a')},
                      TFolCase{"Missing", {}, QString(), true}),
    [](const ::testing::TestParamInfo<TFolCase> &info) { return std::string(info.param.name); });

// ---- Stores

QByteArray Eml(const QString &subject)
{
    // A single arg() call replaces every %1, so "i1" ends up in the subject, the Message-ID and
    // the body. The tests can therefore tell messages apart by subject alone.
    return u"From: Ann <ann@example.com>\r\nTo: bob@example.org\r\nSubject: %1\r\n"
           "Date: Tue, 2 Jan 2024 03:04:05 +0000\r\nMessage-ID: <%1@example.com>\r\nMIME-Version: 1.0\r\n"
           "Content-Type: text/plain; charset=utf-8\r\n\r\nBody of %1\r\n"_s.arg(subject)
               .toUtf8();
}

// A failed ASSERT_TRUE leaves only this helper, not the calling test, which goes on without the
// value and fails in its later checks.
void SetString(TLumRegistry::TRootKey root, const QString &key, const QString &name, const QString &value)
{
    TLumRegistry reg(root);
    ASSERT_TRUE(reg.OpenKey(key, true));
    reg.WriteString(name, value);
}

void SetWindowsVersion(const QString &version)
{
    SetString(TLumRegistry::TRootKey::LocalMachine, u"\\Software\\Microsoft\\Windows NT\\CurrentVersion"_s,
              u"CurrentVersion"_s, version);
}

// Each test gets a fresh fixture, and so its own home folder. The registry values use
// %USERPROFILE%, which the tests expect to expand to m_home.Path().
class WindowsMailStoreTest : public ::testing::Test
{
protected:
    // A store below `root`: folders of .eml files (named by subject), winmail.fol files of every
    // form, a directory whose messages all lie in a sub-directory, and directories without any.
    void MakeStore(const QString &root)
    {
        // mkpath also creates the parents, so "Archive/2011" brings "Archive" into being. The
        // assertions return from the lambda only, which is why it must return void.
        auto eml = [&](const QString &dir, const QStringList &subjects) {
            ASSERT_TRUE(QDir().mkpath(root + u'/' + dir));
            for (const QString &s : subjects)
                LumTest::WriteFileBytes(root + u'/' + dir + u'/' + s + u".eml"_s, Eml(s));
        };
        eml(u"Inbox"_s, {u"i1"_s, u"i2"_s, u"i3"_s});
        LumTest::WriteFileBytes(root + u"/Inbox/winmail.fol"_s,
                                Fol(Units("Posteingang") + QByteArray(2, '\0')));
        // Three files that must not be taken for messages: "i4.eml.bak" contains a readable mail,
        // so accepting it would add the subject "bak" to the results.
        LumTest::WriteFileBytes(root + u"/Inbox/desktop.ini"_s, "[x]");
        LumTest::WriteFileBytes(root + u"/Inbox/i4.eml.bak"_s, Eml(u"bak"_s));
        LumTest::WriteFileBytes(root + u"/Inbox/note.msg"_s, "not here");
        eml(u"Sent Items"_s, {u"s1"_s});
        // This name has no closing zero unit and ends with the file.
        LumTest::WriteFileBytes(root + u"/Sent Items/winmail.fol"_s, Fol(Units("Gesendet")));
        eml(u"Drafts"_s, {u"d1"_s});
        // At 20 bytes the file has no name at offset 44, so the folder has to fall back to its
        // directory name, "Drafts".
        LumTest::WriteFileBytes(root + u"/Drafts/winmail.fol"_s, QByteArray(20, 'x'));
        // "Archive" holds no message itself but must still be listed, as the parent of "2011".
        eml(u"Archive/2011"_s, {u"a1"_s, u"a2"_s});
        // The upper-case file name checks that the lookup ignores case even on a case-sensitive
        // file system.
        LumTest::WriteFileBytes(root + u"/Archive/WINMAIL.FOL"_s, Fol(Units("Archiv")));
        // This and the next two directories contain no .eml file at any depth, so none of them may
        // appear in the tree.
        ASSERT_TRUE(QDir().mkpath(root + u"/Empty"_s));
        ASSERT_TRUE(QDir().mkpath(root + u"/Deleted Items/Nothing"_s));
        LumTest::WriteFileBytes(root + u"/Other/readme.txt"_s, "text");
    }

    // Flattens the tree to one "shown path -> directory path" string for each node, in the tree's
    // own order, so that a single comparison covers names, nesting and sorting. The root node has
    // an empty directory path.
    static QStringList Listing(const TLumFoldersTree &tree)
    {
        QStringList out;
        for (TLumFolderNode *n = tree.GetFirst(); n; n = tree.GetNext(n))
            out << n->Info().FolderPath + u" -> "_s + n->Info().FolderPathHD;
        return out;
    }

    // Every subject written below the job's target folder.
    QStringList RunJob(TSourceTargetItem kind, int rangeCount = 0, QStringList *progress = nullptr)
    {
        const QString out = m_home.Path() + u"/out"_s;
        // A test may run more than one job in the same home, and files left from an earlier run
        // would be counted as results.
        QDir(out).removeRecursively();
        QDir().mkpath(out);
        TLumActionJob job;
        // Both store kinds derive from this class, so one helper serves them. A kind of another
        // class gives null, which is handled by hand because ASSERT macros cannot be used in a
        // function that returns a value.
        auto *source = dynamic_cast<TLumSourceMailWindowsMailStore *>(job.GetChild(job.AddChild(kind)));
        EXPECT_NE(source, nullptr);
        if (!source)
            return {};
        // A count of 0 leaves the filter off and the whole store is read. With 10, the range
        // starts at message 1 and covers messages 1 to 10.
        if (rangeCount > 0) {
            source->SourceOptions.Filters.Range.Enabled = true;
            source->SourceOptions.Filters.Range.Start = 1;
            source->SourceOptions.Filters.Range.Range = rangeCount;
        }
        if (!LumTest::ChooseWholeTree(*source))
            return {};
        auto *target = LumTest::AddEmlTarget(*source, out);
        // Set before StartJob so that no call is missed. Entries have the form "index:subject",
        // such as "1:m01".
        if (progress)
            job.OnProgress = [&](TLumActionBase *, int index, const QString &, const QString &subject,
                                 TRunningStatus) { *progress << QString::number(index) + u':' + subject; };
        job.StartJob();
        EXPECT_EQ(source->Log().ErrorsCount(), 0);
        QStringList subjects;
        // The results are read back from the written files rather than from the job's own account,
        // which also proves that each file parses as a message.
        QDirIterator it(out, {u"*.eml"_s}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            TLumMailMessage message;
            EXPECT_TRUE(message.LoadMIME(it.next()));
            subjects << message.Headers.Subject;
        }
        // QDirIterator promises no order, so sorting is what makes the lists comparable.
        subjects.sort();
        // The target's count of saved messages must match the files really found on disk.
        EXPECT_EQ(target->Log().Saved(), subjects.size());
        return subjects;
    }

    LumTest::TScopedUserHome m_home;
    LumTest::TScopedTimeZoneBias m_bias{0};
};

// Sorted, because RunJob returns its subjects sorted: two from Archive/2011, one from Drafts,
// three from Inbox and one from Sent Items.
const QStringList kAllSubjects{u"a1"_s, u"a2"_s, u"d1"_s, u"i1"_s, u"i2"_s, u"i3"_s, u"s1"_s};

// The steps build on each other: values and directories set early stay in place, and later checks
// depend on them. The first four need a registry without any of these keys.
TEST_F(WindowsMailStoreTest, InstalledChecksAndDefaultRoots)
{
    EXPECT_FALSE(IsWindowsLiveMailInstalled());
    EXPECT_FALSE(IsWindowsMailInstalled());
    EXPECT_EQ(TLumSourceMailWindowsLiveMail::GetDefaultStorageRoot(), QString());
    EXPECT_EQ(TLumSourceMailWindowsMail::GetDefaultStorageRoot(), QString());

    const QString home = m_home.Path();
    ASSERT_TRUE(QDir().mkpath(home + u"/AppData/Local/Microsoft/Windows Live Mail"_s));
    // The result shows three conversions: the variable is expanded, backslashes become slashes and
    // a closing slash is added.
    SetString(TLumRegistry::TRootKey::CurrentUser, u"\\Software\\Microsoft\\Windows Live Mail"_s,
              u"Store Root"_s, u"%USERPROFILE%\\AppData\\Local\\Microsoft\\Windows Live Mail"_s);
    EXPECT_TRUE(IsWindowsLiveMailInstalled());
    EXPECT_EQ(TLumSourceMailWindowsLiveMail::GetDefaultStorageRoot(),
              home + u"/AppData/Local/Microsoft/Windows Live Mail/"_s);
    // A root is returned only if its directory exists, and an unknown variable, tried next, gives
    // an empty result too.
    SetString(TLumRegistry::TRootKey::CurrentUser, u"\\Software\\Microsoft\\Windows Live Mail"_s,
              u"Store Root"_s, u"%USERPROFILE%\\gone"_s);
    EXPECT_EQ(TLumSourceMailWindowsLiveMail::GetDefaultStorageRoot(), QString());
    SetString(TLumRegistry::TRootKey::CurrentUser, u"\\Software\\Microsoft\\Windows Live Mail"_s,
              u"Store Root"_s, u"%NO_SUCH_VARIABLE_HERE%\\x"_s);
    EXPECT_EQ(TLumSourceMailWindowsLiveMail::GetDefaultStorageRoot(), QString());

    // Windows Mail: its key alone is not enough without a version of Vista or later.
    ASSERT_TRUE(QDir().mkpath(home + u"/AppData/Local/Microsoft/Windows Mail/Local Folders"_s));
    // For Windows Mail the value names the parent: "Local Folders" is appended to it, and unlike
    // Live Mail the result has no closing slash.
    SetString(TLumRegistry::TRootKey::CurrentUser, u"\\Software\\Microsoft\\Windows Mail"_s, u"Store Root"_s,
              u"%USERPROFILE%\\AppData\\Local\\Microsoft\\Windows Mail"_s);
    // The two questions are independent: the root is already found here although the program does
    // not count as installed.
    EXPECT_FALSE(IsWindowsMailInstalled()) << "no recorded version";
    EXPECT_EQ(TLumSourceMailWindowsMail::GetDefaultStorageRoot(),
              home + u"/AppData/Local/Microsoft/Windows Mail/Local Folders"_s);
    SetWindowsVersion(u"5.1"_s);
    EXPECT_FALSE(IsWindowsMailInstalled()) << "XP";
    SetWindowsVersion(u"6.0"_s);
    EXPECT_TRUE(IsWindowsMailInstalled()) << "Vista";
    EXPECT_EQ(TLumSourceMailWindowsMail::GetDefaultStorageRoot(),
              home + u"/AppData/Local/Microsoft/Windows Mail/Local Folders"_s);

    // From Windows 8 on: the mail app's folder below the packages, the first entry at each level.
    SetWindowsVersion(u"6.2"_s);
    // "Store Root" is still set and its directory still exists, yet from 6.2 on it is no longer
    // consulted.
    EXPECT_EQ(TLumSourceMailWindowsMail::GetDefaultStorageRoot(), QString()) << "no package yet";
    const QString packages = home + u"/AppData/Local/Packages/"_s;
    const QString liveComm
        = packages + u"microsoft.windowscommunicationsapps_8wekyb3d8bbwe/LocalState/Indexed/LiveComm/"_s;
    // The first entry goes by name, not by creation: "b-account" is made first but "a-account"
    // wins, and below it "120712-0049" sorts before "130" because '2' precedes '3'.
    // "Microsoft.Other_1" must be passed over as a different package.
    for (const QString &dir :
         QStringList{packages + u"Microsoft.Other_1"_s, liveComm + u"b-account/120"_s,
                     liveComm + u"a-account/120712-0049/Mail"_s, liveComm + u"a-account/130/Mail"_s})
        ASSERT_TRUE(QDir().mkpath(dir));
    EXPECT_EQ(TLumSourceMailWindowsMail::GetDefaultStorageRoot(),
              liveComm + u"a-account/120712-0049/Mail/"_s);
    EXPECT_TRUE(IsWindowsMailInstalled());
}

TEST_F(WindowsMailStoreTest, WindowsLiveMailStoreListedAndReadThroughAJob)
{
    const QString root = m_home.Path() + u"/WLM"_s;
    MakeStore(root);
    SetString(TLumRegistry::TRootKey::CurrentUser, u"\\Software\\Microsoft\\Windows Live Mail"_s,
              u"Store Root"_s, u"%USERPROFILE%\\WLM"_s);
    TLumSourceMailWindowsLiveMail source;
    QStringList seen;
    // Records each directory reported during the listing, relative to the store, to show that
    // "Empty" is visited even though the tree leaves it out.
    source.OnStatus = [&](TLumActionBase *, const QString &status, const QString &path) {
        seen << status + u' ' + QDir(root).relativeFilePath(path);
    };
    TLumFoldersTree tree;
    ASSERT_TRUE(source.LoadFolders(tree, source.SourceOptions, false));
    EXPECT_EQ(Listing(tree),
              (QStringList{u"Windows Live Mail -> "_s, u"Windows Live Mail\\Archive -> Archive"_s,
                           u"Windows Live Mail\\Archive\\2011 -> Archive\\2011"_s,
                           u"Windows Live Mail\\Drafts -> Drafts"_s, u"Windows Live Mail\\Inbox -> Inbox"_s,
                           u"Windows Live Mail\\Sent Items -> Sent Items"_s}))
        << "directory names, not the winmail.fol names; directories without .eml files left out";
    EXPECT_TRUE(seen.contains(u"Adding folder Empty"_s));
    EXPECT_TRUE(seen.contains(u"Adding folder Archive/2011"_s));
    // Connecting takes the root from the registry again and stores it with a closing slash.
    ASSERT_TRUE(source.InitializeExtraction());
    EXPECT_EQ(source.StoreRoot, root + u'/');

    // The job creates a source of its own, so nothing loaded into `source` above carries over to
    // it.
    EXPECT_EQ(RunJob(TSourceTargetItem::stiMailSrcWindowsLiveMail), kAllSubjects);
}

TEST_F(WindowsMailStoreTest, WindowsMailStoreListedWithItsNamesAndReadThroughAJob)
{
    // The directory must be called "Local Folders", since the source appends that to the "Store
    // Root" value set below.
    const QString root = m_home.Path() + u"/WinMail/Local Folders"_s;
    MakeStore(root);
    SetWindowsVersion(u"6.1"_s);
    SetString(TLumRegistry::TRootKey::CurrentUser, u"\\Software\\Microsoft\\Windows Mail"_s, u"Store Root"_s,
              u"%USERPROFILE%\\WinMail"_s);
    TLumSourceMailWindowsMail source;
    TLumFoldersTree tree;
    ASSERT_TRUE(source.LoadFolders(tree, source.SourceOptions, false));
    // Siblings are ordered by the shown name: "Gesendet" (Sent Items) comes before "Posteingang"
    // (Inbox), the reverse of their directory order. "2011" has no winmail.fol and keeps its
    // directory name.
    EXPECT_EQ(
        Listing(tree),
        (QStringList{u"Windows Mail -> "_s, u"Windows Mail\\Archiv -> Archive"_s,
                     u"Windows Mail\\Archiv\\2011 -> Archive\\2011"_s, u"Windows Mail\\Drafts -> Drafts"_s,
                     u"Windows Mail\\Gesendet -> Sent Items"_s, u"Windows Mail\\Posteingang -> Inbox"_s}));
    EXPECT_EQ(RunJob(TSourceTargetItem::stiMailSrcWindowsMail), kAllSubjects);

    // A custom location reads the same store; one that does not exist connects to nothing.
    TLumSourceMailWindowsMail custom;
    // A custom folder is the store itself, so nothing is appended to it and the registry value
    // plays no part.
    custom.SourceOptions.SourceLocation = TSourceLocation::slCustomLocation;
    custom.SourceOptions.Folder = root;
    ASSERT_TRUE(custom.InitializeExtraction());
    EXPECT_EQ(custom.StoreRoot, root + u'/');
    custom.SourceOptions.Folder = m_home.Path() + u"/nowhere"_s;
    EXPECT_FALSE(custom.InitializeExtraction());
    TLumFoldersTree none;
    // Listing a missing store still succeeds and yields just the root node, whereas
    // InitializeExtraction reports the failure.
    ASSERT_TRUE(custom.LoadFolders(none, custom.SourceOptions, false));
    EXPECT_EQ(Listing(none), QStringList{u"Windows Mail -> "_s});

    TLumMailMessage message;
    // This works even though the last InitializeExtraction failed, because the full path needs no
    // store root.
    ASSERT_TRUE(custom.DownloadMessage(root + u"/Inbox/i2.eml"_s, message));
    EXPECT_EQ(message.Headers.Subject, u"i2"_s) << "the key is the file's path";
}

TEST_F(WindowsMailStoreTest, RangeOfTheFirstTenStopsAfterTheTenthMessageFile)
{
    const QString root = m_home.Path() + u"/WLM"_s;
    ASSERT_TRUE(QDir().mkpath(root + u"/Inbox"_s));
    // Two-digit numbers make name order equal to number order; unpadded, "m10" would sort before
    // "m2". The .txt neighbours must not use up places in the range.
    for (int n = 1; n <= 14; ++n) {
        LumTest::WriteFileBytes(root + u"/Inbox/m%1.eml"_s.arg(n, 2, 10, QChar(u'0')),
                                Eml(u"m%1"_s.arg(n, 2, 10, QChar(u'0'))));
        LumTest::WriteFileBytes(root + u"/Inbox/m%1.txt"_s.arg(n, 2, 10, QChar(u'0')), "other");
    }
    SetString(TLumRegistry::TRootKey::CurrentUser, u"\\Software\\Microsoft\\Windows Live Mail"_s,
              u"Store Root"_s, root);
    QStringList expected;
    for (int n = 1; n <= 10; ++n)
        expected << u"m%1"_s.arg(n, 2, 10, QChar(u'0'));
    QStringList progress;
    EXPECT_EQ(RunJob(TSourceTargetItem::stiMailSrcWindowsLiveMail, 10, &progress), expected);
    // The eleventh file only reports progress, and the listing ends there.
    QStringList expectedProgress;
    // For n = 1 this gives "1:m01", the index followed by the subject.
    for (int n = 1; n <= 10; ++n)
        expectedProgress << u"%1:m%2"_s.arg(n).arg(n, 2, 10, QChar(u'0'));
    // The index stays at 10 and the subject is empty. Files twelve to fourteen report nothing,
    // which shows that the listing really stopped instead of skipping them one by one.
    expectedProgress << u"10:"_s;
    EXPECT_EQ(progress, expectedProgress);
}

} // namespace
