// The rendering every human-readable output of a message starts from (HTML or plain text, with
// its header blocks), and the HTML and text files made of it. The outputs laid out by the
// off-screen renderer (PDF, images, printout, RTF) are in uLumMailMessagePdf.cpp.

#include "uLumErrors.h"
#include "uLumImagesCache.h"
#include "uLumMailMessage.h"
#include "uLumParser.h"
#include "uLumSubsDates.h"
#include "uLumSubsFileNames.h"
#include "uLumSubsFiles.h"
#include "uLumSubsText.h"

#include <QFileInfo>
#include <QUrl>

#include <span>
#include <utility>

using namespace Qt::StringLiterals;

namespace Lum {

namespace {

constexpr int kWrapColumns = 80;

// The short header block in HTML; its markup is kept exactly as other programs of the suite
// expect it.
const QString kHtmlHeadersTemplate
    = u"<html><body bgcolor=\"#FFFFFF\" text=\"#000000\"><blockquote>  <p><font face=\"Arial, Helvetica, "
      u"sans-serif\" size=\"2\"><b>From:</b> #from<br>  <b>To:</b> #to<br>  <b>Subject:</b> #subject<br>  "
      u"<b>Date:</b> #date<br>  <b>Attachments:</b> #attachments</font><br><hr> </blockquote></body></html>"_s;
const QString kHtmlReplyHeadersTemplate
    = u"<html><body bgcolor=\"#FFFFFF\" text=\"#000000\"><blockquote><p><font face=\"Arial, Helvetica, "
      u"sans-serif\" size=\"2\"><br><hr><b>From:</b> #from<br><b>Sent:</b> #date<br><b>To:</b> #to<br>"
      u"<b>Subject:</b> #subject<br><br> </blockquote></body></html>"_s;

using TPlaceholder = std::pair<QStringView, QString>;

// One pass over the template, so that a value holding a placeholder word (a subject "#date")
// is written as it is and never filled in.
QString FillTemplate(QStringView text, std::span<const TPlaceholder> values)
{
    QString filled;
    qsizetype i = 0;
    while (i < text.size()) {
        bool found = false;
        if (text[i] == u'#') {
            for (const auto &[name, value] : values) {
                if (text.mid(i).startsWith(name)) {
                    filled += value;
                    i += name.size();
                    found = true;
                    break;
                }
            }
        }
        if (!found)
            filled += text[i++];
    }
    return filled;
}

QString SubmitDateText(const TLumHeaders &headers)
{
    return headers.SubmitDate.IsSet() ? DateTimeToStr(headers.SubmitDate.LocalDate()) : QString();
}

// Wrapped lines as separate items: a wrapped item holds its line breaks inside, which HTML would
// read as blanks.
QStringList Wrapped(QStringList lines)
{
    WrapTextPart(lines, kWrapColumns);
    return SplitIntoLines(lines.join(u"\r\n"_s) + u"\r\n"_s);
}

QStringList TextOfHtml(const QStringList &html)
{
    return Wrapped({HtmlExtractText(html.join(u"\r\n"_s))});
}

QStringList TextShortBlock(const TLumMailMessage &m, bool reply, bool messageIdLine)
{
    const TLumHeaders &h = m.Headers;
    QStringList block;
    if (reply)
        block << QString() << u"---------- Forwarded message ----------"_s;
    block << u"   From:        "_s + h.From.EmailAddress()
          << u"   To:          "_s + h.ToList.EmailAddressComma() << u"   Subject:     "_s + h.Subject
          << u"   Date:        "_s + SubmitDateText(h);
    if (m.Attachments.Count() > 0)
        block << u"   Attachments: "_s + m.Attachments.FileNamesDotComma();
    if (messageIdLine)
        block << u"   EmailId: "_s + h.UniqueId();
    block << u"   "_s + ReplicateCar(u'-', 60);
    if (!messageIdLine)
        block << QString();
    return block;
}

QStringList TextFullHeaders(const QStringList &lines)
{
    if (lines.isEmpty())
        return {};
    return Wrapped(lines) << ReplicateCar(u'-', 70) << QString();
}

// Every value is message data and is escaped; the address and attachment links come escaped.
QString HtmlShortBlock(const TLumMailMessage &m, bool reply)
{
    const TLumHeaders &h = m.Headers;
    const TLumSingleFilesOptions &o = m.SaveOptions;
    const bool links = o.AttachmentsFolder != TAttachmentsFolderPlacement::afpNone
        && o.TargetFileFormat != TFileFormat::ffSfPdf;
    const TPlaceholder values[] = {
        {u"#from", h.From.EmailAddressHtmlLink()},
        {u"#to", h.ToList.EmailAddressHtmlLinkComma()},
        {u"#subject", h.Subject.toHtmlEscaped()},
        {u"#date", SubmitDateText(h).toHtmlEscaped()},
        {u"#attachments",
         links ? m.Attachments.AttachmentsHtmlLinksComma()
               : m.Attachments.FileNamesDotComma().toHtmlEscaped()},
    };
    return FillTemplate(reply ? kHtmlReplyHeadersTemplate : kHtmlHeadersTemplate, values);
}

QStringList HtmlFullHeaders(const QStringList &lines)
{
    QStringList html;
    if (!lines.isEmpty())
        TextToHtml(lines, html, true, 1);
    return html;
}

// A file name as a relative link: everything but unreserved characters escaped, so that the name
// can neither end the attribute it stands in nor read as a scheme.
QString NameUri(const QString &name)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(name));
}

