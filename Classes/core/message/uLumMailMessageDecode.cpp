// MIME decoding of the message model: the GMime tree of the raw message becomes the bodies and
// attachments. S/MIME decryption is in uLumSMime.cpp.
#include "uLumAnsi.h"
#include "uLumBounceCheck_p.h"
#include "uLumGMime_p.h"
#include "uLumIPToCountry.h"
#include "uLumMailMessage.h"
#include "uLumMailMessageDecode_p.h"
#include "uLumSMime_p.h"
#include "uLumSubsFileNames.h"
#include "uLumSubsFiles.h"
#include "uLumUUencoded.h"

#include <QSet>
#include <QUtf8StringView>

#include <gmime/gmime.h>

#include <algorithm>
#include <array>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#include <cerrno>
#include <memory>

using namespace Qt::StringLiterals;

namespace Lum {

QByteArray StreamBytes(GMimeStream *stream)
{
    GByteArray *bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream));
    return QByteArray(reinterpret_cast<const char *>(bytes->data), qsizetype(bytes->len));
}

QString Utf8(const char *text)
{
    return QString::fromUtf8(text ? text : "");
}

QString MimeTypeOf(GMimeObject *object)
{
    gchar *type = g_mime_content_type_get_mime_type(g_mime_object_get_content_type(object));
    const QString text = QString::fromLatin1(type).toLower();
    g_free(type);
    return text;
}

namespace {

// ---- Text in its charset

// Text whose charset is not known: UTF-8 when it is valid UTF-8, else Windows-1252, which keeps
// every byte.
QString FallbackText(const QByteArray &bytes)
{
    if (QUtf8StringView(bytes.constData(), bytes.size()).isValidUtf8())
        return QString::fromUtf8(bytes);
    return FromAnsi(bytes);
}

// Senders label text with the narrow charset while writing characters of its common superset
// (the labels as web browsers read them): reading with the superset decodes the same bytes alike
// and the rest too.
QByteArray ConverterName(const QByteArray &charset)
{
    static const struct
    {
        const char *label;
        const char *iconvName;
    } supersets[] = {
        {"gb2312", "GB18030"},          {"gbk", "GB18030"},       {"x-gbk", "GB18030"},
        {"cp936", "GB18030"},           {"euc-cn", "GB18030"},    {"shift_jis", "CP932"},
        {"shift-jis", "CP932"},         {"sjis", "CP932"},        {"x-sjis", "CP932"},
        {"ms_kanji", "CP932"},          {"windows-31j", "CP932"}, {"euc-kr", "CP949"},
        {"ks_c_5601-1987", "CP949"},    {"ks_c_5601", "CP949"},   {"big5", "BIG5-HKSCS"},
        {"iso-8859-8-i", "ISO-8859-8"},
    };
    for (const auto &row : supersets) {
        if (charset == row.label)
            return row.iconvName;
    }
    return g_mime_charset_iconv_name(charset.constData());
}

} // namespace

// A byte the charset cannot read is kept as its Windows-1252 character, so no byte is lost.
QString BytesToText(const QByteArray &bytes, const QByteArray &charsetParameter, TCharsetTrouble &trouble)
{
    trouble = TCharsetTrouble::None;
    const QByteArray charset = charsetParameter.trimmed().toLower();
    if (charset.isEmpty() || charset == "us-ascii" || charset == "ascii")
        return FallbackText(bytes);
    if (charset == "iso-8859-1" || charset == "latin1" || charset == "windows-1252" || charset == "cp1252")
        return FromAnsi(bytes);

    iconv_t cd = g_mime_iconv_open("UTF-8", ConverterName(charset).constData());
    if (cd == iconv_t(-1)) {
        trouble = TCharsetTrouble::Unknown;
        return FallbackText(bytes);
    }
    QByteArray out;
    out.reserve(bytes.size() * 2);
    char buffer[4096];
    char *in = const_cast<char *>(bytes.constData());
    size_t inLeft = size_t(bytes.size());
    while (true) {
        char *o = buffer;
        size_t outLeft = sizeof buffer;
        const size_t rc
            = inLeft > 0 ? iconv(cd, &in, &inLeft, &o, &outLeft) : iconv(cd, nullptr, nullptr, &o, &outLeft);
        const int error = errno;
        out.append(buffer, o - buffer);
        if (rc != size_t(-1)) {
            if (inLeft == 0 && o == buffer)
                break;
            continue;
        }
        if (error == E2BIG)
            continue;
        trouble = TCharsetTrouble::InvalidBytes;
        if (inLeft == 0)
            break;
        out.append(FromAnsi(QByteArray(in, 1)).toUtf8());
        ++in;
        --inLeft;
    }
    g_mime_iconv_close(cd);
    return QString::fromUtf8(out);
}

