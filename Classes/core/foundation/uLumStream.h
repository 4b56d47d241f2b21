#pragma once

// The binary property stream: the saved form of every job, action, settings file and folder tree.
// Byte for byte: a tag byte per value, little-endian numbers, names as a length byte and UTF-8.
// The reader trusts nothing: every length is checked against what remains, nesting is bounded,
// and bad input raises EReadError instead of reading past the end.

#include "uLumErrors.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <cstdint>

namespace Lum {

enum class TLumValueType : std::uint8_t {
    vaNull = 0,
    vaList = 1,
    vaInt8 = 2,
    vaInt16 = 3,
    vaInt32 = 4,
    vaExtended = 5,
    vaString = 6,
    vaIdent = 7,
    vaFalse = 8,
    vaTrue = 9,
    vaBinary = 10,
    vaSet = 11,
    vaLString = 12,
    vaNil = 13,
    vaCollection = 14,
    vaSingle = 15,
    vaCurrency = 16,
    vaDate = 17,
    vaWString = 18,
    vaInt64 = 19,
    vaUTF8String = 20,
};

constexpr int kLumLastValueType = 20;

// 80-bit extended precision, as the stream stores floating-point values (10 bytes, little-endian).
void DoubleToExtended(double value, std::uint8_t out[10]);
double ExtendedToDouble(const std::uint8_t in[10]);

// Appends values to a byte array.
class TLumWriter
{
public:
    explicit TLumWriter(QByteArray &out);

    qsizetype Position() const { return m_out.size(); }
    QByteArray &Buffer() { return m_out; }

    void WriteValue(TLumValueType type);
    void WriteListBegin() { WriteValue(TLumValueType::vaList); }
    void WriteListEnd() { WriteValue(TLumValueType::vaNull); }
    // A property name or set member: one length byte and the UTF-8 bytes; longer than 255 bytes throws.
    void WriteStr(const QString &name);

    // The shortest of tags 2, 3 and 4 that holds the value; tag 19 beyond 32 bits.
    void WriteInteger(qint64 value);
    void WriteBoolean(bool value);
    // An identifier; "True", "False", "nil" and "Null" become their own tags.
    void WriteIdent(const QString &ident);
    // Pure ASCII up to 255 bytes as tag 6, longer pure ASCII as tag 12, anything else as UTF-8 (tag 20).
    void WriteString(const QString &value);
    void WriteWideString(const QString &value);
    void WriteFloat(double value);
    void WriteSingle(float value);
    void WriteCurrency(qint64 tenThousandths);
    void WriteDate(double value);
    void WriteBinary(QByteArrayView data);
    void WriteSet(const QStringList &memberNames);
    void WriteNil() { WriteValue(TLumValueType::vaNil); }

    void WriteRawByte(std::uint8_t b) { m_out.append(static_cast<char>(b)); }
    void WriteRaw(QByteArrayView data) { m_out.append(data); }
    void WriteUInt32(std::uint32_t v);

private:
    void WriteRawInt(qint64 v, int bytes);

    QByteArray &m_out;
};

// Reads values from bytes held by the caller for the reader's lifetime.
class TLumReader
{
public:
    static constexpr int kDefaultMaxDepth = 200;

    explicit TLumReader(QByteArrayView data, int maxDepth = kDefaultMaxDepth);
    // The reader keeps a view: bytes that die with the full expression would be read after free.
    explicit TLumReader(QByteArray &&data, int maxDepth = kDefaultMaxDepth) = delete;

    qsizetype Position() const { return m_pos; }
    void SetPosition(qsizetype pos);
    qsizetype Size() const { return m_data.size(); }
    bool AtEnd() const { return m_pos >= m_data.size(); }
    QByteArrayView Data() const { return m_data; }

    // The tag of the next value, without consuming it; an unknown tag or the end raises.
    TLumValueType NextValue() const;
    TLumValueType ReadValue();
    // Looks at the raw byte: in a property list the next byte may be the length of a name, and a
    // name of more than 20 bytes has a length that is no value tag.
    bool EndOfList() const
    {
        Need(1);
        return m_data[m_pos] == 0;
    }
    void ReadListBegin();
    void ReadListEnd();
    QString ReadStr();

    // Tags 2, 3 and 4; 19 as well for ReadInt64.
    qint32 ReadInteger();
    qint64 ReadInt64();
    bool ReadBoolean();
    // Tag 7, and the tags that stand for "True", "False", "nil" and "Null".
    QString ReadIdent();
    // Tags 6, 12, 18 and 20.
    QString ReadString();
    // Tag 5, or any integer tag.
    double ReadFloat();
    float ReadSingle();
    qint64 ReadCurrency();
    // Tag 17, or a floating-point value.
    double ReadDate();
    QByteArray ReadBinary();
    QStringList ReadSet();

    // Consumes one value of any kind, nested lists and collections included.
    void SkipValue();

    std::uint8_t ReadRawByte();
    QByteArrayView ReadRaw(qsizetype count);
    std::uint32_t ReadUInt32();

    // Nesting guard for readers of nested structures (lists, property lists, trees).
    void EnterNesting();
    void LeaveNesting() { --m_depth; }

    [[noreturn]] void Fail(const QString &why) const;

private:
    void Need(qsizetype count) const;
    qint64 ReadRawInt(int bytes);
    void SkipPropertyList();

    QByteArrayView m_data;
    qsizetype m_pos = 0;
    int m_depth = 0;
    int m_maxDepth;
};

// Counts one level of nesting for the life of the object.
class TLumNestingGuard
{
public:
    explicit TLumNestingGuard(TLumReader &reader)
        : m_reader(reader)
    {
        m_reader.EnterNesting();
    }
    ~TLumNestingGuard() { m_reader.LeaveNesting(); }
    TLumNestingGuard(const TLumNestingGuard &) = delete;
    TLumNestingGuard &operator=(const TLumNestingGuard &) = delete;

private:
    TLumReader &m_reader;
};

} // namespace Lum
