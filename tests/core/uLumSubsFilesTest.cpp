/*
 * Saves, compares, copies, moves and deletes real files in a fresh target folder and then checks
 * what is left on disk. A save starts from a finished temporary file or a list of lines, tries the
 * wanted name, goes on to numbered variants when other content holds it, and reports a status
 * together with the name really used. The listing of the target folder, hidden entries included,
 * shows whether working files were left behind. Later tests cover text encodings, shell-like
 * operations, the clean-up after ended processes and the splitting of text into lines.
 */
#include "uLumSubsFiles.h"

#include "LumTestSupport.h"
#include "uLumErrors.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Lum;
using namespace Qt::StringLiterals;
using LumTest::ReadFileBytes;
using LumTest::WriteFileBytes;

namespace {

// A private home (so temporary files land in a test folder) and a target folder to save into.
class LumSaving : public ::testing::Test
{
protected:
    // Stops a test at once when the target folder could not be made, since its path would be
    // useless.
    void SetUp() override
    {
        ASSERT_TRUE(m_target.isValid());
        target = m_target.path();
    }

    // A finished temporary file holding `bytes`, as a writer would leave it.
    QString Temp(const QByteArray &bytes)
    {
        // The call already creates the file, below the scoped home; the bytes are then written
        // into it.
        const QString path = GenerateTempFilename(u".eml"_s);
        WriteFileBytes(path, bytes);
        return path;
    }

    // Joins text and checks nothing, so tests can also build names that ought to be refused.
    QString In(const QString &name) const { return target + u'/' + name; }

    // Names in the target folder, hidden ones included (a left-over temporary file would show).
    QStringList Entries() const
    {
        // Sorted by name, so the result can be compared with a list in fixed order. The System
        // flag is needed for Qt to list dangling links as well.
        return QDir(target).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                      QDir::Name);
    }

    // Built anew for each test, so temporary files and the trash of one test cannot show up in
    // another.
    LumTest::TScopedUserHome home;
    QString target;

private:
    QTemporaryDir m_target;
};

mode_t CurrentUmask()
{
    // The mask can be read only by setting a new one, so it is 0 for a moment and put back at
    // once. It belongs to the whole process: no other thread may create files in between.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

// Tells a file that was left alone from one replaced under the same name, as a rename over it
// brings a new inode. lstat looks at a link itself and not at its target.
ino_t Inode(const QString &path)
{
    // Zeroed, so a path that does not exist gives inode 0.
    struct stat st = {};
    ::lstat(QFile::encodeName(path).constData(), &st);
    return st.st_ino;
}

} // namespace

// ---- Moving a finished file into place

TEST_F(LumSaving, NewNameIsSavedWithOrdinaryPermissions)
{
    const QString temp = Temp("message");
    QString name = In(u"a.eml"_s);
    const TSaveResult result = SaveFileCheckingForDuplicates(temp, name);
    EXPECT_EQ(result.Status, TSaveStatus::ssSaved);
    EXPECT_TRUE(result.ErrorMessage.isEmpty());
    EXPECT_EQ(name, In(u"a.eml"_s));
    EXPECT_EQ(ReadFileBytes(name), "message");
    // The temporary file has been used up; the caller has nothing to remove.
    EXPECT_FALSE(QFileInfo::exists(temp));
    struct stat st = {};
    ASSERT_EQ(::stat(QFile::encodeName(name).constData(), &st), 0);
    // Temporary files are private (0600), and a bare rename would keep that. The saved one must
    // look like any newly made file: with a umask of 022 that is 0644.
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~CurrentUmask());
    EXPECT_EQ(Entries(), QStringList{u"a.eml"_s});
}

TEST_F(LumSaving, SameContentIsSkippedAndTheTargetLeftAlone)
{
    WriteFileBytes(In(u"a.eml"_s), "same");
    // Equal content alone would not show a rewrite; the inode does.
    const ino_t before = Inode(In(u"a.eml"_s));
    const QString temp = Temp("same");
    QString name = In(u"a.eml"_s);
    const TSaveResult result = SaveFileCheckingForDuplicates(temp, name);
    EXPECT_EQ(result.Status, TSaveStatus::ssSkipped);
    EXPECT_EQ(name, In(u"a.eml"_s));
    EXPECT_EQ(Inode(name), before);
    // A skipped save also removes its temporary file, as the same bytes are already in place.
    EXPECT_FALSE(QFileInfo::exists(temp));
    EXPECT_EQ(Entries(), QStringList{u"a.eml"_s});
}

TEST_F(LumSaving, EqualNumberedVariantIsSkippedUnderItsName)
{
    // The wanted name holds something else, so the search goes on to "a_1.eml" and finds the
    // content there. No "a_2.eml" may be made.
    WriteFileBytes(In(u"a.eml"_s), "other");
    WriteFileBytes(In(u"a_1.eml"_s), "mine");
    const QString temp = Temp("mine");
    QString name = In(u"a.eml"_s);
    const TSaveResult result = SaveFileCheckingForDuplicates(temp, name);
    EXPECT_EQ(result.Status, TSaveStatus::ssSkipped);
    // The name is an in-out argument: it now tells where the content really is, not what was asked
    // for.
    EXPECT_EQ(name, In(u"a_1.eml"_s));
    EXPECT_FALSE(QFileInfo::exists(temp));
    EXPECT_EQ(Entries(), (QStringList{u"a.eml"_s, u"a_1.eml"_s}));
}

