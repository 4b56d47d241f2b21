/*
 * Builds the suite's folder paths by appending fixed names to a few platform roots, chiefly the
 * application data folder and a persistent data folder whose place is read from the registry. Most
 * routines compose the path as text and pass it through Created, which makes the directory and
 * hands the same text back. They nest, so asking for the log folder also makes the common folder
 * above it. No path is kept between calls, so the directory and registry work is repeated each
 * time.
 */
#include "uLumRegFolders.h"

#include "LumRegistry.h"
#include "LumUserFolders.h"

#include <QDir>
#include <QFileInfo>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace Lum {

namespace {

const QString kSuiteName = u"Lumora Desktop"_s;

QString WithSeparator(const QString &path)
{
    return path.endsWith(u'/') ? path : path + u'/';
}

// Creation failures are left to the caller, who meets them when using the path.
QString Created(const QString &path)
{
    // An existing folder counts as success, so repeated calls change nothing.
    QDir().mkpath(path);
    return path;
}

// The personal folder is taken only when it exists as a directory; the common folder is returned
// without that check.
QString DocumentsFolder()
{
    const QString personal = LumPlatform::PersonalDocumentsFolder();
    if (!personal.isEmpty() && QFileInfo(personal).isDir())
        return personal;
    return LumPlatform::CommonDocumentsFolder();
}

} // namespace

QString GetSettingsFolder()
{
    return LumPlatform::AppDataFolder() + u'/' + kSuiteName + u'/';
}

QString GetCommonSettingsFolder()
{
    return Created(GetSettingsFolder() + u"Common/"_s);
}

QString GetLocalEmailCacheFolder()
{
    return Created(GetSettingsFolder() + u"EmailCache/"_s);
}

QString GetApplicationFolder(const QString &AppName, TApplicationFolderType FolderType)
{
    // With AppName "X", aftTargets gives a path ending in "X/Targets/", while aftRoot stops at
    // "X/".
    QString path = GetSettingsFolder() + AppName;
    switch (FolderType) {
    case TApplicationFolderType::aftRoot:
        break;
    case TApplicationFolderType::aftSources:
        path += u"/Sources"_s;
        break;
    case TApplicationFolderType::aftTargets:
        path += u"/Targets"_s;
        break;
    case TApplicationFolderType::aftDocking:
        path += u"/Docking"_s;
        break;
    }
    return Created(path + u'/');
}

QString GetSourceLogsFolder()
{
    return Created(GetCommonSettingsFolder() + u"SourceLogs/"_s);
}

QString GetExtractLogsFolder()
{
    return Created(GetCommonSettingsFolder() + u"Logs/"_s);
}

QString GetTargetsFolder()
{
    return Created(GetCommonSettingsFolder() + u"Targets/"_s);
}

QString GetExtractJobThumbnailsFolder()
{
    return Created(GetCommonSettingsFolder() + u"Thumbnails/"_s);
}

QString GetChromeCacheFolder()
{
    return Created(GetCommonSettingsFolder() + u"Cache/"_s);
}

QString GetPersistentCacheFolder()
{
    const QString key = QString::fromUtf16(kPersistentDataKey);
    const QString value = QString::fromUtf16(kPersistentDataValue);
    LumPlatform::TLumRegistry reg;
    QString folder;
    if (reg.OpenKeyReadOnly(key))
        folder = reg.ReadString(value);
    // An empty value covers both a missing key and a missing setting; a path that is a file, not a
    // directory, is replaced as well.
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
        folder = DocumentsFolder() + u'/' + kSuiteName + u'/';
        // The key was opened for reading only, so it is closed before it is opened again for
        // writing. If that fails, the default still serves this call and nothing is stored.
        reg.CloseKey();
        if (reg.OpenKey(key, true))
            reg.WriteString(value, folder);
    }
    // The stored text may lack the final "/", which the callers need because they append names
    // directly.
    return Created(WithSeparator(folder));
}

QString GetLocalStorageFolder()
{
    return Created(GetPersistentCacheFolder() + u"LocalStorage/"_s);
}

QString GetImagesCacheFolder()
{
    return Created(GetPersistentCacheFolder() + u"ImagesCache/"_s);
}

QString GetLocalFoldersDBFolder()
{
    return Created(GetPersistentCacheFolder() + u"EmailCache/"_s);
}

QString GetTempFolder()
{
    const QString path = LumPlatform::UserTempFolder() + u'/' + kSuiteName;
    // The base is private to the user, so nobody else can have planted anything here; the mode
    // keeps the work files private even if the base is ever loosened.
    const QByteArray native = QFile::encodeName(path);
    ::mkdir(native.constData(), 0700);
    ::chmod(native.constData(), 0700);
    return path + u'/';
}

} // namespace Lum
