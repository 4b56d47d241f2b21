/*
 * Builds messages with TLumMime and checks both the lines it produces and how Python reads them.
 * The whole-message tests put the outer header into Lines(), add parts under a parent or, with
 * nullptr, at the top, then call EncodeMessage, after which Lines() holds the finished message.
 * Other tests read part fields such as Lines, DecodedLines and PartHeaders straight after adding a
 * part. The Python tests turn the finished lines into bytes, have them parsed and compare the
 * listed parts with what went in. The last test fills parts from files in a temporary directory.
 */
#include "LumTestPython.h"
#include "LumTestSupport.h"
#include "uLumErrors.h"
#include "uLumMime.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Lum;
using namespace Qt::StringLiterals;

namespace {

// The CR LF after the join ends the last line too, and an empty list still gives one CR LF.
// Characters outside ASCII leave here as UTF-8, so this suits messages whose encoded lines are
// plain ASCII.
QByteArray MessageBytes(const QStringList &lines)
{
    return lines.join(u"\r\n"_s).toUtf8() + "\r\n";
}

// The header names of a part as Python listed them.
QStringList HeaderNames(const QJsonObject &part)
{
    QStringList names;
    for (const QJsonValue &v : part.value(u"headers"_s).toArray())
        names.append(v.toString());
    return names;
}

// Faults are looked for at three levels: the message, a part, and a part's header fields. A result
// without a parts list would pass the loop untested, so the callers also assert the number of
// parts.
void ExpectNoDefects(const QJsonObject &py)
{
    EXPECT_TRUE(py.value(u"defects"_s).toArray().isEmpty()) << "message defects";
    for (const QJsonValue &v : py.value(u"parts"_s).toArray()) {
        const QJsonObject p = v.toObject();
        EXPECT_TRUE(p.value(u"defects"_s).toArray().isEmpty()) << p.value(u"type"_s).toString().toStdString();
        EXPECT_TRUE(p.value(u"headerDefects"_s).toObject().isEmpty())
            << p.value(u"type"_s).toString().toStdString();
    }
}

// With the padding these are 229 bytes, one more than four base64 lines of 57 bytes can carry, so
// the encoded form ends in a short fifth line. Zero bytes and a CR LF pair are among them, which
// any treatment as text would damage.
const QByteArray PngBytes = QByteArray::fromHex("89504e470d0a1a0a0000000d4948445200000001000000010806000000")
    + QByteArray(200, '\0');

QByteArray PdfBytes()
{
    QByteArray b = "%PDF-1.4\r\n";
    // 91 is odd, so 256 steps in a row pass through all 256 byte values, and 700 steps meet each
    // at least twice. The series starts 7, 98, 189, 24, the last being 280 & 255. It is the same
    // at each call, so a test can compare against a fresh PdfBytes().
    for (int i = 0; i < 700; ++i)
        b += char((i * 91 + 7) & 255);
    return b;
}

// The empty string ends the inner header. The last line starts with a bare equals sign, so it
// would change if the embedded message were wrongly encoded or decoded as quoted-printable.
const QStringList EmbeddedMessage{u"From: Inner <inner@example.com>"_s, u"Subject: inner"_s,
                                  u"MIME-Version: 1.0"_s, u"Content-Type: text/plain; charset=us-ascii"_s,
                                  u""_s, u"Inner body line"_s, u"=not quoted-printable here"_s};

// ---- the Part's own cases

TEST(LumMimeBoundary, FormAndMovingTick)
{
    static const QRegularExpression form(u"^QV_([0-9A-F]{8})_([0-9A-F]{8})_boundary$"_s);
    const QString first = TLumMime::GenerateBoundary();
    const QString second = TLumMime::GenerateBoundary();
    const auto a = form.match(first);
    const auto b = form.match(second);
    ASSERT_TRUE(a.hasMatch()) << first.toStdString();
    ASSERT_TRUE(b.hasMatch()) << second.toStdString();
    // The two calls follow each other directly, so the first group has to differ even when no
    // measurable time has passed between them.
    EXPECT_NE(a.captured(1), b.captured(1));
    // 2147483647 is 7FFFFFFF in hexadecimal, so the highest second group accepted is 7FFFFFFE. The
    // pattern has already proved eight hexadecimal digits, so the conversion cannot fail here.
    EXPECT_LT(b.captured(2).toUInt(nullptr, 16), 2147483647u);
}

TEST(LumMimeText, Utf8OnceAfterTheByteOrderMark)
{
    TLumMime m;
    TLumMimePart &part = m.AddPartText({u"abc"_s}, nullptr);
    // The literal is split after the byte order mark because a, b and c are hexadecimal digits and
    // would otherwise be read as part of the \xBF escape.
    EXPECT_EQ(part.DecodedLines, QByteArray("\xEF\xBB\xBF" "abc\r\n"));
    // The line end that closes DecodedLines does not show up here as an additional empty line.
    EXPECT_EQ(part.Lines, QStringList{u"=EF=BB=BFabc"_s});
    EXPECT_EQ(part.PartHeaders,
              (QStringList{u"Content-Type: text/plain; charset=\"UTF-8\""_s,
                           u"Content-Transfer-Encoding: quoted-printable"_s, u"Content-Disposition: inline"_s,
                           u"Content-Description: Message text"_s}));

    // A character-set name never converts text that is Unicode already: the bytes stay UTF-8
    // and are labelled so, whatever the name and the raw flag say.
    struct
    {
        const char *name;
        QString charSet;
        bool raw;
    } rows[] = {{"Latin1", u"ISO-8859-1"_s, false}, {"Latin1Raw", u"ISO-8859-1"_s, true},
                {"Utf8", u"UTF-8"_s, false}, {"Cyrillic", u"windows-1251"_s, false}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        TLumMimePart &p = m.AddPartTextEx({u"Gr\u00fc\u00dfe \u0416"_s}, nullptr, row.charSet, row.raw,
                                          TMimeTransferEncoding::QuotedPrintable);
        EXPECT_EQ(p.DecodedLines, QByteArray("\xEF\xBB\xBFGr\xC3\xBC\xC3\x9F" "e \xD0\x96\r\n"));
        // The caller's name is kept in the field although the header line below says UTF-8, so
        // CharsetCode must not be taken as the encoding of the bytes.
        EXPECT_EQ(p.CharsetCode, row.charSet);
        EXPECT_EQ(p.PartHeaders.first(), u"Content-Type: text/plain; charset=\"UTF-8\""_s);
        EXPECT_EQ(m.AddPartText({u"Gr\u00fc\u00dfe \u0416"_s}, nullptr, row.charSet).DecodedLines, p.DecodedLines);
    }
}

TEST(LumMimeText, AlreadyEncodedHtmlIsLeftAsGiven)
{
    TLumMime m;
    m.Lines() = QStringList{u"Subject: x"_s};
    // A second encoding pass would turn =C3=A9 into =3DC3=3DA9 and the soft break at the end of
    // the first line into a literal equals sign.
    const QStringList html{u"<p>caf=C3=A9</p>="_s, u"<b>bold</b>"_s};
    TLumMimePart &part = m.AddPartHTMLAlreadyEncoded(html, nullptr);
    EXPECT_EQ(part.Lines, html);
    m.EncodeMessage();
    const QStringList out = m.Lines();
    // A single part without a multipart root has no closing boundary after it, so its lines are
    // the last ones of the message.
    EXPECT_EQ(out.mid(out.size() - 2), html);
    EXPECT_TRUE(out.contains(u"Content-Transfer-Encoding: quoted-printable"_s));
}

TEST(LumMimeEncode, RootKeepsOnlyItsContentFieldsInOrder)
{
    TLumMime m;
    m.Lines() = QStringList{u"From: a@example.com"_s, u"Subject: hello"_s};
    TLumMimePart &root = m.AddPartMultipart(u"mixed"_s, nullptr);
    m.AddPartText({u"body"_s}, &root);
    // Fields a caller added to the root: only the first of each Content-* kind goes on.
    root.PartHeaders.prepend(u"X-Other: dropped"_s);
    root.PartHeaders.append(u"Content-ID: <root@x>"_s);
    root.PartHeaders.append(u"Content-Type: text/plain"_s);
    root.PartHeaders.append(u"content-disposition: inline;"_s);
    root.PartHeaders.append(u" filename=\"a.txt\""_s);
    m.EncodeMessage();
    const QStringList out = m.Lines();
    // A null QString equals an empty one, so this finds the blank line that ends the header. The
    // assertion after it rules out both -1 for no blank line and 0 for an empty header.
    const qsizetype end = out.indexOf(QString());
    ASSERT_GT(end, 0);
    EXPECT_EQ(out.mid(0, end),
              (QStringList{u"From: a@example.com"_s, u"Subject: hello"_s,
                           MultipartContentTypeLine(u"mixed"_s, root.Boundary),
                           u"Content-Description: Multipart message"_s, u"content-disposition: inline;"_s,
                           u" filename=\"a.txt\""_s, u"Content-ID: <root@x>"_s}));
}

TEST(LumMimeEncode, RemoveStartingQuotedPrintableCharacters)
{
    // Whole groups of an equals sign and two upper-case hexadecimal digits are dropped from the
    // front until something else appears, whatever byte they stand for: "=3D=3Dx=41" loses two
    // groups and keeps "x=41". Lower-case groups and the incomplete "=E" stay.
    struct
    {
        QString in, out;
    } rows[] = {{u"abc"_s, u"abc"_s},           {u"=EF=BB=BFabc"_s, u"abc"_s}, {u"=EF=BB=BF"_s, u""_s},
                {u"=3D=3Dx=41"_s, u"x=41"_s},   {u"=ef=bbx"_s, u"=ef=bbx"_s}, {u"=E"_s, u"=E"_s},
                {u"=EFx=BB"_s, u"x=BB"_s},      {u""_s, u""_s}};
    for (const auto &row : rows)
        EXPECT_EQ(RemoveStartingQuotedPrintableCharacters(row.in), row.out) << row.in.toStdString();
}

// ---- a whole message, read back by Python

TEST(LumMimePython, FullMessageReadsBackWithoutDefects)
{
    TLumMime m;
    m.Lines() = QStringList{u"From: Sender <sender@example.com>"_s, u"To: rcpt@example.com"_s,
                            u"Subject: builder"_s, u"MIME-Version: 1.0"_s};
    // The returned references are used again after more parts have been added, so adding a part
    // must leave earlier parts where they are.
    TLumMimePart &mixed = m.AddPartMultipart(u"mixed"_s, nullptr);
    TLumMimePart &related = m.AddPartMultipart(u"related"_s, &mixed);
    TLumMimePart &alternative = m.AddPartMultipart(u"alternative"_s, &related);
    const QString original = mixed.Boundary;
    // One round is 23 bytes in UTF-8, so ten make 230 and force soft line breaks inside a text
    // full of multi-byte characters. The line also ends in a blank, which has to survive.
    const QString longLine = QString(u"Gr\u00fc\u00dfe aus K\u00f6ln \U0001F600 "_s).repeated(10);
    m.AddPartText({u"Hello"_s, longLine, u"trailing blank "_s, u"--"_s + original}, &alternative);
    m.AddPartHTML({u"<p>Hello <img src=\"cid:logo@x\"></p>"_s, longLine}, &alternative);
    m.AddPartHTMLBinary(PngBytes, u"logo.png"_s, u"logo@x"_s, &related);
    m.AddPartBinary(PdfBytes(), u"report.pdf"_s, QString(), &mixed);
    m.AddPartMess(EmbeddedMessage, &mixed);
    m.EncodeMessage();
    // The text holds a line that starts with the mixed boundary.
    EXPECT_NE(mixed.Boundary, original);

    const QJsonObject py = LumTest::ReadMimeWithPython(MessageBytes(m.Lines()));
    ExpectNoDefects(py);
    const QJsonArray parts = py.value(u"parts"_s).toArray();
    QStringList types;
    for (const QJsonValue &v : parts)
        types.append(v.toObject().value(u"type"_s).toString());
    // Python lists a parent before its children, depth first. The second text/plain is therefore
    // the body of the embedded message, following its message/rfc822 parent.
    EXPECT_EQ(types, (QStringList{u"multipart/mixed"_s, u"multipart/related"_s, u"multipart/alternative"_s,
                                  u"text/plain"_s, u"text/html"_s, u"image/png"_s, u"application/pdf"_s,
                                  u"message/rfc822"_s, u"text/plain"_s}));
    ASSERT_EQ(parts.size(), 9);

    const QJsonObject top = parts.at(0).toObject();
    EXPECT_EQ(HeaderNames(top), (QStringList{u"From"_s, u"To"_s, u"Subject"_s, u"MIME-Version"_s,
                                             u"Content-Type"_s, u"Content-Description"_s}));
    // The byte order mark put before the text arrives as U+FEFF, and each line given to
    // AddPartText, the last included, ends in CR LF.
    const QString text = u"\ufeffHello\r\n"_s + longLine + u"\r\ntrailing blank \r\n--"_s + original + u"\r\n";
    EXPECT_EQ(parts.at(3).toObject().value(u"text"_s).toString(), text);
    EXPECT_EQ(parts.at(4).toObject().value(u"text"_s).toString(),
              u"\ufeff<p>Hello <img src=\"cid:logo@x\"></p>\r\n"_s + longLine + u"\r\n"_s);

    const QJsonObject image = parts.at(5).toObject();
    EXPECT_EQ(QByteArray::fromBase64(image.value(u"bytes"_s).toString().toLatin1()), PngBytes);
    EXPECT_EQ(image.value(u"cid"_s).toString(), u"<logo@x>"_s);
    EXPECT_EQ(image.value(u"disposition"_s).toString(), u"inline"_s);
    EXPECT_EQ(image.value(u"description"_s).toString(), u"Included file: logo.png"_s);

    const QJsonObject pdf = parts.at(6).toObject();
    EXPECT_EQ(QByteArray::fromBase64(pdf.value(u"bytes"_s).toString().toLatin1()), PdfBytes());
    EXPECT_EQ(pdf.value(u"filename"_s).toString(), u"report.pdf"_s);
    EXPECT_EQ(pdf.value(u"disposition"_s).toString(), u"attachment"_s);
    EXPECT_FALSE(HeaderNames(pdf).contains(u"Content-ID"_s));

    EXPECT_EQ(parts.at(7).toObject().value(u"description"_s).toString(), u"E-mail Message"_s);
    EXPECT_EQ(parts.at(8).toObject().value(u"text"_s).toString(),
              u"Inner body line\r\n=not quoted-printable here\r\n"_s);

    // The embedded message is carried line for line.
    const QStringList out = m.Lines();
    // The inner From line differs from the outer one, so the search cannot stop at the message's
    // own header.
    const qsizetype at = out.indexOf(EmbeddedMessage.first());
    ASSERT_GE(at, 0);
    EXPECT_EQ(out.mid(at, EmbeddedMessage.size()), EmbeddedMessage);
}

TEST(LumMimePython, BoundaryInsideAPartIsReplaced)
{
    TLumMime m;
    m.Lines() = QStringList{u"From: a@example.com"_s, u"MIME-Version: 1.0"_s};
    TLumMimePart &root = m.AddPartMultipart(u"mixed"_s, nullptr);
    // The boundary is set by hand, and the part header is then encoded again so that it names the
    // same string as the field.
    root.Boundary = u"fixed"_s;
    root.EncodePartHeader();
    // With the boundary left at "fixed", a reader would end this part at its third line and take
    // "not a part" for the next one.
    m.AddPartMess({u"Subject: carried"_s, u""_s, u"--fixed"_s, u"not a part"_s, u"--fixed--"_s}, &root);
    m.AddPartBinary("xyz", u"a.bin"_s, QString(), &root);
    m.EncodeMessage();
    EXPECT_NE(root.Boundary, u"fixed"_s);

    const QJsonObject py = LumTest::ReadMimeWithPython(MessageBytes(m.Lines()));
    ExpectNoDefects(py);
    const QJsonArray parts = py.value(u"parts"_s).toArray();
    // The four are the multipart root, the message/rfc822 part, the text inside it and the binary
    // part.
    ASSERT_EQ(parts.size(), 4);
    EXPECT_EQ(parts.at(2).toObject().value(u"text"_s).toString(), u"--fixed\r\nnot a part\r\n--fixed--\r\n"_s);
    EXPECT_EQ(QByteArray::fromBase64(parts.at(3).toObject().value(u"bytes"_s).toString().toLatin1()), "xyz");
}

TEST(LumMimePython, MessageValuesStartNoHeaderLine)
{
    TLumMime m;
    m.Lines() = QStringList{u"From: a@example.com"_s, u"MIME-Version: 1.0"_s};
    TLumMimePart &root = m.AddPartMultipart(u"mixed"_s, nullptr);
    m.AddPartBinary("one", u"a.pdf\r\nX-Injected: 1"_s, u"id\r\nX-Injected: 1"_s, &root);
    m.AddPartHTMLBinary("two", u"\u00e9.png\nX-Injected: 1"_s, u"x>\r\n\r\nX-Injected: 1"_s, &root);
    m.EncodeMessage();
    for (const QString &line : m.Lines())
        EXPECT_FALSE(line.contains(u'\r') || line.contains(u'\n')) << line.toStdString();

    const QJsonObject py = LumTest::ReadMimeWithPython(MessageBytes(m.Lines()));
    // ExpectNoDefects is not used here: it would also refuse header defects, which the non-ASCII
    // file name may cause.
    EXPECT_TRUE(py.value(u"defects"_s).toArray().isEmpty());
    const QJsonArray parts = py.value(u"parts"_s).toArray();
    ASSERT_EQ(parts.size(), 3);
    for (const QJsonValue &v : parts) {
        for (const QString &name : HeaderNames(v.toObject()))
            EXPECT_NE(name, u"X-Injected"_s);
    }
    EXPECT_EQ(QByteArray::fromBase64(parts.at(1).toObject().value(u"bytes"_s).toString().toLatin1()), "one");
    // The CR LF pair becomes a single blank, so the would-be header line ends up as harmless text
    // inside the file name.
    EXPECT_EQ(parts.at(1).toObject().value(u"filename"_s).toString(), u"a.pdf X-Injected: 1"_s);
    EXPECT_EQ(QByteArray::fromBase64(parts.at(2).toObject().value(u"bytes"_s).toString().toLatin1()), "two");
}

// ---- files

TEST(LumMimeFiles, PartsFromFiles)
{
    QTemporaryDir dir;
    const QString pdf = dir.filePath(u"scan.pdf"_s);
    const QString text = dir.filePath(u"note.txt"_s);
    const QString mail = dir.filePath(u"inner.eml"_s);
    LumTest::WriteFileBytes(pdf, PdfBytes());
    LumTest::WriteFileBytes(text, "\xEF\xBB\xBF" "caf\xC3\xA9\r\nline 2\n");
    // The byte E9 before a line end is not valid UTF-8, so reading this file as UTF-8 would lose
    // it. The embedded part below shows it as U+00E9.
    LumTest::WriteFileBytes(mail, "Subject: s\r\n\r\nb\xE9\r\n");

    TLumMime m;
    TLumMimePart &root = m.AddPartMultipart(u"mixed"_s, nullptr);
    const TLumMimePart &file = m.AddPartBinaryFromFile(pdf, &root);
    EXPECT_EQ(file.FileName, u"scan.pdf"_s);
    EXPECT_EQ(file.Primary + u'/' + file.Secondary, u"application/pdf"_s);
    EXPECT_EQ(file.DecodedLines, PdfBytes());
    EXPECT_TRUE(file.ContentID.isEmpty());
    EXPECT_EQ(m.AddPartHTMLBinaryFromFile(pdf, u"c1"_s, &root).ContentID, u"c1"_s);
    EXPECT_EQ(m.AddPartTextFromFile(text, &root).DecodedLines, QByteArray("\xEF\xBB\xBF" "caf\xC3\xA9\r\nline 2\r\n"));
    // An attached message file is sent as plain bytes: base64 is not allowed for message/rfc822.
    EXPECT_EQ(m.AddPartBinaryFromFile(mail, &root).Primary, u"application"_s);
    // 8-bit bytes of an embedded message go as they are, announced as 8bit.
    const TLumMimePart &mess = m.AddPartMessFromFile(mail, &root);
    EXPECT_EQ(mess.GetSubPart(0).Lines, (QStringList{u"Subject: s"_s, u""_s, u"b\u00e9"_s}));
    EXPECT_TRUE(mess.PartHeaders.contains(u"Content-Transfer-Encoding: 8bit"_s));

    EXPECT_THROW(m.AddPartBinaryFromFile(dir.filePath(u"missing.bin"_s), &root), EFileError);
}

} // namespace
