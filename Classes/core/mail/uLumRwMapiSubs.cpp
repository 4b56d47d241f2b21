/*
 * Unpacks compressed RTF and turns RTF bytes into plain text or HTML, with smaller helpers for
 * property strings, hex text and one registry value. GetRtfCompressedIStream checks the header and
 * leaves the unpacking to DecompressLzfu; RtfToPlainText and RtfToHtml take RTF that is already
 * unpacked. Both ask IsRtfHtml which scanner to run: DecodeRtfHtml for HTML carried inside RTF,
 * RtfDocumentText for ordinary RTF. The two scanners collect their output in a TRtfTextOut and
 * share helpers that move a read position passed by reference. Broken compressed data throws
 * EReadError, while unknown or unfinished RTF is passed over or copied through.
 */
#include "uLumRwMapiSubs.h"

#include "LumRegistry.h"
#include "uLumAnsi.h"
#include "uLumErrors.h"
#include "uLumParser.h"
#include "uLumRegEx.h"
#include "uLumSubsText.h"

#include <QStringDecoder>
#include <QtEndian>

#include <array>
#include <cerrno>
#include <cstring>
#include <iconv.h>
#include <vector>

using namespace Qt::StringLiterals;

namespace Lum {

namespace {

// ---- Compressed RTF

constexpr qsizetype kRtfHeaderSize = 16;
// Both signatures are compared after a little-endian read, so the lowest byte comes first in the
// stream: 0x4D, 0x45, 0x4C, 0x41 spells "MELA".
constexpr quint32 kRtfUncompressed = 0x414C454D; // "MELA"
constexpr quint32 kRtfCompressed = 0x75465A4C; // "LZFu"
// Must stay 4096: a reference holds a 12-bit ring position, 0 to 4095.
constexpr int kRingSize = 4096;

// The ring's preset: what compressors of this format assume every RTF begins with.
constexpr char kRtfDictionary[]
    = "{\\rtf1\\ansi\\mac\\deff0\\deftab720{\\fonttbl;}{\\f0\\fnil \\froman \\fswiss "
      "\\fmodern \\fscript \\fdecor MS Sans SerifSymbolArialTimes New RomanCourier"
      "{\\colortbl\\red0\\green0\\blue0\r\n\\par \\pard\\plain\\f0\\fs20\\b\\i\\u\\tab\\tx";
constexpr int kRtfDictionarySize = sizeof kRtfDictionary - 1;
// Writing starts right behind the preset and references name absolute ring positions, so a preset
// of another length would shift everything that follows.
static_assert(kRtfDictionarySize == 207);

// One control byte and eight two-byte references give 8 × 17 bytes: no stream yields more than
// eight bytes per byte it holds.
constexpr qint64 kMaxRtfExpansion = 8;

// Throwing here means a caller gets either the whole text or none, not a shortened one.
[[noreturn]] void RtfTruncated()
{
    throw EReadError(u"compressed-RTF data ends before its raw size is reached"_s);
}

// Expands LZFu data until `rawSize` bytes exist. Each control byte describes the next eight items,
// lowest bit first: a clear bit means one literal byte, a set bit a two-byte reference into the
// ring. The raw size alone ends the loop, so a size of 0 reads nothing, and bytes left over after
// it are ignored. The caller must have limited `rawSize`, because it is reserved at once.
QByteArray DecompressLzfu(const uchar *data, qsizetype size, qsizetype rawSize)
{
    std::array<char, kRingSize> ring{};
    std::memcpy(ring.data(), kRtfDictionary, kRtfDictionarySize);
    int write = kRtfDictionarySize;

    QByteArray out;
    out.reserve(rawSize);
    // Every output byte also goes into the ring, literal or copied, since later references may
    // point at either.
    auto put = [&](char c) {
        out.append(c);
        ring[write] = c;
        write = (write + 1) % kRingSize;
    };

    qsizetype at = 0;
    while (out.size() < rawSize) {
        if (at >= size)
            RtfTruncated();
        const uchar control = data[at++];
        // The size is tested again for each bit because the raw size may be reached in the middle
        // of a control byte; its remaining bits then describe nothing.
        for (int bit = 0; bit < 8 && out.size() < rawSize; ++bit) {
            if ((control & (1 << bit)) == 0) {
                if (at >= size)
                    RtfTruncated();
                put(char(data[at++]));
                continue;
            }
            if (at + 2 > size)
                RtfTruncated();
            // Twelve bits of position, then four bits of length less 2, so a reference copies 2 to
            // 17 bytes. The bytes 00 63 give position 6 and length 5, which in the untouched
            // preset is "\ansi".
            const int offset = (data[at] << 4) | (data[at + 1] >> 4);
            const int length = (data[at + 1] & 0x0F) + 2;
            at += 2;
            // One byte at a time: a reference may overlap what it is writing.
            for (int i = 0; i < length; ++i)
                put(ring[(offset + i) % kRingSize]);
        }
    }
    // The last reference may run past the raw size.
    out.truncate(rawSize);
    return out;
}

// ---- Text in the RTF's code page

QByteArray IconvName(int codePage)
{
    // These numbers do not follow the "CP" plus number pattern used at the end, so their names are
    // spelled out.
    switch (codePage) {
    case 65001:
        return "UTF-8";
    case 20127:
        return "US-ASCII";
    case 10000:
        return "MACINTOSH";
    case 20866:
        return "KOI8-R";
    case 21866:
        return "KOI8-U";
    case 54936:
        return "GB18030";
    case 28605:
        return "ISO-8859-15";
    default:
        break;
    }
    // The numbers run parallel to the parts of the standard: 28592 gives ISO-8859-2.
    if (codePage >= 28591 && codePage <= 28599)
        return "ISO-8859-" + QByteArray::number(codePage - 28590);
    return "CP" + QByteArray::number(codePage);
}

// Decodes runs of code-page bytes; the converter is opened once per document, not per run.
// A byte the code page cannot read, or a sequence cut short, is kept as its Windows-1252
// character so that nothing is lost.
class TCodePageDecoder
{
public:
    explicit TCodePageDecoder(int codePage)
    {
        // Code page 1252 needs no converter. A failed iconv_open also returns iconv_t(-1), so a
        // code page unknown to iconv is read as Windows-1252 as well.
        if (codePage != 1252)
            m_cd = iconv_open("UTF-8", IconvName(codePage).constData());
    }
    ~TCodePageDecoder()
    {
        if (m_cd != iconv_t(-1))
            iconv_close(m_cd);
    }
    // The object owns the iconv descriptor; a copy would close it a second time.
    TCodePageDecoder(const TCodePageDecoder &) = delete;
    TCodePageDecoder &operator=(const TCodePageDecoder &) = delete;

