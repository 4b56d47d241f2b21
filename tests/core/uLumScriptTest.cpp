/*
 * These tests run small Pascal and Basic scripts through the script engine and compare the text
 * they give, or the kind and place of their error. A shared fixture fixes the time zone, clock,
 * locale and one sample mail message, so that dates and message constants have known values.
 * Tables of rows feed the parameterized tests, and one Pascal table is also compiled with Free
 * Pascal to check that its expected values hold there. The last tests use the runner object
 * itself: its constants, variable slots, traces, step budget and use from several threads.
 */
#include "uLumScript.h"

#include "LumHostInfo.h"
#include "LumTestSupport.h"
#include "LumTestTimeZone.h"
#include "uLumMailMessage.h"
#include "uLumMessageName.h"
#include "uLumRegEx.h"
#include "uLumVariables.h"

#include <QDir>
#include <QLocale>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <thread>
#include <vector>

using namespace Lum;
using namespace Qt::StringLiterals;

namespace {

constexpr TScriptLanguage Pascal = TScriptLanguage::slPascal;
constexpr TScriptLanguage Basic = TScriptLanguage::slBasic;

// The fields are UTC. Scripts see such a date in the machine's zone, which the fixture puts one
// hour east, so 13:07:09 here shows as 14:07:09 in the expected texts.
TDateTime Utc(int y, int mo, int d, int h, int mi, int s)
{
    return QDateTimeToDateTime(QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC));
}

// A message as a decoder leaves it; the machine runs one hour east of UTC.
void FillMessage(TLumMailMessage &m)
{
    // Each field gets a value of its own, so that a script constant wired to the wrong field shows
    // up in the row that joins them all. Changing a value here means changing the expected texts
    // of the tables below.
    TLumHeaders &h = m.Headers;
    h.From.SetEmailAddress(u"Ann Smith <ann@example.com>"_s);
    h.ToList.AddEmailAddress(u"Bob <bob@example.org>"_s);
    h.ToList.AddEmailAddress(u"carol@example.net"_s);
    h.CCList.AddEmailAddress(u"Dan <dan@example.com>"_s);
    h.ReplyTo.SetEmailAddress(u"replies@example.com"_s);
    h.ReturnPath.SetEmailAddress(u"bounce@example.com"_s);
    h.EnvelopeTo.SetEmailAddress(u"env@example.com"_s);
    h.Subject = u"Order 4711: shipped?"_s;
    h.MessageID = u"<id-1@example.com>"_s;
    h.XMailer = u"Mailer 1"_s;
    h.Organization = u"Example Ltd"_s;
    h.Priority = TMessagePriority::mpriHigh;
    // The two dates lie 51 seconds apart. The date arithmetic row relies on that: their difference
    // is a small fraction of a day, and Trunc of it plus 1 gives 1.
    h.SubmitDate.GmtDate = Utc(2024, 3, 5, 13, 7, 9);
    h.DeliveryDate.GmtDate = Utc(2024, 3, 5, 13, 8, 0);
    // The raw header lines are set by hand and are not derived from the fields above. A script's
    // Headers constant joins them with CR LF and puts none after the last line; TextPart is joined
    // the same way.
    h.Lines = {u"From: Ann Smith <ann@example.com>"_s, u"Subject: Order 4711: shipped?"_s};
    m.TextPart = {u"Hello"_s, u"Order: 4711"_s, u"Total: 99.50 EUR"_s};
    m.HtmlPart = {u"<p>Hello</p>"_s};
    // The list takes over the attachment, so `a` must not be used after the move.
    auto a = std::make_unique<TLumAttachment>();
    a->FileName = u"report.pdf"_s;
    a->AttachStream = "%PDF";
    m.Attachments.Add(std::move(a));
    m.SourceFilename = u"/mail/in/1.eml"_s;
    m.Labels = u"Work"_s;
    m.Counter = 7;
}

// Common ground for the script tests. GoogleTest builds a new fixture for each test and each table
// row, so a test may change `message` without touching the next one. The scoped members hold their
// settings for as long as the fixture lives.
class ScriptTestBase : public ::testing::Test
{
protected:
    LumTest::TScopedUserHome home;
    // The bias is in minutes and is what must be added to local time to get UTC, so -60 means one
    // hour ahead of UTC.
    LumTest::TScopedTimeZoneBias zone{-60};
    // With the zone above, a script's Now reads 11:20:30 on 1 June 2024, although the clock is set
    // to 10:20:30 UTC.
    LumTest::TScopedClock clock{QDateTime(QDate(2024, 6, 1), QTime(10, 20, 30), Qt::UTC)};
    TLumMailMessage message;

    void SetUp() override
    {
        // Some expected texts depend on the locale: DateToStr gives 3/5/24, TimeToStr gives
        // 2:07:09 PM, and FormatFloat groups thousands with commas. The default locale is one
        // setting for the whole process, which is why TearDown puts the system's locale back.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        FillMessage(message);
    }
    void TearDown() override { QLocale::setDefault(QLocale::system()); }

    // Runs a script on the sample message with fixed job values: folder name Test, folder path
    // Inbox/Test, target root /out/, extension .eml, and v1 to v3 as the three variables. The
    // result is empty both for a failed script and for one whose result is not text, so a caller
    // that expects an empty text should pass `error` to tell the two apart.
    QString Run(TScriptLanguage language, const QString &script, std::optional<EScriptError> *error = nullptr)
    {
        return RunScript(&message, script, language, u"Test"_s, u"Inbox/Test"_s, u"/out/"_s, u".eml"_s, u"v1"_s,
                         u"v2"_s, u"v3"_s, error);
    }

    // `expression` as the whole script's result.
    QString Eval(TScriptLanguage language, const QString &expression, std::optional<EScriptError> *error = nullptr)
    {
        // Pascal returns its value through Result and Basic through MAIN. The expression must
        // itself yield text, because a number or Boolean result comes back empty; that is why the
        // rows wrap numbers in IntToStr or CStr, or join them to a text.
        const QString script = language == Pascal ? QString(u"Result := "_s + expression + u';')
                                                  : QString(u"MAIN = "_s + expression);
        return Run(language, script, error);
    }
};

// GoogleTest accepts only letters, digits and underscores in the names of table rows, so each
// other character becomes an underscore: "for-in and arrays Pascal" turns into
// for_in_and_arrays_Pascal. Two labels of one table must not differ in such characters alone,
// since the names would then be equal and GoogleTest rejects duplicates. The cast keeps isalnum
// defined for bytes above 127, which may be negative as char.
std::string RowName(const char *label)
{
    std::string name(label);
    for (char &c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    }
    return name;
}

} // namespace

// ---- Whole scripts of the kinds jobs hold, in both dialects

struct TScriptCase
{
    const char *label;
    TScriptLanguage language;
    // The whole source, with its own line breaks. Nothing is added to it before the run, so it
    // must set Result or MAIN itself where a text is expected.
    QString script;
    // "{UniqueId}", "{ComputerName}" and "{UserName}" stand for this machine's and message's values.
    QString expected;
};

class LumScriptScripts : public ScriptTestBase, public ::testing::WithParamInterface<TScriptCase>
{
};

// Runs one row after filling in the values that cannot be written down beforehand. The check that
// no error was raised matters for the rows that expect an empty text: a script that fails also
// gives an empty text and would otherwise pass.
TEST_P(LumScriptScripts, GiveTheirResult)
{
    const TScriptCase &c = GetParam();
    QString expected = c.expected;
    // The id is asked of the same message the script runs on, so the two sides agree without the
    // table knowing how it is formed. In a row without placeholders these three calls change
    // nothing.
    expected.replace(u"{UniqueId}"_s, message.Headers.UniqueId());
    expected.replace(u"{ComputerName}"_s, LumPlatform::ComputerName());
    expected.replace(u"{UserName}"_s, LumPlatform::UserName());
    std::optional<EScriptError> error;
    EXPECT_EQ(Run(c.language, c.script, &error), expected);
    EXPECT_FALSE(error.has_value()) << (error ? error->what() : "");
}

