/*
 * Tests which messages a filter lets through, in its two forms: as a search text for an IMAP
 * server and as a local check on sender, recipients, subject and date. The clock and the time zone
 * are fixed, so criteria such as "last week" give dates that can be written down as literals.
 * Table tests cover each form alone; then both run over the same ten messages on a real server and
 * must agree, except for one difference in the upper date bound that has a test of its own. The
 * remaining tests cover the saved form, the position range, the resume point, the random sample
 * and the message list.
 */
#include "uLumFilters.h"

#include "LumDovecot.h"
#include "LumTestTimeZone.h"
#include "uLumPersistent.h"
#include "uLumStream.h"

#include <QLocale>

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <ostream>
#include <set>

using namespace Lum;
using namespace Qt::StringLiterals;

namespace {

// Without a time the value is midnight at the start of the day, which is also the form of the
// default dates.
TDateTime Day(int y, int m, int d, int h = 0, int min = 0)
{
    return QDateTimeToDateTime(QDateTime(QDate(y, m, d), QTime(h, min), Qt::UTC));
}

// Every test runs on 15 March 2024, noon, at UTC.
class FiltersTest : public testing::Test
{
protected:
    LumTest::TScopedClock m_clock{QDateTime(QDate(2024, 3, 15), QTime(12, 0), Qt::UTC)};
    // With a bias of 0, local time equals UTC, so values made by Day can be compared directly with
    // dates the filter derives from the clock.
    LumTest::TScopedTimeZoneBias m_zone{0};
};

// The saved entry names of a property list, in the order written.
QStringList SavedNames(const QByteArray &bytes)
{
    TLumReader reader(bytes);
    QStringList names;
    // The list start has to be read before the entries; after it, names and values alternate until
    // the end mark.
    reader.ReadListBegin();
    while (!reader.EndOfList()) {
        names << reader.ReadStr();
        // The value must be consumed even though it is not used, or the next ReadStr would start
        // in the middle of it. Skipping works for any type, so this helper needs no change when a
        // field is added.
        reader.SkipValue();
    }
    return names;
}

// Gives the fields values that stand out from the defaults, so one that is lost on saving, copying
// or clearing shows up in a comparison. A new saved field should be set here as well.
// AlreadyFiltered and the random list are left out because they are not saved; tests that need
// them set them on their own.
void SetEveryField(TLumFilterOptions &f)
{
    f.Mail.DateAfter = Day(2024, 1, 2, 8, 30);
    f.Mail.DateBefore = Day(2024, 2, 3);
    f.Mail.From = u"alice"_s;
    f.Mail.NotReadFlag = true;
    f.Mail.ReceivedAfter = true;
    f.Mail.ReceivedBefore = true;
    f.Mail.SentAge = TFiltersSentAge::fsaLastWeek;
    f.Mail.Subject = u"report"_s;
    f.Mail.Tos = u"bob"_s;
    f.Mail.Enabled = true;
    f.Mail.GmailSearch = u"has:attachment"_s;
    f.Mail.UseGmailSyntax = true;
    f.Range.CountFromEnd = true;
    f.Range.Enabled = true;
    f.Range.Start = 7;
    // Zero is a real setting here while the default is 1, so a zero dropped on saving would come
    // back as 1 and be noticed.
    f.Range.Range = 0;
    f.Resume.Enabled = true;
    f.Resume.Start = 42;
    f.Sampling.Enabled = true;
    f.Sampling.SampleSize = 12;
}

// ---------------------------------------------------------------------------------------------
// Defaults, saved form, copies

TEST_F(FiltersTest, DefaultsAreTodayAndClearKeepsTheGmailSearch)
{
    TLumFilterOptions f;
    // The default dates are today at midnight; the noon of the fixed clock is cut off.
    EXPECT_EQ(f.Mail.DateAfter, Day(2024, 3, 15));
    EXPECT_EQ(f.Mail.DateBefore, Day(2024, 3, 15));
    EXPECT_EQ(f.Mail.SentAge, TFiltersSentAge::fsaDate);
    EXPECT_FALSE(f.Mail.Enabled);
    EXPECT_TRUE(f.Mail.GmailSearch.isEmpty());
    EXPECT_FALSE(f.Mail.UseGmailSyntax);
    EXPECT_EQ(f.Range.Start, 1);
    EXPECT_EQ(f.Range.Range, 1);
    EXPECT_EQ(f.Resume.Start, 0);
    EXPECT_EQ(f.Sampling.SampleSize, 1);
    EXPECT_FALSE(f.AlreadyFiltered);

    SetEveryField(f);
    f.AlreadyFiltered = true;
    // A sample of 12 from 50 messages is really drawn, so there is a list for Clear to remove.
    ASSERT_TRUE(f.Sampling.InitializeRandomList(50));
    f.Clear();
    // Apart from the two Gmail fields this object has only defaults. Equality therefore says that
    // Clear resets the other saved fields and keeps exactly these two.
    TLumFilterOptions fresh;
    fresh.Mail.GmailSearch = u"has:attachment"_s;
    fresh.Mail.UseGmailSyntax = true;
    EXPECT_TRUE(EqualPersistent(f, fresh));
    // Neither this flag nor the random list is among the saved keys, so the comparison above
    // cannot see them and they are checked one by one.
    EXPECT_FALSE(f.AlreadyFiltered);
    EXPECT_TRUE(f.Sampling.RandomList().isEmpty());
}

TEST(FiltersZoneTest, TodayIsTheLocalDate)
{
    // 23:30 UTC is already the next day one hour east of UTC.
    LumTest::TScopedClock clock(QDateTime(QDate(2024, 3, 15), QTime(23, 30), Qt::UTC));
    // The bias is the number of minutes to add to local time to reach UTC, so it is negative to
    // the east. 23:30 UTC is 00:30 on 16 March here.
    LumTest::TScopedTimeZoneBias east(-60);
    TLumFilterMailOptions mail;
    EXPECT_EQ(mail.DateAfter, Day(2024, 3, 16));
    mail.Enabled = true;
    mail.ReceivedAfter = true;
    mail.SentAge = TFiltersSentAge::fsaYesterday;
    // Yesterday is counted from the local date: 16 March less one day is the 15th. Counting from
    // the UTC date would give the 14th.
    EXPECT_EQ(mail.BuildImapSearch(), u"SENTSINCE \"15-Mar-2024\""_s);
}

TEST_F(FiltersTest, SavedFormHoldsEveryKeyInOrderAndReadsBack)
{
    TLumFilterOptions f;
    SetEveryField(f);
    const QByteArray bytes = PersistentToBytes(f);
    // The names and their order are the stored format. Renaming a key would keep settings saved
    // earlier from being found again, so this list should change only on purpose.
    EXPECT_EQ(SavedNames(bytes),
              QStringList({u"Mail.DateAfter"_s,     u"Mail.DateBefore"_s,    u"Mail.From"_s,
                           u"Mail.NotReadFlag"_s,   u"Mail.ReceivedAfter"_s, u"Mail.ReceivedBefore"_s,
                           u"Mail.SentAge"_s,       u"Mail.Subject"_s,       u"Mail.Tos"_s,
                           u"Mail.Enabled"_s,       u"Mail.GmailSearch"_s,   u"Mail.UseGmailSyntax"_s,
                           u"Range.CountFromEnd"_s, u"Range.Enabled"_s,      u"Range.Start"_s,
                           u"Range.Range"_s,        u"Resume.Enabled"_s,     u"Resume.Start"_s,
                           u"Sampling.Enabled"_s,   u"Sampling.SampleSize"_s}));
    // The enum is stored by its name and not by its number, so renaming the member changes the
    // saved form.
    EXPECT_TRUE(bytes.contains("fsaLastWeek"));

    TLumFilterOptions back;
    PersistentFromBytes(bytes, back);
    EXPECT_TRUE(EqualPersistent(f, back));
    EXPECT_EQ(back.Mail.DateAfter, Day(2024, 1, 2, 8, 30));
    EXPECT_EQ(back.Range.Range, 0);
    // The loaded object also behaves like the saved one: with Enabled and UseGmailSyntax both
    // true, only the Gmail text is used.
    EXPECT_EQ(back.Mail.BuildImapSearch(), u"X-GM-RAW \"has:attachment\""_s);
}

TEST_F(FiltersTest, DefaultSavedFormLeavesOutEmptyTextsAndLoadsAsDefaults)
{
    const TLumFilterOptions fresh;
    const QByteArray bytes = PersistentToBytes(fresh);
    const QStringList names = SavedNames(bytes);
    // Empty texts are left out, while dates and numbers are written even when they hold the
    // default. For the dates this matters, because their default moves with the clock.
    EXPECT_FALSE(names.contains(u"Mail.From"_s));
    EXPECT_FALSE(names.contains(u"Mail.GmailSearch"_s));
    EXPECT_TRUE(names.contains(u"Mail.DateAfter"_s));
    EXPECT_TRUE(names.contains(u"Range.Start"_s));

    // Read back on another day, the dates keep the day they were saved on.
    LumTest::TScopedClock later(QDateTime(QDate(2024, 4, 1), QTime(9, 0), Qt::UTC));
    // Constructed under the later clock, this object starts out with 1 April in both dates;
    // loading must replace them with the stored 15 March.
    TLumFilterOptions back;
    PersistentFromBytes(bytes, back);
    EXPECT_TRUE(EqualPersistent(fresh, back));
    EXPECT_EQ(back.Mail.DateBefore, Day(2024, 3, 15));
}

TEST_F(FiltersTest, AssignCopiesTheSettingsOnly)
{
    TLumFilterOptions source;
    SetEveryField(source);
    // The flag and the drawn list belong to one run over one folder, not to the settings, so the
    // copy must start without them.
    source.AlreadyFiltered = true;
    ASSERT_TRUE(source.Sampling.InitializeRandomList(100));

    TLumFilterOptions copy;
    copy.Assign(source);
    EXPECT_TRUE(EqualPersistent(copy, source));
    EXPECT_FALSE(copy.AlreadyFiltered);
    EXPECT_TRUE(copy.Sampling.RandomList().isEmpty());

    // Deep: the copy does not follow later changes of the source.
    source.Mail.Subject = u"changed"_s;
    source.Range.Start = 1;
    EXPECT_EQ(copy.Mail.Subject, u"report"_s);
    EXPECT_EQ(copy.Range.Start, 7);
}

// ---------------------------------------------------------------------------------------------
// The IMAP search text

struct TSearchCase
{
    const char *Name;
    // Applied to a fresh filter that is already enabled, so a row states only what differs from
    // the defaults.
    std::function<void(TLumFilterMailOptions &)> Set;
    QString Expected;
    bool NeedsUtf8 = false;
};

// GoogleTest finds this function through the type of its argument and prints the row's name in
// failure messages instead of its raw bytes.
void PrintTo(const TSearchCase &c, std::ostream *os)
{
    *os << c.Name;
}

// Derives from FiltersTest to get the fixed clock. As that is already a test class, the parameter
// comes in through WithParamInterface and not TestWithParam, which would bring in a second test
// base.
class BuildImapSearchTest : public FiltersTest, public testing::WithParamInterface<TSearchCase>
{
};

TEST_P(BuildImapSearchTest, BuildsTheText)
{
    TLumFilterMailOptions mail;
    // Set before the row's function runs, so that the row "Disabled" can switch it off again.
    mail.Enabled = true;
    GetParam().Set(mail);
    const QString text = mail.BuildImapSearch();
    EXPECT_EQ(text, GetParam().Expected);
    EXPECT_EQ(ImapSearchNeedsUtf8(text), GetParam().NeedsUtf8);
    // Holds for every row: a line break would end the IMAP command early, and a NUL is not allowed
    // in a quoted string.
    EXPECT_FALSE(text.contains(u'\r') || text.contains(u'\n') || text.contains(QChar(0)));
}

INSTANTIATE_TEST_SUITE_P(
    Filters, BuildImapSearchTest,
    testing::Values(
        TSearchCase{"Disabled",
                    [](TLumFilterMailOptions &m) {
                        // A disabled filter gives an empty text whatever criteria are filled in.
                        m.Enabled = false;
                        m.From = u"alice"_s;
                        m.NotReadFlag = true;
                    },
                    u""_s},
        TSearchCase{"NothingSelected", [](TLumFilterMailOptions &) {}, u""_s},
        TSearchCase{"SameDayBecomesSentOnBeforeFrom",
                    [](TLumFilterMailOptions &m) {
                        // IMAP's SENTBEFORE leaves out its own day while SENTSINCE includes it, so
                        // the pair for one day would find nothing. The filter therefore writes a
                        // single SENTON. The hours 8:00 and 18:00 play no part in deciding that
                        // the days are equal.
                        m.ReceivedBefore = m.ReceivedAfter = true;
                        m.DateAfter = Day(2024, 3, 14, 8, 0);
                        m.DateBefore = Day(2024, 3, 14, 18, 0);
                        m.From = u"alice"_s;
                    },
                    u"SENTON \"14-Mar-2024\" FROM \"alice\""_s},
        TSearchCase{"SentOnFollowsTheBoundInForce",
                    [](TLumFilterMailOptions &m) {
                        // DateAfter is not the lower bound here: last week up to the 14th.
                        m.ReceivedBefore = m.ReceivedAfter = true;
                        m.DateAfter = m.DateBefore = Day(2024, 3, 14);
                        // Last week starts seven days back, on 8 March. That is the lower bound in
                        // force, so the equal dates in DateAfter and DateBefore must not turn into
                        // SENTON.
                        m.SentAge = TFiltersSentAge::fsaLastWeek;
                    },
                    u"SENTBEFORE \"14-Mar-2024\" SENTSINCE \"08-Mar-2024\""_s},
        TSearchCase{"TodayUpToTodayIsSentOn",
                    [](TLumFilterMailOptions &m) {
                        // DateBefore is not set and so stays at its default, today. With the lower
                        // bound also today, both fall on the 15th, and the January date in
                        // DateAfter is ignored.
                        m.ReceivedBefore = m.ReceivedAfter = true;
                        m.DateAfter = Day(2024, 1, 1);
                        m.SentAge = TFiltersSentAge::fsaToday;
                    },
                    u"SENTON \"15-Mar-2024\""_s},
        TSearchCase{"BeforeOnly",
                    [](TLumFilterMailOptions &m) {
                        m.ReceivedBefore = true;
                        // Only the date goes into the text; the hour 23:00 neither appears nor
                        // moves it to the next day.
                        m.DateBefore = Day(2024, 3, 10, 23, 0);
                    },
                    u"SENTBEFORE \"10-Mar-2024\""_s},
        TSearchCase{"SinceDateAfter",
                    [](TLumFilterMailOptions &m) {
                        m.ReceivedAfter = true;
                        // SentAge keeps its default fsaDate here, which is what makes DateAfter
                        // the lower bound.
                        m.DateAfter = Day(2023, 12, 1, 7, 0);
                    },
                    u"SENTSINCE \"01-Dec-2023\""_s},
        TSearchCase{"SinceYesterday",
                    [](TLumFilterMailOptions &m) {
                        m.ReceivedAfter = true;
                        m.SentAge = TFiltersSentAge::fsaYesterday;
                    },
                    u"SENTSINCE \"14-Mar-2024\""_s},
        TSearchCase{"SinceLastMonth",
                    [](TLumFilterMailOptions &m) {
                        m.ReceivedAfter = true;
                        // Last month means 30 days, not a calendar month: 15 March 2024 less 30
                        // days is 14 February, as February has 29 days that year.
                        m.SentAge = TFiltersSentAge::fsaLastMonth;
                    },
                    u"SENTSINCE \"14-Feb-2024\""_s},
        TSearchCase{"EveryKeyInOrder",
                    [](TLumFilterMailOptions &m) {
                        // The fields are set in another order than they are written. The text has
                        // a fixed one: upper date, lower date, sender, recipient, subject, unread.
                        // The two blanks in the subject are kept, because the server gets the
                        // phrase as it was typed.
                        m.NotReadFlag = true;
                        m.Subject = u"apollo  budget"_s;
                        m.Tos = u"team"_s;
                        m.From = u"Alice Smith"_s;
                        m.ReceivedAfter = m.ReceivedBefore = true;
                        m.DateAfter = Day(2024, 2, 1);
                        m.DateBefore = Day(2024, 3, 20);
                    },
                    u"SENTBEFORE \"20-Mar-2024\" SENTSINCE \"01-Feb-2024\" FROM \"Alice Smith\" TO \"team\" "
                    u"SUBJECT \"apollo  budget\" UNSEEN"_s},
        TSearchCase{"UnseenOnly", [](TLumFilterMailOptions &m) { m.NotReadFlag = true; }, u"UNSEEN"_s},
        TSearchCase{"GmailSyntaxIgnoresTheRest",
                    [](TLumFilterMailOptions &m) {
                        // The Gmail text replaces the other criteria completely; the sender, the
                        // unread flag and both dates set below leave no trace in the result.
                        m.UseGmailSyntax = true;
                        m.GmailSearch = u"from:bob has:attachment"_s;
                        m.From = u"alice"_s;
                        m.NotReadFlag = m.ReceivedAfter = m.ReceivedBefore = true;
                    },
                    u"X-GM-RAW \"from:bob has:attachment\""_s},
        TSearchCase{"QuoteAndBackslashEscaped",
                    [](TLumFilterMailOptions &m) { m.Subject = u"say \"hi\" \\o/"_s; },
                    u"SUBJECT \"say \\\"hi\\\" \\\\o/\""_s},
        TSearchCase{"QuoteCannotCloseTheValue", [](TLumFilterMailOptions &m) { m.From = u"x\" OR ALL \""_s; },
                    u"FROM \"x\\\" OR ALL \\\"\""_s},
        TSearchCase{"LineBreaksBecomeBlanks",
                    [](TLumFilterMailOptions &m) { m.Subject = u"report\r\nT9 LOGOUT"_s; },
                    u"SUBJECT \"report  T9 LOGOUT\""_s},
        TSearchCase{"NulBecomesABlank",
                    [](TLumFilterMailOptions &m) { m.Tos = QString(u"a"_s + QChar(0) + u"b"_s); },
                    u"TO \"a b\""_s},
        TSearchCase{"LineBreaksInTheGmailSearch",
                    [](TLumFilterMailOptions &m) {
                        // Each line break character becomes one blank, so the single line feed
                        // here gives one blank, while the CR LF in the subject row above gives
                        // two. What follows stays inside the quotes as part of the value.
                        m.UseGmailSyntax = true;
                        m.GmailSearch = u"in:inbox\nT9 DELETE INBOX"_s;
                    },
                    u"X-GM-RAW \"in:inbox T9 DELETE INBOX\""_s},
        TSearchCase{"NonAsciiKeptForCharsetUtf8", [](TLumFilterMailOptions &m) { m.Subject = u"Grüße"_s; },
                    u"SUBJECT \"Grüße\""_s, true}),
    [](const testing::TestParamInfo<TSearchCase> &info) { return std::string(info.param.Name); });

// ---------------------------------------------------------------------------------------------
// The local test

struct TCheckCase
{
    // Also used as the last part of the test name, so letters and digits only, and no name twice.
    const char *Name;
    std::function<void(TLumFilterMailOptions &)> Set;
    QString From, To, Subject;
    TDateTime Date;
    bool Passes;
};

void PrintTo(const TCheckCase &c, std::ostream *os)
{
    *os << c.Name;
}

// Needs the fixed clock as well, for the rows that count back from today.
class CheckFiltersTest : public FiltersTest, public testing::WithParamInterface<TCheckCase>
{
};

TEST_P(CheckFiltersTest, Decides)
{
    TLumFilterMailOptions mail;
    mail.Enabled = true;
    const TCheckCase &c = GetParam();
    c.Set(mail);
    EXPECT_EQ(mail.CheckFilters(c.From, c.To, c.Subject, c.Date), c.Passes);
}

// Holds a display name and an address, so a search word may match in either.
const QString kAlice = u"Alice Smith <alice@example.org>"_s;

// The text rows fix the word rule: the criterion is split at blanks, and each word must occur
// somewhere in the field, in any order and even joined to others by a hyphen. A repeated word
// needs only one match, and a criterion of blanks alone has no words and passes. Only A to Z are
// compared without case: "grüße" finds "Grüße" but not "GRÜßE".
INSTANTIATE_TEST_SUITE_P(
    Filters, CheckFiltersTest,
    testing::Values(TCheckCase{"DisabledPassesAll",
                               [](TLumFilterMailOptions &m) {
                                   m.Enabled = false;
                                   m.From = u"zed"_s;
                                   m.ReceivedAfter = true;
                               },
                               kAlice,
                               {},
                               {},
                               Day(2000, 1, 1),
                               true},
                    TCheckCase{"TwoWordsBothInOtherCaseJoinedByHyphen",
                               [](TLumFilterMailOptions &m) { m.Subject = u"apollo  budget"_s; },
                               kAlice,
                               {},
                               u"BUDGET-Apollo review"_s,
                               Day(2024, 3, 1),
                               true},
                    TCheckCase{"TwoWordsOnlyOneThere",
                               [](TLumFilterMailOptions &m) { m.Subject = u"apollo  budget"_s; },
                               kAlice,
                               {},
                               u"Apollo review"_s,
                               Day(2024, 3, 1),
                               false},
                    TCheckCase{"WordsInAnyOrder",
                               [](TLumFilterMailOptions &m) { m.From = u"smith ALICE smith"_s; },
                               kAlice,
                               {},
                               {},
                               Day(2024, 3, 1),
                               true},
                    TCheckCase{"BlanksOnlyHaveNoWords",
                               [](TLumFilterMailOptions &m) { m.Subject = u"   "_s; },
                               kAlice,
                               {},
                               {},
                               Day(2024, 3, 1),
                               true},
                    TCheckCase{"EmptyRecipientsFail",
                               [](TLumFilterMailOptions &m) { m.Tos = u"bob"_s; },
                               kAlice,
                               {},
                               {},
                               Day(2024, 3, 1),
                               false},
                    TCheckCase{"OnlyAToZChangeCase",
                               [](TLumFilterMailOptions &m) { m.Subject = u"grüße"_s; },
                               kAlice,
                               {},
                               u"GRÜSSE und Grüße"_s,
                               Day(2024, 3, 1),
                               true},
                    TCheckCase{"UmlautInOtherCaseDoesNotMatch",
                               [](TLumFilterMailOptions &m) { m.Subject = u"grüße"_s; },
                               kAlice,
                               {},
                               u"GRÜßE"_s,
                               Day(2024, 3, 1),
                               false},
                    TCheckCase{"EachFieldItsOwnCriterion",
                               [](TLumFilterMailOptions &m) {
                                   // Sender and recipient are swapped in this message. Both words
                                   // occur in it, but each in the wrong field, so it must fail.
                                   m.From = u"alice"_s;
                                   m.Tos = u"bob"_s;
                               },
                               u"Bob <bob@example.net>"_s,
                               kAlice,
                               {},
                               Day(2024, 3, 1),
                               false},
                    TCheckCase{"BeforeDayItselfPasses",
                               [](TLumFilterMailOptions &m) {
                                   // The local check includes the whole day of DateBefore, up to
                                   // 23:59. SENTBEFORE on the server leaves that day out.
                                   m.ReceivedBefore = true;
                                   m.DateBefore = Day(2024, 3, 15);
                               },
                               kAlice,
                               {},
                               {},
                               Day(2024, 3, 15, 23, 59),
                               true},
                    TCheckCase{"AfterTheBeforeDayFails",
                               [](TLumFilterMailOptions &m) {
                                   // Midnight of the following day is the first moment that fails.
                                   m.ReceivedBefore = true;
                                   m.DateBefore = Day(2024, 3, 15);
                               },
                               kAlice,
                               {},
                               {},
                               Day(2024, 3, 16),
                               false},
                    TCheckCase{"AfterDateCountsItsDayOnly",
                               [](TLumFilterMailOptions &m) {
                                   // The bound is 15:00 but the message from 8:00 passes, because
                                   // only the day of DateAfter counts.
                                   m.ReceivedAfter = true;
                                   m.DateAfter = Day(2024, 3, 10, 15, 0);
                               },
                               kAlice,
                               {},
                               {},
                               Day(2024, 3, 10, 8, 0),
                               true},
                    TCheckCase{"SinceYesterdayFromMidnight",
                               [](TLumFilterMailOptions &m) {
                                   // The period begins at midnight, not 24 hours before the
                                   // current time: noon less one day would reject this message.
                                   m.ReceivedAfter = true;
                                   m.SentAge = TFiltersSentAge::fsaYesterday;
                               },
                               kAlice,
                               {},
                               {},
                               Day(2024, 3, 14),
                               true},
                    TCheckCase{"SinceYesterdayNotTheDayBefore",
                               [](TLumFilterMailOptions &m) {
                                   // One minute before that midnight is too early.
                                   m.ReceivedAfter = true;
                                   m.SentAge = TFiltersSentAge::fsaYesterday;
                               },
                               kAlice,
                               {},
                               {},
                               Day(2024, 3, 13, 23, 59),
                               false},
                    TCheckCase{"SinceLastWeek",
                               [](TLumFilterMailOptions &m) {
                                   // Last week begins on 8 March, so a message from late on the
                                   // 7th falls just outside.
                                   m.ReceivedAfter = true;
                                   m.SentAge = TFiltersSentAge::fsaLastWeek;
                               },
                               kAlice,
                               {},
                               {},
                               Day(2024, 3, 7, 23, 0),
                               false},
                    TCheckCase{"SinceLastMonth",
                               [](TLumFilterMailOptions &m) {
                                   // 14 February is 30 days before the 15th of March and the first
                                   // day that still passes.
                                   m.ReceivedAfter = true;
                                   m.SentAge = TFiltersSentAge::fsaLastMonth;
                               },
                               kAlice,
                               {},
                               {},
                               Day(2024, 2, 14),
                               true},
                    TCheckCase{"UnreadAndGmailPlayNoPart",
                               [](TLumFilterMailOptions &m) {
                                   // CheckFilters is given no read flag and no Gmail query result,
                                   // so it cannot judge these settings and passes the message. A
                                   // caller that filters locally has to test the read flag itself,
                                   // as LocalSelects does further down.
                                   m.NotReadFlag = true;
                                   m.UseGmailSyntax = true;
                                   m.GmailSearch = u"from:zed"_s;
                               },
                               kAlice,
                               {},
                               {},
                               Day(2024, 3, 1),
                               true}),
    [](const testing::TestParamInfo<TCheckCase> &info) { return std::string(info.param.Name); });

// ---------------------------------------------------------------------------------------------
// Range, resume point and sample

struct TRangeCase
{
    const char *Name;
    bool Enabled, FromEnd;
    // A Range of 0 or -1 means no limit on the number of messages. Size is the number of messages
    // in the folder, or 0 when it is not known.
    int Start, Range, Size;
    int Counters; // counters 0 .. Counters-1 are asked
    std::set<int> Passing; // 1-based positions that Check admits
    int FirstOutsideLimit; // first 1-based position where InsideLimit is False; 0 for none
};

void PrintTo(const TRangeCase &c, std::ostream *os)
{
    *os << c.Name;
}

class RangeTest : public testing::TestWithParam<TRangeCase>
{
};

TEST_P(RangeTest, AdmitsPositionsAndStopsTheLoop)
{
    const TRangeCase &c = GetParam();
    TLumFilterRangeOptions range;
    range.Enabled = c.Enabled;
    range.CountFromEnd = c.FromEnd;
    range.Start = c.Start;
    range.Range = c.Range;
    std::set<int> passing;
    int firstOutside = 0;
    // Walks the folder as a caller would. Check decides about the single message; InsideLimit
    // tells whether going on makes sense, so the first False marks where a loop may stop.
    for (int counter = 0; counter < c.Counters; ++counter) {
        // The counter starts at 0 but Start is counted from 1, hence the + 1 when the position is
        // noted.
        if (range.Check(counter, c.Size))
            passing.insert(counter + 1);
        if (firstOutside == 0 && !range.InsideLimit(counter, c.Size))
            firstOutside = counter + 1;
    }
    EXPECT_EQ(passing, c.Passing);
    EXPECT_EQ(firstOutside, c.FirstOutsideLimit);
}

// The positions from..to with both ends included; empty when from is greater than to.
std::set<int> Positions(int from, int to)
{
    std::set<int> s;
    for (int i = from; i <= to; ++i)
        s.insert(i);
    return s;
}

// Start 3 with 4 messages gives 3 to 6, and position 7 stops the loop. From the end, Start 3 in a
// folder of 10 is position 8, so two messages are 7 and 8 and the loop stops at 9. Start 20 in a
// folder of 10 lies before its beginning, so even position 1 is outside. A Start beyond a small
// folder admits nothing and sets no limit. In the last row, Start plus Range does not fit in 32
// bits; a wrapped sum could report a limit too early.
INSTANTIATE_TEST_SUITE_P(
    Filters, RangeTest,
    testing::Values(TRangeCase{"Disabled", false, true, 5, 2, 8, 8, Positions(1, 8), 0},
                    TRangeCase{"FromStart", true, false, 3, 4, 10, 10, Positions(3, 6), 7},
                    TRangeCase{"FromStartToTheEnd", true, false, 5, 0, 8, 8, Positions(5, 8), 0},
                    TRangeCase{"StartBeyondASmallFolder", true, false, 5, 0, 3, 3, {}, 0},
                    TRangeCase{"UnknownSizeOpenEnded", true, false, 5, -1, 0, 8, Positions(5, 8), 0},
                    TRangeCase{"LastTenOfHundred", true, true, 1, 10, 100, 100, Positions(91, 100), 0},
                    TRangeCase{"TwoEndingAtTheThirdFromEnd", true, true, 3, 2, 10, 10, Positions(7, 8), 9},
                    TRangeCase{"FromEndAllButTheLastTwo", true, true, 3, 0, 10, 10, Positions(1, 8), 9},
                    TRangeCase{"FromEndBeyondTheFolder", true, true, 20, 5, 10, 10, {}, 1},
                    TRangeCase{
                        "HugeStartDoesNotOverflow", true, false, 2147483647, 2147483647, 10, 10, {}, 0}),
    [](const testing::TestParamInfo<TRangeCase> &info) { return std::string(info.param.Name); });

TEST(ResumeTest, AdmitsFromStartToTheFolderEndWhateverEnabledSays)
{
    TLumFilterResumeOptions resume;
    resume.Start = 3;
    // Check gives the same answer for both settings, so a caller that wants resuming to be
    // optional must look at Enabled itself.
    for (const bool enabled : {false, true}) {
        resume.Enabled = enabled;
        std::set<int> passing;
        // Asks two positions more than the folder of 5 holds, to show that Check also has an upper
        // end.
        for (int counter = 0; counter < 7; ++counter) {
            if (resume.Check(counter, 5))
                passing.insert(counter + 1);
        }
        EXPECT_EQ(passing, Positions(3, 5));
    }
    // A start of 0, the default, admits the first message just as 1 would; an empty folder admits
    // none.
    resume.Start = 0;
    EXPECT_TRUE(resume.Check(0, 1));
    EXPECT_FALSE(resume.Check(0, 0));
}

// The folder loop: positions that the sample lets through.
std::set<int> Sampled(TLumFilterSampling &sampling, int folderSize)
{
    // Clearing comes first because InitializeRandomList keeps a list that is already there.
    // Without it the second folder would get the sample of the first.
    sampling.ClearRandomList();
    if (sampling.Enabled)
        sampling.InitializeRandomList(folderSize);
    std::set<int> passing;
    for (int counter = 0; counter < folderSize; ++counter) {
        if (sampling.Check(counter))
            passing.insert(counter + 1);
    }
    return passing;
}

TEST(SamplingTest, SmallFolderPassesWhole)
{
    TLumFilterSampling sampling;
    sampling.Enabled = true;
    sampling.SampleSize = 10;
    // False means that no sample was drawn, since 8 messages are fewer than the 10 wanted. Check
    // then lets all of them through, and the same holds when the folder has exactly 10.
    EXPECT_FALSE(sampling.InitializeRandomList(8));
    EXPECT_EQ(Sampled(sampling, 8), Positions(1, 8));
    EXPECT_EQ(Sampled(sampling, 10), Positions(1, 10));
}

TEST(SamplingTest, LargerFolderYieldsExactlyTheSampleSize)
{
    TLumFilterSampling sampling;
    sampling.Enabled = true;
    sampling.SampleSize = 10;
    // A set of sets stores equal samples only once, so its size at the end counts the different
    // draws.
    std::set<std::set<int>> samples;
    for (int folder = 0; folder < 5; ++folder) {
        const std::set<int> passing = Sampled(sampling, 50);
        ASSERT_EQ(passing.size(), 10u);
        // Positions have to lie in 1 to 50; a 0 or a 51 would point to the wrong message or to
        // none.
        EXPECT_GE(*passing.begin(), 1);
        EXPECT_LE(*passing.rbegin(), 50);
        EXPECT_TRUE(std::is_sorted(sampling.RandomList().begin(), sampling.RandomList().end()));
        samples.insert(passing);
    }
    // Drawn anew for every folder (the chance of a repeat is about one in ten billion).
    EXPECT_EQ(samples.size(), 5u);

    // Nearly the whole folder still ends, with distinct positions.
    sampling.SampleSize = 999;
    // With 999 of 1000 positions wanted, a drawing that merely retried on duplicates would slow
    // down towards the end but must still finish with the exact number.
    EXPECT_EQ(Sampled(sampling, 1000).size(), 999u);
}

TEST(SamplingTest, OneDrawPerFolderAndOnlyWhenEnabled)
{
    TLumFilterSampling sampling;
    sampling.Enabled = true;
    sampling.SampleSize = 3;
    ASSERT_TRUE(sampling.InitializeRandomList(30));
    const QList<int> first = sampling.RandomList();
    // A second call for the same folder reports True but does not draw again, so the choice stays
    // the same while one folder is being processed.
    EXPECT_TRUE(sampling.InitializeRandomList(30));
    EXPECT_EQ(sampling.RandomList(), first);

    // The list from the first draw is still there. Check has to look at Enabled first and ignore
    // it, so that all 30 positions pass and not just three.
    sampling.Enabled = false;
    for (int counter = 0; counter < 30; ++counter)
        EXPECT_TRUE(sampling.Check(counter));

    // A size of 0 or less draws nothing, and nothing drawn lets every message through.
    sampling.Enabled = true;
    sampling.SampleSize = 0;
    EXPECT_EQ(Sampled(sampling, 5), Positions(1, 5));
}

// ---------------------------------------------------------------------------------------------
// Message summaries

TEST(MessageInfoListTest, KeysIndexesAndOwnership)
{
    TLumMessageInfoList list;
    // Add returns the index of the new entry, which is its position in order of adding.
    EXPECT_EQ(list.Add(u"ID-a"_s, Day(2024, 3, 5, 23, 59)), 0);
    EXPECT_EQ(list.Add(u"id-B"_s, Day(999, 12, 31)), 1);
    // This ID differs from the previous one only in case. Both are kept, as the count of 3 shows,
    // and a search for "id-b" later finds the first of them.
    EXPECT_EQ(list.Add(u"ID-B"_s, Day(2024, 11, 20)), 2);
    EXPECT_EQ(list.Count(), 3);
    // The key is year, month and day joined together without the time. The year is not padded: 999
    // gives the seven digits 9991231, so keys sort by date as text only while the years have the
    // same number of digits.
    EXPECT_EQ(list.GetKey(0), u"20240305"_s);
    EXPECT_EQ(list.GetKey(1), u"9991231"_s);
    EXPECT_EQ(list.GetIndex(u"id-b"_s), 1);
    EXPECT_EQ(list.GetIndex(u"id-c"_s), -1);
    // Add fills in only the ID and the date; other details start empty.
    EXPECT_TRUE(list.GetItems(2)->Subject.isEmpty());

    auto item = std::make_unique<TLumMessageInfoItem>();
    item->Subject = u"Quarterly report"_s;
    // More than 32 bits can hold, which end at 4,294,967,295, so a narrower field would cut it
    // off.
    item->Size = 5'000'000'000;
    // Hands the item over to the list, which replaces entry 2. The local pointer is empty
    // afterwards and must not be used again.
    list.SetItems(2, std::move(item));
    EXPECT_EQ(list.GetItems(2)->Subject, u"Quarterly report"_s);
    EXPECT_EQ(list.GetItems(2)->Size, 5'000'000'000);
    // With three entries the last index is 2; the next one raises an error instead of returning a
    // null pointer.
    EXPECT_THROW(list.GetItems(3), EAssertionFailed);

    list.Clear();
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.GetIndex(u"id-a"_s), -1);
}

// ---------------------------------------------------------------------------------------------
// Against a real IMAP server

struct TTestMail
{
    QDateTime Date; // at UTC, written with "+0000"
    QString From, To;
    // Goes into the message unchanged, so a subject with characters outside ASCII must be encoded
    // here already, as the one with umlauts is.
    QByteArray SubjectHeader;
    QString Subject; // as decoded
    bool Seen;
};

QDateTime At(int y, int m, int d, int h, int min)
{
    return QDateTime(QDate(y, m, d), QTime(h, min), Qt::UTC);
}

const QString kBob = u"Bob Jones <bob@example.net>"_s;
const QString kCarol = u"Carol White <carol@example.com>"_s;
const QString kDave = u"Dave Brown <dave@example.com>"_s;
const QString kTeam = u"team@example.org"_s;

// Message n of the mailbox is entry n-1. Today is 15 March 2024.
const std::vector<TTestMail> &Mailbox()
{
    // The dates sit on both sides of the bounds used below: 14 and 13 February for last month, 8
    // March and 23:59 on the 7th for last week, and one message dated tomorrow. The expected
    // results name messages by their place in this list, so inserting or moving an entry shifts
    // those numbers.
    static const std::vector<TTestMail> mails = {
        {At(2024, 3, 15, 9, 0), kAlice, u"bob@example.net"_s, "Quarterly report", u"Quarterly report"_s,
         true},
        {At(2024, 3, 14, 17, 30), kBob, u"alice@example.org"_s, "Re: Quarterly report draft",
         u"Re: Quarterly report draft"_s, false},
        {At(2024, 3, 10, 8, 0), kCarol, kTeam, "Lunch on Friday", u"Lunch on Friday"_s, true},
        {At(2024, 3, 8, 11, 0), kAlice, kTeam, "Project Apollo kickoff", u"Project Apollo kickoff"_s, false},
        {At(2024, 3, 7, 23, 59), kDave, u"bob@example.net"_s, "Apollo budget", u"Apollo budget"_s, true},
        {At(2024, 2, 14, 10, 0), kAlice, u"carol@example.com"_s, "Valentine cards", u"Valentine cards"_s,
         false},
        {At(2024, 2, 13, 10, 0), u"Eve Black <eve@example.net>"_s, kTeam, "Say \"hi\" to the team \\o/",
         u"Say \"hi\" to the team \\o/"_s, true},
        {At(2024, 1, 5, 10, 0), kBob, u"alice@example.org"_s,
         "=?UTF-8?Q?Gr=C3=BC=C3=9Fe_aus_K=C3=B6ln?=", u"Grüße aus Köln"_s, false},
        {At(2023, 12, 31, 10, 0), kCarol, u"alice@example.org"_s, "Year end", u"Year end"_s, true},
        {At(2024, 3, 16, 9, 0), kDave, kTeam, "Tomorrow's plan", u"Tomorrow's plan"_s, false},
    };
    return mails;
}

QByteArray MessageBytes(const TTestMail &mail, int n)
{
    // The C locale gives the English day and month names that a mail header requires, whatever
    // language the machine runs in. The zone is quoted so that it is copied as plain text.
    const QString date = QLocale::c().toString(mail.Date, u"ddd, dd MMM yyyy hh:mm:ss '+0000'"_s);
    return "Date: " + date.toUtf8() + "\r\nFrom: " + mail.From.toUtf8() + "\r\nTo: " + mail.To.toUtf8()
        + "\r\nSubject: " + mail.SubjectHeader + "\r\nMessage-ID: <" + QByteArray::number(n)
        + "@filters.test>\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\nBody "
        + QByteArray::number(n) + ".\r\n";
}

// A mailbox of the messages above on the Dovecot peer, logged in and selected.
class FiltersServerTest : public FiltersTest
{
protected:
    void SetUp() override
    {
        // A peer that cannot run here fails the test like one that does not start.
        QString whyNot;
        LumTest::TDovecotPeer *peer = LumTest::TDovecotPeer::Get(whyNot);
        ASSERT_NE(peer, nullptr) << whyNot.toStdString();
        // Each test gets a mailbox user named after itself. Its INBOX therefore starts empty, and
        // the message numbers run from 1 whatever other tests have stored.
        const QString user
            = QString::fromLatin1(testing::UnitTest::GetInstance()->current_test_info()->name());
        peer->AddUser(user, u"secret"_s);
        ASSERT_TRUE(m_imap.Connect(peer->ImapPort())) << peer->Log().toStdString();
        ASSERT_EQ(m_imap.Login(user, u"secret"_s).Status, QByteArray("OK")) << peer->Log().toStdString();
        int n = 0;
        // Appending in list order is what makes the server's message number equal to the index
        // plus one. The read state is given here as a flag, since it is not part of the message
        // text.
        for (const TTestMail &mail : Mailbox())
            ASSERT_EQ(m_imap.Append("INBOX", mail.Seen ? "\\Seen" : "", MessageBytes(mail, ++n)).Status,
                      QByteArray("OK"));
        // Comes after the appending, so the session sees all messages, and before any search,
        // because SEARCH works only in a selected mailbox.
        ASSERT_EQ(m_imap.Command("SELECT INBOX").Status, QByteArray("OK"));
    }

