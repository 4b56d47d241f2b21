// The MSG writer: message data laid out as [MS-OXMSG] says, on libgsf's compound-file writer.
// Text is always written as Unicode (8-bit values are decoded with their bag's code page first),
// and named properties of every level are mapped once, in the root's mapping storage.
#include "LumMapi.h"
#include "LumMsgFile_p.h"

#include <QSaveFile>
#include <QtEndian>

#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-outfile.h>
#include <gsf/gsf-output-memory.h>
#include <gsf/gsf-output.h>

using namespace Qt::StringLiterals;

namespace Lum {

namespace {

using namespace MsgFile;

// The same bound as the reader's, so that what we write we can read.
constexpr int MaxEmbeddedDepth = 16;

// PR_STORE_SUPPORT_MASK: the strings of this file are Unicode.
constexpr qint64 STORE_UNICODE_OK = 0x00040000;
// Recipients that lack this property get their position in the list as its value.
constexpr quint16 PR_ROWID = 0x3000;
// Property-stream flags: readable and writable.
constexpr quint32 PropFlags = 0x00000006;

void PutLe64(QByteArray &out, quint64 v)
{
    char b[8];
    qToLittleEndian(v, b);
    out.append(b, 8);
}

// One fixed-size value in FixedValueSize(type) bytes.
QByteArray FixedBytes(quint16 type, const QVariant &value)
{
    QByteArray out;
    switch (type) {
    case Mapi::PT_I2:
        // The cast keeps the low 16 bits, so -1 is stored as FF FF.
        PutLe16(out, quint16(value.toLongLong()));
        break;
    case Mapi::PT_BOOLEAN:
        PutLe16(out, value.toBool() ? 1 : 0);
        break;
    case Mapi::PT_LONG:
    case Mapi::PT_ERROR:
        PutLe32(out, quint32(value.toLongLong()));
        break;
    case Mapi::PT_R4: {
        char b[4];
        qToLittleEndian(float(value.toDouble()), b);
        out.append(b, 4);
        break;
    }
    case Mapi::PT_DOUBLE:
    case Mapi::PT_APPTIME: {
        char b[8];
        qToLittleEndian(value.toDouble(), b);
        out.append(b, 8);
        break;
    }
    case Mapi::PT_CURRENCY:
    case Mapi::PT_I8:
    case Mapi::PT_SYSTIME:
        // These three types are taken as raw 64-bit integers; no scaling or time conversion
        // happens here.
        PutLe64(out, quint64(value.toLongLong()));
        break;
    case Mapi::PT_CLSID:
        out = GuidToBytes(value.toUuid());
        break;
    // Other types yield no bytes. Callers ask only for types to which FixedValueSize gives a size
    // above 0.
    default:
        break;
    }
    return out;
}

// Builds one MSG file in memory. WriteMessage walks the message tree and, through FileId, collects
// named properties in m_names; WriteNameIds then writes that list out. The list is not reset
// between calls, so each file needs a fresh writer, as WriteMsgBytes provides.
class TMsgWriter
{
public:
    QByteArray Write(const TLumMapiMessageData &message)
    {
        EnsureGsf();
        // Declared before root, so that on return or on an exception the compound file is released
        // before the sink it writes to.
        TGsfPtr<GsfOutput> sink(gsf_output_memory_new());
        TGsfPtr<GsfOutfile> root(gsf_outfile_msole_new(sink.get()));
        if (!root)
            throw EMapiError(u"The MSG writer could not be started."_s);
        const QByteArray clsid = GuidToBytes(MessageClassId());
        gsf_outfile_msole_set_class_id(GSF_OUTFILE_MSOLE(root.get()), reinterpret_cast<const guint8 *>(clsid.constData()));

        WriteMessage(root.get(), message, 0);
        // Has to follow WriteMessage, because the mapping is complete only once the properties of
        // every level have been given their ids.
        WriteNameIds(root.get());

        if (!gsf_output_close(GSF_OUTPUT(root.get())))
            Failed(GSF_OUTPUT(root.get()));
        // The sink is closed here only if closing the root has not done so already.
        if (!gsf_output_is_closed(sink.get()) && !gsf_output_close(sink.get()))
            Failed(sink.get());
        const gsf_off_t size = gsf_output_size(sink.get());
        const guint8 *bytes = gsf_output_memory_get_bytes(GSF_OUTPUT_MEMORY(sink.get()));
        // The bytes belong to the sink, which is released on return, so this constructor's deep
        // copy is what the caller receives.
        return QByteArray(reinterpret_cast<const char *>(bytes), qsizetype(size));
    }

private:
    struct TEntry
    {
        quint16 Id;
        TLumMapiPropValue Value;
    };