TEST_F(LumSaving, DifferentContentGoesToTheFirstFreeNumber)
{
    // Three names are taken with other content, so each is compared and passed over before
    // "a_3.eml" turns out to be free.
    WriteFileBytes(In(u"a.eml"_s), "one");
    WriteFileBytes(In(u"a_1.eml"_s), "two");
    WriteFileBytes(In(u"a_2.eml"_s), "three");
    const QString temp = Temp("four");
    QString name = In(u"a.eml"_s);
    const TSaveResult result = SaveFileCheckingForDuplicates(temp, name);
    EXPECT_EQ(result.Status, TSaveStatus::ssRenamed);
    EXPECT_EQ(name, In(u"a_3.eml"_s));
    EXPECT_EQ(ReadFileBytes(name), "four");
    EXPECT_EQ(ReadFileBytes(In(u"a.eml"_s)), "one");
    EXPECT_FALSE(QFileInfo::exists(temp));
    // The three old files and the new one, with no working file beside them.
    EXPECT_EQ(Entries().size(), 4);
}

TEST_F(LumSaving, OverlongTargetIsAnErrorAndWritesNothing)
{
    const QString temp = Temp("x");
    // Folder, slash, 260 - size characters and ".eml" make 265 in all, whatever the length of the
    // temporary path.
    QString name = In(QString(260 - target.size(), u'n') + u".eml"_s);
    ASSERT_GT(name.size(), 260);
    const QString requested = name;
    const TSaveResult result = SaveFileCheckingForDuplicates(temp, name);
    EXPECT_EQ(result.Status, TSaveStatus::ssError);
    EXPECT_EQ(result.ErrorMessage, u"Filename length error"_s);
    // On an error the name stays as requested, so a message can quote it.
    EXPECT_EQ(name, requested);
    EXPECT_TRUE(Entries().isEmpty());
    // A failure reported by status uses up the temporary file as well.
    EXPECT_FALSE(QFileInfo::exists(temp));
}

TEST_F(LumSaving, NumberedVariantOverTheWholePathLimitIsAnError)
{
    // The first name is exactly 260 characters; "_1" would make it 262.
    QString name = In(QString(260 - target.size() - 5, u'n') + u".eml"_s);
    // The name itself passes, so the error can come only from the numbered variant that the
    // different content below makes necessary.
    ASSERT_EQ(name.size(), 260);
    WriteFileBytes(name, "old");
    const TSaveResult result = SaveFileCheckingForDuplicates(Temp("new"), name);
    EXPECT_EQ(result.Status, TSaveStatus::ssError);
    EXPECT_EQ(result.ErrorMessage, u"Filename length error"_s);
    // The old file alone: the new content was not squeezed in under a shortened name.
    EXPECT_EQ(Entries().size(), 1);
}

TEST_F(LumSaving, NamesFromOutsideDataStayInTheirFolder)
{
    QTemporaryDir outside;
    ASSERT_TRUE(outside.isValid());
    WriteFileBytes(outside.path() + u"/victim.eml"_s, "keep");
    ASSERT_TRUE(QFile::link(outside.path() + u"/victim.eml"_s, In(u"link.eml"_s)));
    ASSERT_TRUE(QDir(target).mkdir(u"sub"_s));

    // Two names climb out by "..", one is absolute, and "link.eml" looks harmless but is a link to
    // a file outside. All four must be refused in the same way.
    const QString refused[]
        = {u"../escaped.eml"_s, u"sub/../../escaped.eml"_s, u"/tmp/escaped.eml"_s, u"link.eml"_s};
    for (const QString &attempt : refused) {
        // A refused save removes its temporary file, so each attempt needs a new one.
        const QString temp = Temp("evil");
        QString name = attempt;
        // The form with a separate folder takes the name relative to that folder and holds it to
        // it.
        const TSaveResult result = SaveFileCheckingForDuplicates(temp, target, name);
        EXPECT_EQ(result.Status, TSaveStatus::ssError) << attempt.toStdString();
        EXPECT_FALSE(result.ErrorMessage.isEmpty());
        EXPECT_FALSE(QFileInfo::exists(temp));
    }
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(target).absolutePath() + u"/escaped.eml"_s));
    EXPECT_EQ(ReadFileBytes(outside.path() + u"/victim.eml"_s), "keep");
    // Besides the unchanged content, no new file may have appeared next to it.
    EXPECT_EQ(QDir(outside.path()).entryList(QDir::Files), QStringList{u"victim.eml"_s});

    // The plain form refuses the same link: its folder is the folder of the name.
    QString direct = In(u"link.eml"_s);
    EXPECT_EQ(SaveFileCheckingForDuplicates(Temp("evil"), direct).Status, TSaveStatus::ssError);
    EXPECT_EQ(ReadFileBytes(outside.path() + u"/victim.eml"_s), "keep");

    QString nested = u"sub/ok.eml"_s;
    EXPECT_EQ(SaveFileCheckingForDuplicates(Temp("fine"), target, nested).Status, TSaveStatus::ssSaved);
    // The relative name that went in has become the full path.
    EXPECT_EQ(nested, In(u"sub/ok.eml"_s));
    EXPECT_EQ(ReadFileBytes(nested), "fine");
}

