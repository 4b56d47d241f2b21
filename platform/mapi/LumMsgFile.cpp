// The MSG reader: a compound file's storages walked with libgsf into message data. Every size and
// offset the file gives is checked against what was read; a file that does not hold what it
// claims raises EMapiError naming the file.
#include "LumMapi.h"
#include "LumMsgFile_p.h"

#include <QFile>
#include <QtEndian>

#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-memory.h>
#include <gsf/gsf-input.h>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace Lum {

namespace {

using namespace MsgFile;

// A message inside an attachment inside a message...: real mail nests a few levels; a crafted
// file could nest until the stack runs out.
constexpr int MaxEmbeddedDepth = 16;

quint16 Le16(const char *p) { return qFromLittleEndian<quint16>(reinterpret_cast<const uchar *>(p)); }
quint32 Le32(const char *p) { return qFromLittleEndian<quint32>(reinterpret_cast<const uchar *>(p)); }
qint64 Le64(const char *p) { return qFromLittleEndian<qint64>(reinterpret_cast<const uchar *>(p)); }

// One value of a fixed-size type at `p` (FixedValueSize(type) bytes).
QVariant FixedValue(quint16 type, const char *p)
{
    switch (type) {
    case Mapi::PT_I2:
        return QVariant::fromValue<qint64>(qint16(Le16(p)));
    case Mapi::PT_LONG:
    case Mapi::PT_ERROR:
        return QVariant::fromValue<qint64>(qint32(Le32(p)));
    case Mapi::PT_BOOLEAN:
        return QVariant(Le16(p) != 0);
    case Mapi::PT_R4:
        return QVariant(double(qFromLittleEndian<float>(reinterpret_cast<const uchar *>(p))));
    case Mapi::PT_DOUBLE:
    case Mapi::PT_APPTIME:
        return QVariant(qFromLittleEndian<double>(reinterpret_cast<const uchar *>(p)));
    case Mapi::PT_CURRENCY:
    case Mapi::PT_I8:
    case Mapi::PT_SYSTIME:
        return QVariant::fromValue<qint64>(Le64(p));
    case Mapi::PT_CLSID:
        return QVariant(GuidFromBytes(p));
    default:
        return {};
    }
}

// The tag of "__substg1.0_TTTTtttt", or false for any other name (value streams of multi-valued
// properties carry a "-index" suffix and are read through their length stream).
bool SubstgTag(const QByteArray &name, quint32 &tag)
{
    const qsizetype prefix = qsizetype(sizeof(SubstgPrefix) - 1);
    if (name.size() != prefix + 8 || !name.startsWith(SubstgPrefix))
        return false;
    bool ok = false;
    tag = name.mid(prefix).toUInt(&ok, 16);
    return ok;
}

// The number after "#" of a recipient or attachment storage name, or -1.
int ChildIndex(const QByteArray &name, const char *prefix)
{
    const qsizetype length = qsizetype(strlen(prefix));
    if (name.size() != length + 8 || !name.startsWith(prefix))
        return -1;
    bool ok = false;
    const uint n = name.mid(length).toUInt(&ok, 16);
    return ok && n <= 0x7FFFFFFF ? int(n) : -1;
}

class TMsgReader
{
public:
    TMsgReader(QString label, qint64 totalBytes)
        : m_label(std::move(label))
        , m_totalBytes(totalBytes)
    {}

    TLumMapiMessageData Read(GsfInput *input)
    {
        EnsureGsf();
        GError *error = nullptr;
        TGsfPtr<GsfInfile> root(gsf_infile_msole_new(input, &error));
        if (!root) {
            const QString reason = error ? QString::fromUtf8(error->message) : QString();
            g_clear_error(&error);
            Damaged(u"it is not a compound file (%1)"_s.arg(reason));
        }
        TLumMapiMessageData message;
        if (TGsfPtr<GsfInput> nameIds = OpenChild(root.get(), NameIdStorage, true, false))
            ReadNameIds(GSF_INFILE(nameIds.get()), message.NamedProps);
        ReadMessage(root.get(), RootHeaderSize, 0, message);
        return message;
    }

private:
    [[noreturn]] void Damaged(const QString &what) const
    {
        throw EMapiError(u"Cannot read %1: %2."_s.arg(m_label, what));
    }

