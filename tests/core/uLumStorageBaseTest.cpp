/*
 * Checks how mail messages are laid out on disk by sender and found again by their unique id. The
 * first three tests exercise the folder name functions alone; the rest use a fixture that roots a
 * local storage two levels below a scoped home folder. Its Store helper loads raw MIME text into
 * one shared message, adds it to the storage and returns the id, and the tests then query the
 * storage or list the real files. The link between the two halves is the sender's CRC: it closes
 * the folder name and is also part of the id, so a lookup needs neither the address nor the
 * subject.
 */
#include "uLumStorageBase.h"

#include "LumTestPython.h"
#include "LumTestSupport.h"
#include "uLumHeaders.h"
#include "uLumMailMessage.h"
#include "uLumMessageName.h"
#include "uLumSubsFileNames.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>

#include <gtest/gtest.h>
#include <memory>

using namespace Lum;
using namespace Qt::StringLiterals;

namespace {

// Builds a complete message with CRLF line ends. The fixed default date matters: with the same
// sender and message id it gives the same unique id on a later call, which the tests for repeated
// storing depend on. The message id is repeated in the body, so messages with different ids also
// differ in content.
QByteArray MimeOf(const QString &from, const QString &subject, const QString &messageId,
                  const QString &date = u"Tue, 14 Mar 2023 10:20:30 +0000"_s)
{
    const QString text = u"From: "_s + from + u"\r\nTo: someone@example.org\r\nSubject: "_s + subject
        + u"\r\nDate: "_s + date + u"\r\nMessage-ID: <"_s + messageId
        + u">\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\nBody of "_s
        + messageId + u".\r\n"_s;
    return text.toUtf8();
}

// Every file and folder below `folder`, relative to it, sorted.
QStringList Tree(const QString &folder)
{
    QStringList names;
    // Hidden and system entries are included, so a stray dot file left by a save shows up in the
    // comparisons instead of passing unnoticed.
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        names << QDir(folder).relativeFilePath(it.next());
    // QDirIterator promises no order, so the list is sorted before tests compare it with an
    // expected list.
    names.sort();
    return names;
}

// Gives each test its own home and storage. The root lies inside an extra "outer" folder, so a
// path that climbs out of the root by one level still lands where Tree(outer) can see it. SetUp
// fixes the root before anything is stored.
class StorageLocalTest : public testing::Test
{
protected:
    void SetUp() override
    {
        outer = home.Path() + u"/outer"_s;
        root = outer + u"/storage"_s;
        storage = std::make_unique<TLumStorageLocal>();
        storage->SetRootFolder(root);
        message = std::make_unique<TLumMailMessage>();
    }

    // Loads the message and stores it; returns its unique id.
    QString Store(const QByteArray &mime)
    {
        // EXPECT is used because the ASSERT macros return without a value and cannot stand in a
        // function that returns a QString.
        EXPECT_TRUE(message->LoadMIMEFromBytes(mime));
        storage->AddMessage(*message);
        // The id comes from the message, not from the storage, so it is returned even when no file
        // was written. Callers that need a file must ask GetFileName.
        return message->Headers.UniqueId();
    }

    // Declared first and so destroyed last: the storage and the message are gone before the home
    // object ends.
    LumTest::TScopedUserHome home;
    QString outer;
    QString root;
    std::unique_ptr<TLumStorageLocal> storage;
    std::unique_ptr<TLumMailMessage> message;
};

} // namespace

