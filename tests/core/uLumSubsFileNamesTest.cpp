/*
 * Runs the name and path routines against fixed inputs and compares the exact strings they give
 * back. Most tests walk a table of labelled rows, so a new rule usually means a new row, and the
 * label tells which one failed. Three kinds of limit meet here and must not be mixed up:
 * characters in a file name, UTF-8 bytes in a file name, and characters in a whole path. Where the
 * outcome depends on the disk, such as free names, temporary files and links, the tests work in
 * temporary folders or a scoped home that has to exist before the routine is called.
 */
#include "uLumSubsFileNames.h"

#include "LumTestSupport.h"
#include "uLumErrors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace Lum;
using namespace Qt::StringLiterals;

namespace {

// Linux limits a file name by its encoded bytes while QString counts UTF-16 units, so the two
// sizes differ: "Ж" has size 1 here and takes 2 bytes.
qsizetype Utf8Bytes(const QString &s)
{
    return s.toUtf8().size();
}

// A path without a slash comes back whole, because lastIndexOf gives -1 and the cut then starts at
// 0.
QString FilePart(const QString &path)
{
    return path.mid(path.lastIndexOf(u'/') + 1);
}

// Detects a cut through the middle of a character outside the BMP. A high surrogate must be
// followed directly by a low one, and a low one met on its own is already an error; an empty
// string has none.
bool HasLoneSurrogate(const QString &s)
{
    for (qsizetype i = 0; i < s.size(); ++i) {
        if (s.at(i).isHighSurrogate()) {
            if (i + 1 >= s.size() || !s.at(i + 1).isLowSurrogate())
                return true;
            // Steps over the low half of a good pair, which the next round would otherwise report
            // as lone.
            ++i;
        } else if (s.at(i).isLowSurrogate()) {
            return true;
        }
    }
    return false;
}

} // namespace

// ---- Cleaning names

struct TCleanCase
{
    const char *label;
    QString input;
    // Compared exactly, so a dropped character and a replaced one can be told apart.
    QString expected;
};

// Two treatments are kept apart: plain controls such as a tab vanish, while forbidden characters
// are swapped one for one. In the first row "a\tb?c'd" loses its tab and turns both ? and ' into
// "_", giving "ab_c_d".
TEST(LumFileNames, ReplaceInvalidCharactersFilenameFollowsTheTable)
{
    const TCleanCase cases[] = {
        {"tab dropped, ? and apostrophe replaced", u"a\tb?c'd"_s, u"ab_c_d"_s},
        {"every Windows-reserved character", u"\"'*/:<>?\\|"_s, u"__________"_s},
        {"C1 code points of the table", u"x\u0080\u0081\u008D\u008E\u008F\u0090\u009D\u009Ey"_s,
         u"x________y"_s},
        {"other C1 code points and letters stay", u"\u0082é€Ж"_s, u"\u0082é€Ж"_s},
        {"controls dropped, blanks trimmed", u"  \u0001name\u001F.eml \r\n"_s, u"name.eml"_s},
        {"dots are not touched", u".."_s, u".."_s},
        {"empty stays empty", QString(), QString()},
    };
    for (const TCleanCase &c : cases)
        EXPECT_EQ(ReplaceInvalidCharactersFilename(c.input, u'_'), c.expected) << c.label;
    // The replacement is the caller's choice and not a built-in underscore.
    EXPECT_EQ(ReplaceInvalidCharactersFilename(u"a:b"_s, u'-'), u"a-b"_s);
}

// Bidirectional controls turn how a name reads around: "invoice<RLO>txt.exe" shows as
// "invoiceexe.txt". They are replaced like the other control characters of the table.
struct TBidiCase
{
    const char *label;
    QString input;
    QString file; // ReplaceInvalidCharactersFilename with "_"
    QString folder; // ReplaceInvalidCharactersFoldername with "/" and "-"
};

