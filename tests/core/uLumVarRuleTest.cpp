/*
 * Checks text rules that cut out or replace part of an input, and the list that stores such rules
 * in binary form. A rule test sets type, search strings and flags, puts text in Input, calls
 * Execute and compares Output. The list tests write rules through a TLumWriter, compare the bytes
 * with a block put together by hand, and read blocks back through a TLumReader. Input and Output
 * belong to a single run: Assign does not copy them and the saved form leaves them out, while the
 * settings survive both.
 */
#include "uLumVarRule.h"

#include "uLumErrors.h"
#include "uLumRegEx.h"
#include "uLumStream.h"

#include <gtest/gtest.h>

using namespace Lum;
using namespace Qt::StringLiterals;

namespace {

using R = TRuleType;

// Flags that differ from a new rule's defaults: Ex excludes the search strings, Cs makes case
// matter, All keeps every line, Tr trims.
enum : unsigned
{
    Ex = 1,
    Cs = 2,
    All = 4,
    Tr = 8
};

// One row of the find and replace table. s2 is the closing string for rtFindBetween and the
// replacement for rtReplace; the rtFindStart and rtFindEnd rows leave it empty.
struct TRuleCase
{
    const char *label;
    TRuleType type;
    unsigned flags;
    QString s1;
    QString s2;
    QString input;
    QString expected;
};

// Runs the rule once and returns Output as text. Qt's == treats null and empty strings as equal,
// so a row expecting QString() accepts both.
QString RunRule(TLumVarRule &rule, const QString &input)
{
    rule.Input = input;
    rule.Execute();
    return rule.Output.toString();
}

// Takes int so that a value such as 0xFF can be listed without a cast; each one is cut down to a
// single byte.
QByteArray Bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (int v : values)
        out.append(static_cast<char>(v));
    return out;
}

// Builds a string as the block holds it: marker 6, a length byte, then the characters. Str("a.b")
// gives 6, 3 and three characters, Str("") gives 6, 0. One length byte limits the text to 255
// bytes.
QByteArray Str(const char *text)
{
    const QByteArray t(text);
    return Bytes({6, static_cast<int>(t.size())}) + t;
}

void Fill(TLumVarRule &rule, TRuleType type, const QString &s1, const QString &s2 = {})
{
    rule.RuleType = type;
    rule.SearchStr1 = s1;
    rule.SearchStr2 = s2;
}

} // namespace

