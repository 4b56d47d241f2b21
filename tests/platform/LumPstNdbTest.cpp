/*
 * Exercises the node layer of PST files through TPstFile: generated content is written as nodes,
 * committed, and compared with an in-memory copy, usually after the file is opened again. The
 * common path is Create, WriteNode or DeleteNode, Commit, end of scope, then
 * Detail::CheckAllocation, whose empty result means the allocation maps agree with the trees, then
 * Open and ReadNode. Other tests look at raw header and page bytes, roll changes back, end a child
 * process in the middle of a commit, damage bytes on purpose, or append to sample files and
 * compare what external readers make of them. Each test works in its own temporary directory, so
 * the tests do not depend on one another's files.
 */
#include "LumPst.h"
#include "LumPstNdb_p.h"
#include "LumTestSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtEndian>

#include <cctype>
#include <functional>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace Lum;
using namespace Lum::Pst;

namespace {

const char *const kSamples[] = {"200 recipients.pst", "attachAndInline.pst", "msgInMsg.pst"};

// Header offsets the tests look at (Unicode layout).
constexpr int kOffVer = 10;
constexpr int kOffFileEof = 184;
constexpr int kOffAMapLast = 192;
// This is already the file offset of the node tree's root page, whereas kOffBrefBbt below is the
// start of the whole reference: the page's block id at 232 and its file offset 8 bytes later, at
// 240. Code that wants the block tree's page must therefore add 8.
constexpr int kOffBrefNbtIb = 224;
constexpr int kOffBrefBbt = 232;
constexpr int kOffAMapValid = 248;
constexpr int kOffCrypt = 513;

// Bytes that differ per size and seed, so a block swapped or cut shows.
QByteArray Pattern(int size, int seed)
{
    // The buffer starts uninitialized, which is fine because the loop writes each byte. Equal size
    // and seed give equal bytes, so a test can rebuild the expected content instead of keeping it.
    QByteArray bytes(size, Qt::Uninitialized);
    quint32 x = 2166136261u ^ (quint32(seed) * 7919u + quint32(size));
    for (int i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        // Takes the top byte of the state, since the low bits of such a generator repeat after
        // short periods.
        bytes[i] = char(x >> 24);
    }
    return bytes;
}

// Builds a node's data with one block per listed size. Block i gets the pattern seed * 100 + i, so
// two blocks of the same size in one node still differ and a wrong order shows; Blocks({10, 10},
// 3) uses the seeds 300 and 301. Sub-nodes are left for the caller to add.
TNodeContent Blocks(std::initializer_list<int> sizes, int seed)
{
    TNodeContent content;
    int i = 0;
    for (int size : sizes)
        content.Blocks.append(Pattern(size, seed * 100 + i++));
    return content;
}

// The offset must leave eight bytes within the array, as nothing is checked here.
quint64 Get64(const QByteArray &bytes, int offset)
{
    return qFromLittleEndian<quint64>(bytes.constData() + offset);
}

quint32 MsCrc(const char *data, int size)
{
    // The format's CRC-32: the usual polynomial, starting from zero, no final inversion.
    quint32 crc = 0;
    for (int i = 0; i < size; ++i) {
        // Each byte goes in at the low end and is shifted out to the right over eight steps. The
        // mask 0 - (crc & 1) is all ones when the bit shifted out is 1 and zero otherwise, which
        // applies the polynomial without a branch.
        crc ^= quint8(data[i]);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return crc;
}

// Recomputes the checksum of the 512-byte page at ib after a test has changed it: the first 496
// bytes are covered and the result goes to byte 500 of the page. Damage cases use this so that the
// reader gets past the checksum and meets the fault they are about.
void ResealPage(QByteArray &file, qint64 ib)
{
    qToLittleEndian<quint32>(MsCrc(file.constData() + ib, 496), file.data() + ib + 500);
}

// Puts a sample into the temporary directory so that tests write to the copy and the fixture stays
// as it is. The path is valid as long as dir lives.
QString Copy(const QTemporaryDir &dir, const char *sample)
{
    const QString path = dir.filePath(QString::fromUtf8(sample));
    LumTest::WriteFileBytes(
        path, LumTest::ReadFileBytes(LumTest::FixturePath(u"pst/"_s + QString::fromUtf8(sample))));
    return path;
}

// Loads the whole store into memory, sub-nodes included, so two states of a file can be compared
// with one ==.
std::map<quint32, TNodeContent> ReadAll(TPstFile &pst)
{
    std::map<quint32, TNodeContent> nodes;
    for (quint32 nid : pst.Nodes())
        nodes[nid] = pst.ReadNode(nid);
    return nodes;
}

// ---- round trips, per encoding ----

class LumPstNdbRoundTripTest : public ::testing::TestWithParam<int>
{
};

// Covers the shapes a node's data can take, under each encoding: a tiny block, a full block,
// several blocks, short blocks in a row, nested sub-nodes and a long sub-node list.
TEST_P(LumPstNdbRoundTripTest, NodesReadBackAsWrittenAfterReopening)
{
    const quint8 crypt = quint8(GetParam());
    QTemporaryDir dir;
    const QString path = dir.filePath(u"new.pst"_s);

    // The nesting goes three deep below the message: 0x21 holds 0x41, which holds 0x61. Each level
    // has data of its own, so a level that is dropped or attached in the wrong place makes the
    // comparison fail.
    TNodeContent nested = Blocks({300}, 7);
    nested.SubNodes[0x41] = Blocks({kMaxBlockData, 10}, 8);
    nested.SubNodes[0x41].SubNodes[0x61] = Blocks({1}, 9);
    TNodeContent withSubNodes = Blocks({500}, 6);
    withSubNodes.SubNodes[0x21] = nested;
    withSubNodes.SubNodes[0x3F] = Blocks({kMaxBlockData}, 10);
    TNodeContent manySubNodes = Blocks({20}, 11);
    for (quint32 i = 0; i < 400; ++i) // more than one sub-node list block holds
        manySubNodes.SubNodes[MakeNid(NID_TYPE_ATTACHMENT, 0x100 + i)] = Blocks({int(i % 50) + 1}, int(i));

    const std::map<quint32, TNodeContent> written = {
        {0x21, Blocks({5}, 1)}, // tiny
        {0x61, Blocks({kMaxBlockData}, 2)}, // exactly one full block
        {0x122, Blocks({kMaxBlockData, kMaxBlockData, 100}, 3)}, // a data tree
        {MakeNid(NID_TYPE_NORMAL_MESSAGE, 0x10000), Blocks({3000, 2000}, 4)}, // cut short, as heaps are
        {MakeNid(NID_TYPE_NORMAL_MESSAGE, 0x10001), withSubNodes},
        {MakeNid(NID_TYPE_NORMAL_MESSAGE, 0x10002), manySubNodes},
    };
    {
        // The inner scope closes the file before CheckAllocation and Open below look at it, so
        // what they see comes from disk and not from this object's memory.
        auto pst = TPstFile::Create(path, crypt);
        EXPECT_EQ(pst->CryptMethod(), crypt);
        for (const auto &[nid, content] : written)
            pst->WriteNode(nid, 0x122, content);
        // Before the commit the pending nodes read from memory.
        EXPECT_EQ(pst->ReadNode(0x122), written.at(0x122));
        pst->Commit();
    }
    EXPECT_EQ(Detail::CheckAllocation(path), QString());
    auto pst = TPstFile::Open(path);
    EXPECT_EQ(pst->CryptMethod(), crypt);
    // An assertion, not an expectation: with the counts equal and each written id found below, the
    // file holds exactly the written nodes and no others.
    ASSERT_EQ(pst->Nodes().size(), qsizetype(written.size()));
    for (const auto &[nid, content] : written) {
        SCOPED_TRACE(nid);
        ASSERT_TRUE(pst->HasNode(nid));
        EXPECT_EQ(pst->ParentOf(nid), 0x122u);
        const TNodeContent read = pst->ReadNode(nid);
        // The blocks are compared apart from the whole so that a failure tells whether the data or
        // the sub-nodes differ.
        EXPECT_EQ(read.Blocks, content.Blocks);
        EXPECT_TRUE(read == content);
    }
    // Encoded data must not lie in the file as plain bytes; unencoded data must.
    const QByteArray file = LumTest::ReadFileBytes(path);
    // Node 0x61 serves as the probe because its data is a single full block, which lies in one
    // piece in the file when it is not encoded.
    EXPECT_EQ(file.contains(written.at(0x61).Blocks.front()), crypt == 0);
}

// The parameter is the crypt method given to Create; the tests are named Crypt0, Crypt1 and
// Crypt2.
INSTANTIATE_TEST_SUITE_P(Encodings, LumPstNdbRoundTripTest, ::testing::Values(0, 1, 2),
                         [](const auto &info) { return "Crypt" + std::to_string(info.param); });

TEST(LumPstNdbTest, DataBeyondOneDataTreeBlockGoesThroughTwoLevels)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"large.pst"_s);
    TNodeContent large;
    for (int i = 0; i < 1030; ++i) // more blocks than one tree block lists: 8.4 MB
        large.Blocks.append(Pattern(kMaxBlockData, i));
    // The short last block makes 1031 in all. Its seed -1 is outside the 0 to 1029 used above, and
    // its odd size shows whether the total length is kept exactly.
    large.Blocks.append(Pattern(77, -1));
    {
        auto pst = TPstFile::Create(path, 1);
        pst->WriteNode(0x122, 0x122, large);
        pst->Commit();
    }
    auto pst = TPstFile::Open(path);
    const TNodeContent read = pst->ReadNode(0x122);
    // The product is computed in 64 bits because of the LL suffix. Checking the size first gives a
    // readable failure before the comparison of megabytes of content.
    EXPECT_EQ(read.DataSize(), 1030LL * kMaxBlockData + 77);
    EXPECT_TRUE(read == large);
    EXPECT_EQ(Detail::CheckAllocation(path), QString());
}