namespace {

// ---- Transfer encodings

// How many data characters and how many "=" the base64 text `raw` holds. False when it is no
// base64 (GMime's decoder would skip what it cannot read): such content must not pass for decoded.
#ifdef __SSE2__
// Without a popcount instruction in the baseline, the builtin is a library call per step.
inline unsigned Popcount16(unsigned x)
{
    if (x == 0xFFFF)
        return 16;
    x = x - ((x >> 1) & 0x5555);
    x = (x & 0x3333) + ((x >> 2) & 0x3333);
    x = (x + (x >> 4)) & 0x0F0F;
    return (x + (x >> 8)) & 0x1F;
}
#endif

bool ReadBase64Shape(const QByteArray &raw, qsizetype &data, qsizetype &padding)
{
    // Bit 0 data, bit 1 padding, bit 2 anything else; white space is 0. A table and a loop
    // without branches, since attachments make this loop run over most bytes of a message.
    static const auto kClass = [] {
        std::array<quint8, 256> table{};
        table.fill(4);
        for (const char c : {' ', '\t', '\r', '\n'})
            table[uchar(c)] = 0;
        for (int c = 0; c < 256; ++c)
            if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+'
                || c == '/')
                table[c] = 1;
        table[uchar('=')] = 2;
        return table;
    }();
    qsizetype dataCount = 0;
    qsizetype padCount = 0;
    unsigned seenPad = 0;
    unsigned bad = 0;
    const char *p = raw.constData();
    const char *const end = p + raw.size();
#ifdef __SSE2__
    // Sixteen bytes a step: the same classes as the table, as byte masks.
    const auto inRange = [](__m128i v, char lo, char hi) {
        return _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(char(lo - 1))),
                             _mm_cmplt_epi8(v, _mm_set1_epi8(char(hi + 1))));
    };
    for (; end - p >= 16 && !bad; p += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        const __m128i isData
            = _mm_or_si128(_mm_or_si128(inRange(v, 'A', 'Z'), inRange(v, 'a', 'z')),
                           _mm_or_si128(inRange(v, '0', '9'),
                                        _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('+')),
                                                     _mm_cmpeq_epi8(v, _mm_set1_epi8('/')))));
        const __m128i isSpace = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\t'))),
            _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\r')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))));
        const __m128i isPad = _mm_cmpeq_epi8(v, _mm_set1_epi8('='));
        const unsigned dataMask = unsigned(_mm_movemask_epi8(isData));
        const unsigned padMask = unsigned(_mm_movemask_epi8(isPad));
        const unsigned knownMask
            = unsigned(_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(isData, isSpace), isPad)));
        dataCount += Popcount16(dataMask);
        padCount += Popcount16(padMask);
        bad |= unsigned(knownMask != 0xFFFF);
        // Data after padding, in an earlier step or in this one.
        bad |= unsigned(seenPad && dataMask);
        if (padMask) {
            bad |= unsigned((dataMask >> __builtin_ctz(padMask)) != 0);
            seenPad = 1;
        }
    }
#endif
    for (; p < end; ++p) {
        const char c = *p;
        const unsigned k = kClass[uchar(c)];
        const unsigned isData = k & 1;
        const unsigned isPad = (k >> 1) & 1;
        dataCount += isData;
        padCount += isPad;
        // Data after padding is no base64 either.
        bad |= (k >> 2) | (isData & seenPad);
        seenPad |= isPad;
    }
    data = dataCount;
    padding = padCount;
    if (bad)
        return false;
    return padding <= 2 && data % 4 != 1;
}

// The undecoded content of a leaf, read straight into one buffer.
QByteArray RawContent(GMimeStream *raw)
{
    g_mime_stream_reset(raw);
    QByteArray bytes;
    const gint64 length = g_mime_stream_length(raw);
    if (length > 0)
        bytes.reserve(qsizetype(length));
    char buffer[16384];
    for (;;) {
        const ssize_t n = g_mime_stream_read(raw, buffer, sizeof buffer);
        if (n <= 0)
            break;
        bytes.append(buffer, qsizetype(n));
    }
    g_mime_stream_reset(raw);
    return bytes;
}

