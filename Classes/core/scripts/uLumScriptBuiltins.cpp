/*
 * Implements the functions and constants that scripts can use without declaring them, under both
 * Pascal and Basic names, and the table that publishes them. Find turns a lower-case name into a
 * position in kBuiltins and At returns the entry: name, fewest and most arguments, a bit mask of
 * the arguments written back, and the routine. A routine gets its arguments as an array with their
 * count, returns its result, and stores into the array where it changes a parameter. The routines
 * do not check the count themselves, so it must lie within the entry's range before the call. Bad
 * input is reported by throwing EScriptValueError through Error. FindConstant is a separate lookup
 * that answers with a value instead of a routine.
 */
#include "uLumScriptBuiltins_p.h"

#include "uLumMessageName.h"
#include "uLumRegEx.h"
#include "uLumSubsDates.h"
#include "uLumSubsFileNames.h"

#include <QDateTime>
#include <QHash>
#include <QLocale>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace Lum::ScriptBuiltins {

namespace {

using V = TLumScriptValue;

// Date values count in days, so dividing milliseconds by this turns a time of day into the
// fraction of a day it takes up.
constexpr qint64 kMsPerDay = 86400000;

// Because this does not return, callers can test, call it and go on without an else branch.
[[noreturn]] void Error(const QString &text)
{
    throw EScriptValueError(text);
}

QString S(const V &v)
{
    return v.ToString();
}

qint64 I(const V &v)
{
    return v.ToInteger();
}

// A count or position that must make sense as a text length.
qsizetype Length(const V &v)
{
    // Squeezes the number into -1 to limit + 1 before it narrows to qsizetype. Later sums of
    // position and count then stay far from overflow, while a value below zero or past the longest
    // text still reads as out of range.
    const qint64 n = v.ToInteger();
    return static_cast<qsizetype>(std::clamp<qint64>(n, -1, kMaxScriptTextLength + 1));
}

bool IsDelimiter(QChar c)
{
    return c == u'/' || c == u'\\';
}

// The date routines that take a value apart read it through here, so a number with no calendar
// date raises an error instead of yielding the zero fields of an invalid QDate.
QDateTime Moment(const V &v)
{
    const QDateTime dt = DateTimeToQDateTime(v.ToDate());
    if (!dt.isValid())
        Error(u"The value is not a valid date"_s);
    return dt;
}

V MakeDate(const QDate &date, const QTime &time)
{
    if (!date.isValid() || !time.isValid())
        Error(u"Invalid date or time"_s);
    // UTC has no daylight-saving gaps, so each time of day exists on each date and the clock time
    // goes into the value unshifted.
    const TDateTime value = QDateTimeToDateTime(QDateTime(date, time, Qt::UTC));
    // Zero is a true result only for day 0 of the date count, 30 December 1899. With another date
    // it is taken as a failed conversion and refused.
    if (value == 0 && date != QDate(1899, 12, 30))
        Error(u"Invalid date or time"_s);
    return V::Date(value);
}

// ---- Texts

V Copy(V *a, int)
{
    const QString s = S(a[0]);
    // A start below 1 counts as 1, then becomes zero-based. Copy('hello', 2, 3) has start 1 and
    // count 3 and gives 'ell'; a count that runs past the end gives what is left.
    const qsizetype start = std::max<qsizetype>(Length(a[1]), 1) - 1;
    const qsizetype count = Length(a[2]);
    if (count <= 0 || start >= s.size())
        return V(QString());
    return V(s.mid(start, count));
}

V Pos(V *a, int)
{
    const QString sub = S(a[0]);
    // indexOf would find an empty text at 0 and so report position 1; here it counts as not found.
    if (sub.isEmpty())
        return V(0);
    // The + 1 makes the position one-based and also turns indexOf's -1 into 0 for "not found".
    return V(static_cast<qint64>(S(a[1]).indexOf(sub) + 1));
}

V LengthOf(V *a, int)
{
    if (a[0].IsArray())
        return V(static_cast<qint64>(a[0].Items().size()));
    // Counts UTF-16 units, so a character outside the basic plane counts as two. The positions
    // used by Copy, Pos and Delete are in the same units.
    return V(static_cast<qint64>(S(a[0]).size()));
}

V Delete(V *a, int)
{
    QString s = S(a[0]);
    const qsizetype index = Length(a[1]);
    const qsizetype count = Length(a[2]);
    // Unlike Copy, an index below 1 is not raised to 1: outside 1 to the length the text stays as
    // it is. A count beyond the end removes the rest.
    if (index >= 1 && index <= s.size() && count > 0)
        s.remove(index - 1, count);
    // The result goes back through the first argument, which the mask 1 in the table marks as
    // changed; the return value is empty.
    a[0] = V(std::move(s));
    return {};
}

V Insert(V *a, int)
{
    QString s = S(a[1]);
    // The target is the second argument and the index is forced into it: 0 inserts at the front,
    // and Insert('X', 'abc', 9) clamps 9 to 4, inserts at offset 3 and gives 'abcX'.
    const qsizetype index = std::clamp<qsizetype>(Length(a[2]), 1, s.size() + 1);
    s.insert(index - 1, S(a[0]));
    a[1] = V(std::move(s));
    return {};
}

// Pascal's UpperCase and LowerCase change the letters a to z only.
QString AsciiCase(QString s, bool upper)
{
    // The first letter of the case that has to change; the loop takes it and the 25 after it.
    // Flipping bit 0x20 switches case in ASCII: 'a' is 0x61 and becomes 0x41, 'A'.
    const char16_t from = upper ? u'a' : u'A';
    for (QChar &c : s) {
        if (c.unicode() >= from && c.unicode() <= from + 25)
            c = QChar(static_cast<char16_t>(c.unicode() ^ 0x20));
    }
    return s;
}

// Basic's UCase and LCase, and Pascal's AnsiUpperCase and AnsiLowerCase: every letter, one
// character for one ("ß" stays, where a full mapping would make "SS").
QString CharacterCase(const QString &s, bool upper)
{
    QString out;
    out.reserve(s.size());
    for (qsizetype i = 0; i < s.size();) {
        char32_t c = s[i].unicode();
        qsizetype width = 1;
        // A surrogate pair is joined into one code point first, since its halves have no case
        // mapping of their own. A half without its partner is passed on as a single unit.
        if (QChar::isHighSurrogate(c) && i + 1 < s.size() && s[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(s[i], s[i + 1]);
            width = 2;
        }
        const char32_t mapped = upper ? QChar::toUpper(c) : QChar::toLower(c);
        out += QStringView(QChar::fromUcs4(mapped));
        // Steps over what was read, one unit or two, not over what was written.
        i += width;
    }
    return out;
}

V UpperCase(V *a, int)
{
    return V(AsciiCase(S(a[0]), true));
}

V LowerCase(V *a, int)
{
    return V(AsciiCase(S(a[0]), false));
}

V UpperCharacters(V *a, int)
{
    return V(CharacterCase(S(a[0]), true));
}

V LowerCharacters(V *a, int)
{
    return V(CharacterCase(S(a[0]), false));
}

// Blanks and control characters, as Delphi's Trim removes them.
QString TrimSide(const QString &s, bool left, bool right)
{
    // b and e close in on the part to keep. Each loop stops where they meet, so a text of blanks
    // alone ends as an empty one. Characters above U+0020, such as the no-break space, are kept.
    qsizetype b = 0;
    qsizetype e = s.size();
    while (left && b < e && s[b] <= u' ')
        ++b;
    while (right && e > b && s[e - 1] <= u' ')
        --e;
    return s.mid(b, e - b);
}

V Trim(V *a, int)
{
    return V(TrimSide(S(a[0]), true, true));
}

V TrimLeft(V *a, int)
{
    return V(TrimSide(S(a[0]), true, false));
}

V TrimRight(V *a, int)
{
    return V(TrimSide(S(a[0]), false, true));
}

// These are bits to be combined, and scripts see the same values as rfReplaceAll and rfIgnoreCase
// through FindConstant.
constexpr qint64 kReplaceAll = 1;
constexpr qint64 kIgnoreCase = 2;

V StringReplace(V *a, int)
{
    qint64 flags = 0;
    // The flags may come as a list, as in Pascal's [rfReplaceAll, rfIgnoreCase], which is combined
    // to 1 | 2 = 3, or as one number that already holds the bits.
    if (a[3].IsArray()) {
        for (const V &flag : a[3].Items())
            flags |= I(flag);
    } else {
        flags = I(a[3]);
    }
    QString s = S(a[0]);
    const QString from = S(a[1]);
    const QString to = S(a[2]);
    // An empty pattern would match between all the characters, so the text is returned unchanged.
    if (from.isEmpty())
        return V(s);
    const Qt::CaseSensitivity cs = (flags & kIgnoreCase) ? Qt::CaseInsensitive : Qt::CaseSensitive;
    if (flags & kReplaceAll) {
        // Checks an upper bound before the text is built. With 10 characters, a pattern of 2 and a
        // replacement of 5 this is 10 + (5 + 1) * 3 = 28, where five matches would really give 25.
        // A shorter replacement adds nothing, hence the 0.
        CheckLength(s.size() + (s.size() / from.size() + 1) * std::max<qsizetype>(to.size() - from.size(), 0));
        return V(s.replace(from, to, cs));
    }
    // Without the replace-all flag just the first match changes.
    const qsizetype at = s.indexOf(from, 0, cs);
    if (at >= 0)
        s.replace(at, from.size(), to);
    return V(s);
}

// The Basic form takes no flags: it replaces all matches and minds the case.
V Replace(V *a, int)
{
    QString s = S(a[0]);
    const QString from = S(a[1]);
    const QString to = S(a[2]);
    if (from.isEmpty())
        return V(s);
    CheckLength(s.size() + (s.size() / from.size() + 1) * std::max<qsizetype>(to.size() - from.size(), 0));
    return V(s.replace(from, to));
}

V QuotedStr(V *a, int)
{
    QString s = S(a[0]);
    // Inner quotes are doubled before the outer ones go on, so it's becomes 'it''s'.
    return V(u'\'' + s.replace(u'\'', u"''"_s) + u'\'');
}

V IntToStr(V *a, int)
{
    return V(QString::number(I(a[0])));
}

V StrToInt(V *a, int)
{
    V n;
    // Text that reads as a number of another kind is refused as well. The message quotes at most
    // 40 characters, so a long text cannot flood it.
    if (!ScriptTextToNumber(S(a[0]), n) || n.Kind() != V::TKind::Integer)
        Error(u"'%1' is not a valid integer value"_s.arg(S(a[0]).left(40)));
    return n;
}

V StrToIntDef(V *a, int)
{
    V n;
    // The same test as in StrToInt, but a failure gives the second argument, converted to an
    // integer only then.
    if (!ScriptTextToNumber(S(a[0]), n) || n.Kind() != V::TKind::Integer)
        return V(I(a[1]));
    return n;
}

V FloatToStr(V *a, int)
{
    return V(ScriptFloatToPascalString(a[0].ToDouble()));
}

V StrToFloat(V *a, int)
{
    V n;
    if (!ScriptTextToNumber(S(a[0]), n))
        Error(u"'%1' is not a valid floating point value"_s.arg(S(a[0]).left(40)));
    return V(n.ToDouble());
}

// The number part of a FormatFloat section: "0" digits always shown, "#" only when needed, ","
// groups thousands, "." the decimal point. Text around the placeholders is kept.
QString FormatFloatText(const QString &format, double value)
{
    // Only the part before the first ";" is used, for negative numbers and zero too.
    const QString section = format.section(u';', 0, 0);
    qsizetype first = -1;
    qsizetype last = -1;
    for (qsizetype i = 0; i < section.size(); ++i) {
        const QChar c = section[i];
        // A point or comma counts as a placeholder only once a digit placeholder has come, so
        // punctuation in the leading text stays text.
        if (c == u'0' || c == u'#' || ((c == u'.' || c == u',') && first >= 0)) {
            if (first < 0)
                first = i;
            last = i;
        }
    }
    // Without a digit placeholder there is nowhere to put the number: the section is returned as
    // plain text, and an empty one gives the number in its general form.
    if (first < 0)
        return section.isEmpty() ? ScriptFloatToPascalString(value) : section;
    const QString number = section.mid(first, last - first + 1);
    const qsizetype point = number.indexOf(u'.');
    const QString intPart = point < 0 ? number : number.left(point);
    const QString fracPart = point < 0 ? QString() : number.mid(point + 1);
    // For '#,##0.0#' this gives decimals 2, required 1, minInt 1 and grouping on. 1234.5 is then
    // written as "1234.50", loses one optional zero, is grouped and comes out as "1,234.5".
    const int decimals = static_cast<int>(fracPart.count(u'0') + fracPart.count(u'#'));
    const int required = static_cast<int>(fracPart.count(u'0'));
    const int minInt = static_cast<int>(intPart.count(u'0'));
    const bool grouped = intPart.contains(u',');
    // Infinities, NaN and numbers from 1e18 up leave the format aside, its surrounding text
    // included.
    if (!std::isfinite(value) || std::fabs(value) >= 1e18)
        return ScriptFloatToPascalString(value);

    // Digits are made from the absolute value, because Thousands and the zero padding would treat
    // a minus sign as a digit. The sign is added at the end.
    QString digits = QString::number(std::fabs(value), 'f', decimals);
    QString intDigits = digits.section(u'.', 0, 0);
    QString frac = digits.section(u'.', 1, 1);
    // Drops trailing zeros that stand for "#", but never below the number of "0" places.
    while (frac.size() > required && frac.endsWith(u'0'))
        frac.chop(1);
    // With no "0" before the point a zero whole part is left out: '#.##' shows 0.5 as ".5".
    if (intDigits == u"0"_s && minInt == 0)
        intDigits.clear();
    while (intDigits.size() < minInt)
        intDigits.prepend(u'0');
    if (grouped)
        intDigits = Thousands(intDigits);
    QString text = intDigits;
    if (!frac.isEmpty())
        text += u'.' + frac;
    // Zero under a format made of "#" alone has lost both its parts by now, and still has to show
    // something.
    if (text.isEmpty())
        text = u"0"_s;
    // "-0" is never shown.
    const bool negative = value < 0 && std::any_of(text.cbegin(), text.cend(), [](QChar c) {
        return c >= u'1' && c <= u'9';
    });
    // The minus sign stands between the leading text and the digits: '$0.0' with -5 gives "$-5.0".
    return section.left(first) + (negative ? u"-"_s : QString()) + text + section.mid(last + 1);
}

V FormatFloat(V *a, int)
{
    return V(FormatFloatText(S(a[0]), a[1].ToDouble()));
}

V Chr(V *a, int)
{
    const qint64 code = I(a[0]);
    if (code < 0 || code > 0x10FFFF)
        Error(u"%1 is not a character code"_s.arg(code));
    const char32_t c = static_cast<char32_t>(code);
    // A code above 0xFFFF becomes a text of two UTF-16 units, so its Length is 2.
    return V(QString::fromUcs4(&c, 1));
}

V Ord(V *a, int)
{
    if (a[0].IsString()) {
        if (a[0].Text().isEmpty())
            Error(u"Ord needs a character"_s);
        // Takes the first UTF-16 unit. For a character outside the basic plane that is its high
        // surrogate, so Ord does not undo Chr there. Values other than texts are converted to an
        // integer instead.
        return V(static_cast<qint64>(a[0].Text()[0].unicode()));
    }
    return V(I(a[0]));
}

V IntToHex(V *a, int)
{
    const qint64 digits = I(a[1]);
    // Checked before padding, since the wanted width comes straight from the script.
    CheckLength(digits);
    // The cast shows negative numbers in two's complement, so -1 gives sixteen F digits. The width
    // pads but does not cut: IntToHex(255, 4) is '00FF' and IntToHex(255, 1) is 'FF'.
    return V(QString::number(static_cast<quint64>(I(a[0])), 16)
                 .toUpper()
                 .rightJustified(static_cast<qsizetype>(std::max<qint64>(digits, 0)), u'0'));
}

V StringOfChar(V *a, int)
{
    const QString c = S(a[0]);
    const qint64 n = I(a[1]);
    if (c.isEmpty() || n <= 0)
        return V(QString());
    CheckLength(n);
    // Only the first unit of the given text is repeated; the rest of it is ignored.
    return V(QString(static_cast<qsizetype>(n), c[0]));
}

V Space(V *a, int)
{
    const qint64 n = I(a[0]);
    if (n <= 0)
        return V(QString());
    CheckLength(n);
    return V(QString(static_cast<qsizetype>(n), u' '));
}

V Left(V *a, int)
{
    // QString::left takes a negative length to mean the whole text, so a negative count is raised
    // to 0 and gives an empty one.
    return V(S(a[0]).left(std::max<qsizetype>(Length(a[1]), 0)));
}

V Right(V *a, int)
{
    return V(S(a[0]).right(std::max<qsizetype>(Length(a[1]), 0)));
}

V Mid(V *a, int count)
{
    const QString s = S(a[0]);
    const qsizetype start = std::max<qsizetype>(Length(a[1]), 1) - 1;
    if (start >= s.size())
        return V(QString());
    // The third argument is optional and must not be read when it was not passed; without it the
    // rest of the text is returned.
    if (count < 3)
        return V(s.mid(start));
    // QString::mid also takes -1 as "up to the end", so negative counts become 0 here.
    return V(s.mid(start, std::max<qsizetype>(Length(a[2]), 0)));
}

V InStr(V *a, int count)
{
    // InStr([start,] text, sought)
    const int shift = count == 3 ? 1 : 0;
    // The optional start comes first and moves the other two arguments up by one. Without it the
    // search begins at character 1.
    const qsizetype start = shift ? std::max<qsizetype>(Length(a[0]), 1) : 1;
    const QString s = S(a[shift]);
    if (start > s.size() + 1)
        return V(0);
    // The position counts from the beginning of the text, not from start: InStr(3, 'abcabc', 'a')
    // searches from offset 2, finds offset 3 and returns 4.
    return V(static_cast<qint64>(s.indexOf(S(a[shift + 1]), start - 1) + 1));
}

V Split(V *a, int count)
{
    const QString s = S(a[0]);
    const QString delimiter = count > 1 ? S(a[1]) : u" "_s;
    V::TArray items;
    // QString::split would make one empty part of an empty text; scripts get an array with no
    // items.
    if (s.isEmpty())
        return V::Array(std::move(items));
    // There is nothing to cut at, so the whole text becomes the single item.
    if (delimiter.isEmpty())
        return V::Array({V(s)});
    // Counts the parts before any are made, so an oversized result is refused without being built
    // first.
    if (s.count(delimiter) + 1 > kMaxScriptArrayLength)
        Error(u"Too many parts"_s);
    // Neighbouring delimiters yield empty items, which keeps the parts in their places: 'a,,b'
    // gives three.
    for (const QString &part : s.split(delimiter))
        items.emplace_back(part);
    return V::Array(std::move(items));
}

V Join(V *a, int count)
{
    const QString delimiter = count > 1 ? S(a[1]) : u" "_s;
    QString out;
    bool first = true;
    for (const V &item : a[0].Items()) {
        if (!first)
            out += delimiter;
        first = false;
        out += S(item);
        // Tested after each item, so a long list stops soon after the limit is passed and not once
        // the whole text is built.
        CheckLength(out.size());
    }
    return V(out);
}

V ArrayOf(V *a, int count)
{
    // The items are copies of the arguments; a call without arguments gives an empty array.
    return V::Array(V::TArray(a, a + count));
}

V High(V *a, int)
{
    if (a[0].IsString())
        return V(static_cast<qint64>(a[0].Text().size()));
    // An empty array gives one less than its low bound, so a loop from Low to High does not run.
    // For texts, which count from 1, High is the length.
    return V(a[0].LowBound() + static_cast<qint64>(a[0].Items().size()) - 1);
}

V Low(V *a, int)
{
    if (a[0].IsString())
        return V(1);
    return V(a[0].LowBound());
}

V SetLength(V *a, int)
{
    const qint64 n = std::max<qint64>(I(a[1]), 0);
    if (a[0].IsArray()) {
        if (n > kMaxScriptArrayLength)
            Error(u"An array of %1 items cannot be made"_s.arg(n));
        // Resizes the argument's own items in place, so unlike the text branch it needs no
        // assignment to a[0]. Added items are default values, and surplus ones at the end are
        // dropped.
        a[0].MutableItems().resize(static_cast<std::size_t>(n));
        return {};
    }
    CheckLength(n);
    QString s = S(a[0]);
    // The last argument lets leftJustified cut as well as pad: 'abc' becomes 'abc' and two blanks
    // for 5, and 'ab' for 2.
    s = s.leftJustified(static_cast<qsizetype>(n), u' ', true);
    a[0] = V(std::move(s));
    return {};
}

V ToString(V *a, int)
{
    return V(S(a[0]));
}

// Pascal's VarToStr writes a double as its FloatToStr does.
V VarToStr(V *a, int)
{
    if (a[0].Kind() == V::TKind::Double)
        return V(ScriptFloatToPascalString(a[0].ToDouble()));
    return V(S(a[0]));
}

V Format(V *a, int)
{
    return V(FormatText(S(a[0]), a[1].Items()));
}

V ToInteger(V *a, int)
{
    // CInt and CLng both lead here, so they share the 64-bit range.
    return V(I(a[0]));
}

V ToDouble(V *a, int)
{
    return V(a[0].ToDouble());
}

V ToBoolean(V *a, int)
{
    return V(a[0].ToBoolean());
}

V Asc(V *a, int)
{
    const QString s = S(a[0]);
    // Unlike Ord, which gives numbers back as integers, Asc first turns its argument into text and
    // takes the first character's code.
    if (s.isEmpty())
        Error(u"Asc needs a character"_s);
    return V(static_cast<qint64>(s[0].unicode()));
}

V Inc(V *a, int count)
{
    // Goes through ScriptAdd, so the kinds of the two values are combined by the script's own
    // rules for adding. The step is 1 when it is left out.
    a[0] = ScriptAdd(a[0], count > 1 ? a[1] : V(1));
    return {};
}

V Dec(V *a, int count)
{
    a[0] = ScriptSubtract(a[0], count > 1 ? a[1] : V(1));
    return {};
}

// ---- Numbers

V Round(V *a, int)
{
    // Makes a double first and leaves the rounding to that value's integer conversion, so halves
    // follow the rule of ToInteger.
    return V(I(V(a[0].ToDouble())));
}

V Trunc(V *a, int)
{
    const double d = std::trunc(a[0].ToDouble());
    // Converting a double outside the target range is undefined, so it is tested first. The upper
    // bound is exclusive because 2^63 itself does not fit, while -2^63 does. NaN fails both
    // comparisons, and the negation catches it too.
    if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0))
        Error(u"The number is outside the integer range"_s);
    return V(static_cast<qint64>(d));
}