TEST(LumPstNdbTest, ANewFileHasTheHeaderAndMapsOfAnEmptyStore)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"empty.pst"_s);
    // The returned object is dropped at once, so the bytes read next are those that Create alone
    // leaves behind, without any Commit.
    TPstFile::Create(path, 1);
    const QByteArray file = LumTest::ReadFileBytes(path);
    // The first allocation map lies at 0x4400 and its region spans 253952 bytes, so the file is
    // 17408 + 253952 = 271360 bytes long. An assertion, because the reads below index into the
    // array at fixed offsets.
    ASSERT_EQ(file.size(), 0x4400 + 253952); // one mapped region, as a new file has
    EXPECT_EQ(file.left(4), "!BDN");
    EXPECT_EQ(qFromLittleEndian<quint16>(file.constData() + kOffVer), 23);
    EXPECT_EQ(quint8(file[kOffCrypt]), 1);
    EXPECT_EQ(Get64(file, kOffFileEof), quint64(file.size()));
    EXPECT_EQ(Get64(file, kOffAMapLast), 0x4400u);
    EXPECT_EQ(quint8(file[kOffAMapValid]), 2);
    // Two checksums start at the same byte 8: the one stored at 4 covers 471 bytes, up to offset
    // 478, and the one stored at 524 covers 516 bytes, up to 523. A change to the early header
    // fields therefore has to renew both.
    EXPECT_EQ(qFromLittleEndian<quint32>(file.constData() + 4), MsCrc(file.constData() + 8, 471));
    EXPECT_EQ(qFromLittleEndian<quint32>(file.constData() + 524), MsCrc(file.constData() + 8, 516));
    // Node id counters as a new file starts them.
    const auto rgnid = [&](int type) { return qFromLittleEndian<quint32>(file.constData() + 44 + 4 * type); };
    // The counters are 32-bit values in an array from offset 44, indexed by node type, so type 4
    // is at 44 + 16 = 60. Each holds the next index to hand out, not a complete node id.
    EXPECT_EQ(rgnid(NID_TYPE_NORMAL_FOLDER), 0x400u);
    EXPECT_EQ(rgnid(NID_TYPE_SEARCH_FOLDER), 0x4000u);
    EXPECT_EQ(rgnid(NID_TYPE_NORMAL_MESSAGE), 0x10000u);
    EXPECT_EQ(rgnid(NID_TYPE_ASSOC_MESSAGE), 0x8000u);
    // Density list, allocation map and page map pages, each with its type and checksum.
    const struct
    {
        qint64 Ib;
        quint8 Ptype;
    } pages[] = {{0x4200, 0x86}, {0x4400, 0x84}, {0x4600, 0x83}};
    for (const auto &page : pages) {
        SCOPED_TRACE(page.Ib);
        // The type stands twice in the page trailer, at 496 and 497. Both bytes lie beyond the 496
        // that the checksum covers, so they need a check of their own.
        EXPECT_EQ(quint8(file[page.Ib + 496]), page.Ptype);
        EXPECT_EQ(quint8(file[page.Ib + 497]), page.Ptype);
        EXPECT_EQ(qFromLittleEndian<quint32>(file.constData() + page.Ib + 500),
                  MsCrc(file.constData() + page.Ib, 496));
    }
    // In the page map every byte is 0xFF, not zero, in a new file.
    EXPECT_EQ(file.mid(0x4600, 496), QByteArray(496, char(0xFF)));
    // Both B-trees: one empty leaf each.
    for (int bref : {kOffBrefNbtIb, kOffBrefBbt + 8}) {
        // Follows the file offset in each root reference. The block tree's constant needs the
        // added 8 to skip the block id.
        const qint64 ib = qint64(Get64(file, bref));
        EXPECT_EQ(file[ib + 488], 0) << "entries";
        EXPECT_EQ(file[ib + 491], 0) << "level";
    }
    EXPECT_EQ(Detail::CheckAllocation(path), QString());

    auto pst = TPstFile::Open(path);
    EXPECT_TRUE(pst->Nodes().isEmpty());
    // Create refuses a path that already exists, so it cannot overwrite a store.
    EXPECT_THROW(TPstFile::Create(path, 1), EMapiError);
}

