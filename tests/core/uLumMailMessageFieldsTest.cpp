/*
 * Checks how a filled mail message hands out its fields: as column text, image links, search
 * words, downloaded images, viewer content and rows of a headers list. Most tests start from one
 * shared filler and compare against literals that repeat its values, so a change in the filler has
 * to be carried into the expectations. The fixture fixes the locale and the time zone first,
 * because the expected date texts depend on both. Fields are set directly instead of being decoded
 * from mail, and the download test talks to a server it starts itself.
 */
#include "uLumMailMessage.h"

#include "LumImagesTestServer.h"
#include "LumTestSupport.h"
#include "LumTestTimeZone.h"
#include "uLumBounceCheck.h"
#include "uLumHeadersList.h"
#include "uLumHtmlViewer.h"
#include "uLumImagesCache.h"
#include "uLumParser.h"
#include "uLumSubsDates.h"

#include <QDate>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Lum;
using namespace Qt::StringLiterals;

namespace {

// The result carries no zone, so the tests also use it to spell local times: a field set to
// 13:07:09 GMT is expected back as the text of Utc(2024, 3, 5, 14, 7, 9).
TDateTime Utc(int y, int mo, int d, int h, int mi, int s)
{
    return QDateTimeToDateTime(QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC));
}

// The caller owns the attachment until it moves it into a message's list. The type stays at its
// default, so a test that needs an inline image sets that itself or lets ParseImageLinks do it.
std::unique_ptr<TLumAttachment> Attach(const QString &name, const QByteArray &bytes, const QString &cid = {})
{
    auto a = std::make_unique<TLumAttachment>();
    a->FileName = name;
    a->AttachStream = bytes;
    a->SetContentID(cid);
    return a;
}

// A message with every field set, as a decoder would leave it.
void FillFixed(TLumMailMessage &m)
{
    TLumHeaders &h = m.Headers;
    h.From.SetEmailAddress(u"Ann Smith <ann@example.com>"_s);
    h.ToList.AddEmailAddress(u"Bob <bob@example.org>"_s);
    h.ToList.AddEmailAddress(u"carol@example.net"_s);
    h.CCList.AddEmailAddress(u"Dan <dan@example.com>"_s);
    h.ReplyTo.SetEmailAddress(u"replies@example.com"_s);
    h.ReturnPath.SetEmailAddress(u"bounce@example.com"_s);
    h.EnvelopeTo.SetEmailAddress(u"env@example.com"_s);
    h.Subject = u"Quarterly report"_s;
    h.MessageID = u"<id-1@example.com>"_s;
    h.XMailer = u"Mailer 1"_s;
    h.Organization = u"Example Ltd"_s;
    h.FromIP = u"203.0.113.9"_s;
    h.Priority = TMessagePriority::mpriHigh;
    h.SubmitDate.GmtDate = Utc(2024, 3, 5, 13, 7, 9);
    h.DeliveryDate.GmtDate = Utc(2024, 3, 5, 13, 8, 0);
    // The raw lines are set apart from the parsed fields and hold just two headers. The headers
    // column is expected to return these two, which shows that it reads the lines and does not
    // rebuild them from the fields.
    h.Lines = {u"From: Ann Smith <ann@example.com>"_s, u"Subject: Quarterly report"_s};
    m.TextPart = {u"Line one"_s, u"Line two"_s};
    m.HtmlPart = {u"<p>Line one</p>"_s};
    m.Attachments.Add(Attach(u"report.pdf"_s, "%PDF"));
    auto logo = Attach(u"logo.png"_s, "PNG", u"logo@x"_s);
    // The inline type is what separates the two attachment columns: the count is 2 and the list
    // names both files, while the comma form gives report.pdf alone.
    logo->AttachmentType = TAttachmentType::atInlineImage;
    m.Attachments.Add(std::move(logo));
    m.SourceFilename = u"/mail/in/1.eml"_s;
    m.FolderName = u"Inbox/Reports"_s;
    m.Labels = u"Work"_s;
    m.LastSavedFilename = u"/out/1.eml"_s;
    m.BounceCheck->BounceType = TBounceType::btSoftBounce;
    m.BounceCheck->Description = u"SoftBounce (4.2.2): Mailbox full"_s;
    m.BounceCheck->Recipient = u"full@example.com"_s;
}

