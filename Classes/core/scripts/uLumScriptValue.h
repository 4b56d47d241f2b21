#pragma once

// The one value type of Basic and Pascal scripts: empty, Boolean, 64-bit integer, double,
// date-time (TDateTime days), text or array. Conversions between kinds follow the variant rules
// users of both dialects expect ("12" + 1 is 13, a Boolean prints as "True"); a conversion that
// cannot be made raises EScriptValueError, which the runner turns into a script error with the
// line and column of the statement.

#include "uLumErrors.h"
#include "uLumSubsDates.h"

#include <QString>
#include <QVariant>

#include <compare>
#include <memory>
#include <vector>

namespace Lum {

// A value that does not convert to the kind an operation needs. Carries no position: the runner
// adds it.
class EScriptValueError : public ELumError
{
public:
    using ELumError::ELumError;
};

// Texts and arrays longer than this stop the script, so that a doubling loop cannot exhaust
// memory before the step budget ends it.
inline constexpr qsizetype kMaxScriptTextLength = 16 * 1024 * 1024;
inline constexpr qsizetype kMaxScriptArrayLength = 1024 * 1024;

class TLumScriptValue
{
public:
    enum class TKind : quint8 { Empty, Boolean, Integer, Double, Date, String, Array };
    using TArray = std::vector<TLumScriptValue>;

    TLumScriptValue() = default;
    TLumScriptValue(bool value) : m_kind(TKind::Boolean) { m_int = value ? 1 : 0; }
    TLumScriptValue(int value) : m_kind(TKind::Integer) { m_int = value; }
    TLumScriptValue(qint64 value) : m_kind(TKind::Integer) { m_int = value; }
    TLumScriptValue(double value) : m_kind(TKind::Double) { m_double = value; }
    TLumScriptValue(const QString &value) : m_kind(TKind::String), m_text(value) {}
    TLumScriptValue(QString &&value) : m_kind(TKind::String), m_text(std::move(value)) {}
    TLumScriptValue(const char16_t *value) : TLumScriptValue(QString::fromUtf16(value)) {}
    static TLumScriptValue Date(TDateTime value);
    // An array whose first item has the index `low`.
    static TLumScriptValue Array(TArray items, qint64 low = 0);
    // QDateTime becomes a date (of its UTC moment), the integer kinds an integer, QString text,
    // bool a Boolean, double a double; an unset QVariant is empty; other kinds their text.
    static TLumScriptValue FromVariant(const QVariant &value);

    TKind Kind() const { return m_kind; }
    bool IsEmpty() const { return m_kind == TKind::Empty; }
    bool IsString() const { return m_kind == TKind::String; }
    bool IsArray() const { return m_kind == TKind::Array; }
    // Integer, double, date or Boolean.
    bool IsNumeric() const;

    // The conversions raise EScriptValueError when the value has no such form.
    QString ToString() const;
    qint64 ToInteger() const;
    double ToDouble() const;
    bool ToBoolean() const;
    TDateTime ToDate() const;
    // Empty gives an unset QVariant, a date a QDateTime in UTC, an array a QVariantList.
    QVariant ToVariant() const;

    // The text of a string value without conversion (empty for other kinds).
    const QString &Text() const { return m_text; }
    // Items of an array; raises for other kinds. MutableItems detaches a shared array first.
    const TArray &Items() const;
    TArray &MutableItems();
    // The index of an array's first item; raises for other kinds.
    qint64 LowBound() const;

    // Both sides equal in kind and value (arrays item by item); for tests.
    bool SameAs(const TLumScriptValue &other) const;

private:
    TKind m_kind = TKind::Empty;
    // Booleans and integers in m_int, doubles and dates in m_double; an array's low bound in m_int.
    union {
        qint64 m_int = 0;
        double m_double;
    };
    QString m_text;
    // Copy on write: scripts see arrays as values.
    std::shared_ptr<TArray> m_array;
};

// ---- Operators, as both dialects evaluate them

TLumScriptValue ScriptAdd(const TLumScriptValue &a, const TLumScriptValue &b);
TLumScriptValue ScriptSubtract(const TLumScriptValue &a, const TLumScriptValue &b);
TLumScriptValue ScriptMultiply(const TLumScriptValue &a, const TLumScriptValue &b);
// Real division; by zero raises.
TLumScriptValue ScriptDivide(const TLumScriptValue &a, const TLumScriptValue &b);
// Integer division and remainder ("div", "mod", "\", "Mod"); by zero raises.
TLumScriptValue ScriptIntDivide(const TLumScriptValue &a, const TLumScriptValue &b);
TLumScriptValue ScriptModulo(const TLumScriptValue &a, const TLumScriptValue &b);
TLumScriptValue ScriptPower(const TLumScriptValue &a, const TLumScriptValue &b);
TLumScriptValue ScriptNegate(const TLumScriptValue &a);
// Logical on two Booleans, bitwise on integers.
TLumScriptValue ScriptAnd(const TLumScriptValue &a, const TLumScriptValue &b);
TLumScriptValue ScriptOr(const TLumScriptValue &a, const TLumScriptValue &b);
TLumScriptValue ScriptXor(const TLumScriptValue &a, const TLumScriptValue &b);
TLumScriptValue ScriptNot(const TLumScriptValue &a);
TLumScriptValue ScriptShiftLeft(const TLumScriptValue &a, const TLumScriptValue &b);
TLumScriptValue ScriptShiftRight(const TLumScriptValue &a, const TLumScriptValue &b);
// Two texts compare by code unit; a number and a text that reads as a number compare as numbers,
// any other mix by their texts; empty stands for 0 or "" as its partner needs.
std::partial_ordering ScriptCompare(const TLumScriptValue &a, const TLumScriptValue &b);

// The number a text denotes ("12", "-3.5", "1e3", "$FF", "&HFF"); false when it is none.
bool ScriptTextToNumber(const QString &text, TLumScriptValue &number);
// Shortest text of a double with up to 15 significant digits, "." as separator, as Basic writes
// it: "1E+20", "1E-05". The text of a double wherever a value becomes text.
QString ScriptFloatToString(double value);
// A double as Pascal's FloatToStr writes it, rounded to `precision` significant digits: "1E20",
// "0.00001", "1E-6": a power of ten from -5 up to below `precision` is written without exponent.
QString ScriptFloatToPascalString(double value, int precision = 15);

} // namespace Lum
