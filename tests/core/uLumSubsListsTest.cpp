/*
 * Exercises the list splitting and joining helpers, the INI readers and writer, and the GUID text
 * functions. The INI tests share a fixture that puts settings.ini into a scoped home folder. They
 * either write raw bytes there or let IniSaveList produce the file, then read it back through the
 * Ini functions or compare it byte for byte. The GUID tests touch no files and cover text forms,
 * strict parsing, comparison and brace removal.
 */
#include "uLumSubsLists.h"

#include "LumTestSupport.h"
#include "uLumErrors.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace Lum;
using namespace Qt::StringLiterals;

namespace {

QStringList Split(const QString &text, bool comma)
{
    // The leftover item would turn up in the result if a splitter appended to the caller's list
    // instead of replacing its contents.
    QStringList list{u"stale"_s};
    if (comma)
        CommaToStrList(text, list);
    else
        DotCommaToStrList(text, list);
    return list;
}

} // namespace

TEST(LumSubsLists, SplittingTrimsEveryPieceAndKeepsEmptyOnes)
{
    struct TCase
    {
        QString text;
        bool comma;
        QStringList expected;
    };
    // Splitting yields one piece more than there are separators, so an empty text gives one empty
    // piece and "alpha;beta;" gives three. Trimming touches only the ends of a piece, so "Sent
    // Items" keeps its inner blank. The separator not in use is ordinary text: "a,b;c" splits at
    // the semicolon into "a,b" and "c".
    const TCase cases[] = {
        {u""_s, false, {u""_s}},
        {u"alpha;beta;"_s, false, {u"alpha"_s, u"beta"_s, u""_s}},
        {u"  alpha ;\tbeta  "_s, false, {u"alpha"_s, u"beta"_s}},
        {u";"_s, false, {u""_s, u""_s}},
        {u"a,b;c"_s, false, {u"a,b"_s, u"c"_s}},
        {u" INBOX , Sent Items "_s, true, {u"INBOX"_s, u"Sent Items"_s}},
        {u"one"_s, true, {u"one"_s}},
        {u"a,,b"_s, true, {u"a"_s, u""_s, u"b"_s}},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(Split(c.text, c.comma), c.expected);
    }
}

TEST(LumSubsLists, JoiningUsesSemicolonAndBlank)
{
    // An empty list does not survive a round trip: it joins to an empty text, which splits into
    // one empty piece.
    EXPECT_EQ(ListToStrDotComma({}), QString());
    EXPECT_EQ(ListToStrDotComma({u"a@example.com"_s}), u"a@example.com"_s);
    const QStringList two{u"a@example.com"_s, u"b@example.com"_s};
    EXPECT_EQ(ListToStrDotComma(two), u"a@example.com; b@example.com"_s);
    QStringList back;
    // Joining puts a blank after each semicolon, and the round trip works because the splitter
    // trims it off again.
    DotCommaToStrList(ListToStrDotComma(two), back);
    EXPECT_EQ(back, two);
}

class LumIniTest : public ::testing::Test
{
protected:
    QString File() const { return home.Path() + u"/settings.ini"_s; }
    void Write(const QByteArray &bytes) const { LumTest::WriteFileBytes(File(), bytes); }
    QByteArray Bytes() const { return LumTest::ReadFileBytes(File()); }

    // As a member it is built and torn down with the fixture object, which GoogleTest creates anew
    // for each test, so settings do not carry over from one test to the next.
    LumTest::TScopedUserHome home;
};

TEST_F(LumIniTest, MissingFileGivesDefaultsAndEmptyLists)
{
    QStringList list{u"stale"_s};
    IniReadList(File(), u"Recent"_s, list);
    EXPECT_TRUE(list.isEmpty());
    EXPECT_EQ(IniReadIntegerDef(File(), u"Main"_s, u"Width"_s, 640), 640);
    EXPECT_EQ(IniReadStringDef(File(), u"Main"_s, u"Name"_s, u"none"_s), u"none"_s);
    // Reading must not create the file as a side effect.
    EXPECT_FALSE(QFileInfo::exists(File()));
}

