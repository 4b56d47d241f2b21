/*
 * Implements the value type behind script variables and the operators that work on it. Most
 * arithmetic passes each operand through Numeric, then Arithmetic tries 64-bit integers and goes
 * on in doubles when the result does not fit. Comparison picks text, integer or double order from
 * the kinds of both sides. ScriptTextToNumber decides for conversions and operators alike which
 * texts count as numbers. A conversion with no answer ends in Mismatch, which throws
 * EScriptValueError. Copies of an array share one item vector until MutableItems separates them.
 */
#include "uLumScriptValue.h"

#include <QDateTime>
#include <QVariantList>

#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace Lum {

namespace {

[[noreturn]] void Mismatch(const TLumScriptValue &value, const QString &wanted)
{
    // Indexed by the numeric value of TKind, so the names must stay in the order of that enum and
    // a new kind needs an entry here.
    static const char16_t *const kNames[] = {u"empty", u"Boolean", u"integer", u"number",
                                              u"date",  u"text",    u"array"};
    QString shown;
    // Only a text is quoted in the message, cut to 40 code units so that a huge value does not
    // flood it.
    if (value.IsString())
        shown = u" \""_s + value.Text().left(40) + u'"';
    // One arg() call fills all three places in a single pass, so a "%2" inside the script's own
    // text is not taken for a placeholder.
    throw EScriptValueError(u"Cannot convert the %1%2 to %3"_s.arg(
        QString::fromUtf16(kNames[static_cast<int>(value.Kind())]), shown, wanted));
}

// Doubles beyond the integer range have no integer form; casting them would be undefined.
qint64 CheckedToInteger(double d, const TLumScriptValue &from)
{
    // The negated form also turns away NaN, for which both comparisons are false. The lower bound
    // -2^63 is itself a valid integer; the upper bound 2^63 is one too many, and the largest
    // qint64 has no exact double, hence "<".
    if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0))
        Mismatch(from, u"an integer"_s);
    return static_cast<qint64>(d);
}

// Rounds half to even, as both dialects convert numbers to integers.
qint64 RoundToInteger(double d, const TLumScriptValue &from)
{
    // nearbyint follows the current rounding mode, by default to the even neighbour: 2.5 gives 2
    // and 3.5 gives 4. Rounding comes before the range check, so the cast sees a whole number.
    return CheckedToInteger(std::nearbyint(d), from);
}

// The kinds whose ToInteger is exact, which lets ScriptCompare stay clear of doubles. Texts are
// not included; ScriptCompare deals with them earlier.
bool IsIntegral(const TLumScriptValue &v)
{
    return v.Kind() == TLumScriptValue::TKind::Integer || v.Kind() == TLumScriptValue::TKind::Boolean
        || v.IsEmpty();
}

// The number a value stands for in arithmetic: texts are read, empty is 0.
TLumScriptValue Numeric(const TLumScriptValue &v)
{
    switch (v.Kind()) {
    case TLumScriptValue::TKind::Empty:
        return TLumScriptValue(0);
    case TLumScriptValue::TKind::String: {
        // The text decides the kind: "12" becomes an Integer and "1.5" a Double, so "12" + 1 stays
        // in integer arithmetic and gives the Integer 13.
        TLumScriptValue n;
        if (!ScriptTextToNumber(v.Text(), n))
            Mismatch(v, u"a number"_s);
        return n;
    }
    case TLumScriptValue::TKind::Array:
        // Mismatch does not return, so this case cannot run on into the Boolean one.
        Mismatch(v, u"a number"_s);
    case TLumScriptValue::TKind::Boolean:
        // True counts as 1 here, so True + True is 2.
        return TLumScriptValue(v.ToInteger());
    // Integers, doubles and dates pass unchanged; a date must keep its kind because Arithmetic
    // looks for it.
    default:
        return v;
    }
}

using TIntOp = bool (*)(qint64, qint64, qint64 *);
using TFloatOp = double (*)(double, double);

// What a result involving dates is: a date plus or minus days is a date, the difference of two
// dates a number of days, and a product never a date.
enum class TDateRule { Sum, Difference, None };

