/*
 * Builds property contexts and tables from values held in memory, reads them back, and checks in
 * between how their bytes are laid out. Two views decode the blocks by themselves: THeapView finds
 * heap items and walks B-trees, and TTcView stands on it to read a table's column information. The
 * round-trip tests pass built content through the layout checks and then through the reading
 * functions, so a mistake shared by builder and reader still shows. Damage tests change bytes of
 * valid samples and expect EMapiError. The last tests grow a table inside a real file, where rows
 * are appended, written and committed in that order before they are read back.
 */
#include "LumPst.h"
#include "LumPstNdb_p.h"

#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtEndian>

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace Lum;
using namespace Lum::Mapi;
using namespace Lum::Pst;

namespace {

// Reads two bytes, low byte first, without a bounds check, so the caller must make sure that at +
// 2 lies within the array. The position need not be aligned.
quint16 U16(const QByteArray &b, qsizetype at)
{
    return qFromLittleEndian<quint16>(b.constData() + at);
}
quint32 U32(const QByteArray &b, qsizetype at)
{
    return qFromLittleEndian<quint32>(b.constData() + at);
}
void SetU16(QByteArray &b, qsizetype at, quint16 v)
{
    // The non-const data() detaches the array from copies that share its bytes, so changing a
    // damaged copy leaves the sample it came from as it was.
    qToLittleEndian<quint16>(v, b.data() + at);
}
void SetU32(QByteArray &b, qsizetype at, quint32 v)
{
    qToLittleEndian<quint32>(v, b.data() + at);
}

// Puts the node's own blocks together in list order; the data of its sub-nodes is left out.
QByteArray Joined(const TNodeContent &content)
{
    QByteArray out;
    for (const QByteArray &block : content.Blocks)
        out.append(block);
    return out;
}

// A reading of a node's heap written here from the file format, apart from the code under test,
// to look at what the builders laid out.
struct THeapView
{
    // Keeps its own copy of the block list, so blocks changed later through the node do not change
    // what an existing view shows.
    explicit THeapView(const QList<QByteArray> &blocks)
        : Blocks(blocks)
    {}

    // Block 0 starts with 12 bytes, of which the last four are fill levels. Blocks 8, 136, 264 and
    // so on, 128 apart, start with 66: a two-byte map position and 64 bytes of fill levels for 128
    // blocks. Other blocks have just the two-byte map position.
    static int HeaderSize(int b) { return b == 0 ? 12 : (b >= 8 && (b - 8) % 128 == 0) ? 66 : 2; }

    // Returns the item boundaries from the block's page map, whose position stands in the block's
    // first two bytes. The map holds a count, two more bytes, and then count + 1 offsets, because
    // the end of the last item is stored too. Three items therefore give four offsets.
    QList<quint16> Offsets(int b) const
    {
        const QByteArray &block = Blocks[b];
        const int ibHnpm = U16(block, 0);
        const int cAlloc = U16(block, ibHnpm);
        QList<quint16> out;
        for (int i = 0; i <= cAlloc; ++i)
            out.append(U16(block, ibHnpm + 4 + 2 * i));
        return out;
    }

    // Splits a heap id into its block (high 16 bits) and an item index counted from 1 (bits 5 to
    // 15). The id 0x00010040 means block 1, item 2, which runs from offsets[1] to offsets[2].
    // Index 0 names no item, so callers must not pass an id of 0.
    QByteArray Item(quint32 hid) const
    {
        EXPECT_EQ(hid & 0x1F, 0u) << "hidType";
        const int b = int(hid >> 16);
        const int index = int((hid >> 5) & 0x7FF);
        const QList<quint16> offsets = Offsets(b);
        return Blocks[b].mid(offsets[index - 1], offsets[index] - offsets[index - 1]);
    }

    // The id at byte 4 of the first block names the item where reading starts: the B-tree header
    // in a property context, the column information in a table.
    quint32 UserRoot() const { return U32(Blocks[0], 4); }

    // A B-tree's header fields and its records in order.
    struct TBth
    {
        int CbKey = 0, CbEnt = 0, Levels = 0;
        quint32 Root = 0;
        QList<QByteArray> Records;
    };
    // Decodes the 8-byte tree header and collects the leaf records. A root of 0 means an empty
    // tree: the walk is skipped, since 0 is no valid item, and Records stays empty.
    TBth Bth(quint32 hid) const
    {
        const QByteArray header = Item(hid);
        TBth out;
        EXPECT_EQ(quint8(header[0]), 0xB5);
        out.CbKey = quint8(header[1]);
        out.CbEnt = quint8(header[2]);
        out.Levels = quint8(header[3]);
        out.Root = U32(header, 4);
        if (out.Root != 0)
            Walk(out, out.Root, out.Levels);
        return out;
    }
    // Descends depth first and left to right, so the records come out in the order of the tree.
    // Above level 0 an entry is a key and a 4-byte child id; at level 0 it is a key and its data.
    // In a property context, with a 2-byte key and 6 bytes of data, that makes 6 bytes per upper
    // entry and 8 per leaf record.
    void Walk(TBth &bth, quint32 hid, int level) const
    {
        const QByteArray item = Item(hid);
        const int size = level > 0 ? bth.CbKey + 4 : bth.CbKey + bth.CbEnt;
        EXPECT_LE(item.size(), 3580);
        EXPECT_EQ(item.size() % size, 0);
        // Stops before a partial entry at the end, so a wrong item size is reported by the check
        // above and does not lead to a read past the item.
        for (qsizetype i = 0; i + size <= item.size(); i += size) {
            if (level > 0)
                Walk(bth, U32(item, i + bth.CbKey), level - 1);
            else
                bth.Records.append(item.mid(i, size));
        }
    }