// Many rows come in pairs that do the same work in both dialects. In "loops Pascal" the sum of 1
// to 10 gives 55 and the downward loop adds ,3,2,1. The while loop then visits 2, 4 and 6 and
// skips 4, which adds ;2;6. The repeat loop lowers 6 until it reaches 3, giving #3, and the last
// loop breaks with its variable at 3, giving @3. The rows near the end fix that a number, Boolean,
// date or array as result gives an empty text without an error.
INSTANTIATE_TEST_SUITE_P(
    Jobs, LumScriptScripts,
    ::testing::Values(
        TScriptCase{"naming Pascal", Pascal,
                    u"var d: string;\n"
                    "d := FormatDateTime('yyyy-mm-dd hh.nn.ss', SubmitDate);\n"
                    "Result := TargetRootFolder + d + ' ' + ReplaceInvalidCharactersFilename(Subject, '_')\n"
                    "  + TargetFileExtension;"_s,
                    u"/out/2024-03-05 14.07.09 Order 4711_ shipped_.eml"_s},
        TScriptCase{"naming Basic", Basic,
                    u"Dim d\n"
                    "d = FormatDateTime(\"yyyy-mm-dd hh.nn.ss\", SubmitDate)\n"
                    "MAIN = TargetRootFolder & d & \" \" & _\n"
                    "  ReplaceInvalidCharactersFilename(Subject, \"_\") & TargetFileExtension"_s,
                    u"/out/2024-03-05 14.07.09 Order 4711_ shipped_.eml"_s},
        TScriptCase{"parsing Pascal", Pascal,
                    u"function Field(const Text, Name: string): string;\n"
                    "var p, e: Integer;\n"
                    "begin\n"
                    "  p := Pos(Name + ': ', Text);\n"
                    "  if p = 0 then begin Result := ''; Exit; end;\n"
                    "  Result := Copy(Text, p + Length(Name) + 2, 1000);\n"
                    "  e := Pos(#13#10, Result);\n"
                    "  if e > 0 then Result := Copy(Result, 1, e - 1);\n"
                    "end;\n"
                    "begin\n"
                    "  Result := Field(TextPart, 'Total') + '/' + Field(TextPart, 'Order') + '/'\n"
                    "    + Field(TextPart, 'Missing');\n"
                    "end."_s,
                    u"99.50 EUR/4711/"_s},
        TScriptCase{"parsing Basic", Basic,
                    u"Function Field(Text, Name)\n"
                    "  Dim p, e\n"
                    "  p = InStr(Text, Name & \": \")\n"
                    "  If p = 0 Then\n"
                    "    Field = \"\"\n"
                    "    Exit Function\n"
                    "  End If\n"
                    "  Field = Mid(Text, p + Len(Name) + 2)\n"
                    "  e = InStr(Field, vbCrLf)\n"
                    "  If e > 0 Then Field = Left(Field, e - 1)\n"
                    "End Function\n"
                    "MAIN = Field(TextPart, \"Total\") & \"/\" & Field(TextPart, \"Order\") & \"/\" & "
                    "Field(TextPart, \"Missing\")"_s,
                    u"99.50 EUR/4711/"_s},
        TScriptCase{"field Pascal", Pascal,
                    u"Result := LowerCase(Copy(MsgFrom, Pos('<', MsgFrom) + 1, Pos('>', MsgFrom) - Pos('<', MsgFrom) - 1));"_s,
                    u"ann@example.com"_s},
        TScriptCase{"field Basic", Basic, u"MAIN = RegExMatch(MsgFrom, \"[a-z]+@[a-z.]+\")"_s, u"ann@example.com"_s},
        TScriptCase{"loops Pascal", Pascal,
                    u"var i, total: Integer; s: string;\n"
                    "total := 0;\n"
                    "for i := 1 to 10 do total := total + i;\n"
                    "s := IntToStr(total);\n"
                    "for i := 3 downto 1 do s := s + ',' + IntToStr(i);\n"
                    "i := 0;\n"
                    "while i < 5 do begin i := i + 2; if i = 4 then continue; s := s + ';' + IntToStr(i); end;\n"
                    "repeat i := i - 1 until i <= 3;\n"
                    "s := s + '#' + IntToStr(i);\n"
                    "for i := 1 to 100 do if i > 2 then break;\n"
                    "Result := s + '@' + IntToStr(i);"_s,
                    u"55,3,2,1;2;6#3@3"_s},
        TScriptCase{"loops Basic", Basic,
                    u"total = 0\n"
                    "For i = 1 To 10\n"
                    "  total = total + i\n"
                    "Next\n"
                    "s = CStr(total)\n"
                    "For i = 5 To 1 Step -2\n"
                    "  s = s & \",\" & i\n"
                    "Next i\n"
                    "i = 0\n"
                    "Do While i < 3\n"
                    "  i = i + 1\n"
                    "Loop\n"
                    "s = s & \";\" & i\n"
                    "Do\n"
                    "  i = i + 1\n"
                    "Loop Until i >= 6\n"
                    "s = s & \";\" & i\n"
                    "While i > 4\n"
                    "  i = i - 1\n"
                    "Wend\n"
                    "s = s & \";\" & i\n"
                    "For Each part In Split(\"a,b,c\", \",\")\n"
                    "  If part = \"c\" Then Exit For\n"
                    "  s = s & part\n"
                    "Next\n"
                    "MAIN = s"_s,
                    u"55,5,3,1;3;6;4ab"_s},
        TScriptCase{"for-in and arrays Pascal", Pascal,
                    u"var a: array[0..2] of string; p: string;\n"
                    "a[0] := 'x'; a[1] := 'y'; a[2] := 'z';\n"
                    "Result := '';\n"
                    "for p in a do Result := Result + p;\n"
                    "for p in Split('1-2', '-') do Result := Result + p;"_s,
                    u"xyz12"_s},
        TScriptCase{"arrays Basic", Basic,
                    u"Dim a(2)\n"
                    "a(0) = \"x\" : a(1) = \"y\" : a(2) = \"z\"\n"
                    "b = a\n"
                    "b(0) = \"changed\"\n"
                    "ReDim c(1)\n"
                    "c(1) = UBound(a)\n"
                    "MAIN = Join(a, \"\") & \"|\" & b(0) & \"|\" & c(1) & \"|\" & Split(\"p q\")(1)"_s,
                    u"xyz|changed|2|q"_s},
        TScriptCase{"conditions Pascal", Pascal,
                    u"function Size(n: Integer): string;\n"
                    "begin\n"
                    "  case n of\n"
                    "    0: Result := 'none';\n"
                    "    1..9: Result := 'few';\n"
                    "    10, 20, 30: Result := 'round';\n"
                    "  else\n"
                    "    Result := 'many';\n"
                    "  end;\n"
                    "end;\n"
                    "begin\n"
                    "  if AttachmentsCount > 0 then Result := 'att' else Result := 'plain';\n"
                    "  if Priority and (Counter = 7) then Result := Result + '!';\n"
                    "  if not (Subject < 'A') then Result := Result + '>';\n"
                    "  Result := Result + ' ' + Size(0) + ' ' + Size(5) + ' ' + Size(20) + ' ' + Size(99);\n"
                    "end."_s,
                    u"att!> none few round many"_s},
        TScriptCase{"conditions Basic", Basic,
                    u"Function Size(n)\n"
                    "  Select Case n\n"
                    "    Case 0\n"
                    "      Size = \"none\"\n"
                    "    Case 1 To 9\n"
                    "      Size = \"few\"\n"
                    "    Case 10, 20, 30\n"
                    "      Size = \"round\"\n"
                    "    Case Is >= 100\n"
                    "      Size = \"huge\"\n"
                    "    Case Else\n"
                    "      Size = \"many\"\n"
                    "  End Select\n"
                    "End Function\n"
                    "If AttachmentsCount = 0 Then\n"
                    "  r = \"plain\"\n"
                    "ElseIf Priority Then\n"
                    "  r = \"urgent\"\n"
                    "Else\n"
                    "  r = \"att\"\n"
                    "End If\n"
                    "If Not Priority Then r = \"low\" Else r = r & \"!\"\n"
                    "MAIN = r & \" \" & Size(0) & \" \" & Size(5) & \" \" & Size(20) & \" \" & Size(99) & \" \" & Size(100)"_s,
                    u"urgent! none few round many huge"_s},
        TScriptCase{"routines Pascal", Pascal,
                    u"procedure Wrap(var s: string; const l, r: string);\n"
                    "begin\n"
                    "  s := l + s + r;\n"
                    "end;\n"
                    "function Fact(n: Integer): Integer;\n"
                    "begin\n"
                    "  if n <= 1 then begin Result := 1; exit; end;\n"
                    "  Result := n * Fact(n - 1);\n"
                    "end;\n"
                    "var s: string;\n"
                    "begin\n"
                    "  s := 'x';\n"
                    "  Wrap(s, '[', ']');\n"
                    "  Wrap(s, '(', ')');\n"
                    "  Result := s + IntToStr(Fact(10));\n"
                    "end."_s,
                    u"([x])3628800"_s},
        TScriptCase{"routines Basic", Basic,
                    u"Sub Wrap(ByRef s, l, r)\n"
                    "  s = l & s & r\n"
                    "End Sub\n"
                    "Sub Untouched(s)\n"
                    "  s = \"changed\"\n"
                    "End Sub\n"
                    "Function Fib(n)\n"
                    "  If n < 2 Then\n"
                    "    Fib = n\n"
                    "  Else\n"
                    "    Fib = Fib(n - 1) + Fib(n - 2)\n"
                    "  End If\n"
                    "End Function\n"
                    "t = \"x\"\n"
                    "Wrap t, \"[\", \"]\"\n"
                    "Call Wrap(t, \"(\", \")\")\n"
                    "Untouched t\n"
                    "MAIN = t & Fib(15)"_s,
                    u"([x])610"_s},
        TScriptCase{"globals seen by routines Basic", Basic,
                    u"Function Tag()\n"
                    "  Tag = prefix & \"-\" & Counter\n"
                    "End Function\n"
                    "Const Sep = \"/\"\n"
                    "prefix = \"msg\"\n"
                    "MAIN = Tag() & Sep & Tag"_s,
                    u"msg-7/msg-7"_s},
        TScriptCase{"constants and statement builtins Pascal", Pascal,
                    u"program Naming;\n"
                    "uses SysUtils;\n"
                    "const Sep = '_'; Width = 2 + 1;\n"
                    "var s: string; i: Integer;\n"
                    "begin\n"
                    "  s := 'abcdef';\n"
                    "  Delete(s, 2, 3);\n"
                    "  Insert('XY', s, 2);\n"
                    "  i := 5; Inc(i); Inc(i, 10); Dec(i, 2);\n"
                    "  s[1] := 'Z';\n"
                    "  Result := s + Sep + IntToStr(i) + Sep + IntToStr(Width) + s[2];\n"
                    "end.\n"
                    "text after the end is not read"_s,
                    u"ZXYef_14_3X"_s},
        // Delphi's short form of a forward routine's definition, without its parameters: fpc -Mdelphi
        // gives "abab|cc" for this program.
        TScriptCase{"forward routine defined without its parameters Pascal", Pascal,
                    u"function Twice(const s: string): string; forward;\n"
                    "function Both: string;\n"
                    "begin\n"
                    "  Result := Twice('ab') + '|' + Twice('c');\n"
                    "end;\n"
                    "function Twice;\n"
                    "begin\n"
                    "  Result := s + s;\n"
                    "end;\n"
                    "begin\n"
                    "  Result := Both;\n"
                    "end."_s,
                    u"abab|cc"_s},
        TScriptCase{"comments and character codes Pascal", Pascal,
                    u"{ one } (* two *) // three\nResult := 'a' + #65#$42 + 'it''s';"_s, u"aABit's"_s},
        TScriptCase{"comments and continuation Basic", Basic,
                    u"Rem a whole line\nMAIN = \"a\" & _\n  \"b\" ' the rest \"\"\nx = 1"_s, u"ab"_s},
        TScriptCase{"every message constant Pascal", Pascal,
                    u"Result := TargetRootFolder + '|' + TargetFileExtension + '|' + SourceFolderName + '|'\n"
                    " + SourceFolderPath + '|' + SourceFilename + '|' + SourceLabels + '|' + IntToStr(Counter) + '|'\n"
                    " + UniqueId + '|' + MessageDateTimeToString(SubmitDate) + '|'\n"
                    " + MessageDateTimeToString(DeliveryDate) + '|' + MsgFrom + '|' + ToList + '|' + CCList + '|'\n"
                    " + Subject + '|' + Headers + '|' + TextPart + '|' + HtmlPart + '|' + MessageId + '|'\n"
                    " + IntToStr(AttachmentsCount) + '|' + AttachmentsList + '|' + VarToStr(Priority) + '|'\n"
                    " + XMailer + '|' + Organization + '|' + ReturnPath + '|' + EnvelopeTo + '|' + ReplyTo + '|'\n"
                    " + ComputerName + '|' + UserName + '|' + Variable1 + '|' + Variable2 + '|' + Variable3;"_s,
                    u"/out/|.eml|Test|Inbox/Test|/mail/in/1.eml|Work|7|{UniqueId}|20240305140709|20240305140800|"
                    "Ann Smith <ann@example.com>|Bob <bob@example.org>, carol@example.net|Dan <dan@example.com>|"
                    "Order 4711: shipped?|From: Ann Smith <ann@example.com>\r\nSubject: Order 4711: shipped?|"
                    "Hello\r\nOrder: 4711\r\nTotal: 99.50 EUR|<p>Hello</p>|<id-1@example.com>|1|report.pdf|True|"
                    "Mailer 1|Example Ltd|bounce@example.com|env@example.com|replies@example.com|"
                    "{ComputerName}|{UserName}|v1|v2|v3"_s},
        TScriptCase{"message constants Basic, any case", Basic,
                    u"MAIN = subject & \"|\" & COUNTER + 1 & \"|\" & AttachmentsCount & \"|\" & Priority"_s,
                    u"Order 4711: shipped?|8|1|True"_s},
        TScriptCase{"integer result gives empty Pascal", Pascal, u"Result := 5;"_s, QString()},
        TScriptCase{"Boolean result gives empty Pascal", Pascal, u"Result := Priority;"_s, QString()},
        TScriptCase{"date result gives empty Basic", Basic, u"MAIN = SubmitDate"_s, QString()},
        TScriptCase{"no result gives empty Basic", Basic, u"x = \"abc\""_s, QString()},
        TScriptCase{"array result gives empty Basic", Basic, u"MAIN = Split(\"a b\")"_s, QString()},
        TScriptCase{"number made text counts Pascal", Pascal, u"Result := IntToStr(5);"_s, u"5"_s},
        TScriptCase{"number made text counts Basic", Basic, u"MAIN = \"\" & 5"_s, u"5"_s}),
    [](const ::testing::TestParamInfo<TScriptCase> &info) { return RowName(info.param.label); });

