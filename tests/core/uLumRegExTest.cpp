/*
 * Runs RegExMatch and RegExMatchReplace over tables of subjects, patterns and expected results,
 * then tests the cache of compiled expressions behind them. The shared cache from RegExCache()
 * outlives a single test, so entries from earlier tests may still be in it and no test here relies
 * on it starting empty. The order of eviction is therefore traced on a private TLumRegExCache with
 * three places.
 */
#include "uLumRegEx.h"

#include <QElapsedTimer>

#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

using namespace Lum;
using namespace Qt::StringLiterals;

TEST(LumRegEx, MatchGivesTheWholeFirstMatchOfTheTrimmedSubject)
{
    struct TCase
    {
        const char *label;
        QString subject;
        QString pattern;
        bool dotAll, caseLess, extended;
        QString expected;
    };
    // Only the ends of the subject are trimmed, not the match: "a  12  b" keeps both pairs of
    // blanks in "  12  ", while " \t 42 \r\n" becomes "42" before ^ and $ are tried.
    const TCase cases[] = {
        {"whole match, not the group", u"id=42; id=7"_s, uR"(id=(\d+))"_s, false, false, false, u"id=42"_s},
        {"no match gives empty", u"nothing here"_s, uR"(\d)"_s, false, false, false, QString()},
        {"anchors see the trimmed subject", u" \t 42 \r\n"_s, uR"(^\d+$)"_s, false, false, false, u"42"_s},
        {"blanks inside the match stay", u"a  12  b"_s, uR"(\s+\d+\s+)"_s, false, false, false, u"  12  "_s},
        {"dot stops at a line break", u"a\nb"_s, u"a.b"_s, false, false, false, QString()},
        {"dot-all crosses it", u"a\nb"_s, u"a.b"_s, true, false, false, u"a\nb"_s},
        {"case matters by default", u"xABCx"_s, u"abc"_s, false, false, false, QString()},
        {"caseless keeps the subject's letters", u"xABCx"_s, u"abc"_s, false, true, false, u"ABC"_s},
        {"caseless folds beyond ASCII", u"Die GROẞE Straße"_s, u"große"_s, false, true, false, u"GROẞE"_s},
        {"extended ignores blanks and comments", u"ab"_s, u"a b # letters"_s, false, false, true, u"ab"_s},
        {"without extended a blank is literal", u"ab a b"_s, u"a b"_s, false, false, false, u"a b"_s},
        {"named groups and back references", u"x 1212 y"_s, uR"((?<n>\d\d)\k<n>)"_s, false, false, false,
         u"1212"_s},
        {"\\d is ASCII only", u"\u0663\u0664 and 34"_s, uR"(\d+)"_s, false, false, false, u"34"_s},
    };
    for (const TCase &c : cases)
        EXPECT_EQ(RegExMatch(c.subject, c.pattern, c.dotAll, c.caseLess, c.extended), c.expected) << c.label;
}

TEST(LumRegEx, ReplaceRewritesEveryMatchWithGroupReferences)
{
    struct TCase
    {
        const char *label;
        QString subject;
        QString pattern;
        QString format;
        QString expected;
    };
    // x* matches the empty string at positions 0, 1, 2 and 3 of "abc", which gives four dashes:
    // "-a-b-c-". In the escape row $$ yields one dollar and a doubled backslash yields one, while
    // \n stays as two characters, since n is no group number.
    const TCase cases[] = {
        {"dollar groups", u"2024-03-05"_s, uR"((\d+)-(\d+)-(\d+))"_s, u"$3.$2.$1"_s, u"05.03.2024"_s},
        {"backslash groups", u"2024-03-05"_s, uR"((\d+)-(\d+)-(\d+))"_s, uR"(\3/\2)"_s, u"05/03"_s},
        {"named and braced groups", u"Ann Lee"_s, uR"((?<first>\w+) (\w+))"_s, u"${2}, ${first}"_s,
         u"Lee, Ann"_s},
        {"every match, text between kept", u"a1b22c333"_s, uR"(\d+)"_s, u"#"_s, u"a#b#c#"_s},
        {"escaped dollar and backslash", u"x"_s, u"x"_s, uR"($$5 \\ \n)"_s, uR"($5 \ \n)"_s},
        {"group that took no part gives nothing", u"b"_s, u"(a)|(b)"_s, u"[$1|$2]"_s, u"[|b]"_s},
        {"unknown group gives nothing", u"b"_s, u"b"_s, u"<$7${none}>"_s, u"<>"_s},
        {"empty matches do not loop", u"abc"_s, u"x*"_s, u"-"_s, u"-a-b-c-"_s},
        {"subject trimmed first", u"  a b  "_s, u" "_s, u"_"_s, u"a_b"_s},
        {"no match leaves the subject", u"abc"_s, u"z"_s, u"y"_s, u"abc"_s},
    };
    for (const TCase &c : cases)
        EXPECT_EQ(RegExMatchReplace(c.subject, c.pattern, c.format, false, false, false), c.expected)
            << c.label;
    EXPECT_EQ(RegExMatchReplace(u"One ONE one"_s, u"one"_s, u"1"_s, false, true, false), u"1 1 1"_s);
}