    QList<QByteArray> Blocks;
};

// Free space per fill level, as the file format's table has it.
int FillLevelOf(int freeBytes)
{
    // The limits fall from level to level, so the first one that fits is the right one. With 3000
    // free bytes, 3584 does not fit and 2560 does, which gives level 1; fewer than 8 free bytes
    // give level 15.
    const int atLeast[] = {3584, 2560, 2048, 1792, 1536, 1280, 1024, 768, 512, 256, 128, 64, 32, 16, 8};
    for (int level = 0; level < 15; ++level)
        if (freeBytes >= atLeast[level])
            return level;
    return 15;
}

// Checks the heap's block layout: block size, the header each block starts with, the page
// maps, and the fill levels recorded in the first block and the bitmap blocks.
void ExpectHeapLayout(const TNodeContent &content, quint8 clientSig)
{
    const QList<QByteArray> &blocks = content.Blocks;
    ASSERT_FALSE(blocks.isEmpty());
    EXPECT_EQ(quint8(blocks[0][2]), 0xEC);
    EXPECT_EQ(quint8(blocks[0][3]), clientSig);
    const THeapView view(blocks);
    // Blocks past the end of the heap are expected at level 0, the level of an empty block. The
    // maps have a fixed number of entries, so a short heap still has entries for blocks that do
    // not exist.
    auto levelOf
        = [&](int b) { return b < blocks.size() ? FillLevelOf(kMaxBlockData - int(blocks[b].size())) : 0; };
    for (int b = 0; b < blocks.size(); ++b) {
        SCOPED_TRACE(b);
        const QByteArray &block = blocks[b];
        EXPECT_LE(block.size(), kMaxBlockData);
        const QList<quint16> offsets = view.Offsets(b);
        EXPECT_EQ(offsets.first(), THeapView::HeaderSize(b));
        // The last item may end before the page map begins, so a gap between the two is accepted;
        // an overlap is not.
        EXPECT_LE(offsets.last(), U16(block, 0));
        EXPECT_EQ(block.size(), U16(block, 0) + 4 + 2 * offsets.size()) << "page map ends the block";
        for (int i = 1; i < offsets.size(); ++i)
            EXPECT_LE(offsets[i] - offsets[i - 1], 3580);
        // The first block's map covers blocks 0 to 7, and a bitmap block's map covers the 128
        // blocks beginning with itself: block 8 describes 8 to 135, and block 136 takes over from
        // there. No block is described twice.
        const int first = b == 0 ? 0 : b;
        const int count = b == 0 ? 8 : THeapView::HeaderSize(b) == 66 ? 128 : 0;
        const int at = b == 0 ? 8 : 2;
        for (int i = 0; i < count; ++i) {
            // Two levels share a byte, the lower-numbered block in the low half. For block 3 in
            // the first block's map that is byte 9, high half.
            const int nibble = (quint8(block[at + i / 2]) >> (4 * (i % 2))) & 0xF;
            EXPECT_EQ(nibble, levelOf(first + i)) << "fill level of block " << first + i;
        }
    }
}

bool SameValue(const TLumMapiPropValue &a, const TLumMapiPropValue &b)
{
    return a.Type == b.Type && a.Value == b.Value;
}

// Comparing the id lists first catches properties that were added as well as lost; the loop then
// compares type and value. A missing property ends this function only, so the calling test goes
// on.
void ExpectSameBag(const TLumMapiPropBag &expected, const TLumMapiPropBag &actual)
{
    EXPECT_EQ(expected.Ids(), actual.Ids());
    for (quint16 id : expected.Ids()) {
        const TLumMapiPropValue *a = actual.Find(id);
        ASSERT_NE(a, nullptr) << std::hex << id;
        EXPECT_TRUE(SameValue(*expected.Find(id), *a))
            << "property 0x" << std::hex << id << " type 0x" << a->Type << ": "
            << a->Value.toString().left(60).toStdString();
    }
}

// Makes data whose neighbouring bytes differ, so shifted or swapped pieces do not compare equal.
// With seed 1 it begins 1, 32, 63 and repeats after 256 bytes; another seed gives different
// content of the same length.
QByteArray Bytes(int size, int seed = 1)
{
    QByteArray out(size, '\0');
    for (int i = 0; i < size; ++i)
        out[i] = char((i * 31 + seed) & 0xFF);
    return out;
}

// Wraps a number as a 64-bit variant. The tests use it for 16-, 32- and 64-bit properties alike,
// so the property type, not the variant, tells the stored width.
QVariant I64(qint64 v)
{
    return QVariant::fromValue<qint64>(v);
}

// ---- Property kinds ----

enum class TStored
{
    // Inline means the value itself is in the record's last four bytes. For the other two, those
    // bytes hold an id, either of a heap item or of a sub-node.
    Inline,
    Heap,
    SubNode
};

struct TKindCase
{
    const char *Name;
    quint16 Type;
    QVariant Value;
    TStored Stored;
};

class PstPropertyKindTest : public ::testing::TestWithParam<TKindCase>
{
};

// Stores the value between two neighbours and checks it twice: through the reading function, and
// in the raw record, which shows where the bytes went. The second check matters because a value
// kept in the wrong place could still survive the round trip.
TEST_P(PstPropertyKindTest, RoundTripsAndIsStoredWhereItBelongs)
{
    const TKindCase &kind = GetParam();
    const quint16 id = 0x6001;
    TLumMapiPropBag bag;
    bag.Set(id, kind.Type, kind.Value);
    // A neighbour on each side, so that a value spilling over would show.
    bag.Set(0x0E07, PT_LONG, I64(0x1234));
    bag.Set(0x7001, PT_UNICODE, u"after"_s);
    const TNodeContent content = BuildPropertyContext(bag);
    ExpectHeapLayout(content, 0xBC);
    ExpectSameBag(bag, ReadPropertyContext(content));

    const THeapView view(content.Blocks);
    const THeapView::TBth bth = view.Bth(view.UserRoot());
    EXPECT_EQ(bth.CbKey, 2);
    EXPECT_EQ(bth.CbEnt, 6);
    ASSERT_EQ(bth.Records.size(), 3);
    // Records are sorted by property id, so 0x6001 falls between 0x0E07 and 0x7001 and is the
    // second of the three.
    const QByteArray record = bth.Records[1];
    EXPECT_EQ(U16(record, 0), id);
    EXPECT_EQ(U16(record, 2), kind.Type);
    const quint32 hnid = U32(record, 4);
    switch (kind.Stored) {
    case TStored::Inline:
        EXPECT_TRUE(content.SubNodes.empty());
        break;
    case TStored::Heap:
        // The low five bits tell a heap id from a sub-node id; they are zero for a heap item. An
        // id of 0 passes as well, which matters for the cases with empty values.
        EXPECT_EQ(hnid & 0x1F, 0u);
        EXPECT_TRUE(content.SubNodes.empty());
        break;
    case TStored::SubNode: {
        EXPECT_EQ(NidType(hnid), NID_TYPE_LTP);
        ASSERT_EQ(content.SubNodes.count(hnid), 1u);
        const TNodeContent &sub = content.SubNodes.at(hnid);
        for (const QByteArray &block : sub.Blocks)
            EXPECT_LE(block.size(), kMaxBlockData);
        // A sub-node is justified only for a value that one heap item of 3580 bytes cannot hold,
        // so the stored size must be above that limit.
        EXPECT_GT(Joined(sub).size(), 3580);
        break;
    }
    }
}

const QUuid kGuid(0x00062008, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);

// Values of up to four bytes are expected in the record, larger ones in the heap, and those above
// 3580 bytes in a sub-node. The cases sit on both sides of that limit: 3580 and 3581 binary bytes,
// and texts of 1790 and 1791 characters, which take 3580 and 3582 bytes at two bytes a character.
// The 8-bit strings hold bytes outside ASCII, so a conversion on the way would change them.
INSTANTIATE_TEST_SUITE_P(
    Kinds, PstPropertyKindTest,
    ::testing::Values(
        TKindCase{"I2", PT_I2, I64(-5), TStored::Inline},
        TKindCase{"Long", PT_LONG, I64(-123456), TStored::Inline},
        TKindCase{"Error", PT_ERROR, I64(qint32(0x8004010F)), TStored::Inline},
        TKindCase{"R4", PT_R4, QVariant(1.5), TStored::Inline},
        TKindCase{"BooleanTrue", PT_BOOLEAN, QVariant(true), TStored::Inline},
        TKindCase{"BooleanFalse", PT_BOOLEAN, QVariant(false), TStored::Inline},
        TKindCase{"I8", PT_I8, I64(-0x123456789ABCLL), TStored::Heap},
        TKindCase{"Currency", PT_CURRENCY, I64(123456789), TStored::Heap},
        TKindCase{"Double", PT_DOUBLE, QVariant(-3.25e-7), TStored::Heap},
        TKindCase{"AppTime", PT_APPTIME, QVariant(45000.75), TStored::Heap},
        // A FILETIME with 100-ns ticks no date-time would keep.
        TKindCase{"SysTime", PT_SYSTIME, I64(132537600001234567LL), TStored::Heap},
        TKindCase{"Clsid", PT_CLSID, QVariant(kGuid), TStored::Heap},
        TKindCase{"String8", PT_STRING8, QVariant(QByteArray("caf\xe9 na\xefve")), TStored::Heap},
        TKindCase{"Unicode", PT_UNICODE, QVariant(u"Grüße ✓ 😀"_s), TStored::Heap},
        TKindCase{"EmptyUnicode", PT_UNICODE, QVariant(QString()), TStored::Heap},
        TKindCase{"EmptyBinary", PT_BINARY, QVariant(QByteArray()), TStored::Heap},
        TKindCase{"Binary3580", PT_BINARY, QVariant(Bytes(3580)), TStored::Heap},
        TKindCase{"Binary3581", PT_BINARY, QVariant(Bytes(3581)), TStored::SubNode},
        TKindCase{"Unicode1790Chars", PT_UNICODE, QVariant(QString(1790, u'x')), TStored::Heap},
        TKindCase{"Unicode1791Chars", PT_UNICODE, QVariant(QString(1791, u'y')), TStored::SubNode},
        TKindCase{"Binary100K", PT_BINARY, QVariant(Bytes(100 * 1024, 7)), TStored::SubNode},
        TKindCase{"Unicode100K", PT_UNICODE, QVariant(QString(50 * 1024, u'ä')), TStored::SubNode},
        TKindCase{"MvI2", PT_I2 | MV_FLAG, QVariantList{I64(1), I64(-2), I64(3)}, TStored::Heap},
        TKindCase{"MvLong", PT_LONG | MV_FLAG, QVariantList{I64(7), I64(-70000)}, TStored::Heap},
        TKindCase{"MvDouble", PT_DOUBLE | MV_FLAG, QVariantList{QVariant(0.5), QVariant(-2.0)},
                  TStored::Heap},
        TKindCase{"MvSysTime", PT_SYSTIME | MV_FLAG, QVariantList{I64(1), I64(132537600001234567LL)},
                  TStored::Heap},
        TKindCase{"MvClsid", PT_CLSID | MV_FLAG, QVariantList{QVariant(kGuid), QVariant(QUuid())},
                  TStored::Heap},
        TKindCase{"MvUnicode", PT_UNICODE | MV_FLAG, QVariantList{u"one"_s, QString(), u"drei ü"_s},
                  TStored::Heap},
        TKindCase{"MvString8", PT_STRING8 | MV_FLAG, QVariantList{QByteArray("a"), QByteArray("\xe9t\xe9")},
                  TStored::Heap},
        TKindCase{"MvBinary", PT_BINARY | MV_FLAG, QVariantList{Bytes(10), QByteArray(), Bytes(3)},
                  TStored::Heap},
        TKindCase{"MvEmpty", PT_UNICODE | MV_FLAG, QVariantList{}, TStored::Heap},
        TKindCase{"MvLarge", PT_BINARY | MV_FLAG, QVariantList{Bytes(3000), Bytes(3000, 2)},
                  TStored::SubNode}),
    [](const ::testing::TestParamInfo<TKindCase> &info) { return std::string(info.param.Name); });

TEST(PstPropertyContextTest, ValueBytesFollowTheFileFormat)
{
    TLumMapiPropBag bag;
    bag.Set(0x0017, PT_I2, I64(-2));
    bag.Set(0x0E1B, PT_BOOLEAN, true);
    bag.Set(0x3001, PT_UNICODE, u"Ab"_s);
    // Expected as 18 bytes: a count of 2, then the offsets 12 and 14, then the texts. The first
    // text starts at 4 + 2 * 4 = 12 and takes 2 bytes, so the second starts at 14 and its 4 bytes
    // run to the end of the item.
    bag.Set(0x6002, PT_UNICODE | MV_FLAG, QVariantList{u"x"_s, u"yz"_s});
    const TNodeContent content = BuildPropertyContext(bag);
    const THeapView view(content.Blocks);
    const THeapView::TBth bth = view.Bth(view.UserRoot());
    // The ids were set in ascending order, so the record numbers below match the order of the
    // calls. The first value, -2, is compared as a full 32-bit number: 0xFFFE means its upper two
    // bytes are zero, not filled with the sign.
    ASSERT_EQ(bth.Records.size(), 4);
    // Inline values sit in the low bytes of dwValueHnid.
    EXPECT_EQ(U32(bth.Records[0], 4), 0xFFFEu);
    EXPECT_EQ(U32(bth.Records[1], 4), 1u);
    // Unicode text without a terminator.
    EXPECT_EQ(view.Item(U32(bth.Records[2], 4)), QByteArray("A\0b\0", 4));
    // Count, offsets from the start, then the values.
    EXPECT_EQ(view.Item(U32(bth.Records[3], 4)), QByteArray("\2\0\0\0\x0c\0\0\0\x0e\0\0\0x\0y\0z\0", 18));
}

// An object property carries no value in the bag; its content is passed beside the bag, keyed by
// property id. The record points to an 8-byte heap item with the sub-node's id and its size, and
// the sub-node must equal the content passed in, its own sub-node included.
TEST(PstPropertyContextTest, ObjectsGoToSubNodesWithTheirSize)
{
    TNodeContent embedded;
    embedded.Blocks = {Bytes(kMaxBlockData), Bytes(100, 3)};
    embedded.SubNodes[MakeNid(NID_TYPE_LTP, 1)].Blocks = {Bytes(5)};
    TLumMapiPropBag bag;
    bag.Set(PR_ATTACH_DATA_BIN, PT_OBJECT, QVariant());
    bag.Set(PR_ATTACH_METHOD, PT_LONG, I64(ATTACH_EMBEDDED_MSG));
    // At 4000 bytes this text needs a sub-node too, so the builder has to give out ids for an
    // object and a large value in the same node.
    bag.Set(PR_DISPLAY_NAME, PT_UNICODE, QString(2000, u'n')); // a large value beside it
    const TNodeContent content = BuildPropertyContext(bag, {{PR_ATTACH_DATA_BIN, embedded}});

    std::map<quint16, quint32> objects;
    ExpectSameBag(bag, ReadPropertyContext(content, &objects));
    ASSERT_EQ(objects.count(PR_ATTACH_DATA_BIN), 1u);
    const quint32 nid = objects[PR_ATTACH_DATA_BIN];
    ASSERT_EQ(content.SubNodes.count(nid), 1u);
    EXPECT_EQ(content.SubNodes.at(nid), embedded);

    const THeapView view(content.Blocks);
    for (const QByteArray &record : view.Bth(view.UserRoot()).Records) {
        if (U16(record, 0) != PR_ATTACH_DATA_BIN)
            continue;
        const QByteArray ref = view.Item(U32(record, 4));
        ASSERT_EQ(ref.size(), 8);
        EXPECT_EQ(U32(ref, 0), nid);
        // The size counts the object's own two blocks, and leaves out the 5 bytes in its nested
        // sub-node.
        EXPECT_EQ(U32(ref, 4), quint32(kMaxBlockData + 100));
    }
    // Sub-node ids are unique within the node.
    std::set<quint32> ids;
    for (const auto &[subNid, sub] : content.SubNodes)
        EXPECT_TRUE(ids.insert(subNid).second);

    // An object property without content to go with it cannot be stored, so building must fail and
    // not write a reference that leads nowhere.
    TLumMapiPropBag missing;
    missing.Set(PR_ATTACH_DATA_BIN, PT_OBJECT, QVariant());
    EXPECT_THROW(BuildPropertyContext(missing), EMapiError);
}

TEST(PstPropertyContextTest, ManyPropertiesMakeADeepTreeOverManyBlocks)
{
    // 3000 properties, most of 600 bytes: about 200 heap blocks (past the bitmap blocks 8 and
    // 136) and more leaves than one heap item holds.
    TLumMapiPropBag bag;
    for (int i = 0; i < 3000; ++i) {
        // Steps of 5 from 0x4000 keep the ids distinct and end at 0x7A93, so none overflows its 16
        // bits.
        const quint16 id = quint16(0x4000 + i * 5);
        if (i % 10 == 0)
            bag.Set(id, PT_LONG, I64(i));
        else
            bag.Set(id, PT_UNICODE, QString(QString(300, QChar(u'a' + i % 26)) + QString::number(i)));
    }
    const TNodeContent content = BuildPropertyContext(bag);
    // More than 137 blocks means that the second bitmap block, 136, exists and is followed by
    // another, so the layout check covers both bitmap blocks.
    ASSERT_GT(content.Blocks.size(), 137);
    EXPECT_TRUE(content.SubNodes.empty());
    ExpectHeapLayout(content, 0xBC);
    const THeapView view(content.Blocks);
    const THeapView::TBth bth = view.Bth(view.UserRoot());
    // A leaf item holds at most 3580 / 8 = 447 records, so 3000 records need at least seven leaves
    // and with them a level above.
    EXPECT_GE(bth.Levels, 1);
    ASSERT_EQ(bth.Records.size(), 3000);
    for (int i = 1; i < bth.Records.size(); ++i)
        EXPECT_LT(U16(bth.Records[i - 1], 0), U16(bth.Records[i], 0));
    ExpectSameBag(bag, ReadPropertyContext(content));
}

// Without properties there must still be a heap with one block and a valid header, as the layout
// check refuses an empty block list.
TEST(PstPropertyContextTest, EmptyBagIsValid)
{
    const TNodeContent content = BuildPropertyContext(TLumMapiPropBag());
    ExpectHeapLayout(content, 0xBC);
    EXPECT_TRUE(ReadPropertyContext(content).IsEmpty());
}

// ---- Table contexts ----

constexpr quint32 kRowIdTag = 0x67F20003;
// In both tags the high word is the property id and the low word, 3, the type of a 32-bit integer.
// Tables get these two columns without the caller listing them, and reading leaves them out of the
// column list again.
constexpr quint32 kRowVerTag = 0x67F30003;

// Reads the table's information item: signature, column count, four row boundaries from byte 2,
// the row index id at 10, the rows id at 14, and 8 bytes per column from 22 on. A column has its
// tag, then cell offset, size and bit number. Four columns therefore make an item of 22 + 32 = 54
// bytes.
struct TTcView
{
    explicit TTcView(const TNodeContent &content)
        : Heap(content.Blocks)
        , Info(Heap.Item(Heap.UserRoot()))
    {}

