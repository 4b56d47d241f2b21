#include "uLumValidEmailFormat.h"

#include "uLumMessageName.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QSet>

#include <functional>

namespace Lum {

namespace {

// Hidden and system entries are listed too: the stores this scans keep their files that way.
constexpr QDir::Filters kAllEntries
    = QDir::Files | QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;

// Calls `visitFile` with the name of every entry of `folder` that is not a folder, then, with
// `recursive`, goes through the sub-folders. A folder reached again (through a link) is passed
// over, so a link loop ends. Stops as soon as `visitFile` returns false; returns false then.
bool WalkFolder(const QString &folder, bool recursive, QSet<QString> &visited,
                const std::function<bool(const QString &)> &visitFile)
{
    const QFileInfo self(folder);
    const QString canonical = self.canonicalFilePath();
    if (canonical.isEmpty() || visited.contains(canonical))
        return true;
    visited.insert(canonical);
    // Streamed: a listing of QFileInfo objects costs about a kilobyte for every file of a large
    // folder. The files go first, then the sub-folders, each in the listing's order.
    QStringList folders;
    QDirIterator it(folder, kAllEntries);
    while (it.hasNext()) {
        it.next();
        const QFileInfo entry = it.fileInfo();
        if (entry.isDir())
            folders << entry.filePath();
        else if (!visitFile(entry.fileName()))
            return false;
    }
    if (!recursive)
        return true;
    for (const QString &sub : std::as_const(folders)) {
        if (!WalkFolder(sub, true, visited, visitFile))
            return false;
    }
    return true;
}

bool WalkFolder(const QString &folder, bool recursive, const std::function<bool(const QString &)> &visitFile)
{
    QSet<QString> visited;
    return WalkFolder(folder, recursive, visited, visitFile);
}

} // namespace

bool ValidEmailSource(const QString &fileName, TFileFormat &fileFormat, bool &isProtected)
{
    fileFormat = FilenameToSingleFileFormatEx(fileName, isProtected);
    switch (fileFormat) {
    case TFileFormat::ffSfEml:
    case TFileFormat::ffSfMsg:
        return true;
    case TFileFormat::ffSfPdf:
    case TFileFormat::ffSfMht:
    case TFileFormat::ffSfZip:
    case TFileFormat::ffSf7z:
        // Documents and archives of these kinds are messages only when this system named them.
        return IsUniqueIdInFilename(fileName);
    default:
        return false;
    }
}

bool ValidEmailSource(const QString &fileName, TFileFormat &fileFormat)
{
    bool isProtected = false;
    return ValidEmailSource(fileName, fileFormat, isProtected);
}

bool ValidEmailSource(const QString &fileName)
{
    TFileFormat fileFormat = TFileFormat::ffNone;
    return ValidEmailSource(fileName, fileFormat);
}

bool ValidEmailSource(const QString &fileName, TFileFormat &fileFormat, const TFileFormats &formats)
{
    return ValidEmailSource(fileName, fileFormat) && formats.Contains(fileFormat);
}

bool ValidEmailSource(const QString &fileName, const TFileFormats &formats)
{
    TFileFormat fileFormat = TFileFormat::ffNone;
    return ValidEmailSource(fileName, fileFormat, formats);
}

int CountMessagesInFolder(const QString &folder)
{
    int count = 0;
    WalkFolder(folder, false, [&count](const QString &name) {
        if (ValidEmailSource(name))
            ++count;
        return true;
    });
    return count;
}

int CountMessagesInFolder(const QString &folder, const TFileFormats &formats, bool recursive)
{
    int count = 0;
    WalkFolder(folder, recursive, [&count, &formats](const QString &name) {
        if (ValidEmailSource(name, formats))
            ++count;
        return true;
    });
    return count;
}

bool EmailInFolderOrInChildFolders(const QString &folder, const TFileFormats &formats, bool recursive)
{
    return !WalkFolder(folder, recursive, [&formats](const QString &name) {
        return !formats.Contains(FilenameToSingleFileFormat(name));
    });
}

} // namespace Lum