// Computes in integers when both sides are integers and the result fits, otherwise in doubles, and
// then decides by the rule whether the result is a date.
TLumScriptValue Arithmetic(const TLumScriptValue &a, const TLumScriptValue &b, TIntOp intOp, TFloatOp floatOp,
                           TDateRule rule)
{
    const TLumScriptValue x = Numeric(a);
    const TLumScriptValue y = Numeric(b);
    if (x.Kind() == TLumScriptValue::TKind::Integer && y.Kind() == TLumScriptValue::TKind::Integer) {
        qint64 r;
        // The overflow built-ins return true when the result does not fit, so this returns only
        // exact results. 9223372036854775807 + 1 falls through and becomes the double
        // 9223372036854775808.
        if (!intOp(x.ToInteger(), y.ToInteger(), &r))
            return TLumScriptValue(r);
        // Beyond 64 bits the result goes on as a double instead of wrapping.
    }
    const double r = floatOp(x.ToDouble(), y.ToDouble());
    const bool leftDate = x.Kind() == TLumScriptValue::TKind::Date;
    const bool rightDate = y.Kind() == TLumScriptValue::TKind::Date;
    // A date minus a date, or a number minus a date, misses both conditions and comes out as a
    // plain number.
    if ((rule == TDateRule::Sum && (leftDate || rightDate)) || (rule == TDateRule::Difference && leftDate && !rightDate))
        return TLumScriptValue::Date(r);
    return TLumScriptValue(r);
}

// Fractions are rounded as in ToInteger, so the text "3.5" acts as 4 in a bitwise operation; empty
// acts as 0.
qint64 BitOperand(const TLumScriptValue &v)
{
    return Numeric(v).ToInteger();
}

} // namespace

TLumScriptValue TLumScriptValue::Date(TDateTime value)
{
    TLumScriptValue v;
    v.m_kind = TKind::Date;
    v.m_double = value;
    return v;
}

TLumScriptValue TLumScriptValue::Array(TArray items, qint64 low)
{
    TLumScriptValue v;
    v.m_kind = TKind::Array;
    // The low bound lives in m_int, which shares its storage with m_double, so an array has no use
    // of m_double.
    v.m_int = low;
    v.m_array = std::make_shared<TArray>(std::move(items));
    return v;
}

TLumScriptValue TLumScriptValue::FromVariant(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::UnknownType:
    case QMetaType::Nullptr:
        return {};
    case QMetaType::Bool:
        return TLumScriptValue(value.toBool());
    case QMetaType::Short:
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UChar:
    case QMetaType::SChar:
    case QMetaType::UShort:
    case QMetaType::UInt:
        return TLumScriptValue(value.toLongLong());
    case QMetaType::Double:
    case QMetaType::Float:
        return TLumScriptValue(value.toDouble());
    case QMetaType::QDateTime:
        return Date(QDateTimeToDateTime(value.toDateTime()));
    case QMetaType::QVariantList: {
        TArray items;
        // Nested lists recurse into nested arrays, each with low bound 0.
        for (const QVariant &item : value.toList())
            items.push_back(FromVariant(item));
        return Array(std::move(items));
    }
    default:
        // A kind that QVariant cannot turn into text ends up as an empty text, which is a String
        // and not an Empty value.
        return TLumScriptValue(value.toString());
    }
}

// Empty is not numeric here, which makes ScriptCompare treat it as "" when its partner is a text.
bool TLumScriptValue::IsNumeric() const
{
    return m_kind == TKind::Boolean || m_kind == TKind::Integer || m_kind == TKind::Double
        || m_kind == TKind::Date;
}

QString TLumScriptValue::ToString() const
{
    switch (m_kind) {
    case TKind::Empty:
        return QString();
    case TKind::Boolean:
        return m_int ? u"True"_s : u"False"_s;
    case TKind::Integer:
        return QString::number(m_int);
    case TKind::Double:
        return ScriptFloatToString(m_double);
    case TKind::Date:
        return DateTimeToStr(m_double);
    case TKind::String:
        return m_text;
    case TKind::Array:
        break;
    }
    // Only arrays get here. No return is needed because Mismatch always throws.
    Mismatch(*this, u"text"_s);
}

qint64 TLumScriptValue::ToInteger() const
{
    switch (m_kind) {
    case TKind::Empty:
        return 0;
    case TKind::Boolean:
    case TKind::Integer:
        return m_int;
    case TKind::Double:
    case TKind::Date:
        return RoundToInteger(m_double, *this);
    case TKind::String: {
        TLumScriptValue n;
        // The number read is an Integer or a Double, never a text, so this recursion is one level
        // deep. "2.5" gives 2 through the same rounding as a double.
        if (ScriptTextToNumber(m_text, n))
            return n.ToInteger();
        break;
    }
    case TKind::Array:
        break;
    }
    Mismatch(*this, u"an integer"_s);
}