// Every find and replace rule, with the flags that change its result. The rows with "İ" before
// the match would cut at wrong places if positions were taken from a lower-cased copy: lowering
// turns each "İ" into two code units.
TEST(LumVarRule, FindAndReplaceRulesCutWhereTheTableSays)
{
    // rtFindEnd cuts after the match and then keeps the last line: "first\r\nsecond" cut after
    // "\r\n" leaves "first\r\n", whose last line is "first". rtFindBetween goes from the first
    // SearchStr1 to the last SearchStr2, so "call (a) and (b) now" is cut from position 5 through
    // 15. With "<ab" and "ab>" excluded from "x<ab>y" the text would start at 4 and stop before 2,
    // so the result is empty. rtReplace does not search its own replacements again: "aa" with "a"
    // to "aa" ends as "aaaa".
    const TRuleCase cases[] = {
        // label, type, flags, SearchStr1, SearchStr2, input, expected
        {"start: runs to the input's last character", R::rtFindStart, 0, u"4711"_s, QString(),
         u"Order: 4711 shipped"_s, u"4711 shipped"_s},
        {"start: excluding the search string", R::rtFindStart, Ex, u"4711"_s, QString(),
         u"Order: 4711 shipped"_s, u" shipped"_s},
        {"start: excluded and trimmed", R::rtFindStart, Ex | All | Tr, u"4711"_s, QString(),
         u"Order: 4711 \tshipped \r\n"_s, u"shipped"_s},
        {"start: one line ends at CR LF", R::rtFindStart, 0, u"Name:"_s, QString(),
         u"x Name: Ann\r\nCity: Rome"_s, u"Name: Ann"_s},
        {"start: a lone LF or CR does not end the line", R::rtFindStart, 0, u"Name:"_s, QString(),
         u"Name: Ann\nLee\rX\r\nCity"_s, u"Name: Ann\nLee\rX"_s},
        {"start: without one line the rest stays", R::rtFindStart, All, u"Name:"_s, QString(),
         u"Name: Ann\r\nCity: Rome"_s, u"Name: Ann\r\nCity: Rome"_s},
        {"start: not found", R::rtFindStart, 0, u"z"_s, QString(), u"abc"_s, QString()},
        {"start: ignoring case returns the input's letters", R::rtFindStart, 0, u"invoice"_s, QString(),
         u"Subject: INVOICE 42"_s, u"INVOICE 42"_s},
        {"start: case kept when asked", R::rtFindStart, Cs, u"invoice"_s, QString(), u"Subject: INVOICE 42"_s,
         QString()},
        {"start: dotted capital I before the match", R::rtFindStart, Ex | Tr, u"KUNDE:"_s, QString(),
         u"İİİ Kunde: Öztürk"_s, u"Öztürk"_s},
        {"start: capital sharp s matches small", R::rtFindStart, Ex | Tr, u"größe:"_s, QString(),
         u"GRÖẞE: 42"_s, u"42"_s},
        {"start: empty search string", R::rtFindStart, 0, QString(), QString(), u"abc"_s, QString()},

        {"end: through the end of the match", R::rtFindEnd, 0, u"EUR"_s, QString(), u"Total: 12 EUR due"_s,
         u"Total: 12 EUR"_s},
        {"end: excluded, last line only", R::rtFindEnd, Ex, u"EUR"_s, QString(),
         u"Dear Ann,\r\nplease pay 12 EUR today"_s, u"please pay 12 "_s},
        {"end: input starting with the string", R::rtFindEnd, Ex, u"EUR"_s, QString(), u"EUR 12"_s,
         QString()},
        {"end: lone LF and CR split lines", R::rtFindEnd, 0, u"END"_s, QString(), u"a\nb\rc END x"_s,
         u"c END"_s},
        {"end: a final break makes no empty last line", R::rtFindEnd, 0, u"\r\n"_s, QString(),
         u"first\r\nsecond"_s, u"first"_s},
        {"end: without one line every line stays", R::rtFindEnd, All, u"END"_s, QString(),
         u"line1\r\nline2 END x"_s, u"line1\r\nline2 END"_s},
        {"end: dotted capital I before the match", R::rtFindEnd, Ex, u"EUR"_s, QString(),
         u"İİİ price 12 eur total"_s, u"İİİ price 12 "_s},
        {"end: not found", R::rtFindEnd, 0, u"z"_s, QString(), u"abc"_s, QString()},
        {"end: empty search string", R::rtFindEnd, 0, QString(), QString(), u"abc"_s, QString()},

        {"between: first ( through last )", R::rtFindBetween, 0, u"("_s, u")"_s, u"call (a) and (b) now"_s,
         u"(a) and (b)"_s},
        {"between: excluded", R::rtFindBetween, Ex, u"("_s, u")"_s, u"call (a) and (b) now"_s,
         u"a) and (b"_s},
        {"between: tags, nothing after the last closing tag", R::rtFindBetween, 0, u"<td>"_s, u"</td>"_s,
         u"pre <td>a</td><td>b</td> post"_s, u"<td>a</td><td>b</td>"_s},
        {"between: tags excluded", R::rtFindBetween, Ex, u"<td>"_s, u"</td>"_s,
         u"pre <td>a</td><td>b</td> post"_s, u"a</td><td>b"_s},
        {"between: end before start", R::rtFindBetween, 0, u"["_s, u"]"_s, u"end] then [start"_s, QString()},
        {"between: excluded strings that overlap", R::rtFindBetween, Ex, u"<ab"_s, u"ab>"_s, u"x<ab>y"_s,
         QString()},
        {"between: end missing", R::rtFindBetween, 0, u"("_s, u")"_s, u"(open only"_s, QString()},
        {"between: one line has no effect", R::rtFindBetween, 0, u"("_s, u")"_s, u"x(a\r\nb)y"_s,
         u"(a\r\nb)"_s},
        {"between: ignoring case after dotted capitals", R::rtFindBetween, 0, u"<td>"_s, u"</TD>"_s,
         u"İİ <TD>x</td> z"_s, u"<TD>x</td>"_s},
        {"between: trimmed", R::rtFindBetween, Ex | Tr, u"("_s, u")"_s, u"x( a )y"_s, u"a"_s},

        {"replace: every case alike, replacement as written", R::rtReplace, 0, u"foo"_s, u"Bar"_s,
         u"Foo foo FOO"_s, u"Bar Bar Bar"_s},
        {"replace: case kept when asked", R::rtReplace, Cs, u"foo"_s, u"Bar"_s, u"Foo foo FOO"_s,
         u"Foo Bar FOO"_s},
        {"replace: after dotted capitals", R::rtReplace, 0, u"TEL"_s, u"Phone"_s, u"İstanbul İzmir: tel"_s,
         u"İstanbul İzmir: Phone"_s},
        {"replace: replacement holding the search string", R::rtReplace, 0, u"a"_s, u"aa"_s, u"aa"_s,
         u"aaaa"_s},
        {"replace: trimmed", R::rtReplace, Tr, u"-"_s, u"+"_s, u"  a-b \r\n"_s, u"a+b"_s},
        {"replace: not found", R::rtReplace, 0, u"z"_s, u"y"_s, u"abc"_s, u"abc"_s},
        {"replace: empty search string", R::rtReplace, 0, QString(), u"-"_s, u"abc"_s, u"abc"_s},
    };
    for (const TRuleCase &c : cases) {
        TLumVarRule rule;
        rule.RuleType = c.type;
        rule.SearchStr1 = c.s1;
        rule.SearchStr2 = c.s2;
        // Ex and Tr switch a flag on, while Cs and All switch one off, so a row with flags 0 runs
        // with exactly the defaults.
        rule.FlgExcludeSearch = (c.flags & Ex) != 0;
        rule.FlgIgnoreCase = (c.flags & Cs) == 0;
        rule.FlgOneLine = (c.flags & All) == 0;
        rule.FlgTrim = (c.flags & Tr) != 0;
        EXPECT_EQ(RunRule(rule, c.input), c.expected) << c.label;
    }
}