    // A child of `storage` by name; null when it is missing and not `required`. A child of the
    // wrong kind (a stream where a storage belongs) means a damaged file.
    TGsfPtr<GsfInput> OpenChild(GsfInfile *storage, const QByteArray &name, bool isStorage, bool required) const
    {
        const int count = gsf_infile_num_children(storage);
        bool present = false;
        for (int i = 0; i < count && !present; ++i) {
            const char *childName = gsf_infile_name_by_index(storage, i);
            present = childName && name == childName;
        }
        if (!present) {
            if (required)
                Damaged(u"\"%1\" is missing"_s.arg(QString::fromLatin1(name)));
            return {};
        }
        TGsfPtr<GsfInput> child(gsf_infile_child_by_name(storage, name.constData()));
        if (!child)
            Damaged(u"\"%1\" cannot be opened"_s.arg(QString::fromLatin1(name)));
        const bool childIsStorage = GSF_IS_INFILE(child.get()) && gsf_infile_num_children(GSF_INFILE(child.get())) >= 0;
        if (childIsStorage != isStorage)
            Damaged(u"\"%1\" is not a %2"_s.arg(QString::fromLatin1(name), isStorage ? u"storage"_s : u"stream"_s));
        return child;
    }

    QByteArray ReadStream(GsfInput *input, const QByteArray &name) const
    {
        const gsf_off_t size = gsf_input_size(input);
        // A stream lives in the file's sectors, so it cannot be larger than the file.
        if (size < 0 || size > m_totalBytes)
            Damaged(u"the stream \"%1\" claims %2 bytes"_s.arg(QString::fromLatin1(name),
                                                               QString::number(qint64(size))));
        QByteArray bytes(qsizetype(size), Qt::Uninitialized);
        if (size > 0 && !gsf_input_read(input, size_t(size), reinterpret_cast<guint8 *>(bytes.data())))
            Damaged(u"the stream \"%1\" cannot be read"_s.arg(QString::fromLatin1(name)));
        return bytes;
    }

    QByteArray ReadChildStream(GsfInfile *storage, const QByteArray &name, bool required) const
    {
        TGsfPtr<GsfInput> child = OpenChild(storage, name, false, required);
        return child ? ReadStream(child.get(), name) : QByteArray();
    }

    QList<QByteArray> ChildNames(GsfInfile *storage) const
    {
        QList<QByteArray> names;
        const int count = gsf_infile_num_children(storage);
        for (int i = 0; i < count; ++i) {
            const char *name = gsf_infile_name_by_index(storage, i);
            if (!name)
                Damaged(u"a storage entry has no name"_s);
            names.append(QByteArray(name));
        }
        return names;
    }

