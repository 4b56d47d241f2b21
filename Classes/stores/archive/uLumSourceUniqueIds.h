#pragma once

// A source over messages the system already holds, named by their unique ids: one folder "Root"
// whose OperationsUidList the caller fills, one id per line in the order to process. Each id is
// found as a local file (its own file, the local storage or the message index); an id without
// one is passed over. A message's key is its local file's path.

#include "uLumSourceBase.h"

namespace Lum {

class TLumSourceUniqueIds : public TLumSourceMailBase
{
public:
    LUM_ACTION_CLASS(TLumSourceUniqueIds, TLumSourceMailBase)

    // ---- Not saved ----
    // The local file of the message the enumeration stands on.
    QString CurrentFile;

    // The base step, then the one top-level folder "Root"; True.
    bool LoadFolders(TLumFoldersTree &Tree, TLumSourceOptions &Options, bool Interactive) override;
    // The ids of Folder.OperationsUidList through the index range and the sample of Filters.
    void ProcessMailFolder(TLumFolderInfo &Folder) override;
    bool DoLoadMailItem() override;
    bool DownloadMessage(const QString &Source, TLumMailMessage &Message) override;

private:
    bool LoadFile(const QString &fileName, TLumMailMessage &message);
};

} // namespace Lum