    // Reads the error from the output that failed, so pass that very object. The output may carry
    // no error, hence the fallback text.
    [[noreturn]] static void Failed(GsfOutput *output)
    {
        const GError *error = gsf_output_error(output);
        throw EMapiError(u"The MSG file could not be written: %1"_s.arg(
            error ? QString::fromUtf8(error->message) : u"unknown error"_s));
    }

    // The caller owns the child and has to close it, after its own children and before its parent.
    // isStorage selects a directory, which can be used as a GsfOutfile, instead of a stream.
    static TGsfPtr<GsfOutput> NewChild(GsfOutfile *parent, const QByteArray &name, bool isStorage)
    {
        TGsfPtr<GsfOutput> child(gsf_outfile_new_child(parent, name.constData(), isStorage));
        if (!child)
            throw EMapiError(u"The MSG file could not be written: \"%1\" cannot be created."_s.arg(QString::fromLatin1(name)));
        return child;
    }

    // Empty data still creates the stream, so an empty text or binary value remains present in the
    // file; only the write call is skipped.
    static void WriteStream(GsfOutfile *parent, const QByteArray &name, const QByteArray &bytes)
    {
        TGsfPtr<GsfOutput> stream = NewChild(parent, name, false);
        if (!bytes.isEmpty()
            && !gsf_output_write(stream.get(), size_t(bytes.size()), reinterpret_cast<const guint8 *>(bytes.constData())))
            Failed(stream.get());
        if (!gsf_output_close(stream.get()))
            Failed(stream.get());
    }

    // The id a property has in the file: its own below 0x8000, else its name's place in the
    // root's mapping; 0 for a named id the message does not map (it cannot be written).
    quint16 FileId(quint16 id, const QMap<quint16, TLumMapiNamedProp> &names)
    {
        if (id < 0x8000)
            return id;
        const auto it = names.constFind(id);
        if (it == names.cend())
            return 0;
        // Names are compared by value, so levels may use different ids for one name. If the root
        // has it as 0x8005 and an embedded message as 0x8001, both get the same id in the file,
        // 0x8000 if it was the first name met.
        const qsizetype index = m_names.indexOf(it.value());
        if (index >= 0)
            return quint16(0x8000 + index);
        // The last index given out is thus 0x7FFE, id 0xFFFE, which is also the highest that
        // ReadNameIdMap accepts.
        if (m_names.size() >= 0x7FFF)
            throw EMapiError(u"The MSG file could not be written: too many named properties."_s);
        m_names.append(it.value());
        return quint16(0x8000 + m_names.size() - 1);
    }

    // The bag's values as the file holds them: ids mapped, 8-bit text turned into Unicode.
    QList<TEntry> FileEntries(const TLumMapiPropBag &bag, const QMap<quint16, TLumMapiNamedProp> &names)
    {
        // Keyed by file id, so the entries come out in ascending order. Should two ids of a bag
        // map to the same name, the value inserted later replaces the earlier one and the file
        // gets a single entry.
        QMap<quint16, TLumMapiPropValue> out;
        for (const quint16 id : bag.Ids()) {
            const TLumMapiPropValue *value = bag.Find(id);
            const quint16 fileId = FileId(id, names);
            if (!value || fileId == 0 || value->Type == Mapi::PT_OBJECT || value->Type == Mapi::PT_NULL)
                continue;
            TLumMapiPropValue v = *value;
            if (v.Type == Mapi::PT_STRING8) {
                // Decoding has to happen here, while the bag and its code page are at hand;
                // WriteBag sees only the entries.
                v = {Mapi::PT_UNICODE, DecodeMapiString8(v.Value.toByteArray(), bag.CodePage)};
            } else if (v.Type == (Mapi::PT_STRING8 | Mapi::MV_FLAG)) {
                QVariantList texts;
                for (const QVariant &item : v.Value.toList())
                    texts.append(DecodeMapiString8(item.toByteArray(), bag.CodePage));
                v = {quint16(Mapi::PT_UNICODE | Mapi::MV_FLAG), texts};
            }
            out.insert(fileId, v);
        }
        QList<TEntry> entries;
        for (auto it = out.cbegin(); it != out.cend(); ++it)
            entries.append({it.key(), it.value()});
        return entries;
    }

