/*
 * Checks the conversions between TDateTime, a count of days with the time as a fraction, and
 * QDateTime, file times, ISO 8601 and the fixed mail date forms. Expected moments are mostly
 * compared as text through Moment, while values made by Utc serve as input. Tests that depend on
 * the zone or the current time replace them with scoped objects, which must stay alive while the
 * conversions run. Conversions that produce a TDateTime give 0 for a moment out of range, those
 * that produce text give an empty string, and only reading ISO text raises an error.
 */
#include "uLumSubsDates.h"

#include "LumTestTimeZone.h"
#include "uLumErrors.h"

#include <QLocale>

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

using namespace Lum;
using namespace Qt::StringLiterals;
using LumTest::TScopedTimeZoneBias;

namespace {

// Builds its value with QDateTimeToDateTime, one of the functions under test.
// SavedFormCountsDaysFrom18991230 checks that function against literal numbers, so look there
// first when many tests fail together.
TDateTime Utc(int y, int m, int d, int h = 0, int n = 0, int s = 0, int ms = 0)
{
    return QDateTimeToDateTime(QDateTime(QDate(y, m, d), QTime(h, n, s, ms), Qt::UTC));
}

// Readable on failure: the moment a value stands for, or "invalid".
std::string Moment(TDateTime value)
{
    // Comparing moments as text to the millisecond hides the last-digit differences that shifted
    // day fractions can have.
    const QDateTime dt = DateTimeToQDateTime(value);
    return dt.isValid() ? dt.toString(Qt::ISODateWithMs).toStdString() : "invalid";
}

} // namespace

TEST(SubsDates, SavedFormCountsDaysFrom18991230)
{
    struct Row
    {
        TDateTime value;
        const char *moment;
    };
    // The whole part picks the day and the fraction the time: 0.379895833 of 86400 seconds is
    // 32823 seconds, or 09:07:03. For -1.25 the day is one before the base, 29 December, and the
    // 0.25 still adds six hours to its midnight.
    const Row rows[] = {
        {0, "1899-12-30T00:00:00.000Z"},
        {1.5, "1899-12-31T12:00:00.000Z"},
        {25569, "1970-01-01T00:00:00.000Z"},
        {42009.379895833335, "2015-01-05T09:07:03.000Z"},
        // Before the base day the fraction still counts the time of day forwards.
        {-1.25, "1899-12-29T06:00:00.000Z"},
        {-693593, "0001-01-01T00:00:00.000Z"},
        {2958465.5, "9999-12-31T12:00:00.000Z"},
    };
    for (const Row &row : rows) {
        EXPECT_EQ(Moment(row.value), row.moment) << row.value;
        const QDateTime dt = QDateTime::fromString(QString::fromLatin1(row.moment), Qt::ISODateWithMs);
        // The way back goes from text to value, so both directions are tied to the same literal
        // pairs.
        EXPECT_DOUBLE_EQ(QDateTimeToDateTime(dt), row.value) << row.moment;
    }
    // A negative value above -1 is another spelling of the base day; it reads, but is never written.
    EXPECT_EQ(Moment(-0.25), "1899-12-30T06:00:00.000Z");
}

TEST(SubsDates, MillisecondsSurviveTheRoundTripWithoutDrift)
{
    const QDateTime starts[] = {
        QDateTime(QDate(2015, 1, 5), QTime(9, 7, 3), Qt::UTC),
        QDateTime(QDate(9999, 12, 31), QTime(23, 59, 50), Qt::UTC),
        QDateTime(QDate(1899, 12, 29), QTime(23, 59, 50), Qt::UTC),
        QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC),
    };
    for (const QDateTime &start : starts) {
        // Steps through ten seconds of consecutive milliseconds. Near day 2958465 neighbouring
        // doubles lie about 0.04 ms apart, so a stored millisecond is rarely exact and reading
        // must round to the nearest one; cutting off would sometimes lose one. The starts at
        // 23:59:50 end at 23:59:59.999, still inside their day.
        for (int ms = 0; ms < 10000; ++ms) {
            const QDateTime dt = start.addMSecs(ms);
            const QDateTime back = DateTimeToQDateTime(QDateTimeToDateTime(dt));
            // ASSERT stops at the first wrong millisecond, as a systematic error would otherwise
            // print thousands of lines.
            ASSERT_EQ(back.toMSecsSinceEpoch(), dt.toMSecsSinceEpoch())
                << dt.toString(Qt::ISODateWithMs).toStdString();
            ASSERT_EQ(back.timeSpec(), Qt::UTC);
        }
    }
}