V Abs(V *a, int)
{
    // The smallest 64-bit integer has no positive counterpart, so it takes the double path below
    // and yields a floating-point number.
    if (a[0].Kind() == V::TKind::Integer && I(a[0]) != std::numeric_limits<qint64>::min())
        return V(std::abs(I(a[0])));
    return V(std::fabs(a[0].ToDouble()));
}

// ---- Dates

// Delphi's date-time format: y m d h n s z, am/pm, quoted text; "m" right after an hour is minutes.
QString FormatDateTimeText(const QString &format, TDateTime value)
{
    const QDateTime dt = DateTimeToQDateTime(value);
    // An invalid date gives an empty text here, where the routines that use Moment raise an error.
    if (!dt.isValid())
        return QString();
    const QDate date = dt.date();
    const QTime time = dt.time();
    // Month and day names come out in English whatever the user's locale; only runs of five or
    // more "d" follow the locale.
    const QLocale english = QLocale::c();
    bool twelveHour = false;
    {
        // The hour usually stands before its am/pm marker, so the format is searched for one in
        // advance.
        const QString lower = format.toLower();
        twelveHour = lower.contains(u"am/pm"_s) || lower.contains(u"a/p"_s) || lower.contains(u"ampm"_s);
    }
    auto two = [](int n) { return QString::number(n).rightJustified(2, u'0'); };
    QString out;
    // Tells the two meanings of "m" apart: in 'hh:mm' it is still set at the "m", giving minutes,
    // and in 'dd.mm' it is not, giving the month. Separators and quoted text leave it alone; the
    // date and time letters other than "h" clear it.
    bool afterHour = false;
    qsizetype i = 0;
    while (i < format.size()) {
        const QChar c = format[i];
        if (c == u'\'' || c == u'"') {
            // Quoted text is copied without its quotes. If the closing quote is missing, the rest
            // of the format is taken and i ends beyond the size, which stops the loop.
            const qsizetype end = format.indexOf(c, i + 1);
            const qsizetype stop = end < 0 ? format.size() : end;
            out += format.mid(i + 1, stop - i - 1);
            i = stop + 1;
            continue;
        }
        const QChar lc = c.toLower();
        // A run of one letter in either case is handled as a unit, its length choosing the form.
        qsizetype run = 1;
        while (i + run < format.size() && format[i + run].toLower() == lc)
            ++run;
        const QStringView rest = QStringView(format).mid(i);
        // The markers must be tried before the switch, which knows no "a". Their case follows the
        // marker's first letter, except for "ampm", which gives capitals. Another "a" is copied as
        // it stands.
        if (lc == u'a') {
            const int hour = time.hour();
            if (rest.startsWith(u"am/pm"_s, Qt::CaseInsensitive)) {
                const bool upper = rest[0].isUpper();
                out += hour < 12 ? (upper ? u"AM"_s : u"am"_s) : (upper ? u"PM"_s : u"pm"_s);
                i += 5;
                continue;
            }
            if (rest.startsWith(u"a/p"_s, Qt::CaseInsensitive)) {
                const bool upper = rest[0].isUpper();
                out += hour < 12 ? (upper ? u"A"_s : u"a"_s) : (upper ? u"P"_s : u"p"_s);
                i += 3;
                continue;
            }
            if (rest.startsWith(u"ampm"_s, Qt::CaseInsensitive)) {
                out += hour < 12 ? u"AM"_s : u"PM"_s;
                i += 4;
                continue;
            }
        }
        switch (lc.unicode()) {
        case u'y':
            // Three or more letters give the full year and fewer give two digits: 2005 becomes
            // "2005" or "05".
            out += run >= 3 ? QString::number(date.year()).rightJustified(4, u'0') : two(date.year() % 100);
            afterHour = false;
            break;
        case u'm':
            // Only one or two letters can mean minutes; 'mmm' and longer name the month even after
            // an hour.
            if (afterHour && run <= 2) {
                out += run == 2 ? two(time.minute()) : QString::number(time.minute());
            } else if (run == 1) {
                out += QString::number(date.month());
            } else if (run == 2) {
                out += two(date.month());
            } else {
                out += english.monthName(date.month(), run == 3 ? QLocale::ShortFormat : QLocale::LongFormat);
            }
            afterHour = false;
            break;
        case u'd':
            if (run == 1)
                out += QString::number(date.day());
            else if (run == 2)
                out += two(date.day());
            else if (run == 3)
                out += english.dayName(date.dayOfWeek(), QLocale::ShortFormat);
            else if (run == 4)
                out += english.dayName(date.dayOfWeek(), QLocale::LongFormat);
            else
                out += QLocale().toString(date, run == 5 ? QLocale::ShortFormat : QLocale::LongFormat);
            afterHour = false;
            break;
        case u'h': {
            int hour = time.hour();
            if (twelveHour) {
                // On a twelve-hour clock 0 is shown as 12 and 13 as 1; 12 % 12 is 0 and so becomes
                // 12 again.
                hour %= 12;
                if (hour == 0)
                    hour = 12;
            }
            out += run >= 2 ? two(hour) : QString::number(hour);
            afterHour = true;
            break;
        }
        case u'n':
            out += run >= 2 ? two(time.minute()) : QString::number(time.minute());
            afterHour = false;
            break;
        case u's':
            out += run >= 2 ? two(time.second()) : QString::number(time.second());
            afterHour = false;
            break;
        case u'z':
            // Shorter runs are not padded: 7 milliseconds are "7" with 'z' and "007" with 'zzz'.
            out += run >= 3 ? QString::number(time.msec()).rightJustified(3, u'0') : QString::number(time.msec());
            afterHour = false;
            break;
        default:
            // Copies from the original format, so the case of unknown letters is kept.
            out += format.mid(i, run);
            break;
        }
        i += run;
    }
    return out;
}