TEST(LumFileNames, BidirectionalControlsAreReplacedInFileAndFolderNames)
{
    // The last row takes the code points just outside the two replaced ranges: U+2029 and U+202F
    // around U+202A to U+202E, and U+2065 and U+206A around U+2066 to U+2069. A range check that
    // is off by one fails there.
    const TBidiCase cases[] = {
        {"right-to-left override before the extension", u"invoice\u202Etxt.exe"_s, u"invoice_txt.exe"_s,
         u"invoice-txt.exe"_s},
        {"embeddings, pop and override", u"a\u202Ab\u202Bc\u202Cd\u202De"_s, u"a_b_c_d_e"_s, u"a-b-c-d-e"_s},
        {"isolates", u"a\u2066b\u2067c\u2068d\u2069e"_s, u"a_b_c_d_e"_s, u"a-b-c-d-e"_s},
        {"at both ends", u"\u2067name\u2069"_s, u"_name_"_s, u"-name-"_s},
        {"neighbours stay", u"a\u2029b\u202Fc\u2065d\u206Ae"_s, u"a\u2029b\u202Fc\u2065d\u206Ae"_s,
         u"a\u2029b\u202Fc\u2065d\u206Ae"_s},
    };
    for (const TBidiCase &c : cases) {
        // Adds the row's label to the failures of all three checks below.
        SCOPED_TRACE(c.label);
        EXPECT_EQ(ReplaceInvalidCharactersFilename(c.input, u'_'), c.file);
        // The list of characters to replace holds just "/", yet the bidirectional controls are
        // replaced as well, with the "-" that was passed in.
        EXPECT_EQ(ReplaceInvalidCharactersFoldername(c.input, u"/"_s, u"-"_s), c.folder);
        EXPECT_EQ(SafeNameComponent(c.input), c.file);
    }
}

TEST(LumFileNames, ReplaceInvalidCharactersFoldernameNeedsBothTexts)
{
    // The second text is not matched up with the first character by character: both "/" and ":"
    // become "-", and the "+" is not used. The tab is dropped and the leading blank trimmed as in
    // file names.
    EXPECT_EQ(ReplaceInvalidCharactersFoldername(u" In/box:1\t"_s, u"/:"_s, u"-+"_s), u"In-box-1"_s);
    // With either text empty there is nothing to replace or nothing to replace it with, so the
    // slash stays and just the blanks at the ends go.
    EXPECT_EQ(ReplaceInvalidCharactersFoldername(u" In/box "_s, QString(), u"-"_s), u"In/box"_s);
    EXPECT_EQ(ReplaceInvalidCharactersFoldername(u" In/box "_s, u"/"_s, QString()), u"In/box"_s);
}

TEST(LumFileNames, BuildValidFilenamePutsTheCleanedNameInAFolder)
{
    // A given folder wins over the one inside the name: "old/dir/" is dropped, " /out " is
    // trimmed, and the rest is cleaned to "Re_ hi_.eml".
    EXPECT_EQ(BuildValidFilename(u"old/dir/Re: hi?.eml"_s, u" /out "_s), u"/out/Re_ hi_.eml"_s);
    // Without a folder the name's own one is kept. Backslashes turn into slashes first, and
    // cleaning is limited to the last part, which is why the colon of "C:" survives while "a|b"
    // becomes "a_b".
    EXPECT_EQ(BuildValidFilename(u"C:\\mail\\a|b.eml"_s, QString()), u"C:/mail/a_b.eml"_s);
    EXPECT_EQ(BuildValidFilename(u"/mail/a.eml"_s, QString()), u"/mail/a.eml"_s);
    // With no folder from either side the result is empty, so a caller has to check for that
    // before opening anything.
    EXPECT_EQ(BuildValidFilename(u"bare.eml"_s, QString()), QString());
}

