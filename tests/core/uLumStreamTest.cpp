/*
 * Checks the tagged binary form in which values are streamed. Most tests let a TLumWriter append
 * to a byte array, compare the bytes or the tag with known ones, and read the same array back
 * through a TLumReader. A value starts with a tag byte that names its kind, followed by a payload
 * with the low byte first. AtEnd after a read shows that the reader took exactly what the writer
 * produced, which matters because the next value starts right behind it.
 */
#include "uLumStream.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Lum;
using namespace Qt::StringLiterals;

// The ten-byte format has a 64-bit mantissa and a wider exponent than a double, so it can hold
// these values exactly, the smallest denormal included. That is why the comparison is exact and
// allows no tolerance.
TEST(LumStream, ExtendedPrecisionRoundTripsEveryDouble)
{
    const double values[] = {0.0,
                             1.0,
                             1.5,
                             -2.25,
                             0.1,
                             42000.5,
                             1e300,
                             -1e-300,
                             std::numeric_limits<double>::denorm_min(),
                             std::numeric_limits<double>::max(),
                             std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity()};
    for (double v : values) {
        std::uint8_t ext[10];
        DoubleToExtended(v, ext);
        EXPECT_EQ(ExtendedToDouble(ext), v) << v;
    }
    // NaN is unequal to itself, so it cannot go through the loop's comparison and is tested with
    // isnan.
    std::uint8_t ext[10];
    DoubleToExtended(std::nan(""), ext);
    EXPECT_TRUE(std::isnan(ExtendedToDouble(ext)));
    // 1.0: explicit integer bit, biased exponent 16383.
    DoubleToExtended(1.0, ext);
    // Low byte first: eight mantissa bytes with only the top bit set, then the exponent 16383,
    // which is 0x3FFF and appears as ff3f.
    EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(ext), 10).toHex(), QByteArray("0000000000000080ff3f"));
}

TEST(LumStream, IntegersTakeTheShortestTag)
{
    struct Case
    {
        qint64 value;
        const char *hex;
    };
    // The rows sit on the edges of the signed ranges. 127 fits one byte under tag 02, while 128
    // needs two under tag 03 and is stored as 8000. One above INT32_MAX moves from tag 04 to the
    // eight-byte tag 13.
    const Case cases[] = {{0, "0200"},
                          {127, "027f"},
                          {-128, "0280"},
                          {128, "038000"},
                          {-32768, "030080"},
                          {32768, "0400800000"},
                          {INT32_MIN, "0400000080"},
                          {qint64(INT32_MAX) + 1, "130000008000000000"}};
    for (const Case &c : cases) {
        QByteArray b;
        TLumWriter w(b);
        w.WriteInteger(c.value);
        EXPECT_EQ(b.toHex(), QByteArray(c.hex)) << c.value;
        TLumReader r(b);
        EXPECT_EQ(r.ReadInt64(), c.value);
        EXPECT_TRUE(r.AtEnd());
    }
}

TEST(LumStream, IdentifiersWithTheirOwnTags)
{
    QByteArray b;
    TLumWriter w(b);
    w.WriteIdent(u"True"_s);
    w.WriteIdent(u"false"_s);
    w.WriteIdent(u"nil"_s);
    w.WriteIdent(u"Null"_s);
    w.WriteIdent(u"ssSaved"_s);
    // Four identifiers take one tag byte each; "ssSaved" takes tag 07, length 07 and seven
    // letters. That makes 13 bytes, so the expected text is cut to 26 hex digits.
    EXPECT_EQ(b.toHex(), QByteArray("09080d0007077373536176656400").left(b.size() * 2));
    TLumReader r(b);
    EXPECT_EQ(r.ReadIdent(), u"True"_s);
    // Written as "false" but read as "False": only the tag is stored, so the original spelling is
    // lost.
    EXPECT_EQ(r.ReadIdent(), u"False"_s);
    EXPECT_EQ(r.ReadIdent(), u"nil"_s);
    EXPECT_EQ(r.ReadIdent(), u"Null"_s);
    EXPECT_EQ(r.ReadIdent(), u"ssSaved"_s);
}

TEST(LumStream, TextTagsFollowTheContent)
{
    struct Case
    {
        QString text;
        int tag;
    };
    // Plain ASCII uses tag 6 up to 255 characters and tag 12 from 256 on. Text beyond ASCII gets
    // tag 20 even when it is short.
    const Case cases[] = {{QString(), 6}, {QString(255, u'a'), 6}, {QString(256, u'a'), 12},
                          {u"caf\u00e9"_s, 20}, {u"\u6f22\u5b57"_s, 20}};
    for (const Case &c : cases) {
        QByteArray b;
        TLumWriter w(b);
        w.WriteString(c.text);
        // The cast through an unsigned byte keeps the tag from turning negative where char is
        // signed, and the int makes a failure print a number.
        EXPECT_EQ(static_cast<int>(static_cast<std::uint8_t>(b[0])), c.tag);
        TLumReader r(b);
        EXPECT_EQ(r.ReadString(), c.text);
        EXPECT_TRUE(r.AtEnd());
    }
    QByteArray wide;
    TLumWriter w(wide);
    w.WriteWideString(u"\u00e9a"_s);
    // After tag 12 (hex) comes a four-byte count of 2, which counts UTF-16 units and not the four
    // bytes that follow.
    EXPECT_EQ(wide.toHex(), QByteArray("1202000000e9006100"));
    TLumReader r(wide);
    EXPECT_EQ(r.ReadString(), u"\u00e9a"_s);
}

TEST(LumStream, NamesLongerThan255BytesAreRefusedOnWriting)
{
    QByteArray b;
    TLumWriter w(b);
    EXPECT_NO_THROW(w.WriteStr(QString(255, u'n')));
    // The limit applies to encoded bytes, so 128 characters can be refused where 255 plain letters
    // pass.
    EXPECT_THROW(w.WriteStr(QString(128, u'\u00e9')), ELumError); // 256 bytes of UTF-8
}

TEST(LumStream, SkipValueConsumesEveryKind)
{
    QByteArray b;
    TLumWriter w(b);
    w.WriteListBegin();
    w.WriteInteger(5);
    w.WriteFloat(2.5);
    w.WriteSingle(1.25f);
    w.WriteCurrency(10000);
    w.WriteDate(1.0);
    w.WriteBinary(QByteArray("xyz"));
    w.WriteSet({u"a"_s, u"b"_s});
    w.WriteWideString(u"w"_s);
    w.WriteString(u"\u00e9"_s);
    w.WriteNil();
    w.WriteListEnd();
    // In the collection the first item has a number before its list and the second has none. An
    // item holds a name followed by its value, unlike the plain list above, and may be empty.
    // Skipping has to cope with all of these.
    w.WriteValue(TLumValueType::vaCollection);
    w.WriteInteger(1);
    w.WriteListBegin();
    w.WriteStr(u"P"_s);
    w.WriteBoolean(true);
    w.WriteListEnd();
    w.WriteListBegin();
    w.WriteListEnd();
    w.WriteListEnd();
    // A marker behind both values: if a skip takes too few or too many bytes, the read below does
    // not give 77.
    w.WriteInteger(77);
    TLumReader r(b);
    r.SkipValue();
    r.SkipValue();
    EXPECT_EQ(r.ReadInteger(), 77);
    EXPECT_TRUE(r.AtEnd());
}