double TLumScriptValue::ToDouble() const
{
    switch (m_kind) {
    case TKind::Empty:
        return 0;
    case TKind::Boolean:
    case TKind::Integer:
        // Integers beyond 2^53 may lose their last digits here: 9007199254740993 becomes
        // 9007199254740992.
        return static_cast<double>(m_int);
    case TKind::Double:
    case TKind::Date:
        return m_double;
    case TKind::String: {
        TLumScriptValue n;
        if (ScriptTextToNumber(m_text, n))
            return n.ToDouble();
        break;
    }
    case TKind::Array:
        break;
    }
    Mismatch(*this, u"a number"_s);
}

bool TLumScriptValue::ToBoolean() const
{
    switch (m_kind) {
    case TKind::Empty:
        return false;
    case TKind::Boolean:
    case TKind::Integer:
        return m_int != 0;
    case TKind::Double:
    case TKind::Date:
        return m_double != 0;
    case TKind::String: {
        // The two words are tried before the number, in any letter case. An empty text is neither
        // a word nor a number and raises, while an Empty value is simply false.
        if (m_text.compare(u"true"_s, Qt::CaseInsensitive) == 0)
            return true;
        if (m_text.compare(u"false"_s, Qt::CaseInsensitive) == 0)
            return false;
        TLumScriptValue n;
        if (ScriptTextToNumber(m_text, n))
            return n.ToBoolean();
        break;
    }
    case TKind::Array:
        break;
    }
    Mismatch(*this, u"a Boolean"_s);
}

TDateTime TLumScriptValue::ToDate() const
{
    if (m_kind == TKind::String) {
        // ISO 8601 is the one date text that reads the same on every machine.
        const QDateTime dt = QDateTime::fromString(m_text.trimmed(), Qt::ISODate);
        // The date and time fields are taken as written and only labelled as UTC; a text ending in
        // T10:00:00+02:00 stays at 10:00.
        if (dt.isValid())
            return QDateTimeToDateTime(QDateTime(dt.date(), dt.time(), Qt::UTC));
        const QDate d = QDate::fromString(m_text.trimmed(), Qt::ISODate);
        if (d.isValid())
            return QDateTimeToDateTime(QDateTime(d, QTime(0, 0), Qt::UTC));
        Mismatch(*this, u"a date"_s);
    }
    if (m_kind == TKind::Array)
        Mismatch(*this, u"a date"_s);
    return ToDouble();
}

QVariant TLumScriptValue::ToVariant() const
{
    switch (m_kind) {
    case TKind::Empty:
        return QVariant();
    case TKind::Boolean:
        return QVariant(m_int != 0);
    case TKind::Integer:
        // The variant's type depends on the size of the value: int when it fits, 64-bit otherwise.
        // FromVariant turns both back into an Integer.
        if (m_int >= std::numeric_limits<int>::min() && m_int <= std::numeric_limits<int>::max())
            return QVariant(static_cast<int>(m_int));
        return QVariant(m_int);
    case TKind::Double:
        return QVariant(m_double);
    case TKind::Date:
        return QVariant(DateTimeToQDateTime(m_double));
    case TKind::String:
        return QVariant(m_text);
    // The list carries the items but not the low bound, so an array starting at 1 comes back from
    // FromVariant starting at 0.
    case TKind::Array: {
        QVariantList list;
        for (const TLumScriptValue &item : *m_array)
            list.append(item.ToVariant());
        return list;
    }
    }
    return QVariant();
}

const TLumScriptValue::TArray &TLumScriptValue::Items() const
{
    if (m_kind != TKind::Array)
        Mismatch(*this, u"an array"_s);
    return *m_array;
}

TLumScriptValue::TArray &TLumScriptValue::MutableItems()
{
    if (m_kind != TKind::Array)
        Mismatch(*this, u"an array"_s);
    // A count above 1 means another value holds the same vector, and writing without the copy
    // would change that value too. The copy is one level deep: nested arrays remain shared until
    // MutableItems is called on them in turn.
    if (m_array.use_count() > 1)
        m_array = std::make_shared<TArray>(*m_array);
    return *m_array;
}