TEST_F(LumIniTest, SavedListIsWrittenAsCountAndNumberedKeys)
{
    const QStringList items{u"first"_s, u"second item"_s, u""_s};
    IniSaveList(File(), u"Recent"_s, items);
    // Keys count from 0 up to Count - 1, and an empty item still gets its key, here "2=".
    EXPECT_EQ(Bytes(), QByteArray("[Recent]\nCount=3\n0=first\n1=second item\n2=\n"));

    QStringList list;
    // The section was saved as "Recent"; finding it as "recent" shows that the lookup ignores
    // case.
    IniReadList(File(), u"recent"_s, list);
    EXPECT_EQ(list, items);
}

TEST_F(LumIniTest, SavingReplacesTheSectionAndKeepsTheRest)
{
    // The section to be replaced occurs twice, spelled differently from the name used for saving
    // and with unrelated sections around it.
    Write("; settings of the viewer\n"
          "[Main]\n"
          "Width=800\n"
          "[RECENT]\n"
          "Count=2\n"
          "0=old one\n"
          "1=old two\n"
          "[Other]\n"
          "Name=kept\n"
          "[recent]\n"
          "Count=1\n"
          "0=duplicate\n");
    IniSaveList(File(), u"Recent"_s, {u"new"_s});
    // Both old spellings are gone, and a single new section stands at the end under the caller's
    // spelling. The leading comment line, [Main] and [Other] keep their order and text.
    EXPECT_EQ(Bytes(),
              QByteArray("; settings of the viewer\n"
                         "[Main]\n"
                         "Width=800\n"
                         "[Other]\n"
                         "Name=kept\n"
                         "[Recent]\n"
                         "Count=1\n"
                         "0=new\n"));

    // Only the effect of saving an empty list is fixed here: it reads back empty and [Main] stays
    // intact. How the section then looks in the file is left open.
    IniSaveList(File(), u"Recent"_s, {});
    QStringList list{u"stale"_s};
    IniReadList(File(), u"Recent"_s, list);
    EXPECT_TRUE(list.isEmpty());
    EXPECT_EQ(IniReadIntegerDef(File(), u"Main"_s, u"Width"_s, 0), 800);
}

TEST_F(LumIniTest, ListItemsComeBackExactly)
{
    // Plain writing would lose or distort several of these, because reading trims outer blanks and
    // strips a pair of quotes. The others contain characters with a meaning in the file, such as
    // "=", ";" and brackets, a non-ASCII letter, or a quote without a partner.
    const QStringList items{u"  blanks around  "_s, u"\"quoted\""_s, u"'single'"_s, u"a=b; c"_s,
                            u"[NotASection]"_s,     u"caf\u00e9"_s,  u"\"half"_s};
    IniSaveList(File(), u"Items"_s, items);
    QStringList list;
    IniReadList(File(), u"Items"_s, list);
    EXPECT_EQ(list, items);
}

TEST_F(LumIniTest, LineBreaksInItemsCannotBreakTheFile)
{
    IniSaveList(File(), u"Items"_s, {u"one\r\n[Evil]\nCount=9"_s, u"two"_s});
    QStringList list;
    IniReadList(File(), u"Items"_s, list);
    // Each line break becomes one blank, with CR LF counting as a single break, so the injected
    // header and count stay inside the value of key 0.
    EXPECT_EQ(list, (QStringList{u"one [Evil] Count=9"_s, u"two"_s}));
    // The list still holds two items from the previous read, so this also shows that an absent
    // section clears it.
    IniReadList(File(), u"Evil"_s, list);
    EXPECT_TRUE(list.isEmpty());
}

