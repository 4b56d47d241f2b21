// Heap-on-node, B-tree-on-heap, property contexts and table contexts: a node's bytes built from
// property bags and tables, and read back. Readers check every offset and size against the
// bytes they hold, since they also read files other programs wrote.

#include "LumMsgFile_p.h"
#include "LumPst.h"

#include <QUuid>
#include <QtEndian>

#include <algorithm>
#include <cstring>
#include <functional>
#include <set>
#include <vector>

namespace Lum::Pst {

namespace {

using namespace Mapi;

// The largest heap item; larger values go to sub-nodes.
constexpr int kMaxHeapItem = 3580;
// hidIndex has 11 bits, hidBlockIndex 16.
constexpr int kMaxItemsPerBlock = 2047;
constexpr int kMaxHeapBlocks = 0xFFFF;
// A heap block's header size depends on its index. The first block's 12 bytes are the page map
// offset (2), two signature bytes, the user root (4) and eight 4-bit fill levels (4). A plain
// block has the 2-byte offset alone. A bitmap block adds 128 fill levels to it: 2 + 64 = 66.
constexpr int kHnHdrSize = 12;
constexpr int kHnPageHdrSize = 2;
constexpr int kHnBitmapHdrSize = 66;
constexpr quint8 kHnSig = 0xEC;
constexpr quint8 kBthType = 0xB5;
constexpr quint8 kPcSig = 0xBC;
constexpr quint8 kTcSig = 0x7C;
// Deeper B-trees than this cannot come from a heap a node holds; they are damage.
constexpr int kMaxBthLevels = 8;
constexpr quint32 kTagRowId = 0x67F20003;
constexpr quint32 kTagRowVer = 0x67F30003;
// The fixed part of the table header as Info writes it: signature and column count (2), four row
// offsets (8), the row index id (4), the rows' id (4) and a zero word (4), 22 bytes in all. A
// column description is tag (4), offset (2), size (1) and bit (1).
constexpr int kTcInfoSize = 22;
constexpr int kTcColDescSize = 8;

// Being noreturn, it lets the checks below stand as plain ifs: the code after one may rely on the
// condition having held.
[[noreturn]] void Damaged(const QString &what)
{
    throw EMapiError(QStringLiteral("The PST node is damaged: %1.").arg(what));
}

void PutU8(QByteArray &out, quint8 v)
{
    out.append(char(v));
}
void PutU16(QByteArray &out, quint16 v)
{
    char b[2];
    qToLittleEndian<quint16>(v, b);
    out.append(b, 2);
}
void PutU32(QByteArray &out, quint32 v)
{
    char b[4];
    qToLittleEndian<quint32>(v, b);
    out.append(b, 4);
}
void PutU64(QByteArray &out, quint64 v)
{
    char b[8];
    qToLittleEndian<quint64>(v, b);
    out.append(b, 8);
}
// The readers take unaligned addresses and do no bounds check: the caller must have made sure that
// the bytes are there.
quint16 GetU16(const char *p)
{
    return qFromLittleEndian<quint16>(p);
}
quint32 GetU32(const char *p)
{
    return qFromLittleEndian<quint32>(p);
}
quint64 GetU64(const char *p)
{
    return qFromLittleEndian<quint64>(p);
}

QByteArray JoinBlocks(const TNodeContent &content)
{
    QByteArray out;
    for (const QByteArray &block : content.Blocks)
        out.append(block);
    return out;
}

// Blocks 8, 136, 264 and so on, 128 apart, carry the fill levels of the 128 blocks that start with
// themselves; block 0 covers blocks 0 to 7. Writing and reading both take the header size from
// here, so an item's offsets depend on the index of its block.
int HeapHeaderSize(int blockIndex)
{
    if (blockIndex == 0)
        return kHnHdrSize;
    if (blockIndex >= 8 && (blockIndex - 8) % 128 == 0)
        return kHnBitmapHdrSize;
    return kHnPageHdrSize;
}

// `itemIndex` counts from 1, and the low five bits stay 0, which is NID_TYPE_HID: that tells a
// heap id from a sub-node id. Item 3 of block 2 is 0x00020060. Since both parts cannot be 0 for a
// real item, 0 is free to mean "no value".
quint32 MakeHid(int blockIndex, int itemIndex)
{
    return (quint32(blockIndex) << 16) | (quint32(itemIndex) << 5);
}

// Turns free bytes into a 4-bit level, where a higher level means a fuller block: the index of the
// first threshold reached. 3000 free bytes miss 3584 but reach 2560, so the level is 1; fewer than
// 8 give 15.
quint8 FillLevel(int freeBytes)
{
    static const int kAtLeast[]
        = {3584, 2560, 2048, 1792, 1536, 1280, 1024, 768, 512, 256, 128, 64, 32, 16, 8};
    for (int level = 0; level < 15; ++level)
        if (freeBytes >= kAtLeast[level])
            return quint8(level);
    return 15;
}

// ---- Heap-on-node ----

int Even(int n)
{
    // Rounds up to an even number (13 becomes 14), so that the page map and its 16-bit words start
    // at an even offset.
    return (n + 1) & ~1;
}

// The bytes a heap block takes with `items` items of `used` bytes: header, items, page map.
int HeapBlockSize(int b, int items, int used)
{
    // After the padded items come two 16-bit words and one offset more than there are items, as
    // the last one marks the end. Block 1 with 3 items of 101 bytes together takes Even(2 + 101) =
    // 104, plus 4, plus 2 * 4: 116 bytes. Both heap writers decide by this figure what fits, so it
    // must match what HeapBlockBytes writes.
    return Even(HeapHeaderSize(b) + used) + 4 + 2 * (items + 1);
}

// One heap block; `levelOf` gives the fill level of any block of the heap, for the headers that
// hold them (the first block's and every bitmap block's).
QByteArray HeapBlockBytes(int b, const QList<QByteArray> &items, int used, int blockCount, quint8 clientSig,
                          quint32 hidUserRoot, const std::function<quint8(int)> &levelOf)
{
    // Packs two levels into a byte, the lower block index in the low four bits: levels 3 and 15
    // for blocks 0 and 1 give 0xF3. Places past the heap's last block stay 0.
    auto fillLevels = [&](int first, int n) {
        QByteArray out(n / 2, '\0');
        for (int i = 0; i < n && first + i < blockCount; ++i)
            out[i / 2] = char(quint8(out[i / 2]) | (levelOf(first + i) << (4 * (i % 2))));
        return out;
    };
    const int header = HeapHeaderSize(b);
    const int pageMap = Even(header + used);
    QByteArray out;
    out.reserve(HeapBlockSize(b, int(items.size()), used));
    // The block starts with the offset of its page map, worked out beforehand from `used`. `used`
    // must therefore be the exact sum of the item sizes, or the padding below would not end where
    // this points.
    PutU16(out, quint16(pageMap));
    if (b == 0) {
        PutU8(out, kHnSig);
        PutU8(out, clientSig);
        PutU32(out, hidUserRoot);
        out.append(fillLevels(0, 8));
    } else if (header == kHnBitmapHdrSize) {
        out.append(fillLevels(b, 128));
    }
    // Item i (from 1) runs from offsets[i - 1] to offsets[i]. The list starts with the end of the
    // header and gets the end of each item, so an empty item is two equal offsets and needs no
    // length field.
    QList<quint16> offsets{quint16(header)};
    for (const QByteArray &item : items) {
        out.append(item);
        offsets.append(quint16(out.size()));
    }
    out.append(QByteArray(pageMap - out.size(), '\0'));
    PutU16(out, quint16(items.size()));
    // A second word of the page map, left 0. PageMapOf passes over it: the offsets start 4 bytes
    // after the page map does.
    PutU16(out, 0);
    for (quint16 offset : std::as_const(offsets))
        PutU16(out, offset);
    Q_ASSERT(out.size() <= kMaxBlockData);
    return out;
}

// Collects heap items in memory and turns them into block bytes at the end. An item keeps its
// block and number once placed, so the id Alloc returns can be stored in other items at once;
// items whose content depends on later ids are placed first at their final size and filled in
// through Replace.
class THeapWriter
{
public:
    // First fit: takes the first block with room, else opens a new one. The item must not exceed
    // kMaxHeapItem; larger values belong in a sub-node. An item of 3580 bytes fits a new block of
    // any kind: with the 66-byte header it makes 3646 + 4 + 4 = 3654 bytes of 8176.
    quint32 Alloc(const QByteArray &item)
    {
        Q_ASSERT(item.size() <= kMaxHeapItem);
        // m_firstOpen moves on only when the block it names is full, so that a full block further
        // on does not hide an earlier one that still has room for small items.
        for (int b = m_firstOpen; b < int(m_blocks.size()); ++b) {
            if (Fits(b, int(item.size())))
                return Append(b, item);
            // A block with less room than the smallest item is closed for good.
            if (!Fits(b, 0) && b == m_firstOpen)
                ++m_firstOpen;
        }
        // The block index takes the upper 16 bits of a heap id, so the heap cannot grow without
        // end. The check comes before the new block is made and leaves the heap as it was.
        if (m_blocks.size() >= kMaxHeapBlocks)
            throw EMapiError(QStringLiteral("The data is too large for one PST node."));
        m_blocks.emplace_back();
        return Append(int(m_blocks.size()) - 1, item);
    }

    // Replaces an item by one of the same size (headers written before what they point to).
    void Replace(quint32 hid, const QByteArray &item)
    {
        // Takes the id apart again: the block from the upper 16 bits, the item number from the 11
        // bits above the type, less 1 because item numbers start at 1. The size must stay the
        // same, as Used and the offsets of later items rest on it.
        QByteArray &old = m_blocks[hid >> 16].Items[((hid >> 5) & 0x7FF) - 1];
        Q_ASSERT(old.size() == item.size());
        old = item;
    }

    // Works out the levels of all blocks before writing the first, since block 0's header holds
    // the levels of blocks 1 to 7, which come after it. `hidUserRoot` is the item a reader starts
    // from. A heap without items gives no blocks; the builders here place a header item first.
    QList<QByteArray> Finish(quint8 clientSig, quint32 hidUserRoot) const
    {
        const int count = int(m_blocks.size());
        std::vector<quint8> levels(count);
        for (int b = 0; b < count; ++b)
            levels[b] = FillLevel(kMaxBlockData - BlockSize(b, 0, 0));
        QList<QByteArray> blocks;
        blocks.reserve(count);
        for (int b = 0; b < count; ++b)
            blocks.append(HeapBlockBytes(b, m_blocks[b].Items, m_blocks[b].Used, count, clientSig,
                                         hidUserRoot, [&](int i) { return levels[i]; }));
        return blocks;
    }

private:
    struct TBlock
    {
        QList<QByteArray> Items;
        // The sum of the item sizes alone; header, padding and page map are added by
        // HeapBlockSize.
        int Used = 0;
    };

    // The block's size if `extraItems` more items of `extraBytes` bytes together were in it; with
    // zeros, its size as it is.
    int BlockSize(int b, int extraItems, int extraBytes) const
    {
        const TBlock &block = m_blocks[b];
        return HeapBlockSize(b, int(block.Items.size()) + extraItems, block.Used + extraBytes);
    }

    // Two limits apply: many tiny items run out of item numbers (2047) before they run out of
    // bytes. The size test counts the new item's offset in the page map as well as its bytes.
    bool Fits(int b, int size) const
    {
        return m_blocks[b].Items.size() < kMaxItemsPerBlock && BlockSize(b, 1, size) <= kMaxBlockData;
    }

    quint32 Append(int b, const QByteArray &item)
    {
        TBlock &block = m_blocks[b];
        block.Items.append(item);
        block.Used += int(item.size());
        // The item is already in the list, so the list's size is its number counted from 1.
        return MakeHid(b, int(block.Items.size()));
    }

