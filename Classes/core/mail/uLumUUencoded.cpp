#include "uLumUUencoded.h"

#include "uLumSubsFiles.h"

#include "uLumAnsi.h"
#include "uLumSubsFileNames.h"

#include <QStringDecoder>

using namespace Qt::StringLiterals;

namespace Lum {

namespace {

// Blanks here are spaces and control characters, as mail text carries them.
bool IsBlank(QChar c)
{
    return c.unicode() <= 0x20;
}

QStringView Trimmed(QStringView text)
{
    qsizetype first = 0;
    qsizetype last = text.size();
    while (first < last && IsBlank(text[first]))
        ++first;
    while (last > first && IsBlank(text[last - 1]))
        --last;
    return text.sliced(first, last - first);
}

// ASCII letters only, so that a name keeps its length and means the same in every locale.
QString AsciiUpper(QStringView text)
{
    QString result = text.toString();
    for (QChar &c : result) {
        if (c >= u'a' && c <= u'z')
            c = QChar(c.unicode() - (u'a' - u'A'));
    }
    return result;
}

bool StartsWithKeyword(QStringView trimmed, QStringView keyword)
{
    return trimmed.startsWith(keyword, Qt::CaseInsensitive);
}

bool IsEndLine(const QString &line)
{
    return Trimmed(line).compare(u"end"_s, Qt::CaseInsensitive) == 0;
}

// "`" alone is what encoders write; a blank, or nothing once trailing blanks were stripped in
// transit, means the same.
bool IsZeroLengthLine(const QString &line)
{
    const QStringView t = Trimmed(line);
    return t.isEmpty() || t == u"`";
}

// The value of one character of the uuencode alphabet (" " to "`", "`" and " " both 0), or -1.
int UUValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u < 0x20 || u > 0x60)
        return -1;
    return (u - 0x20) & 0x3F;
}

int LineByteCount(const QString &line)
{
    return line.isEmpty() ? -1 : UUValue(line.front());
}

// A data line carries at least one byte, only alphabet characters, and no more than its byte
// count takes. It may hold fewer: encoders that write 0 as a blank end many lines in blanks, and
// mail transport strips those; what is missing reads as 0. `shortened` tells such a line.
bool IsDataLine(const QString &line, bool &shortened)
{
    const int n = LineByteCount(line);
    if (n <= 0 || line.front() == u'`')
        return false;
    const qsizetype body = line.size() - 1;
    const qsizetype most = (n + 2) / 3 * 4 + 1;
    if (body > most)
        return false;
    for (qsizetype i = 1; i < line.size(); ++i) {
        if (UUValue(line.at(i)) < 0)
            return false;
    }
    shortened = body < (4 * n + 2) / 3;
    return true;
}

void DecodeLine(const QString &line, QByteArray &out)
{
    int n = LineByteCount(line);
    if (n <= 0)
        return;
    auto value = [&line](qsizetype i) { return i < line.size() ? UUValue(line.at(i)) & 0x3F : 0; };
    for (qsizetype p = 1; n > 0; p += 4) {
        const int a = value(p), b = value(p + 1), c = value(p + 2), d = value(p + 3);
        const char bytes[3]
            = {char(a << 2 | b >> 4), char((b & 0x0F) << 4 | c >> 2), char((c & 0x03) << 6 | d)};
        out.append(bytes, qMin(n, 3));
        n -= 3;
    }
}

// The lines between a recognised begin and end line are all data or zero-length lines.
QByteArray DecodeBlock(const QStringList &lines, qsizetype beginIndex, qsizetype endIndex)
{
    QByteArray out;
    for (qsizetype i = beginIndex + 1; i < endIndex; ++i)
        DecodeLine(lines.at(i), out);
    return out;
}


// The announced name comes from outside: it must never lead out of the folder it is saved in.
QString SafeFileName(const QString &announced)
{
    const QString name = ReplaceInvalidCharactersFilename(announced, u'_');
    if (name == u"." || name == u"..")
        return QString(name.size(), u'_');
    return name;
}

bool IsOctalMode(QStringView mode)
{
    if (mode.size() < 3 || mode.size() > 4)
        return false;
    for (const QChar c : mode) {
        if (c < u'0' || c > u'7')
            return false;
    }
    return true;
}

} // namespace

