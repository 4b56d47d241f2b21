// Outlook Express identities from the registry, an identity's store read as a folder tree and
// through jobs into message files, the single-dbx source, and a folder file the mail program
// holds open read from a private copy.
#include "LumDbxWriter.h"
#include "LumRegistry.h"
#include "LumStoreJob.h"
#include "LumTestSupport.h"
#include "LumTestTimeZone.h"
#include "uLumActionJob.h"
#include "uLumActionLog.h"
#include "uLumDbxItemReader.h"
#include "uLumHeadersList.h"
#include "uLumMailMessage.h"
#include "uLumMessageName.h"
#include "uLumOEIdentity.h"
#include "uLumSourceDbx.h"
#include "uLumSourceOutlookExpress.h"
#include "uLumSubsFileNames.h"
#include "uLumTargetSingleFiles.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>
#include <stdexcept>
#include <sys/stat.h>

using namespace Lum;
using namespace LumTest;
using namespace Qt::StringLiterals;

namespace {

using LumPlatform::TLumRegistry;

// Builds message n of a folder, with the same bytes on each call, so a test can rebuild the
// original from the subject of a written file. Seconds are 10 + n, which stays a valid time up to
// n = 49. The body grows by eight lines per n: message 0 has none of them, message 8 has 64.
QByteArray Eml(const QByteArray &folder, int n)
{
    QByteArray body = "Body of " + folder + " " + QByteArray::number(n) + "\r\n";
    for (int line = 0; line < 8 * n; ++line)
        body += "Line " + QByteArray::number(line) + " of a message long enough for several blocks\r\n";
    // The byte 0xE9 is "é" in windows-1252, the charset named in the header; it shows whether the
    // text was decoded with it.
    body += "Caf\xE9\r\n";
    return "From: Ann Example <ann@example.com>\r\nTo: bob@example.org\r\nSubject: " + folder + " "
        + QByteArray::number(n) + "\r\nDate: Sat, 6 Jul 2024 10:20:" + QByteArray::number(10 + n)
        + " +0000\r\nMessage-ID: <" + folder + QByteArray::number(n)
        + "@example.com>\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=windows-1252\r\n\r\n"
        + body;
}

// Fills the index fields of each record with the values that its text has in the headers. They
// have to agree, since the listing takes its id from the record and a test compares it with the id
// of the message's own headers.
std::vector<TDbxTestMessage> Folder(const QByteArray &name, int count)
{
    std::vector<TDbxTestMessage> out;
    for (int n = 0; n < count; ++n) {
        TDbxTestMessage m;
        m.Text = Eml(name, n);
        m.MessageId = "<" + name + QByteArray::number(n) + "@example.com>";
        m.Subject = name + " " + QByteArray::number(n);
        m.SenderName = "Ann Example";
        m.SenderAddress = "ann@example.com";
        // Summer: a season other than the run's must not move the id.
        m.SendTime = TDbxWriter::FileTime(2024, 7, 6, 10, 20, 10 + n);
        out.push_back(m);
    }
    return out;
}

// Includes sub-folders and hidden files, so unexpected output is found as well. Directory order is
// not defined, hence the sort.
QStringList FilesUnder(const QString &folder)
{
    QStringList out;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << it.next();
    out.sort();
    return out;
}

// A failing ASSERT leaves just this function, not the calling test, which goes on without the
// value.
void SetValue(const QString &key, const QString &name, const QString &value,
              TLumRegistry::TRootKey root = TLumRegistry::TRootKey::CurrentUser)
{
    TLumRegistry registry(root);
    ASSERT_TRUE(registry.OpenKey(key, true));
    registry.WriteString(name, value);
}

// An identity whose "Outlook Express" key has the version sub-keys `versions`, each with a
// "Store Root" that names the version.
void AddIdentity(const QString &id, const QString &user, const QStringList &versions,
                 const QString &storeRoot = QString())
{
    // With user "Ann" and version "5.0" the default store root is "%USERPROFILE%\Stores\Ann-5.0",
    // so the expected path tells which version was chosen. A given storeRoot is used for all
    // versions alike. An empty version list leaves an identity with a user name and no store.
    SetValue(u"\\Identities\\"_s + id, u"Username"_s, user);
    for (const QString &v : versions)
        SetValue(u"\\Identities\\"_s + id + u"\\Software\\Microsoft\\Outlook Express\\"_s + v,
                 u"Store Root"_s,
                 storeRoot.isEmpty() ? u"%USERPROFILE%\\Stores\\"_s + user + u'-' + v : storeRoot);
}

// ---- Identities

struct TIdentityCase
{
    // Free text with blanks and punctuation; the name function at the end of the table turns it
    // into a valid test name.
    const char *name;
    // "id|user|version;version"
    QStringList identities;
    // "user=store below the home folder"
    QStringList expected;
};

void PrintTo(const TIdentityCase &c, std::ostream *os)
{
    *os << c.name;
}

class IdentityCases : public ::testing::TestWithParam<TIdentityCase>
{
};

TEST_P(IdentityCases, AreListedByName)
{
    // Has to come before the first registry write. The "none" case relies on a new home having no
    // identities.
    TScopedUserHome home;
    for (const QString &line : GetParam().identities) {
        const QStringList parts = line.split(u'|');
        // "{1}|Ann|" still splits into three parts, the last one empty. SkipEmptyParts makes that
        // an empty version list; without it there would be one version with an empty name.
        AddIdentity(parts.at(0), parts.at(1), parts.at(2).split(u';', Qt::SkipEmptyParts));
    }
    const TLumOEIdentities identities;
    QStringList listed;
    for (qsizetype i = 0; i < identities.UserNames.size(); ++i) {
        QString root = identities.StoreRoots.at(i);
        // The home folder differs from run to run, so it is replaced by "~" for the comparison.
        // What is left shows that %USERPROFILE% was resolved, backslashes became slashes and a
        // final slash was added.
        if (root.startsWith(home.Path()))
            root = u"~"_s + root.mid(home.Path().size());
        listed << identities.UserNames.at(i) + u'=' + root;
    }
    EXPECT_EQ(listed, GetParam().expected);
    QStringList names;
    LoadIdentities(names);
    // The second way to get the names must give the same list in the same order.
    EXPECT_EQ(names, identities.UserNames);
}

// Of two names that differ just in case, the first key's is kept. Versions are compared as
// numbers: 10 beats 9, which a text comparison would order the other way. Names are sorted by
// character code, so "Zeta" (Z is 0x5A) stands before "beta" (b is 0x62).
INSTANTIATE_TEST_SUITE_P(
    Table, IdentityCases,
    ::testing::Values(
        TIdentityCase{"none", {}, {}},
        TIdentityCase{
            "same user name once", {u"{1}|Main|5.0"_s, u"{2}|MAIN|5.0"_s}, {u"Main=~/Stores/Main-5.0/"_s}},
        TIdentityCase{"six before five", {u"{1}|Ann|5.0;6.0"_s}, {u"Ann=~/Stores/Ann-6.0/"_s}},
        TIdentityCase{"ten before nine", {u"{1}|Ann|9;10"_s}, {u"Ann=~/Stores/Ann-10/"_s}},
        TIdentityCase{"a comma as separator", {u"{1}|Ann|5,5;5,0"_s}, {u"Ann=~/Stores/Ann-5,5/"_s}},
        TIdentityCase{"no version key", {u"{1}|Ann|"_s}, {u"Ann="_s}},
        TIdentityCase{"ordinal: Alpha before beta",
                      {u"{1}|beta|5.0"_s, u"{2}|Alpha|5.0"_s},
                      {u"Alpha=~/Stores/Alpha-5.0/"_s, u"beta=~/Stores/beta-5.0/"_s}},
        TIdentityCase{"ordinal: Zeta before beta",
                      {u"{1}|beta|5.0"_s, u"{2}|Zeta|5.0"_s},
                      {u"Zeta=~/Stores/Zeta-5.0/"_s, u"beta=~/Stores/beta-5.0/"_s}}),
    [](const ::testing::TestParamInfo<TIdentityCase> &info) {
        // GoogleTest allows letters, digits and underscores in a test name: "ordinal: Zeta before
        // beta" becomes "ordinal_Zeta_before_beta". Two case names must not become equal this way.
        QString name = QString::fromLatin1(info.param.name);
        name.replace(u' ', u'_').remove(u':').remove(u',');
        return name.toStdString();
    });

TEST(OutlookExpressIdentity, RootFolderByNameAndTheInstalledCheck)
{
    TScopedUserHome home;
    EXPECT_EQ(TLumSourceMailOutlookExpress::GetIdentityRootFolder(u"Ann"_s), QString()) << "no identity";
    AddIdentity(u"{1}"_s, u"Ann"_s, {u"5.0"_s});
    AddIdentity(u"{2}"_s, u"Bob"_s, {u"5.0"_s});
    const QString stores = home.Path() + u"/Stores/"_s;
    // Blanks around the name and its case do not matter.
    EXPECT_EQ(TLumSourceMailOutlookExpress::GetIdentityRootFolder(u"  bob "_s), stores + u"Bob-5.0/"_s);
    // An unknown name falls back to an existing identity, here Ann, instead of giving an empty
    // path. A caller cannot tell from the result that the name was wrong.
    EXPECT_EQ(TLumSourceMailOutlookExpress::GetIdentityRootFolder(u"nobody"_s), stores + u"Ann-5.0/"_s);

    // Undetermined counts as installed; so do XP and older; Server 2003 and later do not.
    EXPECT_TRUE(IsOutlookExpressInstalled());
    const QString key = u"\\Software\\Microsoft\\Windows NT\\CurrentVersion"_s;
    const auto machine = TLumRegistry::TRootKey::LocalMachine;
    // The steps build on one another, as each value stays in the registry until it is overwritten.
    // Here there is a version but still no ProductName.
    SetValue(key, u"CurrentVersion"_s, u"5.1"_s, machine);
    EXPECT_TRUE(IsOutlookExpressInstalled());
    SetValue(key, u"ProductName"_s, u"Windows Server 2003"_s, machine);
    SetValue(key, u"CurrentVersion"_s, u"5.2"_s, machine);
    EXPECT_FALSE(IsOutlookExpressInstalled());
    SetValue(key, u"ProductName"_s, u"Windows Vista"_s, machine);
    SetValue(key, u"CurrentVersion"_s, u"6.0"_s, machine);
    EXPECT_FALSE(IsOutlookExpressInstalled());
}

// ---- A store

class OutlookExpressStoreTest : public ::testing::Test
{
protected:
    // Prepares two identities and one store on disk. Bob's store folder is never created, so a
    // source that picked the wrong identity would find nothing to read.
    void SetUp() override
    {
        m_store = m_home.Path() + u"/Stores/Ann"_s;
        m_out = m_home.Path() + u"/out"_s;
        QDir().mkpath(m_store);
        QDir().mkpath(m_out);
        AddIdentity(u"{1}"_s, u"Bob"_s, {u"5.0"_s}, u"%USERPROFILE%\\Stores\\Bob"_s);
        AddIdentity(u"{2}"_s, u"Ann"_s, {u"5.0"_s, u"6.0"_s}, u"%USERPROFILE%\\Stores\\Ann"_s);
        TDbxWriter writer;
        // With three entries to a node, the nine Inbox messages cannot fit in one, so the reader
        // has to walk an index of several nodes.
        writer.EntriesPerNode = 3;
        // Each row is id, parent id, name and file. Besides normal folders there are stray blanks
        // around "2011", a folder whose file does not exist, a parent 99 that is not in the list,
        // and a file path that leaves the store folder.
        const std::vector<TDbxTestFolder> folders = {
            {0, 0, "Outlook Express", ""},          {1, 0, "Local Folders", ""},
            {2, 1, "Inbox", "Inbox.dbx"},           {3, 2, "2011 ", " 2011.dbx"},
            {4, 1, "Sent Items", "Sent Items.dbx"}, {5, 1, "Never Opened", "Never Opened.dbx"},
            {6, 99, "Orphan", "Orphan.dbx"},        {7, 1, "Outside", "..\\Outside.dbx"},
        };
        WriteFileBytes(m_store + u"/Folders.dbx"_s, writer.FoldersFile(folders));
        // Nine messages, of which 2, 5 and 7 are spoilt below; 0, 1, 3, 4, 6 and 8 remain to be
        // handed on.
        m_inbox = Folder("Inbox", 9);
        // Never handed on: flag bit 0 clear, and a record that says nothing.
        m_inbox[2].Flags = 0x80;
        // The record is reset to its defaults and gets back just its text, so the message is in
        // the file while its index entry carries no details.
        m_inbox[5] = TDbxTestMessage();
        m_inbox[5].Text = Eml("Inbox", 5);
        m_inbox[5].Size = 0;
        m_inbox[7].Deleted = true;
        // The folder list calls this file "Inbox.dbx". On a case-sensitive file system it is found
        // only if the reader compares names without regard to case.
        WriteFileBytes(m_store + u"/INBOX.DBX"_s, writer.FolderFile(m_inbox));
        WriteFileBytes(m_store + u"/2011.dbx"_s, writer.FolderFile(Folder("2011", 5)));
        WriteFileBytes(m_store + u"/Sent Items.dbx"_s, writer.FolderFile(Folder("Sent", 4)));
        WriteFileBytes(m_store + u"/Orphan.dbx"_s, writer.FolderFile(Folder("Orphan", 2)));
        // This file exists and is readable, so its absence from the job's output comes from the
        // path check and not from a missing file.
        WriteFileBytes(m_home.Path() + u"/Stores/Outside.dbx"_s, writer.FolderFile(Folder("Outside", 2)));
    }

