#include "uLumBounceCheck.h"

#include "uLumAnsi.h"
#include "uLumBounceCheck_p.h"
#include "uLumGMime_p.h"
#include "uLumHeaders.h"
#include "uLumRegEx.h"
#include "uLumSubsFiles.h"

#include <gmime/gmime.h>

#include <memory>

using namespace Qt::StringLiterals;

namespace Lum {

namespace {

// Rows: code "^" class "^" description (kept as it stands, leading blanks included).
const char16_t *const RfcCodeRows[] = {
    u"5.0.0^h^Address does not exist",
    u"5.1.0^h^Other address status",
    u"5.1.1^h^Bad destination mailbox address",
    u"5.1.2^h^Bad destination system address",
    u"5.1.3^h^Bad destination mailbox address syntax",
    u"5.1.4^h^Destination mailbox address ambiguous",
    u"5.1.5^h^Destination mailbox address invalid (source: Microsoft)",
    u"5.1.6^h^Mailbox has moved",
    u"5.1.7^h^Bad sender's mailbox address syntax",
    u"5.1.8^h^Bad sender's system address",
    u"5.2.0^h^Other or undefined mailbox status",
    u"5.2.1^h^Mailbox disabled, not accepting messages",
    u"5.2.2^f^Mailbox full",
    u"5.2.3^l^Message length exceeds administrative limit.",
    u"5.2.4^h^Mailing list expansion problem",
    u"5.3.0^h^Other or undefined mail system status",
    u"5.3.1^s^Mail system full",
    u"5.3.2^h^System not accepting network messages",
    u"5.3.3^h^System not capable of selected features",
    u"5.3.4^l^Message too big for system",
    u"5.3.5^h^System incorrectly configured",
    u"5.4.0^h^Other or undefined network or routing status",
    u"5.4.1^h^No answer from host",
    u"5.4.2^h^Bad connection",
    u"5.4.3^h^Routing server failure",
    u"5.4.4^h^Unable to route",
    u"5.4.5^h^Network congestion",
    u"5.4.6^h^Routing loop detected",
    u"5.4.7^h^Delivery time expired",
    u"5.4.8^h^Loop detected, check recipient policy. (Source: Microsoft)",
    u"5.5.0^h^Other or undefined protocol status",
    u"5.5.1^h^Invalid command",
    u"5.5.2^h^Syntax error",
    u"5.5.3^h^Too many recipients",
    u"5.5.4^h^Invalid command arguments",
    u"5.5.5^h^Wrong protocol version",
    u"5.6.0^b^Other or undefined media error",
    u"5.6.1^b^Media not supported",
    u"5.6.2^h^Conversion required and prohibited",
    u"5.6.3^h^Conversion required but not supported",
    u"5.6.4^h^Conversion with loss performed",
    u"5.6.5^h^Conversion failed",
    u"5.7.0^h^Other or undefined security status",
    u"5.7.1^b^Delivery not authorized, message refused",
    u"5.7.2^h^Mailing list expansion prohibited",
    u"5.7.3^h^Security conversion required but not possible",
    u"5.7.4^h^Security features not supported",
    u"5.7.5^b^Cryptographic failure",
    u"5.7.6^b^Cryptographic algorithm not supported",
    u"5.7.7^b^Message integrity failure",
    u"4.0.0^s^Other undefined status",
    u"4.1.0^s^Other address status",
    u"4.1.4^s^Destination mailbox address ambiguous",
    u"4.1.5^s^Destination mailbox address valid",
    u"4.1.7^s^Bad sender's mailbox address syntax",
    u"4.1.8^s^Bad sender's system address",
    u"4.2.0^s^Other or undefined mailbox status",
    u"4.2.1^s^Mailbox disabled, not accepting messages",
    u"4.2.2^f^Mailbox full",
    u"4.2.4^s^Mailing list expansion problem",
    u"4.3.0^s^Other or undefined mail system status",
    u"4.3.1^s^Mail system full",
    u"4.3.2^s^System not accepting network messages",
    u"4.3.3^s^System not capable of selected features",
    u"4.3.5^s^System incorrectly configured",
    u"4.4.0^s^Other or undefined network or routing status",
    u"4.4.1^s^No answer from host",
    u"4.4.2^s^Bad connection",
    u"4.4.3^s^Routing server failure",
    u"4.4.4^s^Unable to route",
    u"4.4.5^s^Network congestion",
    u"4.4.6^s^Routing loop detected",
    u"4.4.7^s^Delivery time expired",
    u"4.5.0^s^Other or undefined protocol status",
    u"4.5.3^s^Too many recipients",
    u"4.5.5^s^Wrong protocol version",
    u"4.6.0^s^Other or undefined media error",
    u"4.6.2^s^Conversion required and prohibited",
    u"4.6.3^s^Conversion required but not supported",
    u"4.6.4^s^Conversion with loss performed",
    u"4.6.5^s^Conversion failed",
    u"4.7.0^s^Other or undefined security status",
    u"4.7.5^s^Cryptographic failure",
    u"4.7.6^s^Cryptographic algorithm not supported",
    u"4.7.7^s^Message integrity failure",
};

const char16_t *const SmtpCodeRows[] = {
    u"211^k^System status, or system help reply",
    u"214^k^Help message",
    u"220^k^ Service ready",
    u"221^k^ Service closing transmission channel",
    u"250^k^Requested mail action okay, completed",
    u"251^k^User not local; will forward to",
    u"252^k^Cannot VRFY user, but will accept message and attempt delivery",
    u"354^k^Start mail input; end with .",
    u"421^s^ Service not available, closing transmission channel.",
    u"450^s^Requested mail action not taken: mailbox unavailable.",
    u"451^s^Requested action aborted: server error.",
    u"452^s^Requested action not taken: insufficient system storage",
    u"500^h^Syntax error, command unrecognized.",
    u"501^h^Syntax error in parameters or arguments.",
    u"502^h^Command not implemented.",
    u"503^h^Bad sequence of commands.",
    u"504^h^Command parameter not implemented.",
    u"550^h^Mailbox unavailable.",
    u"551^h^User not local to the server.",
    u"552^f^Action aborted due to exceeded storage allocation.",
    u"553^h^Requested action not taken: mailbox name invalid",
    u"554^h^Transaction failed for some unstated reason.",
};

// The first status code anywhere in a report part; the last dot is escaped too, so that
// "5.1x1" is no code.
const QString EnhancedCodePattern = uR"(\s([245]\.\d{1,3}\.\d{1,3}))"_s;
// A status code at the start of a Status field's value.
const QString StatusValuePattern = uR"(^[245]\.\d{1,3}\.\d{1,3})"_s;
const QString SmtpSpanPattern = uR"((SMTP\serror|RCPT\sTO:).*\s([245]\d\d)\s)"_s;
const QString SmtpCodePattern = uR"(\s([245]\d\d))"_s;
// The domain stops at blanks and at the characters that delimit an address in report text
// ("<a@b.com>: 550 5.1.1 ..."); a domain that ran on to the last dot of the line would carry
// the rest of the line into the exported recipient.
const QString RecipientPattern = uR"(\b[A-Z0-9._%+-]+@[^\s<>()\[\]",;:]+\.[A-Z0-9]+\b)"_s;

