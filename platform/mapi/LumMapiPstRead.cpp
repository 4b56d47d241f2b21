// The PST back end for Unicode PST files: a read-only store over our own node and table layers.
// Opening reads the header and the node B-tree once; a folder's tables and a message's node are
// read when asked for, so that time and memory follow what is read, not the size of the file.
//
// It gives the folder lists, message lists and property bags the libpff back end gives for the
// same file, read the way libpff reads them: a table's rows in the order of its row index, every
// column of a row whether its cell is set or not, a folder's children by their node's parent,
// and the same items refused.

#include "LumMapiPst_p.h"
#include "LumMapiStore.h"
#include "LumMsgFile_p.h"
#include "LumPst.h"

#include <QFileInfo>
#include <QSet>
#include <QtEndian>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

using namespace Qt::StringLiterals;

namespace Lum {

namespace {

using namespace Pst;
using PstReading::TPropPart;

// Embedded messages nest at most this deep; deeper ones are refused rather than followed.
constexpr int kMaxEmbeddedDepth = 16;

constexpr quint32 kMessageStore = 0x21;
constexpr quint32 kNameToIdMap = 0x61;
constexpr quint32 kRecipientTable = 0x692;
constexpr quint32 kAttachmentTable = 0x671;
// A folder's hierarchy and contents tables have its node index, and these node ids beyond its own.
constexpr quint32 kHierarchyTableOffset = 11;
constexpr quint32 kContentsTableOffset = 12;

// Properties of the name-to-id map ([MS-PST] 2.4.7).
constexpr quint16 kNameidStreamGuid = 0x0002;
constexpr quint16 kNameidStreamEntry = 0x0003;
constexpr quint16 kNameidStreamString = 0x0004;

// PR_ATTACH_METHOD of an attachment by reference, whose data is outside the file.
constexpr quint32 kAttachByReference = 2;

class TLumPstReadStore final : public TLumMapiStore
{
public:
    TLumPstReadStore(const QString &fileName, const QByteArray &storeEntryId, const QString &displayName);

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
    // The message whose row was read last: the part of its node read for the row (its own data
    // and values) and that row, so that reading the message reads only the rest of the node.
    struct TOpenMessage
    {
        quint32 Nid = 0;
        TNodeContent Content;
        QList<TRawProp> Entries;
        TLumMapiPropBag Row;
    };

    [[noreturn]] void Fail(const QString &what, const EMapiError &cause) const;
    void CheckParents() const;
    std::optional<quint32> Parent(quint32 nid) const;
    bool InTree(quint32 nid) const;
    void RequireItem(quint32 nid) const;
    void RequireMessage(quint32 nid) const;
    void CheckFolderItem(quint32 nid);
    QList<TRawProp> ItemEntries(const TNodeContent &content) const;
    QList<TRawProp> ReadItemValues(quint32 nid, TNodeContent &content);
    TLumMapiPropBag Bag(const QList<TRawProp> &entries, TPropPart part) const;
    QList<quint32> TableRowIds(quint32 folder, quint32 table);
    TLumMapiMessageData ReadMessageContent(const TNodeContent &content, const QList<TRawProp> *entries,
                                           const TLumMapiPropBag *row, int depth);
    void ReadAttachment(const TNodeContent &content, int depth, TLumMapiAttachmentData &attachment);
    void MapNamedProps(TLumMapiMessageData &data) const;
    void ReadNameToIdMap();
    bool IsSelfOrAncestor(quint32 folder, quint32 nid) const;

