/*
 * Exercises a list of typed variables from four sides: its binary stream form, editing of the
 * list, type-checked operations on values, and conversion to and from text. Stream tests compare
 * real output with bytes built by hand, then feed whole, damaged or cut bytes back through the
 * reader. FillTotal and TotalValue describe the same example once as objects and once as bytes, so
 * a change to one needs the matching change in the other. The parameterised fixtures run one body
 * over a table of labelled cases, and the label becomes both the printed value and the test name.
 * Tests share no mutable state, so they can run in any order.
 */
#include "uLumVariables.h"

#include "uLumErrors.h"
#include "uLumStream.h"

#include <QDateTime>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "LumTestSupport.h"

using namespace Lum;
using namespace Qt::StringLiterals;

namespace {

using VT = TVariableType;
using VO = TVariableOperation;
using VTO = TVariableTestOperation;

// Takes int so that byte values above 127 can be written without casts at the call site; the cast
// to char keeps the low eight bits, so 0xC8 is stored as that one byte.
QByteArray Bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (int v : values)
        out.append(static_cast<char>(v));
    return out;
}

// A short text value (tag 6).
QByteArray Str(const char *text)
{
    const QByteArray t(text);
    // The length occupies a single byte after the tag, so this helper suits texts of up to 255
    // bytes. For example, "Total" becomes 6, 5 and then its five letters.
    return Bytes({6, static_cast<int>(t.size())}) + t;
}

// Fixed to UTC so that the day numbers expected in the stream do not shift with the time zone of
// the machine running the tests.
QDateTime Utc(int year, int month, int day, int hour = 0)
{
    return QDateTime(QDate(year, month, day), QTime(hour, 0), Qt::UTC);
}

// Keeps list order, so comparing the result checks positions as well as which names are present.
QStringList Names(const TLumVariablesList &list)
{
    QStringList names;
    for (int i = 0; i < list.Count(); ++i)
        names.append(list.GetVarItem(i).Name);
    return names;
}

// The list of the worked example: a vtDouble "Total" of size 0, enabled, reading the subject by
// two rules.
void FillTotal(TLumVariablesList &list)
{
    const int i = list.AddVar(u"Total"_s, VT::vtDouble, 0);
    TLumVariable &total = list.GetVarItem(i);
    total.ColumnField = TColumnField::cfSubject;
    total.ParsingMethod = TVarParsingMethod::vpmRules;
    // Adding with a type has already given the variable an initial value of integer 0; this
    // replaces it with a double, which is what makes the stream carry a floating-point tag.
    total.Value = 12.5;
    TLumVarRule &find = total.Rules.GetItems(total.Rules.Add());
    find.RuleType = TRuleType::rtFindStart;
    find.SearchStr1 = u"Total:"_s;
    // This is the only flag set on either rule, and it explains why the first of the six flag
    // bytes in TotalValue is 9 for this rule and 8 for the next one.
    find.FlgExcludeSearch = true;
    TLumVarRule &replace = total.Rules.GetItems(total.Rules.Add());
    replace.RuleType = TRuleType::rtReplace;
    replace.SearchStr1 = u","_s;
    replace.SearchStr2 = u"."_s;
}

// Its "Variables" value, written out by hand.
QByteArray TotalValue()
{
    // Fields have no names in this block, so their order is the format. The 80-bit number is
    // little-endian: 12.5 is 1.5625 times 2 to the power 3, giving the exponent word 16383 + 3 =
    // 0x4002 and a top mantissa byte of 1.5625 * 128 = 200, or 0xC8.
    return Bytes({1, 2, 1}) // list-begin, one variable
        + Str("Total") + Bytes({2, 2}) // the type as the integer 2 (vtDouble)
        + Bytes({2, 0}) // size
        + Bytes({5, 0, 0, 0, 0, 0, 0, 0, 0xC8, 0x02, 0x40}) // 12.5, 80-bit
        + Bytes({9}) // enabled
        + Str("cfSubject") + Str("vpmRules") + Str("") + Str("slBasic")
        // the rules block: two rules
        + Bytes({1, 2, 2}) + Str("") + Bytes({9, 9, 9, 9, 9, 8}) + Str("rtFindStart") + Str("Total:") + Str("")
        + Str("") + Bytes({8, 9, 9, 9, 9, 8}) + Str("rtReplace") + Str(",") + Str(".") + Bytes({0})
        + Bytes({0}); // list-end
}

QByteArray PropertyList(const QByteArray &variablesValue)
{
    // A property name is stored as a bare length and its letters, without a text tag, so the 9
    // here counts the letters of "Variables" and is not the true tag. The closing 0 ends the
    // property list, separately from the 0 that ends the value.
    return Bytes({1, 9}) + "Variables" + variablesValue + Bytes({0});
}

} // namespace

// ---- The streamed form

TEST(LumVariablesStream, WorkedExampleRoundTripsByteForByte)
{
    TLumVariablesList list;
    FillTotal(list);
    const QByteArray saved = PersistentToBytes(list);
    // Both sides are turned into spaced hex so that a mismatch is printed as readable bytes.
    EXPECT_EQ(saved.toHex(' '), PropertyList(TotalValue()).toHex(' '));

    TLumVariablesList read;
    PersistentFromBytes(saved, read);
    ASSERT_EQ(read.Count(), 1);
    const TLumVariable &total = read.GetVarItem(0);
    EXPECT_EQ(total.Name, u"Total"_s);
    EXPECT_EQ(total.VarType, VT::vtDouble);
    EXPECT_EQ(total.Size, 0);
    EXPECT_TRUE(total.Enabled);
    EXPECT_EQ(total.ColumnField, TColumnField::cfSubject);
    EXPECT_EQ(total.ParsingMethod, TVarParsingMethod::vpmRules);
    EXPECT_EQ(total.ScriptLanguage, TScriptLanguage::slBasic);
    EXPECT_EQ(total.Value.typeId(), QMetaType::Double);
    EXPECT_EQ(total.Value.toDouble(), 12.5);
    ASSERT_EQ(total.Rules.Count(), 2);
    EXPECT_TRUE(EqualPersistent(total.Rules, list.GetVarItem(0).Rules));
    // Saving what was read must give the same bytes again, which also catches fields that the
    // individual checks above do not look at.
    EXPECT_EQ(PersistentToBytes(read), saved);
}

