/*
 * Checks a reader that splits a seekable stream into lines through a buffer of chosen size and
 * keeps the offset of the next unread byte. CR, LF and CR LF each end a line, wherever a refill
 * happens to cut the data. Table cases cover the splitting, and single tests cover the end-of-data
 * flag, jumps to another offset, raw reads and offsets beyond 32 bits. Reader and stream share one
 * position, so moving the stream from outside also moves the reader.
 */
#include "uStreamLineReader.h"

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Lum;
using namespace Qt::StringLiterals;

namespace {

// `lines` and `positions` run in parallel: entry i of `positions` is the offset just after line i
// and its break.
struct TLineCase
{
    const char *name;
    QByteArray input;
    qint64 bufferSize;
    // Each ReadLine until False: the line, and Position after it.
    QList<QByteArray> lines;
    QList<qint64> positions;
};

void PrintTo(const TLineCase &c, std::ostream *os)
{
    *os << c.name;
}

class LineReaderCases : public ::testing::TestWithParam<TLineCase>
{
};

TEST_P(LineReaderCases, GivesEachLineWithTheOffsetOfTheNext)
{
    const TLineCase &c = GetParam();
    // QBuffer works on this array through a pointer, so it needs a modifiable copy that outlives
    // the stream.
    QByteArray data = c.input;
    QBuffer stream(&data);
    ASSERT_TRUE(stream.open(QIODevice::ReadOnly));
    TStreamLineReader reader(stream, c.bufferSize);
    QList<QByteArray> lines;
    QList<qint64> positions;
    QByteArray line;
    while (reader.ReadLine(line)) {
        lines << line;
        positions << reader.Position();
        // Stops a reader that never returns false from looping forever; no case has more than four
        // lines.
        ASSERT_LT(lines.size(), 100) << "no end";
    }
    EXPECT_TRUE(line.isEmpty());
    EXPECT_TRUE(reader.EoF());
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(positions, c.positions);
}

// Longer than two full buffers of 100000, so the line must be put together from three refills.
// With CR LF the next line starts at 250003.
const QByteArray kLong = QByteArray(250001, 'x');

// In "CrLfSplitByARefill" the first refill is "ab\r" and the LF arrives with the next one. It must
// still belong to the same break, giving offset 4 and no empty line in between.
INSTANTIATE_TEST_SUITE_P(
    Lines, LineReaderCases,
    ::testing::Values(
        TLineCase{"MixedBreaks", "a\r\nb\n", 100000, {"a", "b"}, {3, 5}},
        TLineCase{"NoFinalBreak", "abc", 100000, {"abc"}, {3}},
        TLineCase{"CrAloneAndLfCrIsTwoBreaks", "a\rb\n\rc", 100000, {"a", "b", "", "c"}, {2, 4, 5, 6}},
        TLineCase{"CrLfSplitByARefill", "ab\r\ncd\r\n", 3, {"ab", "cd"}, {4, 8}},
        TLineCase{"CrAtTheVeryEnd", "ab\r", 3, {"ab"}, {3}},
        TLineCase{"EmptyLines", "\n\n", 1, {"", ""}, {1, 2}},
        TLineCase{"NulIsAByteOfTheLine", QByteArray("a\0b\nc\n", 6), 2, {QByteArray("a\0b", 3), "c"}, {4, 6}},
        TLineCase{"LineLongerThanTheBuffer", kLong + "\r\nz", 100000, {kLong, "z"}, {250003, 250004}},
        TLineCase{"Empty", "", 100000, {}, {}}),
    [](const ::testing::TestParamInfo<TLineCase> &info) { return std::string(info.param.name); });

TEST(LineReader, EndOfDataShowsOnlyAfterAReadMetIt)
{
    QByteArray data = "a\r\nb\n";
    QBuffer stream(&data);
    ASSERT_TRUE(stream.open(QIODevice::ReadOnly));
    TStreamLineReader reader(stream);
    EXPECT_FALSE(reader.EoF());
    QByteArray line;
    EXPECT_TRUE(reader.ReadLine(line));
    EXPECT_TRUE(reader.ReadLine(line));
    EXPECT_EQ(line, "b");
    // All five bytes are consumed, but no read has come up empty yet. A stream with no data,
    // below, reports its end from the start.
    EXPECT_FALSE(reader.EoF());
    EXPECT_FALSE(reader.ReadLine(line));
    EXPECT_TRUE(reader.EoF());

    QByteArray empty;
    QBuffer none(&empty);
    ASSERT_TRUE(none.open(QIODevice::ReadOnly));
    TStreamLineReader onEmpty(none);
    EXPECT_TRUE(onEmpty.EoF());
    EXPECT_FALSE(onEmpty.ReadLine(line));
    EXPECT_TRUE(line.isEmpty());
}

TEST(LineReader, SetPositionRestartsAnywhereAlsoAtTheBufferEndAndAfterOthersMovedTheStream)
{
    QByteArray data = "one\ntwo\nthree\nfour\n";
    QBuffer stream(&data);
    ASSERT_TRUE(stream.open(QIODevice::ReadOnly));
    // Eight bytes hold exactly "one\ntwo\n", so the second line ends right at the buffer's edge.
    TStreamLineReader reader(stream, 8);
    QByteArray line;
    ASSERT_TRUE(reader.ReadLine(line));
    const qint64 second = reader.Position();
    EXPECT_EQ(second, 4);
    ASSERT_TRUE(reader.ReadLine(line));
    EXPECT_EQ(reader.Position(), 8) << "at the end of the first refill";
    reader.SetPosition(8);
    ASSERT_TRUE(reader.ReadLine(line));
    EXPECT_EQ(line, "three");
    reader.SetPosition(second);
    ASSERT_TRUE(reader.ReadLine(line));
    EXPECT_EQ(line, "two");
    // "four" starts at 14, so 15 lies inside it: any offset is accepted, not just line starts.
    reader.SetPosition(15);
    ASSERT_TRUE(reader.ReadLine(line));
    EXPECT_EQ(line, "our");
    // Someone else moved the stream: the buffer is not trusted any more.
    stream.seek(0);
    ASSERT_TRUE(reader.ReadLine(line));
    EXPECT_EQ(line, "one");

    QByteArray got;
    qint64 count = 0;
    reader.SetPosition(4);
    EXPECT_TRUE(reader.ReadBuffer(9, got, count));
    EXPECT_EQ(got, "two\nthree");
    EXPECT_EQ(reader.Position(), 13);
    // Of 19 bytes 6 remain after offset 13. A short read returns false but still delivers them.
    EXPECT_FALSE(reader.ReadBuffer(100, got, count));
    EXPECT_EQ(count, 6);
    EXPECT_EQ(got, "\nfour\n");
}

// A sparse file: the line lies past 4 GiB without 4 GiB being written.
TEST(LineReader, PositionsPastFourGibibytes)
{
    QTemporaryDir dir;
    QFile file(dir.filePath(u"big"_s));
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    // The cast comes before the shift because shifting a 32-bit int by 32 is undefined.
    const qint64 far = (qint64(1) << 32) + 12345;
    ASSERT_TRUE(file.seek(far));
    ASSERT_EQ(file.write("far line\nlast"), 13);
    file.close();
    // Unbuffered keeps QFile from adding a read buffer of its own beneath the reader's.
    ASSERT_TRUE(file.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
    TStreamLineReader reader(file);
    reader.SetPosition(far);
    QByteArray line;
    ASSERT_TRUE(reader.ReadLine(line));
    EXPECT_EQ(line, "far line");
    EXPECT_EQ(reader.Position(), far + 9);
    ASSERT_TRUE(reader.ReadLine(line));
    EXPECT_EQ(line, "last");
    // The last line has no break, so reading it already ran into the end of the data.
    EXPECT_TRUE(reader.EoF());
}

} // namespace