// ---- Every built-in and named value, as one expression

struct TExpressionCase
{
    const char *label;
    TScriptLanguage language;
    // Put behind "Result := " or "MAIN = " by Eval, which also adds Pascal's closing semicolon, so
    // it is written here without one.
    QString expression;
    QString expected;
};

class LumScriptBuiltins : public ScriptTestBase, public ::testing::WithParamInterface<TExpressionCase>
{
};

// The value and the absence of an error are checked apart, so a failing row also prints the
// script's error with its line and column instead of just an empty text.
TEST_P(LumScriptBuiltins, GiveTheirValue)
{
    const TExpressionCase &c = GetParam();
    std::optional<EScriptError> error;
    EXPECT_EQ(Eval(c.language, c.expression, &error), c.expected);
    EXPECT_FALSE(error.has_value()) << (error ? error->what() : "");
}

// One row often joins several calls, and the expected text is their results in order. Round goes
// to the even neighbour on a tie: 2.5 gives 2 and 3.5 gives 4. CLng(2.5) is likewise 2, so 12 + 2
// + 0.5 makes 14.5. IntToHex works on 64 bits, so -1 gives sixteen F after the 00FF of the first
// call. In Basic the power binds before the minus sign, which makes -2 ^ 2 equal to -4, and "12" +
// 1 adds to 13 while "a" + "b" joins.
INSTANTIATE_TEST_SUITE_P(
    Library, LumScriptBuiltins,
    ::testing::Values(
        TExpressionCase{"Copy", Pascal, u"Copy('abcdef', 2, 3) + Copy('abc', 0, 2) + Copy('abc', 5, 1)"_s, u"bcdab"_s},
        TExpressionCase{"Pos and Length", Pascal,
                        u"IntToStr(Pos('cd', 'abcdef')) + IntToStr(Pos('x', 'abc')) + IntToStr(Length('abc'))"_s,
                        u"303"_s},
        TExpressionCase{"Len", Basic, u"CStr(Len(\"abcd\"))"_s, u"4"_s},
        TExpressionCase{"case", Pascal, u"UpperCase('abc') + LowerCase('DEF')"_s, u"ABCdef"_s},
        TExpressionCase{"case Basic", Basic, u"UCase(\"abc\") & LCase(\"DEF\")"_s, u"ABCdef"_s},
        TExpressionCase{"trimming", Pascal,
                        u"'[' + Trim('  a b '#9) + '|' + TrimLeft('  a ') + '|' + TrimRight('  a ') + ']'"_s,
                        u"[a b|a |  a]"_s},
        TExpressionCase{"trimming Basic", Basic, u"\"[\" & LTrim(\"  a \") & \"|\" & RTrim(\"  a \") & \"]\""_s,
                        u"[a |  a]"_s},
        TExpressionCase{"StringReplace all ignoring case", Pascal,
                        u"StringReplace('aAbA', 'a', 'x', [rfReplaceAll, rfIgnoreCase])"_s, u"xxbx"_s},
        TExpressionCase{"StringReplace first only", Pascal, u"StringReplace('aAbA', 'A', 'x', [])"_s, u"axbA"_s},
        TExpressionCase{"StringReplace all with case", Pascal, u"StringReplace('aAbA', 'A', 'x', [rfReplaceAll])"_s,
                        u"axbx"_s},
        TExpressionCase{"Replace", Basic, u"Replace(\"a-b-c\", \"-\", \"+\")"_s, u"a+b+c"_s},
        TExpressionCase{"QuotedStr", Pascal, u"QuotedStr('it''s')"_s, u"'it''s'"_s},
        TExpressionCase{"Left Right Mid", Basic,
                        u"Left(\"abcdef\", 2) & Right(\"abcdef\", 2) & Mid(\"abcdef\", 3, 2) & Mid(\"abcdef\", 5)"_s,
                        u"abefcdef"_s},
        TExpressionCase{"InStr", Basic,
                        u"CStr(InStr(\"abcabc\", \"c\")) & CStr(InStr(4, \"abcabc\", \"c\")) & CStr(InStr(\"abc\", \"z\"))"_s,
                        u"360"_s},
        TExpressionCase{"Split Join UBound LBound", Basic,
                        u"Join(Split(\"a;b;c\", \";\"), \"+\") & UBound(Split(\"a;b;c\", \";\")) & LBound(Split(\"x\", \";\"))"_s,
                        u"a+b+c20"_s},
        TExpressionCase{"High Low", Pascal,
                        u"IntToStr(High(Split('a,b', ','))) + IntToStr(Low(Split('a,b', ','))) + IntToStr(High('abc'))"_s,
                        u"103"_s},
        TExpressionCase{"Array", Basic, u"Join(Array(1, \"b\", True), \",\")"_s, u"1,b,True"_s},
        TExpressionCase{"StringOfChar Space", Pascal, u"StringOfChar('-', 3) + '|' + Space(2) + '|'"_s, u"---|  |"_s},
        TExpressionCase{"Chr Ord", Pascal, u"Chr(65) + IntToStr(Ord('a'))"_s, u"A97"_s},
        TExpressionCase{"Chr Asc", Basic, u"Chr(66) & Asc(\"a\")"_s, u"B97"_s},
        TExpressionCase{"StrToInt StrToIntDef IntToStr", Pascal,
                        u"IntToStr(StrToInt('42') + 1) + IntToStr(StrToIntDef('x', -1)) + IntToStr(StrToInt('$1F'))"_s,
                        u"43-131"_s},
        TExpressionCase{"StrToFloat FloatToStr", Pascal,
                        u"FloatToStr(StrToFloat('2.5') * 2) + '|' + FloatToStr(0.1 + 0.2) + '|' + FloatToStr(7 / 2)"_s,
                        u"5|0.3|3.5"_s},
        TExpressionCase{"FormatFloat", Pascal,
                        u"FormatFloat('0.00', 3.14159) + '|' + FormatFloat('#,##0.0', 1234567.89) + '|' + "
                        "FormatFloat('000', 7) + '|' + FormatFloat('#.##', 0.5) + '|' + FormatFloat('0.0', -0.01)"_s,
                        u"3.14|1,234,567.9|007|.5|0.0"_s},
        TExpressionCase{"IntToHex", Pascal, u"IntToHex(255, 4) + IntToHex(-1, 2)"_s, u"00FFFFFFFFFFFFFFFFFF"_s},
        TExpressionCase{"VarToStr", Pascal, u"VarToStr(1.5) + VarToStr(True)"_s, u"1.5True"_s},
        TExpressionCase{"Basic conversions", Basic,
                        u"CStr(CInt(\"12\") + CLng(2.5) + CDbl(\"0.5\")) & CStr(CBool(1))"_s, u"14.5True"_s},
        TExpressionCase{"Round Trunc Abs", Pascal,
                        u"IntToStr(Round(2.5)) + IntToStr(Round(3.5)) + IntToStr(Trunc(-2.7)) + IntToStr(Abs(-4))"
                        " + FloatToStr(Abs(-1.5))"_s,
                        u"24-241.5"_s},
        TExpressionCase{"Now", Pascal, u"FormatDateTime('yyyy-mm-dd hh:nn:ss', Now)"_s, u"2024-06-01 11:20:30"_s},
        TExpressionCase{"Date Time, m after h is minutes", Pascal,
                        u"FormatDateTime('dd/mm/yy', Date) + FormatDateTime(' hh:mm', Time)"_s, u"01/06/24 11:20"_s},
        TExpressionCase{"FormatDateTime names and 12 hours", Pascal,
                        u"FormatDateTime('dddd d mmmm yyyy, h:nn am/pm', SubmitDate)"_s,
                        u"Tuesday 5 March 2024, 2:07 pm"_s},
        TExpressionCase{"EncodeDate EncodeTime", Pascal,
                        u"FormatDateTime('ddd mmm \"at\" hh:nn:ss.zzz', EncodeDate(2024, 1, 2) + EncodeTime(3, 4, 5, 6))"_s,
                        u"Tue Jan at 03:04:05.006"_s},
        TExpressionCase{"date parts", Pascal,
                        u"IntToStr(YearOf(SubmitDate)) + IntToStr(MonthOf(SubmitDate)) + IntToStr(DayOf(SubmitDate))"
                        " + IntToStr(HourOf(SubmitDate)) + IntToStr(MinuteOf(SubmitDate)) + IntToStr(SecondOf(SubmitDate))"_s,
                        u"2024351479"_s},
        TExpressionCase{"date parts Basic", Basic,
                        u"Year(DeliveryDate) & \"-\" & Month(DeliveryDate) & \"-\" & Day(DeliveryDate) & \" \" & "
                        "Hour(DeliveryDate) & \":\" & Minute(DeliveryDate) & \":\" & Second(DeliveryDate)"_s,
                        u"2024-3-5 14:8:0"_s},
        TExpressionCase{"date arithmetic", Pascal,
                        u"FormatDateTime('yyyymmdd', SubmitDate + 30) + '|' + IntToStr(Trunc(DeliveryDate - SubmitDate + 1))"_s,
                        u"20240404|1"_s},
        TExpressionCase{"DateToStr TimeToStr DateTimeToStr", Pascal,
                        u"DateToStr(SubmitDate) + ' ' + TimeToStr(SubmitDate) + ' / ' + DateTimeToStr(SubmitDate)"_s,
                        u"3/5/24 2:07:09 PM / 3/5/24 2:07:09 PM"_s},
        TExpressionCase{"message date texts", Pascal,
                        u"MessageDateToString(SubmitDate) + MessageTimeToString(SubmitDate) + '|' + "
                        "MessageDateTimeToString(SubmitDate)"_s,
                        u"20240305140709|20240305140709"_s},
        TExpressionCase{"file names", Pascal,
                        u"ExtractFileName(SourceFilename) + '|' + ExtractFilePath(SourceFilename) + '|' + "
                        "ExtractFileExt(SourceFilename) + '|' + ChangeFileExt(SourceFilename, '.pdf')"_s,
                        u"1.eml|/mail/in/|.eml|/mail/in/1.pdf"_s},
        TExpressionCase{"file names Basic", Basic,
                        u"ExtractFileName(\"d:\\Source\\Test.eml\") & \"|\" & IncludeTrailingPathDelimiter(\"d:\\Target\")"
                        " & \"|\" & IncludeTrailingBackslash(\"/t\") & \"|\" & ExcludeTrailingPathDelimiter(\"/t/\")"_s,
                        u"Test.eml|d:\\Target\\|/t/|/t"_s},
        TExpressionCase{"ReplaceInvalidCharactersFilename", Basic,
                        u"ReplaceInvalidCharactersFilename(\"a/b:c*d?\", \"-\")"_s, u"a-b-c-d-"_s},
        TExpressionCase{"line constants", Basic,
                        u"\"a\" & vbCrLf & vbCr & vbLf & vbTab & vbNewLine & \"b\""_s, u"a\r\n\r\n\t\r\nb"_s},
        TExpressionCase{"sLineBreak", Pascal, u"'a' + sLineBreak + 'b'"_s, u"a\r\nb"_s},
        TExpressionCase{"True False", Basic, u"CStr(True) & CStr(False) & CStr(True And Not False)"_s,
                        u"TrueFalseTrue"_s},
        TExpressionCase{"Pascal operators", Pascal,
                        u"IntToStr(7 div 2) + IntToStr(7 mod 3) + FloatToStr(7 / 2) + IntToStr(1 shl 4) + "
                        "IntToStr(256 shr 4) + IntToStr(6 and 3) + IntToStr(6 or 3) + IntToStr(6 xor 3) + IntToStr(-(2 + 3) * 2)"_s,
                        u"313.51616275-10"_s},
        TExpressionCase{"Basic operators", Basic,
                        u"CStr(7 \\ 2) & CStr(7 Mod 3) & CStr(2 ^ 10) & CStr(-2 ^ 2) & CStr(\"12\" + 1) & (\"a\" + \"b\")"
                        " & (1 < 2) & (\"abc\" < \"abd\") & (3 = \"3\") & (1 <> 1)"_s,
                        u"311024-413abTrueTrueTrueFalse"_s},
        TExpressionCase{"large integers go on as numbers", Pascal,
                        u"FloatToStr(9223372036854775807 + 1)"_s, u"9.22337203685478E18"_s},
        // Basic's UCase and LCase change each letter to one letter: "ß" stays. gbs3 (Gambas 3.18)
        // gives this with String.UCase and String.LCase; its own UCase changes a to z only.
        TExpressionCase{"UCase LCase one character for one", Basic,
                        u"UCase(\"straße éa\") & \"|\" & LCase(\"ÄBC Déf\")"_s, u"STRAßE ÉA|äbc déf"_s},
        // A double as Basic's CStr and "&" write it; gbs3's CStr gives the same for each of these.
        TExpressionCase{"doubles as text Basic", Basic,
                        u"CStr(1E20) & \"|\" & CStr(1E15) & \"|\" & CStr(1E16) & \"|\" & CStr(-0.5) & \"|\" & "
                        "CStr(1 / 3) & \"|\" & CStr(123.456) & \"|\" & (2 ^ 63)"_s,
                        u"1E+20|1E+15|1E+16|-0.5|0.333333333333333|123.456|9.22337203685478E+18"_s},
        // Basic's Weekday counts from Sunday, or from the day given: Tuesday 5 March 2024 is 3, and 2
        // in a week from Monday. gbs3's WeekDay counts from Sunday as 0 (it gives 2, 0 and 6).
        TExpressionCase{"Weekday", Basic,
                        u"Weekday(EncodeDate(2024, 3, 5)) & Weekday(EncodeDate(2024, 3, 5), vbMonday) & "
                        "Weekday(EncodeDate(2024, 3, 3)) & Weekday(EncodeDate(2024, 3, 9)) & "
                        "Weekday(EncodeDate(2024, 3, 9), vbSaturday)"_s,
                        u"32171"_s},
        // Pascal's Format, with Basic's Array for its arguments; Free Pascal's Format('%d of %s',
        // [3, 'x']) gives the same (a row of LumScriptAsFreePascal).
        TExpressionCase{"Format Basic", Basic, u"Format(\"%d of %s\", Array(3, \"x\"))"_s, u"3 of x"_s}),
    [](const ::testing::TestParamInfo<TExpressionCase> &info) { return RowName(info.param.label); });

