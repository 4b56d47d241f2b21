#include "LumDbxWriter.h"

#include <QDateTime>
#include <QtEndian>

#include <functional>
#include <memory>

namespace LumTest {

namespace {

constexpr qint64 kHeaderSize = 0x24BC;
constexpr int kNodeEntries = 0x33;
constexpr qint64 kBlockHeader = 16;

QByteArray Text(const QByteArray &text)
{
    return text + '\0';
}

void Align(QByteArray &file)
{
    while (file.size() % 4)
        file.append('\0');
}

struct TNode
{
    qint64 Offset = 0;
    std::unique_ptr<TNode> Child;
    // Entries: a record and the subtree after it.
    std::vector<std::pair<int, std::unique_ptr<TNode>>> Entries;
    int Count = 0; // items in this subtree
};

} // namespace

void TDbxWriter::PutWord(QByteArray &file, qint64 at, quint32 value)
{
    if (file.size() < at + 4)
        file.resize(at + 4, '\0');
    qToLittleEndian(value, file.data() + at);
}

quint32 TDbxWriter::Word(const QByteArray &file, qint64 at)
{
    return qFromLittleEndian<quint32>(file.constData() + at);
}

quint64 TDbxWriter::FileTime(int year, int month, int day, int hour, int minute, int second)
{
    const QDateTime when(QDate(year, month, day), QTime(hour, minute, second), Qt::UTC);
    return (static_cast<quint64>(when.toSecsSinceEpoch()) + 11644473600ULL) * 10000000ULL;
}

QByteArray TDbxWriter::Build(bool foldersFile, const std::vector<std::vector<TAttribute>> &records,
                             const std::vector<bool> &deleted, const std::vector<QByteArray> &texts,
                             TDbxLayout *layout) const
{
    QByteArray file(kHeaderSize, '\0');
    // The signature of the kind of file; readers of the format tell the kinds apart by it.
    const quint32 signature[4]
        = {0xFE12ADCF, foldersFile ? 0x6F74FDC6u : 0x6F74FDC5u, 0x11D1E366, 0xC0004E9A};
    for (int i = 0; i < 4; ++i)
        PutWord(file, i * 4, signature[i]);

    std::vector<qint64> recordOffsets;
    std::vector<std::vector<qint64>> blocks(records.size());
    for (size_t r = 0; r < records.size(); ++r) {
        std::vector<TAttribute> attributes = records[r];
        if (!foldersFile && !texts[r].isEmpty()) {
            // The text's blocks first, so the record can point at the first one.
            const QByteArray &text = texts[r];
            for (qsizetype at = 0; at < text.size(); at += BlockData) {
                Align(file);
                const qint64 offset = file.size();
                blocks[r].push_back(offset);
                const QByteArray piece = text.mid(at, BlockData);
                QByteArray block(kBlockHeader + BlockData, '\0');
                PutWord(block, 0, static_cast<quint32>(offset));
                PutWord(block, 4, static_cast<quint32>(BlockData));
                PutWord(block, 8, static_cast<quint32>(piece.size()));
                const bool last = at + BlockData >= text.size();
                PutWord(block, 12, last ? 0 : static_cast<quint32>(offset + kBlockHeader + BlockData));
                block.replace(kBlockHeader, piece.size(), piece);
                file += block;
            }
            QByteArray where(4, '\0');
            PutWord(where, 0, static_cast<quint32>(blocks[r].front()));
            attributes.push_back({0x04, 0, where});
        }
        Align(file);
        const qint64 offset = file.size();
        recordOffsets.push_back(offset);
        QByteArray list;
        QByteArray data;
        for (const TAttribute &a : attributes) {
            QByteArray word(4, '\0');
            if (a.Id >= 0x80) {
                PutWord(word, 0, (a.Value << 8) | a.Id);
            } else {
                PutWord(word, 0, (static_cast<quint32>(data.size()) << 8) | a.Id);
                data += a.Data;
            }
            list += word;
        }
        while (data.size() % 4)
            data.append('\0');
        QByteArray header(12, '\0');
        PutWord(header, 0, static_cast<quint32>(offset));
        PutWord(header, 4, static_cast<quint32>(list.size() + data.size()));
        header[8] = static_cast<char>(data.size() & 0xFF);
        header[9] = static_cast<char>((data.size() >> 8) & 0xFF);
        header[10] = static_cast<char>(attributes.size());
        header[11] = 1;
        file += header + list + data;
    }

    std::vector<int> live;
    for (size_t r = 0; r < records.size(); ++r)
        if (!deleted[r])
            live.push_back(static_cast<int>(r));

    // A B-tree over the live records: the child subtree, then each entry followed by its own.
    const int perNode = std::max(1, std::min(EntriesPerNode, kNodeEntries));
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
            const int record = live[at++];
            node->Entries.emplace_back(record, group(e + 1));
        }
        return node;
    };
    std::unique_ptr<TNode> root = live.empty() ? nullptr : build(0, static_cast<int>(live.size()));

    std::vector<qint64> nodeOffsets;
    std::vector<int> order;
    std::function<void(TNode *)> place = [&](TNode *node) {
        Align(file);
        node->Offset = file.size();
        nodeOffsets.push_back(node->Offset);
        file.append(QByteArray(24 + 12 * kNodeEntries, '\0'));
        if (node->Child)
            place(node->Child.get());
        for (auto &entry : node->Entries)
            if (entry.second)
                place(entry.second.get());
    };
    std::function<void(TNode *, qint64)> fill = [&](TNode *node, qint64 parent) {
        const qint64 at = node->Offset;
        PutWord(file, at, static_cast<quint32>(at));
        PutWord(file, at + 8, node->Child ? static_cast<quint32>(node->Child->Offset) : 0);
        PutWord(file, at + 12, static_cast<quint32>(parent));
        PutWord(file, at + 16, static_cast<quint32>(node->Entries.size()) << 8);
        PutWord(file, at + 20, node->Child ? static_cast<quint32>(node->Child->Count) : 0);
        if (node->Child)
            fill(node->Child.get(), at);
        qint64 e = at + 24;
        for (auto &entry : node->Entries) {
            order.push_back(entry.first);
            PutWord(file, e, static_cast<quint32>(recordOffsets[entry.first]));
            PutWord(file, e + 4, entry.second ? static_cast<quint32>(entry.second->Offset) : 0);
            PutWord(file, e + 8, entry.second ? static_cast<quint32>(entry.second->Count) : 0);
            if (entry.second)
                fill(entry.second.get(), at);
            e += 12;
        }
    };
    if (root) {
        place(root.get());
        fill(root.get(), 0);
        PutWord(file, 0x30, static_cast<quint32>(root->Offset));
        PutWord(file, 0xE4, static_cast<quint32>(root->Offset));
    }
    PutWord(file, 0xC4, static_cast<quint32>(live.size()));
    if (layout) {
        layout->Root = root ? root->Offset : 0;
        layout->Nodes = nodeOffsets;
        layout->Records.clear();
        layout->Blocks.clear();
        for (const int r : order) {
            layout->Records.push_back(recordOffsets[r]);
            layout->Blocks.push_back(blocks[r]);
        }
    }
    return file;
}