// What the data wrapper's base64 filter makes of `raw`, without a stream between: the decoder is
// the same state machine, fed in one step instead of pieces. `unpadded`: the last group of two or
// three characters has no "=" after it.
QByteArray DecodeBase64(const QByteArray &raw, bool unpadded)
{
    GMimeEncoding state;
    g_mime_encoding_init_decode(&state, GMIME_CONTENT_ENCODING_BASE64);
    QByteArray out(qsizetype(g_mime_encoding_outlen(&state, size_t(raw.size()))), Qt::Uninitialized);
    size_t n = g_mime_encoding_step(&state, raw.constData(), size_t(raw.size()), out.data());
    // The decoder keeps such a group until "=" ends it; senders that leave the padding out still
    // mean those bytes.
    if (unpadded) {
        out.resize(qsizetype(n) + 3);
        n += g_mime_encoding_step(&state, "=", 1, out.data() + n);
    }
    out.truncate(qsizetype(n));
    return out;
}

} // namespace

TPartContent PartContent(GMimePart *part)
{
    TPartContent result;
    GMimeDataWrapper *wrapper = g_mime_part_get_content(part);
    if (!wrapper)
        return result;
    const GMimeContentEncoding encoding = g_mime_part_get_content_encoding(part);
    const QByteArray declared
        = QByteArray(g_mime_object_get_header(GMIME_OBJECT(part), "Content-Transfer-Encoding")).trimmed();
    const bool unknown = encoding == GMIME_CONTENT_ENCODING_DEFAULT && !declared.isEmpty();
    if (unknown || encoding == GMIME_CONTENT_ENCODING_BASE64) {
        result.Bytes = RawContent(g_mime_data_wrapper_get_stream(wrapper));
        if (unknown) {
            result.Trouble
                = u"has the unknown transfer encoding \"%1\"; its content was kept as it stands"_s.arg(
                    QString::fromLatin1(declared));
            return result;
        }
        qsizetype data = 0;
        qsizetype padding = 0;
        if (!ReadBase64Shape(result.Bytes, data, padding)) {
            result.Trouble = u"is not valid base64; its content was kept undecoded"_s;
            return result;
        }
        if (g_mime_data_wrapper_get_encoding(wrapper) == GMIME_CONTENT_ENCODING_BASE64) {
            result.Bytes = DecodeBase64(result.Bytes, padding == 0 && data % 4 != 0);
            return result;
        }
    }
    TGPtr<GMimeStream> out(g_mime_stream_mem_new());
    g_mime_data_wrapper_write_to_stream(wrapper, out.get());
    result.Bytes = StreamBytes(out.get());
    return result;
}

namespace {

// ---- Names

// The Part's names for parts that carry none.
QString FallbackFileName(const QString &mimeType)
{
    if (mimeType.contains(u"plain"))
        return u"report.txt"_s;
    if (mimeType.contains(u"rfc822-headers"))
        return u"rfc822-headers.eml"_s;
    if (mimeType.startsWith(u"message"))
        return u"message.txt"_s;
    return mimeType.mid(mimeType.indexOf(u'/') + 1);
}

} // namespace

QString PartFileName(GMimeObject *object)
{
    if (GMIME_IS_PART(object))
        return Utf8(g_mime_part_get_filename(GMIME_PART(object)));
    QString name = Utf8(g_mime_object_get_content_disposition_parameter(object, "filename"));
    if (name.isEmpty())
        name = Utf8(g_mime_object_get_content_type_parameter(object, "name"));
    return name;
}

bool IsAttachmentDisposition(GMimeObject *object)
{
    GMimeContentDisposition *disposition = g_mime_object_get_content_disposition(object);
    return disposition && g_mime_content_disposition_is_attachment(disposition);
}