// ---- Plain Pascal runs as Free Pascal runs it

// A Pascal program's declarations and statements, and the value Free Pascal (3.2.2) gives its
// Result: LumScriptFreePascal.GivesEveryRowsValue compiles the rows with fpc and compares.
struct TPascalCase
{
    const char *label;
    // Goes before the row's "begin" in both tests. The Free Pascal test puts it inside a
    // procedure, after that procedure's own Result variable, so it may hold constants, variables
    // and whole routines but no program header or uses clause. Each entry ends with a line break,
    // since "begin" follows directly.
    QString declarations;
    // The body without its begin and end, which the two tests add around it. It must leave a text
    // in Result.
    QString statements;
    // Must stay on one line: the Free Pascal test pairs the n-th line of output with the n-th row,
    // so a line break inside a value would shift the rows after it.
    QString expected;
};

const TPascalCase kPascalCases[] = {
    {"IntToHex pads to the digits asked", {},
     u"Result := IntToHex(255, 20) + '|' + IntToHex(255, 0) + '|' + IntToHex(4095, 2) + '|' + IntToHex(255, -3);"_s,
     u"000000000000000000FF|FF|FFF|FF"_s},
    {"FloatToStr", u"var d: Double;\n"_s,
     u"d := 1e20; Result := FloatToStr(d);\n"
     "d := 1e-5; Result := Result + '|' + FloatToStr(d);\n"
     "d := 123.456; Result := Result + '|' + FloatToStr(d);\n"
     "d := 1e15; Result := Result + '|' + FloatToStr(d);\n"
     "d := 1e16; Result := Result + '|' + FloatToStr(d);\n"
     "d := -0.5; Result := Result + '|' + FloatToStr(d);\n"
     "d := 1; d := d / 3; Result := Result + '|' + FloatToStr(d);"_s,
     u"1E20|0.00001|123.456|1E15|1E16|-0.5|0.333333333333333"_s},
    {"FloatToStr of whole and small numbers", u"var d: Double;\n"_s,
     u"d := 123456789012345; Result := FloatToStr(d);\n"
     "d := d * 10 + 6; Result := Result + '|' + FloatToStr(d);\n"
     "d := 1e14; Result := Result + '|' + FloatToStr(d);\n"
     "d := 0.0001; Result := Result + '|' + FloatToStr(d);\n"
     "d := 1.5e-6; Result := Result + '|' + FloatToStr(d);\n"
     "d := -1e100; Result := Result + '|' + FloatToStr(d);"_s,
     u"123456789012345|1.23456789012346E15|100000000000000|0.0001|1.5E-6|-1E100"_s},
    {"VarToStr of a double", u"var d: Double; v: Variant;\n"_s,
     u"d := 1e20; v := d; Result := VarToStr(v);\n"
     "d := 0.1; v := d; Result := Result + '|' + VarToStr(v);"_s,
     u"1E20|0.1"_s},
    {"UpperCase and LowerCase change a to z only", {},
     u"Result := UpperCase('straße éa') + '|' + LowerCase('ÄBC Déf');"_s, u"STRAßE éA|Äbc déf"_s},
    {"AnsiUpperCase and AnsiLowerCase change every letter", {},
     u"Result := AnsiUpperCase('straße éa') + '|' + AnsiLowerCase('ÄBC Déf');"_s, u"STRAßE ÉA|äbc déf"_s},
    {"dynamic arrays", u"var a: array of string; n: array of Integer;\n"_s,
     u"Result := IntToStr(Length(a)) + IntToStr(High(a)) + '|';\n"
     "SetLength(a, 3); a[0] := 'x'; a[2] := 'z';\n"
     "Result := Result + IntToStr(Length(a)) + IntToStr(Low(a)) + IntToStr(High(a)) + a[0] + a[1] + a[2];\n"
     "SetLength(a, 1);\n"
     "Result := Result + '|' + IntToStr(Length(a)) + IntToStr(High(a)) + a[0];\n"
     "SetLength(n, 2); n[1] := 5;\n"
     "Result := Result + '|' + IntToStr(n[0] + n[1]);"_s,
     u"0-1|302xz|10x|5"_s},
    {"static array from 1", u"var b: array[1..3] of Integer; i: Integer;\n"_s,
     u"for i := 1 to 3 do b[i] := i * i;\n"
     "Result := IntToStr(Low(b)) + IntToStr(High(b)) + IntToStr(Length(b)) + ':' + IntToStr(b[1] + b[2] + b[3]);\n"
     "for i in b do Result := Result + ',' + IntToStr(i);"_s,
     u"133:14,1,4,9"_s},
    {"static array with bounds below 0", u"const N = 2;\nvar c: array[-N..N] of string; i: Integer;\n"_s,
     u"for i := Low(c) to High(c) do c[i] := IntToStr(i);\n"
     "Result := c[-2] + c[0] + c[2] + IntToStr(Length(c));"_s,
     u"-2025"_s},
    {"forward declarations",
     u"function IsEven(n: Integer): Boolean; forward;\n"
     "function IsOdd(n: Integer): Boolean;\n"
     "begin\n"
     "  if n = 0 then Result := False else Result := IsEven(n - 1);\n"
     "end;\n"
     "function IsEven(n: Integer): Boolean;\n"
     "begin\n"
     "  if n = 0 then Result := True else Result := IsOdd(n - 1);\n"
     "end;\n"_s,
     u"Result := 'no';\nif IsEven(10) and IsOdd(7) and not IsEven(3) then Result := 'yes';"_s, u"yes"_s},
    {"Format types", {}, u"Result := Format('%s|%d|%x|%u|%%|%d of %s', ['ab', 42, 255, 7, 3, 'x']);"_s,
     u"ab|42|FF|7|%|3 of x"_s},
    {"Format width precision and left", {},
     u"Result := Format('[%5s][%-5s][%5d][%-5d][%.5d][%4x][%.4x][%.2s]',\n"
     "  ['ab', 'ab', 42, 42, -42, 255, 255, 'abc']);"_s,
     u"[   ab][ab   ][   42][42   ][-00042][  FF][00FF][ab]"_s},
    {"Format argument index and stars", {},
     u"Result := Format('%1:s %0:s %s', ['a', 'b', 'c']) + '|' + Format('[%*d][%-*d]', [4, 7, 3, 8]);"_s,
     u"b a b|[   7][8  ]"_s},
    {"Format fixed", u"var d: Double;\n"_s,
     u"d := 3.14159; Result := Format('%f|%.3f|%8.3f|%-8.2f|%.0f', [d, d, d, d, d]);\n"
     "d := 0.125; Result := Result + Format('|%.2f', [d]);\n"
     "d := -2.25; Result := Result + Format('|%5.1f', [d]);\n"
     "d := -0.4; Result := Result + Format('|%.0f', [d]);"_s,
     u"3.14|3.142|   3.142|3.14    |3|0.13| -2.3|0"_s},
    {"Format exponent and general", u"var d: Double;\n"_s,
     u"d := 1234.5; Result := Format('%e|%.3e|%.3g|%g', [d, d, d, d]);\n"
     "d := 1e20; Result := Result + Format('|%g', [d]);\n"
     "d := 1e-7; Result := Result + Format('|%g', [d]);\n"
     "d := 0.5; Result := Result + Format('|%g', [d]);"_s,
     u"1.2345000000000000E+003|1.23E+003|1.23E3|1234.5|1E20|9.9999999999999995E-8|0.5"_s},
    {"Format numbers and money", u"var d: Double;\n"_s,
     u"d := 1234567.891; Result := Format('%n|%.0n|%m', [d, d, d]);\n"
     "d := -12.5; Result := Result + Format('|%n|%m', [d, d]);"_s,
     u"1,234,567.89|1,234,568|1,234,567.89$|-12.50|-12.50$"_s},
    {"Format of a negative Integer in hex and unsigned", {}, u"Result := Format('%x|%u', [-1, -1]);"_s,
     u"FFFFFFFF|4294967295"_s},
    {"DecodeDate", u"var y, m, d: Word;\n"_s,
     u"DecodeDate(EncodeDate(2024, 2, 29) + EncodeTime(23, 59, 0, 0), y, m, d);\n"
     "Result := IntToStr(y) + '-' + IntToStr(m) + '-' + IntToStr(d);"_s,
     u"2024-2-29"_s},
    {"IncMonth", {},
     u"Result := FormatDateTime('yyyy-mm-dd hh:nn', IncMonth(EncodeDate(2024, 1, 31) + EncodeTime(10, 30, 0, 0)))\n"
     "  + '|' + FormatDateTime('yyyy-mm-dd', IncMonth(EncodeDate(2024, 3, 31), -1))\n"
     "  + '|' + FormatDateTime('yyyy-mm-dd', IncMonth(EncodeDate(2023, 11, 30), 15));"_s,
     u"2024-02-29 10:30|2024-02-29|2025-02-28"_s},
    {"DayOfWeek counts from Sunday", {},
     u"Result := IntToStr(DayOfWeek(EncodeDate(2024, 3, 5))) + IntToStr(DayOfWeek(EncodeDate(2024, 3, 3)))\n"
     "  + IntToStr(DayOfWeek(EncodeDate(2024, 3, 9)));"_s,
     u"317"_s},
    {"MaxInt", {}, u"Result := IntToStr(MaxInt) + '|' + IntToStr(MaxInt + 1);"_s, u"2147483647|2147483648"_s},
};