TEST_F(LumIniTest, CountBeyondTheKeysGivesEmptyItems)
{
    // Count alone decides the length: key 2 is absent, yet the list gets a third, empty item.
    Write("[List]\nCount=3\n0=zero\n1=one\n");
    QStringList list;
    IniReadList(File(), u"List"_s, list);
    EXPECT_EQ(list, (QStringList{u"zero"_s, u"one"_s, u""_s}));

    // A count that is not a number reads as no items at all, even though key 0 exists. The three
    // items from the read before must go too.
    Write("[List]\nCount=many\n0=zero\n");
    IniReadList(File(), u"List"_s, list);
    EXPECT_TRUE(list.isEmpty());

    Write("[List]\nCount=-4\n0=zero\n");
    IniReadList(File(), u"List"_s, list);
    EXPECT_TRUE(list.isEmpty());
}

TEST_F(LumIniTest, CorruptCountDoesNotExhaustMemory)
{
    // This count is the largest 32-bit signed integer. Filling the list up to it would need
    // billions of entries, so the reader has to stop at a bound of its own.
    Write("[List]\nCount=2147483647\n0=zero\n");
    QStringList list;
    IniReadList(File(), u"List"_s, list);
    // An assertion rather than an expectation, because front() must not be called on an empty
    // list.
    ASSERT_FALSE(list.isEmpty());
    EXPECT_EQ(list.front(), u"zero"_s);
    EXPECT_LE(list.size(), 1000000);
}

TEST_F(LumIniTest, IntegerValues)
{
    Write("[N]\n"
          "Plain=12\n"
          "Negative=-5\n"
          "Padded=   7   \n"
          "Hex=0x1F\n"
          "Dollar=$10\n"
          "Word=abc\n"
          "Trailing=12abc\n"
          "Empty=\n"
          "Huge=99999999999\n"
          "Float=1.5\n");
    struct TCase
    {
        QString key;
        int expected;
    };
    // The default is -1, so every refused text shows up as -1, while the real negative value is -5
    // to stay distinct. Hexadecimal comes in two forms: 0x1F is 16 + 15 = 31 and $10 is 16. A
    // number must fill the whole value, so "12abc" does not yield 12, and 99999999999 does not fit
    // into an int.
    const TCase cases[] = {
        {u"Plain"_s, 12},  {u"negative"_s, -5}, {u"Padded"_s, 7},    {u"Hex"_s, 31},
        {u"Dollar"_s, 16}, {u"Word"_s, -1},     {u"Trailing"_s, -1}, {u"Empty"_s, -1},
        {u"Huge"_s, -1},   {u"Float"_s, -1},    {u"Missing"_s, -1},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.key.toStdString());
        EXPECT_EQ(IniReadIntegerDef(File(), u"N"_s, c.key, -1), c.expected);
    }
    // The key exists in [N], but a lookup in another section must not find it.
    EXPECT_EQ(IniReadIntegerDef(File(), u"Nothing"_s, u"Plain"_s, -1), -1);
}

