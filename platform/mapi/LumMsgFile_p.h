#pragma once

// What the MSG reader and writer share: libgsf handles, the names of the file's storages and
// streams, and the byte forms of its values. An MSG file is a compound file holding one message
// ([MS-OXMSG]): a property stream and one stream per variable-size value in each storage. PST
// files store values and the named-property map in the same byte forms: the PST reader and
// writer use these too.

#include "LumMapiProps.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QUuid>

#include <glib-object.h>

#include <memory>

namespace Lum::MsgFile {

struct GObjectUnref
{
    void operator()(gpointer object) const
    {
        if (object)
            g_object_unref(object);
    }
};
template<typename T>
using TGsfPtr = std::unique_ptr<T, GObjectUnref>;

// libgsf registers its types once per process.
void EnsureGsf();

inline constexpr char PropertiesStream[] = "__properties_version1.0";
inline constexpr char NameIdStorage[] = "__nameid_version1.0";
inline constexpr char RecipientPrefix[] = "__recip_version1.0_#";
inline constexpr char AttachmentPrefix[] = "__attach_version1.0_#";
inline constexpr char SubstgPrefix[] = "__substg1.0_";
// The storage of an embedded message inside its attachment (PR_ATTACH_DATA_OBJ).
inline constexpr char EmbeddedStorage[] = "__substg1.0_3701000D";

// Property-stream headers: the message at the root, a message inside an attachment, and
// recipients and attachments.
constexpr int RootHeaderSize = 32;
constexpr int EmbeddedHeaderSize = 24;
constexpr int ChildHeaderSize = 8;
constexpr int PropertyEntrySize = 16;

// Named-property mapping streams and the GUID indexes that need no GUID stream entry.
constexpr quint32 NameIdGuidStreamTag = 0x00020102;
constexpr quint32 NameIdEntryStreamTag = 0x00030102;
constexpr quint32 NameIdStringStreamTag = 0x00040102;
constexpr int GuidIndexPsMapi = 1;
constexpr int GuidIndexPublicStrings = 2;
constexpr int FirstStreamGuidIndex = 3;

// The root storage's class: a message file.
QUuid MessageClassId();

// "__substg1.0_" and the tag in eight upper-case hexadecimal digits.
QByteArray SubstgName(quint32 tag);
// The name of the n-th recipient or attachment storage.
QByteArray ChildStorageName(const char *prefix, int index);

// Bytes of a single value of a type whose values all have one size; 0 for other types.
int FixedValueSize(quint16 type);
// Types whose single value sits in the property stream itself.
bool IsInlineType(quint16 type);

// GUIDs are stored as Windows lays them out: the first three fields little-endian.
QUuid GuidFromBytes(const char *bytes);
QByteArray GuidToBytes(const QUuid &guid);

// The named-property map ([MS-OXMSG] 2.2.3, [MS-PST] 2.4.7) from its three streams: entries of
// 8 bytes (property id or string offset, GUID index with the string flag in bit 0, property
// index), GUIDs after the two built-in property sets (indexes 1 and 2), and names as a 32-bit
// byte length and UTF-16LE text. Gives property id (0x8000 + index) -> name; a later entry for an
// id replaces an earlier one. An entry whose index gives no property id (above 0x7FFE) or whose
// name lies outside its stream is left out; one whose GUID index names no GUID is kept with a
// null GUID, so that its id stays taken. `problem`, when given, receives the text of the first
// such entry (empty when there is none).
QMap<quint16, TLumMapiNamedProp> ReadNameIdMap(const QByteArray &guids, const QByteArray &entries,
                                               const QByteArray &strings, QString *problem = nullptr);

// The checksum that places a string name in its mapping stream: CRC-32 with a zero start value
// and no final inversion, over the name in UTF-16LE.
quint32 NameIdCrc(const QByteArray &utf16Name);

// Little-endian writers, shared by the MSG and PST writers.
void PutLe16(QByteArray &out, quint16 v);
void PutLe32(QByteArray &out, quint32 v);
// Text as UTF-16LE, without a terminator.
QByteArray Utf16Bytes(const QString &text);
// UTF-16LE bytes as text; an odd last byte is left out.
QString Utf16Text(const QByteArray &bytes);
// The same without the zeros some writers end a string with.
QString Utf16TextWithoutTerminator(const QByteArray &bytes);

} // namespace Lum::MsgFile