class LumScriptAsFreePascal : public ScriptTestBase, public ::testing::WithParamInterface<TPascalCase>
{
};

TEST_P(LumScriptAsFreePascal, GivesFreePascalsValue)
{
    const TPascalCase &c = GetParam();
    std::optional<EScriptError> error;
    // The pieces form a complete program: declarations, "begin", statements, "end." and no program
    // line. Line numbers in an error therefore count from the row's declarations, not from its
    // statements.
    EXPECT_EQ(Run(Pascal, c.declarations + u"begin\n"_s + c.statements + u"\nend."_s, &error), c.expected);
    EXPECT_FALSE(error.has_value()) << (error ? error->what() : "");
}

// Takes the same array the Free Pascal test compiles, so a new row is checked against the engine
// and the compiler without being listed twice.
INSTANTIATE_TEST_SUITE_P(Dialect, LumScriptAsFreePascal, ::testing::ValuesIn(kPascalCases),
                         [](const ::testing::TestParamInfo<TPascalCase> &info) { return RowName(info.param.label); });

// The values of the table are Free Pascal's own: each row becomes a procedure of one program (one
// compile for all), which prints its Result on a line of its own.
TEST(LumScriptFreePascal, GivesEveryRowsValue)
{
#ifndef LUM_FPC_COMPILER
    // Without a compiler the table is still run through the engine by LumScriptAsFreePascal; what
    // drops out is the proof that its expected values are Free Pascal's.
    GTEST_SKIP() << "CMake found no fpc (scripts/install-deps installs fp-compiler)";
#else
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // {$H+} makes a plain `string` a long string; without it the type is limited to 255
    // characters. On Unix the cwstring unit brings in the C library's character conversion, which
    // AnsiUpperCase needs for letters beyond ASCII.
    QString source = u"program LumScriptRows;\n{$mode objfpc}{$H+}\nuses cwstring, SysUtils, DateUtils, Variants;\n"_s;
    QString calls;
    for (std::size_t i = 0; i < std::size(kPascalCases); ++i) {
        const TPascalCase &c = kPascalCases[i];
        // arg is applied to the first literal alone, before the row's text is joined on. That
        // order matters, because rows contain markers of their own, such as Format('%1:s %0:s %s',
        // ...), which arg would fill with the row number. The semicolon before WriteLn closes a
        // last statement that lacks one; after a statement that has it, it is just an empty
        // statement.
        source += u"procedure Row%1;\nvar Result: string;\n"_s.arg(i) + c.declarations + u"begin\n"_s + c.statements
            + u"\n;WriteLn(Result);\nend;\n"_s;
        // The calls follow the order of the table, which is what lets the output lines be matched
        // to rows by their index.
        calls += u"Row%1;\n"_s.arg(i);
    }
    source += u"begin\n"_s + calls + u"end.\n"_s;
    const QString sourcePath = dir.filePath(u"rows.pas"_s);
    const QString program = dir.filePath(u"rows"_s);
    LumTest::WriteFileBytes(sourcePath, source.toUtf8());

    QProcess fpc;
    // Errors and normal output are merged so that one readAll shows whatever the compiler wrote,
    // on either channel, if the compile fails.
    fpc.setProcessChannelMode(QProcess::MergedChannels);
    // -FU and -o send the unit files and the program into the temporary folder, so the source tree
    // stays as it is and the folder's removal clears them away.
    fpc.start(QStringLiteral(LUM_FPC_COMPILER), {u"-v0"_s, u"-FU"_s + dir.path(), u"-o"_s + program, sourcePath});
    // The limit is five minutes. waitForFinished also returns false when the process could not be
    // started, so a bad compiler path fails here and not at the exit code.
    ASSERT_TRUE(fpc.waitForFinished(300'000));
    ASSERT_EQ(fpc.exitCode(), 0) << fpc.readAll().toStdString();

    // AnsiUpperCase reads and writes the text as UTF-8 only under a UTF-8 locale.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"LANG"_s, u"C.UTF-8"_s);
    environment.insert(u"LC_ALL"_s, u"C.UTF-8"_s);
    QProcess rows;
    rows.setProcessEnvironment(environment);
    rows.start(program, {});
    ASSERT_TRUE(rows.waitForFinished(60'000));
    ASSERT_EQ(rows.exitCode(), 0) << rows.readAllStandardError().toStdString();
    // WriteLn ends each line with a line feed, so the split leaves one empty piece after the last
    // row. That is why the count is compared with "at least" and not with "equal". The assertion
    // also guards the indexing in the loop below, should the program print too few lines.
    const QStringList lines = QString::fromUtf8(rows.readAllStandardOutput()).split(u'\n');
    ASSERT_GE(lines.size(), static_cast<qsizetype>(std::size(kPascalCases)));
    for (std::size_t i = 0; i < std::size(kPascalCases); ++i)
        EXPECT_EQ(lines[static_cast<qsizetype>(i)], kPascalCases[i].expected) << kPascalCases[i].label;
#endif
}

// ---- The hashes and the regular expression are the engine's own

class LumScriptEngineRoutines : public ScriptTestBase
{
};

TEST_F(LumScriptEngineRoutines, HashesMatchTheMessageNameRoutines)
{
    // The texts cover empty input, plain ASCII, letters that take several bytes in UTF-8, and both
    // kinds of quote that a script would have to escape.
    const QString texts[] = {QString(), u"abc"_s, u"ann@example.com"_s, u"Grüße – 日本"_s, u"it's \"quoted\""_s};
    for (const QString &text : texts) {
        SCOPED_TRACE(text.toStdString());
        // The text reaches the script as a constant, so no quoting of the script changes it.
        for (TScriptLanguage language : {Pascal, Basic}) {
            // Each text and language gets a new runner. The constant is given before the source is
            // loaded, and the script refers to it by the name T.
            TLumScript script;
            script.InitializeConstantValue(u"T"_s, text);
            script.LoadFromString(language == Pascal
                                      ? u"Result := MD5(T) + '|' + CRC64(T) + '|' + CRC32(T) + '|' + CRC16(T);"_s
                                      : u"MAIN = MD5(T) & \"|\" & CRC64(T) & \"|\" & CRC32(T) & \"|\" & CRC16(T)"_s,
                                  language);
            // The expected side calls the engine's own hash routines on the same text, so this
            // shows that the script functions agree with them, not that the hash values are right.
            EXPECT_EQ(script.RunString(), MD5String(text) + u'|' + CRC64String(text) + u'|' + CRC32String(text)
                                              + u'|' + CRC16String(text));
            EXPECT_FALSE(script.LastError().has_value());
        }
    }
    // One value written out, so that both sides cannot drift together.
    EXPECT_EQ(Eval(Pascal, u"CRC32('abc')"_s), u"B07A95AD"_s);
}

TEST_F(LumScriptEngineRoutines, RegExMatchGivesWhatTheRuleRoutineGives)
{
    struct TCase
    {
        const char *label;
        QString subject, pattern;
        // Either empty or starting with a comma, because it is placed directly after the pattern
        // argument. The three Booleans below must say the same thing for the direct call;
        // arguments left out count as False.
        QString flags; // the optional arguments as the script writes them
        bool dotAll, caseLess, extended;
    };
    // The rows change one flag at a time. In extended mode the blanks and the # comment of the
    // pattern do not count, so `id = \d+  # digits` matches id=42. The subject "  42  " matches
    // ^\d+$ only once its blanks are gone. The row with a group asks for the text of the whole
    // match, not for what the parentheses hold.
    const TCase cases[] = {
        {"two arguments: case matters", u"xABCx"_s, u"abc"_s, QString(), false, false, false},
        {"two arguments: no dot-all", u"a\nb"_s, u"a.b"_s, QString(), false, false, false},
        {"dot-all", u"a\nb"_s, u"a.b"_s, u", True"_s, true, false, false},
        {"case-less", u"xABCx"_s, u"abc"_s, u", False, True"_s, false, true, false},
        {"extended", u"id=42"_s, u"id = \\d+  # digits"_s, u", False, False, True"_s, false, false, true},
        {"subject trimmed", u"  42  "_s, u"^\\d+$"_s, QString(), false, false, false},
        {"whole match, not the group", u"id=42; id=7"_s, u"id=(\\d+)"_s, QString(), false, false, false},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.label);
        // The direct call sets the expectation for both dialects, so a change in the rule routine
        // carries over to this test without editing the table. The fixed texts after the loop are
        // what would notice such a change.
        const QString expected = RegExMatch(c.subject, c.pattern, c.dotAll, c.caseLess, c.extended);
        for (TScriptLanguage language : {Pascal, Basic}) {
            TLumScript script;
            script.InitializeConstantValue(u"S"_s, c.subject);
            script.InitializeConstantValue(u"P"_s, c.pattern);
            // Builds for example `Result := RegExMatch(S, P, False, True);` for the case-less row.
            // Subject and pattern travel as constants, so backslashes, line breaks and quotes in
            // them need no escaping in either dialect.
            script.LoadFromString((language == Pascal ? u"Result := RegExMatch(S, P"_s : u"MAIN = RegExMatch(S, P"_s)
                                      + c.flags + (language == Pascal ? u");"_s : u")"_s),
                                  language);
            EXPECT_EQ(script.RunString(), expected);
            EXPECT_FALSE(script.LastError().has_value()) << (script.LastError() ? script.LastError()->what() : "");
        }
    }
    // Called with two arguments it matches case-sensitively and without dot-all.
    EXPECT_EQ(Eval(Basic, u"RegExMatch(\"xABCx\", \"abc\") & \"|\" & RegExMatch(\"xABCx\", \"ABC\")"_s), u"|ABC"_s);
}

// ---- Scripts that must not run to their end

struct TErrorCase
{
    const char *label;
    TScriptLanguage language;
    QString script;
    // Separates faults found before anything runs (Compile) from those of a running script (Run)
    // and from the two limits, StepBudget and Recursion.
    EScriptError::TKind kind;
    int line;
    // Both line and column count from 1. "Result := " has ten characters, so a value missing right
    // after it is reported at column 11; "MAIN = " has seven, which puts the start of its
    // expression at column 8.
    int column;
    QString text; // part of the error's text
};

class LumScriptErrors : public ScriptTestBase, public ::testing::WithParamInterface<TErrorCase>
{
};

// A failed script must give an empty text even if it has set its result before: the endless while
// row assigns 'x' first and still expects nothing back. The error then has to name the kind, the
// place and part of the text, and its full message must begin with that place.
TEST_P(LumScriptErrors, GiveEmptyWithThePlaceOfTheError)
{
    const TErrorCase &c = GetParam();
    std::optional<EScriptError> error;
    EXPECT_EQ(Run(c.language, c.script, &error), QString());
    // Fatal, because the lines below read through the optional.
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->Kind(), c.kind) << error->what();
    EXPECT_EQ(error->Line(), c.line) << error->what();
    EXPECT_EQ(error->Column(), c.column) << error->what();
    EXPECT_TRUE(error->Text().contains(c.text)) << error->what();
    EXPECT_TRUE(error->Message().startsWith(u"Line %1, column %2: "_s.arg(c.line).arg(c.column)));
}

using K = EScriptError::TKind;

INSTANTIATE_TEST_SUITE_P(
    Faults, LumScriptErrors,
    ::testing::Values(
        TErrorCase{"missing value", Pascal, u"Result := ;"_s, K::Compile, 1, 11, u"a value expected"_s},
        TErrorCase{"unknown name", Pascal, u"x := 1;\ny := Undefined + 1;"_s, K::Compile, 2, 6,
                   u"Unknown identifier \"Undefined\""_s},
        TErrorCase{"unknown routine", Basic, u"x = 1\nMAIN = Foo(1)"_s, K::Compile, 2, 8,
                   u"Unknown identifier \"Foo\""_s},
        TErrorCase{"wrong argument count", Pascal, u"Result := Copy('abc', 1);"_s, K::Compile, 1, 11,
                   u"\"Copy\" takes 3 arguments, not 2"_s},
        TErrorCase{"constant assigned", Basic, u"Subject = \"x\""_s, K::Compile, 1, 1, u"Cannot assign to \"Subject\""_s},
        TErrorCase{"unclosed If", Basic, u"If x = 1 Then\n  y = 2\n"_s, K::Compile, 3, 1, u"\"end\" expected"_s},
        TErrorCase{"unclosed text", Basic, u"MAIN = \"abc"_s, K::Compile, 1, 8, u"not closed"_s},
        TErrorCase{"break outside a loop", Pascal, u"break;"_s, K::Compile, 1, 1, u"outside a loop"_s},
        TErrorCase{"division by zero", Pascal, u"x := 1;\n  Result := IntToStr(1 div 0);"_s, K::Run, 2, 3,
                   u"Division by zero"_s},
        TErrorCase{"bad number text", Pascal, u"Result := IntToStr(StrToInt('abc'));"_s, K::Run, 1, 20,
                   u"'abc' is not a valid integer value"_s},
        TErrorCase{"bad character code", Basic, u"MAIN = \"a\"\nx = Chr(-1)"_s, K::Run, 2, 5,
                   u"not a character code"_s},
        TErrorCase{"index outside an array", Basic, u"Dim a(1)\nMAIN = a(2)"_s, K::Run, 2, 8, u"outside the array"_s},
        TErrorCase{"endless while", Pascal, u"Result := 'x';\nwhile True do ;"_s, K::StepBudget, 2, 1,
                   u"budget"_s},
        TErrorCase{"endless Do", Basic, u"MAIN = \"x\"\nDo\nLoop"_s, K::StepBudget, 2, 1, u"budget"_s},
        TErrorCase{"endless repeat in a routine", Pascal,
                   u"procedure Spin;\nbegin\n  repeat until False;\nend;\nSpin;"_s, K::StepBudget, 3, 3, u"budget"_s},
        TErrorCase{"deep recursion", Pascal,
                   u"function F(n: Integer): Integer;\nbegin\n  Result := F(n + 1);\nend;\nResult := IntToStr(F(0));"_s,
                   K::Recursion, 3, 13, u"nested deeper than 200"_s},
        TErrorCase{"deep recursion Basic", Basic, u"Sub S(n)\n  S n + 1\nEnd Sub\nS 0"_s, K::Recursion, 2, 3,
                   u"nested deeper"_s},
        TErrorCase{"text doubling", Pascal, u"s := 'x';\nwhile True do\n  s := s + s;"_s, K::Run, 3, 10,
                   u"grew beyond"_s},
        TErrorCase{"huge array", Basic, u"Dim a(100000000)"_s, K::Run, 1, 5, u"cannot be made"_s},
        TErrorCase{"IntToHex beyond the text limit", Pascal, u"Result := 'x';\nResult := IntToHex(1, 2000000000);"_s,
                   K::Run, 2, 11, u"beyond the script's limit"_s},
        TErrorCase{"Format width beyond the text limit", Pascal, u"Result := Format('%2000000000d', [1]);"_s, K::Run, 1,
                   11, u"beyond the script's limit"_s},
        TErrorCase{"Format without its argument", Pascal, u"Result := Format('%d %d', [1]);"_s, K::Run, 1, 11,
                   u"Format \"%d\": there is no argument 1"_s},
        TErrorCase{"Format of a fraction as an integer", Pascal, u"Result := Format('%d', [1.5]);"_s, K::Run, 1, 11,
                   u"the argument is not an integer"_s},
        TErrorCase{"index below an array's bounds", Pascal, u"var b: array[1..3] of Integer;\nb[0] := 1;"_s, K::Run, 2,
                   2, u"Index 0 is outside the array's bounds 1..3"_s},
        TErrorCase{"index above an array's bounds", Pascal,
                   u"var b: array[1..3] of Integer;\nResult := IntToStr(b[4]);"_s, K::Run, 2, 21,
                   u"Index 4 is outside the array's bounds 1..3"_s},
        TErrorCase{"definition that differs from its forward declaration", Pascal,
                   u"function F(a: Integer): string; forward;\nfunction F(a, b: Integer): string;\nbegin\nend;"_s,
                   K::Compile, 2, 10, u"\"F\" differs from its forward declaration"_s},
        TErrorCase{"forward routine never defined", Pascal, u"procedure P; forward;\nResult := 'x';"_s, K::Compile, 1,
                   11, u"\"P\" is declared forward but never defined"_s},
        TErrorCase{"deep nesting", Pascal, QString(u"Result := "_s + QString(500, u'(') + u'1' + QString(500, u')') + u';'),
                   K::Compile, 1, 70, u"nested too deeply"_s}),
    [](const ::testing::TestParamInfo<TErrorCase> &info) { return RowName(info.param.label); });

// Scripts from someone else's job file that try to reach the machine: none compiles, and nothing
// appears in the folder they aim at.
TEST_F(LumScriptEngineRoutines, FileProcessRegistryAndNetworkRoutinesDoNotExist)
{
    QTemporaryDir target;
    ASSERT_TRUE(target.isValid());
    // Lies in a new, empty folder, so a file that turns up there can only come from one of the
    // scripts.
    const QString file = target.filePath(u"made.txt"_s);
    struct TCase
    {
        TScriptLanguage language;
        QString script;
        // The name that the error must give as unknown. The line and column after it are where
        // that name is first used as a value or call.
        QString routine;
        int line, column;
    };
    const TCase cases[] = {
        {Pascal, u"var F: TextFile;\nAssignFile(F, '%1');\nRewrite(F);"_s, u"AssignFile"_s, 2, 1},
        {Pascal, u"ShellExecute(0, 'open', '/usr/bin/touch', '%1', '', 0);"_s, u"ShellExecute"_s, 1, 1},
        {Pascal, u"Exec('/bin/sh', '-c \"touch %1\"');"_s, u"Exec"_s, 1, 1},
        {Pascal, u"Result := CreateOleObject('WScript.Shell');"_s, u"CreateOleObject"_s, 1, 11},
        {Pascal, u"uses Registry;\nvar R: TRegistry;\nR := TRegistry.Create;"_s, u"TRegistry"_s, 3, 6},
        {Pascal, u"Result := GetEnvironmentVariable('HOME');"_s, u"GetEnvironmentVariable"_s, 1, 11},
        {Basic, u"Shell \"touch %1\""_s, u"Shell"_s, 1, 1},
        {Basic, u"Set sh = CreateObject(\"WScript.Shell\")"_s, u"CreateObject"_s, 1, 10},
        {Basic, u"x = 1\nKill \"%1\""_s, u"Kill"_s, 2, 1},
        {Basic, u"MAIN = Environ(\"HOME\")"_s, u"Environ"_s, 1, 8},
        {Basic, u"SaveSetting \"app\", \"section\", \"key\", \"%1\""_s, u"SaveSetting"_s, 1, 1},
        {Basic, u"MAIN = GetObject(\"winmgmts:\")"_s, u"GetObject"_s, 1, 8},
    };
    for (const TCase &c : cases) {
        // Puts the target path in place of %1, so a script that did run would leave its trace
        // where the last check looks. Rows without the marker stay as written.
        const QString source = c.script.arg(file);
        SCOPED_TRACE(source.toStdString());
        std::optional<EScriptError> error;
        EXPECT_EQ(Run(c.language, source, &error), QString());
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->Kind(), EScriptError::TKind::Compile);
        // The whole text is compared, not a part of it. The name must be reported as unknown in
        // the same words as any misspelt one, so a routine that exists but refuses to work would
        // fail here.
        EXPECT_EQ(error->Text(), u"Unknown identifier \"%1\""_s.arg(c.routine));
        EXPECT_EQ(error->Line(), c.line);
        EXPECT_EQ(error->Column(), c.column);
    }
    // isEmpty would leave hidden and system entries out by default, so they are asked for, while
    // "." and ".." are excluded because they are in every folder.
    EXPECT_TRUE(QDir(target.path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System));
}

// ---- The runner's own state

TEST_F(LumScriptEngineRoutines, NoMessageRunsNothing)
{
    std::optional<EScriptError> error;
    // The script is valid and would give x on a real message. With a null message the result is
    // empty and no error is set, so a caller cannot tell this case from a script that yields no
    // text.
    EXPECT_EQ(RunScript(nullptr, u"Result := 'x';"_s, Pascal, {}, {}, {}, {}, {}, {}, {}, &error), QString());
    EXPECT_FALSE(error.has_value());
}

TEST_F(LumScriptEngineRoutines, PriorityIsTrueOnlyForHighPriority)
{
    for (auto [priority, expected] : {std::pair{TMessagePriority::mpriHigh, u"True"_s},
                                      std::pair{TMessagePriority::mpriNormal, u"False"_s},
                                      std::pair{TMessagePriority::mpriLow, u"False"_s}}) {
        // Changes the fixture's message between runs, which works because each Eval hands the
        // message over again and the constant is taken from it anew. Low priority counts as False
        // just as normal does.
        message.Headers.Priority = priority;
        EXPECT_EQ(Eval(Pascal, u"VarToStr(Priority)"_s), expected);
        EXPECT_EQ(Eval(Basic, u"CStr(Priority)"_s), expected);
    }
}

TEST_F(LumScriptEngineRoutines, LoadChoosesTheLanguageByExtension)
{
    QTemporaryDir dir;
    struct TCase
    {
        const char *name;
        QByteArray content;
        TScriptLanguage language;
        QString result; // of RunString afterwards; the source before Load was "Result := 'old';"
    };
    // The second name is in capitals, so the extension must be matched without regard to case. The
    // .txt row holds valid Basic on purpose: the language follows the name and not the content, so
    // it ends as slUndefined and running it gives an empty text.
    const TCase cases[] = {
        {"naming.pas", "Result := 'from pas';\r\n", Pascal, u"from pas"_s},
        {"NAMING.BAS", "MAIN = \"from bas\"\n", Basic, u"from bas"_s},
        {"naming.txt", "MAIN = \"from txt\"\n", TScriptLanguage::slUndefined, QString()},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QString::fromLatin1(c.name));
        LumTest::WriteFileBytes(path, c.content);
        TLumScript script;
        // Gives the runner a source and a language before the load, so that the test can tell what
        // Load replaces and what it leaves alone.
        script.LoadFromString(u"Result := 'old';"_s, Pascal);
        script.Load(path);
        EXPECT_EQ(script.Language, c.language);
        // With an unknown extension the file's text is not taken over: the old source stays, but
        // the language no longer does, which is why the run below gives nothing instead of "old".
        if (c.language == TScriptLanguage::slUndefined) {
            EXPECT_EQ(script.Source, QStringList{u"Result := 'old';"_s});
        }
        EXPECT_EQ(script.RunString(), c.result);
    }
}