    // The property stream after `header`, and a stream for every value that does not fit in it.
    void WriteBag(GsfOutfile *dir, const QList<TEntry> &entries, QByteArray header, bool hasEmbedded)
    {
        // Entries of 16 bytes are appended to the header: tag, flags, then 8 bytes holding either
        // the value itself or the size of its stream and a zero.
        QByteArray props = std::move(header);
        for (const TEntry &entry : entries) {
            const quint16 type = entry.Value.Type;
            const quint32 tag = Mapi::Tag(entry.Id, type);
            const QByteArray name = SubstgName(tag);
            quint32 size = 0;
            if (IsInlineType(type)) {
                PutLe32(props, tag);
                PutLe32(props, PropFlags);
                QByteArray value = FixedBytes(type, entry.Value.Value);
                // Shorter values are filled with zeros to keep every entry at 16 bytes: a true
                // PT_BOOLEAN becomes 01 00 and six zero bytes.
                value.resize(8, '\0');
                props += value;
                continue;
            }
            if (type == Mapi::PT_UNICODE) {
                const QByteArray bytes = Utf16Bytes(entry.Value.Value.toString());
                WriteStream(dir, name, bytes);
                // The recorded size counts a terminating zero that the stream does not contain:
                // "Hi" is a stream of 4 bytes with size 6.
                size = quint32(bytes.size() + 2);
            } else if (type == Mapi::PT_BINARY || type == Mapi::PT_CLSID) {
                const QByteArray bytes = type == Mapi::PT_CLSID ? GuidToBytes(entry.Value.Value.toUuid())
                                                                : entry.Value.Value.toByteArray();
                WriteStream(dir, name, bytes);
                size = quint32(bytes.size());
            } else if ((type & Mapi::MV_FLAG) != 0) {
                size = WriteMultiValue(dir, name, type & ~Mapi::MV_FLAG, entry.Value.Value.toList());
                // Leaves before anything is added to props, so an unsupported type gets neither an
                // entry nor a stream.
                if (size == quint32(-1))
                    continue;
            } else {
                continue;
            }
            PutLe32(props, tag);
            PutLe32(props, PropFlags);
            PutLe32(props, size);
            PutLe32(props, 0);
        }
        // The embedded message is a storage and not a stream, so its entry is written by hand,
        // with 0xFFFFFFFF in place of a size. WriteMessage fills that storage afterwards.
        if (hasEmbedded) {
            PutLe32(props, Mapi::Tag(Mapi::PR_ATTACH_DATA_BIN, Mapi::PT_OBJECT));
            PutLe32(props, PropFlags);
            PutLe32(props, 0xFFFFFFFF);
            PutLe32(props, 0);
        }
        // Comes last because the loop above is still collecting entries while it writes the value
        // streams.
        WriteStream(dir, PropertiesStream, props);
    }

    // The size the property stream records, or -1 for a type that cannot be written.
    quint32 WriteMultiValue(GsfOutfile *dir, const QByteArray &name, quint16 single, const QVariantList &values)
    {
        // Fixed-size items are packed into one stream without lengths, since the type gives the
        // item size: three PT_LONG values make 12 bytes. PT_CLSID takes this path too, at 16 bytes
        // each.
        if (const int size = FixedValueSize(single); size > 0) {
            QByteArray bytes;
            for (const QVariant &value : values)
                bytes += FixedBytes(single, value);
            WriteStream(dir, name, bytes);
            return quint32(bytes.size());
        }
        if (single != Mapi::PT_UNICODE && single != Mapi::PT_BINARY)
            return quint32(-1);
        // Texts and binaries get one stream per item plus this table of lengths. The texts "ab"
        // and "" give item streams of 6 and 2 bytes, a table holding 6 and 2, and a returned size
        // of 8, the size of the table and not of the texts.
        QByteArray lengths;
        for (qsizetype i = 0; i < values.size(); ++i) {
            QByteArray bytes;
            if (single == Mapi::PT_UNICODE) {
                // Each text with its terminating zero, which the length counts.
                bytes = Utf16Bytes(values.at(i).toString());
                bytes.append(2, '\0');
                PutLe32(lengths, quint32(bytes.size()));
            } else {
                bytes = values.at(i).toByteArray();
                PutLe32(lengths, quint32(bytes.size()));
                // A binary item takes 8 bytes in the table, its length and a zero, where a text
                // takes 4.
                PutLe32(lengths, 0);
            }
            // The item number is hexadecimal with eight digits, so the eleventh item's stream ends
            // in "-0000000A".
            WriteStream(dir, name + '-' + QByteArray::number(qulonglong(i), 16).rightJustified(8, '0').toUpper(), bytes);
        }
        WriteStream(dir, name, lengths);
        return quint32(lengths.size());
    }

