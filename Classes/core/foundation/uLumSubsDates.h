#pragma once

// Date-times as the engine keeps them, and the fixed date forms that mail formats and servers
// expect. Message dates are GMT inside; local time appears only where a routine says so.
// Nothing here keeps state or raises, except DateTimeFromIso8601 on a malformed text. The
// written forms use English names whatever the user's locale, and are empty for a value outside
// years 1 to 9999.

#include <QDateTime>
#include <QString>

namespace Lum {

// Days since 1899-12-30 00:00, the time of day as fraction: the saved form of dates. Before
// that day the whole part counts days backwards and the fraction still counts the time of day
// forwards (-1.25 is 1899-12-29 06:00). 0 is "no date". Valid from year 1 to year 9999.
using TDateTime = double;

// The date-time `value` stands for, read as UTC and rounded to the millisecond; invalid when
// `value` is outside years 1 to 9999 (or not a number).
QDateTime DateTimeToQDateTime(TDateTime value);

// The UTC moment of `value` in whole milliseconds; 0 when it is invalid or outside years 1 to 9999.
TDateTime QDateTimeToDateTime(const QDateTime &value);

// A Windows file time (100-nanosecond intervals since 1601-01-01 UTC) shifted to local time by
// the bias in force now, truncated to the millisecond; 0 when it cannot be converted (the zone
// cannot be queried, or the time falls outside the file-time or date-time range).
TDateTime FileTimeToDateTime(quint64 fileTime);

// Shift by the time-zone bias of the moment of the call, not that of the converted date: a
// summer date converted in winter moves by the winter bias. 0 when the zone cannot be queried
// or the result leaves the date-time range.
TDateTime GmtDateTimeToLocalDateTime(TDateTime value);
TDateTime LocalDateTimeToGmtDateTime(TDateTime value);

// The current moment from the replaceable clock: in GMT, in local time (shifted by the bias in
// force now), and today's local date without its time part.
TDateTime NowGmt();
TDateTime NowLocal();
TDateTime TodayLocal();

// The user's date-time text of a wall-clock value: the default locale's short date and long time,
// without a time-zone field (the value carries no zone), the time left out at midnight; empty
// for an invalid value.
QString DateTimeToStr(TDateTime value);

// The mbox separator form "ddd mmm dd hh:nn:ss yyyy" ("Mon Jan 05 09:07:03 2015").
QString DateTimeToAsctime(TDateTime value);

// The IMAP APPEND form "dd-mmm-yyyy hh:nn:ss +hhmm" with the machine's offset in force now
// ("+" east of UTC and at UTC, "-" west of it); "+0000" when the zone cannot be queried.
QString DateTimeToImapTime(TDateTime value);

// The IMAP SEARCH form "dd-mmm-yyyy".
QString DateTimeToImapDate(TDateTime value);

// Reads an XML Schema dateTime ("2015-01-05T09:07:03.5+01:00"). A stated zone offset is
// applied, so the result is GMT; a text without offset is taken as GMT already. Fractions of a
// second are rounded to the millisecond. Throws EConvertError on a malformed text.
TDateTime DateTimeFromIso8601(const QString &text);

// Writes `value` (GMT) as an XML Schema dateTime in UTC with milliseconds,
// "2015-01-05T09:07:03.000Z".
QString DateTimeToIso8601(TDateTime value);

} // namespace Lum