    // The subjects every run must hand on: not the three Inbox records left out above.
    static QStringList Expected()
    {
        // 6 from the Inbox, 5 from 2011 and 4 from Sent Items, 15 in all. Sorted like the list
        // from CheckWritten, because the order of the files says nothing about the order of the
        // messages.
        QStringList out;
        for (int n : {0, 1, 3, 4, 6, 8})
            out << u"Inbox %1"_s.arg(n);
        for (int n = 0; n < 5; ++n)
            out << u"2011 %1"_s.arg(n);
        for (int n = 0; n < 4; ++n)
            out << u"Sent %1"_s.arg(n);
        out.sort();
        return out;
    }

    // Gives one line per folder in the order of the tree walk, so a single comparison covers
    // structure, order and file names.
    static QStringList Listing(const TLumFoldersTree &tree)
    {
        QStringList out;
        for (TLumFolderNode *n = tree.GetFirst(); n; n = tree.GetNext(n))
            out << n->Info().FolderPath + u" -> "_s + n->Info().FolderFile;
        return out;
    }

    // Every message file the job wrote, checked against the message it came from.
    QStringList CheckWritten()
    {
        QStringList subjects;
        // The path runs backwards: a written file's subject, such as "Inbox 3", names the folder
        // and number from which Eml rebuilds the original. The names passed to Folder must
        // therefore be single words, which is why Sent Items uses "Sent".
        for (const QString &file : FilesUnder(m_out)) {
            TLumMailMessage written;
            EXPECT_TRUE(written.LoadMIME(file));
            const QStringList words = written.Headers.Subject.split(u' ');
            subjects << written.Headers.Subject;
            TLumMailMessage original;
            // value() gives an empty string when a word is missing, so an unexpected subject ends
            // in a failed comparison and not in an access out of range.
            EXPECT_TRUE(original.LoadMIMEFromBytes(Eml(words.value(0).toLatin1(), words.value(1).toInt())));
            EXPECT_EQ(written.TextPart, original.TextPart) << file.toStdString();
            // Two texts decoded wrongly in the same way would be equal; this checks for the real
            // letter.
            EXPECT_TRUE(written.TextPart.contains(u"Caf\u00E9"_s));
            EXPECT_EQ(written.Headers.UniqueId(), original.Headers.UniqueId());
        }
        subjects.sort();
        return subjects;
    }

