// Feeds arbitrary bytes to the property-context and table-context readers, those of the writer
// and the entry readers of the PST reader: every input must end in a result or EMapiError, never
// a crash or a hang; and what the writer's readers read must build and read back.
//
// The input is the node's data blocks, each ended by "\n--\n", then after "\n==\n" its sub-nodes
// in the same way: each a sub-node id (4 bytes, little-endian) and its one block.

#include "LumPst.h"

#include <QtEndian>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace Lum;
using namespace Lum::Pst;

namespace {

QList<QByteArray> Pieces(const QByteArray &bytes)
{
    QList<QByteArray> out;
    qsizetype from = 0;
    while (from < bytes.size()) {
        qsizetype end = bytes.indexOf("\n--\n", from);
        if (end < 0)
            end = bytes.size();
        out.append(bytes.mid(from, std::min<qsizetype>(end - from, kMaxBlockData)));
        from = end + 4;
    }
    return out;
}

TNodeContent ContentOf(const QByteArray &bytes)
{
    TNodeContent content;
    const qsizetype split = bytes.indexOf("\n==\n");
    content.Blocks = Pieces(split < 0 ? bytes : bytes.left(split));
    if (split >= 0) {
        for (const QByteArray &piece : Pieces(bytes.mid(split + 4)))
            if (piece.size() >= 4)
                content.SubNodes[qFromLittleEndian<quint32>(piece.constData())].Blocks.append(piece.mid(4));
    }
    return content;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const TNodeContent content = ContentOf(bytes);
    try {
        std::map<quint16, quint32> objectNids;
        const TLumMapiPropBag bag = ReadPropertyContext(content, &objectNids);
        std::map<quint16, TNodeContent> objects;
        for (const auto &[id, nid] : objectNids)
            objects[id] = content.SubNodes.at(nid);
        try {
            if (ReadPropertyContext(BuildPropertyContext(bag, objects)).Count() != bag.Count())
                std::abort();
        } catch (const EMapiError &) {
            std::abort();
        }
    } catch (const EMapiError &) {}
    try {
        const TTable table = ReadTableContext(content);
        QList<quint32> ids;
        for (const TTableRow &row : table.Rows)
            ids.append(row.RowId);
        std::sort(ids.begin(), ids.end());
        const bool uniqueIds = std::adjacent_find(ids.begin(), ids.end()) == ids.end();
        // Another writer's table may repeat a row id; ours refuses that.
        if (uniqueIds && table.Columns.size() <= 253) {
            try {
                if (ReadTableContext(BuildTableContext(table)).Rows.size() != table.Rows.size())
                    std::abort();
            } catch (const EMapiError &) {
                std::abort();
            }
        }
    } catch (const EMapiError &) {}
    try {
        (void)ReadPropertyEntries(content);
    } catch (const EMapiError &) {}
    try {
        const TTableReader table(content);
        for (qsizetype i = 0; i < table.SetCount(); ++i) {
            (void)table.Set(i);
            (void)table.RowId(i);
        }
    } catch (const EMapiError &) {}
    return 0;
}
