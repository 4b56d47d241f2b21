#include "uLumAnsi.h"

#include <QList>

using namespace Qt::StringLiterals;

namespace Lum {

namespace {

// Codes 80 to 9F hexadecimal; the rest of the upper half is Latin-1.
constexpr char16_t HighTable[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

char ToAnsiByte(char32_t c)
{
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF))
        return static_cast<char>(c);
    for (int i = 0; i < 32; ++i) {
        if (HighTable[i] == c)
            return static_cast<char>(0x80 + i);
    }
    return '?';
}

} // namespace

QByteArray ToAnsi(const QString &text)
{
    // One byte per character: a surrogate pair is one character and gives one "?".
    QByteArray result(text.size(), Qt::Uninitialized);
    char *out = result.data();
    const char16_t *in = reinterpret_cast<const char16_t *>(text.constData());
    const char16_t *end = in + text.size();
    while (in < end) {
        const char16_t c = *in++;
        if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
            *out++ = static_cast<char>(c);
        } else if (QChar::isHighSurrogate(c) && in < end && QChar::isLowSurrogate(*in)) {
            ++in;
            *out++ = '?';
        } else {
            *out++ = ToAnsiByte(c);
        }
    }
    result.truncate(out - result.data());
    return result;
}

QString FromAnsi(QByteArrayView bytes)
{
    // Mail is mostly ASCII: Qt's Latin-1 conversion is vectorised, and only the codes 80 to 9F
    // differ from Latin-1.
    QString result = QString::fromLatin1(bytes);
    const auto *in = reinterpret_cast<const uchar *>(bytes.data());
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (in[i] >= 0x80 && in[i] < 0xA0)
            result[i] = QChar(HighTable[in[i] - 0x80]);
    }
    return result;
}

} // namespace Lum
