/*
 * Converts short texts to numbers, HTML, wrapped lines, ASCII, hexadecimal characters, word lists,
 * URL escapes and hash values. Most functions stand alone; AreAllWordsInString builds on
 * WordsToList, so both cut and lower-case in the same way, and WrapTextPart hands its trimmed
 * lines to WrapLine. Digits, letters and blanks are judged by code value, which keeps results
 * independent of the locale; the regional separator in StringToFloat is the exception. The two
 * number parsers answer 0 for malformed input, so a caller cannot tell it from a real zero.
 */
#include "uLumSubsText.h"

#include "uLumAnsi.h"
#include "uLumErrors.h"

#include <QLocale>
#include <QRegularExpression>

#include <charconv>
#include <cmath>
#include <vector>

using namespace Qt::StringLiterals;

namespace Lum {

namespace {

// Gives -1 for any other character. StringToInt uses it for decimal too and turns down digits at
// or above its base.
int HexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

// Blanks here are spaces and the control characters, as stored texts and user input carry them.
QStringView TrimBlanks(QStringView text)
{
    qsizetype first = 0;
    qsizetype last = text.size();
    while (first < last && text[first].unicode() <= 0x20)
        ++first;
    while (last > first && text[last - 1].unicode() <= 0x20)
        --last;
    return text.sliced(first, last - first);
}

// Only ASCII letters: what matches must not depend on the user's locale (Turkish dotless i).
QString AsciiLower(QStringView text)
{
    QString result = text.toString();
    for (QChar &c : result) {
        if (c >= u'A' && c <= u'Z')
            c = QChar(c.unicode() + (u'a' - u'A'));
    }
    return result;
}

// The set is that of JavaScript's encodeURIComponent. Bytes from 0x80 up are not in it, so each
// byte of a multi-byte UTF-8 character gets escaped.
bool IsUriUnreserved(uchar b)
{
    if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9'))
        return true;
    switch (b) {
    case '-':
    case '_':
    case '.':
    case '!':
    case '~':
    case '*':
    case '\'':
    case '(':
    case ')':
        return true;
    default:
        return false;
    }
}

bool IsWrapBreak(QChar c)
{
    return c == u' ' || c == u'-' || c == u'\t';
}

// Cuts one line into pieces of at most `columns` where breaks allow, longer where they do not.
QStringList WrapLine(const QString &line, int columns)
{
    const qsizetype size = line.size();
    // A break after position i is allowed when i ends a run of break characters outside quotes.
    // Only a quote that has its partner encloses a run: a stray one must not stop all wrapping.
    std::vector<bool> canBreakAfter(size, false);
    qsizetype openQuote = -1;
    std::vector<bool> quoted(size, false);
    for (qsizetype i = 0; i < size; ++i) {
        if (line[i] != u'"')
            continue;
        if (openQuote < 0) {
            openQuote = i;
        } else {
            for (qsizetype j = openQuote + 1; j < i; ++j)
                quoted[j] = true;
            openQuote = -1;
        }
    }
    // Allowing only the last character of a run keeps the run whole: "a - b" may break after its
    // second blank, at index 3. The final character is left out because nothing follows it.
    for (qsizetype i = 0; i + 1 < size; ++i)
        canBreakAfter[i] = IsWrapBreak(line[i]) && !IsWrapBreak(line[i + 1]) && !quoted[i];

    QStringList pieces;
    qsizetype start = 0;
    while (size - start > columns) {
        qsizetype cut = -1; // index of the last character of the piece
        // Takes the last break inside the window. "aaa bbb ccc" at 8 columns may break after 3 and
        // 7, so the pieces are "aaa bbb " and "ccc".
        for (qsizetype i = start; i < start + columns; ++i) {
            if (canBreakAfter[i])
                cut = i;
        }
        for (qsizetype i = start + columns; cut < 0 && i < size; ++i) {
            if (canBreakAfter[i])
                cut = i;
        }
        if (cut < 0)
            break;
        pieces << line.sliced(start, cut + 1 - start);
        start = cut + 1;
    }
    pieces << line.sliced(start);
    return pieces;
}

} // namespace

int StringToInt(QStringView text)
{
    bool negative = false;
    if (!text.isEmpty() && (text.front() == u'-' || text.front() == u'+')) {
        negative = text.front() == u'-';
        text = text.sliced(1);
    }
    int base = 10;
    if (text.startsWith(u'$')) {
        base = 16;
        text = text.sliced(1);
    } else if (text.startsWith(u"0x", Qt::CaseInsensitive)) {
        base = 16;
        text = text.sliced(2);
    }
    if (text.isEmpty())
        return 0;
    // Hexadecimal is a bit pattern (colours, flags); decimal must fit the signed range.
    const quint64 limit = base == 16 ? 0xFFFFFFFFu : (negative ? 2147483648u : 2147483647u);
    quint64 magnitude = 0;
    for (QChar c : text) {
        const int digit = HexDigit(c);
        // HexDigit also accepts a to f, so the base test is what makes "12a" give 0.
        if (digit < 0 || digit >= base)
            return 0;
        magnitude = magnitude * base + digit;
        if (magnitude > limit)
            return 0;
    }
    const auto bits = static_cast<quint32>(magnitude);
    // Negating the unsigned pattern avoids signed overflow: "-2147483648" has the magnitude
    // 2147483648, which no int holds, and still comes out right. "-$10" gives -16.
    return static_cast<int>(negative ? 0u - bits : bits);
}

double StringToFloat(QStringView text)
{
    QString normal = text.toString();
    // A comma counts as the separator only when there is no point: "1,5" becomes 1.5, whereas
    // "1,234.5" keeps its comma and fails the pattern.
    if (!normal.contains(u'.')) {
        if (normal.contains(u',')) {
            normal.replace(u',', u'.');
        } else {
            const QString regional = QLocale::system().decimalPoint();
            if (!regional.isEmpty())
                normal.replace(regional, u"."_s);
        }
    }
    // The pattern keeps out "inf" and "nan", which from_chars would accept. "5." and ".5" pass, a
    // lone "." does not.
    static const QRegularExpression form(u"^[+-]?([0-9]+\\.?[0-9]*|\\.[0-9]+)([eE][+-]?[0-9]+)?$"_s);
    if (!form.match(normal).hasMatch())
        return 0;
    // from_chars reads "." whatever the process locale says, and takes no "+".
    const QByteArray ascii = normal.toLatin1();
    const char *first = ascii.constData() + (ascii.startsWith('+') ? 1 : 0);
    const char *last = ascii.constData() + ascii.size();
    double value = 0;
    const auto [end, error] = std::from_chars(first, last, value);
    // The pattern's "$" also matches before a final line break; such a text is turned down here
    // because end stops short of last. "1e999" fails on the error code.
    if (error != std::errc() || end != last || !std::isfinite(value))
        return 0;
    return value;
}

void TextToHtml(const QStringList &source, QStringList &dest, bool addRule, int emptyLines)
{
    dest.clear();
    dest << u"<html>"_s << u"<body>"_s << u"<p>"_s;
    for (const QString &line : source) {
        QString escaped = line;
        // "&" first, or the other entities would be escaped twice.
        escaped.replace(u"&"_s, u"&amp;"_s)
            .replace(u"\""_s, u"&quot;"_s)
            .replace(u"<"_s, u"&lt;"_s)
            .replace(u">"_s, u"&gt;"_s);
        dest << escaped + u"<br>"_s;
    }
    dest << u"</p>"_s;
    if (addRule)
        dest << u"<hr>"_s;
    if (emptyLines > 0) {
        dest << u"<p>"_s;
        for (int i = 0; i < emptyLines; ++i)
            dest << u"<br>"_s;
        dest << u"</p>"_s;
    }
    dest << u"</body>"_s << u"</html>"_s;
}

void WrapTextPart(QStringList &list, int columns)
{
    // The list's text ends every item with a break, so a break inside the last item that ends
    // it adds an empty line, while the final break adds none.
    QString text;
    for (const QString &item : list)
        text += item + u"\r\n"_s;
    text.replace(u"\r\n"_s, u"\n"_s).replace(u'\r', u'\n');
    QStringList lines = text.split(u'\n');
    // Drops the empty piece after the final break. An empty list also yields one empty piece, so
    // it stays empty.
    lines.removeLast();

    list.clear();
    for (const QString &line : std::as_const(lines)) {
        const QString trimmed = TrimBlanks(line).toString();
        list << (columns < 1 ? trimmed : WrapLine(trimmed, columns).join(u"\r\n"_s));
    }
}

QByteArray CharactersBestFit(const QByteArray &text)
{
    const QString wide = FromAnsi(text);
    QByteArray result;
    result.reserve(wide.size());
    for (QChar c : wide) {
        if (c.unicode() < 0x80) {
            result.append(static_cast<char>(c.unicode()));
            continue;
        }
        // An accented letter decomposes into its base letter and combining marks.
        const QString parts = QString(c).normalized(QString::NormalizationForm_D);
        // An e with acute accent splits into "e" and a mark and gives "e"; the euro sign and the
        // sharp s do not split and give "?".
        bool fits = parts.size() > 1 && parts[0].unicode() < 0x80;
        for (qsizetype i = 1; fits && i < parts.size(); ++i)
            fits = parts[i].isMark();
        result.append(fits ? static_cast<char>(parts[0].unicode()) : '?');
    }
    return result;
}

QString HexToString(QStringView text)
{
    QString result;
    result.reserve(text.size() / 2);
    for (qsizetype i = 0; i + 1 < text.size(); i += 2) {
        const int high = HexDigit(text[i]);
        const int low = HexDigit(text[i + 1]);
        if (high < 0 || low < 0)
            throw EConvertError(u"\"%1\" is not a valid hexadecimal number"_s.arg(text.sliced(i, 2)));
        result += QChar(high * 16 + low);
    }
    return result;
}

QString PadLeft(const QString &text, QChar fill, int width)
{
    if (text.size() >= width)
        return text;
    return QString(width - text.size(), fill) + text;
}

QString ReplicateCar(QChar c, int count)
{
    return count > 0 ? QString(count, c) : QString();
}

void WordsToList(const QString &prefix, const QString &text, QStringList &list)
{
    const QString words = AsciiLower(TrimBlanks(text));
    // Only the space separates words, and empty parts between spaces are skipped: " Red  Car "
    // with the prefix "k" adds "k=red" and "k=car".
    for (const QString &word : words.split(u' ', Qt::SkipEmptyParts))
        list << (prefix.isEmpty() ? word : prefix + u'=' + word);
}

bool AreAllWordsInString(const QString &words, const QString &text)
{
    if (words.isEmpty())
        return false;
    QStringList list;
    WordsToList(QString(), words, list);
    const QString haystack = AsciiLower(text);
    for (const QString &word : std::as_const(list)) {
        // The words are searched as substrings in no particular order, so "cat" is found in
        // "concatenate".
        if (!haystack.contains(word))
            return false;
    }
    return true;
}

QByteArray EncodeURIComponent(const QString &text)
{
    static constexpr char Hex[] = "0123456789ABCDEF";
    const QByteArray utf8 = text.toUtf8();
    QByteArray result;
    result.reserve(utf8.size() * 3);
    for (char ch : utf8) {
        const auto b = static_cast<uchar>(ch);
        if (IsUriUnreserved(b)) {
            result.append(ch);
        } else if (b == ' ') {
            result.append('+');
        } else {
            result.append('%').append(Hex[b >> 4]).append(Hex[b & 0x0F]);
        }
    }
    return result;
}

int PJWHash(const QString &text, int tableSize)
{
    LUM_ASSERT(tableSize != 0);
    quint32 h = 0;
    for (QChar c : text) {
        h = (h << 4) + c.unicode();
        // Moves the top four bits into the low ones and clears them, so h is below 2^28 before the
        // next shift. "ab" gives 0x61, then 0x672, which is 1650 and lands in slot 50 of 100.
        const quint32 g = h & 0xF0000000u;
        if (g != 0) {
            h ^= g >> 24;
            h ^= g;
        }
    }
    // The 64-bit remainder takes the sign of h, so it is not negative even for a negative table
    // size.
    return static_cast<int>(static_cast<qint64>(h) % tableSize);
}

} // namespace Lum