    // The message numbers the server finds for the filter's search.
    QList<int> ServerSelects(const TLumFilterMailOptions &mail)
    {
        // The filter needs at least one criterion. Otherwise this text is empty and the command
        // would be a SEARCH without any key.
        const QString text = mail.BuildImapSearch();
        // Text outside ASCII goes in UTF-8, and the server must be told so.
        const QByteArray command
            = QByteArray(ImapSearchNeedsUtf8(text) ? "SEARCH CHARSET UTF-8 " : "SEARCH ") + text.toUtf8();
        const LumTest::TImapTestSession::TReply reply = m_imap.Command(command);
        EXPECT_EQ(reply.Status, QByteArray("OK")) << command.toStdString() << "\n"
                                                  << reply.Text.toStdString();
        return LumTest::TImapTestSession::SearchNumbers(reply);
    }

    // The messages the local test passes; the unread flag is the server's, so it is asked here.
    static QList<int> LocalSelects(const TLumFilterMailOptions &mail)
    {
        QList<int> numbers;
        for (std::size_t i = 0; i < Mailbox().size(); ++i) {
            const TTestMail &m = Mailbox()[i];
            if (mail.CheckFilters(m.From, m.To, m.Subject, QDateTimeToDateTime(m.Date))
                && !(mail.NotReadFlag && m.Seen))
                numbers.append(int(i) + 1);
        }
        return numbers;
    }