    QString Decode(const QByteArray &bytes)
    {
        if (m_cd == iconv_t(-1))
            return FromAnsi(bytes);
        // Back to the initial shift state, so that a run does not inherit what an earlier one left
        // in the converter.
        iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
        QByteArray utf8;
        char buffer[1024];
        char *in = const_cast<char *>(bytes.constData());
        size_t inLeft = size_t(bytes.size());
        while (inLeft > 0) {
            char *o = buffer;
            size_t outLeft = sizeof buffer;
            const size_t rc = iconv(m_cd, &in, &inLeft, &o, &outLeft);
            // Saved at once, because the append below may allocate and change errno.
            const int error = errno;
            utf8.append(buffer, o - buffer);
            // Either all input is used up and the loop ends, or the buffer was full and the next
            // round goes on with an empty one. `in` and `inLeft` have already been moved by iconv.
            if (rc != size_t(-1) || error == E2BIG)
                continue;
            // Just one byte is given up before decoding resumes, so a bad lead byte does not take
            // the readable bytes after it along.
            utf8.append(FromAnsi(QByteArray(in, 1)).toUtf8());
            ++in;
            --inLeft;
            iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
        }
        // A call without input makes the converter write out whatever it still holds for the end
        // of the run.
        char *o = buffer;
        size_t outLeft = sizeof buffer;
        iconv(m_cd, nullptr, nullptr, &o, &outLeft);
        utf8.append(buffer, o - buffer);
        return QString::fromUtf8(utf8);
    }

private:
    iconv_t m_cd = iconv_t(-1);
};

// Text as RTF builds it: ASCII characters, Unicode characters, and bytes of the document's code
// page, which are held back until something else is written so that the bytes of one
// double-byte or UTF-8 character are decoded together.
class TRtfTextOut
{
public:
    explicit TRtfTextOut(int codePage)
        : m_decoder(codePage)
    {}

