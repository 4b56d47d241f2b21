/*
 * Checks the conversions behind message bodies: unpacking compressed RTF, recovering HTML embedded
 * in RTF, and turning RTF into plain text or HTML, along with property streams, hexadecimal text
 * and a registry entry. Most compressed streams are built here, with TLzfu writing the tokens and
 * RtfStream putting the header before them, so each rule has a small input with a known result.
 * Tables of rows feed shared test bodies, one for good streams, one for broken ones and one for
 * HTML. The registry tests set up a scoped user home before they touch the store.
 */
#include "uLumRwMapiSubs.h"

#include "LumRegistry.h"
#include "LumTestSupport.h"
#include "uLumErrors.h"

#include <QFile>
#include <QStringEncoder>

#include <gtest/gtest.h>

using namespace Lum;
using namespace Qt::StringLiterals;
using LumPlatform::TLumRegistry;

namespace {

// Header type of a stream whose body is the RTF itself, without tokens.
constexpr quint32 kMela = 0x414C454D;
// Header type of a stream whose body consists of the tokens that TLzfu writes.
constexpr quint32 kLzfu = 0x75465A4C;

// Writes the lowest byte first, whatever the machine's own byte order: 0x0102 gives 02 01 00 00.
QByteArray Le32(quint32 value)
{
    QByteArray bytes(4, '\0');
    for (int i = 0; i < 4; ++i)
        bytes[i] = char(value >> (8 * i));
    return bytes;
}

// A compressed-RTF stream around `body`; `lengthSlip` makes the header's compressed size lie.
QByteArray RtfStream(const QByteArray &body, quint32 rawSize, quint32 type = kLzfu, qint64 lengthSlip = 0)
{
    // The size counts the three header fields after itself, 12 bytes, plus the body. A 7-byte body
    // gives 19, although the whole stream is 23 bytes long.
    const auto compressedSize = quint32(body.size() + 12 + lengthSlip);
    return Le32(compressedSize) + Le32(rawSize) + Le32(type) + Le32(0) + body;
}

// LZFu tokens, with a control byte before each group of eight.
class TLzfu
{
public:
    // Each byte becomes a token of its own and takes one of the eight places in its group.
    TLzfu &Literals(const QByteArray &bytes)
    {
        for (char c : bytes)
            Add(false, QByteArray(1, c));
        return *this;
    }
    // Packs an offset from 0 to 4095 into 12 bits and a length from 2 to 17 into 4 bits as length
    // less 2. Reference(118, 15) gives the bytes 07 6D. The ranges are not checked, so callers
    // must keep to them.
    TLzfu &Reference(int offset, int length)
    {
        QByteArray pair;
        pair.append(char(offset >> 4)).append(char(((offset & 0x0F) << 4) | (length - 2)));
        Add(true, pair);
        return *this;
    }
    QByteArray Body() const { return m_body; }

private:
    void Add(bool reference, const QByteArray &bytes)
    {
        // Every ninth token starts a new group: a zero control byte is put down first and its
        // place remembered.
        if (m_count % 8 == 0) {
            m_control = m_body.size();
            m_body += '\0';
        }
        // The lowest bit belongs to the group's first token; a literal leaves its bit at 0.
        // Literals("a").Reference(207, 5) gives the body 02 61 0C F3, where 02 marks the second
        // token as a reference.
        if (reference)
            m_body[m_control] = char(m_body[m_control] | (1 << (m_count % 8)));
        m_body += bytes;
        ++m_count;
    }

