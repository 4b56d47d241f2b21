#pragma once

// Property bags of the mail-store layer: what a store, a folder, a message, a recipient or an
// attachment holds, as tagged values. Back ends (MSG files, PST files) fill them; the message
// model reads and writes them. Nothing here touches a file.

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <QUuid>
#include <QVariant>

#include <memory>

namespace Lum {

namespace Mapi {

// Property types (the low 16 bits of a tag).
constexpr quint16 PT_UNSPECIFIED = 0x0000;
constexpr quint16 PT_NULL = 0x0001;
constexpr quint16 PT_I2 = 0x0002;
constexpr quint16 PT_LONG = 0x0003;
constexpr quint16 PT_R4 = 0x0004;
constexpr quint16 PT_DOUBLE = 0x0005;
constexpr quint16 PT_CURRENCY = 0x0006;
constexpr quint16 PT_APPTIME = 0x0007;
constexpr quint16 PT_ERROR = 0x000A;
constexpr quint16 PT_BOOLEAN = 0x000B;
constexpr quint16 PT_OBJECT = 0x000D;
constexpr quint16 PT_I8 = 0x0014;
constexpr quint16 PT_STRING8 = 0x001E;
constexpr quint16 PT_UNICODE = 0x001F;
constexpr quint16 PT_SYSTIME = 0x0040;
constexpr quint16 PT_CLSID = 0x0048;
constexpr quint16 PT_BINARY = 0x0102;
constexpr quint16 MV_FLAG = 0x1000;

constexpr quint32 Tag(quint16 id, quint16 type) { return (quint32(id) << 16) | type; }
constexpr quint16 PropId(quint32 tag) { return quint16(tag >> 16); }
constexpr quint16 PropType(quint32 tag) { return quint16(tag & 0xFFFF); }

// Property ids used across the layer. Text properties are looked up by id, whatever their type.
constexpr quint16 PR_IMPORTANCE = 0x0017;
constexpr quint16 PR_MESSAGE_CLASS = 0x001A;
constexpr quint16 PR_SUBJECT = 0x0037;
constexpr quint16 PR_CLIENT_SUBMIT_TIME = 0x0039;
constexpr quint16 PR_SENT_REPRESENTING_ENTRYID = 0x0041;
constexpr quint16 PR_SENT_REPRESENTING_NAME = 0x0042;
constexpr quint16 PR_SENT_REPRESENTING_ADDRTYPE = 0x0064;
constexpr quint16 PR_SENT_REPRESENTING_EMAIL_ADDRESS = 0x0065;
constexpr quint16 PR_CONVERSATION_TOPIC = 0x0070;
constexpr quint16 PR_TRANSPORT_MESSAGE_HEADERS = 0x007D;
constexpr quint16 PR_RECIPIENT_TYPE = 0x0C15;
constexpr quint16 PR_SENDER_ENTRYID = 0x0C19;
constexpr quint16 PR_SENDER_NAME = 0x0C1A;
constexpr quint16 PR_SENDER_ADDRTYPE = 0x0C1E;
constexpr quint16 PR_SENDER_EMAIL_ADDRESS = 0x0C1F;
constexpr quint16 PR_DISPLAY_BCC = 0x0E02;
constexpr quint16 PR_DISPLAY_CC = 0x0E03;
constexpr quint16 PR_DISPLAY_TO = 0x0E04;
constexpr quint16 PR_MESSAGE_DELIVERY_TIME = 0x0E06;
constexpr quint16 PR_MESSAGE_FLAGS = 0x0E07;
constexpr quint16 PR_MESSAGE_SIZE = 0x0E08;
constexpr quint16 PR_HASATTACH = 0x0E1B;
constexpr quint16 PR_RTF_IN_SYNC = 0x0E1F;
constexpr quint16 PR_ATTACH_SIZE = 0x0E20;
constexpr quint16 PR_BODY = 0x1000;
constexpr quint16 PR_RTF_COMPRESSED = 0x1009;
constexpr quint16 PR_HTML = 0x1013; // PR_BODY_HTML when text
constexpr quint16 PR_INTERNET_MESSAGE_ID = 0x1035;
constexpr quint16 PR_INTERNET_ORGANIZATION = 0x1037;
constexpr quint16 PR_DISPLAY_NAME = 0x3001;
constexpr quint16 PR_ADDRTYPE = 0x3002;
constexpr quint16 PR_EMAIL_ADDRESS = 0x3003;
constexpr quint16 PR_COMMENT = 0x3004;
constexpr quint16 PR_CREATION_TIME = 0x3007;
constexpr quint16 PR_LAST_MODIFICATION_TIME = 0x3008;
constexpr quint16 PR_ENTRYID = 0x0FFF;
constexpr quint16 PR_RECORD_KEY = 0x0FF9;
constexpr quint16 PR_OBJECT_TYPE = 0x0FFE;
constexpr quint16 PR_STORE_SUPPORT_MASK = 0x340D;
constexpr quint16 PR_IPM_SUBTREE_ENTRYID = 0x35E0;
constexpr quint16 PR_IPM_OUTBOX_ENTRYID = 0x35E2;
constexpr quint16 PR_IPM_WASTEBASKET_ENTRYID = 0x35E3;
constexpr quint16 PR_IPM_SENTMAIL_ENTRYID = 0x35E4;
constexpr quint16 PR_FINDER_ENTRYID = 0x35E7;
constexpr quint16 PR_CONTENT_COUNT = 0x3602;
constexpr quint16 PR_CONTENT_UNREAD = 0x3603;
constexpr quint16 PR_SUBFOLDERS = 0x360A;
constexpr quint16 PR_CONTAINER_CLASS = 0x3613;
constexpr quint16 PR_IPM_APPOINTMENT_ENTRYID = 0x36D0;
constexpr quint16 PR_IPM_CONTACT_ENTRYID = 0x36D1;
constexpr quint16 PR_IPM_JOURNAL_ENTRYID = 0x36D2;
constexpr quint16 PR_IPM_NOTE_ENTRYID = 0x36D3;
constexpr quint16 PR_IPM_TASK_ENTRYID = 0x36D4;
constexpr quint16 PR_IPM_DRAFTS_ENTRYID = 0x36D7;
constexpr quint16 PR_ATTACH_DATA_BIN = 0x3701; // PR_ATTACH_DATA_OBJ when an object
constexpr quint16 PR_ATTACH_EXTENSION = 0x3703;
constexpr quint16 PR_ATTACH_FILENAME = 0x3704;
constexpr quint16 PR_ATTACH_METHOD = 0x3705;
constexpr quint16 PR_ATTACH_LONG_FILENAME = 0x3707;
constexpr quint16 PR_RENDERING_POSITION = 0x370B;
constexpr quint16 PR_ATTACH_MIME_TAG = 0x370E;
constexpr quint16 PR_ATTACH_CONTENT_ID = 0x3712;
constexpr quint16 PR_ATTACH_FLAGS = 0x3714;
constexpr quint16 PR_ATTACH_NUM = 0x0E21;
constexpr quint16 PR_SMTP_ADDRESS = 0x39FE;
constexpr quint16 PR_INTERNET_CPID = 0x3FDE;
constexpr quint16 PR_MESSAGE_CODEPAGE = 0x3FFD;
constexpr quint16 PR_STORE_UNICODE_MASK = 0x340F;

// PR_ATTACH_METHOD values.
constexpr qint64 ATTACH_BY_VALUE = 1;
constexpr qint64 ATTACH_EMBEDDED_MSG = 5;
constexpr qint64 ATTACH_OLE = 6;

// PR_RECIPIENT_TYPE values.
constexpr qint64 MAPI_TO = 1;
constexpr qint64 MAPI_CC = 2;
constexpr qint64 MAPI_BCC = 3;

// PR_MESSAGE_FLAGS bits.
constexpr qint64 MSGFLAG_READ = 0x1;
constexpr qint64 MSGFLAG_UNSENT = 0x8;

// Property sets of named properties.
QUuid PS_PUBLIC_STRINGS();   // {00020329-0000-0000-C000-000000000046}
QUuid PS_MAPI();             // {00020328-0000-0000-C000-000000000046}
QUuid PSETID_Common();       // {00062008-0000-0000-C000-000000000046}
QUuid PSETID_Address();      // {00062004-0000-0000-C000-000000000046}
QUuid PS_INTERNET_HEADERS(); // {00020386-0000-0000-C000-000000000046}

} // namespace Mapi

// One property value. The value's kind follows its type:
//   PT_I2, PT_LONG, PT_I8, PT_CURRENCY (raw 64-bit), PT_ERROR: qint64
//   PT_R4, PT_DOUBLE, PT_APPTIME: double
//   PT_BOOLEAN: bool
//   PT_STRING8: QByteArray, the bytes as stored (decoded by the bag's code page when read as text)
//   PT_UNICODE: QString
//   PT_SYSTIME: qint64, the FILETIME (100-ns ticks since 1601-01-01 UTC), kept exact
//   PT_CLSID: QUuid
//   PT_BINARY: QByteArray
//   PT_OBJECT: no value (the object itself is held beside the bag)
//   multi-valued (MV_FLAG set): QVariantList of the single kind
struct TLumMapiPropValue
{
    quint16 Type = Mapi::PT_NULL;
    QVariant Value;
};

// A named property (ids 0x8000 and up are mapped to these per message or per store).
struct TLumMapiNamedProp
{
    QUuid Guid;
    bool IsString = false;
    quint32 Lid = 0;
    QString Name;