TEST(LumVarRule, RegularExpressionRuleTakesTheFirstMatch)
{
    struct TCase
    {
        const char *label;
        QString expression;
        QString input;
        bool dotAll = true;
        bool caseLess = true;
        QString expected;
    };
    // The input "  42 \r\n" meets ^\d+$ only because its outer blanks are gone before matching,
    // while " 12 " keeps its spaces because the match itself is not trimmed. Without dot-all the
    // dot does not match "\n", so a.b finds nothing in "xa\nbx".
    const TCase cases[] = {
        {"first match", uR"(\d+ EUR)"_s, u"12 EUR, then 30 EUR"_s, true, true, u"12 EUR"_s},
        {"trim flag ignored inside", uR"(\s\d+\s)"_s, u"a 12 b"_s, true, true, u" 12 "_s},
        {"input trimmed before matching", uR"(^\d+$)"_s, u"  42 \r\n"_s, true, true, u"42"_s},
        {"dot-all by default", u"a.b"_s, u"xa\nbx"_s, true, true, u"a\nb"_s},
        {"dot-all off", u"a.b"_s, u"xa\nbx"_s, false, true, QString()},
        {"caseless by default", u"abc"_s, u"xABCx"_s, true, true, u"ABC"_s},
        {"case kept when asked", u"abc"_s, u"xABCx"_s, true, false, QString()},
        {"no match", uR"(\d)"_s, u"none"_s, true, true, QString()},
    };
    for (const TCase &c : cases) {
        TLumVarRule rule;
        rule.RuleType = R::rtRegEx;
        rule.Expression = c.expression;
        rule.FlgRegexDotAll = c.dotAll;
        rule.FlgRegexCaseLess = c.caseLess;
        // Find flags have no effect on this rule.
        rule.FlgTrim = true;
        rule.FlgExcludeSearch = true;
        EXPECT_EQ(RunRule(rule, c.input), c.expected) << c.label;
    }
}

TEST(LumVarRule, BadExpressionRaisesAndLeavesOutputEmpty)
{
    TLumVarRule rule;
    rule.RuleType = R::rtRegEx;
    rule.Expression = u"(unclosed"_s;
    // Execute has to drop this old value before it raises; otherwise a caller that catches the
    // error could take an earlier result for the current one.
    rule.Output = u"previous"_s;
    rule.Input = u"some text"_s;
    EXPECT_THROW(rule.Execute(), ERegExError);
    EXPECT_EQ(rule.Output.toString(), QString());
}

