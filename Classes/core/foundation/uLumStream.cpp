/*
 * Writes and reads a compact binary format in which a value is a one-byte type tag followed by its
 * data, with numbers stored low byte first. The writer appends to a byte array and picks the
 * shortest integer and text forms; the reader moves m_pos through a view of the data and checks
 * the remaining length before it takes bytes. Names and raw integers carry no tag, so both sides
 * must agree on where they stand. On a wrong tag the readers step back before failing, so that the
 * reported position is that of the tag. Skipping walks nested values without building them, within
 * a depth limit.
 */
#include "uLumStream.h"

#include <QUtf8StringView>

#include <bit>
#include <cmath>
#include <cstring>

using namespace Qt::StringLiterals;

namespace Lum {

// Widens a double to the 80-bit extended format: 64 bits of mantissa with an explicit leading 1,
// then 15 bits of exponent and the sign. No precision is lost. For 1.0 the exponent field 1023
// becomes 16383 and the mantissa is 2^63, which gives seven zero bytes, then 80 FF 3F in
// hexadecimal.
void DoubleToExtended(double value, std::uint8_t out[10])
{
    const auto bits = std::bit_cast<std::uint64_t>(value);
    const bool negative = (bits >> 63) != 0;
    const int exp = static_cast<int>((bits >> 52) & 0x7FF);
    const std::uint64_t frac = bits & ((std::uint64_t(1) << 52) - 1);
    std::uint64_t mant = 0;
    int e = 0;
    // A zero exponent with a zero fraction is zero itself; mant and e stay 0 and only the sign is
    // carried over, so -0.0 survives.
    if (exp == 0) {
        if (frac != 0) {
            // Subnormal double: extended has the range to hold it normalised.
            mant = frac << 11;
            e = 15361;
            // Shifts until the leading 1 reaches bit 63, lowering the exponent by one each time.
            // The smallest subnormal, 2^-1074, starts with bit 11 set, takes 52 shifts and ends
            // with e = 15309, which is 16383 - 1074.
            while ((mant & (std::uint64_t(1) << 63)) == 0) {
                mant <<= 1;
                --e;
            }
        }
    } else if (exp == 0x7FF) {
        // Infinity and NaN keep an exponent of all ones; the fraction, zero only for infinity,
        // keeps them apart.
        e = 0x7FFF;
        mant = (std::uint64_t(1) << 63) | (frac << 11);
    } else {
        // Exchanges the exponent bias of 1023 for 16383, a difference of 15360. The 52 fraction
        // bits move up by 11 to sit just below the explicit leading 1.
        e = exp + 15360;
        mant = (std::uint64_t(1) << 63) | (frac << 11);
    }
    const std::uint16_t se = static_cast<std::uint16_t>(e | (negative ? 0x8000 : 0));
    for (int i = 0; i < 8; ++i)
        out[i] = static_cast<std::uint8_t>(mant >> (8 * i));
    out[8] = static_cast<std::uint8_t>(se & 0xFF);
    out[9] = static_cast<std::uint8_t>(se >> 8);
}

// The inverse of DoubleToExtended, exact for what that routine wrote. Other extended values are
// rounded to the 53 bits of a double, and those too large for it become infinity.
double ExtendedToDouble(const std::uint8_t in[10])
{
    std::uint64_t mant = 0;
    for (int i = 0; i < 8; ++i)
        mant |= std::uint64_t(in[i]) << (8 * i);
    const int se = in[8] | (in[9] << 8);
    const bool negative = (se & 0x8000) != 0;
    const int e = se & 0x7FFF;
    double result;
    // The shift drops the explicit leading bit, so only the fraction decides between infinity and
    // NaN.
    if (e == 0x7FFF)
        result = (mant << 1) == 0 ? HUGE_VAL : std::nan("");
    else if (mant == 0)
        result = 0.0;
    else
        result = std::ldexp(static_cast<double>(mant), e - 16383 - 63);
    return negative ? -result : result;
}

// ---------------------------------------------------------------------------------------------
// Writer

TLumWriter::TLumWriter(QByteArray &out)
    : m_out(out)
{
}

void TLumWriter::WriteValue(TLumValueType type)
{
    m_out.append(static_cast<char>(type));
}

// Appends the low `bytes` bytes of v, lowest first, and drops the rest, so the caller must choose
// a width that holds the value. -2 in two bytes is FE FF.
void TLumWriter::WriteRawInt(qint64 v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        m_out.append(static_cast<char>((static_cast<std::uint64_t>(v) >> (8 * i)) & 0xFF));
}

void TLumWriter::WriteUInt32(std::uint32_t v)
{
    WriteRawInt(static_cast<qint64>(v), 4);
}

// The length is a single byte, so the limit counts UTF-8 bytes, not characters. The test comes
// before anything of the name is appended.
void TLumWriter::WriteStr(const QString &name)
{
    const QByteArray utf8 = name.toUtf8();
    if (utf8.size() > 255)
        throw ELumError(u"The name \"%1\" is longer than 255 bytes and cannot be saved"_s.arg(name.left(40)));
    m_out.append(static_cast<char>(utf8.size()));
    m_out.append(utf8);
}

// The ranges are signed because the reader extends the sign: 127 fits in one byte, but 128 needs
// two, since a lone 80 would come back as -128.
void TLumWriter::WriteInteger(qint64 value)
{
    if (value >= -128 && value <= 127) {
        WriteValue(TLumValueType::vaInt8);
        WriteRawInt(value, 1);
    } else if (value >= -32768 && value <= 32767) {
        WriteValue(TLumValueType::vaInt16);
        WriteRawInt(value, 2);
    } else if (value >= INT32_MIN && value <= INT32_MAX) {
        WriteValue(TLumValueType::vaInt32);
        WriteRawInt(value, 4);
    } else {
        WriteValue(TLumValueType::vaInt64);
        WriteRawInt(value, 8);
    }
}

void TLumWriter::WriteBoolean(bool value)
{
    WriteValue(value ? TLumValueType::vaTrue : TLumValueType::vaFalse);
}

// These four words have tags of their own and are stored without text, whatever their case; "TRUE"
// therefore comes back from ReadIdent as "True".
void TLumWriter::WriteIdent(const QString &ident)
{
    if (ident.compare(u"True"_s, Qt::CaseInsensitive) == 0)
        WriteValue(TLumValueType::vaTrue);
    else if (ident.compare(u"False"_s, Qt::CaseInsensitive) == 0)
        WriteValue(TLumValueType::vaFalse);
    else if (ident.compare(u"nil"_s, Qt::CaseInsensitive) == 0)
        WriteValue(TLumValueType::vaNil);
    else if (ident.compare(u"Null"_s, Qt::CaseInsensitive) == 0)
        WriteValue(TLumValueType::vaNull);
    else {
        WriteValue(TLumValueType::vaIdent);
        WriteStr(ident);
    }
}

static bool IsPureAscii(const QString &s)
{
    for (QChar c : s) {
        if (c.unicode() >= 0x80)
            return false;
    }
    return true;
}

// ASCII text of up to 255 characters takes a one-byte length, and from 256 on a four-byte length.
// Any other text is stored as UTF-8, with the length counted in bytes after encoding.
void TLumWriter::WriteString(const QString &value)
{
    if (IsPureAscii(value)) {
        const QByteArray bytes = value.toLatin1();
        if (bytes.size() <= 255) {
            WriteValue(TLumValueType::vaString);
            m_out.append(static_cast<char>(bytes.size()));
        } else {
            WriteValue(TLumValueType::vaLString);
            WriteUInt32(static_cast<std::uint32_t>(bytes.size()));
        }
        m_out.append(bytes);
    } else {
        const QByteArray utf8 = value.toUtf8();
        WriteValue(TLumValueType::vaUTF8String);
        WriteUInt32(static_cast<std::uint32_t>(utf8.size()));
        m_out.append(utf8);
    }
}

void TLumWriter::WriteWideString(const QString &value)
{
    WriteValue(TLumValueType::vaWString);
    // The count is in UTF-16 units, not bytes, so a character outside the basic plane counts as
    // two. The reader doubles it to get the byte length.
    WriteUInt32(static_cast<std::uint32_t>(value.size()));
    for (QChar c : value)
        WriteRawInt(c.unicode(), 2);
}

void TLumWriter::WriteFloat(double value)
{
    std::uint8_t ext[10];
    DoubleToExtended(value, ext);
    WriteValue(TLumValueType::vaExtended);
    m_out.append(reinterpret_cast<const char *>(ext), 10);
}

void TLumWriter::WriteSingle(float value)
{
    WriteValue(TLumValueType::vaSingle);
    WriteRawInt(std::bit_cast<std::uint32_t>(value), 4);
}

// The amount is already scaled by 10000: 12.5 is passed as 125000.
void TLumWriter::WriteCurrency(qint64 tenThousandths)
{
    WriteValue(TLumValueType::vaCurrency);
    WriteRawInt(tenThousandths, 8);
}

void TLumWriter::WriteDate(double value)
{
    WriteValue(TLumValueType::vaDate);
    WriteRawInt(static_cast<qint64>(std::bit_cast<std::uint64_t>(value)), 8);
}

void TLumWriter::WriteBinary(QByteArrayView data)
{
    WriteValue(TLumValueType::vaBinary);
    WriteUInt32(static_cast<std::uint32_t>(data.size()));
    m_out.append(data);
}

// A zero length byte ends the set, so a member name must not be empty: it would end the set early
// and leave the remaining names to be read as something else.
void TLumWriter::WriteSet(const QStringList &memberNames)
{
    WriteValue(TLumValueType::vaSet);
    for (const QString &n : memberNames)
        WriteStr(n);
    m_out.append('\0');
}

// ---------------------------------------------------------------------------------------------
// Reader

TLumReader::TLumReader(QByteArrayView data, int maxDepth)
    : m_data(data)
    , m_maxDepth(maxDepth)
{
}

void TLumReader::Fail(const QString &why) const
{
    throw EReadError(u"Stream read error: %1 (at byte %2)"_s.arg(why).arg(m_pos));
}

void TLumReader::SetPosition(qsizetype pos)
{
    // The position just past the last byte is allowed; reading there fails in Need.
    if (pos < 0 || pos > m_data.size())
        Fail(u"position out of range"_s);
    m_pos = pos;
}

void TLumReader::Need(qsizetype count) const
{
    // Compares with what remains instead of adding to m_pos, so that a huge count from the data
    // cannot overflow the sum.
    if (count < 0 || count > m_data.size() - m_pos)
        Fail(u"the data ends early"_s);
}

void TLumReader::EnterNesting()
{
    // A level that is refused is taken back before the exception, so m_depth counts only levels
    // really entered.
    if (++m_depth > m_maxDepth) {
        --m_depth;
        Fail(u"nested too deeply"_s);
    }
}

std::uint8_t TLumReader::ReadRawByte()
{
    Need(1);
    return static_cast<std::uint8_t>(m_data[m_pos++]);
}

// Returns a view into the reader's data, not a copy, so it is valid only as long as that data is.
QByteArrayView TLumReader::ReadRaw(qsizetype count)
{
    Need(count);
    QByteArrayView v = m_data.sliced(m_pos, count);
    m_pos += count;
    return v;
}

// Expects a width of 1 to 8. The bytes are joined lowest first, then the top stored bit is spread
// over the upper part: the single byte 80 becomes -128. Eight bytes fill the value already, and
// shifting by 64 would be undefined, hence the test on the width.
qint64 TLumReader::ReadRawInt(int bytes)
{
    Need(bytes);
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v |= std::uint64_t(static_cast<std::uint8_t>(m_data[m_pos + i])) << (8 * i);
    m_pos += bytes;
    // Sign-extend from the stored width.
    if (bytes < 8 && (v & (std::uint64_t(1) << (8 * bytes - 1))))
        v |= ~std::uint64_t(0) << (8 * bytes);
    return static_cast<qint64>(v);
}

std::uint32_t TLumReader::ReadUInt32()
{
    // The cast removes the sign extension, so FF FF FF FF gives 4294967295 and not -1.
    return static_cast<std::uint32_t>(ReadRawInt(4));
}

// Looks at the tag without moving, so a caller can choose a reader by it. Tags above the last
// known one are refused before the cast.
TLumValueType TLumReader::NextValue() const
{
    Need(1);
    const auto tag = static_cast<std::uint8_t>(m_data[m_pos]);
    if (tag > kLumLastValueType)
        Fail(u"unknown value type %1"_s.arg(tag));
    return static_cast<TLumValueType>(tag);
}

TLumValueType TLumReader::ReadValue()
{
    const TLumValueType t = NextValue();
    ++m_pos;
    return t;
}

void TLumReader::ReadListBegin()
{
    if (ReadValue() != TLumValueType::vaList) {
        --m_pos;
        Fail(u"a list was expected"_s);
    }
}

// The end of a list is marked by the same tag as a Null value.
void TLumReader::ReadListEnd()
{
    if (ReadValue() != TLumValueType::vaNull) {
        --m_pos;
        Fail(u"the end of a list was expected"_s);
    }
}

QString TLumReader::ReadStr()
{
    const int len = ReadRawByte();
    return QString::fromUtf8(ReadRaw(len));
}

// Takes the widths that fit in 32 bits; a vaInt64 value is refused rather than cut. Use ReadInt64
// where larger numbers may occur.
qint32 TLumReader::ReadInteger()
{
    switch (ReadValue()) {
    case TLumValueType::vaInt8:
        return static_cast<qint32>(ReadRawInt(1));
    case TLumValueType::vaInt16:
        return static_cast<qint32>(ReadRawInt(2));
    case TLumValueType::vaInt32:
        return static_cast<qint32>(ReadRawInt(4));
    default:
        --m_pos;
        Fail(u"an integer was expected"_s);
    }
}

// Accepts the shorter forms too, because WriteInteger stores a small number in the narrowest one
// whatever its declared type.
qint64 TLumReader::ReadInt64()
{
    if (NextValue() == TLumValueType::vaInt64) {
        ++m_pos;
        return ReadRawInt(8);
    }
    return ReadInteger();
}

bool TLumReader::ReadBoolean()
{
    const TLumValueType t = ReadValue();
    if (t == TLumValueType::vaTrue)
        return true;
    if (t == TLumValueType::vaFalse)
        return false;
    --m_pos;
    Fail(u"a Boolean was expected"_s);
}

QString TLumReader::ReadIdent()
{
    switch (ReadValue()) {
    case TLumValueType::vaIdent:
        return ReadStr();
    case TLumValueType::vaFalse:
        return u"False"_s;
    case TLumValueType::vaTrue:
        return u"True"_s;
    case TLumValueType::vaNil:
        return u"nil"_s;
    case TLumValueType::vaNull:
        return u"Null"_s;
    default:
        --m_pos;
        Fail(u"an identifier was expected"_s);
    }
}

static QString DecodeShortText(QByteArrayView bytes)
{
    // Our writer puts only ASCII here; other writers may have put UTF-8 or 8-bit text.
    if (QUtf8StringView(bytes.data(), bytes.size()).isValidUtf8())
        return QString::fromUtf8(bytes);
    return QString::fromLatin1(bytes);
}

QString TLumReader::ReadString()
{
    switch (ReadValue()) {
    case TLumValueType::vaString:
        return DecodeShortText(ReadRaw(ReadRawByte()));
    case TLumValueType::vaLString:
        return DecodeShortText(ReadRaw(static_cast<qsizetype>(ReadUInt32())));
    case TLumValueType::vaUTF8String:
        return QString::fromUtf8(ReadRaw(static_cast<qsizetype>(ReadUInt32())));
    case TLumValueType::vaWString: {
        const qsizetype count = static_cast<qsizetype>(ReadUInt32());
        // Checks that the data is really there before the string is allocated, so a false count
        // fails here without claiming memory. The units are then put together from single bytes,
        // which needs no particular alignment or byte order.
        const QByteArrayView raw = ReadRaw(count * 2);
        QString s(count, Qt::Uninitialized);
        for (qsizetype i = 0; i < count; ++i) {
            s[i] = QChar(static_cast<char16_t>(static_cast<std::uint8_t>(raw[2 * i])
                                               | (static_cast<std::uint8_t>(raw[2 * i + 1]) << 8)));
        }
        return s;
    }
    default:
        --m_pos;
        Fail(u"a text was expected"_s);
    }
}

// Also accepts the integer forms, which are converted; beyond 2^53 in size they may be rounded.
double TLumReader::ReadFloat()
{
    switch (NextValue()) {
    case TLumValueType::vaExtended: {
        ++m_pos;
        const QByteArrayView raw = ReadRaw(10);
        return ExtendedToDouble(reinterpret_cast<const std::uint8_t *>(raw.data()));
    }
    case TLumValueType::vaSingle:
        return ReadSingle();
    default:
        return static_cast<double>(ReadInt64());
    }
}

float TLumReader::ReadSingle()
{
    if (ReadValue() != TLumValueType::vaSingle) {
        --m_pos;
        Fail(u"a single-precision number was expected"_s);
    }
    return std::bit_cast<float>(static_cast<std::uint32_t>(ReadRawInt(4)));
}

// Returns ten-thousandths as WriteCurrency takes them, and accepts no other number form.
qint64 TLumReader::ReadCurrency()
{
    if (ReadValue() != TLumValueType::vaCurrency) {
        --m_pos;
        Fail(u"a currency value was expected"_s);
    }
    return ReadRawInt(8);
}

// Without a date tag the value is read as an ordinary number, so dates stored as floats or
// integers work too.
double TLumReader::ReadDate()
{
    if (NextValue() == TLumValueType::vaDate) {
        ++m_pos;
        return std::bit_cast<double>(static_cast<std::uint64_t>(ReadRawInt(8)));
    }
    return ReadFloat();
}

QByteArray TLumReader::ReadBinary()
{
    if (ReadValue() != TLumValueType::vaBinary) {
        --m_pos;
        Fail(u"binary data was expected"_s);
    }
    // The view is copied, so the result may outlive the reader's data.
    return ReadRaw(static_cast<qsizetype>(ReadUInt32())).toByteArray();
}

QStringList TLumReader::ReadSet()
{
    if (ReadValue() != TLumValueType::vaSet) {
        --m_pos;
        Fail(u"a set was expected"_s);
    }
    QStringList members;
    for (;;) {
        const QString name = ReadStr();
        if (name.isEmpty())
            break;
        members.append(name);
    }
    return members;
}

// Passes over a list of untagged names, each followed by a tagged value. Together with SkipValue
// it recurses through nested data, and the guard counts each level against the limit, so that deep
// nesting raises an error instead of exhausting the stack.
void TLumReader::SkipPropertyList()
{
    TLumNestingGuard guard(*this);
    ReadListBegin();
    while (!EndOfList()) {
        ReadStr();
        SkipValue();
    }
    ReadListEnd();
}

// Moves past one value of any type. Fixed-size data is skipped by its width and the rest by its
// stored length, still checked against the end of the data.
void TLumReader::SkipValue()
{
    switch (ReadValue()) {
    case TLumValueType::vaNull:
    case TLumValueType::vaFalse:
    case TLumValueType::vaTrue:
    case TLumValueType::vaNil:
        return;
    case TLumValueType::vaList: {
        TLumNestingGuard guard(*this);
        while (!EndOfList())
            SkipValue();
        ReadListEnd();
        return;
    }
    case TLumValueType::vaInt8:
        ReadRaw(1);
        return;
    case TLumValueType::vaInt16:
        ReadRaw(2);
        return;
    case TLumValueType::vaInt32:
    case TLumValueType::vaSingle:
        ReadRaw(4);
        return;
    case TLumValueType::vaInt64:
    case TLumValueType::vaCurrency:
    case TLumValueType::vaDate:
        ReadRaw(8);
        return;
    case TLumValueType::vaExtended:
        ReadRaw(10);
        return;
    case TLumValueType::vaString:
    case TLumValueType::vaIdent:
        ReadRaw(ReadRawByte());
        return;
    case TLumValueType::vaBinary:
    case TLumValueType::vaLString:
    case TLumValueType::vaUTF8String:
        ReadRaw(static_cast<qsizetype>(ReadUInt32()));
        return;
    case TLumValueType::vaWString:
        ReadRaw(static_cast<qsizetype>(ReadUInt32()) * 2);
        return;
    case TLumValueType::vaSet:
        // A nonzero byte is the length of a name, so the position goes back one for ReadStr to
        // read it again; the zero byte that ends the set stays consumed.
        while (ReadRawByte() != 0) {
            --m_pos;
            ReadStr();
        }
        return;
    case TLumValueType::vaCollection: {
        TLumNestingGuard guard(*this);
        while (!EndOfList()) {
            const TLumValueType t = NextValue();
            // An item may start with an integer before its property list; it is read and dropped.
            // The collection and the item's list each take a nesting level, so one collection
            // needs two.
            if (t == TLumValueType::vaInt8 || t == TLumValueType::vaInt16 || t == TLumValueType::vaInt32)
                ReadInteger();
            SkipPropertyList();
        }
        ReadListEnd();
        return;
    }
    }
}

} // namespace Lum