    std::vector<TBlock> m_blocks;
    // No block before this one can take even an empty item, so Alloc does not look at them.
    int m_firstOpen = 0;
};

// The item offsets of heap block `b` (its page map), checked against the block.
QList<quint16> PageMapOf(const QByteArray &block, int b)
{
    // Gives one offset more than the block has items. The header size comes from the block's
    // index, as when writing, so the blocks must be passed with their true position in the heap.
    const int header = HeapHeaderSize(b);
    if (block.size() < header)
        Damaged(QStringLiteral("a heap block is truncated"));
    // Held as int, so that the sums compared with the block size below cannot wrap around as
    // 16-bit values would.
    const int ibHnpm = GetU16(block.constData());
    if (ibHnpm < header || ibHnpm + 4 > block.size())
        Damaged(QStringLiteral("a heap page map is out of range"));
    const int cAlloc = GetU16(block.constData() + ibHnpm);
    if (cAlloc > kMaxItemsPerBlock || ibHnpm + 4 + 2 * (cAlloc + 1) > block.size())
        Damaged(QStringLiteral("a heap page map is truncated"));
    QList<quint16> offsets;
    offsets.reserve(cAlloc + 1);
    // Offsets must not fall, must not reach into the header and must not pass the page map. With
    // that checked here, the item readers can take the difference of two neighbours as a length
    // without testing it again.
    int previous = header;
    for (int i = 0; i <= cAlloc; ++i) {
        const int offset = GetU16(block.constData() + ibHnpm + 4 + 2 * i);
        if (offset < previous || offset > ibHnpm)
            Damaged(QStringLiteral("a heap allocation is out of range"));
        offsets.append(quint16(offset));
        previous = offset;
    }
    return offsets;
}

class THeapReader
{
public:
    // Keeps a reference to the content's blocks, so `content` must outlive the reader. The page
    // maps of all blocks are checked here, so a damaged block is refused even if no value lies in
    // it. A wrong client signature gets a message of its own: the node may be sound but of another
    // kind, a table where a property context was asked for.
    THeapReader(const TNodeContent &content, quint8 clientSig, const char *what)
        : m_blocks(content.Blocks)
    {
        if (m_blocks.isEmpty() || m_blocks.first().size() < kHnHdrSize)
            Damaged(QStringLiteral("the heap is missing"));
        const QByteArray &first = m_blocks.first();
        if (quint8(first[2]) != kHnSig)
            Damaged(QStringLiteral("bad heap signature"));
        if (quint8(first[3]) != clientSig)
            throw EMapiError(QStringLiteral("The PST node is not a %1.").arg(QLatin1StringView(what)));
        m_userRoot = GetU32(first.constData() + 4);
        m_maps.resize(m_blocks.size());
        for (int b = 0; b < m_blocks.size(); ++b)
            ParsePageMap(b);
    }

    quint32 UserRoot() const { return m_userRoot; }

    // The strict form, for ids that must be there: a sub-node id or an item the heap lacks raises.
    // Where a missing value is to be passed over, TryItem is used instead.
    QByteArray Item(quint32 hid) const
    {
        if ((hid & 0x1F) != NID_TYPE_HID)
            Damaged(QStringLiteral("a heap id has the wrong type"));
        QByteArray item;
        if (!TryItem(hid, item))
            Damaged(QStringLiteral("a heap id is out of range"));
        return item;
    }

    // The item of a heap id whose type bits are not looked at; false when the heap has none.
    bool TryItem(quint32 hid, QByteArray &item) const
    {
        const int b = int(hid >> 16);
        // A block of n items has n + 1 offsets, so numbers 1 to n pass and n + 1 does not. An id
        // of 0 has item number 0 and is refused too. On failure `item` is left untouched, which
        // ReadPropertyEntries relies on.
        const int index = int((hid >> 5) & 0x7FF);
        if (b >= m_blocks.size() || index < 1 || index >= m_maps[b].size())
            return false;
        const quint16 from = m_maps[b][index - 1];
        item = m_blocks[b].mid(from, m_maps[b][index] - from);
        return true;
    }

private:
    void ParsePageMap(int b) { m_maps[b] = PageMapOf(m_blocks[b], b); }

    const QList<QByteArray> &m_blocks;
    std::vector<QList<quint16>> m_maps;
    quint32 m_userRoot = 0;
};

// ---- B-tree-on-heap ----

QByteArray BthHeader(int cbKey, int cbEnt, int levels, quint32 root)
{
    // Eight bytes, the size AllocBthHeader reserves, as Replace and Fill need items of equal size.
    // The entry size is that of the leaves; entries of upper levels are the key and a 4-byte heap
    // id, whatever `cbEnt` says.
    QByteArray header;
    PutU8(header, kBthType);
    PutU8(header, quint8(cbKey));
    PutU8(header, quint8(cbEnt));
    PutU8(header, quint8(levels));
    PutU32(header, root);
    return header;
}

// Records are key and data, sorted by key; `headerHid` is an 8-byte item allocated for the
// header before the records' values, so that it comes first, as other writers place it.
void WriteBth(THeapWriter &heap, quint32 headerHid, int cbKey, int cbEnt,
              const std::vector<QByteArray> &records)
{
    // Without records the header keeps root 0 and level count 0, which ForEachBthRecord takes for
    // an empty tree.
    quint32 root = 0;
    int levels = 0;
    if (!records.empty()) {
        std::vector<QByteArray> level = records;
        int entrySize = cbKey + cbEnt;
        // Builds the tree from the leaves up: cuts a level into items, gathers one parent entry
        // per item and repeats until one item is left, the root. 1000 property records of 8 bytes
        // make leaves of 447, 447 and 106 records; their three 6-byte parent entries fit one item,
        // so the root lies at level 1.
        while (true) {
            const size_t perItem = size_t(kMaxHeapItem / entrySize);
            std::vector<QByteArray> parents;
            for (size_t i = 0; i < level.size(); i += perItem) {
                QByteArray item;
                const size_t end = std::min(level.size(), i + perItem);
                for (size_t j = i; j < end; ++j)
                    item.append(level[j]);
                // A parent entry is the first key of its child and the child's heap id. The
                // records must come in sorted, as nothing here sorts them and a search follows
                // these keys.
                QByteArray parent = level[i].left(cbKey);
                PutU32(parent, heap.Alloc(item));
                parents.push_back(parent);
            }
            if (parents.size() == 1) {
                root = GetU32(parents.front().constData() + cbKey);
                break;
            }
            level = std::move(parents);
            entrySize = cbKey + 4;
            ++levels;
        }
    }
    // The header can be filled in only now, when the root and the depth are known.
    heap.Replace(headerHid, BthHeader(cbKey, cbEnt, levels, root));
}

// Reserves the header's place; WriteBth fills it in. Its id is valid at once, so the heap's user
// root or a table header may name it.
quint32 AllocBthHeader(THeapWriter &heap)
{
    return heap.Alloc(QByteArray(8, '\0'));
}

// Hands each record of a B-tree to `record` (key then data, cbKey + cbEnt bytes), in tree order.
template<typename THeap, typename F>
void ForEachBthRecord(const THeap &heap, quint32 headerHid, int cbKey, int cbEnt, F &&record)
{
    // Readers take the first 8 bytes of a larger item.
    const QByteArray header = heap.Item(headerHid);
    // The template takes both heap readers of this file, as it needs no more than their Item. The
    // key and entry sizes must be the ones the caller expects, because the callback reads fields
    // at fixed places in the record.
    if (header.size() < 8 || quint8(header[0]) != kBthType)
        Damaged(QStringLiteral("bad B-tree header"));
    if (quint8(header[1]) != cbKey || quint8(header[2]) != cbEnt)
        Damaged(QStringLiteral("unexpected B-tree key or record size"));
    const int levels = quint8(header[3]);
    if (levels > kMaxBthLevels)
        Damaged(QStringLiteral("absurd B-tree depth"));
    const quint32 root = GetU32(header.constData() + 4);
    if (root == 0)
        return;
    // Each item is read once: a tree shares no item, so a second visit is a loop or damage.
    std::set<quint32> seen;
    struct TStep
    {
        quint32 Hid;
        int Level;
    };
    // Walks the tree depth first with a stack of its own rather than by recursion. The level
    // counts down from the header's value, so it is the level, not the item, that tells an index
    // item from a leaf. Together with `seen`, this makes the walk end on any input.
    std::vector<TStep> stack{{root, levels}};
    while (!stack.empty()) {
        const TStep step = stack.back();
        stack.pop_back();
        if (!seen.insert(step.Hid).second)
            Damaged(QStringLiteral("a B-tree refers to one item twice"));
        const QByteArray item = heap.Item(step.Hid);
        // An index entry is key and heap id, a leaf record key and data. An item whose size is not
        // a whole number of them is refused, so the loops below stay inside it; an empty item
        // gives no records.
        const int entrySize = step.Level > 0 ? cbKey + 4 : cbKey + cbEnt;
        if (item.size() % entrySize != 0)
            Damaged(QStringLiteral("a B-tree item has a partial record"));
        const int n = int(item.size() / entrySize);
        if (step.Level > 0) {
            // Pushed in reverse so that children are read in key order.
            for (int i = n - 1; i >= 0; --i)
                stack.push_back({GetU32(item.constData() + i * entrySize + cbKey), step.Level - 1});
        } else {
            // The pointer handed out lies in `item` and is good only during the call: callbacks
            // copy what they keep.
            for (int i = 0; i < n; ++i)
                record(item.constData() + i * entrySize);
        }
    }
}

// The records of a B-tree, in tree order; each is key then data.
std::vector<QByteArray> ReadBth(const THeapReader &heap, quint32 headerHid, int cbKey, int cbEnt)
{
    std::vector<QByteArray> records;
    // Each record is copied, since the item it lies in is gone when the walk moves on.
    ForEachBthRecord(heap, headerHid, cbKey, cbEnt,
                     [&](const char *record) { records.emplace_back(record, cbKey + cbEnt); });
    return records;
}

// ---- Values ----

// Size of a fixed-size value (0 for variable-size types).
int FixedSize(quint16 type)
{
    // Sizes as stored in a heap item or in a list of values. A table cell differs in one case:
    // CellSize gives PT_BOOLEAN 1 byte, not 2. PT_OBJECT and the multi-valued types get 0 here.
    switch (type) {
    case PT_BOOLEAN:
    case PT_I2:
        return 2;
    case PT_LONG:
    case PT_R4:
    case PT_ERROR:
        return 4;
    case PT_I8:
    case PT_DOUBLE:
    case PT_CURRENCY:
    case PT_APPTIME:
    case PT_SYSTIME:
        return 8;
    case PT_CLSID:
        return 16;
    default:
        return 0;
    }
}

bool IsVariable(quint16 type)
{
    return type == PT_STRING8 || type == PT_UNICODE || type == PT_BINARY;
}

// The types the builders write and the strict readers return. A multi-valued type counts when its
// base type has a fixed size or is text or binary, so a list of objects does not.
bool IsSupported(quint16 type)
{
    if (type & MV_FLAG) {
        const quint16 base = type & ~MV_FLAG;
        return FixedSize(base) > 0 || IsVariable(base);
    }
    return FixedSize(type) > 0 || IsVariable(type) || type == PT_OBJECT;
}

// Values a property context keeps in dwValueHnid itself.
bool IsInline(quint16 type)
{
    // These are the single values of at most 4 bytes. Eight-byte numbers and GUIDs do not fit the
    // 4-byte field and go through the heap, even though a table cell can hold an 8-byte one.
    return type == PT_I2 || type == PT_LONG || type == PT_R4 || type == PT_ERROR || type == PT_BOOLEAN;
}

// The bytes of a fixed-size value (a table cell of PT_BOOLEAN takes only the first).
QByteArray FixedBytes(quint16 type, const QVariant &value)
{
    // Integers are cut to the width of the type without a range check. A type that is not of fixed
    // size gives no bytes, so callers ask FixedSize, IsInline or IsCellInline first.
    QByteArray out;
    switch (type) {
    case PT_BOOLEAN:
        PutU16(out, value.toBool() ? 1 : 0);
        break;
    case PT_I2:
        PutU16(out, quint16(value.toLongLong()));
        break;
    case PT_LONG:
    case PT_ERROR:
        PutU32(out, quint32(value.toLongLong()));
        break;
    case PT_R4: {
        const float f = value.toFloat();
        quint32 bits;
        // The bits of the float are moved into an integer so that they go out little-endian
        // through PutU32, whatever the machine's byte order.
        std::memcpy(&bits, &f, 4);
        PutU32(out, bits);
        break;
    }
    case PT_I8:
    case PT_CURRENCY:
    case PT_SYSTIME:
        PutU64(out, quint64(value.toLongLong()));
        break;
    case PT_DOUBLE:
    case PT_APPTIME: {
        const double d = value.toDouble();
        quint64 bits;
        std::memcpy(&bits, &d, 8);
        PutU64(out, bits);
        break;
    }
    case PT_CLSID:
        out = MsgFile::GuidToBytes(value.toUuid());
        break;
    }
    return out;
}

// The caller must have made sure that `p` has as many bytes as the type needs. For PT_BOOLEAN one
// byte is read, so this serves the 1-byte table cell and the 2-byte stored form alike.
QVariant FixedValue(quint16 type, const char *p)
{
    switch (type) {
    case PT_BOOLEAN:
        return QVariant(quint8(p[0]) != 0);
    case PT_I2:
        // Integers come out as signed 64-bit values, going through the signed type of their width
        // first: the bytes FF FF FF FF of a PT_LONG give -1, not 4294967295.
        return QVariant::fromValue<qint64>(qint16(GetU16(p)));
    case PT_LONG:
    case PT_ERROR:
        return QVariant::fromValue<qint64>(qint32(GetU32(p)));
    case PT_R4: {
        const quint32 bits = GetU32(p);
        float f;
        std::memcpy(&f, &bits, 4);
        return QVariant(double(f));
    }
    case PT_I8:
    case PT_CURRENCY:
    case PT_SYSTIME:
        return QVariant::fromValue<qint64>(qint64(GetU64(p)));
    case PT_DOUBLE:
    case PT_APPTIME: {
        const quint64 bits = GetU64(p);
        double d;
        std::memcpy(&d, &bits, 8);
        return QVariant(d);
    }
    case PT_CLSID:
        return QVariant(MsgFile::GuidFromBytes(p));
    }
    return {};
}

QByteArray VariableBytes(quint16 type, const QVariant &value)
{
    if (type == PT_UNICODE)
        return MsgFile::Utf16Bytes(value.toString());
    return value.toByteArray();
}

QVariant VariableValue(quint16 type, const QByteArray &bytes)
{
    if (type == PT_UNICODE) {
        // Checked here because Utf16Text drops an odd last byte without a word, which would hide
        // the damage.
        if (bytes.size() % 2 != 0)
            Damaged(QStringLiteral("a Unicode string has an odd size"));
        return MsgFile::Utf16Text(bytes);
    }
    return bytes;
}

// The bytes a value is stored as outside dwValueHnid or a table cell.
QByteArray ValueBytes(quint16 type, const QVariant &value)
{
    if (!(type & MV_FLAG))
        return IsVariable(type) ? VariableBytes(type, value) : FixedBytes(type, value);
    const quint16 base = type & ~MV_FLAG;
    const QVariantList list = value.toList();
    QByteArray out;
    // Fixed-size values lie one after the other with no count; a reader gets the number from the
    // total size. An empty list is therefore an empty value.
    if (FixedSize(base) > 0) {
        for (const QVariant &v : list)
            out.append(FixedBytes(base, v));
        return out;
    }
    // Count, an offset per value from the start, then the values.
    PutU32(out, quint32(list.size()));
    QByteArray data;
    // The offsets count from the start of the value, so the first is the size of the count and the
    // offset list. Two binaries of 3 and 5 bytes give count 2, offsets 12 and 15, then 8 bytes of
    // data: 20 bytes.
    const quint32 start = 4 + 4 * quint32(list.size());
    for (const QVariant &v : list) {
        PutU32(out, start + quint32(data.size()));
        data.append(VariableBytes(base, v));
    }
    return out + data;
}

// The inverse of ValueBytes, for bytes that may come from other programs: each size, count and
// offset is checked before it is used, and a mismatch raises.
QVariant ValueFrom(quint16 type, const QByteArray &bytes)
{
    if (!(type & MV_FLAG)) {
        if (IsVariable(type))
            return VariableValue(type, bytes);
        if (bytes.size() != FixedSize(type))
            Damaged(QStringLiteral("a value has the wrong size"));
        return FixedValue(type, bytes.constData());
    }
    const quint16 base = type & ~MV_FLAG;
    QVariantList list;
    if (const int size = FixedSize(base)) {
        if (bytes.size() % size != 0)
            Damaged(QStringLiteral("a multi-valued property has a partial value"));
        for (qsizetype i = 0; i < bytes.size(); i += size)
            list.append(FixedValue(base, bytes.constData() + i));
        return list;
    }
    if (bytes.size() < 4)
        Damaged(QStringLiteral("a multi-valued property is truncated"));
    const quint32 count = GetU32(bytes.constData());
    // Limits the count by the room for offsets before anything is computed from it: a value of 20
    // bytes can have at most 4. Without this, 4 + 4 * count could overflow and the vector could
    // take gigabytes on the word of four bytes.
    if (count > quint32((bytes.size() - 4) / 4))
        Damaged(QStringLiteral("a multi-valued property has too many values"));
    const quint32 dataStart = 4 + 4 * count;
    std::vector<quint32> offsets(count);
    for (quint32 i = 0; i < count; ++i) {
        // Offsets must lie after the offset list, inside the value and in rising order, so that
        // each end minus start below is not negative. Equal offsets are allowed and mean an empty
        // value.
        offsets[i] = GetU32(bytes.constData() + 4 + 4 * i);
        if (offsets[i] < dataStart || offsets[i] > quint32(bytes.size())
            || (i > 0 && offsets[i] < offsets[i - 1]))
            Damaged(QStringLiteral("a multi-valued property has a bad offset"));
    }
    for (quint32 i = 0; i < count; ++i) {
        // A value ends where the next begins, the last one at the end of the bytes.
        const quint32 end = i + 1 < count ? offsets[i + 1] : quint32(bytes.size());
        QVariant v = VariableValue(base, bytes.mid(offsets[i], end - offsets[i]));
        // Some writers end each string with a terminator.
        if (base == PT_UNICODE) {
            // At most one terminator is taken off, and this applies to lists only: a single string
            // is returned by VariableValue with whatever zeros it has.
            QString s = v.toString();
            if (s.endsWith(QChar(0)))
                s.chop(1);
            v = s;
        } else if (base == PT_STRING8) {
            QByteArray s = v.toByteArray();
            if (s.endsWith('\0'))
                s.chop(1);
            v = s;
        }
        list.append(v);
    }
    return list;
}

// Where a node's values go that are neither inline nor heap items.
class TValueStore
{
public:
    // The counter is the caller's when one is given, so that several nodes can draw their sub-node
    // numbers from one row; otherwise it is the store's own and starts at 1. Heap and content are
    // held by reference and must outlive the store.
    TValueStore(THeapWriter &heap, TNodeContent &content, quint32 *nextIndex)
        : m_heap(heap)
        , m_content(content)
        , m_nextIndex(nextIndex ? nextIndex : &m_ownIndex)
    {}

