/*
 * Checks the enum name helpers and the ordinal-based set. Names, counts and ordinals are written
 * out as literals, so adding or moving a member of a tested enum can fail here. The set tests then
 * combine two sets and count the members left.
 */
#include "uLumTypes.h"

#include <gtest/gtest.h>

using namespace Lum;
using namespace Qt::StringLiterals;

TEST(LumEnum, NamesFollowDeclarationOrder)
{
    EXPECT_EQ(EnumCount<TSaveStatus>(), 7);
    EXPECT_EQ(EnumToName(TSaveStatus::ssSaved), u"ssSaved"_s);
    EXPECT_EQ(EnumToName(TSaveStatus::ssOther), u"ssOther"_s);
    EXPECT_EQ(EnumCount<TSourceTargetItem>(), 103);
    EXPECT_EQ(EnumToName(TSourceTargetItem::stiFTPFileOperation), u"stiFTPFileOperation"_s);
    // Ordinals start at 0, so the last of 103 members is 102.
    EXPECT_EQ(Ord(TSourceTargetItem::stiFTPFileOperation), 102);
    EXPECT_EQ(EnumCount<TFileFormat>(), 31);
    EXPECT_EQ(Ord(TFileFormat::ffNone), 30);
    EXPECT_EQ(EnumCount<TColumnField>(), 31);
    EXPECT_EQ(EnumCount<TSFFilenamePart>(), 21);
    EXPECT_EQ(EnumToName(TRunningStatus::reInitializingFolders), u"reInitializingFolders"_s);
}

TEST(LumEnum, OutOfRangeValuesHaveNoName)
{
    // With seven members the valid ordinals are 0 to 6; 7 and -1 are the nearest values outside.
    EXPECT_TRUE(EnumToName(EnumFromOrd<TSaveStatus>(7)).isEmpty());
    EXPECT_TRUE(EnumToName(EnumFromOrd<TSaveStatus>(-1)).isEmpty());
}

TEST(LumEnum, NameLookupIgnoresAsciiCaseAndGivesMinusOneForUnknown)
{
    EXPECT_EQ(EnumFromName<TSaveStatus>(u"SSRENAMED"), TSaveStatus::ssRenamed);
    EXPECT_EQ(EnumOrdinalFromName<TSaveStatus>(u"ssNothing"), -1);
    EXPECT_EQ(EnumOrdinalFromName<TSaveStatus>(u""), -1);
}

TEST(LumEnum, SetsHoldMembersByOrdinal)
{
    auto s = TLumSet<TSourceTargetItem>::Range(TSourceTargetItem::stiMailTarBatchBook,
                                               TSourceTargetItem::stiMailTarSolve360);
    EXPECT_EQ(s.Count(), 11);
    EXPECT_TRUE(s.Contains(TSourceTargetItem::stiMailTarZoho));
    EXPECT_FALSE(s.Contains(TSourceTargetItem::stiMailTarDB));
    EXPECT_FALSE(s.Contains(EnumFromOrd<TSourceTargetItem>(500)));
    TLumSet<TSourceTargetItem> t{TSourceTargetItem::stiJob, TSourceTargetItem::stiMailTarZoho};
    // Only stiMailTarZoho is in both sets, so of 11 members the difference keeps 10 and the union
    // has 11 + 2 - 1 = 12.
    EXPECT_EQ((s * t).Count(), 1);
    EXPECT_EQ((s - t).Count(), 10);
    EXPECT_EQ((s + t).Count(), 12);
}