    QString m_fileName;
    qint64 m_fileSize = 0;
    std::unique_ptr<TPstFile> m_file;
    // Every node with its parent, by node id: a folder's children are the nodes whose parent it
    // is, and a node is an item only when its parents lead to the root.
    std::vector<std::pair<quint32, quint32>> m_nodes;
    quint32 m_rootNid = 0;
    // The folder each folder was listed in: a walk of the tree ends whatever a damaged file lists.
    QHash<quint32, quint32> m_listedIn;
    TOpenMessage m_open;
};

TLumPstReadStore::TLumPstReadStore(const QString &fileName, const QByteArray &storeEntryId,
                                   const QString &displayName)
    : m_fileName(fileName)
    , m_fileSize(QFileInfo(fileName).size())
    , m_file(TPstFile::OpenForReading(fileName))
    , m_nodes(m_file->NodeParents())
{
    CheckParents();
    if (!m_file->HasNode(kMessageStore))
        throw EMapiError(u"The PST file \"%1\" has no readable message store."_s.arg(fileName));
    TNodeContent store;
    try {
        store = m_file->ReadNode(kMessageStore);
    } catch (const EMapiError &e) {
        Fail(u"The PST file \"%1\" has no readable message store"_s, e);
    }
    m_props = Bag(ItemEntries(store), TPropPart::All);
    if (RecordKey().size() != 16)
        throw EMapiError(u"The PST file \"%1\" has no store record key."_s.arg(fileName));
    for (const auto &[nid, parent] : m_nodes)
        if (nid == parent)
            m_rootNid = nid;
    if (m_rootNid == 0)
        throw EMapiError(u"The PST file \"%1\" has no readable root folder."_s.arg(fileName));

    // Opened outside a session, the store is named by its record key alone.
    m_props.SetBytes(Mapi::PR_ENTRYID, storeEntryId.isEmpty() ? QByteArray(4, '\0') + RecordKey() : storeEntryId);
    if (m_props.Text(Mapi::PR_DISPLAY_NAME).isEmpty())
        m_props.SetText(Mapi::PR_DISPLAY_NAME,
                        displayName.isEmpty() ? QFileInfo(fileName).completeBaseName() : displayName);
    ReadNameToIdMap();
}

void TLumPstReadStore::Fail(const QString &what, const EMapiError &cause) const
{
    throw EMapiError(what.arg(m_fileName) + u": "_s + cause.Message());
}

// Node parents that loop, or two nodes that are their own parents (the root folder is), make
// the file unreadable, as they make it for libpff.
void TLumPstReadStore::CheckParents() const
{
    enum : quint8 { kUnseen, kOnPath, kDone };
    std::vector<quint8> state(m_nodes.size(), kUnseen);
    std::vector<size_t> path;
    int roots = 0;
    for (size_t start = 0; start < m_nodes.size(); ++start) {
        path.clear();
        size_t at = start;
        while (state[at] == kUnseen) {
            state[at] = kOnPath;
            path.push_back(at);
            const auto [nid, parent] = m_nodes[at];
            if (parent == nid) {
                ++roots;
                break;
            }
            const auto up = std::lower_bound(m_nodes.begin(), m_nodes.end(), std::pair<quint32, quint32>(parent, 0));
            if (parent == 0 || up == m_nodes.end() || up->first != parent)
                break;
            at = size_t(up - m_nodes.begin());
            if (state[at] == kOnPath)
                throw EMapiError(u"%1 is damaged: node parents loop (node 0x%2)."_s.arg(
                    m_fileName, QString::number(parent, 16)));
        }
        for (size_t i : path)
            state[i] = kDone;
    }
    if (roots > 1)
        throw EMapiError(u"%1 is damaged: more than one node is its own parent."_s.arg(m_fileName));
}

std::optional<quint32> TLumPstReadStore::Parent(quint32 nid) const
{
    const auto it = std::lower_bound(m_nodes.begin(), m_nodes.end(), std::pair<quint32, quint32>(nid, 0));
    if (it == m_nodes.end() || it->first != nid)
        return std::nullopt;
    return it->second;
}

// Whether libpff's item tree holds the node: its parents lead to the root folder or to none.
bool TLumPstReadStore::InTree(quint32 nid) const
{
    for (size_t steps = 0; steps <= m_nodes.size(); ++steps) {
        const std::optional<quint32> parent = Parent(nid);
        if (!parent)
            return false;
        if (*parent == 0 || *parent == nid)
            return true;
        nid = *parent;
    }
    return false;
}

void TLumPstReadStore::RequireItem(quint32 nid) const
{
    if (!InTree(nid))
        throw EMapiError(u"Cannot read item %1 of the PST file \"%2\": no such item"_s.arg(nid).arg(m_fileName));
}

void TLumPstReadStore::RequireMessage(quint32 nid) const
{
    const quint8 type = NidType(nid);
    if (type != NID_TYPE_NORMAL_MESSAGE && type != NID_TYPE_ASSOC_MESSAGE)
        throw EMapiError(u"The PST file \"%1\" has no message %2."_s.arg(m_fileName, QString::number(nid)));
    RequireItem(nid);
}

// libpff takes an item with a message class for a message, whose folders and messages it does
// not list.
void TLumPstReadStore::CheckFolderItem(quint32 nid)
{
    TNodeContent content;
    for (const TRawProp &entry : ReadItemValues(nid, content))
        if (entry.Id == Mapi::PR_MESSAGE_CLASS)
            throw EMapiError(u"folder %1 has a message class"_s.arg(nid));
}

QList<TRawProp> TLumPstReadStore::ItemEntries(const TNodeContent &content) const
{
    try {
        return ReadPropertyEntries(content);
    } catch (const EMapiError &e) {
        Fail(u"Cannot read the properties of an item of the PST file \"%1\""_s, e);
    }
}

// The entries of an item's property context, read with the item's values but not its tables or
// attachments (`content` receives what was read). Its sub-node tree is read only when a value is
// in a sub-node, as libpff reads it.
QList<TRawProp> TLumPstReadStore::ReadItemValues(quint32 nid, TNodeContent &content)
{
    try {
        QList<quint32> missing;
        content = m_file->ReadNodeData(nid);
        QList<TRawProp> entries = ReadPropertyEntries(content, &missing);
        if (missing.isEmpty())
            return entries;
        const QSet<quint32> also(missing.cbegin(), missing.cend());
        content = m_file->ReadNode(
            nid, [&](quint32 sub) { return NidType(sub) == NID_TYPE_LTP || also.contains(sub); }, true);
        return ReadPropertyEntries(content);
    } catch (const EMapiError &e) {
        Fail(u"Cannot read the properties of an item of the PST file \"%1\""_s, e);
    }
}

TLumMapiPropBag TLumPstReadStore::Bag(const QList<TRawProp> &entries, TPropPart part) const
{
    TLumMapiPropBag bag;
    for (const TRawProp &entry : entries)
        PstReading::AddEntry(bag, entry.Id, entry.Type, entry.Data, part, m_fileSize);
    if (part != TPropPart::BodiesOnly)
        PstReading::StripSubjectMarker(bag);
    return bag;
}

bool TLumPstReadStore::IsFolderNode(quint32 nid) const
{
    const quint8 type = NidType(nid);
    return type == NID_TYPE_NORMAL_FOLDER || type == NID_TYPE_SEARCH_FOLDER;
}

TLumMapiPropBag TLumPstReadStore::ReadFolderProps(quint32 nid)
{
    RequireItem(nid);
    TNodeContent content;
    return Bag(ReadItemValues(nid, content), TPropPart::All);
}

// The row ids of one of a folder's tables, in its row index's order, that are the folder's own
// children; none when the folder has no such table.
QList<quint32> TLumPstReadStore::TableRowIds(quint32 folder, quint32 table)
{
    CheckFolderItem(folder);
    QList<quint32> ids;
    if (!m_file->HasNode(table))
        return ids;
    // Read a few blocks at a time: a folder's contents table grows with its messages.
    const TTableReader rows(*m_file, table);
    ids.reserve(rows.SetCount());
    for (qsizetype i = 0; i < rows.SetCount(); ++i)
        if (const std::optional<quint32> id = rows.RowId(i); id && Parent(*id) == folder)
            ids.append(*id);
    return ids;
}

QList<quint32> TLumPstReadStore::SubFolderNodes(quint32 nid)
{
    RequireItem(nid);
    QList<quint32> ids;
    try {
        ids = TableRowIds(nid, nid + kHierarchyTableOffset);
    } catch (const EMapiError &e) {
        Fail(u"Cannot list the folders of the PST file \"%1\""_s, e);
    }
    QList<quint32> nodes;
    for (quint32 sub : std::as_const(ids)) {
        if (IsSelfOrAncestor(sub, nid))
            continue;
        m_listedIn.insert(sub, nid);
        nodes.append(sub);
    }
    return nodes;
}

bool TLumPstReadStore::IsSelfOrAncestor(quint32 folder, quint32 nid) const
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

QList<quint32> TLumPstReadStore::MessageNodes(quint32 nid)
{
    RequireItem(nid);
    try {
        return TableRowIds(nid, nid + kContentsTableOffset);
    } catch (const EMapiError &e) {
        Fail(u"Cannot list the messages of the PST file \"%1\""_s, e);
    }
}

TLumMapiPropBag TLumPstReadStore::ReadMessageRow(quint32 nid)
{
    m_open = {};
    RequireMessage(nid);
    // The row needs the message's own values; its tables and attachments wait for the message.
    TOpenMessage open{nid, {}, {}, {}};
    open.Entries = ReadItemValues(nid, open.Content);
    open.Row = Bag(open.Entries, TPropPart::WithoutBodies);
    m_open = std::move(open);
    return m_open.Row;
}

TLumMapiMessageData TLumPstReadStore::ReadMessage(quint32 nid)
{
    TOpenMessage open = std::exchange(m_open, {});
    if (open.Nid == nid && nid != 0) {
        try {
            TNodeContent rest = m_file->ReadNode(
                nid, [&](quint32 sub) { return open.Content.SubNodes.count(sub) == 0; }, false);
            open.Content.SubNodes.merge(rest.SubNodes);
        } catch (const EMapiError &e) {
            Fail(u"Cannot read the properties of an item of the PST file \"%1\""_s, e);
        }
        return ReadMessageContent(open.Content, &open.Entries, &open.Row, 0);
    }
    open = {};
    RequireMessage(nid);
    TNodeContent content;
    try {
        content = m_file->ReadNode(nid);
    } catch (const EMapiError &e) {
        Fail(u"Cannot read the properties of an item of the PST file \"%1\""_s, e);
    }
    return ReadMessageContent(content, nullptr, nullptr, 0);
}

// A message as libpff reads it: its properties, then (for an item with a message class of text)
// its recipients and its attachments, each table in the order of its row index.
TLumMapiMessageData TLumPstReadStore::ReadMessageContent(const TNodeContent &content, const QList<TRawProp> *entries,
                                                         const TLumMapiPropBag *row, int depth)
{
    TLumMapiMessageData data;
    const QList<TRawProp> own = entries ? *entries : ItemEntries(content);
    if (row) {
        data.Props = *row;
        for (const TRawProp &entry : own)
            PstReading::AddEntry(data.Props, entry.Id, entry.Type, entry.Data, TPropPart::BodiesOnly, m_fileSize);
    } else {
        data.Props = Bag(own, TPropPart::All);
    }

    const auto messageClass = std::find_if(own.cbegin(), own.cend(),
                                           [](const TRawProp &e) { return e.Id == Mapi::PR_MESSAGE_CLASS; });
    if (messageClass == own.cend()
        || (messageClass->Type != Mapi::PT_UNICODE && messageClass->Type != Mapi::PT_STRING8))
        throw EMapiError(u"Cannot read the recipients of a message of the PST file \"%1\": it is no message."_s.arg(
            m_fileName));

    if (const auto it = content.SubNodes.find(kRecipientTable); it != content.SubNodes.end()) {
        try {
            const TTableReader recipients(it->second);
            for (qsizetype i = 0; i < recipients.SetCount(); ++i)
                data.Recipients.append(Bag(recipients.Set(i), TPropPart::All));
        } catch (const EMapiError &e) {
            Fail(u"Cannot read the recipients of a message of the PST file \"%1\""_s, e);
        }
    }

    // Every attachment the table lists must be there before any is read.
    std::vector<const TNodeContent *> attachments;
    if (const auto it = content.SubNodes.find(kAttachmentTable); it != content.SubNodes.end()) {
        try {
            const TTableReader table(it->second);
            for (qsizetype i = 0; i < table.SetCount(); ++i) {
                const std::optional<quint32> id = table.RowId(i);
                if (!id)
                    throw EMapiError(u"an attachment has no row id"_s);
                const auto sub = content.SubNodes.find(*id);
                if (sub == content.SubNodes.end())
                    throw EMapiError(u"attachment %1 is missing"_s.arg(*id));
                attachments.push_back(&sub->second);
            }
        } catch (const EMapiError &e) {
            Fail(u"Cannot read the attachments of a message of the PST file \"%1\""_s, e);
        }
    }
    for (const TNodeContent *attachment : attachments) {
        TLumMapiAttachmentData read;
        ReadAttachment(*attachment, depth, read);
        data.Attachments.append(std::move(read));
    }

    MapNamedProps(data);
    data.ApplyCodePage();
    return data;
}

void TLumPstReadStore::ReadAttachment(const TNodeContent &content, int depth, TLumMapiAttachmentData &attachment)
{
    const QList<TRawProp> entries = ItemEntries(content);
    attachment.Props = Bag(entries, TPropPart::All);
    auto first = [&](quint16 id) {
        return std::find_if(entries.cbegin(), entries.cend(), [id](const TRawProp &e) { return e.Id == id; });
    };
    auto fail = [&](const QString &what, const QString &why) { Fail(what, EMapiError(why)); };

    // The kind of attachment, from its method and the type of its data.
    const auto methodEntry = std::find_if(entries.cbegin(), entries.cend(), [](const TRawProp &e) {
        return e.Id == Mapi::PR_ATTACH_METHOD && e.Type == Mapi::PT_LONG;
    });
    if (methodEntry == entries.cend() || methodEntry->Data.size() != 4)
        fail(u"Cannot read an attachment of a message of the PST file \"%1\""_s, u"it has no method"_s);
    const quint32 method = qFromLittleEndian<quint32>(methodEntry->Data.constData());
    if (method != Mapi::ATTACH_BY_VALUE && method != kAttachByReference && method != Mapi::ATTACH_EMBEDDED_MSG
        && method != Mapi::ATTACH_OLE)
        fail(u"Cannot read an attachment of a message of the PST file \"%1\""_s,
             u"unknown method %1"_s.arg(method));
    if (method == kAttachByReference)
        return;
    const auto object = first(Mapi::PR_ATTACH_DATA_BIN);
    if (object == entries.cend())
        fail(u"Cannot read an attachment of a message of the PST file \"%1\""_s, u"it has no data"_s);
    const bool isObject = object->Type == Mapi::PT_OBJECT;
    if ((!isObject && object->Type != Mapi::PT_BINARY) || (isObject && method == Mapi::ATTACH_BY_VALUE))
        fail(u"Cannot read an attachment of a message of the PST file \"%1\""_s,
             u"its data is of type 0x%1"_s.arg(object->Type, 4, 16, QLatin1Char('0')));

    if (isObject && method == Mapi::ATTACH_OLE) {
        if (attachment.Props.TypeOf(Mapi::PR_ATTACH_DATA_BIN) == Mapi::PT_BINARY)
            return;
        // An OLE object: the bytes of the sub-node the object names.
        if (object->Data.size() < 4)
            fail(u"Cannot read an attachment of a message of the PST file \"%1\""_s, u"its object is missing"_s);
        const auto sub = content.SubNodes.find(qFromLittleEndian<quint32>(object->Data.constData()));
        if (sub == content.SubNodes.end() || sub->second.Blocks.isEmpty())
            fail(u"Cannot read an attachment of a message of the PST file \"%1\""_s, u"its object is missing"_s);
        const qint64 size = sub->second.DataSize();
        if (size > m_fileSize)
            throw EMapiError(
                u"An attachment of a message of the PST file \"%1\" claims more bytes than the file has."_s.arg(
                    m_fileName));
        attachment.Props.SetBytes(Mapi::PR_ATTACH_DATA_BIN, sub->second.Data());
    } else if (isObject) {
        if (depth + 1 > kMaxEmbeddedDepth)
            throw EMapiError(u"A message of the PST file \"%1\" nests embedded messages more than %2 deep."_s.arg(
                m_fileName, QString::number(kMaxEmbeddedDepth)));
        if (object->Data.size() < 4)
            fail(u"Cannot read an embedded message of the PST file \"%1\""_s, u"its object is missing"_s);
        const quint32 nid = qFromLittleEndian<quint32>(object->Data.constData());
        // libpff looks the object up among the file's items first, then among the attachment's
        // sub-nodes.
        TNodeContent node;
        const TNodeContent *embedded = nullptr;
        if (InTree(nid)) {
            try {
                node = m_file->ReadNode(nid);
            } catch (const EMapiError &e) {
                Fail(u"Cannot read an embedded message of the PST file \"%1\""_s, e);
            }
            embedded = &node;
        } else if (const auto sub = content.SubNodes.find(nid); sub != content.SubNodes.end()) {
            embedded = &sub->second;
        } else {
            fail(u"Cannot read an embedded message of the PST file \"%1\""_s, u"its object is missing"_s);
        }
        attachment.Embedded = std::make_shared<TLumMapiMessageData>(ReadMessageContent(*embedded, nullptr, nullptr, depth + 1));
    }
}

void TLumPstReadStore::MapNamedProps(TLumMapiMessageData &data) const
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
void TLumPstReadStore::ReadNameToIdMap()
{
    if (!m_file->HasNode(kNameToIdMap))
        return;
    TLumMapiPropBag bag;
    try {
        bag = Bag(ItemEntries(m_file->ReadNode(kNameToIdMap)), TPropPart::All);
    } catch (const EMapiError &) {
        // Without the map, named properties keep their ids and have no names.
        return;
    }
    m_namedProps.insert(MsgFile::ReadNameIdMap(bag.Bytes(kNameidStreamGuid), bag.Bytes(kNameidStreamEntry),
                                               bag.Bytes(kNameidStreamString)));
}

} // namespace

std::shared_ptr<TLumMapiStore> PstReading::OpenThroughOwnLayers(const QString &fileName,
                                                                const QByteArray &storeEntryId,
                                                                const QString &displayName)
{
    if (!QFileInfo(fileName).isFile())
        throw EMapiError(u"The PST file \"%1\" does not exist."_s.arg(fileName));
    return std::make_shared<TLumPstReadStore>(fileName, storeEntryId, displayName);
}

} // namespace Lum