// A name from message data fit for one file-name part.
QString CleanName(const QString &name)
{
    return LimitFilenameBytes(ReplaceInvalidCharactersFilename(name));
}

void ReplaceInLines(QStringList &lines, const QString &before, const QString &after)
{
    for (QString &line : lines)
        line.replace(before, after);
}

bool IsImageFileName(const QString &fileName)
{
    const int format = Ord(FilenameToSingleFileFormat(fileName));
    return format >= Ord(TFileFormat::ffSfTiff) && format <= Ord(TFileFormat::ffSfEmf);
}

} // namespace

TContentType TLumMailMessage::PrepareOutputContent(TContentType contentType, bool shortHeaders, bool reply,
                                                   bool messageIdLine, bool fullHeaders)
{
    OutputLines.clear();
    if (HtmlPart.isEmpty() && TextPart.isEmpty())
        TextPart << u" "_s;

    // The short block comes first, the full header lines second, the body last.
    const auto textHeaders = [&] {
        QStringList front;
        if (shortHeaders)
            front << TextShortBlock(*this, reply, messageIdLine);
        if (fullHeaders)
            front << TextFullHeaders(Headers.Lines);
        return front;
    };
    const auto htmlHeaders = [&] {
        QStringList front;
        if (shortHeaders)
            front << HtmlShortBlock(*this, reply);
        if (fullHeaders)
            front << HtmlFullHeaders(Headers.Lines);
        return front;
    };

    TContentType produced = TContentType::ctUndefined;
    switch (contentType) {
    case TContentType::ctUndefined:
        OutputLines = textHeaders();
        produced = shortHeaders ? TContentType::ctText : TContentType::ctUndefined;
        break;
    case TContentType::ctHtml: {
        QStringList body = HtmlPart;
        if (body.isEmpty())
            TextToHtml(TextPart, body, false, 0);
        OutputLines = htmlHeaders() + body;
        if (SaveOptions.EmbedAttachmentsInBody)
            EmbedImageAttachments();
        produced = TContentType::ctHtml;
        break;
    }
    case TContentType::ctEither:
        if (HtmlPart.isEmpty()) {
            OutputLines = textHeaders() + Wrapped(TextPart);
            produced = TContentType::ctText;
        } else {
            OutputLines = htmlHeaders() + HtmlPart;
            produced = TContentType::ctHtml;
        }
        break;
    case TContentType::ctTextAsHtml: {
        const QStringList text = HtmlPart.isEmpty() ? Wrapped(TextPart) : TextOfHtml(HtmlPart);
        TextToHtml(textHeaders() + text, OutputLines, false, 0);
        produced = TContentType::ctHtml;
        break;
    }
    case TContentType::ctText:
    case TContentType::ctHtmlAsText: {
        QStringList body;
        if (HtmlPart.isEmpty())
            body = TextPart;
        else if (contentType == TContentType::ctHtmlAsText || TextPart.isEmpty())
            body = TextOfHtml(HtmlPart);
        else
            body = TextPart;
        OutputLines = textHeaders() + body;
        produced = TContentType::ctText;
        break;
    }
    }
    return OutputLines.isEmpty() ? TContentType::ctUndefined : produced;
}