namespace {

bool IsInlineDisposition(GMimeObject *object)
{
    GMimeContentDisposition *disposition = g_mime_object_get_content_disposition(object);
    const char *value = disposition ? g_mime_content_disposition_get_disposition(disposition) : nullptr;
    return value && g_ascii_strcasecmp(value, "inline") == 0;
}

// RFC 2045 5.1: a type and a subtype, each a token, joined by "/"; blanks and comments may stand
// around them, parameters follow after ";". A part without Content-Type has GMime's default.
bool HasValidContentType(GMimeObject *object)
{
    const char *header = g_mime_object_get_header(object, "Content-Type");
    if (!header)
        return true;
    QByteArray type;
    int comment = 0;
    for (const char *c = header; *c && (comment > 0 || *c != ';'); ++c) {
        if (*c == '\\' && comment > 0 && c[1])
            ++c;
        else if (*c == '(')
            ++comment;
        else if (*c == ')' && comment > 0)
            --comment;
        else if (comment == 0 && *c != ' ' && *c != '\t' && *c != '\r' && *c != '\n')
            type += *c;
    }
    static const QByteArray tspecials = "()<>@,;:\\\"/[]?=";
    const auto isToken = [](const QByteArray &text) {
        return !text.isEmpty() && std::all_of(text.cbegin(), text.cend(), [](char c) {
            return uchar(c) > 32 && uchar(c) < 127 && !tspecials.contains(c);
        });
    };
    const QList<QByteArray> halves = type.split('/');
    return halves.size() == 2 && isToken(halves[0]) && isToken(halves[1]);
}

// Bytes of text: none of the control characters that only binary data holds.
bool LooksLikeText(const QByteArray &bytes)
{
    return std::none_of(bytes.cbegin(), bytes.cend(), [](char c) {
        return (uchar(c) < 32 && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\x1b')
            || c == '\x7f';
    });
}

// ---- Headers of a decrypted entity

// The header block of an entity and the rest after its blank line.
std::pair<QByteArray, QByteArray> SplitEntity(const QByteArray &entity)
{
    qsizetype end = entity.indexOf("\r\n\r\n");
    qsizetype skip = 4;
    const qsizetype lfEnd = entity.indexOf("\n\n");
    if (end < 0 || (lfEnd >= 0 && lfEnd < end)) {
        end = lfEnd;
        skip = 2;
    }
    if (end < 0)
        return {entity, {}};
    return {entity.left(end), entity.mid(end + skip)};
}

// Header fields with their continuation lines, each ending in CR LF.
QList<QByteArray> HeaderFields(const QByteArray &block)
{
    QList<QByteArray> fields;
    for (QByteArray line : block.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.isEmpty())
            continue;
        if ((line.startsWith(' ') || line.startsWith('\t')) && !fields.isEmpty())
            fields.last() += line + "\r\n";
        else
            fields.append(line + "\r\n");
    }
    return fields;
}

QByteArray FieldName(const QByteArray &field)
{
    return field.left(field.indexOf(':')).trimmed().toLower();
}

// The outer message's headers without those that describe its encrypted wrapping (Content-*),
// then the decrypted entity's own; a field of the entity replaces the outer field of that name.
QByteArray MergedHeaders(const QByteArray &outer, const QByteArray &inner)
{
    const QList<QByteArray> innerFields = HeaderFields(inner);
    QSet<QByteArray> innerNames;
    for (const QByteArray &field : innerFields)
        innerNames.insert(FieldName(field));
    QByteArray merged;
    for (const QByteArray &field : HeaderFields(outer)) {
        const QByteArray name = FieldName(field);
        if (!name.startsWith("content-") && !innerNames.contains(name))
            merged += field;
    }
    for (const QByteArray &field : innerFields)
        merged += field;
    return merged;
}

} // namespace

QByteArray WithoutLeadingBlankLines(const QByteArray &bytes)
{
    qsizetype start = 0;
    while (start < bytes.size()) {
        qsizetype next = bytes.indexOf('\n', start);
        if (next < 0 || !bytes.mid(start, next - start).trimmed().isEmpty())
            break;
        start = next + 1;
    }
    return bytes.mid(start);
}

