// The two alternative decoders of the message model, over the same GMime tree as the main one
// (uLumMailMessageDecode.cpp) but with their own rules for what becomes a body or a file.
#include "uLumMailMessage.h"

#include "uLumAnsi.h"
#include "uLumGMime_p.h"
#include "uLumMailMessageDecode_p.h"
#include "uLumMimePartRef_p.h"
#include "uLumSubsFileNames.h"
#include "uLumSubsFiles.h"
#include "uLumUUencoded.h"

#include <gmime/gmime.h>

#include <vector>

using namespace Qt::StringLiterals;

namespace Lum {

namespace {

// EnsureGMimeInitialized has to run before the first GMime call. The result can be null, and
// DecodeMimeIndy tests for that before it asks for the body.
TGPtr<GMimeMessage> ParseMessage(const QByteArray &mime)
{
    EnsureGMimeInitialized();
    TGPtr<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(mime.constData(), gsize(mime.size())));
    TGPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
    return TGPtr<GMimeMessage>(g_mime_parser_construct_message(parser.get(), nullptr));
}

// Writes the object out as message source, headers included and transfer encodings left as they
// are, in contrast to LeafBytes, which yields the decoded content alone.
QByteArray WrittenBytes(GMimeObject *object)
{
    TGPtr<GMimeStream> out(g_mime_stream_mem_new());
    g_mime_object_write_to_stream(object, nullptr, out.get());
    return StreamBytes(out.get());
}

// The decoded content of a leaf part; a container holds none of its own.
QByteArray LeafBytes(GMimeObject *object)
{
    return GMIME_IS_PART(object) ? PartContent(GMIME_PART(object)).Bytes : QByteArray();
}

// Text of a part's content in the charset its Content-Type names.
QString LeafText(GMimeObject *object, const QByteArray &bytes)
{
    TCharsetTrouble trouble;
    // A null object, which Entity returns for a message without a body, is accepted here and
    // simply means that no charset is known.
    const char *charset = object ? g_mime_object_get_content_type_parameter(object, "charset") : nullptr;
    return BytesToText(bytes, charset, trouble);
}

// "application/pdf" gives "pdf". Without a slash indexOf returns -1, so mid starts at 0 and the
// whole string comes back.
QString TypeAfterSlash(const QString &mimeType)
{
    return mimeType.mid(mimeType.indexOf(u'/') + 1);
}

// Both the opening and the closing tag must be present, in lower case. A fragment such as
// "<b>hi</b>" therefore stays plain text.
bool LooksLikeHtml(const QString &text)
{
    return text.contains(u"<html") && text.contains(u"</html>");
}

// ---- The part tree: a message stands for its body entity, whose sub-parts are its own

GMimeObject *Entity(GMimeObject *object)
{
    // A message without a body gives null here, so callers must test the result before handing it
    // to GMime.
    if (object && GMIME_IS_MESSAGE(object))
        return g_mime_message_get_mime_part(GMIME_MESSAGE(object));
    return object;
}

// Returns the direct children one level down; CheckMimePart does the recursion. A message whose
// body is multipart yields the parts of that multipart, so the multipart is not a node of its own.
// A message/rfc822 part yields one child, the message inside it. The pointers are borrowed from
// the tree and are valid only while its owning message lives.
std::vector<GMimeObject *> SubParts(GMimeObject *object)
{
    std::vector<GMimeObject *> parts;
    GMimeObject *entity = Entity(object);
    if (entity && GMIME_IS_MULTIPART(entity)) {
        GMimeMultipart *multipart = GMIME_MULTIPART(entity);
        const int count = g_mime_multipart_get_count(multipart);
        for (int i = 0; i < count; ++i)
            parts.push_back(g_mime_multipart_get_part(multipart, i));
    } else if (entity && GMIME_IS_MESSAGE_PART(entity)) {
        // An attached part may hold no parsed message; it then has no children and is treated as a
        // leaf.
        if (GMimeMessage *inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(entity)))
            parts.push_back(GMIME_OBJECT(inner));
    }
    return parts;
}