TEST(LumRegEx, PatternThatDoesNotCompileRaisesAnErrorWithItsOffset)
{
    for (const QString &bad : {u"(unclosed"_s, u"a{2,1}"_s, u"[z-a]"_s, uR"(\k<missing>)"_s}) {
        try {
            RegExMatch(u"text"_s, bad, true, true, false);
            ADD_FAILURE() << "no error for " << bad.toStdString();
        } catch (const ERegExError &e) {
            EXPECT_TRUE(e.Message().startsWith(u"Error in regular expression at offset "_s))
                << e.Message().toStdString();
        }
        EXPECT_THROW(RegExMatchReplace(u"text"_s, bad, u"x"_s, false, false, false), ERegExError);
    }
}

TEST(LumRegEx, RunawayBacktrackingEndsAsNoMatch)
{
    // A pattern from a user can backtrack exponentially; the engine's step limit stops it.
    const QString subject = QString(40, u'a') + u'!';
    // The final ! keeps $ from matching after the letters, so every way of dividing 40 letters
    // among repeats of a+ is a candidate, about 2 to the power 39 from the first position alone.
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(RegExMatch(subject, u"(a+)+$"_s, false, false, false), QString());
    // Giving up counts as no match here too, so the subject comes back whole rather than empty or
    // partly replaced.
    EXPECT_EQ(RegExMatchReplace(subject, u"(a+)+$"_s, u"x"_s, false, false, false), subject);
    EXPECT_LT(timer.elapsed(), 10000);
}

// ---------------------------------------------------------------- The cache of compiled expressions

TEST(LumRegExCache, OptionsArePartOfWhatIsCached)
{
    // The same pattern text with other options is another expression.
    EXPECT_EQ(RegExMatch(u"xABCx"_s, u"abc"_s, false, true, false), u"ABC"_s);
    // This would return "ABC" if the cache looked up the pattern text alone, because the same text
    // has just been compiled with case folding.
    EXPECT_EQ(RegExMatch(u"xABCx"_s, u"abc"_s, false, false, false), QString());
    EXPECT_EQ(RegExMatch(u"a\nb"_s, u"a.b"_s, true, false, false), u"a\nb"_s);
    EXPECT_EQ(RegExMatch(u"a\nb"_s, u"a.b"_s, false, false, false), QString());
    EXPECT_EQ(RegExMatch(u"ab"_s, u"a b"_s, false, false, true), u"ab"_s);
    EXPECT_EQ(RegExMatch(u"ab"_s, u"a b"_s, false, false, false), QString());
}

TEST(LumRegExCache, StaysBoundedAndKeepsWhatIsUsed)
{
    TLumRegExCache cache(3);
    const auto none = QRegularExpression::NoPatternOption;
    const auto caseless = QRegularExpression::CaseInsensitiveOption;
    cache.Get(u"a"_s, none);
    cache.Get(u"b"_s, none);
    cache.Get(u"c"_s, none);
    // This use moves "a" behind the other two in the order of eviction, which then reads b, c, a.
    EXPECT_EQ(cache.Get(u"a"_s, none).match(u"xa"_s).captured(0), u"a"_s); // "a" used again
    // The same text with another option is a fourth entry for three places, so "b" goes, and c, a
    // and the caseless a remain.
    cache.Get(u"a"_s, caseless);
    EXPECT_EQ(cache.Count(), 3);
    EXPECT_TRUE(cache.Contains(u"a"_s, none));
    EXPECT_TRUE(cache.Contains(u"a"_s, caseless));
    EXPECT_TRUE(cache.Contains(u"c"_s, none));
    EXPECT_FALSE(cache.Contains(u"b"_s, none)); // the least recently used went first

    // The shared cache: a stream of distinct patterns (a rule per message) never grows it past
    // its capacity, and the results stay right while it turns over.
    TLumRegExCache &shared = RegExCache();
    // Three times the capacity turns the cache over fully whatever earlier tests left in it. For i
    // = 2 the subject is "k2=14 k2=0" and the pattern k2=(\d+), so the first match is "k2=14".
    for (int i = 0; i < shared.Capacity() * 3; ++i) {
        const QString pattern = u"k%1=(\\d+)"_s.arg(i);
        ASSERT_EQ(RegExMatch(u"k%1=%2 k%1=0"_s.arg(i).arg(i * 7), pattern, false, false, false),
                  u"k%1=%2"_s.arg(i).arg(i * 7));
        ASSERT_LE(shared.Count(), shared.Capacity());
    }
    EXPECT_EQ(shared.Count(), shared.Capacity());
}

