/*
 * Packs small folder trees to ZIP and 7-Zip, unpacks them again and compares the trees, with the
 * outside programs 7zz and bsdtar as independent readers. Archives that the packing routines would
 * not write are built entry by entry with libarchive or by 7zz and must be refused or accepted as
 * each case says. Each test works in its own temporary area set up by LumArchives, where TreeOf
 * and RootItems show what an unpacking left in the target and beside it. The unpacking limits are
 * shared by the whole program, so the fixture saves them before a test and puts them back after
 * it.
 */
#include "uLumCompression.h"

#include "LumTestSupport.h"
#include "uLumParameters.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <archive.h>
#include <archive_entry.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace Lum;
using namespace Qt::StringLiterals;
using LumTest::ReadFileBytes;
using LumTest::WriteFileBytes;

namespace {

// Fragments of the error texts. Tests look for them with contains(), which tells a refusal for the
// expected reason from any other failure.
const QString kUnsafeText = u"outside its folder"_s;
const QString kLimitText = u"the limit for unpacking"_s;

// The seed makes the bytes the same in every run, so a failure can be repeated. bounded(256)
// yields 0 to 255, which covers all byte values.
QByteArray RandomBytes(qsizetype size, quint32 seed)
{
    QRandomGenerator generator(seed);
    // The bytes are left unset here because the loop below writes every one of them.
    QByteArray bytes(size, Qt::Uninitialized);
    for (char &c : bytes)
        c = static_cast<char>(generator.bounded(256));
    return bytes;
}

// ---- Outside programs

struct TToolResult
{
    // Stays false when the program is not found or does not start, with exitCode at -1. Callers
    // check it first to tell a missing program from one that reported an error.
    bool ran = false;
    int exitCode = -1;
    QString output;
};

// Runs an outside program with an argument list; `input` (a password) goes to its standard input.
TToolResult RunTool(const QString &program, const QStringList &arguments, const QByteArray &input = {},
                    const QString &workFolder = {})
{
    TToolResult result;
    const QString path = QStandardPaths::findExecutable(program);
    if (path.isEmpty())
        return result;
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The tests search the output for fixed English words such as "Path = " and compare file names
    // with umlauts, so language and encoding must not depend on the user's settings.
    environment.insert(u"LC_ALL"_s, u"C.UTF-8"_s);
    process.setProcessEnvironment(environment);
    if (!workFolder.isEmpty())
        process.setWorkingDirectory(workFolder);
    process.start(path, arguments);
    if (!process.waitForStarted())
        return result;
    process.write(input);
    // Closing the channel gives the program an end of input, so one that asks for more than was
    // written does not wait for it until the time limit.
    process.closeWriteChannel();
    process.waitForFinished(60000);
    result.ran = true;
    result.exitCode = process.exitCode();
    // Error output is appended to the normal output, so the failure messages that print `output`
    // show both.
    result.output = QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError());
    return result;
}

// The password is sent as two lines because a program that creates an archive may ask for it again
// to confirm: "pw" becomes "pw\npw\n". Without a password nothing is sent.
QByteArray PasswordInput(const QString &password)
{
    if (password.isEmpty())
        return QByteArray();
    const QByteArray line = password.toUtf8() + '\n';
    return line + line;
}

// ---- Trees

// Every item below `folder` by relative path: file bytes, "<folder>" or "-> target" for links.
QMap<QString, QByteArray> TreeOf(const QString &folder)
{
    // The map is ordered by path, so two trees compare equal whatever order the file system lists
    // them in. Hidden and System are asked for so that left-over dot files and links that lead
    // nowhere are seen too.
    QMap<QString, QByteArray> tree;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        // Cuts off the folder and its slash: "/t/target/sub/a" below "/t/target" gives "sub/a".
        // `folder` must therefore come without a slash at its end.
        const QString relative = path.mid(folder.size() + 1);
        // Links are tested first because isDir() follows them, and a link to a folder would
        // otherwise be recorded as "<folder>". symLinkTarget() gives an absolute path, also for a
        // link stored as a relative one.
        if (info.isSymLink())
            tree.insert(relative, "-> " + QFile::encodeName(info.symLinkTarget()));
        else if (info.isDir())
            tree.insert(relative, "<folder>");
        else
            tree.insert(relative, ReadFileBytes(path));
    }
    return tree;
}

// ---- Archives built by the tests themselves (entries no packing routine of ours would write)

struct TRawEntry
{
    // Written to the archive exactly as given, so it can hold "..", an absolute path or folders
    // that have no entry of their own.
    QString name;
    QByteArray data;
    QString linkTarget; // a symbolic link when set
    // A link target takes precedence over this in WriteRawArchive, and the builders below never
    // set both.
    bool folder = false;
};

TRawEntry File(const QString &name, const QByteArray &data)
{
    return TRawEntry{name, data, QString(), false};
}

TRawEntry Link(const QString &name, const QString &target)
{
    return TRawEntry{name, QByteArray(), target, false};
}

TRawEntry Folder(const QString &name)
{
    return TRawEntry{name, QByteArray(), QString(), true};
}

// Entries go in with their names unchecked and in the order given, which the tests on archive
// order and on links rely on. It returns void because ASSERT_EQ needs that; a failed assertion
// leaves this function but not the test that called it.
void WriteRawArchive(const QString &path, bool sevenZip, const QList<TRawEntry> &entries)
{
    archive *a = archive_write_new();
    if (sevenZip)
        archive_write_set_format_7zip(a);
    else
        archive_write_set_format_zip(a);
    // The format has to be chosen before the file is opened, which is why the two calls above come
    // first.
    ASSERT_EQ(archive_write_open_filename(a, QFile::encodeName(path).constData()), ARCHIVE_OK);
    for (const TRawEntry &e : entries) {
        archive_entry *entry = archive_entry_new();
        archive_entry_set_pathname_utf8(entry, e.name.toUtf8().constData());
        if (!e.linkTarget.isEmpty()) {
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_symlink_utf8(entry, e.linkTarget.toUtf8().constData());
            archive_entry_set_perm(entry, 0777);
        } else if (e.folder) {
            archive_entry_set_filetype(entry, AE_IFDIR);
            archive_entry_set_perm(entry, 0755);
        } else {
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_perm(entry, 0644);
            // The size belongs to the entry's header, so it must be set before the header is
            // written.
            archive_entry_set_size(entry, e.data.size());
        }
        // A plain expectation lets the loop go on after a failure, so the entry is still freed and
        // the archive closed.
        EXPECT_EQ(archive_write_header(a, entry), ARCHIVE_OK) << archive_error_string(a);
        if (!e.data.isEmpty())
            archive_write_data(a, e.data.constData(), static_cast<size_t>(e.data.size()));
        archive_entry_free(entry);
    }
    // Closing writes the directory at the end of the archive; without it the file could not be
    // read as a ZIP.
    EXPECT_EQ(archive_write_close(a), ARCHIVE_OK);
    archive_write_free(a);
}

