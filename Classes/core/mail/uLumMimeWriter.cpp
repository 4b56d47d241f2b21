#include "uLumMimeWriter.h"

#include "uLumAnsi.h"
#include "uLumHeaderWords.h"

using namespace Qt::StringLiterals;

namespace Lum {

namespace {

constexpr char Hex[] = "0123456789ABCDEF";
constexpr qsizetype MaxEncodedLine = 76;
// Percent-encoded text per RFC 2231 section, so that "filename*N*=" and the value stay within a
// folded line of 76 characters.
constexpr qsizetype MaxParameterSection = 56;

// Writes at `out`, which has room for the worst case; returns the end of what was written.
char *EncodeQuotedPrintableLine(const char *line, qsizetype size, char *out)
{
    qsizetype column = 0;
    for (qsizetype i = 0; i < size; ++i) {
        const auto b = static_cast<unsigned char>(line[i]);
        const bool last = i == size - 1;
        // A blank at the end of a line would be lost by readers that strip trailing white space.
        const bool plain = (b == ' ' || b == '\t') ? !last : (b >= 33 && b <= 126 && b != '=');
        const qsizetype tokenSize = plain ? 1 : 3;
        // The last character may use the 76th column; any other leaves it to a soft break's "=".
        if (column + tokenSize > (last ? MaxEncodedLine : MaxEncodedLine - 1)) {
            *out++ = '=';
            *out++ = '\r';
            *out++ = '\n';
            column = 0;
        }
        if (plain) {
            *out++ = static_cast<char>(b);
        } else {
            *out++ = '=';
            *out++ = Hex[b >> 4];
            *out++ = Hex[b & 15];
        }
        column += tokenSize;
    }
    return out;
}

// Lines of encoded text without their breaks; the break after the last line is the writer's.
QStringList SplitEncodedLines(const QByteArray &encoded, QString (*toText)(const char *, qsizetype))
{
    QStringList lines;
    lines.reserve(encoded.size() / MaxEncodedLine + 1);
    const char *data = encoded.constData();
    qsizetype start = 0;
    while (start < encoded.size()) {
        qsizetype end = encoded.indexOf("\r\n", start);
        if (end < 0)
            end = encoded.size();
        lines.append(toText(data + start, end - start));
        start = end + 2;
    }
    return lines;
}

QString Latin1Text(const char *data, qsizetype size)
{
    return QString::fromLatin1(data, size);
}

QString AnsiText(const char *data, qsizetype size)
{
    return FromAnsi(QByteArray::fromRawData(data, size));
}

bool IsPlainHeaderText(QStringView text)
{
    for (const QChar c : text) {
        if (c.unicode() < 32 || c.unicode() > 126)
            return false;
    }
    return true;
}

QString Quoted(const QString &value)
{
    QString out = u"\""_s;
    for (const QChar c : value) {
        if (c == u'\\' || c == u'"')
            out += u'\\';
        out += c;
    }
    return out + u'"';
}

// RFC 2231 attribute characters; everything else is percent-encoded.
bool IsAttributeChar(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')
        || QByteArrayView("!#$&+-.^_`|~").contains(c);
}

// The "filename*=" parameter (or its numbered sections) of a name in UTF-8. A section never ends
// inside a character, so each decodes on its own for readers that do so.
QStringList ExtendedParameter(const QString &attribute, const QString &value)
{
    QStringList chunks;
    QString current = u"UTF-8''"_s;
    for (qsizetype i = 0; i < value.size();) {
        const qsizetype n
            = (value[i].isHighSurrogate() && i + 1 < value.size() && value[i + 1].isLowSurrogate()) ? 2 : 1;
        QString encoded;
        for (const char c : QStringView(value).mid(i, n).toUtf8()) {
            if (IsAttributeChar(c)) {
                encoded += QLatin1Char(c);
            } else {
                const auto b = static_cast<unsigned char>(c);
                encoded += u'%';
                encoded += QLatin1Char(Hex[b >> 4]);
                encoded += QLatin1Char(Hex[b & 15]);
            }
        }
        i += n;
        if (current.size() + encoded.size() > MaxParameterSection && !current.endsWith(u"''")) {
            chunks.append(current);
            current.clear();
        }
        current += encoded;
    }
    chunks.append(current);
    if (chunks.size() == 1)
        return {attribute + u"*=" + chunks.first()};
    QStringList out;
    for (qsizetype i = 0; i < chunks.size(); ++i)
        out.append(attribute + u'*' + QString::number(i) + u"*=" + chunks[i]);
    return out;
}

// Letters, digits and the few signs an encoded-word in a phrase may hold as they are (RFC 2047
// 5.3); everything else, '"' and "\" included, is encoded, so the words can stand in quotes.
bool IsQLiteral(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '!' || c == '*'
        || c == '+' || c == '-' || c == '/';
}

// The name as "Q" encoded-words in UTF-8, separated by blanks, for the quoted name= that older
// readers decode. Each word is short enough that ` name="`, the word and `";` fit a line of 76.
QString EncodedWordsForQuotedName(const QString &value)
{
    constexpr qsizetype MaxPayload = 54;
    QStringList words;
    QString payload;
    for (qsizetype i = 0; i < value.size();) {
        const qsizetype n
            = (value[i].isHighSurrogate() && i + 1 < value.size() && value[i + 1].isLowSurrogate()) ? 2 : 1;
        QString encoded;
        for (const char c : QStringView(value).mid(i, n).toUtf8()) {
            const auto b = static_cast<unsigned char>(c);
            if (c == ' ') {
                encoded += u'_';
            } else if (IsQLiteral(c)) {
                encoded += QLatin1Char(c);
            } else {
                encoded += u'=';
                encoded += QLatin1Char(Hex[b >> 4]);
                encoded += QLatin1Char(Hex[b & 15]);
            }
        }
        i += n;
        if (!payload.isEmpty() && payload.size() + encoded.size() > MaxPayload) {
            words.append(u"=?UTF-8?Q?" + payload + u"?=");
            payload.clear();
        }
        payload += encoded;
    }
    if (!payload.isEmpty())
        words.append(u"=?UTF-8?Q?" + payload + u"?=");
    return words.join(u' ');
}

// "type/subtype" of a content type given by a message, without parameters; anything that is not
// of that form is sent as plain bytes.
QString BareContentType(const QString &contentType)
{
    const QString type = HeaderLineSafe(contentType).section(u';', 0, 0).trimmed();
    const qsizetype slash = type.indexOf(u'/');
    if (slash <= 0 || slash == type.size() - 1 || type.contains(u' ') || type.contains(u'"'))
        return u"application/octet-stream"_s;
    return type;
}

// A header whose value is a token followed by parameters, one parameter per word so that folding
// falls between them; a quoted value may still be folded at its own blanks.
QStringList ParameterHeader(const QString &field, const QString &value, const QStringList &parameters)
{
    TLumHeaderFolder folder(field);
    folder.AddWord(parameters.isEmpty() ? value : value + u';');
    for (qsizetype i = 0; i < parameters.size(); ++i)
        folder.AddPlain(i + 1 < parameters.size() ? parameters[i] + u';' : parameters[i]);
    return folder.Lines();
}

} // namespace

bool HasHighCharacters(const QStringList &lines)
{
    for (const QString &line : lines) {
        for (const QChar c : line) {
            if (c.unicode() > 126)
                return true;
        }
    }
    return false;
}

QByteArray EncodeQuotedPrintable(const QByteArray &data)
{
    // Each byte gives at most 3 characters, and each 25 of those a soft break of 3.
    QByteArray out(data.size() * 3 + (data.size() * 3 / (MaxEncodedLine - 1) + 1) * 3 + 2, Qt::Uninitialized);
    char *const begin = out.data();
    char *end = begin;
    qsizetype start = 0;
    while (start < data.size()) {
        const qsizetype lineEnd = data.indexOf("\r\n", start);
        if (lineEnd < 0) {
            end = EncodeQuotedPrintableLine(data.constData() + start, data.size() - start, end);
            break;
        }
        end = EncodeQuotedPrintableLine(data.constData() + start, lineEnd - start, end);
        *end++ = '\r';
        *end++ = '\n';
        start = lineEnd + 2;
    }
    out.truncate(end - begin);
    return out;
}

namespace {

// `data` in base64, cut into lines of MaxEncodedLine characters, each handed to `line`.
template<typename F> void ForEachBase64Line(const QByteArray &data, F &&line)
{
    const QByteArray encoded = data.toBase64();
    for (qsizetype i = 0; i < encoded.size(); i += MaxEncodedLine)
        line(QByteArrayView(encoded).sliced(i, qMin(MaxEncodedLine, encoded.size() - i)));
}

} // namespace

QByteArray EncodeBase64Lines(const QByteArray &data)
{
    QByteArray out;
    out.reserve((data.size() + 2) / 3 * 4 + ((data.size() + 2) / 3 * 4 / MaxEncodedLine + 1) * 2);
    ForEachBase64Line(data, [&out](QByteArrayView line) {
        out += line;
        out += "\r\n";
    });
    return out;
}

QStringList MimePartHeaderLines(const TLumMimePartSpec &part, bool hasHighCharacters)
{
    const QString fileName = HeaderLineSafe(part.FileName);
    const bool plainName = IsPlainHeaderText(fileName);

    QStringList typeParameters;
    if (!part.Charset.isEmpty())
        typeParameters.append(u"charset=" + Quoted(HeaderLineSafe(part.Charset)));
    if (!part.Boundary.isEmpty())
        typeParameters.append(u"boundary=" + Quoted(HeaderLineSafe(part.Boundary)));
    if (!fileName.isEmpty())
        typeParameters.append(u"name=" + (plainName ? Quoted(fileName) : u'"' + EncodedWordsForQuotedName(fileName) + u'"'));
    QStringList lines = ParameterHeader(u"Content-Type"_s, BareContentType(part.ContentType), typeParameters);

    switch (part.Encoding) {
    case TMimeTransferEncoding::QuotedPrintable:
        lines.append(u"Content-Transfer-Encoding: quoted-printable"_s);
        break;
    case TMimeTransferEncoding::Base64:
        lines.append(u"Content-Transfer-Encoding: base64"_s);
        break;
    case TMimeTransferEncoding::Identity:
        if (hasHighCharacters)
            lines.append(u"Content-Transfer-Encoding: 8bit"_s);
        break;
    }

    if (!part.Disposition.isEmpty()) {
        QStringList parameters;
        if (plainName && !fileName.isEmpty())
            parameters.append(u"filename=" + Quoted(fileName));
        else if (!fileName.isEmpty())
            parameters = ExtendedParameter(u"filename"_s, fileName);
        lines += ParameterHeader(u"Content-Disposition"_s, HeaderLineSafe(part.Disposition).trimmed(), parameters);
    }

    if (!part.ContentID.isEmpty()) {
        TLumHeaderFolder folder(u"Content-ID"_s);
        folder.AddWord(u'<' + HeaderLineSafe(part.ContentID) + u'>');
        lines += folder.Lines();
    }

    if (!part.Description.isEmpty()) {
        TLumHeaderFolder folder(u"Content-Description"_s);
        folder.AddText(part.Description);
        lines += folder.Lines();
    }
    return lines;
}

QStringList EncodeMimeBody(const QByteArray &content, TMimeTransferEncoding encoding)
{
    switch (encoding) {
    case TMimeTransferEncoding::QuotedPrintable:
        return SplitEncodedLines(EncodeQuotedPrintable(content), Latin1Text);
    case TMimeTransferEncoding::Base64: {
        // The lines of EncodeBase64Lines, without the joined text in between.
        QStringList lines;
        lines.reserve((content.size() + 2) / 3 * 4 / MaxEncodedLine + 1);
        ForEachBase64Line(content,
                          [&lines](QByteArrayView line) { lines.append(QString::fromLatin1(line)); });
        return lines;
    }
    case TMimeTransferEncoding::Identity:
        break;
    }
    return SplitEncodedLines(content, AnsiText);
}

QStringList EncodeMimePartBlock(const TLumMimePartSpec &part, const QByteArray &content)
{
    return MimePartBlockFromLines(part, EncodeMimeBody(content, part.Encoding));
}

QStringList MimePartBlockFromLines(const TLumMimePartSpec &part, const QStringList &bodyLines)
{
    const bool high = part.Encoding == TMimeTransferEncoding::Identity && HasHighCharacters(bodyLines);
    QStringList block = MimePartHeaderLines(part, high);
    block.append(QString());
    block += bodyLines;
    return block;
}

QString MimeBoundaryNotIn(const QString &boundary, const QList<QStringList> &blocks)
{
    const auto occurs = [&blocks](const QString &candidate) {
        const QString delimiter = u"--" + candidate;
        for (const QStringList &block : blocks) {
            for (const QString &line : block) {
                // Most lines are body text: the first character turns them away.
                if (line.size() >= delimiter.size() && line.front() == u'-' && line.startsWith(delimiter))
                    return true;
            }
        }
        return false;
    };
    if (!occurs(boundary))
        return boundary;
    // Quoted-printable writes "=" only before two hexadecimal digits, so "=_" cannot appear in an
    // encoded body and the first suffix nearly always does.
    for (int n = 1;; ++n) {
        const QString candidate = boundary + u"=_" + QString::number(n);
        if (!occurs(candidate))
            return candidate;
    }
}

QString MultipartContentTypeLine(const QString &subtype, const QString &boundary)
{
    return u"Content-Type: multipart/" + subtype + u"; boundary=\"" + boundary + u'"';
}

} // namespace Lum
