// The node and block layer of a Unicode PST file: header, allocation maps, the node and block
// B-trees, data blocks, data trees and sub-node trees.
//
// The node B-tree and block B-tree stay in the file: their pages are read as needed, and a
// transaction changes copies of them. A commit writes new blocks and the changed pages to space
// the committed header does not use, syncs, and only then writes the header that points to them. Space the
// transaction stops using is released in the allocation maps after that header is on disk, so a crash never
// leaves the committed trees pointing at overwritten data.

#include "LumPst.h"
#include "LumPstNdb_p.h"

#include <QFile>
#include <QStringList>
#include <QtEndian>

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

using namespace Qt::StringLiterals;

namespace Lum::Pst {

namespace Detail {
// Commit calls this, when it is set, after the data, tree and map pages are synced and before the
// new header is written. An exception thrown from it takes the same path as a failed write: the
// allocation maps are put back and the committed header stays in place.
void (*g_beforeHeaderWrite)() = nullptr;
} // namespace Detail

namespace {

constexpr int kHeaderSize = 564;
constexpr int kPageSize = 512;
// The last 16 bytes of a 512-byte page are its trailer, so 496 bytes are left. SealPage computes
// the checksum over exactly these bytes. An allocation map fills all of them, while a B-tree page
// keeps its entries in the first 488 and its counts after that.
constexpr int kPageData = 496;
constexpr int kBlockTrailer = 16;
constexpr int kMaxBlockSize = 8192;
// One page long: 0x4200 plus 512 is 0x4400, where the first allocation map starts. No map covers
// this page, so Allocate cannot hand it out.
constexpr qint64 kDListOffset = 0x4200;
constexpr qint64 kFirstAMap = 0x4400;
constexpr int kAMapBytes = 496;
// One bit stands for 64 bytes, so a map of 496 bytes covers 3,968 units. A block or page must lie
// within one region; SetUnits refuses space that would cross into the next.
constexpr int kUnitsPerRegion = kAMapBytes * 8;
constexpr qint64 kRegionSize = qint64(kUnitsPerRegion) * 64; // 253,952 bytes mapped by one AMap
constexpr quint16 kVerUnicode = 23;
constexpr quint16 kVerUnicode4K = 36;

constexpr quint8 kPtypeBBT = 0x80;
constexpr quint8 kPtypeNBT = 0x81;
constexpr quint8 kPtypeFMap = 0x82;
constexpr quint8 kPtypePMap = 0x83;
constexpr quint8 kPtypeAMap = 0x84;
constexpr quint8 kPtypeFPMap = 0x85;
constexpr quint8 kPtypeDList = 0x86;

constexpr int kNbtEntrySize = 32;
constexpr int kBbtEntrySize = 24;
constexpr int kBtEntrySize = 24;
constexpr int kBtEntriesBytes = 488;
// Levels count from 0 at the leaves, so a root of level 8 or more is refused as damage. With the
// rule that each step down lowers the level by one, this bounds the recursion in ReadTree.
constexpr int kMaxBtLevels = 8;

constexpr int kMaxXEntries = (kMaxBlockData - 8) / 8; // 1021
constexpr int kMaxSlEntries = (kMaxBlockData - 8) / 24; // 340
constexpr int kMaxSiEntries = (kMaxBlockData - 8) / 16; // 510
constexpr int kMaxSubNodeDepth = 32;

// Set in the id of a tree block (data tree or sub-node tree) and clear in that of a data block.
// The walks decide by this bit alone whether to look for children, and tree blocks are stored
// without encoding. Block ids advance by 4, which leaves the two low bits for flags.
constexpr quint64 kInternalBid = 0x2;

// Header field offsets (Unicode layout).
constexpr int kOffCrcPartial = 4;
// The partial checksum covers bytes 8 to 478 and the full one bytes 8 to 523. The root fields from
// 180 on are under both, while the encoding byte at 513 and the next block id at 516 are under the
// full one only. Neither range includes a checksum field, so the two can be filled in either order
// once the rest is final.
constexpr int kOffVer = 10;
constexpr int kOffBidNextP = 32;
constexpr int kOffUnique = 40;
constexpr int kOffRgnid = 44;
constexpr int kOffRoot = 180;
constexpr int kOffFileEof = kOffRoot + 4;
constexpr int kOffAMapLast = kOffRoot + 12;
constexpr int kOffAMapFree = kOffRoot + 20;
constexpr int kOffPMapFree = kOffRoot + 28;
constexpr int kOffBrefNbt = kOffRoot + 36;
constexpr int kOffBrefBbt = kOffRoot + 52;
constexpr int kOffAMapValid = kOffRoot + 68;
constexpr int kOffCryptMethod = 513;
constexpr int kOffBidNextB = 516;
constexpr int kOffCrcFull = 524;
constexpr quint8 kAMapValid = 0x02;

// The substitution table of the permutation encoding (forward and middle parts); the inverse,
// used to decode, is derived from the forward part.
constexpr std::array<quint8, 256> kCryptR
    = {65,  54,  19,  98,  168, 33,  110, 187, 244, 22,  204, 4,   127, 100, 232, 93,  30,  242, 203, 42,
       116, 197, 94,  53,  210, 149, 71,  158, 150, 45,  154, 136, 76,  125, 132, 63,  219, 172, 49,  182,
       72,  95,  246, 196, 216, 57,  139, 231, 35,  59,  56,  142, 200, 193, 223, 37,  177, 32,  165, 70,
       96,  78,  156, 251, 170, 211, 86,  81,  69,  124, 85,  0,   7,   201, 43,  157, 133, 155, 9,   160,
       143, 173, 179, 15,  99,  171, 137, 75,  215, 167, 21,  90,  113, 102, 66,  191, 38,  74,  107, 152,
       250, 234, 119, 83,  178, 112, 5,   44,  253, 89,  58,  134, 126, 206, 6,   235, 130, 120, 87,  199,
       141, 67,  175, 180, 28,  212, 91,  205, 226, 233, 39,  79,  195, 8,   114, 128, 207, 176, 239, 245,
       40,  109, 190, 48,  77,  52,  146, 213, 14,  60,  34,  50,  229, 228, 249, 159, 194, 209, 10,  129,
       18,  225, 238, 145, 131, 118, 227, 151, 230, 97,  138, 23,  121, 164, 183, 220, 144, 122, 92,  140,
       2,   166, 202, 105, 222, 80,  26,  17,  147, 185, 82,  135, 88,  252, 237, 29,  55,  73,  27,  106,
       224, 41,  51,  153, 189, 108, 217, 148, 243, 64,  84,  111, 240, 198, 115, 184, 214, 62,  101, 24,
       68,  31,  221, 103, 16,  241, 12,  25,  236, 174, 3,   161, 20,  123, 169, 11,  255, 248, 163, 192,
       162, 1,   247, 46,  188, 36,  104, 117, 13,  254, 186, 47,  181, 208, 218, 61};
constexpr std::array<quint8, 256> kCryptS
    = {20,  83,  15,  86,  179, 200, 122, 156, 235, 101, 72,  23,  22,  21,  159, 2,   204, 84,  124, 131,
       0,   13,  12,  11,  162, 98,  168, 118, 219, 217, 237, 199, 197, 164, 220, 172, 133, 116, 214, 208,
       167, 155, 174, 154, 150, 113, 102, 195, 99,  153, 184, 221, 115, 146, 142, 132, 125, 165, 94,  209,
       93,  147, 177, 87,  81,  80,  128, 137, 82,  148, 79,  78,  10,  107, 188, 141, 127, 110, 71,  70,
       65,  64,  68,  1,   17,  203, 3,   63,  247, 244, 225, 169, 143, 60,  58,  249, 251, 240, 25,  48,
       130, 9,   46,  201, 157, 160, 134, 73,  238, 111, 77,  109, 196, 45,  129, 52,  37,  135, 27,  136,
       170, 252, 6,   161, 18,  56,  253, 76,  66,  114, 100, 19,  55,  36,  106, 117, 119, 67,  255, 230,
       180, 75,  54,  92,  228, 216, 53,  61,  69,  185, 44,  236, 183, 49,  43,  41,  7,   104, 163, 14,
       105, 123, 24,  158, 33,  57,  190, 40,  26,  91,  120, 245, 35,  202, 42,  176, 175, 62,  254, 4,
       140, 231, 229, 152, 50,  149, 211, 246, 74,  232, 166, 234, 233, 243, 213, 47,  112, 32,  242, 31,
       5,   103, 173, 85,  16,  206, 205, 227, 39,  59,  218, 186, 215, 194, 38,  212, 145, 29,  210, 28,
       34,  51,  248, 250, 241, 90,  239, 207, 144, 182, 139, 181, 189, 192, 191, 8,   151, 30,  108, 226,
       97,  224, 198, 193, 89,  171, 187, 88,  222, 95,  223, 96,  121, 126, 178, 138};

// If the table maps i to j, the result maps j back to i: kCryptR[0] is 65, so kCryptI[65] is 0.
// The table must hold each byte value once; with a value missing, its slot would keep the initial
// 0 and decode wrongly.
constexpr std::array<quint8, 256> InverseOf(const std::array<quint8, 256> &table)
{
    std::array<quint8, 256> inverse{};
    for (int i = 0; i < 256; ++i)
        inverse[table[i]] = quint8(i);
    return inverse;
}
constexpr std::array<quint8, 256> kCryptI = InverseOf(kCryptR);

// A plain byte substitution with no key, done in place. Equal bytes give equal stored bytes, and
// the block's id plays no part, unlike in CryptCyclic.
void CryptPermute(char *data, qsizetype size, bool encode)
{
    const auto &table = encode ? kCryptR : kCryptI;
    auto *p = reinterpret_cast<quint8 *>(data);
    for (qsizetype i = 0; i < size; ++i)
        p[i] = table[p[i]];
}

// Its own inverse: the same call encodes and decodes.
void CryptCyclic(char *data, qsizetype size, quint32 key)
{
    auto *p = reinterpret_cast<quint8 *>(data);
    // The two halves of the key are folded into 16 bits: 0x00010004 gives 0x0004 xor 0x0001, which
    // is 5. The counter then goes up by one per byte and wraps at 16 bits, so the result depends
    // on a byte's position as well as on the key.
    quint16 w = quint16(key ^ (key >> 16));
    for (qsizetype i = 0; i < size; ++i) {
        quint8 b = p[i];
        // The steps read the same in both directions, which is what makes the call its own
        // inverse. The additions at the start are undone by the subtractions at the end, kCryptR
        // by kCryptI, and kCryptS in the middle undoes itself (0 maps to 20 and 20 to 0). Changing
        // one step without its mirror would make stored blocks unreadable.
        b = quint8(b + quint8(w));
        b = kCryptR[b];
        b = quint8(b + quint8(w >> 8));
        b = kCryptS[b];
        b = quint8(b - quint8(w >> 8));
        b = kCryptI[b];
        b = quint8(b - quint8(w));
        p[i] = b;
        ++w;
    }
}

// Method 0 matches neither branch and leaves the bytes as they are. For method 2 the low 32 bits
// of the block id are the key, so a block must be decoded with the id it was encoded under, and
// cannot be given another id without encoding it again.
void Encode(QByteArray &data, quint8 method, quint64 bid, bool encode)
{
    if (method == 1)
        CryptPermute(data.data(), data.size(), encode);
    else if (method == 2)
        CryptCyclic(data.data(), data.size(), quint32(bid));
}

// zlib inverts the register on entry and on return. Passing all ones and inverting the result
// cancels both, so this is the same polynomial with a register that starts at 0 and is not
// inverted at the end. A run of zero bytes therefore gives 0, where plain crc32 would not.
quint32 Crc(const char *data, qsizetype size)
{
    return quint32(crc32(0xFFFFFFFFUL, reinterpret_cast<const Bytef *>(data), uInt(size)) ^ 0xFFFFFFFFUL);
}

// Ties a page or block to its place: the offset and the id are combined and the low 32 bits folded
// to 16. Moving bytes to another offset needs a new signature even when the content and id stay
// the same.
quint16 Signature(quint64 ib, quint64 bid)
{
    ib ^= bid;
    return quint16(quint16(ib >> 16) ^ quint16(ib));
}

// Rounds up to a multiple of 64: 116 becomes 128, and 128 stays 128. The mask trick relies on 64
// being a power of two.
qint64 Align64(qint64 n)
{
    return (n + 63) & ~qint64(63);
}

// Goes through Qt's byte-wise conversion, so the pointer needs no alignment and the host's byte
// order does not matter. Nothing checks the bounds: callers compare counts and sizes with the
// buffer before they read.
template<typename T> T Get(const char *p)
{
    return qFromLittleEndian<T>(p);
}
template<typename T> void Put(char *p, T value)
{
    qToLittleEndian<T>(value, p);
}

// Region 0 starts at 0x4400 and region 1 at 17,408 + 253,952 = 271,360. Each region opens with its
// own allocation map page. Called with the number of regions, it gives the end of the mapped file,
// which is how Commit and BuildHeader get the file size.
qint64 RegionOffset(qint64 region)
{
    return kFirstAMap + region * kRegionSize;
}
// These three predicates decide which extra map pages follow a region's allocation map, in fixed
// slots: PMap in the second page, FMap in the third, FPMap in the fourth. Regions 0, 8 and 16 have
// a PMap, regions 128 and 624 an FMap, and region 8,192 is the first with an FPMap. AddRegion,
// MarkUsedByTrees, WriteMapPages and CheckAllocation must agree on them, or a map page would be
// handed out as free space.
bool HasPMap(qint64 region)
{
    return region % 8 == 0;
}
bool HasFMap(qint64 region)
{
    return region >= 128 && (region - 128) % 496 == 0;
}
bool HasFPMap(qint64 region)
{
    return region >= 128 * 8 * 8 && (region - 128 * 8 * 8) % (496 * 8 * 8) == 0;
}

// A node's record: the root blocks of its data tree and of its sub-node tree, and its parent's id.
// A block id of 0 means that the node has no such tree.
struct TNbtEntry
{
    quint64 BidData = 0;
    quint64 BidSub = 0;
    quint32 NidParent = 0;
};

// Where a block is stored: its file offset, its length without padding and trailer, and how many
// holders refer to it. The space it takes is the length plus 16, rounded up to 64, so a block of
// 100 bytes takes 128.
struct TBbtEntry
{
    quint64 Ib = 0;
    quint16 Cb = 0;
    quint16 CRef = 0;
};

// Fills the trailer of a page whose first 496 bytes are final; a change to them after this call
// would break the checksum. Map pages are sealed with their own offset as the id and a signature
// of 0, while tree pages and the density list carry an id from the page counter and a real
// signature.
void SealPage(char *page, quint8 ptype, qint64 ib, quint64 bid, bool signed_)
{
    char *t = page + kPageData;
    t[0] = char(ptype);
    t[1] = char(ptype);
    Put<quint16>(t + 2, signed_ ? Signature(quint64(ib), bid) : 0);
    Put<quint32>(t + 4, Crc(page, kPageData));
    Put<quint64>(t + 8, bid);
}

// The counters a transaction advances and Rollback restores.
struct TState
{
    // Block ids advance by 4 and page ids by 1, from separate counters. Rgnid holds, for each of
    // the 32 node types, the index the next new node of that type gets.
    quint64 BidNextB = 4;
    quint64 BidNextP = 1;
    std::array<quint32, 32> Rgnid{};
};

// A B-tree page's place: its BID and file offset.
struct TBref
{
    quint64 Bid = 0;
    quint64 Ib = 0;
};

// Leaf entries of the node tree, keyed by node id.
struct TNbtCodec
{
    using TEntry = TNbtEntry;
    static constexpr int kSize = kNbtEntrySize;
    static constexpr quint8 kPtype = kPtypeNBT;
    // Fills 28 of the entry's 32 bytes; the last four stay as the caller left them, which is zero
    // in WritePage. Read must use the same offsets, since both pending pages and pages from the
    // file go through this pair.
    static void Write(char *e, quint64 key, const TEntry &entry)
    {
        Put<quint64>(e, key);
        Put<quint64>(e + 8, entry.BidData);
        Put<quint64>(e + 16, entry.BidSub);
        Put<quint32>(e + 24, entry.NidParent);
    }
    static TEntry Read(const char *e)
    {
        return TEntry{Get<quint64>(e + 8), Get<quint64>(e + 16), Get<quint32>(e + 24)};
    }
};

// Leaf entries of the block tree, keyed by block id without its reserved low bit.
struct TBbtCodec
{
    using TEntry = TBbtEntry;
    static constexpr int kSize = kBbtEntrySize;
    static constexpr quint8 kPtype = kPtypeBBT;
    // Writes 20 of the entry's 24 bytes; the rest stay zero from the page buffer. Read and Write
    // are the only places that know the layout of this leaf entry, so a change belongs in both.
    static void Write(char *e, quint64 key, const TEntry &entry)
    {
        Put<quint64>(e, key);
        Put<quint64>(e + 8, entry.Ib);
        Put<quint16>(e + 16, entry.Cb);
        Put<quint16>(e + 18, entry.CRef);
    }
    static TEntry Read(const char *e)
    {
        return TEntry{Get<quint64>(e + 8), Get<quint16>(e + 16), Get<quint16>(e + 18)};
    }
};

// One of the file's B-trees, paged: pages are read from the file when needed (a few hundred are
// cached), and those a transaction changes are copied and held in memory until Commit writes
// them to new places. Memory follows the changes of a transaction, not the size of the tree.
template<typename TCodec> class TPagedTree
{
public:
    using TEntry = typename TCodec::TEntry;
    // Reads and checks the committed page at a place.
    using TReader = std::function<QByteArray(const TBref &, quint8 ptype)>;
    // Raises the error for a damaged tree.
    using TFail = std::function<void(const QString &what)>;

    // The tree knows neither the file nor its name: it gets pages through the reader and reports
    // damage through the second function. That function must throw, because Read goes on to return
    // the page if it comes back.
    TPagedTree(TReader reader, TFail fail)
        : m_read(std::move(reader))
        , m_fail(std::move(fail))
    {}

    // The committed tree: its root and entry count. Drops every change.
    void Reset(const TBref &root, qint64 count)
    {
        m_root = root;
        m_count = m_committedCount = count;
        m_changed.reset();
        m_dropped.clear();
        m_cache.clear();
        m_innerCache.clear();
    }
    // A new tree of no entries (one empty leaf at Commit).
    void ResetEmpty()
    {
        Reset(TBref(), 0);
        m_changed = std::make_unique<TPage>();
    }
    // The committed pages were never altered, so dropping the copies is enough to get the old tree
    // back. The caches hold committed pages only and stay valid.
    void Rollback()
    {
        m_count = m_committedCount;
        m_changed.reset();
        m_dropped.clear();
    }

    qint64 Count() const { return m_count; }
    bool Changed() const { return m_changed != nullptr; }

    std::optional<TEntry> Find(quint64 key) const
    {
        // Keeps the page from the file alive while it is searched. Reading the next page may clear
        // the cache, and the plain pointer beside it would then dangle. Changed pages need no such
        // hold, as m_changed owns them.
        std::shared_ptr<const TPage> held;
        const TPage *page = m_changed ? m_changed.get() : (held = Read(m_root)).get();
        while (page->Level > 0) {
            // An inner page without entries has no child to go to; ChildIndex would give 0 and
            // index an empty list.
            if (page->Keys.empty())
                return std::nullopt;
            const TChild &child = page->Children[ChildIndex(*page, key)];
            if (child.Page) {
                page = child.Page.get();
            } else {
                // A file read without walking its trees first may hold pages that loop.
                held = Read(child.Ref, page->Level - 1);
                page = held.get();
            }
        }
        const auto it = std::lower_bound(page->Keys.begin(), page->Keys.end(), key);
        if (it == page->Keys.end() || *it != key)
            return std::nullopt;
        return page->Entries[size_t(it - page->Keys.begin())];
    }

    // Inserts or replaces. When the root itself splits, a new root is put above the two halves and
    // the tree grows by one level, which is the only way it gains height. With node entries, 15 to
    // a leaf, the sixteenth key splits a single-leaf tree and gives it level 1.
    void Set(quint64 key, const TEntry &entry)
    {
        TPage *root = ChangedRoot();
        if (std::unique_ptr<TPage> split = SetIn(*root, key, entry)) {
            auto top = std::make_unique<TPage>();
            top->Level = root->Level + 1;
            // The old root's object stays where it is when its owner moves below, so the pointer
            // remains good. The new root holds the first key of each half, as ChildIndex expects
            // of an inner page.
            top->Keys = {root->Keys.front(), split->Keys.front()};
            top->Children.resize(2);
            top->Children[0].Page = std::move(m_changed);
            top->Children[1].Page = std::move(split);
            m_changed = std::move(top);
        }
    }

    bool Erase(quint64 key)
    {
        // The lookup comes first so that a missing key copies no pages, and so that EraseIn may
        // count on finding the key and erase it without a test.
        if (!Find(key))
            return false;
        TPage *root = ChangedRoot();
        EraseIn(*root, key);
        // When the last child is gone, the root turns back into an empty leaf, since a tree needs
        // at least one page. Its OldIb stays, so the committed root it replaces is still released
        // at the commit. Pages that are merely underfull are not merged.
        if (root->Level > 0 && root->Children.empty()) {
            root->Level = 0;
            root->Keys.clear();
        }
        --m_count;
        return true;
    }

    // Every entry in key order, the changes included.
    template<typename F> void ForEach(F &&f) const
    {
        if (m_changed)
            Visit(*m_changed, f);
        else
            Visit(*Read(m_root), f);
    }

    // Gives the changed pages places (children before parents) and their bytes; returns the new
    // root. The pages stay changed until Committed: a failed commit can be tried again.
    template<typename FAllocate>
    TBref Write(FAllocate &&allocate, quint64 &bidNextP, std::vector<std::pair<qint64, QByteArray>> &out,
                std::vector<qint64> &released)
    {
        // Without a change nothing is written and the committed root is returned, so the new
        // header goes on pointing to the same page.
        if (!m_changed)
            return m_root;
        // Pages that left the tree have no changed copy that could report its old place, so they
        // are added here. The list itself is kept until Committed, because a commit that fails
        // later calls Write again and needs it once more.
        released.insert(released.end(), m_dropped.begin(), m_dropped.end());
        return WritePage(*m_changed, allocate, bidNextP, out, released);
    }

    // The pages Write placed are the committed tree now.
    void Committed(const TBref &root)
    {
        m_root = root;
        m_committedCount = m_count;
        m_changed.reset();
        m_dropped.clear();
    }

private:
    struct TPage;
    struct TChild
    {
        // Used while Page is empty. Once the child has been changed, Page counts and this holds
        // the old place, or nothing for a page born of a split.
        TBref Ref;
        std::unique_ptr<TPage> Page; // when changed
    };
    struct TPage
    {
        int Level = 0;
        std::vector<quint64> Keys;
        std::vector<TEntry> Entries; // leaves
        std::vector<TChild> Children; // inner pages
        // Keeps -1 for pages made by a split or as a new root, which replace nothing. A page with
        // a place here is released exactly once, by WritePage if it is still in the tree or by
        // Drop if it left it.
        qint64 OldIb = -1; // the committed page this one replaces
    };

    // 488 bytes hold 15 node entries of 32 bytes or 20 block entries of 24. Inner pages hold 20
    // entries in both trees.
    static constexpr int kLeafMax = kBtEntriesBytes / TCodec::kSize;
    static constexpr int kInnerMax = kBtEntriesBytes / kBtEntrySize;
    // Pages held: leaves, and apart from them the pages above the leaves, so that a lookup
    // reads one page at most however large the tree.
    static constexpr size_t kCacheMax = 512;
    static constexpr size_t kInnerCacheMax = 4096;

    // Picks the last child whose first key is not above the key. With keys 10, 20 and 30, key 25
    // goes to index 1 and key 30 to index 2. A key below all of them, such as 5, goes to index 0,
    // where SetIn then lowers the stored first key. The page must have entries.
    static size_t ChildIndex(const TPage &page, quint64 key)
    {
        const auto it = std::upper_bound(page.Keys.begin(), page.Keys.end(), key);
        return it == page.Keys.begin() ? 0 : size_t(it - page.Keys.begin()) - 1;
    }

    // A caller that comes from a parent passes the level it expects. The level then falls by one
    // at each step, so a descent ends at level 0 even when damaged pages point back at their
    // ancestors. The default of -1 accepts any level and is for roots.
    std::shared_ptr<const TPage> Read(const TBref &ref, int expectLevel = -1) const
    {
        std::shared_ptr<const TPage> page = ReadCached(ref);
        if (expectLevel >= 0 && page->Level != expectLevel)
            m_fail(u"a B-tree page has a wrong level"_s);
        return page;
    }

    // A cached page counts only when offset and page id both match. Space is reused after later
    // commits, so the same offset can hold another page with another id, and the stale copy must
    // not be taken for it.
    std::shared_ptr<const TPage> ReadCached(const TBref &ref) const
    {
        for (const auto *cache : {&m_innerCache, &m_cache})
            if (const auto it = cache->find(ref.Ib); it != cache->end() && it->second.first == ref.Bid)
                return it->second.second;
        const QByteArray bytes = m_read(ref, TCodec::kPtype);
        const char *p = bytes.constData();
        auto page = std::make_shared<TPage>();
        // Count and level are used without a test here, because the reader, TreePage, has already
        // refused counts that would run past the entry area.
        const int count = quint8(p[kBtEntriesBytes]);
        page->Level = quint8(p[kBtEntriesBytes + 3]);
        const int size = page->Level == 0 ? TCodec::kSize : kBtEntrySize;
        page->Keys.reserve(size_t(count));
        for (int i = 0; i < count; ++i) {
            const char *e = p + i * size;
            page->Keys.push_back(Get<quint64>(e));
            if (page->Level == 0)
                page->Entries.push_back(TCodec::Read(e));
            else
                page->Children.push_back({TBref{Get<quint64>(e + 8), Get<quint64>(e + 16)}, {}});
        }
        page->OldIb = qint64(ref.Ib);
        auto &cache = page->Level > 0 ? m_innerCache : m_cache;
        // A full cache is emptied whole and fills again with use. Callers hold pages by shared
        // pointer, so those in use survive this.
        if (cache.size() >= (page->Level > 0 ? kInnerCacheMax : kCacheMax))
            cache.clear();
        cache[ref.Ib] = {ref.Bid, page};
        return page;
    }

    // A private copy for the transaction to change. The cached page is shared and stays as
    // committed, which is what lets Rollback work without reading anything. Children are copied as
    // places only and get their own copies when a change reaches them.
    std::unique_ptr<TPage> Copy(const TBref &ref) const
    {
        const std::shared_ptr<const TPage> page = Read(ref);
        auto copy = std::make_unique<TPage>();
        copy->Level = page->Level;
        copy->Keys = page->Keys;
        copy->Entries = page->Entries;
        copy->Children.reserve(page->Children.size());
        for (const TChild &child : page->Children)
            copy->Children.push_back({child.Ref, {}});
        copy->OldIb = page->OldIb;
        return copy;
    }

    TPage *ChangedRoot()
    {
        if (!m_changed)
            m_changed = Copy(m_root);
        return m_changed.get();
    }

    // Copies the child on the first change and gives the same copy afterwards. Every page on the
    // way from the root to a changed leaf passes through here, since a page that moves needs a new
    // entry in its parent.
    TPage *Changed(TChild &child) const
    {
        if (!child.Page)
            child.Page = Copy(child.Ref);
        return child.Page.get();
    }

    // Splits an overfull page: after an entry added at its end (ids that grow), the first page
    // stays full; else both take half.
    static std::unique_ptr<TPage> Split(TPage &page, bool atEnd)
    {
        const size_t count = page.Keys.size();
        // For a node leaf that has reached 16 keys, an entry added at the end leaves 15 and moves
        // 1, and one added elsewhere leaves 8 on each side. Ids handed out by a counter arrive at
        // the end, so their leaves stay full and not half empty.
        const size_t keep = atEnd ? count - 1 : count / 2;
        auto right = std::make_unique<TPage>();
        // The new page keeps OldIb at -1. The left page retains the old place, so the page both
        // came from is released once.
        right->Level = page.Level;
        right->Keys.assign(page.Keys.begin() + qsizetype(keep), page.Keys.end());
        page.Keys.resize(keep);
        if (page.Level == 0) {
            right->Entries.assign(page.Entries.begin() + qsizetype(keep), page.Entries.end());
            page.Entries.resize(keep);
        } else {
            for (size_t i = keep; i < count; ++i)
                right->Children.push_back(std::move(page.Children[i]));
            page.Children.resize(keep);
        }
        return right;
    }

    std::unique_ptr<TPage> SetIn(TPage &page, quint64 key, const TEntry &entry)
    {
        // Works on changed copies only and hands a split upwards: the returned page is the new
        // right neighbour, which the caller must put just after this one. Null means that the page
        // still fits.
        if (page.Level == 0) {
            const auto it = std::lower_bound(page.Keys.begin(), page.Keys.end(), key);
            const size_t at = size_t(it - page.Keys.begin());
            if (it != page.Keys.end() && *it == key) {
                page.Entries[at] = entry;
                return nullptr;
            }
            page.Keys.insert(it, key);
            page.Entries.insert(page.Entries.begin() + qsizetype(at), entry);
            ++m_count;
            return page.Keys.size() > size_t(kLeafMax) ? Split(page, at + 1 == page.Keys.size()) : nullptr;
        }
        const size_t at = ChildIndex(page, key);
        TPage *child = Changed(page.Children[at]);
        std::unique_ptr<TPage> split = SetIn(*child, key, entry);
        // The key may have become the child's smallest. With first keys 10 and 20, setting 5 goes
        // to the first child, whose entry here must fall from 10 to 5, or the parent would state a
        // wrong lower bound for that page.
        page.Keys[at] = child->Keys.front();
        if (!split)
            return nullptr;
        page.Keys.insert(page.Keys.begin() + qsizetype(at + 1), split->Keys.front());
        // The place is left empty because the page is not in the file yet; WritePage uses the
        // child's page when there is one and does not look at the place.
        page.Children.insert(page.Children.begin() + qsizetype(at + 1), TChild{TBref(), std::move(split)});
        // The new child sits at index at + 1, so it is the last one exactly when at + 2 equals the
        // size. That is the case of growing ids, in which Split leaves this page full.
        return page.Keys.size() > size_t(kInnerMax) ? Split(page, at + 2 == page.Keys.size()) : nullptr;
    }

    void EraseIn(TPage &page, quint64 key)
    {
        if (page.Level == 0) {
            const auto it = std::lower_bound(page.Keys.begin(), page.Keys.end(), key);
            const size_t at = size_t(it - page.Keys.begin());
            // The key is known to be here, since Erase looked it up before copying any page.
            page.Keys.erase(it);
            page.Entries.erase(page.Entries.begin() + qsizetype(at));
            return;
        }
        const size_t at = ChildIndex(page, key);
        TPage *child = Changed(page.Children[at]);
        EraseIn(*child, key);
        if (!child->Keys.empty()) {
            // The first key may be the one that was removed, so the parent's copy of it is
            // refreshed.
            page.Keys[at] = child->Keys.front();
            return;
        }
        // An empty page leaves the tree.
        Drop(*child);
        // Removing the last child leaves this page empty too, and its caller drops it in the same
        // way. At the top, Erase turns an empty root into a leaf.
        page.Keys.erase(page.Keys.begin() + qsizetype(at));
        page.Children.erase(page.Children.begin() + qsizetype(at));
    }

    void Drop(const TPage &page)
    {
        // Only a page that exists in the file has space to give back. Pages made in this
        // transaction have had none allocated.
        if (page.OldIb >= 0)
            m_dropped.push_back(page.OldIb);
    }

    template<typename F> void Visit(const TPage &page, F &f) const
    {
        if (page.Level == 0) {
            for (size_t i = 0; i < page.Keys.size(); ++i)
                f(page.Keys[i], page.Entries[i]);
            return;
        }
        for (const TChild &child : page.Children)
            if (child.Page)
                Visit(*child.Page, f);
            else
                Visit(*Read(child.Ref, page.Level - 1), f);
    }

    template<typename FAllocate>
    TBref WritePage(TPage &page, FAllocate &allocate, quint64 &bidNextP,
                    std::vector<std::pair<qint64, QByteArray>> &out, std::vector<qint64> &released)
    {
        // Zeroed first, so unused entry slots and the padding after the counts have a defined
        // content under the checksum.
        QByteArray bytes(kPageSize, '\0');
        char *p = bytes.data();
        const int count = int(page.Keys.size());
        for (int i = 0; i < count; ++i) {
            if (page.Level == 0) {
                TCodec::Write(p + i * TCodec::kSize, page.Keys[size_t(i)], page.Entries[size_t(i)]);
                continue;
            }
            TChild &child = page.Children[size_t(i)];
            // The child goes first because this entry needs its new id and offset. Unchanged
            // children keep their place, so a commit writes the changed pages and their ancestors,
            // not the tree.
            const TBref ref
                = child.Page ? WritePage(*child.Page, allocate, bidNextP, out, released) : child.Ref;
            char *e = p + i * kBtEntrySize;
            Put<quint64>(e, page.Keys[size_t(i)]);
            Put<quint64>(e + 8, ref.Bid);
            Put<quint64>(e + 16, ref.Ib);
        }
        p[kBtEntriesBytes] = char(count);
        // The capacity is stored beside the count, and readers here refuse a page whose count is
        // above it.
        p[kBtEntriesBytes + 1] = char(page.Level == 0 ? kLeafMax : kInnerMax);
        p[kBtEntriesBytes + 2] = char(page.Level == 0 ? TCodec::kSize : kBtEntrySize);
        p[kBtEntriesBytes + 3] = char(page.Level);
        const qint64 ib = allocate();
        const quint64 bid = bidNextP++;
        SealPage(p, TCodec::kPtype, ib, bid, true);
        out.emplace_back(ib, bytes);
        // The old page is only noted. It still belongs to the tree the header on disk points to,
        // and overwriting it before the new header is written would destroy the state to fall back
        // on.
        if (page.OldIb >= 0)
            released.push_back(page.OldIb);
        return TBref{bid, quint64(ib)};
    }

    TReader m_read;
    TFail m_fail;
    TBref m_root;
    std::unique_ptr<TPage> m_changed;
    qint64 m_count = 0;
    qint64 m_committedCount = 0;
    std::vector<qint64> m_dropped; // committed pages that left the tree
    // Keyed by offset, with the page id beside the page to recognise reused space. Mutable,
    // because lookups are const and fill it.
    mutable std::unordered_map<quint64, std::pair<quint64, std::shared_ptr<const TPage>>> m_cache;
    mutable std::unordered_map<quint64, std::pair<quint64, std::shared_ptr<const TPage>>> m_innerCache;
};

// Per allocation map region, the longest free run it may still have (an upper bound), with the
// maxima over ranges of regions: the first region that may fit a size is found at once, not by
// passing over every full region before it.
class TRunIndex
{
public:
    size_t Size() const { return m_size; }
    int operator[](size_t i) const { return m_tree[m_leaves + i]; }

