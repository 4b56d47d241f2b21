/*
 * Renders mail messages as text, HTML, RTF, PDF and page images and compares the results with
 * exact expected lines or with what independent tools read back. PrepareOutputContent picks a
 * body, puts the requested header blocks in front and leaves the result in OutputLines, while the
 * SaveAs methods write files and report through a TSaveResult. The first fixture fixes locale,
 * time zone and output folder; the second adds one filled message with header, PDF and page
 * options. Expected names of saved images start with Headers.UniqueId(), so they are built from
 * the message rather than written out. Several tests reuse one message for a table of cases, which
 * makes the order of option changes and saves part of the test.
 */
#include "LumImagesTestServer.h"
#include "LumTestPython.h"
#include "LumTestSigningCertificate.h"
#include "LumTestSupport.h"
#include "LumTestTimeZone.h"
#include "uLumAnsi.h"
#include "uLumImagesCache.h"
#include "uLumMailMessage.h"
#include "uLumQuickPDF.h"
#include "uLumSubsDates.h"
#include "uLumSubsText.h"

#include <QBuffer>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonObject>
#include <QLocale>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Lum;
using namespace Qt::StringLiterals;

namespace {

// Carries plain calendar fields into a TDateTime. Declaring them UTC keeps the time zone and
// daylight saving rules of the machine out of the conversion, which is why DateText can also use
// it for a wall-clock time.
TDateTime Utc(int y, int mo, int d, int h, int mi, int s)
{
    return QDateTimeToDateTime(QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC));
}

// Encodes a plain-coloured picture in memory. The same size and colour are expected to give the
// same bytes, so tests call it once for the attachment and again for the expected file content.
// Different sizes or colours tell apart pictures from different sources.
QByteArray PngBytes(int width, int height, QColor colour)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Builds an attachment that is not yet in any message; the unique_ptr is handed on to
// Attachments.Add. Without further arguments it is an ordinary file with an empty content ID,
// while a picture shown inside the HTML needs both its ID and atInlineImage.
std::unique_ptr<TLumAttachment> Attach(const QString &name, const QByteArray &bytes, const QString &cid = {},
                                       TAttachmentType type = TAttachmentType::atAttachment)
{
    auto a = std::make_unique<TLumAttachment>();
    a->FileName = name;
    a->AttachStream = bytes;
    a->SetContentID(cid);
    a->AttachmentType = type;
    return a;
}

// Holds a tag, an ampersand and double quotes, so it reads the same in HTML only if each of these
// is escaped. Text and PDF outputs must show it literally.
const QString kHostileSubject = u"<script>alert(1)</script> & \"q\""_s;
const QString kBodyText = u"Quarterly figures are attached"_s;
// Mixes accented Latin, Greek, Cyrillic and Japanese, so no single-byte code page holds all of it.
// Tests that expect 8-bit data therefore pass the expected text through ToAnsi too.
const QString kWorldText = u"Grüße Ελληνικά Кириллица 日本語テキスト"_s;

// Text, HTML with an inline picture of 7 × 5 pixels, two attachments and every header field the
// header blocks show.
void FillRich(TLumMailMessage &m, const QString &subject = kHostileSubject)
{
    TLumHeaders &h = m.Headers;
    h.From.SetEmailAddress(u"Ann Smith <ann@example.com>"_s);
    h.ToList.AddEmailAddress(u"Bob <bob@example.org>"_s);
    h.Subject = subject;
    h.MessageID = u"<id-1@example.com>"_s;
    // 13:07:09 GMT is 14:07:09 in the fixture's zone, the time DateText expects in the header
    // blocks.
    h.SubmitDate.GmtDate = Utc(2024, 3, 5, 13, 7, 9);
    // The raw lines are set apart from the parsed fields and differ from them on purpose in the
    // subject. The full header block and the stored header data come from these lines, the short
    // block from the fields above.
    h.Lines = {u"From: Ann Smith <ann@example.com>"_s, u"To: Bob <bob@example.org>"_s,
               u"Subject: =?utf-8?q?report?="_s, u"Message-ID: <id-1@example.com>"_s};
    m.TextPart = {kBodyText, kWorldText};
    // The cid matches the content ID of the picture added below. The display size of 70 × 50 is
    // ten times the picture's 7 × 5 pixels, so a test can tell which of the two sizes an output
    // carries.
    m.HtmlPart = {u"<html><body>"_s, u"<p>"_s + kBodyText + u"</p>"_s, u"<p>"_s + kWorldText + u"</p>"_s,
                  u"<p><img src=\"cid:logo@x\" width=\"70\" height=\"50\"></p>"_s, u"</body></html>"_s};
    m.Attachments.Add(
        Attach(u"logo.png"_s, PngBytes(7, 5, Qt::red), u"logo@x"_s, TAttachmentType::atInlineImage));
    // Order matters: the inline picture is attachment 0, report.txt is 1 and notes.txt is 2. Tests
    // address them by index, and header blocks list the last two in this order.
    m.Attachments.Add(Attach(u"report.txt"_s, "report body\n"));
    m.Attachments.Add(Attach(u"notes.txt"_s, "notes body\n"));
}

struct TToolRun
{
    // Stays -1 when the tool did not start, crashed or ran out of time, so a check for exit code 0
    // fails in these cases as well.
    int exitCode = -1;
    QString output;
};

// A checking tool of the system (found with LUM_REQUIRE_TOOL), in the C locale with UTF-8.
TToolRun RunTool(const QString &program, const QStringList &arguments, int timeoutMs = 60000)
{
    // Local to the call: if the wait below times out, the destructor kills the tool before RunTool
    // has returned to the test.
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Tests compare the tools' messages word for word, so these must not be translated, and names
    // and text must arrive as UTF-8 for the decoding below.
    environment.insert(u"LC_ALL"_s, u"C.UTF-8"_s);
    process.setProcessEnvironment(environment);
    // Error messages land in the same output as the normal text, so a failed check prints them.
    // Exact comparisons of the output also fail on an unexpected warning.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    TToolRun run;
    if (process.waitForFinished(timeoutMs) && process.exitStatus() == QProcess::NormalExit)
        run.exitCode = process.exitCode();
    run.output = QString::fromUtf8(process.readAll());
    return run;
}

// Decodes by byte order mark and leaves the mark out of the result, so tests can compare plain
// text whatever Unicode encoding was chosen. Bytes without a mark are read as UTF-8; files in the
// 8-bit default encoding have to be compared as bytes instead.
QString FileText(const QString &path)
{
    const QByteArray bytes = LumTest::ReadFileBytes(path);
    // FF FE marks little-endian UTF-16. The two mark bytes are skipped and the rest counted in
    // units of two: a file of 10 bytes gives (10 - 2) / 2 = 4 units.
    if (bytes.startsWith("\xFF\xFE"))
        return QString::fromUtf16(reinterpret_cast<const char16_t *>(bytes.constData() + 2),
                                  (bytes.size() - 2) / 2);
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return QString::fromUtf8(bytes.mid(3));
    return QString::fromUtf8(bytes);
}