    // Writes one message into dir: its own properties, then a storage for each recipient and
    // attachment. An embedded message is handled by a recursive call, with the storage inside its
    // attachment as dir. The caller creates and closes dir. The root has depth 0, so depth 16 is
    // still written and depth 17 throws.
    void WriteMessage(GsfOutfile *dir, const TLumMapiMessageData &message, int depth)
    {
        if (depth > MaxEmbeddedDepth)
            throw EMapiError(u"The MSG file could not be written: its embedded messages are nested more than %1 deep."_s
                                 .arg(MaxEmbeddedDepth));
        // Works on a copy because the message is const; the support mask is added at the root
        // only, keeping any bits already set.
        TLumMapiPropBag props = message.Props;
        if (depth == 0)
            props.SetInt(Mapi::PR_STORE_SUPPORT_MASK, props.Int(Mapi::PR_STORE_SUPPORT_MASK) | STORE_UNICODE_OK);
        // Eight zero bytes, then the next free recipient and attachment numbers, then the two
        // counts. Numbering starts at 0 without gaps, so the next number equals the count. This
        // makes 24 bytes for an embedded message, and the 8 added at the root make 32.
        QByteArray header(8, '\0');
        const quint32 recipients = quint32(message.Recipients.size());
        const quint32 attachments = quint32(message.Attachments.size());
        PutLe32(header, recipients);
        PutLe32(header, attachments);
        PutLe32(header, recipients);
        PutLe32(header, attachments);
        if (depth == 0)
            header.append(8, '\0');
        WriteBag(dir, FileEntries(props, message.NamedProps), header, false);

        for (qsizetype i = 0; i < message.Recipients.size(); ++i) {
            TLumMapiPropBag bag = message.Recipients.at(i);
            if (!bag.Has(PR_ROWID))
                bag.SetInt(PR_ROWID, i);
            TGsfPtr<GsfOutput> child = NewChild(dir, ChildStorageName(RecipientPrefix, int(i)), true);
            // Named ids in recipient and attachment bags are looked up in the map of the message
            // they belong to, as these bags have none of their own.
            WriteBag(GSF_OUTFILE(child.get()), FileEntries(bag, message.NamedProps), QByteArray(ChildHeaderSize, '\0'), false);
            if (!gsf_output_close(child.get()))
                Failed(child.get());
        }
        for (qsizetype i = 0; i < message.Attachments.size(); ++i) {
            const TLumMapiAttachmentData &attachment = message.Attachments.at(i);
            TLumMapiPropBag bag = attachment.Props;
            if (!bag.Has(Mapi::PR_ATTACH_NUM))
                bag.SetInt(Mapi::PR_ATTACH_NUM, i);
            const bool embedded = attachment.Embedded != nullptr;
            if (embedded) {
                // WriteBag adds its own PT_OBJECT entry under this id, so a leftover value would
                // give the property a second entry. The method is overwritten as well, to agree
                // with what is stored.
                bag.Remove(Mapi::PR_ATTACH_DATA_BIN);
                bag.SetInt(Mapi::PR_ATTACH_METHOD, Mapi::ATTACH_EMBEDDED_MSG);
            }
            TGsfPtr<GsfOutput> child = NewChild(dir, ChildStorageName(AttachmentPrefix, int(i)), true);
            GsfOutfile *childDir = GSF_OUTFILE(child.get());
            WriteBag(childDir, FileEntries(bag, message.NamedProps), QByteArray(ChildHeaderSize, '\0'), embedded);
            if (embedded) {
                TGsfPtr<GsfOutput> inner = NewChild(childDir, EmbeddedStorage, true);
                const QByteArray clsid = GuidToBytes(MessageClassId());
                gsf_outfile_msole_set_class_id(GSF_OUTFILE_MSOLE(inner.get()),
                                               reinterpret_cast<const guint8 *>(clsid.constData()));
                // The embedded message brings its own NamedProps, but its names join the same
                // m_names, so no second mapping storage is written.
                WriteMessage(GSF_OUTFILE(inner.get()), *attachment.Embedded, depth + 1);
                if (!gsf_output_close(inner.get()))
                    Failed(inner.get());
            }
            if (!gsf_output_close(child.get()))
                Failed(child.get());
        }
    }