TEST(StorageFolderNameTest, DomainFirstThenLocalPartAndTheAddressCrc)
{
    struct TCase
    {
        // Label for SCOPED_TRACE, so a failure inside the loop tells which row it belongs to.
        const char *name;
        QString from;
        QString address; // the parsed address whose CRC closes the name
        QString expected; // without " [CRC]"
    };
    const TCase cases[] = {
        {"plain", u"jane@example.com"_s, u"jane@example.com"_s, u"example.com@jane"_s},
        {"mixed case, display name", u"John Doe <John.Doe@Example.COM>"_s, u"john.doe@example.com"_s,
         u"example.com@john.doe"_s},
        // Characters a Windows file name refuses become "_"; the CRC keeps such senders apart.
        {"separators in a loosely read domain", u"<jane@ex|am/ple.com>"_s, u"jane@ex|am/ple.com"_s,
         u"ex_am_ple.com@jane"_s},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.name);
        QString name, address;
        ParseEmailAddress(c.from, name, address);
        // ASSERT, because the CRC checks below are computed from the expected address and mean
        // nothing if parsing gave another one.
        ASSERT_EQ(address, c.address);
        // The raw sender goes in here, display name and capitals included, while the expected CRC
        // is taken from the parsed lower-case address. Both must agree, or one sender would get
        // several folders.
        const QString folder = StorageFolderName(c.from);
        EXPECT_EQ(folder, c.expected + u" ["_s + CRC32String(c.address) + u']');
        // The CRC is the sender part of every id of this sender, and the name reads back.
        EXPECT_EQ(folder.mid(folder.size() - 9, 8), BuildUniqueId(40000, u"x@y"_s, c.from).mid(9, 8));
        // Reading back starts from the folder name alone, with the CRC suffix still attached.
        QString domain, readAddress;
        ParseStorageFolderName(folder, domain, readAddress);
        EXPECT_EQ(domain, c.expected.section(u'@', 0, 0));
        if (!c.expected.contains(u'_')) {
            EXPECT_EQ(readAddress, c.address);
        }
    }
}

TEST(StorageFolderNameTest, LongSendersStayOneFileNameWithTheirCrc)
{
    const QString local = QString(300, u'l');
    // Covers a long local part, a long domain and a name whose bytes outnumber its characters. In
    // the last case 100 letters take 200 bytes, and with the domain, the "@" and the 11 characters
    // of the CRC suffix the name comes to 223 bytes.
    const QString cases[] = {
        local + u"@example.com"_s,
        u"a@"_s + QString(120, u'd') + u".example.com"_s + QString(200, u'x') + u".com"_s,
        QString(100, QChar(0x00E9)) + u"@example.com"_s,
    };
    for (const QString &from : cases) {
        SCOPED_TRACE(from.toStdString());
        QString name, address;
        ParseEmailAddress(from, name, address);
        const QString folder = StorageFolderName(from);
        // The size is taken in UTF-8 bytes because common Linux file systems limit one name to 255
        // bytes, not characters.
        EXPECT_LE(folder.toUtf8().size(), 255);
        // The CRC covers the full address, not the shortened text, so two long senders cut to the
        // same beginning can still get different folders. Shortening must therefore leave the
        // suffix whole.
        EXPECT_TRUE(folder.endsWith(u" ["_s + CRC32String(address) + u']'));
        EXPECT_FALSE(folder.contains(u'/'));
    }
}

TEST(StorageFolderNameTest, ParseReadsDomainAndAddress)
{
    struct TCase
    {
        QString folder;
        QString domain;
        QString address;
    };
    // The text before the first "@" is the domain and the rest goes in front of it, so "a@b@c"
    // gives domain "a" and address "b@c@a". The bracketed CRC and a ".zip" after it are dropped.
    // Without an "@" the domain is empty and the whole name is returned as the address.
    const TCase cases[] = {
        {u"example.com@jane [0A1B2C3D]"_s, u"example.com"_s, u"jane@example.com"_s},
        {u"example.com@jane [0A1B2C3D].zip"_s, u"example.com"_s, u"jane@example.com"_s},
        {u"example.com@jane"_s, u"example.com"_s, u"jane@example.com"_s},
        // Only the first "@" splits.
        {u"a@b@c [0A1B2C3D]"_s, u"a"_s, u"b@c@a"_s},
        {u"stray file.txt"_s, QString(), u"stray file.txt"_s},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.folder.toStdString());
        // Both outputs start with a filler, so the row with an empty domain proves that the
        // function clears old content and does not merely leave it alone.
        QString domain = u"old"_s, address = u"old"_s;
        ParseStorageFolderName(c.folder, domain, address);
        EXPECT_EQ(domain, c.domain);
        EXPECT_EQ(address, c.address);
        EXPECT_EQ(GetEmailAddressFromFolderName(c.folder), c.address);
    }
}