// Googletest builds a new fixture for each test, so every test has its own output folder. Messages
// created in a test body are destroyed before these members, so the scoped home and time zone
// outlast them.
class MailMessageRenderTest : public ::testing::Test
{
protected:
    LumTest::TScopedUserHome home;
    LumTest::TScopedTimeZoneBias zone{-60}; // UTC+1
    QTemporaryDir out;

    // The default locale belongs to the whole process. Fixing it keeps text formatted through it
    // independent of the machine, and TearDown sets the system's locale again for tests that run
    // later.
    void SetUp() override { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
    void TearDown() override { QLocale::setDefault(QLocale::system()); }

    QString OutFile(const QString &name) const { return out.filePath(name); }
    // The sent time of FillRich as local time: 13:07:09 GMT plus the 60 minutes of the zone. It
    // goes through DateTimeToStr, so the tests fix the moment shown but not the format.
    static QString DateText() { return DateTimeToStr(Utc(2024, 3, 5, 14, 7, 9)); }
};

// ---- The rendering

TEST_F(MailMessageRenderTest, MessageWithoutBodyRendersOneBlankLineAndKeepsIt)
{
    TLumMailMessage m;
    QStringList expected;
    TextToHtml({u" "_s}, expected, false, 0);
    EXPECT_EQ(m.PrepareOutputContent(TContentType::ctHtml, false, false, false, false), TContentType::ctHtml);
    EXPECT_EQ(m.OutputLines, expected);
    // Rendering writes back into the message: the missing body is replaced by one blank line in
    // TextPart, not just in the output.
    EXPECT_EQ(m.TextPart, QStringList{u" "_s});

    // The second call finds the blank line stored by the first. The result still has a single
    // line, so OutputLines is rebuilt on each call and not appended to.
    EXPECT_EQ(m.PrepareOutputContent(TContentType::ctText, false, false, false, false), TContentType::ctText);
    EXPECT_EQ(m.OutputLines, QStringList{u" "_s});
}

// Runs each content type against messages with HTML, text or both. Text taken from HTML is wrapped
// even when plain text was asked for, whereas a text part is used as it stands except under
// ctEither, which wraps it.
TEST_F(MailMessageRenderTest, EachContentTypeChoosesItsBody)
{
    // Wrapping at 80 columns splits this line in two: sixteen times "word " fills exactly 80
    // characters including the last blank, and the other fourteen words make 14 × 5 - 1 = 69.
    const QString longLine = u"word "_s.repeated(30).trimmed(); // 149 characters
    const QStringList html = {u"<html><body><p>"_s + longLine + u"</p></body></html>"_s};
    const QStringList text = {longLine, u"second"_s};
    QStringList textAsHtml;
    TextToHtml(text, textAsHtml, false, 0);
    // A wrapped line ends with the blank it was broken at.
    const QStringList wrappedText = {u"word "_s.repeated(16), u"word "_s.repeated(14).trimmed()};
    const struct
    {
        const char *name;
        TContentType type;
        bool withHtml;
        bool withText;
        // The type the call reports back. It can differ from the one asked for, since ctEither and
        // ctHtmlAsText resolve to what was really produced.
        TContentType produced;
        QStringList lines; // empty: the wrapped text of the HTML
    } cases[] = {
        {"text unwrapped", TContentType::ctText, true, true, TContentType::ctText, text},
        {"text from html when no text", TContentType::ctText, true, false, TContentType::ctText, {}},
        {"html as text wrapped", TContentType::ctHtmlAsText, true, true, TContentType::ctText, {}},
        {"html as text without html", TContentType::ctHtmlAsText, false, true, TContentType::ctText, text},
        {"either with html", TContentType::ctEither, true, true, TContentType::ctHtml, html},
        {"either wraps text", TContentType::ctEither, false, true, TContentType::ctText,
         wrappedText + QStringList{u"second"_s}},
        {"html", TContentType::ctHtml, true, true, TContentType::ctHtml, html},
        {"html made of text", TContentType::ctHtml, false, true, TContentType::ctHtml, textAsHtml},
        {"nothing asked", TContentType::ctUndefined, true, true, TContentType::ctUndefined, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A new message for each case, because rendering can change the message's own parts.
        TLumMailMessage m;
        if (c.withHtml)
            m.HtmlPart = html;
        if (c.withText)
            m.TextPart = text;
        EXPECT_EQ(m.PrepareOutputContent(c.type, false, false, false, false), c.produced);
        // Must be tested before the empty list: the case that asks for nothing also has no
        // expected lines, but there an empty output is right and not the wrapped text.
        if (c.type == TContentType::ctUndefined) {
            EXPECT_TRUE(m.OutputLines.isEmpty());
        } else if (c.lines.isEmpty()) {
            EXPECT_EQ(m.OutputLines, wrappedText);
        } else {
            EXPECT_EQ(m.OutputLines, c.lines);
        }
    }
}

// Follows the HTML on its way to text, through the wrapping and back into HTML. The headers are
// therefore the text block with its padded labels, escaped for HTML, and not the HTML header
// template.
TEST_F(MailMessageRenderTest, TextAsHtmlIsTheWrappedTextWithItsHeadersInHtml)
{
    TLumMailMessage m;
    FillRich(m, u"Report"_s);
    // These words occur in the HTML only, so finding them shows that the HTML was the source
    // although a text part exists as well. Twenty words wrap into sixteen and four.
    m.HtmlPart = {u"<p>"_s + u"word "_s.repeated(20) + u"</p>"_s};
    ASSERT_EQ(m.PrepareOutputContent(TContentType::ctTextAsHtml, true, false, false, false),
              TContentType::ctHtml);
    const QString html = m.OutputLines.join(u'\n');
    EXPECT_TRUE(html.startsWith(u"<html>"_s));
    EXPECT_TRUE(html.contains(u"   From:        Ann Smith &lt;ann@example.com&gt;<br>"_s))
        << html.toStdString();
    // Wrapped at 80 columns: each wrapped line is a line of the page.
    EXPECT_TRUE(html.contains(u"\n"_s + u"word "_s.repeated(16) + u"<br>\nword word word word<br>\n"_s))
        << html.toStdString();
}

// Checks the order and exact layout of the text header blocks. The second argument asks for the
// short block and the last for the full header lines; the third and fourth together give the
// forwarded form.
TEST_F(MailMessageRenderTest, TextHeaderBlocksComeShortThenFullThenBody)
{
    TLumMailMessage m;
    FillRich(m, u"Report"_s);
    // The long header is wrapped at 80 columns too: "X-Long: " takes 8 characters and eighteen
    // times "abc " takes 72, which leaves seven words for the next line.
    m.Headers.Lines = {u"Subject: Report"_s, u"X-Long: "_s + u"abc "_s.repeated(25).trimmed()};
    const QString dashes60 = u"   "_s + QString(60, u'-');
    // Labels are padded so that values start in the same column. The inline logo is missing from
    // the attachments line, which names ordinary attachments only.
    const QStringList shortBlock = {
        u"   From:        Ann Smith <ann@example.com>"_s,
        u"   To:          Bob <bob@example.org>"_s,
        u"   Subject:     Report"_s,
        u"   Date:        "_s + DateText(),
        u"   Attachments: report.txt;notes.txt"_s,
    };
    const QStringList full = {u"Subject: Report"_s, u"X-Long: "_s + u"abc "_s.repeated(18),
                              u"abc "_s.repeated(7).trimmed(), QString(70, u'-'), QString()};

    // The short block closes with 60 indented dashes and an empty line, the full block with 70
    // dashes at the margin and an empty line. The body follows unchanged.
    ASSERT_EQ(m.PrepareOutputContent(TContentType::ctText, true, false, false, true), TContentType::ctText);
    EXPECT_EQ(m.OutputLines, shortBlock + QStringList({dashes60, QString()}) + full + m.TextPart);

    // The forwarded form starts with an empty line and its own title, and adds the message's
    // unique ID before the dashes. No empty line separates these dashes from the body.
    ASSERT_EQ(m.PrepareOutputContent(TContentType::ctText, true, true, true, false), TContentType::ctText);
    EXPECT_EQ(m.OutputLines,
              QStringList({QString(), u"---------- Forwarded message ----------"_s}) + shortBlock
                  + QStringList({u"   EmailId: "_s + m.Headers.UniqueId(), dashes60}) + m.TextPart);

    // Header blocks without a body: the short block makes text, the full lines alone do not.
    EXPECT_EQ(m.PrepareOutputContent(TContentType::ctUndefined, true, false, false, false),
              TContentType::ctText);
    EXPECT_EQ(m.OutputLines, shortBlock + QStringList({dashes60, QString()}));
    EXPECT_EQ(m.PrepareOutputContent(TContentType::ctUndefined, false, false, false, true),
              TContentType::ctUndefined);
    // The lines are there although the returned type is ctUndefined, so a caller cannot take that
    // type to mean an empty output.
    EXPECT_EQ(m.OutputLines, full);
}

// Compares the whole header markup with the expected string, so a changed tag fails as well as an
// unescaped value. Sender, subject and attachment name each carry markup of their own.
TEST_F(MailMessageRenderTest, HtmlHeaderTemplatesKeepTheirMarkupAndEscapeEveryValue)
{
    TLumMailMessage m;
    // The words #date and #to must come out of the subject literally. Text that arrives in a value
    // is not to be replaced by another header field.
    FillRich(m, kHostileSubject + u" #date #to"_s);
    m.Headers.From.SetEmailAddress(u"\"<b>Eve</b>\" <eve@example.com>"_s);
    // Index 1 is the first name the header shows, because attachment 0 is the inline picture.
    m.Attachments.Attachments(1).FileName = u"a<i>&b.txt"_s;
    const QString from = m.Headers.From.EmailAddressHtmlLink();
    const QString to = m.Headers.ToList.EmailAddressHtmlLinkComma();
    const QString subject = u"&lt;script&gt;alert(1)&lt;/script&gt; &amp; &quot;q&quot; #date #to"_s;
    const QString date = DateText().toHtmlEscaped();
    // The expected header is built from these same link helpers. If they let the tag through,
    // expected and actual would agree and the comparison below would prove nothing, so the test
    // stops here instead.
    ASSERT_FALSE(from.contains(u"<b>"_s));

    const QString plain
        = u"<html><body bgcolor=\"#FFFFFF\" text=\"#000000\"><blockquote>  <p><font face=\"Arial, Helvetica, "
          u"sans-serif\" size=\"2\"><b>From:</b> "_s
        + from + u"<br>  <b>To:</b> "_s + to + u"<br>  <b>Subject:</b> "_s + subject
        + u"<br>  <b>Date:</b> "_s + date
        + u"<br>  <b>Attachments:</b> a&lt;i&gt;&amp;b.txt;notes.txt</font><br><hr> </blockquote></body></html>"_s;
    ASSERT_EQ(m.PrepareOutputContent(TContentType::ctHtml, true, false, false, false), TContentType::ctHtml);
    EXPECT_EQ(m.OutputLines.value(0), plain);
    EXPECT_EQ(m.OutputLines.mid(1), m.HtmlPart);

    // With the third argument alone set, the reply layout is used: the rule comes before the
    // fields, the date is labelled Sent, and the attachments are left out.
    const QString reply
        = u"<html><body bgcolor=\"#FFFFFF\" text=\"#000000\"><blockquote><p><font face=\"Arial, Helvetica, "
          u"sans-serif\" size=\"2\"><br><hr><b>From:</b> "_s
        + from + u"<br><b>Sent:</b> "_s + date + u"<br><b>To:</b> "_s + to + u"<br><b>Subject:</b> "_s
        + subject + u"<br><br> </blockquote></body></html>"_s;
    ASSERT_EQ(m.PrepareOutputContent(TContentType::ctEither, true, true, false, false), TContentType::ctHtml);
    EXPECT_EQ(m.OutputLines.value(0), reply);
}

// The same attachments are shown three times while only the save options change. Links need both a
// folder for attachments and a target other than PDF.
TEST_F(MailMessageRenderTest, AttachmentsShowAsLinksOnlyWhenSavedBesideANonPdfFile)
{
    TLumMailMessage m;
    FillRich(m, u"Report"_s);
    QTemporaryDir attachments;
    // Saving comes first because the links point to saved files. The assertion below makes sure
    // that the expected text really holds links, so that the cases differ.
    m.Attachments.SaveAttachments(attachments.path(), QString(), QString(), false);
    const QString links = m.Attachments.AttachmentsHtmlLinksComma();
    ASSERT_TRUE(links.contains(u"<a href="_s));
    const struct
    {
        TAttachmentsFolderPlacement folder;
        TFileFormat format;
        QString shown;
    } cases[] = {
        {TAttachmentsFolderPlacement::afpNone, TFileFormat::ffSfHtm, u"report.txt;notes.txt"_s},
        {TAttachmentsFolderPlacement::afpCommonRoot, TFileFormat::ffSfHtm, links},
        {TAttachmentsFolderPlacement::afpCommonRoot, TFileFormat::ffSfPdf, u"report.txt;notes.txt"_s},
    };
    for (const auto &c : cases) {
        m.SaveOptions.AttachmentsFolder = c.folder;
        m.SaveOptions.TargetFileFormat = c.format;
        m.PrepareOutputContent(TContentType::ctHtml, true, false, false, false);
        // Including the closing tag pins the end of the list; a plain list followed by something
        // else would not match.
        EXPECT_TRUE(m.OutputLines.value(0).contains(u"<b>Attachments:</b> "_s + c.shown + u"</font>"_s))
            << m.OutputLines.value(0).toStdString();
    }
}

// Renders one message twice, first without the option and then with it. The logo is inline already
// and shown by the body, so only the two added pictures may be appended.
TEST_F(MailMessageRenderTest, ImageAttachmentsAreEmbeddedAfterTheBodyWhenAsked)
{
    TLumMailMessage m;
    FillRich(m, u"Report"_s);
    // The bytes are not a real picture, so embedding must work without decoding them. The two
    // additions become attachments 3 and 4.
    m.Attachments.Add(Attach(u"photo one.jpg"_s, "jpeg"));
    m.Attachments.Add(Attach(u"chart.gif"_s, "gif", u"<chart@x>"_s));
    const QStringList body = m.HtmlPart;

    m.PrepareOutputContent(TContentType::ctHtml, false, false, false, false);
    EXPECT_EQ(m.OutputLines, body);
    EXPECT_EQ(m.Attachments.Attachments(3).AttachmentType, TAttachmentType::atAttachment);

    m.SaveOptions.EmbedAttachmentsInBody = true;
    m.PrepareOutputContent(TContentType::ctHtml, false, false, false, false);
    // A picture without a content ID is given one made of the message's unique ID and its
    // percent-encoded file name, where the blank becomes %20. The GIF keeps its own ID, without
    // the angle brackets.
    const QString photoId = m.Headers.UniqueId() + u"photo%20one.jpg"_s;
    const QStringList images = {u"<html>"_s, u"<div><img src=\"cid:"_s + photoId + u"\"></div>"_s,
                                u"<div><img src=\"cid:chart@x\"></div>"_s, u"</html>"_s};
    EXPECT_EQ(m.OutputLines, body + images);
    // Embedding changes the attachments themselves: they are inline from now on, and would no
    // longer count as ordinary attachments in a later rendering.
    EXPECT_EQ(m.Attachments.Attachments(3).AttachmentType, TAttachmentType::atInlineImage);
    EXPECT_EQ(m.Attachments.Attachments(3).ContentID(), photoId);
    EXPECT_EQ(m.Attachments.Attachments(4).AttachmentType, TAttachmentType::atInlineImage);
    // Not pictures: they stay attachments.
    EXPECT_EQ(m.Attachments.Attachments(1).AttachmentType, TAttachmentType::atAttachment);
    EXPECT_EQ(m.Attachments.Attachments(2).AttachmentType, TAttachmentType::atAttachment);
}

// ---- HTML and text files

TEST_F(MailMessageRenderTest, HtmlFileLinksInlineImagesSavedBesideItWithoutDoublingTheExtension)
{
    TLumMailMessage m;
    // The first reference adds ".png" to the content ID "image001", the second gives the ID
    // "logo@x" exactly. Both must resolve, and the whole reference must be replaced: replacing
    // "image001" alone would leave "_image001.png.png".
    m.HtmlPart = {u"<p><img src=\"cid:image001.png\"><img src=\"cid:logo@x\"></p>"_s};
    m.Attachments.Add(
        Attach(u"image001.png"_s, PngBytes(3, 3, Qt::blue), u"image001"_s, TAttachmentType::atInlineImage));
    m.Attachments.Add(
        Attach(u"my logo.png"_s, PngBytes(4, 4, Qt::green), u"logo@x"_s, TAttachmentType::atInlineImage));
    m.SaveOptions.FileEncoding = TLumEncoding::meUTF8;
    TSaveResult result;
    m.SaveAsHTML(OutFile(u"message.htm"_s), false, result);
    // A successful HTML save reports ssOther, not ssSaved, which is the PDF result. The RTF, text
    // and image saves follow the same rule.
    EXPECT_EQ(result.Status, TSaveStatus::ssOther) << result.ErrorMessage.toStdString();
    const QString id = m.Headers.UniqueId();
    // Links are percent-encoded while the file on disk keeps its blank. One call to arg fills both
    // %1 markers; the %20 survives because arg replaces only the lowest marker, and a second call
    // would overwrite it.
    EXPECT_EQ(FileText(OutFile(u"message.htm"_s)),
              u"<p><img src=\"%1_image001.png\"><img src=\"%1_my%20logo.png\"></p>\r\n"_s.arg(id));
    EXPECT_EQ(LumTest::ReadFileBytes(OutFile(id + u"_image001.png"_s)), PngBytes(3, 3, Qt::blue));
    EXPECT_EQ(LumTest::ReadFileBytes(OutFile(id + u"_my logo.png"_s)), PngBytes(4, 4, Qt::green));
}

// Saves two messages whose pictures have the same name and content ID but different colours. The
// prefix from UniqueId is what keeps the second file from replacing the first.
TEST_F(MailMessageRenderTest, HtmlFilesOfTwoMessagesInOneFolderKeepTheirOwnImages)
{
    QString firstImage;
    // A failed ASSERT inside the lambda leaves only this call, not the test, so the second save
    // would still run.
    const auto save = [&](const QString &messageId, const QColor &colour, const QString &file) {
        TLumMailMessage m;
        // Sender and date are the same for both messages; of the headers only the Message-ID
        // differs, and that has to be enough for different unique IDs.
        ASSERT_TRUE(m.LoadMIMEFromBytes(u"From: a@example.com\r\nMessage-ID: <%1>\r\n"
                                        "Date: Mon, 1 Jan 2024 10:00:00 +0000\r\n\r\nx\r\n"_s.arg(messageId)
                                            .toUtf8()));
        m.HtmlPart = {u"<img src=\"cid:image001.png\">"_s};
        m.Attachments.Add(
            Attach(u"image001.png"_s, PngBytes(3, 3, colour), u"image001"_s, TAttachmentType::atInlineImage));
        m.SaveOptions.FileEncoding = TLumEncoding::meUTF8;
        TSaveResult result;
        m.SaveAsHTML(OutFile(file), false, result);
        const QString image = m.Headers.UniqueId() + u"_image001.png"_s;
        EXPECT_EQ(FileText(OutFile(file)), u"<img src=\"%1\">\r\n"_s.arg(image));
        EXPECT_EQ(LumTest::ReadFileBytes(OutFile(image)), PngBytes(3, 3, colour));
        if (firstImage.isEmpty())
            firstImage = image;
    };
    save(u"one@example.com"_s, Qt::blue, u"one.htm"_s);
    save(u"two@example.com"_s, Qt::red, u"two.htm"_s);
    EXPECT_EQ(LumTest::ReadFileBytes(OutFile(firstImage)), PngBytes(3, 3, Qt::blue))
        << "the second message's image left the first one's alone";
}

TEST_F(MailMessageRenderTest, HtmlFileTakesCachedImagesOnlyWhenAskedAndNeverFetchesThem)
{
    // The server would answer with a black 2 × 2 picture, unlike the yellow 5 × 5 one in the
    // cache, so a fetched picture could not pass for the cached one. It also counts connections.
    LumTest::TImagesTestServer server([](const LumTest::TImagesTestServer::TRequest &) {
        return LumTest::TImagesTestServer::TResponse{200, PngBytes(2, 2, Qt::black), {}, false, 0};
    });
    const QString cachedUrl = server.BaseUrl() + u"/img/cached.png"_s;
    const QString remoteUrl = server.BaseUrl() + u"/img/remote.png"_s;
    TLumMailMessage m;
    m.ImagesCache->AddUrlToCache(cachedUrl, PngBytes(5, 5, Qt::yellow));
    m.HtmlPart = {u"<img src=\""_s + cachedUrl + u"\"><img src=\""_s + remoteUrl + u"\">"_s};
    m.ImageLinks = {cachedUrl, remoteUrl};
    m.SaveOptions.FileEncoding = TLumEncoding::meUTF8;

    // The first save runs before IncludeImagesInTarget is set, so both addresses must stay in the
    // HTML even though one of them is in the cache.
    TSaveResult result;
    m.SaveAsHTML(OutFile(u"plain.htm"_s), false, result);
    EXPECT_EQ(FileText(OutFile(u"plain.htm"_s)), m.HtmlPart.join(QString()) + u"\r\n"_s);
    EXPECT_FALSE(QFile::exists(OutFile(u"cached.png"_s)));

    m.SaveOptions.IncludeImagesInTarget = true;
    m.SaveAsHTML(OutFile(u"images.htm"_s), false, result);
    // Now the cached address becomes a local file name with the message's prefix. The other
    // address is not in the cache and stays as it is, instead of being loaded.
    const QString cached = m.Headers.UniqueId() + u"_cached.png"_s;
    EXPECT_EQ(FileText(OutFile(u"images.htm"_s)),
              u"<img src=\""_s + cached + u"\"><img src=\""_s + remoteUrl + u"\">\r\n"_s);
    EXPECT_EQ(LumTest::ReadFileBytes(OutFile(cached)), PngBytes(5, 5, Qt::yellow));

    TSaveResult pdf;
    m.SaveAsPDF(OutFile(u"images.pdf"_s), pdf);
    EXPECT_EQ(pdf.Status, TSaveStatus::ssSaved);
    // Checked last so that it covers both HTML saves and the PDF save.
    EXPECT_EQ(server.Connections(), 0);
    EXPECT_EQ(result.Status, TSaveStatus::ssOther);
}

// Writes the same rendering in three encodings over one file. SaveAsTXT leaves its lines in
// OutputLines, which the two Unicode files must repeat, each line ended by CR LF.
TEST_F(MailMessageRenderTest, TextFileHoldsTheTextRenderingInTheChosenEncoding)
{
    TLumMailMessage m;
    FillRich(m, u"Grüße"_s);
    m.SaveOptions.PutEmailHeaders = true;
    const struct
    {
        TLumEncoding encoding;
        QByteArray start;
    } cases[] = {
        {TLumEncoding::meUTF8, "\xEF\xBB\xBF   From:        Ann"},
        {TLumEncoding::meUnicode, QByteArray("\xFF\xFE \0 \0 \0F\0", 10)},
        {TLumEncoding::meDefault, "   From:        Ann"},
    };
    for (const auto &c : cases) {
        TSaveResult result;
        m.SaveOptions.FileEncoding = c.encoding;
        m.SaveAsTXT(OutFile(u"message.txt"_s), result);
        EXPECT_EQ(result.Status, TSaveStatus::ssOther);
        const QByteArray bytes = LumTest::ReadFileBytes(OutFile(u"message.txt"_s));
        EXPECT_TRUE(bytes.startsWith(c.start)) << bytes.left(24).toHex().toStdString();
        // The default encoding is 8-bit without a mark, which FileText would misread as UTF-8.
        if (c.encoding != TLumEncoding::meDefault) {
            EXPECT_EQ(FileText(OutFile(u"message.txt"_s)), m.OutputLines.join(u"\r\n"_s) + u"\r\n"_s);
        }
    }
    // Relies on meDefault being the last case, since each case overwrites the file.
    EXPECT_TRUE(LumTest::ReadFileBytes(OutFile(u"message.txt"_s)).contains(ToAnsi(u"Subject:     Grüße"_s)));

    // A missing folder is not created; the save ends with an error status and a message.
    TSaveResult failed;
    m.SaveAsTXT(OutFile(u"no/such/folder/message.txt"_s), failed);
    EXPECT_EQ(failed.Status, TSaveStatus::ssError);
    EXPECT_FALSE(failed.ErrorMessage.isEmpty());
}

// ---- One rich message in every rendered output

class MailMessageRichOutputTest : public MailMessageRenderTest
{
protected:
    // Members of the base class are built first, so this message is created when the scoped home
    // and time zone are already in place.
    TLumMailMessage m;

    void SetUp() override
    {
        // Overriding SetUp replaces the base version, so it has to be called here or the locale
        // would not be fixed. TearDown is inherited unchanged.
        MailMessageRenderTest::SetUp();
        FillRich(m);
        m.SaveOptions.PutEmailHeaders = true;
        m.SaveOptions.PutFullEmailHeaders = true;
        m.SaveOptions.PDF.InsertEmailHeaders = true;
        m.SaveOptions.PDF.InsertEmailAttachments = true;
        m.SaveOptions.Page.PaperSize = TSFPaperSize::psA4;
    }

    // Every text the rendering must show, compared with white space collapsed.
    static QStringList ShownTexts()
    {
        // The multilingual line is looked up word by word, so the check does not depend on how an
        // output spaces or breaks it.
        QStringList shown{kHostileSubject, kBodyText, u"Ann Smith"_s};
        shown += kWorldText.split(u' ');
        return shown;
    }
};

TEST_F(MailMessageRichOutputTest, PdfHoldsTheRenderingTheFilesAndTheMessageData)
{
    LUM_REQUIRE_TOOL(qpdf, u"qpdf"_s);
    LUM_REQUIRE_TOOL(pdftotext, u"pdftotext"_s);
    LUM_REQUIRE_TOOL(pdfdetach, u"pdfdetach"_s);
    LUM_REQUIRE_TOOL(pdfinfo, u"pdfinfo"_s);
    const QString pdf = OutFile(u"message.pdf"_s);
    TSaveResult result{TSaveStatus::ssRenamed, {}};
    m.SaveAsPDF(pdf, result);
    // Saved, whatever the naming step said before.
    ASSERT_EQ(result.Status, TSaveStatus::ssSaved) << result.ErrorMessage.toStdString();
    EXPECT_GE(m.PageCount, 1);
    // The headers went into the document; the work folder keeps no copy of them.
    EXPECT_FALSE(QFile::exists(m.TempFolder + u"Headers.txt"_s));

    // The file is judged by qpdf's structure check rather than by the library that wrote it. The
    // other tools then read the text and the document information.
    const TToolRun check = RunTool(qpdf, {u"--check"_s, pdf});
    EXPECT_EQ(check.exitCode, 0) << check.output.toStdString();
    const TToolRun text = RunTool(pdftotext, {u"-enc"_s, u"UTF-8"_s, pdf, u"-"_s});
    // Compatibility forms undone: the PDF's text may hold ligatures ("ﬁ").
    const QString shown = text.output.normalized(QString::NormalizationForm_KC).simplified();
    for (const QString &expected : ShownTexts())
        EXPECT_TRUE(shown.contains(expected)) << expected.toStdString() << " not in: " << shown.toStdString();

    const TToolRun info = RunTool(pdfinfo, {u"-custom"_s, pdf});
    EXPECT_TRUE(info.output.contains(u"QZJ_UniqueId:"_s)) << info.output.toStdString();
    EXPECT_TRUE(info.output.contains(m.Headers.UniqueId())) << info.output.toStdString();
    // MultilineOption lets ^ and $ match at each line of the listing, so the subject is compared
    // whole and not just searched for.
    const QRegularExpression subjectLine(u"^Subject: +(.*)$"_s, QRegularExpression::MultilineOption);
    EXPECT_EQ(subjectLine.match(info.output).captured(1), kHostileSubject) << info.output.toStdString();

    // The stored parts: 8-bit text, each line ended by CR LF, in base64 lines of 76 characters.
    TLumQuickPDF reader;
    ASSERT_TRUE(reader.LoadFromFile(pdf, QString())) << reader.LastError().toStdString();
    const QString stored = reader.ReadCustomData(u"TextPart"_s);
    const QStringList storedLines = stored.split(u"\r\n"_s);
    // The last line is left out because it may be shorter. A full line of 76 characters holds 57
    // bytes.
    for (qsizetype i = 0; i + 1 < storedLines.size(); ++i)
        EXPECT_EQ(storedLines[i].size(), 76);
    EXPECT_LE(storedLines.last().size(), 76);
    // The line breaks need not be removed, since fromBase64 skips characters outside the base64
    // alphabet. The expected text goes through ToAnsi as well, so characters the 8-bit encoding
    // cannot hold compare in their converted form.
    EXPECT_EQ(QByteArray::fromBase64(stored.toLatin1()),
              ToAnsi(kBodyText + u"\r\n"_s + kWorldText + u"\r\n"_s));
    EXPECT_EQ(QByteArray::fromBase64(reader.ReadCustomData(u"Headers"_s).toLatin1()),
              ToAnsi(m.Headers.Lines.join(u"\r\n"_s) + u"\r\n"_s));
}

// Varies what lies in the work folder before the save. An equal file there keeps its name, while a
// different one with the same name makes the attachment report_1.txt.
TEST_F(MailMessageRichOutputTest, EmbeddedFilesAreNumberedInTheOrderTheyAreAdded)
{
    LUM_REQUIRE_TOOL(pdfdetach, u"pdfdetach"_s);
    const struct
    {
        const char *name;
        bool headers;
        QByteArray reportInWorkFolder; // empty: none there
        QStringList names;
    } cases[] = {
        {"headers first", true, {}, {u"Headers.txt"_s, u"report.txt"_s, u"notes.txt"_s}},
        {"attachments alone", false, {}, {u"report.txt"_s, u"notes.txt"_s}},
        {"same file kept", false, "report body\n", {u"report.txt"_s, u"notes.txt"_s}},
        {"other file numbered", false, "another report", {u"report_1.txt"_s, u"notes.txt"_s}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Files left by the previous case would change the numbering, so the folder is emptied and
        // made again for each case. TempFolder ends with a separator, so file names can be
        // appended directly.
        QDir(m.TempFolder).removeRecursively();
        QDir().mkpath(m.TempFolder);
        if (!c.reportInWorkFolder.isEmpty())
            LumTest::WriteFileBytes(m.TempFolder + u"report.txt"_s, c.reportInWorkFolder);
        m.SaveOptions.PDF.InsertEmailHeaders = c.headers;
        const QString pdf = OutFile(QString::fromLatin1(c.name) + u".pdf"_s);
        TSaveResult result;
        m.SaveAsPDF(pdf, result);
        ASSERT_EQ(result.Status, TSaveStatus::ssSaved) << result.ErrorMessage.toStdString();
        // pdfdetach lists the files of the annotations after the document's own.
        QString listing = u"%1 embedded files\n"_s.arg(2 * c.names.size());
        // Each file is listed twice. With three names, entries 1 to 3 are the document's own files
        // and 4 to 6 repeat the names for the annotations, which i modulo 3 picks.
        for (qsizetype i = 0; i < 2 * c.names.size(); ++i)
            listing += u"%1: %2\n"_s.arg(i + 1).arg(c.names[i % c.names.size()]);
        EXPECT_EQ(RunTool(pdfdetach, {u"-list"_s, pdf}).output, listing);
    }
}

// Opens the file with qpdf once without and once with the user password. The two passwords differ,
// so the second run shows that the user password is enough.
TEST_F(MailMessageRichOutputTest, ProtectedPdfOpensOnlyWithItsPassword)
{
    LUM_REQUIRE_TOOL(qpdf, u"qpdf"_s);
    TLumPDFEncryptionOptions &protection = m.SaveOptions.PDF.Encryption;
    protection.Encrypt = true;
    protection.EncryptionLevel = TPDFEncryptionLevel::pel256bitAes;
    protection.UserPassword = u"open-me"_s;
    protection.OwnerPassword = u"owner"_s;
    protection.CanPrint = false;
    const QString pdf = OutFile(u"protected.pdf"_s);
    TSaveResult result;
    m.SaveAsPDF(pdf, result);
    ASSERT_EQ(result.Status, TSaveStatus::ssSaved) << result.ErrorMessage.toStdString();

    EXPECT_NE(RunTool(qpdf, {u"--check"_s, pdf}).exitCode, 0);
    const TToolRun shown = RunTool(qpdf, {u"--show-encryption"_s, u"--password=open-me"_s, pdf});
    EXPECT_EQ(shown.exitCode, 0) << shown.output.toStdString();
    // Revision 6 of the PDF security handler belongs to 256-bit AES, so this confirms the level
    // set above. The next line confirms that CanPrint reached the file.
    EXPECT_TRUE(shown.output.contains(u"R = 6"_s)) << shown.output.toStdString();
    EXPECT_TRUE(shown.output.contains(u"print low resolution: not allowed"_s)) << shown.output.toStdString();
}

// Signs the same message twice, first open and then encrypted. Signing works on a PDF that has
// been written already, so encryption and signature have to fit together.
TEST_F(MailMessageRichOutputTest, SignedPdfCarriesAValidSignatureAndNoBackup)
{
    LUM_REQUIRE_TOOL(pdfsig, u"pdfsig"_s);
    LUM_REQUIRE_TOOL(qpdf, u"qpdf"_s);
    LumTest::TSigningCertificate certificate;
    ASSERT_TRUE(LumTest::MakeSigningCertificate(out.path(), certificate));
    TLumPDFSigningOptions &signing = m.SaveOptions.PDF.Signature;
    signing.Sign = true;
    signing.PFXFilename = certificate.Pfx;
    signing.PFXPassword = certificate.Password;
    signing.Reason = u"Archived copy"_s;
    const struct
    {
        const char *name;
        bool encrypt;
    } cases[] = {{"plain", false}, {"protected", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The owner password opens the file for signing; the user's password still opens the result.
        TLumPDFEncryptionOptions &protection = m.SaveOptions.PDF.Encryption;
        // The level and passwords are set in both cases, but with Encrypt off they must have no
        // effect: the plain file is checked without a password.
        protection.Encrypt = c.encrypt;
        protection.EncryptionLevel = TPDFEncryptionLevel::pel128bitAes;
        protection.UserPassword = u"open-me"_s;
        protection.OwnerPassword = u"owner"_s;
        const QString pdf = OutFile(QString::fromLatin1(c.name) + u".pdf"_s);
        TSaveResult result;
        m.SaveAsPDF(pdf, result);
        ASSERT_EQ(result.Status, TSaveStatus::ssSaved) << result.ErrorMessage.toStdString();
        // The signing step's backup beside the PDF must be gone after success.
        EXPECT_FALSE(QFile::exists(pdf + u"~bk"_s));

        const QStringList password = c.encrypt ? QStringList{u"--password=open-me"_s} : QStringList();
        const TToolRun check = RunTool(qpdf, password + QStringList{u"--check"_s, pdf});
        EXPECT_EQ(check.exitCode, 0) << check.output.toStdString();
        // The two tools take the user password in different ways, qpdf as one option with a value
        // and pdfsig as two arguments.
        const QStringList userPassword = c.encrypt ? QStringList{u"-upw"_s, u"open-me"_s} : QStringList();
        const TToolRun sig = RunTool(pdfsig, userPassword + QStringList{pdf});
        EXPECT_TRUE(sig.output.contains(u"Signature Field Name: Signature"_s)) << sig.output.toStdString();
        // Only the verdict on the signature is compared. pdfsig judges the certificate separately,
        // and this one was made just for the test.
        EXPECT_TRUE(sig.output.contains(u"Signature Validation: Signature is Valid."_s))
            << sig.output.toStdString();
    }
}

// Three certificates that cannot be used must end as errors with an exact text, and a missing
// certificate file as a normal save. Every signing field is set again in each case, because the
// message is shared.
TEST_F(MailMessageRichOutputTest, FailedSigningReportsItsTextAndDropsTheBackup)
{
    LUM_REQUIRE_TOOL(pdfsig, u"pdfsig"_s);
    LumTest::TSigningCertificate certificate;
    ASSERT_TRUE(LumTest::MakeSigningCertificate(out.path(), certificate));
    const struct
    {
        const char *name;
        QString pfx;
        QString password;
        TSaveStatus status;
        QString message;
        // True only where the save succeeds without a signature; the file is inspected in that
        // case alone.
        bool unsignedLeft;
    } cases[] = {
        {"wrong password", certificate.Pfx, u"wrong"_s, TSaveStatus::ssError,
         u"Sign: Incorrect certificate password"_s, false},
        {"certificate without key", certificate.NoKeyPfx, certificate.Password, TSaveStatus::ssError,
         u"Sign: No private key found in certificate file"_s, false},
        {"PEM certificate", certificate.Pem, certificate.Password, TSaveStatus::ssError,
         u"Sign: Unknown certificate format"_s, false},
        // Without its certificate file the PDF is saved unsigned.
        {"certificate missing", out.filePath(u"none.pfx"_s), certificate.Password, TSaveStatus::ssSaved,
         QString(), true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TLumPDFSigningOptions &signing = m.SaveOptions.PDF.Signature;
        signing.Sign = true;
        signing.PFXFilename = c.pfx;
        signing.PFXPassword = c.password;
        const QString pdf = OutFile(QString::fromLatin1(c.name) + u".pdf"_s);
        TSaveResult result;
        m.SaveAsPDF(pdf, result);
        EXPECT_EQ(result.Status, c.status);
        EXPECT_EQ(result.ErrorMessage, c.message);
        // Applies to all four cases: neither an error nor a skipped signature may leave a backup
        // behind.
        EXPECT_FALSE(QFile::exists(pdf + u"~bk"_s));
        if (c.unsignedLeft) {
            ASSERT_TRUE(QFile::exists(pdf));
            const TToolRun sig = RunTool(pdfsig, {pdf});
            EXPECT_TRUE(sig.output.contains(u"does not contain any signatures"_s))
                << sig.output.toStdString();
        }
    }
}

// Draws two messages into one document object. The flag is true for the message that starts the
// document and false for the one that continues it.
TEST_F(MailMessageRichOutputTest, CompilationPagesAreAppendedToTheDocument)
{
    LUM_REQUIRE_TOOL(pdftotext, u"pdftotext"_s);
    TLumQuickPDF document;
    // The return value is the number of pages this call added, not the document's total. That
    // makes the sum below valid.
    const int first = m.GeneratePDFPages(document, true);
    EXPECT_GE(first, 1);
    TLumMailMessage second;
    FillRich(second, u"Second message"_s);
    second.SaveOptions.PutEmailHeaders = true;
    second.TextPart.clear();
    // Two hundred paragraphs are far more than a page holds, so the second message spans several
    // pages. The text part is cleared so that the HTML is its only body.
    second.HtmlPart = {u"<p>line</p>"_s.repeated(200)};
    const int more = second.GeneratePDFPages(document, false);
    EXPECT_GE(more, 2);
    // With one page from the first message and four from the second, for example, the document
    // must have five. Starting over on the second call would give four.
    EXPECT_EQ(document.PageCount(), first + more);

    const QString pdf = OutFile(u"compilation.pdf"_s);
    document.SaveToFile(pdf);
    const QString text = RunTool(pdftotext, {u"-enc"_s, u"UTF-8"_s, pdf, u"-"_s}).output.simplified();
    EXPECT_TRUE(text.contains(kHostileSubject)) << text.toStdString();
    EXPECT_TRUE(text.contains(u"Second message"_s)) << text.toStdString();
}

// Reads the file with Python's HTML parser, so escaping is judged by what a parser sees. An
// unescaped subject would show up as a script tag and be missing from the text.
TEST_F(MailMessageRichOutputTest, HtmlFileParsesAndShowsEveryValueAsText)
{
    m.SaveOptions.FileEncoding = TLumEncoding::meUnicode;
    const QString html = OutFile(u"message.htm"_s);
    TSaveResult result;
    m.SaveAsHTML(html, false, result);
    ASSERT_EQ(result.Status, TSaveStatus::ssOther) << result.ErrorMessage.toStdString();
    const QString logo = m.Headers.UniqueId() + u"_logo.png"_s;
    EXPECT_EQ(LumTest::ReadFileBytes(OutFile(logo)), PngBytes(7, 5, Qt::red));

    // The peer gets its arguments as a JSON array in a file, and the first entry is the path of
    // the HTML. The script decodes by byte order mark, collects tags, text and image sources, and
    // prints them as JSON.
    const QJsonValue parsed = LumTest::RunPythonPeer(uR"(import sys, json
from html.parser import HTMLParser
data = open(json.load(open(sys.argv[1]))[0], 'rb').read()
text = data.decode('utf-16') if data.startswith(b'\xff\xfe') else data.decode('utf-8-sig')
class P(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.tags, self.text, self.images = [], [], []
    def handle_starttag(self, tag, attrs):
        self.tags.append(tag)
        if tag == 'img':
            self.images.append(dict(attrs).get('src'))
    def handle_data(self, d):
        self.text.append(d)
p = P()
p.feed(text)
p.close()
print(json.dumps({'tags': sorted(set(p.tags)), 'text': ' '.join(''.join(p.text).split()), 'images': p.images}))
)"_s,
                                                     html);
    const QJsonObject o = parsed.toObject();
    const QJsonArray tags = o.value(u"tags"_s).toArray();
    EXPECT_FALSE(tags.contains(u"script"_s));
    // The blockquote comes from the header template and not from the message's HTML, so its
    // presence shows that the header was written.
    EXPECT_TRUE(tags.contains(u"blockquote"_s));
    const QString text = o.value(u"text"_s).toString();
    for (const QString &expected : ShownTexts())
        EXPECT_TRUE(text.contains(expected)) << expected.toStdString() << " not in: " << text.toStdString();
    // Exactly one picture, linked by its bare file name: the cid reference is gone and no folder
    // is part of the link.
    EXPECT_EQ(o.value(u"images"_s).toArray(), QJsonArray{logo});
}

TEST_F(MailMessageRichOutputTest, RtfOpensInAWordProcessorWithItsTextAndPictures)
{
    LUM_REQUIRE_TOOL(soffice, u"soffice"_s);
    // Pictures that are not files beside the HTML become blank dots; nothing outside is read.
    LumTest::WriteFileBytes(QDir(m.TempFolder).absoluteFilePath(u"../outside.png"_s),
                            PngBytes(9, 9, Qt::blue));
    // Inserted before the last line, which closes the body, so the added pictures stay inside the
    // document.
    m.HtmlPart.insert(m.HtmlPart.size() - 1,
                      u"<p><img src=\"missing.png\"><img src=\"../outside.png\"></p>"_s);
    const QString rtf = OutFile(u"message.rtf"_s);
    TSaveResult result;
    m.SaveAsRTF(rtf, result);
    ASSERT_EQ(result.Status, TSaveStatus::ssOther) << result.ErrorMessage.toStdString();

    const QByteArray bytes = LumTest::ReadFileBytes(rtf);
    EXPECT_TRUE(bytes.startsWith("{\\rtf1"));
    // The logo is stored at its real size of 7 × 5 pixels. The missing file and the one outside
    // the folder each give a 1 × 1 dot, hence two of those, and no 9 pixel wide picture may
    // appear.
    EXPECT_EQ(bytes.count("\\picw7\\pich5"), 1);
    EXPECT_EQ(bytes.count("\\picw1\\pich1"), 2);
    EXPECT_EQ(bytes.count("\\picw9"), 0);

    QTemporaryDir work;
    // A profile of its own keeps the user's settings and a running office instance out of the
    // conversion. Starting with an empty profile is slow, so the limit is five minutes instead of
    // one.
    const TToolRun converted = RunTool(soffice,
                                       {u"-env:UserInstallation=file://"_s + work.filePath(u"profile"_s),
                                        u"--headless"_s, u"--norestore"_s, u"--convert-to"_s,
                                        u"txt:Text (encoded):UTF8"_s, u"--outdir"_s, work.path(), rtf},
                                       300000);
    ASSERT_EQ(converted.exitCode, 0) << converted.output.toStdString();
    // The converter keeps the base name, so message.rtf becomes message.txt in the work folder.
    const QString text = FileText(work.filePath(u"message.txt"_s)).simplified();
    for (const QString &expected : ShownTexts())
        EXPECT_TRUE(text.contains(expected)) << expected.toStdString() << " not in: " << text.toStdString();
}

// Saves the page once per format and decodes it with Qt. Both TargetFileFormat and the extension
// are set to match in each case.
TEST_F(MailMessageRichOutputTest, PageImagesDecodeInEveryFormat)
{
    const struct
    {
        TFileFormat format;
        const char *extension;
        QByteArray readerFormat;
    } cases[] = {
        {TFileFormat::ffSfPng, ".png", "png"}, {TFileFormat::ffSfJpeg, ".jpg", "jpeg"},
        {TFileFormat::ffSfBmp, ".bmp", "bmp"}, {TFileFormat::ffSfTiff, ".tif", "tiff"},
        {TFileFormat::ffSfGif, ".gif", "gif"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.extension);
        m.SaveOptions.TargetFileFormat = c.format;
        const QString file = OutFile(u"page"_s + QString::fromLatin1(c.extension));
        TSaveResult result;
        m.SaveAsImage(file, result);
        EXPECT_EQ(result.Status, TSaveStatus::ssOther) << result.ErrorMessage.toStdString();
        QImageReader reader(file);
        // The format is taken from the content and not from the extension, so a PNG written under
        // the name page.jpg would be noticed.
        reader.setDecideFormatFromContent(true);
        EXPECT_EQ(reader.format(), c.readerFormat);
        const QImage page = reader.read();
        ASSERT_FALSE(page.isNull()) << reader.errorString().toStdString();
        EXPECT_GT(page.height(), page.width()); // A4 portrait
    }
    // The inline picture is drawn: the page holds its red.
    const QImage png(OutFile(u"page.png"_s));
    // The search uses the PNG because it is lossless; in a JPEG pure red might be slightly off. An
    // unreadable file has height 0, so the loops do nothing and the check fails.
    bool red = false;
    for (int y = 0; y < png.height() && !red; ++y) {
        for (int x = 0; x < png.width() && !red; ++x)
            red = png.pixel(x, y) == qRgb(255, 0, 0);
    }
    EXPECT_TRUE(red);
}

TEST_F(MailMessageRichOutputTest, PrintToAPrinterThatDoesNotExistReportsFalse)
{
    // The name is meant to match no installed printer. Print has to return false then, and not
    // fall back to the default printer.
    m.SaveOptions.PrinterName = u"no-such-printer-for-lum-tests"_s;
    EXPECT_FALSE(m.Print());
}

} // namespace