    QByteArray m_body;
    // An index rather than a pointer, as the array may move when it grows.
    qsizetype m_control = 0;
    int m_count = 0;
};

// Ends at the first zero byte, so rows that expect zeros build their array with an explicit length
// instead.
QByteArray Cp(const char *text)
{
    return QByteArray(text);
}

// ---- Compressed RTF

TEST(RwMapiSubsRtf, SampleStreamDecompressesToItsRawSize)
{
    const QByteArray stream = LumTest::ReadFileBytes(LumTest::FixturePath(u"msg/test_rtf.data"_s));
    // Guards the fixture itself, so that a changed file is not mistaken for a decoder fault.
    ASSERT_EQ(stream.size(), 312);
    const QByteArray rtf = GetRtfCompressedIStream(stream);
    EXPECT_EQ(rtf.size(), 482);
    EXPECT_TRUE(rtf.startsWith("{\\rtf1\\ansi\\ansicpg1252\\fromtext \\deff0{\\fonttbl\r\n"));
    EXPECT_TRUE(
        rtf.contains("I will be out of the office starting  15.02.2007 and will not return until\\par\r\n"));
    EXPECT_TRUE(rtf.endsWith("contact Motherine Jacson.\\par\r\n\\par\r\n}"));
}

struct DecompressRow
{
    const char *name;
    QByteArray stream;
    QByteArray expected;
};

// GoogleTest finds this overload through the row's type and prints the name instead of the raw
// bytes of the row.
void PrintTo(const DecompressRow &row, std::ostream *os)
{
    *os << row.name;
}

class RwMapiSubsDecompress : public testing::TestWithParam<DecompressRow>
{
};

TEST_P(RwMapiSubsDecompress, GivesTheRawBytes)
{
    EXPECT_EQ(GetRtfCompressedIStream(GetParam().stream), GetParam().expected);
}

QByteArray WrappedWritePosition()
{
    // 4096 - 207 literals take the write position round to 0, where "XY" then lands.
    TLzfu tokens;
    // The ring has 4096 places, and writing starts at 207, behind the preset dictionary. The 3889
    // literals fill places 207 to 4095, "XY" goes to places 0 and 1, and the reference to 0 reads
    // them back, giving "XYXY".
    tokens.Literals(QByteArray(4096 - 207, 'x')).Literals("XY").Reference(0, 2);
    return RtfStream(tokens.Body(), 4096 - 207 + 4);
}

QByteArray MostCompressedGroup()
{
    TLzfu tokens;
    // One control byte and eight two-byte references make 17 bytes, which unpack to 8 * 17 = 136,
    // the most a group can yield: eight bytes for each byte stored.
    for (int i = 0; i < 8; ++i)
        tokens.Reference(0, 17);
    return RtfStream(tokens.Body(), 8 * 17);
}

// A reference copies one byte at a time, so it can read what it has just written: "a" lands at
// 207, and five bytes from 207 on repeat it. Reading past 4095 goes on at 0, so offset 4094 gives
// two unwritten zeros and then the dictionary's first two characters. Output stops at the raw
// size, even inside a reference.
INSTANTIATE_TEST_SUITE_P(
    Streams, RwMapiSubsDecompress,
    testing::Values(
        DecompressRow{"UncompressedGivesItsBytes", RtfStream(Cp("{\\rtf1 caf\xE9}"), 12, kMela),
                      Cp("{\\rtf1 caf\xE9}")},
        DecompressRow{"UncompressedTakesTheRawSize", RtfStream(Cp("{\\rtf1}tail"), 7, kMela), Cp("{\\rtf1}")},
        DecompressRow{"Literals", RtfStream(TLzfu().Literals("{\\rtf1 hello}").Body(), 13),
                      Cp("{\\rtf1 hello}")},
        DecompressRow{"ReferenceIntoTheDictionary",
                      RtfStream(TLzfu().Reference(0, 6).Reference(118, 15).Body(), 21),
                      Cp("{\\rtf1Times New Roman")},
        DecompressRow{"ReferenceWrapsAtTheRingsEnd", RtfStream(TLzfu().Reference(4094, 4).Body(), 4),
                      QByteArray("\0\0{\\", 4)},
        DecompressRow{"UnwrittenRingReadsAsZeros", RtfStream(TLzfu().Reference(3000, 3).Body(), 3),
                      QByteArray(3, '\0')},
        DecompressRow{"ReferenceRepeatsWhatItWrites",
                      RtfStream(TLzfu().Literals("a").Reference(207, 5).Body(), 6), Cp("aaaaaa")},
        DecompressRow{"WritePositionWrapsAfter4095", WrappedWritePosition(),
                      QByteArray(4096 - 207, 'x') + "XYXY"},
        DecompressRow{"RawSizeCutsTheLastReference", RtfStream(TLzfu().Reference(0, 6).Body(), 3),
                      Cp("{\\r")},
        DecompressRow{"EndMarkerIsNotNeeded", RtfStream(TLzfu().Literals("ab").Body(), 2), Cp("ab")},
        DecompressRow{"EightBytesPerByteIsPossible", MostCompressedGroup(),
                      QByteArray("{\\rtf1\\ansi\\mac\\d").repeated(8)},
        DecompressRow{"UnknownTypeGivesNothing", RtfStream(Cp("{\\rtf1}"), 7, 0x12345678), QByteArray()}),
    [](const testing::TestParamInfo<DecompressRow> &info) { return std::string(info.param.name); });

struct BrokenRow
{
    const char *name;
    QByteArray stream;
    QString message; // a part of the error's text
};

void PrintTo(const BrokenRow &row, std::ostream *os)
{
    *os << row.name;
}

class RwMapiSubsBrokenStream : public testing::TestWithParam<BrokenRow>
{
};

// Only EReadError is caught; an exception of another type leaves the body and fails the test too.
TEST_P(RwMapiSubsBrokenStream, RaisesReadError)
{
    try {
        GetRtfCompressedIStream(GetParam().stream);
        // Reached only if the call came back without throwing.
        FAIL() << "no error";
    } catch (const EReadError &error) {
        EXPECT_TRUE(error.Message().contains(GetParam().message)) << error.Message().toStdString();
    }
}

const QString kMismatch = u"compressed-RTF data size mismatch"_s;
const QString kEndsEarly = u"ends before its raw size"_s;

// In the row near the limit, the slip cancels the 19 bytes of body and fields, so the size field
// is 0xFFFFFFF0, and adding 16 to it in 32 bits would wrap to 0. Eight literals fill a group, so a
// ninth byte would need another control byte, which is not there. "ab" takes 3 bytes with its
// control byte, so at most 24 can come out and a raw size of 25 is refused.
INSTANTIATE_TEST_SUITE_P(
    Streams, RwMapiSubsBrokenStream,
    testing::Values(
        BrokenRow{"Empty", QByteArray(), u"header truncated"_s},
        BrokenRow{"HeaderCutShort", RtfStream(Cp("{\\rtf1}"), 7, kMela).left(10), u"header truncated"_s},
        BrokenRow{"StreamShorterThanItsHeaderSays", RtfStream(Cp("{\\rtf1}"), 7, kMela, 1), kMismatch},
        BrokenRow{"StreamLongerThanItsHeaderSays", RtfStream(Cp("{\\rtf1}"), 7, kMela, -1), kMismatch},
        BrokenRow{"SizeNearTheLimit", RtfStream(Cp("{\\rtf1}"), 7, kLzfu, 0xFFFFFFF0LL - 19), kMismatch},
        BrokenRow{"UncompressedEndsEarly", RtfStream(Cp("{\\rtf1}"), 100, kMela), kEndsEarly},
        BrokenRow{"LiteralsEndEarly", RtfStream(TLzfu().Literals("abcde").Body(), 20), kEndsEarly},
        BrokenRow{"ControlByteMissing", RtfStream(TLzfu().Literals("abcdefgh").Body(), 9), kEndsEarly},
        BrokenRow{"ReferenceCutInHalf", RtfStream(TLzfu().Reference(0, 6).Body().left(2), 6), kEndsEarly},
        BrokenRow{"RawSizeHuge", RtfStream(TLzfu().Literals("abcdefghij").Body(), 0xFFFFFFFF), u"raw size"_s},
        BrokenRow{"RawSizeJustBeyondWhatDataCanHold", RtfStream(TLzfu().Literals("ab").Body(), 8 * 3 + 1),
                  u"raw size"_s}),
    [](const testing::TestParamInfo<BrokenRow> &info) { return std::string(info.param.name); });

// ---- HTML encapsulated in RTF

const QByteArray kHead = "{\\rtf1\\ansi\\ansicpg1252\\fromhtml1 \\deff0{\\fonttbl{\\f0\\fswiss Arial;}}"
                         "{\\*\\htmltag19 <html>}";

struct HtmlRow
{
    const char *name;
    QByteArray rtf;
    QString expected;
};

void PrintTo(const HtmlRow &row, std::ostream *os)
{
    *os << row.name;
}

class RwMapiSubsDecodeHtml : public testing::TestWithParam<HtmlRow>
{
};

TEST_P(RwMapiSubsDecodeHtml, GivesTheEncapsulatedHtml)
{
    EXPECT_EQ(DecodeRtfHtml(GetParam().rtf), GetParam().expected);
}

// The shared head leaves the outer group open, so each row that uses it supplies the last closing
// brace, and its result begins with the head's <html>. An mhtmltag suppresses the htmltag of the
// same number that follows: with 84 and 84 only X remains, with 84 and 85 both do. Real line
// breaks in the RTF are kept, while the word \par is cut, even out of \pard.
INSTANTIATE_TEST_SUITE_P(
    Rules, RwMapiSubsDecodeHtml,
    testing::Values(
        HtmlRow{"NoHtmlTagGivesNothing", "{\\rtf1\\ansi\\fromhtml1 \\par plain}", QString()},
        HtmlRow{"ReplacementWins", kHead + "{\\*\\mhtmltag84 X}{\\*\\htmltag84 Y}}", u"<html>X"_s},
        HtmlRow{"TagAloneIsCopied", kHead + "{\\*\\htmltag84 Y}}", u"<html>Y"_s},
        HtmlRow{"OtherNumberIsCopiedToo", kHead + "{\\*\\mhtmltag84 X}{\\*\\htmltag85 Y}}", u"<html>XY"_s},
        HtmlRow{"ParIsDropped", kHead + "\\par a\\par\r\nb}", u"<html>a\r\nb"_s},
        HtmlRow{"PardLosesOnlyPar", kHead + "\\pard a}", u"<html>d a"_s},
        HtmlRow{"TabGivesThreeBlanks", kHead + "a\\tab b}", u"<html>a   b"_s},
        HtmlRow{"IndentsAreDropped", kHead + "\\li720 \\fi-360 x}", u"<html>x"_s},
        HtmlRow{"EscapedByte", kHead + "caf\\'e9 caf\\'E9}", u"<html>caf\u00e9 caf\u00e9"_s},
        HtmlRow{"ListTextIsDropped", kHead + "{\\pntext\\f0 1.\\tab}x}", u"<html>x"_s},
        HtmlRow{"RtfOnlyPartIsDropped", kHead + "a\\htmlrtf {\\b rtf only}\\htmlrtf0 b}", u"<html>ab"_s},
        HtmlRow{"RtfOnlyPartRunsToTheEnd", kHead + "a\\htmlrtf {\\b rtf only}}", u"<html>a"_s},
        HtmlRow{"EscapedBraces", kHead + "\\{x\\}}", u"<html>{x}"_s},
        HtmlRow{"BackslashRAndNAreDropped", kHead + "a\\r\\nb}", u"<html>ab"_s}),
    [](const testing::TestParamInfo<HtmlRow> &info) { return std::string(info.param.name); });

// Characters beyond the bytes: the RTF's code page and Unicode escapes.
INSTANTIATE_TEST_SUITE_P(
    Characters, RwMapiSubsDecodeHtml,
    testing::Values(
        HtmlRow{"WindowsCyrillic", "{\\rtf1\\ansi\\ansicpg1251\\fromhtml1 {\\*\\htmltag0 \\'cf\\'f0\\'e8}}",
                u"\u041f\u0440\u0438"_s},
        HtmlRow{"Windows1252WhenNoneIsNamed", "{\\rtf1\\ansi\\fromhtml1 {\\*\\htmltag0 \\'80 \\'93x\\'94}}",
                u"\u20ac \u201cx\u201d"_s},
        HtmlRow{"UnicodeEscapeDropsItsStandIn", kHead + "\\u1055?\\u1088?}", u"<html>\u041f\u0440"_s},
        HtmlRow{"StandInCountFollowsUc", kHead + "\\uc2\\u1055\\'3f\\'3fx\\uc0\\u1088 y}",
                u"<html>\u041fx\u0440y"_s},
        HtmlRow{"NegativeEscapesMakeSurrogatePairs", kHead + "\\u-10179?\\u-8704?}", u"<html>\U0001F600"_s},
        HtmlRow{"Utf8CodePageJoinsItsBytes",
                "{\\rtf1\\ansi\\ansicpg65001\\fromhtml1 {\\*\\htmltag0 \\'e2\\'82\\'ac\\'c3\\'a9}}",
                u"\u20ac\u00e9"_s},
        HtmlRow{"DoubleByteCodePage",
                "{\\rtf1\\ansi\\ansicpg932\\fromhtml1 {\\*\\htmltag0 \\'82\\'a0\\'82\\'a2}}",
                u"\u3042\u3044"_s},
        HtmlRow{"ByteTheCodePageCannotReadIsKept",
                "{\\rtf1\\ansi\\ansicpg65001\\fromhtml1 {\\*\\htmltag0 \\'e9x}}", u"\u00e9x"_s}),
    [](const testing::TestParamInfo<HtmlRow> &info) { return std::string(info.param.name); });

TEST(RwMapiSubsHtml, IsRtfHtmlLooksForFromHtml)
{
    // The word \fromhtml in the header decides; RTF marked \fromtext and empty input are both
    // refused.
    EXPECT_TRUE(IsRtfHtml(kHead));
    EXPECT_FALSE(IsRtfHtml("{\\rtf1\\ansi\\fromtext hello}"));
    EXPECT_FALSE(IsRtfHtml(QByteArray()));
}

TEST(RwMapiSubsHtml, RemoveNotTranslatedCharsDropsLeftoverControlWords)
{
    // The lone d directly behind the tag is what starts the removal, and the control words after
    // it go as well.
    EXPECT_EQ(RemoveRtfNotTranslatedChars(u"<p>d\\fs20\\lang1033\\plain\\f0Hello</p>"_s), u"<p>Hello</p>"_s);
    EXPECT_EQ(RemoveRtfNotTranslatedChars(u"<b>d\\plain bold</b>"_s), u"<b> bold</b>"_s);
    // Only right after a tag, and case matters.
    EXPECT_EQ(RemoveRtfNotTranslatedChars(u"pad\\plain x"_s), u"pad\\plain x"_s);
    EXPECT_EQ(RemoveRtfNotTranslatedChars(u"<p>D\\fs20\\plain\\f0x"_s), u"<p>D\\fs20\\plain\\f0x"_s);
    // The word pard leaves its d behind, which this then removes.
    const QString decoded = DecodeRtfHtml(kHead + "{\\*\\htmltag64 <p>}\\pard\\plain\\f0 Hi}");
    EXPECT_EQ(decoded, u"<html><p>d\\plain\\f0 Hi"_s);
    // The \f0 stays here, though it goes in the first case above, where \fs20 and \lang1033 come
    // before \plain.
    EXPECT_EQ(RemoveRtfNotTranslatedChars(decoded), u"<html><p>\\f0 Hi"_s);
}

// ---- The platform's conversions

const QByteArray kPlainRtf
    = "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss Arial;}{\\f1 Courier;}}\r\n"
      "{\\colortbl;\\red0\\green0\\blue255;}{\\stylesheet{\\s0 Normal;}}"
      "{\\info{\\author Someone}{\\title A title}}{\\*\\generator Writer 1.0;}\r\n"
      "\\uc1\\pard\\plain\\f0\\fs20 Caf\\'e9 <b> & \\{x\\}\\par\r\n"
      "one\\tab two\\line three \\u1055?\\'80 \\ldblquote q\\rdblquote\\par\r\n"
      "{\\pict\\wmetafile8 0a0b0c}{\\*\\unknown hidden}end\\par\r\n}";

TEST(RwMapiSubsConvert, PlainRtfGivesItsTextWithoutTables)
{
    EXPECT_EQ(RtfToPlainText(kPlainRtf),
              u"Caf\u00e9 <b> & {x}\r\none\ttwo\r\nthree \u041f\u20ac \u201cq\u201d\r\nend\r\n"_s);
}

TEST(RwMapiSubsConvert, PlainRtfGivesEscapedHtmlLines)
{
    // Paragraph ends and \line both turn into <br>, and the characters with a meaning in HTML are
    // escaped.
    EXPECT_EQ(RtfToHtml(kPlainRtf),
              u"<html>\r\n<body>\r\n<p>\r\nCaf\u00e9 &lt;b&gt; &amp; {x}<br>\r\none\ttwo<br>\r\n"
              u"three \u041f\u20ac \u201cq\u201d<br>\r\nend<br>\r\n</p>\r\n</body>\r\n</html>"_s);
    // RTF without any text gives an empty string, not an empty page.
    EXPECT_EQ(RtfToHtml("{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}}"), QString());
}

TEST(RwMapiSubsConvert, BinaryDataIsNotText)
{
    // The blank ends the control word and is not one of the four bytes it announces.
    QByteArray rtf = "{\\rtf1 a{\\object\\bin4 ";
    // These four bytes look like a group's end, a new group and a control word. Read as RTF they
    // would upset the nesting; skipped by count, they leave the next brace to close the object's
    // group.
    rtf += QByteArray("}{\\x", 4);
    rtf += "}b}";
    EXPECT_EQ(RtfToPlainText(rtf), u"ab"_s);
}

TEST(RwMapiSubsConvert, SampleGivesItsLines)
{
    const QByteArray rtf
        = GetRtfCompressedIStream(LumTest::ReadFileBytes(LumTest::FixturePath(u"msg/test_rtf.data"_s)));
    EXPECT_EQ(
        RtfToPlainText(rtf),
        u"\r\nI will be out of the office starting  15.02.2007 and will not return until\r\n27.02.2007.\r\n"
        u"\r\nI will respond to your message when I return. For urgent enquiries please\r\n"
        u"contact Motherine Jacson.\r\n\r\n"_s);
    // This RTF was made from plain text and holds no HTML tags, so there is nothing to recover.
    EXPECT_EQ(DecodeRtfHtml(rtf), QString());
}

TEST(RwMapiSubsConvert, EncapsulatedHtmlGivesTheHtmlAndItsText)
{
    // Each brace between \htmlrtf and \htmlrtf0 still opens or closes a group, but neither it nor
    // the \b beside it may reach the HTML.
    const QByteArray rtf = kHead
        + "{\\*\\htmltag34 <body>}\\htmlrtf {\\htmlrtf0 {\\*\\htmltag64 <p>}\\htmlrtf {\\htmlrtf0 Hello "
          "{\\*\\htmltag84 <b>}\\htmlrtf {\\b \\htmlrtf0 w\\'f6rld\\htmlrtf }\\htmlrtf0 "
          "{\\*\\htmltag92 </b>}\\htmlrtf }\\htmlrtf0 {\\*\\htmltag72 </p>}{\\*\\htmltag2 </body>}}";
    const QString html = u"<html><body><p>Hello <b>w\u00f6rld</b></p></body>"_s;
    // RTF that carries its HTML gives that HTML back, the same as DecodeRtfHtml, without the page
    // built for plain RTF.
    EXPECT_EQ(RtfToHtml(rtf), html);
    EXPECT_EQ(DecodeRtfHtml(rtf), html);
    EXPECT_EQ(RtfToPlainText(rtf), u"Hello w\u00f6rld"_s);
}

// ---- Property streams and hexadecimal text

TEST(RwMapiSubsStreams, SimpleStreamDecodingFollowsTheSelector)
{
    const QString text = u"Gr\u00fc\u00dfe \u041f"_s;
    QStringEncoder utf16(QStringConverter::Utf16LE);
    const QByteArray utf16Bytes = utf16.encode(text);
    // Selectors 0x1F and 0x03 both read the bytes as UTF-16, low byte first; 0x1E reads them as
    // UTF-8 here.
    EXPECT_EQ(GetSimpleIStream(utf16Bytes, 0x1F), text);
    EXPECT_EQ(GetSimpleIStream(utf16Bytes, 0x03), text);
    EXPECT_EQ(GetSimpleIStream(text.toUtf8(), 0x1E), text);
    EXPECT_EQ(GetSimpleIStream(QByteArray(), 0x1F), QString());
    EXPECT_EQ(GetSimpleIStream(QByteArray(), 0x1E), QString());
}

TEST(RwMapiSubsStreams, HexStringsGiveBytesAndAnsiText)
{
    // Digits are taken in pairs, so 41 gives "A" and the single 4 left over is dropped.
    EXPECT_EQ(HexStringToString(u"414"_s), u"A"_s);
    EXPECT_EQ(HexStringToString(u"4a4B"_s), u"JK"_s);
    // Bytes above 0x7F are read as Windows-1252, where 80 is the euro sign.
    EXPECT_EQ(HexStringToString(u"E980"_s), u"\u00e9\u20ac"_s);
    EXPECT_EQ(HexStringToString(QString()), QString());
    EXPECT_EQ(HexStringToBytes(u"00ff10"_s), QByteArray("\x00\xff\x10", 3));
    EXPECT_THROW(HexStringToString(u"414G"_s), EConvertError);
    // A blank is no hexadecimal digit, so it raises the error instead of being skipped.
    EXPECT_THROW(HexStringToBytes(u"4 "_s), EConvertError);
}

// ---- The MAPI stub registration

const QString kMapiApps = u"\\SOFTWARE\\Microsoft\\Windows Messaging Subsystem\\MSMapiApps"_s;

QString Registered(const QString &name)
{
    TLumRegistry reg(TLumRegistry::TRootKey::LocalMachine);
    return reg.OpenKeyReadOnly(kMapiApps) && reg.ValueExists(name) ? reg.ReadString(name) : u"<none>"_s;
}

TEST(RwMapiSubsRegistry, RegistersTheProgramWithOutlook)
{
    LumTest::TScopedUserHome home;
    // The name is given with blanks and capitals but looked up trimmed and in lower case.
    EXPECT_TRUE(ReadSetOutlookRegistryKey(u"  Quarnel.EXE "_s));
    EXPECT_EQ(Registered(u"quarnel.exe"_s), u"Microsoft Outlook"_s);
    // Registered already: a second call keeps it.
    EXPECT_TRUE(ReadSetOutlookRegistryKey(u"quarnel.exe"_s));
    EXPECT_EQ(Registered(u"quarnel.exe"_s), u"Microsoft Outlook"_s);
}

TEST(RwMapiSubsRegistry, OtherStubIsReplaced)
{
    LumTest::TScopedUserHome home;
    {
        // The inner block ends this object's life before the function under test opens the same
        // key.
        TLumRegistry reg(TLumRegistry::TRootKey::LocalMachine);
        ASSERT_TRUE(reg.OpenKey(kMapiApps, true));
        reg.WriteString(u"quarnel.exe"_s, u"Microsoft Exchange"_s);
    }
    EXPECT_TRUE(ReadSetOutlookRegistryKey(u"quarnel.exe"_s));
    EXPECT_EQ(Registered(u"quarnel.exe"_s), u"Microsoft Outlook"_s);
}

TEST(RwMapiSubsRegistry, NameItCannotHoldIsRefused)
{
    LumTest::TScopedUserHome home;
    // Neither a name that is empty after trimming nor one with a path separator is accepted.
    EXPECT_FALSE(ReadSetOutlookRegistryKey(u"  "_s));
    EXPECT_FALSE(ReadSetOutlookRegistryKey(u"bin/quarnel"_s));
    // The refusal has to come before anything is written, so not even the store's file may exist.
    EXPECT_FALSE(QFile::exists(TLumRegistry::StoreFile(TLumRegistry::TRootKey::LocalMachine)));
}

} // namespace