TEST(LumVarRule, DefaultsAndAssignLeaveInputAndOutputAlone)
{
    TLumVarRule fresh;
    EXPECT_EQ(fresh.RuleType, R::rtFindStart);
    EXPECT_FALSE(fresh.FlgExcludeSearch);
    EXPECT_TRUE(fresh.FlgIgnoreCase);
    EXPECT_TRUE(fresh.FlgOneLine);
    EXPECT_TRUE(fresh.FlgRegexCaseLess);
    EXPECT_TRUE(fresh.FlgRegexDotAll);
    EXPECT_FALSE(fresh.FlgTrim);
    EXPECT_FALSE(fresh.Input.isValid());
    EXPECT_FALSE(fresh.Output.isValid());

    TLumVarRule source;
    // Every setting of source gets a value other than its default, so a property that Assign left
    // out would show up as a difference.
    Fill(source, R::rtFindBetween, u"<b>"_s, u"</b>"_s);
    source.Expression = u"x+"_s;
    source.FlgExcludeSearch = true;
    source.FlgIgnoreCase = false;
    source.FlgOneLine = false;
    source.FlgRegexCaseLess = false;
    source.FlgRegexDotAll = false;
    source.FlgTrim = true;
    source.Input = u"in"_s;
    source.Output = u"out"_s;
    TLumVarRule dest;
    dest.Input = u"mine"_s;
    dest.Assign(source);
    // The two count as equal although their Input and Output differ, so EqualPersistent takes no
    // account of those. On failure the message names the first property that differs.
    EXPECT_TRUE(EqualPersistent(dest, source)) << FirstDifferentProperty(dest, source).toStdString();
    EXPECT_EQ(dest.Input.toString(), u"mine"_s);
    EXPECT_FALSE(dest.Output.isValid());
}

TEST(LumRuleType, NamesAndDisplayTexts)
{
    struct TCase
    {
        TRuleType type;
        QString name;
        QString text;
    };
    const TCase cases[] = {
        {R::rtFindStart, u"rtFindStart"_s, u"Find Start"_s},
        {R::rtFindEnd, u"rtFindEnd"_s, u"Find End"_s},
        {R::rtFindBetween, u"rtFindBetween"_s, u"Find Between"_s},
        {R::rtReplace, u"rtReplace"_s, u"Replace"_s},
        {R::rtRegEx, u"rtRegEx"_s, u"Regular Expression"_s},
    };
    // The name, not the display text, is what the saved block holds, so changing a name would lose
    // the type of rules saved before.
    for (const TCase &c : cases) {
        EXPECT_EQ(RuleTypeToString(c.type), c.name);
        EXPECT_EQ(RuleTypeToText(c.type), c.text);
        EXPECT_EQ(StringToRuleType(c.name), c.type);
    }
    // An unknown name raises nothing but gives a value outside the enum's range, so a caller has
    // to test the result with EnumInRange.
    EXPECT_FALSE(EnumInRange(StringToRuleType(u"rtNothing"_s)));
}

// ---- The list and its saved form

TEST(LumRulesList, ItemsAreOwnedCopies)
{
    TLumRulesList list;
    EXPECT_EQ(list.Add(), 0);
    EXPECT_EQ(list.Add(), 1);
    TLumVarRule given;
    Fill(given, R::rtReplace, u"a"_s, u"b"_s);
    list.SetItems(1, given);
    given.SearchStr1 = u"changed later"_s;
    EXPECT_EQ(list.GetItems(1).SearchStr1, u"a"_s);
    EXPECT_EQ(list.GetItems(1).RuleType, R::rtReplace);
    EXPECT_EQ(list.GetItems(0).RuleType, R::rtFindStart);
    // With two rules the valid indexes are 0 and 1; an index equal to Count raises, and so does a
    // negative one.
    EXPECT_THROW(list.GetItems(2), EAssertionFailed);
    EXPECT_THROW(list.SetItems(-1, given), EAssertionFailed);

    TLumRulesList copy;
    // Assign replaces and does not append: the three rules added here give way to the two in list.
    copy.Add();
    copy.Add();
    copy.Add();
    copy.Assign(list);
    ASSERT_EQ(copy.Count(), 2);
    EXPECT_TRUE(EqualPersistent(copy, list));
    // GetItems returns a reference, so this changes the stored rule itself. The copy keeps "b"
    // only because Assign copied the rules and does not share them.
    list.GetItems(1).SearchStr2 = u"only in the original"_s;
    EXPECT_EQ(copy.GetItems(1).SearchStr2, u"b"_s);
}

