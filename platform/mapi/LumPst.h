#pragma once

// Writing Unicode PST files, in the three layers of the file format:
//   - the node and block layer (TPstFile): header, allocation maps, the node and block B-trees,
//     data blocks, data trees and sub-node trees, encoded as the file asks;
//   - heap-on-node, B-tree-on-heap, property contexts and table contexts (Build/Read functions
//     below), which turn property bags and tables into a node's bytes and back;
//   - the messaging layer (TPstWriter in LumPstWriter.h): store, folders, messages.
//
// The same layers also read Unicode PST files for display (TPstFile::OpenForReading and the entry
// readers below, used by LumMapiPstRead.cpp); other PST files are read through libpff
// (LumMapiPst.cpp). Failures raise EMapiError with a text for the user.

#include "LumMapi.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace Lum::Pst {

// Node id types (the low five bits of a node id).
enum TNidType : quint8
{
    NID_TYPE_HID = 0x00,
    NID_TYPE_INTERNAL = 0x01,
    NID_TYPE_NORMAL_FOLDER = 0x02,
    NID_TYPE_SEARCH_FOLDER = 0x03,
    NID_TYPE_NORMAL_MESSAGE = 0x04,
    NID_TYPE_ATTACHMENT = 0x05,
    NID_TYPE_SEARCH_UPDATE_QUEUE = 0x06,
    NID_TYPE_SEARCH_CRITERIA_OBJECT = 0x07,
    NID_TYPE_ASSOC_MESSAGE = 0x08,
    NID_TYPE_CONTENTS_TABLE_INDEX = 0x0A,
    NID_TYPE_RECEIVE_FOLDER_TABLE = 0x0B,
    NID_TYPE_OUTGOING_QUEUE_TABLE = 0x0C,
    NID_TYPE_HIERARCHY_TABLE = 0x0D,
    NID_TYPE_CONTENTS_TABLE = 0x0E,
    NID_TYPE_ASSOC_CONTENTS_TABLE = 0x0F,
    NID_TYPE_SEARCH_CONTENTS_TABLE = 0x10,
    NID_TYPE_ATTACHMENT_TABLE = 0x11,
    NID_TYPE_RECIPIENT_TABLE = 0x12,
    NID_TYPE_SEARCH_TABLE_INDEX = 0x13,
    NID_TYPE_LTP = 0x1F,
};

constexpr quint32 MakeNid(quint8 type, quint32 index)
{
    return (index << 5) | type;
}
constexpr quint8 NidType(quint32 nid)
{
    return quint8(nid & 0x1F);
}
constexpr quint32 NidIndex(quint32 nid)
{
    return nid >> 5;
}

// The most data one block holds (8 KB less the block trailer).
constexpr int kMaxBlockData = 8176;

// A node's content: its data stream, cut into the data blocks it is stored in (every block but
// the last holds kMaxBlockData bytes unless the layer above cut it otherwise, as heaps do), and
// its sub-nodes, which have content of their own.
struct TNodeContent
{
    QList<QByteArray> Blocks;
    std::map<quint32, TNodeContent> SubNodes;

    qint64 DataSize() const;
    QByteArray Data() const; // the blocks joined
    bool operator==(const TNodeContent &other) const = default;
};

// Where a node's bytes are, for reading a large node a block at a time: the ids of its data
// blocks in order, and the same for each of its sub-nodes.
struct TNodeMap
{
    QList<quint64> Blocks;
    std::map<quint32, TNodeMap> SubNodes;
};

// A data block of a node written again (TPstFile::WriteNode with blocks): one the node's previous
// version holds, kept as it is (Bid set), or new bytes (Bid 0). Writing turns new blocks into kept
// ones: their ids and sizes filled in, their bytes dropped.
struct TBlockRef
{
    quint64 Bid = 0;
    qint32 Size = 0;
    QByteArray Data;
};

// A PST file opened for adding, or created. Not shared between threads.
//
// Changes (WriteNode, DeleteNode, NewNid) stay invisible in the file until Commit: new blocks and
// B-tree pages go to space the last committed header does not use, and the header, which points
// to the new B-tree roots, is written last, after the data is synced. A run that dies before
// Commit leaves the file as the last Commit left it (at most with unused space).
class TPstFile
{
public:
    ~TPstFile();
    TPstFile(const TPstFile &) = delete;
    TPstFile &operator=(const TPstFile &) = delete;

