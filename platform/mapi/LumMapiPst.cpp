// The PST back end for the files our own layers do not read (ANSI PST files, for one): a
// read-only store over libpff. Values are taken from libpff's record entries as raw bytes and
// typed here, so that FILETIMEs stay exact and 8-bit text stays bytes; the other back end
// (LumMapiPstRead.cpp) types its entries through the same code.

#include "LumMapiPst_p.h"
#include "LumMapiStore.h"
#include "LumMsgFile_p.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QtEndian>

// Debian's libpff headers ask for libbfio's when built with it; nothing here uses its file-IO
// handles, so those declarations are left out.
#include <libpff/features.h>
#undef LIBPFF_HAVE_BFIO
#include <libpff.h>

#include <cstring>
#include <utility>
#include <vector>

using namespace Qt::StringLiterals;

namespace Lum {

namespace PstReading {

namespace {

qsizetype FixedSize(quint16 type)
{
    switch (type) {
    case Mapi::PT_I2: return 2;
    case Mapi::PT_LONG:
    case Mapi::PT_R4:
    case Mapi::PT_ERROR: return 4;
    case Mapi::PT_DOUBLE:
    case Mapi::PT_CURRENCY:
    case Mapi::PT_APPTIME:
    case Mapi::PT_I8:
    case Mapi::PT_SYSTIME: return 8;
    case Mapi::PT_CLSID: return 16;
    default: return 0;
    }
}

// One value of a single type from its stored bytes; false when the bytes do not fit the type.
bool ConvertSingle(quint16 type, const QByteArray &data, QVariant &value)
{
    const char *p = data.constData();
    const qsizetype fixed = FixedSize(type);
    if (fixed > 0 && data.size() < fixed)
        return false;
    switch (type) {
    case Mapi::PT_I2: value = qint64(qFromLittleEndian<qint16>(p)); return true;
    case Mapi::PT_LONG:
    case Mapi::PT_ERROR: value = qint64(qFromLittleEndian<qint32>(p)); return true;
    case Mapi::PT_R4: {
        const quint32 bits = qFromLittleEndian<quint32>(p);
        float f;
        std::memcpy(&f, &bits, 4);
        value = double(f);
        return true;
    }
    case Mapi::PT_DOUBLE:
    case Mapi::PT_APPTIME: {
        const quint64 bits = qFromLittleEndian<quint64>(p);
        double d;
        std::memcpy(&d, &bits, 8);
        value = d;
        return true;
    }
    case Mapi::PT_CURRENCY:
    case Mapi::PT_I8:
    case Mapi::PT_SYSTIME: value = qFromLittleEndian<qint64>(p); return true;
    case Mapi::PT_BOOLEAN:
        if (data.isEmpty())
            return false;
        value = data.at(0) != 0;
        return true;
    case Mapi::PT_CLSID: value = MsgFile::GuidFromBytes(p); return true;
    case Mapi::PT_STRING8:
    case Mapi::PT_BINARY: value = data; return true;
    case Mapi::PT_UNICODE: value = MsgFile::Utf16TextWithoutTerminator(data); return true;
    default: return false;
    }
}

// A multi-valued property ([MS-PST] 2.3.3.4.2): fixed-size values one after the other, or a
// count, offsets and then the variable-size values.
bool ConvertMulti(quint16 type, const QByteArray &data, QVariant &value)
{
    const quint16 single = type & ~Mapi::MV_FLAG;
    QVariantList list;
    if (const qsizetype fixed = FixedSize(single)) {
        if (data.size() % fixed != 0)
            return false;
        for (qsizetype at = 0; at < data.size(); at += fixed) {
            QVariant v;
            if (!ConvertSingle(single, data.mid(at, fixed), v))
                return false;
            list.append(v);
        }
    } else if (single == Mapi::PT_STRING8 || single == Mapi::PT_UNICODE || single == Mapi::PT_BINARY) {
        if (data.size() < 4)
            return false;
        const quint32 count = qFromLittleEndian<quint32>(data.constData());
        if (count > quint32((data.size() - 4) / 4))
            return false;
        for (quint32 i = 0; i < count; ++i) {
            const quint32 start = qFromLittleEndian<quint32>(data.constData() + 4 + 4 * i);
            const quint32 end = i + 1 < count ? qFromLittleEndian<quint32>(data.constData() + 8 + 4 * i)
                                              : quint32(data.size());
            if (start > end || end > quint32(data.size()))
                return false;
            QVariant v;
            ConvertSingle(single, data.mid(start, end - start), v);
            list.append(v);
        }
    } else {
        return false;
    }
    value = list;
    return true;
}

} // namespace

bool IsBodyProperty(quint16 id)
{
    return id == Mapi::PR_BODY || id == Mapi::PR_HTML || id == Mapi::PR_RTF_COMPRESSED;
}

void AddEntry(TLumMapiPropBag &bag, quint16 id, quint16 type, const QByteArray &data, TPropPart part,
              qint64 fileSize)
{
    if (part != TPropPart::All && IsBodyProperty(id) != (part == TPropPart::BodiesOnly))
        return;
    if (type == Mapi::PT_OBJECT) {
        bag.Set(id, Mapi::PT_OBJECT, QVariant());
        return;
    }
    // A damaged data tree can claim more than the file holds; such a value is left out.
    if (quint64(data.size()) > quint64(fileSize))
        return;
    QVariant value;
    const bool ok = (type & Mapi::MV_FLAG) ? ConvertMulti(type, data, value) : ConvertSingle(type, data, value);
    if (ok)
        bag.Set(id, type, value);
}

void StripSubjectMarker(TLumMapiPropBag &bag)
{
    const TLumMapiPropValue *v = bag.Find(Mapi::PR_SUBJECT);
    if (!v)
        return;
    if (v->Type == Mapi::PT_UNICODE) {
        const QString subject = v->Value.toString();
        if (subject.size() >= 2 && subject.at(0) == QChar(1))
            bag.Set(Mapi::PR_SUBJECT, Mapi::PT_UNICODE, subject.mid(2));
    } else if (v->Type == Mapi::PT_STRING8) {
        const QByteArray subject = v->Value.toByteArray();
        if (subject.size() >= 2 && subject.at(0) == 1)
            bag.Set(Mapi::PR_SUBJECT, Mapi::PT_STRING8, subject.mid(2));
    }
}

} // namespace PstReading

namespace {

using PstReading::StripSubjectMarker;
using PstReading::TPropPart;

// Embedded messages nest at most this deep; deeper ones are refused rather than followed.
constexpr int kMaxEmbeddedDepth = 16;

// [MS-PST] 2.2.2.1 node-id types.
constexpr quint32 kNidTypeNormalFolder = 0x02;
constexpr quint32 kNidTypeSearchFolder = 0x03;
constexpr quint32 kNidTypeNormalMessage = 0x04;
constexpr quint32 kNidTypeAssocMessage = 0x08;

// Properties of the name-to-id map ([MS-PST] 2.4.7).
constexpr quint16 kNameidStreamGuid = 0x0002;
constexpr quint16 kNameidStreamEntry = 0x0003;
constexpr quint16 kNameidStreamString = 0x0004;

// The column of a table's rows that holds each row's node id (PidTagLtpRowId).
constexpr quint32 kRowId = 0x67F2;

class TPffError
{
public:
    TPffError() = default;
    ~TPffError()
    {
        if (m_error)
            libpff_error_free(&m_error);
    }
    TPffError(const TPffError &) = delete;
    TPffError &operator=(const TPffError &) = delete;