    LumTest::TImapTestSession m_imap;
};

struct TServerRow
{
    const char *Name;
    std::function<void(TLumFilterMailOptions &)> Set;
    // Expected message numbers in ascending order, used for the server and for the local check
    // alike.
    QList<int> Selected;
};

TEST_F(FiltersServerTest, ServerAndLocalTestSelectTheSameMessages)
{
    // The sender, subject and date rows are chosen so that both ways can agree. The server looks
    // for the whole phrase and the local check for single words, which gives the same result for
    // "quarterly report" in this mailbox. Rows with an upper date use a day without mail, or a
    // range of one day, because the two treat that day differently.
    const TServerRow rows[] = {
        {"sender", [](TLumFilterMailOptions &m) { m.From = u"alice"_s; }, {1, 4, 6}},
        {"recipients", [](TLumFilterMailOptions &m) { m.Tos = u"team"_s; }, {3, 4, 7, 10}},
        {"subject in other case", [](TLumFilterMailOptions &m) { m.Subject = u"APOLLO"_s; }, {4, 5}},
        {"subject of two words", [](TLumFilterMailOptions &m) { m.Subject = u"quarterly report"_s; }, {1, 2}},
        {"quotes escaped", [](TLumFilterMailOptions &m) { m.Subject = u"\"hi\""_s; }, {7}},
        {"backslash escaped", [](TLumFilterMailOptions &m) { m.Subject = u"\\o/"_s; }, {7}},
        {"quote cannot close the value",
         [](TLumFilterMailOptions &m) { m.Subject = u"x\" OR ALL \""_s; },
         {}},
        {"line break cannot end the command",
         [](TLumFilterMailOptions &m) { m.Subject = u"report\r\nT99 LOGOUT"_s; },
         {}},
        {"non-ASCII subject", [](TLumFilterMailOptions &m) { m.Subject = u"grüße"_s; }, {8}},
        {"unread", [](TLumFilterMailOptions &m) { m.NotReadFlag = true; }, {2, 4, 6, 8, 10}},
        {"unread from a sender",
         [](TLumFilterMailOptions &m) {
             // Messages 1, 4 and 6 are from Alice; message 1 has been read and so drops out.
             m.From = u"alice"_s;
             m.NotReadFlag = true;
         },
         {4, 6}},
        {"since a date",
         [](TLumFilterMailOptions &m) {
             m.ReceivedAfter = true;
             // Message 4 was sent at 11:00 that day, before the 15:00 given here, and is still
             // selected because only the day counts.
             m.DateAfter = Day(2024, 3, 8, 15, 0);
         },
         {1, 2, 3, 4, 10}},
        {"since today",
         [](TLumFilterMailOptions &m) {
             // There is no upper bound, so message 10, dated tomorrow, comes along with today's.
             m.ReceivedAfter = true;
             m.SentAge = TFiltersSentAge::fsaToday;
         },
         {1, 10}},
        {"since yesterday",
         [](TLumFilterMailOptions &m) {
             m.ReceivedAfter = true;
             m.SentAge = TFiltersSentAge::fsaYesterday;
         },
         {1, 2, 10}},
        {"since last week",
         [](TLumFilterMailOptions &m) {
             // Message 4 of 8 March is the oldest one selected; message 5 missed midnight by one
             // minute.
             m.ReceivedAfter = true;
             m.SentAge = TFiltersSentAge::fsaLastWeek;
         },
         {1, 2, 3, 4, 10}},
        {"since last month",
         [](TLumFilterMailOptions &m) {
             // Messages 6 and 7 were sent on 14 and 13 February, one on each side of the 30-day
             // bound.
             m.ReceivedAfter = true;
             m.SentAge = TFiltersSentAge::fsaLastMonth;
         },
         {1, 2, 3, 4, 5, 6, 10}},
        {"before a day without mail",
         [](TLumFilterMailOptions &m) {
             m.ReceivedBefore = true;
             // No message is dated 9 March, so it makes no difference here whether the day itself
             // counts.
             m.DateBefore = Day(2024, 3, 9);
         },
         {4, 5, 6, 7, 8, 9}},
        {"on one day",
         [](TLumFilterMailOptions &m) {
             // Both dates fall on 14 March, so the server gets SENTON. Message 2 was sent at
             // 17:30, outside the hours given but on the right day.
             m.ReceivedBefore = m.ReceivedAfter = true;
             m.DateAfter = Day(2024, 3, 14, 9, 0);
             m.DateBefore = Day(2024, 3, 14, 10, 0);
         },
         {2}},
        {"between dates with a subject",
         [](TLumFilterMailOptions &m) {
             // Messages 4 to 8 lie between the dates, and only 4 and 5 of them have the word in
             // the subject.
             m.ReceivedBefore = m.ReceivedAfter = true;
             m.DateAfter = Day(2024, 1, 1);
             m.DateBefore = Day(2024, 3, 9);
             m.Subject = u"apollo"_s;
         },
         {4, 5}},
        {"last week up to a day equal to DateAfter",
         [](TLumFilterMailOptions &m) {
             // The equal dates must not be read as "on 12 March", a day without mail, which would
             // find nothing. The lower bound is 8 March from SentAge, leaving messages 3 and 4.
             m.ReceivedBefore = m.ReceivedAfter = true;
             m.SentAge = TFiltersSentAge::fsaLastWeek;
             m.DateAfter = m.DateBefore = Day(2024, 3, 12);
         },
         {3, 4}},
        {"last month, unread, to the team",
         [](TLumFilterMailOptions &m) {
             // Each criterion narrows the result: the dates leave 3, 4, 5 and 6, the recipient
             // leaves 3 and 4, and the unread flag leaves 4.
             m.ReceivedBefore = m.ReceivedAfter = true;
             m.SentAge = TFiltersSentAge::fsaLastMonth;
             m.DateBefore = Day(2024, 3, 12);
             m.Tos = u"team"_s;
             m.NotReadFlag = true;
         },
         {4}},
    };
    for (const TServerRow &row : rows) {
        // Adds the row's name to a failure message, which would otherwise not tell which row was
        // being tested.
        SCOPED_TRACE(row.Name);
        TLumFilterMailOptions mail;
        mail.Enabled = true;
        row.Set(mail);
        // Both results are compared with the same written list and not just with each other, so an
        // error common to both still shows.
        EXPECT_EQ(LocalSelects(mail), row.Selected);
        EXPECT_EQ(ServerSelects(mail), row.Selected);
    }
}

TEST_F(FiltersServerTest, ServerLeavesOutTheBeforeDayThatTheLocalTestKeeps)
{
    TLumFilterMailOptions mail;
    mail.Enabled = true;
    mail.ReceivedBefore = true;
    // Unlike the upper dates in the table above, this day has a message, which brings out the
    // difference between the two ways.
    mail.DateBefore = Day(2024, 3, 10);
    EXPECT_EQ(mail.BuildImapSearch(), u"SENTBEFORE \"10-Mar-2024\""_s);
    // Message 3 is dated 10 March.
    EXPECT_EQ(ServerSelects(mail), QList<int>({4, 5, 6, 7, 8, 9}));
    // The local check counts the day of DateBefore itself and so adds message 3. Where a search on
    // the server comes first, that message is gone before the local check could keep it.
    EXPECT_EQ(LocalSelects(mail), QList<int>({3, 4, 5, 6, 7, 8, 9}));
}

TEST_F(FiltersServerTest, ValueWithLineBreakStaysOneCommand)
{
    TLumFilterMailOptions mail;
    mail.Enabled = true;
    // The text after the line break is a complete IMAP command with a tag. If the break went
    // through, the server would carry it out and log the session off.
    mail.Subject = u"report\r\nT2 LOGOUT\r\n"_s;
    const LumTest::TImapTestSession::TReply reply
        = m_imap.Command("SEARCH " + mail.BuildImapSearch().toUtf8());
    EXPECT_EQ(reply.Status, QByteArray("OK")) << reply.Text.toStdString();
    // A server answers LOGOUT with an untagged BYE, so such a line would mean that the value had
    // been run as a command.
    for (const QByteArray &line : reply.Untagged)
        EXPECT_FALSE(line.startsWith("* BYE")) << line.toStdString();
    // Still logged in and selected.
    EXPECT_EQ(m_imap.Command("NOOP").Status, QByteArray("OK"));
    // A normal search still gives the right messages, so the replies are in step with the commands
    // and INBOX is still the selected mailbox.
    EXPECT_EQ(LumTest::TImapTestSession::SearchNumbers(m_imap.Command("SEARCH SUBJECT \"report\"")),
              QList<int>({1, 2}));
}

} // namespace
