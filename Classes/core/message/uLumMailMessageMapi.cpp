// The message model and the mail-store layer: MSG files read into the model, messages of the
// layer read and written, MSG files written. There is no address book and no Outlook here: a
// recipient is what its own properties say, and messages are made in memory.
#include "uLumMailMessage.h"

#include "LumMapi.h"
#include "uLumAnsi.h"
#include "uLumBounceCheck.h"
#include "uLumImagesCache.h"
#include "uLumParser.h"
#include "uLumRwMapiSubs.h"
#include "uLumSubsDates.h"
#include "uLumSubsFileNames.h"
#include "uLumSubsFiles.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace Lum {

namespace {

// These are bare 16-bit property ids. A full MAPI tag has the type in its lower half, but here the
// type travels apart: the setter chosen (SetText, SetInt, SetBool) decides it on writing, and
// TLumMapiPropValue carries it as Type on reading.
constexpr quint16 PR_SENDER_SMTP_ADDRESS = 0x5D01;
constexpr quint16 PR_SENT_REPRESENTING_SMTP_ADDRESS = 0x5D02;
constexpr quint16 PR_DISPLAY_TYPE = 0x3900;
constexpr quint16 PR_ROWID = 0x3000;
constexpr quint16 PR_ATTACHMENT_HIDDEN = 0x7FFE;
constexpr qint64 MAPI_MAILUSER = 6;
constexpr qint64 MAPI_ATTACH = 7;
// EncodeMapiData writes this code page beside the HTML bytes and HtmlOf decodes by it, so the
// number and the toUtf8 call there must change together.
constexpr qint64 CP_UTF8 = 65001;

// Messages inside messages: the reader allows this many levels, and the model's own attachments
// may nest as deep as their MIME text does.
constexpr int MaxEmbeddedDepth = 16;

// Both directions depend on this type. AddMapiAttachment gives it to an embedded message turned
// into MIME, and EncodeMapiData looks for it to turn such an attachment back into an embedded
// message.
const QString MessageRfc822 = u"message/rfc822"_s;

// A named property has no fixed id: each message maps the name to an id of its own. Callers
// therefore pass this GUID and text to NamedId when reading and to MapNamed when writing, and must
// not carry the id found from one message over to another.
TLumMapiNamedProp KeywordsName()
{
    TLumMapiNamedProp name;
    name.Guid = Mapi::PS_PUBLIC_STRINGS();
    name.IsString = true;
    name.Name = u"Keywords"_s;
    return name;
}

// Every text of a single or multi-valued text property.
QStringList BagTexts(const TLumMapiPropBag &bag, quint16 id)
{
    const TLumMapiPropValue *v = bag.Find(id);
    if (!v)
        return {};
    // A single value gives a list of one text, so the caller can loop the same way over either
    // form.
    if ((v->Type & Mapi::MV_FLAG) == 0)
        return {bag.Text(id)};
    // A multi-valued property holds one QVariant for each text. 8-bit items are raw bytes and need
    // the bag's code page, Unicode items are text already, and items of any other multi-valued
    // type are left out, which gives an empty list.
    QStringList out;
    const QVariantList items = v->Value.toList();
    for (const QVariant &item : items) {
        if (v->Type == (Mapi::PT_STRING8 | Mapi::MV_FLAG))
            out.append(DecodeMapiString8(item.toByteArray(), bag.CodePage));
        else if (v->Type == (Mapi::PT_UNICODE | Mapi::MV_FLAG))
            out.append(item.toString());
    }
    return out;
}

// PR_HTML: text, or bytes in the message's Internet code page.
QString HtmlOf(const TLumMapiPropBag &bag)
{
    if (bag.TypeOf(Mapi::PR_HTML) != Mapi::PT_BINARY)
        return bag.Text(Mapi::PR_HTML);
    // The Internet code page describes the HTML bytes and may differ from the code page of the
    // bag's other 8-bit texts. With 65001 the bytes are read as UTF-8; with the property missing,
    // or 0, the bag's own code page is used.
    const int cpid = int(bag.Int(Mapi::PR_INTERNET_CPID, 0));
    return DecodeMapiString8(bag.Bytes(Mapi::PR_HTML), cpid != 0 ? cpid : bag.CodePage);
}

// The compressed RTF body, decompressed; empty when there is none or it cannot be read, since
// the RTF body is only ever a fallback for the others.
QByteArray RtfOf(const TLumMapiPropBag &bag)
{
    if (!bag.Has(Mapi::PR_RTF_COMPRESSED))
        return {};
    try {
        return GetRtfCompressedIStream(bag.Bytes(Mapi::PR_RTF_COMPRESSED));
    } catch (const std::exception &) {
        return {};
    }
}

// A recipient's address from its own properties: PR_SMTP_ADDRESS, PR_EMAIL_ADDRESS when it is an
// SMTP address, an address in the display text, else PR_EMAIL_ADDRESS as it is (an Exchange or
// X.400 address has nothing better here).
QString RecipientAddress(const TLumMapiPropBag &bag, QString &name)
{
    // The name is an output and is set before any of the returns, so the caller gets the display
    // text even when no address is found. RecurseStorageAt keeps such a recipient, while
    // LoadMapiMessage drops it.
    name = bag.Text(Mapi::PR_DISPLAY_NAME).trimmed();
    const QString smtp = bag.Text(Mapi::PR_SMTP_ADDRESS).trimmed();
    if (!smtp.isEmpty())
        return smtp;
    const QString email = bag.Text(Mapi::PR_EMAIL_ADDRESS).trimmed();
    if (IsValidEmailAddress(email))
        return email;
    // The display text is tried only after both address properties have failed. When it parses
    // into a name and an address, the name output is narrowed to the name part; without a name
    // part the whole display text stays as the name.
    if (IsValidEmailAddress(name)) {
        QString parsedName;
        QString parsedAddress;
        ParseEmailAddress(name, parsedName, parsedAddress);
        if (!parsedName.isEmpty())
            name = parsedName;
        return parsedAddress;
    }
    return email;
}

// The SMTP property is taken only if it holds a valid address, since Exchange senders may have
// something else in the general property. That general one is the last resort and is returned
// unchecked, so callers can receive an address without "@".
QString SenderAddress(const TLumMapiPropBag &bag)
{
    const QString smtp = bag.Text(PR_SENDER_SMTP_ADDRESS).trimmed();
    if (IsValidEmailAddress(smtp))
        return smtp;
    return bag.Text(Mapi::PR_SENDER_EMAIL_ADDRESS).trimmed();
}

// An SMTP address is parsed as the MIME path does; any other address is kept as it is.
void AddRecipient(TLumEmailList &list, const QString &name, const QString &address)
{
    // The "@" alone decides the way. Addresses without one, such as Exchange names, bypass the
    // parser and go into the entry unchanged, and the list takes ownership of that entry.
    if (address.contains(u'@')) {
        list.AddNameAddressParts(name, address);
        return;
    }
    auto item = std::make_unique<TLumEmailAddress>();
    item->SetName(name);
    item->SetAddress(address);
    list.Add(std::move(item));
}

// Only an address with "@" is put in lower case. An Exchange or X.400 address keeps its letters as
// stored.
void SetFrom(TLumEmailAddress &from, const QString &name, const QString &address)
{
    from.SetName(name);
    from.SetAddress(address.contains(u'@') ? address.toLower() : address);
}

// The default of -1 keeps a missing importance apart from a stored 0: 0 gives low, while no
// property gives unknown. EncodeMapiData writes the same numbers back and writes nothing for
// unknown, so an unset priority stays unset on a round trip.
TMessagePriority PriorityOf(const TLumMapiPropBag &bag)
{
    switch (bag.Int(Mapi::PR_IMPORTANCE, -1)) {
    case 0:
        return TMessagePriority::mpriLow;
    case 1:
        return TMessagePriority::mpriNormal;
    case 2:
        return TMessagePriority::mpriHigh;
    default:
        return TMessagePriority::mpriUnknown;
    }
}

// A missing or invalid time becomes 0, the value that the date fallback in LoadMapiMessage takes
// for no date. The value stays in UTC, as GmtDate expects.
TDateTime GmtOf(const TLumMapiPropBag &bag, quint16 id)
{
    const QDateTime utc = bag.DateTime(id);
    return utc.isValid() ? QDateTimeToDateTime(utc) : 0;
}

// Every line gets its CR LF, the last one too: the lines "a" and "b" give 6 bytes, and an empty
// list gives no bytes. AddMapiAttachment uses this to turn an inner message's MIME lines into
// attachment data.
QByteArray LinesBytes(const QStringList &lines)
{
    QByteArray out;
    for (const QString &line : lines) {
        out += ToAnsi(line);
        out += "\r\n";
    }
    return out;
}

// Only the last suffix counts and it keeps its dot: "data.tar.gz" gives ".gz". A name without a
// suffix gives an empty text, not a lone dot.
QString ExtensionOf(const QString &fileName)
{
    const QString suffix = QFileInfo(fileName).suffix();
    return suffix.isEmpty() ? QString() : u'.' + suffix;
}

// Builds the property set for an attachment whose bytes lie in the message itself. The file name
// is stored as given, so callers clean it first. They pass hidden for images that the HTML body
// shows, which keeps those out of the list of ordinary attachments.
TLumMapiAttachmentData ByValueAttachment(const TLumAttachment &attachment, const QString &fileName, bool hidden)
{
    TLumMapiAttachmentData out;
    TLumMapiPropBag &p = out.Props;
    p.SetInt(Mapi::PR_ATTACH_METHOD, Mapi::ATTACH_BY_VALUE);
    p.SetBytes(Mapi::PR_ATTACH_DATA_BIN, attachment.AttachStream);
    p.SetText(Mapi::PR_ATTACH_FILENAME, fileName);
    p.SetText(Mapi::PR_ATTACH_LONG_FILENAME, fileName);
    p.SetText(Mapi::PR_DISPLAY_NAME, fileName);
    p.SetText(Mapi::PR_ATTACH_EXTENSION, ExtensionOf(fileName));
    // The content type wins over the MIME tag; when both are empty the property is not written at
    // all, so a reader sees it as missing, not as blank.
    const QString mimeTag = attachment.ContentType.isEmpty() ? attachment.MimeTag : attachment.ContentType;
    if (!mimeTag.isEmpty())
        p.SetText(Mapi::PR_ATTACH_MIME_TAG, mimeTag);
    if (!attachment.ContentID().isEmpty())
        p.SetText(Mapi::PR_ATTACH_CONTENT_ID, attachment.ContentID());
    p.SetInt(Mapi::PR_RENDERING_POSITION, 0xFFFFFFFF);
    p.SetInt(Mapi::PR_ATTACH_SIZE, attachment.AttachStream.size());
    p.SetInt(Mapi::PR_OBJECT_TYPE, MAPI_ATTACH);
    if (hidden)
        p.SetBool(PR_ATTACHMENT_HIDDEN, true);
    return out;
}

// The inline image's file name as the platform saved it: its content id (or file name) with "/"
// read as "\", trimmed, the inside of "<...>", the last "\" component, cleaned.
QString InlineImageName(const TLumAttachment &attachment)
{
    // For the content id "<images/logo.png>" the steps give "<images\logo.png>", then
    // "images\logo.png", then "logo.png". Without a "\" lastIndexOf returns -1, so mid starts at 0
    // and keeps the whole name; a "<" without a later ">" is left for the final cleaning.
    QString name = attachment.ContentID().isEmpty() ? attachment.FileName : attachment.ContentID();
    name = name.replace(u'/', u'\\').trimmed();
    const qsizetype open = name.indexOf(u'<');
    const qsizetype close = open >= 0 ? name.indexOf(u'>', open + 1) : -1;
    if (open >= 0 && close > open)
        name = name.mid(open + 1, close - open - 1);
    name = name.mid(name.lastIndexOf(u'\\') + 1);
    return ReplaceInvalidCharactersFilename(name);
}

} // namespace

