/*
 * Encodes a mail message model into MIME lines and checks the result mainly by having Python's
 * email parser read it. The fixture fills in the basic headers; a test adds bodies and
 * attachments, calls EncodeMIMEMessage, and looks at OutputLines directly or through OutputBytes
 * and ReadParts, which turn the lines into bytes and then into a JSON list of parts. The order
 * matters: OutputLines holds a result only after encoding, and encoding may also change the model
 * itself, as the mbox and remote image tests show. The saving tests go through SaveAsMIME and
 * compare file bytes, since a model loaded from MIME is written back from its lines rather than
 * encoded anew. Two later tests also load the output into a second model to check the round trip.
 */
#include "LumTestPython.h"
#include "LumTestSupport.h"
#include "uLumAnsi.h"
#include "uLumImagesCache.h"
#include "uLumMailMessage.h"
#include "uLumMimeWriter.h"
#include "uLumSubsDates.h"
#include "uLumSubsFiles.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <functional>
#include <gtest/gtest.h>

using namespace Lum;
using namespace Qt::StringLiterals;

namespace {

// The boundaries the encoder is expected to use for its three multipart kinds when no body
// contains them. They are spelled out here so that the layout test notices a change of value, and
// so that another test can put the same strings into a body.
const QString Mixed = u"d0f6df7175fc40748e1ae25880ff4cf2"_s;
const QString Related = u"3b109f4194464f0ead3a0236b0b07ffc"_s;
const QString Alternative = u"d3bd85b3dbf84570b2eaaf868dbd09d3"_s;

// Sixteen header bytes plus 300 filler bytes give 316 in total, enough for base64 to need several
// lines. The content is only compared byte for byte and never drawn, so it need not be a complete
// image.
const QByteArray PngBytes = QByteArray::fromHex("89504e470d0a1a0a0000000d49484452") + QByteArray(300, '\x01');

QByteArray PdfBytes()
{
    // The header takes 10 bytes and the loop adds 900, so the result has 910.
    QByteArray b = "%PDF-1.4\r\n";
    // 53 is odd, so the first 256 steps produce each byte value once (3, 56, 109 and so on) and
    // 900 steps cover the range more than three times. The data therefore holds NUL, lone CR and
    // LF and high bytes, which would not survive being written as text.
    for (int i = 0; i < 900; ++i)
        b += char((i * 53 + 3) & 255);
    return b;
}

void AddAttachment(TLumMailMessage &m, TAttachmentType type, const QString &name, const QString &contentType,
                   const QByteArray &bytes, const QString &contentID = {})
{
    auto a = std::make_unique<TLumAttachment>();
    a->AttachmentType = type;
    a->FileName = name;
    a->ContentType = contentType;
    a->AttachStream = bytes;
    // Without a contentID argument this passes a null string, which is how the plain attachments
    // here are made.
    a->SetContentID(contentID);
    // Ownership moves into the message's list, so a is null afterwards and every field has to be
    // set before this point.
    m.Attachments.Add(std::move(a));
}

// A message with the fields every test needs; the user's folders point into a temporary home.
class LumMailMessageEncode : public ::testing::Test
{
protected:
    // Declared before m on purpose: members are built in order and destroyed in reverse, so the
    // temporary home is in place before the message is constructed and outlives it.
    LumTest::TScopedUserHome home;
    TLumMailMessage m;

    void SetUp() override
    {
        m.Headers.From.SetEmailAddress(u"Sender <sender@example.com>"_s);
        m.Headers.ToList.AddEmailAddress(u"rcpt@example.com"_s);
        m.Headers.Subject = u"Encoding"_s;
        // The moment is fixed and given in UTC, so results do not depend on the clock or time zone
        // of the machine. Its seconds are even, so the two-second steps of a DOS date leave
        // 07:08:10 unchanged when a saved file's time is compared.
        m.Headers.SubmitDate.GmtDate
            = QDateTimeToDateTime(QDateTime(QDate(2024, 5, 6), QTime(7, 8, 10), Qt::UTC));
        m.Headers.MessageID = u"<id1@example.com>"_s;
    }

    // The join puts CR LF only between lines, so the last one gets its own: the lines a and b
    // become "a\r\nb\r\n". Call it after EncodeMIMEMessage.
    QByteArray OutputBytes() const { return m.OutputLines.join(u"\r\n"_s).toUtf8() + "\r\n"; }