TEST_F(LumScriptEngineRoutines, ConstantsOfOneRunnerAreNotCompiledIntoAnother)
{
    // The same text compiles against each runner's own names.
    TLumScript without;
    // Loading a script with an unknown name is not where the test looks for the fault; it shows in
    // LastError once the script has been run.
    without.LoadFromString(u"Result := Extra;"_s, Pascal);
    TLumScript with;
    with.InitializeConstantValue(u"Extra"_s, u"given"_s);
    with.LoadFromString(u"Result := Extra;"_s, Pascal);
    EXPECT_EQ(without.RunString(), QString());
    ASSERT_TRUE(without.LastError().has_value());
    EXPECT_EQ(with.RunString(), u"given"_s);
    // Constant names ignore case, so EXTRA replaces the value given as Extra. The source is not
    // loaded again: the new value must reach the next run of a script that has already run once.
    with.InitializeConstantValue(u"EXTRA"_s, u"replaced"_s);
    EXPECT_EQ(with.RunString(), u"replaced"_s);
    // The first runner is run again after the other one has succeeded with the same text, which
    // would expose a compiled script kept by its text alone.
    EXPECT_EQ(without.RunString(), QString());
    EXPECT_TRUE(without.LastError().has_value());
}

TEST_F(LumScriptEngineRoutines, VariableSlotsBelongToTheirRunner)
{
    TLumVariablesList list;
    // The position in the list is the index that VarValue takes below, so Total is 0, Name is 1
    // and Flag is 2. Scripts see these variables with an underscore in front, as _Total.
    list.AddVar(u"Total"_s, TVariableType::vtInteger, 0);
    list.AddVar(u"Name"_s, TVariableType::vtString, 0);
    list.AddVar(u"Flag"_s, TVariableType::vtBoolean, 0);

    TLumScript first;
    first.DefineVariables(list);
    // Giving a text to the Boolean slot is no script error, and the run still ends with ok. The
    // declared type comes into play when ReadVariables carries the slots back into the list, where
    // Flag ends as false.
    first.LoadFromString(u"_Total := 42; _Name := 'abc'; _Flag := 'not a Boolean'; Result := 'ok';"_s, Pascal);
    EXPECT_EQ(first.RunString(), u"ok"_s);
    first.ReadVariables(list);
    EXPECT_EQ(list.VarValue(0), QVariant(42));
    EXPECT_EQ(list.VarValue(1), QVariant(u"abc"_s));
    EXPECT_EQ(list.VarValue(2), QVariant(false)); // a text does not fit a Boolean variable

    // The slots keep their values from run to run of the same runner...
    first.LoadFromString(u"MAIN = CStr(_Total + 1)"_s, Basic);
    // The slot held 42 after the Pascal run, and the Basic script adds 1 to it. A new source in
    // the other language therefore leaves the slots as they were.
    EXPECT_EQ(first.RunString(), u"43"_s);
    // ...and another runner has slots of its own.
    TLumScript second;
    // The list now holds 42 for Total, yet the new runner's slot starts empty and VarToStr gives
    // an empty text between the brackets. DefineVariables thus brings over the variables but not
    // their current values.
    second.DefineVariables(list);
    second.LoadFromString(u"Result := '[' + VarToStr(_Total) + ']';"_s, Pascal);
    EXPECT_EQ(second.RunString(), u"[]"_s);
}