TEST_F(StorageLocalTest, MessagesOfOneSenderShareTheirFolderAndLoadBack)
{
    const QByteArray first
        = MimeOf(u"Jane Roe <Jane.Roe@Example.COM>"_s, u"Quarterly: results/plan?"_s, u"1@x"_s);
    const QString id1 = Store(first);
    // The second sender is written without a display name and in lower case, yet must share the
    // folder of the first.
    const QString id2 = Store(MimeOf(u"jane.roe@example.com"_s, u"Second"_s, u"2@x"_s));
    const QString folder = u"example.com@jane.roe ["_s + CRC32String(u"jane.roe@example.com"_s) + u']';
    // The tree lists the folder itself as well as its two files. In the first file name ":", "/"
    // and "?" each become "_", so "Quarterly: results/plan?" turns into "Quarterly_
    // results_plan_".
    QStringList expected{folder, folder + u'/' + id1 + u"!-Quarterly_ results_plan_.eml"_s,
                         folder + u'/' + id2 + u"!-Second.eml"_s};
    // Which of the two files sorts first depends on their ids, so the expected list is sorted the
    // same way as the tree.
    expected.sort();
    EXPECT_EQ(Tree(root), expected);
    EXPECT_EQ(LumTest::ReadFileBytes(root + u'/' + folder + u'/' + id1 + u"!-Quarterly_ results_plan_.eml"_s),
              first);

    EXPECT_TRUE(storage->ExistMessage(id1));
    EXPECT_EQ(storage->FilenameExtension(id1), u".eml"_s);
    QString fileName;
    ASSERT_TRUE(storage->GetFileName(id2, fileName));
    EXPECT_EQ(fileName, root + u'/' + folder + u'/' + id2 + u"!-Second.eml"_s);

    TLumMailMessage loaded;
    ASSERT_TRUE(storage->LoadMessage(id1, loaded));
    EXPECT_EQ(loaded.Headers.UniqueId(), id1);
    // The subject comes back with its ":" and "/" intact, so it is read from the stored mail and
    // not from the cleaned file name.
    EXPECT_EQ(loaded.Headers.Subject, u"Quarterly: results/plan?"_s);

    // The message keeps the save options it was stored with.
    EXPECT_EQ(message->SaveOptions.TargetFolder, root);
    // AddMessage sets these options on the caller's message and leaves them there, so later code
    // that saves the same message object will find the storage's folder, sub-folder and name
    // format in it.
    EXPECT_EQ(message->SaveOptions.SubFolderStructure, TSFSubFolderStructure::sfsFromHashAddress);
    EXPECT_EQ(message->SaveOptions.Filename.Format, TSFFileNameFormat::fnfUidSubject);
    EXPECT_EQ(message->SaveOptions.Compression.CompressionMethod, TCompressionMethod::cmNone);
}

TEST_F(StorageLocalTest, NamesStayWithin64CharactersAndFindTheirId)
{
    struct TCase
    {
        const char *name;
        QString from;
        QString subject;
    };
    // The non-ASCII subject is an encoded word holding 40 characters of three UTF-8 bytes each, so
    // its decoded form is short in characters but 120 bytes long. The last row has an empty From
    // header and must still be stored and found.
    const TCase cases[] = {
        {"long subject", u"a@example.com"_s, QString(200, u's')},
        {"empty subject", u"a@example.com"_s, QString()},
        {"non-ASCII subject", u"a@example.com"_s,
         u"=?UTF-8?B?"_s + QString::fromLatin1(QString(40, QChar(0x65E5)).toUtf8().toBase64()) + u"?="_s},
        // An address with characters cleaned in names still finds its files by the message's id.
        {"separators in the sender's domain", u"<jane@ex|am/ple.com>"_s, u"Hello"_s},
        {"no sender", u""_s, u"Orphan"_s},
    };
    int n = 0;
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.name);
        // The counter gives each message its own id. Three rows share one sender, and a repeated
        // id would not be written again, so the later subjects would go untested.
        const QString id = Store(MimeOf(c.from, c.subject, u"n%1@x"_s.arg(++n)));
        QString fileName;
        ASSERT_TRUE(storage->GetFileName(id, fileName));
        const QString name = QFileInfo(fileName).fileName();
        // The id and the "!-" after it are what a lookup matches, so only the subject part may be
        // cut to reach the length limit.
        EXPECT_TRUE(name.startsWith(id + u"!-"_s));
        // QString::size counts UTF-16 units, so the limit of 64 is one of characters and not of
        // bytes, and it includes the id and the extension.
        EXPECT_LE(name.size(), 64);
        EXPECT_TRUE(name.endsWith(u".eml"_s));
        EXPECT_TRUE(IsPathInsideFolder(root, fileName));
    }
}