TEST_F(LumSaving, UnreadableExistingTargetRaisesAndKeepsTheTemporaryFile)
{
    ASSERT_TRUE(QDir(target).mkdir(u"a.eml"_s)); // a folder holds the name: it cannot be compared
    const QString temp = Temp("x");
    QString name = In(u"a.eml"_s);
    // Not being able to compare is neither "equal" nor "different", so it is raised and not
    // reported by status.
    EXPECT_THROW(SaveFileCheckingForDuplicates(temp, name), EFileError);
    // Unlike the failures reported by status, an exception leaves the temporary file, so the
    // content is not lost.
    EXPECT_TRUE(QFileInfo::exists(temp));
}

// ---- Lists of lines

TEST_F(LumSaving, ListSaveCoversEveryDuplicateRule)
{
    // The second line has letters outside ASCII, so the comparison depends on the encoding being
    // read back correctly.
    const QStringList lines{u"From: a@b.c"_s, u"Grüße"_s};
    QString name = In(u"list.txt"_s);
    EXPECT_EQ(SaveStringListCheckingForDuplicates(lines, name, false, 260, TLumEncoding::meUTF8).Status,
              TSaveStatus::ssSaved);
    const ino_t first = Inode(name);

    EXPECT_EQ(SaveStringListCheckingForDuplicates(lines, name, false, 260, TLumEncoding::meUTF8).Status,
              TSaveStatus::ssSkipped);
    // Found equal under its first name, so no number was added.
    EXPECT_EQ(name, In(u"list.txt"_s));
    EXPECT_EQ(Inode(name), first);

    const QStringList other{u"something else"_s};
    EXPECT_EQ(SaveStringListCheckingForDuplicates(other, name, false, 260, TLumEncoding::meUTF8).Status,
              TSaveStatus::ssRenamed);
    EXPECT_EQ(name, In(u"list_1.txt"_s));
    // UTF-8 lists begin with a byte order mark, and each line, the last included, ends in CR LF.
    EXPECT_EQ(ReadFileBytes(name), "\xEF\xBB\xBFsomething else\r\n");

    // Overwriting writes a new file and renames it over the old one: a reader of the old file
    // (here a second link to it) never sees a half-written mix.
    ASSERT_TRUE(::link(QFile::encodeName(In(u"list.txt"_s)).constData(),
                       QFile::encodeName(In(u"old-view"_s)).constData())
                == 0);
    // Needed because the call before left "list_1.txt" in the variable.
    name = In(u"list.txt"_s);
    EXPECT_EQ(SaveStringListCheckingForDuplicates(other, name, true, 260, TLumEncoding::meUTF8).Status,
              TSaveStatus::ssOverwritten);
    EXPECT_EQ(name, In(u"list.txt"_s));
    EXPECT_EQ(ReadFileBytes(name), "\xEF\xBB\xBFsomething else\r\n");
    // The second link still shows the old text because the rename gave "list.txt" a new inode.
    // Writing into the old file would have changed both names.
    EXPECT_EQ(ReadFileBytes(In(u"old-view"_s)),
              "\xEF\xBB\xBF"
              "From: a@b.c\r\nGrüße\r\n");
    // Taken away so that the listing shows just what the routine itself made.
    QFile::remove(In(u"old-view"_s));
    EXPECT_EQ(Entries(), (QStringList{u"list.txt"_s, u"list_1.txt"_s}));
}

TEST_F(LumSaving, ListSaveLimitsTheNameAndTheWholePath)
{
    QString name = In(QString(80, u'x') + u".txt"_s);
    EXPECT_EQ(SaveStringListCheckingForDuplicates({u"a"_s}, name, false, 20, TLumEncoding::meASCII).Status,
              TSaveStatus::ssSaved);
    // The limit of 20 covers the extension: 16 characters and ".txt".
    EXPECT_EQ(name, In(QString(16, u'x') + u".txt"_s));
    EXPECT_EQ(SaveStringListCheckingForDuplicates({u"b"_s}, name, false, 20, TLumEncoding::meASCII).Status,
              TSaveStatus::ssRenamed);
    // Numbered names stop one below the maximum: 13 characters and "_1.txt" make 19. The number is
    // put on the full name and then the name is cut, so it does not push the path over.
    EXPECT_EQ(name, In(QString(13, u'x') + u"_1.txt"_s));

    // The name limit of 300 gives way to the 255 bytes a file name may have, but with the folder
    // in front the path is still over 260 characters and is refused.
    QString longName = In(QString(300, u'y') + u".txt"_s);
    const TSaveResult result
        = SaveStringListCheckingForDuplicates({u"a"_s}, longName, false, 300, TLumEncoding::meASCII);
    EXPECT_EQ(result.Status, TSaveStatus::ssError);
    EXPECT_EQ(result.ErrorMessage, u"Filename length error"_s);
    EXPECT_EQ(Entries().size(), 2);

    // Permission to overwrite does not lift the rule about the folder.
    QString outside = u"../list.txt"_s;
    EXPECT_EQ(SaveStringListCheckingForDuplicates({u"a"_s}, target, outside, true, 260, TLumEncoding::meASCII)
                  .Status,
              TSaveStatus::ssError);
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(target).absolutePath() + u"/list.txt"_s));
}