    // The values are the leaves of a binary tree in an array: node i has children 2i and 2i + 1,
    // the root is 1, and region i sits at m_leaves + i. Slots without a region hold -1, below any
    // size asked for, so the search cannot land on them.
    void Assign(size_t n, int value)
    {
        m_size = 0;
        m_leaves = 1;
        while (m_leaves < n)
            m_leaves *= 2;
        m_tree.assign(2 * m_leaves, -1);
        for (size_t i = 0; i < n; ++i)
            Push(value);
    }

    void Push(int value)
    {
        // When the leaves are used up, their number doubles and the values are put in again, so a
        // push costs little on average. The values are copied out first because assign wipes the
        // tree.
        if (m_size == m_leaves) {
            std::vector<int> values(m_size);
            for (size_t i = 0; i < m_size; ++i)
                values[i] = (*this)[i];
            m_leaves *= 2;
            m_tree.assign(2 * m_leaves, -1);
            m_size = 0;
            for (int v : values)
                Push(v);
        }
        Set(m_size++, value);
    }

    void Truncate(size_t n)
    {
        // Each removed slot goes back to -1 through Set, so the maxima above it are right again. A
        // commit that failed uses this to forget the regions it added.
        while (m_size > n)
            Set(--m_size, -1);
    }

    void Set(size_t i, int value)
    {
        // Changes one leaf and recomputes the maxima on the way to the root. With a single leaf
        // that leaf is the root, and the loop does not run.
        size_t at = m_leaves + i;
        m_tree[at] = value;
        for (at /= 2; at >= 1; at /= 2)
            m_tree[at] = std::max(m_tree[2 * at], m_tree[2 * at + 1]);
    }