V FormatDateTime(V *a, int)
{
    return V(FormatDateTimeText(S(a[0]), a[1].ToDate()));
}

V Now(V *, int)
{
    return V::Date(NowLocal());
}

V Today(V *, int)
{
    return V::Date(TodayLocal());
}

V TimeNow(V *, int)
{
    const TDateTime now = NowLocal();
    // The whole part is the day and the fraction the time: 45000.75 leaves 0.75, which is 18:00.
    return V::Date(now - std::floor(now));
}

V DateToStr(V *a, int)
{
    return V(QLocale().toString(Moment(a[0]).date(), QLocale::ShortFormat));
}

V TimeToStr(V *a, int)
{
    const QLocale locale;
    // A locale's long time format can include a time zone, which a date value does not carry, so
    // the pattern is adapted first.
    return V(locale.toString(Moment(a[0]).time(), TimeFormatWithoutZone(locale.timeFormat(QLocale::LongFormat))));
}

V DateTimeToString(V *a, int)
{
    return V(DateTimeToStr(a[0].ToDate()));
}

V EncodeDate(V *a, int)
{
    // Clamping before the cast keeps huge numbers from wrapping into valid ones: 4294967297 as a
    // month would turn into 1, but here becomes 13, which QDate rejects.
    return MakeDate(QDate(static_cast<int>(std::clamp<qint64>(I(a[0]), -1, 10000)),
                          static_cast<int>(std::clamp<qint64>(I(a[1]), 0, 13)),
                          static_cast<int>(std::clamp<qint64>(I(a[2]), 0, 32))),
                    QTime(0, 0));
}