    // For a character standing unescaped in the RTF. ASCII goes straight to the text when no bytes
    // are waiting; otherwise it passes through Text, which decodes the waiting bytes first and so
    // keeps the order.
    void Byte(char c)
    {
        if (uchar(c) < 0x80 && m_pending.isEmpty())
            m_text += QLatin1Char(c);
        else if (uchar(c) < 0x80)
            Text(QString(QLatin1Char(c)));
        else
            m_pending += c;
    }
    // Held back even below 0x80, because the second byte of a double-byte character may lie in the
    // ASCII range: in code page 932, "\'83\'5c" is one character, and its 5C must not be taken for
    // a backslash.
    void CodePageByte(char c) { m_pending += c; }
    void Text(const QString &text)
    {
        Flush();
        m_text += text;
    }
    // Ends the document: decodes the bytes still waiting and moves the text out, so it is to be
    // called once, after the last write.
    QString Take()
    {
        Flush();
        return std::move(m_text);
    }

private:
    void Flush()
    {
        if (m_pending.isEmpty())
            return;
        m_text += m_decoder.Decode(m_pending);
        m_pending.clear();
    }

    TCodePageDecoder m_decoder;
    QString m_text;
    // Bytes not yet decoded; they belong after everything in m_text.
    QByteArray m_pending;
};

// ---- RTF scanning helpers

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool IsLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

int HexValue(char c)
{
    if (IsDigit(c))
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Tests a prefix, not a whole control word: "\par" also matches at "\pard". `at` must not lie
// beyond the end of `text`.
bool At(QByteArrayView text, qsizetype at, QByteArrayView word)
{
    return text.sliced(at).startsWith(word);
}

// The byte of a "\'hh" escape at `at`, or -1 when there is none.
int EscapedByte(QByteArrayView text, qsizetype at)
{
    if (at + 3 >= text.size() || text[at] != '\\' || text[at + 1] != '\'')
        return -1;
    const int high = HexValue(text[at + 2]);
    const int low = HexValue(text[at + 3]);
    return high < 0 || low < 0 ? -1 : high * 16 + low;
}

// The decimal number at `at` (with a leading "-" when `sign`), moving past it; 0 when there is
// none. Runs of digits beyond any real parameter stick at a large value instead of overflowing.
qint64 ReadNumber(QByteArrayView text, qsizetype &at, bool sign = false)
{
    bool negative = false;
    // A "-" without a digit behind it is not a sign and stays in the text; `at` does not move.
    if (sign && at + 1 < text.size() && text[at] == '-' && IsDigit(text[at + 1])) {
        negative = true;
        ++at;
    }
    qint64 value = 0;
    while (at < text.size() && IsDigit(text[at])) {
        value = std::min<qint64>(value * 10 + (text[at] - '0'), qint64(1) << 40);
        ++at;
    }
    return negative ? -value : value;
}

// Takes one blank at most: the first ends the control word, and a second is already text.
void SkipBlank(QByteArrayView text, qsizetype &at)
{
    if (at < text.size() && text[at] == ' ')
        ++at;
}

// The character of a "\uN" parameter: negative values stand for N + 65536.
QString UnicodeChar(qint64 value)
{
    // The parameter is a signed 16-bit number, so -10179 becomes 0xD83D and -8704 becomes 0xDE00.
    // A character beyond 0xFFFF comes as two such halves, which join once they stand side by side
    // in the text.
    if (value < 0)
        value += 65536;
    if (value < 0 || value > 0xFFFF)
        return QString(QChar::ReplacementCharacter);
    return QString(QChar(char16_t(value)));
}

// Skips the `count` characters that stand in for a "\uN" character with readers that do not know
// it. An escape or a control word counts as one; a group brace ends the stand-ins early.
void SkipStandIns(QByteArrayView text, qsizetype &at, qint64 count)
{
    while (count > 0 && at < text.size()) {
        const char c = text[at];
        if (c == '{' || c == '}')
            return;
        // Line breaks in the source are not characters of the document, so they are passed over
        // without being counted.
        if (c == '\r' || c == '\n') {
            ++at;
            continue;
        }
        --count;
        if (c != '\\') {
            ++at;
        } else if (EscapedByte(text, at) >= 0) {
            at += 4;
        } else if (at + 1 < text.size() && IsLetter(text[at + 1])) {
            ++at;
            while (at < text.size() && IsLetter(text[at]))
                ++at;
            ReadNumber(text, at, true);
            SkipBlank(text, at);
        } else {
            // An escaped symbol such as "\~" takes two characters; the limit covers a backslash
            // that is the last character.
            at = std::min(at + 2, text.size());
        }
    }
}

// The code page of "\ansicpgN", Windows-1252 when the RTF names none.
int AnsiCodePage(QByteArrayView rtf)
{
    const qsizetype found = rtf.indexOf("\\ansicpg");
    if (found < 0)
        return 1252;
    qsizetype at = found + 8;
    const qint64 codePage = ReadNumber(rtf, at);
    // Zero and anything above 65535 count as no code page, which also keeps the cast to int within
    // range.
    return codePage > 0 && codePage <= 0xFFFF ? int(codePage) : 1252;
}

// Groups whose text is not the document's: tables, document information, pictures, objects and
// field instructions.
bool IsSkippedDestination(QByteArrayView word)
{
    static constexpr QByteArrayView skipped[] = {
        "fonttbl",      "colortbl",  "stylesheet",
        "info",         "pict",      "object",
        "filetbl",      "listtable", "listoverridetable",
        "revtbl",       "rsidtbl",   "generator",
        "xmlnstbl",     "themedata", "colorschememapping",
        "latentstyles", "datastore", "fldinst",
        "header",       "footer",    "headerl",
        "headerr",      "headerf",   "footerl",
        "footerr",      "footerf",
    };
    // Compares whole words with case, so "info" does not match a longer word that starts with it.
    for (QByteArrayView name : skipped) {
        if (word == name)
            return true;
    }
    return false;
}

// Control words that stand for one character.
QString SymbolWord(QByteArrayView word)
{
    static constexpr struct
    {
        QByteArrayView word;
        char16_t character;
    } symbols[] = {
        {"lquote", 0x2018},    {"rquote", 0x2019},  {"ldblquote", 0x201C},
        {"rdblquote", 0x201D}, {"bullet", 0x2022},  {"endash", 0x2013},
        {"emdash", 0x2014},    {"enspace", 0x2002}, {"emspace", 0x2003},
    };
    for (const auto &symbol : symbols) {
        if (word == symbol.word)
            return QString(QChar(symbol.character));
    }
    return QString();
}

// The text of an RTF document that does not encapsulate HTML.
QString RtfDocumentText(QByteArrayView rtf)
{
    // What a brace group inherits from the group around it and gives back at its closing brace.
    struct TGroup
    {
        // Once set, it holds to the end of the group, nested groups included. In "{\fonttbl{\f0
        // Arial;}}Hi" only "Hi" is written.
        bool skip = false;
        qint64 standIns = 1;
    };
    std::vector<TGroup> groups(1);
    TRtfTextOut out(AnsiCodePage(rtf));
    const qsizetype size = rtf.size();
    qsizetype at = 0;
    while (at < size) {
        TGroup &group = groups.back();
        const char c = rtf[at];
        if (c == '{') {
            // The new group starts as a copy of the current one. The push may move the vector's
            // storage and leave `group` dangling, so the loop starts over at once.
            groups.push_back(group);
            ++at;
            continue;
        }
        if (c == '}') {
            // The outermost entry is never removed, so groups.back() stays valid even with more
            // closing than opening braces.
            if (groups.size() > 1)
                groups.pop_back();
            ++at;
            continue;
        }
        // Raw line breaks only wrap the source; breaks of the document come from "\par", "\line"
        // or a backslash before the line break.
        if (c == '\r' || c == '\n') {
            ++at;
            continue;
        }
        if (c != '\\') {
            if (!group.skip)
                out.Byte(c);
            ++at;
            continue;
        }
        if (at + 1 >= size)
            break;
        const char next = rtf[at + 1];
        if (const int byte = EscapedByte(rtf, at); byte >= 0) {
            if (!group.skip)
                out.CodePageByte(char(byte));
            at += 4;
            continue;
        }
        if (!IsLetter(next)) {
            at += 2;
            // "\*" marks a destination that readers may ignore, and here every such group is
            // skipped whole.
            if (next == '*')
                group.skip = true;
            if (group.skip)
                continue;
            if (next == '\\' || next == '{' || next == '}')
                out.Text(QString(QLatin1Char(next)));
            else if (next == '~')
                out.Text(QString(QChar(0x00A0)));
            else if (next == '_')
                out.Text(QString(QChar(0x2011)));
            else if (next == '\r' || next == '\n')
                out.Text(u"\r\n"_s);
            continue;
        }
        qsizetype end = at + 1;
        while (end < size && IsLetter(rtf[end]))
            ++end;
        const QByteArrayView word = rtf.sliced(at + 1, end - at - 1);
        const bool hasParameter = end < size && (IsDigit(rtf[end]) || rtf[end] == '-');
        const qint64 parameter = ReadNumber(rtf, end, true);
        SkipBlank(rtf, end);
        // Moved past the whole control word before it is acted on, so an unknown word is dropped
        // and the loop still advances.
        at = end;

        // Comes before the skip tests on purpose: a skipped picture may hold binary data too, and
        // a brace byte in it would upset the group stack. The length is kept between 0 and the
        // bytes that remain.
        if (word == "bin") {
            // Binary data may hold any byte, braces included.
            at += std::min<qint64>(std::max<qint64>(parameter, 0), size - at);
            continue;
        }
        if (IsSkippedDestination(word))
            group.skip = true;
        if (group.skip)
            continue;
        if (word == "par" || word == "line") {
            out.Text(u"\r\n"_s);
        } else if (word == "tab") {
            out.Text(u"\t"_s);
        } else if (word == "uc") {
            group.standIns = std::max<qint64>(parameter, 0);
        } else if (word == "u" && hasParameter) {
            out.Text(UnicodeChar(parameter));
            SkipStandIns(rtf, at, group.standIns);
        } else if (const QString symbol = SymbolWord(word); !symbol.isEmpty()) {
            out.Text(symbol);
        }
    }
    return out.Take();
}

const QString kMapiAppsKey = u"\\SOFTWARE\\Microsoft\\Windows Messaging Subsystem\\MSMapiApps"_s;
const QString kOutlookStub = u"Microsoft Outlook"_s;

} // namespace

// True when the value named after the program, trimmed and in lower case, holds the Outlook text
// at the end. A read-only look comes first, so write access is needed only when the value is
// missing or differs; a different value is overwritten.
bool ReadSetOutlookRegistryKey(const QString &programFileName)
{
    const QString name = programFileName.trimmed().toLower();
    // The registry layer takes both slashes as key separators.
    if (name.isEmpty() || name.contains(u'\\') || name.contains(u'/'))
        return false;
    using LumPlatform::TLumRegistry;
    {
        TLumRegistry reg(TLumRegistry::TRootKey::LocalMachine);
        if (reg.OpenKeyReadOnly(kMapiAppsKey) && reg.ValueExists(name)
            && reg.ReadString(name) == kOutlookStub)
            return true;
    }
    TLumRegistry reg(TLumRegistry::TRootKey::LocalMachine);
    if (!reg.OpenKey(kMapiAppsKey, true))
        return false;
    try {
        reg.WriteString(name, kOutlookStub);
    } catch (const EFileError &) {
        return false;
    }
    // Read back, so the answer rests on what is stored and not merely on the write having raised
    // no error.
    return reg.ReadString(name) == kOutlookStub;
}

// Only the lowest bit of `selector` counts: 0x1F reads the bytes as UTF-16LE, 0x1E as UTF-8. An
// empty stream, or one above 2147483647 bytes, gives an empty string.
QString GetSimpleIStream(const QByteArray &stream, quint8 selector)
{
    if (stream.isEmpty() || stream.size() > 0x7FFFFFFF)
        return QString();
    if (selector & 1)
        return QStringDecoder(QStringConverter::Utf16LE).decode(stream);
    return QString::fromUtf8(stream);
}

// Returns the RTF inside a compressed-RTF stream. A short header, a wrong size or missing data
// throws EReadError, while an unknown type gives an empty array, so callers have to expect both
// outcomes.
QByteArray GetRtfCompressedIStream(const QByteArray &stream)
{
    if (stream.size() < kRtfHeaderSize)
        throw EReadError(u"compressed-RTF header truncated"_s);
    const auto *data = reinterpret_cast<const uchar *>(stream.constData());
    const quint32 compressedSize = qFromLittleEndian<quint32>(data);
    const quint32 rawSize = qFromLittleEndian<quint32>(data + 4);
    const quint32 type = qFromLittleEndian<quint32>(data + 8);
    // The stored size counts everything behind its own four bytes: 10 data bytes after the 16-byte
    // header give 22, for a stream of 26.
    if (qint64(compressedSize) + 4 != stream.size())
        throw EReadError(u"compressed-RTF data size mismatch"_s);

    const qsizetype available = stream.size() - kRtfHeaderSize;
    if (type == kRtfUncompressed) {
        if (rawSize > quint64(available))
            RtfTruncated();
        return stream.mid(kRtfHeaderSize, rawSize);
    }
    if (type != kRtfCompressed)
        return QByteArray();
    // Checked before anything is reserved: the header's raw size is outside input.
    if (qint64(rawSize) > kMaxRtfExpansion * available)
        throw EReadError(
            u"compressed-RTF raw size %1 is more than %2 bytes of data can hold"_s.arg(rawSize).arg(
                available));
    return DecompressLzfu(data + kRtfHeaderSize, available, qsizetype(rawSize));
}

bool IsRtfHtml(const QByteArray &rtf)
{
    return rtf.contains("\\fromhtml");
}

QString DecodeRtfHtml(const QByteArray &rtf)
{
    const QByteArrayView text(rtf);
    // Everything before the first HTML tag group is RTF preamble and is left out; without such a
    // group the result is empty.
    qsizetype at = text.indexOf("{\\*\\htmltag");
    if (at < 0)
        return QString();
    TRtfTextOut out(AnsiCodePage(text));
    const qsizetype size = text.size();
    qint64 replaced = -1; // the number of the last "\*\mhtmltag", whose HTML replaces its htmltag's
    qint64 standIns = 1;
    while (at < size) {
        const char c = text[at];
        if (c == '{' || c == '}') {
            ++at;
        } else if (c != '\\') {
            out.Byte(c);
            ++at;
        } else if (At(text, at, "\\*\\htmltag")) {
            at += 10;
            const qint64 tag = ReadNumber(text, at);
            SkipBlank(text, at);
            // The HTML was already written from the "\*\mhtmltag" of the same number, so this
            // version is passed over up to its brace. The number is then cleared, so a later tag
            // that reuses it is kept. Tag numbers are read unsigned and never equal -1.
            if (tag == replaced) {
                replaced = -1;
                const qsizetype close = text.indexOf('}', at);
                at = close < 0 ? size : close;
            }
        } else if (At(text, at, "\\*\\mhtmltag")) {
            at += 11;
            replaced = ReadNumber(text, at);
            SkipBlank(text, at);
        } else if (At(text, at, "\\par")) {
            at += 4;
            SkipBlank(text, at);
        } else if (At(text, at, "\\tab")) {
            out.Text(u"   "_s);
            at += 4;
            SkipBlank(text, at);
        } else if (At(text, at, "\\li") || At(text, at, "\\fi-")) {
            // "\li" is three characters long and "\fi-" four, with the minus already included, so
            // only digits are left to read.
            at += text[at + 1] == 'l' ? 3 : 4;
            ReadNumber(text, at);
            SkipBlank(text, at);
        } else if (const int byte = EscapedByte(text, at); byte >= 0) {
            out.CodePageByte(char(byte));
            at += 4;
        } else if (At(text, at, "\\pntext")) {
            const qsizetype close = text.indexOf('}', at);
            at = close < 0 ? size : close;
        } else if (At(text, at, "\\htmlrtf")) {
            // Drops the RTF-only stretch up to the "\htmlrtf0" that ends it, or the rest of the
            // document when none follows. Standing on a "\htmlrtf0" itself, the search finds that
            // very place and just steps over it.
            const qsizetype back = text.indexOf("\\htmlrtf0", at);
            at = back < 0 ? size : back + 9;
            SkipBlank(text, at);
        } else if (At(text, at, "\\uc") && at + 3 < size && IsDigit(text[at + 3])) {
            at += 3;
            standIns = ReadNumber(text, at);
            SkipBlank(text, at);
        } else if (At(text, at, "\\u") && at + 2 < size
                   && (IsDigit(text[at + 2])
                       || (text[at + 2] == '-' && at + 3 < size && IsDigit(text[at + 3])))) {
            at += 2;
            out.Text(UnicodeChar(ReadNumber(text, at, true)));
            SkipBlank(text, at);
            SkipStandIns(text, at, standIns);
        } else if (at + 1 < size && (text[at + 1] == 'r' || text[at + 1] == 'n')) {
            at += 2;
        } else if (at + 1 < size && (text[at + 1] == '{' || text[at + 1] == '}')) {
            out.Byte(text[at + 1]);
            at += 2;
        } else {
            out.Byte(c);
            ++at;
        }
    }
    return out.Take();
}

// Clears leftovers of paragraph resets. DecodeRtfHtml takes "\par" out of "\pard", so
// "\pard\ql\plain\f0" arrives here as "d\ql\plain\f0" and is removed whole by the first pattern.
// The second removes "d\plain" only directly behind a ">", where it cannot be the end of a word.
QString RemoveRtfNotTranslatedChars(const QString &text)
{
    const QString once
        = RegExMatchReplace(text, u"d\\\\[a-z0-9\\\\]+\\\\plain\\\\f0"_s, QString(), true, false, false);
    return RegExMatchReplace(once, u"(?<=>)d\\\\plain"_s, QString(), true, false, false);
}

QString RtfToPlainText(const QByteArray &rtf)
{
    if (IsRtfHtml(rtf))
        return HtmlExtractText(DecodeRtfHtml(rtf));
    return RtfDocumentText(rtf);
}

// HTML carried in the RTF is returned as decoded; other RTF is reduced to its text first, so
// fonts, colours and other formatting do not reach the HTML.
QString RtfToHtml(const QByteArray &rtf)
{
    if (IsRtfHtml(rtf))
        return DecodeRtfHtml(rtf);
    const QString text = RtfDocumentText(rtf);
    if (text.isEmpty())
        return QString();
    QStringList lines = text.split(u"\r\n"_s);
    // A break that ends the text starts no further line.
    if (lines.size() > 1 && lines.last().isEmpty())
        lines.removeLast();
    QStringList html;
    TextToHtml(lines, html, false, 0);
    return html.join(u"\r\n"_s);
}

QByteArray HexStringToBytes(const QString &hex)
{
    // HexToString gives one character per byte, each below 256.
    return HexToString(hex).toLatin1();
}

// Going through bytes matters for 0x80 to 0x9F: "80" becomes the byte 0x80 and then the euro sign,
// not the control character U+0080.
QString HexStringToString(const QString &hex)
{
    return FromAnsi(HexStringToBytes(hex));
}

} // namespace Lum
