/*
 * Converts between the values of a message and the little-endian bytes, names and ids that an MSG
 * compound file stores. The small helpers build on one another: GUIDs, UTF-16 text and integers
 * each have one byte form, and the storage and stream names are built from hexadecimal numbers.
 * ReadNameIdMap is the way back for the mapping that the writer's WriteNameIds lays down, so the
 * entry layout, the GUID numbering and the string padding must agree on both sides. Nothing here
 * keeps state except the flag that guards libgsf's start.
 */
#include "LumMsgFile_p.h"

#include <QtEndian>

#include <gsf/gsf-utils.h>

#include <mutex>

using namespace Qt::StringLiterals;

namespace Lum::MsgFile {

// Must run before other libgsf calls; call_once makes concurrent first callers wait until gsf_init
// has finished.
void EnsureGsf()
{
    static std::once_flag once;
    std::call_once(once, [] { gsf_init(); });
}

QUuid MessageClassId()
{
    return QUuid(0x00020D0B, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46);
}

// Padding comes before upper-casing, and only the digits are touched: tag 0x37001F gives the
// prefix followed by "0037001F".
QByteArray SubstgName(quint32 tag)
{
    return QByteArray(SubstgPrefix) + QByteArray::number(tag, 16).rightJustified(8, '0').toUpper();
}

QByteArray ChildStorageName(const char *prefix, int index)
{
    return QByteArray(prefix) + QByteArray::number(index, 16).rightJustified(8, '0').toUpper();
}

int FixedValueSize(quint16 type)
{
    switch (type) {
    case Mapi::PT_I2:
    case Mapi::PT_BOOLEAN:
        return 2;
    case Mapi::PT_LONG:
    case Mapi::PT_R4:
    case Mapi::PT_ERROR:
        return 4;
    case Mapi::PT_DOUBLE:
    case Mapi::PT_CURRENCY:
    case Mapi::PT_APPTIME:
    case Mapi::PT_I8:
    case Mapi::PT_SYSTIME:
        return 8;
    case Mapi::PT_CLSID:
        return 16;
    default:
        return 0;
    }
}

// A 16-byte PT_CLSID has a fixed size, yet does not fit the 8-byte value field of a property
// entry, so it needs its own stream.
bool IsInlineType(quint16 type)
{
    return type != Mapi::PT_CLSID && FixedValueSize(type) > 0;
}

// The caller must supply 16 readable bytes. The first three fields are little-endian numbers, the
// last eight bytes keep their order.
QUuid GuidFromBytes(const char *bytes)
{
    const auto *b = reinterpret_cast<const uchar *>(bytes);
    return QUuid(qFromLittleEndian<quint32>(b), qFromLittleEndian<quint16>(b + 4), qFromLittleEndian<quint16>(b + 6),
                 b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
}

QByteArray GuidToBytes(const QUuid &guid)
{
    QByteArray out(16, '\0');
    auto *b = reinterpret_cast<uchar *>(out.data());
    qToLittleEndian<quint32>(guid.data1, b);
    qToLittleEndian<quint16>(guid.data2, b + 4);
    qToLittleEndian<quint16>(guid.data3, b + 6);
    for (int i = 0; i < 8; ++i)
        b[8 + i] = guid.data4[i];
    return out;
}

// Starts from zero and does not invert the result, so it differs from the usual CRC-32, and empty
// input gives 0. The cast to uchar keeps bytes from 0x80 up from being sign-extended into the high
// bits.
quint32 NameIdCrc(const QByteArray &utf16Name)
{
    quint32 crc = 0;
    for (const char c : utf16Name) {
        crc ^= uchar(c);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return crc;
}

void PutLe16(QByteArray &out, quint16 v)
{
    char b[2];
    qToLittleEndian(v, b);
    out.append(b, 2);
}

void PutLe32(QByteArray &out, quint32 v)
{
    char b[4];
    qToLittleEndian(v, b);
    out.append(b, 4);
}

QByteArray Utf16Bytes(const QString &text)
{
    QByteArray out;
    out.reserve(text.size() * 2);
    for (const QChar c : text)
        PutLe16(out, c.unicode());
    return out;
}

// Two bytes make one code unit; an odd last byte is dropped, so 5 bytes give 2 characters.
QString Utf16Text(const QByteArray &bytes)
{
    QString text(bytes.size() / 2, Qt::Uninitialized);
    qFromLittleEndian<quint16>(bytes.constData(), text.size(), text.data());
    return text;
}

QString Utf16TextWithoutTerminator(const QByteArray &bytes)
{
    QString text = Utf16Text(bytes);
    while (text.endsWith(QChar(0)))
        text.chop(1);
    return text;
}

QMap<quint16, TLumMapiNamedProp> ReadNameIdMap(const QByteArray &guids, const QByteArray &entries,
                                               const QByteArray &strings, QString *problem)
{
    QMap<quint16, TLumMapiNamedProp> map;
    const auto report = [problem](const QString &text) {
        if (problem && problem->isEmpty())
            *problem = text;
    };
    // Cleared first because report stores a text only while the string is empty, which keeps the
    // first problem found.
    if (problem)
        problem->clear();
    for (qsizetype at = 0; at + 8 <= entries.size(); at += 8) {
        const char *entry = entries.constData() + at;
        const quint32 nameOrOffset = qFromLittleEndian<quint32>(entry);
        const quint16 guidAndKind = qFromLittleEndian<quint16>(entry + 4);
        const quint16 propertyIndex = qFromLittleEndian<quint16>(entry + 6);
        // 0xFFFF is no property id, and a writer would count on from it past 0xFFFF.
        if (propertyIndex > 0x7FFE) {
            report(u"a named property has the index %1"_s.arg(propertyIndex));
            continue;
        }
        TLumMapiNamedProp named;
        const int guidIndex = guidAndKind >> 1;
        if (guidIndex == GuidIndexPsMapi)
            named.Guid = Mapi::PS_MAPI();
        else if (guidIndex == GuidIndexPublicStrings)
            named.Guid = Mapi::PS_PUBLIC_STRINGS();
        else if (guidIndex >= FirstStreamGuidIndex && guidIndex - FirstStreamGuidIndex < guids.size() / 16)
            named.Guid = GuidFromBytes(guids.constData() + (guidIndex - FirstStreamGuidIndex) * 16);
        else
            report(u"a named property refers to GUID %1"_s.arg(guidIndex));
        named.IsString = (guidAndKind & 1) != 0;
        if (named.IsString) {
            // Widened to 64 bits so that adding 4 to an offset near 0xFFFFFFFF cannot wrap round
            // to a small number.
            const qint64 offset = nameOrOffset;
            const qint64 length = offset + 4 <= strings.size()
                ? qFromLittleEndian<quint32>(strings.constData() + offset)
                : -1;
            // The name must fit behind its 4-byte length: with 12 bytes at offset 0, a length of 8
            // passes and 9 is rejected.
            if (length < 0 || length > strings.size() - offset - 4) {
                report(u"a property name lies outside its stream"_s);
                continue;
            }
            named.Name = Utf16TextWithoutTerminator(strings.mid(offset + 4, length));
        } else {
            named.Lid = nameOrOffset;
        }
        // Index 2 becomes id 0x8002. If an index occurs twice, the later entry replaces the
        // earlier one.
        map.insert(quint16(0x8000 + propertyIndex), named);
    }
    return map;
}

} // namespace Lum::MsgFile