    // The first region whose run may be `units` long; Size() when none.
    size_t FirstAtLeast(int units) const
    {
        // With the values 3, 10 and 7 and a request for 5, the root's maximum of 10 says that some
        // region may do. The search goes left, finds 3 too small, and ends at region 1. Taking the
        // left child whenever it suffices is what makes the result the first such region.
        if (m_size == 0 || m_tree[1] < units)
            return m_size;
        size_t at = 1;
        while (at < m_leaves)
            at = m_tree[2 * at] >= units ? 2 * at : 2 * at + 1;
        return at - m_leaves;
    }

private:
    size_t m_size = 0;
    size_t m_leaves = 1;
    std::vector<int> m_tree = std::vector<int>(2, -1);
};

class TFd
{
public:
    TFd() = default;
    ~TFd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // A copy would close the same descriptor twice. Closing also gives up the lock Open took, so
    // the descriptor must live as long as the file is being changed.
    TFd(const TFd &) = delete;
    TFd &operator=(const TFd &) = delete;
    int m_fd = -1;
};

} // namespace

// The state behind a TPstFile. Changes gather in m_work, the two trees, m_newBlocks and m_freed,
// while m_header, m_committed and the pages in the file stay as last committed. Commit moves the
// first group into the second, and Rollback discards it. The allocation maps change only while a
// commit runs or on close, so Rollback need not touch them.
struct TPstFile::TImpl
{
    QString m_fileName;
    TFd m_fd;
    quint8 m_crypt = 1;
    QByteArray m_header; // as last committed
    quint32 m_unique = 0;
    // Carried from the header it was read from into each new one, unchanged. Nothing here
    // allocates by the PMap.
    quint64 m_pmapFree = 0;

    TState m_committed;
    TState m_work;
    bool m_dirty = false;
    // Opened by OpenForReading: nothing is written, and checksums are not held against the data.
    bool m_readOnly = false;
    qint64 m_fileSize = 0;
    // The functions capture this object's address, so it must not be moved or copied after
    // construction. TPstFile holds it by pointer.
    TPagedTree<TNbtCodec> m_nbt{[this](const TBref &ref, quint8 ptype) { return TreePage(ref, ptype); },
                                [this](const QString &what) { Damaged(what); }};
    TPagedTree<TBbtCodec> m_bbt{[this](const TBref &ref, quint8 ptype) { return TreePage(ref, ptype); },
                                [this](const QString &what) { Damaged(what); }};

    // Blocks of this transaction, encoded, not yet in the file nor in the block tree.
    std::map<quint64, QByteArray> m_newBlocks;
    qint64 m_pendingBytes = 0;
    // Space (offset, size) this transaction stops using, and space committed transactions stopped
    // using that the allocation maps still show as used.
    std::vector<std::pair<qint64, qint64>> m_freed;
    // Filled from m_freed when a commit succeeds, and handed back by the next commit or on close.
    // A commit that fails leaves the list alone, so the next attempt frees the same space again.
    std::vector<std::pair<qint64, qint64>> m_deferred;

    std::vector<std::array<quint8, kAMapBytes>> m_amap;
    std::vector<int> m_firstFree;
    TRunIndex m_longestRun;
    // While a commit runs: the regions it changed, as they were, to restore when it fails.
    struct TRegionBefore
    {
        std::array<quint8, kAMapBytes> Bits;
        int FirstFree;
        int LongestRun;
    };
    std::map<qint64, TRegionBefore> m_undo;
    qint64 m_undoRegions = -1; // regions when the commit began; -1: no commit runs

    // Must be called before a region's bits or hints change, since it saves them as they are. Only
    // the first call for a region counts. Regions added by the running commit are not saved, as
    // undoing them means removing them.
    void Touch(qint64 region)
    {
        if (m_undoRegions < 0 || region >= m_undoRegions || m_undo.count(region))
            return;
        m_undo[region] = {m_amap[size_t(region)], m_firstFree[size_t(region)], m_longestRun[size_t(region)]};
    }
    std::set<qint64> m_dirtyRegions;
    qint64 m_newRegionsFrom = 0; // regions from here on are not in the file yet

    // ---- file access ----

    [[noreturn]] void Fail(const QString &what) const { throw EMapiError(u"%1: %2"_s.arg(m_fileName, what)); }
    void CheckWritable() const
    {
        if (m_readOnly)
            throw EMapiError(u"%1 is open for reading only."_s.arg(m_fileName));
    }
    [[noreturn]] void Damaged(const QString &what) const
    {
        throw EMapiError(u"%1 is damaged: %2."_s.arg(m_fileName, what));
    }

