/*
 * Checks how uuencoded blocks are recognised in mail text, how they are decoded and what is done
 * with text that merely resembles one. A small encoder builds blocks, two helpers damage them the
 * way mail transport does, and the installed uudecode program serves as an independent reference.
 * The tests go from the single begin line through finding a block in a list of lines to decoding
 * whole messages. Damage has to be applied while lines still end in a bare line feed, so the
 * change to CR LF comes last.
 */
#include "uLumUUencoded.h"

#include "uLumSubsFileNames.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <optional>

using namespace Lum;
using namespace Qt::StringLiterals;

namespace {

// Plain uuencoding as encoders write it: lines of 45 bytes, `zero` for 0 ("`" today, a blank in
// older encoders), a line of length 0, "end".
QByteArray Encode(const QByteArray &data, const QByteArray &name = "file.bin", char zero = '`')
{
    // Maps a six-bit value to a printable character by adding 0x20, so 45 becomes "M". Zero is the
    // one value with two spellings, and the caller picks which.
    auto enc = [zero](int v) { return char(v ? v + 0x20 : zero); };
    QByteArray out = "begin 644 " + name + "\n";
    for (qsizetype at = 0; at < data.size(); at += 45) {
        const QByteArray chunk = data.mid(at, 45);
        // Counts the data bytes of the line, not its characters: a full line says 45 and carries
        // 60 characters.
        out += enc(int(chunk.size()));
        for (qsizetype i = 0; i < chunk.size(); i += 3) {
            // A group always yields four characters, so missing bytes at the end of the data are
            // filled with zero. The count at the start of the line tells the decoder how many of
            // them are real.
            const uchar a = uchar(chunk.at(i));
            const uchar b = i + 1 < chunk.size() ? uchar(chunk.at(i + 1)) : 0;
            const uchar c = i + 2 < chunk.size() ? uchar(chunk.at(i + 2)) : 0;
            // Splits 24 bits into four times six. For "abc" (97, 98, 99) the values are 24, 22, 9
            // and 35, written "86)C"; with the count 3 in front the line is "#86)C", the one used
            // in many rows below.
            out += enc(a >> 2);
            out += enc(((a & 3) << 4) | (b >> 4));
            out += enc(((b & 15) << 2) | (c >> 6));
            out += enc(c & 63);
        }
        out += '\n';
    }
    return out + zero + "\nend\n";
}

// What mail transport does to such a block: trailing blanks stripped from every line, or the line
// of length 0 lost.
QByteArray StripTrailingBlanks(const QByteArray &text)
{
    // The split keeps empty pieces, so blank lines and the final line feed come back unchanged
    // from the join. Lines ending in CR LF would hide their blanks behind the CR.
    QList<QByteArray> lines = text.split('\n');
    for (QByteArray &line : lines) {
        while (line.endsWith(' '))
            line.chop(1);
    }
    return lines.join('\n');
}

QByteArray WithoutZeroLengthLine(const QByteArray &text)
{
    // The three spellings are the current one, the blank of older encoders, and the empty line
    // that is left of that blank after StripTrailingBlanks. To combine both kinds of damage, strip
    // first and then drop the line.
    QByteArray out = text;
    for (const char *zero : {"\n`\nend\n", "\n \nend\n", "\n\nend\n"})
        out.replace(zero, "\nend\n");
    return out;
}

// Gives rounds * 256 bytes. Every round starts 7 higher than the one before and wraps at 256, so
// each byte value appears once per round while the rounds differ from each other.
QByteArray AllByteValues(int rounds)
{
    QByteArray data;
    for (int r = 0; r < rounds; ++r) {
        for (int b = 0; b < 256; ++b)
            data += char((b + r * 7) & 0xFF);
    }
    return data;
}

// What the sharutils uudecode program makes of `input`; nullopt when it fails or is missing.
std::optional<QByteArray> PeerDecode(const QByteArray &input)
{
    const QString program = QStandardPaths::findExecutable(u"uudecode"_s);
    if (program.isEmpty())
        return std::nullopt;
    QTemporaryDir dir;
    QFile in(dir.filePath(u"input.uu"_s));
    if (!in.open(QIODevice::WriteOnly) || in.write(input) != input.size())
        return std::nullopt;
    // Writes out the buffered data; the program started below would otherwise read an incomplete
    // file.
    in.close();
    QProcess p;
    p.setWorkingDirectory(dir.path());
    // The -o option sends the result to a known file, whatever name the begin line announces.
    p.start(program, {u"-o"_s, dir.filePath(u"out"_s), in.fileName()});
    // Waits at most 30 seconds. A program that could not be started, crashed or returned an error
    // code ends up here as well, so a result is given only after a clean run.
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return std::nullopt;
    QFile out(dir.filePath(u"out"_s));
    if (!out.open(QIODevice::ReadOnly))
        return std::nullopt;
    return out.readAll();
}

// A missing peer fails the test: the comparison is what the test is for.
bool HavePeer()
{
    return !QStandardPaths::findExecutable(u"uudecode"_s).isEmpty();
}

QStringList Lines(std::initializer_list<const char *> items)
{
    QStringList list;
    for (const char *item : items)
        list << QString::fromUtf8(item);
    return list;
}

} // namespace