TEST(LumFileNames, PathSplittingTable)
{
    // One extension is removed, the last: "b.tar.gz" keeps ".tar".
    EXPECT_EQ(RemoveExtensionFilename(u"/a/b.tar.gz"_s), u"/a/b.tar"_s);
    // A dot in a folder name does not start an extension.
    EXPECT_EQ(RemoveExtensionFilename(u"/a.d/b"_s), u"/a.d/b"_s);
    // A closing separator does not count as a level of its own, so this line and the next give the
    // same parent. The result ends in a slash, ready for a name to be appended.
    EXPECT_EQ(FolderNameUp(u"/home/user/mail/"_s), u"/home/user/"_s);
    EXPECT_EQ(FolderNameUp(u"/home/user/mail"_s), u"/home/user/"_s);
    EXPECT_EQ(FolderNameUp(u"/home"_s), u"/"_s);
    // The query has to go before the last slash is looked for; otherwise "?v=2/3" would yield "3".
    EXPECT_EQ(ExtractFilenameFromUrl(u"https://x.org/img/logo.png?v=2/3"_s), u"logo.png"_s);
    EXPECT_EQ(ExtractFilenameFromUrl(u"cid\\part\\pic.gif"_s), u"pic.gif"_s);
    EXPECT_EQ(ExtractFilenameFromUrl(u"https://x.org/"_s), QString());
}

// ---- Length limits

TEST(LumFileNames, NumberedNameOfALongNameHasExactlyMaxMinusOneCharacters)
{
    // Longer than any maximum in the table, so each row has to cut.
    const QString longName = QString(300, u'n');
    const struct
    {
        // Applies to the file-name part alone: with 100 the part has 99 characters, and the
        // "/out/" before it comes on top.
        int maximum;
        int number;
        int expected; // characters in the file-name part
    } cases[] = {
        {100, 1, 99},
        {100, 10, 99},
        {256, 123, 255},
        // Over 256 the 255-byte limit of Linux file names is the tighter one.
        {260, 1, 255},
    };
    // For maximum 100 and number 1 the suffix "_1.eml" takes 6 of the 99 characters and leaves 93
    // of the name. Number 10 makes the suffix one longer and the name one shorter, so the total
    // stays the same.
    for (const auto &c : cases) {
        const QString result
            = FullFilenameWithNumberLengthLimited(u"/out/"_s + longName + u".eml"_s, c.number, c.maximum);
        const QString file = FilePart(result);
        EXPECT_EQ(file.size(), c.expected) << c.maximum;
        EXPECT_TRUE(result.startsWith(u"/out/nnn"_s));
        EXPECT_TRUE(file.endsWith(u'_' + QString::number(c.number) + u".eml"_s)) << file.toStdString();
    }
    // A name that fits is not cut, but it still gets its number, before the extension or at the
    // end when there is none.
    EXPECT_EQ(FullFilenameWithNumberLengthLimited(u"/out/short.eml"_s, 2, 260), u"/out/short_2.eml"_s);
    EXPECT_EQ(FullFilenameWithNumberLengthLimited(u"/out/noext"_s, 1, 260), u"/out/noext_1"_s);
    // A maximum smaller than the suffix leaves no name, never a negative cut.
    EXPECT_EQ(FullFilenameWithNumberLengthLimited(u"/out/name.eml"_s, 1, 5), u"/out/_1.eml"_s);
}

TEST(LumFileNames, LengthLimitedNameKeepsFolderAndExtension)
{
    // Unlike the numbered form, this one uses the full maximum: 96 characters of the name and
    // ".pdf" make exactly 100.
    const QString result = FullFilenameLengthLimited(u"/out/"_s + QString(300, u'x') + u".pdf"_s, 100);
    EXPECT_EQ(FilePart(result).size(), 100);
    EXPECT_TRUE(result.startsWith(u"/out/xxx"_s));
    EXPECT_TRUE(result.endsWith(u".pdf"_s));
    EXPECT_EQ(FullFilenameLengthLimited(u"/out/a.pdf"_s, 100), u"/out/a.pdf"_s);
}

// An extension too long for any name (300 characters, or 200 of two bytes each) is cut at its end
// after the name's first character, so the file can be made; a short one stays whole.
struct TLongExtensionCase
{
    const char *label;
    QString name;
    QString extension; // with its dot
};