    // Opens an existing Unicode PST for adding. Raises EMapiError naming the file when it cannot
    // be opened for writing, is an ANSI PST ("... is an ANSI PST file; only Unicode PST files can
    // be added to."), or its header or B-trees are damaged.
    static std::unique_ptr<TPstFile> Open(const QString &fileName);
    // Opens an existing Unicode PST for reading only: no write access, no lock, nothing written.
    // Only the header and the node B-tree are read through (checked for loops and order); block
    // B-tree pages and blocks are read and checked when a node needs them. As other readers do,
    // the trailers of pages and blocks are passed over (checksums, signatures, ids): a page is
    // taken for its type and entries, a block for the place and size the block B-tree gives, and
    // what they hold is checked as it is read. A sub-node holding a value (NID_TYPE_LTP) that
    // cannot be read is left out of ReadNode's content, as a value without bytes; other damage
    // raises EMapiError. Writes raise EMapiError.
    static std::unique_ptr<TPstFile> OpenForReading(const QString &fileName);
    // Creates a new, empty Unicode PST (no nodes yet), committed at once. Raises EMapiError when
    // the file exists or cannot be made. `cryptMethod`: 0 none, 1 permutation (Outlook's default).
    static std::unique_ptr<TPstFile> Create(const QString &fileName, quint8 cryptMethod = 1);

    QString FileName() const;
    quint8 CryptMethod() const;

    // The node B-tree as of now (committed state plus this transaction's changes).
    bool HasNode(quint32 nid) const;
    // The parent node id the node B-tree holds for a node (0 when none); EMapiError if missing.
    quint32 ParentOf(quint32 nid) const;
    // Every node id, ascending.
    QList<quint32> Nodes() const;
    // Every node id with its parent's, ascending.
    std::vector<std::pair<quint32, quint32>> NodeParents() const;

    // Reads a node's data and sub-nodes (decoded). Raises EMapiError for a missing node or a
    // damaged block (bad CRC, signature, size, loop). `valuesOnly`: of the sub-nodes, only those
    // holding the node's own large values (NID_TYPE_LTP), not its tables, attachments or objects.
    TNodeContent ReadNode(quint32 nid, bool valuesOnly = false);
    // The same with a choice of sub-nodes: those `wanted` accepts (each read whole), and the
    // node's own data only when `withData`.
    TNodeContent ReadNode(quint32 nid, const std::function<bool(quint32 subNid)> &wanted, bool withData);
    // A node's data alone: its sub-node tree is not read.
    TNodeContent ReadNodeData(quint32 nid);
    // A node's map: its data tree and sub-node trees read and checked as ReadNode checks them,
    // its data blocks not read. ReadBlock then reads one of them (decoded).
    TNodeMap MapNode(quint32 nid);
    QByteArray ReadBlock(quint64 bid);

    // Stores a node (new or replacing one); blocks larger than kMaxBlockData raise EMapiError.
    void WriteNode(quint32 nid, quint32 parentNid, const TNodeContent &content);
    // Stores a node again, keeping the blocks of its previous version that did not change: data
    // blocks, and sub-nodes of data blocks only. EMapiError when a kept block is not the node's.
    void WriteNode(quint32 nid, quint32 parentNid, QList<TBlockRef> &blocks,
                   std::map<quint32, QList<TBlockRef>> &subNodes);
    void DeleteNode(quint32 nid);
    // A node id of a type no node of the file has used yet (the header's counters).
    quint32 NewNid(quint8 type);

    // Bytes of new blocks waiting for Commit, which holds them in memory until then.
    qint64 PendingBytes() const;

    // Makes every change since the last Commit durable and visible, as described above.
    void Commit();
    // Drops the changes since the last Commit.
    void Rollback();

    struct TImpl;

private:
    explicit TPstFile(std::unique_ptr<TImpl> impl);
    std::unique_ptr<TImpl> d;
};

// ---- Heap-on-node, B-tree-on-heap, property contexts, table contexts ----

// A property context (a store, folder, message or attachment object). PT_OBJECT properties of the
// bag (an embedded message, PR_ATTACH_DATA_OBJ) take their sub-node from `objects`, by property
// id. Values too large for the heap go to sub-nodes. Text is written as PT_UNICODE, except
// PT_STRING8 values, kept as they are.
//
// Sub-nodes made here are numbered from `*nextSubNodeIndex` (advanced), else from 1. A message's
// objects share one counter: readers look sub-nodes up in one list per message, nested ones too.
TNodeContent BuildPropertyContext(const TLumMapiPropBag &props, const std::map<quint16, TNodeContent> &objects = {},
                                  quint32 *nextSubNodeIndex = nullptr);
