#include "uLumSubsDates.h"

#include "LumClock.h"
#include "LumTimeZone.h"
#include "uLumErrors.h"

#include <QLocale>
#include <QRegularExpression>

#include <cmath>
#include <cstdlib>
#include <optional>

using namespace Qt::StringLiterals;

namespace Lum {

namespace {

constexpr qint64 MSecsPerDay = 86400000;
constexpr qint64 UnixDateDelta = 25569; // days from 1899-12-30 to 1970-01-01
constexpr qint64 UnixJulianDay = 2440588; // Julian day of 1970-01-01
// Milliseconds from 1601-01-01 (file times) to 1970-01-01.
constexpr qint64 FileTimeUnixDeltaMSecs = 11644473600000;

const QStringView MonthNames[12]
    = {u"Jan", u"Feb", u"Mar", u"Apr", u"May", u"Jun", u"Jul", u"Aug", u"Sep", u"Oct", u"Nov", u"Dec"};
const QStringView DayNames[7] = {u"Sun", u"Mon", u"Tue", u"Wed", u"Thu", u"Fri", u"Sat"};

// The range of years 1 to 9999, in milliseconds since 1970-01-01 UTC (last value excluded);
// constants, so that other units' static data may already convert dates.
constexpr qint64 FirstUnixMSecs = -719162 * MSecsPerDay; // 0001-01-01
constexpr qint64 EndUnixMSecs = 2932897 * MSecsPerDay; // 10000-01-01

bool InRange(qint64 msecs)
{
    return msecs >= FirstUnixMSecs && msecs < EndUnixMSecs;
}

// All arithmetic goes through whole milliseconds on a straight time line: adding fractions of
// days to the saved form drifts, and goes backwards before 1899-12-30 where the fraction
// counts forwards from a day counted backwards.
std::optional<qint64> ToUnixMSecs(TDateTime value)
{
    if (!std::isfinite(value) || std::fabs(value) > 3.0e6)
        return std::nullopt;
    const qint64 total = std::llround(std::fabs(value) * MSecsPerDay);
    qint64 days = total / MSecsPerDay;
    const qint64 timeOfDay = total % MSecsPerDay;
    if (value < 0)
        days = -days;
    const qint64 msecs = (days - UnixDateDelta) * MSecsPerDay + timeOfDay;
    if (!InRange(msecs))
        return std::nullopt;
    return msecs;
}

TDateTime FromUnixMSecs(qint64 msecs)
{
    if (!InRange(msecs))
        return 0;
    qint64 days = msecs / MSecsPerDay;
    qint64 timeOfDay = msecs % MSecsPerDay;
    if (timeOfDay < 0) {
        timeOfDay += MSecsPerDay;
        --days;
    }
    days += UnixDateDelta;
    // One division of an exact integer, so that the way back rounds to the same millisecond.
    if (days >= 0)
        return static_cast<double>(days * MSecsPerDay + timeOfDay) / MSecsPerDay;
    return -static_cast<double>(-days * MSecsPerDay + timeOfDay) / MSecsPerDay;
}

TDateTime Shift(TDateTime value, qint64 minutes)
{
    const auto msecs = ToUnixMSecs(value);
    if (!msecs)
        return 0;
    return FromUnixMSecs(*msecs + minutes * 60000);
}

QString Digits(int n, int width)
{
    return u"%1"_s.arg(n, width, 10, QChar(u'0'));
}

QString TwoDigits(int n)
{
    return Digits(n, 2);
}

QString ImapDate(const QDate &date)
{
    return TwoDigits(date.day()) % u'-' % MonthNames[date.month() - 1] % u'-' % Digits(date.year(), 4);
}

QString Clock(const QTime &time)
{
    return TwoDigits(time.hour()) % u':' % TwoDigits(time.minute()) % u':' % TwoDigits(time.second());
}

[[noreturn]] void ThrowBadIso8601(const QString &text)
{
    throw EConvertError(u"\"%1\" is not a valid ISO 8601 date and time"_s.arg(text));
}

} // namespace

QDateTime DateTimeToQDateTime(TDateTime value)
{
    const auto msecs = ToUnixMSecs(value);
    if (!msecs)
        return {};
    return QDateTime::fromMSecsSinceEpoch(*msecs, Qt::UTC);
}

TDateTime QDateTimeToDateTime(const QDateTime &value)
{
    if (!value.isValid())
        return 0;
    return FromUnixMSecs(value.toMSecsSinceEpoch());
}

TDateTime FileTimeToDateTime(quint64 fileTime)
{
    const auto bias = LumPlatform::CurrentTimeZoneBias();
    // File times with the top bit set are not valid times.
    if (!bias || fileTime >= (quint64(1) << 63))
        return 0;
    const qint64 local = static_cast<qint64>(fileTime) - qint64(*bias) * 60 * 10000000;
    if (local < 0)
        return 0;
    return FromUnixMSecs(local / 10000 - FileTimeUnixDeltaMSecs);
}

TDateTime GmtDateTimeToLocalDateTime(TDateTime value)
{
    const auto bias = LumPlatform::CurrentTimeZoneBias();
    return bias ? Shift(value, -*bias) : 0;
}

TDateTime LocalDateTimeToGmtDateTime(TDateTime value)
{
    const auto bias = LumPlatform::CurrentTimeZoneBias();
    return bias ? Shift(value, *bias) : 0;
}

QString DateTimeToAsctime(TDateTime value)
{
    const QDateTime dt = DateTimeToQDateTime(value);
    if (!dt.isValid())
        return {};
    const QDate date = dt.date();
    return DayNames[date.dayOfWeek() % 7] % u' ' % MonthNames[date.month() - 1] % u' ' % TwoDigits(date.day())
        % u' ' % Clock(dt.time()) % u' ' % Digits(date.year(), 4);
}

QString DateTimeToImapTime(TDateTime value)
{
    const QDateTime dt = DateTimeToQDateTime(value);
    if (!dt.isValid())
        return {};
    const int east = -LumPlatform::CurrentTimeZoneBias().value_or(0);
    const int offset = std::abs(east);
    return ImapDate(dt.date()) % u' ' % Clock(dt.time()) % u' ' % (east >= 0 ? u'+' : u'-')
        % TwoDigits(offset / 60) % TwoDigits(offset % 60);
}

QString DateTimeToImapDate(TDateTime value)
{
    const QDateTime dt = DateTimeToQDateTime(value);
    if (!dt.isValid())
        return {};
    return ImapDate(dt.date());
}

TDateTime DateTimeFromIso8601(const QString &text)
{
    static const QRegularExpression form(
        u"^([0-9]{4,})-([0-9]{2})-([0-9]{2})T([0-9]{2}):([0-9]{2}):([0-9]{2})(?:\\.([0-9]+))?"
        u"(Z|([+-])([0-9]{2}):([0-9]{2}))?$"_s);
    // The schema collapses white space around the value.
    const auto m = form.match(text.trimmed());
    if (!m.hasMatch())
        ThrowBadIso8601(text);
    const int year = m.capturedView(1).size() > 4 ? 0 : m.capturedView(1).toInt();
    const int hour = m.capturedView(4).toInt();
    const int minute = m.capturedView(5).toInt();
    const int second = m.capturedView(6).toInt();
    const QDate date(year, m.capturedView(2).toInt(), m.capturedView(3).toInt());
    if (year < 1 || !date.isValid() || hour > 24 || minute > 59 || second > 59)
        ThrowBadIso8601(text);

    // Round the fraction on its fourth digit; a carry into the next second is fine on the time line.
    const QStringView fraction = m.capturedView(7);
    qint64 msecs = 0;
    for (qsizetype i = 0; i < 3; ++i)
        msecs = msecs * 10 + (i < fraction.size() ? fraction[i].unicode() - u'0' : 0);
    if (fraction.size() > 3 && fraction[3] >= u'5')
        ++msecs;
    // 24:00:00 is the end of the day, and nothing may follow it.
    if (hour == 24 && (minute != 0 || second != 0 || fraction.count(u'0') != fraction.size()))
        ThrowBadIso8601(text);

    qint64 offsetMinutes = 0;
    if (!m.capturedView(9).isEmpty()) {
        const int offsetHours = m.capturedView(10).toInt();
        const int offsetRest = m.capturedView(11).toInt();
        if (offsetRest > 59 || offsetHours > 14 || (offsetHours == 14 && offsetRest != 0))
            ThrowBadIso8601(text);
        offsetMinutes = (offsetHours * 60 + offsetRest) * (m.capturedView(9) == u"-" ? -1 : 1);
    }

    const qint64 utc = (date.toJulianDay() - UnixJulianDay) * MSecsPerDay
        + ((hour * 60 + minute - offsetMinutes) * 60 + second) * 1000 + msecs;
    if (!InRange(utc))
        ThrowBadIso8601(text);
    return FromUnixMSecs(utc);
}

QString DateTimeToIso8601(TDateTime value)
{
    const QDateTime dt = DateTimeToQDateTime(value);
    if (!dt.isValid())
        return {};
    const QDate date = dt.date();
    return Digits(date.year(), 4) % u'-' % TwoDigits(date.month()) % u'-' % TwoDigits(date.day()) % u'T'
        % Clock(dt.time()) % u'.' % Digits(dt.time().msec(), 3) % u'Z';
}

TDateTime NowGmt()
{
    return QDateTimeToDateTime(LumPlatform::CurrentDateTimeUtc());
}

TDateTime NowLocal()
{
    return GmtDateTimeToLocalDateTime(NowGmt());
}

TDateTime TodayLocal()
{
    // Whole days only: for dates after 1899-12-30 the day is the integer part.
    return std::floor(NowLocal());
}

QString DateTimeToStr(TDateTime value)
{
    const QDateTime dt = DateTimeToQDateTime(value);
    if (!dt.isValid())
        return QString();
    const QLocale locale;
    QString text = locale.toString(dt.date(), QLocale::ShortFormat);
    if (dt.time() == QTime(0, 0))
        return text;
    // The long form of some locales ends in a zone ("t"), which a wall-clock value does not have.
    const QString format = locale.timeFormat(QLocale::LongFormat);
    QString timeFormat;
    bool quoted = false;
    for (const QChar c : format) {
        if (c == u'\'')
            quoted = !quoted;
        if (!quoted && c == u't')
            continue;
        timeFormat += c;
    }
    return text + u' ' + locale.toString(dt.time(), timeFormat.trimmed());
}

} // namespace Lum
