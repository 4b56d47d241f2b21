#include "uLumHeaderWords.h"

#include "uLumGMime_p.h"

#include <QRegularExpression>

#include <gmime/gmime.h>

using namespace Qt::StringLiterals;

namespace Lum {

namespace {

const QString WordOpen = u"=?UTF-8?Q?"_s;
const QString WordClose = u"?="_s;
// "=?UTF-8?Q?" and "?=" around the encoded text.
constexpr int WordWrapper = 12;
// Room for at least one character of four UTF-8 bytes, each written "=XX".
constexpr int MinWordPayload = 12;

// Letters, digits and the few signs RFC 2047 lets an encoded-word in a phrase hold as they are;
// the same set serves unstructured text, where it is merely cautious.
bool IsQLiteral(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '!' || c == '*'
        || c == '+' || c == '-' || c == '/';
}

QString QEncode(QStringView chunk)
{
    static const char Hex[] = "0123456789ABCDEF";
    QString out;
    const QByteArray bytes = chunk.toUtf8();
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (c == ' ') {
            out += u'_';
        } else if (IsQLiteral(c)) {
            out += QLatin1Char(c);
        } else {
            out += u'=';
            out += QLatin1Char(Hex[b >> 4]);
            out += QLatin1Char(Hex[b & 15]);
        }
    }
    return out;
}

bool NeedsPhraseEncoding(QStringView text)
{
    for (const QChar c : text) {
        if (c.unicode() < 32 || c.unicode() > 126)
            return true;
    }
    return false;
}

// A word of unstructured text that a reader would not take back as it stands.
bool NeedsTextEncoding(QStringView word)
{
    return NeedsPhraseEncoding(word) || word.contains(u"=?");
}

// The text split at blanks into words that are never empty and that, joined again by one blank
// each, give the text back: extra blanks go to the front of the next word (or the end of the
// last), so that a folded line never holds blanks alone.
QStringList SplitWords(const QString &text)
{
    QStringList words;
    QString pending;
    const QStringList parts = text.split(u' ');
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const QString &part = parts[i];
        if (!part.isEmpty()) {
            words.append(pending + part);
            pending.clear();
        } else if (i == parts.size() - 1 && !words.isEmpty()) {
            words.last() += pending + u' ';
            pending.clear();
        } else if (i > 0 || parts.size() > 1) {
            pending += u' ';
        }
    }
    if (words.isEmpty() && !text.isEmpty())
        words.append(text);
    return words;
}

QString QuotePhrase(const QString &name)
{
    QString out = u"\""_s;
    for (const QChar c : name) {
        if (c == u'\\' || c == u'"')
            out += u'\\';
        out += c;
    }
    return out + u'"';
}

// Encoded-words for `text`, the first one holding at most `firstCapacity` characters of encoded
// text and the others at most `capacity`. A character is never split between two words.
QStringList EncodeWords(const QString &text, int firstCapacity, int capacity)
{
    QStringList words;
    QString payload;
    int cap = firstCapacity;
    for (qsizetype i = 0; i < text.size();) {
        const qsizetype n
            = (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) ? 2 : 1;
        const QString encoded = QEncode(QStringView(text).mid(i, n));
        i += n;
        if (!payload.isEmpty() && payload.size() + encoded.size() > cap) {
            words.append(WordOpen + payload + WordClose);
            payload.clear();
            cap = capacity;
        }
        payload += encoded;
    }
    if (!payload.isEmpty())
        words.append(WordOpen + payload + WordClose);
    return words;
}

// GMime 3.2.13 joins adjacent "B" words of one character set before decoding, and its base64
// decoder stops at the padding of the first one ("=?UTF-8?B?SGVsbG8=?= =?UTF-8?B?IHdvcmxk?="
// reads "Hello"). The same bytes in "Q" form join safely, and GMime still puts together a
// character split between two words.
QString RewriteBase64Words(const QString &value)
{
    static const QRegularExpression bWord(u"=\\?([^?\\s]+)\\?[Bb]\\?([A-Za-z0-9+/=]*)\\?="_s);
    static const char Hex[] = "0123456789ABCDEF";
    QString out;
    qsizetype last = 0;
    for (auto it = bWord.globalMatch(value); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        const auto decoded = QByteArray::fromBase64Encoding(m.capturedView(2).toLatin1(),
                                                            QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            continue;
        out += QStringView(value).mid(last, m.capturedStart() - last);
        out += u"=?" + m.capturedView(1) + u"?Q?";
        for (const char c : decoded.decoded) {
            const auto b = static_cast<unsigned char>(c);
            out += u'=';
            out += QLatin1Char(Hex[b >> 4]);
            out += QLatin1Char(Hex[b & 15]);
        }
        out += u"?=";
        last = m.capturedEnd();
    }
    out += QStringView(value).mid(last);
    return out;
}

} // namespace