TEST(SubsDates, OtherZonesAreReadAsTheirUtcMoment)
{
    // 10:07:03 at 3600 seconds east of UTC is 09:07:03 UTC.
    const QDateTime east(QDate(2015, 1, 5), QTime(10, 7, 3), Qt::OffsetFromUTC, 3600);
    EXPECT_DOUBLE_EQ(QDateTimeToDateTime(east), Utc(2015, 1, 5, 9, 7, 3));
}

TEST(SubsDates, OutOfRangeValuesAreInvalidOrZero)
{
    // The first value is the midnight after 9999-12-31 and the second lies in the day before
    // 0001-01-01, so both are just past the limits. NaN and infinity must be caught before any
    // conversion to an integer, which would be undefined for them.
    const TDateTime bad[] = {2958466.0, -693594.5, 1e300, std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::infinity()};
    for (TDateTime value : bad) {
        EXPECT_FALSE(DateTimeToQDateTime(value).isValid()) << value;
        EXPECT_EQ(DateTimeToAsctime(value), QString()) << value;
        EXPECT_EQ(DateTimeToImapDate(value), QString()) << value;
        EXPECT_EQ(DateTimeToIso8601(value), QString()) << value;
    }
    // Zero is also the valid value of 1899-12-30 00:00, so a caller cannot tell that moment from a
    // failed conversion.
    EXPECT_EQ(QDateTimeToDateTime(QDateTime()), 0);
    EXPECT_EQ(QDateTimeToDateTime(QDateTime(QDate(10000, 1, 1), QTime(0, 0), Qt::UTC)), 0);
}

// The bias is in minutes and is what must be added to local time to reach GMT, so zones east of
// Greenwich are negative. With 300, 03:00 GMT becomes 22:00 of the day before.
struct ShiftRow
{
    const char *name;
    int bias;
    TDateTime gmt;
    TDateTime local;
};

// GoogleTest finds this overload through the type's namespace and prints the row's name instead of
// its raw bytes.
void PrintTo(const ShiftRow &row, std::ostream *os)
{
    *os << row.name;
}

class SubsDatesShift : public testing::TestWithParam<ShiftRow>
{
};

TEST_P(SubsDatesShift, MovesByTheBiasBothWays)
{
    const ShiftRow &row = GetParam();
    TScopedTimeZoneBias zone(row.bias);
    EXPECT_EQ(Moment(GmtDateTimeToLocalDateTime(row.gmt)), Moment(row.local));
    EXPECT_EQ(Moment(LocalDateTimeToGmtDateTime(row.local)), Moment(row.gmt));
    // Also compares the numbers themselves, since Moment would hide a value that came back in
    // another spelling of the same moment.
    EXPECT_DOUBLE_EQ(LocalDateTimeToGmtDateTime(GmtDateTimeToLocalDateTime(row.gmt)), row.gmt);
}

// Plain addition fails before the base day. 23:30 on 29 December is about -1.9792; adding 1/24
// gives -1.9375, which reads as 22:30, an hour back instead of forward. The right result is about
// 0.0208, or 00:30 on the 30th. The row names become part of the test names, so they must be
// unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Zones, SubsDatesShift,
    testing::Values(ShiftRow{"OneHourEast", -60, Utc(2015, 1, 5, 9, 7, 3, 5), Utc(2015, 1, 5, 10, 7, 3, 5)},
                    ShiftRow{"FiveHoursWest", 300, Utc(2015, 1, 5, 3, 0, 0), Utc(2015, 1, 4, 22, 0, 0)},
                    ShiftRow{"Utc", 0, Utc(2015, 7, 1, 12, 0, 0), Utc(2015, 7, 1, 12, 0, 0)},
                    ShiftRow{"HalfHourZone", -330, Utc(2015, 7, 1, 20, 0, 0), Utc(2015, 7, 2, 1, 30, 0)},
                    // Across the base day the shift must still go the right way.
                    ShiftRow{"AcrossBaseDay", -60, Utc(1899, 12, 29, 23, 30, 0), Utc(1899, 12, 30, 0, 30, 0)},
                    ShiftRow{"BeforeBaseDay", -120, Utc(1899, 12, 29, 6, 0, 0), Utc(1899, 12, 29, 8, 0, 0)}),
    [](const testing::TestParamInfo<ShiftRow> &info) { return std::string(info.param.name); });