    // Returns the parts in document order, a multipart before the parts it contains, so tests can
    // address them by index. The checks are EXPECT ones because ASSERT cannot be used in a
    // function that returns a value; a defect is recorded and the caller still gets the list.
    QJsonArray ReadParts()
    {
        const QJsonObject py = LumTest::ReadMimeWithPython(OutputBytes());
        EXPECT_TRUE(py.value(u"defects"_s).toArray().isEmpty()) << "message defects";
        const QJsonArray parts = py.value(u"parts"_s).toArray();
        for (const QJsonValue &v : parts) {
            const QJsonObject p = v.toObject();
            EXPECT_TRUE(p.value(u"defects"_s).toArray().isEmpty())
                << p.value(u"type"_s).toString().toStdString();
            EXPECT_TRUE(p.value(u"headerDefects"_s).toObject().isEmpty())
                << p.value(u"type"_s).toString().toStdString();
        }
        return parts;
    }
};

QStringList Types(const QJsonArray &parts)
{
    // A part without a type adds an empty string, so the list stays as long as the parts array and
    // a comparison shows the gap in its place.
    QStringList types;
    for (const QJsonValue &v : parts)
        types.append(v.toObject().value(u"type"_s).toString());
    return types;
}

QByteArray Bytes(const QJsonValue &part)
{
    // JSON has no binary type, so the content arrives as base64. A missing part or field gives an
    // empty array, not an error.
    return QByteArray::fromBase64(part.toObject().value(u"bytes"_s).toString().toLatin1());
}

QString Text(const QJsonValue &part)
{
    return part.toObject().value(u"text"_s).toString();
}

// The lines that make the structure: multipart types and boundary lines.
QStringList Skeleton(const QStringList &lines)
{
    // Body lines that start with two hyphens are picked up as well, so this shows the bare
    // structure only for messages whose bodies have none.
    QStringList out;
    for (const QString &line : lines) {
        if (line.startsWith(u"--"_s) || line.startsWith(u"Content-Type: multipart/"_s))
            out.append(line);
    }
    return out;
}

// ---- layout

TEST_F(LumMailMessageEncode, TextOnlyFollowsTheHeaderLines)
{
    // The second line has non-ASCII letters and a blank at its end. Quoted-printable must escape
    // both: the two letters become =C3=BC and =C3=9F, and the final blank becomes =20 because
    // trailing blanks may be lost in transport.
    m.TextPart = QStringList{u"Hello"_s, u"Gr\u00fc\u00dfe "_s};
    m.EncodeMIMEMessage(false);
    // Read after encoding, so it is compared in the state the encoder left it in. The check for
    // content that follows matters because two empty lists would also compare equal.
    const QStringList header = m.Headers.Lines;
    ASSERT_FALSE(header.isEmpty());
    EXPECT_EQ(m.OutputLines.mid(0, header.size()), header);
    // The part's own header lines follow the message header directly, with no empty line between
    // them, since a single part shares its header with the message. The one empty line starts the
    // body.
    EXPECT_EQ(m.OutputLines.mid(header.size()),
              (QStringList{u"Content-Type: text/plain; charset=\"UTF-8\""_s,
                           u"Content-Transfer-Encoding: quoted-printable"_s, u""_s, u"Hello"_s,
                           u"Gr=C3=BC=C3=9Fe=20"_s}));

    const QJsonArray parts = ReadParts();
    EXPECT_EQ(Types(parts), QStringList{u"text/plain"_s});
    EXPECT_EQ(Text(parts.at(0)), u"Hello\r\nGr\u00fc\u00dfe \r\n"_s);
}

TEST_F(LumMailMessageEncode, NothingButHeaders)
{
    // With no text, HTML or attachment there is neither a Content-Type line nor an empty line to
    // start a body.
    m.EncodeMIMEMessage(false);
    EXPECT_EQ(m.OutputLines, m.Headers.Lines);
}

TEST_F(LumMailMessageEncode, MixedAroundRelatedAroundAlternative)
{
    // Twelve repeats of twelve characters make a line of 144, well over the 76 that
    // quoted-printable allows, so it must be split with soft breaks and come back joined. It also
    // ends in a blank.
    m.TextPart = QStringList{u"Plain text"_s, QString(u"long \u00e9 line "_s).repeated(12)};
    // The cid here has to match the content ID of the inline image added next.
    m.HtmlPart = QStringList{u"<html><body><p>Rich <img src=\"cid:logo@x\"></p>"_s, u"</body></html>"_s};
    AddAttachment(m, TAttachmentType::atInlineImage, u"logo.png"_s, u"image/png"_s, PngBytes, u"logo@x"_s);
    AddAttachment(m, TAttachmentType::atAttachment, u"report.pdf"_s, u"application/pdf"_s, PdfBytes());
    m.EncodeMIMEMessage(false);

    // The nesting reads from the outside in: mixed holds related and the PDF, related holds
    // alternative and the image, alternative holds the two bodies. Each inner multipart is closed
    // before the next boundary line of the one around it.
    EXPECT_EQ(Skeleton(m.OutputLines),
              (QStringList{MultipartContentTypeLine(u"mixed"_s, Mixed), u"--"_s + Mixed,
                           MultipartContentTypeLine(u"related"_s, Related), u"--"_s + Related,
                           MultipartContentTypeLine(u"alternative"_s, Alternative), u"--"_s + Alternative,
                           u"--"_s + Alternative, u"--"_s + Alternative + u"--"_s, u"--"_s + Related,
                           u"--"_s + Related + u"--"_s, u"--"_s + Mixed, u"--"_s + Mixed + u"--"_s}));
    // Every boundary line after the first of its multipart follows an empty line.
    for (qsizetype i = 1; i < m.OutputLines.size(); ++i) {
        const QString &line = m.OutputLines[i];
        if (line.startsWith(u"--"_s) && !m.OutputLines[i - 1].startsWith(u"Content-Type: multipart"_s)
            && !m.OutputLines[i - 1].isEmpty())
            ADD_FAILURE() << "no empty line before " << line.toStdString();
    }

    const QJsonArray parts = ReadParts();
    EXPECT_EQ(Types(parts),
              (QStringList{u"multipart/mixed"_s, u"multipart/related"_s, u"multipart/alternative"_s,
                           u"text/plain"_s, u"text/html"_s, u"image/png"_s, u"application/pdf"_s}));
    // Stops here on any other count, since the checks below go by position: 0 to 2 are the
    // multiparts, 3 and 4 the bodies, 5 the image and 6 the PDF.
    ASSERT_EQ(parts.size(), 7);
    EXPECT_EQ(Text(parts.at(3)), m.TextPart.join(u"\r\n"_s) + u"\r\n"_s);
    EXPECT_EQ(Text(parts.at(4)), m.HtmlPart.join(u"\r\n"_s) + u"\r\n"_s);
    EXPECT_EQ(Bytes(parts.at(5)), PngBytes);
    // The model keeps the bare ID, logo@x; the angle brackets are added in the header.
    EXPECT_EQ(parts.at(5).toObject().value(u"cid"_s).toString(), u"<logo@x>"_s);
    EXPECT_EQ(parts.at(5).toObject().value(u"disposition"_s).toString(), u"inline"_s);
    EXPECT_EQ(Bytes(parts.at(6)), PdfBytes());
    EXPECT_EQ(parts.at(6).toObject().value(u"filename"_s).toString(), u"report.pdf"_s);
    EXPECT_EQ(parts.at(6).toObject().value(u"disposition"_s).toString(), u"attachment"_s);
}

TEST_F(LumMailMessageEncode, MboxEscapesFromLinesInBothBodies)
{
    // A line starting with "From " begins a new message in an mbox file, so body lines like that
    // need a mark. The other two lines must stay as they are: one is already marked and one starts
    // with a blank.
    m.TextPart = QStringList{u"From here"_s, u">From kept"_s, u" From indented"_s};
    m.HtmlPart = QStringList{u"From there"_s, u"<p>From inside</p>"_s};
    m.EncodeMIMEMessage(true);
    EXPECT_TRUE(m.OutputLines.first().startsWith(u"From - "_s));
    // The mark goes into TextPart itself, not just into the output. Encoding again would add no
    // second mark, because the line no longer starts with "From ".
    EXPECT_EQ(m.TextPart, (QStringList{u">From here"_s, u">From kept"_s, u" From indented"_s}));
    EXPECT_TRUE(m.OutputLines.contains(u">From here"_s));
    // In HTML the mark is written as an entity, which displays as the same sign.
    EXPECT_TRUE(m.OutputLines.contains(u"&gt;From there"_s));
    EXPECT_TRUE(m.OutputLines.contains(u"<p>From inside</p>"_s));
    for (qsizetype i = 1; i < m.OutputLines.size(); ++i)
        EXPECT_FALSE(m.OutputLines[i].startsWith(u"From "_s)) << m.OutputLines[i].toStdString();
}

// ---- fixed boundaries inside a body

TEST_F(LumMailMessageEncode, BoundaryLineInABodyGetsAVariant)
{
    // Hyphens and hex digits pass through quoted-printable unchanged, so these lines would appear
    // in the output as real boundaries. With the usual values a reader would end the text after
    // "before" and see an extra text/plain part, and the last boundary would close the alternative
    // early.
    m.TextPart = QStringList{u"before"_s, u"--"_s + Mixed, u"Content-Type: text/plain"_s,
                             u""_s,       u"injected"_s,   u"--"_s + Alternative + u"--"_s,
                             u"after"_s};
    m.HtmlPart = QStringList{u"<p>html</p>"_s};
    AddAttachment(m, TAttachmentType::atAttachment, u"a.pdf"_s, u"application/pdf"_s, PdfBytes());
    m.EncodeMIMEMessage(false);

    const QJsonArray parts = ReadParts();
    // There is no inline image, so no related level appears and alternative sits directly inside
    // mixed.
    EXPECT_EQ(Types(parts),
              (QStringList{u"multipart/mixed"_s, u"multipart/alternative"_s, u"text/plain"_s, u"text/html"_s,
                           u"application/pdf"_s}));
    ASSERT_EQ(parts.size(), 5);
    // The body comes back untouched: the encoder gives way by changing the boundary, not the text.
    EXPECT_EQ(Text(parts.at(2)), m.TextPart.join(u"\r\n"_s) + u"\r\n"_s);
    EXPECT_EQ(Bytes(parts.at(4)), PdfBytes());
    // Only the boundaries the body holds change.
    EXPECT_FALSE(m.OutputLines.contains(MultipartContentTypeLine(u"mixed"_s, Mixed)));
    EXPECT_FALSE(m.OutputLines.contains(MultipartContentTypeLine(u"alternative"_s, Alternative)));
}

// ---- values from the message in part headers

TEST_F(LumMailMessageEncode, AttachmentValuesStartNoHeaderLine)
{
    m.TextPart = QStringList{u"t"_s};
    // Line breaks are tried as CR LF in a name and a type, and below as a bare LF in a name and as
    // CR LF in a content ID, so each of these values is covered by at least one break.
    AddAttachment(m, TAttachmentType::atAttachment, u"a.pdf\r\nX-Injected: 1"_s,
                  u"application/pdf\r\nX-Injected: 1"_s, "one");
    AddAttachment(m, TAttachmentType::atInlineImage, u"b.png\nX-Injected: 1"_s, u"image/png"_s, "two",
                  u"cid\r\nX-Injected: 1"_s);
    AddAttachment(m, TAttachmentType::atAttachment, u"\u00fcber \u00e9t\u00e9.pdf"_s, u"application/pdf"_s,
                  "three");
    m.EncodeMIMEMessage(false);
    // The lines are joined with CR LF later, so a break inside one of them would turn into a
    // header line of its own.
    for (const QString &line : m.OutputLines)
        EXPECT_FALSE(line.contains(u'\r') || line.contains(u'\n')) << line.toStdString();

    // Reads the parts directly instead of through ReadParts, so header defects are not checked
    // here, only part defects and header names.
    const QJsonObject py = LumTest::ReadMimeWithPython(OutputBytes());
    EXPECT_TRUE(py.value(u"defects"_s).toArray().isEmpty());
    const QJsonArray parts = py.value(u"parts"_s).toArray();
    ASSERT_EQ(parts.size(), 6);
    for (const QJsonValue &v : parts) {
        EXPECT_TRUE(v.toObject().value(u"defects"_s).toArray().isEmpty());
        for (const QJsonValue &name : v.toObject().value(u"headers"_s).toArray())
            EXPECT_NE(name.toString(), u"X-Injected"_s);
    }
    // The inline image was added second but comes first, because it belongs to the related part
    // together with the text. The attachments follow in the order they were added.
    EXPECT_EQ(Bytes(parts.at(3)), "two");
    EXPECT_EQ(Bytes(parts.at(4)), "one");
    // The CR LF pair collapses into a single blank, and the rest of the value stays in the name.
    EXPECT_EQ(parts.at(4).toObject().value(u"filename"_s).toString(), u"a.pdf X-Injected: 1"_s);
    EXPECT_EQ(Bytes(parts.at(5)), "three");
    EXPECT_EQ(parts.at(5).toObject().value(u"filename"_s).toString(), u"\u00fcber \u00e9t\u00e9.pdf"_s);
}

// ---- remote images

TEST_F(LumMailMessageEncode, CachedRemoteImagesBecomeInlineParts)
{
    const QString logo = u"http://images.example.com/a/logo.png"_s;
    // The query is not part of the file name: this address gives photo.jpg.
    const QString photo = u"https://cdn.example.org/photo.jpg?size=2"_s;
    const QString missing = u"http://images.example.com/missing.gif"_s;
    m.ImagesCache->AddUrlToCache(logo, PngBytes);
    m.ImagesCache->AddUrlToCache(photo, "JPEG");
    m.HtmlPart = QStringList{u"<p><img src=\""_s + logo + u"\"><img src=\""_s + photo + u"\">"_s,
                             u"<img src=\""_s + missing + u"\"></p>"_s};
    // The links list names three addresses, but only the first two are in the cache.
    m.ImageLinks = QStringList{logo, photo, missing};
    m.SaveOptions.IncludeImagesInTarget = true;
    m.EncodeMIMEMessage(false);

    // Encoding adds the cached images to the model's own attachments, so the count changes from 0
    // to 2.
    ASSERT_EQ(m.Attachments.Count(), 2);
    EXPECT_EQ(m.Attachments.Attachments(0).AttachmentType, TAttachmentType::atInlineImage);
    EXPECT_EQ(m.Attachments.Attachments(0).FileName, u"logo.png"_s);
    EXPECT_EQ(m.Attachments.Attachments(0).ContentID(), u"logo.png"_s);
    EXPECT_EQ(m.Attachments.Attachments(1).FileName, u"photo.jpg"_s);

    const QJsonArray parts = ReadParts();
    ASSERT_EQ(parts.size(), 4);
    EXPECT_EQ(parts.at(0).toObject().value(u"type"_s).toString(), u"multipart/related"_s);
    // Only links with a cached image are rewritten to cid; the third keeps its address, so a
    // reader can still fetch it.
    EXPECT_EQ(Text(parts.at(1)),
              u"<p><img src=\"cid:logo.png\"><img src=\"cid:photo.jpg\">\r\n<img src=\""_s + missing
                  + u"\"></p>\r\n"_s);
    EXPECT_EQ(Bytes(parts.at(2)), PngBytes);
    EXPECT_EQ(parts.at(2).toObject().value(u"cid"_s).toString(), u"<logo.png>"_s);
    EXPECT_EQ(Bytes(parts.at(3)), "JPEG");
    EXPECT_EQ(parts.at(3).toObject().value(u"cid"_s).toString(), u"<photo.jpg>"_s);
}

TEST_F(LumMailMessageEncode, RemoteImageNamedLikeAnAttachmentIsNotAddedTwice)
{
    const QString logo = u"http://images.example.com/logo.png"_s;
    // These bytes differ from those of the attachment, so the check below shows which of the two
    // was kept.
    m.ImagesCache->AddUrlToCache(logo, "cached bytes");
    AddAttachment(m, TAttachmentType::atInlineImage, u"logo.png"_s, u"image/png"_s, PngBytes, u"logo.png"_s);
    m.HtmlPart = QStringList{u"<img src=\""_s + logo + u"\">"_s};
    m.ImageLinks = QStringList{logo};
    m.SaveOptions.IncludeImagesInTarget = true;
    m.EncodeMIMEMessage(false);

    ASSERT_EQ(m.Attachments.Count(), 1);
    EXPECT_EQ(m.Attachments.Attachments(0).AttachStream, PngBytes);
    // The link is still rewritten and now points to the attachment that was already there. The
    // equals sign appears as =3D because the line is quoted-printable.
    EXPECT_TRUE(m.OutputLines.contains(u"<img src=3D\"cid:logo.png\">"_s));
}

// ---- saving

TEST_F(LumMailMessageEncode, SaveAsMimeWritesLoadedBytesUnchanged)
{
    // High bytes that are not valid UTF-8, doubled blanks and a trailing blank would not come
    // through a new encoding unchanged, so equal bytes show that the loaded lines were written as
    // they are.
    const QByteArray loaded
        = "From: Old <old@example.com>\r\nSubject: caf\xE9 \x81\r\nX-Odd:  two  blanks \r\n\r\n"
          "body \xFF\xFE line\r\n\r\n--boundary-like\r\n";
    // The final CR LF is cut first, because splitting with it in place would yield one extra empty
    // line. The split is at LF, so the CR left at the end of a line is removed separately.
    for (const QByteArray &line : loaded.chopped(2).split('\n'))
        m.EditMimeLines().append(FromAnsi(line.endsWith('\r') ? line.chopped(1) : line));
    m.LoadedFromMime = true;
    // Deliberately unlike the loaded lines: if the model were encoded, this text would show up in
    // the file.
    m.TextPart = QStringList{u"a different model"_s};

    QTemporaryDir dir;
    const QString file = dir.filePath(u"loaded.eml"_s);
    TSaveResult result;
    m.SaveAsMIME(file, result);
    EXPECT_EQ(result.Status, TSaveStatus::ssOther);
    EXPECT_EQ(LumTest::ReadFileBytes(file), loaded);
    // The file carries the submit moment (to the two seconds of DOS dates).
    EXPECT_EQ(QFileInfo(file).lastModified().toUTC(), QDateTime(QDate(2024, 5, 6), QTime(7, 8, 10), Qt::UTC));

    // An option that changes the text, or a model that was not loaded from MIME, encodes anew.
    struct
    {
        // Writing back the loaded lines takes three things together: the loaded flag, no image
        // option and lines to write. Each row breaks exactly one of them.
        const char *name;
        bool loaded;
        bool images;
        bool clearLines;
    } rows[]
        = {{"NotLoaded", false, false, false}, {"Images", true, true, false}, {"NoLines", true, false, true}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        m.LoadedFromMime = row.loaded;
        // No image links are set, so the option alone is enough to force a new encoding.
        m.SaveOptions.IncludeImagesInTarget = row.images;
        // Kept because the NoLines row clears them; they are put back at the end of each pass, so
        // every row starts from the same lines.
        const QStringList saved = m.MimeLines();
        if (row.clearLines)
            m.EditMimeLines().clear();
        const QString out = dir.filePath(QString::fromLatin1(row.name) + u".eml"_s);
        m.SaveAsMIME(out, result);
        EXPECT_EQ(result.Status, TSaveStatus::ssOther);
        const QByteArray bytes = LumTest::ReadFileBytes(out);
        EXPECT_EQ(bytes, m.OutputLines.join(u"\r\n"_s).toLatin1() + "\r\n");
        EXPECT_TRUE(bytes.contains("Content-Type: text/plain; charset=\"UTF-8\"\r\n"));
        EXPECT_FALSE(bytes.contains("Old <old@example.com>"));
        m.SetMimeLines(saved);
    }
}

// A loaded file is written back from its bytes, with every line ended by CR LF exactly as the
// line writer would end MimeLines; a change to the lines after loading is what gets written.
TEST_F(LumMailMessageEncode, SaveAsMimeOfLoadedBytesEndsEveryLineWithCrLf)
{
    // CR LF, a lone LF and a lone CR each count as one break. So CR CR LF is two breaks, a CR and
    // then a CR LF, and LF CR is two as well; both give one empty line. A missing break at the end
    // is added, and high bytes stay as they are.
    const struct
    {
        const char *name;
        QByteArray loaded;
        QByteArray written;
    } rows[] = {
        {"CrLf", "Subject: a\r\n\r\nbody\r\n", "Subject: a\r\n\r\nbody\r\n"},
        {"LfOnly", "Subject: a\n\nbody\n", "Subject: a\r\n\r\nbody\r\n"},
        {"CrOnly", "Subject: a\r\rbody\r", "Subject: a\r\n\r\nbody\r\n"},
        {"NoBreakAtEnd", "Subject: a\r\n\r\nbody", "Subject: a\r\n\r\nbody\r\n"},
        {"CrCrLf", "Subject: a\r\r\nbody\r\n", "Subject: a\r\n\r\nbody\r\n"},
        {"LfCr", "Subject: a\n\rbody\r\n", "Subject: a\r\n\r\nbody\r\n"},
        {"HighBytes", "Subject: \x80\x81\x9F\xFF\r\n\r\n\x90\n", "Subject: \x80\x81\x9F\xFF\r\n\r\n\x90\r\n"},
    };
    QTemporaryDir dir;
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(m.LoadMIMEFromBytes(row.loaded));
        const QString file = dir.filePath(QString::fromLatin1(row.name) + u".eml"_s);
        TSaveResult result;
        m.SaveAsMIME(file, result);
        ASSERT_NE(result.Status, TSaveStatus::ssError);
        EXPECT_EQ(LumTest::ReadFileBytes(file), row.written);
        // Ties the two ways of writing together: the file made from the loaded bytes must equal
        // what the line writer makes of MimeLines.
        EXPECT_EQ(LumTest::ReadFileBytes(file), EncodeStringList(m.MimeLines(), TLumEncoding::meDefault));

        // A copy of the model writes the same; a changed line is written as changed.
        TLumMailMessage copy;
        copy.Assign(m);
        const QString copied = dir.filePath(QString::fromLatin1(row.name) + u"-copy.eml"_s);
        copy.SaveAsMIME(copied, result);
        EXPECT_EQ(LumTest::ReadFileBytes(copied), row.written);
        // Changes the copy only. From here the bytes it was loaded with no longer match its lines,
        // so saving has to follow the lines.
        copy.EditMimeLines()[0] = u"Subject: changed"_s;
        copy.SaveAsMIME(copied, result);
        EXPECT_TRUE(LumTest::ReadFileBytes(copied).startsWith("Subject: changed\r\n"));
        EXPECT_EQ(LumTest::ReadFileBytes(copied), EncodeStringList(copy.MimeLines(), TLumEncoding::meDefault));
    }
}