    int Columns() const { return quint8(Info[1]); }
    quint16 Rgib(int i) const { return U16(Info, 2 + 2 * i); }
    quint32 HidRowIndex() const { return U32(Info, 10); }
    quint32 HnidRows() const { return U32(Info, 14); }
    quint32 Tag(int c) const { return U32(Info, 22 + 8 * c); }
    quint16 Offset(int c) const { return U16(Info, 22 + 8 * c + 4); }
    int Size(int c) const { return quint8(Info[22 + 8 * c + 6]); }
    int Bit(int c) const { return quint8(Info[22 + 8 * c + 7]); }

    // Must stay declared before Info: members are initialised in the order of declaration, and
    // Info is read through Heap.
    THeapView Heap;
    QByteArray Info;
};

// Checks the rules that hold for a table of any content, so both built and grown tables go through
// it. The number of rows is compared with the row index and not with the matrix, whose place
// depends on its size.
void ExpectTableLayout(const TNodeContent &content, int rows)
{
    ExpectHeapLayout(content, 0x7C);
    const TTcView tc(content);
    EXPECT_EQ(quint8(tc.Info[0]), 0x7C);
    EXPECT_EQ(tc.Info.size(), 22 + 8 * tc.Columns());
    EXPECT_EQ(U32(tc.Info, 18), 0u) << "hidIndex";
    std::set<int> bits;
    bool sawRowId = false, sawRowVer = false;
    for (int c = 0; c < tc.Columns(); ++c) {
        if (c > 0) {
            EXPECT_LT(tc.Tag(c - 1), tc.Tag(c)) << "columns sorted by tag";
        }
        // Distinct bit numbers below the column count mean that the numbers 0 to count - 1 are
        // each used once.
        EXPECT_TRUE(bits.insert(tc.Bit(c)).second);
        EXPECT_LT(tc.Bit(c), tc.Columns());
        // The boundaries are ends measured from the start of the row: 0 ends the 8- and 4-byte
        // cells, 1 the 2-byte cells, 2 the 1-byte cells, and 3 the whole row with its existence
        // bits.
        EXPECT_LE(tc.Offset(c) + tc.Size(c), tc.Rgib(2));
        // 8- and 4-byte cells before 2-byte before 1-byte ones.
        const int end = tc.Offset(c) + tc.Size(c);
        if (tc.Size(c) >= 4)
            EXPECT_LE(end, tc.Rgib(0));
        else if (tc.Size(c) == 2)
            EXPECT_TRUE(tc.Offset(c) >= tc.Rgib(0) && end <= tc.Rgib(1));
        else
            EXPECT_TRUE(tc.Offset(c) >= tc.Rgib(1) && end <= tc.Rgib(2));
        if (tc.Tag(c) == kRowIdTag) {
            sawRowId = true;
            EXPECT_EQ(tc.Offset(c), 0);
        }
        sawRowVer |= tc.Tag(c) == kRowVerTag;
    }
    EXPECT_TRUE(sawRowId && sawRowVer);
    // One bit per column, rounded up to whole bytes: 4 columns take 1 byte, 21 take 3.
    EXPECT_EQ(tc.Rgib(3) - tc.Rgib(2), (tc.Columns() + 7) / 8) << "cell-existence bits";

    // The index maps a 4-byte row id to a 4-byte row number. Strictly rising keys also rule out an
    // id that occurs twice. An empty table still needs the index header, since it is read here
    // with no rows too.
    const THeapView::TBth index = tc.Heap.Bth(tc.HidRowIndex());
    EXPECT_EQ(index.CbKey, 4);
    EXPECT_EQ(index.CbEnt, 4);
    EXPECT_EQ(index.Records.size(), rows);
    for (int i = 1; i < index.Records.size(); ++i)
        EXPECT_LT(U32(index.Records[i - 1], 0), U32(index.Records[i], 0));
    if (rows == 0) {
        EXPECT_EQ(tc.HnidRows(), 0u);
    }
}

TTableRow Row(quint32 id, const QList<std::tuple<quint16, quint16, QVariant>> &props)
{
    TTableRow row;
    row.RowId = id;
    for (const auto &[pid, type, value] : props)
        row.Props.Set(pid, type, value);
    return row;
}

// Columns come back sorted by tag whatever order the caller gave, so the expected list is sorted
// first. Rows keep the given order and are compared position by position, not by id.
void ExpectSameTable(const TTable &expected, const TTable &actual)
{
    QList<quint32> columns = expected.Columns;
    std::sort(columns.begin(), columns.end());
    EXPECT_EQ(actual.Columns, columns);
    ASSERT_EQ(actual.Rows.size(), expected.Rows.size());
    for (int r = 0; r < expected.Rows.size(); ++r) {
        SCOPED_TRACE(r);
        EXPECT_EQ(actual.Rows[r].RowId, expected.Rows[r].RowId);
        ExpectSameBag(expected.Rows[r].Props, actual.Rows[r].Props);
    }
}

TEST(PstTableContextTest, EmptyTableIsValid)
{
    TTable table;
    table.Columns = {Tag(PR_DISPLAY_NAME, PT_UNICODE), Tag(PR_CONTENT_COUNT, PT_LONG)};
    const TNodeContent content = BuildTableContext(table);
    ExpectTableLayout(content, 0);
    // Two columns were asked for; the row id and row version columns make four.
    EXPECT_EQ(TTcView(content).Columns(), 4);
    EXPECT_TRUE(content.SubNodes.empty());
    ExpectSameTable(table, ReadTableContext(content));
}

TEST(PstTableContextTest, OneRowOfEveryColumnKind)
{
    TTable table;
    table.Columns = {Tag(0x6001, PT_I2),
                     Tag(0x6002, PT_LONG),
                     Tag(0x6003, PT_BOOLEAN),
                     Tag(0x6004, PT_I8),
                     Tag(0x6005, PT_SYSTIME),
                     Tag(0x6006, PT_DOUBLE),
                     Tag(0x6007, PT_UNICODE),
                     Tag(0x6008, PT_BINARY),
                     Tag(0x6009, PT_CLSID),
                     Tag(0x600A, PT_STRING8),
                     Tag(0x600B, PT_R4),
                     Tag(0x600C, PT_CURRENCY),
                     Tag(0x600D, PT_UNICODE | MV_FLAG),
                     Tag(0x600E, PT_LONG | MV_FLAG),
                     Tag(0x600F, PT_UNICODE),
                     Tag(0x6010, PT_LONG),
                     Tag(0x6011, PT_BINARY),
                     Tag(0x6012, PT_APPTIME),
                     Tag(0x6013, PT_ERROR)};
    TTableRow row = Row(0x200024,
                        {{0x6001, PT_I2, I64(-3)},
                         {0x6002, PT_LONG, I64(70000)},
                         {0x6003, PT_BOOLEAN, true},
                         {0x6004, PT_I8, I64(1LL << 40)},
                         {0x6005, PT_SYSTIME, I64(132537600001234567LL)},
                         {0x6006, PT_DOUBLE, 2.5},
                         {0x6007, PT_UNICODE, u"Posteingang"_s},
                         {0x6008, PT_BINARY, Bytes(5000)}, // a sub-node
                         {0x6009, PT_CLSID, kGuid},
                         {0x600A, PT_STRING8, QByteArray("bytes")},
                         {0x600B, PT_R4, 0.25},
                         {0x600C, PT_CURRENCY, I64(-99)},
                         {0x600D, PT_UNICODE | MV_FLAG, QVariantList{u"a"_s, u"b"_s}},
                         {0x600E, PT_LONG | MV_FLAG, QVariantList{I64(1), I64(2)}},
                         {0x6011, PT_BINARY, QByteArray()},
                         {0x6012, PT_APPTIME, 1.75},
                         {0x6013, PT_ERROR, I64(5)}});
    // What is written differs from what is expected back: the copy gets a property whose type does
    // not match its column, while row, without it, serves for the comparison.
    TTableRow written = row;
    // Missing (0x600F) and of another type than the column (0x6010): empty cells.
    written.Props.Set(0x6010, PT_UNICODE, u"not a long"_s);
    const TNodeContent content = BuildTableContext({table.Columns, {written}});
    ExpectTableLayout(content, 1);
    // Only the 5000-byte binary is above the heap limit. The matrix of a single row fits in a heap
    // item, which is why it can be fetched from the heap below.
    EXPECT_EQ(content.SubNodes.size(), 1u);
    table.Rows = {row};
    ExpectSameTable(table, ReadTableContext(content));

    // The row's own id and version cells, and cell-existence bits for exactly the cells set.
    const TTcView tc(content);
    const QByteArray matrix = tc.Heap.Item(tc.HnidRows());
    ASSERT_EQ(matrix.size(), tc.Rgib(3));
    EXPECT_EQ(U32(matrix, 0), 0x200024u);
    int set = 0;
    for (int c = 0; c < tc.Columns(); ++c) {
        // Bits count from the high end of each byte, so bit 10 is mask 0x20 in the second byte
        // after the last cell.
        const bool bit = quint8(matrix[tc.Rgib(2) + tc.Bit(c) / 8]) & (0x80 >> (tc.Bit(c) % 8));
        set += bit;
        if (tc.Tag(c) == Tag(0x600F, PT_UNICODE) || tc.Tag(c) == Tag(0x6010, PT_LONG)) {
            EXPECT_FALSE(bit);
        }
        if (tc.Tag(c) == Tag(0x6003, PT_BOOLEAN)) {
            EXPECT_EQ(tc.Size(c), 1);
        }
        if (tc.Tag(c) == kRowVerTag) {
            EXPECT_EQ(tc.Size(c), 4);
        }
    }
    // Every column but the missing one and the mismatched one has its bit set. That includes the
    // empty binary at 0x6011: the bit is what tells an empty value from an absent one.
    EXPECT_EQ(set, tc.Columns() - 2);
}

TEST(PstTableContextTest, ThousandsOfRowsGoToSubNodeBlocksOfWholeRows)
{
    TTable table;
    table.Columns = {Tag(PR_SUBJECT, PT_UNICODE), Tag(PR_MESSAGE_SIZE, PT_LONG),
                     Tag(PR_MESSAGE_DELIVERY_TIME, PT_SYSTIME), Tag(PR_HASATTACH, PT_BOOLEAN),
                     Tag(PR_IMPORTANCE, PT_I2)};
    // Ids in descending order: the row index sorts them, the matrix keeps the given order.
    for (int i = 0; i < 5000; ++i) {
        // Counting down makes the order of ids the reverse of the order of rows, so rows returned
        // in index order would fail the comparison.
        const quint32 nid = MakeNid(NID_TYPE_NORMAL_MESSAGE, quint32(0x10000 - i));
        table.Rows.append(Row(nid,
                              {{PR_SUBJECT, PT_UNICODE, u"Message %1"_s.arg(i)},
                               {PR_MESSAGE_SIZE, PT_LONG, I64(i * 100)},
                               {PR_MESSAGE_DELIVERY_TIME, PT_SYSTIME, I64(132537600000000000LL + i)},
                               {PR_HASATTACH, PT_BOOLEAN, i % 2 == 0}}));
        // Six rows out of seven lack this property, so the large matrix holds set and empty cells
        // in one column.
        if (i % 7 == 0)
            table.Rows.last().Props.Set(PR_IMPORTANCE, PT_I2, I64(i % 3));
    }
    const TNodeContent content = BuildTableContext(table);
    ExpectTableLayout(content, 5000);
    const TTcView tc(content);
    const quint32 rowsNid = tc.HnidRows();
    EXPECT_EQ(NidType(rowsNid), NID_TYPE_LTP);
    ASSERT_EQ(content.SubNodes.count(rowsNid), 1u);
    const QList<QByteArray> &blocks = content.SubNodes.at(rowsNid).Blocks;
    const int rowSize = tc.Rgib(3);
    // The division drops the remainder because a row is not split between two blocks. Row n is
    // therefore in block n / perBlock, and bytes left over at the end of a full block belong to no
    // row.
    const int perBlock = kMaxBlockData / rowSize;
    ASSERT_GT(blocks.size(), 3);
    for (int b = 0; b < blocks.size(); ++b) {
        // Blocks before the last are filled up to the full block size, even where the rows end
        // earlier; the last one stops right after its final row.
        const int expected = b + 1 < blocks.size() ? kMaxBlockData : (5000 - b * perBlock) * rowSize;
        EXPECT_EQ(blocks[b].size(), expected) << b;
        // Each block starts with a whole row: its row id is the row's.
        EXPECT_EQ(U32(blocks[b], 0), table.Rows[b * perBlock].RowId) << b;
    }
    ExpectSameTable(table, ReadTableContext(content));
}

// The row index uses the row id as its key, so two rows with the same id could not both be found.
TEST(PstTableContextTest, DuplicateRowIdsAreRefused)
{
    TTable table;
    table.Columns = {Tag(PR_DISPLAY_NAME, PT_UNICODE)};
    table.Rows = {Row(0x22, {}), Row(0x22, {})};
    EXPECT_THROW(BuildTableContext(table), EMapiError);
}

// ---- Nodes laid out by hand, as other writers lay them out ----

TNodeContent FromHex(const char *hex)
{
    // Gives a node with a single block and no sub-nodes, so everything in the sample must lie in
    // that block's heap.
    TNodeContent content;
    content.Blocks = {QByteArray::fromHex(hex)};
    return content;
}

// A folder's property context: BTH header first, records, then a name and a FILETIME.
const char kHandPc[]
    = "4600ecbc2000000000000000b502060040000000070e0300090000001b0e0b000100000001301f00600000000730"
      "40008000000049006e0062006f007800800eb026076acd01040000000c00140034003e004600";
// A two-row table: TCINFO, row index, matrix, one name; the second row has no name.
const char kHandTc[]
    = "7e00ec7c20000000000000007c040c000c000d000e004000000060000000000000000b001b0e0c0001031f0001300800040203"
      "00f267000004000300f36704000401b5040400800000002280000001000000a000000001f04280000002000000000000000"
      "0d022800000000000004280000001000000530065006e007400050000000c0042004a00660076007e00";

TEST(PstLtpSampleTest, ReadsAHandLaidPropertyContext)
{
    const TLumMapiPropBag bag = ReadPropertyContext(FromHex(kHandPc));
    EXPECT_EQ(bag.Count(), 4);
    EXPECT_EQ(bag.Int(PR_MESSAGE_FLAGS), 9);
    EXPECT_TRUE(bag.Bool(PR_HASATTACH));
    EXPECT_EQ(bag.Text(PR_DISPLAY_NAME), u"Inbox"_s);
    EXPECT_EQ(bag.TypeOf(PR_CREATION_TIME), PT_SYSTIME);
    EXPECT_EQ(bag.FileTime(PR_CREATION_TIME), 129876543210000000LL);
    // The same bytes go to the other reading function, which must refuse them: the two kinds of
    // heap carry different client signatures, 0xBC for properties and 0x7C for tables.
    EXPECT_THROW(ReadTableContext(FromHex(kHandPc)), EMapiError);
}

TEST(PstLtpSampleTest, ReadsAHandLaidTableContext)
{
    const TTable table = ReadTableContext(FromHex(kHandTc));
    EXPECT_EQ(table.Columns,
              (QList<quint32>{Tag(PR_HASATTACH, PT_BOOLEAN), Tag(PR_DISPLAY_NAME, PT_UNICODE)}));
    ASSERT_EQ(table.Rows.size(), 2);
    EXPECT_EQ(table.Rows[0].RowId, 0x8022u);
    EXPECT_EQ(table.Rows[0].Props.Text(PR_DISPLAY_NAME), u"Sent"_s);
    EXPECT_TRUE(table.Rows[0].Props.Bool(PR_HASATTACH));
    EXPECT_EQ(table.Rows[1].RowId, 0x8042u);
    EXPECT_FALSE(table.Rows[1].Props.Has(PR_DISPLAY_NAME));
    // A false value must come back as a property that is present. Checking the type as well tells
    // it from an absent one.
    EXPECT_EQ(table.Rows[1].Props.TypeOf(PR_HASATTACH), PT_BOOLEAN);
    EXPECT_FALSE(table.Rows[1].Props.Bool(PR_HASATTACH));
    EXPECT_THROW(ReadPropertyContext(FromHex(kHandTc)), EMapiError);
}

// ---- Damaged input ----

TNodeContent SamplePc()
{
    // The damage cases rely on this content: a sub-node to remove, a multi-value item at 0x6000 to
    // break, and a tree with an upper level. With 603 records of 8 bytes the leaves need 4824
    // bytes, more than one 3580-byte item, so the root is not a leaf.
    TLumMapiPropBag bag;
    bag.Set(PR_DISPLAY_NAME, PT_UNICODE, u"Inbox"_s);
    bag.Set(PR_BODY, PT_UNICODE, QString(3000, u'b')); // a sub-node
    bag.Set(0x6000, PT_UNICODE | MV_FLAG, QVariantList{u"a"_s, u"b"_s});
    for (int i = 0; i < 600; ++i) // two B-tree levels
        bag.Set(quint16(0x6100 + i), PT_LONG, I64(i));
    return BuildPropertyContext(bag);
}

// With 400 rows the matrix is too large for a heap item and becomes the node's sole sub-node,
// which the damage cases take as the first. The row index needs 400 * 8 = 3200 bytes and still
// fits in one item, so its root is a leaf. Ids rise by 32 so that their low five bits, the node
// type, stay the same.
TNodeContent SampleTc()
{
    TTable table;
    table.Columns = {Tag(PR_DISPLAY_NAME, PT_UNICODE), Tag(PR_CONTENT_COUNT, PT_LONG)};
    for (int i = 0; i < 400; ++i)
        table.Rows.append(
            Row(quint32(0x8022 + 32 * i),
                {{PR_DISPLAY_NAME, PT_UNICODE, u"Folder %1"_s.arg(i)}, {PR_CONTENT_COUNT, PT_LONG, I64(i)}}));
    return BuildTableContext(table);
}

// Returns the last four bytes of the property's record, which are an id or the value itself. An
// absent property gives 0, which ItemAt must not be given.
quint32 PcRecordHnid(const TNodeContent &content, quint16 id)
{
    const THeapView view(content.Blocks);
    for (const QByteArray &record : view.Bth(view.UserRoot()).Records)
        if (U16(record, 0) == id)
            return U32(record, 4);
    return 0;
}

// Byte position of a heap item inside its block.
std::pair<int, int> ItemAt(const TNodeContent &content, quint32 hid)
{
    // The damage cases need a position they can write to, where THeapView::Item gives a copy. Item
    // index 1 is entry 0 of the offsets, hence the - 1.
    const THeapView view(content.Blocks);
    return {int(hid >> 16), view.Offsets(int(hid >> 16))[int((hid >> 5) & 0x7FF) - 1]};
}

// Table selects both the sample to damage and the reading function that must refuse it; Damage
// changes the node in place.
struct TDamageCase
{
    const char *Name;
    bool Table;
    std::function<void(TNodeContent &)> Damage;
};

class PstLtpDamageTest : public ::testing::TestWithParam<TDamageCase>
{
};

TEST_P(PstLtpDamageTest, RaisesMapiError)
{
    const TDamageCase &c = GetParam();
    TNodeContent content = c.Table ? SampleTc() : SamplePc();
    c.Damage(content);
    if (c.Table)
        EXPECT_THROW(ReadTableContext(content), EMapiError);
    else
        EXPECT_THROW(ReadPropertyContext(content), EMapiError);
}

// Each case breaks one rule of an otherwise valid node, from the outside in: block header and page
// map, then the tree, then single values, then the table's information, rows and index. In the
// page map, the entry 6 bytes in is the end of the first item, so setting it to 0xFFF puts it
// beyond the ends that follow.
INSTANTIATE_TEST_SUITE_P(
    Inputs, PstLtpDamageTest,
    ::testing::Values(
        TDamageCase{"NoBlocks", false, [](TNodeContent &c) { c.Blocks.clear(); }},
        TDamageCase{"HeapSignature", false, [](TNodeContent &c) { c.Blocks[0][2] = char(0xED); }},
        TDamageCase{"TruncatedHeader", false, [](TNodeContent &c) { c.Blocks[0].truncate(10); }},
        TDamageCase{"TruncatedBlock", false, [](TNodeContent &c) { c.Blocks[0].truncate(c.Blocks[0].size() - 3); }},
        TDamageCase{"PageMapOutside", false, [](TNodeContent &c) { SetU16(c.Blocks[0], 0, 0xFFF0); }},
        TDamageCase{"PageMapCount", false,
                    [](TNodeContent &c) { SetU16(c.Blocks[0], U16(c.Blocks[0], 0), 2000); }},
        TDamageCase{"AllocationsBackwards", false,
                    [](TNodeContent &c) { SetU16(c.Blocks[0], U16(c.Blocks[0], 0) + 6, 0xFFF); }},
        TDamageCase{"UserRootOutOfRange", false, [](TNodeContent &c) { SetU32(c.Blocks[0], 4, 0x00500020); }},
        TDamageCase{"UserRootIndexZero", false, [](TNodeContent &c) { SetU32(c.Blocks[0], 4, 0); }},
        TDamageCase{"UserRootNotAHid", false, [](TNodeContent &c) { SetU32(c.Blocks[0], 4, 0x21); }},
        TDamageCase{"BthType", false,
                    [](TNodeContent &c) {
                        // The id at byte 4 of the first block leads to the tree header, whose
                        // bytes are type, key size, data size and levels, followed by the root id.
                        const auto [b, at] = ItemAt(c, U32(c.Blocks[0], 4));
                        c.Blocks[b][at] = char(0xB6);
                    }},
        TDamageCase{"BthKeySize", false,
                    [](TNodeContent &c) {
                        const auto [b, at] = ItemAt(c, U32(c.Blocks[0], 4));
                        c.Blocks[b][at + 1] = 4;
                    }},
        TDamageCase{"BthAbsurdLevels", false,
                    [](TNodeContent &c) {
                        const auto [b, at] = ItemAt(c, U32(c.Blocks[0], 4));
                        c.Blocks[b][at + 3] = char(200);
                    }},
        TDamageCase{"BthLoop", false,
                    [](TNodeContent &c) {
                        // The root's first child made the root itself, one level up.
                        const auto [b, at] = ItemAt(c, U32(c.Blocks[0], 4));
                        const quint32 root = U32(c.Blocks[b], at + 4);
                        // With two levels, a walk would reach the root again at level 1 through
                        // its own first entry, whose child id follows the 2-byte key. The walk has
                        // to end in an error and not go round or return records made of upper
                        // entries.
                        c.Blocks[b][at + 3] = 2;
                        const auto [rb, rat] = ItemAt(c, root);
                        SetU32(c.Blocks[rb], rat + 2, root);
                    }},
        TDamageCase{"BthPartialRecord", false,
                    [](TNodeContent &c) {
                        // Levels say leaf: intermediate entries (6 bytes) are no whole records.
                        const auto [b, at] = ItemAt(c, U32(c.Blocks[0], 4));
                        // Leaf records take 8 bytes and upper entries 6, so a root with two
                        // entries has 12 bytes, which is not a whole number of records.
                        c.Blocks[b][at + 3] = 0;
                    }},
        TDamageCase{"MissingSubNode", false, [](TNodeContent &c) { c.SubNodes.clear(); }},
        TDamageCase{"ValueHidOutOfRange", false,
                    [](TNodeContent &c) {
                        const quint32 hid = PcRecordHnid(c, PR_DISPLAY_NAME);
                        // The record's bytes hold the hid; point it to a missing item.
                        for (QByteArray &block : c.Blocks) {
                            // The bytes are property id 0x3001 and type 0x001F, low byte first, as
                            // they open the record; the value id follows 4 bytes later. The new id
                            // keeps the block and asks for item 2000, which is not there.
                            const qsizetype at = block.indexOf(QByteArray("\x01\x30\x1f\x00", 4));
                            if (at >= 0)
                                SetU32(block, at + 4, (hid & 0xFFFF0000) | (2000 << 5));
                        }
                    }},
        TDamageCase{"MultiValueOffset", false,
                    [](TNodeContent &c) {
                        // The multi-value item starts with its count; the offset of the first
                        // value is at byte 4.
                        const auto [b, at] = ItemAt(c, PcRecordHnid(c, 0x6000));
                        SetU32(c.Blocks[b], at + 4, 0x7FFFFFFF);
                    }},
        TDamageCase{"MultiValueCount", false,
                    [](TNodeContent &c) {
                        const auto [b, at] = ItemAt(c, PcRecordHnid(c, 0x6000));
                        // Four bytes per offset times this count does not fit in 32 bits: the
                        // product wraps to 0xFFFFFFC0, or -64 as a signed number. A size check in
                        // signed 32-bit arithmetic would therefore let the count through.
                        SetU32(c.Blocks[b], at, 0xFFFFFFF0);
                    }},
        TDamageCase{"TableSignature", true,
                    [](TNodeContent &c) {
                        const auto [b, at] = ItemAt(c, U32(c.Blocks[0], 4));
                        c.Blocks[b][at] = char(0x7D);
                    }},
        TDamageCase{"TableColumnCount", true,
                    [](TNodeContent &c) {
                        const auto [b, at] = ItemAt(c, U32(c.Blocks[0], 4));
                        // Sixty columns would need 22 + 60 * 8 = 502 bytes, while the item was
                        // built for four columns and has 54.
                        c.Blocks[b][at + 1] = char(60);
                    }},
        TDamageCase{"TableRowLayout", true,
                    [](TNodeContent &c) {
                        const auto [b, at] = ItemAt(c, U32(c.Blocks[0], 4));
                        // The end of the first cell group now lies behind the ends of the groups
                        // that follow it, so the boundaries no longer rise.
                        SetU16(c.Blocks[b], at + 2, 0xFFF0);
                    }},
        TDamageCase{"TableColumnOutsideRow", true,
                    [](TNodeContent &c) {
                        const auto [b, at] = ItemAt(c, U32(c.Blocks[0], 4));
                        // Moves the first column's cell to byte 200, past the end of a row that
                        // has just four columns.
                        SetU16(c.Blocks[b], at + 22 + 4, 200);
                    }},
        TDamageCase{"TableCellBitOutside", true,
                    [](TNodeContent &c) {
                        const auto [b, at] = ItemAt(c, U32(c.Blocks[0], 4));
                        // Bit 250 would be in byte 31 of the existence bits, but four columns have
                        // one byte of them.
                        c.Blocks[b][at + 22 + 7] = char(250);
                    }},
        TDamageCase{"TableRowsMissing", true, [](TNodeContent &c) { c.SubNodes.clear(); }},
        TDamageCase{"TableRowsTruncated", true,
                    [](TNodeContent &c) { c.SubNodes.begin()->second.Blocks.last().chop(5); }},
        TDamageCase{"TableRowsNone", true,
                    [](TNodeContent &c) {
                        // The rows id becomes 0, which stands for a table without rows, while the
                        // index still lists 400.
                        const auto [b, at] = ItemAt(c, U32(c.Blocks[0], 4));
                        SetU32(c.Blocks[b], at + 14, 0);
                    }},
        TDamageCase{"TableRowIndexBeyondRows", true,
                    [](TNodeContent &c) {
                        const auto [b, at] = ItemAt(c, U32(c.Blocks[0], 4));
                        const THeapView view(c.Blocks);
                        // Goes from the index header at byte 10 of the table information to the
                        // root of the index. That root is a leaf in this sample, so 4 bytes in,
                        // after the first key, is a row number; 100000 is far beyond the 400 rows.
                        const quint32 root = U32(view.Item(U32(c.Blocks[b], at + 10)), 4);
                        const auto [lb, lat] = ItemAt(c, root);
                        SetU32(c.Blocks[lb], lat + 4, 100000);
                    }},
        TDamageCase{"TableRowIndexWrongSizes", true,
                    [](TNodeContent &c) {
                        const auto [b, at] = ItemAt(c, U32(c.Blocks[0], 4));
                        const auto [ib, iat] = ItemAt(c, U32(c.Blocks[b], at + 10));
                        // Sets the index's data size to 2 where row numbers take 4 bytes.
                        c.Blocks[ib][iat + 2] = 2;
                    }},
        TDamageCase{"TableCellHid", true,
                    [](TNodeContent &c) {
                        // Every name cell pointed far past the heap.
                        TNodeContent &rows = c.SubNodes.begin()->second;
                        for (QByteArray &block : rows.Blocks)
                            block.fill(char(0x7F));
                    }}),
    [](const ::testing::TestParamInfo<TDamageCase> &info) { return std::string(info.param.Name); });

// Every cut and many random changes of valid nodes end in a result or EMapiError, never in a
// crash or a hang.
TEST(PstLtpDamageSweepTest, CutsAndFlipsEnd)
{
    const TNodeContent samples[] = {SamplePc(), SampleTc(), FromHex(kHandPc), FromHex(kHandTc)};
    // The fixed seed gives the same changes in each run, so a failure can be repeated.
    QRandomGenerator random(20240611);
    for (const TNodeContent &sample : samples) {
        // Each changed node goes to both reading functions, whatever kind it was. Just EMapiError
        // is caught, so another exception type escapes and fails the test.
        auto tryBoth = [](const TNodeContent &c) {
            try {
                ReadPropertyContext(c);
            } catch (const EMapiError &) {}
            try {
                ReadTableContext(c);
            } catch (const EMapiError &) {}
        };
        const int size = int(sample.Blocks[0].size());
        // The step keeps the number of cuts near 300 for large blocks: one of 6000 bytes is cut
        // every 20 bytes, and one shorter than 600 at every length, 0 included.
        for (int cut = 0; cut < size; cut += std::max(1, size / 300)) {
            TNodeContent c = sample;
            c.Blocks[0].truncate(cut);
            tryBoth(c);
        }
        for (int round = 0; round < 300; ++round) {
            // Starting from the sample again keeps the changes of one round out of the next, so at
            // most four bytes differ from valid content.
            TNodeContent c = sample;
            for (int n = 0; n < 4; ++n) {
                QByteArray &block = c.Blocks[random.bounded(int(c.Blocks.size()))];
                // An empty block has no position to draw, so it is left alone.
                if (!block.isEmpty())
                    block[random.bounded(int(block.size()))] = char(random.bounded(256));
            }
            tryBoth(c);
        }
    }
}

} // namespace