TEST(LumVariablesStream, EmptyListWritesNoPropertyAndReadsNothing)
{
    TLumVariablesList empty;
    // A list without variables leaves out the property altogether instead of writing a count of
    // zero, so only the begin and end bytes remain.
    EXPECT_EQ(PersistentToBytes(empty), Bytes({1, 0}));

    // The reader appends to what the list holds; a stream without the property adds nothing.
    TLumVariablesList list;
    list.AddVar(u"Kept"_s);
    PersistentFromBytes(Bytes({1, 0}), list);
    EXPECT_EQ(Names(list), QStringList{u"Kept"_s});
    PersistentFromBytes(PersistentToBytes(list), list);
    EXPECT_EQ(Names(list), QStringList{u"Kept"_s}) << "a name already in the list is not added twice";
}

// One row of the value table: a value to store, the exact bytes expected for it, and the type it
// has after reading. The two types can differ, because the stream records a kind of value and not
// the original C++ type: an unsigned 7 is written as a one-byte integer and returns as int.
struct TValueCase
{
    const char *label;
    QVariant value;
    QByteArray encoded;
    int readType; // the QMetaType id the value comes back as
};

// GoogleTest finds this overload through the argument's namespace, so it has to stay beside the
// struct. Without it a failing case would be printed as a raw dump of the object's bytes.
void PrintTo(const TValueCase &c, std::ostream *os)
{
    *os << c.label;
}

class LumVariablesValueTest : public ::testing::TestWithParam<TValueCase>
{
};

// Stores the value in a vtString variable whatever its kind, which shows that the stream tag
// follows the value held and not the declared type. It calls WriteVariables and ReadVariables
// directly, so there is no property name around the block.
TEST_P(LumVariablesValueTest, ValueKindKeepsItsTagAndComesBack)
{
    const TValueCase &c = GetParam();
    TLumVariablesList list;
    list.GetVarItem(list.AddVar(u"V"_s)).Value = c.value;
    QByteArray written;
    TLumWriter writer(written);
    list.WriteVariables(writer);
    // list-begin, count, name, type, size: the value follows.
    const QByteArray head = Bytes({1, 2, 1}) + Str("V") + Bytes({2, 4, 2, 0});
    ASSERT_TRUE(written.startsWith(head));
    // Only as many bytes as the case expects are compared, since the enabled flag and the
    // remaining fields follow the value.
    EXPECT_EQ(written.mid(head.size(), c.encoded.size()).toHex(' '), c.encoded.toHex(' '));

    TLumVariablesList back;
    TLumReader reader(written);
    back.ReadVariables(reader);
    // Reaching the end shows that the reader consumed exactly the bytes of the value; a wrong
    // width would have shifted the fields after it.
    EXPECT_TRUE(reader.AtEnd());
    ASSERT_EQ(back.Count(), 1);
    const QVariant &v = back.GetVarItem(0).Value;
    EXPECT_EQ(v.typeId(), c.readType);
    // Dates are compared as moments and other values through their text, which lets an unsigned 7
    // match the int 7 read back. Unset and null carry no content, so for them the type check above
    // is the whole test.
    if (c.readType == QMetaType::QDateTime) {
        EXPECT_EQ(v.toDateTime(), c.value.toDateTime());
    } else if (c.value.isValid() && c.readType != QMetaType::Nullptr) {
        EXPECT_EQ(v.toString(), c.value.toString());
    }
}

// Integers take the smallest width that holds them, low byte first: 300 is 0x012C and needs two
// bytes, 70000 is 0x00011170 and needs four, and 5000000000 no longer fits in 32 bits. Text
// limited to ASCII uses the short form, while the accented letter switches to a UTF-8 form with a
// four-byte length counting bytes, here 2 for one character.
INSTANTIATE_TEST_SUITE_P(
    Kinds, LumVariablesValueTest,
    ::testing::Values(
        TValueCase{"unset", QVariant(), Bytes({13}), QMetaType::UnknownType},
        TValueCase{"null", QVariant::fromValue(nullptr), Bytes({0}), QMetaType::Nullptr},
        TValueCase{"true", QVariant(true), Bytes({9}), QMetaType::Bool},
        TValueCase{"false", QVariant(false), Bytes({8}), QMetaType::Bool},
        TValueCase{"int8", QVariant(-5), Bytes({2, 0xFB}), QMetaType::Int},
        TValueCase{"int16", QVariant(300), Bytes({3, 0x2C, 0x01}), QMetaType::Int},
        TValueCase{"int32", QVariant(70000), Bytes({4, 0x70, 0x11, 0x01, 0x00}), QMetaType::Int},
        TValueCase{"uint", QVariant(7u), Bytes({2, 7}), QMetaType::Int},
        TValueCase{"int64", QVariant(qint64(5000000000)), Bytes({19, 0x00, 0xF2, 0x05, 0x2A, 0x01, 0, 0, 0}),
                   QMetaType::LongLong},
        TValueCase{"double", QVariant(-2.0), Bytes({5, 0, 0, 0, 0, 0, 0, 0, 0x80, 0x00, 0xC0}), QMetaType::Double},
        TValueCase{"single", QVariant(1.5f), Bytes({15, 0x00, 0x00, 0xC0, 0x3F}), QMetaType::Float},
        // 1 January 1900 at 12:00 is day 2.5.
        TValueCase{"date", QVariant(Utc(1900, 1, 1, 12)), Bytes({17, 0, 0, 0, 0, 0, 0, 0x04, 0x40}),
                   QMetaType::QDateTime},
        TValueCase{"ascii text", QVariant(u"abc"_s), Str("abc"), QMetaType::QString},
        TValueCase{"utf-8 text", QVariant(u"\u00e9"_s), Bytes({20, 2, 0, 0, 0, 0xC3, 0xA9}), QMetaType::QString},
        TValueCase{"bytes as text", QVariant(QByteArray("raw")), Str("raw"), QMetaType::QString}),
    [](const auto &info) {
        // Test names may hold only letters, digits and underscores, and must be unique within the
        // suite. The label "utf-8 text" therefore becomes "utf8_text".
        QString name = QString::fromLatin1(info.param.label);
        name.replace(u' ', u'_').remove(u'-');
        return name.toStdString();
    });