    libpff_error_t **Out()
    {
        if (m_error)
            libpff_error_free(&m_error);
        return &m_error;
    }
    bool IsSet() const { return m_error != nullptr; }
    QString Text() const
    {
        if (!m_error)
            return u"unknown error"_s;
        char buffer[1024] = {};
        libpff_error_sprint(m_error, buffer, sizeof buffer);
        return QString::fromUtf8(buffer).trimmed();
    }

private:
    libpff_error_t *m_error = nullptr;
};

struct TItemFree
{
    void operator()(libpff_item_t *item) const { libpff_item_free(&item, nullptr); }
};
struct TRecordSetFree
{
    void operator()(libpff_record_set_t *set) const { libpff_record_set_free(&set, nullptr); }
};
struct TRecordEntryFree
{
    void operator()(libpff_record_entry_t *entry) const { libpff_record_entry_free(&entry, nullptr); }
};
struct TFileFree
{
    void operator()(libpff_file_t *file) const
    {
        libpff_file_close(file, nullptr);
        libpff_file_free(&file, nullptr);
    }
};

using TItem = std::unique_ptr<libpff_item_t, TItemFree>;
using TRecordSet = std::unique_ptr<libpff_record_set_t, TRecordSetFree>;
using TRecordEntry = std::unique_ptr<libpff_record_entry_t, TRecordEntryFree>;
using TFile = std::unique_ptr<libpff_file_t, TFileFree>;

// Where a value is read from, for error texts and for sizes no value of the file can have.
struct TSource
{
    const QString &FileName;
    qint64 FileSize;
};

// Every record entry of a record set into a bag. An entry libpff cannot read is left out; the
// others are still read.
void ReadRecordSet(const TSource &source, libpff_record_set_t *set, TLumMapiPropBag &bag, TPropPart part)
{
    TPffError error;
    int count = 0;
    if (libpff_record_set_get_number_of_entries(set, &count, error.Out()) != 1)
        throw EMapiError(u"Cannot read the properties of an item of the PST file \"%1\": %2"_s.arg(
            source.FileName, error.Text()));
    for (int i = 0; i < count; ++i) {
        libpff_record_entry_t *raw = nullptr;
        if (libpff_record_set_get_entry_by_index(set, i, &raw, error.Out()) != 1 || !raw)
            continue;
        TRecordEntry entry(raw);
        uint32_t id = 0;
        uint32_t type = 0;
        if (libpff_record_entry_get_entry_type(entry.get(), &id, error.Out()) != 1
            || libpff_record_entry_get_value_type(entry.get(), &type, error.Out()) != 1)
            continue;
        if (part != TPropPart::All && PstReading::IsBodyProperty(quint16(id)) != (part == TPropPart::BodiesOnly))
            continue;
        QByteArray data;
        if (type != Mapi::PT_OBJECT) {
            size_t size = 0;
            // A damaged data tree can claim more than the file holds; such a value is left out
            // rather than allocated.
            if (libpff_record_entry_get_data_size(entry.get(), &size, error.Out()) != 1
                || quint64(size) > quint64(source.FileSize))
                continue;
            data.resize(qsizetype(size));
            if (size > 0 && libpff_record_entry_get_data(entry.get(), reinterpret_cast<uint8_t *>(data.data()), size,
                                                         error.Out()) != 1)
                continue;
        }
        PstReading::AddEntry(bag, quint16(id), quint16(type), data, part, source.FileSize);
    }
}

void ReadItemProps(const TSource &source, libpff_item_t *item, int index, TLumMapiPropBag &bag,
                   TPropPart part = TPropPart::All)
{
    TPffError error;
    libpff_record_set_t *raw = nullptr;
    if (libpff_item_get_record_set_by_index(item, index, &raw, error.Out()) != 1 || !raw)
        throw EMapiError(u"Cannot read the properties of an item of the PST file \"%1\": %2"_s.arg(
            source.FileName, error.Text()));
    TRecordSet set(raw);
    ReadRecordSet(source, set.get(), bag, part);
    // The bodies are read into a bag whose subject lost its marker already.
    if (part != TPropPart::BodiesOnly)
        StripSubjectMarker(bag);
}

int RecordSetCount(const TSource &source, libpff_item_t *item)
{
    TPffError error;
    int count = 0;
    if (libpff_item_get_number_of_record_sets(item, &count, error.Out()) != 1)
        throw EMapiError(u"Cannot read the properties of an item of the PST file \"%1\": %2"_s.arg(
            source.FileName, error.Text()));
    return count;
}

quint32 ItemId(libpff_item_t *item)
{
    uint32_t id = 0;
    libpff_item_get_identifier(item, &id, nullptr);
    return id;
}

class TLumPstStore final : public TLumMapiStore
{
public:
    TLumPstStore(const QString &fileName, const QByteArray &storeEntryId, const QString &displayName);