struct TEncodingCase
{
    TLumEncoding encoding;
    // The whole file, including a byte order mark where the encoding has one and the line ends.
    QByteArray bytes;
};

TEST_F(LumSaving, ListsAreWrittenInEveryEncoding)
{
    // "€" is 0x80 in Windows-1252; "Ж" and the emoji have no place there or in ASCII.
    const QStringList lines{u"Grüße € x+y"_s, u"Ж\U0001F600"_s};
    const TEncodingCase cases[] = {
        {TLumEncoding::meDefault,
         QByteArray("Gr\xFC\xDF"
                    "e \x80 x+y\r\n??\r\n")},
        {TLumEncoding::meASCII, QByteArray("Gr??e ? x+y\r\n??\r\n")},
        {TLumEncoding::meUTF8, QByteArray("\xEF\xBB\xBF") + u"Grüße € x+y\r\nЖ\U0001F600\r\n"_s.toUtf8()},
        {TLumEncoding::meUnicode,
         QByteArray::fromHex("fffe47007200fc00df0065002000ac20200078002b0079000d000a0016043dd800de0d000a00")},
        {TLumEncoding::meBigEndian,
         QByteArray::fromHex("feff0047007200fc00df0065002020ac00200078002b0079000d000a0416d83dde00000d000a")},
        // UTF-7 of the same text, as RFC 2152 readers decode it.
        {TLumEncoding::meUTF7, QByteArray("Gr+APwA3w-e +IKw- x+-y\r\n+BBbYPd4A-\r\n")},
    };
    for (const TEncodingCase &c : cases) {
        // The files are named after the encodings, and the checks after the loop open them by
        // those names.
        const QString name = In(EnumToName(c.encoding) + u".txt"_s);
        // A successful save has to clear the text, not just leave it alone.
        QString error = u"stale"_s;
        EXPECT_TRUE(SaveStringList(lines, name, error, c.encoding)) << error.toStdString();
        EXPECT_TRUE(error.isEmpty());
        // Compared as spaced hex, so a failure shows readable bytes.
        EXPECT_EQ(ReadFileBytes(name).toHex(' '), c.bytes.toHex(' ')) << EnumToName(c.encoding).toStdString();
    }
    // The text-reading side: a BOM decides, else Windows-1252.
    EXPECT_TRUE(IsStringListEqualToTextFile(lines, In(u"meUTF8.txt"_s)));
    EXPECT_TRUE(IsStringListEqualToTextFile(lines, In(u"meUnicode.txt"_s)));
    EXPECT_TRUE(IsStringListEqualToTextFile(lines, In(u"meBigEndian.txt"_s)));
    EXPECT_TRUE(IsStringListEqualToTextFile({u"Grüße € x+y"_s, u"??"_s}, In(u"meDefault.txt"_s)));
}

struct TTextCase
{
    const char *label;
    QByteArray file;
    QStringList lines;
    bool equal;
};

TEST_F(LumSaving, TextFileComparisonGoesLineByLine)
{
    // Any of CR LF, LF and CR ends a line, and a break at the very end opens no further one:
    // "a\r\n\r\n" is "a" and one empty line. The comparison respects case and needs the same
    // number of lines on both sides.
    const TTextCase cases[] = {
        {"CR LF lines", "a\r\nb\r\n", {u"a"_s, u"b"_s}, true},
        {"LF and CR lines, no final break", "a\nb\rc", {u"a"_s, u"b"_s, u"c"_s}, true},
        {"empty last line counts", "a\r\n\r\n", {u"a"_s, QString()}, true},
        {"empty file, empty list", "", {}, true},
        {"Windows-1252 without BOM", "caf\xE9 \x80", {u"café €"_s}, true},
        {"case differs", "Hello\r\n", {u"hello"_s}, false},
        {"more lines in the file", "a\r\nb\r\n", {u"a"_s}, false},
        {"fewer lines in the file", "a\r\n", {u"a"_s, u"b"_s}, false},
    };
    for (const TTextCase &c : cases) {
        WriteFileBytes(In(u"t.txt"_s), c.file);
        EXPECT_EQ(IsStringListEqualToTextFile(c.lines, In(u"t.txt"_s)), c.equal) << c.label;
    }
    // A missing file is not taken for an empty one, even though the list is empty.
    EXPECT_THROW(IsStringListEqualToTextFile({}, In(u"missing.txt"_s)), EFileError);
}