TEST(SubsDates, ShiftGivesZeroWhenTheZoneCannotBeQueried)
{
    // An empty bias stands for a failed zone query. The shifts then give 0 and do not pass the
    // time on unshifted.
    TScopedTimeZoneBias zone(std::nullopt);
    EXPECT_EQ(GmtDateTimeToLocalDateTime(Utc(2015, 1, 5, 9, 7, 3)), 0);
    EXPECT_EQ(LocalDateTimeToGmtDateTime(Utc(2015, 1, 5, 9, 7, 3)), 0);
    EXPECT_EQ(FileTimeToDateTime(130649224231234567u), 0);
}

TEST(SubsDates, ShiftLeavingTheRangeGivesZero)
{
    // One hour east pushes 23:30 on the last day into year 10000, and in the other direction pulls
    // 00:30 on the first day to before year 1.
    TScopedTimeZoneBias zone(-60);
    EXPECT_EQ(GmtDateTimeToLocalDateTime(Utc(9999, 12, 31, 23, 30, 0)), 0);
    EXPECT_EQ(LocalDateTimeToGmtDateTime(Utc(1, 1, 1, 0, 30, 0)), 0);
}

TEST(SubsDates, FileTimesBecomeLocalTimeToTheMillisecond)
{
    struct Row
    {
        quint64 fileTime;
        int bias;
        const char *moment;
    };
    // File times count steps of 100 ns from 1601-01-01 UTC. The digits 1234567 at the end are
    // 0.1234567 s and give .123. The rest is cut off, not rounded: the last tick of 9999 ends in
    // .9999999 and rounding would carry it out of range. The "Z" comes from Moment; the values are
    // local times.
    const Row rows[] = {
        {130649224231234567u, -60, "2015-01-05T10:07:03.123Z"},
        {130649224231234567u, 300, "2015-01-05T04:07:03.123Z"},
        {130649224231234567u, 0, "2015-01-05T09:07:03.123Z"},
        {0, -60, "1601-01-01T01:00:00.000Z"},
        {2650467743999999999u, 0, "9999-12-31T23:59:59.999Z"},
        // Before the first file time, after the last date-time, and not a valid file time.
        {0, 300, "invalid"},
        {2650467743999999999u, -60, "invalid"},
        {0x8000000000000000u, 0, "invalid"},
        {0xFFFFFFFFFFFFFFFFu, 0, "invalid"},
    };
    for (const Row &row : rows) {
        TScopedTimeZoneBias zone(row.bias);
        const TDateTime value = FileTimeToDateTime(row.fileTime);
        // Failure is the value 0, which Moment would print as the base day, so these rows are
        // compared as numbers.
        if (std::string(row.moment) == "invalid")
            EXPECT_EQ(value, 0) << row.fileTime;
        else
            EXPECT_EQ(Moment(value), row.moment) << row.fileTime;
    }
}

TEST(SubsDates, FixedFormsUseEnglishNamesWhateverTheLocale)
{
    const QLocale saved;
    // German abbreviations differ, for example "Dez" for December, so a form that used the default
    // locale would fail here.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    TScopedTimeZoneBias zone(-60);
    const TDateTime monday = Utc(2015, 1, 5, 9, 7, 3);
    EXPECT_EQ(DateTimeToAsctime(monday), u"Mon Jan 05 09:07:03 2015"_s);
    EXPECT_EQ(DateTimeToImapDate(monday), u"05-Jan-2015"_s);
    // The bias adds the offset text but does not move the time: 09:07:03 stays as it is and gets
    // +0100.
    EXPECT_EQ(DateTimeToImapTime(monday), u"05-Jan-2015 09:07:03 +0100"_s);
    // The 999 milliseconds are dropped; rounding would turn the time into midnight of the next
    // day.
    EXPECT_EQ(DateTimeToAsctime(Utc(2015, 12, 27, 23, 59, 59, 999)), u"Sun Dec 27 23:59:59 2015"_s);
    EXPECT_EQ(DateTimeToAsctime(Utc(1, 1, 1)), u"Mon Jan 01 00:00:00 0001"_s);
    // The default locale is shared by the whole process, so it is put back. EXPECT does not leave
    // the function on failure, so this line is still reached.
    QLocale::setDefault(saved);
}