TEST(LumPstNdbTest, NewNodeIdsFollowTheCountersAcrossCommits)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"nids.pst"_s);
    {
        auto pst = TPstFile::Create(path, 1);
        // The first id carries the very index the new header holds, 0x400, and the counter moves
        // on afterwards.
        EXPECT_EQ(pst->NewNid(NID_TYPE_NORMAL_FOLDER), MakeNid(NID_TYPE_NORMAL_FOLDER, 0x400));
        EXPECT_EQ(pst->NewNid(NID_TYPE_NORMAL_FOLDER), MakeNid(NID_TYPE_NORMAL_FOLDER, 0x401));
        const quint32 message = pst->NewNid(NID_TYPE_NORMAL_MESSAGE);
        EXPECT_EQ(message, MakeNid(NID_TYPE_NORMAL_MESSAGE, 0x10000));
        pst->WriteNode(message, 0x122, Blocks({10}, 1));
        // A node written under an id beyond the counter moves the counter past it.
        pst->WriteNode(MakeNid(NID_TYPE_NORMAL_MESSAGE, 0x10005), 0x122, Blocks({10}, 2));
        pst->Commit();
    }
    auto pst = TPstFile::Open(path);
    // The two folder ids were handed out without a node being written for them, yet the commit
    // stored the counter, so the next one is 0x402. For messages, the explicit write at 0x10005
    // moved it to 0x10006, skipping the unused indexes 0x10001 to 0x10004.
    EXPECT_EQ(pst->NewNid(NID_TYPE_NORMAL_FOLDER), MakeNid(NID_TYPE_NORMAL_FOLDER, 0x402));
    EXPECT_EQ(pst->NewNid(NID_TYPE_NORMAL_MESSAGE), MakeNid(NID_TYPE_NORMAL_MESSAGE, 0x10006));
}

TEST(LumPstNdbTest, OversizedBlocksAndMissingNodesAreRefused)
{
    QTemporaryDir dir;
    auto pst = TPstFile::Create(dir.filePath(u"x.pst"_s), 1);
    // One byte over the limit for a block. WriteNode does not split blocks for the caller, it
    // refuses them.
    EXPECT_THROW(pst->WriteNode(0x21, 0, Blocks({kMaxBlockData + 1}, 1)), EMapiError);
    TNodeContent deep = Blocks({1}, 1);
    // The oversized block sits in a sub-node while the node's own block is fine, so the check has
    // to go down through the sub-nodes.
    deep.SubNodes[0x41] = Blocks({kMaxBlockData + 1}, 2);
    EXPECT_THROW(pst->WriteNode(0x21, 0, deep), EMapiError);
    // A refused write must leave nothing pending: after both failures the node is still unknown,
    // and reading, asking for the parent and deleting all throw.
    EXPECT_FALSE(pst->HasNode(0x21));
    EXPECT_THROW(pst->ReadNode(0x21), EMapiError);
    EXPECT_THROW(pst->ParentOf(0x21), EMapiError);
    EXPECT_THROW(pst->DeleteNode(0x21), EMapiError);
}

// ---- replacing, deleting, space ----