// ---- Tables that grow ----

// Rows added in batches, each batch written and committed: the table reads back whole after every
// commit, with the layout a built table has, while each commit writes only the blocks that
// changed. Ids are not in order at first (a table read from a file), then grow.
TEST(PstTableWriterTest, GrowingTablesReadLikeBuiltOnesAndWriteOnlyWhatChanged)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"grow.pst"_s);
    auto file = TPstFile::Create(path, 1);
    const quint32 nid = MakeNid(NID_TYPE_CONTENTS_TABLE, 0x400);

    TTable expected;
    expected.Columns = {Tag(PR_SUBJECT, PT_UNICODE),
                        Tag(PR_MESSAGE_SIZE, PT_LONG),
                        Tag(PR_MESSAGE_DELIVERY_TIME, PT_SYSTIME),
                        Tag(PR_HASATTACH, PT_BOOLEAN),
                        Tag(PR_IMPORTANCE, PT_I2),
                        Tag(quint16(0x300B), PT_BINARY)};
    // The counter is shared by all calls of the lambda below, so each new row gets a higher id
    // than those before it. Appending depends on that.
    quint32 next = 0x10000;
    auto row = [&](int i) {
        TTableRow r = Row(MakeNid(NID_TYPE_NORMAL_MESSAGE, next++),
                          {{PR_SUBJECT, PT_UNICODE, u"Message %1 of a table that grows by batches"_s.arg(i)},
                           {PR_MESSAGE_SIZE, PT_LONG, I64(i * 100)},
                           {PR_MESSAGE_DELIVERY_TIME, PT_SYSTIME, I64(132537600000000000LL + i)},
                           {PR_HASATTACH, PT_BOOLEAN, i % 2 == 0}});
        if (i % 7 == 0)
            r.Props.Set(PR_IMPORTANCE, PT_I2, I64(i % 3));
        // Now and then a value too large for the heap, in a sub-node of its own.
        r.Props.Set(quint16(0x300B), PT_BINARY, Bytes(i % 997 == 5 ? 5000 : 16, i));
        return r;
    };
    QList<TTableRow> first;
    for (int i = 0; i < 3; ++i)
        first.append(row(i));
    // Reversing puts the highest id first and the lowest last, so the writer starts from rows
    // whose ids are out of order.
    std::reverse(first.begin(), first.end());
    expected.Rows = first;
    TTableWriter writer(expected.Columns, first);
    EXPECT_FALSE(writer.CanAppend(first.last().RowId));

    int written = 3;
    qint64 tableBytes = 0;
    // The first batch is empty, so the three starting rows are written alone. The later sizes go
    // from single rows to 30000, and the final 10 come after the table has become large. Together
    // with the first three that makes 33457 rows.
    for (int batch : {0, 1, 2, 40, 400, 3000, 1, 30000, 10}) {
        SCOPED_TRACE(written);
        for (int i = 0; i < batch; ++i) {
            TTableRow r = row(written + i);
            ASSERT_TRUE(writer.CanAppend(r.RowId));
            writer.Append(r);
            expected.Rows.append(r);
        }
        // Just appended rows count as unwritten. In the first round the writer holds three rows
        // from its constructor and still reports none, yet Write has to store them, as the
        // comparison below shows.
        EXPECT_EQ(writer.HasUnwritten(), batch > 0);
        written += batch;
        writer.Write(*file, nid);
        EXPECT_FALSE(writer.HasUnwritten());
        // A small batch after a large table writes a few blocks, not the table.
        if (batch <= 10 && tableBytes > 1'000'000) {
            EXPECT_LT(file->PendingBytes(), 64 * 1024) << "of a table of " << tableBytes << " bytes";
        }
        file->Commit();
        const TNodeContent content = file->ReadNode(nid);
        tableBytes = content.DataSize();
        for (const auto &sub : content.SubNodes)
            tableBytes += sub.second.DataSize();
        ExpectTableLayout(content, written);
        ExpectSameTable(expected, ReadTableContext(content));
    }
    // The limit on small batches above applies only to tables over a million bytes, so a table
    // that stayed smaller would leave it untested.
    EXPECT_GT(tableBytes, 1'000'000);
    EXPECT_GT(file->ReadNode(nid).Blocks.size(), 136) << "more than one bitmap block";
    // Lets go of the file before it is checked and opened again by path, so the last comparison
    // rests on what is on disk and not on the state of the object that wrote it.
    file.reset();
    EXPECT_EQ(Detail::CheckAllocation(path), QString());
    ExpectSameTable(expected, ReadTableContext(TPstFile::Open(path)->ReadNode(nid)));
}