bool IsUUEncodedBeginLine(const QString &line, QString &fileName)
{
    const QStringView trimmed = Trimmed(line);
    if (!StartsWithKeyword(trimmed, u"begin"))
        return false;
    const QStringView rest = Trimmed(trimmed.sliced(5));
    const qsizetype blank = rest.indexOf(u' ');
    const qsizetype tab = rest.indexOf(u'\t');
    const qsizetype split = blank < 0 ? tab : (tab < 0 ? blank : qMin(blank, tab));
    fileName = split < 0 ? QString() : SafeFileName(AsciiUpper(Trimmed(rest.sliced(split))));
    // The keyword stands alone: "beginning" or "begin-base64" is no begin line.
    if (trimmed.size() == 5 || !IsBlank(trimmed.at(5)))
        return false;
    return split >= 0 && IsOctalMode(rest.first(split)) && !fileName.isEmpty();
}

bool IsUUEncodedAttachment(const QStringList &lines, qsizetype &beginIndex, qsizetype &endIndex,
                           QString &fileName)
{
    beginIndex = -1;
    endIndex = -1;
    qsizetype candidate = -1;
    QString candidateName;
    bool dataEnded = false;
    bool shortened = false;
    // Byte counts of the data lines: encoders cut a file into lines of one count and a last line
    // of no more than that. A shortened line says little about itself, so a block that needs
    // either allowance (shortened lines, no zero-length line) must show that shape instead.
    int fullCount = -1;
    int lastCount = -1;
    bool uneven = false;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString &line = lines.at(i);
        if (StartsWithKeyword(Trimmed(line), u"begin")) {
            if (IsUUEncodedBeginLine(line, fileName)) {
                candidate = i;
                candidateName = fileName;
                dataEnded = false;
                shortened = false;
                fullCount = lastCount = -1;
                uneven = false;
                continue;
            }
            // Otherwise judged below like any line: a data line may start with these letters.
        }
        if (candidate < 0)
            continue;
        bool lineShortened = false;
        if (IsEndLine(line)) {
            const bool hasData = lastCount > 0;
            const bool lenient = shortened || !dataEnded;
            const bool cutByEncoder = hasData && !uneven && lastCount <= fullCount;
            if ((hasData || dataEnded) && (!lenient || cutByEncoder)) {
                beginIndex = candidate;
                endIndex = i;
                fileName = candidateName;
                return true;
            }
            candidate = -1;
        } else if (IsZeroLengthLine(line)) {
            dataEnded = true;
        } else if (dataEnded || !IsDataLine(line, lineShortened)) {
            // Not the shape of a block: what looked like its begin line was text.
            candidate = -1;
        } else {
            const int count = LineByteCount(line);
            if (lastCount >= 0 && lastCount != fullCount)
                uneven = true;
            if (fullCount < 0)
                fullCount = count;
            lastCount = count;
            shortened = shortened || lineShortened;
        }
    }
    return false;
}

QString GetUUEncodedAttachmentName(const QByteArray &decodedPart)
{
    const QStringList lines = SplitIntoLines(TextFromFileBytes(decodedPart));
    qsizetype beginIndex = -1, endIndex = -1;
    QString fileName;
    return IsUUEncodedAttachment(lines, beginIndex, endIndex, fileName) ? fileName : QString();
}

QString GetCheckUUEncodedAttachmentText(const QByteArray &decodedPart)
{
    const QString text = TextFromFileBytes(decodedPart);
    const QStringList lines = SplitIntoLines(text);
    qsizetype beginIndex = -1, endIndex = -1;
    QString fileName;
    if (IsUUEncodedAttachment(lines, beginIndex, endIndex, fileName))
        return FromAnsi(DecodeBlock(lines, beginIndex, endIndex));
    return Trimmed(text).toString();
}

bool CheckSaveUUEncodedAttachmentToStream(const QByteArray &source, QByteArray &dest)
{
    dest.clear();
    const QStringList lines = SplitIntoLines(TextFromFileBytes(source));
    qsizetype beginIndex = -1, endIndex = -1;
    QString fileName;
    if (IsUUEncodedAttachment(lines, beginIndex, endIndex, fileName))
        dest = DecodeBlock(lines, beginIndex, endIndex);
    else
        dest = source;
    return !dest.isEmpty();
}

} // namespace Lum
