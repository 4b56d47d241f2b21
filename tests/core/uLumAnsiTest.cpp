/*
 * Checks the conversion between ANSI bytes and QString in both directions: lossless for all 256
 * byte values, Windows-1252 for the upper half, and "?" for whatever has no byte.
 */
#include "uLumAnsi.h"

#include <gtest/gtest.h>

using namespace Lum;
using namespace Qt::StringLiterals;

TEST(LumAnsi, EveryByteComesBackUnchanged)
{
    QByteArray all;
    for (int b = 0; b < 256; ++b)
        all.append(static_cast<char>(b));
    const QString text = FromAnsi(all);
    ASSERT_EQ(text.size(), 256);
    EXPECT_EQ(ToAnsi(text), all);
}

TEST(LumAnsi, UpperHalfIsWindows1252)
{
    EXPECT_EQ(FromAnsi(QByteArray("\x80\x8A\x8C\x93\x94\x99\x9F\xA0\xE9\xFF")),
              u"\u20ac\u0160\u0152\u201c\u201d\u2122\u0178\u00a0\u00e9\u00ff"_s);
    EXPECT_EQ(FromAnsi(QByteArray("\x81\x8D\x8F\x90\x9D")), u"\u0081\u008d\u008f\u0090\u009d"_s);
    EXPECT_EQ(ToAnsi(u"\u20ac \u017e \u2014"_s), QByteArray("\x80 \x9E \x97"));
}

TEST(LumAnsi, CharactersOutsideBecomeQuestionMarks)
{
    EXPECT_EQ(ToAnsi(u"\u65e5\u672c"_s), QByteArray("??"));
    EXPECT_EQ(ToAnsi(u"a\U0001F600b"_s), QByteArray("a?b"));
    // U+0080 has no byte of its own: byte 0x80 already stands for the euro sign.
    EXPECT_EQ(ToAnsi(u"\u0100\u0080"_s), QByteArray("??"));
}