TEST_F(LumMailMessageEncode, SaveAsMimeReportsAFailedWrite)
{
    m.TextPart = QStringList{u"x"_s};
    QTemporaryDir dir;
    TSaveResult result;
    // The folder does not exist in the fresh temporary directory, and saving is expected to fail
    // rather than create it.
    m.SaveAsMIME(dir.filePath(u"no/such/folder/x.eml"_s), result);
    EXPECT_EQ(result.Status, TSaveStatus::ssError);
    EXPECT_FALSE(result.ErrorMessage.isEmpty());
}

// ---- what readers make of the written message

// Each attachment of the top level as Python reads it: the transfer encoding, the fields of a
// delivery status, the message inside a partial one, the texts inside a multipart.
const QByteArray kAttachmentsReader = R"(import sys, json
from email import policy
from email.parser import BytesParser
msg = BytesParser(policy=policy.default).parsebytes(sys.stdin.buffer.read())
def names(defects):
    return [type(d).__name__ for d in defects]
parts = []
for p in list(msg.iter_parts())[1:]:
    e = {'type': p.get_content_type(), 'cte': p.get('Content-Transfer-Encoding'),
         'filename': p.get_filename(), 'defects': names(p.defects)}
    if p.get_content_type() == 'message/delivery-status':
        e['fields'] = [[k, str(v)] for block in p.get_payload() for k, v in block.items()]
    elif p.get_content_maintype() == 'message':
        e['subject'] = str(p.get_payload(0)['subject'])
        e['text'] = p.get_payload(0).get_payload()
    elif p.is_multipart():
        e['texts'] = [q.get_content() for q in p.iter_parts()]
    parts.append(e)