TEST(PstTableWriterTest, RowsOutOfOrderOrTwiceAreRefused)
{
    const QList<quint32> columns = {Tag(PR_DISPLAY_NAME, PT_UNICODE)};
    EXPECT_THROW(TTableWriter(columns, {Row(0x22, {}), Row(0x22, {})}), EMapiError);
    // The highest id here is 0x44 and the last is 0x24. Refusing 0x42 below shows that a new row
    // is measured against the highest id, not the last; 0x44 itself is refused as a repeat, and
    // 0x64 is accepted.
    TTableWriter writer(columns, {Row(0x44, {}), Row(0x24, {})});
    EXPECT_THROW(writer.Append(Row(0x42, {})), EMapiError);
    EXPECT_THROW(writer.Append(Row(0x44, {})), EMapiError);
    writer.Append(Row(0x64, {}));
    EXPECT_TRUE(writer.HasUnwritten());
}

// A node written with kept blocks must hold them already: a block of another node is refused.
TEST(PstTableWriterTest, KeptBlocksMustBeTheNodesOwn)
{
    QTemporaryDir dir;
    auto file = TPstFile::Create(dir.filePath(u"keep.pst"_s), 1);
    // A block with data and no Bid is new. WriteNode updates the list it is given: afterwards the
    // entry has a Bid, its data is gone and its size remains, so the same list can be passed again
    // to keep the block.
    QList<TBlockRef> blocks = {TBlockRef{0, 0, Bytes(100)}};
    std::map<quint32, QList<TBlockRef>> subNodes;
    file->WriteNode(0x21, 0, blocks, subNodes);
    ASSERT_NE(blocks.first().Bid, 0u);
    EXPECT_TRUE(blocks.first().Data.isEmpty());
    EXPECT_EQ(blocks.first().Size, 100);
    // Uses a copy, so the refused call cannot alter the list that the next write to node 0x21
    // depends on.
    QList<TBlockRef> other = blocks;
    EXPECT_THROW(file->WriteNode(0x61, 0, other, subNodes), EMapiError);
    // The second write mixes a kept block, known by its Bid, with a new one that brings data.
    // Reading back must give both in list order, 300 bytes in all.
    blocks.append(TBlockRef{0, 0, Bytes(200, 2)});
    file->WriteNode(0x21, 0, blocks, subNodes);
    file->Commit();
    EXPECT_EQ(file->ReadNode(0x21).Data(), Bytes(100) + Bytes(200, 2));
}
