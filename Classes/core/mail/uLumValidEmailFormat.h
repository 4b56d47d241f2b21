#pragma once

// Telling message files from other files by their names alone, and counting them in folders.
//
// EML and MSG files always count as messages. PDF, MHT, ZIP and 7-Zip files count only when their
// name carries a message unique id (the names this system gives the files it writes), since files
// of those kinds are otherwise ordinary documents and archives. The protected form "name._ext" of
// an encrypted message file is recognised.
//
// Folders are listed whole, hidden entries included. A folder that cannot be listed holds nothing;
// a link to a folder already visited is not entered again, so linked loops end.

#include "uLumTypes.h"

#include <QString>

namespace Lum {

// True when the name is that of a message file; `fileFormat` and `isProtected` are set from the
// name whatever the result.
bool ValidEmailSource(const QString &fileName, TFileFormat &fileFormat, bool &isProtected);
bool ValidEmailSource(const QString &fileName, TFileFormat &fileFormat);
bool ValidEmailSource(const QString &fileName);
// The same, and the format must also be one of `formats`.
bool ValidEmailSource(const QString &fileName, TFileFormat &fileFormat, const TFileFormats &formats);
bool ValidEmailSource(const QString &fileName, const TFileFormats &formats);

// The files directly in `folder` whose names are message files (no sub-folders).
int CountMessagesInFolder(const QString &folder);
// The files directly in `folder` whose names are message files of `formats`, plus, with
// `recursive`, those of every sub-folder at any depth.
int CountMessagesInFolder(const QString &folder, const TFileFormats &formats, bool recursive);

// True as soon as a file directly in `folder` (or, with `recursive`, in a sub-folder at any depth)
// has a plain extension of one of `formats`. Neither the unique-id rule nor the protected "._"
// extensions apply here.
bool EmailInFolderOrInChildFolders(const QString &folder, const TFileFormats &formats, bool recursive);

} // namespace Lum
