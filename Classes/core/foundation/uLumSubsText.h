#pragma once

// Safe number parsing and the small text routines that headers, filters, exports and
// connectors share. Nothing here keeps state; only HexToString raises.

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace Lum {

// The integer the whole text denotes: optional sign, then decimal digits, or hexadecimal digits
// after "$" or "0x" (up to eight, read as a 32-bit pattern: "$FFFFFFFF" is -1). 0 for an empty
// text, blanks, trailing junk or a value outside the integer range. Never raises.
int StringToInt(QStringView text);

// The number the text denotes, with "." as decimal separator when the text holds one, else ","
// when it holds one, else the user's regional separator. No blanks, no thousands separators:
// 0 when the text is not such a number (or overflows). Never raises and changes no setting.
double StringToFloat(QStringView text);

// Fills `dest` (cleared first) with a plain HTML page of `source`, one item per line: each
// source line escaped for HTML and ended by "<br>", inside one paragraph; then "<hr>" when
// `addRule`, and a paragraph of `emptyLines` breaks when that is above 0.
void TextToHtml(const QStringList &source, QStringList &dest, bool addRule, int emptyLines);

// Splits the list's text at its line breaks (CR LF, CR or LF) into trimmed items, one per line,
// and wraps each item longer than `columns` into lines joined by CR LF inside the item. Breaks
// fall after a run of blanks, hyphens or tabs (which end their line), never inside a "quoted"
// run, and a line is cut only where such a break exists. `columns` below 1 means no wrapping.
void WrapTextPart(QStringList &list, int columns);

// Windows-1252 text to US-ASCII: an accented letter becomes its base letter, anything else
// outside ASCII becomes "?".
QByteArray CharactersBestFit(const QByteArray &text);

// Each pair of hexadecimal digits becomes the character of that code (0 to FF); an odd last
// character is ignored. Throws EConvertError on a pair that is not hexadecimal.
QString HexToString(QStringView text);

// `text` preceded by as many `fill` characters as reach `width`; never cut.
QString PadLeft(const QString &text, QChar fill, int width);

// `c` repeated `count` times; empty for a count of 0 or below.
QString ReplicateCar(QChar c, int count);

// Appends to `list` (not cleared) the words of `text`, trimmed, ASCII lower-cased and cut at
// blanks, each as "prefix=word", or as the word alone when `prefix` is empty.
void WordsToList(const QString &prefix, const QString &text, QStringList &list);

// False for an empty `words`; otherwise whether every word WordsToList makes of it occurs in
// `text` lower-cased the same way (so True for blanks only).
bool AreAllWordsInString(const QString &words, const QString &text);

// UTF-8 with every byte but ASCII letters, digits and -_.!~*'() escaped as "%XX" (upper case),
// a blank as "+": for query strings.
QByteArray EncodeURIComponent(const QString &text);

// The PJW (ELF) hash of the text's UTF-16 code units, modulo `tableSize` (never negative).
// A table size of 0 is a caller's bug and fails the assertion.
int PJWHash(const QString &text, int tableSize);

inline QString iif(bool condition, const QString &whenTrue, const QString &whenFalse)
{
    return condition ? whenTrue : whenFalse;
}

} // namespace Lum