class MailMessageFieldsTest : public ::testing::Test
{
protected:
    LumTest::TScopedUserHome home;
    // The bias is in minutes and is what must be added to local time to reach UTC, hence the minus
    // sign for a zone ahead of it.
    LumTest::TScopedTimeZoneBias zone{-60}; // UTC+1
    // The default locale belongs to the whole process, so TearDown has to put the system's back or
    // later tests would format dates the US way.
    void SetUp() override { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
    void TearDown() override { QLocale::setDefault(QLocale::system()); }
};

TEST_F(MailMessageFieldsTest, EveryColumnFieldReadsAsText)
{
    TLumMailMessage m;
    FillFixed(m);
    // Lists are expected in two forms: the plain columns put CR LF between entries, the comma
    // columns put a comma and a space. An unset column, cfNone, gives an empty text.
    const struct
    {
        TColumnField field;
        QString text;
    } cases[] = {
        {TColumnField::cfSubmitDate, DateTimeToStr(Utc(2024, 3, 5, 14, 7, 9))},
        {TColumnField::cfDeliveryDate, DateTimeToStr(Utc(2024, 3, 5, 14, 8, 0))},
        {TColumnField::cfFromName, u"Ann Smith"_s},
        {TColumnField::cfFromAddress, u"ann@example.com"_s},
        {TColumnField::cfToList, u"Bob <bob@example.org>\r\ncarol@example.net"_s},
        {TColumnField::cfToComma, u"Bob <bob@example.org>, carol@example.net"_s},
        {TColumnField::cfCCList, u"Dan <dan@example.com>"_s},
        {TColumnField::cfCcComma, u"Dan <dan@example.com>"_s},
        {TColumnField::cfSubject, u"Quarterly report"_s},
        {TColumnField::cfHeaders, u"From: Ann Smith <ann@example.com>\r\nSubject: Quarterly report"_s},
        {TColumnField::cfTextPart, u"Line one\r\nLine two"_s},
        {TColumnField::cfHtmlPart, u"<p>Line one</p>"_s},
        {TColumnField::cfMessageId, u"<id-1@example.com>"_s},
        {TColumnField::cfAttachCount, u"2"_s},
        {TColumnField::cfAttachList, u"report.pdf\r\nlogo.png"_s},
        {TColumnField::cfAttachComma, u"report.pdf"_s},
        {TColumnField::cfPriority, u"True"_s},
        {TColumnField::cfXMailer, u"Mailer 1"_s},
        {TColumnField::cfOrganization, u"Example Ltd"_s},
        {TColumnField::cfReturnPath, u"bounce@example.com"_s},
        {TColumnField::cfEnvelopeTo, u"env@example.com"_s},
        {TColumnField::cfReplyTo, u"replies@example.com"_s},
        {TColumnField::cfFilename, u"/mail/in/1.eml"_s},
        {TColumnField::cfFolderName, u"Inbox/Reports"_s},
        {TColumnField::cfLabels, u"Work"_s},
        {TColumnField::cfFromIP, u"203.0.113.9"_s},
        {TColumnField::cfBounceType, u"SoftBounce"_s},
        {TColumnField::cfBounceDescription, u"SoftBounce (4.2.2): Mailbox full"_s},
        {TColumnField::cfBounceRecipient, u"full@example.com"_s},
        {TColumnField::cfLastSavedFilename, u"/out/1.eml"_s},
        {TColumnField::cfNone, QString()},
    };
    // The field's name goes into the failure message, since one loop covers the whole table and a
    // bare text mismatch would not tell which column broke.
    for (const auto &c : cases)
        EXPECT_EQ(m.ColumnFieldToDataString(c.field), c.text) << ColumnFieldToString(c.field).toStdString();
    // The local date is shown in the user's form, an hour ahead of GMT, without a zone.
    EXPECT_EQ(m.ColumnFieldToDataString(TColumnField::cfSubmitDate), u"3/5/24 2:07:09 PM"_s);

    // These three columns translate a value instead of copying it. High priority reads True and
    // normal False, a read receipt is not reported as a bounce, and a cleared date must not come
    // out as the text of day zero.
    m.Headers.Priority = TMessagePriority::mpriNormal;
    m.BounceCheck->BounceType = TBounceType::btMdnReceipt;
    m.Headers.SubmitDate.Clear();
    EXPECT_EQ(m.ColumnFieldToDataString(TColumnField::cfPriority), u"False"_s);
    EXPECT_EQ(m.ColumnFieldToDataString(TColumnField::cfBounceType), QString());
    EXPECT_EQ(m.ColumnFieldToDataString(TColumnField::cfSubmitDate), QString()) << "an unset date is no date";
}

// ParseImageLinks has two results that must agree: an image that matches an attachment marks that
// attachment as inline and drops out of ImageLinks, and what remains is the list of addresses to
// fetch.
TEST_F(MailMessageFieldsTest, ImageLinksSeparateInlineImagesFromRemoteOnes)
{
    struct TCase
    {
        const char *name;
        QStringList html;
        QString fileName;
        QString cid;
        bool inlineImage;
        QStringList remaining;
    } cases[] = {
        {"cid reference", {u"<img src=\"cid:logo@x\"><img src=\"http://r.example/a.png\">"_s}, u"logo.png"_s,
         u"logo@x"_s, true, {u"http://r.example/a.png"_s}},
        {"relative name without id", {u"<img src=\"logo.png\">"_s}, u"logo.png"_s, QString(), true, {}},
        {"attachment not referenced", {u"<img src=\"http://r.example/a.png\">"_s}, u"report.pdf"_s, QString(),
         false, {u"http://r.example/a.png"_s}},
        {"empty name and id match nothing", {u"<img src=\"http://r.example/a.png\">"_s}, QString(), QString(),
         false, {u"http://r.example/a.png"_s}},
    };
    // A new message for each case keeps links and attachment types from one case out of the next.
    for (const auto &c : cases) {
        TLumMailMessage m;
        m.HtmlPart = c.html;
        m.Attachments.Add(Attach(c.fileName, "bytes", c.cid));
        m.ParseImageLinks();
        EXPECT_EQ(m.ImageLinks, c.remaining) << c.name;
        // Attach left the type alone, so an inline type found here was set by the parsing. The
        // unreferenced cases check the opposite, including the one where both name and id are
        // empty and could match by accident.
        EXPECT_EQ(m.Attachments.Attachments(0).AttachmentType == TAttachmentType::atInlineImage, c.inlineImage)
            << c.name;
    }
}

TEST_F(MailMessageFieldsTest, WordsComeFromTheBodyAndTheHeaders)
{
    TLumMailMessage m;
    FillFixed(m);
    // An old entry is planted to show that parsing replaces the list instead of adding to it.
    m.Words = {u"STALE"_s};
    m.ParseWords();
    // Words are stored in capitals. LINE can come from the body alone, while REPLIES comes from
    // the reply address and LTD from the organization, so several sources are covered.
    for (const QString &w : {u"LINE"_s, u"QUARTERLY"_s, u"REPORT"_s, u"ANN"_s, u"BOB"_s, u"DAN"_s, u"REPLIES"_s,
                             u"EXAMPLE"_s, u"LTD"_s})
        EXPECT_TRUE(m.Words.contains(w)) << w.toStdString();
    EXPECT_FALSE(m.Words.contains(u"STALE"_s));

    // Without a text body the HTML's text is used.
    TLumMailMessage html;
    // The table cell and the paragraph touch in the markup, yet they must give two words and not
    // POSTENBETRAG.
    html.HtmlPart = {u"<table><tr><td>Posten</td></tr></table><p>Betrag</p>"_s};
    html.ParseWords();
    EXPECT_TRUE(html.Words.contains(u"BETRAG"_s));
    EXPECT_TRUE(html.Words.contains(u"POSTEN"_s));
}

TEST_F(MailMessageFieldsTest, WordsAreThoseOfTheBodyAndHeaderLinesAsOneList)
{
    // Each body line and header text ends its last word: "two" and "Quarterly" stay apart.
    TLumMailMessage text;
    FillFixed(text);
    // The accented word appears in both cases, so capitals and duplicates outside ASCII are
    // compared too.
    text.TextPart = {u"Line one"_s, u"two"_s, u"caf\u00e9 CAF\u00c9 the end"_s};
    TLumMailMessage html;
    FillFixed(html);
    html.TextPart.clear();
    html.HtmlPart = {u"<p>Posten &amp; Betrag</p>"_s, u"<div>zwei</div>two"_s};
    for (TLumMailMessage *m : {&text, &html}) {
        const TLumHeaders &h = m->Headers;
        // The expected list is built from the same sources in the same order: body lines first,
        // then subject, sender, recipients, copies, reply address and organization. HTML is turned
        // into text and split into lines before that.
        QStringList lines = m->TextPart.isEmpty() ? HtmlExtractText(m->HtmlPart.join(u"\r\n"_s)).split(u"\r\n"_s)
                                                  : m->TextPart;
        lines << h.Subject << h.From.EmailAddress() << h.ToList.EmailAddressComma() << h.CCList.EmailAddressComma()
              << h.ReplyTo.EmailAddress() << h.Organization;
        QStringList expected;
        WordsParser(lines, expected);
        m->ParseWords();
        // List equality compares order and repeats as well as content, so adding a header source
        // or moving one in ParseWords needs the same change in the lines above.
        EXPECT_EQ(m->Words, expected);
        EXPECT_TRUE(m->Words.contains(u"TWO"_s));
        // In the HTML message "two" ends the body and the subject "Quarterly report" follows at
        // once, which is where a lost line end would glue the words together.
        EXPECT_FALSE(m->Words.contains(u"TWOQUARTERLY"_s));
    }
}

TEST_F(MailMessageFieldsTest, DownloadsOnlyMissingImagesAndWaitsForThem)
{
    // The handler answers 404 for one path. Otherwise it sends a PNG signature followed by the
    // requested path, so each image has its own content.
    LumTest::TImagesTestServer server([](const LumTest::TImagesTestServer::TRequest &r) {
        LumTest::TImagesTestServer::TResponse answer;
        if (r.Target == "/missing.png")
            answer.Status = 404;
        else
            answer.Body = QByteArray("\x89PNG\r\n\x1a\n", 8) + r.Target;
        return answer;
    });
    TLumMailMessage m;
    const QString a = server.BaseUrl() + u"/a.png"_s;
    const QString b = server.BaseUrl() + u"/b.png"_s;
    const QString missing = server.BaseUrl() + u"/missing.png"_s;
    const QString cached = server.BaseUrl() + u"/cached.png"_s;
    // Seeding the cache makes this address count as present, and the request count of 0 below
    // proves that it was skipped.
    m.ImagesCache->AddUrlToCache(cached, "cached");
    m.ImageLinks = {a, b, missing, cached};
    // The call returns after the downloads have ended, so the counter and the cache can be checked
    // at once without an event loop here.
    m.DoDownloadImages();
    EXPECT_EQ(m.PendingDownloads, 0);
    QString file;
    EXPECT_TRUE(m.GetImageFilenameFromURL(a, file));
    EXPECT_TRUE(m.GetImageFilenameFromURL(b, file));
    EXPECT_FALSE(m.GetImageFilenameFromURL(missing, file));
    EXPECT_EQ(server.RequestCount("/cached.png"), 0);
    // The failing image is tried once in each pass, then left missing.
    EXPECT_EQ(server.RequestCount("/missing.png"), 2);
    // A second pass takes place for the failed image, but one that arrived in the first pass is
    // not requested again.
    EXPECT_EQ(server.RequestCount("/a.png"), 1);

    // Everything cached: nothing is fetched.
    const int before = server.Connections();
    m.ImageLinks = {a, b};
    m.DoDownloadImages();
    EXPECT_EQ(server.Connections(), before);
}

TEST_F(MailMessageFieldsTest, VisibleViewerNeedsOneAttached)
{
    TLumMailMessage m;
    FillFixed(m);
    const QStringList before = m.OutputLines;
    // With no viewer set, asking for the visible one must fail before any rendering, which is why
    // the output lines are compared as well.
    EXPECT_FALSE(m.LoadContentInHtmlViewer(true, TContentType::ctHtml));
    EXPECT_EQ(m.OutputLines, before);

    TLumHtmlDocument screen;
    m.SetHTMLViewer(&screen);
    m.SetRefreshDownloadedImagesInViewer(true);
    EXPECT_TRUE(m.Viewer->RefreshDownloadedImagesInViewer());
    // The addresses are compared because the message has to draw into the caller's own document,
    // not into a copy.
    EXPECT_EQ(m.Viewer->HtmlViewer(), &screen);

    // Attached, it shows the rendering with the short header block, inline images served from memory.
    m.HtmlPart = {u"<p>Line one</p><img src=\"cid:logo@x\">"_s};
    ASSERT_TRUE(m.LoadContentInHtmlViewer(true, TContentType::ctHtml));
    const QString shown = screen.toPlainText();
    EXPECT_TRUE(shown.contains(u"Quarterly report"_s)) << shown.toStdString();
    EXPECT_TRUE(shown.contains(u"Line one"_s));
    // Inline parts are keyed by the bare content id, without the "cid:" that the HTML puts in
    // front.
    EXPECT_EQ(m.Viewer->InlineParts().value(u"logo@x"_s), QByteArray("PNG"));
}

TEST_F(MailMessageFieldsTest, HeadersListRowsFromMessages)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(u"m.eml"_s);
    // The size is chosen freely and has nothing to do with the message, so a row showing 123 must
    // have read it from the file on disk.
    LumTest::WriteFileBytes(file, QByteArray(123, 'x'));