    bool operator==(const TLumMapiNamedProp &other) const;
};

// The properties of one object, keyed by property id: one value per id, as in MAPI.
class TLumMapiPropBag
{
public:
    // The code page that PT_STRING8 values are decoded with (PR_MESSAGE_CODEPAGE or
    // PR_INTERNET_CPID of the message; 0 means Windows-1252).
    int CodePage = 0;

    bool Has(quint16 id) const { return m_values.contains(id); }
    const TLumMapiPropValue *Find(quint16 id) const;
    // The type a property is held with; PT_NULL when it is missing.
    quint16 TypeOf(quint16 id) const;
    void Set(quint16 id, quint16 type, QVariant value);
    void Remove(quint16 id) { m_values.remove(id); }
    QList<quint16> Ids() const { return m_values.keys(); }
    int Count() const { return int(m_values.size()); }
    bool IsEmpty() const { return m_values.isEmpty(); }

    // Readers that convert as MAPI's typed getters do; a missing or unconvertible value gives the
    // default. Text of a PT_STRING8 value is decoded with CodePage; of a PT_BINARY value, its
    // bytes read as UTF-8.
    QString Text(quint16 id) const;
    qint64 Int(quint16 id, qint64 defaultValue = 0) const;
    bool Bool(quint16 id) const;
    QByteArray Bytes(quint16 id) const;
    // PT_SYSTIME as the exact FILETIME; 0 when missing.
    qint64 FileTime(quint16 id) const;
    // PT_SYSTIME as a UTC date-time; invalid when missing or 0.
    QDateTime DateTime(quint16 id) const;