TEST(UUencoded, BeginLineIsStrict)
{
    struct Row
    {
        const char *line;
        bool isBegin;
        const char *fileName; // nullptr: left unchanged
    };
    // The mode must be three octal digits, or four as in 0755, and a name must remain after
    // cleaning. Names are upper-cased, and separators and other characters reserved in file names
    // become "_". The name is set even for some refused lines: it is what follows the first word
    // after the letters "begin", so "beginning 644 x" gives "644 X". Only a line that does not
    // start with those letters leaves it untouched.
    const Row rows[] = {
        {"begin 644 photo.jpg", true, "PHOTO.JPG"},
        {"  BEGIN 0755 my file.tar.gz\t", true, "MY FILE.TAR.GZ"},
        {"Begin\t600\tnotes.txt", true, "NOTES.TXT"},
        {"begin 644   spaced.txt  ", true, "SPACED.TXT"},
        {"begin 644 caf\xC3\xA9.txt", true, "CAF\xC3\xA9.TXT"},
        // Announced names never lead out of a folder.
        {"begin 644 ../../etc/passwd", true, ".._.._ETC_PASSWD"},
        {"begin 644 /tmp/x", true, "_TMP_X"},
        {"begin 644 ..\\..\\boot.ini", true, ".._.._BOOT.INI"},
        {"begin 644 ..", true, "__"},
        {"begin 644 .", true, "_"},
        {"begin 644 a:b*c?\"d<e>f|g", true, "A_B_C__D_E_F_G"},
        // Not begin lines.
        {"begin file.txt", false, ""},
        {"begin 644", false, ""},
        {"begin 644   ", false, ""},
        {"begin", false, ""},
        {"begin 999 nine.txt", false, "NINE.TXT"},
        {"begin 64 short.txt", false, "SHORT.TXT"},
        {"begin 10644 long.txt", false, "LONG.TXT"},
        {"begin -644 neg.txt", false, "NEG.TXT"},
        {"beginning 644 x", false, "644 X"},
        {"begin-base64 644 b64.txt", false, "644 B64.TXT"},
        {"begin 644 \x01\x02", false, ""},
        {"Hello begin 644 x", false, nullptr},
        {"", false, nullptr},
    };
    for (const Row &row : rows) {
        // A marker that no row produces, which tells a name left alone from one that was cleared.
        QString fileName = u"unchanged"_s;
        EXPECT_EQ(IsUUEncodedBeginLine(QString::fromUtf8(row.line), fileName), row.isBegin) << row.line;
        EXPECT_EQ(fileName, row.fileName ? QString::fromUtf8(row.fileName) : u"unchanged"_s) << row.line;
    }
}

TEST(UUencoded, AnnouncedNamesStayInsideTheFolder)
{
    QTemporaryDir dir;
    for (const char *line : {"begin 644 ../../escape.txt", "begin 644 ..", "begin 644 /etc/passwd",
                             "begin 644 sub/../../x", "begin 644 ~/x"}) {
        QString name;
        ASSERT_TRUE(IsUUEncodedBeginLine(QString::fromUtf8(line), name)) << line;
        // Without a slash the name is a single path component, yet ".." would still climb; the
        // comparison of the parent folder below covers that case.
        EXPECT_FALSE(name.contains(u'/')) << line;
        const QString path = JoinPathInsideFolder(dir.path(), name);
        ASSERT_FALSE(path.isEmpty()) << line;
        // Going one step up from the joined path must lead back to the folder itself, which proves
        // that the file would lie directly in it, neither above nor deeper.
        EXPECT_EQ(QDir::cleanPath(path + u"/.."_s), QDir::cleanPath(dir.path())) << line;
    }
}

