/*
 * Checks the functions that write MIME bodies, part headers and boundaries, mostly through tables
 * of named rows. Body encoders are held against fixed results where a row gives them, against
 * general rules on line form, and against Python's own codecs. Header tests fill a
 * TLumMimePartSpec, let EncodeMimePartBlock produce header, blank line and body, and have Python
 * parse the joined lines to see which fields and values a reader gets. The injection table
 * replaces one field at a time in a complete attachment. The boundary table needs no Python and
 * compares strings directly.
 */
#include "LumTestPython.h"
#include "uLumMimeWriter.h"

#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace Lum;
using namespace Qt::StringLiterals;

namespace {

QByteArray Repeat(char c, int n)
{
    return QByteArray(n, c);
}

// LF (10) and CR (13) do not stand side by side in this order, so both count as lone breaks and
// have to be encoded as data.
QByteArray AllBytes()
{
    QByteArray out;
    for (int i = 0; i < 256; ++i)
        out += char(i);
    return out;
}

QByteArray Lines(const QStringList &lines)
{
    return lines.join(u"\r\n"_s).toUtf8() + "\r\n";
}

// What every encoded body must look like whatever its content: CR LF line ends only, at most 76
// characters a line, printable ASCII, no blank at a line's end.
void ExpectWellFormedEncoding(const QByteArray &encoded)
{
    // The CR and LF checks look at each other's neighbour, so together they accept nothing but
    // complete pairs; the index tests keep them inside the array at both ends. A failed ASSERT
    // leaves this function, while the calling test goes on.
    for (qsizetype i = 0; i < encoded.size(); ++i) {
        if (encoded[i] == '\r') {
            ASSERT_TRUE(i + 1 < encoded.size() && encoded[i + 1] == '\n') << "CR alone at " << i;
        }
        if (encoded[i] == '\n') {
            ASSERT_TRUE(i > 0 && encoded[i - 1] == '\r') << "LF alone at " << i;
        }
    }
    // The copy is needed because replace works in place. Text that ends in CR LF gives one last
    // empty line, which passes all the checks.
    const QList<QByteArray> lines = QByteArray(encoded).replace("\r\n", "\n").split('\n');
    for (const QByteArray &line : lines) {
        EXPECT_LE(line.size(), 76) << line.toStdString();
        EXPECT_FALSE(line.endsWith(' ') || line.endsWith('\t')) << line.toStdString();
        // Bytes above 127 fail whether char is signed or not: they are either negative, and so
        // below 33, or greater than 126.
        for (const char c : line)
            EXPECT_TRUE((c >= 33 && c <= 126) || c == ' ' || c == '\t') << "byte " << int(uchar(c));
    }
}

// ---- quoted-printable

struct TQpRow
{
    // It also becomes the suffix of the test's name, so it must be unique within the table and
    // made of letters, digits or underscores.
    const char *name;
    QByteArray input;
    // Empty when only Python's decoding and the form are checked.
    QByteArray expected;
};

// GoogleTest finds this overload through the row's type and prints the name in its messages
// instead of a dump of the struct.
void PrintTo(const TQpRow &row, std::ostream *os)
{
    *os << row.name;
}

class LumMimeWriterQp : public ::testing::TestWithParam<TQpRow>
{};

TEST_P(LumMimeWriterQp, PythonDecodesTheSameBytes)
{
    const TQpRow &row = GetParam();
    const QByteArray encoded = EncodeQuotedPrintable(row.input);
    // The test is for null, not for empty: rows with {} skip the comparison, while the row "Empty"
    // holds "", which is not null, and is compared.
    if (!row.expected.isNull()) {
        EXPECT_EQ(encoded, row.expected);
    }
    ExpectWellFormedEncoding(encoded);

    // The encoded bytes go in on standard input, and the decoded ones come back as base64 because
    // a JSON string cannot carry arbitrary bytes.
    const QJsonValue decoded = LumTest::RunPythonJson(R"(import sys, json, base64, binascii
print(json.dumps(base64.b64encode(binascii.a2b_qp(sys.stdin.buffer.read())).decode()))
)",
                                                      encoded);
    EXPECT_EQ(QByteArray::fromBase64(decoded.toString().toLatin1()), row.input);
}