TEST_F(LumScriptEngineRoutines, RunsOnSeveralThreadsSeeOnlyTheirOwnValues)
{
    // Globals, routine frames and constants of one run are invisible to runs on other threads.
    const QString script = u"function Twice(s: string): string;\n"
                           "begin\n"
                           "  Result := s + s;\n"
                           "end;\n"
                           "var acc: string; i: Integer;\n"
                           "acc := '';\n"
                           "for i := 1 to 20 do acc := Twice(Variable1) + IntToStr(i);\n"
                           "Result := acc;"_s;
    constexpr int kThreads = 4;
    // One counter for each thread. A thread adds to its own element alone, so no lock is needed,
    // and the checks are made after the threads have ended instead of inside them.
    std::vector<int> wrong(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // `t` is captured by value because the loop goes on changing it while the threads run. The
        // rest is captured by reference, which is sound as long as the threads are joined before
        // this function returns.
        threads.emplace_back([&, t] {
            TLumMailMessage m;
            const QString mine = u"t%1"_s.arg(t);
            for (int i = 0; i < 300; ++i) {
                // `mine` is passed as Variable1. The script overwrites acc on each pass, so only
                // the last one counts: for thread 0 the result is t0 twice and then 20, that is
                // t0t020. A value leaking in from another thread would change the digits after a t
                // or the number at the end.
                if (RunScript(&m, script, Pascal, {}, {}, {}, {}, mine, {}, {}) != mine + mine + u"20"_s)
                    ++wrong[static_cast<std::size_t>(t)];
            }
        });
    }
    // Joining comes before the comparison, since `wrong` may be read only when no thread can still
    // write to it.
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(wrong, std::vector<int>(kThreads, 0));
}