V EncodeTime(V *a, int)
{
    // Each limit lies one step outside the valid range, so wrong parts reach QTime as wrong ones
    // and are refused below.
    const QTime t(static_cast<int>(std::clamp<qint64>(I(a[0]), -1, 24)),
                  static_cast<int>(std::clamp<qint64>(I(a[1]), -1, 60)),
                  static_cast<int>(std::clamp<qint64>(I(a[2]), -1, 60)),
                  static_cast<int>(std::clamp<qint64>(I(a[3]), -1, 1000)));
    if (!t.isValid())
        Error(u"Invalid date or time"_s);
    // Gives a time without a day: 06:00 is 21600000 / 86400000 = 0.25.
    return V::Date(static_cast<double>(t.msecsSinceStartOfDay()) / kMsPerDay);
}

V YearOf(V *a, int)
{
    return V(Moment(a[0]).date().year());
}

V MonthOf(V *a, int)
{
    return V(Moment(a[0]).date().month());
}

V DayOf(V *a, int)
{
    return V(Moment(a[0]).date().day());
}

V HourOf(V *a, int)
{
    return V(Moment(a[0]).time().hour());
}

V MinuteOf(V *a, int)
{
    return V(Moment(a[0]).time().minute());
}

V SecondOf(V *a, int)
{
    return V(Moment(a[0]).time().second());
}