TEST(LumVariablesStream, RepeatedNameIsReadWholeAndDropped)
{
    // Three records, the second named like the first and carrying a rule: the reader must step
    // over all of it and still read the third.
    TLumVariablesList source;
    source.GetVarItem(source.AddVar(u"A"_s, VT::vtInteger, 4)).Value = 1;
    TLumVariable &dup = source.GetVarItem(source.AddVar(u"Z"_s, VT::vtMemo, 9));
    dup.Rules.GetItems(dup.Rules.Add()).SearchStr1 = u"skip me"_s;
    dup.Script = u"never read"_s;
    source.AddVar(u"C"_s, VT::vtBoolean, 1);
    QByteArray block;
    TLumWriter writer(block);
    source.WriteVariables(writer);
    // AddVar refuses a repeated name, so the duplicate is made by patching the bytes. The count
    // check ensures that only the name field is hit, and both names are one letter long, so no
    // length byte has to change.
    ASSERT_EQ(block.count(Str("Z")), 1);
    block.replace(Str("Z"), Str("A"));

    TLumVariablesList list;
    TLumReader reader(block);
    list.ReadVariables(reader);
    EXPECT_TRUE(reader.AtEnd());
    EXPECT_EQ(Names(list), (QStringList{u"A"_s, u"C"_s}));
    // The first record wins: nothing from the dropped one, neither its type, size, rule nor
    // script, may leak into the variable already stored.
    const TLumVariable &a = list.GetVarItem(0);
    EXPECT_EQ(a.VarType, VT::vtInteger);
    EXPECT_EQ(a.Size, 4);
    EXPECT_EQ(a.Value.toInt(), 1);
    EXPECT_EQ(a.Rules.Count(), 0);
    EXPECT_TRUE(a.Script.isEmpty());
    EXPECT_EQ(list.GetVarItem(1).VarType, VT::vtBoolean);
}

struct TBrokenCase
{
    const char *label;
    QByteArray value;
};

void PrintTo(const TBrokenCase &c, std::ostream *os)
{
    *os << c.label;
}

class LumVariablesBrokenTest : public ::testing::TestWithParam<TBrokenCase>
{
};

// Checks all-or-nothing reading: a variable present beforehand survives, and none from the failed
// block is added, even when a complete record came before the error.
TEST_P(LumVariablesBrokenTest, RaisesTheReadErrorAndAddsNothing)
{
    const QByteArray &value = GetParam().value;
    TLumVariablesList list;
    list.AddVar(u"Before"_s);
    TLumReader reader(value);
    EXPECT_THROW(list.ReadVariables(reader), EReadError);
    EXPECT_EQ(Names(list), QStringList{u"Before"_s});

    // Inside a property list too: neither the reader nor the skipper that follows it gets past.
    TLumVariablesList fromFile;
    EXPECT_THROW(PersistentFromBytes(PropertyList(value), fromFile), EReadError);
    EXPECT_EQ(fromFile.Count(), 0);
}

// Each row breaks one thing. The absurd count claims 2147483647 records while the bytes stop
// partway through the first. In "count_beyond_records" the three leading bytes are swapped for a
// count of 2, so after one good record the reader meets the list end where a name belongs. The
// "value_of_no_variant_kind" row is complete except that an empty list stands where the value
// should be.
INSTANTIATE_TEST_SUITE_P(
    Streams, LumVariablesBrokenTest,
    ::testing::Values(
        TBrokenCase{"absurd_count", Bytes({1, 4, 0xFF, 0xFF, 0xFF, 0x7F}) + Str("A") + Bytes({2, 4, 2, 0, 13, 9})},
        TBrokenCase{"negative_count", Bytes({1, 2, 0xFF, 0})},
        TBrokenCase{"count_beyond_records", Bytes({1, 2, 2}) + TotalValue().mid(3)},
        TBrokenCase{"value_of_no_variant_kind",
                    Bytes({1, 2, 1}) + Str("A") + Bytes({2, 4, 2, 0, 1, 0}) + Bytes({9}) + Str("cfNone")
                        + Str("vpmNone") + Str("") + Str("slBasic") + Bytes({1, 2, 0, 0, 0})},
        TBrokenCase{"name_not_text", Bytes({1, 2, 1, 2, 7})}),
    [](const auto &info) { return std::string(info.param.label); });

TEST(LumVariablesStream, EveryTruncationRaisesTheReadError)
{
    const QByteArray whole = PropertyList(TotalValue());
    // Starts with an empty stream and stops one byte short of the whole, because the full length
    // would read successfully.
    for (qsizetype cut = 0; cut < whole.size(); ++cut) {
        TLumVariablesList list;
        EXPECT_THROW(PersistentFromBytes(QByteArrayView(whole).first(cut), list), EReadError) << "cut " << cut;
        // Cut inside the value, the list gains nothing; only the property list's own end is missing
        // at the last cut, after the value was read whole.
        EXPECT_EQ(list.Count(), cut < whole.size() - 1 ? 0 : 1) << "cut " << cut;
    }
}

TEST(LumVariablesStream, ObjectThatDoesNotKnowVariablesStepsOverIt)
{
    // A null value is the byte of a list end: skipping by tags alone would stop inside the list.
    struct TUnaware : TLumPersistent
    {
        // Starts at a value other than the 7 in the stream, so the final check proves that the
        // property was really read.
        int After = 0;
        void DefineProperties(TLumPropertyList &props) override { props.Integer(u"After"_s, After); }
    };
    TLumVariablesList list;
    list.GetVarItem(list.AddVar(u"N"_s)).Value = QVariant::fromValue(nullptr);
    QByteArray bytes = PersistentToBytes(list);
    // Removes the end byte of the property list so that a second property can be appended; the new
    // end byte is the last 0 of the added bytes. If stepping over "Variables" stopped too early or
    // too late, "After" would not be found at its proper place.
    bytes.chop(1);
    bytes += Bytes({5}) + "After" + Bytes({2, 7, 0});

    TUnaware unaware;
    TLumReader reader(bytes);
    ReadPersistent(reader, unaware);
    EXPECT_TRUE(reader.AtEnd());
    EXPECT_EQ(unaware.After, 7);
}