TEST_F(StorageLocalTest, StoredIdIsNotWrittenAgainEvenWithAnotherSubject)
{
    const QString id = Store(MimeOf(u"a@example.com"_s, u"Original"_s, u"1@x"_s));
    const QStringList before = Tree(root);
    QString fileName;
    ASSERT_TRUE(storage->GetFileName(id, fileName));
    const QByteArray bytes = LumTest::ReadFileBytes(fileName);

    // Sender, message id and date are unchanged, so the id is too: the subject has no part in it.
    // The first copy wins, keeping both its old name and its old bytes.
    EXPECT_EQ(Store(MimeOf(u"a@example.com"_s, u"Changed subject"_s, u"1@x"_s)), id);
    EXPECT_EQ(Tree(root), before);
    EXPECT_EQ(LumTest::ReadFileBytes(fileName), bytes);

    // Also when the stored copy sits in another folder of the same sender CRC.
    const QString moved = root + u"/renamed by hand ["_s + id.mid(9, 8) + u']';
    // Only the CRC in brackets survives the rename, so the lookup has to match folders by that
    // suffix and not by the full name.
    ASSERT_TRUE(QDir().rename(QFileInfo(fileName).path(), moved));
    Store(MimeOf(u"a@example.com"_s, u"Changed subject"_s, u"1@x"_s));
    // The tree held two entries, the folder and its file. A second copy would go into a newly made
    // folder and raise the count to four.
    EXPECT_EQ(Tree(root).size(), before.size());
}

TEST_F(StorageLocalTest, RootWithOrWithoutTrailingSeparatorFindsTheSameFiles)
{
    const QString id = Store(MimeOf(u"a@example.com"_s, u"S"_s, u"1@x"_s));
    QString expected;
    ASSERT_TRUE(storage->GetFileName(id, expected));
    for (const QString &setting : QStringList{root, root + u'/'}) {
        TLumStorageLocal other;
        other.SetRootFolder(setting);
        QString found;
        EXPECT_TRUE(other.GetFileName(id, found));
        // Canonical paths are compared because a root with a trailing "/" may put a doubled
        // separator in the result, which names the same file but is another string.
        EXPECT_EQ(QFileInfo(found).canonicalFilePath(), QFileInfo(expected).canonicalFilePath());
    }
}