// A work area: `source` with a few files to pack, `target` to unpack into, `outside` beside it
// where nothing may ever land, and the limits restored after each test.
class LumArchives : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Without a valid temporary folder the paths below would point elsewhere, so the test
        // stops here.
        ASSERT_TRUE(m_dir.isValid());
        root = m_dir.path();
        source = root + u"/source"_s;
        target = root + u"/target"_s;
        QDir().mkpath(target);
        // The five files cover different needs: a message with "\r\n" line ends, a name with
        // umlauts, blank and brackets around highly repetitive content, bytes that hardly
        // compress, an empty file, and one two folders down. Tests that list archives repeat these
        // names, so a change here has to be made there as well.
        WriteFileBytes(source + u"/message.eml"_s, "From: a@example.com\r\nSubject: hi\r\n\r\nbody\r\n");
        WriteFileBytes(source + u"/Grüße [1] aus Köln.txt"_s, QByteArray(3000, 'x'));
        WriteFileBytes(source + u"/random.bin"_s, RandomBytes(150000, 11));
        WriteFileBytes(source + u"/empty.txt"_s, QByteArray());
        WriteFileBytes(source + u"/sub/deeper/inner.eml"_s, "Subject: inner\r\n\r\n");
        // Saved last and restored in TearDown, which also runs after a failed assertion in a test
        // body. Otherwise the tight limits of one test would make later ones refuse their
        // archives.
        m_limits = ExtractLimits();
    }
    void TearDown() override { SetExtractLimits(m_limits); }

    // Builds a path in the work area from a relative name, which may contain folders.
    QString At(const QString &name) const { return root + u'/' + name; }

    // Everything in the work area except the source folder.
    QStringList RootItems() const
    {
        // Lists the top level only, sorted by name, with `source` and `target` among the items.
        // Tests compare the list in full, so a temporary folder left beside the target is noticed.
        return QDir(root).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                    QDir::Name);
    }

    // Absolute paths without a slash at the end, as TreeOf needs them.
    QString root, source, target;

private:
    // Removes the whole work area when the fixture object goes, after TearDown.
    QTemporaryDir m_dir;
    TExtractLimits m_limits;
};

// ---- Packing and unpacking, read back by us and by 7zz and bsdtar

struct TPackCase
{
    const char *name;
    TCompressionMethod method;
    int level;
    // UTF-8 bytes, with umlauts on purpose; an empty one means that the archive has no password.
    const char *password;
    // With semNone a ZIP password still encrypts, in the older way that 7zz lists as "ZipCrypto".
    TSevenZipEncryptionMethod zipEncryption;
    const char *extension;
    const char *methodShown; // part of the "Method = " that 7zz lists for every file
};

// googletest finds this by argument type and prints the case's name in its messages instead of the
// bytes of the structure.
void PrintTo(const TPackCase &c, std::ostream *os)
{
    *os << c.name;
}

// The password suite below picks rows 2, 3 and 6 by position, so a row inserted before them needs
// those numbers changed.
const TPackCase kPackCases[] = {
    {"ZipStored", TCompressionMethod::cmZip, 0, "", TSevenZipEncryptionMethod::semNone, ".zip", "Store"},
    {"ZipDeflated", TCompressionMethod::cmZip, 6, "", TSevenZipEncryptionMethod::semNone, ".zip", "Deflate"},
    {"ZipCrypto", TCompressionMethod::cmZip, 6, "s3cret pässword", TSevenZipEncryptionMethod::semNone, ".zip",
     "ZipCrypto"},
    {"ZipAes256", TCompressionMethod::cmZip, 9, "s3cret pässword", TSevenZipEncryptionMethod::semAes256,
     ".zip", "AES-256"},
    {"SevenZipStored", TCompressionMethod::cmSevenZip, 0, "", TSevenZipEncryptionMethod::semNone, ".7z",
     "Copy"},
    {"SevenZipPacked", TCompressionMethod::cmSevenZip, 5, "", TSevenZipEncryptionMethod::semNone, ".7z",
     "LZMA2"},
    // A 7-Zip password is AES-256 whatever the ZIP choice says.
    {"SevenZipPassword", TCompressionMethod::cmSevenZip, 5, "s3cret pässword",
     TSevenZipEncryptionMethod::semNone, ".7z", "7zAES"},
};

class LumArchiveRoundTrip : public LumArchives, public ::testing::WithParamInterface<TPackCase>
{
protected:
    // Packs the whole source folder as the current case says and returns the archive's path. It
    // returns a value, so it can only use EXPECT; when packing fails, the test goes on and its own
    // checks fail as well.
    QString Pack()
    {
        const TPackCase &c = GetParam();
        TLumCompressionOptions options;
        options.CompressionMethod = c.method;
        options.CompressionLevel = c.level;
        options.Password = QString::fromUtf8(c.password);
        options.SevenZipEncryptionMethod = c.zipEncryption;
        // The archive gets a folder of its own so that the listing below can prove it is the only
        // item there.
        const QString archive = At(u"out/packed"_s + QLatin1String(c.extension));
        QDir().mkpath(At(u"out"_s));
        TSaveResult result;
        // The last argument includes subfolders, which is how sub/deeper/inner.eml gets into the
        // archive.
        CompressFolder(options, source, u"*"_s, archive, result, true);
        EXPECT_EQ(result.Status, TSaveStatus::ssSaved) << result.ErrorMessage.toStdString();
        // Nothing but the archive: no temporary name or work folder left beside it.
        EXPECT_EQ(QDir(At(u"out"_s)).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList{QFileInfo(archive).fileName()});
        return archive;
    }
    QString Password() const { return QString::fromUtf8(GetParam().password); }
};