// A message without a body reads as an empty text, as a part without Content-Type does.
QString TreeMimeType(GMimeObject *object)
{
    GMimeObject *entity = Entity(object);
    return entity ? MimeTypeOf(entity) : u"text/plain"_s;
}

// "message/rfc822" gives "message". Without a slash left(-1) returns the whole string.
QString PrimaryType(GMimeObject *object)
{
    const QString type = TreeMimeType(object);
    return type.left(type.indexOf(u'/'));
}

// For a message with a single-part body this is the decoded body. Multiparts and message/rfc822
// parts give an empty array, because LeafBytes reads leaf parts alone.
QByteArray TreeBytes(GMimeObject *object)
{
    GMimeObject *entity = Entity(object);
    return entity ? LeafBytes(entity) : QByteArray();
}

QString TreeFileName(GMimeObject *object)
{
    GMimeObject *entity = Entity(object);
    return entity ? PartFileName(entity) : QString();
}

QString TreeContentId(GMimeObject *object)
{
    GMimeObject *entity = Entity(object);
    return entity ? Utf8(g_mime_object_get_content_id(entity)) : QString();
}

// ---- Part names of the decoder over the message and its flat part list

// Files (a file name, an attachment disposition or an attached message) against text parts.
bool IsAttachmentPart(GMimeObject *object)
{
    return GMIME_IS_MESSAGE_PART(object) || IsAttachmentDisposition(object)
        || !PartFileName(object).isEmpty();
}

// The subtype itself becomes the name when neither case applies, so "image/png" is stored as
// "png", without a dot.
QString AttachmentPartFallbackName(const QString &mimeType)
{
    if (mimeType == u"text/plain")
        return u"report.txt"_s;
    if (mimeType.startsWith(u"message"))
        return u"message.txt"_s;
    return TypeAfterSlash(mimeType);
}

// The "plain" test comes first; a type matching neither test gets its subtype plus an extension,
// so "text/calendar" becomes "calendar.txt".
QString TextPartFallbackName(const QString &mimeType)
{
    if (mimeType.contains(u"plain"))
        return u"report.txt"_s;
    if (mimeType.contains(u"rfc822-headers"))
        return u"rfc822-headers.eml"_s;
    return TypeAfterSlash(mimeType) + u".txt"_s;
}

} // namespace

// A blank line ends a header block, so one at the very start would make the parser take the real
// headers for body text. m_message owns the tree that the part references point into and must
// outlive them.
TLumMimeTree::TLumMimeTree(const QByteArray &mime)
    : m_message(ParseMessage(WithoutLeadingBlankLines(mime)))
{}

// ---- Over the message and its flat part list