TEST_F(LumScriptEngineRoutines, TracedRunListsTheLinesRun)
{
    TLumScript script;
    script.LoadFromString(u"s = \"\"\n"
                          "For i = 1 To 2\n"
                          "  s = s & i\n"
                          "Next\n"
                          "MAIN = s"_s,
                          Basic);
    QList<int> lines;
    EXPECT_EQ(script.RunTraced(lines), u"12"_s);
    EXPECT_EQ(lines, (QList<int>{1, 2, 3, 3, 5}));
    // The second argument limits how many lines are noted, not how far the script runs: the result
    // is still 12. The list is also started afresh, as the five lines of the run before are gone.
    EXPECT_EQ(script.RunTraced(lines, 3), u"12"_s);
    EXPECT_EQ(lines, (QList<int>{1, 2, 3}));

    // A failing run keeps the lines up to the failure.
    script.LoadFromString(u"x := 1;\ny := x div 0;\nResult := 'never';"_s, Pascal);
    EXPECT_EQ(script.RunTraced(lines), QString());
    EXPECT_EQ(lines, (QList<int>{1, 2}));
    ASSERT_TRUE(script.LastError().has_value());
    EXPECT_EQ(script.LastError()->Line(), 2);
}

TEST_F(LumScriptEngineRoutines, StepBudgetIsTheRunnersSetting)
{
    TLumScript script;
    script.LoadFromString(u"var i: Integer;\nfor i := 1 to 1000 do ;\nResult := 'done';"_s, Pascal);
    EXPECT_EQ(script.RunString(), u"done"_s);
    script.StepBudget = 500;
    EXPECT_EQ(script.RunString(), QString());
    ASSERT_TRUE(script.LastError().has_value());
    EXPECT_EQ(script.LastError()->Kind(), EScriptError::TKind::StepBudget);
    EXPECT_EQ(script.LastError()->Line(), 2);
}
