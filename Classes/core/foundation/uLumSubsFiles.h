#pragma once

// File operations shared by every writer of files: sizes, dates, copies, shell-like operations,
// and the duplicate-aware saves that move a finished file or a list of lines into place.
//
// Every write into a final name goes through a temporary file in the target's folder and an atomic
// rename, so a crash never leaves a half-written file under the final name.

#include "uLumSubsFileNames.h"
#include "uLumTypes.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

namespace Lum {

// The four shell file operations, in this order.
LUM_ENUM(ShOperation, shoMove, shoCopy, shoDelete, shoRename)

// Deletes every file and sub-folder of `folder`, and the folder itself when `deleteFolder` is set.
// Symbolic links inside are removed as links, never followed. An empty path or a missing folder
// does nothing; what cannot be deleted stays, without report. Never throws.
void DeleteFolderAndContents(const QString &folder, bool deleteFolder);

// Hidden work files and folders that writers put beside their outputs begin with this prefix,
// which carries the process id: a later run can tell the leftovers of a killed run from the work
// of a writer still running.
QString WorkFilePrefix();

// Removes the work files and folders of `folder` (not below it) whose process is gone. Links are
// removed as links. Never throws.
void RemoveStaleWorkFiles(const QString &folder);

// The size of the first file (by name) matching `filename`, whose file-name part may hold the
// wildcards "*" and "?"; -1 when none matches. Never throws.
qint64 FileSizeBytes(const QString &filename);

// Sets the last-write and last-access times of `filename` to the local `dateTime`, cut to the
// two-second resolution of DOS dates (years 1980 to 2107). Linux keeps no settable creation time.
// False when the file cannot be opened for writing or the date cannot be set. Never throws.
bool ChangeDateToFile(const QString &filename, const QDateTime &dateTime);

// Copies `source` over `target` (replacing it). False with the system's text in `error` on failure.
bool CopyFileError(const QString &source, const QString &target, QString &error);

// True when both files hold the same bytes; two empty files are equal. Throws EFileError when a
// file cannot be opened.
bool AreFilesEqual(const QString &filename1, const QString &filename2);

// Moves, copies, deletes or renames `source` without asking. `source` holds one path or several
// separated by NUL characters; a file-name part with "*" or "?" selects matching files only.
// Copy and move put the items into `target` when it is a folder (created when missing) or when
// several items are given, else copy or move the single item to the name `target`, replacing what
// is there. Delete with `allowUndo` moves the items to the trash. Rename gives the single item the
// name `target` and never replaces. False when an item fails, nothing matches, or `operation` is
// none of the four (nothing is touched then).
bool MoveCopyDeleteFiles(ShOperation operation, const QString &source, const QString &target, bool allowUndo);

// Moves the finished `tempFilename` to `targetFilename` (updated to the file that holds the
// content): skipped when an existing file holds the same bytes, else renamed with "_N". The
// temporary file is removed in every case that returns; it stays only when AreFilesEqual throws.
// A target over MaxPathLength characters gives ssError "Filename length error".
TSaveResult SaveFileCheckingForDuplicates(const QString &tempFilename, QString &targetFilename);

// The same for a name built from outside data: on entry `filename` is a name relative to `folder`
// (it may hold sub-folders, which must exist); on return it is the full path that holds the
// content. A name that leaves `folder` (JoinPathInsideFolder) gives ssError and writes nothing.
TSaveResult SaveFileCheckingForDuplicates(const QString &tempFilename, const QString &folder,
                                          QString &filename);

// Writes the lines, each ended by CR LF, in `encoding`: meDefault Windows-1252 and meASCII with "?"
// for what they cannot hold, no BOM; meUnicode and meBigEndian UTF-16 with BOM; meUTF8 with BOM;
// meUTF7 without. False with the system's text in `error` on failure.
bool SaveStringList(const QStringList &lines, const QString &filename, QString &error, TLumEncoding encoding);

// The bytes SaveStringList writes for `lines`.
QByteArray EncodeStringList(const QStringList &lines, TLumEncoding encoding);

// Writes `bytes` under `filename` through a temporary file beside it, replacing what is there.
// False with the system's text in `error` on failure.
bool SaveBytesToFile(const QByteArray &bytes, const QString &filename, QString &error);

// Writes `bytes` straight into the existing file `filename`, truncating it first: for a file that
// is itself a temporary name, to be renamed into place once whole. False with the system's text in
// `error` on failure.
bool WriteBytesToFile(const QByteArray &bytes, const QString &filename, QString &error);

// Creates a new empty file in `folder` (mode 0600), named `prefix`, a random part, then
// `extension`. The path, or empty with the system's text in `error`.
QString CreateUniqueFile(const QString &folder, const QString &prefix, const QString &extension,
                         QString &error);
// The same, left open for writing: the descriptor (the caller closes it, see WriteBytesAndClose),
// or -1 with the system's text in `error`. `path` receives the name.
int CreateUniqueFileOpen(const QString &folder, const QString &prefix, const QString &extension,
                         QString &path, QString &error);
// Writes `bytes` to the open descriptor `fd` and closes it, also on failure. False with the
// system's text in `error`.
bool WriteBytesAndClose(int fd, const QByteArray &bytes, QString &error);

// Renames `from` to `to` unless `to` exists (then false, errno EEXIST); never replaces.
bool RenameFileNoReplace(const QString &from, const QString &to);

// One attempt to save the lines in Windows-1252; after a failure it waits 100 ms and returns false.
bool SaveListRetry(const QStringList &lines, const QString &filename);

// True when the file, read as text (a BOM decides the encoding, else Windows-1252), has as many
// lines as `lines` and each equals its counterpart, case included. Throws EFileError when the
// file cannot be opened.
bool IsStringListEqualToTextFile(const QStringList &lines, const QString &filename);

// Saves the lines under `filename` (limited to `maxLength` characters; updated to the file that
// holds them): a new name is saved, an existing one overwritten when `overwrite`, else skipped when
// equal or saved under the first free "_N" name. A name over MaxPathLength characters gives ssError
// "Filename length error".
TSaveResult SaveStringListCheckingForDuplicates(const QStringList &lines, QString &filename, bool overwrite,
                                                int maxLength, TLumEncoding encoding);

// The same for a name built from outside data, relative to `folder` on entry and the full path on
// return; a name that leaves `folder` gives ssError and writes nothing.
TSaveResult SaveStringListCheckingForDuplicates(const QStringList &lines, const QString &folder,
                                                QString &filename, bool overwrite, int maxLength,
                                                TLumEncoding encoding);

// Text of a file's bytes: a byte-order mark decides UTF-8 or UTF-16, else Windows-1252.
QString TextFromFileBytes(const QByteArray &bytes);
// What a break at the very end of a text makes.
enum class TFinalBreak
{
    // Nothing more: the lines read back as a saved list, "a\r\n" is one line and "" none.
    EndsLastLine,
    // An empty last line: the lines joined by breaks give the text back, "a\r\n" is "a" and "",
    // and "" is one empty line.
    OpensEmptyLine
};
// Lines of a text: CR, LF and CR LF end a line.
QStringList SplitIntoLines(const QString &text, TFinalBreak finalBreak = TFinalBreak::EndsLastLine);

} // namespace Lum