TEST_F(LumSaving, ListRetryWritesTheCodePageOrFailsAfterAShortWait)
{
    EXPECT_TRUE(SaveListRetry({u"Über"_s}, In(u"log.txt"_s)));
    // One byte for "Ü" and no byte order mark: this routine writes in Windows-1252, not in UTF-8.
    // The literal is split because "be" would be read as further hex digits.
    EXPECT_EQ(ReadFileBytes(In(u"log.txt"_s)),
              "\xDC"
              "ber\r\n");

    QElapsedTimer timer;
    timer.start();
    // The folder does not exist and is not created, so no attempt can succeed.
    EXPECT_FALSE(SaveListRetry({u"x"_s}, In(u"no/such/folder/log.txt"_s)));
    // The lower bound proves that it waited before giving up, with a little room for the clock;
    // the upper one proves that the wait ends.
    EXPECT_GE(timer.elapsed(), 95);
    EXPECT_LT(timer.elapsed(), 1000);

    QString error;
    // The plain save reports the reason as text, where the retrying one gives just true or false.
    EXPECT_FALSE(SaveStringList({u"x"_s}, In(u"no/such/log.txt"_s), error, TLumEncoding::meUTF8));
    EXPECT_FALSE(error.isEmpty());
}

// ---- Single files

TEST_F(LumSaving, CopyReplacesTheTargetAndReportsFailures)
{
    WriteFileBytes(In(u"src"_s), "new content");
    WriteFileBytes(In(u"dst"_s), "old");
    // Filled beforehand to show that success clears it.
    QString error = u"stale"_s;
    EXPECT_TRUE(CopyFileError(In(u"src"_s), In(u"dst"_s), error));
    EXPECT_TRUE(error.isEmpty());
    EXPECT_EQ(ReadFileBytes(In(u"dst"_s)), "new content");
    EXPECT_EQ(ReadFileBytes(In(u"src"_s)), "new content");

    EXPECT_FALSE(CopyFileError(In(u"missing"_s), In(u"dst"_s), error));
    // The system's own wording for a missing file.
    EXPECT_EQ(error, u"No such file or directory"_s);
    // The failed copy has neither emptied nor removed the existing target.
    EXPECT_EQ(ReadFileBytes(In(u"dst"_s)), "new content");
    EXPECT_FALSE(CopyFileError(In(u"src"_s), In(u"none/dst"_s), error));
    EXPECT_FALSE(error.isEmpty());
    // Neither the folder "none" nor a partial copy was left behind.
    EXPECT_EQ(Entries(), (QStringList{u"dst"_s, u"src"_s}));
}

TEST_F(LumSaving, FileComparisonTable)
{
    QByteArray big(10000, 'a');
    QByteArray bigOther = big;
    // Offsets 8192 to 12287 form that block, so a comparison that stopped after the first or
    // second one would call the files equal.
    bigOther[9000] = 'b'; // in the third 4096-byte block
    const struct
    {
        const char *label;
        QByteArray a;
        QByteArray b;
        bool equal;
    } cases[] = {
        {"both empty", "", "", true},
        {"same bytes over several blocks", big, big, true},
        {"one byte differs late", big, bigOther, false},
        {"sizes differ", "abc", "abcd", false},
    };
    // Both files are rewritten for each row, so nothing carries over from a longer one before it.
    for (const auto &c : cases) {
        WriteFileBytes(In(u"a"_s), c.a);
        WriteFileBytes(In(u"b"_s), c.b);
        EXPECT_EQ(AreFilesEqual(In(u"a"_s), In(u"b"_s)), c.equal) << c.label;
    }
    // An unreadable file is raised, so a caller cannot mistake it for a different one.
    EXPECT_THROW(AreFilesEqual(In(u"a"_s), In(u"missing"_s)), EFileError);
}

TEST_F(LumSaving, FileSizeMatchesWildcardsOnFilesOnly)
{
    // Each file has a size of its own from 1 to 4, so the number returned tells which one the
    // pattern picked.
    WriteFileBytes(In(u"b.eml"_s), "22");
    WriteFileBytes(In(u"a.eml"_s), "1");
    WriteFileBytes(In(u"[2020][x].eml"_s), "333");
    WriteFileBytes(In(u"README"_s), "4444");
    ASSERT_TRUE(QDir(target).mkdir(u"dir.eml"_s));
    EXPECT_EQ(FileSizeBytes(In(u"b.eml"_s)), 2);
    EXPECT_EQ(FileSizeBytes(In(u"*.eml"_s)), 3); // "[2020][x].eml" sorts first
    // "a.eml" and "b.eml" both match; the first by name is measured, and sizes are not added up.
    EXPECT_EQ(FileSizeBytes(In(u"?.eml"_s)), 1);
    EXPECT_EQ(FileSizeBytes(In(u"[2020]*"_s)), 3); // brackets are no wildcard
    EXPECT_EQ(FileSizeBytes(In(u"R*.*"_s)), 4); // ".*" also takes names without a dot
    // All four files match and "README" comes first, because "R" sorts before "[" and before small
    // letters.
    EXPECT_EQ(FileSizeBytes(In(u"*.*"_s)), 4);
    EXPECT_EQ(FileSizeBytes(In(u"*.pdf"_s)), -1);
    // A folder does not count as a match even under its exact name; -1 stands for nothing found,
    // as an empty file has size 0.
    EXPECT_EQ(FileSizeBytes(In(u"dir.eml"_s)), -1);
    EXPECT_EQ(FileSizeBytes(In(u"missing"_s)), -1);
}