    void ReadMessage(GsfInfile *storage, int headerSize, int depth, TLumMapiMessageData &message) const
    {
        const QList<QByteArray> names = ChildNames(storage);
        const QByteArray props = ReadBag(storage, names, headerSize, message.Props);

        // Recipients and attachments in the order of their numbers, whatever order the file
        // lists its storages in.
        QList<std::pair<int, QByteArray>> recipients;
        QList<std::pair<int, QByteArray>> attachments;
        for (const QByteArray &name : names) {
            if (const int n = ChildIndex(name, RecipientPrefix); n >= 0)
                recipients.append({n, name});
            else if (const int a = ChildIndex(name, AttachmentPrefix); a >= 0)
                attachments.append({a, name});
        }
        std::sort(recipients.begin(), recipients.end());
        std::sort(attachments.begin(), attachments.end());
        // libgsf leaves out a directory entry it finds absurd, and the entries below it with it;
        // the header's counts tell.
        if (Le32(props.constData() + 16) > quint32(recipients.size())
            || Le32(props.constData() + 20) > quint32(attachments.size()))
            Damaged(u"recipients or attachments are missing"_s);

        for (const auto &entry : std::as_const(recipients)) {
            TGsfPtr<GsfInput> child = OpenChild(storage, entry.second, true, true);
            GsfInfile *dir = GSF_INFILE(child.get());
            TLumMapiPropBag bag;
            ReadBag(dir, ChildNames(dir), ChildHeaderSize, bag);
            message.Recipients.append(bag);
        }
        for (const auto &entry : std::as_const(attachments)) {
            TGsfPtr<GsfInput> child = OpenChild(storage, entry.second, true, true);
            GsfInfile *dir = GSF_INFILE(child.get());
            const QList<QByteArray> childNames = ChildNames(dir);
            TLumMapiAttachmentData attachment;
            ReadBag(dir, childNames, ChildHeaderSize, attachment.Props);
            const qint64 method = attachment.Props.Int(Mapi::PR_ATTACH_METHOD, Mapi::ATTACH_EMBEDDED_MSG);
            // A custom (OLE) storage has the same name as a message; only a message is read.
            if (method == Mapi::ATTACH_EMBEDDED_MSG && childNames.contains(QByteArray(EmbeddedStorage))) {
                if (depth + 1 > MaxEmbeddedDepth)
                    Damaged(u"its embedded messages are nested more than %1 deep"_s.arg(MaxEmbeddedDepth));
                TGsfPtr<GsfInput> inner = OpenChild(dir, EmbeddedStorage, true, true);
                auto embedded = std::make_shared<TLumMapiMessageData>();
                // Embedded messages share the root's named-property mapping.
                embedded->NamedProps = message.NamedProps;
                ReadMessage(GSF_INFILE(inner.get()), EmbeddedHeaderSize, depth + 1, *embedded);
                attachment.Embedded = embedded;
                attachment.Props.Set(Mapi::PR_ATTACH_DATA_BIN, Mapi::PT_OBJECT, QVariant());
            }
            message.Attachments.append(attachment);
        }
        message.ApplyCodePage();
    }

    // The properties of one storage: values kept in streams first, then the fixed-size values of
    // the property stream.
    // Returns the property stream.
    QByteArray ReadBag(GsfInfile *storage, const QList<QByteArray> &names, int headerSize, TLumMapiPropBag &bag) const
    {
        for (const QByteArray &name : names) {
            quint32 tag = 0;
            if (!SubstgTag(name, tag))
                continue;
            const quint16 type = Mapi::PropType(tag);
            const quint16 id = Mapi::PropId(tag);
            if (type == Mapi::PT_OBJECT)
                continue;
            if ((type & Mapi::MV_FLAG) != 0) {
                ReadMultiValue(storage, names, name, tag, bag);
                continue;
            }
            if (type != Mapi::PT_STRING8 && type != Mapi::PT_UNICODE && type != Mapi::PT_BINARY
                && type != Mapi::PT_CLSID)
                continue;
            const QByteArray bytes = ReadChildStream(storage, name, true);
            switch (type) {
            case Mapi::PT_STRING8:
            case Mapi::PT_BINARY:
                bag.Set(id, type, bytes);
                break;
            case Mapi::PT_UNICODE:
                bag.Set(id, type, Utf16TextWithoutTerminator(bytes));
                break;
            case Mapi::PT_CLSID:
                if (bytes.size() == 16)
                    bag.Set(id, type, GuidFromBytes(bytes.constData()));
                break;
            }
        }

        // Every storage of a message has one; a missing one was lost with its directory entry.
        const QByteArray props = ReadChildStream(storage, PropertiesStream, true);
        if (props.size() < headerSize)
            Damaged(u"a property stream is shorter than its header"_s);
        for (qsizetype pos = headerSize; pos + PropertyEntrySize <= props.size(); pos += PropertyEntrySize) {
            const char *entry = props.constData() + pos;
            const quint32 tag = Le32(entry);
            const quint16 type = Mapi::PropType(tag);
            if (IsInlineType(type)) {
                bag.Set(Mapi::PropId(tag), type, FixedValue(type, entry + 8));
            } else if (type != Mapi::PT_OBJECT && !names.contains(SubstgName(tag))) {
                // libgsf drops a directory entry it finds absurd (a size beyond the file); the
                // property stream still says the value exists.
                Damaged(u"the value stream of property %1 is missing"_s.arg(tag, 8, 16, QChar(u'0')));
            }
        }
        return props;
    }