TEST(SubsDates, NamesOfEveryMonthAndDay)
{
    const char *months[]
        = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    for (int m = 1; m <= 12; ++m)
        EXPECT_EQ(DateTimeToImapDate(Utc(2015, m, 20)),
                  u"20-%1-2015"_s.arg(QLatin1StringView(months[m - 1])));
    // 4 January 2015 was a Sunday.
    const char *days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    // Adding 0 to 6 to the 4th walks through one week, so the index in the list is also the
    // distance from Sunday.
    for (int d = 0; d < 7; ++d)
        EXPECT_TRUE(DateTimeToAsctime(Utc(2015, 1, 4 + d)).startsWith(QLatin1StringView(days[d]) + u' '))
            << days[d];
}

TEST(SubsDates, ImapTimeEndsWithTheOffsetInForceNow)
{
    struct Row
    {
        std::optional<int> bias;
        const char *text;
    };
    // The sign is the reverse of the bias: 570 minutes are 9 hours 30 and give -0930. When the
    // zone cannot be queried the text ends with +0000, unlike the shifts, which give up and return
    // 0.
    const Row rows[] = {
        {-60, "05-Jan-2015 09:07:03 +0100"}, {300, "05-Jan-2015 09:07:03 -0500"},
        {0, "05-Jan-2015 09:07:03 +0000"},   {-330, "05-Jan-2015 09:07:03 +0530"},
        {570, "05-Jan-2015 09:07:03 -0930"}, {std::nullopt, "05-Jan-2015 09:07:03 +0000"},
    };
    for (const Row &row : rows) {
        TScopedTimeZoneBias zone(row.bias);
        EXPECT_EQ(DateTimeToImapTime(Utc(2015, 1, 5, 9, 7, 3)), QString::fromLatin1(row.text));
    }
}

TEST(SubsDates, Iso8601ReadsSchemaDateTimesAsGmt)
{
    struct Row
    {
        const char *text;
        const char *moment;
    };
    // An offset is subtracted to reach GMT, so 00:30 at +14:00 falls on the day before, and text
    // without a zone counts as GMT. Fractions round to the nearest millisecond: .1235 becomes
    // .124, and .9996 carries on through the seconds into the next year. 24:00:00 is the next
    // midnight.
    const Row rows[] = {
        {"2015-01-05T09:07:03Z", "2015-01-05T09:07:03.000Z"},
        {"2015-01-05T09:07:03", "2015-01-05T09:07:03.000Z"},
        {"2015-01-05T09:07:03.5+01:00", "2015-01-05T08:07:03.500Z"},
        {"2015-01-05T23:30:00-05:00", "2015-01-06T04:30:00.000Z"},
        {"2015-01-05T00:30:00+14:00", "2015-01-04T10:30:00.000Z"},
        {"2015-01-05T09:07:03-00:00", "2015-01-05T09:07:03.000Z"},
        {"2015-01-05T09:07:03.1235Z", "2015-01-05T09:07:03.124Z"},
        {"2015-01-05T09:07:03.12Z", "2015-01-05T09:07:03.120Z"},
        {"2015-12-31T23:59:59.9996Z", "2016-01-01T00:00:00.000Z"},
        {"2015-01-05T24:00:00Z", "2015-01-06T00:00:00.000Z"},
        {"2016-02-29T12:00:00Z", "2016-02-29T12:00:00.000Z"},
        {" 2015-01-05T09:07:03Z\n", "2015-01-05T09:07:03.000Z"},
        {"0001-01-01T00:00:00Z", "0001-01-01T00:00:00.000Z"},
    };
    for (const Row &row : rows)
        EXPECT_EQ(Moment(DateTimeFromIso8601(QString::fromLatin1(row.text))), row.moment) << row.text;
}

