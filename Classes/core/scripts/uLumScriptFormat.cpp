// Pascal's Format, as Free Pascal's SysUtils writes each type: d u x integers (the precision is the
// least number of digits), e f g n m numbers (the precision is the number of decimals for f n m,
// of significant digits for e g), s text (the precision cuts it). Width pads with blanks on the
// left, or on the right after "-"; "*" takes a width or precision from the arguments and "n:"
// picks the argument. Numbers use "." and "," whatever the machine's locale, and money is written
// with a trailing "$", as Free Pascal does without a locale.

#include "uLumScriptBuiltins_p.h"

#include <algorithm>
#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace Lum::ScriptBuiltins {

namespace {

// Free Pascal's defaults: two decimals for f n m, seventeen significant digits for e g (the
// digits of a double), at most eighteen decimals.
constexpr int kDefaultDecimals = 2;
constexpr int kMaxSignificant = 17;
constexpr int kMaxDecimals = 18;

// One %... of the format, as far as it has been read.
struct TSpec
{
    qsizetype start = 0;
    bool left = false;
    qint64 width = -1;
    qint64 precision = -1;
};

class TFormatter
{
public:
    TFormatter(const QString &format, const TLumScriptValue::TArray &args)
        : m_format(format)
        , m_args(args)
    {}

    QString Run()
    {
        QString out;
        qsizetype i = 0;
        while (i < m_format.size()) {
            const qsizetype percent = m_format.indexOf(u'%', i);
            if (percent < 0) {
                out += QStringView(m_format).mid(i);
                break;
            }
            out += QStringView(m_format).mid(i, percent - i);
            i = percent + 1;
            if (i < m_format.size() && m_format[i] == u'%') {
                out += u'%';
                ++i;
                continue;
            }
            out += Specifier(percent, i);
            CheckLength(out.size());
        }
        return out;
    }

private:
    [[noreturn]] void Fail(const TSpec &spec, qsizetype end, const QString &text) const
    {
        throw EScriptValueError(u"Format \"%1\": %2"_s.arg(m_format.mid(spec.start, end - spec.start), text));
    }

    // Digits or "*" at `i`; -1 when there are none.
    qint64 Number(const TSpec &spec, qsizetype &i)
    {
        if (i < m_format.size() && m_format[i] == u'*') {
            ++i;
            return Argument(spec, i).ToInteger();
        }
        qint64 n = -1;
        while (i < m_format.size() && m_format[i].isDigit()) {
            n = std::min<qint64>(std::max<qint64>(n, 0) * 10 + m_format[i].digitValue(),
                                 kMaxScriptTextLength + 1);
            ++i;
        }
        return n;
    }

    const TLumScriptValue &Argument(const TSpec &spec, qsizetype end)
    {
        if (m_next >= static_cast<qint64>(m_args.size()))
            Fail(spec, end, u"there is no argument %1"_s.arg(m_next));
        return m_args[static_cast<std::size_t>(m_next++)];
    }

    // Reads one specifier, `i` just after its "%", and gives its text.
    QString Specifier(qsizetype start, qsizetype &i)
    {
        TSpec spec;
        spec.start = start;
        qint64 n = Number(spec, i);
        if (n >= 0 && i < m_format.size() && m_format[i] == u':') {
            m_next = n;
            ++i;
            n = -1;
        }
        if (n < 0 && i < m_format.size() && m_format[i] == u'-') {
            spec.left = true;
            ++i;
        }
        spec.width = n >= 0 ? n : Number(spec, i);
        if (i < m_format.size() && m_format[i] == u'.') {
            ++i;
            spec.precision = Number(spec, i);
            if (spec.precision < 0)
                Fail(spec, i, u"a precision is expected after \".\""_s);
        }
        if (i >= m_format.size())
            Fail(spec, i, u"the type is missing"_s);
        const QChar type = m_format[i++].toLower();
        QString text;
        if (QStringView(u"dux").contains(type))
            text = Integer(spec, i, type);
        else if (QStringView(u"efgnm").contains(type))
            text = Float(spec, i, type);
        else if (type == u's')
            text = Text(spec, i);
        else
            Fail(spec, i, u"\"%1\" is not a type"_s.arg(m_format[i - 1]));
        // A width from "*" below zero is no width.
        if (spec.width > text.size()) {
            CheckLength(spec.width);
            const QString blanks(static_cast<qsizetype>(spec.width) - text.size(), u' ');
            text = spec.left ? text + blanks : blanks + text;
        }
        return text;
    }