TEST_F(LumIniTest, StringValuesFollowProfileRules)
{
    Write("[Main]\r\n"
          "  Name  =  padded value  \r\n"
          "Quoted=\"  kept blanks  \"\r\n"
          "Single='x'\r\n"
          "Empty=\r\n"
          "Dup=first\r\n"
          "DUP=second\r\n"
          ";Comment=hidden\r\n"
          "[  Other  ]\r\n"
          "Dup=other section\r\n"
          "[main]\r\n"
          "Late=in a duplicate section\r\n");
    struct TCase
    {
        QString section;
        QString key;
        QString expected;
    };
    // The first of several equal keys wins, with case ignored, so "dup" gives "first". The second
    // [main] section is not searched, which is why "Late" falls back to the default. Blanks around
    // keys, values and section names are trimmed before one pair of quotes is removed, so blanks
    // inside the quotes survive.
    const TCase cases[] = {
        {u"Main"_s, u"name"_s, u"padded value"_s},  {u"MAIN"_s, u"Quoted"_s, u"  kept blanks  "_s},
        {u"Main"_s, u"Single"_s, u"x"_s},           {u"Main"_s, u"Empty"_s, u""_s},
        {u"Main"_s, u"dup"_s, u"first"_s},          {u"Main"_s, u";Comment"_s, u"default"_s},
        {u"other"_s, u"Dup"_s, u"other section"_s}, {u"Main"_s, u"Late"_s, u"default"_s},
        {u"Main"_s, u"Missing"_s, u"default"_s},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(QString(c.section + u'/' + c.key).toStdString());
        EXPECT_EQ(IniReadStringDef(File(), c.section, c.key, u"default"_s), c.expected);
    }

    // Rewriting a section keeps the file's line ends.
    IniSaveList(File(), u"Other"_s, {u"x"_s});
    // [Other] stood before the second [main]; after saving it is the last section.
    EXPECT_TRUE(Bytes().endsWith("[Other]\r\nCount=1\r\n0=x\r\n"));
    EXPECT_EQ(IniReadStringDef(File(), u"Main"_s, u"Name"_s, QString()), u"padded value"_s);
}

TEST_F(LumIniTest, OtherEncodingsAreReadAndSurviveARewrite)
{
    const QString text = u"[Main]\r\nName=caf\u00e9\r\n"_s;
    QByteArray utf16("\xFF\xFE");
    // Copies the code units as they lie in memory, two bytes each, so the text matches the FF FE
    // mark only on a little-endian machine.
    utf16.append(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
    Write(utf16);
    EXPECT_EQ(IniReadStringDef(File(), u"Main"_s, u"Name"_s, QString()), u"caf\u00e9"_s);

    Write("\xEF\xBB\xBF[Main]\nName=caf\xC3\xA9\n");
    EXPECT_EQ(IniReadStringDef(File(), u"main"_s, u"Name"_s, QString()), u"caf\u00e9"_s);

    // An 8-bit file keeps its characters when another section is saved.
    Write("[Main]\nName=caf\xE9\n");
    // A lone E9 byte is not valid UTF-8, so the reader has to fall back to an 8-bit encoding in
    // which it stands for the accented e.
    EXPECT_EQ(IniReadStringDef(File(), u"Main"_s, u"Name"_s, QString()), u"caf\u00e9"_s);
    IniSaveList(File(), u"List"_s, {u"a"_s});
    EXPECT_EQ(IniReadStringDef(File(), u"Main"_s, u"Name"_s, QString()), u"caf\u00e9"_s);
}

TEST_F(LumIniTest, UnwritableFileRaises)
{
    const QString inMissingFolder = home.Path() + u"/no/such/folder/settings.ini"_s;
    // The writer reports the missing folder instead of creating it.
    EXPECT_THROW(IniSaveList(inMissingFolder, u"List"_s, {u"a"_s}), EFileError);
    EXPECT_FALSE(QFileInfo::exists(inMissingFolder));
}

TEST(LumGuid, TextFormsAreBracedUpperCaseHex)
{
    const QUuid guid = QUuid::fromString(u"{00112233-4455-6677-8899-aabbccddeeff}"_s);
    EXPECT_EQ(TGuidEx::ToString(guid), u"{00112233-4455-6677-8899-AABBCCDDEEFF}"_s);
    EXPECT_EQ(TGuidEx::ToQuotedString(guid), u"'{00112233-4455-6677-8899-AABBCCDDEEFF}'"_s);
    EXPECT_EQ(TGuidEx::ToString(TGuidEx::EmptyGuid()), u"{00000000-0000-0000-0000-000000000000}"_s);

    const QRegularExpression braced(
        u"^\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}$"_s);
    const QString fresh = TGuidEx::ToString(TGuidEx::NewGuid());
    EXPECT_TRUE(braced.match(fresh).hasMatch()) << fresh.toStdString();
    // 32 hex digits and 4 hyphens make 36 characters; two braces and two quotes bring it to 40.
    EXPECT_EQ(TGuidEx::ToQuotedString(TGuidEx::NewGuid()).size(), 40);

    const QString bare = NewGuidString();
    EXPECT_EQ(bare.size(), 36);
    EXPECT_TRUE(braced.match(u'{' + bare + u'}').hasMatch()) << bare.toStdString();
    EXPECT_NE(NewGuidString(), bare);
}

TEST(LumGuid, ParsingAcceptsOnlyTheBracedForm)
{
    const QUuid parsed = TGuidEx::FromString(u"{00112233-4455-6677-8899-aabbccddEEFF}"_s);
    // The RFC 4122 form lists the bytes in the order of the text, so swapped fields would show up
    // here.
    EXPECT_EQ(parsed.toRfc4122(), QByteArray::fromHex("00112233445566778899AABBCCDDEEFF"));
    EXPECT_TRUE(TGuidEx::EqualGuids(parsed, TGuidEx::FromString(TGuidEx::ToString(parsed))));

    // Each text breaks the form in its own way: no braces, a last group one digit short or long, a
    // digit that is not hexadecimal, a hyphen moved while the total length stays the same, round
    // brackets, a leading blank, or a plus in place of a hyphen.
    const QString invalid[] = {
        u""_s,
        u"00112233-4455-6677-8899-AABBCCDDEEFF"_s,
        u"{00112233-4455-6677-8899-AABBCCDDEEF}"_s,
        u"{00112233-4455-6677-8899-AABBCCDDEEFFF}"_s,
        u"{00112233-4455-6677-8899-AABBCCDDEEFG}"_s,
        u"{001122334-455-6677-8899-AABBCCDDEEFF}"_s,
        u"(00112233-4455-6677-8899-AABBCCDDEEFF)"_s,
        u" {00112233-4455-6677-8899-AABBCCDDEEFF}"_s,
        u"{00112233+4455-6677-8899-AABBCCDDEEFF}"_s,
    };
    for (const QString &text : invalid) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_THROW(TGuidEx::FromString(text), EConvertError);
    }
}