TEST(LumPstNdbTest, ReplacedAndDeletedNodesGiveTheirSpaceBack)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"reuse.pst"_s);
    // Four full blocks of some 8 KB each, counting the one in the sub-node, plus small ones.
    // Twenty such nodes are about 650 KB per round, or some 20 MB over the 30 rounds.
    TNodeContent big = Blocks({kMaxBlockData, kMaxBlockData, kMaxBlockData, 5}, 1);
    big.SubNodes[0x41] = Blocks({kMaxBlockData, 3}, 2);
    big.SubNodes[0x41].SubNodes[0x61] = Blocks({100}, 3);
    qint64 sizeAfterFirstRounds = 0;
    constexpr qint64 kRegion = 253952;
    {
        auto pst = TPstFile::Create(path, 1);
        for (int round = 0; round < 30; ++round) {
            for (quint32 i = 0; i < 20; ++i)
                pst->WriteNode(MakeNid(NID_TYPE_NORMAL_MESSAGE, 0x10000 + i), 0x122, big);
            // Size and seed change with the round, so the value read at the end proves that the
            // last version won: round 29 writes 30 bytes with seed 29.
            pst->WriteNode(0x21, 0, Blocks({round + 1}, round));
            pst->Commit();
            // Deletes the ten even ids. The next round writes all twenty again, so odd ids are
            // replaced and even ones are created anew.
            for (quint32 i = 0; i < 20; i += 2)
                pst->DeleteNode(MakeNid(NID_TYPE_NORMAL_MESSAGE, 0x10000 + i));
            pst->Commit();
            // Measured after six rounds, when replacing and deleting have settled. The later
            // allowance of two regions, 507904 bytes, is less than what a single round writes, so
            // a file that failed to reuse space would soon exceed it.
            if (round == 5)
                sizeAfterFirstRounds = QFileInfo(path).size();
        }
        EXPECT_TRUE(pst->ReadNode(0x21) == Blocks({30}, 29));
    }
    // Space freed by a commit is used again by the next ones: the file stops growing (it would
    // grow by some 20 MB otherwise).
    EXPECT_LE(QFileInfo(path).size(), sizeAfterFirstRounds + 2 * kRegion);
    // After closing, the maps show exactly what the trees use, and the block tree holds no
    // block of a replaced or deleted node.
    EXPECT_EQ(Detail::CheckAllocation(path), QString());
    auto pst = TPstFile::Open(path);
    // Ten odd message ids are left, plus node 0x21.
    EXPECT_EQ(pst->Nodes().size(), 11);
    EXPECT_TRUE(pst->ReadNode(MakeNid(NID_TYPE_NORMAL_MESSAGE, 0x10001)) == big);
}

TEST(LumPstNdbTest, ManyNodesGrowTheFileRegionByRegion)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"many.pst"_s);
    std::map<quint32, TNodeContent> written;
    {
        auto pst = TPstFile::Create(path, 1);
        for (quint32 i = 0; i < 3000; ++i) {
            const quint32 nid = pst->NewNid(NID_TYPE_NORMAL_MESSAGE);
            // Sizes run from 100 to 999 bytes, which gives about 1.56 MB of node data in all. That
            // is more than six regions of 253952 bytes, hence the check below that the last map is
            // at least the sixth.
            TNodeContent content = Blocks({int(i % 900) + 100}, int(i));
            if (i % 3 == 0)
                content.SubNodes[0x41] = Blocks({int(i % 200) + 1}, int(i) + 1);
            written[nid] = content;
            pst->WriteNode(nid, 0x122, content);
            // Commits after nodes 999, 1999 and 2999. The last one falls on the final node, so
            // nothing is left pending when the scope ends.
            if (i % 1000 == 999)
                pst->Commit();
        }
    }
    const QByteArray file = LumTest::ReadFileBytes(path);
    EXPECT_GE(Get64(file, kOffAMapLast), 0x4400u + 5 * 253952u);
    EXPECT_EQ(Get64(file, kOffFileEof), quint64(file.size()));
    EXPECT_EQ(Detail::CheckAllocation(path), QString());
    auto pst = TPstFile::Open(path);
    EXPECT_TRUE(ReadAll(*pst) == written);
}

// Node ids written and deleted in no order, with commits and rollbacks between: the trees split
// and empty pages in their middle, and always hold what a plain map of the same changes holds.
TEST(LumPstNdbTest, NodesWrittenAndDeletedInAnyOrderMatchAMapOfThem)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"shuffled.pst"_s);
    // Two models stand beside the file: this one holds the last committed state and the next one
    // includes pending changes. The seed is enough to rebuild a node's content, its size and its
    // parent, so no content is stored.
    std::map<quint32, quint32> committed; // node -> seed of its content
    std::map<quint32, quint32> now;
    // A fixed start value makes each run repeat the same sequence, so a failure can be reproduced.
    // The checks draw from the same sequence, so adding a check changes the operations that
    // follow.
    quint32 x = 12345;
    auto random = [&](quint32 n) {
        x = x * 1103515245u + 12345u;
        // Drops the low eight bits, which repeat too soon in this generator. n must not be zero.
        return (x >> 8) % n;
    };
    auto expectSame = [&](TPstFile &pst, const std::map<quint32, quint32> &model) {
        QList<quint32> nids;
        for (const auto &entry : model)
            nids.append(entry.first);
        // The list is built in map order, so this also demands that Nodes() returns the ids in
        // ascending order.
        ASSERT_EQ(pst.Nodes(), nids);
        // Compares up to 50 nodes picked at random, as reading all of them each time would be
        // slow. The test for an empty model also keeps random from dividing by zero.
        for (int i = 0; i < 50 && !model.empty(); ++i) {
            auto it = model.begin();
            std::advance(it, random(quint32(model.size())));
            EXPECT_TRUE(pst.ReadNode(it->first) == Blocks({int(it->second % 300) + 1}, int(it->second)));
            EXPECT_EQ(pst.ParentOf(it->first), 0x122u + (it->second % 2) * 0x20);
        }
    };
    {
        auto pst = TPstFile::Create(path, 1);
        for (int round = 0; round < 12; ++round) {
            for (int i = 0; i < 700; ++i) {
                const quint32 nid = MakeNid(NID_TYPE_NORMAL_MESSAGE, 0x10000 + random(3000));
                // The random draw comes first so that it is used up whether or not the node
                // exists. About a quarter of the steps try to delete; those that hit an absent
                // node write it instead.
                if (random(4) == 0 && now.count(nid)) {
                    pst->DeleteNode(nid);
                    now.erase(nid);
                } else {
                    // Unique for each step, because i stays below 1000. Its lowest bit picks the
                    // parent, 0x122 or 0x142, so replacing a node often changes its parent too.
                    const quint32 seed = quint32(round * 1000 + i);
                    pst->WriteNode(nid, 0x122 + (seed % 2) * 0x20, Blocks({int(seed % 300) + 1}, int(seed)));
                    now[nid] = seed;
                }
            }
            expectSame(*pst, now);
            // Rounds 3, 7 and 11 are rolled back. The last round is one of them, so the deletions
            // below start from the state committed in round 10.
            if (round % 4 == 3) {
                pst->Rollback();
                now = committed;
                expectSame(*pst, now);
            } else {
                pst->Commit();
                committed = now;
            }
        }
        // Most nodes deleted, then the tree empty.
        for (auto it = now.begin(); it != now.end();) {
            pst->DeleteNode(it->first);
            it = now.erase(it);
            // Stops once on the way down to commit and compare a nearly empty tree; the remaining
            // 20 deletions then go into the commit after the loop.
            if (now.size() == 20) {
                pst->Commit();
                committed = now;
                expectSame(*pst, now);
            }
        }
        pst->Commit();
        committed = now;
        expectSame(*pst, now);
        // A tree that has been emptied must still take a new node.
        pst->WriteNode(0x21, 0, Blocks({1}, 0));
        pst->Commit();
        committed[0x21] = 0;
    }
    EXPECT_EQ(Detail::CheckAllocation(path), QString());
    auto pst = TPstFile::Open(path);
    EXPECT_EQ(pst->Nodes(), QList<quint32>{0x21});
}

