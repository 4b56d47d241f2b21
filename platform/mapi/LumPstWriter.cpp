/*
 * Builds and changes a PST message store on top of the node layer in TPstFile. Folder changes are
 * gathered in m_folders, one state for each folder touched, while message nodes go to the file as
 * they are added or replaced. EncodeMessage and DecodeMessage turn message data into a tree of
 * nodes and back, and RemapNamed must run before encoding so that named properties carry the
 * store's ids. Commit then writes what is still held in memory, in a fixed order: folder
 * properties, tables, the name map, and last the file's own commit.
 */
#include "LumPstWriter.h"

#include "LumMsgFile_p.h"

#include <QDateTime>
#include <QFileInfo>
#include <QHash>
#include <QUuid>

#include <optional>

using namespace Qt::StringLiterals;

namespace Lum::Pst {

namespace {

using namespace Lum::Mapi;

// Embedded messages nest at most this deep, as the reader allows.
constexpr int kMaxDepth = 16;

// Nodes of a store besides the folders ([MS-PST] 2.4.1, 2.4.4.4 and following).
constexpr quint32 NID_HIERARCHY_TABLE_TEMPLATE = 0x60D;
constexpr quint32 NID_CONTENTS_TABLE_TEMPLATE = 0x60E;
constexpr quint32 NID_ASSOC_CONTENTS_TABLE_TEMPLATE = 0x60F;
constexpr quint32 NID_SEARCH_CONTENTS_TABLE_TEMPLATE = 0x610;

// Properties of the name-to-id map.
constexpr quint16 PidTagNameidBucketCount = 0x0001;
constexpr quint16 PidTagNameidStreamGuid = 0x0002;
constexpr quint16 PidTagNameidStreamEntry = 0x0003;
constexpr quint16 PidTagNameidStreamString = 0x0004;
constexpr quint16 PidTagNameidBucketBase = 0x1000;
// Bucket count for a new map, and for a file whose own count is missing, 0 or above 0x0FFF.
constexpr quint32 kNameBuckets = 251;

constexpr quint16 PR_MESSAGE_STATUS = 0x0E17;
constexpr quint16 PR_VALID_FOLDER_MASK = 0x35DF;
constexpr quint16 PR_PST_PASSWORD = 0x67FF;
// Shares its id with the binary data property; the value's type, PT_OBJECT or binary, tells which
// of the two an attachment holds.
constexpr quint16 PR_ATTACH_DATA_OBJ = PR_ATTACH_DATA_BIN;
// Never taken over from the caller: EncodeMessage works it out from the attachment list.
constexpr qint64 MSGFLAG_HASATTACH = 0x10;
// IPM subtree, wastebasket and finder are valid.
constexpr qint64 kValidFolders = 0x1 | 0x8 | 0x80;

// Columns a new store's tables have, as Outlook makes them.
const QList<quint32> kHierarchyColumns = {
    0x0E300102, 0x0E330014, 0x0E340102, 0x0E380003, 0x3001001F, 0x36020003,
    0x36030003, 0x360A000B, 0x3613001F, 0x66350003, 0x66360003,
};
// A column is a property tag, with the id in the high 16 bits and the type in the low 16:
// 0x0037001F is property 0x0037 held as Unicode text (0x001F).
const QList<quint32> kContentsColumns = {
    0x00170003, 0x001A001F, 0x00360003, 0x0037001F, 0x00390040, 0x0042001F, 0x0057000B,
    0x0058000B, 0x0070001F, 0x00710102, 0x0E03001F, 0x0E04001F, 0x0E060040, 0x0E070003,
    0x0E080003, 0x0E170003, 0x0E300102, 0x0E330014, 0x0E340102, 0x0E380003, 0x0E3C0102,
    0x0E3D0102, 0x10970003, 0x30080040, 0x30130102, 0x65C60003,
};
const QList<quint32> kAssocColumns = {
    0x001A001F, 0x0E070003, 0x0E170003, 0x3001001F, 0x6800001F, 0x6803000B, 0x68051003,
    0x682F001F, 0x70030003, 0x70040102, 0x70050102, 0x7006001F, 0x70070003,
};
const QList<quint32> kSearchContentsColumns = {
    0x00170003, 0x001A001F, 0x00360003, 0x0037001F, 0x0042001F, 0x0057000B,
    0x0058000B, 0x0E03001F, 0x0E04001F, 0x0E05001F, 0x0E060040, 0x0E070003,
    0x0E080003, 0x0E170003, 0x0E2A000B, 0x30080040, 0x67F10003,
};
// The least a recipient table has; UnionColumns adds columns for further properties the recipients
// carry.
const QList<quint32> kRecipientColumns = {
    0x0C150003, 0x0E0F000B, 0x0FF90102, 0x0FFE0003, 0x0FFF0102, 0x3001001F,
    0x3002001F, 0x3003001F, 0x300B0102, 0x39000003, 0x39FF001F, 0x3A40000B,
};
// A fixed set: RowCells leaves other attachment properties out of the table, and they are kept in
// the attachment's own node.
const QList<quint32> kAttachmentColumns = {0x0E200003, 0x3704001F, 0x37050003, 0x370B0003};

// Further tables every store has: receive folders, the outgoing queue and three kept for search
// and replication, empty in a new store.
constexpr quint32 NID_RECEIVE_FOLDER_TABLE = 0x62B;
const QList<quint32> kReceiveFolderColumns = {0x001A001F, 0x66050003};
constexpr quint16 PidTagReceiveFolderNid = 0x6605;
const std::pair<quint32, QList<quint32>> kOtherTables[] = {
    {0x64C, {0x00390040, 0x0E100003, 0x0E140003}},
    {0x6B6, {0x0E330014, 0x0E370102, 0x0E380003}},
    {0x6D7, {0x001A001F, 0x0E300102, 0x0E310102, 0x0E330014, 0x0E340102, 0x0E380003, 0x0E3E0102}},
    {0x6F8, {0x0E330014, 0x30070040}},
};
// Search queues and lists, empty in a new store.
constexpr quint32 kEmptyNodes[] = {0x1E1, 0x201, 0x261};
constexpr quint16 PR_PST_LR_NO_RESTRICTIONS = 0x6633;

using MsgFile::PutLe16;
using MsgFile::PutLe32;

// Adds up the data of a node and, by recursion, of the nodes below it: 100 bytes with a subnode of
// 40 that itself has one of 10 gives 150.
qint64 ContentSize(const TNodeContent &content)
{
    qint64 size = content.DataSize();
    for (const auto &[nid, sub] : content.SubNodes)
        size += ContentSize(sub);
    return size;
}

// The current time in UTC as a FILETIME number, the form PT_SYSTIME properties take.
qint64 NowFileTime()
{
    return DateTimeToFileTime(QDateTime::currentDateTimeUtc());
}

// A PST keeps a subject that itself begins with the prefix marker behind a marker of its own, so
// that reading it back strips only what was added.
void MarkSubject(TLumMapiPropBag &bag)
{
    const TLumMapiPropValue *v = bag.Find(PR_SUBJECT);
    if (!v)
        return;
    if (v->Type == PT_UNICODE) {
        // Held as a copy, since bag.Set below replaces the value v points to.
        const QString subject = v->Value.toString();
        // The subject U+0001 "Ab" is stored as U+0001 U+0001 U+0001 "Ab"; StripSubjectMarker takes
        // off the first two characters and gives back what was passed in.
        if (subject.startsWith(QChar(1)))
            bag.Set(PR_SUBJECT, PT_UNICODE, QString(QString(QChar(1)) + QChar(1) + subject));
    } else if (v->Type == PT_STRING8) {
        const QByteArray subject = v->Value.toByteArray();
        if (subject.startsWith('\1'))
            bag.Set(PR_SUBJECT, PT_STRING8, QByteArray(QByteArray("\1\1") + subject));
    }
}

// Undoes the prefix marker of a stored subject: U+0001 and the one character after it, whatever
// that is. Subjects without the marker stay as they are.
void StripSubjectMarker(TLumMapiPropBag &bag)
{
    const TLumMapiPropValue *v = bag.Find(PR_SUBJECT);
    if (!v)
        return;
    if (v->Type == PT_UNICODE) {
        const QString subject = v->Value.toString();
        // The length test keeps at(0) within the text and leaves a subject that is a lone marker
        // character unchanged.
        if (subject.size() >= 2 && subject.at(0) == QChar(1))
            bag.Set(PR_SUBJECT, PT_UNICODE, subject.mid(2));
    } else if (v->Type == PT_STRING8) {
        const QByteArray subject = v->Value.toByteArray();
        if (subject.size() >= 2 && subject.at(0) == 1)
            bag.Set(PR_SUBJECT, PT_STRING8, subject.mid(2));
    }
}

// The cells of a table row: the properties of `props` that the columns hold, 8-bit text turned
// into Unicode where the column asks for it.
TLumMapiPropBag RowCells(const QList<quint32> &columns, const TLumMapiPropBag &props)
{
    TLumMapiPropBag row;
    // 8-bit cells are copied as bytes, so the row needs the code page they were written in.
    row.CodePage = props.CodePage;
    for (quint32 tag : columns) {
        const TLumMapiPropValue *v = props.Find(PropId(tag));
        if (!v)
            continue;
        // A value of another type is left out of the row, except 8-bit text for a Unicode column,
        // which is converted with the code page of the source bag.
        if (v->Type == PropType(tag))
            row.Set(PropId(tag), v->Type, v->Value);
        else if (PropType(tag) == PT_UNICODE && v->Type == PT_STRING8)
            row.SetText(PropId(tag), props.Text(PropId(tag)));
    }
    return row;
}

// Extends the column list so that properties found in the rows get a column. The given columns
// keep their place and new ones follow in the order they are met.
QList<quint32> UnionColumns(QList<quint32> columns, const QList<TLumMapiPropBag> &rows)
{
    for (const TLumMapiPropBag &row : rows)
        for (quint16 id : row.Ids()) {
            const quint16 type = row.TypeOf(id);
            // Objects and null values have no cell form, so they get no column.
            if (type == PT_OBJECT || type == PT_NULL)
                continue;
            const quint32 tag = Tag(id, type);
            bool present = false;
            // Compared by id and not by whole tag, so that a property has one column at most: with
            // 0x3001001F present, a row holding 0x3001 as 8-bit text adds nothing, and the first
            // type stands.
            for (quint32 c : std::as_const(columns))
                if (PropId(c) == id) {
                    present = true;
                    break;
                }
            if (!present)
                columns.append(tag);
        }
    return columns;
}

} // namespace

// A folder's contents table is written by a table writer that takes new rows as they come and
// holds what it wrote as block ids; the table is loaded whole only to change or take out rows,
// and written whole again at the next commit.
struct TPstWriter::TFolderState
{
    // The folder's properties with the changes made so far; WriteFolderPc stores them.
    TLumMapiPropBag Props;
    // Empty until a method needs the subfolder rows; once loaded it stays and is the copy to
    // change.
    std::optional<TTable> Hierarchy;
    // Set by LoadContents, which drops ContentsWriter at the same time, so new rows have one place
    // to go. Commit empties it again.
    std::optional<TTable> Contents;
    // Null for a folder just read from the file, until AddMessage makes one.
    std::unique_ptr<TTableWriter> ContentsWriter;
    // Props differ from the folder's node. Setting a flag here is not enough: Commit does nothing
    // unless m_dirty or m_namedDirty is set too.
    bool PcDirty = false;
    bool HierarchyDirty = false;
    bool ContentsDirty = false;
};

TPstWriter::TPstWriter(std::unique_ptr<TPstFile> file)
    : m_file(std::move(file))
{}

// Defined here, where TFolderState is a complete type. It does not call Commit, so callers have to
// do that for their last changes.
TPstWriter::~TPstWriter() = default;

// Returns a store that is already committed, with its basic folders. Without a display name the
// file name serves, less its last suffix: "mail.old.pst" gives "mail.old".
std::unique_ptr<TPstWriter> TPstWriter::Create(const QString &fileName, const QString &displayName)
{
    std::unique_ptr<TPstWriter> writer(new TPstWriter(TPstFile::Create(fileName)));
    writer->CreateSkeleton(displayName.isEmpty() ? QFileInfo(fileName).completeBaseName() : displayName);
    return writer;
}

// Raises EMapiError when the store node, the root folder or a 16-byte record key is missing.
std::unique_ptr<TPstWriter> TPstWriter::Open(const QString &fileName)
{
    std::unique_ptr<TPstWriter> writer(new TPstWriter(TPstFile::Open(fileName)));
    writer->Load();
    return writer;
}

void TPstWriter::Load()
{
    if (!m_file->HasNode(NID_MESSAGE_STORE) || !m_file->HasNode(NID_ROOT_FOLDER))
        throw EMapiError(u"The PST file \"%1\" has no message store."_s.arg(m_file->FileName()));
    m_storeProps = ReadPropertyContext(m_file->ReadNode(NID_MESSAGE_STORE));
    // The store's 16-byte identity, which MakeMapiEntryId combines with a nid to form entry ids;
    // hence the length check.
    m_recordKey = m_storeProps.Bytes(PR_RECORD_KEY);
    if (m_recordKey.size() != 16)
        throw EMapiError(u"The PST file \"%1\" has no store record key."_s.arg(m_file->FileName()));

    // A store without a name map is accepted: m_named stays empty and the first name stored gets
    // id 0x8000.
    if (m_file->HasNode(NID_NAME_TO_ID_MAP)) {
        const TLumMapiPropBag map = ReadPropertyContext(m_file->ReadNode(NID_NAME_TO_ID_MAP));
        m_named
            = MsgFile::ReadNameIdMap(map.Bytes(PidTagNameidStreamGuid), map.Bytes(PidTagNameidStreamEntry),
                                     map.Bytes(PidTagNameidStreamString));
    }
    // New tables follow the columns of the file's own templates, so folders added here match the
    // ones the file was set up for.
    m_hierarchyColumns = TemplateColumns(NID_HIERARCHY_TABLE_TEMPLATE, kHierarchyColumns);
    m_contentsColumns = TemplateColumns(NID_CONTENTS_TABLE_TEMPLATE, kContentsColumns);
}

// A template that is missing or raises EMapiError when read gives the fallback, so that a damaged
// template does not keep the store from opening.
QList<quint32> TPstWriter::TemplateColumns(quint32 templateNid, const QList<quint32> &fallback)
{
    if (!m_file->HasNode(templateNid))
        return fallback;
    try {
        return ReadTableContext(m_file->ReadNode(templateNid)).Columns;
    } catch (const EMapiError &) {
        return fallback;
    }
}

// Writes the nodes of an empty store and commits them. The order matters: the record key and
// column lists come first because the steps below use them, and the folders come before the store
// properties, which hold the folders' entry ids.
void TPstWriter::CreateSkeleton(const QString &displayName)
{
    m_recordKey = QUuid::createUuid().toRfc4122();
    m_hierarchyColumns = kHierarchyColumns;
    m_contentsColumns = kContentsColumns;

    // Templates new folders and messages take their table columns from.
    m_file->WriteNode(NID_HIERARCHY_TABLE_TEMPLATE, 0, BuildTableContext({kHierarchyColumns, {}}));
    m_file->WriteNode(NID_CONTENTS_TABLE_TEMPLATE, 0, BuildTableContext({kContentsColumns, {}}));
    m_file->WriteNode(NID_ASSOC_CONTENTS_TABLE_TEMPLATE, 0, BuildTableContext({kAssocColumns, {}}));
    m_file->WriteNode(NID_SEARCH_CONTENTS_TABLE_TEMPLATE, 0, BuildTableContext({kSearchContentsColumns, {}}));
    m_file->WriteNode(NID_ATTACHMENT_TABLE, 0, BuildTableContext({kAttachmentColumns, {}}));
    m_file->WriteNode(NID_RECIPIENT_TABLE, 0, BuildTableContext({kRecipientColumns, {}}));
    // Messages of no other class are received in the root folder.
    TTable receive{kReceiveFolderColumns, {}};
    TLumMapiPropBag anyClass;
    anyClass.SetText(PR_MESSAGE_CLASS, QString());
    anyClass.SetInt(PidTagReceiveFolderNid, NID_ROOT_FOLDER);
    // The single row is found by its empty message class; its row id is just 1, not the nid of a
    // node.
    receive.Rows.append(TTableRow{1, anyClass});
    m_file->WriteNode(NID_RECEIVE_FOLDER_TABLE, 0, BuildTableContext(receive));
    for (const auto &[nid, columns] : kOtherTables)
        m_file->WriteNode(nid, 0, BuildTableContext({columns, {}}));
    for (quint32 nid : kEmptyNodes)
        m_file->WriteNode(nid, 0, TNodeContent());

    // The root folder is its own parent.
    TLumMapiPropBag root;
    root.SetText(PR_DISPLAY_NAME, QString());
    root.SetInt(PR_CONTENT_COUNT, 0);
    root.SetInt(PR_CONTENT_UNREAD, 0);
    // Set from the start, as folders are created under the root further down; CreateFolder then
    // finds it true and need not mark the root's properties as changed.
    root.SetBool(PR_SUBFOLDERS, true);
    m_file->WriteNode(NID_ROOT_FOLDER, NID_ROOT_FOLDER, BuildPropertyContext(root));
    const quint32 rootIndex = NidIndex(NID_ROOT_FOLDER);
    m_file->WriteNode(MakeNid(NID_TYPE_HIERARCHY_TABLE, rootIndex), 0,
                      BuildTableContext({kHierarchyColumns, {}}));
    m_file->WriteNode(MakeNid(NID_TYPE_CONTENTS_TABLE, rootIndex), 0,
                      BuildTableContext({kContentsColumns, {}}));
    m_file->WriteNode(MakeNid(NID_TYPE_ASSOC_CONTENTS_TABLE, rootIndex), 0,
                      BuildTableContext({kAssocColumns, {}}));
    // Registered by hand with the tables just written, so that CreateFolder works on this state
    // instead of reading the root back from the file.
    TFolderState &rootState = m_folders[NID_ROOT_FOLDER];
    rootState.Props = root;
    rootState.Hierarchy = TTable{kHierarchyColumns, {}};
    rootState.ContentsWriter = std::make_unique<TTableWriter>(kContentsColumns);

    // Deleted Items goes below this folder, which turns its PR_SUBFOLDERS to true in memory; the
    // Commit at the end writes that.
    const quint32 ipm = CreateFolder(NID_ROOT_FOLDER, QString(), u"Top of Personal Folders"_s);
    const quint32 finder = CreateFolder(NID_ROOT_FOLDER, QString(), u"Search Root"_s);
    const quint32 deleted = CreateFolder(ipm, u"IPF.Note"_s, u"Deleted Items"_s);

    // These entry ids need both the record key and the new folders' nids.
    m_storeProps.SetBytes(PR_RECORD_KEY, m_recordKey);
    m_storeProps.SetText(PR_DISPLAY_NAME, displayName);
    m_storeProps.SetBytes(PR_IPM_SUBTREE_ENTRYID, MakeMapiEntryId(m_recordKey, ipm));
    m_storeProps.SetBytes(PR_IPM_WASTEBASKET_ENTRYID, MakeMapiEntryId(m_recordKey, deleted));
    m_storeProps.SetBytes(PR_FINDER_ENTRYID, MakeMapiEntryId(m_recordKey, finder));
    m_storeProps.SetInt(PR_VALID_FOLDER_MASK, kValidFolders);
    m_storeProps.SetInt(PR_PST_PASSWORD, 0);
    m_storeProps.SetBool(PR_PST_LR_NO_RESTRICTIONS, true);
    m_file->WriteNode(NID_MESSAGE_STORE, 0, BuildPropertyContext(m_storeProps));
    // Readers refuse a store whose name map has no entry at all; mail carries these two anyway.
    StoreNamedId({PSETID_Common(), false, 0x8580, {}});
    // m_named was empty before these two calls, so the names get the ids 0x8000 and 0x8001.
    StoreNamedId({PSETID_Common(), false, 0x8581, {}});
    m_namedDirty = true;
    m_dirty = true;
    Commit();
}

// The one way to a folder's state: from m_folders if it is there, else read from the file and
// kept. Only the properties are read here; tables follow when a method needs them. A nid of
// another type, or one without a node, raises EMapiError.
TPstWriter::TFolderState &TPstWriter::Folder(quint32 nid)
{
    auto it = m_folders.find(nid);
    if (it != m_folders.end())
        return it->second;
    const quint8 type = NidType(nid);
    if ((type != NID_TYPE_NORMAL_FOLDER && type != NID_TYPE_SEARCH_FOLDER) || !m_file->HasNode(nid))
        throw EMapiError(
            u"The PST file \"%1\" has no folder %2."_s.arg(m_file->FileName(), QString::number(nid)));
    // Put into m_folders only once the properties were read, so a failed read leaves no
    // half-filled state behind.
    TFolderState state;
    state.Props = ReadPropertyContext(m_file->ReadNode(nid));
    return m_folders.emplace(nid, std::move(state)).first->second;
}

namespace {

// A missing node counts as an empty table with the given columns. When the node exists its own
// columns are returned, which may differ from `columns`.
TTable LoadTable(TPstFile &file, quint32 nid, const QList<quint32> &columns)
{
    if (!file.HasNode(nid))
        return TTable{columns, {}};
    return ReadTableContext(file.ReadNode(nid));
}

} // namespace

// A copy of the properties in memory, so counts changed since the last Commit are included.
TLumMapiPropBag TPstWriter::ReadFolder(quint32 nid)
{
    return Folder(nid).Props;
}

// Lists direct subfolders in the order of the hierarchy rows, including folders created since the
// last Commit.
QList<quint32> TPstWriter::SubFolders(quint32 nid)
{
    TFolderState &state = Folder(nid);
    if (!state.Hierarchy)
        state.Hierarchy
            = LoadTable(*m_file, MakeNid(NID_TYPE_HIERARCHY_TABLE, NidIndex(nid)), m_hierarchyColumns);
    QList<quint32> nids;
    // The root is its own parent and may have a row for itself, which would send a caller walking
    // the tree into a loop. Rows whose node does not exist are passed over.
    for (const TTableRow &row : std::as_const(state.Hierarchy->Rows))
        if (row.RowId != nid && m_file->HasNode(row.RowId))
            nids.append(row.RowId);
    return nids;
}

// Lists the nids in the order of the contents rows. Although it only reads the folder, it can
// write a table node, because CurrentContents first hands over rows the writer still holds.
QList<quint32> TPstWriter::Messages(quint32 nid)
{
    TFolderState &state = Folder(nid);
    // Kept in a variable of its own because `table` refers to it when the folder has no loaded
    // table.
    const TTable loaded = state.Contents ? TTable() : CurrentContents(nid, state);
    const TTable &table = state.Contents ? *state.Contents : loaded;
    QList<quint32> nids;
    for (const TTableRow &row : table.Rows)
        if (m_file->HasNode(row.RowId))
            nids.append(row.RowId);
    return nids;
}

// The contents table as the file holds it, with the rows its writer has not written yet.
TTable TPstWriter::CurrentContents(quint32 nid, TFolderState &state)
{
    const quint32 table = MakeNid(NID_TYPE_CONTENTS_TABLE, NidIndex(nid));
    // Without this the table read back below would lack the rows appended since the last write.
    // The writer stays in place for further rows.
    if (state.ContentsWriter && state.ContentsWriter->HasUnwritten())
        state.ContentsWriter->Write(*m_file, table);
    return LoadTable(*m_file, table, m_contentsColumns);
}

// The contents table whole, to change: its writer is dropped, and Commit writes it anew.
TTable &TPstWriter::LoadContents(quint32 nid, TFolderState &state)
{
    if (!state.Contents) {
        // Must come before the reset: reading the table makes the writer store its pending rows,
        // which would otherwise be lost with it. ContentsDirty is left alone here; callers set it
        // once they have changed a row.
        state.Contents = CurrentContents(nid, state);
        state.ContentsWriter.reset();
    }
    return *state.Contents;
}

// Creates a folder's four nodes at once: its properties and three empty tables. The parent's row
// and properties change in memory and reach the file with Commit. Names are not compared, so two
// subfolders may have the same one.
quint32 TPstWriter::CreateFolder(quint32 parent, const QString &containerClass, const QString &name)
{
    TFolderState &parentState = Folder(parent);
    if (!parentState.Hierarchy)
        parentState.Hierarchy
            = LoadTable(*m_file, MakeNid(NID_TYPE_HIERARCHY_TABLE, NidIndex(parent)), m_hierarchyColumns);

    const quint32 nid = m_file->NewNid(NID_TYPE_NORMAL_FOLDER);
    // The folder's tables share this index and differ in the type, which is the low five bits of a
    // nid: folder 0x122 has its tables at 0x12D, 0x12E and 0x12F.
    const quint32 index = NidIndex(nid);
    TLumMapiPropBag props;
    props.SetText(PR_DISPLAY_NAME, name);
    props.SetInt(PR_CONTENT_COUNT, 0);
    props.SetInt(PR_CONTENT_UNREAD, 0);
    props.SetBool(PR_SUBFOLDERS, false);
    if (!containerClass.isEmpty())
        props.SetText(PR_CONTAINER_CLASS, containerClass);
    // The parent is recorded with this node; WriteFolderPc later finds the hierarchy row to update
    // through it. The table nodes have parent 0.
    m_file->WriteNode(nid, parent, BuildPropertyContext(props));
    m_file->WriteNode(MakeNid(NID_TYPE_HIERARCHY_TABLE, index), 0,
                      BuildTableContext({m_hierarchyColumns, {}}));
    m_file->WriteNode(MakeNid(NID_TYPE_CONTENTS_TABLE, index), 0, BuildTableContext({m_contentsColumns, {}}));
    m_file->WriteNode(MakeNid(NID_TYPE_ASSOC_CONTENTS_TABLE, index), 0,
                      BuildTableContext({kAssocColumns, {}}));

    parentState.Hierarchy->Rows.append(TTableRow{nid, RowCells(parentState.Hierarchy->Columns, props)});
    parentState.HierarchyDirty = true;
    // True for the first subfolder only; later ones leave the parent's properties unchanged.
    if (!parentState.Props.Bool(PR_SUBFOLDERS)) {
        parentState.Props.SetBool(PR_SUBFOLDERS, true);
        parentState.PcDirty = true;
    }

    // Matches the empty tables just written, so later calls need not read them. With a writer
    // present, AddMessage can append at once.
    TFolderState state;
    state.Props = props;
    state.Hierarchy = TTable{m_hierarchyColumns, {}};
    state.ContentsWriter = std::make_unique<TTableWriter>(m_contentsColumns);
    m_folders[nid] = std::move(state);
    m_dirty = true;
    return nid;
}

// Gives the store's id for a name. A name already in the map keeps its id, so the map does not
// grow when messages use the same names.
quint16 TPstWriter::StoreNamedId(const TLumMapiNamedProp &name)
{
    for (auto it = m_named.cbegin(); it != m_named.cend(); ++it)
        if (it.value() == name)
            return it.key();
    // One above the highest id in use, without filling gaps: after 0x8000 and 0x8005 comes 0x8006.
    // Ids in use must not move, since stored messages refer to them.
    const quint16 id = m_named.isEmpty() ? quint16(0x8000) : quint16(m_named.lastKey() + 1);
    // 0xFFFD is the last id given out.
    if (id >= 0xFFFE)
        throw EMapiError(
            u"The PST file \"%1\" has no room for more named properties."_s.arg(m_file->FileName()));
    m_named.insert(id, name);
    m_namedDirty = true;
    return id;
}

// Named properties carry the message's own ids; the store has its own map.
void TPstWriter::RemapNamed(TLumMapiMessageData &data)
{
    QHash<quint16, quint16> ids;
    // The whole translation is made before a bag is touched; names new to the store are added to
    // m_named here.
    for (auto it = data.NamedProps.cbegin(); it != data.NamedProps.cend(); ++it)
        ids.insert(it.key(), StoreNamedId(it.value()));
    auto remap = [&](TLumMapiPropBag &bag) {
        // Built as a new bag because old and new ids overlap: if the message's 0x8000 becomes
        // 0x8001 and its 0x8001 becomes 0x8000, renaming in place would overwrite one with the
        // other.
        TLumMapiPropBag out;
        out.CodePage = bag.CodePage;
        for (quint16 id : bag.Ids()) {
            const TLumMapiPropValue *v = bag.Find(id);
            if (id < 0x8000) {
                // Ids below 0x8000 mean the same in any store.
                out.Set(id, v->Type, v->Value);
            } else if (auto to = ids.constFind(id); to != ids.cend()) {
                out.Set(to.value(), v->Type, v->Value);
            }
            // A named id the message does not map has no name to keep.
        }
        bag = std::move(out);
    };
    remap(data.Props);
    for (TLumMapiPropBag &r : data.Recipients)
        remap(r);
    for (TLumMapiAttachmentData &a : data.Attachments) {
        remap(a.Props);
        if (a.Embedded) {
            // The caller's data shares this object through the pointer, so it is copied before its
            // ids change. An embedded message has its own name map and is translated by that one.
            auto embedded = std::make_shared<TLumMapiMessageData>(*a.Embedded);
            RemapNamed(*embedded);
            a.Embedded = std::move(embedded);
        }
    }
    // The bags now hold store ids, to which the message's old map no longer applies.
    data.NamedProps.clear();
}

// Turns a message whose named ids are the store's into a node with subnodes for recipients and
// attachments. It takes `data` by value because it fills in and drops properties. nextSubNode is
// one counter for the message and the messages embedded in it, so numbers are not given twice.
TNodeContent TPstWriter::EncodeMessage(TLumMapiMessageData data, int depth, quint32 &nextSubNode)
{
    // The outer message has depth 0, so 16 levels of embedded messages pass and the 17th raises
    // the error.
    if (depth > kMaxDepth)
        throw EMapiError(u"A message nests embedded messages more than %1 deep."_s.arg(kMaxDepth));
    TLumMapiPropBag &props = data.Props;
    // An entry id names an object in the store it came from and would not fit the node written
    // here.
    props.Remove(PR_ENTRYID);
    props.Remove(PR_HASATTACH);
    if (!props.Has(PR_MESSAGE_CLASS))
        props.SetText(PR_MESSAGE_CLASS, u"IPM.Note"_s);
    // Taken once, so that a message without either time gets the same value for both.
    const qint64 now = NowFileTime();
    if (!props.Has(PR_CREATION_TIME))
        props.Set(PR_CREATION_TIME, PT_SYSTIME, now);
    if (!props.Has(PR_LAST_MODIFICATION_TIME))
        props.Set(PR_LAST_MODIFICATION_TIME, PT_SYSTIME, now);
    if (!props.Has(PR_MESSAGE_STATUS))
        props.SetInt(PR_MESSAGE_STATUS, 0);
    // The attachment bit follows the list, not the caller: flags 0x11 with no attachments become
    // 0x01. Absent flags count as 0, which also makes the message unread.
    qint64 flags = props.Int(PR_MESSAGE_FLAGS, 0) & ~MSGFLAG_HASATTACH;
    if (!data.Attachments.isEmpty())
        flags |= MSGFLAG_HASATTACH;
    props.SetInt(PR_MESSAGE_FLAGS, flags);
    props.SetBool(PR_HASATTACH, !data.Attachments.isEmpty());
    MarkSubject(props);

    std::map<quint32, TNodeContent> subNodes;
    QList<TLumMapiPropBag> recipients = data.Recipients;
    // Written even with no recipients, unlike the attachment table.
    subNodes[NID_RECIPIENT_TABLE] = [&] {
        TTable table{UnionColumns(kRecipientColumns, recipients), {}};
        // Recipients are numbered from 0 by their position; the row ids name no nodes.
        for (qsizetype i = 0; i < recipients.size(); ++i)
            table.Rows.append(TTableRow{quint32(i), recipients.at(i)});
        return BuildTableContext(table, &nextSubNode);
    }();

    if (!data.Attachments.isEmpty()) {
        QList<TLumMapiPropBag> rows;
        QList<quint32> rowIds;
        for (qsizetype i = 0; i < data.Attachments.size(); ++i) {
            const TLumMapiAttachmentData &attachment = data.Attachments.at(i);
            TLumMapiPropBag aprops = attachment.Props;
            // The attachment's place follows from its row, so a number from elsewhere is dropped.
            aprops.Remove(PR_ATTACH_NUM);
            std::map<quint16, TNodeContent> objects;
            if (attachment.Embedded) {
                aprops.SetInt(PR_ATTACH_METHOD, ATTACH_EMBEDDED_MSG);
                // Only marks that an object is there; the embedded message itself is passed on
                // through `objects`.
                aprops.Set(PR_ATTACH_DATA_OBJ, PT_OBJECT, QVariant());
                objects[PR_ATTACH_DATA_OBJ] = EncodeMessage(*attachment.Embedded, depth + 1, nextSubNode);
            } else if (aprops.TypeOf(PR_ATTACH_DATA_BIN) == PT_OBJECT) {
                // Without an embedded message there is nothing to store for an object value.
                aprops.Remove(PR_ATTACH_DATA_BIN);
            }
            // Only fills a gap: a size given by the caller is kept.
            if (!aprops.Has(PR_ATTACH_SIZE))
                aprops.SetInt(PR_ATTACH_SIZE, aprops.Bytes(PR_ATTACH_DATA_BIN).size());
            // In MAPI, -1 says that the attachment is not drawn at a position in the message text.
            if (!aprops.Has(PR_RENDERING_POSITION))
                aprops.SetInt(PR_RENDERING_POSITION, -1);
            // The number is taken before BuildPropertyContext draws further ones from the same
            // counter.
            const quint32 anid = MakeNid(NID_TYPE_ATTACHMENT, nextSubNode++);
            subNodes[anid] = BuildPropertyContext(aprops, objects, &nextSubNode);
            rows.append(aprops);
            // The row id is the nid of the attachment's subnode; DecodeMessage finds the
            // attachment through it.
            rowIds.append(anid);
        }
        TTable table{kAttachmentColumns, {}};
        for (qsizetype i = 0; i < rows.size(); ++i)
            table.Rows.append(TTableRow{rowIds.at(i), RowCells(kAttachmentColumns, rows.at(i))});
        subNodes[NID_ATTACHMENT_TABLE] = BuildTableContext(table, &nextSubNode);
    }

    // An estimate: the message's own properties are not encoded yet, as the size is one of them,
    // so a flat 1024 stands for them. Subnodes of 5000 bytes give 6024.
    qint64 size = 0;
    for (const auto &[nid, sub] : subNodes)
        size += ContentSize(sub);
    // PR_MESSAGE_SIZE is a signed 32-bit value, so larger sums stop at its maximum.
    props.SetInt(PR_MESSAGE_SIZE, qMin<qint64>(size + 1024, 0x7FFFFFFF));

    // Encoded last, once flags, size and subject have their final values. The property context may
    // bring subnodes of its own, so the tables and attachments are added to them rather than
    // replacing the map.
    TNodeContent content = BuildPropertyContext(props, {}, &nextSubNode);
    for (auto &[nid, sub] : subNodes)
        content.SubNodes[nid] = std::move(sub);
    return content;
}

// The way back from EncodeMessage, with recursion into embedded messages. Property ids stay the
// store's, and NamedProps receives the names of the named ids that m_named knows.
TLumMapiMessageData TPstWriter::DecodeMessage(const TNodeContent &content, bool withBodies, int depth) const
{
    if (depth > kMaxDepth)
        throw EMapiError(u"A message of the PST file \"%1\" nests embedded messages more than %2 deep."_s.arg(
            m_file->FileName(), QString::number(kMaxDepth)));
    TLumMapiMessageData data;
    data.Props = ReadPropertyContext(content);
    StripSubjectMarker(data.Props);
    // Collects into one map for the message, from its own properties, its recipients and its
    // attachments.
    auto mapNames = [&](const TLumMapiPropBag &bag) {
        for (quint16 id : bag.Ids())
            if (id >= 0x8000)
                if (auto it = m_named.constFind(id); it != m_named.cend())
                    data.NamedProps.insert(id, it.value());
    };
    mapNames(data.Props);
    // The short form for callers that need the message's values only: recipients and attachments
    // stay empty. ReadMessage may pass content without the subnodes, so this must return before
    // they are looked up.
    if (!withBodies) {
        data.Props.Remove(PR_BODY);
        data.Props.Remove(PR_HTML);
        data.Props.Remove(PR_RTF_COMPRESSED);
        data.ApplyCodePage();
        return data;
    }
    // A message without this table simply has no recipients.
    if (auto it = content.SubNodes.find(NID_RECIPIENT_TABLE); it != content.SubNodes.end()) {
        const TTable table = ReadTableContext(it->second);
        for (const TTableRow &row : table.Rows) {
            data.Recipients.append(row.Props);
            mapNames(row.Props);
        }
    }
    if (auto it = content.SubNodes.find(NID_ATTACHMENT_TABLE); it != content.SubNodes.end()) {
        const TTable table = ReadTableContext(it->second);
        for (const TTableRow &row : table.Rows) {
            // A row whose subnode is missing raises an error instead of returning a message that
            // lacks an attachment unnoticed.
            auto sub = content.SubNodes.find(row.RowId);
            if (sub == content.SubNodes.end())
                throw EMapiError(u"An attachment of a message of the PST file \"%1\" is missing."_s.arg(
                    m_file->FileName()));
            TLumMapiAttachmentData attachment;
            std::map<quint16, quint32> objects;
            attachment.Props = ReadPropertyContext(sub->second, &objects);
            // `objects` maps a property id to the subnode that holds the object, here the embedded
            // message.
            if (auto obj = objects.find(PR_ATTACH_DATA_OBJ); obj != objects.end()) {
                auto embedded = sub->second.SubNodes.find(obj->second);
                if (embedded == sub->second.SubNodes.end())
                    throw EMapiError(
                        u"An embedded message of the PST file \"%1\" is missing."_s.arg(m_file->FileName()));
                attachment.Embedded
                    = std::make_shared<TLumMapiMessageData>(DecodeMessage(embedded->second, true, depth + 1));
                // Embedded now carries the message; EncodeMessage puts the property back when it
                // writes.
                attachment.Props.Remove(PR_ATTACH_DATA_OBJ);
            }
            mapNames(attachment.Props);
            data.Attachments.append(std::move(attachment));
        }
    }
    data.ApplyCodePage();
    return data;
}

// Raises EMapiError for a nid that is not a normal or associated message or has no node. Subject
// marker and code page are already dealt with in the result.
TLumMapiMessageData TPstWriter::ReadMessage(quint32 nid, bool withBodies)
{
    const quint8 type = NidType(nid);
    if ((type != NID_TYPE_NORMAL_MESSAGE && type != NID_TYPE_ASSOC_MESSAGE) || !m_file->HasNode(nid))
        throw EMapiError(
            u"The PST file \"%1\" has no message %2."_s.arg(m_file->FileName(), QString::number(nid)));
    // A contents row needs the message's own values only, not its attachments.
    return DecodeMessage(m_file->ReadNode(nid, !withBodies), withBodies, 0);
}

// The parent recorded when the message's node was written is its folder.
quint32 TPstWriter::FolderOfMessage(quint32 nid) const
{
    return m_file->ParentOf(nid);
}

// Uses the store's template columns, which can differ from those of a particular folder's table.
TTableRow TPstWriter::ContentsRow(quint32 nid, const TLumMapiPropBag &props) const
{
    return TTableRow{nid, RowCells(m_contentsColumns, props)};
}

namespace {

// A message without PR_MESSAGE_FLAGS counts as unread. Contents rows can be passed too, where the
// table has that column.
bool IsUnread(const TLumMapiPropBag &props)
{
    return (props.Int(PR_MESSAGE_FLAGS, 0) & MSGFLAG_READ) == 0;
}

} // namespace

// Gives a nid to pass to AddMessage later, for a caller that must know it before the message is
// written.
quint32 TPstWriter::NewMessageNid()
{
    return m_file->NewNid(NID_TYPE_NORMAL_MESSAGE);
}

// Writes the message node at once and leaves the contents row and folder counts for Commit. With
// nid 0 a new nid is taken; another value must not be in use yet.
quint32 TPstWriter::AddMessage(quint32 folder, const TLumMapiMessageData &data, quint32 nid)
{
    TFolderState &state = Folder(folder);
    // A table written by another program is written anew, by a writer that then takes the rows.
    if (!state.Contents && !state.ContentsWriter) {
        const TTable table = CurrentContents(folder, state);
        state.ContentsWriter = std::make_unique<TTableWriter>(table.Columns, table.Rows);
    }
    // Renaming ids must not reach the caller's data. Encoding comes before the node is written and
    // the counts change, so a message that cannot be encoded leaves those as they were, though its
    // names may already be in m_named.
    TLumMapiMessageData copy = data;
    RemapNamed(copy);
    quint32 nextSubNode = 1;
    TNodeContent content = EncodeMessage(copy, 0, nextSubNode);
    // The row shows what was written, not what was given.
    TLumMapiPropBag written = ReadPropertyContext(content);
    if (nid == 0)
        nid = m_file->NewNid(NID_TYPE_NORMAL_MESSAGE);
    else if (m_file->HasNode(nid))
        throw EMapiError(
            u"The PST file \"%1\" already has a node %2."_s.arg(m_file->FileName(), QString::number(nid)));
    m_file->WriteNode(nid, folder, content);
    // When the writer cannot take a row with this nid, the folder changes over to the whole table,
    // and later rows go there until the next Commit.
    if (!state.Contents && !state.ContentsWriter->CanAppend(nid))
        LoadContents(folder, state);
    if (state.Contents) {
        // Cells follow the columns of the table in use, which for a file from elsewhere need not
        // be the template's.
        state.Contents->Rows.append(TTableRow{nid, RowCells(state.Contents->Columns, written)});
        state.ContentsDirty = true;
    } else {
        state.ContentsWriter->Append(TTableRow{nid, RowCells(state.ContentsWriter->Columns(), written)});
    }
    state.Props.SetInt(PR_CONTENT_COUNT, state.Props.Int(PR_CONTENT_COUNT) + 1);
    if (IsUnread(written))
        state.Props.SetInt(PR_CONTENT_UNREAD, state.Props.Int(PR_CONTENT_UNREAD) + 1);
    state.PcDirty = true;
    m_dirty = true;
    return nid;
}

// Puts new content under the same nid, so references to the message still hold and the folder's
// total stays the same. Only the unread count can change.
void TPstWriter::ReplaceMessage(quint32 nid, const TLumMapiMessageData &data)
{
    const quint8 type = NidType(nid);
    if ((type != NID_TYPE_NORMAL_MESSAGE && type != NID_TYPE_ASSOC_MESSAGE) || !m_file->HasNode(nid))
        throw EMapiError(
            u"The PST file \"%1\" has no message %2."_s.arg(m_file->FileName(), QString::number(nid)));
    const quint32 folder = FolderOfMessage(nid);
    TFolderState &state = Folder(folder);
    // A writer only takes new rows, and here an existing one changes.
    LoadContents(folder, state);
    TLumMapiMessageData copy = data;
    RemapNamed(copy);
    quint32 nextSubNode = 1;
    TNodeContent content = EncodeMessage(copy, 0, nextSubNode);
    const TLumMapiPropBag written = ReadPropertyContext(content);
    m_file->WriteNode(nid, folder, content);
    for (TTableRow &row : state.Contents->Rows)
        if (row.RowId == nid) {
            // Read from the old row before it is overwritten, as the count reflects that state.
            const bool wasUnread = IsUnread(row.Props);
            row.Props = RowCells(state.Contents->Columns, written);
            // Unread to read gives -1, read to unread +1, no change 0; in the last case the
            // folder's properties need not be written.
            const qint64 delta = qint64(IsUnread(written)) - qint64(wasUnread);
            if (delta != 0) {
                state.Props.SetInt(PR_CONTENT_UNREAD,
                                   qMax<qint64>(0, state.Props.Int(PR_CONTENT_UNREAD) + delta));
                state.PcDirty = true;
            }
            break;
        }
    state.ContentsDirty = true;
    m_dirty = true;
}

// Takes out the node, its contents row and its share of the counts. The message must lie in
// `folder`, or the counts of the wrong folder would change.
void TPstWriter::DeleteMessage(quint32 folder, quint32 nid)
{
    TFolderState &state = Folder(folder);
    if (!m_file->HasNode(nid) || m_file->ParentOf(nid) != folder)
        throw EMapiError(u"The folder \"%1\" has no message %2."_s.arg(state.Props.Text(PR_DISPLAY_NAME),
                                                                       QString::number(nid)));
    LoadContents(folder, state);
    m_file->DeleteNode(nid);
    for (qsizetype i = 0; i < state.Contents->Rows.size(); ++i)
        if (state.Contents->Rows.at(i).RowId == nid) {
            // Looked at before the row is removed, since the row is what tells whether the message
            // was unread.
            if (IsUnread(state.Contents->Rows.at(i).Props))
                state.Props.SetInt(PR_CONTENT_UNREAD,
                                   qMax<qint64>(0, state.Props.Int(PR_CONTENT_UNREAD) - 1));
            state.Contents->Rows.removeAt(i);
            break;
        }
    // Held at 0 or above, in case the file's count was already too low.
    state.Props.SetInt(PR_CONTENT_COUNT, qMax<qint64>(0, state.Props.Int(PR_CONTENT_COUNT) - 1));
    state.PcDirty = true;
    state.ContentsDirty = true;
    m_dirty = true;
}

// The name-to-id map whole: entries by index, GUIDs after the two built-in sets, names as a length
// and UTF-16LE text padded to four bytes, and the hash buckets readers look names up in.
void TPstWriter::WriteNameMap()
{
    // Starts from the file's map, so properties not rebuilt below are kept. A map that cannot be
    // read is replaced by an empty one.
    TLumMapiPropBag map;
    if (m_file->HasNode(NID_NAME_TO_ID_MAP)) {
        try {
            map = ReadPropertyContext(m_file->ReadNode(NID_NAME_TO_ID_MAP));
        } catch (const EMapiError &) {
            map = TLumMapiPropBag();
        }
    }
    // Keep the GUID order of the file, so that indexes stay what they were.
    QList<QUuid> guids;
    const QByteArray oldGuids = map.Bytes(PidTagNameidStreamGuid);
    for (qsizetype at = 0; at + 16 <= oldGuids.size(); at += 16)
        guids.append(MsgFile::GuidFromBytes(oldGuids.constData() + at));
    // Zero would make the modulo below divide by zero, and the upper limit keeps the bucket ids,
    // counted up from 0x1000, at 0x1FFE or less.
    quint32 buckets = quint32(map.Int(PidTagNameidBucketCount, kNameBuckets));
    if (buckets == 0 || buckets > 0x0FFF)
        buckets = kNameBuckets;

    QByteArray entries;
    QByteArray strings;
    QMap<quint32, QByteArray> lookup;
    // Runs in order of the ids and rebuilds entries, strings and buckets from m_named.
    for (auto it = m_named.cbegin(); it != m_named.cend(); ++it) {
        const TLumMapiNamedProp &named = it.value();
        quint32 guidIndex = 0;
        if (named.Guid == PS_MAPI()) {
            guidIndex = 1;
        } else if (named.Guid == PS_PUBLIC_STRINGS()) {
            guidIndex = 2;
        } else {
            qsizetype at = guids.indexOf(named.Guid);
            if (at < 0) {
                guids.append(named.Guid);
                at = guids.size() - 1;
            }
            // 1 and 2 are the built-in sets, so the first GUID of the stream has index 3. A GUID
            // not yet listed is appended, which leaves earlier indexes alone.
            guidIndex = 3 + quint32(at);
        }
        const quint32 kind = named.IsString ? 1 : 0;
        quint32 key = named.Lid;
        if (named.IsString) {
            const QByteArray name = MsgFile::Utf16Bytes(named.Name);
            // Buckets need a number to search by, so a string name is represented there by its
            // checksum, while its entry holds an offset.
            key = MsgFile::NameIdCrc(name);
            // The offset of the name's length field, so it must be taken before the length and
            // text are appended.
            PutLe32(entries, quint32(strings.size()));
            PutLe32(strings, quint32(name.size()));
            strings += name;
            // The padding is not counted in the length: "abc" has length 6 and takes 4 + 6 bytes,
            // padded to 12.
            while (strings.size() % 4 != 0)
                strings.append('\0');
        } else {
            PutLe32(entries, named.Lid);
        }
        // The lowest bit tells string from number and the rest is the GUID index: a numeric name
        // in set 3 gives 6.
        const quint16 guidAndKind = quint16((guidIndex << 1) | kind);
        // Counted from the first named id: 0x8001 is index 1.
        const quint16 index = quint16(it.key() - 0x8000);
        PutLe16(entries, guidAndKind);
        PutLe16(entries, index);
        // In a new store, name 0x8580 with GUID index 3 gives 0x8580 ^ 6 = 34182, and 34182 % 251
        // = 46, so it goes to property 0x102E. Names that meet in a bucket follow each other as
        // records of eight bytes.
        QByteArray &bucket = lookup[(key ^ ((guidIndex << 1) | kind)) % buckets];
        PutLe32(bucket, key);
        PutLe16(bucket, guidAndKind);
        PutLe16(bucket, index);
    }
    QByteArray guidBytes;
    for (const QUuid &guid : std::as_const(guids))
        guidBytes += MsgFile::GuidToBytes(guid);

    map.SetInt(PidTagNameidBucketCount, buckets);
    map.SetBytes(PidTagNameidStreamGuid, guidBytes);
    map.SetBytes(PidTagNameidStreamEntry, entries);
    map.SetBytes(PidTagNameidStreamString, strings);
    // Visits empty buckets as well, because the file's map may still hold an old value there.
    for (quint32 b = 0; b < buckets; ++b) {
        const QByteArray bucket = lookup.value(b);
        if (bucket.isEmpty())
            map.Remove(quint16(PidTagNameidBucketBase + b));
        else
            map.SetBytes(quint16(PidTagNameidBucketBase + b), bucket);
    }
    m_file->WriteNode(NID_NAME_TO_ID_MAP, 0, BuildPropertyContext(map));
}

// Stores the folder's properties and refreshes its row in the parent's table, which stays in
// memory and is marked for Commit's second pass.
void TPstWriter::WriteFolderPc(quint32 nid, TFolderState &state)
{
    m_file->WriteNode(nid, m_file->ParentOf(nid), BuildPropertyContext(state.Props));
    state.PcDirty = false;
    // The parent's hierarchy row shows the folder's counts too.
    const quint32 parent = m_file->ParentOf(nid);
    // The root is its own parent, and parent 0 means none; neither has a row to refresh.
    if (parent == nid || parent == 0)
        return;
    TFolderState &parentState = Folder(parent);
    if (!parentState.Hierarchy)
        parentState.Hierarchy
            = LoadTable(*m_file, MakeNid(NID_TYPE_HIERARCHY_TABLE, NidIndex(parent)), m_hierarchyColumns);
    for (TTableRow &row : parentState.Hierarchy->Rows)
        if (row.RowId == nid) {
            row.Props = RowCells(parentState.Hierarchy->Columns, state.Props);
            parentState.HierarchyDirty = true;
            return;
        }
    // Reached when the parent's table has no row for the folder; it gets one.
    parentState.Hierarchy->Rows.append(TTableRow{nid, RowCells(parentState.Hierarchy->Columns, state.Props)});
    parentState.HierarchyDirty = true;
}

void TPstWriter::Commit()
{
    if (!m_dirty && !m_namedDirty)
        return;
    // Folder properties first: they change the parents' hierarchy rows.
    for (auto &[nid, state] : m_folders)
        if (state.PcDirty)
            WriteFolderPc(nid, state);
    // A second pass, since the first may have changed the hierarchy of a folder already visited.
    for (auto &[nid, state] : m_folders) {
        const quint32 index = NidIndex(nid);
        if (state.HierarchyDirty && state.Hierarchy) {
            m_file->WriteNode(MakeNid(NID_TYPE_HIERARCHY_TABLE, index), 0,
                              BuildTableContext(*state.Hierarchy));
            state.HierarchyDirty = false;
        }
        if (state.Contents) {
            if (state.ContentsDirty) {
                // Made from the complete rows, it replaces the table and then stays, so that later
                // messages can be appended to it.
                state.ContentsWriter
                    = std::make_unique<TTableWriter>(state.Contents->Columns, state.Contents->Rows);
                state.ContentsWriter->Write(*m_file, MakeNid(NID_TYPE_CONTENTS_TABLE, index));
                state.ContentsDirty = false;
            }
            // Dropped even when unchanged, to free the rows; later reads take the table from the
            // file.
            state.Contents.reset();
        } else if (state.ContentsWriter && state.ContentsWriter->HasUnwritten()) {
            state.ContentsWriter->Write(*m_file, MakeNid(NID_TYPE_CONTENTS_TABLE, index));
        }
    }
    if (m_namedDirty) {
        WriteNameMap();
        m_namedDirty = false;
    }
    // After the nodes and the name map, so that this commit takes them in together.
    m_file->Commit();
    // Reached only on success: after an error m_dirty stays as it was.
    m_dirty = false;
}

} // namespace Lum::Pst