TEST(LumRulesList, RulesPropertyHoldsTheRulesBlock)
{
    TLumRulesList list;
    TLumVarRule &rule = list.GetItems(list.Add());
    Fill(rule, R::rtRegEx, QString(), u"x"_s);
    rule.Expression = u"a.b"_s;
    rule.FlgExcludeSearch = true;
    rule.FlgIgnoreCase = false;
    rule.FlgRegexCaseLess = false;
    rule.FlgTrim = true;
    rule.Input = u"not saved"_s;

    // list-begin, count 1, Expression, six flags, type name, SearchStr1, SearchStr2, list-end.
    const QByteArray block = Bytes({1, 2, 1}) + Str("a.b") + Bytes({9, 8, 9, 8, 9, 9}) + Str("rtRegEx")
        + Str("") + Str("x") + Bytes({0});
    // In the block above 9 is true and 8 is false: exclude, one line, dot-all and trim are on, the
    // two ignore-case flags are off, which makes four 9s and two 8s. The count is a marker 2
    // followed by the number.
    QByteArray written;
    TLumWriter writer(written);
    list.WriteRulesBlock(writer);
    EXPECT_EQ(written.toHex(' '), block.toHex(' '));

    const QByteArray saved = PersistentToBytes(list);
    // In the saved object the same block follows its property name, written as the length 5 and
    // the letters "Rules".
    EXPECT_TRUE(saved.contains(QByteArray(Bytes({5}) + "Rules" + block))) << saved.toHex(' ').toStdString();

    TLumRulesList read;
    PersistentFromBytes(saved, read);
    ASSERT_EQ(read.Count(), 1);
    EXPECT_TRUE(EqualPersistent(read, list));
    EXPECT_EQ(read.GetItems(0).Expression, u"a.b"_s);
    EXPECT_EQ(read.GetItems(0).RuleType, R::rtRegEx);
    EXPECT_FALSE(read.GetItems(0).Input.isValid());
}

TEST(LumRulesList, EmptyListWritesNoPropertyButAnEmptyBlock)
{
    TLumRulesList list;
    EXPECT_FALSE(PersistentToBytes(list).contains("Rules"));
    // Written directly, the block of an empty list is still complete: list-begin 1, the count as 2
    // and 0, then list-end 0.
    QByteArray written;
    TLumWriter writer(written);
    list.WriteRulesBlock(writer);
    EXPECT_EQ(written, Bytes({1, 2, 0, 0}));
}

TEST(LumRulesList, BlockReaderAppendsAndRejectsBrokenBlocks)
{
    TLumRulesList source;
    Fill(source.GetItems(source.Add()), R::rtFindEnd, u"END"_s);
    Fill(source.GetItems(source.Add()), R::rtReplace, u"a"_s, u"b"_s);
    QByteArray block;
    TLumWriter writer(block);
    source.WriteRulesBlock(writer);

    TLumRulesList list;
    Fill(list.GetItems(list.Add()), R::rtFindBetween, u"("_s, u")"_s);
    // ReadRulesBlock adds to the list without clearing it, so one rule here and two from the block
    // make 3. AtEnd shows that the list-end byte was consumed too, which lets a caller read on
    // after the block.
    TLumReader reader(block);
    list.ReadRulesBlock(reader);
    EXPECT_TRUE(reader.AtEnd());
    ASSERT_EQ(list.Count(), 3);
    EXPECT_EQ(list.GetItems(0).RuleType, R::rtFindBetween);
    EXPECT_EQ(list.GetItems(1).SearchStr1, u"END"_s);
    EXPECT_EQ(list.GetItems(2).SearchStr2, u"b"_s);

    // A type name from a newer version leaves the default type; the rest of the rule is read.
    const QByteArray newer = Bytes({1, 2, 1}) + Str("") + Bytes({8, 9, 9, 9, 9, 8}) + Str("rtTomorrow")
        + Str("s1") + Str("s2") + Bytes({0});
    // The unknown name still has to be consumed: "s2" arriving in SearchStr2 shows that the reader
    // kept its place in the bytes.
    TLumRulesList fromNewer;
    TLumReader newerReader(newer);
    fromNewer.ReadRulesBlock(newerReader);
    ASSERT_EQ(fromNewer.Count(), 1);
    EXPECT_EQ(fromNewer.GetItems(0).RuleType, R::rtFindStart);
    EXPECT_EQ(fromNewer.GetItems(0).SearchStr2, u"s2"_s);

    // Truncated inside the second rule: the first one stays, no half rule joins the list.
    TLumRulesList truncated;
    // The last four bytes are 6, 1, "b" and list-end 0, so the cut removes the second rule's
    // SearchStr2 and the end marker. The view does not own its bytes, so block must outlive it.
    TLumReader shortReader(QByteArrayView(block).first(block.size() - 4));
    EXPECT_THROW(truncated.ReadRulesBlock(shortReader), EReadError);
    EXPECT_EQ(truncated.Count(), 1);

    TLumRulesList negative;
    // The count byte 0xFF is read as a signed -1. It has to raise, since a plain loop up to -1
    // would run no round and the broken block would pass for an empty one.
    const QByteArray negativeCount = Bytes({1, 2, 0xFF, 0});
    TLumReader negativeReader(negativeCount);
    EXPECT_THROW(negative.ReadRulesBlock(negativeReader), EReadError);
    EXPECT_EQ(negative.Count(), 0);
}