// ---- transactions ----

TEST(LumPstNdbTest, UncommittedChangesAreInvisibleAfterReopeningOrRollback)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"pending.pst"_s);
    {
        auto pst = TPstFile::Create(path, 1);
        pst->WriteNode(0x21, 0, Blocks({10}, 1));
        pst->WriteNode(0x61, 0, Blocks({20}, 2));
        pst->Commit();
        // One change of each kind, a replacement, a deletion and a new node, all to be undone by
        // the same Rollback.
        pst->WriteNode(0x21, 0, Blocks({30}, 3));
        pst->DeleteNode(0x61);
        pst->WriteNode(0x122, 0x122, Blocks({40}, 4));
        pst->Rollback();
        EXPECT_TRUE(pst->ReadNode(0x21) == Blocks({10}, 1));
        EXPECT_TRUE(pst->HasNode(0x61));
        EXPECT_FALSE(pst->HasNode(0x122));
        // Changes made after a rollback are pending again, and leaving the scope must drop them
        // just as Rollback does.
        pst->WriteNode(0x122, 0x122, Blocks({50}, 5));
        pst->DeleteNode(0x61);
        // destroyed without Commit
    }
    auto pst = TPstFile::Open(path);
    EXPECT_EQ(pst->Nodes(), (QList<quint32>{0x21, 0x61}));
    EXPECT_TRUE(pst->ReadNode(0x21) == Blocks({10}, 1));
    EXPECT_TRUE(pst->ReadNode(0x61) == Blocks({20}, 2));
    EXPECT_EQ(Detail::CheckAllocation(path), QString());
}

// A child process that changes the file and dies after syncing the data, just before the
// header would be written.
void CrashBeforeHeader(const QString &path, const std::function<void(TPstFile &)> &change)
{
    // Forking gives the child its own copy of the memory, so the hook it sets is not seen by the
    // parent or by later tests.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        try {
            auto pst = TPstFile::Open(path);
            change(*pst);
            // _exit ends the process without running destructors or exit handlers. Nothing gets
            // tidied up in the file, as in a real crash, and the child does not remove the
            // parent's temporary directory.
            Detail::g_beforeHeaderWrite = [] { ::_exit(42); };
            pst->Commit();
        } catch (...) {}
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    // Code 42 proves that the commit reached the point just before the header. Code 1 means that
    // the change or the commit threw, or that Commit returned without calling the hook.
    ASSERT_EQ(WEXITSTATUS(status), 42);
}

TEST(LumPstNdbTest, ACrashBeforeTheHeaderLeavesTheCommittedState)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"crash.pst"_s);
    std::map<quint32, TNodeContent> committed;
    {
        auto pst = TPstFile::Create(path, 1);
        // First blocks run from 1 byte up to 199 * 40 + 1 = 7961 bytes, so blocks of many sizes
        // are in use when the crash comes.
        for (quint32 i = 0; i < 200; ++i)
            committed[MakeNid(NID_TYPE_NORMAL_MESSAGE, 0x10000 + i)] = Blocks({int(i) * 40 + 1, 7}, int(i));
        for (const auto &[nid, content] : committed)
            pst->WriteNode(nid, 0x122, content);
        pst->Commit();
        // A second commit, so that space the first one released is free for the crashed one.
        pst->WriteNode(0x21, 0, Blocks({9}, 9));
        pst->Commit();
        committed[0x21] = Blocks({9}, 9);
    }
    // Taken after the scope has closed the file. The same bytes are compared after the crash to
    // show that the child left the header untouched.
    const QByteArray header = LumTest::ReadFileBytes(path).left(564);

    CrashBeforeHeader(path, [](TPstFile &pst) {
        for (quint32 i = 0; i < 200; i += 2)
            pst.WriteNode(MakeNid(NID_TYPE_NORMAL_MESSAGE, 0x10000 + i), 0x122,
                          Blocks({kMaxBlockData, 50}, -1));
        // Together with the replacements above and the additions below, every old message is
        // changed and 300 are added. If the commit wrote over space still in use by the old state,
        // the reads after the crash would show it.
        for (quint32 i = 1; i < 200; i += 2)
            pst.DeleteNode(MakeNid(NID_TYPE_NORMAL_MESSAGE, 0x10000 + i));
        for (quint32 i = 0; i < 300; ++i)
            pst.WriteNode(pst.NewNid(NID_TYPE_NORMAL_MESSAGE), 0x122, Blocks({2000}, int(i)));
    });

    EXPECT_EQ(LumTest::ReadFileBytes(path).left(564), header);
    {
        auto pst = TPstFile::Open(path);
        EXPECT_TRUE(ReadAll(*pst) == committed);
    }
    // At most space marked used that nothing uses; never used space marked free.
    const QString check = Detail::CheckAllocation(path);
    // The direction matters: space wrongly marked used is merely lost for a while, but space in
    // use and marked free could be overwritten by the next commit. The pattern matches a count
    // that does not start with zero, so "0 units" passes.
    EXPECT_FALSE(check.contains(QRegularExpression(u"[1-9][0-9]* units in use marked free"_s)))
        << check.toStdString();

    // The file takes further commits after the crash.
    {
        auto pst = TPstFile::Open(path);
        pst->WriteNode(0x61, 0, Blocks({kMaxBlockData, 1}, 61));
        pst->Commit();
        committed[0x61] = Blocks({kMaxBlockData, 1}, 61);
    }
    auto pst = TPstFile::Open(path);
    EXPECT_TRUE(ReadAll(*pst) == committed);
    // The space the crashed run had marked is found unused and given back.
    EXPECT_EQ(Detail::CheckAllocation(path), QString());
}