// DecodeDate(date, var year, var month, var day)
V DecodeDate(V *a, int)
{
    // The date is read completely before the first write. Arguments 1 to 3 are then filled,
    // matching the three bits in the table's mask.
    const QDate date = Moment(a[0]).date();
    a[1] = V(date.year());
    a[2] = V(date.month());
    a[3] = V(date.day());
    return {};
}

// The same day and time some months on; a day the month does not have becomes its last.
V IncMonth(V *a, int count)
{
    const QDateTime moment = Moment(a[0]);
    // A negative number goes back in time. Steps do not undo each other at month ends: 31 January
    // plus one month is 28 or 29 February, and minus one again is 28 or 29 January.
    const qint64 months = count > 1 ? I(a[1]) : 1;
    // Beyond the years a date can have the result is invalid anyway.
    return MakeDate(
        moment.date().addMonths(static_cast<int>(std::clamp<qint64>(months, -1'000'000, 1'000'000))),
        moment.time());
}

// Sunday is 1, Saturday 7.
int SundayFirst(const QDate &date)
{
    // Qt counts Monday as 1 and Sunday as 7, so Sunday gives 7 % 7 + 1 = 1 and Saturday 6 % 7 + 1
    // = 7.
    return date.dayOfWeek() % 7 + 1;
}