    bool IsReadOnly() const override { return true; }

protected:
    quint32 RootNode() const override { return m_rootNid; }
    bool IsFolderNode(quint32 nid) const override;
    TLumMapiPropBag ReadFolderProps(quint32 nid) override;
    QList<quint32> SubFolderNodes(quint32 nid) override;
    QList<quint32> MessageNodes(quint32 nid) override;
    TLumMapiPropBag ReadMessageRow(quint32 nid) override;
    TLumMapiMessageData ReadMessage(quint32 nid) override;

private:
    // The folder whose messages were listed last, with its children in libpff's item tree: the
    // position of each by its id, and those not taken yet.
    struct TListedFolder
    {
        quint32 Nid = 0;
        TItem Item;
        QHash<quint32, int> Positions;
        std::vector<TItem> Children;
    };
    // The message whose row was read last, still open, with that row.
    struct TOpenMessage
    {
        quint32 Nid = 0;
        TItem Item;
        TLumMapiPropBag Row;
    };

    TItem Item(quint32 nid) const;
    TItem Message(quint32 nid);
    TItem ListedMessage(quint32 nid);
    static void ListChildren(TListedFolder &folder);
    QList<quint32> ContentsRowIds(libpff_item_t *folder, int count) const;
    void ReadNameToIdMap();
    // `row`: the message's properties without its bodies, read already from this item.
    TLumMapiMessageData ReadMessageItem(libpff_item_t *message, int depth, TLumMapiPropBag *row = nullptr);
    void ReadAttachment(libpff_item_t *message, int index, int depth, TLumMapiAttachmentData &attachment);
    void MapNamedProps(TLumMapiMessageData &data) const;
    [[noreturn]] void Fail(const QString &what, const TPffError &error) const;
    TSource Source() const { return {m_fileName, m_fileSize}; }
    bool IsSelfOrAncestor(quint32 folder, quint32 nid) const;

