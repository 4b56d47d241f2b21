/*
 * Checks the bias, the minutes to add to local time to reach UTC, as read from the system and as
 * supplied by a replaceable service.
 */
#include "LumTimeZone.h"

#include "LumTestTimeZone.h"

#include <gtest/gtest.h>

using namespace LumPlatform;

TEST(LumTimeZone, SystemBiasFollowsTheTZVariable)
{
    struct Row
    {
        const char *tz;
        int bias;
    };
    // In the last row, five hours west give 300, and the daylight hour lowers that to 240.
    const Row rows[] = {
        {"UTC", 0},
        {"Etc/GMT-1", -60}, // one hour east (the Etc names count the other way)
        {"Etc/GMT+5", 300},
        {"Asia/Kolkata", -330},
        // Daylight saving all year round: the bias in force includes it.
        {"EST5EDT,0/0,J365/25", 240},
    };
    for (const Row &row : rows) {
        LumTest::TScopedTZ tz(row.tz);
        EXPECT_EQ(SystemTimeZoneBias(), std::optional<int>(row.bias)) << row.tz;
        EXPECT_EQ(CurrentTimeZoneBias(), std::optional<int>(row.bias)) << row.tz;
    }
}

TEST(LumTimeZone, AFixedServiceWinsUntilTheSystemOneIsPutBack)
{
    LumTest::TScopedTZ tz("Etc/GMT+5");
    {
        LumTest::TScopedTimeZoneBias fixed(-60);
        EXPECT_EQ(CurrentTimeZoneBias(), std::optional<int>(-60));
        // A service without an answer is passed on as it is, with no fallback to the system's 300.
        SetTimeZoneBiasService([] { return std::optional<int>(); });
        EXPECT_EQ(CurrentTimeZoneBias(), std::nullopt);
    }
    EXPECT_EQ(CurrentTimeZoneBias(), std::optional<int>(300));
}
