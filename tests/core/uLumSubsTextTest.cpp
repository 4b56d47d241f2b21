/*
 * Pins down the results of the text helpers: number parsing, HTML output, line wrapping, hex and
 * URI coding, word matching and hashing. Most tests walk a table of inputs with their expected
 * results, so a new case is usually one more row. The wrapping cases form a parameterized suite
 * instead, which gives each row its own test name. Helpers that fill a list are handed one that
 * already has content, which shows whether they replace it or add to it.
 */
#include "uLumSubsText.h"

#include "uLumErrors.h"

#include <gtest/gtest.h>

using namespace Lum;
using namespace Qt::StringLiterals;

namespace {

QStringList Lines(std::initializer_list<const char *> items)
{
    QStringList list;
    for (const char *item : items)
        list << QString::fromUtf8(item);
    return list;
}

} // namespace

TEST(SubsText, StringToIntReadsOnlyWholeIntegers)
{
    struct Row
    {
        const char *text;
        int value;
    };
    // Hex digits are read as a 32-bit pattern, so "$FFFFFFFF" is -1, while decimal text must lie
    // within the int range and "2147483648" falls to 0. The smallest int is written as -2147483647
    // - 1 because 2147483648 by itself does not fit an int. A result of 0 does not tell a caller
    // whether the text was "0" or unreadable.
    const Row rows[] = {
        {"123", 123},
        {"007", 7},
        {"-123", -123},
        {"+7", 7},
        {"$1F", 31},
        {"0x1f", 31},
        {"0X1F", 31},
        {"-$10", -16},
        {"2147483647", 2147483647},
        {"-2147483648", -2147483647 - 1},
        {"$FFFFFFFF", -1},
        {"$7FFFFFFF", 2147483647},
        // Not integers, or not ones that fit.
        {"", 0},
        {" ", 0},
        {"12a", 0},
        {" 12", 0},
        {"12 ", 0},
        {"1.5", 0},
        {"$", 0},
        {"0x", 0},
        {"-", 0},
        {"$1G", 0},
        {"1F", 0},
        {"2147483648", 0},
        {"-2147483649", 0},
        {"99999999999999999999", 0},
        {"$100000000", 0},
        {"\u0661\u0662", 0}, // Arabic-Indic digits
    };
    for (const Row &row : rows)
        EXPECT_EQ(StringToInt(QString::fromUtf8(row.text)), row.value) << row.text;
}

TEST(SubsText, StringToFloatTakesDotOrCommaAsSeparator)
{
    struct Row
    {
        const char *text;
        double value;
    };
    // Only one separator is accepted: a lone comma works as the decimal point, but "1,234,5" has
    // two and gives 0. There is no thousands grouping, and a value beyond the range of double,
    // such as 1e400, gives 0 and not infinity.
    const Row rows[] = {
        {"1,5", 1.5},
        {"1.5", 1.5},
        {"-2.5e3", -2500},
        {"+0,25", 0.25},
        {".5", 0.5},
        {"12", 12},
        {"1E-2", 0.01},
        // A "." makes "." the separator, so a "," after it is junk.
        {"1.234,5", 0},
        {"1,234,5", 0},
        {"1.234.5", 0},
        {"", 0},
        {"abc", 0},
        {"1 5", 0},
        {" 1.5", 0},
        {"1e400", 0},
        {"inf", 0},
        {"nan", 0},
        {"0x10", 0},
        {"e5", 0},
    };
    // Compares within a few units in the last place, enough for values like 0.01. An infinity or a
    // NaN would still fail against the expected 0.
    for (const Row &row : rows)
        EXPECT_DOUBLE_EQ(StringToFloat(QString::fromUtf8(row.text)), row.value) << row.text;
}

TEST(SubsText, TextToHtmlEscapesEachLineInOneParagraph)
{
    // Starts with an old entry to show that the output replaces the list and is not appended to
    // it.
    QStringList dest = Lines({"left over"});
    TextToHtml({}, dest, false, 0);
    EXPECT_EQ(dest, Lines({"<html>", "<body>", "<p>", "</p>", "</body>", "</html>"}));

    // The ampersand has to be escaped without touching entities made from other characters: "a<b"
    // must give "a&lt;b", not "a&amp;lt;b". Text that already looks escaped is escaped again, so
    // "&lt;" becomes "&amp;lt;". The arguments true and 2 add the rule and a second paragraph with
    // two line breaks, which false and 0 left out above.
    TextToHtml(Lines({"a<b", "Tom & \"Jerry\" > x", "&lt;", ""}), dest, true, 2);
    EXPECT_EQ(
        dest,
        Lines({"<html>", "<body>", "<p>", "a&lt;b<br>", "Tom &amp; &quot;Jerry&quot; &gt; x<br>",
               "&amp;lt;<br>", "<br>", "</p>", "<hr>", "<p>", "<br>", "<br>", "</p>", "</body>", "</html>"}));
}