qint64 TLumScriptValue::LowBound() const
{
    if (m_kind != TKind::Array)
        Mismatch(*this, u"an array"_s);
    return m_int;
}

// Stricter than ScriptCompare: Integer 1 and Double 1.0 differ here although they compare as equal
// there.
bool TLumScriptValue::SameAs(const TLumScriptValue &other) const
{
    if (m_kind != other.m_kind)
        return false;
    switch (m_kind) {
    case TKind::Empty:
        return true;
    case TKind::Boolean:
    case TKind::Integer:
        return m_int == other.m_int;
    case TKind::Double:
    case TKind::Date:
        return m_double == other.m_double;
    case TKind::String:
        return m_text == other.m_text;
    case TKind::Array:
        // The equal length checked here is what makes the index valid on both sides in the loop
        // below.
        if (m_int != other.m_int || m_array->size() != other.m_array->size())
            return false;
        for (std::size_t i = 0; i < m_array->size(); ++i) {
            if (!(*m_array)[i].SameAs((*other.m_array)[i]))
                return false;
        }
        return true;
    }
    return false;
}

// ---- Operators

TLumScriptValue ScriptAdd(const TLumScriptValue &a, const TLumScriptValue &b)
{
    // Two texts are joined even when both look like numbers: "1" + "2" is "12", while "12" + 1
    // goes to Arithmetic. An Empty partner has an empty Text() and so adds nothing; two Empty
    // values are added as numbers and give 0.
    if (a.IsString() && (b.IsString() || b.IsEmpty()))
        return TLumScriptValue(a.Text() + b.Text());
    if (a.IsEmpty() && b.IsString())
        return b;
    return Arithmetic(
        a, b, [](qint64 x, qint64 y, qint64 *r) { return __builtin_add_overflow(x, y, r); },
        [](double x, double y) { return x + y; }, TDateRule::Sum);
}

TLumScriptValue ScriptSubtract(const TLumScriptValue &a, const TLumScriptValue &b)
{
    // Unlike in ScriptAdd, two texts are read as numbers here: "5" - "2" is 3.
    return Arithmetic(
        a, b, [](qint64 x, qint64 y, qint64 *r) { return __builtin_sub_overflow(x, y, r); },
        [](double x, double y) { return x - y; }, TDateRule::Difference);
}

TLumScriptValue ScriptMultiply(const TLumScriptValue &a, const TLumScriptValue &b)
{
    return Arithmetic(
        a, b, [](qint64 x, qint64 y, qint64 *r) { return __builtin_mul_overflow(x, y, r); },
        [](double x, double y) { return x * y; }, TDateRule::None);
}

TLumScriptValue ScriptDivide(const TLumScriptValue &a, const TLumScriptValue &b)
{
    // The result is a Double even when it comes out whole. Comparing after the conversion also
    // catches empty, False and the text "0" as divisors.
    const double divisor = Numeric(b).ToDouble();
    if (divisor == 0)
        throw EScriptValueError(u"Division by zero"_s);
    return TLumScriptValue(Numeric(a).ToDouble() / divisor);
}

TLumScriptValue ScriptIntDivide(const TLumScriptValue &a, const TLumScriptValue &b)
{
    // Both sides are rounded before dividing: 7.5 by 2 becomes 8 / 2 = 4, and a divisor of 0.4
    // becomes 0 and raises.
    const qint64 x = Numeric(a).ToInteger();
    const qint64 y = Numeric(b).ToInteger();
    if (y == 0)
        throw EScriptValueError(u"Division by zero"_s);
    // The smallest 64-bit integer divided by -1 does not fit, and the division would be undefined
    // in C++. ScriptNegate returns a double in that case.
    if (y == -1)
        return ScriptNegate(TLumScriptValue(x));
    // Truncates toward zero: -7 by 2 gives -3.
    return TLumScriptValue(x / y);
}

TLumScriptValue ScriptModulo(const TLumScriptValue &a, const TLumScriptValue &b)
{
    const qint64 x = Numeric(a).ToInteger();
    const qint64 y = Numeric(b).ToInteger();
    if (y == 0)
        throw EScriptValueError(u"Division by zero"_s);
    // The remainder by -1 is 0 for every integer, and computing it for the smallest one would be
    // undefined.
    if (y == -1)
        return TLumScriptValue(qint64(0));
    // The sign follows the dividend: -7 by 2 leaves -1, which matches the truncating division
    // above.
    return TLumScriptValue(x % y);
}