V DayOfWeek(V *a, int)
{
    return V(SundayFirst(Moment(a[0]).date()));
}

// Weekday(date[, first day]): the day's number in a week that starts on `first` (Sunday 1 to
// Saturday 7; 0 the locale's first day), Sunday by default.
V Weekday(V *a, int count)
{
    const int day = SundayFirst(Moment(a[0]).date());
    qint64 first = count > 1 ? I(a[1]) : 1;
    if (first < 0 || first > 7)
        Error(u"%1 is not a day of the week"_s.arg(first));
    // Converts Qt's numbering as SundayFirst does: a locale that starts on Monday gives 1 % 7 + 1
    // = 2.
    if (first == 0)
        first = static_cast<int>(QLocale().firstDayOfWeek()) % 7 + 1;
    // Adding 7 keeps the difference from going negative. A Sunday (1) in a week from Monday (2)
    // gives (1 - 2 + 7) % 7 + 1 = 7.
    return V((day - first + 7) % 7 + 1);
}

// ---- File names ("\" and "/" both separate folders: job files come from Windows too)

qsizetype LastDelimiter(const QString &path)
{
    for (qsizetype i = path.size() - 1; i >= 0; --i) {
        if (IsDelimiter(path[i]))
            return i;
    }
    // The callers add 1 to this, so -1 makes the whole path the file name and leaves the folder
    // part empty.
    return -1;
}

qsizetype ExtensionStart(const QString &path)
{
    const qsizetype dot = path.lastIndexOf(u'.');
    // A dot inside a folder name does not count: in 'a.b/c' the dot is at 1 and the delimiter at
    // 3, so there is no extension. A name like '.profile' is all extension.
    return dot > LastDelimiter(path) ? dot : -1;
}

V ExtractFileName(V *a, int)
{
    const QString p = S(a[0]);
    return V(p.mid(LastDelimiter(p) + 1));
}

V ExtractFilePath(V *a, int)
{
    const QString p = S(a[0]);
    // Keeps the closing delimiter, so ExtractFilePath and ExtractFileName put together give the
    // path back.
    return V(p.left(LastDelimiter(p) + 1));
}

V ExtractFileExt(V *a, int)
{
    const QString p = S(a[0]);
    const qsizetype dot = ExtensionStart(p);
    // The extension includes its dot.
    return V(dot < 0 ? QString() : p.mid(dot));
}

