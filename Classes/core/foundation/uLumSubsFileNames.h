#pragma once

// File and folder names shared by every writer of files: temporary names, names made safe for
// Windows file systems, names kept within length limits with a number on a clash, and the one join
// that keeps names built from outside data inside their folder.
//
// Paths use "/". Lengths in characters are UTF-16 code units (QString::length), as the whole-path
// rule counts them; on top of that every name-length routine keeps the file-name part within
// MaxFilenameBytes bytes of UTF-8, the limit of Linux file systems.

#include "uLumTypes.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

namespace Lum {

// The whole-path limit, in characters; a longer target fails with FilenameLengthErrorText().
inline constexpr int MaxPathLength = 260;
// The limit of one file-name part on Linux, in bytes of UTF-8.
inline constexpr int MaxFilenameBytes = 255;

// "Filename length error": the user-visible text of a target path over MaxPathLength.
QString FilenameLengthErrorText();

// False, with `result` set to ssError and FilenameLengthErrorText(), when `filename` holds more
// than MaxPathLength characters; true (result untouched) otherwise.
bool CheckFilenameLengthLimit(const QString &filename, TSaveResult &result);

// ---- Folders and temporary names

// The user's private temporary folder, with a trailing "/". Throws EFileError when it cannot be
// made safe.
QString GetWindowsTempDir();

// The user's documents folder when it exists, else the folder shared by all users; no trailing "/".
QString GetMyDocumentsFolder();

// The parent of `folder`, with a trailing "/" (a trailing "/" of the argument is ignored); empty
// for a bare name.
QString FolderNameUp(const QString &folder);

// A new file in the private temporary folder, named "~" + random letters + `extension` ("." is put
// in front of an extension holding none). The file is created empty and exclusively (mode 0600)
// and left for the caller to fill and remove. With `nameOnly`, only the file-name part is returned.
// Throws EFileError with the system's text when no name can be reserved.
QString GenerateTempFilename(const QString &extension = QString(), bool nameOnly = false);

// "~" + year, month, day, hour, minute, second and millisecond of now (decimal, no leading zeros)
// + `extension` as above, in the private temporary folder unless `nameOnly`. Creates nothing.
QString GenerateTempFilenameOld(const QString &extension = QString(), bool nameOnly = false);

// ---- File names

// `name` without its last extension (from the last "." of the file-name part).
QString RemoveExtensionFilename(const QString &name);

// Replaces " ' * / : < > ? \ | and U+0080, U+0081, U+008D, U+008E, U+008F, U+0090, U+009D, U+009E
// and the bidirectional controls U+202A to U+202E and U+2066 to U+2069 by `replacement`, drops
// characters below U+0020 and trims blanks and controls at both ends.
QString ReplaceInvalidCharactersFilename(const QString &name, QChar replacement = u'_');

// When `characters` and `replacement` are both non-empty: every character of `name` found in
// `characters`, and every bidirectional control as above, becomes replacement[0] and characters
// below U+0020 are dropped. The result is trimmed.
QString ReplaceInvalidCharactersFoldername(const QString &name, const QString &characters,
                                           const QString &replacement);

// The file-name part of `path` ("/" and "\" both separate) cleaned with "_", put in the trimmed
// `folder` when one is given, else in the trimmed folder part of `path`; empty when neither exists.
QString BuildValidFilename(const QString &path, const QString &folder);

// Cuts the name before its extension so that the file-name part of `path` holds at most
// `maxBytes` bytes of UTF-8, at a character boundary; the folder stays whole. So does the
// extension, unless it leaves no room for the name's first character: then the name keeps that
// character and the extension is cut at its end. The routines below keep to MaxFilenameBytes
// the same way.
QString LimitFilenameBytes(const QString &path, int maxBytes = MaxFilenameBytes);

// `path` with the file-name part limited to `maxLength` characters (and MaxFilenameBytes bytes)
// by cutting the name before the extension; an extension longer than `maxLength` by itself is
// cut at its end after the name's first character.
QString FullFilenameLengthLimited(const QString &path, int maxLength);

// folder + name + "_" + number + extension, the name cut so that the file-name part holds at most
// `maxLength` − 1 characters (and MaxFilenameBytes bytes); an extension longer than that by itself
// is cut at its end after the name's first character and the number.
QString FullFilenameWithNumberLengthLimited(const QString &path, int number, int maxLength);

// `path` (limited to MaxFilenameBytes) when no file of that name exists, else the first free
// FullFilenameWithNumberLengthLimited(path, N, maxLength) for N = 1, 2, 3 ... A dangling link
// counts as taken.
QString CheckGenerateFilenameWithNumberLengthLimited(const QString &path, int maxLength);

// `name` cleaned with "_", then "-" + number when number > 0, then `extension`; the cleaned name
// is cut so that the whole holds at most `maxLength` characters (and MaxFilenameBytes bytes).
QString ValidFilenameOnlyNumberLengthLimited(const QString &name, const QString &extension, int maxLength,
                                             int number);

// The last path element ("/" or "\") of the text before the first "?" of `url`.
QString ExtractFilenameFromUrl(const QString &url);

// Reads a name "[yyyymmdd?hhmmss][sender]" optionally "[recipient]", optionally "[+]", then the
// subject and an extension. True when the name has that form. `date` is local time, null when the
// date part is not a valid date (the result is then false); `recipient` is empty when absent.
bool ParseEmailNameOld(const QString &name, QString &sender, QString &recipient, QString &subject,
                       bool &attachments, QDateTime &date);

// One folder or file name taken from message data (a sender, a source folder's name): cleaned with
// ReplaceInvalidCharactersFilename, a name of dots and blanks alone made of "_" instead of dots
// (so never "." or ".."), within MaxFilenameBytes. Empty when nothing is left.
QString SafeNameComponent(const QString &name);

// The names of a path from outside ("/" or "\" between them), each made safe as above; empty
// ones are left out.
QStringList SafeNameComponents(const QString &path);

// ---- Containment

// `folder` + "/" + `name`, where `name` comes from outside data and may hold sub-folders. Cleans
// no characters; "." and empty components are dropped and ".." is applied lexically. Returns
// empty when `name` is empty, absolute, climbs above `folder`, names the folder itself, or when an
// existing component is a symbolic link that resolves outside `folder` (or nowhere).
QString JoinPathInsideFolder(const QString &folder, const QString &name);

// True when `path` lies under `folder` by the rules of JoinPathInsideFolder.
bool IsPathInsideFolder(const QString &folder, const QString &path);

} // namespace Lum