TEST(LumVariablesStream, FilesHoldTheRawPropertyStream)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(u"vars.bin"_s);
    TLumVariablesList list;
    FillTotal(list);
    list.SaveToFile(file);
    EXPECT_EQ(LumTest::ReadFileBytes(file), PropertyList(TotalValue()));

    TLumVariablesList loaded;
    loaded.AddVar(u"Cleared"_s);
    // Loading from a file replaces the contents, so "Cleared" disappears. This differs from
    // reading a stream into the list, which appends.
    loaded.LoadFromFile(file);
    EXPECT_EQ(Names(loaded), QStringList{u"Total"_s});

    // A file that cannot be opened and a file with bad contents raise different errors, so callers
    // can tell them apart.
    EXPECT_THROW(loaded.LoadFromFile(dir.filePath(u"missing.bin"_s)), EFileError);
    EXPECT_THROW(list.SaveToFile(dir.filePath(u"no/such/folder/vars.bin"_s)), EFileError);
    // The last three bytes end the rules block, the variables list and the property list in turn.
    // Dropping them leaves all field data intact but no list closed, which still counts as a read
    // error.
    LumTest::WriteFileBytes(file, PropertyList(TotalValue()).chopped(3));
    EXPECT_THROW(loaded.LoadFromFile(file), EReadError);
}

#ifdef LUM_FPC_STREAM_PEER
// Built only when the macro supplies the path of the peer program. The peer dumps a saved file as
// text, giving a check of the format that does not rely on this library's own reader.
TEST(LumVariablesStream, FreePascalReadsTheVariables)
{
    // The dump shows text as upper-case hex of its UTF-8 bytes, so expected texts go through the
    // same conversion; the comma and full stop of the second rule appear as 2C and 2E.
    const auto hex = [](const QString &text) { return QString::fromLatin1(text.toUtf8().toHex().toUpper()); };
    TLumVariablesList list;
    FillTotal(list);
    list.GetVarItem(list.AddVar(u"When"_s, VT::vtDateTime, 0)).Value = Utc(1900, 1, 1, 12);
    QTemporaryDir dir;
    const QString file = dir.filePath(u"vars.bin"_s);
    list.SaveToFile(file);
    QProcess peer;
    peer.start(QStringLiteral(LUM_FPC_STREAM_PEER), {u"dump"_s, file});
    // These two checks abort the test, since the exit code means nothing until the process has
    // finished and the output means nothing if it failed.
    ASSERT_TRUE(peer.waitForFinished(30000));
    ASSERT_EQ(peer.exitCode(), 0) << peer.readAllStandardError().toStdString();
    // Filled in separately because its markers %1 to %3 have their own numbering; the finished
    // text is then inserted as %5 of the outer string.
    const QString rules = u"list:(int:2,"
                          "text:,bool:True,bool:True,bool:True,bool:True,bool:True,bool:False,text:%1,text:%2,text:,"
                          "text:,bool:False,bool:True,bool:True,bool:True,bool:True,bool:False,text:%3,text:2C,text:2E)"_s
                              .arg(hex(u"rtFindStart"_s), hex(u"Total:"_s), hex(u"rtReplace"_s));
    const QString expected = u"Variables=list:(int:2,"
                             "text:%1,int:2,int:0,float:12.5,bool:True,text:%2,text:%3,text:,text:%4,%5,"
                             "text:%6,int:1,int:0,date:2.5,bool:True,text:%7,text:%8,text:,text:%4,list:(int:0))\n"_s
                                 .arg(hex(u"Total"_s), hex(u"cfSubject"_s), hex(u"vpmRules"_s), hex(u"slBasic"_s),
                                      rules, hex(u"When"_s), hex(u"cfNone"_s), hex(u"vpmNone"_s));
    EXPECT_EQ(QString::fromUtf8(peer.readAllStandardOutput()), expected);
}
#endif

// ---- The list

TEST(LumVariablesList, AddingRenamingAndDeleting)
{
    TLumVariablesList list;
    EXPECT_EQ(list.AddVar(), 0);
    const TLumVariable &blank = list.GetVarItem(0);
    EXPECT_TRUE(blank.Name.isEmpty());
    EXPECT_EQ(blank.VarType, VT::vtString);
    EXPECT_EQ(blank.Size, 0);
    EXPECT_TRUE(blank.Enabled);
    EXPECT_FALSE(blank.Value.isValid());

    // Adding by name alone leaves the value unset, while the overloads that take a type also give
    // it the initial value for that type. Success returns the new index, and a name already
    // present returns -1 whatever type is passed.
    EXPECT_EQ(list.AddVar(u"A"_s), 1);
    EXPECT_FALSE(list.GetVarItem(1).Value.isValid());
    EXPECT_EQ(list.AddVar(u"A"_s), -1);
    EXPECT_EQ(list.AddVar(u"A"_s, VT::vtInteger, 3), -1);
    EXPECT_EQ(list.AddVar(u"a"_s), 2) << "names compare case-sensitively";
    EXPECT_EQ(list.AddVar(u"N"_s, VT::vtInteger, 8), 3);
    EXPECT_EQ(list.VarValue(3), QVariant(0));
    EXPECT_EQ(list.GetVarItem(3).Size, 8);
    EXPECT_EQ(list.AddVar(u"D"_s, u"vtMemo"_s, 50), 4);
    EXPECT_EQ(list.GetVarItem(4).VarType, VT::vtMemo);
    EXPECT_EQ(list.VarValue(4), QVariant(QString()));
    // A type name that is not recognised does not stop the add; the variable is created as
    // vtString.
    EXPECT_EQ(list.AddVar(u"U"_s, u"vtUnheardOf"_s, 1), 5);
    EXPECT_EQ(list.GetVarItem(5).VarType, VT::vtString);
    EXPECT_EQ(Names(list), (QStringList{QString(), u"A"_s, u"a"_s, u"N"_s, u"D"_s, u"U"_s}));

    list.GetVarItem(3).ColumnField = TColumnField::cfAttachCount;
    EXPECT_EQ(list.IndexOf(TColumnField::cfAttachCount), 3);
    EXPECT_EQ(list.IndexOf(TColumnField::cfSubject), -1);
    EXPECT_EQ(list.IndexOf(u"a"_s), 2);
    EXPECT_FALSE(list.ExistVar(u"n"_s));

    struct TRename
    {
        const char16_t *from;
        const char16_t *to;
        bool result;
    };
    // The order of the rows matters because the last one really renames. A target already in the
    // list is refused, and that includes renaming "A" to itself; a source that does not exist also
    // gives false.
    for (const TRename &r : {TRename{u"A", u"A", false}, TRename{u"Nobody", u"B", false},
                             TRename{u"A", u"a", false}, TRename{u"A", u"B", true}}) {
        const QString from = QString::fromUtf16(r.from), to = QString::fromUtf16(r.to);
        EXPECT_EQ(list.RenameVar(from, to), r.result) << from.toStdString() << " -> " << to.toStdString();
    }
    EXPECT_EQ(list.IndexOf(u"B"_s), 1);

    // Deleting a name that is not in the list is silently ignored, unlike deleting by an index
    // outside it.
    list.DeleteVar(u"Nobody"_s);
    list.DeleteVar(u"B"_s);
    list.Delete(0);
    EXPECT_EQ(Names(list), (QStringList{u"a"_s, u"N"_s, u"D"_s, u"U"_s}));
    // Four variables remain, so -1 and 4 are the nearest indexes outside the list. Delete reports
    // them with an assertion error carrying a unit name and a line number, not with the index
    // error that the other indexed methods raise. Both details are compared exactly, so they are
    // part of the expected behaviour.
    for (int bad : {-1, 4}) {
        try {
            list.Delete(bad);
            ADD_FAILURE() << "Delete(" << bad << ") did not raise";
        } catch (const EAssertionFailed &e) {
            EXPECT_EQ(e.Unit(), u"Classes\\uLumVariables"_s);
            EXPECT_EQ(e.Line(), 303);
        }
    }
    EXPECT_EQ(list.Count(), 4);
}