TEST(UUencoded, FindsTheFirstWellFormedBlock)
{
    struct Row
    {
        const char *name;
        QStringList lines;
        // Zero-based index of the begin line, and below it that of the end line itself; both are
        // -1 when no block is found.
        qsizetype begin;
        qsizetype end;
        const char *fileName;
    };
    // A data line must fit its count: "#" announces 3 bytes and so 4 characters, which makes
    // "#86)C!!" too long. Shortened lines and a missing zero-length line are accepted only when
    // the counts look like an encoder's, equal on all lines with a last one that is no larger.
    // "BUDGET REVIEW", "HIRING" and "AT NOON" would announce 34, 40 and 33 bytes and are refused.
    // The file name reports the last begin line met, even if no block follows from it.
    const Row rows[] = {
        {"block on the first line", Lines({"begin 644 a.txt", "#86)C", "`", "end"}), 0, 3, "A.TXT"},
        {"in prose", Lines({"Hi,", "", "begin 644 a.txt", "#86)C", "`", "end", "Bye"}), 2, 5, "A.TXT"},
        {"end before begin ignored", Lines({"end", "begin 644 a.txt", "#86)C", "`", "end"}), 1, 4, "A.TXT"},
        {"second begin restarts", Lines({"begin 644 a.txt", "#86)C", "begin 644 b.txt", "#86)C", "`", "end"}),
         2, 5, "B.TXT"},
        {"blank zero line and blanks around", Lines({"  BEGIN 644 a.txt ", "#86)C", " ", "", " END "}), 0, 4,
         "A.TXT"},
        {"empty file", Lines({"begin 644 empty", "`", "end"}), 0, 2, "EMPTY"},
        {"prose block, then a real one",
         Lines({"Begin 2024 plans for the team", "We start in March.", "End of plans.", "begin 644 a.txt",
                "#86)C", "`", "end"}),
         3, 6, "A.TXT"},
        {"data line starting with the letters BEGIN",
         Lines({"begin 644 b.txt", "BEGINAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", "`", "end"}), 0, 3,
         "B.TXT"},
        {"no end", Lines({"begin 644 a.txt", "#86)C", "`"}), -1, -1, "A.TXT"},
        {"no zero-length line", Lines({"begin 644 a.txt", "#86)C", "end"}), 0, 2, "A.TXT"},
        {"begin and end alone", Lines({"begin 644 a.txt", "end"}), -1, -1, "A.TXT"},
        // Trailing blanks (zeros of older encoders) stripped: "M" alone is 45 zero bytes.
        {"trailing blanks stripped", Lines({"begin 644 z.bin", "M", "M80", "#80", "", "end"}), 0, 5, "Z.BIN"},
        {"trailing blanks stripped, no zero-length line", Lines({"begin 644 z.bin", "M", "#80", "end"}), 0, 3,
         "Z.BIN"},
        {"shortened lines of uneven counts", Lines({"begin 644 x", "BUDGET REVIEW", "HIRING", "AT NOON", "`", "end"}),
         -1, -1, "X"},
        {"shortened, last line longer than the others", Lines({"begin 644 x", "#80", "M", "`", "end"}), -1, -1,
         "X"},
        {"no zero-length line, last line longer than the others",
         Lines({"begin 644 x", "#86)C", "$86)C90", "end"}), -1, -1, "X"},
        {"data after the zero-length line", Lines({"begin 644 a.txt", "`", "#86)C", "end"}), -1, -1, "A.TXT"},
        {"prose between", Lines({"begin 644 the plan", "We start in March.", "`", "end"}), -1, -1,
         "THE PLAN"},
        {"upper-case prose of the wrong length",
         Lines({"begin 644 x", "MEETING AT NOON", "BRING SLIDES", "ROOM 4", "`", "end"}), -1, -1, "X"},
        {"end of the story", Lines({"begin 644 x", "#86)C", "`", "end of the story"}), -1, -1, "X"},
        {"line too long", Lines({"begin 644 x", "#86)C!!", "`", "end"}), -1, -1, "X"},
        {"first character outside the alphabet", Lines({"begin 644 x", "a86)C", "`", "end"}), -1, -1, "X"},
        {"nothing", Lines({"Dear all,", "see you.", "end"}), -1, -1, ""},
    };
    for (const Row &row : rows) {
        // Start values that no row expects, so the routine has to write -1 itself when it finds
        // nothing.
        qsizetype begin = 99, end = 99;
        QString fileName;
        EXPECT_EQ(IsUUEncodedAttachment(row.lines, begin, end, fileName), row.begin >= 0) << row.name;
        EXPECT_EQ(begin, row.begin) << row.name;
        EXPECT_EQ(end, row.end) << row.name;
        EXPECT_EQ(fileName, QString::fromUtf8(row.fileName)) << row.name;
    }
}