TEST(LumGuid, EmptinessAndEquality)
{
    EXPECT_TRUE(TGuidEx::IsEmptyGuid(TGuidEx::EmptyGuid()));
    const QUuid a = TGuidEx::NewGuid();
    const QUuid b = TGuidEx::NewGuid();
    EXPECT_FALSE(TGuidEx::IsEmptyGuid(a));
    EXPECT_FALSE(TGuidEx::EqualGuids(a, b));
    EXPECT_TRUE(TGuidEx::EqualGuids(a, QUuid::fromRfc4122(a.toRfc4122())));
    // Differing only in the last byte.
    EXPECT_FALSE(TGuidEx::EqualGuids(TGuidEx::FromString(u"{00112233-4455-6677-8899-AABBCCDDEEFF}"_s),
                                     TGuidEx::FromString(u"{00112233-4455-6677-8899-AABBCCDDEEFE}"_s)));
}

TEST(LumGuid, RemovingBraces)
{
    struct TCase
    {
        QString text;
        QString expected;
    };
    // Braces are removed only as a pair around the text. A single "{" has no closing partner and
    // therefore stays.
    const TCase cases[] = {
        {u"{00112233-4455-6677-8899-AABBCCDDEEFF}"_s, u"00112233-4455-6677-8899-AABBCCDDEEFF"_s},
        {u"{}"_s, u""_s},
        {u"{open"_s, u"{open"_s},
        {u"close}"_s, u"close}"_s},
        {u"{"_s, u"{"_s},
        {u""_s, u""_s},
        {u"plain"_s, u"plain"_s},
    };
    for (const TCase &c : cases)
        EXPECT_EQ(GuidRemoveBraces(c.text), c.expected) << c.text.toStdString();
}