    // A heap item, or a sub-node when too large for one.
    quint32 Store(const QByteArray &bytes)
    {
        // An empty value becomes an empty heap item with an id other than 0, which keeps it apart
        // from the reference 0 that means no value.
        if (bytes.size() <= kMaxHeapItem)
            return m_heap.Alloc(bytes);
        TNodeContent sub;
        // 10000 bytes become blocks of 8176 and 1824. Cutting at full blocks matters, as a reader
        // joins them in order without any length beside them.
        for (qsizetype i = 0; i < bytes.size(); i += kMaxBlockData)
            sub.Blocks.append(bytes.mid(i, kMaxBlockData));
        return AddSubNode(std::move(sub));
    }

    quint32 AddSubNode(TNodeContent sub)
    {
        // The first number gives id 0x3F: index 1 above the type bits 0x1F. Those bits are not 0,
        // so HnidBytes can tell this id from a heap id.
        const quint32 nid = MakeNid(NID_TYPE_LTP, (*m_nextIndex)++);
        m_content.SubNodes.emplace(nid, std::move(sub));
        return nid;
    }

private:
    THeapWriter &m_heap;
    TNodeContent &m_content;
    quint32 m_ownIndex = 1;
    quint32 *m_nextIndex;
};

// The bytes an HNID stands for: a heap item, a sub-node's data, or nothing for 0.
QByteArray HnidBytes(const THeapReader &heap, const TNodeContent &content, quint32 hnid)
{
    // 0 stands for no bytes, not for damage. What a nonzero reference names must exist; the
    // readers that forgive a missing value go through ReadPropertyEntries or ReferencedBytes
    // instead.
    if (hnid == 0)
        return {};
    if (NidType(hnid) == NID_TYPE_HID)
        return heap.Item(hnid);
    const auto it = content.SubNodes.find(hnid);
    if (it == content.SubNodes.end())
        Damaged(QStringLiteral("a value's sub-node is missing"));
    return JoinBlocks(it->second);
}

QByteArray ObjectRef(quint32 nid, const TNodeContent &object)
{
    // Eight bytes: the sub-node's id and the size of its own data, in which the data of deeper
    // sub-nodes is not counted. ReadPropertyContext checks that all eight are there but uses the
    // id alone.
    qint64 size = 0;
    for (const QByteArray &block : object.Blocks)
        size += block.size();
    QByteArray out;
    PutU32(out, nid);
    PutU32(out, quint32(size));
    return out;
}

// ---- Table layout ----

// The cell size of a column: fixed values up to 8 bytes inline, everything else an HNID.
int CellSize(quint16 type)
{
    // The size must agree with IsCellInline. A GUID has a fixed size but its 16 bytes do not fit a
    // cell, so it takes a 4-byte reference, as do lists, text, binary and objects.
    if (type == PT_BOOLEAN)
        return 1;
    if (type == PT_CLSID || (type & MV_FLAG))
        return 4;
    const int size = FixedSize(type);
    return size > 0 ? size : 4;
}

bool IsCellInline(quint16 type)
{
    return !(type & MV_FLAG) && type != PT_CLSID && FixedSize(type) > 0;
}

// One cell's place in a row. `Bit` counts from the highest bit of the first existence byte, so bit
// 0 is 0x80 and bit 9 is 0x40 of the second byte.
struct TColumn
{
    quint32 Tag = 0;
    quint16 Offset = 0;
    quint8 Size = 0;
    quint8 Bit = 0;
};

// Where a table's cells lie in its rows: row id and version first, then 8-, 4-, 2- and 1-byte
// cells, then the cell-existence bits; columns sorted by tag.
struct TTableLayout
{
    QList<quint32> Tags;
    std::map<quint32, TColumn> Columns;
    quint16 Rgib[4] = {};
    int CebOffset = 0;
    int RowSize = 0;