    // The mapping of every named property written: GUIDs, entries, names, and the lookup streams
    // that readers search by name.
    void WriteNameIds(GsfOutfile *root)
    {
        QList<QUuid> guids;
        QByteArray entries;
        QByteArray strings;
        QMap<quint32, QByteArray> lookup;
        for (qsizetype i = 0; i < m_names.size(); ++i) {
            const TLumMapiNamedProp &named = m_names.at(i);
            int guidIndex = 0;
            if (named.Guid == Mapi::PS_MAPI()) {
                guidIndex = GuidIndexPsMapi;
            } else if (named.Guid == Mapi::PS_PUBLIC_STRINGS()) {
                guidIndex = GuidIndexPublicStrings;
            } else {
                // Each further GUID is stored once, and its number is its position in the GUID
                // stream plus FirstStreamGuidIndex, which ReadNameIdMap subtracts again.
                qsizetype at = guids.indexOf(named.Guid);
                if (at < 0) {
                    guids.append(named.Guid);
                    at = guids.size() - 1;
                }
                guidIndex = FirstStreamGuidIndex + int(at);
            }
            const quint32 kind = named.IsString ? 1 : 0;
            quint32 key = named.Lid;
            if (named.IsString) {
                const QByteArray name = Utf16Bytes(named.Name);
                key = NameIdCrc(name);
                // The entry holds the offset at which the name's length is about to be written, so
                // it has to be taken before strings grows.
                PutLe32(entries, quint32(strings.size()));
                PutLe32(strings, quint32(name.size()));
                strings += name;
                // The next name starts at a multiple of 4. A name of three characters takes 4 + 6
                // bytes and 2 of padding; the stored length stays 6, so a reader does not pick up
                // the padding.
                while (strings.size() % 4 != 0)
                    strings.append('\0');
            } else {
                PutLe32(entries, named.Lid);
            }
            // For the third name (i = 2), GUID number 3 and a string, this is 0x00020007. The
            // entry stores the low half, 0x0007, first and then the index 2. The index stays below
            // 0x7FFF, so the shift loses nothing.
            const quint32 indexAndKind = (quint32(i) << 16) | (quint32(guidIndex) << 1) | kind;
            PutLe16(entries, quint16(indexAndKind & 0xFFFF));
            PutLe16(entries, quint16(i));
            // Spreads the names over 31 streams, 0x1000 to 0x101E. Numeric id 0x8501 with GUID
            // number 3 gives 0x8501 ^ 6 = 0x8507, which leaves 17 modulo 31, so it goes to 0x1011.
            const quint32 streamId = 0x1000 + ((key ^ ((quint32(guidIndex) << 1) | kind)) % 0x1F);
            QByteArray &bucket = lookup[streamId];
            // Unlike the entry stream, a bucket holds the CRC for a string name, not its offset.
            // Names that fall into the same bucket are appended one after another.
            PutLe32(bucket, key);
            PutLe32(bucket, indexAndKind);
        }
        QByteArray guidBytes;
        for (const QUuid &guid : std::as_const(guids))
            guidBytes += GuidToBytes(guid);

        TGsfPtr<GsfOutput> dir = NewChild(root, NameIdStorage, true);
        GsfOutfile *nameIds = GSF_OUTFILE(dir.get());
        // These three streams are written even when no named property was used, and are then
        // empty. Lookup streams exist only for buckets that received a name.
        WriteStream(nameIds, SubstgName(NameIdGuidStreamTag), guidBytes);
        WriteStream(nameIds, SubstgName(NameIdEntryStreamTag), entries);
        WriteStream(nameIds, SubstgName(NameIdStringStreamTag), strings);
        for (auto it = lookup.cbegin(); it != lookup.cend(); ++it)
            WriteStream(nameIds, SubstgName(Mapi::Tag(quint16(it.key()), Mapi::PT_BINARY)), it.value());
        if (!gsf_output_close(dir.get()))
            Failed(dir.get());
    }

    // Index in this list = property id - 0x8000 in the file.
    QList<TLumMapiNamedProp> m_names;
};

} // namespace

QByteArray WriteMsgBytes(const TLumMapiMessageData &message)
{
    return TMsgWriter().Write(message);
}

// Every failure leaves as an EMapiError that includes the file name.
void WriteMsgFile(const QString &fileName, const TLumMapiMessageData &message)
{
    // The whole message is built before the file is opened, so a message that cannot be written
    // leaves an existing file as it was.
    QByteArray bytes;
    try {
        bytes = WriteMsgBytes(message);
    } catch (const EMapiError &e) {
        throw EMapiError(u"Cannot write %1: %2"_s.arg(fileName, e.Message()));
    }
    // QSaveFile writes to a temporary file and replaces the target only in commit.
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly))
        throw EMapiError(u"Cannot create %1: %2"_s.arg(fileName, file.errorString()));
    // The result needs no check here: QSaveFile remembers a failed write, and commit then returns
    // false.
    file.write(bytes);
    if (!file.commit())
        throw EMapiError(u"Cannot write %1: %2"_s.arg(fileName, file.errorString()));
}

} // namespace Lum
