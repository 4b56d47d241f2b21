/*
 * Builds Outlook Express store files front to back: a zeroed header with its signature, then each
 * item's text blocks and record as it is added, then the index tree. Each Add turns its item into
 * attributes, and AddRecord writes them out and keeps just the offsets and the deleted flag.
 * Finish builds the tree from those, so it must follow the last Add; it then goes back to fill in
 * the header. Offsets come from m_size, the running byte count, so appended bytes must go through
 * Write. A failed write sets m_failed, which stops later writes and makes Finish return false.
 */
#include "LumDbxWriter.h"

#include <QBuffer>
#include <QDateTime>
#include <QtEndian>

#include <functional>
#include <memory>

namespace LumTest {

namespace {

constexpr qint64 kHeaderSize = 0x24BC;
constexpr int kNodeEntries = 0x33;
constexpr qint64 kBlockHeader = 16;
// 24 bytes of node fields plus 12 per entry: 24 + 12 * 51 = 636. A node takes this full size
// however few entries it holds.
constexpr qint64 kNodeSize = 24 + 12 * kNodeEntries;

// The terminator is part of the stored data, so "ab" takes three bytes and the next attribute's
// data starts after it.
QByteArray Text(const QByteArray &text)
{
    return text + '\0';
}

// A node of the index while it is in memory. The int of an entry is an index into m_recordOffsets,
// not a file offset; Offset stays 0 until Finish places the node.
struct TNode
{
    qint64 Offset = 0;
    // The items before the first entry; null when there are none.
    std::unique_ptr<TNode> Child;
    // Entries: a record and the subtree after it.
    std::vector<std::pair<int, std::unique_ptr<TNode>>> Entries;
    int Count = 0; // items in this subtree
};

} // namespace

void TDbxWriter::PutWord(QByteArray &file, qint64 at, quint32 value)
{
    // Writing past the end grows the array with zero bytes first, so a word may be put anywhere
    // from offset 0 on.
    if (file.size() < at + 4)
        file.resize(at + 4, '\0');
    qToLittleEndian(value, file.data() + at);
}

// Does not check the length: the four bytes from `at` must lie inside the file.
quint32 TDbxWriter::Word(const QByteArray &file, qint64 at)
{
    return qFromLittleEndian<quint32>(file.constData() + at);
}

quint64 TDbxWriter::FileTime(int year, int month, int day, int hour, int minute, int second)
{
    const QDateTime when(QDate(year, month, day), QTime(hour, minute, second), Qt::UTC);
    // A FILETIME counts 100-nanosecond steps from 1601, and 11644473600 is the number of seconds
    // from there to 1970. The start of 1970 therefore gives 116444736000000000.
    return (static_cast<quint64>(when.toSecsSinceEpoch()) + 11644473600ULL) * 10000000ULL;
}

namespace {

// TItem picks the Add overload. `foldersFile` has to match it, since the flag chooses the
// signature and whether text blocks are written.
template<class TItem>
QByteArray WholeFile(const TDbxWriter &settings, bool foldersFile, const std::vector<TItem> &items,
                     TDbxLayout *layout)
{
    QByteArray file;
    QBuffer out(&file);
    out.open(QIODevice::WriteOnly);
    TDbxFileWriter writer(settings, out, foldersFile, layout);
    for (const TItem &item : items)
        writer.Add(item);
    writer.Finish();
    return file;
}

} // namespace

QByteArray TDbxWriter::FolderFile(const std::vector<TDbxTestMessage> &messages, TDbxLayout *layout) const
{
    return WholeFile(*this, false, messages, layout);
}

QByteArray TDbxWriter::FoldersFile(const std::vector<TDbxTestFolder> &folders, TDbxLayout *layout) const
{
    return WholeFile(*this, true, folders, layout);
}

// The entries per node are held between 1 and 51: with 0 the tree building would never use up a
// record and would recurse forever, and with more than 51 a node would outgrow its fixed size.
// BlockData is taken as given and must be above 0, because AddRecord steps through the text by it.
TDbxFileWriter::TDbxFileWriter(const TDbxWriter &settings, QIODevice &out, bool foldersFile,
                               TDbxLayout *layout)
    : m_perNode(std::max(1, std::min(settings.EntriesPerNode, kNodeEntries)))
    , m_blockData(settings.BlockData)
    , m_out(out)
    , m_foldersFile(foldersFile)
    , m_layout(layout)
{
    QByteArray header(kHeaderSize, '\0');
    // The signature of the kind of file; readers of the format tell the kinds apart by it.
    const quint32 signature[4]
        = {0xFE12ADCF, foldersFile ? 0x6F74FDC6u : 0x6F74FDC5u, 0x11D1E366, 0xC0004E9A};
    for (int i = 0; i < 4; ++i)
        TDbxWriter::PutWord(header, i * 4, signature[i]);
    m_failed = !m_out.seek(0);
    Write(header);
}

void TDbxFileWriter::Write(const QByteArray &bytes)
{
    if (!m_failed && m_out.write(bytes) != bytes.size())
        m_failed = true;
    // Counted even after a failure, so offsets keep advancing; they mean something only if Finish
    // returns true.
    m_size += bytes.size();
}

// Pads what is written next so that it starts at a multiple of 4 in the file.
void TDbxFileWriter::Align(QByteArray &chunk) const
{
    // The chunk will land at m_size, so both lengths count: with m_size at 9404 and 3 bytes in the
    // chunk, one zero byte is added.
    while ((m_size + chunk.size()) % 4)
        chunk.append('\0');
}

void TDbxFileWriter::Add(const TDbxTestMessage &m)
{
    std::vector<TAttribute> a;
    // Numbers start at 1, and a deleted message uses one up too.
    a.push_back({0x80, static_cast<quint32>(++m_index), {}});
    a.push_back({0x81, static_cast<quint32>(m.Flags), {}});
    if (m.SendTime) {
        QByteArray time(8, '\0');
        qToLittleEndian(m.SendTime, time.data());
        a.push_back({0x02, 0, time});
    }
    if (!m.MessageId.isEmpty())
        a.push_back({0x07, 0, Text(m.MessageId)});
    if (!m.Subject.isEmpty())
        a.push_back({0x08, 0, Text(m.Subject)});
    if (!m.SenderName.isEmpty())
        a.push_back({0x0D, 0, Text(m.SenderName)});
    if (!m.SenderAddress.isEmpty())
        a.push_back({0x0E, 0, Text(m.SenderAddress)});
    // A test can state a size that differs from the text; a negative one means the real length.
    const qint64 size = m.Size < 0 ? m.Text.size() : m.Size;
    a.push_back({0x91, static_cast<quint32>(size), {}});
    AddRecord(std::move(a), m.Text, m.Deleted);
}

void TDbxFileWriter::Add(const TDbxTestFolder &f)
{
    std::vector<TAttribute> a;
    a.push_back({0x80, static_cast<quint32>(f.Id), {}});
    a.push_back({0x81, static_cast<quint32>(f.ParentId), {}});
    // An attribute id has its meaning per kind of file: 0x02 is the name here, but the send time
    // in a message.
    a.push_back({0x02, 0, Text(f.Name)});
    if (!f.FileName.isEmpty())
        a.push_back({0x03, 0, Text(f.FileName)});
    else
        a.push_back({0x06, 0, QByteArray(4, '\0')}); // the store's own records name no file
    AddRecord(std::move(a), QByteArray(), false);
}

void TDbxFileWriter::AddRecord(std::vector<TAttribute> attributes, const QByteArray &text, bool deleted)
{
    // The item's blocks and record go out as one write.
    QByteArray chunk;
    std::vector<qint64> blocks;
    if (!m_foldersFile && !text.isEmpty()) {
        // The text's blocks first, so the record can point at the first one.
        for (qsizetype at = 0; at < text.size(); at += m_blockData) {
            Align(chunk);
            // This is the final file position only because the whole chunk goes out in one Write
            // at m_size.
            const qint64 offset = m_size + chunk.size();
            blocks.push_back(offset);
            const QByteArray piece = text.mid(at, m_blockData);
            // A block has its full size even when the last piece is short: 700 bytes at 0x200 per
            // block make two blocks of 528 bytes, holding 512 and 188 bytes of text, the rest
            // zero.
            QByteArray block(kBlockHeader + m_blockData, '\0');
            TDbxWriter::PutWord(block, 0, static_cast<quint32>(offset));
            TDbxWriter::PutWord(block, 4, static_cast<quint32>(m_blockData));
            TDbxWriter::PutWord(block, 8, static_cast<quint32>(piece.size()));
            const bool last = at + m_blockData >= text.size();
            // The link names the byte just after this block. The next block starts there as long
            // as m_blockData is a multiple of 4, so that Align adds nothing between them; 0 ends
            // the chain.
            TDbxWriter::PutWord(block, 12,
                                last ? 0 : static_cast<quint32>(offset + kBlockHeader + m_blockData));
            block.replace(kBlockHeader, piece.size(), piece);
            chunk += block;
        }
        QByteArray where(4, '\0');
        TDbxWriter::PutWord(where, 0, static_cast<quint32>(blocks.front()));
        attributes.push_back({0x04, 0, where});
    }
    Align(chunk);
    const qint64 offset = m_size + chunk.size();
    m_recordOffsets.push_back(offset);
    m_deleted.push_back(deleted);
    if (m_layout)
        m_blocks.push_back(std::move(blocks));
    QByteArray list;
    QByteArray data;
    for (const TAttribute &a : attributes) {
        QByteArray word(4, '\0');
        if (a.Id >= 0x80) {
            // The id is the low byte and the value sits above it: flags of 1 under id 0x81 give
            // 0x181. Just 24 bits of the value fit.
            TDbxWriter::PutWord(word, 0, (a.Value << 8) | a.Id);
        } else {
            // Here the upper bits hold where the bytes start in the data area, so this must be
            // computed before the data is appended.
            TDbxWriter::PutWord(word, 0, (static_cast<quint32>(data.size()) << 8) | a.Id);
            data += a.Data;
        }
        list += word;
    }
    while (data.size() % 4)
        data.append('\0');
    QByteArray header(12, '\0');
    TDbxWriter::PutWord(header, 0, static_cast<quint32>(offset));
    TDbxWriter::PutWord(header, 4, static_cast<quint32>(list.size() + data.size()));
    // Low byte first: 300 bytes of data are stored as 0x2C, 0x01. The attributes' data must fit in
    // 16 bits and their count in one byte.
    header[8] = static_cast<char>(data.size() & 0xFF);
    header[9] = static_cast<char>((data.size() >> 8) & 0xFF);
    header[10] = static_cast<char>(attributes.size());
    header[11] = 1;
    chunk += header + list + data;
    Write(chunk);
}

bool TDbxFileWriter::Finish()
{
    // Tree positions map to record numbers through this list. Deleted records drop out here, while
    // their bytes are already in the file.
    std::vector<int> live;
    for (size_t r = 0; r < m_recordOffsets.size(); ++r)
        if (!m_deleted[r])
            live.push_back(static_cast<int>(r));

    // A B-tree over the live records: the child subtree, then each entry followed by its own.
    const int perNode = m_perNode;
    // Spreads what does not fit in the node evenly over its subtrees. With 2 entries per node and
    // 7 records, 5 are left for 3 groups of 2, 2 and 1: the child gets records 0 and 1, entry 2 is
    // followed by 3 and 4, entry 5 by 6.
    std::function<std::unique_ptr<TNode>(int, int)> build
        = [&](int from, int count) -> std::unique_ptr<TNode> {
        auto node = std::make_unique<TNode>();
        node->Count = count;
        if (count <= perNode) {
            for (int i = 0; i < count; ++i)
                node->Entries.emplace_back(live[from + i], nullptr);
            return node;
        }
        const int rest = count - perNode;
        const int groups = perNode + 1;
        int at = from;
        auto group = [&](int g) {
            const int size = rest / groups + (g < rest % groups ? 1 : 0);
            std::unique_ptr<TNode> sub = size > 0 ? build(at, size) : nullptr;
            at += size;
            return sub;
        };
        node->Child = group(0);
        for (int e = 0; e < perNode; ++e) {
            // Taken before group runs, because group moves `at` on and the order in which call
            // arguments are evaluated is not fixed.
            const int record = live[at++];
            node->Entries.emplace_back(record, group(e + 1));
        }
        return node;
    };
    std::unique_ptr<TNode> root = live.empty() ? nullptr : build(0, static_cast<int>(live.size()));

    // The nodes follow the records, in one piece.
    QByteArray nodes;
    Align(nodes);
    const qint64 start = m_size;
    std::vector<qint64> nodeOffsets;
    std::vector<int> order;
    // Gives the whole tree its offsets before anything is filled in, since a node stores the
    // offsets of nodes that come after it.
    std::function<void(TNode *)> place = [&](TNode *node) {
        node->Offset = start + nodes.size();
        nodeOffsets.push_back(node->Offset);
        nodes.append(QByteArray(kNodeSize, '\0'));
        if (node->Child)
            place(node->Child.get());
        for (auto &entry : node->Entries)
            if (entry.second)
                place(entry.second.get());
    };
    // Visits the child, then each entry and its subtree, so `order` ends up listing the records in
    // tree order. The root gets 0 as its parent.
    std::function<void(TNode *, qint64)> fill = [&](TNode *node, qint64 parent) {
        const qint64 at = node->Offset;
        // Takes file offsets; `nodes` begins at `start`, which is subtracted.
        auto put = [&](qint64 where, quint32 value) { TDbxWriter::PutWord(nodes, where - start, value); };
        put(at, static_cast<quint32>(at));
        put(at + 8, node->Child ? static_cast<quint32>(node->Child->Offset) : 0);
        put(at + 12, static_cast<quint32>(parent));
        put(at + 16, static_cast<quint32>(node->Entries.size()) << 8);
        put(at + 20, node->Child ? static_cast<quint32>(node->Child->Count) : 0);
        if (node->Child)
            fill(node->Child.get(), at);
        qint64 e = at + 24;
        for (auto &entry : node->Entries) {
            order.push_back(entry.first);
            put(e, static_cast<quint32>(m_recordOffsets[entry.first]));
            put(e + 4, entry.second ? static_cast<quint32>(entry.second->Offset) : 0);
            put(e + 8, entry.second ? static_cast<quint32>(entry.second->Count) : 0);
            if (entry.second)
                fill(entry.second.get(), at);
            e += 12;
        }
    };
    if (root) {
        place(root.get());
        fill(root.get(), 0);
    }
    Write(nodes);

    // The header's fields, written over the header.
    auto putHeader = [&](qint64 at, quint32 value) {
        // Writes to the device directly: these bytes replace existing ones, so m_size must not
        // grow.
        QByteArray word(4, '\0');
        TDbxWriter::PutWord(word, 0, value);
        if (!m_failed && (!m_out.seek(at) || m_out.write(word) != 4))
            m_failed = true;
    };
    // Without live items both fields keep the zeros the constructor wrote.
    if (root) {
        putHeader(0x30, static_cast<quint32>(root->Offset));
        putHeader(0xE4, static_cast<quint32>(root->Offset));
    }
    putHeader(0xC4, static_cast<quint32>(live.size()));
    if (!m_failed && !m_out.seek(m_size))
        m_failed = true;
    if (m_layout) {
        m_layout->Root = root ? root->Offset : 0;
        m_layout->Nodes = nodeOffsets;
        m_layout->Records.clear();
        m_layout->Blocks.clear();
        for (const int r : order) {
            m_layout->Records.push_back(m_recordOffsets[r]);
            m_layout->Blocks.push_back(m_blocks[r]);
        }
    }
    return !m_failed;
}

} // namespace LumTest