const QString DeliveryStatusType = u"message/delivery-status"_s;
const QString DispositionNotificationType = u"message/disposition-notification"_s;
const QString TextPlainType = u"text/plain"_s;
const QString ReturnedMessageType = u"message/rfc822"_s;

// Deeper nesting than any real report has; a crafted message stops here instead of the stack.
constexpr int MaxPartDepth = 64;

TArrayBounceCodes BuildTable(const char16_t *const *rows, std::size_t count)
{
    TArrayBounceCodes table;
    table.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const QString row = QString::fromUtf16(rows[i]);
        const qsizetype caret = row.indexOf(u'^');
        table.push_back({row.left(caret), row.mid(caret + 1, 1), row.mid(caret + 3)});
    }
    return table;
}

// The text a line list holds: each line followed by CR LF.
QString JoinLines(const QStringList &lines)
{
    QString text;
    for (const QString &line : lines)
        text += line + u"\r\n"_s;
    return text;
}

// ---- Reading the parts of a raw message with GMime

struct TGObjectUnref
{
    void operator()(void *object) const { g_object_unref(object); }
};
template<typename T> using TGPtr = std::unique_ptr<T, TGObjectUnref>;

QString MimeTypeOf(GMimeObject *object)
{
    gchar *type = g_mime_content_type_get_mime_type(g_mime_object_get_content_type(object));
    const QString text = QString::fromLatin1(type);
    g_free(type);
    return text;
}

QByteArray StreamBytes(GMimeStream *stream)
{
    GByteArray *bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream));
    return QByteArray(reinterpret_cast<const char *>(bytes->data), static_cast<qsizetype>(bytes->len));
}