TEST_F(StorageLocalTest, ZipPackingStoresOneArchiveHoldingTheEmlFile)
{
    struct TCase
    {
        const char *name;
        TZIPCompressionLevel level;
        TZIPEncryptionMethod method;
        QString password;
    };
    // The encryption method alone does not decide whether an archive is protected: the third row
    // has zemNone with a password and must still refuse a wrong one below.
    const TCase cases[] = {
        {"plain", TZIPCompressionLevel::zclNormal, TZIPEncryptionMethod::zemNone, QString()},
        {"stored", TZIPCompressionLevel::zclNone, TZIPEncryptionMethod::zemNone, QString()},
        {"classic encryption", TZIPCompressionLevel::zclMaximum, TZIPEncryptionMethod::zemNone, u"s3cret"_s},
        {"AES", TZIPCompressionLevel::zclFastest, TZIPEncryptionMethod::zemAes256, u"s3cret"_s},
        {"AES-128 setting", TZIPCompressionLevel::zclNormal, TZIPEncryptionMethod::zemAes128, u"s3cret"_s},
    };
    int n = 0;
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.name);
        storage->ZIP.Compress = true;
        storage->ZIP.CompressionLevel = c.level;
        storage->ZIP.EncryptionMethod = c.method;
        storage->ZIP.Password = c.password;
        ++n;
        // A new sender in each round means a new folder, which lets the listing below expect
        // exactly one file.
        const QString id = Store(MimeOf(u"zip%1@example.com"_s.arg(n), u"Packed"_s, u"z%1@x"_s.arg(n)));

        EXPECT_EQ(storage->FilenameExtension(id), u".zip"_s);
        QString fileName;
        ASSERT_TRUE(storage->GetFileName(id, fileName));
        EXPECT_EQ(QFileInfo(fileName).fileName(), id + u"!-Packed.zip"_s);
        // Only the archive: the EML file was packed elsewhere.
        EXPECT_EQ(QDir(QFileInfo(fileName).path()).entryList(QDir::Files | QDir::Hidden),
                  QStringList{id + u"!-Packed.zip"_s});
        // Python's zipfile serves as an independent reader, so the archive is not judged by the
        // library that wrote it. Entry names can be listed without a password, so the encrypted
        // rows pass through the same check.
        const QJsonValue entries = LumTest::RunPythonPeer(uR"(import json, sys, zipfile
print(json.dumps(zipfile.ZipFile(json.load(open(sys.argv[1]))[0]).namelist()))
)"_s,
                                                          fileName);
        EXPECT_EQ(entries.toArray(), QJsonArray{QJsonValue(id + u"!-Packed.eml"_s)});

        TLumMailMessage loaded;
        ASSERT_TRUE(storage->LoadMessage(id, loaded));
        EXPECT_EQ(loaded.Headers.UniqueId(), id);
        EXPECT_EQ(loaded.Headers.Subject, u"Packed"_s);
        if (!c.password.isEmpty()) {
            // The storage reads its current ZIP settings when loading, so changing the password
            // afterwards locks out archives stored earlier. The next round sets the password again
            // before storing.
            storage->ZIP.Password = u"wrong"_s;
            TLumMailMessage refused;
            EXPECT_FALSE(storage->LoadMessage(id, refused));
        }
    }
}

