/*
 * Holds typed property values by id and converts them when they are read, so a value keeps its
 * stored type and bytes until someone asks for text, a number or a date. The readers start from
 * Find and choose the conversion by the stored type. 8-bit text depends on the bag's CodePage, so
 * ApplyCodePage has to run after the recipients and attachments are filled and before their text
 * is read. The functions at the end decode 8-bit text and convert FILETIME ticks.
 */
#include "LumMapiProps.h"

#include <QStringDecoder>
#include <QTimeZone>

#include <algorithm>

namespace Lum {

namespace Mapi {
QUuid PS_PUBLIC_STRINGS() { return QUuid(0x00020329, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46); }
QUuid PS_MAPI() { return QUuid(0x00020328, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46); }
QUuid PSETID_Common() { return QUuid(0x00062008, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46); }
QUuid PSETID_Address() { return QUuid(0x00062004, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46); }
QUuid PS_INTERNET_HEADERS() { return QUuid(0x00020386, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46); }
} // namespace Mapi

bool TLumMapiNamedProp::operator==(const TLumMapiNamedProp &other) const
{
    if (Guid != other.Guid || IsString != other.IsString)
        return false;
    // Only the field that IsString selects counts, so a leftover Lid on a string name does not
    // matter. Names compare with case.
    return IsString ? Name == other.Name : Lid == other.Lid;
}

// The pointer leads into the map, so use it before the bag is changed again.
const TLumMapiPropValue *TLumMapiPropBag::Find(quint16 id) const
{
    auto it = m_values.constFind(id);
    return it == m_values.cend() ? nullptr : &it.value();
}

quint16 TLumMapiPropBag::TypeOf(quint16 id) const
{
    const TLumMapiPropValue *v = Find(id);
    return v ? v->Type : Mapi::PT_NULL;
}

void TLumMapiPropBag::Set(quint16 id, quint16 type, QVariant value)
{
    // Replaces both type and value of an id already present. The kind of the variant is not
    // checked against the type, and the readers rely on it matching.
    m_values.insert(id, TLumMapiPropValue{type, std::move(value)});
}

QString TLumMapiPropBag::Text(quint16 id) const
{
    const TLumMapiPropValue *v = Find(id);
    if (!v)
        return {};
    switch (v->Type) {
    case Mapi::PT_UNICODE:
        return v->Value.toString();
    case Mapi::PT_STRING8:
        return DecodeMapiString8(v->Value.toByteArray(), CodePage);
    case Mapi::PT_BINARY:
        return QString::fromUtf8(v->Value.toByteArray());
    case Mapi::PT_SYSTIME:
        return FileTimeToDateTime(v->Value.toLongLong()).toString(Qt::ISODate);
    case Mapi::PT_CLSID:
        return v->Value.toUuid().toString();
    default:
        // A multi-valued type carries the flag in its number, so it matches none of the cases
        // above and ends here.
        if (v->Type & Mapi::MV_FLAG)
            return {};
        return v->Value.toString();
    }
}

qint64 TLumMapiPropBag::Int(quint16 id, qint64 defaultValue) const
{
    const TLumMapiPropValue *v = Find(id);
    if (!v || (v->Type & Mapi::MV_FLAG))
        return defaultValue;
    switch (v->Type) {
    case Mapi::PT_I2:
    case Mapi::PT_LONG:
    case Mapi::PT_I8:
    case Mapi::PT_CURRENCY:
    case Mapi::PT_ERROR:
    // Gives raw FILETIME ticks, not seconds or milliseconds.
    case Mapi::PT_SYSTIME:
        return v->Value.toLongLong();
    case Mapi::PT_BOOLEAN:
        return v->Value.toBool() ? 1 : 0;
    case Mapi::PT_R4:
    case Mapi::PT_DOUBLE:
    case Mapi::PT_APPTIME:
        // The fraction is cut off toward zero: 2.9 gives 2 and -2.9 gives -2.
        return qint64(v->Value.toDouble());
    default: {
        bool ok = false;
        // Text must be a whole decimal number apart from outer spaces: " 42 " gives 42, while
        // "42a" gives the default.
        const qint64 n = Text(id).trimmed().toLongLong(&ok);
        return ok ? n : defaultValue;
    }
    }
}

bool TLumMapiPropBag::Bool(quint16 id) const
{
    const TLumMapiPropValue *v = Find(id);
    if (!v)
        return false;
    if (v->Type == Mapi::PT_BOOLEAN)
        return v->Value.toBool();
    // Goes through Int, so the text "1" is true, text that is no number is false, and 0.5 is false
    // because it is cut to 0.
    return Int(id) != 0;
}

QByteArray TLumMapiPropBag::Bytes(quint16 id) const
{
    const TLumMapiPropValue *v = Find(id);
    if (!v)
        return {};
    switch (v->Type) {
    case Mapi::PT_BINARY:
    case Mapi::PT_STRING8:
        // 8-bit text comes back undecoded, with any terminating zero it was stored with.
        return v->Value.toByteArray();
    case Mapi::PT_UNICODE:
        return v->Value.toString().toUtf8();
    default:
        return {};
    }
}

qint64 TLumMapiPropBag::FileTime(quint16 id) const
{
    const TLumMapiPropValue *v = Find(id);
    return (v && v->Type == Mapi::PT_SYSTIME) ? v->Value.toLongLong() : 0;
}

QDateTime TLumMapiPropBag::DateTime(quint16 id) const
{
    const qint64 ft = FileTime(id);
    return ft == 0 ? QDateTime() : FileTimeToDateTime(ft);
}

void TLumMapiPropBag::SetDateTime(quint16 id, const QDateTime &utc)
{
    // An invalid date is stored as 0, which DateTime turns back into an invalid date.
    Set(id, Mapi::PT_SYSTIME, QVariant::fromValue<qint64>(utc.isValid() ? DateTimeToFileTime(utc) : 0));
}

quint16 TLumMapiMessageData::NamedId(const TLumMapiNamedProp &name) const
{
    // Walks the ids in ascending order, so the lowest one wins if two carry the same name.
    for (auto it = NamedProps.cbegin(); it != NamedProps.cend(); ++it)
        if (it.value() == name)
            return it.key();
    return 0;
}

quint16 TLumMapiMessageData::MapNamed(const TLumMapiNamedProp &name)
{
    if (quint16 id = NamedId(name))
        return id;
    // Counts on from the highest mapped id and leaves gaps unfilled: an empty map gives 0x8000,
    // and one holding 0x8000 and 0x8005 gives 0x8006.
    const quint16 id = NamedProps.isEmpty() ? quint16(0x8000) : quint16(NamedProps.lastKey() + 1);
    NamedProps.insert(id, name);
    return id;
}

void TLumMapiMessageData::ApplyCodePage()
{
    int cp = int(Props.Int(Mapi::PR_MESSAGE_CODEPAGE, 0));
    // A code page stored as 0 counts as missing here, just like an absent property.
    if (cp == 0)
        cp = int(Props.Int(Mapi::PR_INTERNET_CPID, 0));
    Props.CodePage = cp;
    for (TLumMapiPropBag &r : Recipients)
        r.CodePage = cp;
    for (TLumMapiAttachmentData &a : Attachments)
        a.Props.CodePage = cp;
}

namespace {

// 1601-01-01 to 1970-01-01 in 100-ns ticks.
constexpr qint64 kFileTimeUnixEpoch = 116444736000000000LL;

const char *CodePageName(int codePage)
{
    switch (codePage) {
    case 0:
    case 1252: return "windows-1252";
    case 1250: return "windows-1250";
    case 1251: return "windows-1251";
    case 1253: return "windows-1253";
    case 1254: return "windows-1254";
    case 1255: return "windows-1255";
    case 1256: return "windows-1256";
    case 1257: return "windows-1257";
    case 1258: return "windows-1258";
    case 874: return "windows-874";
    case 932: return "Shift_JIS";
    case 936: return "GBK";
    case 949: return "EUC-KR";
    case 950: return "Big5";
    case 20127: return "US-ASCII";
    case 20866: return "KOI8-R";
    case 21866: return "KOI8-U";
    case 28591: return "ISO-8859-1";
    case 28592: return "ISO-8859-2";
    case 28595: return "ISO-8859-5";
    case 28597: return "ISO-8859-7";
    case 28605: return "ISO-8859-15";
    case 50220: return "ISO-2022-JP";
    case 51932: return "EUC-JP";
    case 65001: return "UTF-8";
    default: return nullptr;
    }
}

QString DecodeWindows1252(const QByteArray &bytes)
{
    // Bytes 0x80..0x9F that Windows-1252 leaves undefined keep their code.
    static const char16_t high[32] = {
        0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    QString out;
    out.resize(bytes.size());
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const uchar c = uchar(bytes[i]);
        // Only 0x80 to 0x9F need the table: 0x80 takes entry 0, U+20AC, while 0xE9 is already
        // U+00E9.
        out[i] = (c >= 0x80 && c < 0xA0) ? QChar(high[c - 0x80]) : QChar(char16_t(c));
    }
    return out;
}

} // namespace

QString DecodeMapiString8(const QByteArray &bytes, int codePage)
{
    QByteArray data = bytes;
    // Stored 8-bit text ends with its terminating zero.
    while (data.endsWith('\0'))
        data.chop(1);
    // This decoding gives a character for any byte, so it cannot fail and also serves as the last
    // resort below.
    if (codePage == 0 || codePage == 1252)
        return DecodeWindows1252(data);
    // Declared UTF-8 gets no fallback: malformed bytes become replacement characters.
    if (codePage == 65001)
        return QString::fromUtf8(data);
    if (const char *name = CodePageName(codePage)) {
        QStringDecoder decoder(name);
        // Qt may lack a converter for the name; that case and bytes that do not fit the code page
        // both go on to the UTF-8 attempt.
        if (decoder.isValid()) {
            QString text = decoder.decode(data);
            if (!decoder.hasError())
                return text;
        }
    }
    QStringDecoder utf8(QStringDecoder::Utf8);
    QString text = utf8.decode(data);
    // The error state is known only after decoding, so the text is made first and dropped if it
    // was malformed.
    if (!utf8.hasError())
        return text;
    return DecodeWindows1252(data);
}

QDateTime FileTimeToDateTime(qint64 fileTime)
{
    // 10000 ticks make one millisecond and the rest is dropped: 10005000 ticks past the epoch give
    // 1000 ms. Converting back therefore may not restore the exact ticks; use FileTime where they
    // matter.
    const qint64 msecs = (fileTime - kFileTimeUnixEpoch) / 10000;
    return QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC);
}

qint64 DateTimeToFileTime(const QDateTime &dateTime)
{
    return dateTime.toMSecsSinceEpoch() * 10000 + kFileTimeUnixEpoch;
}

} // namespace Lum