// The decoded lines of a leaf part, or the whole text of an attached message. A text part is
// converted from its charset by GMime; other parts are read one character a byte.
QStringList PartLines(GMimeObject *object)
{
    if (GMIME_IS_MESSAGE_PART(object)) {
        GMimeMessage *inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
        if (!inner)
            return {};
        TGPtr<GMimeStream> out(g_mime_stream_mem_new());
        g_mime_object_write_to_stream(GMIME_OBJECT(inner), nullptr, out.get());
        return SplitIntoLines(FromAnsi(StreamBytes(out.get())));
    }
    if (GMIME_IS_TEXT_PART(object)) {
        // Null when the charset cannot be converted: the bytes below are read instead.
        if (gchar *text = g_mime_text_part_get_text(GMIME_TEXT_PART(object))) {
            const QString result = QString::fromUtf8(text);
            g_free(text);
            return SplitIntoLines(result);
        }
    }
    if (!GMIME_IS_PART(object))
        return {};
    GMimeDataWrapper *content = g_mime_part_get_content(GMIME_PART(object));
    if (!content)
        return {};
    TGPtr<GMimeStream> out(g_mime_stream_mem_new());
    g_mime_data_wrapper_write_to_stream(content, out.get());
    return SplitIntoLines(FromAnsi(StreamBytes(out.get())));
}

// The first part of each type the classifier reads; its lines are made only for the parts the
// classification reads, since most messages are no report and an attached message would
// otherwise be written out again.
struct TBounceObjects
{
    GMimeObject *DeliveryStatus = nullptr;
    GMimeObject *DispositionNotification = nullptr;
    GMimeObject *TextPlain = nullptr;
    GMimeObject *ReturnedMessage = nullptr;
};

// Content types compare without regard to case (RFC 2045): "Message/Delivery-Status" is the same
// type, and a report written that way is still a report.
void TakeIfFirst(GMimeObject *&slot, const QString &type, const QString &wanted, GMimeObject *object)
{
    if (!slot && type.startsWith(wanted, Qt::CaseInsensitive))
        slot = object;
}

void TakeAllIfFirst(TBounceObjects &parts, GMimeObject *object)
{
    const QString type = MimeTypeOf(object);
    TakeIfFirst(parts.DeliveryStatus, type, DeliveryStatusType, object);
    TakeIfFirst(parts.DispositionNotification, type, DispositionNotificationType, object);
    TakeIfFirst(parts.TextPlain, type, TextPlainType, object);
    TakeIfFirst(parts.ReturnedMessage, type, ReturnedMessageType, object);
}

void CollectParts(GMimeMultipart *multipart, TBounceObjects &parts, int depth)
{
    if (depth > MaxPartDepth)
        return;
    const int count = g_mime_multipart_get_count(multipart);
    for (int i = 0; i < count; ++i) {
        GMimeObject *part = g_mime_multipart_get_part(multipart, i);
        TakeAllIfFirst(parts, part);
        // An attached message is one part: its own text parts are not the report's.
        if (GMIME_IS_MULTIPART(part))
            CollectParts(GMIME_MULTIPART(part), parts, depth + 1);
    }
}

} // namespace

TLumBounceCheck::TLumBounceCheck()
    : RfcCodes(BuildTable(RfcCodeRows, std::size(RfcCodeRows)))
    , SmtpCodes(BuildTable(SmtpCodeRows, std::size(SmtpCodeRows)))
{}

void TLumBounceCheck::Clear()
{
    BounceType = TBounceType::btNone;
    BounceCode.clear();
    Description.clear();
    Recipient.clear();
}

bool TLumBounceCheck::ParseMessage(const QStringList &MessageLines)
{
    Clear();
    Lines.clear();
    QByteArray data;
    for (const QString &line : MessageLines) {
        data += ToAnsi(line);
        data += "\r\n";
    }
    EnsureGMimeInitialized();
    TGPtr<GMimeStream> stream(
        g_mime_stream_mem_new_with_buffer(data.constData(), static_cast<gsize>(data.size())));
    TGPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
    TGPtr<GMimeMessage> message(g_mime_parser_construct_message(parser.get(), nullptr));
    if (!message)
        return false;
    return ParseBounceMessage(*this, message.get());
}

bool ParseBounceMessage(TLumBounceCheck &check, GMimeMessage *message)
{
    check.Clear();
    check.Lines.clear();
    GMimeObject *body = g_mime_message_get_mime_part(message);
    if (!body)
        return false;

    TBounceObjects objects;
    if (GMIME_IS_MULTIPART(body)) {
        CollectParts(GMIME_MULTIPART(body), objects, 0);
    } else {
        // A single-part message: its own body stands for the part of its type.
        TakeAllIfFirst(objects, body);
    }
    // Only the first report part of the order ParseParts reads them in is read.
    TBounceParts parts;
    if (objects.DeliveryStatus)
        parts.DeliveryStatus = PartLines(objects.DeliveryStatus);
    else if (objects.DispositionNotification)
        parts.DispositionNotification = PartLines(objects.DispositionNotification);
    else if (objects.TextPlain)
        parts.TextPlain = PartLines(objects.TextPlain);
    return check.ParseParts(parts, [&objects]() -> std::optional<QStringList> {
        if (!objects.ReturnedMessage)
            return std::nullopt;
        return PartLines(objects.ReturnedMessage);
    });
}