    // Computes all offsets once, so that rows can be written without searching. Columns of
    // PT_SYSTIME, PT_UNICODE and PT_BOOLEAN go to offsets 8, 16 and 20; the existence byte for the
    // five columns is at 21 and a row takes 22 bytes. Rgib is then 20, 20, 21, 22.
    explicit TTableLayout(const QList<quint32> &columns)
    {
        Tags = {kTagRowId, kTagRowVer};
        // A tag given twice counts once and one of an unsupported type is dropped, so the table
        // may have fewer columns than were asked for. The row id and version are already in the
        // list and cannot be doubled.
        for (quint32 tag : columns)
            if (!Tags.contains(tag) && IsSupported(PropType(tag)))
                Tags.append(tag);
        std::sort(Tags.begin(), Tags.end());
        // The header stores the number of columns in one byte, and so does a column its bit. The
        // limit also bounds a row: 8 + 253 * 8 + 32 = 2064 bytes at most, so a block holds at
        // least three.
        if (Tags.size() > 255)
            throw EMapiError(QStringLiteral("A PST table cannot have more than 255 columns."));
        int offset = 8;
        Columns[kTagRowId] = {kTagRowId, 0, 4, 0};
        Columns[kTagRowVer] = {kTagRowVer, 4, 4, 1};
        quint8 nextBit = 2;
        // Going from the widest cells to the narrowest puts each cell at a multiple of its own
        // size with no gaps. Bits are given out in the same order, so they follow the place in the
        // row, not the tag.
        for (int size : {8, 4, 2, 1}) {
            for (quint32 tag : std::as_const(Tags)) {
                if (tag == kTagRowId || tag == kTagRowVer || CellSize(PropType(tag)) != size)
                    continue;
                Columns[tag] = {tag, quint16(offset), quint8(size), nextBit++};
                offset += size;
            }
            // Rgib holds where the cells of 4, 2 and 1 bytes end; the 8-byte cells get no entry of
            // their own. The third equals CebOffset, and the fourth, set below, is the row size.
            if (size <= 4)
                Rgib[size == 4 ? 0 : size == 2 ? 1 : 2] = quint16(offset);
        }
        CebOffset = offset;
        RowSize = offset + int((Tags.size() + 7) / 8);
        Rgib[3] = quint16(RowSize);
    }

    // The cells of the row at `index`; values not held in a cell go to `store`, which gives
    // their HNIDs.
    QByteArray Row(const TTableRow &row, int index,
                   const std::function<quint32(const QByteArray &)> &store) const
    {
        QByteArray cells(RowSize, '\0');
        // Copies as many bytes as the cell is wide and marks it as set. `bytes` must have at least
        // that many: a PT_BOOLEAN brings 2, of which the first, low one is taken.
        auto setCell = [&](const TColumn &column, const QByteArray &bytes) {
            std::memcpy(cells.data() + column.Offset, bytes.constData(), column.Size);
            cells[CebOffset + column.Bit / 8]
                = char(quint8(cells[CebOffset + column.Bit / 8]) | (0x80 >> (column.Bit % 8)));
        };
        QByteArray id;
        PutU32(id, row.RowId);
        setCell(Columns.at(kTagRowId), id);
        QByteArray version;
        // The version is the row's position plus 1, so a written row does not have version 0.
        PutU32(version, quint32(index + 1));
        setCell(Columns.at(kTagRowVer), version);
        for (const auto &[tag, column] : Columns) {
            if (tag == kTagRowId || tag == kTagRowVer)
                continue;
            const quint16 type = PropType(tag);
            // A cell left out here keeps its zero bytes and its existence bit stays 0, which is
            // how ReadTableContext knows to give the row no such property.
            const TLumMapiPropValue *value = row.Props.Find(PropId(tag));
            // Objects have no content a table could refer to.
            if (!value || value->Type != type || type == PT_OBJECT)
                continue;
            if (IsCellInline(type)) {
                setCell(column, FixedBytes(type, value->Value));
            } else {
                QByteArray hnid;
                // `store` may put the value into the heap or a sub-node while the row is being
                // built, so values enter the heap before the rows that refer to them.
                PutU32(hnid, store(ValueBytes(type, value->Value)));
                setCell(column, hnid);
            }
        }
        return cells;
    }

    // The table's header item (TCINFO).
    QByteArray Info(quint32 indexHid, quint32 hnidRows) const
    {
        // The bytes come to InfoSize, which both builders use to reserve the item before the ids
        // in it are known. TTableReader insists on that exact size, so a field added here must be
        // counted in kTcInfoSize.
        QByteArray info;
        PutU8(info, kTcSig);
        PutU8(info, quint8(Tags.size()));
        for (quint16 ib : Rgib)
            PutU16(info, ib);
        PutU32(info, indexHid);
        PutU32(info, hnidRows);
        PutU32(info, 0);
        // Columns are listed by rising tag; their place in the row and their bit are given with
        // each, as those follow another order.
        for (quint32 tag : std::as_const(Tags)) {
            const TColumn &column = Columns.at(tag);
            PutU32(info, tag);
            PutU16(info, column.Offset);
            PutU8(info, column.Size);
            PutU8(info, column.Bit);
        }
        return info;
    }

    int InfoSize() const { return kTcInfoSize + kTcColDescSize * int(Tags.size()); }
};

// Rows never span blocks: each block but the last holds as many whole rows as fit and is padded
// to a full block.
QList<QByteArray> RowBlocks(const QByteArray &matrix, int rowSize)
{
    // Padding the full blocks lets a reader find a row by division alone. Rows of 22 bytes go 371
    // to a block (8162 bytes, 14 of padding), so row 400 is number 29 in the second block. The
    // last block stays unpadded.
    const int perBlock = kMaxBlockData / rowSize;
    QList<QByteArray> blocks;
    for (qsizetype i = 0; i < matrix.size(); i += qsizetype(perBlock) * rowSize) {
        QByteArray block = matrix.mid(i, qsizetype(perBlock) * rowSize);
        if (i + block.size() < matrix.size())
            block.append(QByteArray(kMaxBlockData - block.size(), '\0'));
        blocks.append(block);
    }
    return blocks;
}

} // namespace

// ---- Property contexts ----

TNodeContent BuildPropertyContext(const TLumMapiPropBag &props,
                                  const std::map<quint16, TNodeContent> &objects, quint32 *nextSubNodeIndex)
{
    TNodeContent content;
    THeapWriter heap;
    TValueStore store(heap, content, nextSubNodeIndex);
    // The B-tree header is the first item of the heap, and it is also the user root given to
    // Finish, from which ReadPropertyContext starts.
    const quint32 bthHid = AllocBthHeader(heap);
    std::vector<QByteArray> records;
    // The records go into the B-tree in the order Ids gives, and WriteBth does not sort: the ids
    // have to come in ascending.
    for (quint16 id : props.Ids()) {
        const TLumMapiPropValue *value = props.Find(id);
        const quint16 type = value->Type;
        // Types a property context cannot hold (PT_NULL and the like) are left out.
        if (!IsSupported(type))
            continue;
        quint32 hnid = 0;
        if (type == PT_OBJECT) {
            // An object property without content in `objects` cannot be written as a valid
            // reference, so the whole build is refused rather than the property dropped.
            const auto it = objects.find(id);
            if (it == objects.end())
                throw EMapiError(QStringLiteral("The object of property 0x%1 is missing.")
                                     .arg(id, 4, 16, QLatin1Char('0')));
            const quint32 nid = store.AddSubNode(it->second);
            hnid = heap.Alloc(ObjectRef(nid, it->second));
        } else if (IsInline(type)) {
            // The field is always 4 bytes, so the 2-byte types are filled up with zeros. Going
            // through bytes keeps the value in the low end, where the reader looks for it.
            QByteArray bytes = FixedBytes(type, value->Value);
            bytes.append(QByteArray(4 - bytes.size(), '\0'));
            hnid = GetU32(bytes.constData());
        } else {
            hnid = store.Store(ValueBytes(type, value->Value));
        }
        QByteArray record;
        PutU16(record, id);
        PutU16(record, type);
        PutU32(record, hnid);
        records.push_back(record);
    }
    // The key is the property id (2 bytes), the data its type and value field (2 + 4). Finish must
    // come after this, as WriteBth still adds items and fills in the header.
    WriteBth(heap, bthHid, 2, 6, records);
    content.Blocks = heap.Finish(kPcSig, bthHid);
    return content;
}

TLumMapiPropBag ReadPropertyContext(const TNodeContent &content, std::map<quint16, quint32> *objects)
{
    // Starts at the heap's user root, walks the B-tree and turns each record into a typed value.
    // Any damaged value makes the whole read raise, in contrast to ReadPropertyEntries, which
    // gives a value that cannot be found as empty.
    const THeapReader heap(content, kPcSig, "property context");
    TLumMapiPropBag bag;
    for (const QByteArray &record : ReadBth(heap, heap.UserRoot(), 2, 6)) {
        const quint16 id = GetU16(record.constData());
        const quint16 type = GetU16(record.constData() + 2);
        const quint32 hnid = GetU32(record.constData() + 4);
        // Types outside the bag's kinds (rules, restrictions) are skipped, not refused.
        if (!IsSupported(type))
            continue;
        if (type == PT_OBJECT) {
            // A reference of 0 gives no bytes and so fails the size check below: an object
            // property has to name a sub-node.
            const QByteArray ref = HnidBytes(heap, content, hnid);
            if (ref.size() < 8)
                Damaged(QStringLiteral("an object reference is truncated"));
            const quint32 nid = GetU32(ref.constData());
            if (content.SubNodes.find(nid) == content.SubNodes.end())
                Damaged(QStringLiteral("an object's sub-node is missing"));
            if (objects)
                (*objects)[id] = nid;
            // The bag notes that the property exists, with no value; the content is reached
            // through the id in `objects`.
            bag.Set(id, type, QVariant());
        } else if (IsInline(type)) {
            // Puts the field back into its stored bytes, so that FixedValue picks the low byte or
            // the low two for the short types on any machine.
            char raw[4];
            qToLittleEndian<quint32>(hnid, raw);
            bag.Set(id, type, FixedValue(type, raw));
        } else {
            bag.Set(id, type, ValueFrom(type, HnidBytes(heap, content, hnid)));
        }
    }
    return bag;
}

// ---- Table contexts ----

TNodeContent BuildTableContext(const TTable &table, quint32 *nextSubNodeIndex)
{
    const TTableLayout layout(table.Columns);
    const int rowSize = layout.RowSize;

    TNodeContent content;
    THeapWriter heap;
    TValueStore store(heap, content, nextSubNodeIndex);
    // The header's size is known from the layout, its content not before the index and rows are
    // placed. Reserving it and the index header here makes them the heap's first items; both are
    // filled in at the end.
    const quint32 infoHid = heap.Alloc(QByteArray(layout.InfoSize(), '\0'));
    const quint32 indexHid = AllocBthHeader(heap);

    QByteArray matrix;
    matrix.reserve(qsizetype(rowSize) * table.Rows.size());
    std::vector<QByteArray> indexRecords;
    std::set<quint32> rowIds;
    for (int r = 0; r < table.Rows.size(); ++r) {
        const TTableRow &row = table.Rows[r];
        // Row ids are the keys of the row index, so a second row of the same id could not be told
        // apart there.
        if (!rowIds.insert(row.RowId).second)
            throw EMapiError(
                QStringLiteral("Two rows of a PST table have the id 0x%1.").arg(row.RowId, 0, 16));
        matrix.append(layout.Row(row, r, [&](const QByteArray &bytes) { return store.Store(bytes); }));
        QByteArray record;
        PutU32(record, row.RowId);
        // The index maps a row id to the row's position in the matrix. Rows thus keep the order
        // given, and only the index is sorted.
        PutU32(record, quint32(r));
        indexRecords.push_back(record);
    }
    // Compares the ids as numbers. Comparing the bytes would go wrong, as they are little-endian:
    // 0x100 is stored as 00 01 00 00 and would come before 1.
    std::sort(indexRecords.begin(), indexRecords.end(), [](const QByteArray &a, const QByteArray &b) {
        return GetU32(a.constData()) < GetU32(b.constData());
    });
    WriteBth(heap, indexHid, 4, 4, indexRecords);

    quint32 hnidRows = 0;
    // Up to 3580 bytes the rows are one heap item without padding; beyond that they become a
    // sub-node cut by RowBlocks. With no rows the reference stays 0.
    if (matrix.size() > kMaxHeapItem) {
        hnidRows = store.AddSubNode(TNodeContent{RowBlocks(matrix, rowSize), {}});
    } else if (!matrix.isEmpty()) {
        hnidRows = heap.Alloc(matrix);
    }
    heap.Replace(infoHid, layout.Info(indexHid, hnidRows));
    content.Blocks = heap.Finish(kTcSig, infoHid);
    return content;
}

// ---- Growing table contexts ----

// The heap is filled block after block; a block other than the last is final once written, and
// is then held as its block id only. The first block (whose header names the table's header item
// and holds fill levels) and the last are written again each time, as is a bitmap block whose
// range changed. Items that change with every row (the table's header, the row index's header,
// the open item of each index level, the rows while they fit one item) are placed anew for each
// Write, in the first block or the last, and taken out again afterwards.
struct TTableWriter::TImpl
{
    struct TBlock
    {
        QList<QByteArray> Items; // held while the block may be written again
        // Count and Used stay right after Items is emptied, so sizes and levels can still be
        // worked out for a block whose bytes are no longer held.
        int Count = 0;
        int Used = 0;
        TBlockRef Written; // as last written; Bid 0: to write
        quint8 Level = 0; // the fill level written
        int TempFrom = -1; // items from here on were placed for one Write
        int TempUsed = 0;
    };

