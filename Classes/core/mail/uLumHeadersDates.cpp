// The date half of uLumHeaders: RFC 822 dates, TLumDate and the Received trail.

#include "LumTimeZone.h"
#include "uLumErrors.h"
#include "uLumHeaders.h"

#include <QHash>

#include <algorithm>
#include <cstdlib>
#include <optional>

using namespace Qt::StringLiterals;

namespace Lum {

namespace {

constexpr qint64 MSecsPerMinute = 60000;
constexpr qint64 MSecsPerDay = 86400000;

const QStringView MonthNames[12]
    = {u"Jan", u"Feb", u"Mar", u"Apr", u"May", u"Jun", u"Jul", u"Aug", u"Sep", u"Oct", u"Nov", u"Dec"};
const QStringView DayNames[7] = {u"Sun", u"Mon", u"Tue", u"Wed", u"Thu", u"Fri", u"Sat"};

// Zone names and their offsets east of UTC in minutes: RFC 822's own names, plus those that
// common senders still write. Single military letters are ambiguous in practice (RFC 2822
// section 4.3) and not read, except "Z".
const QHash<QString, int> &ZoneNames()
{
    static const QHash<QString, int> zones = {
        {u"UT"_s, 0},     {u"UTC"_s, 0},    {u"GMT"_s, 0},     {u"Z"_s, 0},       {u"EST"_s, -300},
        {u"EDT"_s, -240}, {u"CST"_s, -360}, {u"CDT"_s, -300},  {u"MST"_s, -420},  {u"MDT"_s, -360},
        {u"PST"_s, -480}, {u"PDT"_s, -420}, {u"AKST"_s, -540}, {u"AKDT"_s, -480}, {u"HST"_s, -600},
        {u"AST"_s, -240}, {u"ADT"_s, -180}, {u"NST"_s, -210},  {u"NDT"_s, -150},  {u"WET"_s, 0},
        {u"WEST"_s, 60},  {u"BST"_s, 60},   {u"IST"_s, 60},    {u"CET"_s, 60},    {u"CEST"_s, 120},
        {u"MET"_s, 60},   {u"MEST"_s, 120}, {u"MEZ"_s, 60},    {u"MESZ"_s, 120},  {u"EET"_s, 120},
        {u"EEST"_s, 180}, {u"MSK"_s, 180},  {u"JST"_s, 540},   {u"KST"_s, 540},   {u"HKT"_s, 480},
        {u"SGT"_s, 480},  {u"AWST"_s, 480}, {u"ACST"_s, 570},  {u"ACDT"_s, 630},  {u"AEST"_s, 600},
        {u"AEDT"_s, 660}, {u"NZST"_s, 720}, {u"NZDT"_s, 780},
    };
    return zones;
}

bool AllDigits(QStringView s)
{
    if (s.isEmpty())
        return false;
    for (const QChar c : s) {
        if (c < u'0' || c > u'9')
            return false;
    }
    return true;
}

std::optional<int> ZoneOffset(const QString &token)
{
    if (token.size() == 5 && (token[0] == u'+' || token[0] == u'-') && AllDigits(QStringView(token).mid(1))) {
        const int hours = QStringView(token).mid(1, 2).toInt();
        const int minutes = QStringView(token).mid(3, 2).toInt();
        const int offset = hours * 60 + minutes;
        return token[0] == u'-' ? -offset : offset;
    }
    const auto it = ZoneNames().constFind(token);
    if (it != ZoneNames().cend())
        return it.value();
    return std::nullopt;
}

int MonthNumber(const QString &token)
{
    static const QStringView Full[12]
        = {u"JANUARY", u"FEBRUARY", u"MARCH",     u"APRIL",   u"MAY",      u"JUNE",
           u"JULY",    u"AUGUST",   u"SEPTEMBER", u"OCTOBER", u"NOVEMBER", u"DECEMBER"};
    if (token.size() < 3)
        return 0;
    for (int m = 0; m < 12; ++m) {
        if (Full[m].startsWith(token))
            return m + 1;
    }
    return 0;
}

// "hh:nn" or "hh:nn:ss" (RFC 5322 section 3.3 makes the seconds optional; a fraction of the
// second is ignored) as milliseconds of the day.
std::optional<qint64> TimeOfDay(const QString &token)
{
    const QStringList parts = token.split(u':');
    if (parts.size() != 2 && parts.size() != 3)
        return std::nullopt;
    const QString seconds = parts.size() == 3 ? parts[2].section(u'.', 0, 0) : u"0"_s;
    if (!AllDigits(parts[0]) || !AllDigits(parts[1]) || !AllDigits(seconds))
        return std::nullopt;
    const int h = parts[0].toInt(), m = parts[1].toInt(), s = seconds.toInt();
    if (h > 23 || m > 59 || s > 60)
        return std::nullopt;
    return ((h * 60 + m) * 60 + std::min(s, 59)) * qint64(1000);
}

// The text with every comment (nested, with quoted pairs) and every white space or control
// character turned into one blank: RFC 5322 allows comments between all parts of a date.
QString WithoutComments(const QString &text)
{
    QString out;
    out.reserve(text.size());
    int depth = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (depth > 0 && c == u'\\') {
            ++i;
        } else if (c == u'(') {
            if (depth++ == 0)
                out += u' ';
        } else if (depth > 0 && c == u')') {
            --depth;
        } else if (depth == 0) {
            out += c.unicode() <= 32 ? QChar(u' ') : c;
        }
    }
    return out;
}

// RFC 5322 two- and three-digit years (section 4.3): 00 to 49 are 2000 to 2049, 50 to 99 and
// three digits count from 1900.
int FullYear(const QString &digits, int value)
{
    if (digits.size() <= 2)
        return value < 50 ? value + 2000 : value + 1900;
    if (digits.size() == 3)
        return value + 1900;
    return value;
}

// The UTC moment of an RFC 822 date text in milliseconds since 1970, or nothing for an empty
// text and one that gives no valid date.
std::optional<qint64> ReadRfcDateUtc(const QString &text)
{
    if (text.isEmpty())
        return std::nullopt;
    // The day-of-week comma needs no blank after it ("Fri,4 May"), and the obsolete syntax lets
    // comments and blanks stand around the ":" of the time.
    static const QRegularExpression blanksAroundColon(u" *: *"_s);
    QString v = WithoutComments(text);
    v.replace(u',', u' ');
    v.replace(blanksAroundColon, u":"_s);
    // A "-" after a blank is the sign of a zone offset; any other "-" separates date parts.
    v.replace(u" -"_s, u" \x01"_s);
    v.replace(u'-', u' ');
    v.replace(u" \x01"_s, u" -"_s);

    int day = 0, month = 0, year = 0, zone = 0;
    bool hasYear = false;
    qint64 time = 0;
    const QStringList tokens = v.split(u' ', Qt::SkipEmptyParts);
    for (const QString &token : tokens) {
        const QString s = token.toUpper();
        if (const auto z = ZoneOffset(s)) {
            zone = *z;
            continue;
        }
        if (AllDigits(s) && s.size() <= 9) {
            const int x = s.toInt();
            if (x > 0 && x < 32 && day == 0) {
                day = x;
                continue;
            }
            if (!hasYear && (month > 0 || x > 12)) {
                year = FullYear(s, x);
                hasYear = true;
                continue;
            }
        }
        if (s.contains(u':')) {
            if (const auto t = TimeOfDay(s))
                time = *t;
            continue;
        }
        if (s == u"DST") {
            zone += 60;
            continue;
        }
        const int m = MonthNumber(s);
        if (m > 0 && month == 0)
            month = m;
    }
    if (!hasYear)
        year = 1980;
    month = std::clamp(month, 1, 12);
    if (year > 9999)
        return std::nullopt;
    const QDate first(year, month, 1);
    day = std::clamp(day, 1, first.daysInMonth());
    const QDate date(year, month, day);
    if (!date.isValid())
        return std::nullopt;
    return (date.toJulianDay() - QDate(1970, 1, 1).toJulianDay()) * MSecsPerDay + time
        - zone * MSecsPerMinute;
}

TDateTime FromUtcMSecs(qint64 msecs)
{
    return QDateTimeToDateTime(QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC));
}