TEST(UUencoded, DecodesLinesByTheirLengthCharacter)
{
    QByteArray dest;
    // "M" announces 45 bytes, which take 15 groups of four, hence the 60 characters.
    const QByteArray full = "M" + QByteArray(60, '!');
    ASSERT_TRUE(CheckSaveUUEncodedAttachmentToStream("begin 644 f\n" + full + "\n`\nend\n", dest));
    EXPECT_EQ(dest.size(), 45);

    // "`" and " " both count 0; only the announced bytes of the last group are kept.
    ASSERT_TRUE(CheckSaveUUEncodedAttachmentToStream("begin 644 f\n\"`!``\n`\nend\n", dest));
    // The count character is a double quote, 34 - 32 = 2 bytes. The group 0, 1, 0, 0 decodes to 00
    // 10 00 and the third byte is dropped. The length is passed explicitly because the expected
    // data starts with a zero byte.
    EXPECT_EQ(dest, QByteArray("\x00\x10", 2));
    ASSERT_TRUE(CheckSaveUUEncodedAttachmentToStream("begin 644 f\n\" ! \n`\nend\n", dest));
    EXPECT_EQ(dest, QByteArray("\x00\x10", 2));

    // The padding of the last group may be lost in transit; it reads as zero bits.
    ASSERT_TRUE(CheckSaveUUEncodedAttachmentToStream("begin 644 f\n$86)C90\n`\nend\n", dest));
    // "$" announces 4 bytes. "86)C" gives "abc", and "90" holds 25 and 16, which join to 25 * 4 +
    // 1 = 101, the letter "e".
    EXPECT_EQ(dest, QByteArray("abce"));

    // A block of only the zero-length line is an empty file: nothing to save.
    EXPECT_FALSE(CheckSaveUUEncodedAttachmentToStream("begin 644 empty\n`\nend\n", dest));
    // The result of the call before was still in dest, so a refusal has to clear it as well as
    // return false.
    EXPECT_TRUE(dest.isEmpty());
}

TEST(UUencoded, StreamWithoutBlockIsCopied)
{
    // Filled beforehand to show that the copy replaces old content and is not appended to it.
    QByteArray dest = "old";
    // Mixed line ends and bytes above 0x7F make sure that the copy is taken from the raw bytes and
    // not from text decoded and encoded again.
    const QByteArray prose = "Begin 2024 plans\r\nWe start in March.\r\n`\r\nEND\r\n\xE9t\xE9";
    EXPECT_TRUE(CheckSaveUUEncodedAttachmentToStream(prose, dest));
    EXPECT_EQ(dest, prose);

    // Empty input counts as nothing to save, the same answer as for a block that holds an empty
    // file.
    EXPECT_FALSE(CheckSaveUUEncodedAttachmentToStream(QByteArray(), dest));
    EXPECT_TRUE(dest.isEmpty());
}

