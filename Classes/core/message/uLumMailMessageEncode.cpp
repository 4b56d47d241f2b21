// MIME encoding of the message model: a fixed layout of at most three multiparts around the text,
// the HTML, inline images and attachments, each part written by the one-part writer.
#include "uLumAnsi.h"
#include "uLumImagesCache.h"
#include "uLumMailMessage.h"
#include "uLumMimeWriter.h"
#include "uLumSubsDates.h"
#include "uLumSubsFileNames.h"
#include "uLumSubsFiles.h"

#include <QFile>
#include <QRegularExpression>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace Lum {

namespace {

// The same in every message, so that two encodings of one model are equal.
const QString MixedBoundary = u"d0f6df7175fc40748e1ae25880ff4cf2"_s;
const QString RelatedBoundary = u"3b109f4194464f0ead3a0236b0b07ffc"_s;
const QString AlternativeBoundary = u"d3bd85b3dbf84570b2eaaf868dbd09d3"_s;

// A body as one text: every line ended by CR LF.
QByteArray BodyBytes(const QStringList &lines)
{
    QByteArray bytes;
    for (const QString &line : lines) {
        bytes += line.toUtf8();
        bytes += "\r\n";
    }
    return bytes;
}

QStringList TextBlock(const QStringList &lines, const QString &contentType)
{
    TLumMimePartSpec part;
    part.ContentType = contentType;
    part.Charset = u"UTF-8"_s;
    part.Encoding = TMimeTransferEncoding::QuotedPrintable;
    return EncodeMimePartBlock(part, BodyBytes(lines));
}

// The boundary of a multipart's content: the one its first delimiter line gives (RFC 2046 5.1.1);
// empty when no line is one.
QString ContentBoundary(const QStringList &lines)
{
    static const QRegularExpression delimiter(
        u"^--([0-9A-Za-z'()+_,\\-./:=? ]{0,69}[0-9A-Za-z'()+_,\\-./:=?])[ \\t]*$"_s);
    for (const QString &line : lines) {
        if (!line.startsWith(u"--"_s))
            continue;
        const QRegularExpressionMatch match = delimiter.match(line);
        if (match.hasMatch())
            return match.captured(1);
    }
    return QString();
}

QStringList AttachmentBlock(const TLumAttachment &attachment)
{
    TLumMimePartSpec part;
    part.ContentType = attachment.ContentType;
    part.FileName = attachment.FileName;
    part.ContentID = attachment.ContentID();
    part.Disposition
        = attachment.AttachmentType == TAttachmentType::atAttachment ? u"attachment"_s : u"inline"_s;
    // A message or multipart part may not be base64 (RFC 2045 6.4): readers would not see what it
    // holds. It goes as its own lines, unless it holds what such lines cannot carry; a multipart
    // also needs the boundary its content uses.
    const bool multipart = attachment.ContentType.startsWith(u"multipart/"_s, Qt::CaseInsensitive);
    if ((multipart || attachment.ContentType.startsWith(u"message/"_s, Qt::CaseInsensitive))
        && !attachment.AttachStream.contains('\0')) {
        const QStringList lines = SplitIntoLines(FromAnsi(attachment.AttachStream));
        const bool fits
            = std::all_of(lines.cbegin(), lines.cend(), [](const QString &l) { return l.size() <= 998; });
        if (multipart)
            part.Boundary = ContentBoundary(lines);
        if (fits && (!multipart || !part.Boundary.isEmpty())) {
            part.Encoding = TMimeTransferEncoding::Identity;
            return MimePartBlockFromLines(part, lines);
        }
    }
    // A multipart without its boundary is no multipart for any reader: it goes as the file it is.
    if (multipart)
        part.ContentType = u"application/octet-stream"_s;
    part.Encoding = TMimeTransferEncoding::Base64;
    return EncodeMimePartBlock(part, attachment.AttachStream);
}

int FindAttachmentByName(const TLumAttachmentsList &attachments, const QString &fileName)
{
    for (int i = 0; i < attachments.Count(); ++i) {
        if (attachments.Attachments(i).FileName.compare(fileName, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

void EscapeFromLines(QStringList &lines, const QString &prefix)
{
    for (QString &line : lines) {
        if (line.startsWith(u"From "_s))
            line.prepend(prefix);
    }
}

void OpenMultipart(QStringList &out, const QString &subtype, const QString &boundary)
{
    out.append(MultipartContentTypeLine(subtype, boundary));
    out.append(QString());
    out.append(u"--" + boundary);
}

void NextPart(QStringList &out, const QString &boundary)
{
    out.append(QString());
    out.append(u"--" + boundary);
}

void CloseMultipart(QStringList &out, const QString &boundary)
{
    out.append(QString());
    out.append(u"--" + boundary + u"--");
}

} // namespace

void TLumMailMessage::EncodeMIMEMessage(bool mboxFormat)
{
    const bool hasText = !TextPart.isEmpty();

    if (SaveOptions.PutEmailHeaders || SaveOptions.PutFullEmailHeaders || SaveOptions.EmbedAttachmentsInBody)
        PrepareOutputContent(TContentType::ctHtml, SaveOptions.PutEmailHeaders, false, false,
                             SaveOptions.PutFullEmailHeaders);
    else
        OutputLines = HtmlPart;

    if (SaveOptions.IncludeImagesInTarget && !ImageLinks.isEmpty()) {
        QString html = OutputLines.join(u"\r\n"_s);
        for (const QString &link : std::as_const(ImageLinks)) {
            const QString name = ExtractFilenameFromUrl(link);
            if (name.isEmpty())
                continue;
            QString cached;
            if (ImagesCache && FindAttachmentByName(Attachments, name) < 0
                && ImagesCache->GetFilenameFromUrl(link, cached)) {
                QFile file(cached);
                if (file.open(QIODevice::ReadOnly)) {
                    auto image = std::make_unique<TLumAttachment>();
                    image->AttachmentType = TAttachmentType::atInlineImage;
                    image->FileName = name;
                    image->SetContentID(name);
                    image->AttachStream = file.readAll();
                    Attachments.Add(std::move(image));
                }
            }
            if (FindAttachmentByName(Attachments, name) >= 0)
                html.replace(link, u"cid:" + name);
        }
        OutputLines = html.isEmpty() ? QStringList() : html.split(u"\r\n"_s);
    }
    const bool hasHtml = !OutputLines.isEmpty();

    Headers.EncodeHeaders(mboxFormat);

    if (mboxFormat) {
        EscapeFromLines(TextPart, u">"_s);
        EscapeFromLines(OutputLines, u"&gt;"_s);
    }

    const QStringList textBlock = hasText ? TextBlock(TextPart, u"text/plain"_s) : QStringList();
    const QStringList htmlBlock = hasHtml ? TextBlock(OutputLines, u"text/html"_s) : QStringList();

    bool hasAttachments = false;
    bool hasInline = false;
    for (int i = 0; i < Attachments.Count(); ++i) {
        if (Attachments.Attachments(i).AttachmentType == TAttachmentType::atAttachment)
            hasAttachments = true;
        else
            hasInline = true;
    }
    QList<QStringList> attachmentBlocks;
    QList<QStringList> inlineBlocks;
    if (hasAttachments || hasInline) {
        for (int i = 0; i < Attachments.Count(); ++i) {
            const TLumAttachment &attachment = Attachments.Attachments(i);
            (attachment.AttachmentType == TAttachmentType::atAttachment ? attachmentBlocks : inlineBlocks)
                .append(AttachmentBlock(attachment));
        }
    }

    // A body may hold a line that starts with a fixed boundary (a forwarded copy of our own
    // output, or a crafted one); that message then gets a variant that no block holds.
    const QList<QStringList> allBlocks
        = QList<QStringList>{textBlock, htmlBlock} + attachmentBlocks + inlineBlocks;
    const QString mixed = MimeBoundaryNotIn(MixedBoundary, allBlocks);
    const QString related = MimeBoundaryNotIn(RelatedBoundary, allBlocks);
    const QString alternative = MimeBoundaryNotIn(AlternativeBoundary, allBlocks);

    QStringList out = Headers.Lines;
    if (hasAttachments)
        OpenMultipart(out, u"mixed"_s, mixed);
    if (hasInline)
        OpenMultipart(out, u"related"_s, related);
    if (hasText && hasHtml) {
        OpenMultipart(out, u"alternative"_s, alternative);
        out += textBlock;
        NextPart(out, alternative);
        out += htmlBlock;
        CloseMultipart(out, alternative);
    } else {
        out += textBlock;
        out += htmlBlock;
    }
    if (hasInline) {
        for (const QStringList &block : std::as_const(inlineBlocks)) {
            NextPart(out, related);
            out += block;
        }
        CloseMultipart(out, related);
    }
    if (hasAttachments) {
        for (const QStringList &block : std::as_const(attachmentBlocks)) {
            NextPart(out, mixed);
            out += block;
        }
        CloseMultipart(out, mixed);
    }
    OutputLines = out;
}

QByteArray TLumMailMessage::MIMEOutputBytes()
{
    if (!LoadedFromMime || MimeLinesEmpty() || SaveOptions.IncludeImagesInTarget
        || SaveOptions.PutEmailHeaders || SaveOptions.PutFullEmailHeaders) {
        EncodeMIMEMessage(false);
        return EncodeStringList(OutputLines, TLumEncoding::meDefault);
    }
    // Every character is one byte here (raw lines are stored so, encoded ones are ASCII), so the
    // 8-bit writer gives the loaded bytes back. Written from the loaded bytes themselves, the
    // output needs no lines: OutputLines holds the raw lines only when they were made already.
    OutputLines = m_mimeLinesPending ? QStringList() : m_mimeLines;
    return MimeLinesAsSavedBytes();
}

void TLumMailMessage::SaveAsMIME(const QString &fileName, TSaveResult &result)
{
    QString error;
    if (!SaveBytesToFile(MIMEOutputBytes(), fileName, error)) {
        result.Status = TSaveStatus::ssError;
        result.ErrorMessage = error;
        return;
    }
    ChangeDateToFile(fileName, DateTimeToQDateTime(Headers.SubmitDate.GmtDate));
}

} // namespace Lum