QString TwoDigits(int n)
{
    return u"%1"_s.arg(n, 2, 10, QChar(u'0'));
}

} // namespace

TDateTime DecodeRfcDateTimeGmt(const QString &text)
{
    const auto utc = ReadRfcDateUtc(text);
    return utc ? FromUtcMSecs(*utc) : 0;
}

TDateTime DecodeRfcDateTime(const QString &text)
{
    const TDateTime gmt = DecodeRfcDateTimeGmt(text);
    return gmt == 0 ? 0 : GmtDateTimeToLocalDateTime(gmt);
}

QString DateTimeToRfc822(TDateTime localDate)
{
    const QDateTime dt = DateTimeToQDateTime(localDate);
    if (!dt.isValid())
        return {};
    const QDate date = dt.date();
    const QTime time = dt.time();
    const int east = -LumPlatform::CurrentTimeZoneBias().value_or(0);
    const int offset = std::abs(east);
    return DayNames[date.dayOfWeek() % 7] % u", " % QString::number(date.day()) % u' '
        % MonthNames[date.month() - 1] % u' ' % u"%1"_s.arg(date.year(), 4, 10, QChar(u'0')) % u' '
        % TwoDigits(time.hour()) % u':' % TwoDigits(time.minute()) % u':' % TwoDigits(time.second()) % u' '
        % (east >= 0 ? u'+' : u'-') % TwoDigits(offset / 60) % TwoDigits(offset % 60);
}

// ---- TLumDate

void TLumDate::DefineProperties(TLumPropertyList &props)
{
    m_localSaved = LocalDate();
    props.DateTime(u"GmtDate"_s, GmtDate);
    // Read into a value nobody uses: a local time converted with the reader's own zone would
    // move the moment between machines (and the unique id with it).
    props.DateTime(u"LocalDate"_s, m_localSaved);
}