TEST(UUencoded, PartTextAndName)
{
    // Bytes in Windows-1252, where E9 is an accented e and 80 the euro sign. They become Unicode
    // text only after decoding, and the CR LF at the end of the content is kept, unlike in text
    // without a block, which is trimmed.
    const QByteArray content = "caf\xE9 \x80 5\r\n";
    const QByteArray part = "Here is the file:\r\n\r\n" + Encode(content, "Menu.txt") + "\r\nRegards\r\n";
    EXPECT_EQ(GetUUEncodedAttachmentName(part), u"MENU.TXT"_s);
    EXPECT_EQ(GetCheckUUEncodedAttachmentText(part), QString::fromUtf8("caf\xC3\xA9 \xE2\x82\xAC 5\r\n"));

    // A byte-order mark selects the encoding the lines are read in.
    QByteArray utf16("\xFF\xFE", 2);
    // Puts a zero byte after every ASCII character, which makes the text UTF-16 in little-endian
    // order, as the mark FF FE announces.
    for (const char c : QByteArray("Hi\r\n" + Encode("xyz", "u.txt")))
        utf16 += QByteArray(1, c) + QByteArray(1, '\0');
    EXPECT_EQ(GetUUEncodedAttachmentName(utf16), u"U.TXT"_s);
    // The mark applies to the lines around the data only: the decoded bytes "xyz" are plain
    // single-byte text again.
    EXPECT_EQ(GetCheckUUEncodedAttachmentText(utf16), u"xyz"_s);

    // Without a block: the whole text, trimmed, read as Windows-1252 or by its byte-order mark.
    const QByteArray plain = "\r\n  Dear all,\r\nbegin 644 the plan\r\nwe start.\r\nend\r\n\t ";
    // The begin line is well formed but prose follows it, so no name is reported and the line
    // stays in the text returned below.
    EXPECT_EQ(GetUUEncodedAttachmentName(plain), QString());
    EXPECT_EQ(GetCheckUUEncodedAttachmentText(plain),
              u"Dear all,\r\nbegin 644 the plan\r\nwe start.\r\nend"_s);
    EXPECT_EQ(GetCheckUUEncodedAttachmentText("\xEF\xBB\xBF \xC3\xA9t\xC3\xA9 \n"),
              QString::fromUtf8("\xC3\xA9t\xC3\xA9"));
    EXPECT_EQ(GetCheckUUEncodedAttachmentText("\x93quoted\x94"),
              QString::fromUtf8("\xE2\x80\x9Cquoted\xE2\x80\x9D"));
}

TEST(UUencoded, DecodesAsUudecodeDoes)
{
    ASSERT_TRUE(HavePeer()) << "uudecode (sharutils) is not installed";
    struct Row
    {
        const char *name;
        QByteArray data;
        const char *lineEnd;
    };
    // The sizes aim at the line boundaries: 768 bytes are 17 full lines and one of 3 bytes, 100
    // bytes end in a line of 10 that needs padding, and 45 bytes fill one line exactly.
    const Row rows[] = {
        {"text", "The quick brown fox jumps over the lazy dog.\nSecond line.\n", "\n"},
        {"all byte values", AllByteValues(3), "\n"},
        {"short last line", AllByteValues(1).left(100), "\n"},
        {"exactly one full line", AllByteValues(1).left(45), "\n"},
        {"one byte", "Z", "\n"},
        {"CR LF lines", AllByteValues(2), "\r\n"},
    };
    for (const Row &row : rows) {
        QByteArray input = "Some text before.\n\n" + Encode(row.data) + "\nAnd after.\n";
        // Changes line ends only, because the encoded characters lie between 0x20 and 0x60 and
        // cannot contain a line feed.
        input.replace("\n", row.lineEnd);
        const std::optional<QByteArray> peer = PeerDecode(input);
        ASSERT_TRUE(peer.has_value()) << row.name;
        QByteArray ours;
        EXPECT_TRUE(CheckSaveUUEncodedAttachmentToStream(input, ours)) << row.name;
        EXPECT_EQ(ours, *peer) << row.name;
        // Comparing with the data as well checks the encoder above, not only the agreement of the
        // two decoders.
        EXPECT_EQ(ours, row.data) << row.name;
    }
}

TEST(UUencoded, SeveralBlocksDecodeOneAtATimeAsUudecodeDoes)
{
    ASSERT_TRUE(HavePeer()) << "uudecode (sharutils) is not installed";
    // 77 bytes make one full line and one of 32, so the first block ends in a padded group right
    // before the text that follows.
    const QByteArray first = AllByteValues(1).left(77);
    const QByteArray second = "second file\n";
    const QByteArray firstBlock = Encode(first, "one.bin");
    const QByteArray rest = "Between the files.\n" + Encode(second, "two.txt") + "The end.\n";
    const QByteArray text = "Two files:\n" + firstBlock + rest;

    QByteArray ours;
    ASSERT_TRUE(CheckSaveUUEncodedAttachmentToStream(text, ours));
    // Only the first block is decoded; what comes after its end line, including the second block,
    // does not reach the result.
    EXPECT_EQ(ours, first);
    // Wrapping ours lets the two be compared directly. If the program fails, nullopt is unequal to
    // any data, so the test fails instead of passing unnoticed.
    EXPECT_EQ(std::optional<QByteArray>(ours), PeerDecode(text));

    // The text after the first block holds the second.
    ASSERT_TRUE(CheckSaveUUEncodedAttachmentToStream(rest, ours));
    EXPECT_EQ(ours, second);
    EXPECT_EQ(std::optional<QByteArray>(ours), PeerDecode(rest));
    EXPECT_EQ(GetUUEncodedAttachmentName(rest), u"TWO.TXT"_s);
}