namespace {

bool IsMimeField(const QString &line)
{
    return (line.startsWith(u"Content-"_s, Qt::CaseInsensitive)
            || line.startsWith(u"MIME-Version"_s, Qt::CaseInsensitive))
        && IsHeaderFieldLine(line);
}

// The header block of raw message lines: from its first line that is not blank up to its empty
// line, or up to the first line that is neither a header field, the continuation of one (as the
// header reader unfolds them) nor an mbox "From " line: the body starts there, as other readers
// take it. A stray line before a MIME field of the same block is a broken header line instead,
// which the MIME reader skips.
struct THeaderBlock
{
    qsizetype Start = 0;
    qsizetype End = 0;
};

THeaderBlock FindHeaderBlock(const QStringList &lines)
{
    THeaderBlock block;
    while (block.Start < lines.size() && lines[block.Start].trimmed().isEmpty())
        ++block.Start;
    qsizetype emptyLine = block.Start;
    qsizetype lastMimeField = -1;
    for (; emptyLine < lines.size() && !lines[emptyLine].isEmpty(); ++emptyLine) {
        if (IsMimeField(lines[emptyLine]))
            lastMimeField = emptyLine;
    }
    static const QString continuationStarts = u" \t\":="_s;
    block.End = block.Start;
    for (; block.End < emptyLine; ++block.End) {
        const QString &line = lines[block.End];
        const bool continuation = block.End > block.Start && continuationStarts.contains(line[0]);
        if (!continuation && !IsHeaderFieldLine(line) && !line.startsWith(u"From "_s)
            && block.End > lastMimeField)
            break;
    }
    return block;
}

QByteArray JoinedLines(const QStringList &lines, qsizetype from, qsizetype to)
{
    QByteArray bytes;
    for (qsizetype i = from; i < to; ++i)
        bytes += ToAnsi(lines[i]) + "\r\n";
    return bytes;
}

// True for addresses that never name a sender's public relay.
bool IsPrivateOrReserved(quint32 address)
{
    static const struct
    {
        quint32 network;
        int bits;
    } ranges[] = {
        {0x00000000, 8},  {0x0A000000, 8},  {0x64400000, 10}, {0x7F000000, 8},
        {0xA9FE0000, 16}, {0xAC100000, 12}, {0xC0A80000, 16},
    };
    for (const auto &range : ranges) {
        const quint32 mask = ~quint32(0) << (32 - range.bits);
        if ((address & mask) == range.network)
            return true;
    }
    return false;
}

// ---- The walk over the tree

class TPartWalker
{
public:
    explicit TPartWalker(TLumMailMessage &message)
        : m_message(message)
    {}

    void Walk(GMimeObject *object)
    {
        if (GMIME_IS_MULTIPART(object)) {
            GMimeMultipart *multipart = GMIME_MULTIPART(object);
            const int count = g_mime_multipart_get_count(multipart);
            for (int i = 0; i < count; ++i)
                Walk(g_mime_multipart_get_part(multipart, i));
            if (count == 0)
                AddUnsplitContent(multipart);
        } else if (GMIME_IS_MESSAGE_PART(object)) {
            AddMessagePart(object);
        } else if (GMIME_IS_PART(object)) {
            AddLeaf(GMIME_PART(object));
        }
    }

private:
    void AddLeaf(GMimePart *part)
    {
        GMimeObject *object = GMIME_OBJECT(part);
        // A type that is no type is read as plain ASCII text (RFC 2045 5.2); GMime makes it an
        // octet stream.
        const bool validType = HasValidContentType(object);
        const QString type = validType ? MimeTypeOf(object) : u"text/plain"_s;
        const QString fileName = PartFileName(object);
        const TPartContent content = PartContent(part);
        const QString label = fileName.isEmpty() ? type : u"\"%1\""_s.arg(fileName);
        if (!content.Trouble.isEmpty())
            m_message.DecodeErrors.append(u"The part %1 %2."_s.arg(label, content.Trouble));

        // Only a part meant to be read in place is a body; an attached text file stays a file. A
        // part marked inline is read in place even with a name, and is kept as that file too.
        const bool inPlace
            = !IsAttachmentDisposition(object) && (fileName.isEmpty() || IsInlineDisposition(object));
        const bool plain = type == u"text/plain";
        const bool html = type == u"text/html";
        if (inPlace && ((plain && !m_haveText) || (html && !m_haveHtml))) {
            TCharsetTrouble trouble;
            const QByteArray charset
                = validType ? g_mime_object_get_content_type_parameter(object, "charset") : "us-ascii";
            QStringList lines = SplitIntoLines(BytesToText(content.Bytes, charset, trouble));
            ReportCharset(trouble, label, charset);
            if (plain) {
                TakeUuencodedBlocks(lines);
                m_message.TextPart = lines;
                m_haveText = true;
            } else {
                m_message.HtmlPart = lines;
                m_haveHtml = true;
            }
            if (fileName.isEmpty())
                return;
        }
        Add(fileName, type, content.Bytes, Utf8(g_mime_object_get_content_id(object)));
    }