    // Returns exactly the bytes asked for or throws. A short read is continued, an interrupted one
    // is tried again, and reaching the end of the file counts as damage, since the offset came
    // from the file itself.
    QByteArray ReadAt(qint64 offset, qint64 size) const
    {
        QByteArray buffer(size, Qt::Uninitialized);
        qint64 done = 0;
        while (done < size) {
            const ssize_t n = ::pread(m_fd.m_fd, buffer.data() + done, size_t(size - done), offset + done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                Fail(u"cannot read: %1"_s.arg(QString::fromLocal8Bit(std::strerror(errno))));
            if (n == 0)
                Damaged(u"it ends before offset %1"_s.arg(offset + size));
            done += n;
        }
        return buffer;
    }

    // A short write is continued from where it stopped. An error half way leaves part of the data
    // in the file, which does no harm in space the committed header does not use.
    void WriteAt(qint64 offset, const char *data, qint64 size) const
    {
        qint64 done = 0;
        while (done < size) {
            const ssize_t n = ::pwrite(m_fd.m_fd, data + done, size_t(size - done), offset + done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                Fail(u"cannot write: %1"_s.arg(QString::fromLocal8Bit(std::strerror(errno))));
            done += n;
        }
    }

    // The order of a commit rests on this call: what was written before it is on disk before
    // anything after it is written. The data and the file size are covered, but not details such
    // as the time of change.
    void Sync() const
    {
        if (::fdatasync(m_fd.m_fd) != 0)
            Fail(u"cannot write: %1"_s.arg(QString::fromLocal8Bit(std::strerror(errno))));
    }

    // ---- header ----

    void ParseHeader(const QByteArray &header)
    {
        const char *h = header.constData();
        // The order of the tests decides the message. Files of another version are named as such
        // before the checksums are compared. A file opened for reading goes through the same
        // tests, so the header's checksums must match even there.
        if (std::memcmp(h, "!BDN", 4) != 0 || std::memcmp(h + 8, "SM", 2) != 0)
            throw EMapiError(u"%1 is not a PST file."_s.arg(m_fileName));
        const quint16 ver = Get<quint16>(h + kOffVer);
        if (ver == 14 || ver == 15)
            throw EMapiError(
                u"%1 is an ANSI PST file; only Unicode PST files can be added to."_s.arg(m_fileName));
        if (ver == kVerUnicode4K)
            throw EMapiError(
                u"%1 is a PST file with 4 KB pages; only PST files with 512-byte pages can be added to."_s
                    .arg(m_fileName));
        if (ver != kVerUnicode)
            throw EMapiError(
                u"%1 is a PST file of an unknown version (%2)."_s.arg(m_fileName, QString::number(ver)));
        if (Get<quint32>(h + kOffCrcPartial) != Crc(h + 8, 471)
            || Get<quint32>(h + kOffCrcFull) != Crc(h + 8, 516))
            Damaged(u"the header checksum does not match"_s);
        // The methods known here are 0, 1 and 2. Another value is refused at once, because Encode
        // would pass blocks through unchanged and give wrong bytes without an error.
        m_crypt = quint8(h[kOffCryptMethod]);
        if (m_crypt > 2)
            Damaged(u"unknown encoding %1"_s.arg(m_crypt));
        m_header = header;
        m_unique = Get<quint32>(h + kOffUnique);
        m_pmapFree = Get<quint64>(h + kOffPMapFree);
        m_committed.BidNextP = Get<quint64>(h + kOffBidNextP);
        m_committed.BidNextB = Get<quint64>(h + kOffBidNextB);
        for (int i = 0; i < 32; ++i)
            m_committed.Rgnid[i] = Get<quint32>(h + kOffRgnid + 4 * i);
    }

    // Starts from the last committed header, so fields this code does not know keep their values.
    // It needs at least one region for the position of the last map. The checksums come last,
    // since they cover the fields set above them.
    QByteArray BuildHeader(const TBref &nbt, const TBref &bbt, quint64 amapFree) const
    {
        QByteArray header = m_header;
        char *h = header.data();
        Put<quint64>(h + kOffBidNextP, m_work.BidNextP);
        // m_unique itself goes up only after the header is on disk, so an attempt that failed and
        // its repeat write the same number.
        Put<quint32>(h + kOffUnique, m_unique + 1);
        for (int i = 0; i < 32; ++i)
            Put<quint32>(h + kOffRgnid + 4 * i, m_work.Rgnid[i]);
        const qint64 regions = qint64(m_amap.size());
        Put<quint64>(h + kOffFileEof, quint64(RegionOffset(regions)));
        Put<quint64>(h + kOffAMapLast, quint64(RegionOffset(regions - 1)));
        Put<quint64>(h + kOffAMapFree, amapFree);
        Put<quint64>(h + kOffPMapFree, m_pmapFree);
        Put<quint64>(h + kOffBrefNbt, nbt.Bid);
        Put<quint64>(h + kOffBrefNbt + 8, nbt.Ib);
        Put<quint64>(h + kOffBrefBbt, bbt.Bid);
        Put<quint64>(h + kOffBrefBbt + 8, bbt.Ib);
        h[kOffAMapValid] = char(kAMapValid);
        Put<quint64>(h + kOffBidNextB, m_work.BidNextB);
        Put<quint32>(h + kOffCrcPartial, Crc(h + 8, 471));
        Put<quint32>(h + kOffCrcFull, Crc(h + 8, 516));
        return header;
    }

    // ---- pages ----

    QByteArray ReadPage(qint64 ib, quint8 ptype, quint64 bid, bool signed_) const
    {
        if (ib < kFirstAMap || ib % 64 != 0)
            Damaged(u"a page offset (%1) is out of place"_s.arg(ib));
        const QByteArray page = ReadAt(ib, kPageSize);
        const char *t = page.constData() + kPageData;
        if (quint8(t[0]) != ptype || quint8(t[1]) != ptype)
            Damaged(u"the page at offset %1 is not of the expected type"_s.arg(ib));
        // A reader takes a page of the right type, as other readers do.
        if (m_readOnly)
            return page;
        if (Get<quint32>(t + 4) != Crc(page.constData(), kPageData))
            Damaged(u"the page at offset %1 has a wrong checksum"_s.arg(ib));
        if (Get<quint64>(t + 8) != bid || (signed_ && Get<quint16>(t + 2) != Signature(quint64(ib), bid)))
            Damaged(u"the page at offset %1 has a wrong identifier"_s.arg(ib));
        return page;
    }

    QByteArray TreePage(const TBref &ref, quint8 ptype) const
    {
        QByteArray page = ReadPage(qint64(ref.Ib), ptype, ref.Bid, true);
        // Its entry counts, before anything reads the entries: a tree read as needed has not
        // been walked through first.
        const char *p = page.constData();
        const int cEnt = quint8(p[kBtEntriesBytes]);
        const int cEntMax = quint8(p[kBtEntriesBytes + 1]);
        const int cbEnt = quint8(p[kBtEntriesBytes + 2]);
        const int cLevel = quint8(p[kBtEntriesBytes + 3]);
        // The entry size must be the one this code would read with. Together with the product of
        // count and size staying within 488 bytes, this lets ReadCached run through the entries
        // without a test of its own.
        const int leafSize = ptype == kPtypeNBT ? kNbtEntrySize : kBbtEntrySize;
        if (cLevel >= kMaxBtLevels || cbEnt != (cLevel == 0 ? leafSize : kBtEntrySize) || cEnt > cEntMax
            || cEnt * cbEnt > kBtEntriesBytes)
            Damaged(u"a B-tree page has wrong entry counts"_s);
        return page;
    }

    // Stores a node's entry and keeps the counters ahead of every node id in use.
    void SetNode(quint32 nid, const TNbtEntry &entry)
    {
        m_nbt.Set(nid, entry);
        quint32 &next = m_work.Rgnid[NidType(nid)];
        if (NidIndex(nid) >= next)
            next = NidIndex(nid) + 1;
    }

    TBref CommittedRoot(int offset) const
    {
        const char *h = m_header.constData();
        return TBref{Get<quint64>(h + offset), Get<quint64>(h + offset + 8)};
    }

    // Reads the trees the last committed header points to, checking every page; hands each
    // block tree entry to `block`, counts the node tree's entries into `nodes`, and returns
    // the pages of both trees.
    template<typename F> std::vector<qint64> WalkCommittedTrees(F &&block, qint64 *nodes = nullptr) const
    {
        // One set serves both trees, so a page that belongs to the node tree and the block tree at
        // once is refused like a loop.
        std::set<qint64> seen;
        std::vector<qint64> pages;
        qint64 count = 0;
        ReadTree(
            CommittedRoot(kOffBrefNbt), kPtypeNBT, kNbtEntrySize, [&](const char *) { ++count; }, seen, -1, 0,
            pages);
        ReadTree(CommittedRoot(kOffBrefBbt), kPtypeBBT, kBbtEntrySize, block, seen, -1, 0, pages);
        if (nodes)
            *nodes = count;
        return pages;
    }

    // Reads a B-tree below `ref` into `leaf` (called per leaf entry), checking each page and
    // refusing loops (a page seen twice), levels that do not descend, and keys out of order.
    template<typename F>
    void ReadTree(const TBref &ref, quint8 ptype, int leafSize, F &&leaf, std::set<qint64> &seen,
                  int expectLevel, quint64 low, std::vector<qint64> &pages) const
    {
        if (!seen.insert(qint64(ref.Ib)).second)
            Damaged(u"a B-tree page is referenced twice"_s);
        pages.push_back(qint64(ref.Ib));
        const QByteArray page = ReadPage(qint64(ref.Ib), ptype, ref.Bid, true);
        const char *p = page.constData();
        const int cEnt = quint8(p[kBtEntriesBytes]);
        const int cEntMax = quint8(p[kBtEntriesBytes + 1]);
        const int cbEnt = quint8(p[kBtEntriesBytes + 2]);
        const int cLevel = quint8(p[kBtEntriesBytes + 3]);
        if (cLevel >= kMaxBtLevels || (expectLevel >= 0 && cLevel != expectLevel))
            Damaged(u"a B-tree page has a wrong level"_s);
        const int entrySize = cLevel == 0 ? leafSize : kBtEntrySize;
        if (cbEnt != entrySize || cEnt > cEntMax || cEnt * cbEnt > kBtEntriesBytes)
            Damaged(u"a B-tree page has wrong entry counts"_s);
        quint64 previous = low;
        // The low bound is the key of the parent's entry for this page. Below an entry with key
        // 20, the keys 20 and 25 are accepted, while 19 is too low and a second 20 is a duplicate.
        // The lookups rely on this order, as they use binary search.
        for (int i = 0; i < cEnt; ++i) {
            const char *e = p + i * cbEnt;
            const quint64 key = Get<quint64>(e);
            if ((i > 0 && key <= previous) || key < low)
                Damaged(u"a B-tree page has keys out of order"_s);
            previous = key;
            if (cLevel == 0)
                leaf(e);
            else
                ReadTree(TBref{Get<quint64>(e + 8), Get<quint64>(e + 16)}, ptype, leafSize, leaf, seen,
                         cLevel - 1, key, pages);
        }
    }

    // ---- allocation ----

    qint64 Regions() const { return qint64(m_amap.size()); }

    // The highest bit of a byte is its first unit. Unit 10 is in byte 1 under the mask 0x20.
    bool UnitUsed(qint64 region, int unit) const
    {
        return m_amap[size_t(region)][size_t(unit >> 3)] & (0x80 >> (unit & 7));
    }

    // Marks whole units, so a size of 100 takes two. Offsets come from the file when the trees are
    // marked, hence the tests for a place before the first map, past the last one, or across a
    // region's end; they run before a bit changes.
    void SetUnits(qint64 offset, qint64 size, bool used)
    {
        const qint64 region = (offset - kFirstAMap) / kRegionSize;
        if (offset < kFirstAMap || region >= Regions())
            Damaged(u"space at offset %1 lies outside the allocation maps"_s.arg(offset));
        const int first = int((offset - RegionOffset(region)) / 64);
        const int count = int((size + 63) / 64);
        if (first + count > kUnitsPerRegion)
            Damaged(u"space at offset %1 crosses an allocation map"_s.arg(offset));
        Touch(region);
        auto &bits = m_amap[size_t(region)];
        for (int u = first; u < first + count; ++u) {
            if (used)
                bits[size_t(u >> 3)] |= quint8(0x80 >> (u & 7));
            else
                bits[size_t(u >> 3)] &= quint8(~(0x80 >> (u & 7)));
        }
        if (!used) {
            // Freed space makes the hints too strict. The first free unit moves down when needed,
            // and the longest run becomes the whole region, an upper bound Allocate lowers again
            // when it searches there. Marking units as used leaves both hints alone, because they
            // stay true if looser.
            m_firstFree[size_t(region)] = std::min(m_firstFree[size_t(region)], first);
            m_longestRun.Set(size_t(region), kUnitsPerRegion);
        }
        m_dirtyRegions.insert(region);
    }

    // A page is 8 units, hence one byte of the map, so 0xFF marks a whole page as used. Even a
    // region with all four map pages has 492 bytes of free bits in one run, far more than the 128
    // units of the largest block, which is why Allocate finds room after adding one.
    void AddRegion()
    {
        const qint64 region = Regions();
        m_amap.push_back({});
        m_firstFree.push_back(0);
        m_longestRun.Push(kUnitsPerRegion);
        auto &bits = m_amap.back();
        bits.fill(0);
        bits[0] = 0xFF; // the AMap page itself
        if (HasPMap(region))
            bits[1] = 0xFF;
        if (HasFMap(region))
            bits[2] = 0xFF;
        if (HasFPMap(region))
            bits[3] = 0xFF;
        m_dirtyRegions.insert(region);
    }

    // First fit, `size` bytes at a multiple of `align` (64 or 512), growing the file by whole
    // allocation map regions when nothing fits. Per region, every unit below m_firstFree is
    // used and no free run is longer than m_longestRun, so full regions are passed over.
    qint64 Allocate(qint64 size, int align)
    {
        const int units = int((size + 63) / 64);
        const int step = align / 64;
        auto alignUp = [step](int u) { return (u + step - 1) / step * step; };
        for (;;) {
            const qint64 region = qint64(m_longestRun.FirstAtLeast(units));
            if (region == Regions())
                AddRegion();
            Touch(region);
            // Taken after AddRegion, which may move the vector's contents. Nothing below adds a
            // region while the reference is in use.
            int &firstFree = m_firstFree[size_t(region)];
            while (firstFree < kUnitsPerRegion && UnitUsed(region, firstFree))
                ++firstFree;
            int longest = 0;
            // In units: for a page the step is 8, so a first free unit of 9 gives 16 as the first
            // candidate; for a block the step is 1 and the candidate is 9 itself.
            int start = alignUp(firstFree);
            while (start + units <= kUnitsPerRegion) {
                int u = start;
                while (u < start + units && !UnitUsed(region, u))
                    ++u;
                if (u == start + units) {
                    SetUnits(RegionOffset(region) + qint64(start) * 64, qint64(units) * 64, true);
                    while (firstFree < kUnitsPerRegion && UnitUsed(region, firstFree))
                        ++firstFree;
                    return RegionOffset(region) + qint64(start) * 64;
                }
                longest = std::max(longest, u - start);
                start = alignUp(u + 1);
            }
            // Setting a value below the size asked for is what lets the loop end: FirstAtLeast
            // will not give this region for the same request again, and goes on to a later one or
            // to a new region.
            m_longestRun.Set(size_t(region), std::min(longest, units - 1));
        }
    }

    // Counts the clear bits, 64 bytes each. The result goes into the header, where Load compares
    // it with the maps, so it must be taken after the last change to them.
    quint64 FreeBytes() const
    {
        quint64 freeUnits = 0;
        for (const auto &bits : m_amap)
            for (quint8 b : bits)
                freeUnits += quint64(8 - __builtin_popcount(b));
        return freeUnits * 64;
    }

    // Marks what the committed trees, their blocks and the map pages use.
    void MarkUsedByTrees()
    {
        for (qint64 region = 0; region < Regions(); ++region) {
            auto &bits = m_amap[size_t(region)];
            bits[0] = 0xFF;
            if (HasPMap(region))
                bits[1] = 0xFF;
            if (HasFMap(region))
                bits[2] = 0xFF;
            if (HasFPMap(region))
                bits[3] = 0xFF;
        }
        const std::vector<qint64> pages = WalkCommittedTrees([&](const char *e) {
            const TBbtEntry entry = TBbtCodec::Read(e);
            SetUnits(qint64(entry.Ib), Align64(entry.Cb + kBlockTrailer), true);
        });
        for (qint64 ib : pages)
            SetUnits(ib, kPageSize, true);
    }

    // With valid false the maps in the file are not read at all, and every region is marked dirty,
    // so the next time map pages are written all of them are replaced. The hints start loose:
    // first free unit 0 and a longest run of a whole region.
    void ReadAllocationMaps(qint64 regions, bool valid)
    {
        m_amap.assign(size_t(regions), {});
        m_firstFree.assign(size_t(regions), 0);
        m_longestRun.Assign(size_t(regions), kUnitsPerRegion);
        for (qint64 region = 0; region < regions; ++region) {
            auto &bits = m_amap[size_t(region)];
            bits.fill(0);
            if (valid) {
                const qint64 ib = RegionOffset(region);
                const QByteArray page = ReadPage(ib, kPtypeAMap, quint64(ib), false);
                std::memcpy(bits.data(), page.constData(), kAMapBytes);
            }
        }
        // Whatever the maps say, never hand out space the trees use.
        MarkUsedByTrees();
        m_dirtyRegions.clear();
        if (!valid)
            for (qint64 region = 0; region < regions; ++region)
                m_dirtyRegions.insert(region);
    }

    // The map pages of dirty regions (and the PMap, FMap and FPMap pages of new ones).
    void WriteMapPages()
    {
        QByteArray page(kPageSize, '\0');
        for (qint64 region : m_dirtyRegions) {
            const qint64 ib = RegionOffset(region);
            std::memcpy(page.data(), m_amap[size_t(region)].data(), kAMapBytes);
            SealPage(page.data(), kPtypeAMap, ib, quint64(ib), false);
            WriteAt(ib, page.constData(), kPageSize);
            if (region < m_newRegionsFrom)
                continue;
            // Deprecated maps: present where the format places them, marked all free as
            // readers that still look at them expect.
            const std::pair<bool, quint8> extra[] = {{HasPMap(region), kPtypePMap},
                                                     {HasFMap(region), kPtypeFMap},
                                                     {HasFPMap(region), kPtypeFPMap}};
            for (int i = 0; i < 3; ++i) {
                if (!extra[i].first)
                    continue;
                const qint64 at = ib + qint64(i + 1) * kPageSize;
                QByteArray other(kPageSize, '\0');
                std::memset(other.data(), 0xFF, kPageData);
                SealPage(other.data(), extra[i].second, at, quint64(at), false);
                WriteAt(at, other.constData(), kPageSize);
            }
        }
    }

    // ---- blocks ----

    // A block's stored bytes (still encoded for data blocks), checked against its trailer.
    QByteArray BlockBytes(quint64 bid) const
    {
        // Ids are compared without their reserved low bit, both here and in the block's trailer.
        // Pending blocks are looked up first, as they are not in the block tree before the commit.
        const quint64 key = bid & ~quint64(1);
        if (const auto pending = m_newBlocks.find(key); pending != m_newBlocks.end())
            return pending->second;
        const std::optional<TBbtEntry> found = m_bbt.Find(key);
        if (!found)
            Damaged(u"block %1 is missing"_s.arg(key));
        const TBbtEntry &entry = *found;
        // The largest block takes 8,192 bytes with its trailer, so 8,176 is the most one may hold.
        // The test comes before the read and keeps a damaged entry from deciding the size of the
        // buffer.
        if (entry.Cb > kMaxBlockSize - kBlockTrailer)
            Damaged(u"block %1 is too large"_s.arg(key));
        // The trailer sits at the end of the padded space, not right after the data. A block of
        // 100 bytes takes 128, with its trailer from byte 112 on. The checksum covers the 100
        // bytes only, and the padding is cut off before they are returned.
        const qint64 total = Align64(entry.Cb + kBlockTrailer);
        QByteArray raw = ReadAt(qint64(entry.Ib), total);
        const char *t = raw.constData() + total - kBlockTrailer;
        // A reader takes the bytes the block B-tree places there, as other readers do.
        if (!m_readOnly) {
            if (Get<quint16>(t) != entry.Cb || (Get<quint64>(t + 8) & ~quint64(1)) != key
                || Get<quint16>(t + 2) != Signature(entry.Ib, Get<quint64>(t + 8)))
                Damaged(u"block %1 has a wrong trailer"_s.arg(key));
            if (Get<quint32>(t + 4) != Crc(raw.constData(), entry.Cb))
                Damaged(u"block %1 has a wrong checksum"_s.arg(key));
        }
        raw.truncate(entry.Cb);
        return raw;
    }

    // Blocks one ReadNode may still visit: a damaged file whose sub-node lists point back at
    // each other must end in an error, not in an exponential walk.
    mutable qint64 m_readBudget = 0;
    // The tree blocks one ReadNode visited, in a file opened for reading: a node's trees never
    // share a tree block, so one met again is a loop. This bounds the walk however large the file.
    mutable std::set<quint64> m_visitedTreeBlocks;

    // The budget is set by the method that starts a read and shared by all walks below it. Each
    // data block and each tree block met costs one, repeated ones included.
    void Visit() const
    {
        if (--m_readBudget < 0)
            Damaged(u"a node's block tree is too large (a loop?)"_s);
    }

    // Only tree blocks are remembered. A data block listed twice is no loop, and is held back by
    // the byte limit in DataBlock.
    void VisitTreeBlock(quint64 bid) const
    {
        Visit();
        if (m_readOnly && !m_visitedTreeBlocks.insert(bid & ~quint64(1)).second)
            Damaged(u"a node's block tree refers to block %1 twice"_s.arg(bid & ~quint64(1)));
    }

    // Bytes one ReadNode of a file opened for reading may still take: no node holds more than
    // the file, however often a damaged tree lists a block.
    mutable qint64 m_bytesLeft = 0;

    // Walks a data tree, handing each data block's id to `leaf` (in order), which gives the
    // block's size; checks the tree's shape and the sizes it states.
    template<typename F> qint64 WalkDataTree(quint64 bid, int expectLevel, F &leaf) const
    {
        if (!(bid & kInternalBid)) {
            Visit();
            if (expectLevel > 0)
                Damaged(u"data tree %1 is malformed"_s.arg(bid));
            return leaf(bid);
        }
        VisitTreeBlock(bid);
        const QByteArray raw = BlockBytes(bid);
        const char *p = raw.constData();
        if (raw.size() < 8 || p[0] != 0x01)
            Damaged(u"data tree %1 is malformed"_s.arg(bid));
        const int level = quint8(p[1]);
        const int count = Get<quint16>(p + 2);
        const quint32 total = Get<quint32>(p + 4);
        // The count is compared with the block's real length before an entry is read. A full
        // level-1 block has 1,021 entries, 8 + 1,021 * 8 = 8,176 bytes.
        if (level < 1 || level > 2 || (expectLevel >= 0 && level != expectLevel)
            || 8 + count * 8 > raw.size())
            Damaged(u"data tree %1 is malformed"_s.arg(bid));
        qint64 size = 0;
        for (int i = 0; i < count; ++i)
            size += WalkDataTree(Get<quint64>(p + 8 + 8 * i), level - 1, leaf);
        // The sum is checked at each level, so a block that is missing from a list or cut short is
        // noticed even where block checksums are not compared.
        if (size != total)
            Damaged(u"data tree %1 does not hold the size it states"_s.arg(bid));
        return size;
    }

    // A data block's bytes, decoded.
    QByteArray DataBlock(quint64 bid) const
    {
        if (bid & kInternalBid)
            Damaged(u"block %1 is not a data block"_s.arg(bid & ~quint64(1)));
        QByteArray data = BlockBytes(bid);
        // The limit is counted down in files opened for reading only, because the test stops at
        // the first operand otherwise. In a file open for writing m_fileSize stays 0, so this
        // order matters.
        if (m_readOnly && (m_bytesLeft -= data.size()) < 0)
            Damaged(u"a node holds more bytes than the file"_s);
        Encode(data, m_crypt, bid & ~quint64(1), false);
        return data;
    }

    void ReadDataTree(quint64 bid, QList<QByteArray> &blocks, int expectLevel) const
    {
        auto leaf = [&](quint64 block) {
            blocks.append(DataBlock(block));
            return qint64(blocks.last().size());
        };
        WalkDataTree(bid, expectLevel, leaf);
    }

    // Lists the data blocks without reading them: their sizes come from the block tree, and only
    // tree blocks are loaded. The ids can be passed to ReadBlock later.
    void MapDataTree(quint64 bid, QList<quint64> &blocks) const
    {
        auto leaf = [&](quint64 block) {
            const std::optional<TBbtEntry> entry = m_bbt.Find(block & ~quint64(1));
            if (!entry)
                Damaged(u"block %1 is missing"_s.arg(block & ~quint64(1)));
            blocks.append(block);
            return qint64(entry->Cb);
        };
        WalkDataTree(bid, -1, leaf);
    }

    // Walks a sub-node tree, handing each entry (node id, data tree, sub-node tree, depth) to
    // `entry`.
    template<typename F> void WalkSubNodes(quint64 bid, int depth, bool listOnly, F &entry) const
    {
        VisitTreeBlock(bid);
        if (depth > kMaxSubNodeDepth)
            Damaged(u"sub-nodes nest too deeply (a loop?)"_s);
        if (!(bid & kInternalBid))
            Damaged(u"sub-node tree %1 is malformed"_s.arg(bid));
        const QByteArray raw = BlockBytes(bid);
        const char *p = raw.constData();
        if (raw.size() < 8 || p[0] != 0x02)
            Damaged(u"sub-node tree %1 is malformed"_s.arg(bid));
        const int level = quint8(p[1]);
        const int count = Get<quint16>(p + 2);
        const int entrySize = level == 0 ? 24 : 16;
        if (level > 1 || (listOnly && level != 0) || 8 + count * entrySize > raw.size())
            Damaged(u"sub-node tree %1 is malformed"_s.arg(bid));
        for (int i = 0; i < count; ++i) {
            const char *e = p + 8 + i * entrySize;
            if (level == 1)
                WalkSubNodes(Get<quint64>(e + 8), depth + 1, true, entry);
            else
                entry(quint32(Get<quint64>(e)), Get<quint64>(e + 8), Get<quint64>(e + 16), depth);
        }
    }

    // `wanted` (when set) chooses the sub-nodes read; theirs are all read.
    void ReadSubNodes(quint64 bid, std::map<quint32, TNodeContent> &out, int depth, bool listOnly,
                      const std::function<bool(quint32)> *wanted = nullptr) const
    {
        auto entry = [&](quint32 nid, quint64 data, quint64 sub, int at) {
            // The choice is made before anything of the sub-node is read, so those left out cost
            // no blocks. The nested call passes no filter, which is why everything below a chosen
            // sub-node is read.
            if (wanted && !(*wanted)(nid))
                return;
            TNodeContent content;
            try {
                if (data)
                    ReadDataTree(data, content.Blocks, -1);
                if (sub)
                    ReadSubNodes(sub, content.SubNodes, at + 1, false);
            } catch (const EMapiError &) {
                // To a reader, a value whose bytes cannot be read is a value without bytes: the
                // node's other values are still read. The layer above sees it missing.
                if (!m_readOnly || NidType(nid) != NID_TYPE_LTP)
                    throw;
                return;
            }
            // Set only when the data and the nested sub-nodes have both been read, so a value
            // given up in the handler above leaves no half-filled entry. If a list names an id
            // twice, the later entry replaces the earlier.
            out[nid] = std::move(content);
        };
        WalkSubNodes(bid, depth, listOnly, entry);
    }

    void MapSubNodes(quint64 bid, std::map<quint32, TNodeMap> &out, int depth) const
    {
        auto entry = [&](quint32 nid, quint64 data, quint64 sub, int at) {
            TNodeMap map;
            try {
                if (data)
                    MapDataTree(data, map.Blocks);
                if (sub)
                    MapSubNodes(sub, map.SubNodes, at + 1);
            } catch (const EMapiError &) {
                // As ReadSubNodes: a value that cannot be read is left out.
                if (!m_readOnly || NidType(nid) != NID_TYPE_LTP)
                    throw;
                return;
            }
            out[nid] = std::move(map);
        };
        WalkSubNodes(bid, depth, false, entry);
    }

    // Node ids used inside sub-node trees: another writer may have taken them from the counters
    // a new top-level node takes its id from (embedded messages do), and readers that look a
    // sub-node up among the top-level nodes first would then find the wrong one.
    void CollectSubNodeNids(quint64 bid, int depth)
    {
        if (depth > kMaxSubNodeDepth || !(bid & kInternalBid))
            return;
        const QByteArray raw = BlockBytes(bid);
        const char *p = raw.constData();
        if (raw.size() < 8 || p[0] != 0x02)
            return;
        const int level = quint8(p[1]);
        const int count = Get<quint16>(p + 2);
        const int entrySize = level == 0 ? 24 : 16;
        if (level > 1 || 8 + count * entrySize > raw.size())
            return;
        for (int i = 0; i < count; ++i) {
            const char *e = p + 8 + i * entrySize;
            if (level == 1) {
                CollectSubNodeNids(Get<quint64>(e + 8), depth + 1);
                continue;
            }
            m_subNodeNids.insert(quint32(Get<quint64>(e)));
            if (const quint64 sub = Get<quint64>(e + 16))
                CollectSubNodeNids(sub, depth + 1);
        }
    }

    // The first call walks the sub-node trees of all nodes, which can be slow in a large file;
    // later calls return the same set. The handler is inside the loop over the nodes, so one
    // damaged node does not hide the ids of the others.
    const std::set<quint32> &SubNodeNids()
    {
        if (!m_subNodeNidsRead) {
            m_subNodeNidsRead = true;
            m_nbt.ForEach([this](quint64, const TNbtEntry &entry) {
                if (entry.BidSub == 0)
                    return;
                try {
                    CollectSubNodeNids(entry.BidSub, 0);
                } catch (const EMapiError &) {
                    // A damaged sub-node tree names no ids to avoid; reading it fails anyway.
                }
            });
        }
        return m_subNodeNids;
    }

    std::set<quint32> m_subNodeNids;
    bool m_subNodeNidsRead = false;

    // The id is fixed before the encoding, since the cyclic method uses it as the key. With the
    // counter at 0x100 a data block gets 0x100 and a tree block 0x102, and the counter moves to
    // 0x104 in both cases. The data is taken by value, so encoding it does not touch the caller's
    // bytes.
    quint64 AddBlock(QByteArray data, bool internal)
    {
        const quint64 bid = m_work.BidNextB | (internal ? kInternalBid : 0);
        m_work.BidNextB += 4;
        if (!internal)
            Encode(data, m_crypt, bid, true);
        m_pendingBytes += data.size();
        m_newBlocks[bid] = std::move(data);
        return bid;
    }

    // An 8-byte head of type 1, level, entry count and total size, followed by the child ids. The
    // count and the total are cut to 16 and 32 bits, so DataTreeOf checks the limits before it
    // calls this.
    quint64 AddXBlock(int level, const std::vector<quint64> &children, quint64 total)
    {
        QByteArray block(8 + 8 * qsizetype(children.size()), '\0');
        char *p = block.data();
        p[0] = 0x01;
        p[1] = char(level);
        Put<quint16>(p + 2, quint16(children.size()));
        Put<quint32>(p + 4, quint32(total));
        for (size_t i = 0; i < children.size(); ++i)
            Put<quint64>(p + 8 + 8 * i, children[i]);
        return AddBlock(block, true);
    }

    // The data tree over blocks already added: the block itself when one, else one or two levels
    // of tree blocks.
    quint64 DataTreeOf(const std::vector<std::pair<quint64, qint64>> &leaves)
    {
        // No blocks give the id 0, which the node's entry and the readers take as no data at all.
        if (leaves.empty())
            return 0;
        if (leaves.size() == 1)
            return leaves.front().first;
        quint64 total = 0;
        for (const auto &leaf : leaves)
            total += quint64(leaf.second);
        if (total > 0xFFFFFFFFULL)
            throw EMapiError(u"A node's data is too large for a PST file (%1 bytes)."_s.arg(total));
        if (leaves.size() > size_t(kMaxXEntries) * size_t(kMaxXEntries))
            throw EMapiError(u"A node's data has too many blocks for a PST file."_s);
        std::vector<quint64> xblocks;
        // Groups of up to 1,021 leaves each get a level-1 block. For 3,000 leaves that makes
        // three, with 1,021, 1,021 and 958, under one level-2 block; for 1,000 leaves the single
        // level-1 block is the root.
        for (size_t from = 0; from < leaves.size(); from += size_t(kMaxXEntries)) {
            std::vector<quint64> bids;
            quint64 size = 0;
            for (size_t i = from; i < std::min(leaves.size(), from + size_t(kMaxXEntries)); ++i) {
                bids.push_back(leaves[i].first);
                size += quint64(leaves[i].second);
            }
            xblocks.push_back(AddXBlock(1, bids, size));
        }
        if (xblocks.size() == 1)
            return xblocks.front();
        return AddXBlock(2, xblocks, total);
    }

    quint64 WriteDataTree(const QList<QByteArray> &blocks)
    {
        // Tested before the first block is added, so a refused list leaves no blocks behind.
        // DataTreeOf tests again for callers that bring leaves of their own.
        if (blocks.size() > qsizetype(kMaxXEntries) * kMaxXEntries)
            throw EMapiError(u"A node's data has too many blocks for a PST file."_s);
        std::vector<std::pair<quint64, qint64>> leaves;
        leaves.reserve(size_t(blocks.size()));
        for (const QByteArray &block : blocks)
            leaves.emplace_back(AddBlock(block, false), block.size());
        return DataTreeOf(leaves);
    }

    // The same for blocks given as kept blocks or new bytes; new ones become kept ones.
    quint64 WriteDataTree(QList<TBlockRef> &blocks)
    {
        if (blocks.size() > qsizetype(kMaxXEntries) * kMaxXEntries)
            throw EMapiError(u"A node's data has too many blocks for a PST file."_s);
        std::vector<std::pair<quint64, qint64>> leaves;
        leaves.reserve(size_t(blocks.size()));
        for (TBlockRef &block : blocks) {
            if (block.Bid == 0) {
                // Size and id are written back to the caller and the bytes let go, so the same
                // list can be passed to the next WriteNode with these blocks as kept ones. Size
                // must be taken before the data is cleared.
                block.Size = qint32(block.Data.size());
                block.Bid = AddBlock(block.Data, false);
                block.Data = QByteArray();
            }
            leaves.emplace_back(block.Bid, block.Size);
        }
        return DataTreeOf(leaves);
    }

    struct TSubNodeEntry
    {
        quint32 Nid;
        quint64 Data;
        quint64 Sub;
    };

    // Sub-node list blocks over `entries` (sorted by node id), under an index block when more
    // than one.
    quint64 SubNodeTreeOf(const std::vector<TSubNodeEntry> &entries)
    {
        if (entries.empty())
            return 0;
        std::vector<std::pair<quint32, quint64>> lists;
        // A list block holds 340 entries. With 400 sub-nodes there are two lists, of 340 and 60,
        // and an index block that names each by its first node id. That rests on the entries being
        // sorted, which both callers get from a std::map.
        for (size_t from = 0; from < entries.size(); from += kMaxSlEntries) {
            const size_t count = std::min(entries.size() - from, size_t(kMaxSlEntries));
            QByteArray block(8 + 24 * qsizetype(count), '\0');
            char *p = block.data();
            p[0] = 0x02;
            Put<quint16>(p + 2, quint16(count));
            for (size_t i = 0; i < count; ++i) {
                const TSubNodeEntry &e = entries[from + i];
                Put<quint64>(p + 8 + 24 * i, e.Nid);
                Put<quint64>(p + 16 + 24 * i, e.Data);
                Put<quint64>(p + 24 + 24 * i, e.Sub);
            }
            lists.emplace_back(entries[from].Nid, AddBlock(block, true));
        }
        if (lists.size() == 1)
            return lists.front().second;
        // The index has one level only, so 510 lists of 340 entries, 173,400 sub-nodes, are the
        // most one node can have.
        if (lists.size() > size_t(kMaxSiEntries))
            throw EMapiError(u"A node has too many sub-nodes for a PST file."_s);
        QByteArray block(8 + 16 * qsizetype(lists.size()), '\0');
        char *p = block.data();
        p[0] = 0x02;
        p[1] = 0x01;
        Put<quint16>(p + 2, quint16(lists.size()));
        for (size_t i = 0; i < lists.size(); ++i) {
            Put<quint64>(p + 8 + 16 * i, lists[i].first);
            Put<quint64>(p + 16 + 16 * i, lists[i].second);
        }
        return AddBlock(block, true);
    }

    // Works from the inside out: a sub-node's own data and sub-nodes are added first, because its
    // list entry needs their ids. An empty map gives 0, meaning no sub-node tree.
    quint64 WriteSubNodes(const std::map<quint32, TNodeContent> &subNodes, int depth)
    {
        if (subNodes.empty())
            return 0;
        if (depth > kMaxSubNodeDepth)
            throw EMapiError(u"Sub-nodes nest too deeply for a PST file."_s);
        std::vector<TSubNodeEntry> entries;
        for (const auto &[nid, content] : subNodes)
            entries.push_back(
                {nid, WriteDataTree(content.Blocks), WriteSubNodes(content.SubNodes, depth + 1)});
        return SubNodeTreeOf(entries);
    }

    // The data blocks (not tree blocks) a node's data tree or sub-node tree holds.
    void CollectDataBlocks(quint64 bid, bool subNodeTree, std::set<quint64> &out, int depth) const
    {
        if (bid == 0)
            return;
        if (depth > kMaxSubNodeDepth + 4)
            Damaged(u"a block tree nests too deeply"_s);
        const quint64 key = bid & ~quint64(1);
        if (!(key & kInternalBid)) {
            out.insert(key);
            return;
        }
        const QByteArray raw = BlockBytes(key);
        const char *p = raw.constData();
        if (raw.size() < 8 || p[0] != (subNodeTree ? 0x02 : 0x01))
            Damaged(u"block %1 is malformed"_s.arg(key));
        const int count = Get<quint16>(p + 2);
        const int entrySize = p[0] == 0x01 ? 8 : (p[1] == 0 ? 24 : 16);
        if (8 + count * entrySize > raw.size())
            Damaged(u"block %1 is malformed"_s.arg(key));
        for (int i = 0; i < count; ++i) {
            const char *e = p + 8 + i * entrySize;
            if (entrySize == 8) {
                CollectDataBlocks(Get<quint64>(e), false, out, depth + 1);
            } else if (entrySize == 24) {
                CollectDataBlocks(Get<quint64>(e + 8), false, out, depth + 1);
                CollectDataBlocks(Get<quint64>(e + 16), true, out, depth + 1);
            } else {
                CollectDataBlocks(Get<quint64>(e + 8), true, out, depth + 1);
            }
        }
    }

    // Drops one reference to a block; at none, its children lose theirs and its space is freed
    // (after the commit, for blocks already in the file).
    // Blocks in `keep` stay as they are: a new version of the node holds them.
    void Release(quint64 bid, int depth, const std::set<quint64> *keep = nullptr)
    {
        if (bid == 0)
            return;
        if (depth > kMaxSubNodeDepth + 4)
            Damaged(u"a block tree nests too deeply"_s);
        const quint64 key = bid & ~quint64(1);
        // The walk stops here, and the block's count stays as it is: the reference the old version
        // held passes to the new one. Counting it down would free a block that is still in use.
        if (keep && keep->count(key))
            return;
        QByteArray raw;
        // Gone before its children are visited, so a block listing itself cannot loop.
        if (const auto pending = m_newBlocks.find(key); pending != m_newBlocks.end()) {
            // The bytes of a tree block are taken before the entry is erased, as they name the
            // children. A data block has none and needs no copy. Pending blocks have no file
            // space, so nothing goes to m_freed.
            if (key & kInternalBid)
                raw = pending->second;
            m_pendingBytes -= pending->second.size();
            m_newBlocks.erase(pending);
        } else {
            std::optional<TBbtEntry> entry = m_bbt.Find(key);
            if (!entry)
                return;
            // While other holders remain, only the count is lowered. The children are left alone,
            // because the block that lists them still exists.
            if (--entry->CRef > 0) {
                m_bbt.Set(key, *entry);
                return;
            }
            // Read before the entry is erased, since BlockBytes finds the block through the block
            // tree.
            if (key & kInternalBid)
                raw = BlockBytes(key);
            // Only recorded, not marked free. The committed trees still use this space, and it
            // becomes available after the commit that drops the block.
            m_freed.emplace_back(qint64(entry->Ib), Align64(entry->Cb + kBlockTrailer));
            m_bbt.Erase(key);
        }
        if (!(key & kInternalBid))
            return;
        const char *p = raw.constData();
        if (raw.size() < 8 || (p[0] != 0x01 && p[0] != 0x02))
            Damaged(u"block %1 is malformed"_s.arg(key));
        const int count = Get<quint16>(p + 2);
        const int entrySize = p[0] == 0x01 ? 8 : (p[1] == 0 ? 24 : 16);
        if (8 + count * entrySize > raw.size())
            Damaged(u"block %1 is malformed"_s.arg(key));
        for (int i = 0; i < count; ++i) {
            const char *e = p + 8 + i * entrySize;
            if (entrySize == 8) {
                Release(Get<quint64>(e), depth + 1, keep);
            } else if (entrySize == 24) {
                Release(Get<quint64>(e + 8), depth + 1, keep);
                Release(Get<quint64>(e + 16), depth + 1, keep);
            } else {
                Release(Get<quint64>(e + 8), depth + 1, keep);
            }
        }
    }

    // ---- open, commit ----

    void Load()
    {
        struct stat st
        {
        };
        if (::fstat(m_fd.m_fd, &st) != 0 || st.st_size < kHeaderSize)
            throw EMapiError(u"%1 is not a PST file."_s.arg(m_fileName));
        ParseHeader(ReadAt(0, kHeaderSize));
        const char *h = m_header.constData();
        const qint64 amapLast = qint64(Get<quint64>(h + kOffAMapLast));
        const qint64 fileEof = qint64(Get<quint64>(h + kOffFileEof));
        // The last map must sit on a region boundary and inside the file, because the number of
        // regions is computed from it below. A file shorter than its header says has lost its end
        // and is refused.
        if (amapLast < kFirstAMap || (amapLast - kFirstAMap) % kRegionSize != 0 || fileEof > st.st_size
            || amapLast >= fileEof)
            Damaged(u"the header's file size or allocation map position is wrong"_s);

        // The trees are read through once to check them and count their entries; after that
        // their pages are read as they are needed.
        qint64 nodes = 0;
        qint64 blocks = 0;
        quint64 lastBid = 0;
        WalkCommittedTrees(
            [&](const char *e) {
                const TBbtEntry entry = TBbtCodec::Read(e);
                if (qint64(entry.Ib) < kFirstAMap
                    || qint64(entry.Ib) + Align64(entry.Cb + kBlockTrailer) > fileEof)
                    Damaged(u"block %1 lies outside the file"_s.arg(Get<quint64>(e)));
                ++blocks;
                lastBid = std::max(lastBid, Get<quint64>(e) & ~quint64(1));
            },
            &nodes);
        m_nbt.Reset(CommittedRoot(kOffBrefNbt), nodes);
        m_bbt.Reset(CommittedRoot(kOffBrefBbt), blocks);
        // Never hand out a block id the file already uses, whatever the header's counter says.
        if (blocks > 0 && m_committed.BidNextB <= lastBid)
            m_committed.BidNextB = (lastBid & ~quint64(3)) + 4;
        // Copied after the correction of the block counter, so the first transaction starts from
        // the corrected one. With a highest id of 0x106, the counter becomes at least 0x108.
        m_work = m_committed;
        m_newRegionsFrom = (amapLast - kFirstAMap) / kRegionSize + 1;
        ReadAllocationMaps(m_newRegionsFrom, quint8(h[kOffAMapValid]) == kAMapValid);
        // Maps that disagree with the header's free count were left by a run that died before
        // its header: rebuilt from the trees, the space it marked is free again.
        if (FreeBytes() != Get<quint64>(h + kOffAMapFree))
            ReadAllocationMaps(m_newRegionsFrom, false);
    }

    // For OpenForReading: the header, and the node B-tree walked through once (checked for loops,
    // levels and key order). The block B-tree is read as blocks are asked for.
    void LoadForReading()
    {
        struct stat st
        {
        };
        if (::fstat(m_fd.m_fd, &st) != 0 || st.st_size < kHeaderSize)
            throw EMapiError(u"%1 is not a PST file."_s.arg(m_fileName));
        m_fileSize = st.st_size;
        m_readOnly = true;
        ParseHeader(ReadAt(0, kHeaderSize));
        std::set<qint64> seen;
        std::vector<qint64> pages;
        qint64 nodes = 0;
        ReadTree(
            CommittedRoot(kOffBrefNbt), kPtypeNBT, kNbtEntrySize,
            [&](const char *e) {
                // Node ids have 32 bits; the key has room for more.
                if (Get<quint64>(e) > 0xFFFFFFFFULL)
                    Damaged(u"a node id is out of range"_s);
                ++nodes;
            },
            seen, -1, 0, pages);
        m_nbt.Reset(CommittedRoot(kOffBrefNbt), nodes);
        // Its entries are not counted, so the methods that start a read take their budget from the
        // file size in this mode.
        m_bbt.Reset(CommittedRoot(kOffBrefBbt), 0);
        m_work = m_committed;
    }

    void Commit(bool force)
    {
        // The flag is set by each change to a node and by NewNid. Create passes force, since a new
        // file must be written though no node was changed.
        if (!m_dirty && !force)
            return;
        m_undo.clear();
        // From here on Touch records the regions that change. The handler needs this record to be
        // complete, so the maps must not be altered before this line.
        m_undoRegions = Regions();
        const auto dirtyBefore = m_dirtyRegions;
        const quint64 bidNextPBefore = m_work.BidNextP;
        try {
            // Space released by earlier commits: no committed header points there any more.
            for (const auto &[ib, size] : m_deferred)
                SetUnits(ib, size, false);

            std::vector<std::pair<qint64, QByteArray>> writes;
            for (const auto &[bid, data] : m_newBlocks) {
                const qint64 total = Align64(data.size() + kBlockTrailer);
                const qint64 ib = Allocate(total, 64);
                // A new block starts with one holder. This must happen before the block tree is
                // written below, or the new root would not know the block.
                m_bbt.Set(bid, TBbtEntry{quint64(ib), quint16(data.size()), 1});
                QByteArray block(total, '\0');
                std::memcpy(block.data(), data.constData(), size_t(data.size()));
                char *t = block.data() + total - kBlockTrailer;
                Put<quint16>(t, quint16(data.size()));
                Put<quint16>(t + 2, Signature(quint64(ib), bid));
                Put<quint32>(t + 4, Crc(data.constData(), data.size()));
                Put<quint64>(t + 8, bid);
                writes.emplace_back(ib, std::move(block));
            }

            // Only the pages that changed are written, to new places; the pages they replace
            // are released once the header no longer points to them.
            std::vector<qint64> released;
            auto allocatePage = [this] { return Allocate(kPageSize, kPageSize); };
            // The page counter and the list of writes run through both trees. Neither Write
            // changes the other tree, and allocating pages adds no entries, so one pass over each
            // is enough.
            const TBref nbt = m_nbt.Write(allocatePage, m_work.BidNextP, writes, released);
            // The block tree's own pages are not blocks, so allocating them does not change it.
            const TBref bbt = m_bbt.Write(allocatePage, m_work.BidNextP, writes, released);

            // Taken after the last Allocate, which may have added regions. The file is extended to
            // whole regions and never shortened here, so the end-of-file the header states is
            // covered.
            const qint64 fileSize = RegionOffset(Regions());
            struct stat st
            {
            };
            if (::fstat(m_fd.m_fd, &st) != 0)
                Fail(u"cannot read: %1"_s.arg(QString::fromLocal8Bit(std::strerror(errno))));
            if (st.st_size < fileSize && ::ftruncate(m_fd.m_fd, fileSize) != 0)
                Fail(u"cannot write: %1"_s.arg(QString::fromLocal8Bit(std::strerror(errno))));
            std::sort(writes.begin(), writes.end(),
                      [](const auto &a, const auto &b) { return a.first < b.first; });
            for (const auto &[ib, bytes] : writes)
                WriteAt(ib, bytes.constData(), bytes.size());
            WriteMapPages();
            Sync();

            if (Detail::g_beforeHeaderWrite)
                Detail::g_beforeHeaderWrite();

            // Built after the sync, from the maps as just written, so its free count agrees with
            // them. Everything the header points to is on disk by now, and only its own write
            // switches the file to the new state.
            const QByteArray header = BuildHeader(nbt, bbt, FreeBytes());
            WriteAt(0, header.constData(), kHeaderSize);
            Sync();

            // The state in memory follows only after the second sync. Had it changed earlier, an
            // error while writing the header would leave the object believing in a commit that the
            // file does not have.
            m_header = header;
            ++m_unique;
            m_nbt.Committed(nbt);
            m_bbt.Committed(bbt);
            for (qint64 ib : released)
                m_freed.emplace_back(ib, kPageSize);
            // The earlier deferred space was marked free at the start of this commit, so the list
            // can be replaced. What this transaction released waits for the next commit or the
            // close.
            m_deferred = std::move(m_freed);
            m_freed.clear();
            m_newBlocks.clear();
            m_pendingBytes = 0;
            m_committed.BidNextB = m_work.BidNextB;
            m_committed.BidNextP = m_work.BidNextP;
            m_committed.Rgnid = m_work.Rgnid;
            m_dirtyRegions.clear();
            m_newRegionsFrom = Regions();
            m_dirty = false;
            m_undo.clear();
            m_undoRegions = -1;
        } catch (...) {
            // Puts the maps and their hints back as they were before the commit. Space taken for
            // the failed writes counts as free again, and the deferred space counts as used until
            // the next attempt.
            for (const auto &[region, before] : m_undo) {
                m_amap[size_t(region)] = before.Bits;
                m_firstFree[size_t(region)] = before.FirstFree;
                m_longestRun.Set(size_t(region), before.LongestRun);
            }
            // Regions added by the failed commit are cut off. They were not recorded by Touch, so
            // no saved state refers to them.
            m_amap.resize(size_t(m_undoRegions));
            m_firstFree.resize(size_t(m_undoRegions));
            m_longestRun.Truncate(size_t(m_undoRegions));
            m_undo.clear();
            m_undoRegions = -1;
            m_dirtyRegions = dirtyBefore;
            // The new blocks leave the block tree again, and the page counter goes back.
            m_work.BidNextP = bidNextPBefore;
            for (const auto &entry : m_newBlocks)
                m_bbt.Erase(entry.first);
            throw;
        }
    }

    // On close: space the last commits released is marked free, with a header that says so.
    void FlushReleasedSpace()
    {
        // Also the normal case for a file opened for reading, whose list stays empty; nothing is
        // written to it on close.
        if (m_deferred.empty())
            return;
        for (const auto &[ib, size] : m_deferred)
            SetUnits(ib, size, false);
        // Maps first, then the header, as in Commit. If the process stops between the two, the
        // free counts differ and the next open for writing rebuilds the maps from the trees.
        WriteMapPages();
        Sync();
        QByteArray header = m_header;
        char *h = header.data();
        Put<quint32>(h + kOffUnique, m_unique + 1);
        Put<quint64>(h + kOffAMapFree, FreeBytes());
        Put<quint32>(h + kOffCrcPartial, Crc(h + 8, 471));
        Put<quint32>(h + kOffCrcFull, Crc(h + 8, 516));
        WriteAt(0, header.constData(), kHeaderSize);
        Sync();
        m_deferred.clear();
        m_dirtyRegions.clear();
    }
};

qint64 TNodeContent::DataSize() const
{
    qint64 size = 0;
    for (const QByteArray &block : Blocks)
        size += block.size();
    return size;
}

QByteArray TNodeContent::Data() const
{
    QByteArray data;
    data.reserve(DataSize());
    for (const QByteArray &block : Blocks)
        data += block;
    return data;
}

TPstFile::TPstFile(std::unique_ptr<TImpl> impl)
    : d(std::move(impl))
{}

// Closing does not commit: changes made since the last Commit are dropped. Exceptions must not
// leave a destructor, hence the handler around writes that can fail.
TPstFile::~TPstFile()
{
    try {
        Rollback();
        d->FlushReleasedSpace();
    } catch (...) {
        // The committed state is in the file already; freeing space is an optimisation.
    }
}

// The lock is taken before the header is read, so the state loaded cannot be changed by another
// writer that also takes it. It does not wait, and it lasts until the descriptor is closed.
std::unique_ptr<TPstFile> TPstFile::Open(const QString &fileName)
{
    auto impl = std::make_unique<TImpl>();
    impl->m_fileName = fileName;
    impl->m_fd.m_fd = ::open(QFile::encodeName(fileName).constData(), O_RDWR | O_CLOEXEC);
    if (impl->m_fd.m_fd < 0)
        throw EMapiError(
            u"Cannot open %1 for writing: %2."_s.arg(fileName, QString::fromLocal8Bit(std::strerror(errno))));
    // Two writers would each commit trees that drop the other's nodes.
    if (::flock(impl->m_fd.m_fd, LOCK_EX | LOCK_NB) != 0)
        throw EMapiError(u"Cannot open %1 for writing: another program is writing to it."_s.arg(fileName));
    impl->Load();
    return std::unique_ptr<TPstFile>(new TPstFile(std::move(impl)));
}

// Takes no lock, so it works beside a writer.
std::unique_ptr<TPstFile> TPstFile::OpenForReading(const QString &fileName)
{
    auto impl = std::make_unique<TImpl>();
    impl->m_fileName = fileName;
    impl->m_fd.m_fd = ::open(QFile::encodeName(fileName).constData(), O_RDONLY | O_CLOEXEC);
    if (impl->m_fd.m_fd < 0)
        throw EMapiError(
            u"Cannot open %1: %2."_s.arg(fileName, QString::fromLocal8Bit(std::strerror(errno))));
    impl->LoadForReading();
    return std::unique_ptr<TPstFile>(new TPstFile(std::move(impl)));
}

std::unique_ptr<TPstFile> TPstFile::Create(const QString &fileName, quint8 cryptMethod)
{
    if (cryptMethod > 2)
        throw EMapiError(u"Unknown PST encoding %1."_s.arg(cryptMethod));
    auto impl = std::make_unique<TImpl>();
    impl->m_fileName = fileName;
    // O_EXCL refuses a name that exists already. The handler below can therefore delete the file
    // on any error, as it is one this call created.
    impl->m_fd.m_fd
        = ::open(QFile::encodeName(fileName).constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (impl->m_fd.m_fd < 0)
        throw EMapiError(
            u"Cannot create %1: %2."_s.arg(fileName, QString::fromLocal8Bit(std::strerror(errno))));
    ::flock(impl->m_fd.m_fd, LOCK_EX | LOCK_NB);
    try {
        impl->m_crypt = cryptMethod;
        QByteArray header(kHeaderSize, '\0');
        char *h = header.data();
        std::memcpy(h, "!BDN", 4);
        std::memcpy(h + 8, "SM", 2);
        Put<quint16>(h + kOffVer, kVerUnicode);
        Put<quint16>(h + 12, 19); // wVerClient
        h[14] = 0x01; // bPlatformCreate
        h[15] = 0x01; // bPlatformAccess
        std::memset(h + 256, 0xFF, 256); // rgbFM, rgbFP: deprecated, all set
        h[512] = char(0x80); // bSentinel
        h[kOffCryptMethod] = char(cryptMethod);
        impl->m_header = header;
        // A new file counts node ids from these values, by type.
        impl->m_committed.Rgnid.fill(0x400);
        impl->m_committed.Rgnid[NID_TYPE_SEARCH_FOLDER] = 0x4000;
        impl->m_committed.Rgnid[NID_TYPE_NORMAL_MESSAGE] = 0x10000;
        impl->m_committed.Rgnid[NID_TYPE_ASSOC_MESSAGE] = 0x8000;
        impl->m_committed.BidNextB = 4;
        impl->m_committed.BidNextP = 1;

        // An empty density list; it is optional and only ever a hint.
        QByteArray dlist(kPageSize, '\0');
        // The density list takes the first page id, and the work state is copied only after that.
        // In the other order the first tree page would be given the same id.
        const quint64 dlistBid = impl->m_committed.BidNextP++;
        SealPage(dlist.data(), kPtypeDList, kDListOffset, dlistBid, true);
        impl->m_work = impl->m_committed;
        // Both trees start as a changed empty leaf, so the commit below writes one page for each
        // and the header has roots to point to.
        impl->m_nbt.ResetEmpty();
        impl->m_bbt.ResetEmpty();
        impl->AddRegion();
        // Region 0 counts as not yet in the file, which makes WriteMapPages write its PMap page
        // along with its allocation map. The commit then extends the file to the end of that
        // region, 271,360 bytes.
        impl->m_newRegionsFrom = 0;
        if (::ftruncate(impl->m_fd.m_fd, kDListOffset) != 0)
            impl->Fail(u"cannot write: %1"_s.arg(QString::fromLocal8Bit(std::strerror(errno))));
        impl->WriteAt(kDListOffset, dlist.constData(), kPageSize);
        impl->Commit(true);
    } catch (...) {
        ::unlink(QFile::encodeName(fileName).constData());
        throw;
    }
    return std::unique_ptr<TPstFile>(new TPstFile(std::move(impl)));
}

QString TPstFile::FileName() const
{
    return d->m_fileName;
}

quint8 TPstFile::CryptMethod() const
{
    return d->m_crypt;
}

bool TPstFile::HasNode(quint32 nid) const
{
    return d->m_nbt.Find(nid).has_value();
}

quint32 TPstFile::ParentOf(quint32 nid) const
{
    const std::optional<TNbtEntry> entry = d->m_nbt.Find(nid);
    if (!entry)
        throw EMapiError(u"%1 has no node 0x%2."_s.arg(d->m_fileName, QString::number(nid, 16)));
    return entry->NidParent;
}

// Reads the data tree only and leaves SubNodes empty, even when the node has some.
TNodeContent TPstFile::ReadNodeData(quint32 nid)
{
    const std::optional<TNbtEntry> entry = d->m_nbt.Find(nid);
    if (!entry)
        throw EMapiError(u"%1 has no node 0x%2."_s.arg(d->m_fileName, QString::number(nid, 16)));
    TNodeContent content;
    // In a file opened for reading the budget comes from its size: a block takes at least 64
    // bytes, so a file of 1 MiB allows 16,384 plus 16. Otherwise the blocks in the tree and the
    // pending ones are counted. The limits are set anew for each read, as the previous one has
    // used them up.
    d->m_readBudget = d->m_readOnly ? d->m_fileSize / 64 + 16 : d->m_bbt.Count() + qint64(d->m_newBlocks.size()) + 16;
    d->m_visitedTreeBlocks.clear();
    d->m_bytesLeft = d->m_fileSize;
    if (entry->BidData)
        d->ReadDataTree(entry->BidData, content.Blocks, -1);
    return content;
}

// Gives the structure of a node, the data blocks of its own tree and of its sub-nodes, without
// loading their content. ReadBlock fetches single blocks from it, which suits values too large to
// hold whole.
TNodeMap TPstFile::MapNode(quint32 nid)
{
    const std::optional<TNbtEntry> entry = d->m_nbt.Find(nid);
    if (!entry)
        throw EMapiError(u"%1 has no node 0x%2."_s.arg(d->m_fileName, QString::number(nid, 16)));
    TNodeMap map;
    d->m_readBudget = d->m_readOnly ? d->m_fileSize / 64 + 16 : d->m_bbt.Count() + qint64(d->m_newBlocks.size()) + 16;
    d->m_visitedTreeBlocks.clear();
    if (entry->BidData)
        d->MapDataTree(entry->BidData, map.Blocks);
    if (entry->BidSub)
        d->MapSubNodes(entry->BidSub, map.SubNodes, 0);
    return map;
}

QByteArray TPstFile::ReadBlock(quint64 bid)
{
    // Each call has the whole limit to itself, since one block is read and no tree is walked. A
    // tree block's id is refused by DataBlock.
    d->m_bytesLeft = d->m_fileSize;
    return d->DataBlock(bid);
}

// The order is that of the node ids, and changes not yet committed are included. The same holds
// for Nodes.
std::vector<std::pair<quint32, quint32>> TPstFile::NodeParents() const
{
    std::vector<std::pair<quint32, quint32>> nodes;
    nodes.reserve(size_t(d->m_nbt.Count()));
    d->m_nbt.ForEach([&](quint64 nid, const TNbtEntry &entry) { nodes.emplace_back(quint32(nid), entry.NidParent); });
    return nodes;
}

QList<quint32> TPstFile::Nodes() const
{
    QList<quint32> nids;
    nids.reserve(qsizetype(d->m_nbt.Count()));
    d->m_nbt.ForEach([&](quint64 nid, const TNbtEntry &) { nids.append(quint32(nid)); });
    return nids;
}

TNodeContent TPstFile::ReadNode(quint32 nid, bool valuesOnly)
{
    if (!valuesOnly)
        return ReadNode(nid, nullptr, true);
    // Limits the read to sub-nodes of one type, the one whose damage ReadSubNodes tolerates in a
    // file opened for reading. Sub-nodes of other types are skipped with everything below them.
    return ReadNode(nid, [](quint32 sub) { return NidType(sub) == NID_TYPE_LTP; }, true);
}

TNodeContent TPstFile::ReadNode(quint32 nid, const std::function<bool(quint32)> &wanted, bool withData)
{
    const std::optional<TNbtEntry> entry = d->m_nbt.Find(nid);
    if (!entry)
        throw EMapiError(u"%1 has no node 0x%2."_s.arg(d->m_fileName, QString::number(nid, 16)));
    TNodeContent content;
    // No sound node has more blocks than the block B-tree holds (or, in a file whose block
    // B-tree was not counted, than the file has room for).
    d->m_readBudget = d->m_readOnly ? d->m_fileSize / 64 + 16 : d->m_bbt.Count() + qint64(d->m_newBlocks.size()) + 16;
    d->m_visitedTreeBlocks.clear();
    d->m_bytesLeft = d->m_fileSize;
    if (entry->BidData && withData)
        d->ReadDataTree(entry->BidData, content.Blocks, -1);
    // An empty function, which is what nullptr turns into in the other overload, means no choice:
    // all sub-nodes are read.
    if (entry->BidSub)
        d->ReadSubNodes(entry->BidSub, content.SubNodes, 0, false, wanted ? &wanted : nullptr);
    return content;
}

namespace {
// Runs over the whole content before WriteNode changes anything, so a block that is too large or
// nesting that is too deep leaves the transaction as it was.
void CheckBlockSizes(const TNodeContent &content, int depth)
{
    if (depth > kMaxSubNodeDepth)
        throw EMapiError(u"Sub-nodes nest too deeply for a PST file."_s);
    for (const QByteArray &block : content.Blocks)
        if (block.size() > kMaxBlockData)
            throw EMapiError(u"A block of %1 bytes is larger than a PST block can hold."_s.arg(block.size()));
    for (const auto &sub : content.SubNodes)
        CheckBlockSizes(sub.second, depth + 1);
}
} // namespace

// Replaces the node whole. The old data and sub-node trees are released, and sub-nodes missing
// from the content are gone afterwards. An id that does not exist yet makes a new node. The change
// is visible to reads at once but reaches the file only with Commit.
void TPstFile::WriteNode(quint32 nid, quint32 parentNid, const TNodeContent &content)
{
    d->CheckWritable();
    CheckBlockSizes(content, 0);
    d->m_dirty = true;
    if (const std::optional<TNbtEntry> old = d->m_nbt.Find(nid)) {
        d->Release(old->BidData, 0);
        d->Release(old->BidSub, 0);
    }
    TNbtEntry entry;
    entry.BidData = d->WriteDataTree(content.Blocks);
    entry.BidSub = d->WriteSubNodes(content.SubNodes, 0);
    entry.NidParent = parentNid;
    d->SetNode(nid, entry);
}

void TPstFile::WriteNode(quint32 nid, quint32 parentNid, QList<TBlockRef> &blocks,
                         std::map<quint32, QList<TBlockRef>> &subNodes)
{
    d->CheckWritable();
    // The ids are gathered and the new bytes measured before anything changes. The set then serves
    // twice: to test that the blocks belong to the node, and to protect them in Release.
    std::set<quint64> keep;
    auto check = [&](const QList<TBlockRef> &list) {
        for (const TBlockRef &block : list) {
            if (block.Bid != 0)
                keep.insert(block.Bid & ~quint64(1));
            else if (block.Data.size() > kMaxBlockData)
                throw EMapiError(
                    u"A block of %1 bytes is larger than a PST block can hold."_s.arg(block.Data.size()));
        }
    };
    check(blocks);
    for (const auto &sub : subNodes)
        check(sub.second);
    const std::optional<TNbtEntry> old = d->m_nbt.Find(nid);
    if (!keep.empty()) {
        // Collected while the old trees are intact, as Release takes their tree blocks away. A
        // kept block from another node would end up with two holders but a count for one, so it is
        // refused; so is the id of a tree block, since only data blocks are collected.
        std::set<quint64> held;
        if (old) {
            d->CollectDataBlocks(old->BidData, false, held, 0);
            d->CollectDataBlocks(old->BidSub, true, held, 0);
        }
        for (quint64 bid : keep)
            if (!held.count(bid))
                throw EMapiError(u"%1: block %2 to keep is not one of node 0x%3."_s.arg(
                    d->m_fileName, QString::number(bid), QString::number(nid, 16)));
    }
    d->m_dirty = true;
    if (old) {
        // Suppose a node has the data blocks 4, 8 and 12 and the caller keeps 4 and 12. Block 8
        // and the tree block above all three are released, and the tree is built anew over 4, the
        // new block and 12. The kept blocks are neither read nor written.
        d->Release(old->BidData, 0, &keep);
        d->Release(old->BidSub, 0, &keep);
    }
    TNbtEntry entry;
    entry.BidData = d->WriteDataTree(blocks);
    std::vector<TImpl::TSubNodeEntry> entries;
    // Sub-nodes written this way have data but no sub-nodes of their own, so their last field is
    // 0. The map keeps the entries in the order SubNodeTreeOf needs.
    for (auto &[subNid, subBlocks] : subNodes)
        entries.push_back({subNid, d->WriteDataTree(subBlocks), 0});
    entry.BidSub = d->SubNodeTreeOf(entries);
    entry.NidParent = parentNid;
    d->SetNode(nid, entry);
}

// Removes the node's entry and releases its two trees. Nodes that name it as their parent are not
// touched; they have to be deleted one by one.
void TPstFile::DeleteNode(quint32 nid)
{
    d->CheckWritable();
    const std::optional<TNbtEntry> old = d->m_nbt.Find(nid);
    if (!old)
        throw EMapiError(u"%1 has no node 0x%2."_s.arg(d->m_fileName, QString::number(nid, 16)));
    d->m_dirty = true;
    d->m_nbt.Erase(nid);
    d->Release(old->BidData, 0);
    d->Release(old->BidSub, 0);
}

// Reserves an id without making a node, and marks the transaction dirty so that the moved counter
// is committed. After Rollback the counter goes back and the same id may be given out again, so
// ids must not be kept beyond it.
quint32 TPstFile::NewNid(quint8 type)
{
    d->CheckWritable();
    quint32 &next = d->m_work.Rgnid[type & 0x1F];
    const std::set<quint32> &taken = d->SubNodeNids();
    quint32 nid = MakeNid(type, next++);
    // Ids in use are passed over even if the counter points at them. With the counter at 0x405 and
    // that index taken, 0x406 is returned and the counter ends at 0x407.
    while (HasNode(nid) || taken.contains(nid))
        nid = MakeNid(type, next++);
    d->m_dirty = true;
    return nid;
}

// Counts the blocks added since the last commit, tree blocks included, without their padding and
// trailers. B-tree pages are not part of it, so the commit writes somewhat more.
qint64 TPstFile::PendingBytes() const
{
    return d->m_pendingBytes;
}

void TPstFile::Commit()
{
    // A file opened for reading has nothing to write, so this returns without an error, where the
    // methods that change nodes throw.
    if (d->m_readOnly)
        return;
    d->Commit(false);
}

// Returns to the last commit. m_freed is cleared, because the old trees use that space again,
// while m_deferred stays: it belongs to transactions that are already in the file. No page has to
// be read for this.
void TPstFile::Rollback()
{
    d->m_newBlocks.clear();
    d->m_pendingBytes = 0;
    d->m_freed.clear();
    d->m_nbt.Rollback();
    d->m_bbt.Rollback();
    d->m_work = d->m_committed;
    d->m_dirty = false;
}

// Compares the maps in the file with what the trees really use, and returns the differences as
// text, empty when there are none. It opens the file without writing to it, and severe damage
// still throws from Load. Space released by the last commit is reported as unused but marked used
// until the writer commits again or closes.
QString Detail::CheckAllocation(const QString &fileName)
{
    TPstFile::TImpl impl;
    impl.m_fileName = fileName;
    impl.m_fd.m_fd = ::open(QFile::encodeName(fileName).constData(), O_RDONLY | O_CLOEXEC);
    if (impl.m_fd.m_fd < 0)
        throw EMapiError(u"Cannot open %1."_s.arg(fileName));
    impl.Load();
    const char *h = impl.m_header.constData();
    const qint64 regions = impl.Regions();
    QStringList problems;
    // What the trees, blocks and map pages use, without the file's own maps.
    for (auto &bits : impl.m_amap)
        bits.fill(0);
    // With the bits cleared just above, only what the trees, blocks and map pages need is set.
    // UnitUsed and FreeBytes below therefore describe the ideal maps, while the pages are read
    // from the file again for comparison.
    impl.MarkUsedByTrees();
    for (qint64 region = 0; region < regions; ++region) {
        const qint64 ib = RegionOffset(region);
        const QByteArray page = impl.ReadPage(ib, kPtypeAMap, quint64(ib), false);
        int usedAsFree = 0;
        int freeAsUsed = 0;
        for (int unit = 0; unit < kUnitsPerRegion; ++unit) {
            const bool inFile = quint8(page[unit >> 3]) & (0x80 >> (unit & 7));
            const bool inUse = impl.UnitUsed(region, unit);
            // The two mismatches differ in weight. A unit in use but marked free could be handed
            // out and overwritten; an unused one marked used only wastes 64 bytes.
            usedAsFree += inUse && !inFile;
            freeAsUsed += inFile && !inUse;
        }
        if (usedAsFree || freeAsUsed)
            problems << u"allocation map %1: %2 units in use marked free, %3 unused marked used"_s.arg(region)
                            .arg(usedAsFree)
                            .arg(freeAsUsed);
        const std::pair<bool, quint8> extra[]
            = {{HasPMap(region), kPtypePMap}, {HasFMap(region), kPtypeFMap}, {HasFPMap(region), kPtypeFPMap}};
        // The content of these pages is not compared. Reading them is enough, since ReadPage
        // throws when the type, checksum or id is wrong.
        for (int i = 0; i < 3; ++i)
            if (extra[i].first)
                impl.ReadPage(ib + qint64(i + 1) * kPageSize, extra[i].second,
                              quint64(ib + (i + 1) * kPageSize), false);
    }
    if (Get<quint64>(h + kOffAMapFree) != impl.FreeBytes())
        problems << u"the header counts %1 free bytes, the trees leave %2"_s
                        .arg(Get<quint64>(h + kOffAMapFree))
                        .arg(impl.FreeBytes());
    if (quint8(h[kOffAMapValid]) != kAMapValid)
        problems << u"the allocation maps are marked invalid"_s;
    if (qint64(Get<quint64>(h + kOffFileEof)) != RegionOffset(regions))
        problems << u"the file size in the header is not the end of the last mapped region"_s;
    impl.m_bbt.ForEach([&](quint64 bid, const TBbtEntry &) {
        if (bid >= impl.m_work.BidNextB)
            problems << u"block %1 is not below the next block id"_s.arg(bid);
    });
    return problems.join(u"; "_s);
}

} // namespace Lum::Pst