TEST(LumFileNames, AnExtensionTooLongForAnyNameIsCut)
{
    const TLongExtensionCase cases[] = {
        {"300 characters", u"report"_s, u"."_s + QString(300, u'x')},
        {"300 characters after a long name", QString(300, u'n'), u"."_s + QString(300, u'x')},
        {"200 two-byte characters", u"report"_s, u"."_s + QString(200, QChar(0x416))},
        {"pairs outside the BMP", u"report"_s, u"."_s + QString::fromUcs4(U"\U0001F600", 1).repeated(100)},
        {"name beginning with a pair", QString::fromUcs4(U"\U0001F600", 1) + u"x"_s,
         u"."_s + QString(300, u'x')},
    };
    for (const TLongExtensionCase &c : cases) {
        SCOPED_TRACE(c.label);
        const QString path = u"/out/"_s + c.name + c.extension;
        // A name that begins with a surrogate pair has a first character of two code units; taking
        // one would compare against half a character.
        const QString first = c.name.left(c.name.at(0).isHighSurrogate() ? 2 : 1);
        const struct
        {
            QString result;
            QString fixed; // what comes between the name and the extension
            // The tighter of the two limits for plain ASCII text. The numbered form stops one
            // short of its maximum, hence 259 for 260, and the 255-byte check is made separately.
            qsizetype maxChars;
        } results[] = {
            {LimitFilenameBytes(path), QString(), 255},
            {FullFilenameLengthLimited(path, 100), QString(), 100},
            {FullFilenameLengthLimited(path, 260), QString(), 255},
            {FullFilenameWithNumberLengthLimited(path, 12, 260), u"_12"_s, 259},
        };
        for (const auto &r : results) {
            ASSERT_TRUE(r.result.startsWith(u"/out/"_s)) << r.result.toStdString();
            const QString file = FilePart(r.result);
            EXPECT_LE(Utf8Bytes(file), 255);
            EXPECT_LE(file.size(), r.maxChars);
            EXPECT_FALSE(HasLoneSurrogate(file));
            // The start of the name (its first character at least), then as much of the
            // extension as fits.
            const qsizetype dot = file.indexOf(r.fixed + u'.');
            // Fails both when the first character was lost and when nothing was found, as indexOf
            // then gives -1. It must stop the test, because the cuts below use this position.
            ASSERT_GE(dot, first.size()) << file.toStdString();
            EXPECT_TRUE(c.name.startsWith(file.left(dot))) << file.toStdString();
            const QString extension = file.mid(dot + r.fixed.size());
            EXPECT_TRUE(c.extension.startsWith(extension)) << file.toStdString();
            // The extension has to fill the room that is left, less at most 3 bytes, since a
            // character of up to 4 bytes may not fit any more. For "report" and 255 the bound is
            // 255 - 1 - 4 = 250, so at least 251 bytes must be there. Where maxChars is 100 it is
            // read as bytes, which merely loosens the check for wider characters.
            EXPECT_GT(Utf8Bytes(extension), qMin<qsizetype>(255, r.maxChars) - Utf8Bytes(first + r.fixed) - 4)
                << file.toStdString();
        }
    }
    // An extension that fits stays whole, the name is cut.
    EXPECT_EQ(FullFilenameLengthLimited(u"/out/"_s + QString(300, u'n') + u"."_s + QString(50, u'x'), 100),
              u"/out/"_s + QString(49, u'n') + u"."_s + QString(50, u'x'));
}

struct TByteCase
{
    const char *label;
    // May be several code units long, which the repeat count below takes into account.
    QString unit; // repeated to make a long name
};