    QString Integer(const TSpec &spec, qsizetype end, QChar type)
    {
        const TLumScriptValue &v = Argument(spec, end);
        if (v.Kind() == TLumScriptValue::TKind::Double || v.Kind() == TLumScriptValue::TKind::Date
            || v.IsArray())
            Fail(spec, end, u"the argument is not an integer"_s);
        const qint64 n = v.ToInteger();
        // A value that fits an Integer is one, as Free Pascal passes it: -1 is FFFFFFFF.
        const bool narrow
            = n >= std::numeric_limits<qint32>::min() && n <= std::numeric_limits<qint32>::max();
        QString digits;
        bool negative = false;
        if (type == u'd') {
            negative = n < 0;
            digits = QString::number(negative ? 0 - static_cast<quint64>(n) : static_cast<quint64>(n));
        } else {
            const quint64 bits = narrow ? static_cast<quint32>(n) : static_cast<quint64>(n);
            digits = type == u'x' ? QString::number(bits, 16).toUpper() : QString::number(bits);
        }
        if (spec.precision > digits.size()) {
            CheckLength(spec.precision);
            digits.prepend(QString(static_cast<qsizetype>(spec.precision) - digits.size(), u'0'));
        }
        return negative ? u'-' + digits : digits;
    }

    QString Float(const TSpec &spec, qsizetype end, QChar type)
    {
        const double value = Argument(spec, end).ToDouble();
        if (!std::isfinite(value))
            return ScriptFloatToPascalString(value);
        if (type == u'g' || type == u'e') {
            const int digits = static_cast<int>(std::clamp<qint64>(
                spec.precision < 0 ? kMaxSignificant : spec.precision, 2, kMaxSignificant));
            if (type == u'g')
                return ScriptFloatToPascalString(value, digits);
            // d.ddddE+ddd: the sign always, at least three digits of exponent.
            const QString scientific = QString::number(value, 'e', digits - 1);
            const qsizetype e = scientific.indexOf(u'e');
            const int exponent = QStringView(scientific).mid(e + 1).toInt();
            return scientific.left(e) + (exponent < 0 ? u"E-"_s : u"E+"_s)
                + QString::number(std::abs(exponent)).rightJustified(3, u'0');
        }
        const int decimals = static_cast<int>(
            spec.precision < 0 ? kDefaultDecimals : std::min<qint64>(spec.precision, kMaxDecimals));
        QString text = QString::number(std::fabs(value), 'f', decimals);
        if (type != u'f') {
            const qsizetype point = text.indexOf(u'.');
            text = Thousands(point < 0 ? text : text.left(point)) + (point < 0 ? QString() : text.mid(point));
        }
        // "-0.00" is never written.
        const bool negative = value < 0
            && std::any_of(text.cbegin(), text.cend(), [](QChar c) { return c >= u'1' && c <= u'9'; });
        if (negative)
            text.prepend(u'-');
        if (type == u'm')
            text += u'$';
        return text;
    }

    QString Text(const TSpec &spec, qsizetype end)
    {
        const TLumScriptValue &v = Argument(spec, end);
        QString text = v.Kind() == TLumScriptValue::TKind::Double ? ScriptFloatToPascalString(v.ToDouble())
                                                                  : v.ToString();
        if (spec.precision >= 0 && spec.precision < text.size())
            text.truncate(static_cast<qsizetype>(spec.precision));
        return text;
    }

    const QString &m_format;
    const TLumScriptValue::TArray &m_args;
    // The argument the next specifier without an index takes.
    qint64 m_next = 0;
};

} // namespace

QString FormatText(const QString &format, const TLumScriptValue::TArray &args)
{
    return TFormatter(format, args).Run();
}

} // namespace Lum::ScriptBuiltins