TEST_F(StorageLocalTest, HostileSendersStayInsideTheStorage)
{
    // The senders try parent folders, absolute paths, backslashes, reserved characters and
    // excessive length. The subject used below climbs upwards too, since it goes into the file
    // name.
    const QString cases[] = {
        u"\"../../\" <../../evil@../../example.com>"_s,
        u"<evil@example.com/../../..>"_s,
        u"/etc/passwd@example.com"_s,
        u"\"x\" <..@..>"_s,
        u"evil\\..\\..@example.com"_s,
        u"<"_s + QString(300, u'a') + u"@example.com>"_s,
        u"con:nul*?<>|@example.com"_s,
    };
    int n = 0;
    for (const QString &from : cases) {
        SCOPED_TRACE(from.toStdString());
        const QString id = Store(MimeOf(from, u"../../../etc/cron.d/x"_s, u"h%1@x"_s.arg(++n)));
        QString fileName;
        // Paths over the saving routines' whole-path limit are not stored.
        const bool longSender = from.size() > 260;
        // Only the 300-letter sender, 314 characters in all, passes the limit of 260 and is
        // expected to be missing. The other senders must be stored and found, so rejecting them is
        // not enough to pass.
        EXPECT_EQ(storage->GetFileName(id, fileName), !longSender);
        if (!fileName.isEmpty()) {
            EXPECT_TRUE(IsPathInsideFolder(root, fileName)) << fileName.toStdString();
        }
    }
    // Nothing landed beside or above the root, and inside it each folder is one level deep.
    EXPECT_EQ(Tree(outer).filter(QRegularExpression(u"^(?!storage(/|$))"_s)), QStringList());
    // A sender folder has no "/" in its relative path and a file in it has one, so a second "/"
    // would mean that a sender or subject had opened a deeper folder.
    for (const QString &entry : Tree(root))
        EXPECT_LE(entry.count(u'/'), 1) << entry.toStdString();
    for (const QString &entry : QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        EXPECT_LE(entry.toUtf8().size(), 255);
}

TEST_F(StorageLocalTest, MissingRootFindsNothingAndSettingItCreatesIt)
{
    const QString id = Store(MimeOf(u"a@example.com"_s, u"S"_s, u"1@x"_s));
    TLumStorageLocal other;
    other.SetRootFolder(outer + u"/not/yet/there"_s);
    EXPECT_TRUE(QFileInfo(outer + u"/not/yet/there"_s).isDir());
    // Removes the whole branch after it was created, leaving the storage with a root that no
    // longer exists. Lookups then have to answer with false or an empty string.
    ASSERT_TRUE(QDir(outer + u"/not"_s).removeRecursively());
    // The id is a real one that the fixture's storage holds, so the negative answer comes from the
    // missing root and not from an unknown id.
    EXPECT_FALSE(other.ExistMessage(id));
    EXPECT_EQ(other.FilenameExtension(id), QString());
    TLumMailMessage loaded;
    EXPECT_FALSE(other.LoadMessage(id, loaded));
    // Ids too short to hold a sender part find nothing either.
    EXPECT_FALSE(storage->ExistMessage(u"0123"_s));
    EXPECT_FALSE(storage->ExistMessage(QString()));
}

TEST_F(StorageLocalTest, OnlyEmlAndZipFilesWithTheIdCount)
{
    const QString id = Store(MimeOf(u"a@example.com"_s, u"S"_s, u"1@x"_s));
    QString fileName;
    ASSERT_TRUE(storage->GetFileName(id, fileName));
    const QString folder = QFileInfo(fileName).path();
    // Removes the real copy but keeps the sender folder, so the lookup still gets as far as
    // judging the files placed there next.
    ASSERT_TRUE(QFile::remove(fileName));
    // A PDF, a folder named like a message, and a name without "!" after the id are no copies.
    LumTest::WriteFileBytes(folder + u'/' + id + u"!-S.pdf"_s, "pdf");
    ASSERT_TRUE(QDir().mkpath(folder + u'/' + id + u"!-S.eml"_s));
    LumTest::WriteFileBytes(folder + u'/' + id + u"-S.eml"_s, "eml");
    EXPECT_FALSE(storage->ExistMessage(id));
    // Case does not matter for the extension.
    LumTest::WriteFileBytes(folder + u'/' + id + u"!-S.EML"_s, MimeOf(u"a@example.com"_s, u"S"_s, u"1@x"_s));
    EXPECT_TRUE(storage->ExistMessage(id));
    // The extension is returned as spelled on disk, so callers must compare it without regard to
    // case.
    EXPECT_EQ(storage->FilenameExtension(id), u".EML"_s);
}

TEST_F(StorageLocalTest, EmptyStorageKeepsAnEmptyRoot)
{
    Store(MimeOf(u"a@example.com"_s, u"S"_s, u"1@x"_s));
    Store(MimeOf(u"b@example.org"_s, u"S"_s, u"2@x"_s));
    // Makes sure that there is something to delete, otherwise the check for an empty tree would
    // prove nothing.
    ASSERT_EQ(QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 2);
    storage->EmptyStorage();
    EXPECT_TRUE(QFileInfo(root).isDir());
    EXPECT_EQ(Tree(root), QStringList());
}

TEST_F(StorageLocalTest, SavedFormIsRootFolderThenZip)
{
    storage->ZIP.Compress = true;
    storage->ZIP.Password = u"pw"_s;
    QStringList paths;
    for (const TLumPropRef &p : CollectProperties(*storage))
        paths << p.Path;
    // The list fixes the names and the order of the saved properties. Renaming or reordering one
    // changes the stored form and shows up here.
    EXPECT_EQ(paths,
              (QStringList{u"RootFolder"_s, u"ZIP.Compress"_s, u"ZIP.CompressionLevel"_s,
                           u"ZIP.EncryptionMethod"_s, u"ZIP.Password"_s}));
    // The round trip goes through bytes into a second object, so the root folder and the nested
    // ZIP values must both be restored by reading.
    TLumStorageLocal copy;
    PersistentFromBytes(PersistentToBytes(*storage), copy);
    EXPECT_EQ(copy.RootFolder(), root);
    EXPECT_TRUE(copy.ZIP.Compress);
    EXPECT_EQ(copy.ZIP.Password, u"pw"_s);

    // By default the storage lives in the persistent data folder's "LocalStorage".
    TLumStorageLocal fresh;
    // No setter is called on this object, so construction alone has to choose the default folder
    // and create it.
    EXPECT_TRUE(fresh.RootFolder().contains(u"LocalStorage"_s));
    EXPECT_TRUE(QFileInfo(fresh.RootFolder()).isDir());
}