TEST_P(LumArchiveRoundTrip, UnpacksToTheSameTree)
{
    const QString archive = Pack();
    TSaveResult result;
    // A marker text: successful unpacking must leave the result as it was, so afterwards this text
    // and the starting status ssOther are still there.
    result.ErrorMessage = u"untouched"_s;
    ASSERT_TRUE(DeCompressFile(archive, target, result, Password())) << result.ErrorMessage.toStdString();
    EXPECT_EQ(result.Status, TSaveStatus::ssOther);
    EXPECT_EQ(result.ErrorMessage, u"untouched"_s);
    // Compares names, folders and file contents in one step, the empty file included.
    EXPECT_EQ(TreeOf(target), TreeOf(source));
}

// A fixture type of its own lets these tests run with the password cases alone, while Pack and
// Password are taken over from the base.
class LumArchivePassword : public LumArchiveRoundTrip
{
};

TEST_P(LumArchivePassword, WrongOrMissingPasswordFailsAndLeavesNothing)
{
    const QString archive = Pack();
    // The empty password stands for one that was not given. Both rounds use the same target, so
    // anything the first leaves behind would fail the second as well.
    for (const QString &password : {u"wrong"_s, QString()}) {
        TSaveResult result;
        EXPECT_FALSE(DeCompressFile(archive, target, result, password)) << password.toStdString();
        EXPECT_EQ(result.Status, TSaveStatus::ssError);
        EXPECT_FALSE(result.ErrorMessage.isEmpty());
        EXPECT_TRUE(TreeOf(target).isEmpty()) << password.toStdString();
    }
}

TEST_P(LumArchiveRoundTrip, SevenZipProgramListsAndTestsIt)
{
    const QString archive = Pack();
    // The options -slt and -ba make 7zz print one "key = value" line per property without its
    // banner, which the loop below takes apart.
    const TToolResult listing
        = RunTool(u"7zz"_s, {u"l"_s, u"-slt"_s, u"-ba"_s, archive}, PasswordInput(Password()));
    ASSERT_TRUE(listing.ran) << "7zz (Debian package 7zip, installed by scripts/install-deps) is missing";
    ASSERT_EQ(listing.exitCode, 0) << listing.output.toStdString();
    // Of the five files the four with content must be encrypted and show the case's method; the
    // empty one is left out of both counts.
    QStringList paths, methods;
    int encrypted = 0;
    for (const QString &line : listing.output.split(u'\n')) {
        // "Path = " is 7 characters long and "Method = " is 9, hence the numbers passed to mid().
        if (line.startsWith(u"Path = "_s))
            paths.append(line.mid(7));
        else if (line.startsWith(u"Method = "_s))
            methods.append(line.mid(9));
        else if (line == u"Encrypted = +"_s)
            ++encrypted;
    }
    // The order in the archive is not under test here. The expected list has no entry for `sub` or
    // `sub/deeper`: just files are stored, and the folders come from their paths.
    paths.sort();
    EXPECT_EQ(paths,
              (QStringList{u"Grüße [1] aus Köln.txt"_s, u"empty.txt"_s, u"message.eml"_s, u"random.bin"_s,
                           u"sub/deeper/inner.eml"_s}));
    // Every file with content; an empty file has nothing to encrypt.
    EXPECT_EQ(encrypted, Password().isEmpty() ? 0 : 4);
    // An empty file may be stored whatever the level.
    EXPECT_GE(methods.filter(QLatin1String(GetParam().methodShown)).size(), 4)
        << methods.join(u'|').toStdString();

    // The `t` command unpacks in memory and checks the contents, which a listing alone would not
    // do.
    const TToolResult test = RunTool(u"7zz"_s, {u"t"_s, archive}, PasswordInput(Password()));
    EXPECT_EQ(test.exitCode, 0) << test.output.toStdString();
}

TEST_P(LumArchiveRoundTrip, BsdtarListsIt)
{
    const QString archive = Pack();
    // No password is passed, so the protected cases too must show their file names without one.
    const TToolResult listing = RunTool(u"bsdtar"_s, {u"-tf"_s, archive});
    ASSERT_TRUE(listing.ran)
        << "bsdtar (Debian package libarchive-tools, installed by scripts/install-deps) is missing";
    ASSERT_EQ(listing.exitCode, 0) << listing.output.toStdString();
    // The output ends with a line break, which would otherwise add an empty name to the list.
    QStringList names = listing.output.split(u'\n', Qt::SkipEmptyParts);
    names.sort();
    EXPECT_EQ(names,
              (QStringList{u"Grüße [1] aus Köln.txt"_s, u"empty.txt"_s, u"message.eml"_s, u"random.bin"_s,
                           u"sub/deeper/inner.eml"_s}));
}

// The case's name becomes part of the test's name, so it must be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(All, LumArchiveRoundTrip, ::testing::ValuesIn(kPackCases),
                         [](const auto &info) { return std::string(info.param.name); });