// The list holds one variable, which makes 1 the first index past the end. Wrapping each method in
// a callable lets the same two bad indexes be tried on all of them.
TEST(LumVariablesList, IndexOutsideTheListRaisesTheIndexError)
{
    TLumVariablesList list;
    list.AddVar(u"Only"_s, VT::vtInteger, 0);
    const TLumVariable other;
    const std::vector<std::pair<const char *, std::function<void(int)>>> operations = {
        {"GetVarItem", [&](int i) { list.GetVarItem(i); }},
        {"SetVarItem", [&](int i) { list.SetVarItem(i, other); }},
        {"VarValue", [&](int i) { list.VarValue(i); }},
        {"VarOp", [&](int i) { list.VarOp(i, VO::voAdd, 1); }},
        {"VarTestOp", [&](int i) { list.VarTestOp(i, VTO::vtoEqual, 1); }},
        {"InitializeVar", [&](int i) { list.InitializeVar(i); }},
        {"Swap", [&](int i) { list.Swap(0, i); }},
    };
    for (const auto &[name, operation] : operations) {
        for (int bad : {-1, 1}) {
            EXPECT_THROW(operation(bad), EVariablesIndexError) << name << "(" << bad << ")";
        }
    }
    // The variable still has its initial 0, so none of the rejected calls, including the addition
    // of 1, touched a valid item.
    EXPECT_EQ(list.VarValue(0), QVariant(0));
}

// Despite its name, Swap takes the variable out and inserts it at the target, moving those between
// by one place. With A, B, C, Swap(0, 2) gives B, C, A, where an exchange would give C, B, A.
// Neighbouring positions cannot show the difference, hence the cases two apart.
TEST(LumVariablesList, SwapMovesOneVariable)
{
    struct TCase
    {
        int from, to;
        QStringList expected;
    };
    for (const TCase &c : {TCase{0, 2, {u"B"_s, u"C"_s, u"A"_s}}, TCase{2, 0, {u"C"_s, u"A"_s, u"B"_s}},
                           TCase{1, 2, {u"A"_s, u"C"_s, u"B"_s}}, TCase{1, 1, {u"A"_s, u"B"_s, u"C"_s}}}) {
        TLumVariablesList list;
        for (const QString &name : {u"A"_s, u"B"_s, u"C"_s})
            list.AddVar(name);
        list.Swap(c.from, c.to);
        EXPECT_EQ(Names(list), c.expected) << "Swap(" << c.from << ", " << c.to << ")";
    }
}

TEST(LumVariablesList, AssignCopiesDefinitionsButNotValues)
{
    TLumVariablesList source;
    FillTotal(source);
    TLumVariable &memo = source.GetVarItem(source.AddVar(u"Notes"_s, VT::vtMemo, 200));
    memo.ColumnField = TColumnField::cfTextPart;
    memo.ParsingMethod = TVarParsingMethod::vpmScript;
    memo.Script = u"Result := Body;"_s;
    memo.ScriptLanguage = TScriptLanguage::slPascal;
    memo.Enabled = false;
    memo.Value = u"filled"_s;

    TLumVariablesList copy;
    copy.AddVar(u"Replaced"_s);
    copy.Assign(source);
    ASSERT_EQ(Names(copy), (QStringList{u"Total"_s, u"Notes"_s}));
    for (int i = 0; i < 2; ++i) {
        // This equality ignores the current value: the source holds 12.5 and "filled" while the
        // copies are unset, yet the items compare equal. The value therefore needs its own check
        // on the next line.
        EXPECT_TRUE(EqualPersistent(copy.GetVarItem(i), source.GetVarItem(i))) << i;
        EXPECT_FALSE(copy.GetVarItem(i).Value.isValid()) << i;
    }
    // The rules are the copy's own.
    source.GetVarItem(0).Rules.GetItems(0).SearchStr1 = u"changed"_s;
    EXPECT_EQ(copy.GetVarItem(0).Rules.GetItems(0).SearchStr1, u"Total:"_s);

    copy.InitializeVariables();
    EXPECT_EQ(copy.VarValue(0), QVariant(0));
    EXPECT_EQ(copy.VarValue(1), QVariant(QString()));

    // Setting an item assigns the definition into the list's own object, value untouched.
    copy.GetVarItem(1).Value = u"kept"_s;
    // SetVarItem takes the name as it comes, without the check for repeats that AddVar and
    // RenameVar make, so both items are called "Total" after this call.
    copy.SetVarItem(1, source.GetVarItem(0));
    EXPECT_EQ(copy.GetVarItem(1).Name, u"Total"_s);
    EXPECT_EQ(copy.GetVarItem(1).Rules.GetItems(0).SearchStr1, u"changed"_s);
    EXPECT_EQ(copy.VarValue(1), QVariant(u"kept"_s));
}