struct WrapRow
{
    // Becomes part of the test's name, so it must be unique in the suite and hold only letters and
    // digits.
    const char *name;
    QStringList items;
    int columns;
    QStringList expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of WrapRow.
// Without it a failing row would be printed as raw bytes.
void PrintTo(const WrapRow &row, std::ostream *os)
{
    *os << row.name;
}

class SubsTextWrap : public testing::TestWithParam<WrapRow>
{
};

TEST_P(SubsTextWrap, GivesOneTrimmedItemPerLineWrappedAtBreaks)
{
    // A copy is needed because the parameter is const and WrapTextPart edits the list in place.
    QStringList list = GetParam().items;
    WrapTextPart(list, GetParam().columns);
    EXPECT_EQ(list, GetParam().expected);
}

// A break in the input splits the text into separate items, while a wrap puts "\r\n" inside the
// item. The blank or hyphen stays at the end of the line it closes and counts towards the width:
// at 8 columns "one two " is exactly full and "three" moves down. A run of blanks is kept whole
// even past the width, as "aaa   " is 6 characters at 5 columns. A width of 0 turns wrapping off
// but still trims.
INSTANTIATE_TEST_SUITE_P(
    Lines, SubsTextWrap,
    testing::Values(WrapRow{"Trims", Lines({"  hello \t "}), 80, Lines({"hello"})},
                    WrapRow{"SplitsEveryBreakKind", Lines({"a\nb\r\nc\rd"}), 80, Lines({"a", "b", "c", "d"})},
                    WrapRow{"KeepsEmptyLines", Lines({"a", "", "b\n"}), 80, Lines({"a", "", "b", ""})},
                    WrapRow{"Empty", {}, 80, {}},
                    WrapRow{"FitsExactly", Lines({"abc def"}), 7, Lines({"abc def"})},
                    WrapRow{"AtBlanks", Lines({"one two three"}), 8, Lines({"one two \r\nthree"})},
                    WrapRow{"AtHyphens", Lines({"well-known words"}), 6, Lines({"well-\r\nknown \r\nwords"})},
                    WrapRow{"AtTabs", Lines({"aa\tbb"}), 3, Lines({"aa\t\r\nbb"})},
                    WrapRow{"RunOfBlanksEndsTheLine", Lines({"aaa   bbb"}), 5, Lines({"aaa   \r\nbbb"})},
                    WrapRow{"LongWordOverflows", Lines({"abcdefghij klm"}), 4, Lines({"abcdefghij \r\nklm"})},
                    WrapRow{"NoBreakAtAll", Lines({"abcdefghij"}), 4, Lines({"abcdefghij"})},
                    WrapRow{"NotInsideQuotes", Lines({"say \"hello big world\" now"}), 10,
                            Lines({"say \r\n\"hello big world\" \r\nnow"})},
                    WrapRow{"ApostrophesAreNotQuotes", Lines({"it's a 'quoted text' here"}), 10,
                            Lines({"it's a \r\n'quoted \r\ntext' here"})},
                    WrapRow{"StrayQuoteStopsNothing", Lines({"a \"b c d"}), 3, Lines({"a \r\n\"b \r\nc d"})},
                    WrapRow{"EachLineOnItsOwn", Lines({"aa bb\ncc dd"}), 3,
                            Lines({"aa \r\nbb", "cc \r\ndd"})},
                    WrapRow{"NoColumnsNoWrap", Lines({" aa bb "}), 0, Lines({"aa bb"})}),
    [](const testing::TestParamInfo<WrapRow> &info) { return std::string(info.param.name); });

// The input is one byte per character in Windows-1252, where 0x8A is Š and 0x80 is €. When adding
// cases, note that a hex escape swallows following hex digits, so a letter from a to f cannot come
// directly after one.
TEST(SubsText, CharactersBestFitKeepsBaseLetters)
{
    // été Ångström Š, then Æ ø € ß (no base letter), then ASCII controls untouched.
    EXPECT_EQ(CharactersBestFit(QByteArray("\xE9t\xE9 \xC5ngstr\xF6m \x8A")), QByteArray("ete Angstrom S"));
    // One question mark per byte keeps the length unchanged.
    EXPECT_EQ(CharactersBestFit(QByteArray("\xC6\xF8\x80\xDF")), QByteArray("????"));
    EXPECT_EQ(CharactersBestFit(QByteArray("a\tb\r\n~")), QByteArray("a\tb\r\n~"));
    EXPECT_EQ(CharactersBestFit(QByteArray()), QByteArray());
}

TEST(SubsText, HexToStringReadsPairs)
{
    EXPECT_EQ(HexToString(u"414243"), u"ABC"_s);
    // A last digit without a partner is dropped, so the F adds nothing.
    EXPECT_EQ(HexToString(u"4142F"), u"AB"_s);
    // Both letter cases are accepted, and a pair of zeros gives a real NUL character inside the
    // string.
    EXPECT_EQ(HexToString(u"e9Ff00"), u"\u00e9\u00ff\u0000"_s);
    EXPECT_EQ(HexToString(u""), QString());
    // "41-1" starts with a good pair and still throws, so no partial result comes back; its second
    // pair must not be read as the number -1.
    for (const auto bad : {u"4G", u"0x41", u" 41", u"41-1"})
        EXPECT_THROW(HexToString(QStringView(bad)), EConvertError) << QString::fromUtf16(bad).toStdString();
}

TEST(SubsText, PadLeftAndReplicateCar)
{
    EXPECT_EQ(PadLeft(u"7"_s, u'0', 2), u"07"_s);
    // The width is a minimum: longer text is not cut.
    EXPECT_EQ(PadLeft(u"123"_s, u'0', 2), u"123"_s);
    EXPECT_EQ(PadLeft(QString(), u' ', 3), u"   "_s);
    EXPECT_EQ(PadLeft(u"ab"_s, u'x', -1), u"ab"_s);
    EXPECT_EQ(ReplicateCar(u'-', 3), u"---"_s);
    EXPECT_EQ(ReplicateCar(u'-', 0), QString());
    EXPECT_EQ(ReplicateCar(u'-', -2), QString());
}

TEST(SubsText, WordsToListAppendsLowerCasedWords)
{
    QStringList list = Lines({"kept"});
    // Runs of blanks separate words without producing empty ones, and the name goes in front of
    // each word. With an empty name, as in the next call, the equals sign is left out too.
    WordsToList(u"subject"_s, u"  Hello    World  "_s, list);
    EXPECT_EQ(list, Lines({"kept", "subject=hello", "subject=world"}));

    list.clear();
    WordsToList(QString(), u"\u00c4BC DEF"_s, list);
    EXPECT_EQ(list, Lines({"\u00c4bc", "def"})); // only ASCII letters change case

    WordsToList(u"x"_s, u"   "_s, list);
    // Blank text adds nothing, so the two words from the call before remain.
    EXPECT_EQ(list.size(), 2);
}

TEST(SubsText, AreAllWordsInStringFindsEveryWord)
{
    struct Row
    {
        const char *words;
        const char *text;
        bool found;
    };
    // Words match as substrings, so "ell" is found in "HELLO" and punctuation in the text does not
    // matter. An empty word list counts as not found, whereas one of blanks only has no word that
    // could be missing and counts as found.
    const Row rows[] = {
        {"hello world", "WORLD, HELLO!", true},
        {"ell", "HELLO", true},
        {"hello moon", "hello world", false},
        {"", "anything", false},
        {"   ", "anything", true},
        {"\u00e9t\u00e9", "\u00c9T\u00c9", false}, // ASCII lower-casing only
        {"Hello", "hello", true},
    };
    for (const Row &row : rows)
        EXPECT_EQ(AreAllWordsInString(QString::fromUtf8(row.words), QString::fromUtf8(row.text)), row.found)
            << row.words << " in " << row.text;
}

TEST(SubsText, EncodeURIComponentEscapesUtf8Bytes)
{
    // A blank becomes "+", which is why a real plus sign has to come out as %2B below.
    EXPECT_EQ(EncodeURIComponent(u"a b&c=\u00e9"_s), QByteArray("a+b%26c%3D%C3%A9"));
    EXPECT_EQ(EncodeURIComponent(u"AZaz09-_.!~*'()"_s), QByteArray("AZaz09-_.!~*'()"));
    EXPECT_EQ(EncodeURIComponent(u"/?#%+\n"_s), QByteArray("%2F%3F%23%25%2B%0A"));
    // The emoji is a surrogate pair in UTF-16. The two halves must be joined before encoding to
    // give the four bytes F0 9F 98 80.
    EXPECT_EQ(EncodeURIComponent(u"\u65e5\U0001F600"_s), QByteArray("%E6%97%A5%F0%9F%98%80"));
}

TEST(SubsText, PJWHashOfUtf16CodeUnits)
{
    struct Row
    {
        QString text;
        int tableSize;
        int hash;
    };
    // The hash is reduced modulo the table size: "a" is 97, and 97 mod 7 is 6. The long sentence
    // shows the same step, since 69733463 with the largest table ends in 463, its result for a
    // table of 1000.
    const Row rows[] = {
        {QString(), 1000, 0},
        {u"a"_s, 7, 6},
        {u"hello"_s, 1000, 927},
        {u"The quick brown fox jumps over the lazy dog"_s, 1000, 463},
        {u"The quick brown fox jumps over the lazy dog"_s, 2147483647, 69733463},
        {u"\u00e9t\u00e9"_s, 1000, 737},
        {u"\U0001F600x"_s, 1000, 824},
    };
    for (const Row &row : rows)
        EXPECT_EQ(PJWHash(row.text, row.tableSize), row.hash) << row.text.toStdString();
    // A table size of 0 would mean a division by zero, so it is refused by an assertion.
    EXPECT_THROW(PJWHash(u"a"_s, 0), EAssertionFailed);
}

TEST(SubsText, IifChoosesByCondition)
{
    EXPECT_EQ(iif(true, u"yes"_s, u"no"_s), u"yes"_s);
    EXPECT_EQ(iif(false, u"yes"_s, u"no"_s), u"no"_s);
}