    void ReadMultiValue(GsfInfile *storage, const QList<QByteArray> &names, const QByteArray &name, quint32 tag,
                        TLumMapiPropBag &bag) const
    {
        const quint16 type = Mapi::PropType(tag);
        const quint16 single = type & ~Mapi::MV_FLAG;
        const QByteArray bytes = ReadChildStream(storage, name, true);
        QVariantList values;
        if (const int size = FixedValueSize(single); size > 0) {
            // All values in the one stream.
            for (qsizetype pos = 0; pos + size <= bytes.size(); pos += size)
                values.append(FixedValue(single, bytes.constData() + pos));
            bag.Set(Mapi::PropId(tag), type, values);
            return;
        }
        if (single != Mapi::PT_STRING8 && single != Mapi::PT_UNICODE && single != Mapi::PT_BINARY)
            return;
        // The stream holds the lengths (8 bytes each for binary values, 4 for text); each value
        // has a stream of its own.
        const qsizetype lengthSize = single == Mapi::PT_BINARY ? 8 : 4;
        const qsizetype count = bytes.size() / lengthSize;
        if (count > names.size())
            Damaged(u"the stream \"%1\" lists %2 values"_s.arg(QString::fromLatin1(name),
                                                               QString::number(count)));
        for (qsizetype i = 0; i < count; ++i) {
            const QByteArray valueName = name + '-' + QByteArray::number(qulonglong(i), 16).rightJustified(8, '0').toUpper();
            const QByteArray value = ReadChildStream(storage, valueName, true);
            if (single == Mapi::PT_UNICODE)
                values.append(Utf16TextWithoutTerminator(value));
            else
                values.append(value);
        }
        bag.Set(Mapi::PropId(tag), type, values);
    }

    void ReadNameIds(GsfInfile *storage, QMap<quint16, TLumMapiNamedProp> &map) const
    {
        const QByteArray guids = ReadChildStream(storage, SubstgName(NameIdGuidStreamTag), false);
        const QByteArray entries = ReadChildStream(storage, SubstgName(NameIdEntryStreamTag), false);
        const QByteArray strings = ReadChildStream(storage, SubstgName(NameIdStringStreamTag), false);
        if (guids.size() % 16 != 0 || entries.size() % 8 != 0)
            Damaged(u"its named-property mapping has streams of the wrong size"_s);
        QString problem;
        const QMap<quint16, TLumMapiNamedProp> read = ReadNameIdMap(guids, entries, strings, &problem);
        if (!problem.isEmpty())
            Damaged(problem);
        map.insert(read);
    }

    QString m_label;
    qint64 m_totalBytes;
};

TLumMapiMessageData ReadMsgData(const QByteArray &bytes, const QString &label)
{
    EnsureGsf();
    // libgsf reads the caller's buffer in place; `bytes` outlives the input.
    TGsfPtr<GsfInput> input(gsf_input_memory_new(reinterpret_cast<const guint8 *>(bytes.constData()), bytes.size(), FALSE));
    if (!input)
        throw EMapiError(u"Cannot read %1."_s.arg(label));
    return TMsgReader(label, bytes.size()).Read(input.get());
}

} // namespace

TLumMapiMessageData ReadMsgFile(const QString &fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        throw EMapiError(u"Cannot open %1: %2"_s.arg(fileName, file.errorString()));
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw EMapiError(u"Cannot read %1: %2"_s.arg(fileName, file.errorString()));
    return ReadMsgData(bytes, fileName);
}

TLumMapiMessageData ReadMsgBytes(const QByteArray &bytes)
{
    return ReadMsgData(bytes, u"the MSG data"_s);
}

} // namespace Lum