TEST(SubsDates, Iso8601RaisesOnMalformedText)
{
    // 24 is accepted as an hour only when minutes, seconds and fraction are zero, and offsets end
    // at 14:00. The last two rows are well formed, but their GMT moments fall before year 1 and
    // after year 9999, so the range has to be checked after the offset is applied.
    const char *bad[] = {
        "",
        "yesterday",
        "2015-01-05",
        "2015-01-05 09:07:03Z",
        "2015-01-05T09:07Z",
        "2015-1-5T09:07:03Z",
        "2015-13-05T09:07:03Z",
        "2015-02-29T09:07:03Z",
        "2015-01-05T25:00:00Z",
        "2015-01-05T24:00:01Z",
        "2015-01-05T24:00:00.5Z",
        "2015-01-05T09:60:00Z",
        "2015-01-05T09:07:60Z",
        "2015-01-05T09:07:03.Z",
        "2015-01-05T09:07:03+0100",
        "2015-01-05T09:07:03+15:00",
        "2015-01-05T09:07:03+01:60",
        "2015-01-05T09:07:03z",
        "0000-01-01T00:00:00Z",
        "10000-01-01T00:00:00Z",
        "0001-01-01T00:30:00+01:00",
        "9999-12-31T23:30:00-01:00",
    };
    for (const char *text : bad)
        EXPECT_THROW(DateTimeFromIso8601(QString::fromLatin1(text)), EConvertError) << text;
    // Digits of other scripts are not schema digits.
    EXPECT_THROW(DateTimeFromIso8601(u"\u0662\u0660\u0661\u0665-01-05T09:07:03Z"_s), EConvertError);
}

TEST(SubsDates, Iso8601WritesUtcWithMillisecondsAndReadsItBack)
{
    EXPECT_EQ(DateTimeToIso8601(Utc(2015, 1, 5, 9, 7, 3)), u"2015-01-05T09:07:03.000Z"_s);
    EXPECT_EQ(DateTimeToIso8601(Utc(2015, 1, 5, 9, 7, 3, 45)), u"2015-01-05T09:07:03.045Z"_s);
    // Zero is written as the base day and not as an empty string, although other functions return
    // 0 for failure.
    EXPECT_EQ(DateTimeToIso8601(0), u"1899-12-30T00:00:00.000Z"_s);
    // Takes both ends of the range and a time before the base day, where the sign of the fraction
    // is easiest to get wrong.
    const TDateTime values[] = {Utc(2015, 1, 5, 9, 7, 3, 999), Utc(1, 1, 1),
                                Utc(9999, 12, 31, 23, 59, 59, 999), Utc(1899, 12, 29, 6, 0, 0, 1)};
    for (TDateTime value : values)
        EXPECT_DOUBLE_EQ(DateTimeFromIso8601(DateTimeToIso8601(value)), value) << Moment(value);
}

TEST(SubsDates, NowAndTodayFollowTheClockAndTheZone)
{
    // 2015-01-05 23:30 UTC is already the 6th one hour east of UTC.
    LumTest::TScopedClock clock(QDateTime(QDate(2015, 1, 5), QTime(23, 30), Qt::UTC));
    // Must be set together with the clock: the local functions combine both, and either one left
    // real would make the result depend on the machine.
    LumTest::TScopedTimeZoneBias east(-60);
    EXPECT_EQ(DateTimeToQDateTime(NowGmt()), QDateTime(QDate(2015, 1, 5), QTime(23, 30), Qt::UTC));
    // DateTimeToQDateTime labels its result as UTC whatever the value means, so the local time is
    // also compared with a UTC object.
    EXPECT_EQ(DateTimeToQDateTime(NowLocal()), QDateTime(QDate(2015, 1, 6), QTime(0, 30), Qt::UTC));
    // The day is cut after the shift to local time. Cutting first would give the 5th, or 01:00
    // instead of midnight.
    EXPECT_EQ(DateTimeToQDateTime(TodayLocal()), QDateTime(QDate(2015, 1, 6), QTime(0, 0), Qt::UTC));
}