TLumScriptValue ScriptPower(const TLumScriptValue &a, const TLumScriptValue &b)
{
    // Computed in doubles even for integers, so 2 to the power 3 is the Double 8. A negative base
    // with a fractional exponent gives NaN, not an error.
    return TLumScriptValue(std::pow(Numeric(a).ToDouble(), Numeric(b).ToDouble()));
}

TLumScriptValue ScriptNegate(const TLumScriptValue &a)
{
    const TLumScriptValue x = Numeric(a);
    if (x.Kind() == TLumScriptValue::TKind::Integer) {
        qint64 r;
        // Only the smallest 64-bit integer overflows here; it drops to the last line and is
        // negated as a double.
        if (!__builtin_sub_overflow(qint64(0), x.ToInteger(), &r))
            return TLumScriptValue(r);
    }
    if (x.Kind() == TLumScriptValue::TKind::Date)
        return TLumScriptValue::Date(-x.ToDouble());
    return TLumScriptValue(-x.ToDouble());
}

TLumScriptValue ScriptAnd(const TLumScriptValue &a, const TLumScriptValue &b)
{
    if (a.Kind() == TLumScriptValue::TKind::Boolean && b.Kind() == TLumScriptValue::TKind::Boolean)
        return TLumScriptValue(a.ToBoolean() && b.ToBoolean());
    // With any other mix the bits count, not the truth: True And 6 is 1 & 6 = 0, though both sides
    // are true on their own.
    return TLumScriptValue(BitOperand(a) & BitOperand(b));
}

TLumScriptValue ScriptOr(const TLumScriptValue &a, const TLumScriptValue &b)
{
    if (a.Kind() == TLumScriptValue::TKind::Boolean && b.Kind() == TLumScriptValue::TKind::Boolean)
        return TLumScriptValue(a.ToBoolean() || b.ToBoolean());
    // True Or 6 is 1 | 6 = 7, an Integer and not a Boolean.
    return TLumScriptValue(BitOperand(a) | BitOperand(b));
}

TLumScriptValue ScriptXor(const TLumScriptValue &a, const TLumScriptValue &b)
{
    if (a.Kind() == TLumScriptValue::TKind::Boolean && b.Kind() == TLumScriptValue::TKind::Boolean)
        return TLumScriptValue(a.ToBoolean() != b.ToBoolean());
    return TLumScriptValue(BitOperand(a) ^ BitOperand(b));
}

TLumScriptValue ScriptNot(const TLumScriptValue &a)
{
    if (a.Kind() == TLumScriptValue::TKind::Boolean)
        return TLumScriptValue(!a.ToBoolean());
    // On integers every bit is flipped: Not 0 is -1, but Not 1 is -2, which still converts to
    // true.
    return TLumScriptValue(~BitOperand(a));
}

TLumScriptValue ScriptShiftLeft(const TLumScriptValue &a, const TLumScriptValue &b)
{
    // Shifted as unsigned so that bits may move into the sign position. The mask keeps the count
    // within 0 to 63, since a shift by 64 or more is undefined: 64 acts as 0 and -1 as 63.
    const quint64 x = static_cast<quint64>(BitOperand(a));
    return TLumScriptValue(static_cast<qint64>(x << (BitOperand(b) & 63)));
}

TLumScriptValue ScriptShiftRight(const TLumScriptValue &a, const TLumScriptValue &b)
{
    // Unsigned makes zeros enter from the left, so -1 shifted right by 1 is 9223372036854775807
    // and not -1.
    const quint64 x = static_cast<quint64>(BitOperand(a));
    return TLumScriptValue(static_cast<qint64>(x >> (BitOperand(b) & 63)));
}

std::partial_ordering ScriptCompare(const TLumScriptValue &a, const TLumScriptValue &b)
{
    if (a.IsArray() || b.IsArray())
        throw EScriptValueError(u"Arrays cannot be compared"_s);
    if (a.IsString() && b.IsString())
        return a.Text().compare(b.Text()) <=> 0;
    if (a.IsString() || b.IsString()) {
        const TLumScriptValue &text = a.IsString() ? a : b;
        const TLumScriptValue &other = a.IsString() ? b : a;
        TLumScriptValue n;
        // The recursion compares two numbers and so ends there. Both calls keep a on the left,
        // otherwise less and greater would swap. "10" against 9 is greater, as numbers.
        if (other.IsNumeric() && ScriptTextToNumber(text.Text(), n))
            return a.IsString() ? ScriptCompare(n, other) : ScriptCompare(other, n);
        // Reached when the text is no number or the other side is Empty; True against "True" is
        // equal here.
        return a.ToString().compare(b.ToString()) <=> 0;
    }
    // Kept in integers because neighbouring values beyond 2^53 could look equal as doubles.
    if (IsIntegral(a) && IsIntegral(b))
        return a.ToInteger() <=> b.ToInteger();
    // A NaN on either side makes the result unordered, which is why the function returns a partial
    // ordering.
    return a.ToDouble() <=> b.ToDouble();
}