    // A multipart whose boundary is missing, cut or never used holds no part: GMime keeps its
    // whole content as the text before the first boundary. It is kept as the text body, or as a
    // file when that is taken or the content is no text.
    void AddUnsplitContent(GMimeMultipart *multipart)
    {
        const QByteArray bytes = QByteArray(g_mime_multipart_get_prologue(multipart))
            + QByteArray(g_mime_multipart_get_epilogue(multipart));
        if (bytes.trimmed().isEmpty())
            return;
        GMimeObject *object = GMIME_OBJECT(multipart);
        const QString fileName = PartFileName(object);
        const QString label = fileName.isEmpty() ? MimeTypeOf(object) : u"\"%1\""_s.arg(fileName);
        const bool text = LooksLikeText(bytes);
        if (text && !m_haveText) {
            TCharsetTrouble trouble;
            m_message.TextPart = SplitIntoLines(BytesToText(bytes, QByteArray(), trouble));
            m_haveText = true;
            m_message.DecodeErrors.append(
                u"The part %1 holds no part its boundary marks; its content was kept as the text body."_s.arg(
                    label));
            return;
        }
        Add(fileName, text ? u"text/plain"_s : u"application/octet-stream"_s, bytes,
            Utf8(g_mime_object_get_content_id(object)));
        m_message.DecodeErrors.append(
            u"The part %1 holds no part its boundary marks; its content was kept as an attachment."_s.arg(
                label));
    }

    void AddMessagePart(GMimeObject *object)
    {
        GMimeMessage *inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
        QByteArray bytes;
        QString name = PartFileName(object);
        if (inner) {
            TGPtr<GMimeStream> out(g_mime_stream_mem_new());
            g_mime_object_write_to_stream(GMIME_OBJECT(inner), nullptr, out.get());
            bytes = StreamBytes(out.get());
            // The subject names the attached message as its sender showed it.
            const QString subject = ReplaceInvalidCharactersFilename(Utf8(g_mime_message_get_subject(inner)));
            if (name.isEmpty() && !subject.isEmpty())
                name = subject + u".eml"_s;
        }
        Add(name, MimeTypeOf(object), bytes, Utf8(g_mime_object_get_content_id(object)));
    }

    void Add(const QString &fileName, const QString &type, const QByteArray &bytes, const QString &contentId)
    {
        auto attachment = std::make_unique<TLumAttachment>();
        attachment->FileName = ReplaceInvalidCharactersFilename(fileName);
        if (attachment->FileName.isEmpty())
            attachment->FileName = FallbackFileName(type);
        attachment->ContentType = type;
        attachment->AttachStream = bytes;
        attachment->SetContentID(contentId);
        m_message.Attachments.Add(std::move(attachment));
    }

    // Files that older programs put into the text as uuencoded blocks become attachments; their
    // lines leave the text, since the attachment holds them.
    void TakeUuencodedBlocks(QStringList &lines)
    {
        qsizetype from = 0;
        while (from < lines.size()) {
            const QStringList rest = lines.mid(from);
            qsizetype begin = -1;
            qsizetype end = -1;
            QString name;
            if (!IsUUEncodedAttachment(rest, begin, end, name))
                return;
            QByteArray block;
            for (qsizetype i = begin; i <= end; ++i)
                block += ToAnsi(rest[i]) + '\n';
            QByteArray bytes;
            CheckSaveUUEncodedAttachmentToStream(block, bytes);
            Add(name, u"application/octet-stream"_s, bytes, QString());
            lines.remove(from + begin, end - begin + 1);
            from += begin;
        }
    }

    void ReportCharset(TCharsetTrouble trouble, const QString &label, const QByteArray &charset)
    {
        const QString name = QString::fromLatin1(charset);
        if (trouble == TCharsetTrouble::Unknown)
            m_message.DecodeErrors.append(
                u"The text of the part %1 is in the unknown character set \"%2\"; it was read as UTF-8 or Windows-1252."_s
                    .arg(label, name));
        else if (trouble == TCharsetTrouble::InvalidBytes)
            m_message.DecodeErrors.append(
                u"The text of the part %1 holds bytes that are not valid %2; they were kept as Windows-1252 characters."_s
                    .arg(label, name));
    }

    TLumMailMessage &m_message;
    bool m_haveText = false;
    bool m_haveHtml = false;
};

} // namespace