TEST(LumRegExCache, PatternThatDoesNotCompileIsReportedEveryTimeAndNotKept)
{
    TLumRegExCache &shared = RegExCache();
    const QString bad = u"(unclosed"_s;
    QString first;
    // The second round asks for the same pattern again: an earlier failure must not turn the error
    // into a plain empty result.
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            RegExMatch(u"text"_s, bad, false, false, false);
            ADD_FAILURE() << "no error on attempt " << attempt;
        } catch (const ERegExError &e) {
            if (attempt == 0)
                first = e.Message();
            EXPECT_EQ(e.Message(), first);
        }
        EXPECT_THROW(RegExMatchReplace(u"text"_s, bad, u"x"_s, false, false, false), ERegExError);
    }
    EXPECT_FALSE(shared.Contains(bad, QRegularExpression::NoPatternOption));
    // "(unclosed" has nine characters, so offset 9 is its end, the place where the closing
    // parenthesis is found missing.
    EXPECT_TRUE(first.startsWith(u"Error in regular expression at offset 9"_s)) << first.toStdString();
}

// Several threads share the cache while it turns over (more patterns than it holds, each with and
// without case folding): every call must still give its own subject's match.
TEST(LumRegExCache, ConcurrentCallsGiveTheRightResults)
{
    // Half as many patterns again as the cache holds, so threads keep evicting entries that others
    // may be using at that moment.
    const int patterns = RegExCache().Capacity() + RegExCache().Capacity() / 2;
    constexpr int threads = 6;
    constexpr int rounds = 3;
    std::atomic<int> wrong{0};
    std::atomic<int> errors{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        // The counters are captured by reference and outlive the workers because all are joined
        // below; t is copied since the loop changes it.
        workers.emplace_back([t, patterns, &wrong, &errors] {
            try {
                for (int r = 0; r < rounds; ++r) {
                    for (int i = 0; i < patterns; ++i) {
                        const int p = (i * (t + 1) + r) % patterns; // each thread its own order
                        const QString pattern = u"id%1-(\\w+)"_s.arg(p);
                        // For p = 5, t = 1, r = 2 this is "x ID5-T1r2 id5-t1r2 ". With case
                        // folding the first match is ID5-T1r2, without it id5-t1r2, so an
                        // expression with the wrong options, or a match from another thread's
                        // subject, shows as a wrong result.
                        const QString subject = u"x ID%1-T%2r%3 id%1-t%2r%3 "_s.arg(p).arg(t).arg(r);
                        const bool caseless = (i + t) % 2 == 0;
                        const QString expected
                            = (caseless ? u"ID%1-T%2r%3"_s : u"id%1-t%2r%3"_s).arg(p).arg(t).arg(r);
                        if (RegExMatch(subject, pattern, false, caseless, false) != expected)
                            ++wrong;
                        const QString tag = u"%1r%2"_s.arg(t).arg(r);
                        // The same numbers give "x <T1r2> <t1r2>" with folding and "x ID5-T1r2
                        // <t1r2>" without; the subject's last blank is gone through trimming.
                        const QString replaced = caseless ? u"x <T"_s + tag + u"> <t"_s + tag + u'>'
                                                          : u"x ID%1-T"_s.arg(p) + tag + u" <t"_s + tag + u'>';
                        if (RegExMatchReplace(subject, pattern, u"<$1>"_s, false, caseless, false) != replaced)
                            ++wrong;
                        // A bad pattern in between is an error for its caller only.
                        try {
                            RegExMatch(subject, u"id%1-(("_s.arg(p), false, caseless, false);
                            ++wrong;
                        } catch (const ERegExError &) {
                        }
                    }
                }
            } catch (...) {
                // An exception that left the thread function would end the whole process through
                // std::terminate, so it is counted instead.
                ++errors;
            }
        });
    }
    // Joining makes the counters final before they are read, and destroying a std::thread that is
    // still joinable would terminate the process.
    for (std::thread &w : workers)
        w.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(errors.load(), 0);
    EXPECT_LE(RegExCache().Count(), RegExCache().Capacity());
}