TEST(LumVariablesList, InitialValuesByType)
{
    TLumVariablesList list;
    const struct
    {
        VT type;
        QVariant initial;
    } cases[] = {{VT::vtBoolean, QVariant(false)}, {VT::vtDateTime, QVariant(0)}, {VT::vtDouble, QVariant(0)},
                 {VT::vtInteger, QVariant(0)},     {VT::vtString, QVariant(QString())},
                 {VT::vtMemo, QVariant(QString())}};
    for (const auto &c : cases) {
        const int i = list.AddVar(VariableTypeToString(c.type), c.type, 0);
        // Adding with a type has already initialised the value, so it is overwritten first;
        // otherwise InitializeVar could do nothing and the checks would still pass.
        list.GetVarItem(i).Value = u"something else"_s;
        list.InitializeVar(i);
        EXPECT_EQ(list.VarValue(i), c.initial) << VariableTypeToString(c.type).toStdString();
        // QVariant treats an integer 0 and a double 0.0 as equal, so the type is compared as well.
        // It shows that dates and doubles also start out as an integer zero.
        EXPECT_EQ(list.VarValue(i).typeId(), c.initial.typeId()) << VariableTypeToString(c.type).toStdString();
    }
}

// ---- Typed operations

TEST(LumVariablesList, VerifyVarTypeByValueClass)
{
    // Integers are accepted by vtDouble and vtInteger, but a double only by vtDouble. vtBoolean
    // takes the values that no other type accepts, which covers not only true but also a float, an
    // unset or null value, a byte array and a signed char.
    const QVariant values[] = {QVariant(1),         QVariant(1u),         QVariant(qint64(1)),
                               QVariant(short(1)),  QVariant(1.0),        QVariant(1.0f),
                               QVariant(Utc(2024, 1, 1)), QVariant(u"1"_s), QVariant(true),
                               QVariant(),          QVariant::fromValue(nullptr), QVariant(QByteArray("1")),
                               QVariant::fromValue<signed char>(1)};
    // Per value above, the types that accept it, in the order vtBoolean, vtDateTime, vtDouble,
    // vtInteger, vtString, vtMemo.
    const char *expected[] = {"..DI..", "..DI..", "..DI..", "..DI..", "..D...", "B.....", ".T....",
                              "....SM", "B.....", "B.....", "B.....", "B.....", "B....."};
    static_assert(std::size(expected) == std::size(values));
    for (std::size_t v = 0; v < std::size(values); ++v) {
        // The loop index is both the ordinal of the type and the position in the expected string,
        // so each string needs exactly one character per type, in enum order.
        for (int t = 0; t < EnumCount<VT>(); ++t) {
            const bool accepted = TLumVariablesList::VerifyVarType(EnumFromOrd<VT>(t), values[v]);
            EXPECT_EQ(accepted, expected[v][t] != '.')
                << "value " << v << " (" << values[v].typeName() << "), type "
                << VariableTypeToString(EnumFromOrd<VT>(t)).toStdString();
        }
    }
}

// One row of the operation table. An unset "stored" means that the variable ends up equal to the
// returned result; it is filled in where the two differ, as when an operand is rejected.
struct TOpCase
{
    const char *label;
    VT type;
    QVariant before;
    VO op;
    QVariant operand;
    QVariant result; // returned, and the value afterwards unless `stored` says otherwise
    QVariant stored = QVariant();
};

void PrintTo(const TOpCase &c, std::ostream *os)
{
    *os << c.label;
}

class LumVariablesOpTest : public ::testing::TestWithParam<TOpCase>
{
};

TEST_P(LumVariablesOpTest, VarOpCombinesOrLeavesAlone)
{
    const TOpCase &c = GetParam();
    TLumVariablesList list;
    const int i = list.AddVar(u"V"_s, c.type, 0);
    // Assigning the value directly bypasses the type check of VarOp, so a case can start from an
    // unset integer or from a date that still holds integer 0.
    list.GetVarItem(i).Value = c.before;
    const QVariant result = list.VarOp(i, c.op, c.operand);
    EXPECT_EQ(result, c.result);
    // Equality alone would not notice a change between int and a 64-bit integer, so the type of
    // the result is pinned too.
    EXPECT_EQ(result.typeId(), c.result.typeId());
    EXPECT_EQ(list.VarValue(i), c.stored.isValid() ? c.stored : c.result);
}