void TLumMailMessage::DecodeMimeIndy(const QStringList &lines)
{
    // The header loader gets a copy, so that lines is still complete when the MIME text is built
    // from it below.
    QStringList headerLines = lines;
    Headers.LoadHeaderLinesFromMimeBody(headerLines);
    Headers.DecodeHeaders();

    QByteArray mime;
    for (const QString &line : lines)
        mime += ToAnsi(line) + "\r\n";
    // This pointer owns the whole tree. The raw object pointers used below are borrowed from it
    // and must not be kept beyond this method.
    const TGPtr<GMimeMessage> message = ParseMessage(WithoutLeadingBlankLines(mime));
    GMimeObject *body = message ? g_mime_message_get_mime_part(message.get()) : nullptr;
    if (!body)
        return;

    auto addAttachment = [this](GMimeObject *object, bool attachmentPart) {
        const QString type = MimeTypeOf(object);
        QByteArray bytes;
        // LeafBytes is empty for an attached message, so the inner message is written out with its
        // own headers instead.
        if (GMIME_IS_MESSAGE_PART(object)) {
            if (GMimeMessage *inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object)))
                bytes = WrittenBytes(GMIME_OBJECT(inner));
        } else {
            bytes = LeafBytes(object);
        }
        // A real attachment is dropped only when it has no bytes at all, while an unnamed part of
        // another type is also dropped when its text is just white space. Three spaces are thus
        // kept as a file but not as a leftover text part.
        if (attachmentPart ? bytes.isEmpty() : LeafText(object, bytes).trimmed().isEmpty())
            return;
        auto attachment = std::make_unique<TLumAttachment>();
        attachment->FileName = ReplaceInvalidCharactersFilename(PartFileName(object));
        if (attachment->FileName.isEmpty())
            attachment->FileName
                = attachmentPart ? AttachmentPartFallbackName(type) : TextPartFallbackName(type);
        attachment->ContentType = type;
        attachment->AttachStream = bytes;
        attachment->SetContentID(Utf8(g_mime_object_get_content_id(object)));
        Attachments.Add(std::move(attachment));
    };

    QString bodyText;
    if (GMIME_IS_MULTIPART(body)) {
        // Nested multiparts are flattened into one list of parts, in order.
        std::vector<GMimeObject *> pending{body};
        while (!pending.empty()) {
            GMimeObject *object = pending.front();
            pending.erase(pending.begin());
            if (GMIME_IS_MULTIPART(object)) {
                const std::vector<GMimeObject *> children = SubParts(object);
                // Children go to the front to keep document order. With a mixed part holding an
                // alternative (a, b) and then c, the list goes from [alternative, c] to [a, b, c].
                pending.insert(pending.begin(), children.begin(), children.end());
                continue;
            }
            // This test must precede the type tests: a text/html part with a file name is a file
            // here and does not become the body.
            if (IsAttachmentPart(object)) {
                addAttachment(object, true);
                continue;
            }
            const QString type = MimeTypeOf(object);
            // A later part of the same kind replaces an earlier one, whereas
            // CheckMimePartForTextHtml keeps the first.
            if (type.contains(u"html"))
                HtmlPart = SplitIntoLines(LeafText(object, LeafBytes(object)));
            else if (type.contains(u"plain"))
                TextPart = SplitIntoLines(LeafText(object, LeafBytes(object)));
            else
                addAttachment(object, false);
        }
        // The text before the first boundary is the body of a multipart message.
        TCharsetTrouble trouble;
        // Without a prologue the pointer is null, which makes an empty array, and the fallback at
        // the end then has nothing to show.
        bodyText = BytesToText(QByteArray(g_mime_multipart_get_prologue(GMIME_MULTIPART(body))), {}, trouble);
    } else {
        bodyText
            = GMIME_IS_MESSAGE_PART(body) ? FromAnsi(WrittenBytes(body)) : LeafText(body, LeafBytes(body));
        // Without MIME-Version the message is plain RFC 822 text, whatever GMime assumes its type.
        if (g_mime_object_get_header(GMIME_OBJECT(message.get()), "MIME-Version")) {
            const QString type = MimeTypeOf(body);
            if (type.contains(u"html"))
                HtmlPart = SplitIntoLines(bodyText);
            else if (type.contains(u"plain"))
                TextPart = SplitIntoLines(bodyText);
        }
    }

    // Reached with text when no part supplied a body. A multipart holding just files, with "This
    // is a multi-part message" before its first boundary, shows that sentence as its text.
    if (TextPart.isEmpty() && HtmlPart.isEmpty() && !bodyText.isEmpty()) {
        if (LooksLikeHtml(bodyText))
            HtmlPart = SplitIntoLines(bodyText);
        else
            TextPart = SplitIntoLines(bodyText);
    }
}

// ---- Over a part tree

bool TLumMailMessage::CheckMimePart(const TLumMimePartRef &part, const TLumMimePartRef *parent)
{
    const std::vector<GMimeObject *> subParts = SubParts(part.Object);
    // The text check runs before the attachment check, so the first plain part, if named
    // "notes.txt" and placed below a parent, can become both the body and an attachment.
    CheckMimePartForTextHtml(part);
    if (!subParts.empty()) {
        bool result = false;
        for (GMimeObject *subPart : subParts)
            result = CheckMimePart(TLumMimePartRef{subPart}, &part);
        return result;
    }
    // Only nodes without sub-parts get this far. An attached message with a filled multipart body
    // is walked into, and its parts are judged one by one, instead of being stored as one file.
    return CheckMimePartForAttachments(part, parent) || CheckMimePartForTextHtml(part);
}