// A name of 200 Cyrillic or CJK characters is well within 260 characters but far over the 255
// bytes Linux allows: every name-length routine must cut it to whole characters.
TEST(LumFileNames, LongNonLatinNamesAreCutToTheLinuxByteLimit)
{
    // The names are also created on disk, so the file system confirms the limit and not just the
    // arithmetic.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const TByteCase cases[] = {
        {"Cyrillic, 2 bytes each", u"Ж"_s},
        {"CJK, 3 bytes each", u"漢"_s},
        {"outside the BMP, 4 bytes and two code units each", QString::fromUcs4(U"\U00020000", 1)},
        {"mixed widths", u"aЖ漢"_s},
    };
    for (const TByteCase &c : cases) {
        // Dividing by the unit's size keeps each name at 200 code units or just under: the pair is
        // repeated 100 times and the mixed unit 66 times. In UTF-8 these names take between 396
        // and 600 bytes, so all of them must be cut.
        const QString name = c.unit.repeated(200 / c.unit.size());
        const QString path = dir.path() + u'/' + name + u".eml"_s;
        // The order matters: the checks after the loop pick the two numbered results by index.
        const QString results[] = {
            FullFilenameLengthLimited(path, 260),
            FullFilenameWithNumberLengthLimited(path, 12, 260),
            dir.path() + u'/' + ValidFilenameOnlyNumberLengthLimited(name, u".eml"_s, 260, 3),
            LimitFilenameBytes(path),
        };
        for (const QString &result : results) {
            const QString file = FilePart(result);
            EXPECT_LE(Utf8Bytes(file), 255) << c.label;
            EXPECT_GT(Utf8Bytes(file), 255 - 8) << c.label; // cut no more than one character too far
            EXPECT_TRUE(file.endsWith(u".eml"_s)) << c.label;
            EXPECT_FALSE(HasLoneSurrogate(file)) << c.label;
            QFile f(result);
            EXPECT_TRUE(f.open(QIODevice::WriteOnly)) << c.label << ": " << f.errorString().toStdString();
            f.close();
            f.remove();
        }
        // The number must survive the cut; it is the name before it that gives way. The two
        // routines differ in the separator, "_" here and "-" below.
        EXPECT_TRUE(FilePart(results[1]).endsWith(u"_12.eml"_s));
        EXPECT_TRUE(FilePart(results[2]).endsWith(u"-3.eml"_s));
    }
}

TEST(LumFileNames, CharacterCutNeverSplitsASurrogatePair)
{
    // One visible character, two UTF-16 units.
    const QString pair = QString::fromUcs4(U"\U0001F600", 1);
    // Of 7 units ".x" takes 2 and leaves 5, which is two pairs and a half. The half is dropped, so
    // the result has 6 units and stays below the maximum.
    const QString result = FullFilenameLengthLimited(u"/o/"_s + pair.repeated(10) + u".x"_s, 7);
    EXPECT_FALSE(HasLoneSurrogate(result));
    EXPECT_EQ(result, u"/o/"_s + pair.repeated(2) + u".x"_s);
}

TEST(LumFileNames, ValidFilenameOnlyNumberPutsTheNumberBeforeTheExtension)
{
    // Name and extension come in separately and no folder is involved. The name is cleaned before
    // the number is put on.
    EXPECT_EQ(ValidFilenameOnlyNumberLengthLimited(u"Re: report?"_s, u".eml"_s, 64, 2),
              u"Re_ report_-2.eml"_s);
    // Number 0 means no number at all, not "-0".
    EXPECT_EQ(ValidFilenameOnlyNumberLengthLimited(u"Re: report?"_s, u".eml"_s, 64, 0), u"Re_ report_.eml"_s);
    // "-12.eml" takes 7 of the 64 characters and leaves 57 for the name; here the maximum is used
    // up in full.
    const QString cut = ValidFilenameOnlyNumberLengthLimited(QString(100, u'a'), u".eml"_s, 64, 12);
    EXPECT_EQ(cut.size(), 64);
    EXPECT_TRUE(cut.endsWith(u"-12.eml"_s));
}

TEST(LumFileNames, WholePathRuleAccepts260AndRejects261)
{
    TSaveResult result;
    // The slash counts too: 1 + 259 is the 260 that still passes. This limit is for the whole
    // path, so a name of legal length can fail it in a deep folder.
    EXPECT_TRUE(CheckFilenameLengthLimit(u'/' + QString(259, u'a'), result));
    // An accepted length says nothing about saving, so the status reads ssOther and not ssSaved.
    EXPECT_EQ(result.Status, TSaveStatus::ssOther);
    EXPECT_FALSE(CheckFilenameLengthLimit(u'/' + QString(260, u'a'), result));
    EXPECT_EQ(result.Status, TSaveStatus::ssError);
    EXPECT_EQ(result.ErrorMessage, u"Filename length error"_s);
}