// Positions 2, 3 and 6 are ZipCrypto, ZipAes256 and SevenZipPassword, the three rows that have a
// password.
INSTANTIATE_TEST_SUITE_P(WithPassword, LumArchivePassword,
                         ::testing::Values(kPackCases[2], kPackCases[3], kPackCases[6]),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- Packing choices

TEST_F(LumArchives, CompressFileTakesMatchingFilesOfOneFolder)
{
    TLumCompressionOptions options;
    options.CompressionMethod = TCompressionMethod::cmZip;
    TSaveResult result;
    // CompressFile leaves the status at ssOther when it succeeds, where CompressFolder sets
    // ssSaved; the check that follows holds on to that difference.
    CompressFile(options, source + u"/*.eml"_s, At(u"mail.zip"_s), result);
    EXPECT_EQ(result.Status, TSaveStatus::ssOther) << result.ErrorMessage.toStdString();
    ASSERT_TRUE(DeCompressFile(At(u"mail.zip"_s), target, result, QString()));
    // inner.eml matches the pattern too but lies in a subfolder, so its absence shows that
    // CompressFile stays in the one folder.
    EXPECT_EQ(QDir(target).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{u"message.eml"_s});

    // One path: the entry is the file's name, without its folders.
    CompressFile(options, source + u"/sub/deeper/inner.eml"_s, At(u"one.zip"_s), result);
    QStringList list;
    // The returned list holds full paths below the folder unpacked into, not the names stored in
    // the archive.
    DeCompressZipToFolder(At(u"one.zip"_s), At(u"one"_s), list);
    EXPECT_EQ(list, QStringList{At(u"one/inner.eml"_s)});
}

TEST_F(LumArchives, CompressFileWithoutMethodOrMatchCreatesNothing)
{
    TLumCompressionOptions options;
    TSaveResult result;
    // A status that CompressFile would not set here by itself; finding it unchanged shows that
    // without a method the call does not touch the result.
    result.Status = TSaveStatus::ssRenamed;
    CompressFile(options, source + u"/message.eml"_s, At(u"none.zip"_s), result);
    EXPECT_EQ(result.Status, TSaveStatus::ssRenamed);
    EXPECT_FALSE(QFileInfo::exists(At(u"none.zip"_s)));

    options.CompressionMethod = TCompressionMethod::cmSevenZip;
    // With a method set but no file that matches, the call is an error, and its text has to name
    // the pattern.
    CompressFile(options, source + u"/*.pdf"_s, At(u"none.7z"_s), result);
    EXPECT_EQ(result.Status, TSaveStatus::ssError);
    EXPECT_TRUE(result.ErrorMessage.contains(u"*.pdf"_s)) << result.ErrorMessage.toStdString();
    EXPECT_FALSE(QFileInfo::exists(At(u"none.7z"_s)));

    TSaveResult folderResult;
    // The same for a folder: default options have no method, so the status keeps its starting
    // value and no file appears.
    CompressFolder(TLumCompressionOptions(), source, u"*"_s, At(u"none.zip"_s), folderResult, true);
    EXPECT_EQ(folderResult.Status, TSaveStatus::ssOther);
    EXPECT_FALSE(QFileInfo::exists(At(u"none.zip"_s)));
}

// An archive written into the folder it packs never packs itself, and a second run replaces it.
TEST_F(LumArchives, ArchiveInsideThePackedFolderIsReplacedNotPacked)
{
    TLumCompressionOptions options;
    options.CompressionMethod = TCompressionMethod::cmZip;
    const QString archive = source + u"/all.zip"_s;
    // In the second run all.zip already lies in the folder and matches "*.*", so it would be
    // packed into its successor if it were not left out.
    for (int run = 0; run < 2; ++run) {
        TSaveResult result;
        // With `false` subfolders are skipped, which is why inner.eml is missing from the expected
        // names.
        CompressFolder(options, source, u"*.*"_s, archive, result, false);
        ASSERT_EQ(result.Status, TSaveStatus::ssSaved) << result.ErrorMessage.toStdString();
    }
    QStringList list;
    DeCompressZipToFolder(archive, target, list);
    QStringList names;
    for (const QString &path : list)
        names.append(QFileInfo(path).fileName());
    names.sort();
    EXPECT_EQ(names,
              (QStringList{u"Grüße [1] aus Köln.txt"_s, u"empty.txt"_s, u"message.eml"_s, u"random.bin"_s}));
}

// Attachments unpacked from a ZIP: every entry's path, in archive order, folders included; an
// entry for the folder itself ("./", as some programs write) is passed over.
TEST_F(LumArchives, ZipToFolderListsEntriesInArchiveOrder)
{
    // The names are deliberately not in alphabetical order (b, a, a/c, 0), so a list that had been
    // sorted or read back from the disk would differ from the expected one.
    WriteRawArchive(At(u"att.zip"_s), false,
                    {Folder(u"./"_s), File(u"b.txt"_s, "bee"), Folder(u"a"_s), File(u"a/c.pdf"_s, "%PDF"),
                     File(u"0.eml"_s, "zero")});
    QStringList list;
    DeCompressZipToFolder(At(u"att.zip"_s), At(u"att"_s), list);
    EXPECT_EQ(list,
              (QStringList{At(u"att/b.txt"_s), At(u"att/a"_s), At(u"att/a/c.pdf"_s), At(u"att/0.eml"_s)}));
    EXPECT_EQ(ReadFileBytes(At(u"att/a/c.pdf"_s)), "%PDF");
    EXPECT_EQ(ReadFileBytes(At(u"att/0.eml"_s)), "zero");

    // A damaged archive adds nothing and unpacks nothing; the error is not reported.
    WriteFileBytes(At(u"bad.zip"_s), "PK\x03\x04 broken");
    // Emptied first so that the check below speaks for this call alone and not for the entries of
    // the good archive.
    list.clear();
    DeCompressZipToFolder(At(u"bad.zip"_s), At(u"bad"_s), list);
    EXPECT_TRUE(list.isEmpty());
    EXPECT_TRUE(TreeOf(At(u"bad"_s)).isEmpty());
}

TEST_F(LumArchives, UpperCaseSevenZipExtensionIsReadAsSevenZip)
{
    TLumCompressionOptions options;
    options.CompressionMethod = TCompressionMethod::cmSevenZip;
    options.CompressionLevel = 3;
    TSaveResult result;
    // The format written comes from the options and not from the name; the name matters on
    // reading, where ".7Z" has to count like ".7z".
    CompressFile(options, source + u"/message.eml"_s, At(u"MAIL.7Z"_s), result);
    ASSERT_NE(result.Status, TSaveStatus::ssError) << result.ErrorMessage.toStdString();
    ASSERT_TRUE(DeCompressFile(At(u"MAIL.7Z"_s), target, result, QString()))
        << result.ErrorMessage.toStdString();
    EXPECT_EQ(ReadFileBytes(target + u"/message.eml"_s), ReadFileBytes(source + u"/message.eml"_s));

    // The same bytes under a name that does not end in ".7z" are taken for ZIP, and fail.
    QFile::copy(At(u"MAIL.7Z"_s), At(u"mail.7z.bak"_s));
    // A fresh result, so that the error status can only come from this call.
    TSaveResult failed;
    EXPECT_FALSE(DeCompressFile(At(u"mail.7z.bak"_s), At(u"other"_s), failed, QString()));
    EXPECT_EQ(failed.Status, TSaveStatus::ssError);
}

TEST_F(LumArchives, ExistingFilesAreReplacedAndOthersKept)
{
    // One file that the archive also contains and one that it does not, in a folder which the
    // archive has as well: the first must be replaced, and the folder merged rather than swapped
    // for the new one.
    WriteFileBytes(target + u"/message.eml"_s, "old");
    WriteFileBytes(target + u"/sub/kept.txt"_s, "kept");
    TLumCompressionOptions options;
    options.CompressionMethod = TCompressionMethod::cmZip;
    TSaveResult result;
    CompressFolder(options, source, u"*.eml"_s, At(u"eml.zip"_s), result, true);
    ASSERT_TRUE(DeCompressFile(At(u"eml.zip"_s), target, result, QString()));
    const auto tree = TreeOf(target);
    EXPECT_EQ(tree.value(u"message.eml"_s), ReadFileBytes(source + u"/message.eml"_s));
    EXPECT_EQ(tree.value(u"sub/kept.txt"_s), "kept");
    EXPECT_EQ(tree.value(u"sub/deeper/inner.eml"_s), ReadFileBytes(source + u"/sub/deeper/inner.eml"_s));
    EXPECT_EQ(tree.size(), 5); // message.eml, sub, sub/kept.txt, sub/deeper, sub/deeper/inner.eml
}

// ---- Unpacking is all or nothing

// Builds `entries` below `folder` (files and folders only).
void MakeTree(const QString &folder, const QList<TRawEntry> &entries)
{
    // An entry such as "z.txt/keep.txt" has no folder entry of its own; its parent is created when
    // the file is written.
    for (const TRawEntry &e : entries) {
        if (e.folder)
            QDir().mkpath(folder + u'/' + e.name);
        else
            WriteFileBytes(folder + u'/' + e.name, e.data);
    }
}

// In each case a.txt comes before the conflict in name order, so an unpacking that checked for
// conflicts only while moving would already have replaced it.
struct TInTheWayCase
{
    const char *name;
    QList<TRawEntry> existing; // in the target before unpacking
    QList<TRawEntry> entries; // of the archive, moved in name order
};

void PrintTo(const TInTheWayCase &c, std::ostream *os)
{
    *os << c.name;
}

class LumArchiveInTheWay : public LumArchives, public ::testing::WithParamInterface<TInTheWayCase>
{
};

// An item in the way of a later entry refuses the archive before any entry has reached the target.
TEST_P(LumArchiveInTheWay, LeavesTheTargetAsItWas)
{
    const TInTheWayCase &c = GetParam();
    MakeTree(target, c.existing);
    // Taken after the existing items are made and before unpacking; it includes file contents, so
    // a replaced a.txt would show.
    const auto before = TreeOf(target);
    WriteRawArchive(At(u"in.zip"_s), false, c.entries);
    TSaveResult result;
    EXPECT_FALSE(DeCompressFile(At(u"in.zip"_s), target, result, QString()));
    EXPECT_EQ(result.Status, TSaveStatus::ssError);
    EXPECT_TRUE(result.ErrorMessage.contains(u"in the way"_s)) << result.ErrorMessage.toStdString();
    EXPECT_EQ(TreeOf(target), before);
    // The target's content alone would not reveal a work folder left beside it, so the level above
    // is compared as well.
    EXPECT_EQ(RootItems(), (QStringList{u"in.zip"_s, u"source"_s, u"target"_s}));
}

// In the first case z.txt is a folder in the target and a file in the archive, and the second has
// it the other way round with `m`. The third puts the conflict one level down, in a folder that
// exists on both sides. In all three a.txt or sub/a.txt must still read "old" afterwards.
INSTANTIATE_TEST_SUITE_P(
    All, LumArchiveInTheWay,
    ::testing::Values(
        TInTheWayCase{"FolderInTheWayOfAFile",
                      {File(u"a.txt"_s, "old"), File(u"z.txt/keep.txt"_s, "keep")},
                      {File(u"a.txt"_s, "new"), File(u"b.txt"_s, "bee"), File(u"z.txt"_s, "file")}},
        TInTheWayCase{"FileInTheWayOfAFolder",
                      {File(u"a.txt"_s, "old"), File(u"m"_s, "plain")},
                      {File(u"a.txt"_s, "new"), File(u"b.txt"_s, "bee"), File(u"m/inner.txt"_s, "in")}},
        TInTheWayCase{"InsideAMergedFolder",
                      {File(u"sub/a.txt"_s, "old"), Folder(u"sub/z"_s)},
                      {File(u"a.txt"_s, "top"), File(u"sub/a.txt"_s, "new"), File(u"sub/b.txt"_s, "bee"),
                       File(u"sub/z"_s, "file")}}),
    [](const auto &info) { return std::string(info.param.name); });

// Keeps anything, root included, from creating or renaming entries in a folder until it goes.
class TLockedFolder
{
public:
    explicit TLockedFolder(const QString &path)
        : m_path(QFile::encodeName(path))
    {
        // For an ordinary user it is enough to take the write permission away. Root is not held
        // back by permission bits, so the folder gets the file system's immutable flag instead.
        if (::geteuid() != 0) {
            m_locked = ::chmod(m_path.constData(), 0555) == 0;
            return;
        }
        // This can fail, for instance on a file system without such flags. The failure is kept in
        // m_locked, and the test asks for it through Locked().
        m_locked = SetImmutable(true);
    }
    ~TLockedFolder()
    {
        // A lock that was not made must not be undone. One that was has to go before the temporary
        // area is deleted, since a locked folder does not let its entries be removed.
        if (!m_locked)
            return;
        if (::geteuid() != 0)
            ::chmod(m_path.constData(), 0755);
        else
            SetImmutable(false);
    }
    // The destructor of a copy would unlock the folder while the first object is still in use.
    TLockedFolder(const TLockedFolder &) = delete;
    TLockedFolder &operator=(const TLockedFolder &) = delete;

    bool Locked() const { return m_locked; }

private:
    bool SetImmutable(bool on)
    {
        const int fd = ::open(m_path.constData(), O_RDONLY | O_DIRECTORY);
        if (fd < 0)
            return false;
        int flags = 0;
        // The present flags are read first so that just the one bit changes and the others are
        // written back as they were. If reading fails, `done` is false and the && below skips the
        // write.
        bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        ::close(fd);
        return done;
    }

    QByteArray m_path;
    bool m_locked = false;
};

// A move that fails after others were made (here a folder that takes no new entry) takes those
// back and restores the file they replaced.
TEST_F(LumArchives, FailedMoveUndoesTheEarlierOnes)
{
    // Moves go in name order: a.txt replaces a file, b.txt is new, and zz/c.txt then fails in the
    // locked folder. Undoing has to restore the old a.txt and remove b.txt, so both kinds of
    // earlier move are covered.
    MakeTree(target, {File(u"a.txt"_s, "old"), Folder(u"zz"_s)});
    const auto before = TreeOf(target);
    WriteRawArchive(At(u"in.zip"_s), false,
                    {File(u"a.txt"_s, "new"), File(u"b.txt"_s, "bee"), File(u"zz/c.txt"_s, "sea")});
    // Lives until the end of the test body and is thus released before the fixture removes the
    // work area.
    const TLockedFolder locked(target + u"/zz"_s);
    ASSERT_TRUE(locked.Locked()) << "cannot lock a folder here (chmod, or the immutable flag as root)";
    // Proves that the lock takes effect. If files could still be created in zz, the move would
    // succeed and the test would say nothing about undoing.
    ASSERT_FALSE(QFile(target + u"/zz/probe"_s).open(QIODevice::WriteOnly))
        << "the locked folder still takes files";

    TSaveResult result;
    EXPECT_FALSE(DeCompressFile(At(u"in.zip"_s), target, result, QString()));
    EXPECT_EQ(result.Status, TSaveStatus::ssError);
    // The error names the entry that could not be moved, not one of those taken back.
    EXPECT_TRUE(result.ErrorMessage.contains(u"zz/c.txt"_s)) << result.ErrorMessage.toStdString();
    EXPECT_EQ(TreeOf(target), before);
    EXPECT_EQ(RootItems(), (QStringList{u"in.zip"_s, u"source"_s, u"target"_s}));
}

TEST_F(LumArchives, NotAnArchiveIsAnError)
{
    // Readable text under a ZIP name: the name chooses the reader, and the content then has to be
    // rejected.
    WriteFileBytes(At(u"fake.zip"_s), "This is not an archive at all.");
    TSaveResult result;
    EXPECT_FALSE(DeCompressFile(At(u"fake.zip"_s), target, result, QString()));
    EXPECT_EQ(result.Status, TSaveStatus::ssError);
    EXPECT_FALSE(result.ErrorMessage.isEmpty());
    EXPECT_TRUE(TreeOf(target).isEmpty());
}

// ---- One message out of an archive

struct TSingleCase
{
    const char *name;
    QList<TRawEntry> entries;
    // True when the message must be taken out; every true case ends up as mail.eml directly in the
    // temporary folder.
    bool expected;
};

void PrintTo(const TSingleCase &c, std::ostream *os)
{
    *os << c.name;
}

class LumArchiveSingle : public LumArchives, public ::testing::WithParamInterface<TSingleCase>
{
};

TEST_P(LumArchiveSingle, OnlyOneMessageFileIsTaken)
{
    const TSingleCase &c = GetParam();
    WriteRawArchive(At(u"in.zip"_s), false, c.entries);
    const QString temp = At(u"temp"_s);
    // A marker that shows whether the call wrote the output path: it must be replaced on success
    // and left alone on refusal.
    QString outFile = u"unchanged"_s;
    const TFileFormats formats{TFileFormat::ffSfEml, TFileFormat::ffSfPdf, TFileFormat::ffSfMsg,
                               TFileFormat::ffSfMht};
    EXPECT_EQ(DeCompressFileToTemp(At(u"in.zip"_s), temp, outFile, formats, QString()), c.expected);
    if (c.expected) {
        EXPECT_EQ(outFile, temp + u"/mail.eml"_s);
        // Just the one file may be there: the folders of "a/b/mail.eml" must not have been
        // created.
        EXPECT_EQ(TreeOf(temp).keys(), QStringList{u"mail.eml"_s});
        EXPECT_EQ(ReadFileBytes(outFile), c.entries.first().data);
    } else {
        EXPECT_EQ(outFile, u"unchanged"_s);
        EXPECT_TRUE(TreeOf(temp).isEmpty());
    }
    QStringList items = RootItems();
    // Whether a refused archive leaves an empty `temp` folder is left open, so that name is taken
    // out before comparing.
    items.removeAll(u"temp"_s);
    EXPECT_EQ(items, (QStringList{u"in.zip"_s, u"source"_s, u"target"_s}));
}

// Two conditions are tested apart from each other: the archive has a single entry, and that entry
// is a regular file with a message extension. The folder and the link are both called mail.eml, so
// the name alone must not be enough.
INSTANTIATE_TEST_SUITE_P(
    All, LumArchiveSingle,
    ::testing::Values(TSingleCase{"OneMessage", {File(u"mail.eml"_s, "Subject: x\r\n\r\n")}, true},
                      // The folders of the entry's name are dropped, ".." included.
                      TSingleCase{"InFolders", {File(u"a/b/mail.eml"_s, "Subject: y\r\n\r\n")}, true},
                      TSingleCase{"ClimbingName", {File(u"../../mail.eml"_s, "Subject: z\r\n\r\n")}, true},
                      TSingleCase{
                          "TwoMessages", {File(u"mail.eml"_s, "a"), File(u"other.msg"_s, "b")}, false},
                      TSingleCase{"OneTextFile", {File(u"notes.txt"_s, "text")}, false},
                      TSingleCase{"OneFolder", {Folder(u"mail.eml"_s)}, false},
                      TSingleCase{"OneLink", {Link(u"mail.eml"_s, u"elsewhere.eml"_s)}, false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(LumArchives, OneMessageFromAPasswordSevenZipArchive)
{
    TLumCompressionOptions options;
    options.CompressionMethod = TCompressionMethod::cmSevenZip;
    options.Password = u"pw"_s;
    TSaveResult result;
    CompressFile(options, source + u"/message.eml"_s, At(u"one.7z"_s), result);
    ASSERT_NE(result.Status, TSaveStatus::ssError) << result.ErrorMessage.toStdString();
    const TFileFormats formats{TFileFormat::ffSfEml};
    QString outFile;
    // The wrong password comes first, while `temp` holds nothing, so the empty tree below proves
    // that the failed call wrote no file.
    EXPECT_FALSE(DeCompressFileToTemp(At(u"one.7z"_s), At(u"temp"_s), outFile, formats, u"wrong"_s));
    EXPECT_TRUE(TreeOf(At(u"temp"_s)).isEmpty());
    ASSERT_TRUE(DeCompressFileToTemp(At(u"one.7z"_s), At(u"temp"_s), outFile, formats, u"pw"_s));
    EXPECT_EQ(outFile, At(u"temp/message.eml"_s));
    EXPECT_EQ(ReadFileBytes(outFile), ReadFileBytes(source + u"/message.eml"_s));
}

// ---- Entries that try to leave their folder

struct TEscapeCase
{
    const char *name;
    QList<TRawEntry> entries; // "ROOT" in a name or link target stands for the work area
};

void PrintTo(const TEscapeCase &c, std::ostream *os)
{
    *os << c.name;
}

class LumArchiveEscape : public LumArchives,
                         public ::testing::WithParamInterface<std::tuple<TEscapeCase, bool /*7z*/>>
{
protected:
    // The work area's path is known only at run time, so the table holds the word ROOT and each
    // test fills it in. The entries are copied first because the parameter itself is shared and
    // constant.
    QList<TRawEntry> Entries() const
    {
        QList<TRawEntry> entries = std::get<0>(GetParam()).entries;
        for (TRawEntry &e : entries) {
            e.name.replace(u"ROOT"_s, root);
            e.linkTarget.replace(u"ROOT"_s, root);
        }
        return entries;
    }
};

// The whole archive is refused with a clear text; nothing lands in the target or beside it.
TEST_P(LumArchiveEscape, IsRefusedAndNothingLandsAnywhere)
{
    const bool sevenZip = std::get<1>(GetParam());
    // The extension has to match the format written, since unpacking chooses its reader by the
    // name.
    const QString archive = At(sevenZip ? u"evil.7z"_s : u"evil.zip"_s);
    WriteRawArchive(archive, sevenZip, Entries());
    TSaveResult result;
    EXPECT_FALSE(DeCompressFile(archive, target, result, QString()));
    EXPECT_EQ(result.Status, TSaveStatus::ssError);
    EXPECT_TRUE(result.ErrorMessage.contains(kUnsafeText)) << result.ErrorMessage.toStdString();
    EXPECT_TRUE(TreeOf(target).isEmpty());
    // An "escaped.txt" beside the target would appear in this list, because the entries of the
    // table climb or point to the work area itself.
    EXPECT_EQ(RootItems(), (QStringList{QFileInfo(archive).fileName(), u"source"_s, u"target"_s}));

    if (!sevenZip) {
        QStringList list;
        // This call reports no error, so the test can only look at what it left: nothing in the
        // target, and no listed path that begins outside it.
        DeCompressZipToFolder(archive, target, list);
        EXPECT_TRUE(TreeOf(target).isEmpty());
        for (const QString &path : list)
            EXPECT_TRUE(path.startsWith(target + u'/')) << path.toStdString();
    }
}

// "a/../../escaped.txt" goes into a, back to the target and then out of it. The link in a/b climbs
// three levels, to a, to the target and to the work area, so it points outside even though no file
// is written through it. fine.txt in the first case shows that a harmless entry is not unpacked
// when another one is refused.
const TEscapeCase kEscapeCases[] = {
    {"DotDot", {File(u"fine.txt"_s, "ok"), File(u"../escaped.txt"_s, "bad")}},
    {"DotDotInside", {File(u"a/../../escaped.txt"_s, "bad")}},
    {"Absolute", {File(u"ROOT/escaped.txt"_s, "bad")}},
    {"LinkUpThenThrough", {Link(u"up"_s, u".."_s), File(u"up/escaped.txt"_s, "bad")}},
    {"LinkAbsolute", {Link(u"abs"_s, u"ROOT"_s), File(u"abs/escaped.txt"_s, "bad")}},
    {"LinkDeepUp", {Link(u"a/b/up"_s, u"../../../escaped.txt"_s)}},
};

// Each of the six cases runs once as ZIP and once as 7-Zip, which makes twelve tests; the suffix
// tells the two apart.
INSTANTIATE_TEST_SUITE_P(All, LumArchiveEscape,
                         ::testing::Combine(::testing::ValuesIn(kEscapeCases), ::testing::Bool()),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param).name)
                                 + (std::get<1>(info.param) ? "_7z" : "_zip");
                         });

// A link that stays inside is kept, and a file written through it stays inside as well.
TEST_F(LumArchives, LinkInsideTheFolderIsKept)
{
    // The order matters: the link has to come before the file whose path leads through it.
    WriteRawArchive(At(u"links.zip"_s), false,
                    {File(u"docs/readme.txt"_s, "read me"), Link(u"latest"_s, u"docs"_s),
                     File(u"latest/new.txt"_s, "new")});
    TSaveResult result;
    ASSERT_TRUE(DeCompressFile(At(u"links.zip"_s), target, result, QString()))
        << result.ErrorMessage.toStdString();
    const auto tree = TreeOf(target);
    // The link must lead into the final target and not into a folder used on the way there. The
    // path is absolute because symLinkTarget() resolves it.
    EXPECT_EQ(tree.value(u"latest"_s), "-> " + QFile::encodeName(target + u"/docs"_s));
    // The file was stored as latest/new.txt but appears under docs, because TreeOf records a link
    // without going into it.
    EXPECT_EQ(tree.value(u"docs/new.txt"_s), "new");
    EXPECT_EQ(tree.value(u"docs/readme.txt"_s), "read me");
}

// The same through 7zz: names and links of a password-protected 7-Zip archive.
TEST_F(LumArchives, PasswordSevenZipEscapesAreRefused)
{
    ASSERT_FALSE(QStandardPaths::findExecutable(u"7zz"_s).isEmpty())
        << "7zz (Debian package 7zip, installed by scripts/install-deps) is missing";
    // -spf keeps the absolute path; -snl stores links as links.
    QDir().mkpath(At(u"make"_s));
    // The three items to pack: a file to be stored under its absolute path, a link that climbs
    // three levels, and a link to the work area by absolute path.
    WriteFileBytes(At(u"make/escaped.txt"_s), "bad");
    QFile::link(u"../../.."_s, At(u"make/up"_s));
    QFile::link(root, At(u"make/abs"_s));
    const struct
    {
        QString archive;
        QStringList arguments;
        bool ourRefusal; // 7zz refuses a climbing link by itself
    } cases[] = {
        {u"name.7z"_s, {u"-spf"_s, At(u"make/escaped.txt"_s)}, true},
        {u"up.7z"_s, {u"-snl"_s, u"up"_s}, false},
        // 7zz would make this one a link into the target that leads nowhere.
        {u"abs.7z"_s, {u"-snl"_s, u"abs"_s}, true},
    };
    for (const auto &c : cases) {
        // A bare -p makes 7zz ask for the password, which it reads from the standard input. The
        // working folder is `make`, so "up" and "abs" are stored under those short names.
        const TToolResult made = RunTool(u"7zz"_s, QStringList{u"a"_s, u"-p"_s, At(c.archive)} + c.arguments,
                                         PasswordInput(u"pw"_s), At(u"make"_s));
        ASSERT_EQ(made.exitCode, 0) << made.output.toStdString();
    }
    // Has to wait until all archives are made. It is removed so that an escaped.txt found later
    // cannot be the one packed here, and so that RootItems shows the archives alone.
    QDir(At(u"make"_s)).removeRecursively();

    for (const auto &c : cases) {
        TSaveResult result;
        EXPECT_FALSE(DeCompressFile(At(c.archive), target, result, u"pw"_s)) << c.archive.toStdString();
        EXPECT_EQ(result.Status, TSaveStatus::ssError);
        // For the climbing link the wording of the error is left open; that it is an error and
        // that the target stays empty is checked for all three.
        if (c.ourRefusal) {
            EXPECT_TRUE(result.ErrorMessage.contains(kUnsafeText)) << result.ErrorMessage.toStdString();
        }
        EXPECT_TRUE(TreeOf(target).isEmpty()) << c.archive.toStdString();
    }
    EXPECT_EQ(RootItems(), (QStringList{u"abs.7z"_s, u"name.7z"_s, u"source"_s, u"target"_s, u"up.7z"_s}));
}

// ---- Limits

TEST_F(LumArchives, SizeAndEntryLimitsStopUnpacking)
{
    // Three MiB of zeros shrink to very little, which gives an archive far smaller than what it
    // unpacks to.
    WriteFileBytes(source + u"/zeros.bin"_s, QByteArray(3 << 20, '\0'));
    TLumCompressionOptions options;
    options.CompressionLevel = 9;
    struct TFormat
    {
        TCompressionMethod method;
        QString password;
        QString archive;
    };
    const QList<TFormat> formats = {{TCompressionMethod::cmZip, QString(), At(u"big.zip"_s)},
                                    {TCompressionMethod::cmZip, u"pw"_s, At(u"big-aes.zip"_s)},
                                    {TCompressionMethod::cmSevenZip, QString(), At(u"big.7z"_s)},
                                    {TCompressionMethod::cmSevenZip, u"pw"_s, At(u"big-pw.7z"_s)}};
    for (const TFormat &f : formats) {
        options.CompressionMethod = f.method;
        options.Password = f.password;
        // Has an effect for the ZIP with a password only; the other three formats ignore it.
        options.SevenZipEncryptionMethod = TSevenZipEncryptionMethod::semAes256;
        TSaveResult packed;
        CompressFolder(options, source, u"*"_s, f.archive, packed, true);
        ASSERT_EQ(packed.Status, TSaveStatus::ssSaved) << packed.ErrorMessage.toStdString();
        // The archive is below 1 MiB and thus below the 2 MiB limit that follows, so the refusal
        // must come from counting unpacked bytes and not from the archive's own size.
        EXPECT_LT(QFileInfo(f.archive).size(), 1 << 20);

        // The first number limits the bytes unpacked and the second the entries. 2 MiB is less
        // than zeros.bin alone, while 1000 entries are plenty, so just the size limit can strike.
        SetExtractLimits({2 << 20, 1000});
        TSaveResult result;
        EXPECT_FALSE(DeCompressFile(f.archive, target, result, f.password)) << f.archive.toStdString();
        EXPECT_TRUE(result.ErrorMessage.contains(kLimitText)) << result.ErrorMessage.toStdString();
        EXPECT_TRUE(TreeOf(target).isEmpty());

        // Now the size is ample but the archive holds six files, the five of SetUp and zeros.bin,
        // which is more than the four allowed.
        SetExtractLimits({100 << 20, 4});
        // Reset so that the limit text of the first refusal cannot satisfy the check for the
        // second.
        result = TSaveResult();
        EXPECT_FALSE(DeCompressFile(f.archive, target, result, f.password));
        EXPECT_TRUE(result.ErrorMessage.contains(kLimitText)) << result.ErrorMessage.toStdString();
        EXPECT_TRUE(TreeOf(target).isEmpty());

        // With both limits wide the same archive must unpack, which shows that the two refusals
        // came from the limits and not from a faulty archive.
        SetExtractLimits({100 << 20, 1000});
        EXPECT_TRUE(DeCompressFile(f.archive, target, result, f.password))
            << result.ErrorMessage.toStdString();
        EXPECT_EQ(TreeOf(target).value(u"zeros.bin"_s).size(), 3 << 20);
        // The next format expects an empty target after its refusals, so what was unpacked here
        // has to go first.
        QDir(target).removeRecursively();
        QDir().mkpath(target);
    }
}

} // namespace