print(json.dumps({'defects': names(msg.defects), 'parts': parts}))
)";

// A message or multipart attachment goes as its own lines (RFC 2045 6.4 allows no base64 there),
// so readers see what it holds; loaded again, the model gets the same files back.
TEST_F(LumMailMessageEncode, MessageAndMultipartAttachmentsGoAsTheirOwnLines)
{
    // Becomes the first part, which the Python reader skips, so its list holds just the three
    // attachments.
    m.TextPart = QStringList{u"See the report."_s};
    // The empty line separates two blocks of fields, one for the whole message and one for the
    // recipient; the reader flattens them into a single list of four fields.
    const QByteArray status = "Reporting-MTA: dns; mx.example.org\r\n\r\n"
                              "Final-Recipient: rfc822; b@example.org\r\nAction: failed\r\nStatus: 5.1.1\r\n";
    const QByteArray partial = "Subject: First half\r\n\r\nThe first half.\r\n";
    // The content type given below names no boundary, so "inner" can only be found in the content
    // itself.
    const QByteArray multipart = "--inner\r\nContent-Type: text/plain\r\n\r\nInner one.\r\n"
                                 "--inner\r\nContent-Type: text/plain\r\n\r\nInner two.\r\n--inner--\r\n";
    AddAttachment(m, TAttachmentType::atAttachment, u"status.txt"_s, u"message/delivery-status"_s, status);
    AddAttachment(m, TAttachmentType::atAttachment, u"half.eml"_s, u"message/partial"_s, partial);
    AddAttachment(m, TAttachmentType::atAttachment, u"both.txt"_s, u"multipart/mixed"_s, multipart);
    m.EncodeMIMEMessage(false);

    const QJsonObject py = LumTest::RunPythonJson(kAttachmentsReader, OutputBytes()).toObject();
    EXPECT_TRUE(py.value(u"defects"_s).toArray().isEmpty());
    const QJsonArray parts = py.value(u"parts"_s).toArray();
    ASSERT_EQ(parts.size(), 3);
    for (const QJsonValue &v : parts) {
        const QJsonObject part = v.toObject();
        SCOPED_TRACE(part.value(u"type"_s).toString().toStdString());
        // Python reports an absent header as None, which arrives as null: the part must have no
        // transfer encoding line at all.
        EXPECT_TRUE(part.value(u"cte"_s).isNull()) << part.value(u"cte"_s).toString().toStdString();
        EXPECT_TRUE(part.value(u"defects"_s).toArray().isEmpty());
    }
    const QJsonObject delivery = parts.at(0).toObject();
    EXPECT_EQ(delivery.value(u"type"_s).toString(), u"message/delivery-status"_s);
    EXPECT_EQ(delivery.value(u"filename"_s).toString(), u"status.txt"_s);
    EXPECT_EQ(delivery.value(u"fields"_s).toArray(),
              (QJsonArray{QJsonArray{u"Reporting-MTA"_s, u"dns; mx.example.org"_s},
                          QJsonArray{u"Final-Recipient"_s, u"rfc822; b@example.org"_s},
                          QJsonArray{u"Action"_s, u"failed"_s}, QJsonArray{u"Status"_s, u"5.1.1"_s}}));
    EXPECT_EQ(parts.at(1).toObject().value(u"type"_s).toString(), u"message/partial"_s);
    EXPECT_EQ(parts.at(1).toObject().value(u"subject"_s).toString(), u"First half"_s);
    EXPECT_EQ(parts.at(1).toObject().value(u"text"_s).toString(), u"The first half.\r\n"_s);
    EXPECT_EQ(parts.at(2).toObject().value(u"type"_s).toString(), u"multipart/mixed"_s);
    const QJsonArray texts = parts.at(2).toObject().value(u"texts"_s).toArray();
    ASSERT_EQ(texts.size(), 2);
    EXPECT_EQ(texts.at(0).toString().trimmed(), u"Inner one."_s);
    EXPECT_EQ(texts.at(1).toString().trimmed(), u"Inner two."_s);

    // Loaded again: the two message parts come back whole; the multipart gives its own parts.
    TLumMailMessage back;
    // Resets the options to their empty value, so that decoding does not depend on what the
    // constructor sets.
    back.DecodeOptions = {};
    ASSERT_TRUE(back.LoadMIMEFromBytes(OutputBytes()));
    EXPECT_EQ(back.TextPart, QStringList{u"See the report."_s});
    // Two files come from the message parts and two from inside the multipart, which does not
    // return as a file of its own.
    ASSERT_EQ(back.Attachments.Count(), 4);
    EXPECT_EQ(back.Attachments.Attachments(0).FileName, u"status.txt"_s);
    EXPECT_EQ(back.Attachments.Attachments(0).AttachStream, status);
    EXPECT_EQ(back.Attachments.Attachments(1).FileName, u"half.eml"_s);
    EXPECT_EQ(back.Attachments.Attachments(1).AttachStream, partial);
    // The line break before a boundary line belongs to the boundary.
    EXPECT_EQ(back.Attachments.Attachments(2).AttachStream, "Inner one.");
    EXPECT_EQ(back.Attachments.Attachments(3).AttachStream, "Inner two.");
    EXPECT_TRUE(back.DecodeErrors.isEmpty()) << back.DecodeErrors.join(u'\n').toStdString();
}