V ChangeFileExt(V *a, int)
{
    const QString p = S(a[0]);
    const qsizetype dot = ExtensionStart(p);
    // The new extension is appended as given and must bring its own dot. A path without an
    // extension simply gets it added.
    return V((dot < 0 ? p : p.left(dot)) + S(a[1]));
}

V IncludeTrailingPathDelimiter(V *a, int)
{
    const QString p = S(a[0]);
    if (!p.isEmpty() && IsDelimiter(p.back()))
        return V(p);
    // The separator the path already uses.
    const bool backslash = p.contains(u'\\') && !p.contains(u'/');
    // Only a path with backslashes and no slash gets a backslash; mixed paths and those without a
    // separator get "/".
    return V(p + (backslash ? u'\\' : u'/'));
}

V ExcludeTrailingPathDelimiter(V *a, int)
{
    QString p = S(a[0]);
    // Removes one delimiter at most, even if several stand at the end.
    if (!p.isEmpty() && IsDelimiter(p.back()))
        p.chop(1);
    return V(p);
}

// ---- The engine's routines

V Md5(V *a, int)
{
    return V(MD5String(S(a[0])));
}

V Crc64(V *a, int)
{
    return V(CRC64String(S(a[0])));
}

V Crc32(V *a, int)
{
    return V(CRC32String(S(a[0])));
}

V Crc16(V *a, int)
{
    return V(CRC16String(S(a[0])));
}

V MessageDate(V *a, int)
{
    return V(MessageDateToString(a[0].ToDate()));
}

V MessageTime(V *a, int)
{
    return V(MessageTimeToString(a[0].ToDate()));
}

V MessageDateTime(V *a, int)
{
    return V(MessageDateTimeToString(a[0].ToDate(), QString()));
}

V ReplaceInvalid(V *a, int)
{
    const QString c = S(a[1]);
    if (c.isEmpty())
        Error(u"ReplaceInvalidCharactersFilename needs a character"_s);
    // Only the first character of the second argument serves as the replacement.
    return V(ReplaceInvalidCharactersFilename(S(a[0]), c[0]));
}

V RegEx(V *a, int count)
{
    // The last three arguments are optional switches. The count is tested first, so one that was
    // not passed is not read and means false.
    return V(RegExMatch(S(a[0]), S(a[1]), count > 2 && a[2].ToBoolean(), count > 3 && a[3].ToBoolean(),
                        count > 4 && a[4].ToBoolean()));
}

// Names must be in lower case, as Find compares them exactly. In the fourth field bit n stands for
// argument n: 1 marks a[0] for delete, 2 marks a[1] for insert. It has to agree with what the
// routine stores into its array. Several names may share one routine.
const TBuiltin kBuiltins[] = {
    // Texts
    {u"copy", 3, 3, 0, Copy},
    {u"pos", 2, 2, 0, Pos},
    {u"length", 1, 1, 0, LengthOf},
    {u"len", 1, 1, 0, LengthOf},
    {u"delete", 3, 3, 1, Delete},
    {u"insert", 3, 3, 2, Insert},
    {u"uppercase", 1, 1, 0, UpperCase},
    {u"ucase", 1, 1, 0, UpperCharacters},
    {u"ansiuppercase", 1, 1, 0, UpperCharacters},
    {u"lowercase", 1, 1, 0, LowerCase},
    {u"lcase", 1, 1, 0, LowerCharacters},
    {u"ansilowercase", 1, 1, 0, LowerCharacters},
    {u"trim", 1, 1, 0, Trim},
    {u"trimleft", 1, 1, 0, TrimLeft},
    {u"ltrim", 1, 1, 0, TrimLeft},
    {u"trimright", 1, 1, 0, TrimRight},
    {u"rtrim", 1, 1, 0, TrimRight},
    {u"stringreplace", 4, 4, 0, StringReplace},
    {u"replace", 3, 3, 0, Replace},
    {u"quotedstr", 1, 1, 0, QuotedStr},
    {u"left", 2, 2, 0, Left},
    {u"right", 2, 2, 0, Right},
    {u"mid", 2, 3, 0, Mid},
    {u"instr", 2, 3, 0, InStr},
    {u"split", 1, 2, 0, Split},
    {u"join", 1, 2, 0, Join},
    {u"array", 0, kMaxArguments, 0, ArrayOf},
    {u"ubound", 1, 1, 0, High},
    {u"high", 1, 1, 0, High},
    {u"lbound", 1, 1, 0, Low},
    {u"low", 1, 1, 0, Low},
    {u"setlength", 2, 2, 1, SetLength},
    {u"stringofchar", 2, 2, 0, StringOfChar},
    {u"space", 1, 1, 0, Space},
    {u"chr", 1, 1, 0, Chr},
    {u"ord", 1, 1, 0, Ord},
    {u"asc", 1, 1, 0, Asc},
    // Conversions
    {u"inttostr", 1, 1, 0, IntToStr},
    {u"strtoint", 1, 1, 0, StrToInt},
    {u"strtointdef", 2, 2, 0, StrToIntDef},
    {u"floattostr", 1, 1, 0, FloatToStr},
    {u"strtofloat", 1, 1, 0, StrToFloat},
    {u"formatfloat", 2, 2, 0, FormatFloat},
    {u"inttohex", 2, 2, 0, IntToHex},
    {u"format", 2, 2, 0, Format},
    {u"vartostr", 1, 1, 0, VarToStr},
    {u"cstr", 1, 1, 0, ToString},
    {u"cint", 1, 1, 0, ToInteger},
    {u"clng", 1, 1, 0, ToInteger},
    {u"cdbl", 1, 1, 0, ToDouble},
    {u"cbool", 1, 1, 0, ToBoolean},
    {u"inc", 1, 2, 1, Inc},
    {u"dec", 1, 2, 1, Dec},
    // Numbers
    {u"round", 1, 1, 0, Round},
    {u"trunc", 1, 1, 0, Trunc},
    {u"abs", 1, 1, 0, Abs},
    // Dates
    {u"now", 0, 0, 0, Now},
    {u"date", 0, 0, 0, Today},
    {u"time", 0, 0, 0, TimeNow},
    {u"formatdatetime", 2, 2, 0, FormatDateTime},
    {u"datetostr", 1, 1, 0, DateToStr},
    {u"timetostr", 1, 1, 0, TimeToStr},
    {u"datetimetostr", 1, 1, 0, DateTimeToString},
    {u"encodedate", 3, 3, 0, EncodeDate},
    {u"encodetime", 4, 4, 0, EncodeTime},
    {u"yearof", 1, 1, 0, YearOf},
    {u"year", 1, 1, 0, YearOf},
    {u"monthof", 1, 1, 0, MonthOf},
    {u"month", 1, 1, 0, MonthOf},
    {u"dayof", 1, 1, 0, DayOf},
    {u"day", 1, 1, 0, DayOf},
    {u"hourof", 1, 1, 0, HourOf},
    {u"hour", 1, 1, 0, HourOf},
    {u"minuteof", 1, 1, 0, MinuteOf},
    {u"minute", 1, 1, 0, MinuteOf},
    {u"secondof", 1, 1, 0, SecondOf},
    {u"second", 1, 1, 0, SecondOf},
    {u"decodedate", 4, 4, (1 << 1) | (1 << 2) | (1 << 3), DecodeDate},
    {u"incmonth", 1, 2, 0, IncMonth},
    {u"dayofweek", 1, 1, 0, DayOfWeek},
    {u"weekday", 1, 2, 0, Weekday},
    // File names
    {u"extractfilename", 1, 1, 0, ExtractFileName},
    {u"extractfilepath", 1, 1, 0, ExtractFilePath},
    {u"extractfileext", 1, 1, 0, ExtractFileExt},
    {u"changefileext", 2, 2, 0, ChangeFileExt},
    {u"includetrailingpathdelimiter", 1, 1, 0, IncludeTrailingPathDelimiter},
    {u"includetrailingbackslash", 1, 1, 0, IncludeTrailingPathDelimiter},
    {u"excludetrailingpathdelimiter", 1, 1, 0, ExcludeTrailingPathDelimiter},
    // The engine's hashes, date texts, file-name cleaning and regular expression
    {u"md5", 1, 1, 0, Md5},
    {u"crc64", 1, 1, 0, Crc64},
    {u"crc32", 1, 1, 0, Crc32},
    {u"crc16", 1, 1, 0, Crc16},
    {u"messagedatetostring", 1, 1, 0, MessageDate},
    {u"messagetimetostring", 1, 1, 0, MessageTime},
    {u"messagedatetimetostring", 1, 1, 0, MessageDateTime},
    {u"replaceinvalidcharactersfilename", 2, 2, 0, ReplaceInvalid},
    {u"regexmatch", 2, 5, 0, RegEx},
};