TEST(UUencoded, ProseShapedLikeABlockIsLeftAlone)
{
    const QByteArray rows[] = {
        "begin 644 the plan\nWe start in March and finish in May.\n`\nend\n",
        "Begin 2024 plans\nBUDGET REVIEW\nHIRING\n \nEnd\n",
        "begin 644 notes\nMINUTES\nAGENDA\nTODO\nend\n",
        "begin 755 x\nThe meeting is at noon.\nend\n",
    };
    for (const QByteArray &prose : rows) {
        QByteArray ours;
        // True although nothing was decoded: the text itself is the result, copied without a
        // change.
        EXPECT_TRUE(CheckSaveUUEncodedAttachmentToStream(prose, ours)) << prose.constData();
        EXPECT_EQ(ours, prose) << prose.constData();
        EXPECT_EQ(GetUUEncodedAttachmentName(prose), QString()) << prose.constData();
    }
}

TEST(UUencoded, DamagedBlocksDecodeAsUudecodeDecodesTheIntactOnes)
{
    // uudecode itself refuses both kinds of damage ("Short file"), so ours is compared with what
    // it makes of the block as it was sent.
    ASSERT_TRUE(HavePeer()) << "uudecode (sharutils) is not installed";
    QByteArray zeros(200, '\0');
    // 256 + 200 + 4 + 47 = 507 bytes, placed so that whole lines consist of zeros. Four full lines
    // in the middle shrink to a lone "M" once blanks are stripped, and the last line, 12 zero
    // bytes, keeps only its count character.
    const QByteArray withZeroRuns = AllByteValues(1) + zeros + "tail" + zeros.left(47);
    struct Row
    {
        const char *name;
        QByteArray data;
        char zero;
        bool stripBlanks;
        bool dropZeroLine;
        const char *lineEnd;
    };
    // Rows that strip blanks encode zero as a blank, since "`" would leave nothing to strip. The
    // row of 200 zero bytes is the extreme case, with every data line reduced to its count.
    const Row rows[] = {
        {"blanks stripped", withZeroRuns, ' ', true, false, "\n"},
        {"blanks stripped, CR LF", withZeroRuns, ' ', true, false, "\r\n"},
        {"only zero bytes", zeros, ' ', true, false, "\n"},
        {"no zero-length line", AllByteValues(2), '`', false, true, "\n"},
        {"no zero-length line, one line", "abc", '`', false, true, "\r\n"},
        {"blanks stripped and no zero-length line", withZeroRuns, ' ', true, true, "\n"},
        {"blanks stripped and no zero-length line, CR LF", withZeroRuns, ' ', true, true, "\r\n"},
    };
    for (const Row &row : rows) {
        const QByteArray intact = "Here it is:\n\n" + Encode(row.data, "data.bin", row.zero) + "\nBye\n";
        QByteArray damaged = row.stripBlanks ? StripTrailingBlanks(intact) : intact;
        // Comes after the stripping, because by then the zero-length line may already be empty,
        // and WithoutZeroLengthLine knows that spelling too.
        if (row.dropZeroLine)
            damaged = WithoutZeroLengthLine(damaged);
        // Makes sure that the helpers really changed something; a row whose damage had no effect
        // would prove nothing.
        ASSERT_NE(damaged, intact) << row.name;
        // Last, because both helpers look for bare line feeds and would miss lines that end in CR
        // LF.
        damaged.replace("\n", row.lineEnd);

        const std::optional<QByteArray> peer = PeerDecode(intact);
        ASSERT_TRUE(peer.has_value()) << row.name;
        EXPECT_EQ(*peer, row.data) << row.name;
        QByteArray ours;
        EXPECT_TRUE(CheckSaveUUEncodedAttachmentToStream(damaged, ours)) << row.name;
        EXPECT_EQ(ours, *peer) << row.name;
        EXPECT_EQ(GetUUEncodedAttachmentName(damaged), u"DATA.BIN"_s) << row.name;
    }
}