    explicit TImpl(const QList<quint32> &columns)
        : Columns(columns)
        , Layout(columns)
    {}

    // The columns as the caller gave them, for Columns(). Layout has the ones written, with the
    // row id and version added and unusable ones left out.
    QList<quint32> Columns;
    TTableLayout Layout;
    std::vector<TBlock> Blocks;
    // The row index: per level, the entries not yet in a full item of that level, and how many
    // full items the level has.
    std::vector<QByteArray> Partial;
    // Partial[level + 1] takes one entry for each full item counted in Full[level].
    std::vector<qint64> Full;
    qint64 RowCount = 0;
    quint32 MaxRowId = 0;
    // The rows: one heap item while they fit it, then a sub-node of whole-row blocks.
    QByteArray SmallMatrix;
    // 0 while the rows still fit one heap item. Once set it stays, as rows are not taken out
    // again.
    quint32 MatrixNid = 0;
    QList<TBlockRef> FullRowBlocks;
    QByteArray OpenRows;
    // Values too large for the heap.
    std::map<quint32, QList<TBlockRef>> SubNodes;
    quint32 NextSub = 1;
    bool Unwritten = false;

    // Key and value are 4 bytes each at the leaves, and key and heap id are too above them, so one
    // size serves all levels: 447 entries or 3576 bytes per full item.
    static constexpr int kEntrySize = 8; // row index records and index entries alike
    static constexpr int kPerItem = kMaxHeapItem / kEntrySize;

    // The block whose header holds the fill level of block b: block 0 for 0 to 7, block 8 for 8 to
    // 135. For 200 it is 8 + 192 / 128 * 128 = 136.
    static int BitmapOf(int b) { return b < 8 ? 0 : 8 + (b - 8) / 128 * 128; }

    bool Fits(int b, int size) const
    {
        const TBlock &block = Blocks[size_t(b)];
        return block.Count < kMaxItemsPerBlock
            && HeapBlockSize(b, block.Count + 1, block.Used + size) <= kMaxBlockData;
    }

    void NewBlock()
    {
        if (Blocks.size() >= size_t(kMaxHeapBlocks))
            throw EMapiError(QStringLiteral("The data is too large for one PST node."));
        Blocks.emplace_back();
    }

    // Clearing Written marks the block as changed, so the next Write stores it anew. That needs
    // its items in memory, so items may go only to blocks that are still held: the first and the
    // last.
    quint32 Put(int b, const QByteArray &item)
    {
        TBlock &block = Blocks[size_t(b)];
        block.Items.append(item);
        ++block.Count;
        block.Used += int(item.size());
        block.Written = TBlockRef();
        return MakeHid(b, block.Count);
    }

    // An item that stays: in the last block, or a new one.
    quint32 Alloc(const QByteArray &item)
    {
        // Looks at the last block alone, where THeapWriter tries earlier ones too. Some room is
        // given up so that a block with others after it no longer changes and can be kept by its
        // id.
        if (Blocks.empty() || !Fits(int(Blocks.size()) - 1, int(item.size())))
            NewBlock();
        return Put(int(Blocks.size()) - 1, item);
    }

    // An item for this Write only.
    quint32 AllocTemp(int size)
    {
        // Tries the first block, then the last, then a new one, because these are written each
        // time anyway. The item is zeros of the right size: its id is needed by other items before
        // its content is known, and Fill supplies that later.
        if (Blocks.empty())
            NewBlock();
        int b = 0;
        if (!Fits(0, size)) {
            b = int(Blocks.size()) - 1;
            if (!Fits(b, size)) {
                NewBlock();
                b = int(Blocks.size()) - 1;
            }
        }
        TBlock &block = Blocks[size_t(b)];
        // Notes the state before the block's first temporary item; everything from there on is cut
        // off again by TakeTempItems. So no Alloc may come between the first AllocTemp and that
        // call, or a lasting item would be lost with them.
        if (block.TempFrom < 0) {
            block.TempFrom = block.Count;
            block.TempUsed = block.Used;
        }
        return Put(b, QByteArray(size, '\0'));
    }

    void Fill(quint32 hid, const QByteArray &item)
    {
        QByteArray &placed = Blocks[hid >> 16].Items[((hid >> 5) & 0x7FF) - 1];
        Q_ASSERT(placed.size() == item.size());
        placed = item;
    }

    // The counterpart of TValueStore::Store. The parts are new blocks (Bid 0) until a Write gives
    // them their ids and drops their bytes.
    quint32 Store(const QByteArray &bytes)
    {
        if (bytes.size() <= kMaxHeapItem)
            return Alloc(bytes);
        QList<TBlockRef> blocks;
        for (qsizetype i = 0; i < bytes.size(); i += kMaxBlockData) {
            const QByteArray part = bytes.mid(i, kMaxBlockData);
            blocks.append(TBlockRef{0, qint32(part.size()), part});
        }
        const quint32 nid = MakeNid(NID_TYPE_LTP, NextSub++);
        SubNodes.emplace(nid, std::move(blocks));
        return nid;
    }

    void AddRow(const TTableRow &row)
    {
        // Values of the row that fit no cell go into the heap for good here, while the cells
        // themselves wait in SmallMatrix or OpenRows.
        const QByteArray cells
            = Layout.Row(row, int(RowCount), [this](const QByteArray &bytes) { return Store(bytes); });
        ++RowCount;
        const int perBlock = kMaxBlockData / Layout.RowSize;
        if (MatrixNid == 0) {
            SmallMatrix.append(cells);
            if (SmallMatrix.size() <= kMaxHeapItem)
                return;
            // The rows have just outgrown a heap item and move to a sub-node. With rows of 22
            // bytes, 162 make 3564 bytes and still fit; the 163rd makes 3586 and gets here. The
            // matrix is not empty, so there is a last block to take as the open one.
            MatrixNid = MakeNid(NID_TYPE_LTP, NextSub++);
            QList<QByteArray> blocks = RowBlocks(SmallMatrix, Layout.RowSize);
            OpenRows = blocks.takeLast();
            for (const QByteArray &block : std::as_const(blocks))
                FullRowBlocks.append(TBlockRef{0, qint32(block.size()), block});
            SmallMatrix.clear();
            return;
        }
        // A full block is padded and closed only when another row arrives. The last block thus
        // stays unpadded, as RowBlocks leaves it.
        if (OpenRows.size() + Layout.RowSize > qsizetype(perBlock) * Layout.RowSize) {
            OpenRows.append(QByteArray(kMaxBlockData - OpenRows.size(), '\0'));
            FullRowBlocks.append(TBlockRef{0, qint32(OpenRows.size()), OpenRows});
            OpenRows.clear();
        }
        OpenRows.append(cells);
    }

    // Adds an entry to the open item of a level and, when that item is full, places it in the heap
    // and passes its first key and id up. The 447th row completes the first leaf and makes the
    // first entry of level 1. Full items do not change again, which is why keys must arrive in
    // ascending order.
    void AddEntry(size_t level, const QByteArray &entry)
    {
        if (Partial.size() <= level) {
            Partial.resize(level + 1);
            Full.resize(level + 1, 0);
        }
        QByteArray &open = Partial[level];
        open.append(entry);
        if (open.size() < kPerItem * kEntrySize)
            return;
        QByteArray up = open.left(4);
        PutU32(up, Alloc(open));
        // `open` refers into Partial, which the call for the next level may resize and so move. It
        // has to be emptied before that call and not touched after it.
        open.clear();
        ++Full[level];
        AddEntry(level + 1, up);
    }

    void AddRecord(quint32 rowId, quint32 index)
    {
        QByteArray record;
        PutU32(record, rowId);
        PutU32(record, index);
        AddEntry(0, record);
    }