TEST(LumFileNames, FreeNameIsTheFirstThatDoesNotExist)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString base = dir.path() + u"/Inbox.mbox"_s;
    // As long as nothing holds the name it comes back without a number; numbering starts at 1 once
    // it is taken.
    EXPECT_EQ(CheckGenerateFilenameWithNumberLengthLimited(base, 260), base);
    LumTest::WriteFileBytes(base, "x");
    EXPECT_EQ(CheckGenerateFilenameWithNumberLengthLimited(base, 260), dir.path() + u"/Inbox_1.mbox"_s);
    LumTest::WriteFileBytes(dir.path() + u"/Inbox_1.mbox"_s, "x");
    // A link pointing nowhere still holds the name: writing there would create its target.
    ASSERT_TRUE(QFile::link(dir.path() + u"/missing"_s, dir.path() + u"/Inbox_2.mbox"_s));
    // QFile::exists follows links and would call the dangling one free, so the search has to look
    // at the link itself.
    EXPECT_EQ(CheckGenerateFilenameWithNumberLengthLimited(base, 260), dir.path() + u"/Inbox_3.mbox"_s);
}

// ---- Old message file names

struct TOldNameCase
{
    const char *label;
    QString name;
    // False does not mean that the outputs are empty: the row without a sender end still delivers
    // the date and the sender read so far.
    bool ok;
    QString sender;
    QString recipient;
    QString subject;
    bool attachments;
    QDateTime date;
};

TEST(LumFileNames, ParseEmailNameOldTable)
{
    // The names carry no time zone, so the digits are read as local time.
    const QDateTime when(QDate(2020, 1, 2), QTime(3, 4, 5), Qt::LocalTime);
    // The date and time may be joined by "-", a blank or "_". After the sender come an optional
    // recipient and an optional "[+]" for attachments, and the rest is the subject without its
    // last extension, so "Hello. world.eml" gives "Hello. world".
    const TOldNameCase cases[] = {
        {"all parts", u"[20200102-030405][alice@x.org][bob@y.org][+] Hello. world.eml"_s, true,
         u"alice@x.org"_s, u"bob@y.org"_s, u"Hello. world"_s, true, when},
        {"sender only", u"[20200102 030405][alice@x.org]Hi there.msg"_s, true, u"alice@x.org"_s, QString(),
         u"Hi there"_s, false, when},
        {"sender and [+], subject without extension", u"[20200102_030405][alice][+]Minutes"_s, true,
         u"alice"_s, QString(), u"Minutes"_s, true, when},
        {"invalid date", u"[20201302-030405][alice]x.eml"_s, false, QString(), QString(), QString(), false,
         QDateTime()},
        {"letters in the date", u"[2020x102-030405][alice]x.eml"_s, false, QString(), QString(), QString(),
         false, QDateTime()},
        {"no sender end", u"[20200102-030405][alice"_s, false, u"alice"_s, QString(), QString(), false, when},
        {"no bracket at the start", u"20200102-030405][alice]x.eml"_s, false, QString(), QString(), QString(),
         false, QDateTime()},
        {"too short", u"[1][2]"_s, false, QString(), QString(), QString(), false, QDateTime()},
    };
    for (const TOldNameCase &c : cases) {
        // Every output starts with a wrong value, so a row that expects an empty one proves that
        // the parser resets it, also when it fails.
        QString sender = u"stale"_s, recipient = u"stale"_s, subject = u"stale"_s;
        bool attachments = true;
        QDateTime date = QDateTime::currentDateTime();
        EXPECT_EQ(ParseEmailNameOld(c.name, sender, recipient, subject, attachments, date), c.ok) << c.label;
        EXPECT_EQ(sender, c.sender) << c.label;
        EXPECT_EQ(recipient, c.recipient) << c.label;
        EXPECT_EQ(subject, c.subject) << c.label;
        EXPECT_EQ(attachments, c.attachments) << c.label;
        EXPECT_EQ(date, c.date) << c.label;
    }
}

