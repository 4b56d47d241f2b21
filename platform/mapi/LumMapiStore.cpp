/*
 * Turns entry ids into node ids and builds folder and message objects on top of the node-level
 * calls that a back end overrides. An open by id goes through NodeOf, which rejects ids of other
 * stores, and then reads the node and stamps its entry id on the result. Folders and messages hold
 * a shared pointer to the store and send their own reads and writes back through it, so a store
 * must itself be owned by a std::shared_ptr before anything is opened from it. The ids of the
 * special folders are gathered once, on first need, and serve lookups by kind, by path and of a
 * folder's kind.
 */
#include "LumMapiStore.h"

#include <QtEndian>

using namespace Qt::StringLiterals;

namespace Lum {

namespace {

// Flags at offset 0, record key at 4, node id at 20: 24 bytes in all.
constexpr qsizetype kEntryIdSize = 4 + 16 + 4;

// The node-id type of a search folder ([MS-PST] 2.2.2.1, NID_TYPE_SEARCH_FOLDER).
constexpr quint32 kNidTypeSearchFolder = 0x03;

// Used in both directions: FolderKind goes from class to kind, ReadSpecialFolders from a missing
// kind to a class to search for.
struct TContainerKind
{
    const char16_t *ContainerClass;
    int Kind;
};

// Folders that hold other items than mail, told by their container class.
constexpr TContainerKind kContainerKinds[] = {
    {u"IPF.Appointment", Mapi::fkCalendar}, {u"IPF.Contact", Mapi::fkContacts},
    {u"IPF.Journal", Mapi::fkJournal},      {u"IPF.StickyNote", Mapi::fkNotes},
    {u"IPF.Task", Mapi::fkTasks},
};

// Accepts the class itself or one derived from it. The added dot keeps mere prefixes out:
// "IPF.Contact.Custom" is of class "IPF.Contact", "IPF.Contacts" is not.
bool IsOfClass(const QString &containerClass, const QString &base)
{
    return containerClass.compare(base, Qt::CaseInsensitive) == 0
        || containerClass.startsWith(base + u'.', Qt::CaseInsensitive);
}

} // namespace

// The key is appended as given, so only a 16-byte key yields an id that MapiEntryIdNode accepts.
// Node 0x122 ends the id with the bytes 22 01 00 00 on any host.
QByteArray MakeMapiEntryId(const QByteArray &recordKey, quint32 nid)
{
    QByteArray id(4, '\0');
    id += recordKey;
    char le[4];
    qToLittleEndian(nid, le);
    id.append(le, 4);
    return id;
}

// Since 0 means "not of this store", a node numbered 0 cannot be told from a foreign id.
quint32 MapiEntryIdNode(const QByteArray &entryId, const QByteArray &recordKey)
{
    // Must come first: the reads at fixed offsets below rely on the full 24 bytes being there.
    if (entryId.size() != kEntryIdSize || recordKey.size() != 16)
        return 0;
    if (qFromLittleEndian<quint32>(entryId.constData()) != 0 || entryId.mid(4, 16) != recordKey)
        return 0;
    return qFromLittleEndian<quint32>(entryId.constData() + 20);
}

// ---- TLumMapiStore

TLumMapiStore::~TLumMapiStore() = default;

// Checks only that the id belongs to this store. Whether the node exists, and whether it is a
// folder or a message, is left to the callers and the back end.
quint32 TLumMapiStore::NodeOf(const QByteArray &entryId) const
{
    const quint32 nid = MapiEntryIdNode(entryId, RecordKey());
    if (nid == 0)
        throw EMapiError(u"The entry id %1 does not belong to the store \"%2\"."_s.arg(
            QString::fromLatin1(entryId.toHex().toUpper()), DisplayName()));
    return nid;
}

// The one place folder objects are made, so each has an entry id, a folder type, a sub-folder flag
// and a message count, whatever the back end supplied.
std::unique_ptr<TLumMapiFolder> TLumMapiStore::MakeFolder(quint32 nid)
{
    if (!IsFolderNode(nid))
        throw EMapiError(u"The store \"%1\" has no folder %2."_s.arg(DisplayName(), QString::number(nid)));
    TLumMapiPropBag props = ReadFolderProps(nid);
    props.SetBytes(Mapi::PR_ENTRYID, MakeMapiEntryId(RecordKey(), nid));
    qint64 type = Mapi::FOLDER_GENERIC;
    // The root is tested before the node type, which is the low five bits of the id: 0x2223 & 0x1F
    // is 0x03, a search folder, while 0x122 & 0x1F is 0x02 and stays generic.
    if (nid == RootNode())
        type = Mapi::FOLDER_ROOT;
    else if ((nid & 0x1F) == kNidTypeSearchFolder)
        type = Mapi::FOLDER_SEARCH;
    props.SetInt(Mapi::PR_FOLDER_TYPE, type);
    // Derived only when absent, which spares listing the nodes; a value the back end gives is kept
    // as it is.
    if (!props.Has(Mapi::PR_SUBFOLDERS))
        props.SetBool(Mapi::PR_SUBFOLDERS, !SubFolderNodes(nid).isEmpty());
    if (!props.Has(Mapi::PR_CONTENT_COUNT))
        props.SetInt(Mapi::PR_CONTENT_COUNT, MessageNodes(nid).size());
    return std::make_unique<TLumMapiFolder>(shared_from_this(), nid, std::move(props));
}

std::unique_ptr<TLumMapiFolder> TLumMapiStore::RootFolder()
{
    return MakeFolder(RootNode());
}

std::unique_ptr<TLumMapiFolder> TLumMapiStore::OpenFolder(const QByteArray &entryId)
{
    return MakeFolder(NodeOf(entryId));
}

// fkGeneric is never entered in the special-folder map, so asking for it raises like any kind the
// store lacks.
std::unique_ptr<TLumMapiFolder> TLumMapiStore::OpenFolderByType(int kind)
{
    const QByteArray id = SpecialFolderEntryId(kind);
    if (id.isEmpty())
        throw EMapiError(
            u"The store \"%1\" has no folder of kind %2."_s.arg(DisplayName(), QString::number(kind)));
    return OpenFolder(id);
}

// An empty list gives the IPM subtree itself. The error names the whole path asked for, not the
// step that failed.
std::unique_ptr<TLumMapiFolder> TLumMapiStore::OpenFolderByPath(const QStringList &names)
{
    std::unique_ptr<TLumMapiFolder> folder = OpenFolderByType(Mapi::fkIpmSubtree);
    for (const QString &name : names) {
        folder = folder->FindSubFolder(name);
        if (!folder)
            throw EMapiError(u"No folder //%1"_s.arg(names.join(u'/')));
    }
    return folder;
}

std::unique_ptr<TLumMapiMessage> TLumMapiStore::OpenMessage(const QByteArray &entryId)
{
    const quint32 nid = NodeOf(entryId);
    // Folder and message ids have the same form, so only the node can tell them apart.
    if (IsFolderNode(nid))
        throw EMapiError(u"The entry id %1 names a folder, not a message."_s.arg(
            QString::fromLatin1(entryId.toHex().toUpper())));
    TLumMapiMessageData data = ReadMessage(nid);
    data.Props.SetBytes(Mapi::PR_ENTRYID, entryId);
    return std::make_unique<TLumMapiStoreMessage>(shared_from_this(), nid, std::move(data));
}

QByteArray TLumMapiStore::SpecialFolderEntryId(int kind)
{
    ReadSpecialFolders();
    return m_special.value(kind);
}

// An entry id match wins over the container class. The map is walked in ascending order of kind,
// so if two kinds hold the same id, the lower number is returned. A second contacts folder, not
// listed as special, still gives fkContacts through its class.
int TLumMapiStore::FolderKind(const QByteArray &entryId, const TLumMapiPropBag &folderProps)
{
    ReadSpecialFolders();
    // Kinds the store lacks can be present with an empty id; without the first test an empty
    // `entryId` would match one of them.
    for (auto it = m_special.cbegin(); it != m_special.cend(); ++it)
        if (!it.value().isEmpty() && it.value() == entryId)
            return it.key();
    const QString containerClass = folderProps.Text(Mapi::PR_CONTAINER_CLASS);
    for (const TContainerKind &k : kContainerKinds)
        if (IsOfClass(containerClass, QString::fromUtf16(k.ContainerClass)))
            return k.Kind;
    return Mapi::fkGeneric;
}

// Looks only at direct children of the IPM subtree and takes the first match in the back end's
// order. It reads m_special directly, so the subtree id must already be entered.
QByteArray TLumMapiStore::FolderByContainerClass(const QString &containerClass)
{
    const QByteArray subtree = m_special.value(Mapi::fkIpmSubtree);
    const quint32 nid = MapiEntryIdNode(subtree, RecordKey());
    if (nid == 0 || !IsFolderNode(nid))
        return {};
    for (quint32 sub : SubFolderNodes(nid)) {
        try {
            if (IsOfClass(ReadFolderProps(sub).Text(Mapi::PR_CONTAINER_CLASS), containerClass))
                return MakeMapiEntryId(RecordKey(), sub);
        } catch (const EMapiError &) {
            // A folder that cannot be read is no candidate; the others still are.
        }
    }
    return {};
}

// Works in stages that build on each other: the store's own ids, the Inbox, the ids kept on the
// Inbox or root, then a search by class for what is still empty. The result is kept for the
// store's lifetime, so folders created later do not change it.
void TLumMapiStore::ReadSpecialFolders()
{
    if (m_specialRead)
        return;
    m_specialRead = true;
    m_special.insert(Mapi::fkIpmSubtree, m_props.Bytes(Mapi::PR_IPM_SUBTREE_ENTRYID));
    m_special.insert(Mapi::fkDeletedItems, m_props.Bytes(Mapi::PR_IPM_WASTEBASKET_ENTRYID));
    m_special.insert(Mapi::fkSentItems, m_props.Bytes(Mapi::PR_IPM_SENTMAIL_ENTRYID));
    m_special.insert(Mapi::fkOutbox, m_props.Bytes(Mapi::PR_IPM_OUTBOX_ENTRYID));

    // The Inbox carries the entry ids of the calendar, contacts and the like; the root folder
    // carries a copy of them.
    TLumMapiPropBag inbox;
    const quint32 subtree = MapiEntryIdNode(m_special.value(Mapi::fkIpmSubtree), RecordKey());
    if (subtree != 0 && IsFolderNode(subtree)) {
        for (quint32 sub : SubFolderNodes(subtree)) {
            try {
                TLumMapiPropBag props = ReadFolderProps(sub);
                // The Inbox is recognised by carrying the calendar's entry id. If no child of the
                // subtree does, fkInbox stays out of the map and its lookup gives an empty id.
                if (props.Has(Mapi::PR_IPM_APPOINTMENT_ENTRYID)) {
                    m_special.insert(Mapi::fkInbox, MakeMapiEntryId(RecordKey(), sub));
                    inbox = props;
                    break;
                }
            } catch (const EMapiError &) {
            }
        }
    }
    TLumMapiPropBag root;
    try {
        root = ReadFolderProps(RootNode());
    } catch (const EMapiError &) {
    }
    const std::pair<int, quint16> byId[] = {
        {Mapi::fkCalendar, Mapi::PR_IPM_APPOINTMENT_ENTRYID}, {Mapi::fkContacts, Mapi::PR_IPM_CONTACT_ENTRYID},
        {Mapi::fkJournal, Mapi::PR_IPM_JOURNAL_ENTRYID},      {Mapi::fkNotes, Mapi::PR_IPM_NOTE_ENTRYID},
        {Mapi::fkTasks, Mapi::PR_IPM_TASK_ENTRYID},           {Mapi::fkDrafts, Mapi::PR_IPM_DRAFTS_ENTRYID},
    };
    for (const auto &[kind, propId] : byId) {
        // The choice is made per property: an Inbox lacking just the tasks id still supplies the
        // others. An id found in neither place is entered empty.
        QByteArray id = inbox.Bytes(propId);
        if (id.isEmpty())
            id = root.Bytes(propId);
        m_special.insert(kind, id);
    }
    // Has to follow the loop above, so that an id named by the store beats a search by class.
    // Drafts has no class in the table and gets no such search.
    for (const TContainerKind &k : kContainerKinds)
        if (m_special.value(k.Kind).isEmpty())
            m_special.insert(k.Kind, FolderByContainerClass(QString::fromUtf16(k.ContainerClass)));
    // Sync Issues is the second entry of PR_ADDITIONAL_REN_ENTRYIDS.
    for (const TLumMapiPropBag *bag : {&inbox, &root}) {
        const TLumMapiPropValue *v = bag->Find(Mapi::PR_ADDITIONAL_REN_ENTRYIDS);
        if (v && v->Type == (Mapi::PT_BINARY | Mapi::MV_FLAG)) {
            const QVariantList ids = v->Value.toList();
            // Index 1 needs at least two entries. An empty second entry on the Inbox lets the
            // root's copy be tried.
            if (ids.size() > 1 && !ids.at(1).toByteArray().isEmpty()) {
                m_special.insert(Mapi::fkSyncIssues, ids.at(1).toByteArray());
                break;
            }
        }
    }
}

// Being [[noreturn]], it lets the write defaults below that are declared to return a node id end
// without a return statement.
void TLumMapiStore::RaiseReadOnly() const
{
    throw EMapiError(u"The store \"%1\" is read-only."_s.arg(DisplayName()));
}

quint32 TLumMapiStore::CreateFolderNode(quint32, const QString &, const QString &)
{
    RaiseReadOnly();
}

quint32 TLumMapiStore::CreateMessageNode(quint32, const TLumMapiMessageData &)
{
    RaiseReadOnly();
}

void TLumMapiStore::SaveMessageNode(quint32, const TLumMapiMessageData &)
{
    RaiseReadOnly();
}

void TLumMapiStore::DeleteMessageNode(quint32, quint32)
{
    RaiseReadOnly();
}

// ---- TLumMapiFolder

TLumMapiFolder::TLumMapiFolder(std::shared_ptr<TLumMapiStore> store, quint32 nid, TLumMapiPropBag props)
    : m_store(std::move(store))
    , m_nid(nid)
    , m_props(std::move(props))
{}

// This is the kind (calendar, contacts and so on), not PR_FOLDER_TYPE. The first call on a store
// may read several folders to fill the special-folder map.
int TLumMapiFolder::FolderType() const
{
    return m_store->FolderKind(EntryId(), m_props);
}

// Unlike ContentsTable, reads all rows at once. Each goes through MakeFolder, so it shows the same
// completed properties as the opened folder.
TLumMapiTable TLumMapiFolder::HierarchyTable()
{
    QList<TLumMapiPropBag> rows;
    for (quint32 sub : m_store->SubFolderNodes(m_nid)) {
        TLumMapiPropBag row;
        try {
            row = m_store->MakeFolder(sub)->Props();
        } catch (const EMapiError &) {
            // Listed with its id only: opening it gives the reason.
            row.SetBytes(Mapi::PR_ENTRYID, MakeMapiEntryId(m_store->RecordKey(), sub));
        }
        row.SetBytes(Mapi::PR_LONGTERM_ENTRYID_FROM_TABLE, row.Bytes(Mapi::PR_ENTRYID));
        rows.append(std::move(row));
    }
    return TLumMapiTable(std::move(rows));
}

TLumMapiTable TLumMapiFolder::ContentsTable()
{
    // Rows are read as the walk reaches them, so that a folder of any size holds one row.
    const QList<quint32> nodes = m_store->MessageNodes(m_nid);
    // The function captures the store pointer and the node list, not the folder, so the table
    // stays usable after the folder is gone and keeps the store alive.
    return TLumMapiTable(nodes.size(), [store = m_store, nodes](qsizetype i) {
        const quint32 nid = nodes.at(i);
        TLumMapiPropBag row;
        try {
            row = store->ReadMessageRow(nid);
        } catch (const EMapiError &) {
        }
        // Set after the read, so a row whose read failed still carries its id.
        row.SetBytes(Mapi::PR_ENTRYID, MakeMapiEntryId(store->RecordKey(), nid));
        return row;
    });
}

// A sub-folder that cannot be read makes the whole call raise; HierarchyTable lists it instead.
std::vector<std::unique_ptr<TLumMapiFolder>> TLumMapiFolder::OpenSubFolders()
{
    std::vector<std::unique_ptr<TLumMapiFolder>> folders;
    for (quint32 sub : m_store->SubFolderNodes(m_nid))
        folders.push_back(m_store->MakeFolder(sub));
    return folders;
}

std::unique_ptr<TLumMapiFolder> TLumMapiFolder::FindSubFolder(const QString &name)
{
    // Back ends list siblings in different orders (the PST reader by node id, the writer by its
    // hierarchy table): the lowest node id is the same folder whichever opened the file.
    std::unique_ptr<TLumMapiFolder> found;
    for (quint32 sub : m_store->SubFolderNodes(m_nid)) {
        // Once a match is held, higher ids cannot win and are skipped unread. With namesakes
        // listed as 0x8042, 0x8022, 0x8062, the second replaces the first and the third is never
        // opened.
        if (found && sub > found->m_nid)
            continue;
        try {
            std::unique_ptr<TLumMapiFolder> folder = m_store->MakeFolder(sub);
            if (folder->DisplayName() == name)
                found = std::move(folder);
        } catch (const EMapiError &) {
            // Unreadable, so not the folder of that name either; the others still count.
        }
    }
    return found;
}

std::unique_ptr<TLumMapiMessage> TLumMapiFolder::OpenMessage(const QByteArray &entryId)
{
    const quint32 nid = m_store->NodeOf(entryId);
    TLumMapiMessageData data = m_store->ReadMessage(nid);
    data.Props.SetBytes(Mapi::PR_ENTRYID, entryId);
    return std::make_unique<TLumMapiStoreMessage>(m_store, nid, std::move(data));
}

std::unique_ptr<TLumMapiFolder> TLumMapiFolder::CreateFolder(const QString &containerClass, const QString &name)
{
    // The new node is read back, so the returned folder shows what the back end stored. A
    // read-only store raises before that.
    return m_store->MakeFolder(m_store->CreateFolderNode(m_nid, containerClass, name));
}

std::unique_ptr<TLumMapiMessage> TLumMapiFolder::CreateMessage(const QString &messageClass)
{
    TLumMapiMessageData data;
    data.Props.SetText(Mapi::PR_MESSAGE_CLASS, messageClass);
    // The message exists in the store from here on, holding only its class; properties set
    // afterwards need SaveChanges. Its entry id can only be added once the back end has assigned
    // the node.
    const quint32 nid = m_store->CreateMessageNode(m_nid, data);
    data.Props.SetBytes(Mapi::PR_ENTRYID, MakeMapiEntryId(m_store->RecordKey(), nid));
    return std::make_unique<TLumMapiStoreMessage>(m_store, nid, std::move(data));
}

void TLumMapiFolder::DeleteMessage(const QByteArray &entryId)
{
    // NodeOf runs before the back end is called, so an id of another store raises with nothing
    // deleted.
    m_store->DeleteMessageNode(m_nid, m_store->NodeOf(entryId));
}

// ---- TLumMapiStoreMessage

TLumMapiStoreMessage::TLumMapiStoreMessage(std::shared_ptr<TLumMapiStore> store, quint32 nid,
                                           TLumMapiMessageData data)
    : TLumMapiMessage(std::make_shared<TLumMapiMessageData>(std::move(data)))
    , m_store(std::move(store))
    , m_nid(nid)
{}

// Hands over the complete message data rather than a list of changes, under the node it was opened
// or created with.
void TLumMapiStoreMessage::SaveChanges()
{
    m_store->SaveMessageNode(m_nid, Data());
}

} // namespace Lum
