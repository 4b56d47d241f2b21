#pragma once

// The 8-bit "ANSI" text that stored files and peers of other systems hold: Windows-1252 here,
// whatever the user's locale, so that the bytes mean the same on every machine.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace Lum {

// One byte per character; a character that Windows-1252 cannot hold becomes "?" (a surrogate
// pair counts as one character).
QByteArray ToAnsi(const QString &text);

// Every byte is a character; the five codes Windows-1252 leaves unassigned (81, 8D, 8F, 90, 9D
// hexadecimal) become the control characters of the same codes, so ToAnsi gives them back.
QString FromAnsi(QByteArrayView bytes);

} // namespace Lum