bool TLumMailMessage::CheckMimePartForAttachments(const TLumMimePartRef &part, const TLumMimePartRef *parent)
{
    // A node without a parent is the message itself or a lone part and is left to the text check,
    // even if it carries a file name.
    if (!parent)
        return false;
    const QByteArray bytes = TreeBytes(part.Object);
    const QString uuName = GetUUEncodedAttachmentName(bytes);
    const bool messageParent = PrimaryType(parent->Object) == u"message";
    QString name = TreeFileName(part.Object);
    const bool parentHoldsFile = !GetUUEncodedAttachmentName(TreeBytes(parent->Object)).isEmpty();
    // An attachment disposition is not consulted here, unlike in IsAttachmentPart; a name, a
    // uuencoded block or a message parent is what makes a file.
    if (!parentHoldsFile && !messageParent && uuName.isEmpty() && name.isEmpty())
        return false;

    // Below a message parent the name is sought in turn from the part, the parent, the subject and
    // a fixed default. An attached message with the subject "Budget" and no file names becomes
    // "Budget.eml".
    if (name.isEmpty() && messageParent) {
        name = TreeFileName(parent->Object);
        if (name.isEmpty() && GMIME_IS_MESSAGE(part.Object)) {
            const QString subject = Utf8(g_mime_message_get_subject(GMIME_MESSAGE(part.Object)));
            if (!subject.isEmpty())
                name = ReplaceInvalidCharactersFilename(subject) + u".eml"_s;
        }
        if (name.isEmpty()) {
            name = u"ATT.dat"_s;
            // Each try numbers the base name afresh, not the previous try, so numbers do not pile
            // up, and the loop ends at the first name not yet in Attachments.
            for (int number = 1; Attachments.IndexOf(name) >= 0; ++number)
                name = FullFilenameWithNumberLengthLimited(u"ATT.dat"_s, number, 260);
        }
    }
    // Below a message parent the name is already set by now, so the uuencoded name serves the
    // remaining parts that have no name of their own.
    if (name.isEmpty())
        name = uuName;

    // An attached message is kept whole, headers and all, so that it opens as a message file.
    const QByteArray content = GMIME_IS_MESSAGE(part.Object) ? WrittenBytes(part.Object) : bytes;
    // There is no test for empty content as in DecodeMimeIndy, so a named part without bytes is
    // still listed.
    auto attachment = std::make_unique<TLumAttachment>();
    attachment->FileName = ReplaceInvalidCharactersFilename(name);
    attachment->ContentType = TreeMimeType(part.Object);
    CheckSaveUUEncodedAttachmentToStream(content, attachment->AttachStream);
    attachment->SetContentID(TreeContentId(part.Object));
    Attachments.Add(std::move(attachment));
    return true;
}

bool TLumMailMessage::CheckMimePartForTextHtml(const TLumMimePartRef &part)
{
    // Upper-casing makes the comparison ignore case. The type must match exactly, where
    // DecodeMimeIndy accepts any type containing "html" or "plain".
    const QString type = TreeMimeType(part.Object).toUpper();
    const bool html = type == u"TEXT/HTML";
    if (!html && type != u"TEXT/PLAIN")
        return false;
    // The first part of a kind wins; once its body is filled, later ones are refused and left
    // unread.
    if (html ? !HtmlPart.isEmpty() : !TextPart.isEmpty())
        return false;

    const QByteArray bytes = TreeBytes(part.Object);
    // With a uuencoded block inside, the text comes from the helper and the charset parameter is
    // not used. Otherwise the charset is read from the entity, the same object the bytes came
    // from.
    const QString text = GetUUEncodedAttachmentName(bytes).isEmpty() ? LeafText(Entity(part.Object), bytes)
                                                                     : GetCheckUUEncodedAttachmentText(bytes);
    if (html) {
        HtmlPart = SplitIntoLines(text);
        return true;
    }
    // A plain part that really holds HTML moves to HtmlPart, replacing what was there. TextPart
    // stays empty, so a later plain part can still fill it, and false reports that no plain text
    // was taken.
    if (LooksLikeHtml(text)) {
        HtmlPart = SplitIntoLines(text);
        TextPart.clear();
        return false;
    }
    TextPart = SplitIntoLines(text);
    return true;
}

} // namespace Lum