// Reads one back. `objects` (when given) receives, per PT_OBJECT property id, the node id of its
// sub-node in `content`. Raises EMapiError when the content is not a property context or damaged.
TLumMapiPropBag ReadPropertyContext(const TNodeContent &content,
                                    std::map<quint16, quint32> *objects = nullptr);

struct TTableRow
{
    quint32 RowId = 0; // the node id the row stands for (dwRowID)
    TLumMapiPropBag Props;
};

struct TTable
{
    // Column tags (id and type), without the row-id and row-version columns every table has.
    QList<quint32> Columns;
    QList<TTableRow> Rows;
};

// A table context with those columns and rows; a row's property missing or of another type than
// its column leaves the cell empty. Rows are kept in the given order.
TNodeContent BuildTableContext(const TTable &table, quint32 *nextSubNodeIndex = nullptr);
// Raises EMapiError when the content is not a table context or damaged.
TTable ReadTableContext(const TNodeContent &content);

// ---- Reading entries as readers of other programs' files see them ----

// A property as stored: its id, its type and its bytes, not yet typed. A value kept outside the
// entry (in the heap or in a sub-node) whose bytes cannot be found has none, as has one stored as
// none (a reference of 0). Inline values keep their width: 1 byte for PT_BOOLEAN, 2 for PT_I2,
// 4 for PT_LONG, PT_R4 and PT_ERROR, 8 for the 8-byte types a table cell holds.
struct TRawProp
{
    quint16 Id = 0;
    quint16 Type = 0;
    QByteArray Data;
};

// Every entry of a property context, in the order of its B-tree. `missing` (when given)
// receives the sub-nodes values refer to that `content` lacks (read without them, say). Raises
// EMapiError when the context is damaged or an entry has a type no reader takes.
QList<TRawProp> ReadPropertyEntries(const TNodeContent &content, QList<quint32> *missing = nullptr);

// A table context read as the readers of PST files read it: one set of entries per record of its
// row index, in the index's order, each holding every column (its cell set or not) in the order
// of the columns' existence bits. A record whose row lies outside the rows gives an empty set,
// and so do the sets past the records up to the highest row read. What it reads must outlive it.
class TTableReader
{
public:
    // Reads the header and the row index and checks every row; raises EMapiError where such
    // readers refuse the whole table (a damaged header, a row whose id is not its record's, a
    // column of an unknown type or size, ...).
    explicit TTableReader(const TNodeContent &content);
    // The same for a table node of a file, whose blocks are read when needed and a few at a time
    // held: a table of any size takes little memory.
    TTableReader(TPstFile &file, quint32 nid);
    ~TTableReader();
    TTableReader(const TTableReader &) = delete;
    TTableReader &operator=(const TTableReader &) = delete;

    qsizetype SetCount() const;
    QList<TRawProp> Set(qsizetype index) const;
    // The set's PidTagLtpRowId (its first such PT_LONG entry); none when it has none.
    std::optional<quint32> RowId(qsizetype index) const;

private:
    struct TImpl;
    std::unique_ptr<TImpl> d;
};

// A table context that grows by rows, as a folder's contents table does: each Write rewrites only
// the blocks that changed since the last one, so that adding rows costs what they hold, not what
// the table holds, and the rows written stay in the file, not in memory.
class TTableWriter
{
public:
    // A table of those columns holding `rows` (in that order; EMapiError for two of one id).
    explicit TTableWriter(const QList<quint32> &columns, const QList<TTableRow> &rows = {});
    ~TTableWriter();
    TTableWriter(const TTableWriter &) = delete;
    TTableWriter &operator=(const TTableWriter &) = delete;

    const QList<quint32> &Columns() const;
    // Whether Append takes a row of that id: ids grow from row to row.
    bool CanAppend(quint32 rowId) const;
    void Append(const TTableRow &row);
    // Whether rows came since the last Write.
    bool HasUnwritten() const;
    // Writes the table as node `nid` (parent 0). Between two Writes nothing else may write that
    // node: the next Write keeps blocks of this one.
    void Write(TPstFile &file, quint32 nid);

private:
    struct TImpl;
    std::unique_ptr<TImpl> d;
};

} // namespace Lum::Pst