TDateTime TLumDate::LocalDate() const
{
    return GmtDate == 0 ? 0 : GmtDateTimeToLocalDateTime(GmtDate);
}

void TLumDate::SetLocalDate(TDateTime value)
{
    GmtDate = value == 0 ? 0 : LocalDateTimeToGmtDateTime(value);
}

QString TLumDate::RfcGmtDateTime() const
{
    return DateTimeToRfc822(LocalDate());
}

void TLumDate::SetRfcGmtDateTime(const QString &text)
{
    GmtDate = DecodeRfcDateTimeGmt(text);
}

// ---- Received lines

namespace {

const QString IpPattern = u"\\b(?:[0-9]{1,3}\\.){3}[0-9]{1,3}\\b"_s;
const QString BracketedIpPattern = u"\\[\\b(?:[0-9]{1,3}\\.){3}[0-9]{1,3}\\b\\]"_s;

const QRegularExpression &HostRe()
{
    static const QRegularExpression re(u"\\b([a-z0-9]+(-[a-z0-9]+)*\\.)+[a-z]{2,}\\b"_s,
                                       QRegularExpression::CaseInsensitiveOption);
    return re;
}

const QRegularExpression &IpRe()
{
    static const QRegularExpression re(IpPattern);
    return re;
}

QString FirstMatch(const QRegularExpression &re, const QString &text)
{
    return re.match(text).captured(0);
}

// The text between the first "from" and the first "by" after it (both case-sensitive), trimmed.
QString BetweenFromAndBy(const QString &text)
{
    const qsizetype from = text.indexOf(u"from");
    const qsizetype start = from < 0 ? 0 : from + 4;
    qsizetype by = text.indexOf(u"by", start);
    if (by < 0)
        by = text.size();
    return text.mid(start, by - start).trimmed();
}

// The GMT moment of a date text when it reads as a local time after 1899-12-30, else 0.
TDateTime PositiveDate(const QString &text)
{
    const TDateTime gmt = DecodeRfcDateTimeGmt(text);
    if (gmt == 0)
        return 0;
    const int bias = LumPlatform::CurrentTimeZoneBias().value_or(0);
    return gmt - bias / 1440.0 > 0 ? gmt : 0;
}

} // namespace

TLumEmailReceived::TLumEmailReceived(const QString &line)
{
    m_line = line;
    m_line.replace(u'\t', u' ');
    const QString text = m_line.trimmed();

    static const QRegularExpression fromBy(u"^from.+by"_s, QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression fromIp(u"^from.+"_s + BracketedIpPattern.chopped(2),
                                           QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression helo(u"\\(helo=.+\\)"_s, QRegularExpression::CaseInsensitiveOption);

    const QRegularExpressionMatch hop = fromBy.match(text);
    if (hop.hasMatch()) {
        QString s = hop.captured(0);
        m_fromIP = FirstMatch(IpRe(), s);
        const QRegularExpressionMatch h = helo.match(s);
        if (h.hasMatch()) {
            const QString t = h.captured(0);
            const qsizetype start = t.indexOf(u"helo=", 0, Qt::CaseInsensitive) + 5;
            const qsizetype end = t.indexOf(u')', start);
            m_from = t.mid(start, end - start).trimmed();
        } else {
            m_from = FirstMatch(HostRe(), s);
        }
        if (m_from.isEmpty()) {
            if (m_fromIP.isEmpty()) {
                m_from = BetweenFromAndBy(text);
            } else {
                static const QRegularExpression bracketed(BracketedIpPattern);
                const QRegularExpressionMatch b = bracketed.match(s);
                if (b.hasMatch()) {
                    s.remove(b.capturedStart(), b.capturedLength());
                    const qsizetype empty = s.indexOf(u"()");
                    if (empty >= 0)
                        s.remove(empty, 2);
                    m_from = BetweenFromAndBy(s);
                }
            }
        }
        const qsizetype by = text.indexOf(u"by");
        if (by >= 0)
            m_by = FirstMatch(HostRe(), text.mid(by + 2)).trimmed();
    } else {
        const QRegularExpressionMatch m = fromIp.match(text);
        if (m.hasMatch())
            m_fromIP = FirstMatch(IpRe(), m.captured(0));
    }

    const qsizetype semicolon = text.indexOf(u';');
    TDateTime date = PositiveDate((semicolon < 0 ? text : text.mid(semicolon + 1)).trimmed());
    if (date == 0) {
        static const QRegularExpression dated(
            u"(Sun|Mon|Tue|Wed|Thu|Fri|Sat), [0-9]{1,2} (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
            u"[0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2} [-+][0-9]{4}"_s,
            QRegularExpression::CaseInsensitiveOption);
        const QRegularExpressionMatch d = dated.match(text);
        if (d.hasMatch())
            date = PositiveDate(d.captured(0));
    }
    m_date.GmtDate = date;
}

const TLumEmailReceived &TLumEmailReceivedList::Items(int index) const
{
    if (index < 0 || index >= Count())
        throw EAssertionFailed(u"Classes\\uLumHeaders"_s, __LINE__);
    return *m_items[static_cast<std::size_t>(index)];
}

} // namespace Lum