    TLumMailMessage m;
    FillFixed(m);
    m.Labels = u"Work"_s;
    TLumHeadersList list;
    const int i = list.AddMailMessageToHeadersList(m, file, true, false);
    const TLumHeadersListItem &row = list.GetItems(i);
    EXPECT_EQ(row.AttachList, u"report.pdf"_s);
    EXPECT_EQ(row.CcList, u"Dan <dan@example.com>"_s);
    EXPECT_EQ(row.ToList, u"Bob <bob@example.org>, carol@example.net"_s);
    EXPECT_EQ(row.From, u"Ann Smith <ann@example.com>"_s);
    // Rows hold local dates, although the message was filled with GMT ones.
    EXPECT_DOUBLE_EQ(row.SubmitDate, m.Headers.SubmitDate.LocalDate());
    EXPECT_DOUBLE_EQ(row.DeliveryDate, m.Headers.DeliveryDate.LocalDate());
    EXPECT_TRUE(row.Priority);
    EXPECT_EQ(row.Subject, u"Quarterly report"_s);
    EXPECT_EQ(row.UniqueId, m.Headers.UniqueId());
    EXPECT_EQ(row.Filename, file);
    EXPECT_EQ(row.Size, 123);
    EXPECT_TRUE(row.IsInCache);
    EXPECT_FALSE(row.IsInStorage);
    // Adding a message leaves the row's labels empty even though the message has one.
    // CopyMailMessageToItem below does take them over.
    EXPECT_TRUE(row.Labels.isEmpty());