QByteArray TDbxWriter::FolderFile(const std::vector<TDbxTestMessage> &messages, TDbxLayout *layout) const
{
    std::vector<std::vector<TAttribute>> records;
    std::vector<bool> deleted;
    std::vector<QByteArray> texts;
    int index = 0;
    for (const TDbxTestMessage &m : messages) {
        std::vector<TAttribute> a;
        a.push_back({0x80, static_cast<quint32>(++index), {}});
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
        const qint64 size = m.Size < 0 ? m.Text.size() : m.Size;
        a.push_back({0x91, static_cast<quint32>(size), {}});
        records.push_back(a);
        deleted.push_back(m.Deleted);
        texts.push_back(m.Text);
    }
    return Build(false, records, deleted, texts, layout);
}

QByteArray TDbxWriter::FoldersFile(const std::vector<TDbxTestFolder> &folders, TDbxLayout *layout) const
{
    std::vector<std::vector<TAttribute>> records;
    std::vector<bool> deleted;
    std::vector<QByteArray> texts;
    for (const TDbxTestFolder &f : folders) {
        std::vector<TAttribute> a;
        a.push_back({0x80, static_cast<quint32>(f.Id), {}});
        a.push_back({0x81, static_cast<quint32>(f.ParentId), {}});
        a.push_back({0x02, 0, Text(f.Name)});
        if (!f.FileName.isEmpty())
            a.push_back({0x03, 0, Text(f.FileName)});
        else
            a.push_back({0x06, 0, QByteArray(4, '\0')}); // the store's own records name no file
        records.push_back(a);
        deleted.push_back(false);
        texts.emplace_back();
    }
    return Build(true, records, deleted, texts, layout);
}

} // namespace LumTest