// A multipart whose content shows no boundary can be no multipart for a reader: it goes as a file.
TEST_F(LumMailMessageEncode, MultipartAttachmentWithoutBoundaryGoesAsAFile)
{
    m.TextPart = QStringList{u"t"_s};
    AddAttachment(m, TAttachmentType::atAttachment, u"odd.bin"_s, u"multipart/mixed"_s,
                  "No boundary here.\r\n");
    m.EncodeMIMEMessage(false);
    const QJsonArray parts = ReadParts();
    // The multipart at the front is the message's own container; the attachment's declared type is
    // replaced by application/octet-stream.
    ASSERT_EQ(Types(parts),
              (QStringList{u"multipart/mixed"_s, u"text/plain"_s, u"application/octet-stream"_s}));
    // The bytes are kept exactly, including the line break at the end.
    EXPECT_EQ(Bytes(parts.at(2)), "No boundary here.\r\n");
}

// Only header fields are written as header lines: a message read without any (or with a stray
// line among them) keeps its text as the body, and its MIME header lines stay header lines.
TEST_F(LumMailMessageEncode, OnlyHeaderFieldsAreWrittenAsHeaderLines)
{
    struct
    {
        const char *name;
        std::function<void(TLumMailMessage &)> load;
        QString text;
    } rows[] = {
        {"NoHeaderFields",
         [](TLumMailMessage &message) {
             // The second line has a colon, but a field name cannot contain a blank, so neither
             // line counts as a header field and the whole text becomes the body.
             message.LoadMIMEFromBytes("Just a note, with no header at all.\r\nSecond line: here.\r\n");
         },
         u"Just a note, with no header at all.\r\nSecond line: here.\r\n"_s},
        {"StrayLineAmongTheHeaderLines",
         [](TLumMailMessage &message) {
             // Clearing comes first, since it would otherwise wipe the lines and the text set
             // after it.
             message.Clear();
             message.Headers.Lines = QStringList{u"Just a note"_s, u"Subject: Stray"_s, u"X-Kept : yes"_s};
             message.Headers.DecodeHeaders();
             message.TextPart = QStringList{u"Body."_s};
         },
         u"Body.\r\n"_s},
    };
    // Accepts a name of printable ASCII without blank or colon followed directly by a colon, or a
    // continuation line starting with a blank or tab. "Just a note" fails, and so does "X-Kept :
    // yes" because of the blank before its colon.
    static const QRegularExpression field(u"^([\\x21-\\x39\\x3b-\\x7e]+:|[ \\t])"_s);
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        row.load(m);
        // Taken after loading and before encoding, as the reference for the text that the second
        // model decodes.
        const QStringList text = m.TextPart;
        m.EncodeMIMEMessage(false);
        // A null string equals an empty one, so this finds the line that ends the header. The next
        // check rejects both a missing empty line, which gives -1, and output that starts with
        // one, which gives 0.
        const qsizetype end = m.OutputLines.indexOf(QString());
        ASSERT_GT(end, 0);
        for (const QString &line : m.OutputLines.mid(0, end))
            EXPECT_TRUE(field.match(line).hasMatch()) << line.toStdString();

        const QJsonArray parts = ReadParts();
        ASSERT_EQ(Types(parts), QStringList{u"text/plain"_s});
        EXPECT_EQ(Text(parts.at(0)), row.text);

        TLumMailMessage back;
        back.DecodeOptions = {};
        ASSERT_TRUE(back.LoadMIMEFromBytes(OutputBytes()));
        EXPECT_EQ(back.TextPart, text);
        EXPECT_TRUE(back.DecodeErrors.isEmpty()) << back.DecodeErrors.join(u'\n').toStdString();
    }
    // Relies on the stray line row being the last, since m still holds its output. The field is
    // kept, with the blank before the colon removed.
    EXPECT_TRUE(m.OutputLines.contains(u"X-Kept: yes"_s));
}

} // namespace
