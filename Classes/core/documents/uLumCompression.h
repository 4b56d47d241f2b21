#pragma once

// Packing files into ZIP and 7-Zip archives and unpacking them.
//
// ZIP (plain, classic ZIP encryption, AES-256) and 7-Zip without a password go through libarchive.
// 7-Zip with a password goes through the 7zz program, which is given the password on its standard
// input, never on its command line. Archives are written under a temporary name and take their
// place only when complete.
//
// Unpacking is done into a fresh private folder beside the target first. An entry that would land
// outside its folder (an absolute name, ".." above the top, a path through a link, a link whose
// target lies outside) refuses the whole archive, as does going over ExtractLimits(); nothing of a
// refused or failed archive reaches the target. Archive permissions and owners are not restored.

#include "uLumTypes.h"

#include <QString>
#include <QStringList>

namespace Lum {

class TLumCompressionOptions;

// What one archive may unpack to; going over either stops the unpacking with an error.
struct TExtractLimits
{
    qint64 MaxTotalBytes = qint64(4) << 30; // the sum of all file sizes
    qint64 MaxEntries = 100000; // files, folders and links
};

// The limits in force for every unpacking routine (process-wide, safe from any thread).
TExtractLimits ExtractLimits();
void SetExtractLimits(const TExtractLimits &limits);

// Packs `files` (one path, or a folder and a file-name pattern with "*" and "?"; no sub-folders)
// into `archiveFile` by `options.CompressionMethod`, replacing an existing archive; entries are
// named by the files' names. cmNone does nothing. On success `result` is left as it was; on
// failure it becomes ssError with the reason. No matching file is a failure.
// `options.CompressionLevel`: 0 stores, 1 to 9 go from fastest to smallest, values outside are
// clamped. `options.SevenZipEncryptionMethod` chooses the cipher of a ZIP archive with a password
// (semNone classic ZIP encryption, semAes256 AES with 256-bit keys); a 7-Zip archive with a
// password is always AES-256. `options.EncryptionAlgorithm` plays no part here.
void CompressFile(const TLumCompressionOptions &options, const QString &files, const QString &archiveFile,
                  TSaveResult &result);

// Packs the files of `folder` whose names match `mask` (and, with `recurse`, those of its
// sub-folders, named by their path below `folder`) into `archiveFile`, with `options` as for
// CompressFile. `result` becomes ssSaved on success, ssError with the reason on failure, and stays
// ssOther with cmNone.
void CompressFolder(const TLumCompressionOptions &options, const QString &folder, const QString &mask,
                    const QString &archiveFile, TSaveResult &result, bool recurse);

// Unpacks every entry of `archiveFile` into `targetFolder` (created when missing), replacing files
// of the same names. A name ending in ".7z" (any case) is read as 7-Zip, any other as ZIP. True on
// success with `result` untouched; false with ssError and the reason otherwise.
bool DeCompressFile(const QString &archiveFile, const QString &targetFolder, TSaveResult &result,
                    const QString &password);

// Unpacks an archive that holds exactly one entry, a file whose format (by its name) is in
// `formats`, into `tempFolder` under the entry's file name without its folders; `outFile` becomes
// that path. False, with nothing unpacked, for any other archive and on any error.
bool DeCompressFileToTemp(const QString &archiveFile, const QString &tempFolder, QString &outFile,
                          const TFileFormats &formats, const QString &password);

// Adds to `list`, in archive order, the path each entry of the ZIP archive `archiveFile` gets in
// `folder`, then unpacks the archive there (no password). Errors are dropped: the list then holds
// the entries named before the error, and an archive refused for an unsafe name adds only the
// entries before that name and unpacks nothing.
void DeCompressZipToFolder(const QString &archiveFile, const QString &folder, QStringList &list);

} // namespace Lum
