#include "uLumTargetFolders.h"

#include "uLumSubsFileNames.h"

#include <QDir>
#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace Lum {

LUM_REGISTER_ACTION_CLASS(stiMailTarFolders, TLumTargetMailFolders)

void TLumTargetMailFolders::DefineProperties(TLumPropertyList &props)
{
    TLumTargetMailBase::DefineProperties(props);
    props.String(u"TargetFolder"_s, TargetFolder);
}

void TLumTargetMailFolders::Assign(const TLumActionBase &Source)
{
    TLumTargetMailBase::Assign(Source);
    if (const auto *target = dynamic_cast<const TLumTargetMailFolders *>(&Source))
        TargetFolder = target->TargetFolder;
}

QString TLumTargetMailFolders::FolderDirectory(const QString &folderPathClean) const
{
    // No target folder means no place: never the process's current directory.
    if (TargetFolder.trimmed().isEmpty())
        return QString();
    const QString root = QDir::cleanPath(TargetFolder);
    // FolderPathClean is saved with the job and so read back from a file: each level is made safe
    // again (no separators, no "." or "..", within the length a file system takes).
    const QStringList levels = SafeNameComponents(folderPathClean);
    if (levels.isEmpty())
        return root;
    return JoinPathInsideFolder(root, levels.join(u'/'));
}

void TLumTargetMailFolders::InitializeFolder(const TLumFolderInfo &FolderInfo)
{
    TLumTargetMailBase::InitializeFolder(FolderInfo);
    const QString dir = FolderDirectory(CurrentFolder.FolderPathClean);
    if (!dir.isEmpty() && QDir().mkpath(dir) && QFileInfo(dir).isDir())
        return;
    LastSaveStatus = TSaveStatus::ssError;
    // The directory asked for, as far as there is one to name.
    const QString levels = QString(CurrentFolder.FolderPathClean).replace(u'\\', u'/');
    const QString shown = !dir.isEmpty()   ? dir
        : TargetFolder.trimmed().isEmpty() ? levels
                                           : QDir::cleanPath(TargetFolder) + u'/' + levels;
    Log().AddErrorFull(u"Could not create folder on disk"_s, QString(), shown, CurrentFolder.GetFolderName(),
                       QString(), QString(), 0);
}

} // namespace Lum