TEST_F(LumSaving, FileDateIsSetToEvenSecondsOfLocalTime)
{
    WriteFileBytes(In(u"f"_s), "x");
    // An odd second with a fraction, so that both kinds of rounding show: 5:06:07.5 must become
    // 5:06:06.
    const QDateTime when(QDate(2021, 3, 4), QTime(5, 6, 7, 500), Qt::LocalTime);
    EXPECT_TRUE(ChangeDateToFile(In(u"f"_s), when));
    const QFileInfo info(In(u"f"_s));
    EXPECT_EQ(info.lastModified(), QDateTime(QDate(2021, 3, 4), QTime(5, 6, 6), Qt::LocalTime));
    // The time of last access is set together with that of the last change.
    EXPECT_EQ(info.lastRead(), info.lastModified());

    // Steps of two seconds and a start in 1980 are those of DOS file times; a day before that
    // cannot be stored and is refused.
    EXPECT_FALSE(ChangeDateToFile(In(u"f"_s), QDateTime(QDate(1979, 12, 31), QTime(23, 0), Qt::LocalTime)));
    EXPECT_FALSE(ChangeDateToFile(In(u"missing"_s), when));
    EXPECT_FALSE(ChangeDateToFile(In(u"f"_s), QDateTime()));
    // The left side is read afresh, while info still holds the time it read before the three
    // refused calls.
    EXPECT_EQ(QFileInfo(In(u"f"_s)).lastModified(), info.lastModified());
    // Setting a date must not create the file.
    EXPECT_FALSE(QFileInfo::exists(In(u"missing"_s)));
}

// ---- Folders and shell operations

TEST_F(LumSaving, FolderDeletionNeverFollowsLinksOut)
{
    QTemporaryDir outside;
    ASSERT_TRUE(outside.isValid());
    WriteFileBytes(outside.path() + u"/precious"_s, "keep");
    const QString tree = In(u"tree"_s);
    // No folder was made before, so the helper has to create the parents itself.
    WriteFileBytes(tree + u"/a/b/c.txt"_s, "x");
    WriteFileBytes(tree + u"/.hidden"_s, "x");
    ASSERT_TRUE(QFile::link(outside.path(), tree + u"/a/link-to-folder"_s));
    ASSERT_TRUE(QFile::link(outside.path() + u"/precious"_s, tree + u"/link-to-file"_s));

    // With false the folder itself stays and just its contents go, hidden files and links
    // included.
    DeleteFolderAndContents(tree, false);
    EXPECT_TRUE(QFileInfo(tree).isDir());
    EXPECT_TRUE(QDir(tree).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));
    // The links were removed as entries; going through them would have deleted this file.
    EXPECT_EQ(ReadFileBytes(outside.path() + u"/precious"_s), "keep");

    WriteFileBytes(tree + u"/x"_s, "x");
    DeleteFolderAndContents(tree, true);
    EXPECT_FALSE(QFileInfo::exists(tree));
    DeleteFolderAndContents(tree, true); // missing: nothing happens
    // An empty path has to end here, because Qt would take it for the current folder.
    DeleteFolderAndContents(QString(), true);
}