// A line holds 76 characters, including the equals sign of a soft break. So 76 letters stay whole,
// while 77 become 75 and the sign, then 2. After 74 letters the group =C3 would end at column 77
// and moves down; after 73, a final =3D ends exactly at 76. A blank may stand before a soft break
// because the sign, not the blank, ends the line. The last row gives its length, 10, since a plain
// literal would stop at the zero byte.
INSTANTIATE_TEST_SUITE_P(
    Table, LumMimeWriterQp,
    ::testing::Values(
        TQpRow{"Empty", "", ""}, TQpRow{"EqualsSign", "a=b", "a=3Db"},
        TQpRow{"Utf8", "caf\xC3\xA9\r\n", "caf=C3=A9\r\n"},
        TQpRow{"TrailingBlanksEncoded", "end \r\nx\t", "end=20\r\nx=09"},
        TQpRow{"InnerBlanksKept", "a b\tc", "a b\tc"}, TQpRow{"BlankLine", " \r\n\r\n", "=20\r\n\r\n"},
        TQpRow{"LoneBreaksEncoded", "lone\rcr\nlf", "lone=0Dcr=0Alf"},
        TQpRow{"SeventySixFits", Repeat('a', 76), Repeat('a', 76)},
        TQpRow{"SeventySevenBreaks", Repeat('a', 77), Repeat('a', 75) + "=\r\naa"},
        TQpRow{"GroupNeverSplit", Repeat('a', 74) + "\xC3\xA9", Repeat('a', 74) + "=\r\n=C3=A9"},
        TQpRow{"LastGroupUsesColumn76", Repeat('a', 73) + "=", Repeat('a', 73) + "=3D"},
        TQpRow{"BlankBeforeSoftBreak", Repeat('a', 74) + " bc", Repeat('a', 74) + " =\r\nbc"},
        TQpRow{"LongBlankRun", Repeat(' ', 200) + "\r\n" + Repeat(' ', 80), {}},
        TQpRow{"BoundaryLikeLine", "--d0f6df7175fc40748e1ae25880ff4cf2\r\n", "--d0f6df7175fc40748e1ae25880ff4cf2\r\n"},
        TQpRow{"AllBytes", AllBytes(), {}}, TQpRow{"LongUtf8Text", QByteArray("\xD0\x96").repeated(300), {}},
        TQpRow{"CrLfPairsAmongBinary", QByteArray("\r\r\n\n\r\n\0 \r\n", 10), {}}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- base64

class LumMimeWriterBase64 : public ::testing::TestWithParam<int>
{};

TEST_P(LumMimeWriterBase64, EqualsPythonsLines)
{
    QByteArray input;
    // The odd factor 37 takes the series through all byte values within 256 steps, so the largest
    // size also covers the whole base64 alphabet.
    for (int i = 0; i < GetParam(); ++i)
        input += char((i * 37 + 11) & 255);
    const QByteArray encoded = EncodeBase64Lines(input);
    ExpectWellFormedEncoding(encoded);
    // Python's encodebytes breaks after 76 characters and ends the last line as well, so with LF
    // turned into CR LF its output must match exactly. 57 bytes fill one line of 76; 58 need a
    // second one with four characters. No input gives no line at all.
    const QJsonValue python = LumTest::RunPythonJson(R"(import sys, json, base64
print(json.dumps(base64.encodebytes(sys.stdin.buffer.read()).decode().replace('\n', '\r\n')))
)",
                                                     input);
    EXPECT_EQ(encoded, python.toString().toLatin1());
}

// Empty, partial groups, exactly one line (57 bytes), one byte more, several lines.
INSTANTIATE_TEST_SUITE_P(Sizes, LumMimeWriterBase64, ::testing::Values(0, 1, 2, 3, 56, 57, 58, 114, 1000));

TEST(LumMimeWriterBody, LinesCarryNoBreaksAndKeepEmptyLines)
{
    // The last CR LF ends a line and does not open another, so this input gives two lines, not
    // three.
    EXPECT_EQ(EncodeMimeBody("a\r\n\r\n", TMimeTransferEncoding::QuotedPrintable), (QStringList{u"a"_s, u""_s}));
    EXPECT_EQ(EncodeMimeBody("a", TMimeTransferEncoding::QuotedPrintable), QStringList{u"a"_s});
    EXPECT_TRUE(EncodeMimeBody("", TMimeTransferEncoding::Base64).isEmpty());
    // 60 bytes make 80 base64 characters, which are split into 76 and 4.
    EXPECT_EQ(EncodeMimeBody(QByteArray(60, 'x'), TMimeTransferEncoding::Base64).size(), 2);
    // Identity bodies keep their bytes as Windows-1252 characters, which the 8-bit writers give back.
    EXPECT_EQ(EncodeMimeBody("x\xE9\r\ny", TMimeTransferEncoding::Identity), (QStringList{u"x\u00e9"_s, u"y"_s}));
}

// ---- part header lines

TEST(LumMimeWriterHeaders, PlainPartsAsWritten)
{
    // No encoding is set here, and the expected lines show base64 as the default. "ABC" is a full
    // group of three bytes, so QUJD carries no padding.
    TLumMimePartSpec pdf;
    pdf.ContentType = u"application/pdf"_s;
    pdf.FileName = u"report.pdf"_s;
    pdf.Disposition = u"attachment"_s;
    EXPECT_EQ(EncodeMimePartBlock(pdf, "ABC"),
              (QStringList{u"Content-Type: application/pdf; name=\"report.pdf\""_s,
                           u"Content-Transfer-Encoding: base64"_s,
                           u"Content-Disposition: attachment; filename=\"report.pdf\""_s, u""_s, u"QUJD"_s}));

    // Fields left empty give no header line: there is no Content-Disposition here and no name
    // parameter. The content ID is given without angle brackets and gets them when written.
    TLumMimePartSpec text;
    text.ContentType = u"text/plain"_s;
    text.Charset = u"UTF-8"_s;
    text.Encoding = TMimeTransferEncoding::QuotedPrintable;
    text.ContentID = u"part1@x"_s;
    text.Description = u"Message text"_s;
    EXPECT_EQ(EncodeMimePartBlock(text, "Hi=\r\n"),
              (QStringList{u"Content-Type: text/plain; charset=\"UTF-8\""_s,
                           u"Content-Transfer-Encoding: quoted-printable"_s, u"Content-ID: <part1@x>"_s,
                           u"Content-Description: Message text"_s, u""_s, u"Hi=3D"_s}));

    // A type that is not "type/subtype" is not passed on.
    TLumMimePartSpec odd;
    // Here the type itself is usable and survives without its parameter. "nonsense" has no
    // subtype, so the general binary type takes its place.
    odd.ContentType = u"image/png; name=\"x\""_s;
    EXPECT_EQ(MimePartHeaderLines(odd).first(), u"Content-Type: image/png"_s);
    odd.ContentType = u"nonsense"_s;
    EXPECT_EQ(MimePartHeaderLines(odd).first(), u"Content-Type: application/octet-stream"_s);
}

struct TNameRow
{
    const char *name;
    QString fileName;
    // What a reader must get back.
    QString expected;
    // False for a name that has no blank to fold at.
    bool foldable = true;
};

void PrintTo(const TNameRow &row, std::ostream *os)
{
    *os << row.name;
}

class LumMimeWriterNames : public ::testing::TestWithParam<TNameRow>
{};

TEST_P(LumMimeWriterNames, PythonReadsTheNameFromBothHeaders)
{
    const TNameRow &row = GetParam();
    TLumMimePartSpec part;
    part.ContentType = u"application/octet-stream"_s;
    part.FileName = row.fileName;
    part.Disposition = u"attachment"_s;
    const QStringList block = EncodeMimePartBlock(part, "data");
    for (const QString &line : block) {
        // A single word of 104 characters cannot be folded without changing the name, so that row
        // is excused from the length limit but not from the check for line breaks.
        if (row.foldable) {
            EXPECT_LE(line.size(), 76) << line.toStdString();
        }
        EXPECT_FALSE(line.contains(u'\r') || line.contains(u'\n'));
    }

    // Python's get_filename falls back to the name parameter when the disposition has none. The
    // script therefore also reads name from Content-Type itself, so a loss in either header shows.
    static const QByteArray Script = R"(import sys, json
from email import policy
from email.parser import BytesParser
p = BytesParser(policy=policy.default).parsebytes(sys.stdin.buffer.read())
print(json.dumps({'filename': p.get_filename(), 'name': p['content-type'].params.get('name'),
  'defects': [type(d).__name__ for d in p.defects],
  'headerDefects': {k: [str(d) for d in v.defects] for k, v in p.items() if v.defects},
  'body': p.get_content().decode()}))
)";
    const QJsonObject py = LumTest::RunPythonJson(Script, Lines(block)).toObject();
    EXPECT_EQ(py.value(u"filename"_s).toString(), row.expected);
    EXPECT_EQ(py.value(u"name"_s).toString(), row.expected);
    EXPECT_EQ(py.value(u"body"_s).toString(), u"data"_s);
    EXPECT_TRUE(py.value(u"defects"_s).toArray().isEmpty());
    // Encoded-words inside a quoted name= are what older readers expect, and what RFC 2047 leaves
    // out; those are the only complaints allowed.
    const QJsonObject headerDefects = py.value(u"headerDefects"_s).toObject();
    // Complaints about any header other than Content-Type fail, so the file name in
    // Content-Disposition has to be written without a defect.
    for (auto it = headerDefects.begin(); it != headerDefects.end(); ++it) {
        EXPECT_EQ(it.key().toLower(), u"content-type"_s);
        for (const QJsonValue &d : it.value().toArray())
            EXPECT_TRUE(d.toString() == u"encoded word inside quoted string"_s
                        || d.toString() == u"missing trailing whitespace after encoded-word"_s)
                << d.toString().toStdString();
    }
}