    // No file name: size -1. Normal priority, no CC.
    m.Headers.Priority = TMessagePriority::mpriNormal;
    m.Headers.CCList.Clear();
    const TLumHeadersListItem &bare = list.GetItems(list.AddMailMessageToHeadersList(m, QString(), false, true));
    EXPECT_EQ(bare.Size, -1);
    EXPECT_FALSE(bare.Priority);
    EXPECT_TRUE(bare.CcList.isEmpty());

    // Copying into a row whose new file is missing keeps its file and size, and takes the labels.
    TLumHeadersListItem &kept = list.GetItems(i);
    TLumHeadersList::CopyMailMessageToItem(m, kept, dir.filePath(u"gone.eml"_s));
    EXPECT_EQ(kept.Filename, file);
    EXPECT_EQ(kept.Size, 123);
    EXPECT_EQ(kept.Labels, u"Work"_s);
    EXPECT_TRUE(kept.IsInCache);

    // Assign gives copies.
    TLumHeadersList copy;
    copy.Assign(list);
    ASSERT_EQ(copy.Count(), 2);
    // Changing the source after the copy shows that the two lists share no rows.
    list.GetItems(0).Subject = u"changed"_s;
    EXPECT_EQ(copy.GetItems(0).Subject, u"Quarterly report"_s);
    list.DeleteItem(0);
    EXPECT_EQ(list.Count(), 1);
    EXPECT_THROW(list.GetItems(5), EAssertionFailed);
    // A row added without a message starts with size 0, unlike the -1 of a message added without a
    // file name.
    const int empty = list.AddItem();
    EXPECT_EQ(list.GetItems(empty).Size, 0);
    EXPECT_TRUE(list.GetItems(empty).Subject.isEmpty());
}

} // namespace
