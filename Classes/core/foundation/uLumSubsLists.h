#pragma once

// The small list, profile-file and GUID helpers shared by the whole engine.

#include <QString>
#include <QStringList>
#include <QUuid>

namespace Lum {

// The items joined by "; "; an empty list gives the empty text.
QString ListToStrDotComma(const QStringList &List);
// Clears List, then adds every ";"-separated piece of the trimmed Text, each trimmed of blanks.
// The empty text gives one empty item, and a text ending in ";" an empty last item.
void DotCommaToStrList(const QString &Text, QStringList &List);
// The same with ",".
void CommaToStrList(const QString &Text, QStringList &List);

// Profile (INI) files as the engine's settings files use them: "[Section]" lines and "Key=Value"
// lines, section and key names compared without case, the first of duplicate keys winning, a value
// between matching quotes read without them. Files are read as UTF-8 (UTF-16 with a byte-order mark
// too); a missing file reads as empty.

// Replaces the section with "Count" and the items under the keys "0", "1", ...; the rest of the
// file is kept. Creates the file (not its folder); raises EFileError when it cannot be written.
void IniSaveList(const QString &FileName, const QString &Section, const QStringList &List);
// Clears List and adds Count items (a missing key gives an empty item); nothing when the section
// is missing.
void IniReadList(const QString &FileName, const QString &Section, QStringList &List);
// The key's value, or Default when the key is missing or holds no integer (decimal, or
// hexadecimal after "0x" or "$").
int IniReadIntegerDef(const QString &FileName, const QString &Section, const QString &Key, int Default);
// The key's value (empty when the key is present without one), or Default when it is missing.
QString IniReadStringDef(const QString &FileName, const QString &Section, const QString &Key,
                         const QString &Default);
// Sets the key in the section (both created when missing; the first of duplicate keys is the one
// changed), keeping every other line of the file. Creates the file (not its folder); raises
// EFileError when it cannot be written.
void IniWriteString(const QString &FileName, const QString &Section, const QString &Key, const QString &Value);

// GUID operations; never instantiated.
class TGuidEx
{
public:
    TGuidEx() = delete;

    static QUuid NewGuid();
    static QUuid EmptyGuid();
    static bool IsEmptyGuid(const QUuid &Guid);
    // "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper-case hexadecimal, 38 characters.
    static QString ToString(const QUuid &Guid);
    // ToString between single quotes.
    static QString ToQuotedString(const QUuid &Guid);
    // Parses the braced 38-character form (hexadecimal digits of either case); raises
    // EConvertError for any other text.
    static QUuid FromString(const QString &Value);
    static bool EqualGuids(const QUuid &Guid1, const QUuid &Guid2);
};

// A new GUID as 36 upper-case characters without braces.
QString NewGuidString();
// The text between a leading "{" and a trailing "}"; any other text unchanged.
QString GuidRemoveBraces(const QString &Text);

} // namespace Lum
