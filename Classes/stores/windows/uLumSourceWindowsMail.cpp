/*
 * Finds the Windows Mail store for the recorded Windows version and names its folders, while the
 * base class walks the directories and reads the messages. Before Windows 8 the root comes from
 * the registry; from then on it is found by descending the mail app's package folder step by step,
 * and a missing package or level directory gives an empty root.
 */
#include "uLumSourceWindowsMail.h"

#include "LumRegistry.h"
#include "LumWindowsPaths.h"

#include <QDir>
#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace Lum {

LUM_REGISTER_ACTION_CLASS(stiMailSrcWindowsMail, TLumSourceMailWindowsMail)

namespace {

const QString kKey = u"\\Software\\Microsoft\\Windows Mail"_s;

// The first directory of `dir` whose name matches `pattern` (no pattern: any), in name order;
// empty when there is none.
QString FirstDirectory(const QString &dir, const QString &pattern = QString())
{
    const QStringList filters = pattern.isEmpty() ? QStringList() : QStringList{pattern};
    // Sorted by name without regard to case, so that the choice does not hang on the order in
    // which the file system lists directories.
    const QStringList names = QDir(dir).entryList(filters, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden,
                                                  QDir::Name | QDir::IgnoreCase);
    return names.isEmpty() ? QString() : names.first();
}

// The mail app's store below the user's packages folder.
QString PackageStorageRoot()
{
    QString packages;
    if (!LumPlatform::ExpandEnvironmentStrings(u"%USERPROFILE%\\AppData\\Local\\Packages\\"_s, packages))
        return QString();
    // cleanPath drops the trailing separator; the parts below are joined with their own "/".
    QString path = QDir::cleanPath(LumPlatform::FromWindowsPath(packages));
    const QString app = FirstDirectory(path, u"microsoft.windowscommunicationsapps_*"_s);
    if (app.isEmpty())
        return QString();
    path = LumPlatform::ResolvePathNoCase(path, app + u"/LocalState/Indexed/LiveComm"_s);
    for (int level = 0; level < 2; ++level) {
        const QString next = FirstDirectory(path);
        // An empty path must end the search here: QDir takes it for the current directory, so
        // FirstDirectory may have found a name there.
        if (path.isEmpty() || next.isEmpty())
            return QString();
        path += u'/' + next;
    }
    if (!QFileInfo(path).isDir())
        return QString();
    return LumPlatform::ResolvePathNoCase(path, u"Mail"_s) + u'/';
}

} // namespace

bool IsWindowsMailInstalled()
{
    return LumPlatform::WindowsVersion() >= LumPlatform::TLumWindowsVersion::WinVista
        && LumPlatform::TLumRegistry().KeyExists(kKey);
}

QString TLumSourceMailWindowsMail::GetDefaultStorageRoot()
{
    if (LumPlatform::WindowsVersion() >= LumPlatform::TLumWindowsVersion::Win8)
        return PackageStorageRoot();
    const QString root = RegistryStoreRoot(kKey);
    return root.isEmpty() ? QString() : LumPlatform::ResolvePathNoCase(root, u"Local Folders"_s);
}

QString TLumSourceMailWindowsMail::RootName() const
{
    return u"Windows Mail"_s;
}

QString TLumSourceMailWindowsMail::DisplayName(const QString &Dir, const QString &Name) const
{
    // Dir comes with its trailing "/", so the name can follow at once.
    const QString file = LumPlatform::ResolvePathNoCase(Dir + Name, u"winmail.fol"_s);
    const QString name = file.isEmpty() ? QString() : ReadWinmailFol(file);
    return name.isEmpty() ? Name : name;
}

} // namespace Lum