QString DecodeHeaderWords(const QString &value)
{
    if (!value.contains(u"=?"))
        return value;
    EnsureGMimeInitialized();
    const QByteArray utf8 = RewriteBase64Words(value).toUtf8();
    char *decoded = g_mime_utils_header_decode_text(nullptr, utf8.constData());
    if (!decoded)
        return value;
    QString text = QString::fromUtf8(decoded);
    g_free(decoded);
    return text;
}

QString HeaderLineSafe(const QString &value)
{
    QString out;
    out.reserve(value.size());
    bool inBreak = false;
    for (const QChar c : value) {
        if (c == u'\r' || c == u'\n') {
            if (!inBreak)
                out += u' ';
            inBreak = true;
            continue;
        }
        inBreak = false;
        if (c.unicode() != 0)
            out += c;
    }
    return out;
}

TLumHeaderFolder::TLumHeaderFolder(const QString &field)
    : m_current(HeaderLineSafe(field) + u':')
{}

void TLumHeaderFolder::AddWord(const QString &word)
{
    const QString safe = HeaderLineSafe(word);
    if (m_hasValue && m_current.size() + 1 + safe.size() > LineWidth) {
        m_lines.append(m_current);
        m_current = u' ' + safe;
    } else {
        m_current += u' ' + safe;
    }
    m_hasValue = true;
}

void TLumHeaderFolder::AddPlain(const QString &text)
{
    const QStringList words = SplitWords(HeaderLineSafe(text));
    for (const QString &w : words)
        AddWord(w);
}

void TLumHeaderFolder::AddEncoded(const QString &text)
{
    // The first word fills what is left of the current line; the others start lines of their own.
    const int room = LineWidth - static_cast<int>(m_current.size()) - 1 - WordWrapper;
    const int capacity = LineWidth - 1 - WordWrapper;
    const QStringList words = EncodeWords(text, room >= MinWordPayload ? room : capacity, capacity);
    for (const QString &w : words)
        AddWord(w);
}

void TLumHeaderFolder::AddText(const QString &text)
{
    const QStringList words = SplitWords(HeaderLineSafe(text));
    qsizetype first = -1, last = -1;
    for (qsizetype i = 0; i < words.size(); ++i) {
        if (NeedsTextEncoding(words[i])) {
            if (first < 0)
                first = i;
            last = i;
        }
    }
    if (first < 0) {
        for (const QString &w : words)
            AddWord(w);
        return;
    }
    for (qsizetype i = 0; i < first; ++i)
        AddWord(words[i]);
    // Blanks inside the encoded run travel encoded, so a reader that drops the blanks between
    // adjacent encoded-words still gets them.
    AddEncoded(words.mid(first, last - first + 1).join(u' '));
    for (qsizetype i = last + 1; i < words.size(); ++i)
        AddWord(words[i]);
}

void TLumHeaderFolder::AddPhrase(const QString &name)
{
    const QString safe = HeaderLineSafe(name);
    if (NeedsPhraseEncoding(safe))
        AddEncoded(safe);
    else
        AddWord(QuotePhrase(safe));
}

QStringList TLumHeaderFolder::Lines() const
{
    if (!m_hasValue)
        return {m_current + u' '};
    return m_lines + QStringList{m_current};
}

QStringList TLumHeaderFolder::FoldLine(const QString &line)
{
    const QString safe = HeaderLineSafe(line);
    if (safe.size() <= LineWidth)
        return {safe};
    const QStringList words = SplitWords(safe);
    QStringList lines;
    QString current = words.value(0);
    for (qsizetype i = 1; i < words.size(); ++i) {
        if (current.size() + 1 + words[i].size() > LineWidth) {
            lines.append(current);
            current = u' ' + words[i];
        } else {
            current += u' ' + words[i];
        }
    }
    lines.append(current);
    return lines;
}

QString EncodeHeaderPhrase(const QString &name)
{
    const QString safe = HeaderLineSafe(name);
    if (!NeedsPhraseEncoding(safe))
        return QuotePhrase(safe);
    const int capacity = 75 - WordWrapper;
    return EncodeWords(safe, capacity, capacity).join(u' ');
}

} // namespace Lum
