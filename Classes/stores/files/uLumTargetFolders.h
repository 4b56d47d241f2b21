#pragma once

// The folders target: recreates the folder tree a source walks as empty directories below
// TargetFolder, whether or not a folder holds messages. Folder names come from the source (a
// store, a server) and may be anything: every level is a cleaned name and every directory stays
// inside TargetFolder.

#include "uLumTargetBase.h"

namespace Lum {

class TLumTargetMailFolders : public TLumTargetMailBase
{
public:
    LUM_ACTION_CLASS(TLumTargetMailFolders, TLumTargetMailBase)

    // ---- Saved, after the mail-target base's ----
    QString TargetFolder;

    void DefineProperties(TLumPropertyList &props) override;
    // The mail-target copy, then TargetFolder.
    void Assign(const TLumActionBase &Source) override;

    // The target-base step, then creates the folder's directory with all missing levels. A
    // directory that cannot be made (or would lie outside TargetFolder, or no TargetFolder is set)
    // is an error record "Could not create folder on disk" naming the folder and the directory,
    // and LastSaveStatus becomes ssError; the run goes on.
    void InitializeFolder(const TLumFolderInfo &FolderInfo) override;

    // The directory of a folder whose FolderPathClean is `folderPathClean`: TargetFolder joined
    // with each level made safe. Empty when it cannot lie inside TargetFolder.
    QString FolderDirectory(const QString &folderPathClean) const;
};

} // namespace Lum