// ---- files made by Outlook ----

class LumPstNdbSampleTest : public ::testing::TestWithParam<const char *>
{
};

TEST_P(LumPstNdbSampleTest, EveryNodeReadsAndHeapsDecode)
{
    QTemporaryDir dir;
    const QString path = Copy(dir, GetParam());
    // Checks the sample before anything is changed, so the same check after appending says
    // something about the appending code.
    EXPECT_EQ(Detail::CheckAllocation(path), QString());
    auto pst = TPstFile::Open(path);
    EXPECT_EQ(pst->CryptMethod(), 1);
    ASSERT_TRUE(pst->HasNode(0x21)); // message store
    ASSERT_TRUE(pst->HasNode(0x122)); // root folder, its own parent
    EXPECT_EQ(pst->ParentOf(0x122), 0x122u);
    int heaps = 0;
    for (quint32 nid : pst->Nodes()) {
        SCOPED_TRACE(nid);
        const TNodeContent content = pst->ReadNode(nid);
        EXPECT_EQ(content.Data().size(), content.DataSize());
        // Property and table contexts are heaps: decoded, each block's heap signature shows.
        const quint8 type = NidType(nid);
        if (nid == 0x21 || type == NID_TYPE_NORMAL_FOLDER || type == NID_TYPE_NORMAL_MESSAGE
            || type == NID_TYPE_HIERARCHY_TABLE || type == NID_TYPE_CONTENTS_TABLE) {
            // Guards the front() below, which must not be called on an empty list.
            ASSERT_FALSE(content.Blocks.isEmpty());
            // The signature is byte 2 of the first block. With this file's encoding it would not
            // come out as 0xEC if the decoding were wrong or left out.
            EXPECT_EQ(quint8(content.Blocks.front()[2]), 0xEC);
            ++heaps;
        }
        for (const auto &[subNid, sub] : content.SubNodes)
            EXPECT_EQ(sub.Data().size(), sub.DataSize()) << subNid;
    }
    // Makes sure that the loop met some heaps and did not pass simply because no node matched.
    EXPECT_GT(heaps, 5);
}

// The readers' view of the file: readpst's output files, by relative path, with their bytes
// (boundaries made alike).
std::map<QString, QByteArray> ReadpstOutput(const QString &readpst, const QString &pstPath,
                                            const QString &outDir)
{
    QDir().mkpath(outDir);
    QProcess process;
    process.start(readpst, {u"-q"_s, u"-S"_s, u"-o"_s, outDir, pstPath});
    // An expectation, because the assertion macros return without a value and cannot be used in a
    // function that returns one. The limit is 60 seconds.
    EXPECT_TRUE(process.waitForFinished(60000));
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    std::map<QString, QByteArray> files;
    QDirIterator it(outDir, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        // readpst makes up its MIME boundaries per run.
        static const QRegularExpression boundary(u"boundary-LibPST-iamunique-[0-9]+_"_s);
        // Latin-1 maps each byte to one character and back, so attachments with arbitrary bytes
        // survive the trip through QString unchanged.
        const QString text = QString::fromLatin1(LumTest::ReadFileBytes(file));
        // Paths relative to outDir make the results of two runs in different directories
        // comparable.
        files[QDir(outDir).relativeFilePath(file)]
            = QString(text).replace(boundary, u"boundary"_s).toLatin1();
    }
    return files;
}

TEST_P(LumPstNdbSampleTest, AppendingKeepsEveryOldNodeAndReadersAgree)
{
    LUM_REQUIRE_TOOL(readpst, u"readpst"_s);
    LUM_REQUIRE_TOOL(pffinfo, u"pffinfo"_s);
    QTemporaryDir dir;
    const QString path = Copy(dir, GetParam());
    std::map<quint32, TNodeContent> before;
    std::map<quint32, TNodeContent> added;
    {
        auto pst = TPstFile::Open(path);
        // Read through the same object that does the appending, before its first write.
        before = ReadAll(*pst);
        for (int commit = 0; commit < 3; ++commit) {
            for (int i = 0; i < 40; ++i) {
                // Every node has a full block, a second one of 1 to 3784 bytes, and a sub-node.
                // Three commits of 40 nodes make 120 additions.
                TNodeContent content = Blocks({kMaxBlockData, i * 97 + 1}, commit * 100 + i);
                content.SubNodes[0x41] = Blocks({i + 1}, i);
                const quint32 nid = pst->NewNid(NID_TYPE_ASSOC_MESSAGE);
                pst->WriteNode(nid, 0x122, content);
                added[nid] = content;
            }
            pst->Commit();
        }
    }
    EXPECT_EQ(Detail::CheckAllocation(path), QString());
    auto pst = TPstFile::Open(path);
    std::map<quint32, TNodeContent> after = ReadAll(*pst);
    for (const auto &[nid, content] : before) {
        SCOPED_TRACE(nid);
        // Must come before after[nid], which would insert an empty node for a missing id.
        ASSERT_EQ(after.count(nid), 1u);
        EXPECT_TRUE(after[nid] == content);
        // Once the old nodes are taken out, what remains must be exactly the added ones, so a
        // stray node also fails the test.
        after.erase(nid);
    }
    EXPECT_TRUE(after == added);

    // The readers see the same store as before.
    const QString original = LumTest::FixturePath(u"pst/"_s + QString::fromUtf8(GetParam()));
    // Each run gets its own output directory. The added nodes are of the associated message type,
    // and they must not change what readpst extracts.
    const auto readAfter = ReadpstOutput(readpst, path, dir.filePath(u"after"_s));
    const auto readBefore = ReadpstOutput(readpst, original, dir.filePath(u"before"_s));
    EXPECT_FALSE(readBefore.empty());
    EXPECT_EQ(readAfter.size(), readBefore.size());
    EXPECT_TRUE(readAfter == readBefore);
    QProcess info;
    info.start(pffinfo, {path});
    ASSERT_TRUE(info.waitForFinished(60000));
    EXPECT_EQ(info.exitCode(), 0) << info.readAllStandardError().toStdString();
}