    QString m_fileName;
    qint64 m_fileSize = 0;
    TFile m_file;
    quint32 m_rootNid = 0;
    // The folder each folder was listed in. libpff refuses files whose node parents loop,
    // but a walk of the tree must end whatever a damaged file lists, so a folder is never listed
    // below itself.
    QHash<quint32, quint32> m_listedIn;
    // libpff finds an item by its id by walking its whole item tree, so the messages of a folder
    // being walked are taken from the folder by position instead.
    TListedFolder m_listed;
    // A walk reads a message's row and then, mostly, the message: the second read goes on from
    // the first instead of reading the message again.
    TOpenMessage m_open;
};

TLumPstStore::TLumPstStore(const QString &fileName, const QByteArray &storeEntryId,
                           const QString &displayName)
    : m_fileName(fileName)
    , m_fileSize(QFileInfo(fileName).size())
{
    TPffError error;
    libpff_file_t *raw = nullptr;
    if (libpff_file_initialize(&raw, error.Out()) != 1)
        Fail(u"Cannot open the PST file \"%1\""_s, error);
    if (libpff_file_open(raw, QFile::encodeName(fileName).constData(), LIBPFF_OPEN_READ, error.Out()) != 1) {
        libpff_file_free(&raw, nullptr);
        Fail(u"Cannot open the PST file \"%1\""_s, error);
    }
    m_file.reset(raw);

    libpff_item_t *item = nullptr;
    if (libpff_file_get_message_store(raw, &item, error.Out()) != 1 || !item)
        Fail(u"The PST file \"%1\" has no readable message store"_s, error);
    TItem store(item);
    ReadItemProps(Source(), store.get(), 0, m_props);
    if (RecordKey().size() != 16)
        throw EMapiError(u"The PST file \"%1\" has no store record key."_s.arg(fileName));

    item = nullptr;
    if (libpff_file_get_root_folder(raw, &item, error.Out()) != 1 || !item)
        Fail(u"The PST file \"%1\" has no readable root folder"_s, error);
    TItem root(item);
    m_rootNid = ItemId(root.get());

    // Opened outside a session, the store is named by its record key alone.
    m_props.SetBytes(Mapi::PR_ENTRYID, storeEntryId.isEmpty() ? QByteArray(4, '\0') + RecordKey() : storeEntryId);
    if (m_props.Text(Mapi::PR_DISPLAY_NAME).isEmpty())
        m_props.SetText(Mapi::PR_DISPLAY_NAME,
                        displayName.isEmpty() ? QFileInfo(fileName).completeBaseName() : displayName);
    ReadNameToIdMap();
}

void TLumPstStore::Fail(const QString &what, const TPffError &error) const
{
    // libpff answers "not there" (0) without an error: the text then ends with the sentence.
    throw EMapiError(what.arg(m_fileName) + (error.IsSet() ? u": "_s + error.Text() : u"."_s));
}

TItem TLumPstStore::Item(quint32 nid) const
{
    TPffError error;
    libpff_item_t *item = nullptr;
    const int result = libpff_file_get_item_by_identifier(m_file.get(), nid, &item, error.Out());
    if (result != 1 || !item)
        throw EMapiError(u"Cannot read item %1 of the PST file \"%2\": %3"_s.arg(nid).arg(
            m_fileName, result == 0 ? u"no such item"_s : error.Text()));
    return TItem(item);
}

TItem TLumPstStore::Message(quint32 nid)
{
    const quint32 type = nid & 0x1F;
    if (type != kNidTypeNormalMessage && type != kNidTypeAssocMessage)
        throw EMapiError(u"The PST file \"%1\" has no message %2."_s.arg(m_fileName, QString::number(nid)));
    if (TItem listed = ListedMessage(nid))
        return listed;
    return Item(nid);
}

TItem TLumPstStore::ListedMessage(quint32 nid)
{
    if (!m_listed.Item)
        return {};
    const auto at = m_listed.Positions.constFind(nid);
    if (at == m_listed.Positions.cend())
        return {};
    if (TItem &child = m_listed.Children[size_t(at.value())])
        return std::move(child);
    // Taken before: libpff walks to the position again.
    libpff_item_t *raw = nullptr;
    if (libpff_item_get_sub_item(m_listed.Item.get(), at.value(), &raw, nullptr) != 1 || !raw)
        return {};
    TItem item(raw);
    return ItemId(raw) == nid ? std::move(item) : TItem();
}

void TLumPstStore::ListChildren(TListedFolder &folder)
{
    // libpff walks its list of children to the position asked for: the children are taken in
    // one pass and kept until read.
    int count = 0;
    if (libpff_item_get_number_of_sub_items(folder.Item.get(), &count, nullptr) != 1)
        return;
    folder.Positions.reserve(count);
    folder.Children.resize(size_t(count));
    for (int i = 0; i < count; ++i) {
        libpff_item_t *raw = nullptr;
        if (libpff_item_get_sub_item(folder.Item.get(), i, &raw, nullptr) == 1 && raw) {
            folder.Children[size_t(i)].reset(raw);
            // Of children sharing an id, the first is the one libpff finds by that id.
            if (!folder.Positions.contains(ItemId(raw)))
                folder.Positions.insert(ItemId(raw), i);
        }
    }
}

// The message ids of a folder's contents table, in its order: rows whose id is no message of the
// folder are left out, as libpff's own lookup of a row's message leaves them out.
QList<quint32> TLumPstStore::ContentsRowIds(libpff_item_t *folder, int count) const
{
    QList<quint32> ids;
    ids.reserve(count);
    TPffError error;
    libpff_item_t *raw = nullptr;
    if (libpff_folder_get_sub_messages(folder, &raw, error.Out()) == 1 && raw) {
        TItem table(raw);
        int rows = 0;
        if (libpff_item_get_number_of_record_sets(table.get(), &rows, error.Out()) != 1)
            rows = 0;
        for (int i = 0; i < rows; ++i) {
            libpff_record_set_t *rawSet = nullptr;
            if (libpff_item_get_record_set_by_index(table.get(), i, &rawSet, error.Out()) != 1 || !rawSet)
                continue;
            TRecordSet set(rawSet);
            libpff_record_entry_t *rawEntry = nullptr;
            if (libpff_record_set_get_entry_by_type(set.get(), kRowId, Mapi::PT_LONG, &rawEntry, 0, error.Out())
                    != 1
                || !rawEntry)
                continue;
            TRecordEntry entry(rawEntry);
            uint32_t id = 0;
            if (libpff_record_entry_get_data_as_32bit_integer(entry.get(), &id, error.Out()) == 1)
                ids.append(id);
        }
        return ids;
    }
    // A folder whose table libpff does not give as a whole: the messages one at a time.
    for (int i = 0; i < count; ++i) {
        libpff_item_t *sub = nullptr;
        if (libpff_folder_get_sub_message(folder, i, &sub, error.Out()) == 1 && sub) {
            TItem owned(sub);
            ids.append(ItemId(sub));
        }
    }
    return ids;
}

bool TLumPstStore::IsFolderNode(quint32 nid) const
{
    const quint32 type = nid & 0x1F;
    return type == kNidTypeNormalFolder || type == kNidTypeSearchFolder;
}

TLumMapiPropBag TLumPstStore::ReadFolderProps(quint32 nid)
{
    TItem folder = Item(nid);
    TLumMapiPropBag bag;
    ReadItemProps(Source(), folder.get(), 0, bag);
    return bag;
}

QList<quint32> TLumPstStore::SubFolderNodes(quint32 nid)
{
    TItem folder = Item(nid);
    TPffError error;
    int count = 0;
    if (libpff_folder_get_number_of_sub_folders(folder.get(), &count, error.Out()) != 1)
        Fail(u"Cannot list the folders of the PST file \"%1\""_s, error);
    QList<quint32> nodes;
    for (int i = 0; i < count; ++i) {
        libpff_item_t *sub = nullptr;
        if (libpff_folder_get_sub_folder(folder.get(), i, &sub, error.Out()) == 1 && sub) {
            TItem owned(sub);
            const quint32 subNid = ItemId(sub);
            if (IsSelfOrAncestor(subNid, nid))
                continue;
            m_listedIn.insert(subNid, nid);
            nodes.append(subNid);
        }
    }
    return nodes;
}

bool TLumPstStore::IsSelfOrAncestor(quint32 folder, quint32 nid) const
{
    for (qsizetype steps = 0; steps <= m_listedIn.size(); ++steps) {
        if (nid == folder)
            return true;
        const auto up = m_listedIn.constFind(nid);
        if (up == m_listedIn.cend())
            return false;
        nid = up.value();
    }
    return true;
}

QList<quint32> TLumPstStore::MessageNodes(quint32 nid)
{
    TItem folder = Item(nid);
    TPffError error;
    int count = 0;
    if (libpff_folder_get_number_of_sub_messages(folder.get(), &count, error.Out()) != 1)
        Fail(u"Cannot list the messages of the PST file \"%1\""_s, error);
    // A folder item of its own for taking the messages: this one now holds the whole contents
    // table.
    m_listed = {};
    TListedFolder listed{nid, Item(nid), {}, {}};
    ListChildren(listed);
    QList<quint32> nodes;
    for (quint32 id : ContentsRowIds(folder.get(), count))
        if (listed.Positions.contains(id))
            nodes.append(id);
    m_listed = std::move(listed);
    return nodes;
}

TLumMapiPropBag TLumPstStore::ReadMessageRow(quint32 nid)
{
    m_open = {};
    TItem message = Message(nid);
    TLumMapiPropBag bag;
    ReadItemProps(Source(), message.get(), 0, bag, TPropPart::WithoutBodies);
    m_open = {nid, std::move(message), bag};
    return bag;
}

TLumMapiMessageData TLumPstStore::ReadMessage(quint32 nid)
{
    TOpenMessage open = std::exchange(m_open, {});
    if (open.Item && open.Nid == nid)
        return ReadMessageItem(open.Item.get(), 0, &open.Row);
    open = {};
    TItem message = Message(nid);
    return ReadMessageItem(message.get(), 0);
}

TLumMapiMessageData TLumPstStore::ReadMessageItem(libpff_item_t *message, int depth, TLumMapiPropBag *row)
{
    TLumMapiMessageData data;
    if (row) {
        data.Props = std::move(*row);
        ReadItemProps(Source(), message, 0, data.Props, TPropPart::BodiesOnly);
    } else {
        ReadItemProps(Source(), message, 0, data.Props);
    }

    TPffError error;
    libpff_item_t *raw = nullptr;
    const int hasRecipients = libpff_message_get_recipients(message, &raw, error.Out());
    if (hasRecipients == -1)
        Fail(u"Cannot read the recipients of a message of the PST file \"%1\""_s, error);
    if (hasRecipients == 1 && raw) {
        TItem recipients(raw);
        const int count = RecordSetCount(Source(), recipients.get());
        for (int i = 0; i < count; ++i) {
            TLumMapiPropBag row;
            ReadItemProps(Source(), recipients.get(), i, row);
            data.Recipients.append(std::move(row));
        }
    }

    int attachments = 0;
    if (libpff_message_get_number_of_attachments(message, &attachments, error.Out()) != 1)
        Fail(u"Cannot read the attachments of a message of the PST file \"%1\""_s, error);
    for (int i = 0; i < attachments; ++i) {
        TLumMapiAttachmentData attachment;
        ReadAttachment(message, i, depth, attachment);
        data.Attachments.append(std::move(attachment));
    }

    MapNamedProps(data);
    data.ApplyCodePage();
    return data;
}

void TLumPstStore::ReadAttachment(libpff_item_t *message, int index, int depth, TLumMapiAttachmentData &attachment)
{
    TPffError error;
    libpff_item_t *raw = nullptr;
    if (libpff_message_get_attachment(message, index, &raw, error.Out()) != 1 || !raw)
        Fail(u"Cannot read an attachment of a message of the PST file \"%1\""_s, error);
    TItem item(raw);
    ReadItemProps(Source(), item.get(), 0, attachment.Props);

    int type = 0;
    if (libpff_attachment_get_type(item.get(), &type, error.Out()) != 1)
        Fail(u"Cannot read an attachment of a message of the PST file \"%1\""_s, error);
    if (type == LIBPFF_ATTACHMENT_TYPE_DATA && attachment.Props.TypeOf(Mapi::PR_ATTACH_DATA_BIN) != Mapi::PT_BINARY) {
        size64_t size = 0;
        if (libpff_attachment_get_data_size(item.get(), &size, error.Out()) != 1)
            Fail(u"Cannot read an attachment of a message of the PST file \"%1\""_s, error);
        if (quint64(size) > quint64(m_fileSize))
            throw EMapiError(
                u"An attachment of a message of the PST file \"%1\" claims more bytes than the file has."_s
                    .arg(m_fileName));
        QByteArray bytes(qsizetype(size), Qt::Uninitialized);
        if (size > 0) {
            if (libpff_attachment_data_seek_offset(item.get(), 0, SEEK_SET, error.Out()) != 0
                || libpff_attachment_data_read_buffer(item.get(), reinterpret_cast<uint8_t *>(bytes.data()),
                                                      size_t(size), error.Out())
                       != ssize_t(size))
                Fail(u"Cannot read an attachment of a message of the PST file \"%1\""_s, error);
        }
        attachment.Props.SetBytes(Mapi::PR_ATTACH_DATA_BIN, bytes);
    } else if (type == LIBPFF_ATTACHMENT_TYPE_ITEM) {
        if (depth + 1 > kMaxEmbeddedDepth)
            throw EMapiError(
                u"A message of the PST file \"%1\" nests embedded messages more than %2 deep."_s.arg(
                    m_fileName, QString::number(kMaxEmbeddedDepth)));
        libpff_item_t *embedded = nullptr;
        if (libpff_attachment_get_item(item.get(), &embedded, error.Out()) != 1 || !embedded)
            Fail(u"Cannot read an embedded message of the PST file \"%1\""_s, error);
        TItem owned(embedded);
        attachment.Embedded = std::make_shared<TLumMapiMessageData>(ReadMessageItem(owned.get(), depth + 1));
    }
}

void TLumPstStore::MapNamedProps(TLumMapiMessageData &data) const
{
    auto add = [&](const TLumMapiPropBag &bag) {
        for (quint16 id : bag.Ids())
            if (id >= 0x8000)
                if (auto it = m_namedProps.constFind(id); it != m_namedProps.cend())
                    data.NamedProps.insert(id, it.value());
    };
    add(data.Props);
    for (const TLumMapiPropBag &r : std::as_const(data.Recipients))
        add(r);
    for (const TLumMapiAttachmentData &a : std::as_const(data.Attachments))
        add(a.Props);
}

// The store's map of named properties ([MS-PST] 2.4.7).
void TLumPstStore::ReadNameToIdMap()
{
    TPffError error;
    libpff_item_t *raw = nullptr;
    if (libpff_file_get_name_to_id_map(m_file.get(), &raw, error.Out()) != 1 || !raw)
        return;
    TItem map(raw);
    TLumMapiPropBag bag;
    try {
        ReadItemProps(Source(), map.get(), 0, bag);
    } catch (const EMapiError &) {
        // Without the map, named properties keep their ids and have no names.
        return;
    }
    m_namedProps.insert(MsgFile::ReadNameIdMap(bag.Bytes(kNameidStreamGuid), bag.Bytes(kNameidStreamEntry),
                                               bag.Bytes(kNameidStreamString)));
}

} // namespace

std::shared_ptr<TLumMapiStore> PstReading::OpenThroughLibpff(const QString &fileName, const QByteArray &storeEntryId,
                                                             const QString &displayName)
{
    if (!QFileInfo(fileName).isFile())
        throw EMapiError(u"The PST file \"%1\" does not exist."_s.arg(fileName));
    return std::make_shared<TLumPstStore>(fileName, storeEntryId, displayName);
}

namespace {

// Whether the file begins as a Unicode PST file with 512-byte pages, the kind our own layers read.
bool IsUnicodePst(const QString &fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray head = file.read(12);
    return head.size() == 12 && head.startsWith("!BDN") && head.mid(8, 2) == "SM"
        && qFromLittleEndian<quint16>(head.constData() + 10) == 23;
}

} // namespace

std::shared_ptr<TLumMapiStore> OpenPstStore(const QString &fileName, const QByteArray &storeEntryId,
                                            const QString &displayName)
{
    if (!QFileInfo(fileName).isFile())
        throw EMapiError(u"The PST file \"%1\" does not exist."_s.arg(fileName));
    if (!IsUnicodePst(fileName))
        return PstReading::OpenThroughLibpff(fileName, storeEntryId, displayName);
    try {
        return PstReading::OpenThroughOwnLayers(fileName, storeEntryId, displayName);
    } catch (const EMapiError &ours) {
        // What libpff still opens opens as before; where neither does, ours says why.
        try {
            return PstReading::OpenThroughLibpff(fileName, storeEntryId, displayName);
        } catch (const EMapiError &) {
            throw ours;
        }
    }
}

} // namespace Lum
