#include "LumMsgFile_p.h"

#include <QtEndian>

#include <gsf/gsf-utils.h>

#include <mutex>

namespace Lum::MsgFile {

void EnsureGsf()
{
    static std::once_flag once;
    std::call_once(once, [] { gsf_init(); });
}

QUuid MessageClassId()
{
    return QUuid(0x00020D0B, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46);
}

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

bool IsInlineType(quint16 type)
{
    return type != Mapi::PT_CLSID && FixedValueSize(type) > 0;
}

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

} // namespace Lum::MsgFile