// GoogleTest allows no spaces or dots in test names, so the name is cut at the first dot and
// stripped to letters and digits: "200 recipients.pst" becomes "200recipients".
INSTANTIATE_TEST_SUITE_P(Samples, LumPstNdbSampleTest, ::testing::ValuesIn(kSamples), [](const auto &info) {
    std::string name;
    for (const char *p = info.param; *p && *p != '.'; ++p)
        if (std::isalnum(static_cast<unsigned char>(*p)))
            name += *p;
    return name;
});

// ---- damage ----

struct TDamageCase
{
    // Used as the name of the test instance, so it must be unique and made of letters, digits or
    // underscores.
    const char *Name;
    // Changes the bytes of a committed file with nodes 0x21 and 0x122: the block tree's first
    // entries are 0x21's data block, its sub-node's data block and its sub-node list.
    std::function<void(QByteArray &)> Damage;
    // True for damage to the header or the tree pages, which Open has to notice itself; false for
    // damage to blocks, which shows when a node is read.
    bool FailsOnOpen;
    const char *Text; // part of the error text
};

// GoogleTest finds this by argument lookup, so it has to stay in the same namespace as the type.
// Without it a failing case would be printed as raw bytes.
void PrintTo(const TDamageCase &damage, std::ostream *os)
{
    *os << damage.Name;
}

qint64 BbtRoot(const QByteArray &file)
{
    return qint64(Get64(file, kOffBrefBbt + 8));
}

// The wrong signature and version cases leave the header checksums stale and still expect their
// own message, so the reader has to test signature and version before the checksums. Truncating to
// 0x4000 bytes keeps the header but cuts off the pages, hence "damaged" and not "not a PST file".
const TDamageCase kDamageCases[] = {
    {"Truncated", [](QByteArray &f) { f.truncate(0x4000); }, true, "damaged"},
    {"EmptyFile", [](QByteArray &f) { f.clear(); }, true, "not a PST file"},
    {"NotAPst", [](QByteArray &f) { f.replace(0, 4, "%PDF"); }, true, "not a PST file"},
    {"HeaderChecksum", [](QByteArray &f) { f[0x30] = char(f[0x30] ^ 1); }, true, "header checksum"},
    {"AnsiFile", [](QByteArray &f) { qToLittleEndian<quint16>(14, f.data() + kOffVer); }, true,
     "is an ANSI PST file; only Unicode PST files can be added to."},
    {"FourKPages", [](QByteArray &f) { qToLittleEndian<quint16>(36, f.data() + kOffVer); }, true, "4 KB"},
    {"NodePageChecksum",
     [](QByteArray &f) {
         // Byte 40 is within the checksummed part of the page, and the page is not resealed, so
         // the checksum itself is what fails.
         const qint64 ib = qint64(Get64(f, kOffBrefNbtIb));
         f[ib + 40] = char(f[ib + 40] ^ 0x10);
     },
     true, "checksum"},
    {"BlockPageType",
     [](QByteArray &f) {
         const qint64 ib = BbtRoot(f);
         f[ib + 496] = char(0x81);
         ResealPage(f, ib);
     },
     true, "type"},
    {"BlockTreeLoop",
     [](QByteArray &f) {
         // The root becomes an inner page whose one entry is the root itself.
         const qint64 ib = BbtRoot(f);
         // Bytes 488, 490 and 491 are the entry count, the entry size and the level. The entry
         // then gets key 0, the root's own block id and its own offset, so the reference looks
         // right and only following it reveals the loop.
         f[ib + 488] = 1;
         f[ib + 490] = 24;
         f[ib + 491] = 1;
         qToLittleEndian<quint64>(0, f.data() + ib);
         qToLittleEndian<quint64>(Get64(f, kOffBrefBbt), f.data() + ib + 8);
         qToLittleEndian<quint64>(quint64(ib), f.data() + ib + 16);
         ResealPage(f, ib);
     },
     true, "damaged"},
    {"AbsurdLevel",
     [](QByteArray &f) {
         const qint64 ib = BbtRoot(f);
         // The level is part of the checksummed bytes, so the page is resealed to let the reader
         // get as far as the level.
         f[ib + 491] = char(200);
         ResealPage(f, ib);
     },
     true, "level"},
    {"MissingBlock",
     [](QByteArray &f) {
         // Drop the first block tree entry (0x21's data block).
         const qint64 ib = BbtRoot(f);
         const int count = quint8(f[ib + 488]);
         // Moves the other entries down by one over the first. Both lengths are the same, so the
         // file keeps its size and later offsets stay right: with 6 entries, 5 * 24 = 120 bytes
         // move. The old last entry stays in place but is no longer counted.
         f.replace(ib, 24 * (count - 1), f.mid(ib + 24, 24 * (count - 1)));
         f[ib + 488] = char(count - 1);
         ResealPage(f, ib);
     },
     false, "missing"},
    {"BlockChecksum",
     [](QByteArray &f) {
         // An entry starts with the 8-byte block id, then the block's file offset, so this is
         // where the data of 0x21 lies. The tree page is untouched and Open succeeds.
         const qint64 block = qint64(Get64(f, qint32(BbtRoot(f)) + 8));
         f[block + 1] = char(f[block + 1] ^ 0x40);
     },
     false, "checksum"},
    {"SubNodeLoop",
     [](QByteArray &f) {
         // The sub-node list's entry gets the list itself as its own sub-nodes.
         const qint64 entry = BbtRoot(f) + 2 * 24;
         const quint64 bid = Get64(f, int(entry));
         const qint64 ib = qint64(Get64(f, int(entry) + 8));
         const int cb = qFromLittleEndian<quint16>(f.constData() + entry + 16);
         // The list block has an 8-byte header, and the third 8-byte field of an entry, 16 bytes
         // in, names the sub-node's own list. The block's own id goes there.
         qToLittleEndian<quint64>(bid, f.data() + ib + 8 + 16);
         // A block is padded so that data and 16-byte trailer fill a multiple of 64 bytes, with
         // the trailer at the end. For cb = 32: (32 + 16 + 63) & ~63 = 64, so the trailer starts
         // at 48 and its checksum lies at 52. The checksum covers the cb data bytes, not the
         // padding.
         const qint64 trailer = ib + ((cb + 16 + 63) & ~63) - 16;
         qToLittleEndian<quint32>(MsCrc(f.constData() + ib, cb), f.data() + trailer + 4);
     },
     false, "loop"},
};