    // Places the items that depend on the whole table, writes the changed blocks through the file,
    // notes their new ids and takes the temporary items out again. The lasting heap items, the
    // closed row blocks and the index entries are the same before and after, so more rows can
    // follow.
    void Write(TPstFile &file, quint32 nid)
    {
        // The row index above its full items: per level, an open item (when the level has
        // entries not yet in a full one) until one item is left, the root.
        struct TOpen
        {
            QByteArray Entries;
            bool Carry = false; // its last entry is the open item of the level below
            quint32 Hid = 0;
        };
        std::vector<TOpen> open;
        quint32 root = 0;
        int levels = 0;
        bool carry = false;
        // Climbs until a level has a single item. With 1000 rows level 0 has 2 full items and an
        // open one of 106 entries; level 1 has 2 entries and one carried from that open leaf, a
        // single item, so it is the root and `levels` is 1. Without rows level 0 has no items, and
        // the root stays 0.
        for (size_t level = 0;; ++level) {
            const QByteArray entries = level < Partial.size() ? Partial[level] : QByteArray();
            const qint64 count = entries.size() / kEntrySize + (carry ? 1 : 0);
            const qint64 items = (level < Full.size() ? Full[level] : 0) + (count > 0 ? 1 : 0);
            levels = int(level);
            if (items == 0)
                break;
            // One full item and nothing open: exactly 447 rows, for example. That item is the root
            // itself, and its id is in the one entry it passed up.
            if (items == 1 && count == 0) {
                root = GetU32(Partial[level + 1].constData() + 4);
                break;
            }
            if (count > 0) {
                // A place is left at the end for the entry of the open item below, whose id is not
                // known yet. Partial holds at most 446 entries, as AddEntry empties it at 447, so
                // even with this one the item has 3576 bytes and fits the heap.
                open.push_back({entries + QByteArray(carry ? kEntrySize : 0, '\0'), carry, 0});
                if (items == 1)
                    break;
            }
            carry = count > 0;
        }

        // First all items are placed, then filled: the table header names the index header and the
        // rows, and an index item names the one below it, so the ids must exist before the
        // contents are made.
        const quint32 infoHid = AllocTemp(Layout.InfoSize());
        const quint32 indexHid = AllocTemp(8);
        const quint32 matrixHid = SmallMatrix.isEmpty() ? 0 : AllocTemp(int(SmallMatrix.size()));
        for (TOpen &item : open)
            item.Hid = AllocTemp(int(item.Entries.size()));
        // Goes from the leaves up. An open item may consist of the carried entry alone, and the
        // level above copies its first key, so the lower one must be complete first. Where Carry
        // is set, open[i - 1] is the level right below.
        for (size_t i = 0; i < open.size(); ++i) {
            if (open[i].Carry) {
                // The entry of the open item below, last at this level.
                char *last = open[i].Entries.data() + open[i].Entries.size() - kEntrySize;
                std::memcpy(last, open[i - 1].Entries.constData(), 4);
                qToLittleEndian<quint32>(open[i - 1].Hid, last + 4);
            }
            Fill(open[i].Hid, open[i].Entries);
        }
        // If nothing is open, the root found above stands: a full item, or 0 for a table without
        // rows.
        if (!open.empty())
            root = open.back().Hid;
        Fill(indexHid, BthHeader(4, 4, levels, root));
        if (matrixHid)
            Fill(matrixHid, SmallMatrix);
        Fill(infoHid, Layout.Info(indexHid, MatrixNid ? MatrixNid : matrixHid));

        // Blocks written this time: new and changed ones, the first, the last, and the bitmap
        // blocks of those.
        const int count = int(Blocks.size());
        // A block's bytes hold the levels of others only in block 0 and the bitmap blocks. So a
        // changed block calls for its bitmap block too, and the rest can be kept as they are in
        // the file.
        std::vector<bool> write(size_t(count), false);
        for (int b = 0; b < count; ++b)
            write[size_t(b)] = b == 0 || b == count - 1 || Blocks[size_t(b)].Written.Bid == 0
                || Blocks[size_t(b)].TempFrom >= 0;
        for (int b = 8; b < count; ++b)
            if (write[size_t(b)])
                write[size_t(BitmapOf(b))] = true;
        // Levels are settled for all blocks before any is encoded, as bitmap headers need those of
        // later blocks. A kept block has not changed, so the level noted when it was written still
        // holds.
        std::vector<quint8> levelOf(static_cast<size_t>(count));
        for (int b = 0; b < count; ++b) {
            const TBlock &block = Blocks[size_t(b)];
            if (write[size_t(b)] && block.Items.size() != block.Count)
                throw EMapiError(QStringLiteral("A PST table block to write again is no longer held."));
            levelOf[size_t(b)] = write[size_t(b)]
                ? FillLevel(kMaxBlockData - HeapBlockSize(b, block.Count, block.Used))
                : block.Level;
        }
        QList<TBlockRef> data;
        data.reserve(count);
        for (int b = 0; b < count; ++b) {
            const TBlock &block = Blocks[size_t(b)];
            if (!write[size_t(b)]) {
                data.append(block.Written);
                continue;
            }
            const QByteArray bytes = HeapBlockBytes(b, block.Items, block.Used, count, kTcSig, infoHid,
                                                    [&](int i) { return levelOf[size_t(i)]; });
            data.append(TBlockRef{0, qint32(bytes.size()), bytes});
        }
        // The rows join the other sub-nodes just for this call. The open block goes along as a new
        // one each time, since it may have grown.
        if (MatrixNid) {
            QList<TBlockRef> rows = FullRowBlocks;
            if (!OpenRows.isEmpty())
                rows.append(TBlockRef{0, qint32(OpenRows.size()), OpenRows});
            SubNodes[MatrixNid] = std::move(rows);
        }
        try {
            // Fills in the ids of the new blocks in `data` and `SubNodes` and drops their bytes;
            // from then on these refer to the file.
            file.WriteNode(nid, 0, data, SubNodes);
        } catch (...) {
            // The items placed for this Write must go on failure too, or the next one would add a
            // second set of them. Written is not updated until the call has succeeded.
            TakeTempItems();
            throw;
        }
        if (MatrixNid) {
            // Takes the closed row blocks back with their new ids, leaving out the open one behind
            // them, whose bytes remain in OpenRows.
            const QList<TBlockRef> rows = SubNodes[MatrixNid];
            SubNodes.erase(MatrixNid);
            FullRowBlocks = rows.mid(0, FullRowBlocks.size());
        }
        for (int b = 0; b < count; ++b) {
            if (!write[size_t(b)])
                continue;
            // Has to come before TakeTempItems, which clears Written again for blocks that held
            // temporary items and may remove blocks at the end.
            Blocks[size_t(b)].Written = data[b];
            Blocks[size_t(b)].Level = levelOf[size_t(b)];
        }
        TakeTempItems();
        // Only the blocks that may change again are held whole.
        if (!Blocks.empty()) {
            const int last = int(Blocks.size()) - 1;
            // Block 0, the last block and the bitmap block covering it keep their items, as the
            // next Write may need them. The others are reduced to their id, count and level, which
            // is what keeps a long table small in memory.
            for (int b = 1; b < last; ++b) {
                TBlock &block = Blocks[size_t(b)];
                if (b != BitmapOf(last) && block.Written.Bid != 0 && !block.Items.isEmpty())
                    block.Items = QList<QByteArray>();
            }
        }
        Unwritten = false;
    }

    // Takes out the items placed for one Write; the blocks that held them change.
    void TakeTempItems()
    {
        for (TBlock &block : Blocks) {
            if (block.TempFrom < 0)
                continue;
            block.Items.resize(block.TempFrom);
            block.Count = block.TempFrom;
            block.Used = block.TempUsed;
            block.TempFrom = -1;
            // What the file has for this block includes the items just removed, so it cannot be
            // kept: Bid 0 makes the next Write store it again.
            block.Written = TBlockRef();
        }
        // A block without lasting items was opened for temporary ones. Removing it lets the next
        // lasting item go into the block before it, if there is room.
        while (!Blocks.empty() && Blocks.back().Count == 0)
            Blocks.pop_back();
    }
};

TTableWriter::TTableWriter(const QList<quint32> &columns, const QList<TTableRow> &rows)
    : d(std::make_unique<TImpl>(columns))
{
    // Rows go into the matrix in the given order, index records in the order of ids: ids 9 and 4
    // give the records (4, 1) and (9, 0). Sorting comes first because AddRecord fills leaves in
    // the order of arrival; it also brings equal ids side by side for the check.
    std::vector<std::pair<quint32, quint32>> records;
    records.reserve(size_t(rows.size()));
    for (const TTableRow &row : rows) {
        records.emplace_back(row.RowId, quint32(d->RowCount));
        d->AddRow(row);
    }
    std::sort(records.begin(), records.end());
    for (size_t i = 0; i < records.size(); ++i) {
        if (i > 0 && records[i].first == records[i - 1].first)
            throw EMapiError(
                QStringLiteral("Two rows of a PST table have the id 0x%1.").arg(records[i].first, 0, 16));
        d->AddRecord(records[i].first, records[i].second);
    }
    if (!records.empty())
        d->MaxRowId = records.back().first;
}

TTableWriter::~TTableWriter() = default;

const QList<quint32> &TTableWriter::Columns() const
{
    return d->Columns;
}

// The index is built by adding at its end, so a smaller id than the greatest so far would need a
// place in an item already written.
bool TTableWriter::CanAppend(quint32 rowId) const
{
    return d->RowCount == 0 || rowId > d->MaxRowId;
}

void TTableWriter::Append(const TTableRow &row)
{
    if (!CanAppend(row.RowId))
        throw EMapiError(
            QStringLiteral("A row of id 0x%1 cannot follow the rows of a PST table.").arg(row.RowId, 0, 16));
    // Taken before AddRow, which counts the row.
    const quint32 index = quint32(d->RowCount);
    d->AddRow(row);
    d->AddRecord(row.RowId, index);
    d->MaxRowId = row.RowId;
    d->Unwritten = true;
}

bool TTableWriter::HasUnwritten() const
{
    return d->Unwritten;
}

void TTableWriter::Write(TPstFile &file, quint32 nid)
{
    d->Write(file, nid);
}

TTable ReadTableContext(const TNodeContent &content)
{
    // Reads the whole table into memory: the header, then the columns, then the rows the index
    // names. Damage raises, while columns of types a bag cannot hold are left out.
    const THeapReader heap(content, kTcSig, "table context");
    const QByteArray info = heap.Item(heap.UserRoot());
    if (info.size() < kTcInfoSize || quint8(info[0]) != kTcSig)
        Damaged(QStringLiteral("bad table header"));
    const int cCols = quint8(info[1]);
    if (info.size() < kTcInfoSize + kTcColDescSize * cCols)
        Damaged(QStringLiteral("the table's columns are truncated"));
    quint16 rgib[4];
    for (int i = 0; i < 4; ++i)
        rgib[i] = GetU16(info.constData() + 2 + 2 * i);
    // The four offsets must not fall, and the space between the last two must have a bit for each
    // column. The checks on the cells below build on this.
    if (rgib[0] > rgib[1] || rgib[1] > rgib[2] || rgib[2] > rgib[3] || rgib[3] - rgib[2] < (cCols + 7) / 8)
        Damaged(QStringLiteral("bad table row layout"));
    const int rowSize = rgib[3];
    const quint32 hidRowIndex = GetU32(info.constData() + 10);
    const quint32 hnidRows = GetU32(info.constData() + 14);

    std::vector<TColumn> columns;
    TTable table;
    for (int c = 0; c < cCols; ++c) {
        const char *p = info.constData() + kTcInfoSize + kTcColDescSize * c;
        TColumn column{GetU32(p), GetU16(p + 4), quint8(p[6]), quint8(p[7])};
        const quint16 type = PropType(column.Tag);
        // A cell must end before the existence bits start, and its bit must lie within them; both
        // are then inside any row of rowSize bytes. The sums are done as int and do not wrap.
        if (column.Offset + column.Size > rgib[2] || column.Bit / 8 >= rgib[3] - rgib[2])
            Damaged(QStringLiteral("a table column lies outside its row"));
        // These two are not handed out as columns: the row id is read from the start of each row,
        // and the version is dropped. BuildTableContext adds both again.
        if (column.Tag == kTagRowId || column.Tag == kTagRowVer)
            continue;
        if (!IsSupported(type))
            continue;
        if (column.Size != CellSize(type))
            Damaged(QStringLiteral("a table column has the wrong size for its type"));
        columns.push_back(column);
        table.Columns.append(column.Tag);
    }

    // Row indexes, in matrix order.
    std::vector<quint32> indexes;
    for (const QByteArray &record : ReadBth(heap, hidRowIndex, 4, 4))
        indexes.push_back(GetU32(record.constData() + 4));
    // The index lists rows by id; sorting the positions brings back the order of the matrix, so a
    // table built and read again keeps its row order. Two records for one position give one row.
    std::sort(indexes.begin(), indexes.end());
    indexes.erase(std::unique(indexes.begin(), indexes.end()), indexes.end());
    if (indexes.empty())
        return table;
    if (rowSize < 4)
        Damaged(QStringLiteral("bad table row size"));

    QList<QByteArray> blocks;
    // Rows are one heap item or the blocks of a sub-node. With a reference of 0 the list stays
    // empty, and the first row looked for raises.
    if (NidType(hnidRows) == NID_TYPE_HID && hnidRows != 0) {
        blocks.append(heap.Item(hnidRows));
    } else if (hnidRows != 0) {
        const auto it = content.SubNodes.find(hnidRows);
        if (it == content.SubNodes.end())
            Damaged(QStringLiteral("the table's rows are missing"));
        blocks = it->second.Blocks;
    }
    if (rowSize > kMaxBlockData)
        Damaged(QStringLiteral("bad table row size"));
    // Counts rows per block from the full block size, as RowBlocks does, whatever the size of the
    // blocks found. Row 400 at 22 bytes is in block 1 at offset 29 * 22 = 638.
    const quint32 perBlock = quint32(kMaxBlockData / rowSize);
    for (quint32 index : indexes) {
        const qsizetype b = qsizetype(index / perBlock);
        const qsizetype at = qsizetype(index % perBlock) * rowSize;
        if (b >= blocks.size() || at + rowSize > blocks[b].size())
            Damaged(QStringLiteral("a table row is out of range"));
        const char *cells = blocks[b].constData() + at;
        const char *ceb = cells + rgib[2];
        TTableRow row;
        row.RowId = GetU32(cells);
        for (const TColumn &column : columns) {
            // An unset bit means the row lacks the property, whatever bytes the cell has.
            if (!(quint8(ceb[column.Bit / 8]) & (0x80 >> (column.Bit % 8))))
                continue;
            const quint16 type = PropType(column.Tag);
            const quint16 id = PropId(column.Tag);
            if (IsCellInline(type)) {
                row.Props.Set(id, type, FixedValue(type, cells + column.Offset));
                continue;
            }
            // For an object the bytes are not used, but looking them up still raises if the
            // reference leads nowhere.
            const QByteArray bytes = HnidBytes(heap, content, GetU32(cells + column.Offset));
            row.Props.Set(id, type, type == PT_OBJECT ? QVariant() : ValueFrom(type, bytes));
        }
        table.Rows.append(row);
    }
    return table;
}

} // namespace Lum::Pst

