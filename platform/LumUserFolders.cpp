#include "LumUserFolders.h"

#include "uLumErrors.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace LumPlatform {

namespace {

QString StripSeparator(QString path)
{
    while (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    return path;
}

// Makes `path` a folder that only the user can enter, refusing links and foreign owners.
void EnsurePrivateFolder(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        throw Lum::EFileError(
            u"Cannot create the folder \"%1\": %2"_s.arg(path, QString::fromLocal8Bit(strerror(errno))));
    struct stat st
    {
    };
    if (::lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        throw Lum::EFileError(u"\"%1\" is not a folder"_s.arg(path));
    if (st.st_uid != ::geteuid())
        throw Lum::EFileError(u"The folder \"%1\" belongs to another user"_s.arg(path));
    if ((st.st_mode & 0077) != 0 && ::chmod(native.constData(), 0700) != 0)
        throw Lum::EFileError(u"Cannot make the folder \"%1\" private"_s.arg(path));
}

} // namespace

QString AppDataFolder()
{
    return StripSeparator(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
}

QString HomeFolder()
{
    const QString home = qEnvironmentVariable("HOME").trimmed();
    return home.isEmpty() ? QString() : StripSeparator(home);
}

QString PersonalDocumentsFolder()
{
    return StripSeparator(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
}

QString CommonDocumentsFolder()
{
    // No documents folder is shared by all users here; the home folder is the nearest stand-in.
    return StripSeparator(QDir::homePath());
}

QString UserTempFolder()
{
    // The cache folder is on disk (large message files fit) and private to the user.
    const QString cache
        = StripSeparator(QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation));
    QDir().mkpath(cache);
    const QString base = cache + u"/lumora-temp"_s;
    EnsurePrivateFolder(base);
    return base;
}

} // namespace LumPlatform