    // Writers of the common kinds.
    void SetText(quint16 id, const QString &value) { Set(id, Mapi::PT_UNICODE, value); }
    void SetInt(quint16 id, qint64 value) { Set(id, Mapi::PT_LONG, value); }
    void SetBool(quint16 id, bool value) { Set(id, Mapi::PT_BOOLEAN, value); }
    void SetBytes(quint16 id, const QByteArray &value) { Set(id, Mapi::PT_BINARY, value); }
    void SetDateTime(quint16 id, const QDateTime &utc);

private:
    QMap<quint16, TLumMapiPropValue> m_values;
};

struct TLumMapiMessageData;

struct TLumMapiAttachmentData
{
    TLumMapiPropBag Props;
    // The message inside an attachment whose PR_ATTACH_METHOD is ATTACH_EMBEDDED_MSG.
    std::shared_ptr<TLumMapiMessageData> Embedded;
};

// A whole message: its properties, recipients (one bag each, in table order), attachments and
// the mapping of its named properties.
struct TLumMapiMessageData
{
    TLumMapiPropBag Props;
    QList<TLumMapiPropBag> Recipients;
    QList<TLumMapiAttachmentData> Attachments;
    // Property id (0x8000 and up) -> name.
    QMap<quint16, TLumMapiNamedProp> NamedProps;

    // The id a named property has in this message; 0 when the message does not map it.
    quint16 NamedId(const TLumMapiNamedProp &name) const;
    // The id for a named property, mapping it to the next free id when it is new.
    quint16 MapNamed(const TLumMapiNamedProp &name);
    // Sets CodePage on every bag (message, recipients, attachments) from PR_MESSAGE_CODEPAGE or
    // else PR_INTERNET_CPID; embedded messages keep their own.
    void ApplyCodePage();
};

// Decodes 8-bit text of a Windows code page (1252, 1251, 932, 65001, ...); unknown code pages
// read as UTF-8 when valid, else Windows-1252.
QString DecodeMapiString8(const QByteArray &bytes, int codePage);
// Converts a FILETIME to a UTC date-time and back.
QDateTime FileTimeToDateTime(qint64 fileTime);
qint64 DateTimeToFileTime(const QDateTime &dateTime);

} // namespace Lum