TEST_F(LumSaving, ShellOperationsCopyMoveRenameAndDelete)
{
    WriteFileBytes(In(u"src/a.eml"_s), "a");
    WriteFileBytes(In(u"src/b.eml"_s), "b");
    WriteFileBytes(In(u"src/c.txt"_s), "c");
    WriteFileBytes(In(u"src/sub/d.eml"_s), "d");

    // An operation outside the four touches nothing.
    EXPECT_FALSE(MoveCopyDeleteFiles(EnumFromOrd<ShOperation>(4), In(u"src/a.eml"_s), In(u"x"_s), false));
    // A value outside the enumeration must be refused before the source is touched.
    EXPECT_TRUE(QFileInfo::exists(In(u"src/a.eml"_s)));
    EXPECT_FALSE(QFileInfo::exists(In(u"x"_s)));

    // Wildcards pick files only; the target folder is created.
    EXPECT_TRUE(MoveCopyDeleteFiles(ShOperation::shoCopy, In(u"src/*.eml"_s), In(u"copies"_s), false));
    // "c.txt" does not match and "sub" is a folder, so neither is copied.
    EXPECT_EQ(QDir(In(u"copies"_s)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              (QStringList{u"a.eml"_s, u"b.eml"_s}));

    // A whole folder, replacing what is there; a link inside is copied as a link.
    ASSERT_TRUE(QFile::link(u"c.txt"_s, In(u"src/link"_s)));
    // The target "tree" exists already, so the folder is copied into it as "tree/src", where this
    // old file waits to be replaced.
    WriteFileBytes(In(u"tree/src/a.eml"_s), "old");
    EXPECT_TRUE(MoveCopyDeleteFiles(ShOperation::shoCopy, In(u"src"_s), In(u"tree"_s), false));
    EXPECT_EQ(ReadFileBytes(In(u"tree/src/a.eml"_s)), "a");
    EXPECT_EQ(ReadFileBytes(In(u"tree/src/sub/d.eml"_s)), "d");
    // symLinkTarget gives an absolute path. The link was stored as the relative "c.txt", so in the
    // copy it leads to the copy's own file.
    EXPECT_EQ(QFileInfo(In(u"tree/src/link"_s)).symLinkTarget(), In(u"tree/src/c.txt"_s));
    // A folder cannot be copied into a part of itself: the copy would keep meeting its own output.
    EXPECT_FALSE(MoveCopyDeleteFiles(ShOperation::shoCopy, In(u"src"_s), In(u"src/sub"_s), false));

    // Several sources separated by NUL, moved into a folder.
    const QString list = In(u"copies/a.eml"_s) + QChar(0) + In(u"copies/b.eml"_s) + QChar(0) + QChar(0);
    // The list ends in two NULs, and the empty entry between them must not be taken for another
    // source.
    EXPECT_TRUE(MoveCopyDeleteFiles(ShOperation::shoMove, list, In(u"moved"_s), false));
    EXPECT_EQ(QDir(In(u"moved"_s)).entryList(QDir::Files), (QStringList{u"a.eml"_s, u"b.eml"_s}));
    EXPECT_TRUE(QDir(In(u"copies"_s)).isEmpty());

    // Rename never replaces.
    EXPECT_FALSE(
        MoveCopyDeleteFiles(ShOperation::shoRename, In(u"moved/a.eml"_s), In(u"moved/b.eml"_s), false));
    // Whereas a copy replaces an existing file, a rename onto one fails and leaves both as they
    // were.
    EXPECT_EQ(ReadFileBytes(In(u"moved/b.eml"_s)), "b");
    // Folders can be renamed in the same way, together with what they hold.
    EXPECT_TRUE(MoveCopyDeleteFiles(ShOperation::shoRename, In(u"moved"_s), In(u"renamed"_s), false));
    EXPECT_TRUE(QFileInfo::exists(In(u"renamed/a.eml"_s)));

    // Delete: with undo to the trash, without for good; a missing source fails.
    ASSERT_TRUE(QDir().mkpath(home.Path() + u"/.local/share"_s));
    // The last argument asks for undo, which sends the file to the trash of the scoped home.
    EXPECT_TRUE(MoveCopyDeleteFiles(ShOperation::shoDelete, In(u"renamed/a.eml"_s), QString(), true));
    EXPECT_FALSE(QFileInfo::exists(In(u"renamed/a.eml"_s)));
    EXPECT_TRUE(QFileInfo::exists(home.Path() + u"/.local/share/Trash/files/a.eml"_s));
    EXPECT_TRUE(MoveCopyDeleteFiles(ShOperation::shoDelete, In(u"tree"_s), QString(), false));
    EXPECT_FALSE(QFileInfo::exists(In(u"tree"_s)));
    // The same call has just succeeded, so the one difference is that the source is gone.
    EXPECT_FALSE(MoveCopyDeleteFiles(ShOperation::shoDelete, In(u"tree"_s), QString(), false));
    // A pattern without a match counts as a missing source, not as an empty success.
    EXPECT_FALSE(MoveCopyDeleteFiles(ShOperation::shoDelete, In(u"src/*.pdf"_s), QString(), false));
}

// ---- Work files of killed runs

TEST(LumWorkFiles, OnlyTheLeftoversOfGoneProcessesAreRemoved)
{
    QTemporaryDir sandbox;
    const QString folder = sandbox.path() + u"/out"_s;
    const QString outside = sandbox.path() + u"/outside"_s;
    ASSERT_TRUE(QDir().mkpath(folder) && QDir().mkpath(outside));
    // Lies behind the link that is planted below, to show whether the clean-up follows it.
    WriteFileBytes(outside + u"/keep.txt"_s, "kept");

    // A process that has ended: its id names no process any more.
    const pid_t gone = ::fork();
    ASSERT_GE(gone, 0);
    // The child leaves at once by _exit, so it runs no further tests and no exit handlers of the
    // parent.
    if (gone == 0)
        ::_exit(0);
    // Until the parent collects it, an ended child remains as a zombie and its id still counts as
    // a process.
    ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
    // The same form as the real prefix: the process id, closed by a dash so that 12 cannot match
    // 123.
    const QString dead = u".~lum%1-"_s.arg(gone);

    EXPECT_TRUE(WorkFilePrefix().startsWith(u".~lum%1-"_s.arg(::getpid())));
    WriteFileBytes(folder + u'/' + dead + u"abc.part"_s, "half");
    // A leftover may also be a whole folder with contents, not just a single file.
    ASSERT_TRUE(QDir().mkpath(folder + u'/' + dead + u"arc-xyz/inner"_s));
    WriteFileBytes(folder + u'/' + dead + u"arc-xyz/inner/entry.eml"_s, "half");
    ASSERT_TRUE(QFile::link(outside, folder + u'/' + dead + u"link"_s));
    // Reasons to stay: the first belongs to this running process, the second to process 1, which
    // is alive, the third has no process id after the prefix, and the last has no prefix at all.
    const QStringList kept{WorkFilePrefix() + u"mine.part"_s, u".~lum1-init.part"_s, u".~lumnotours.tmp"_s,
                           u"message.eml"_s};
    for (const QString &name : kept)
        WriteFileBytes(folder + u'/' + name, "x");

    RemoveStaleWorkFiles(folder);

    QStringList left
        = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    QStringList expected = kept;
    // Both lists are sorted by the same rule, so the order in which the folder is read does not
    // matter.
    left.sort();
    expected.sort();
    EXPECT_EQ(left, expected);
    EXPECT_EQ(ReadFileBytes(outside + u"/keep.txt"_s), "kept") << "a link is removed, not followed";
}

// ---- Lines of a text

namespace {

// Gives the same text in both readings of a final break; the two lists differ only where the text
// is empty or ends in a break.
struct TLinesCase
{
    // Becomes part of the test's name, so it must be unique and made of letters, digits or
    // underscores.
    const char *name;
    QString text;
    QStringList lines; // a final break ends the last line
    QStringList joinedBack; // a final break opens an empty last line
};

// GoogleTest finds this by the type's namespace and prints the row's name in place of its raw
// bytes.
void PrintTo(const TLinesCase &c, std::ostream *os)
{
    *os << c.name;
}

// CR LF is one break, but the reverse order is two. In "a\r\r\nb" the first CR stands alone and
// the next two characters belong together, which leaves one empty line between "a" and "b". The
// empty text gives no line in one reading and a single empty one in the other.
const TLinesCase kLinesCases[] = {
    {"Empty", u""_s, {}, {QString()}},
    {"OneLineWithoutBreak", u"a"_s, {u"a"_s}, {u"a"_s}},
    {"CrLf", u"a\r\nb"_s, {u"a"_s, u"b"_s}, {u"a"_s, u"b"_s}},
    {"Lf", u"a\nb"_s, {u"a"_s, u"b"_s}, {u"a"_s, u"b"_s}},
    {"LoneCr", u"a\rb"_s, {u"a"_s, u"b"_s}, {u"a"_s, u"b"_s}},
    {"LfCrIsTwoBreaks", u"a\n\rb"_s, {u"a"_s, QString(), u"b"_s}, {u"a"_s, QString(), u"b"_s}},
    {"CrBeforeCrLfIsTwoBreaks", u"a\r\r\nb"_s, {u"a"_s, QString(), u"b"_s}, {u"a"_s, QString(), u"b"_s}},
    {"MixedBreaks", u"a\rb\nc\r\nd"_s, {u"a"_s, u"b"_s, u"c"_s, u"d"_s}, {u"a"_s, u"b"_s, u"c"_s, u"d"_s}},
    {"EmptyFirstLine", u"\r\na"_s, {QString(), u"a"_s}, {QString(), u"a"_s}},
    {"FinalCrLf", u"a\r\n"_s, {u"a"_s}, {u"a"_s, QString()}},
    {"FinalLoneCr", u"a\r"_s, {u"a"_s}, {u"a"_s, QString()}},
    {"OnlyABreak", u"\n"_s, {QString()}, {QString(), QString()}},
    {"EmptyLineBeforeTheFinalBreak", u"a\r\n\r\n"_s, {u"a"_s, QString()}, {u"a"_s, QString(), QString()}},
};

class LumSplitIntoLines : public ::testing::TestWithParam<TLinesCase>
{
};

} // namespace

TEST_P(LumSplitIntoLines, EveryBreakEndsALineAndTheFinalOneAsAsked)
{
    const TLinesCase &c = GetParam();
    // Without a second argument the final break ends the last line, which is what the next check
    // asks for by name.
    EXPECT_EQ(SplitIntoLines(c.text), c.lines);
    EXPECT_EQ(SplitIntoLines(c.text, TFinalBreak::EndsLastLine), c.lines);
    const QStringList joinable = SplitIntoLines(c.text, TFinalBreak::OpensEmptyLine);
    EXPECT_EQ(joinable, c.joinedBack);
    QString normalized = c.text;
    // CR LF has to be replaced first; the other way round each pair would become two breaks.
    normalized.replace(u"\r\n"_s, u"\n"_s).replace(u'\r', u'\n');
    // This holds because the final break opens an empty line: "a\r\n" splits into "a" and "", and
    // joining them gives "a\n". With the other reading that last break would be lost.
    EXPECT_EQ(joinable.join(u'\n'), normalized) << "joined by breaks, the lines give the text back";
}

// Runs the test once for each row and names it after the row, so a single text can be picked with
// a filter.
INSTANTIATE_TEST_SUITE_P(Texts, LumSplitIntoLines, ::testing::ValuesIn(kLinesCases),
                         [](const auto &info) { return std::string(info.param.name); });