// Built from the table on the first lookup and kept from then on. If a name stood in the table
// twice, the later entry would win.
const QHash<QString, int> &Index()
{
    static const QHash<QString, int> index = [] {
        QHash<QString, int> h;
        for (int i = 0; i < static_cast<int>(std::size(kBuiltins)); ++i)
            h.insert(QString::fromUtf16(kBuiltins[i].name), i);
        return h;
    }();
    return index;
}

} // namespace

void CheckLength(qint64 length)
{
    // The limit itself is still allowed, and negative lengths pass, so callers handle those
    // themselves.
    if (length > kMaxScriptTextLength)
        Error(u"A text of %1 characters is beyond the script's limit"_s.arg(length));
}

QString Thousands(const QString &digits)
{
    QString out;
    const qsizetype n = digits.size();
    for (qsizetype i = 0; i < n; ++i) {
        // A comma goes in where the digits left are a multiple of three: in '1234567' before
        // offsets 1 and 4, giving '1,234,567'. Signs or points would be counted as digits, so pass
        // digits alone.
        if (i > 0 && (n - i) % 3 == 0)
            out += u',';
        out += digits[i];
    }
    return out;
}

int Find(const QString &lowerName)
{
    // The name must already be in lower case. An unknown one gives -1, which must not be passed on
    // to At.
    return Index().value(lowerName, -1);
}

const TBuiltin &At(int index)
{
    // The index is not checked; it must be a result of Find other than -1.
    return kBuiltins[index];
}

bool FindConstant(const QString &lowerName, TLumScriptValue &value)
{
    // Filled once, on the first call. The keys are in lower case, so the name has to be as well.
    static const QHash<QString, TLumScriptValue> constants = {
        {u"true"_s, V(true)},
        {u"false"_s, V(false)},
        {u"rfreplaceall"_s, V(kReplaceAll)},
        {u"rfignorecase"_s, V(kIgnoreCase)},
        {u"vbcrlf"_s, V(u"\r\n"_s)},
        {u"vbnewline"_s, V(u"\r\n"_s)},
        {u"slinebreak"_s, V(u"\r\n"_s)},
        {u"vbcr"_s, V(u"\r"_s)},
        {u"vblf"_s, V(u"\n"_s)},
        {u"vbtab"_s, V(u"\t"_s)},
        // Pascal's largest Integer.
        {u"maxint"_s, V(2147483647)},
        // Basic's days of the week, for Weekday.
        {u"vbusesystemdayofweek"_s, V(0)},
        {u"vbsunday"_s, V(1)},
        {u"vbmonday"_s, V(2)},
        {u"vbtuesday"_s, V(3)},
        {u"vbwednesday"_s, V(4)},
        {u"vbthursday"_s, V(5)},
        {u"vbfriday"_s, V(6)},
        {u"vbsaturday"_s, V(7)},
    };
    const auto it = constants.constFind(lowerName);
    // For an unknown name value keeps what it held before.
    if (it == constants.constEnd())
        return false;
    value = it.value();
    return true;
}

} // namespace Lum::ScriptBuiltins