// ---- Reading entries as readers of other programs' files see them ----

namespace Lum::Pst {

namespace {

// Types whose entry holds a reference to the value (a heap id or a sub-node id) rather than the
// value itself, when it does not fit the cell.
bool IsReferenceType(quint16 type)
{
    // Eight-byte types are listed because a 4-byte field cannot hold them. Whether such a type is
    // really a reference depends on the width of the cell, which IsReferenceCell adds.
    switch (type) {
    case PT_DOUBLE:
    case PT_CURRENCY:
    case PT_APPTIME:
    case PT_OBJECT:
    case PT_I8:
    case PT_STRING8:
    case PT_UNICODE:
    case PT_SYSTIME:
    case PT_CLSID:
    case 0x00FB: // server id
    case 0x00FD: // restriction
    case 0x00FE: // rule actions
    case PT_BINARY:
    case MV_FLAG | PT_I2:
    case MV_FLAG | PT_LONG:
    case MV_FLAG | PT_R4:
    case MV_FLAG | PT_DOUBLE:
    case MV_FLAG | PT_CURRENCY:
    case MV_FLAG | PT_APPTIME:
    case MV_FLAG | PT_I8:
    case MV_FLAG | PT_STRING8:
    case MV_FLAG | PT_UNICODE:
    case MV_FLAG | PT_SYSTIME:
    case MV_FLAG | PT_CLSID:
    case MV_FLAG | PT_BINARY: return true;
    default: return false;
    }
}

bool IsEightByteType(quint16 type)
{
    return type == PT_DOUBLE || type == PT_CURRENCY || type == PT_APPTIME || type == PT_I8 || type == PT_SYSTIME;
}

bool IsCellSize(int size)
{
    return size == 1 || size == 2 || size == 4 || size == 8;
}

// Whether an entry of that type and cell size can be read at all.
bool IsReadable(quint16 type, int cellSize)
{
    // Property contexts ask with a width of 4, tables with the width their header gives. A cell of
    // 3 bytes, say, is refused whatever its type.
    if (!IsCellSize(cellSize))
        return false;
    return type == PT_BOOLEAN || type == PT_I2 || type == PT_LONG || type == PT_R4 || type == PT_ERROR
        || (cellSize == 8 && IsEightByteType(type)) || IsReferenceType(type);
}

// Whether an entry of that type and cell size refers to its value rather than holding it.
bool IsReferenceCell(quint16 type, int cellSize)
{
    // A PT_SYSTIME in an 8-byte cell is the value itself; in the 4-byte field of a property
    // context it is a reference. Text in an 8-byte cell is still a reference.
    return IsReferenceType(type) && !(cellSize == 8 && IsEightByteType(type));
}

// The bytes of a value its cell holds (`available` bytes readable from `cell`): the width of its
// type, however wide the cell.
QByteArray InlineBytes(quint16 type, const char *cell, qsizetype available)
{
    // Copies the type's width or what is left of the row, whichever is less: a PT_LONG with 2
    // bytes left gives those 2. `available` may be negative for a cell past the end of a short row
    // and then gives none.
    const qsizetype width = type == PT_BOOLEAN ? 1 : type == PT_I2 ? 2 : (type == PT_LONG || type == PT_R4 || type == PT_ERROR) ? 4 : 8;
    return QByteArray(cell, std::clamp<qsizetype>(available, 0, width));
}

quint64 CellValue(const char *cell, int size)
{
    switch (size) {
    case 1: return quint8(cell[0]);
    case 2: return GetU16(cell);
    case 4: return GetU32(cell);
    default: return GetU64(cell);
    }
}

[[noreturn]] void Unreadable(quint16 type)
{
    throw EMapiError(QStringLiteral("The PST node holds a value of a type no reader takes (0x%1).")
                         .arg(type, 4, 16, QLatin1Char('0')));
}

} // namespace

QList<TRawProp> ReadPropertyEntries(const TNodeContent &content, QList<quint32> *missing)
{
    // Unlike ReadPropertyContext, this returns types the bag has no kind for and raises on those
    // IsReadable refuses. A reference that leads nowhere is not an error: the entry stays, without
    // bytes.
    const THeapReader heap(content, kPcSig, "property context");
    QList<TRawProp> entries;
    ForEachBthRecord(heap, heap.UserRoot(), 2, 6, [&](const char *record) {
        TRawProp entry;
        entry.Id = GetU16(record);
        entry.Type = GetU16(record + 2);
        if (!IsReadable(entry.Type, 4))
            Unreadable(entry.Type);
        if (!IsReferenceCell(entry.Type, 4)) {
            entry.Data = InlineBytes(entry.Type, record + 4, 4);
        } else if (const quint32 value = GetU32(record + 4); value == 0) {
        } else if (NidType(value) != NID_TYPE_HID) {
            if (const auto it = content.SubNodes.find(value); it != content.SubNodes.end())
                entry.Data = JoinBlocks(it->second);
            else if (missing)
                missing->append(value);
        } else {
            // The result is not looked at on purpose: when the heap lacks the item, TryItem leaves
            // Data empty, which is what the entry should say.
            heap.TryItem(value, entry.Data);
        }
        entries.append(std::move(entry));
    });
    return entries;
}

namespace {

// The bytes a table is read from: its heap's blocks and its sub-nodes' blocks, held in memory or
// read from the file when asked for.
class TTableSource
{
public:
    // Needed because TTableReader::TImpl deletes its source through a pointer to this base.
    virtual ~TTableSource() = default;
    virtual qsizetype HeapBlockCount() const = 0;
    virtual QByteArray HeapBlock(qsizetype index) const = 0;
    // The number of blocks of a sub-node; none when the node has no such sub-node.
    virtual std::optional<qsizetype> SubNodeBlockCount(quint32 nid) const = 0;
    virtual QByteArray SubNodeBlock(quint32 nid, qsizetype index) const = 0;
};

// Serves blocks from content already in memory. It holds a reference, so the content must live as
// long as the reader. SubNodeBlock expects a sub-node that SubNodeBlockCount has found.
class TContentSource final : public TTableSource
{
public:
    explicit TContentSource(const TNodeContent &content)
        : m_content(content)
    {}
    qsizetype HeapBlockCount() const override { return m_content.Blocks.size(); }
    QByteArray HeapBlock(qsizetype index) const override { return m_content.Blocks[index]; }
    std::optional<qsizetype> SubNodeBlockCount(quint32 nid) const override
    {
        const auto it = m_content.SubNodes.find(nid);
        if (it == m_content.SubNodes.end())
            return std::nullopt;
        return it->second.Blocks.size();
    }
    QByteArray SubNodeBlock(quint32 nid, qsizetype index) const override
    {
        return m_content.SubNodes.at(nid).Blocks[index];
    }

private:
    const TNodeContent &m_content;
};

// Takes the node's map once, when made, and reads a block from the file each time it is asked for.
// Nothing is cached here; TSourceHeap and TImpl::RowBlock hold what they use again. The file
// object must outlive it.
class TFileSource final : public TTableSource
{
public:
    TFileSource(TPstFile &file, quint32 nid)
        : m_file(file)
        , m_map(file.MapNode(nid))
    {}
    qsizetype HeapBlockCount() const override { return m_map.Blocks.size(); }
    QByteArray HeapBlock(qsizetype index) const override { return m_file.ReadBlock(m_map.Blocks[index]); }
    std::optional<qsizetype> SubNodeBlockCount(quint32 nid) const override
    {
        const auto it = m_map.SubNodes.find(nid);
        if (it == m_map.SubNodes.end())
            return std::nullopt;
        return it->second.Blocks.size();
    }
    QByteArray SubNodeBlock(quint32 nid, qsizetype index) const override
    {
        return m_file.ReadBlock(m_map.SubNodes.at(nid).Blocks[index]);
    }

private:
    TPstFile &m_file;
    TNodeMap m_map;
};

// A heap read through a table source: every block's page map is checked once, and blocks are
// then held a few at a time, so that a table of any size takes little memory.
class TSourceHeap
{
public:
    TSourceHeap(const TTableSource &source, quint8 clientSig, const char *what)
        : m_source(source)
        , m_count(source.HeapBlockCount())
    {
        if (m_count == 0)
            Damaged(QStringLiteral("the heap is missing"));
        // Reads through all heap blocks once, so damage in a page map shows at the start and not
        // in the middle of a table. The last eight blocks read stay held.
        for (qsizetype b = 0; b < m_count; ++b) {
            const QByteArray block = source.HeapBlock(b);
            if (b == 0) {
                if (block.size() < kHnHdrSize)
                    Damaged(QStringLiteral("the heap is missing"));
                if (quint8(block[2]) != kHnSig)
                    Damaged(QStringLiteral("bad heap signature"));
                if (quint8(block[3]) != clientSig)
                    throw EMapiError(QStringLiteral("The PST node is not a %1.").arg(QLatin1StringView(what)));
                m_userRoot = GetU32(block.constData() + 4);
            }
            Keep(int(b), block, PageMapOf(block, int(b)));
        }
    }

    quint32 UserRoot() const { return m_userRoot; }

    // Same contract as THeapReader::Item, so ForEachBthRecord works on either heap.
    QByteArray Item(quint32 hid) const
    {
        if ((hid & 0x1F) != NID_TYPE_HID)
            Damaged(QStringLiteral("a heap id has the wrong type"));
        QByteArray item;
        if (!TryItem(hid, item))
            Damaged(QStringLiteral("a heap id is out of range"));
        return item;
    }

    bool TryItem(quint32 hid, QByteArray &item) const
    {
        const int b = int(hid >> 16);
        const int index = int((hid >> 5) & 0x7FF);
        if (b >= m_count)
            return false;
        // The reference points into a slot that a later Keep may fill with another block, so the
        // item is copied out before another block is asked for.
        const TBlock &block = Block(b);
        if (index < 1 || index >= block.Offsets.size())
            return false;
        const quint16 from = block.Offsets[index - 1];
        item = block.Bytes.mid(from, block.Offsets[index] - from);
        return true;
    }

private:
    struct TBlock
    {
        // -1 marks a slot not filled yet; it matches no block number.
        int Index = -1;
        QByteArray Bytes;
        QList<quint16> Offsets;
    };
    static constexpr size_t kHeld = 8;

    const TBlock &Block(int b) const
    {
        for (const TBlock &held : m_held)
            if (held.Index == b)
                return held;
        // The block comes from the source afresh, so its page map is parsed and checked again
        // before its offsets are used.
        const QByteArray bytes = m_source.HeapBlock(b);
        return Keep(b, bytes, PageMapOf(bytes, b));
    }

    const TBlock &Keep(int b, const QByteArray &bytes, QList<quint16> offsets) const
    {
        // Fills the slots in turn: the block loaded longest ago gives way, even if it was used a
        // moment before.
        TBlock &slot = m_held[m_next++ % kHeld];
        slot = {b, bytes, std::move(offsets)};
        return slot;
    }

    const TTableSource &m_source;
    qsizetype m_count = 0;
    quint32 m_userRoot = 0;
    // Changed by const reads, so two threads must not share one reader even for reading.
    mutable std::array<TBlock, kHeld> m_held;
    mutable size_t m_next = 0;
};

// The bytes an entry refers to (a heap item or a sub-node's data); none when it refers to
// nothing or to what the table lacks.
QByteArray ReferencedBytes(const TSourceHeap &heap, const TTableSource &source, quint64 value)
{
    // An 8-byte cell can hold a number no node or heap id reaches; it counts as referring to
    // nothing.
    if (value == 0 || value > 0xFFFFFFFFULL)
        return {};
    if (NidType(quint32(value)) != NID_TYPE_HID) {
        const std::optional<qsizetype> blocks = source.SubNodeBlockCount(quint32(value));
        QByteArray data;
        // The loop does not start when the table has no such sub-node, and the result is empty.
        for (qsizetype i = 0; blocks && i < *blocks; ++i)
            data.append(source.SubNodeBlock(quint32(value), i));
        return data;
    }
    QByteArray item;
    heap.TryItem(quint32(value), item);
    return item;
}

} // namespace

struct TTableReader::TImpl
{
    struct TCell
    {
        quint32 Tag = 0;
        quint16 Offset = 0;
        quint8 Size = 0;
    };
    struct TRecord
    {
        quint32 RowId = 0;
        quint32 Index = 0;
        bool Found = false; // whether its row lies inside the rows
    };