// There are three outcomes. An accepted operand with a usable operation is combined and stored,
// growing to 64 bits when needed: two times 2000000000 gives 4000000000. An operation that the
// type lacks, a division by zero or a 64-bit overflow returns the current value unchanged. An
// operand of the wrong type returns integer 1 and also leaves the variable alone, so a returned 1
// does not by itself show success.
INSTANTIATE_TEST_SUITE_P(
    Table, LumVariablesOpTest,
    ::testing::Values(
        TOpCase{"int_set", VT::vtInteger, 7, VO::voSetValue, 9, 9},
        TOpCase{"int_add", VT::vtInteger, 7, VO::voAdd, 3, 10},
        TOpCase{"int_subtract", VT::vtInteger, 7, VO::voSubstract, 10, -3},
        TOpCase{"int_multiply", VT::vtInteger, 7, VO::voMultiply, 6, 42},
        TOpCase{"int_add_to_unset", VT::vtInteger, QVariant(), VO::voAdd, 4, 4},
        TOpCase{"int_grows_to_64_bits", VT::vtInteger, 2000000000, VO::voAdd, 2000000000, qint64(4000000000)},
        TOpCase{"int_divide_does_nothing", VT::vtInteger, 7, VO::voDivide, 2, 7},
        TOpCase{"int_overflow_leaves_value", VT::vtInteger, QVariant(std::numeric_limits<qint64>::max()), VO::voAdd,
                1, QVariant(std::numeric_limits<qint64>::max())},
        TOpCase{"int_text_gives_1", VT::vtInteger, 7, VO::voAdd, u"3"_s, 1, 7},
        TOpCase{"int_double_gives_1", VT::vtInteger, 7, VO::voSetValue, 1.5, 1, 7},
        TOpCase{"double_set_integer", VT::vtDouble, 1.5, VO::voSetValue, 4, 4},
        TOpCase{"double_add_integer", VT::vtDouble, 1.5, VO::voAdd, 2, 3.5},
        TOpCase{"double_subtract", VT::vtDouble, 1.5, VO::voSubstract, 0.25, 1.25},
        TOpCase{"double_multiply", VT::vtDouble, 1.5, VO::voMultiply, 3, 4.5},
        TOpCase{"double_divide", VT::vtDouble, 10.0, VO::voDivide, 4, 2.5},
        TOpCase{"double_divide_by_zero", VT::vtDouble, 10.0, VO::voDivide, 0.0, 10.0},
        TOpCase{"double_divide_by_integer_zero", VT::vtDouble, 10.0, VO::voDivide, 0, 10.0},
        TOpCase{"double_date_gives_1", VT::vtDouble, 10.0, VO::voAdd, Utc(2024, 1, 1), 1, 10.0},
        TOpCase{"string_set", VT::vtString, u"a"_s, VO::voSetValue, u"b"_s, u"b"_s},
        TOpCase{"string_add_does_nothing", VT::vtString, u"a"_s, VO::voAdd, u"b"_s, u"a"_s},
        TOpCase{"memo_integer_gives_1", VT::vtMemo, u"a"_s, VO::voSetValue, 5, 1, u"a"_s},
        TOpCase{"boolean_set", VT::vtBoolean, false, VO::voSetValue, true, true},
        TOpCase{"boolean_integer_gives_1", VT::vtBoolean, false, VO::voSetValue, 1, 1, false},
        TOpCase{"date_set", VT::vtDateTime, 0, VO::voSetValue, Utc(2024, 5, 1), Utc(2024, 5, 1)},
        TOpCase{"date_add_does_nothing", VT::vtDateTime, Utc(2024, 5, 1), VO::voAdd, Utc(2024, 1, 1),
                Utc(2024, 5, 1)}),
    [](const auto &info) { return std::string(info.param.label); });

struct TTestCase
{
    const char *label;
    VT type;
    QVariant current;
    VTO op;
    QVariant operand;
    bool expected;
};

void PrintTo(const TTestCase &c, std::ostream *os)
{
    *os << c.label;
}

class LumVariablesTestOpTest : public ::testing::TestWithParam<TTestCase>
{
};

TEST_P(LumVariablesTestOpTest, VarTestOpComparesVariableWithValue)
{
    const TTestCase &c = GetParam();
    TLumVariablesList list;
    const int i = list.AddVar(u"V"_s, c.type, 0);
    list.GetVarItem(i).Value = c.current;
    EXPECT_EQ(list.VarTestOp(i, c.op, c.operand), c.expected);
    // Comparing must not convert or replace the stored value.
    EXPECT_EQ(list.VarValue(i), c.current);
}

// Operands of the wrong type give false instead of an error. Text and boolean types support
// equality only, so even "greater or equal" on identical texts is false. The large integers are 2
// to the power 53 plus 1 and 2 to the power 53; as doubles they would round to the same number, so
// the case passes only if integers are compared as integers. An initial date of 0 counts as a day
// before 1 January 1900.
INSTANTIATE_TEST_SUITE_P(
    Table, LumVariablesTestOpTest,
    ::testing::Values(
        TTestCase{"int_equal", VT::vtInteger, 5, VTO::vtoEqual, 5, true},
        TTestCase{"int_equal_64", VT::vtInteger, qint64(5), VTO::vtoEqual, 5u, true},
        TTestCase{"int_greater", VT::vtInteger, 5, VTO::vtoGreater, 3, true},
        TTestCase{"int_greater_same", VT::vtInteger, 5, VTO::vtoGreater, 5, false},
        TTestCase{"int_greater_equal", VT::vtInteger, 5, VTO::vtoGreaterEqual, 5, true},
        TTestCase{"int_smaller", VT::vtInteger, 5, VTO::vtoSmaller, 6, true},
        TTestCase{"int_smaller_equal", VT::vtInteger, 5, VTO::vtoSmallerEqual, 4, false},
        TTestCase{"int_large_exact", VT::vtInteger, qint64(9007199254740993), VTO::vtoGreater,
                  qint64(9007199254740992), true},
        TTestCase{"int_text_false", VT::vtInteger, 5, VTO::vtoEqual, u"5"_s, false},
        TTestCase{"double_with_integer", VT::vtDouble, 2.5, VTO::vtoGreater, 2, true},
        TTestCase{"double_smaller_equal", VT::vtDouble, 2.5, VTO::vtoSmallerEqual, 2.5, true},
        TTestCase{"date_greater", VT::vtDateTime, Utc(2024, 5, 2), VTO::vtoGreater, Utc(2024, 5, 1), true},
        TTestCase{"date_equal", VT::vtDateTime, Utc(2024, 5, 2), VTO::vtoEqual, Utc(2024, 5, 2), true},
        TTestCase{"date_smaller", VT::vtDateTime, Utc(2024, 5, 2), VTO::vtoSmaller, Utc(2024, 5, 1), false},
        TTestCase{"date_initial_zero", VT::vtDateTime, 0, VTO::vtoSmaller, Utc(1900, 1, 1), true},
        TTestCase{"date_text_false", VT::vtDateTime, Utc(2024, 5, 2), VTO::vtoEqual, u"2024"_s, false},
        TTestCase{"string_equal", VT::vtString, u"abc"_s, VTO::vtoEqual, u"abc"_s, true},
        TTestCase{"string_case_matters", VT::vtString, u"abc"_s, VTO::vtoEqual, u"ABC"_s, false},
        TTestCase{"string_greater_never", VT::vtString, u"abc"_s, VTO::vtoGreater, u"abb"_s, false},
        TTestCase{"string_greater_equal_never", VT::vtString, u"abc"_s, VTO::vtoGreaterEqual, u"abc"_s, false},
        TTestCase{"string_smaller_never", VT::vtString, u"abc"_s, VTO::vtoSmaller, u"zzz"_s, false},
        TTestCase{"memo_equal", VT::vtMemo, u"a\r\nb"_s, VTO::vtoEqual, u"a\r\nb"_s, true},
        TTestCase{"boolean_equal", VT::vtBoolean, true, VTO::vtoEqual, true, true},
        TTestCase{"boolean_unequal", VT::vtBoolean, true, VTO::vtoEqual, false, false},
        TTestCase{"boolean_greater_never", VT::vtBoolean, true, VTO::vtoGreater, false, false},
        TTestCase{"boolean_integer_false", VT::vtBoolean, true, VTO::vtoEqual, 1, false}),
    [](const auto &info) { return std::string(info.param.label); });