bool TLumBounceCheck::ParseParts(const TBounceParts &Parts)
{
    return ParseParts(Parts, [&Parts] { return Parts.ReturnedMessage; });
}

bool TLumBounceCheck::ParseParts(const TBounceParts &Parts,
                                 const std::function<std::optional<QStringList>()> &returnedMessage)
{
    Clear();
    Lines.clear();
    bool found = false;
    if (Parts.DeliveryStatus) {
        Lines = *Parts.DeliveryStatus;
        found = ScanRfc1893(Lines);
    } else if (Parts.DispositionNotification) {
        Lines = *Parts.DispositionNotification;
        found = ScanRfc1893(Lines);
    } else if (Parts.TextPlain) {
        Lines = *Parts.TextPlain;
        found = ScanRfc2821(Lines);
    }
    std::optional<QStringList> returned;
    if (found && Recipient.isEmpty() && (returned = returnedMessage())) {
        Lines = *returned;
        TLumHeaders headers;
        headers.LoadHeaderLinesFromMimeBody(Lines);
        headers.DecodeHeaders();
        Recipient = headers.ToList.FirstAddress();
    }
    return BounceType == TBounceType::btHardBounce || BounceType == TBounceType::btSoftBounce;
}

bool TLumBounceCheck::ScanRfc1893(const QStringList &PartLines)
{
    // The Status field names the outcome. A code-like token met earlier in the part (an address
    // "Remote-MTA: dns; 4.2.2.1", a date " 5.12.2015") is no status; only a part without a
    // Status field is searched as a whole.
    QString code;
    for (const QString &line : PartLines) {
        const QString field = TrimControls(line);
        if (field.startsWith(u"status:"_s, Qt::CaseInsensitive)) {
            code = RegExMatch(field.mid(7), StatusValuePattern, false, false, false);
            break;
        }
    }
    if (code.isEmpty())
        code = TrimControls(RegExMatch(JoinLines(PartLines), EnhancedCodePattern, false, false, false));
    if (code.isEmpty() || !SearchRfcTable(code, RfcCodes))
        return false;
    for (const QString &line : PartLines) {
        const QString field = TrimControls(line);
        if (field.startsWith(u"final-recipient:"_s, Qt::CaseInsensitive)
            || field.startsWith(u"original-recipient:"_s, Qt::CaseInsensitive)) {
            Recipient = RegExMatch(line, RecipientPattern, false, true, false);
            break;
        }
    }
    return true;
}

bool TLumBounceCheck::ScanRfc2821(const QStringList &PartLines)
{
    const QString span = RegExMatch(JoinLines(PartLines), SmtpSpanPattern, true, true, true);
    if (span.isEmpty())
        return false;
    const QString code = TrimControls(RegExMatch(span, SmtpCodePattern, false, false, false));
    const bool found = SearchRfcTable(code, SmtpCodes);
    Recipient = RegExMatch(span, RecipientPattern, false, true, false);
    return found;
}

bool TLumBounceCheck::SearchRfcTable(const QString &Code, const TArrayBounceCodes &Table)
{
    for (const TBounceCode &row : Table) {
        if (row.Code != Code)
            continue;
        BounceCode = row.Code;
        const QString &c = row.BounceClass;
        if (c == u"h")
            BounceType = TBounceType::btHardBounce;
        else if (c == u"s" || c == u"f" || c == u"u")
            BounceType = TBounceType::btSoftBounce;
        else if (c == u"k")
            BounceType = TBounceType::btMdnReceipt;
        else if (row.Code.startsWith(u'5'))
            BounceType = TBounceType::btHardBounce;

        QString word;
        switch (BounceType) {
        case TBounceType::btHardBounce:
            word = u"HardBounce"_s;
            break;
        case TBounceType::btSoftBounce:
            word = u"SoftBounce"_s;
            break;
        case TBounceType::btMdnReceipt:
            word = u"Mdnreceipt"_s;
            break;
        case TBounceType::btNone:
            break;
        }
        Description
            = word.isEmpty() ? row.Description : u"%1 (%2): %3"_s.arg(word, row.Code, row.Description);
        return true;
    }
    return false;
}

} // namespace Lum