// ---- Reading

bool TLumMailMessage::LoadMSG(const QString &fileName)
{
    // A file that cannot be opened as a compound file leaves the model as it was.
    {
        // The inner block ends the life of the QFile, so this handle is closed before ReadMsgFile
        // opens the same path. A file shorter than 8 bytes fails the comparison and is refused
        // like any other format.
        QFile file(fileName);
        if (!file.open(QIODevice::ReadOnly) || file.read(8) != QByteArray::fromHex("D0CF11E0A1B11AE1"))
            return false;
    }
    try {
        // The file is read in full before LoadMessageData is entered, because its result is an
        // argument. An exception from ReadMsgFile therefore comes before Clear and leaves the old
        // content in place.
        LoadMessageData(ReadMsgFile(fileName), 0);
        ParseTextAndHtmlParts();
        NameByContent();
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

// Loads one message, either the file's own at depth 0 or one embedded in it at a greater depth.
// Clear belongs here because RecurseStorageAt only adds recipients, categories and attachments to
// what the model already holds.
void TLumMailMessage::LoadMessageData(const TLumMapiMessageData &message, int depth)
{
    Clear();
    RecurseStorageAt(message, depth);
    if (Headers.Lines.isEmpty()) {
        // Without header lines the properties are the only source of dates, so each date stands in
        // for the other. A message with only a delivery time gets the same submit time, and the
        // reverse; with neither, both stay unset.
        if (!Headers.SubmitDate.IsSet() && Headers.DeliveryDate.IsSet())
            Headers.SubmitDate.GmtDate = Headers.DeliveryDate.GmtDate;
        if (!Headers.DeliveryDate.IsSet() && Headers.SubmitDate.IsSet())
            Headers.DeliveryDate.GmtDate = Headers.SubmitDate.GmtDate;
    } else {
        // Header lines are decoded last, after the properties have filled the same fields, so the
        // two steps must keep this order.
        Headers.DecodeHeaders();
    }
}

// Entry for a message at the top level. It neither clears the model nor decodes header lines;
// LoadMessageData does both around the same work.
void TLumMailMessage::RecurseStorage(const TLumMapiMessageData &message)
{
    RecurseStorageAt(message, 0);
}

// Copies the properties, recipients and attachments of one message into the model. Attachments
// must come last: AddMapiAttachment looks into HtmlPart to recognise inline images. The depth is
// handed on unchanged and grows only where an embedded message is opened.
void TLumMailMessage::RecurseStorageAt(const TLumMapiMessageData &message, int depth)
{
    const TLumMapiPropBag &p = message.Props;
    if (p.Has(Mapi::PR_SUBJECT))
        Headers.Subject = p.Text(Mapi::PR_SUBJECT);
    if (p.Has(Mapi::PR_TRANSPORT_MESSAGE_HEADERS)) {
        Headers.Lines = SplitIntoLines(p.Text(Mapi::PR_TRANSPORT_MESSAGE_HEADERS));
        // Trailing blank lines are dropped so that a property holding nothing but line ends leaves
        // Headers.Lines empty. LoadMessageData takes that as having no headers and then fills in
        // the missing dates.
        while (!Headers.Lines.isEmpty() && Headers.Lines.constLast().trimmed().isEmpty())
            Headers.Lines.removeLast();
    }
    SetFrom(Headers.From, p.Text(Mapi::PR_SENDER_NAME), SenderAddress(p));
    DisplayCC = p.Text(Mapi::PR_DISPLAY_CC);
    if (p.Has(Mapi::PR_BODY))
        TextPart = SplitIntoLines(p.Text(Mapi::PR_BODY));
    // The HTML body wins over the HTML an RTF body wraps.
    QString html = HtmlOf(p);
    // The RTF is decompressed only when there is no HTML. RTF that does not wrap HTML is not
    // converted on this path, unlike in LoadMapiMessage, which runs it through RtfToHtml.
    if (html.isEmpty()) {
        const QByteArray rtf = RtfOf(p);
        if (IsRtfHtml(rtf))
            html = DecodeRtfHtml(rtf);
    }
    HtmlPart = SplitIntoLines(html);
    if (p.Has(Mapi::PR_INTERNET_MESSAGE_ID))
        Headers.MessageID = ExtractAngleId(p.Text(Mapi::PR_INTERNET_MESSAGE_ID));
    if (p.Has(Mapi::PR_INTERNET_ORGANIZATION))
        Headers.Organization = p.Text(Mapi::PR_INTERNET_ORGANIZATION);
    // Categories are the named property "Keywords", at whatever id this file mapped it to.
    if (const quint16 keywords = message.NamedId(KeywordsName())) {
        // The id is 0 when this message has no such property, and the block is skipped. Values are
        // trimmed before the comparison, so "Work" and " Work " become one category, while "work"
        // stays a second one because the comparison respects case.
        for (const QString &value : BagTexts(p, keywords)) {
            const QString category = value.trimmed();
            if (!category.isEmpty() && !Categories.contains(category))
                Categories.append(category);
        }
    }
    Headers.Priority = PriorityOf(p);
    Headers.SubmitDate.GmtDate = GmtOf(p, Mapi::PR_CLIENT_SUBMIT_TIME);
    Headers.DeliveryDate.GmtDate = GmtOf(p, Mapi::PR_MESSAGE_DELIVERY_TIME);

    for (const TLumMapiPropBag &recipient : message.Recipients) {
        QString name;
        const QString address = RecipientAddress(recipient, name);
        // An entry with neither name nor address carries nothing to show. One with only a name is
        // kept, as it still tells who received the message.
        if (name.isEmpty() && address.isEmpty())
            continue;
        bool cc = false;
        // The recipient's own type decides when it is there. Without it, the name is looked up in
        // the display text for CC; an empty name must be excluded first, because every string
        // contains the empty string.
        if (recipient.Has(Mapi::PR_RECIPIENT_TYPE))
            cc = recipient.Int(Mapi::PR_RECIPIENT_TYPE) == Mapi::MAPI_CC;
        else
            cc = !name.isEmpty() && DisplayCC.contains(name);
        // Blind copies go to To: the model has no list of its own for them.
        AddRecipient(cc ? Headers.CCList : Headers.ToList, name, address);
    }
    for (const TLumMapiAttachmentData &attachment : message.Attachments)
        AddMapiAttachment(attachment, false, depth);
}

// Turns one MAPI attachment into a model attachment, for both readers. Only LoadMapiMessage asks
// for fallback names; with RecurseStorageAt an attachment without a file name keeps an empty one.
void TLumMailMessage::AddMapiAttachment(const TLumMapiAttachmentData &attachment, bool fallbackNames, int depth)
{
    const TLumMapiPropBag &a = attachment.Props;
    auto item = std::make_unique<TLumAttachment>();
    // The top message has depth 0, so embedded messages are opened at depths 1 to 16. One found
    // inside a message at depth 16 is not opened and goes through the plain path below, which
    // stops endless recursion on deeply nested input.
    if (attachment.Embedded && depth < MaxEmbeddedDepth) {
        // The message inside goes on as a message of its own, in MIME, like any forwarded one.
        TLumMailMessage inner;
        // This call comes back to AddMapiAttachment for the inner message's own attachments, so
        // the deepest message is turned into MIME first. EncodeMIMEMessage must run before
        // OutputLines is read, since the attachment bytes are made from those lines.
        inner.LoadMessageData(*attachment.Embedded, depth + 1);
        inner.EncodeMIMEMessage(false);
        item->AttachStream = LinesBytes(inner.OutputLines);
        item->ContentType = MessageRfc822;
        item->MimeTag = MessageRfc822;
        const QString subject = inner.Headers.Subject.trimmed();
        // An inner message with a blank subject is named "message.eml".
        item->FileName = (subject.isEmpty() ? u"message"_s : subject) + u".eml"_s;
        Attachments.Add(std::move(item));
        return;
    }
    item->AttachStream = a.Bytes(Mapi::PR_ATTACH_DATA_BIN);
    item->MimeTag = a.Text(Mapi::PR_ATTACH_MIME_TAG);
    item->ContentType = item->MimeTag;
    item->SetContentID(a.Text(Mapi::PR_ATTACH_CONTENT_ID));
    item->FileName = a.Text(Mapi::PR_ATTACH_LONG_FILENAME);
    if (item->FileName.isEmpty())
        item->FileName = a.Text(Mapi::PR_ATTACH_FILENAME);
    if (fallbackNames && item->FileName.isEmpty()) {
        // A display name may end in a size note. "report.pdf (12.5 KB)" gives "report.pdf": the
        // lookahead leaves the note out of the match and the trim removes the space before it. A
        // display name without such a note does not match and gives no file name.
        static const QRegularExpression sizeNote(u".*(?=\\(\\d+.\\d+ [KM]B\\)$)"_s);
        const QRegularExpressionMatch m = sizeNote.match(a.Text(Mapi::PR_DISPLAY_NAME));
        if (m.hasMatch())
            item->FileName = m.captured(0).trimmed();
        // This takes the outer message's subject, so Headers.Subject has to be filled before the
        // attachments are read.
        if (item->FileName.isEmpty() && item->MimeTag.contains(u"message"_s, Qt::CaseInsensitive))
            item->FileName = Headers.Subject + u".msg"_s;
    }
    // An image the HTML body shows by its content id is an inline image, as in MIME messages.
    if (!item->ContentID().isEmpty() && HtmlPart.join(u'\n').contains(u"cid:" + item->ContentID(), Qt::CaseInsensitive))
        item->AttachmentType = TAttachmentType::atInlineImage;
    Attachments.Add(std::move(item));
}

// Fills the model from a message of the mail-store layer and keeps hold of that message, so that
// SaveAsMSG can later write it out directly. Unlike LoadMSG, it also builds the MIME form and runs
// the bounce check on it. It returns false for a null message or when any step throws.
bool TLumMailMessage::LoadMapiMessage(const std::shared_ptr<TLumMapiMessage> &message, bool withAttachments)
{
    // The argument is a reference and may name the model's own MapiMessage member. The copy keeps
    // the message alive should Clear release that member, and MapiMessage is set again only
    // afterwards.
    const std::shared_ptr<TLumMapiMessage> keep = message;
    Clear();
    if (!keep)
        return false;
    MapiMessage = keep;
    try {
        const TLumMapiPropBag &p = keep->Props();
        Headers.Lines = SplitIntoLines(p.Text(Mapi::PR_TRANSPORT_MESSAGE_HEADERS));
        while (!Headers.Lines.isEmpty() && Headers.Lines.constLast().trimmed().isEmpty())
            Headers.Lines.removeLast();

        const QByteArray rtf = RtfOf(p);
        const QString html = HtmlOf(p);
        QString text = keep->Body();
        // A missing plain body is derived in the order HTML, HTML wrapped in RTF, then plain RTF.
        // With none of them the text stays empty.
        if (text.isEmpty()) {
            // The plain text of the best other body.
            if (!html.isEmpty())
                text = HtmlExtractText(html);
            else if (IsRtfHtml(rtf))
                text = HtmlExtractText(DecodeRtfHtml(rtf));
            else if (!rtf.isEmpty())
                text = RtfToPlainText(rtf);
        }
        TextPart = SplitIntoLines(text);
        QString htmlBody = html;
        // Any readable RTF yields an HTML part when there is no HTML: wrapped HTML is unpacked,
        // other RTF is converted.
        if (htmlBody.isEmpty() && !rtf.isEmpty())
            htmlBody = IsRtfHtml(rtf) ? DecodeRtfHtml(rtf) : RtfToHtml(rtf);
        HtmlPart = SplitIntoLines(htmlBody);
        static const QRegularExpression doctype(u"^<.*doctype.+?>"_s, QRegularExpression::CaseInsensitiveOption);
        if (!HtmlPart.isEmpty() && doctype.match(HtmlPart.constFirst()).hasMatch())
            HtmlPart.removeFirst();

        // With header lines, sender, subject, dates and recipients are left to DecodeHeaders, and
        // the recipient table is not read. The properties serve only messages without such lines,
        // for example ones that never passed through Internet mail.
        if (!Headers.Lines.isEmpty()) {
            Headers.DecodeHeaders();
        } else {
            Headers.Subject = p.Text(Mapi::PR_SUBJECT);
            SetFrom(Headers.From, p.Text(Mapi::PR_SENDER_NAME), GetSenderMapiSMTPAddress(*keep));
            Headers.Organization = p.Text(Mapi::PR_INTERNET_ORGANIZATION);
            Headers.MessageID = ExtractAngleId(p.Text(Mapi::PR_INTERNET_MESSAGE_ID));
            Headers.SubmitDate.GmtDate = GmtOf(p, Mapi::PR_CLIENT_SUBMIT_TIME);
            Headers.DeliveryDate.GmtDate = GmtOf(p, Mapi::PR_MESSAGE_DELIVERY_TIME);
            if (!Headers.SubmitDate.IsSet() && Headers.DeliveryDate.GmtDate > 0)
                Headers.SubmitDate.GmtDate = Headers.DeliveryDate.GmtDate;
            Headers.Priority = PriorityOf(p);
            for (TLumMapiTable table = keep->RecipientTable(); !table.Eof(); table.Next()) {
                QString name;
                const QString address = RecipientAddress(table.Row(), name);
                // A row without any address is one an address book could not resolve.
                if (address.isEmpty())
                    continue;
                // A row without a type counts as To, and each other type goes to the CC list.
                const bool to = table.Row().Int(Mapi::PR_RECIPIENT_TYPE, Mapi::MAPI_TO) == Mapi::MAPI_TO;
                AddRecipient(to ? Headers.ToList : Headers.CCList, name, address);
            }
        }

        if (withAttachments) {
            // The table rows only list the attachments. PR_ATTACH_NUM of a row is the number by
            // which the attachment itself, with its data, is opened.
            for (TLumMapiTable table = keep->AttachmentTable(); !table.Eof(); table.Next())
                AddMapiAttachment(keep->OpenAttachment(int(table.Row().Int(Mapi::PR_ATTACH_NUM))), true, 0);
        }

        // The order matters at the end: the MIME encoding works on the finished parts and fills
        // OutputLines, and the bounce check then reads exactly those lines.
        ParseTextAndHtmlParts();
        NameByContent();
        EncodeMIMEMessage(false);
        BounceCheck->ParseMessage(OutputLines);
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

QString TLumMailMessage::GetSenderMapiSMTPAddress(const TLumMapiMessage &message) const
{
    return SenderAddress(message.Props());
}

// The address comes back unchanged, as there is no address book to look up an SMTP form.
QString TLumMailMessage::GetSMTPX400Address(const QString &address) const
{
    return address;
}

// ---- Writing

void TLumMailMessage::EncodeMAPIMessage(TLumMapiMessage &message, TLumMapiSession *session)
{
    // Recipients resolve from their own addresses, so the session's address book is not asked.
    Q_UNUSED(session)
    EncodeMapiData(message.Data(), 0);
}

// Writes the model into the given message data, calling itself for forwarded messages. Recipients
// and attachments are appended, so the target should start without any. OutputLines serves as the
// working copy of the HTML and is overwritten, while HtmlPart itself is not changed.
void TLumMailMessage::EncodeMapiData(TLumMapiMessageData &message, int depth)
{
    TLumMapiPropBag &p = message.Props;

    const TLumEmailAddress *sender = nullptr;
    // The first valid address wins: From, then ReplyTo, then ReturnPath. With none, the names and
    // addresses are written as empty texts and the address type and SMTP properties are left out.
    for (const TLumEmailAddress *candidate : {&Headers.From, &Headers.ReplyTo, &Headers.ReturnPath}) {
        if (candidate->Valid()) {
            sender = candidate;
            break;
        }
    }
    const QString senderText = sender ? sender->EmailAddress() : QString();
    const QString senderAddress = sender ? sender->Address() : QString();
    p.SetText(Mapi::PR_SENDER_NAME, senderText);
    p.SetText(Mapi::PR_SENT_REPRESENTING_NAME, senderText);
    p.SetText(Mapi::PR_SENDER_EMAIL_ADDRESS, senderAddress);
    p.SetText(Mapi::PR_SENT_REPRESENTING_EMAIL_ADDRESS, senderAddress);
    if (sender) {
        p.SetText(Mapi::PR_SENDER_ADDRTYPE, u"SMTP"_s);
        p.SetText(Mapi::PR_SENT_REPRESENTING_ADDRTYPE, u"SMTP"_s);
        p.SetText(PR_SENDER_SMTP_ADDRESS, senderAddress);
        p.SetText(PR_SENT_REPRESENTING_SMTP_ADDRESS, senderAddress);
    }

    // CC first, then To, as the table was built; every valid entry resolves by its own address.
    QStringList displayTo;
    QStringList displayCc;
    // One lambda serves both lists, and the row id is the table's size before the append, so
    // numbering runs on from one call to the next: two CC entries get 0 and 1, and the first To
    // entry gets 2. Invalid entries are passed over before a number is used, so no gaps arise.
    const auto addRecipients = [&](const TLumEmailList &list, qint64 type, QStringList &display) {
        for (int i = 0; i < list.Count(); ++i) {
            const TLumEmailAddress &entry = list.Items(i);
            if (!entry.Valid())
                continue;
            TLumMapiPropBag r;
            r.SetText(Mapi::PR_DISPLAY_NAME, entry.NameOrAddress());
            r.SetText(Mapi::PR_EMAIL_ADDRESS, entry.Address());
            r.SetText(Mapi::PR_SMTP_ADDRESS, entry.Address());
            r.SetText(Mapi::PR_ADDRTYPE, u"SMTP"_s);
            r.SetInt(Mapi::PR_RECIPIENT_TYPE, type);
            r.SetInt(PR_ROWID, message.Recipients.size());
            r.SetInt(Mapi::PR_OBJECT_TYPE, MAPI_MAILUSER);
            r.SetInt(PR_DISPLAY_TYPE, 0);
            message.Recipients.append(r);
            display.append(entry.NameOrAddress());
        }
    };
    addRecipients(Headers.CCList, Mapi::MAPI_CC, displayCc);
    addRecipients(Headers.ToList, Mapi::MAPI_TO, displayTo);
    p.SetText(Mapi::PR_DISPLAY_TO, displayTo.join(u"; "_s));
    p.SetText(Mapi::PR_DISPLAY_CC, displayCc.join(u"; "_s));

    if (!Headers.Lines.isEmpty())
        p.SetText(Mapi::PR_TRANSPORT_MESSAGE_HEADERS, Headers.Lines.join(u"\r\n"_s) + u"\r\n"_s);
    if (Headers.SubmitDate.IsSet())
        p.SetDateTime(Mapi::PR_CLIENT_SUBMIT_TIME, DateTimeToQDateTime(Headers.SubmitDate.GmtDate));
    if (Headers.DeliveryDate.IsSet())
        p.SetDateTime(Mapi::PR_MESSAGE_DELIVERY_TIME, DateTimeToQDateTime(Headers.DeliveryDate.GmtDate));
    // The id goes through ExtractAngleId before the brackets are added, so that an id already held
    // in brackets does not end up with two pairs.
    if (!Headers.MessageID.isEmpty())
        p.SetText(Mapi::PR_INTERNET_MESSAGE_ID, u'<' + ExtractAngleId(Headers.MessageID) + u'>');
    if (!Headers.Organization.isEmpty())
        p.SetText(Mapi::PR_INTERNET_ORGANIZATION, Headers.Organization);
    p.SetText(Mapi::PR_SUBJECT, Headers.Subject);
    // The type must be multi-valued Unicode text, the form that BagTexts splits back into single
    // categories. MapNamed supplies the id valid in this message.
    if (!Categories.isEmpty())
        p.Set(message.MapNamed(KeywordsName()), Mapi::PT_UNICODE | Mapi::MV_FLAG, QVariantList(Categories.cbegin(), Categories.cend()));

    switch (Headers.Priority) {
    case TMessagePriority::mpriLow:
        p.SetInt(Mapi::PR_IMPORTANCE, 0);
        break;
    case TMessagePriority::mpriNormal:
        p.SetInt(Mapi::PR_IMPORTANCE, 1);
        break;
    case TMessagePriority::mpriHigh:
        p.SetInt(Mapi::PR_IMPORTANCE, 2);
        break;
    default:
        break;
    }

    // This option governs ordinary attachments only. Inline images are written by the next loop
    // whatever its value, because the HTML body refers to them.
    if (SaveOptions.InsertAttachmentsInTarget) {
        for (int i = 0; i < Attachments.Count(); ++i) {
            const TLumAttachment &attachment = Attachments.Attachments(i);
            if (attachment.AttachmentType != TAttachmentType::atAttachment)
                continue;
            if (attachment.ContentType.compare(MessageRfc822, Qt::CaseInsensitive) == 0 && depth < MaxEmbeddedDepth) {
                // A forwarded message goes back in as a message, as the reading side makes it one.
                TLumMailMessage inner;
                // When the bytes do not load as MIME, control falls through and the attachment is
                // stored by value, so the forwarded message is still kept as data. The same
                // happens once the depth limit is reached.
                if (inner.LoadMIMEFromBytes(attachment.AttachStream)) {
                    TLumMapiAttachmentData embedded;
                    embedded.Embedded = std::make_shared<TLumMapiMessageData>();
                    embedded.Embedded->Props.SetText(Mapi::PR_MESSAGE_CLASS, u"IPM.Note"_s);
                    inner.EncodeMapiData(*embedded.Embedded, depth + 1);
                    embedded.Props.SetInt(Mapi::PR_ATTACH_METHOD, Mapi::ATTACH_EMBEDDED_MSG);
                    embedded.Props.SetText(Mapi::PR_DISPLAY_NAME,
                                           inner.Headers.Subject.isEmpty() ? attachment.FileName : inner.Headers.Subject);
                    embedded.Props.SetText(Mapi::PR_ATTACH_MIME_TAG, MessageRfc822);
                    embedded.Props.SetInt(Mapi::PR_RENDERING_POSITION, 0xFFFFFFFF);
                    embedded.Props.SetInt(Mapi::PR_OBJECT_TYPE, MAPI_ATTACH);
                    message.Attachments.append(embedded);
                    continue;
                }
            }
            message.Attachments.append(
                ByValueAttachment(attachment, ReplaceInvalidCharactersFilename(attachment.FileName), false));
        }
    }
    for (int i = 0; i < Attachments.Count(); ++i) {
        const TLumAttachment &attachment = Attachments.Attachments(i);
        if (attachment.AttachmentType == TAttachmentType::atInlineImage)
            message.Attachments.append(ByValueAttachment(attachment, InlineImageName(attachment), true));
    }

    OutputLines = HtmlPart;
    if (SaveOptions.IncludeImagesInTarget && !ImageLinks.isEmpty() && ImagesCache) {
        QString html = HtmlPart.join(u"\r\n"_s);
        for (const QString &link : std::as_const(ImageLinks)) {
            QString cached;
            // The file name taken from the link becomes both the attachment's name and its content
            // id, and the link in the HTML is rewritten to "cid:" plus that name. An image without
            // a name, not in the cache or not readable is skipped, and its link stays as it was.
            const QString name = ExtractFilenameFromUrl(link);
            if (name.isEmpty() || !ImagesCache->GetFilenameFromUrl(link, cached))
                continue;
            QFile file(cached);
            if (!file.open(QIODevice::ReadOnly))
                continue;
            TLumAttachment image;
            image.AttachmentType = TAttachmentType::atInlineImage;
            image.AttachStream = file.readAll();
            image.SetContentID(name);
            message.Attachments.append(ByValueAttachment(image, name, true));
            html.replace(link, u"cid:" + name);
        }
        // Splitting an empty string in Qt gives a list with one empty line, so the empty case is
        // handled apart to keep OutputLines empty.
        OutputLines = html.isEmpty() ? QStringList() : html.split(u"\r\n"_s);
    }

    if (HtmlPart.isEmpty()) {
        if (!TextPart.isEmpty())
            p.SetText(Mapi::PR_BODY, TextPart.join(u"\r\n"_s));
    } else {
        // The HTML as UTF-8 bytes, the form mail programs keep it in. The platform's HTML body
        // setter keeps a plain body beside it; the model's own text is that body here.
        p.SetBytes(Mapi::PR_HTML, OutputLines.join(u"\r\n"_s).toUtf8());
        // The code page goes with the UTF-8 bytes above. Without it HtmlOf would fall back to the
        // bag's code page and could misread letters outside ASCII.
        p.SetInt(Mapi::PR_INTERNET_CPID, CP_UTF8);
        if (!TextPart.isEmpty())
            p.SetText(Mapi::PR_BODY, TextPart.join(u"\r\n"_s));
    }

    // In MAPI the unsent flag marks a draft, so it is cleared and the message is marked as read;
    // other flags already there are kept. With unsent as 8 and read as 1, a value of 8 becomes 1.
    p.SetInt(Mapi::PR_MESSAGE_FLAGS, (p.Int(Mapi::PR_MESSAGE_FLAGS) & ~Mapi::MSGFLAG_UNSENT) | Mapi::MSGFLAG_READ);
}

void TLumMailMessage::SaveAsMSG(const QString &fileName, TSaveResult &result)
{
    try {
        // The stored message is written as it is when neither linked images nor attachments are
        // asked to go into the target. That keeps properties the model does not know. With either
        // option on, a new message is built from the model instead.
        if (MapiMessage && !SaveOptions.IncludeImagesInTarget && !SaveOptions.InsertAttachmentsInTarget) {
            MapiMessage->SaveToFile(fileName);
            return;
        }
        // A message in memory takes the place of the drafts folder's temporary message, so no
        // profile needs logging on to and nothing is left to delete afterwards.
        TLumMapiMessage message;
        message.Props().SetText(Mapi::PR_MESSAGE_CLASS, u"IPM.Note"_s);
        EncodeMAPIMessage(message, MapiSession);
        message.SaveChanges();
        message.SaveToFile(fileName);
        // Writing the file gives it the current time, so the message's submit date is put on it
        // only after the save.
        ChangeDateToFile(fileName, DateTimeToQDateTime(Headers.SubmitDate.GmtDate));
    } catch (const ELumError &e) {
        // Handlers are tried in order, so ELumError stands first to have its own message text
        // used; other exceptions only offer what().
        result.Status = TSaveStatus::ssError;
        result.ErrorMessage = e.Message();
    } catch (const std::exception &e) {
        result.Status = TSaveStatus::ssError;
        result.ErrorMessage = QString::fromUtf8(e.what());
    }
}

} // namespace Lum