// On failure number is left untouched, so callers must look at the result first.
bool ScriptTextToNumber(const QString &text, TLumScriptValue &number)
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        return false;
    bool ok = false;
    int hexStart = 0;
    if (t.startsWith(u'$'))
        hexStart = 1;
    else if (t.startsWith(u"&h"_s, Qt::CaseInsensitive) || t.startsWith(u"0x"_s, Qt::CaseInsensitive))
        hexStart = 2;
    if (hexStart > 0) {
        // Read as unsigned so that all 64 bits can be written: sixteen F digits give -1. A larger
        // value fails.
        const quint64 v = QStringView(t).mid(hexStart).toULongLong(&ok, 16);
        if (ok)
            number = TLumScriptValue(static_cast<qint64>(v));
        return ok;
    }
    // Integers are tried first to keep them exact. A text of digits too long for 64 bits fails
    // here and goes on as a double.
    const qint64 i = t.toLongLong(&ok);
    if (ok) {
        number = TLumScriptValue(i);
        return true;
    }
    // Only plain decimal forms: no "inf" or "nan" from a subject line.
    for (QChar c : t) {
        if (!(c.isDigit() || c == u'.' || c == u'-' || c == u'+' || c == u'e' || c == u'E'))
            return false;
    }
    const double d = t.toDouble(&ok);
    if (ok)
        number = TLumScriptValue(d);
    return ok;
}

QString ScriptFloatToString(double value)
{
    if (!std::isfinite(value))
        return QString::number(value);
    // Whole values below 1e15 are exact and fit the cast, so 100000.0 prints as "100000". Larger
    // ones go to the general format below.
    if (value == std::trunc(value) && std::fabs(value) < 1e15)
        return QString::number(static_cast<qint64>(value));
    // Fifteen digits hide binary rounding noise: 0.1 + 0.2 prints as "0.3".
    return QString::number(value, 'G', 15);
}

QString ScriptFloatToPascalString(double value, int precision)
{
    if (std::isnan(value))
        return u"Nan"_s;
    if (std::isinf(value))
        return value > 0 ? u"+Inf"_s : u"-Inf"_s;
    if (value == 0)
        return u"0"_s;
    // d.ddde[+-]x, rounded to the precision, gives the digits and the power of ten they stand at.
    const QString scientific = QString::number(std::fabs(value), 'e', precision - 1);
    // The exponent is read from the already rounded text, so a value that rounds up to the next
    // power of ten is placed correctly. 1234.5 gives exponent 3 and, after the trimming below, the
    // digits "12345".
    const qsizetype e = scientific.indexOf(u'e');
    const int exponent = QStringView(scientific).mid(e + 1).toInt();
    QString digits = scientific.left(e).remove(u'.');
    while (digits.size() > 1 && digits.endsWith(u'0'))
        digits.chop(1);
    QString text;
    // At the default precision 1E20 has exponent 20 and 1.5E-6 has -6, so both are written with an
    // exponent.
    if (exponent >= precision || exponent < -5) {
        text = digits.left(1);
        if (digits.size() > 1)
            text += u'.' + digits.mid(1);
        text += u'E' + QString::number(exponent);
    } else if (exponent < 0) {
        // For 0.00001 the exponent is -5, so four zeros go between the point and the digit.
        text = u"0."_s + QString(-exponent - 1, u'0') + digits;
    } else if (digits.size() <= exponent + 1) {
        // For 1200 the digits are "12" and the exponent 3, so two zeros are appended.
        text = digits + QString(exponent + 1 - digits.size(), u'0');
    } else {
        text = digits.left(exponent + 1) + u'.' + digits.mid(exponent + 1);
    }
    // The digits came from the absolute value, so the sign is put back here.
    return value < 0 ? u'-' + text : text;
}

} // namespace Lum