// ---- Temporary names

TEST(LumFileNames, TemporaryFilesAreCreatedPrivatelyInTheUsersTempFolder)
{
    // Has to come before the first call: the temporary folder is looked up below this home, and
    // the real one stays untouched.
    LumTest::TScopedUserHome home;
    const QString tempDir = GetWindowsTempDir();
    EXPECT_TRUE(tempDir.endsWith(u'/'));
    EXPECT_TRUE(tempDir.startsWith(home.Path()));

    // The extension may be given with or without its dot; both calls must end in exactly one
    // ".eml".
    const QString a = GenerateTempFilename(u"eml"_s);
    const QString b = GenerateTempFilename(u".eml"_s);
    EXPECT_NE(a, b);
    for (const QString &name : {a, b}) {
        EXPECT_TRUE(name.startsWith(tempDir + u'~')) << name.toStdString();
        EXPECT_TRUE(name.endsWith(u".eml"_s));
        const QFileInfo info(name);
        EXPECT_TRUE(info.isFile());
        // The file already exists, empty, when the name is returned. That reserves the name, so a
        // second call cannot hand it out again.
        EXPECT_EQ(info.size(), 0);
        struct stat st = {};
        ASSERT_EQ(::stat(QFile::encodeName(name).constData(), &st), 0);
        // Owner read and write, nothing for group or others, whatever the umask allows.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    const QString bare = GenerateTempFilename(QString(), true);
    EXPECT_TRUE(bare.startsWith(u'~'));
    EXPECT_FALSE(bare.contains(u'/'));
    // The second argument shortens the returned text only; the file is still made in the temporary
    // folder, and the caller has to add that folder to reach it.
    EXPECT_TRUE(QFileInfo::exists(tempDir + bare));
    // An extension taken from an attachment name cannot move the file out of the folder.
    const QString odd = GenerateTempFilename(u"x/../../y"_s);
    // absolutePath resolves "..", so a file that had climbed out would show a different folder
    // here.
    EXPECT_EQ(QFileInfo(odd).absolutePath() + u'/', tempDir);
}

TEST(LumFileNames, OldTemporaryNamesAreDigitsOfNowAndCreateNothing)
{
    LumTest::TScopedUserHome home;
    const QString name = GenerateTempFilenameOld(u"txt"_s, true);
    // The number of digits is not fixed, so a range is accepted; the anchors make sure that no
    // folder is in front.
    EXPECT_TRUE(QRegularExpression(u"^~\\d{9,17}\\.txt$"_s).match(name).hasMatch()) << name.toStdString();
    EXPECT_TRUE(name.startsWith(u'~' + QString::number(QDate::currentDate().year())));
    const QString full = GenerateTempFilenameOld();
    EXPECT_TRUE(full.startsWith(GetWindowsTempDir() + u'~'));
    // Contrary to the newer routine nothing is created, so the name is not reserved and the caller
    // makes the file itself.
    EXPECT_FALSE(QFileInfo::exists(full));
}

TEST(LumFileNames, DocumentsFolderFallsBackToTheCommonOne)
{
    LumTest::TScopedUserHome home;
    // The result is ignored on purpose, as the scoped home may or may not have come with this
    // folder.
    QDir(home.Path()).rmdir(u"Documents"_s);
    // Without a Documents folder the home itself is the answer, and no folder is created for it.
    EXPECT_EQ(GetMyDocumentsFolder(), home.Path());
    ASSERT_TRUE(QDir(home.Path()).mkpath(u"Documents"_s));
    EXPECT_EQ(GetMyDocumentsFolder(), home.Path() + u"/Documents"_s);
}

// ---- Containment

class LumPathContainment : public ::testing::Test
{
protected:
    // Lays out a target folder with a real sub-folder and links of each kind: "out" leads to
    // another folder, "sub/leak.eml" to a name outside, "in" back to "sub", and "dangling" to
    // nothing.
    void SetUp() override
    {
        ASSERT_TRUE(m_root.isValid());
        ASSERT_TRUE(m_outside.isValid());
        // One level below the temporary folder, so that a name climbing out by one step still
        // lands in a place the test owns.
        root = m_root.path() + u"/target"_s;
        ASSERT_TRUE(QDir().mkpath(root + u"/sub"_s));
        ASSERT_TRUE(QFile::link(m_outside.path(), root + u"/out"_s));
        ASSERT_TRUE(QFile::link(m_outside.path() + u"/x.eml"_s, root + u"/sub/leak.eml"_s));
        ASSERT_TRUE(QFile::link(root + u"/sub"_s, root + u"/in"_s));
        // A relative link is read from the folder that holds it, so this one climbs above the
        // temporary folder as well as missing its target.
        ASSERT_TRUE(QFile::link(u"../../nowhere/at/all"_s, root + u"/dangling"_s));
    }

    QString root;

private:
    // Both folders are deleted with the fixture; the second is a separate tree, so no path below
    // it can pass for a part of the first.
    QTemporaryDir m_root;
    QTemporaryDir m_outside;
};

struct TJoinCase
{
    const char *label;
    QString name;
    QString expected; // relative to the root; empty when refused
};

TEST_F(LumPathContainment, JoinKeepsNamesInsideTheirFolder)
{
    // Accepted names come back tidied but with their links unresolved: "./sub//a.eml" gives
    // "sub/a.eml", while "in/a.eml" stays "in/a.eml" although it lies in "sub". The parts need not
    // exist yet, as "sub/deeper" shows. What decides is where the name ends up: "sub/../a.eml" is
    // fine, "sub/../../x.eml" is one step too many, and "sub/.." names the folder itself, which is
    // no file.
    const TJoinCase cases[] = {
        {"plain name", u"a.eml"_s, u"a.eml"_s},
        {"nested name", u"sub/deeper/a.eml"_s, u"sub/deeper/a.eml"_s},
        {"dots and doubled separators", u"./sub//a.eml"_s, u"sub/a.eml"_s},
        {"dot-dot that stays inside", u"sub/../a.eml"_s, u"a.eml"_s},
        {"link pointing inside", u"in/a.eml"_s, u"in/a.eml"_s},
        {"Windows separators are plain characters here", u"..\\..\\x"_s, u"..\\..\\x"_s},
        {"parent", u"../x.eml"_s, QString()},
        {"climbing out after a sub-folder", u"sub/../../x.eml"_s, QString()},
        {"absolute", u"/etc/passwd"_s, QString()},
        {"empty", QString(), QString()},
        {"the folder itself", u"sub/.."_s, QString()},
        {"through a link pointing out", u"out/x.eml"_s, QString()},
        {"a link file pointing out", u"sub/leak.eml"_s, QString()},
        {"a dangling link", u"dangling"_s, QString()},
        {"below a dangling link", u"dangling/x"_s, QString()},
    };
    for (const TJoinCase &c : cases) {
        const QString joined = JoinPathInsideFolder(root, c.name);
        // Refusal is an empty string, which keeps it apart from every accepted result, as those
        // begin with the root.
        EXPECT_EQ(joined, c.expected.isEmpty() ? QString() : root + u'/' + c.expected) << c.label;
        EXPECT_EQ(JoinPathInsideFolder(root + u'/', c.name), joined) << c.label << " (trailing separator)";
    }
    EXPECT_TRUE(IsPathInsideFolder(root, root + u"/sub/a.eml"_s));
    // The text does begin with the root, so the dots have to be resolved before the comparison.
    EXPECT_FALSE(IsPathInsideFolder(root, root + u"/../x"_s));
    EXPECT_FALSE(IsPathInsideFolder(root, root + u"x/a.eml"_s)); // a sibling sharing the prefix
    // Spelled inside, but the link takes it out; links are followed here too.
    EXPECT_FALSE(IsPathInsideFolder(root, root + u"/out/a.eml"_s));
}