class LumPstNdbDamageTest : public ::testing::TestWithParam<TDamageCase>
{
};

TEST_P(LumPstNdbDamageTest, RaisesAnErrorNeverACrashOrHang)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"damaged.pst"_s);
    {
        auto pst = TPstFile::Create(path, 1);
        TNodeContent store = Blocks({100}, 1);
        // The sub-node gives the file the sub-node list that the loop case changes. Order and
        // sizes here decide the block tree entries which the damage cases address by position.
        store.SubNodes[0x41] = Blocks({10}, 3);
        pst->WriteNode(0x21, 0, store);
        pst->WriteNode(0x122, 0x122, Blocks({kMaxBlockData, 10}, 2));
        pst->Commit();
    }
    QByteArray bytes = LumTest::ReadFileBytes(path);
    GetParam().Damage(bytes);
    LumTest::WriteFileBytes(path, bytes);
    try {
        auto pst = TPstFile::Open(path);
        // Reached when Open did not throw, which is a failure for cases that must be caught there.
        // The assertion returns from the test and does not pass through the catch below.
        ASSERT_FALSE(GetParam().FailsOnOpen) << "opened";
        pst->ReadNode(0x21);
        pst->ReadNode(0x122);
        FAIL() << "no error";
    } catch (const EMapiError &e) {
        // The message has to name the file as well as the kind of damage. Any other exception type
        // is not caught here and fails the test.
        EXPECT_TRUE(e.Message().contains(path)) << e.Message().toStdString();
        EXPECT_TRUE(e.Message().contains(QString::fromUtf8(GetParam().Text))) << e.Message().toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, LumPstNdbDamageTest, ::testing::ValuesIn(kDamageCases),
                         [](const auto &info) { return std::string(info.param.Name); });

TEST(LumPstNdbTest, AFileThatCannotBeOpenedForWritingIsNamed)
{
    QTemporaryDir dir;
    const QString missing = dir.filePath(u"missing.pst"_s);
    try {
        TPstFile::Open(missing);
        FAIL() << "opened";
    } catch (const EMapiError &e) {
        EXPECT_TRUE(e.Message().contains(missing)) << e.Message().toStdString();
    }
    const QString folder = dir.filePath(u"folder.pst"_s);
    // A directory with a .pst name: the path exists but cannot be opened as a file.
    QDir().mkpath(folder);
    EXPECT_THROW(TPstFile::Open(folder), EMapiError);
    EXPECT_THROW(TPstFile::Create(dir.filePath(u"no/such/folder.pst"_s)), EMapiError);
}

} // namespace

// A message's contents row needs its own values only: reading "values only" leaves out its
// tables, attachments and objects, nested ones included, but keeps the sub-nodes of large values.
TEST(LumPstNdbTest, ReadingValuesOnlyLeavesTheObjectsOut)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"values.pst"_s);
    // Besides its own block the message gets three sub-nodes: a large value of type LTP, the node
    // 0x692, and an attachment that has an LTP sub-node of its own.
    TNodeContent message;
    message.Blocks.append(Pattern(300, 1));
    message.SubNodes[MakeNid(NID_TYPE_LTP, 1)].Blocks.append(Pattern(5000, 2));
    message.SubNodes[0x692].Blocks.append(Pattern(100, 3));
    TNodeContent &attachment = message.SubNodes[MakeNid(NID_TYPE_ATTACHMENT, 2)];
    attachment.Blocks.append(Pattern(200, 4));
    attachment.SubNodes[MakeNid(NID_TYPE_LTP, 3)].Blocks.append(Pattern(kMaxBlockData, 5));
    {
        auto pst = TPstFile::Create(path, 1);
        // 0x200004 is the index 0x10000 shifted left by five bits with type 4 in the low bits, the
        // form of a normal message's id.
        pst->WriteNode(0x200004, 0x122, message);
        pst->Commit();
    }
    auto pst = TPstFile::Open(path);
    EXPECT_TRUE(pst->ReadNode(0x200004) == message);
    const TNodeContent values = pst->ReadNode(0x200004, true);
    EXPECT_EQ(values.Blocks, message.Blocks);
    // One sub-node is left of three. The LTP node inside the attachment goes too, since its parent
    // is not read.
    ASSERT_EQ(values.SubNodes.size(), 1u);
    EXPECT_TRUE(values.SubNodes.begin()->second == message.SubNodes.at(MakeNid(NID_TYPE_LTP, 1)));
}