    // Declared first, so it is constructed before the other members and destroyed after them.
    TScopedUserHome m_home;
    TScopedTimeZoneBias m_bias{-120};
    QString m_store, m_out;
    std::vector<TDbxTestMessage> m_inbox;
};

TEST_F(OutlookExpressStoreTest, TheIdentitysStoreIsListedAsAFolderTree)
{
    TLumSourceMailOutlookExpress source;
    // Written in lower case; the identity is registered as "Ann".
    source.SourceOptions.ProfileName = u"ann"_s;
    TLumFoldersTree tree;
    std::vector<QString> added;
    source.OnStatus = [&](TLumActionBase *, const QString &status, const QString &text) {
        if (status == u"Adding folder"_s)
            added.push_back(text);
    };
    ASSERT_TRUE(source.LoadFolders(tree, source.SourceOptions, false));
    // 2011 hangs below the Inbox, its parent, without the stray blanks. Siblings come by name:
    // Sent Items is last although its row precedes Never Opened and Outside. The folder outside
    // the store is listed here and is left out only when messages are extracted.
    EXPECT_EQ(Listing(tree),
              (QStringList{
                  u"Outlook Express -> "_s,
                  u"Outlook Express\\Local Folders -> "_s,
                  u"Outlook Express\\Local Folders\\Inbox -> Inbox.dbx"_s,
                  u"Outlook Express\\Local Folders\\Inbox\\2011 -> 2011.dbx"_s,
                  u"Outlook Express\\Local Folders\\Never Opened -> Never Opened.dbx"_s,
                  u"Outlook Express\\Local Folders\\Outside -> ..\\Outside.dbx"_s,
                  u"Outlook Express\\Local Folders\\Sent Items -> Sent Items.dbx"_s,
              }))
        << "the orphan without children is dropped";
    // One status call for each of the eight rows, the later dropped orphan included, while the
    // tree has seven folders.
    EXPECT_EQ(added.size(), 8u);

    TLumSourceMailOutlookExpress none;
    none.SourceOptions.SourceLocation = TSourceLocation::slCustomLocation;
    none.SourceOptions.Folder = m_home.Path() + u"/nowhere"_s;
    TLumFoldersTree empty;
    EXPECT_FALSE(none.LoadFolders(empty, none.SourceOptions, false));
    EXPECT_FALSE(none.InitializeExtraction());
    // A folder made of blanks counts as no folder.
    none.SourceOptions.Folder = u"  "_s;
    EXPECT_FALSE(none.InitializeExtraction());
}

TEST_F(OutlookExpressStoreTest, AJobWritesEveryMessageOfTheIdentityAsAMessageFile)
{
    TLumActionJob job;
    auto *source = dynamic_cast<TLumSourceMailOutlookExpress *>(
        job.GetChild(job.AddChild(TSourceTargetItem::stiMailSrcOutlookExpress)));
    ASSERT_NE(source, nullptr);
    source->SourceOptions.ProfileName = u"Ann"_s;
    ASSERT_TRUE(LumTest::ChooseWholeTree(*source));
    LumTest::AddEmlTarget(*source, m_out);
    const QString jobFile = m_home.Path() + u"/oe.job"_s;
    // The job is saved and a second object loaded from the file does the work, so the source's
    // settings, the chosen folders and the target all have to survive the round trip.
    job.SaveToFile(jobFile);

    TLumActionJob saved;
    ASSERT_TRUE(saved.LoadFromFile(jobFile));
    saved.StartJob();
    // Taken from the job that ran: the source is its first child, and the target is the first
    // child of that.
    auto *ran = dynamic_cast<TLumTargetMailSingleFiles *>(saved.GetChild(0)->GetChild(0));
    ASSERT_NE(ran, nullptr);
    EXPECT_EQ(ran->Log().Saved(), Expected().size());
    EXPECT_EQ(CheckWritten(), Expected()) << "nothing of the folder outside the store";
    // Never Opened has no file on disk, and Outside is passed over; neither counts as an error.
    EXPECT_EQ(saved.GetChild(0)->Log().ErrorsCount(), 0);
}

TEST_F(OutlookExpressStoreTest, TheDbxSourceReadsOneFileThroughAJob)
{
    TLumActionJob job;
    auto *source
        = dynamic_cast<TLumSourceMailDbx *>(job.GetChild(job.AddChild(TSourceTargetItem::stiMailSrcDbx)));
    ASSERT_NE(source, nullptr);
    // A file given directly, without an identity or a folder list; the source shows it as a tree
    // with the single folder "Dbx".
    source->SourceOptions.Filename = m_store + u"/2011.dbx"_s;
    TLumFoldersTree tree;
    ASSERT_TRUE(source->LoadFolders(tree, source->SourceOptions, false));
    ASSERT_EQ(tree.Count(), 1);
    EXPECT_EQ(tree.GetFirst()->Info().FolderPath, u"Dbx"_s);
    // Marks the folder for processing before the tree is handed to SourceFolders, from which the
    // job takes its folders.
    tree.GetFirst()->Info().ProcessFolder = true;
    source->SourceFolders.Assign(tree);
    auto *target = dynamic_cast<TLumTargetMailSingleFiles *>(
        source->GetChild(source->AddChild(TSourceTargetItem::stiMailTarSingleFiles)));
    target->Options.TargetFolder = m_out;
    target->Options.TargetFileFormat = TFileFormat::ffSfEml;
    job.StartJob();
    EXPECT_EQ(CheckWritten(), (QStringList{u"2011 0"_s, u"2011 1"_s, u"2011 2"_s, u"2011 3"_s, u"2011 4"_s}));
}

// The listing's rows: the key is the offset of the message's first block, the id is the one
// the message's own headers give, whatever the season or the zone query.
TEST_F(OutlookExpressStoreTest, RowsCarryTheBlockOffsetAndTheHeadersOwnUniqueId)
{
    // Replaces the fixture's fixed bias with no value at all, which stands for a zone query
    // without an answer.
    TScopedTimeZoneBias noZone(std::nullopt);
    TLumSourceMailDbx source;
    source.SourceOptions.Filename = m_store + u"/INBOX.DBX"_s;
    TLumFoldersTree tree;
    ASSERT_TRUE(source.LoadFolders(tree, source.SourceOptions, false));
    // The same order as in the other tests that call a source without a job: load the folders,
    // initialise, set connected, then process a folder.
    ASSERT_TRUE(source.InitializeExtraction());
    source.SetConnected(true);
    source.ProcessFolder(tree.GetFirst()->Info(), TFolderProcessType::fptLoadHeaders);
    // Nine records less the three that SetUp spoilt.
    ASSERT_EQ(source.HeadersList->Count(), 6);
    for (int row = 0; row < source.HeadersList->Count(); ++row) {
        const TLumHeadersListItem &item = source.HeadersList->GetItems(row);
        TLumMailMessage message;
        // Rows carry a key as text, and DownloadMessage finds the message by it. The subject check
        // below shows that the key leads to the message of this very row.
        ASSERT_TRUE(source.DownloadMessage(item.SourceIndex, message));
        EXPECT_EQ(message.Headers.Subject, item.Subject);
        TLumMailMessage original;
        // "Inbox " has six characters, so mid(6) leaves the message number.
        ASSERT_TRUE(original.LoadMIMEFromBytes(Eml("Inbox", item.Subject.mid(6).toInt())));
        EXPECT_EQ(item.UniqueId, original.Headers.UniqueId()) << item.Subject.toStdString();
        EXPECT_EQ(item.From, u"Ann Example"_s);
    }
    TLumMailMessage none;
    // A key that is not a number is refused with false.
    EXPECT_FALSE(source.DownloadMessage(u"x"_s, none));
}

// The mail program keeps its folder files open: such a file is read from a private copy, which
// stays for loading messages by key until the next folder and is gone with the source.
TEST_F(OutlookExpressStoreTest, ALockedFolderFileIsReadFromAPrivateCopyKeptUntilTheNextFolder)
{
    // Held by pointer so that the test can end the source's life and then look for the copy.
    auto source = std::make_unique<TLumSourceMailOutlookExpress>();
    source->SourceOptions.ProfileName = u"Ann"_s;
    const QString tempDir = GetWindowsTempDir();
    // Every file of the store is "locked"; copies in the private folder are not.
    source->Reader().Dbx.OpenFile
        = [&](QFile &file) { return file.fileName().startsWith(tempDir) && file.open(QIODevice::ReadOnly); };
    TLumFoldersTree tree;
    // Folders.dbx is locked by the same hook, so even the folder list has to be read by way of a
    // copy.
    ASSERT_TRUE(source->LoadFolders(tree, source->SourceOptions, false)) << "folders.dbx from a copy";
    EXPECT_TRUE(source->Reader().Dbx.TempCopy().isEmpty()) << "the folder list's copy goes at once";
    ASSERT_TRUE(source->InitializeExtraction());
    source->SetConnected(true);
    TLumFolderNode *inbox = tree.SearchFolderPath(u"Outlook Express\\Local Folders\\Inbox"_s);
    TLumFolderNode *sent = tree.SearchFolderPath(u"Outlook Express\\Local Folders\\Sent Items"_s);
    ASSERT_TRUE(inbox && sent);

    source->ProcessFolder(inbox->Info(), TFolderProcessType::fptLoadHeaders);
    EXPECT_EQ(source->HeadersList->Count(), 6);
    // Being in use is recorded among the errors although the folder was read in full from its
    // copy.
    EXPECT_TRUE(source->Reader().Dbx.FDbxErrors.Contains(TDbxError::deDbxFileIsInUse));
    const QString copy = source->Reader().Dbx.TempCopy();
    ASSERT_FALSE(copy.isEmpty());
    EXPECT_TRUE(copy.startsWith(tempDir));
    EXPECT_EQ(source->Reader().CurrentFile, copy);
    // The keyword struct is needed because the function stat hides the type of the same name.
    struct stat st
    {
    };
    ASSERT_EQ(::stat(QFile::encodeName(copy).constData(), &st), 0);
    // Mail must not become readable for other users through the temporary folder: read and write
    // for the owner, nothing for anyone else.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // After the folder's loop, a message still loads by its key.
    TLumMailMessage message;
    // Works on the private copy, since the store's own file still refuses to open.
    ASSERT_TRUE(source->DownloadMessage(source->HeadersList->GetItems(0).SourceIndex, message));
    EXPECT_EQ(message.Headers.Subject, u"Inbox 0"_s);

    source->ProcessFolder(sent->Info(), TFolderProcessType::fptLoadHeaders);
    EXPECT_FALSE(QFileInfo::exists(copy)) << "the next folder ends the previous copy";
    const QString second = source->Reader().Dbx.TempCopy();
    ASSERT_TRUE(QFileInfo::exists(second));
    source.reset();
    EXPECT_FALSE(QFileInfo::exists(second)) << "and the source's end the last one";
}

// A folder that ends early, by an exception from the host or by an abort, leaves no copy.
TEST_F(OutlookExpressStoreTest, AFolderEndedEarlyLeavesNoCopyBehind)
{
    // The two early endings take different ways out: the exception unwinds through ProcessFolder,
    // whereas an abort lets it return normally. Both must remove the copy.
    for (const bool throws : {true, false}) {
        SCOPED_TRACE(throws ? "an exception" : "an abort");
        TLumSourceMailOutlookExpress source;
        source.SourceOptions.ProfileName = u"Ann"_s;
        const QString tempDir = GetWindowsTempDir();
        source.Reader().Dbx.OpenFile = [&](QFile &file) {
            return file.fileName().startsWith(tempDir) && file.open(QIODevice::ReadOnly);
        };
        TLumFoldersTree tree;
        ASSERT_TRUE(source.LoadFolders(tree, source.SourceOptions, false));
        ASSERT_TRUE(source.InitializeExtraction());
        source.SetConnected(true);
        QString copy;
        // The copy exists just while the folder is being read, so its path is noted here, from
        // inside the run, before the run is broken off.
        source.OnProgress = [&](TLumActionBase *, int, const QString &, const QString &, TRunningStatus) {
            copy = source.Reader().Dbx.TempCopy();
            if (throws)
                throw std::runtime_error("host failure");
            source.Abort();
        };
        TLumFolderInfo &inbox = tree.SearchFolderPath(u"Outlook Express\\Local Folders\\Inbox"_s)->Info();
        if (throws) {
            EXPECT_THROW(source.ProcessFolder(inbox, TFolderProcessType::fptLoadHeaders), std::runtime_error);
        } else {
            source.ProcessFolder(inbox, TFolderProcessType::fptLoadHeaders);
        }
        // Shows that the callback ran and a copy existed at that time; otherwise the next check
        // would hold for an empty path without testing anything.
        ASSERT_FALSE(copy.isEmpty());
        EXPECT_FALSE(QFileInfo::exists(copy));
        EXPECT_TRUE(source.Reader().Dbx.TempCopy().isEmpty());
        // The path has the spelling found on disk, INBOX.DBX, not that of the folder list.
        EXPECT_EQ(source.Reader().CurrentFile, m_store + u"/INBOX.DBX"_s) << "back to the store's own file";
    }
}

} // namespace
