// Damaged PST files, made here from the sample files by changing their structures (header, B-tree
// pages, blocks, node parents) with consistent checksums where only one fault is wanted. Opening
// one and reading all of it must end in EMapiError naming the file or in success, never in a
// crash or a hang: each case runs in a child process with an alarm.

#include "LumMapi.h"
#include "LumMapiPst_p.h"
#include "LumMapiStore.h"
#include "LumTestSupport.h"

#include <QTemporaryDir>
#include <QtEndian>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <sys/wait.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace Lum;

namespace {

// Unicode PST layout: header fields, B-tree pages and block trailers.
constexpr qsizetype kHeaderSize = 564;
constexpr qsizetype kHeaderCrcPartial = 4;
constexpr qsizetype kHeaderCrcFull = 524;
constexpr qsizetype kHeaderNbt = 216; // BREF: bid, then ib
constexpr qsizetype kHeaderBbt = 232;
constexpr qsizetype kPageSize = 512;
constexpr qsizetype kPageEntries = 488; // cEnt, cEntMax, cbEnt, cLevel follow
constexpr qsizetype kPageCrcCovered = 496;
constexpr qsizetype kPageCrc = 500;
constexpr qsizetype kPageBid = 504;
constexpr qsizetype kBlockTrailer = 16;

constexpr quint32 kRootFolder = 0x122;
constexpr quint32 kIpmSubtree = 0x8022;
constexpr quint32 kDeletedItems = 0x8062; // below the IPM subtree
constexpr quint32 kMessage = 0x200024; // in the IPM subtree

// The format's CRC-32: the reflected 0xEDB88320 polynomial, started at 0, not inverted.
quint32 PstCrc(const char *data, qsizetype size)
{
    static const auto table = [] {
        std::array<quint32, 256> t{};
        for (quint32 i = 0; i < 256; ++i) {
            quint32 c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    quint32 crc = 0;
    for (qsizetype i = 0; i < size; ++i)
        crc = table[(crc ^ uchar(data[i])) & 0xFF] ^ (crc >> 8);
    return crc;
}

quint64 U64(const QByteArray &b, qsizetype at)
{
    return qFromLittleEndian<quint64>(b.constData() + at);
}
void PutU64(QByteArray &b, qsizetype at, quint64 v)
{
    qToLittleEndian<quint64>(v, b.data() + at);
}
void PutU32(QByteArray &b, qsizetype at, quint32 v)
{
    qToLittleEndian<quint32>(v, b.data() + at);
}
void Invert(QByteArray &b, qsizetype at, qsizetype count = 1)
{
    for (qsizetype i = at; i < at + count; ++i)
        b[i] = char(~b[i]);
}

// Where things are in one file: every B-tree page and every leaf entry, by file offset.
struct TLayout
{
    struct TPage
    {
        qsizetype Offset = 0;
        int Level = 0;
        qsizetype Parent = -1; // offset of the page pointing here
    };
    QList<TPage> NbtPages, BbtPages;
    QMap<quint32, qsizetype> NodeEntries; // nid -> offset of its NBT leaf entry
    QMap<quint64, qsizetype> BlockEntries; // bid (without its internal bit) -> BBT leaf entry

    qsizetype NbtRoot() const { return NbtPages.first().Offset; }
    qsizetype BbtRoot() const { return BbtPages.first().Offset; }
    const TPage &FirstLeaf(const QList<TPage> &pages) const
    {
        return *std::find_if(pages.cbegin(), pages.cend(), [](const TPage &p) { return p.Level == 0; });
    }
};

void ReadTree(const QByteArray &b, qsizetype offset, qsizetype parent, bool nodes, TLayout &layout,
              int depth = 0)
{
    ASSERT_LT(depth, 8);
    ASSERT_LE(offset + kPageSize, b.size());
    const int count = uchar(b[offset + kPageEntries]);
    const int entrySize = uchar(b[offset + kPageEntries + 2]);
    const int level = uchar(b[offset + kPageEntries + 3]);
    (nodes ? layout.NbtPages : layout.BbtPages).append({offset, level, parent});
    for (int i = 0; i < count; ++i) {
        const qsizetype entry = offset + qsizetype(i) * entrySize;
        if (level > 0)
            ReadTree(b, qsizetype(U64(b, entry + 16)), offset, nodes, layout, depth + 1);
        else if (nodes)
            layout.NodeEntries.insert(quint32(U64(b, entry)), entry);
        else
            layout.BlockEntries.insert(U64(b, entry) & ~quint64(1), entry);
    }
}

TLayout ReadLayout(const QByteArray &b)
{
    TLayout layout;
    ReadTree(b, qsizetype(U64(b, kHeaderNbt + 8)), -1, true, layout);
    ReadTree(b, qsizetype(U64(b, kHeaderBbt + 8)), -1, false, layout);
    return layout;
}

void FixPageCrc(QByteArray &b, qsizetype page)
{
    PutU32(b, page + kPageCrc, PstCrc(b.constData() + page, kPageCrcCovered));
}

qsizetype PageOf(const TLayout &layout, qsizetype entry)
{
    for (const auto *pages : {&layout.NbtPages, &layout.BbtPages})
        for (const TLayout::TPage &p : *pages)
            if (entry >= p.Offset && entry < p.Offset + kPageEntries)
                return p.Offset;
    return -1;
}

// The data block of a node: its BBT leaf entry, file offset and size.
struct TBlock
{
    qsizetype Entry = 0;
    qsizetype Offset = 0;
    qsizetype Size = 0;
    qsizetype TrailerOffset() const
    {
        return Offset + ((Size + kBlockTrailer + 63) / 64) * 64 - kBlockTrailer;
    }
};

TBlock BlockOf(const QByteArray &b, const TLayout &layout, quint32 nid)
{
    const quint64 bid = U64(b, layout.NodeEntries.value(nid) + 8) & ~quint64(1);
    TBlock block;
    block.Entry = layout.BlockEntries.value(bid);
    block.Offset = qsizetype(U64(b, block.Entry + 8));
    block.Size = qFromLittleEndian<quint16>(b.constData() + block.Entry + 16);
    return block;
}

// A page made into an intermediate page with one entry: a child pointing at `target`.
void PointPageAt(QByteArray &b, qsizetype page, qsizetype target)
{
    const quint64 key = U64(b, page);
    b.replace(page, kPageEntries, QByteArray(kPageEntries, '\0'));
    PutU64(b, page, key);
    PutU64(b, page + 8, U64(b, target + kPageBid));
    PutU64(b, page + 16, quint64(target));
    b[page + kPageEntries] = 1; // cEnt
    b[page + kPageEntries + 1] = 20; // cEntMax
    b[page + kPageEntries + 2] = 24; // cbEnt
    b[page + kPageEntries + 3] = char(std::max(1, int(uchar(b[target + kPageEntries + 3])))); // cLevel
    FixPageCrc(b, page);
}

void SetParent(QByteArray &b, const TLayout &layout, quint32 nid, quint32 parent)
{
    PutU32(b, layout.NodeEntries.value(nid) + 24, parent);
    FixPageCrc(b, PageOf(layout, layout.NodeEntries.value(nid)));
}

// What happened to a damaged file.
enum class TOutcome
{
    Refused, // OpenPstStore raised EMapiError naming the file
    ReadFailed, // opened; a later read raised EMapiError naming the file
    ReadToTheEnd // every folder and message read
};

struct TCase
{
    const char *Name;
    std::function<void(QByteArray &, const TLayout &)> Damage;
    // What libpff and our checks make of it on all three samples; empty where they differ (a cut
    // or a broken block tree may lose the message store or only the message).
    std::optional<TOutcome> Expected;
    // Whether all the undamaged file holds is still read (the damage hits only a checksum).
    bool Whole = false;
};

// Every folder below `folder` and every message in them, read whole.
void ReadAll(TLumMapiFolder &folder, int &folders, int &messages)
{
    ++folders;
    TLumMapiTable contents = folder.ContentsTable();
    for (contents.First(); !contents.Eof(); contents.Next()) {
        const auto message = folder.OpenMessage(contents.Row().Bytes(Mapi::PR_ENTRYID));
        for (const TLumMapiAttachmentData &a : message->Data().Attachments)
            (void)a.Props.Bytes(Mapi::PR_ATTACH_DATA_BIN).size();
        ++messages;
    }
    folder.HierarchyTable();
    for (auto &sub : folder.OpenSubFolders())
        ReadAll(*sub, folders, messages);
}

using TOpen = std::function<std::shared_ptr<TLumMapiStore>(const QString &path)>;

// Opens (with `open`) and reads `path` in a child process. Gives the outcome and the error text
// (or counts), or fails the test when the child crashed, hung or raised something else.
std::optional<std::pair<TOutcome, QString>> ReadInChild(const QString &path,
                                                        const TOpen &open = [](const QString &p) { return OpenPstStore(p); })
{
    int pipeFds[2];
    if (pipe(pipeFds) != 0) {
        ADD_FAILURE() << "pipe";
        return {};
    }
    const pid_t child = fork();
    if (child == 0) {
        close(pipeFds[0]);
        alarm(20);
        int code = 9;
        QString text;
        std::shared_ptr<TLumMapiStore> store;
        try {
            store = open(path);
        } catch (const EMapiError &e) {
            code = int(TOutcome::Refused);
            text = e.Message();
        } catch (...) {
            text = u"something else than EMapiError raised"_s;
        }
        if (store) {
            try {
                int folders = 0;
                int messages = 0;
                ReadAll(*store->RootFolder(), folders, messages);
                code = int(TOutcome::ReadToTheEnd);
                text = u"%1 folders, %2 messages"_s.arg(folders).arg(messages);
            } catch (const EMapiError &e) {
                code = int(TOutcome::ReadFailed);
                text = e.Message();
            } catch (...) {
                text = u"something else than EMapiError raised"_s;
            }
        }
        const QByteArray out = text.toUtf8();
        [[maybe_unused]] const ssize_t written = write(pipeFds[1], out.constData(), size_t(out.size()));
        _exit(code);
    }
    close(pipeFds[1]);
    QByteArray out;
    char buffer[4096];
    for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        out.append(buffer, n);
    close(pipeFds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFSIGNALED(status)) {
        ADD_FAILURE() << (WTERMSIG(status) == SIGALRM ? "hung (no end within 20 s)" : "crashed with signal ")
                      << (WTERMSIG(status) == SIGALRM ? "" : std::to_string(WTERMSIG(status)));
        return {};
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) > int(TOutcome::ReadToTheEnd)) {
        ADD_FAILURE() << "the child ended oddly: " << out.toStdString();
        return {};
    }
    return std::pair{TOutcome(WEXITSTATUS(status)), QString::fromUtf8(out)};
}

// libpff checks the header's checksums and refuses node parents that loop (the file does not
// open); it does not check the checksums of B-tree pages or blocks (the bytes they cover are
// intact here, so all is read). Where a block or page it needs is missing, the item is not read.
const TCase kCases[] = {
    // Cut short.
    {"CutInsideTheHeader", [](QByteArray &b, const TLayout &) { b.truncate(300); }, TOutcome::Refused},
    {"CutAtTheHeaderChecksum", [](QByteArray &b, const TLayout &) { b.truncate(520); }, TOutcome::Refused},
    {"CutInsideTheNodeTreeRoot", [](QByteArray &b, const TLayout &l) { b.truncate(l.NbtRoot() + 200); },
     TOutcome::Refused},
    {"CutInsideTheBlockTreeRoot", [](QByteArray &b, const TLayout &l) { b.truncate(l.BbtRoot() + 200); },
     TOutcome::Refused},
    {"CutInsideANodeLeafPage",
     [](QByteArray &b, const TLayout &l) { b.truncate(l.FirstLeaf(l.NbtPages).Offset + 100); },
     TOutcome::Refused},
    {"CutInsideTheMessageBlock",
     [](QByteArray &b, const TLayout &l) { b.truncate(BlockOf(b, l, kMessage).Offset + 40); },
     {}},
    {"CutInsideTheLastBlock",
     [](QByteArray &b, const TLayout &l) {
         qsizetype last = 0;
         for (qsizetype entry : l.BlockEntries)
             last = std::max(last, qsizetype(U64(b, entry + 8)));
         b.truncate(last + 8);
     },
     {}},

    // The header.
    {"ZeroedHeader",
     [](QByteArray &b, const TLayout &) { b.replace(0, kHeaderSize, QByteArray(kHeaderSize, '\0')); },
     TOutcome::Refused},
    {"PartialHeaderChecksumWrong", [](QByteArray &b, const TLayout &) { Invert(b, kHeaderCrcPartial); },
     TOutcome::Refused},
    {"FullHeaderChecksumWrong", [](QByteArray &b, const TLayout &) { Invert(b, kHeaderCrcFull); },
     TOutcome::Refused},
    {"NodeTreeRootPastTheEnd",
     [](QByteArray &b, const TLayout &) {
         PutU64(b, kHeaderNbt + 8, quint64(b.size()) * 4);
         PutU32(b, kHeaderCrcPartial, PstCrc(b.constData() + 8, 471));
         PutU32(b, kHeaderCrcFull, PstCrc(b.constData() + 8, 516));
     },
     TOutcome::Refused},

    // B-tree pages.
    {"NodeTreeRootChecksumWrong", [](QByteArray &b, const TLayout &l) { Invert(b, l.NbtRoot() + kPageCrc); },
     TOutcome::ReadToTheEnd, true},
    {"BlockTreeRootChecksumWrong", [](QByteArray &b, const TLayout &l) { Invert(b, l.BbtRoot() + kPageCrc); },
     TOutcome::ReadToTheEnd, true},
    {"NodeLeafChecksumWrong",
     [](QByteArray &b, const TLayout &l) { Invert(b, PageOf(l, l.NodeEntries.value(kMessage)) + kPageCrc); },
     TOutcome::ReadToTheEnd, true},
    {"NodeTreeChildIsItsParent",
     [](QByteArray &b, const TLayout &l) {
         PutU64(b, l.NbtRoot() + 8, U64(b, l.NbtRoot() + kPageBid));
         PutU64(b, l.NbtRoot() + 16, quint64(l.NbtRoot()));
         FixPageCrc(b, l.NbtRoot());
     },
     TOutcome::Refused},
    {"BlockTreeChildIsItsParent",
     [](QByteArray &b, const TLayout &l) {
         PutU64(b, l.BbtRoot() + 8, U64(b, l.BbtRoot() + kPageBid));
         PutU64(b, l.BbtRoot() + 16, quint64(l.BbtRoot()));
         FixPageCrc(b, l.BbtRoot());
     },
     {}},
    {"NodeTreePagePointsAtItself",
     [](QByteArray &b, const TLayout &l) {
         const qsizetype leaf = l.FirstLeaf(l.NbtPages).Offset;
         PointPageAt(b, leaf, leaf);
     },
     TOutcome::Refused},
    {"BlockTreePagePointsAtItself",
     [](QByteArray &b, const TLayout &l) {
         const qsizetype leaf = l.FirstLeaf(l.BbtPages).Offset;
         PointPageAt(b, leaf, leaf);
     },
     {}},
    {"NodeLeafPointsBackAtTheRoot",
     [](QByteArray &b, const TLayout &l) { PointPageAt(b, l.FirstLeaf(l.NbtPages).Offset, l.NbtRoot()); },
     TOutcome::Refused},

    // Blocks.
    {"RootFolderBlockChecksumWrong",
     [](QByteArray &b, const TLayout &l) { Invert(b, BlockOf(b, l, kRootFolder).TrailerOffset() + 4); },
     TOutcome::ReadToTheEnd, true},
    {"MessageBlockChecksumWrong",
     [](QByteArray &b, const TLayout &l) { Invert(b, BlockOf(b, l, kMessage).TrailerOffset() + 4); },
     TOutcome::ReadToTheEnd, true},
    {"EveryBlockChecksumWrong",
     [](QByteArray &b, const TLayout &l) {
         for (qsizetype entry : l.BlockEntries) {
             TBlock block{entry, qsizetype(U64(b, entry + 8)),
                          qFromLittleEndian<quint16>(b.constData() + entry + 16)};
             if (block.TrailerOffset() + kBlockTrailer <= b.size())
                 Invert(b, block.TrailerOffset() + 4);
         }
     },
     TOutcome::ReadToTheEnd, true},
    {"MessageBlockPastTheEnd",
     [](QByteArray &b, const TLayout &l) {
         const TBlock block = BlockOf(b, l, kMessage);
         PutU64(b, block.Entry + 8, quint64(b.size()) + 8192);
         FixPageCrc(b, PageOf(l, block.Entry));
     },
     TOutcome::ReadFailed},
    {"SubtreeFolderBlockPastTheEnd",
     [](QByteArray &b, const TLayout &l) {
         const TBlock block = BlockOf(b, l, kIpmSubtree);
         PutU64(b, block.Entry + 8, quint64(1) << 40);
         FixPageCrc(b, PageOf(l, block.Entry));
     },
     TOutcome::ReadFailed},
    {"MessageBlockSizeTooLarge",
     [](QByteArray &b, const TLayout &l) {
         const TBlock block = BlockOf(b, l, kMessage);
         qToLittleEndian<quint16>(0xFFFF, b.data() + block.Entry + 16);
         FixPageCrc(b, PageOf(l, block.Entry));
     },
     TOutcome::ReadFailed},

    {"DataTreesClaimTwoGigabytes",
     [](QByteArray &b, const TLayout &l) {
         for (auto it = l.BlockEntries.cbegin(); it != l.BlockEntries.cend(); ++it) {
             const TBlock block{it.value(), qsizetype(U64(b, it.value() + 8)),
                                qFromLittleEndian<quint16>(b.constData() + it.value() + 16)};
             // Internal blocks (bid bit 1) starting with btype 1 are data trees: lcbTotal at 4.
             if ((it.key() & 2) && b[block.Offset] == 1) {
                 PutU32(b, block.Offset + 4, 0x7FFFFFF0);
                 PutU32(b, block.TrailerOffset() + 4, PstCrc(b.constData() + block.Offset, block.Size));
             }
         }
     },
     {}},

    // Node parents.
    {"FolderIsItsOwnParent",
     [](QByteArray &b, const TLayout &l) { SetParent(b, l, kIpmSubtree, kIpmSubtree); }, TOutcome::Refused},
    {"FolderIsItsSubFoldersChild",
     [](QByteArray &b, const TLayout &l) { SetParent(b, l, kIpmSubtree, kDeletedItems); }, TOutcome::Refused},
    {"RootFolderIsAChildOfItsChild",
     [](QByteArray &b, const TLayout &l) { SetParent(b, l, kRootFolder, kIpmSubtree); }, TOutcome::Refused},
    {"MessageIsItsOwnParent", [](QByteArray &b, const TLayout &l) { SetParent(b, l, kMessage, kMessage); },
     TOutcome::Refused},
    {"FolderIsAMessagesChild",
     [](QByteArray &b, const TLayout &l) { SetParent(b, l, kDeletedItems, kMessage); },
     TOutcome::ReadToTheEnd},
};

const char *const kSamples[] = {"200 recipients.pst", "attachAndInline.pst", "msgInMsg.pst"};

class LumMapiPstDamagedFileTest : public ::testing::TestWithParam<std::tuple<const char *, TCase>>
{
};

} // namespace

TEST_P(LumMapiPstDamagedFileTest, EndsInAnErrorNamingTheFileOrReadsToTheEnd)
{
    const auto &[sample, damage] = GetParam();
    QByteArray bytes = LumTest::ReadFileBytes(LumTest::FixturePath(u"pst/"_s + QString::fromUtf8(sample)));
    ASSERT_GT(bytes.size(), 64 * 1024);
    const TLayout layout = ReadLayout(bytes);
    ASSERT_TRUE(layout.NodeEntries.contains(kMessage) && layout.NodeEntries.contains(kIpmSubtree)
                && layout.NodeEntries.contains(kDeletedItems) && layout.NodeEntries.contains(kRootFolder));
    const QByteArray original = bytes;
    damage.Damage(bytes, layout);
    ASSERT_NE(bytes, original);

    QTemporaryDir dir;
    const QString path = dir.filePath(u"damaged.pst"_s);
    LumTest::WriteFileBytes(path, bytes);
    const auto result = ReadInChild(path);
    ASSERT_TRUE(result);
    const auto &[outcome, text] = *result;
    if (outcome != TOutcome::ReadToTheEnd) {
        EXPECT_TRUE(text.contains(path)) << text.toStdString();
    }
    if (damage.Expected) {
        EXPECT_EQ(int(outcome), int(*damage.Expected)) << text.toStdString();
    }
    if (damage.Whole) {
        const QString intact = dir.filePath(u"intact.pst"_s);
        LumTest::WriteFileBytes(intact, original);
        const auto undamaged = ReadInChild(intact);
        ASSERT_TRUE(undamaged);
        EXPECT_EQ(text, undamaged->second);
    }
}

INSTANTIATE_TEST_SUITE_P(Samples, LumMapiPstDamagedFileTest,
                         ::testing::Combine(::testing::ValuesIn(kSamples), ::testing::ValuesIn(kCases)),
                         [](const auto &info) {
                             std::string name = std::get<0>(info.param);
                             name = name.substr(0, name.find('.'));
                             std::replace(name.begin(), name.end(), ' ', '_');
                             return name + "_" + std::get<1>(info.param).Name;
                         });

namespace {

// The sub-node tree block of a node: its BBT leaf entry, file offset and size.
TBlock SubNodeBlockOf(const QByteArray &b, const TLayout &layout, quint32 nid)
{
    const quint64 bid = U64(b, layout.NodeEntries.value(nid) + 16) & ~quint64(1);
    TBlock block;
    block.Entry = layout.BlockEntries.value(bid);
    block.Offset = qsizetype(U64(b, block.Entry + 8));
    block.Size = qFromLittleEndian<quint16>(b.constData() + block.Entry + 16);
    return block;
}

void FixBlockCrc(QByteArray &b, const TBlock &block)
{
    PutU32(b, block.TrailerOffset() + 4, PstCrc(b.constData() + block.Offset, block.Size));
}

struct TOwnCase
{
    const char *Name;
    std::function<void(QByteArray &, const TLayout &)> Damage;
    // Outcomes our reader may end in; none of them a crash or a hang.
    std::vector<TOutcome> Allowed;
};

constexpr TOutcome kRefused = TOutcome::Refused;
constexpr TOutcome kReadFailed = TOutcome::ReadFailed;
constexpr TOutcome kReadToTheEnd = TOutcome::ReadToTheEnd;

// Damage our own reader meets without libpff behind it: each ends in an error naming the file,
// except a checksum alone, which it passes over as libpff does (the bytes it covers are intact),
// and damage to a value's own bytes.
const TOwnCase kOwnCases[] = {
    {"CutInsideTheMessageBlock",
     [](QByteArray &b, const TLayout &l) { b.truncate(BlockOf(b, l, kMessage).Offset + 40); },
     {kRefused, kReadFailed}},
    {"CutInsideTheNodeTreeRoot", [](QByteArray &b, const TLayout &l) { b.truncate(l.NbtRoot() + 200); }, {kRefused}},
    {"MessageBlockBytesDamaged",
     [](QByteArray &b, const TLayout &l) { Invert(b, BlockOf(b, l, kMessage).Offset, 16); },
     {kReadFailed}},
    {"EveryBlockChecksumWrong",
     [](QByteArray &b, const TLayout &l) {
         for (qsizetype entry : l.BlockEntries) {
             TBlock block{entry, qsizetype(U64(b, entry + 8)), qFromLittleEndian<quint16>(b.constData() + entry + 16)};
             if (block.TrailerOffset() + kBlockTrailer <= b.size())
                 Invert(b, block.TrailerOffset() + 4);
         }
     },
     {kReadToTheEnd}},
    {"HeaderChecksumWrong", [](QByteArray &b, const TLayout &) { Invert(b, kHeaderCrcFull); }, {kRefused}},
    {"NodeTreePagePointsAtItself",
     [](QByteArray &b, const TLayout &l) {
         const qsizetype leaf = l.FirstLeaf(l.NbtPages).Offset;
         PointPageAt(b, leaf, leaf);
     },
     {kRefused}},
    {"BlockTreePagePointsAtItself",
     [](QByteArray &b, const TLayout &l) {
         const qsizetype leaf = l.FirstLeaf(l.BbtPages).Offset;
         PointPageAt(b, leaf, leaf);
     },
     {kRefused, kReadFailed}},
    {"BlockTreeChildIsItsParent",
     [](QByteArray &b, const TLayout &l) {
         PutU64(b, l.BbtRoot() + 8, U64(b, l.BbtRoot() + kPageBid));
         PutU64(b, l.BbtRoot() + 16, quint64(l.BbtRoot()));
         FixPageCrc(b, l.BbtRoot());
     },
     {kRefused, kReadFailed}},
    {"SubNodeTreeListsItself",
     [](QByteArray &b, const TLayout &l) {
         // The message's first sub-node has the message's own sub-node tree as its sub-nodes
         // (or, in a tree of two levels, the first list is the tree itself).
         const quint64 tree = U64(b, l.NodeEntries.value(kMessage) + 16);
         const TBlock block = SubNodeBlockOf(b, l, kMessage);
         PutU64(b, block.Offset + (b[block.Offset + 1] == 0 ? 8 + 16 : 8 + 8), tree);
         FixBlockCrc(b, block);
     },
     {kReadFailed}},
    // A table whose rows a looping tree holds is refused; a value the tree holds is left without
    // its bytes, as libpff leaves it, and the rest of the item is read.
    {"DataTreesListThemselves",
     [](QByteArray &b, const TLayout &l) {
         for (auto it = l.BlockEntries.cbegin(); it != l.BlockEntries.cend(); ++it) {
             const TBlock block{it.value(), qsizetype(U64(b, it.value() + 8)),
                                qFromLittleEndian<quint16>(b.constData() + it.value() + 16)};
             if ((it.key() & 2) && b[block.Offset] == 1) {
                 PutU64(b, block.Offset + 8, it.key());
                 FixBlockCrc(b, block);
             }
         }
     },
     {kReadFailed, kReadToTheEnd}},
    {"NodeParentsLoop", [](QByteArray &b, const TLayout &l) { SetParent(b, l, kIpmSubtree, kDeletedItems); }, {kRefused}},
};

class LumMapiPstOwnReaderDamageTest : public ::testing::TestWithParam<std::tuple<const char *, TOwnCase>>
{
};

} // namespace

TEST_P(LumMapiPstOwnReaderDamageTest, EndsInAnErrorNamingTheFile)
{
    const auto &[sample, damage] = GetParam();
    QByteArray bytes = LumTest::ReadFileBytes(LumTest::FixturePath(u"pst/"_s + QString::fromUtf8(sample)));
    const TLayout layout = ReadLayout(bytes);
    const QByteArray original = bytes;
    damage.Damage(bytes, layout);
    ASSERT_NE(bytes, original);

    QTemporaryDir dir;
    const QString path = dir.filePath(u"damaged.pst"_s);
    LumTest::WriteFileBytes(path, bytes);
    const auto result = ReadInChild(path, [](const QString &p) { return PstReading::OpenThroughOwnLayers(p); });
    ASSERT_TRUE(result);
    const auto &[outcome, text] = *result;
    EXPECT_NE(std::find(damage.Allowed.begin(), damage.Allowed.end(), outcome), damage.Allowed.end())
        << int(outcome) << ": " << text.toStdString();
    if (outcome != TOutcome::ReadToTheEnd) {
        EXPECT_TRUE(text.contains(path)) << text.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Samples, LumMapiPstOwnReaderDamageTest,
                         ::testing::Combine(::testing::ValuesIn(kSamples), ::testing::ValuesIn(kOwnCases)),
                         [](const auto &info) {
                             std::string name = std::get<0>(info.param);
                             name = name.substr(0, name.find('.'));
                             std::replace(name.begin(), name.end(), ' ', '_');
                             return name + "_" + std::get<1>(info.param).Name;
                         });