// LongCyrillic has 88 characters and LongAsciiWithBlanks 145, so both must be folded and still
// come back with their blanks in place. The emoji takes two UTF-16 units, which must not be
// encoded apart. Quotes, backslash, semicolon and equals sign all have a meaning in a header
// parameter and have to be protected there.
INSTANTIATE_TEST_SUITE_P(
    Table, LumMimeWriterNames,
    ::testing::Values(
        TNameRow{"Plain", u"report.pdf"_s, u"report.pdf"_s},
        TNameRow{"QuotesAndBackslash", u"a \"b\" \\c;d=e.txt"_s, u"a \"b\" \\c;d=e.txt"_s},
        TNameRow{"Accented", u"R\u00e9sum\u00e9.pdf"_s, u"R\u00e9sum\u00e9.pdf"_s},
        TNameRow{"LongCyrillic", QString(u"\u0416\u0443\u0440\u043d\u0430\u043b "_s).repeated(12) + u".doc"_s,
                 QString(u"\u0416\u0443\u0440\u043d\u0430\u043b "_s).repeated(12) + u".doc"_s},
        TNameRow{"Emoji", u"\U0001F600 smile.png"_s, u"\U0001F600 smile.png"_s},
        TNameRow{"LongAsciiWithBlanks", QString(u"quarterly report "_s).repeated(8) + u"final.pdf"_s,
                 QString(u"quarterly report "_s).repeated(8) + u"final.pdf"_s},
        TNameRow{"LongAsciiOneWord", QString(100, u'x') + u".bin"_s, QString(100, u'x') + u".bin"_s, false},
        TNameRow{"BreaksBecomeBlanks", u"a\r\nb.txt"_s, u"a b.txt"_s}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- no value of a message may start a header line of its own

struct TInjectionRow
{
    const char *name;
    TLumMimePartSpec part;
};

void PrintTo(const TInjectionRow &row, std::ostream *os)
{
    *os << row.name;
}

class LumMimeWriterInjection : public ::testing::TestWithParam<TInjectionRow>
{};

TEST_P(LumMimeWriterInjection, NoExtraHeaderLine)
{
    const TLumMimePartSpec &part = GetParam().part;
    const QStringList block = EncodeMimePartBlock(part, "payload");
    for (const QString &line : block)
        EXPECT_FALSE(line.contains(u'\r') || line.contains(u'\n')) << line.toStdString();

    const QJsonObject py = LumTest::ReadMimeWithPython(Lines(block));
    const QJsonArray parts = py.value(u"parts"_s).toArray();
    ASSERT_EQ(parts.size(), 1);
    const QJsonObject p = parts.at(0).toObject();
    // The expected names follow from which fields of the row are filled, in the order the writer
    // puts them. A value that broke out of its line would add a name to the list or cut it short.
    QStringList expected{u"Content-Type"_s, u"Content-Transfer-Encoding"_s};
    if (!part.Disposition.isEmpty())
        expected.append(u"Content-Disposition"_s);
    if (!part.ContentID.isEmpty())
        expected.append(u"Content-ID"_s);
    if (!part.Description.isEmpty())
        expected.append(u"Content-Description"_s);
    QStringList names;
    for (const QJsonValue &v : p.value(u"headers"_s).toArray())
        names.append(v.toString());
    EXPECT_EQ(names, expected);
    // An intact payload shows that no value has ended the header early, as the blank line in
    // DescriptionCrLf would if it were copied as it stands.
    EXPECT_EQ(QByteArray::fromBase64(p.value(u"bytes"_s).toString().toLatin1()), "payload");
    EXPECT_TRUE(py.value(u"defects"_s).toArray().isEmpty());
}

// All the optional header fields are filled, so a replaced value always has other header lines
// around it that it could disturb.
TLumMimePartSpec Attachment()
{
    TLumMimePartSpec part;
    part.ContentType = u"image/png"_s;
    part.FileName = u"a.png"_s;
    part.Disposition = u"attachment"_s;
    part.ContentID = u"img@x"_s;
    part.Description = u"Picture"_s;
    return part;
}

// The pointer to member picks the one field to overwrite. The rest stays as Attachment() set it,
// so a failing row points at the field it names.
TInjectionRow Row(const char *name, QString TLumMimePartSpec::*field, const QString &value)
{
    TInjectionRow row{name, Attachment()};
    row.part.*field = value;
    return row;
}

// The rows use CR LF, LF alone, CR alone and doubled breaks, because a writer that looked for the
// pair alone would let the others through. Non-ASCII values are tried as well, since they need
// encoding and plain ones do not.
INSTANTIATE_TEST_SUITE_P(
    Table, LumMimeWriterInjection,
    ::testing::Values(Row("FileNameCrLf", &TLumMimePartSpec::FileName, u"a.png\r\nX-Injected: 1"_s),
                      Row("FileNameLfLf", &TLumMimePartSpec::FileName, u"a.png\n\nbody"_s),
                      Row("NonAsciiFileNameCr", &TLumMimePartSpec::FileName, u"\u00e9.png\rX-Injected: 1"_s),
                      Row("ContentIdCrLf", &TLumMimePartSpec::ContentID, u"x@y>\r\nX-Injected: 1"_s),
                      Row("DescriptionCrLf", &TLumMimePartSpec::Description, u"d\r\nX-Injected: 1\r\n\r\n"_s),
                      Row("DescriptionNonAscii", &TLumMimePartSpec::Description, u"\u00fc\nX-Injected: 1"_s),
                      Row("ContentTypeLf", &TLumMimePartSpec::ContentType, u"image/png\nX-Injected: 1"_s),
                      Row("CharsetCrLf", &TLumMimePartSpec::Charset, u"UTF-8\r\nX-Injected: 1"_s),
                      Row("DispositionCrLf", &TLumMimePartSpec::Disposition, u"inline\r\nX-Injected: 1"_s)),
    [](const auto &info) { return std::string(info.param.name); });

// ---- boundaries

TEST(LumMimeWriterBoundary, ChangedOnlyWhenALineStartsWithIt)
{
    const QString b = u"d0f6df7175fc40748e1ae25880ff4cf2"_s;
    // Each inner list holds the lines of one block. A clash is a line that starts with two hyphens
    // and the boundary, whatever follows, so the closing delimiter counts and "x --" before the
    // boundary does not.
    struct
    {
        const char *name;
        QList<QStringList> blocks;
        QString expected;
    } rows[] = {
        {"NoBlocks", {}, b},
        {"Absent", {{u"Content-Type: text/plain"_s, u""_s, u"text"_s}}, b},
        {"InsideALine", {{u"x --"_s + b}}, b},
        {"Delimiter", {{u"a"_s}, {u""_s, u"--"_s + b}}, b + u"=_1"_s},
        {"ClosingDelimiter", {{u"--"_s + b + u"--"_s}}, b + u"=_1"_s},
        {"SuffixTakenToo", {{u"--"_s + b + u"=_1"_s}}, b + u"=_2"_s},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // In SuffixTakenToo the line begins with the plain boundary and also with the one ending
        // in "=_1", so both are refused and "=_2" is the first free choice.
        EXPECT_EQ(MimeBoundaryNotIn(b, row.blocks), row.expected);
    }
}

} // namespace