    // Heap reads through *Source while it is constructed, so Source must stay declared before
    // Heap: members are made in the order of their declaration.
    TImpl(std::unique_ptr<TTableSource> source)
        : Source(std::move(source))
        , Heap(*Source, kTcSig, "table context")
    {}

    void Read();
    // The row of a record (found), as many of its bytes as the rows hold; empty when outside.
    QByteArray Row(const TRecord &record) const;
    QByteArray RowBlock(qsizetype index) const;

    std::unique_ptr<TTableSource> Source;
    TSourceHeap Heap;
    std::vector<TCell> Cells; // by existence bit
    // In the order of the row index, which is also the order of the sets; a record's place here is
    // its set's number.
    std::vector<TRecord> Records;
    int RowSize = 0;
    quint32 RowsNid = 0; // the sub-node holding the rows, or 0 when a heap item does
    qsizetype RowBlocks = 0;
    qsizetype PerBlock = 0;
    QByteArray HeapRows;
    // The number of sets, which can be greater than the number of records; those beyond are empty.
    qsizetype Sets = 0;
    mutable qsizetype HeldIndex = -1;
    mutable QByteArray Held;
};

// Holds the last row block, as neighbouring rows share one. The index is set after the read, so a
// failed read does not leave a wrong block under it.
QByteArray TTableReader::TImpl::RowBlock(qsizetype index) const
{
    if (HeldIndex != index) {
        Held = Source->SubNodeBlock(RowsNid, index);
        HeldIndex = index;
    }
    return Held;
}

QByteArray TTableReader::TImpl::Row(const TRecord &record) const
{
    if (RowsNid == 0) {
        // Done in 64 bits, since an index from the file times the row size can pass 32. In a heap
        // item a row must lie wholly inside: 44 bytes with rows of 22 have rows 0 and 1, and row 2
        // gives nothing.
        const quint64 at = quint64(record.Index) * quint64(RowSize);
        if (at >= quint64(HeapRows.size()) || quint64(RowSize) > quint64(HeapRows.size()) - at)
            return {};
        return HeapRows.mid(qsizetype(at), RowSize);
    }
    // In a sub-node a block number past the end raises, whereas a row starting past the end of its
    // block is just not found. A row cut off by the end of the block comes back shorter than
    // RowSize, so callers check its size.
    const qsizetype b = qsizetype(record.Index / quint64(PerBlock));
    if (b >= RowBlocks)
        Damaged(QStringLiteral("a table row is out of range"));
    const qsizetype at = qsizetype(record.Index % quint64(PerBlock)) * RowSize;
    const QByteArray block = RowBlock(b);
    if (at >= block.size())
        return {};
    return block.mid(at, RowSize);
}

void TTableReader::TImpl::Read()
{
    const QByteArray info = Heap.Item(Heap.UserRoot());
    if (info.size() < kTcInfoSize || quint8(info[0]) != kTcSig)
        Damaged(QStringLiteral("bad table header"));
    const int cCols = quint8(info[1]);
    // Stricter than ReadTableContext, which accepts a longer header: here the columns must fill
    // the item exactly, and there must be at least one.
    if (cCols == 0 || info.size() != kTcInfoSize + kTcColDescSize * cCols)
        Damaged(QStringLiteral("the table's columns do not fill its header"));
    // The last of the four row offsets, the end of the existence bits, is the size of a row.
    RowSize = GetU16(info.constData() + 8);
    const quint32 hidRowIndex = GetU32(info.constData() + 10);
    const quint32 hnidRows = GetU32(info.constData() + 14);

    // Columns by existence bit, which also numbers them.
    std::vector<std::optional<TCell>> cells(static_cast<size_t>(cCols));
    for (int c = 0; c < cCols; ++c) {
        const char *p = info.constData() + kTcInfoSize + kTcColDescSize * c;
        const int bit = quint8(p[7]);
        // With as many bits as columns, none out of range and none used twice, each slot is filled
        // by the end. That is why the loop after this one may take every value without asking.
        if (bit >= cCols || cells[size_t(bit)])
            Damaged(QStringLiteral("two table columns share an existence bit, or one is out of range"));
        cells[size_t(bit)] = TCell{GetU32(p), GetU16(p + 4), quint8(p[6])};
    }
    for (const auto &cell : cells)
        Cells.push_back(*cell);

    if ((hidRowIndex & 0x1F) != NID_TYPE_HID)
        Damaged(QStringLiteral("the table's row index is not a heap item"));
    // The header is read here first to learn the size of the row position, 2 or 4 bytes;
    // ForEachBthRecord then reads it again and checks the rest.
    const QByteArray bth = Heap.Item(hidRowIndex);
    if (bth.size() < 8 || (quint8(bth[2]) != 2 && quint8(bth[2]) != 4))
        Damaged(QStringLiteral("bad table row index"));
    const int cbEnt = quint8(bth[2]);
    ForEachBthRecord(Heap, hidRowIndex, 4, cbEnt, [&](const char *record) {
        Records.push_back({GetU32(record), cbEnt == 2 ? GetU16(record + 4) : GetU32(record + 4), false});
    });
    // Index and rows must both be there or both be missing.
    if (Records.empty()) {
        if (hnidRows != 0)
            Damaged(QStringLiteral("the table has rows but no row index"));
        return;
    }
    if (hnidRows == 0)
        Damaged(QStringLiteral("the table has a row index but no rows"));
    if (RowSize == 0)
        Damaged(QStringLiteral("bad table row size"));

    // The rows: a sub-node of whole-row blocks (as many rows in each as the first holds), or
    // one heap item.
    if (NidType(hnidRows) != NID_TYPE_HID) {
        const std::optional<qsizetype> blocks = Source->SubNodeBlockCount(hnidRows);
        if (!blocks || *blocks == 0)
            Damaged(QStringLiteral("the table's rows are missing"));
        RowsNid = hnidRows;
        RowBlocks = *blocks;
        // Counted from the size of the first block, where ReadTableContext uses the full block
        // size. A first block of 8176 bytes with rows of 22 gives 371; a single short block gives
        // the rows it has, which is enough when there is no second.
        PerBlock = RowBlock(0).size() / RowSize;
        if (PerBlock == 0)
            Damaged(QStringLiteral("the table's rows are missing"));
    } else if (!Heap.TryItem(hnidRows, HeapRows) || HeapRows.isEmpty()) {
        Damaged(QStringLiteral("the table's rows are missing"));
    }

    // Every row is checked, in the order of the rows so that each block is read once.
    std::vector<size_t> order(Records.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return Records[a].Index < Records[b].Index; });
    qsizetype highest = 0;
    bool anyRow = false;
    for (size_t i : order) {
        TRecord &record = Records[i];
        // Nothing back means the row lies outside the rows: its record stays not found and its set
        // will be empty.
        const QByteArray row = Row(record);
        if (row.isEmpty())
            continue;
        record.Found = true;
        anyRow = true;
        highest = std::max(highest, qsizetype(record.Index) + 1);
        // The first column is the row id, and it must be the record's.
        if (row.size() < 4 || GetU32(row.constData()) != record.RowId)
            Damaged(QStringLiteral("a table row does not hold its own row id"));
        // A cell of 8 bytes that should refer to a sub-node, going by its low five bits, but has a
        // number above 32 bits makes the table unreadable. With those bits 0 it would be a heap
        // id, and ReferencedBytes lets it count as nothing.
        for (const TCell &cell : Cells) {
            const quint16 type = PropType(cell.Tag);
            if (cell.Size == 8 && IsReferenceType(type) && !IsEightByteType(type) && cell.Offset + 8 <= row.size()
                && (GetU64(row.constData() + cell.Offset) & 0x1F) != 0
                && GetU64(row.constData() + cell.Offset) > 0xFFFFFFFFULL)
                Damaged(QStringLiteral("a table cell refers to a sub-node out of range"));
        }
    }
    // The columns are judged only when at least one row was found, so an unreadable column type
    // does not matter in a table whose records all point outside.
    if (anyRow) {
        const TCell &first = Cells.front();
        if (first.Offset != 0 || first.Size != 4)
            Damaged(QStringLiteral("the table's first column is not its row id"));
        for (const TCell &cell : Cells) {
            if (cell.Offset > RowSize)
                Damaged(QStringLiteral("a table column lies outside its row"));
            if (!IsReadable(PropType(cell.Tag), cell.Size))
                Unreadable(PropType(cell.Tag));
        }
    }
    // Records at positions 0, 1 and 9 make max(3, 10) = 10 sets: the first three belong to the
    // records, the other seven are empty.
    Sets = std::max(qsizetype(Records.size()), highest);
}

TTableReader::TTableReader(const TNodeContent &content)
    : d(std::make_unique<TImpl>(std::make_unique<TContentSource>(content)))
{
    d->Read();
}

TTableReader::TTableReader(TPstFile &file, quint32 nid)
    : d(std::make_unique<TImpl>(std::make_unique<TFileSource>(file, nid)))
{
    d->Read();
}

// Defined here, where TImpl is complete; unique_ptr cannot delete it from the header, where it is
// only declared.
TTableReader::~TTableReader() = default;

qsizetype TTableReader::SetCount() const
{
    return d->Sets;
}

QList<TRawProp> TTableReader::Set(qsizetype index) const
{
    QList<TRawProp> entries;
    if (index < 0 || index >= qsizetype(d->Records.size()) || !d->Records[size_t(index)].Found)
        return entries;
    const QByteArray row = d->Row(d->Records[size_t(index)]);
    entries.reserve(qsizetype(d->Cells.size()));
    // Gives an entry for each column without looking at the existence bits, so an unset cell comes
    // out with the bytes it has.
    for (const TImpl::TCell &cell : d->Cells) {
        TRawProp entry;
        entry.Id = PropId(cell.Tag);
        entry.Type = PropType(cell.Tag);
        // Can be 0 or less when the row is cut short before the cell. A reference is followed only
        // if its whole cell is there, while an inline value is shortened by InlineBytes.
        const qsizetype available = row.size() - cell.Offset;
        const char *at = row.constData() + cell.Offset;
        if (IsReferenceCell(entry.Type, cell.Size)) {
            if (available >= cell.Size)
                entry.Data = ReferencedBytes(d->Heap, *d->Source, CellValue(at, cell.Size));
        } else {
            entry.Data = InlineBytes(entry.Type, at, available);
        }
        entries.append(std::move(entry));
    }
    return entries;
}

std::optional<quint32> TTableReader::RowId(qsizetype index) const
{
    if (index < 0 || index >= qsizetype(d->Records.size()) || !d->Records[size_t(index)].Found)
        return std::nullopt;
    const TImpl::TRecord &record = d->Records[size_t(index)];
    for (const TImpl::TCell &cell : d->Cells) {
        if (cell.Tag != kTagRowId)
            continue;
        // The first column, checked to hold the record's id already.
        if (cell.Offset == 0)
            return record.RowId;
        // The tag stands at another place than the row's start, so the value there counts, not the
        // record's id. If the row is too short for it there is no id, and no further column is
        // tried.
        const QByteArray row = d->Row(record);
        if (row.size() - cell.Offset < 4)
            return std::nullopt;
        return GetU32(row.constData() + cell.Offset);
    }
    return std::nullopt;
}

} // namespace Lum::Pst