void TLumMailMessage::DecodeMimeMessage()
{
    const QByteArray mime = WithoutLeadingBlankLines(m_loadedBytes.isEmpty() ? MimeBytes() : m_loadedBytes);
    m_loadedBytes.clear();
    bool decrypted = false;
    if (!Certificate.CertEncoded.isEmpty()) {
        try {
            const TLumSMimeDecryption decryption = DecryptSMimeMessage(mime, Certificate);
            if (!decryption.Error.isEmpty())
                DecodeErrors.append(decryption.Error);
            if (decryption.Decrypted) {
                decrypted = true;
                const auto [innerHeader, innerBody] = SplitEntity(decryption.Entity);
                const QByteArray header = MergedHeaders(SplitEntity(mime).first, innerHeader);
                Headers.LoadHeadersFromString(FromAnsi(header));
                DecodeMimeParts(header, innerBody, false);
            }
        } catch (const std::exception &e) {
            DecodeErrors.append(QString::fromUtf8(e.what()));
        }
    }
    if (!decrypted) {
        // The header block is found in the head of the message alone: the whole line list is
        // made only for a message whose header block runs into its body.
        const QStringList head = m_mimeLinesPending ? BytesToMimeLines(m_mimeSource, true) : m_mimeLines;
        const THeaderBlock block = FindHeaderBlock(head);
        QStringList lines = head.mid(block.Start, block.End - block.Start);
        Headers.LoadHeaderLinesFromMimeBody(lines);
        Headers.DecodeHeaders();
        if (block.End > block.Start && block.End < head.size() && !head[block.End].isEmpty()) {
            DecodeErrors.append(
                u"The header block has no empty line after it; the lines after its last header were read as the body."_s);
            const QStringList &all = MimeLines();
            DecodeMimeParts(JoinedLines(all, block.Start, block.End), JoinedLines(all, block.End, all.size()),
                            true);
        } else {
            DecodeMimeParts(QByteArray(), mime, true);
        }
    }
    ParseTextAndHtmlParts();
    // The classification of the message as it came; a plain message's tree was classified as it
    // was walked, so that it is not parsed twice.
    if (decrypted)
        BounceCheck->ParseMessage(MimeLines());
}

void TLumMailMessage::DecodeMimeParts(const QByteArray &headerText, const QByteArray &messageText,
                                      bool classifyBounce)
{
    QByteArray data = headerText;
    if (!data.isEmpty()) {
        if (!data.endsWith('\n'))
            data += "\r\n";
        data += "\r\n";
    }
    data += messageText;

    EnsureGMimeInitialized();
    TGPtr<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(data.constData(), gsize(data.size())));
    TGPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
    TGPtr<GMimeMessage> message(g_mime_parser_construct_message(parser.get(), nullptr));
    if (classifyBounce) {
        if (message)
            ParseBounceMessage(*BounceCheck, message.get());
        else
            BounceCheck->Clear();
    }
    GMimeObject *body = message ? g_mime_message_get_mime_part(message.get()) : nullptr;
    if (!body) {
        // Text that is no MIME message at all stays whole as the text body.
        TextPart = SplitIntoLines(FallbackText(data));
        DecodeErrors.append(
            u"The message could not be read as MIME; its whole text was kept as the text body."_s);
        return;
    }
    TPartWalker(*this).Walk(body);
}

void TLumMailMessage::ParseTextAndHtmlParts()
{
    if (DecodeOptions.Contains(TDecodeOption::doParseWords))
        ParseWords();
    if (DecodeOptions.Contains(TDecodeOption::doParseImageLinks))
        ParseImageLinks();
    if (DecodeOptions.Contains(TDecodeOption::doDecodeCountry))
        DecodeCountry();
}

void TLumMailMessage::DecodeCountry()
{
    for (int i = 0; i < Headers.ReceivedList.Count(); ++i) {
        const TLumEmailReceived &entry = Headers.ReceivedList.Items(i);
        const QString ip = entry.FromIP().trimmed();
        // Not dotted IPv4 reads as 0, which is reserved too: the table knows IPv4 ranges only.
        if (ip.isEmpty() || IsPrivateOrReserved(IpAddressToInt(ip)))
            continue;
        TLumIPToCountry table(CommonSettingsFolder);
        table.GetCountry(ip, CountryCode, CountryName);
        SenderIP = u"%1 (%2)"_s.arg(ip, entry.From());
        return;
    }
}

} // namespace Lum