// ---- Text forms

TEST(LumVariablesText, OneLineForm)
{
    TLumVariable fresh;
    fresh.Name = u"X"_s;
    EXPECT_EQ(fresh.DotComma(), u"X;cfNone;vtString;0"_s);
    TLumVariable total;
    total.Name = u"Total"_s;
    total.ColumnField = TColumnField::cfAttachCount;
    total.VarType = VT::vtInteger;
    total.Size = -12;
    EXPECT_EQ(total.DotComma(), u"Total;cfAttachCount;vtInteger;-12"_s);
    // A name holding a marker stays as the user wrote it.
    TLumVariable marked;
    marked.Name = u"a%1b"_s;
    marked.Size = 7;
    EXPECT_EQ(marked.DotComma(), u"a%1b;cfNone;vtString;7"_s);

    struct TCase
    {
        QString line;
        QString name;
        TColumnField field;
        VT type;
        int size;
    };
    // Names of fields and types match without regard to case, and unknown or absent ones give the
    // ordinal -1, which callers must be ready for. The size is whatever follows the third
    // semicolon, so "4;5" is not a number and gives 0, while "$10" is read as hexadecimal 16.
    const TCase cases[] = {
        {u"Total;cfSubject;vtDouble;12"_s, u"Total"_s, TColumnField::cfSubject, VT::vtDouble, 12},
        {u"X;cfNone;vtString;0"_s, u"X"_s, TColumnField::cfNone, VT::vtString, 0},
        {u"A;cfsubject;VTMEMO;x"_s, u"A"_s, TColumnField::cfSubject, VT::vtMemo, 0},
        {u"A;cfFromName;vtString;4;5"_s, u"A"_s, TColumnField::cfFromName, VT::vtString, 0},
        {u"A;nothing;vtNothing;$10"_s, u"A"_s, EnumFromOrd<TColumnField>(-1), EnumFromOrd<VT>(-1), 16},
        {u"OnlyName"_s, u"OnlyName"_s, EnumFromOrd<TColumnField>(-1), EnumFromOrd<VT>(-1), 0},
    };
    for (const TCase &c : cases) {
        QString name;
        TColumnField field = TColumnField::cfNone;
        VT type = VT::vtString;
        // No row expects -1, so a size of 0 in the result proves that the function wrote it.
        int size = -1;
        DotCommaToVariableFields(c.line, name, field, type, size);
        EXPECT_EQ(name, c.name) << c.line.toStdString();
        EXPECT_EQ(field, c.field) << c.line.toStdString();
        EXPECT_EQ(type, c.type) << c.line.toStdString();
        EXPECT_EQ(size, c.size) << c.line.toStdString();
        EXPECT_EQ(DotCommaToVariableName(c.line), c.name) << c.line.toStdString();
    }

    // The searched name is trimmed but the names in the lines are not: " B\t" becomes "B", passes
    // over " B " at index 1 and matches at index 2. A line without a semicolon counts as a name in
    // full, and letter case matters.
    const QStringList lines{u"A;cfNone;vtString;0"_s, u" B ;cfNone;vtString;0"_s, u"B;cfSubject;vtMemo;0"_s,
                            u"C"_s};
    EXPECT_EQ(IndexOfVarName(lines, u" B\t"_s), 2);
    EXPECT_EQ(IndexOfVarName(lines, u"A"_s), 0);
    EXPECT_EQ(IndexOfVarName(lines, u"C"_s), 3);
    EXPECT_EQ(IndexOfVarName(lines, u"a"_s), -1);
    EXPECT_EQ(IndexOfVarName(lines, u"D"_s), -1);
}

TEST(LumVariablesText, NamesAndFieldTypes)
{
    EXPECT_EQ(VariableTypeToString(VT::vtMemo), u"vtMemo"_s);
    EXPECT_EQ(StringToVariableType(u"vtdatetime"), VT::vtDateTime);
    EXPECT_EQ(ParsingMethodToString(TVarParsingMethod::vpmRules), u"vpmRules"_s);
    EXPECT_EQ(StringToParsingMethod(u"vpmScript"), TVarParsingMethod::vpmScript);
    // Unknown text produces a value outside the enum instead of an error, so the result needs a
    // range check before use.
    EXPECT_FALSE(EnumInRange(StringToParsingMethod(u"vpmOther")));

    // Lists the fields whose type is not vtString; the loop below expects vtString for the rest,
    // so a new field of another type needs an entry here.
    const std::pair<TColumnField, VT> special[] = {
        {TColumnField::cfSubmitDate, VT::vtDateTime}, {TColumnField::cfDeliveryDate, VT::vtDateTime},
        {TColumnField::cfToList, VT::vtMemo},         {TColumnField::cfCCList, VT::vtMemo},
        {TColumnField::cfHeaders, VT::vtMemo},        {TColumnField::cfTextPart, VT::vtMemo},
        {TColumnField::cfHtmlPart, VT::vtMemo},       {TColumnField::cfAttachList, VT::vtMemo},
        {TColumnField::cfAttachCount, VT::vtInteger}, {TColumnField::cfPriority, VT::vtInteger}};
    // The last enum value is left out of the loop, so its type is not pinned by this test.
    for (int f = 0; f < EnumCount<TColumnField>() - 1; ++f) {
        const auto field = EnumFromOrd<TColumnField>(f);
        VT expected = VT::vtString;
        for (const auto &[sf, st] : special) {
            if (sf == field)
                expected = st;
        }
        EXPECT_EQ(ColumnFieldToVariableType(field), expected) << ColumnFieldToString(field).toStdString();
    }
}