void TLumMailMessage::EmbedImageAttachments()
{
    QStringList images;
    for (int i = 0; i < Attachments.Count(); ++i) {
        TLumAttachment &a = Attachments.Attachments(i);
        if (a.AttachmentType != TAttachmentType::atAttachment || !IsImageFileName(a.FileName))
            continue;
        if (a.ContentID().isEmpty())
            a.SetContentID(Headers.UniqueId() + NameUri(a.FileName));
        a.AttachmentType = TAttachmentType::atInlineImage;
        images << u"<div><img src=\"cid:"_s + a.ContentID().toHtmlEscaped() + u"\"></div>"_s;
    }
    if (!images.isEmpty())
        OutputLines << u"<html>"_s << images << u"</html>"_s;
}

// Images land beside the HTML file, where other messages' files live too: names such as
// "image001.png" come with most messages, so each takes the message's unique id before it.
QString TLumMailMessage::ImageFileName(const QString &name) const
{
    return CleanName(Headers.UniqueId() + u'_' + name);
}

void TLumMailMessage::SaveAsHTML(const QString &fileName, bool reply, TSaveResult &result)
{
    if (PrepareOutputContent(TContentType::ctHtml, SaveOptions.PutEmailHeaders, reply, false,
                             SaveOptions.PutFullEmailHeaders)
        != TContentType::ctHtml) {
        result.Status = TSaveStatus::ssError;
        result.ErrorMessage = u"No Html content available"_s;
        return;
    }
    const QString target = QFileInfo(fileName).absoluteFilePath();
    const QString folder = QFileInfo(target).absolutePath() + u'/';
    try {
        for (int i = 0; i < Attachments.Count(); ++i) {
            const TLumAttachment &a = Attachments.Attachments(i);
            if (a.AttachmentType != TAttachmentType::atInlineImage)
                continue;
            const QString name = ImageFileName(a.FileName);
            const QString path = JoinPathInsideFolder(folder, name);
            if (path.isEmpty())
                continue;
            Attachments.SaveToFile(i, path);
            const QString reference = NameUri(name);
            if (!a.ContentID().isEmpty())
                ReplaceInLines(OutputLines, u"cid:"_s + a.ContentID(), reference);
            // A content id without the extension that the link adds would double it.
            const QString extension = QFileInfo(name).suffix();
            if (!extension.isEmpty())
                ReplaceInLines(OutputLines, reference + NameUri(u'.' + extension), reference);
        }
        if (DownloadImages)
            DoDownloadImages();
        if (SaveOptions.IncludeImagesInTarget)
            CopyCachedImages(folder);
    } catch (const std::exception &e) {
        result.Status = TSaveStatus::ssError;
        const auto *lum = dynamic_cast<const ELumError *>(&e);
        result.ErrorMessage = lum ? lum->Message() : QString::fromUtf8(e.what());
        return;
    }
    QString error;
    if (!SaveStringList(OutputLines, target, error, SaveOptions.FileEncoding)) {
        result.Status = TSaveStatus::ssError;
        result.ErrorMessage = error;
    }
}

void TLumMailMessage::CopyCachedImages(const QString &folder)
{
    for (const QString &link : std::as_const(ImageLinks)) {
        QString cached;
        if (!ImagesCache->GetFilenameFromUrl(link, cached))
            continue;
        const QString name = ImageFileName(ExtractFilenameFromUrl(link));
        const QString copy = JoinPathInsideFolder(folder, name);
        QString error;
        if (!copy.isEmpty() && CopyFileError(cached, copy, error))
            ReplaceInLines(OutputLines, link, NameUri(name));
    }
}

void TLumMailMessage::SaveAsTXT(const QString &fileName, TSaveResult &result)
{
    if (PrepareOutputContent(TContentType::ctText, SaveOptions.PutEmailHeaders, false, false,
                             SaveOptions.PutFullEmailHeaders)
        != TContentType::ctText)
        return;
    QString error;
    if (!SaveStringList(OutputLines, fileName, error, SaveOptions.FileEncoding)) {
        result.Status = TSaveStatus::ssError;
        result.ErrorMessage = error;
    }
}

} // namespace Lum
