#pragma once

// The local message storage read as a mail source: a folder tree of sender domains, each holding
// its senders' folders, below one top node named after the storage folder. A message's key is its
// stored file's full path.

#include "uLumSourceBase.h"

namespace Lum {

class TLumSourceStorageLocal : public TLumSourceMailBase
{
public:
    LUM_ACTION_CLASS(TLumSourceStorageLocal, TLumSourceMailBase)

    // ---- Not saved ----
    // The stored file the enumeration stands on.
    QString CurrentFile;

    // The storage folder `Options` names, without a trailing "/": the suite's local-storage
    // folder, or Options.Folder for slCustomLocation.
    static QString StorageFolderOf(const TLumSourceOptions &Options);

    // The base step, then the top node, a node per sender domain and under it a node per entry of
    // the storage folder (see the .cpp); True.
    bool LoadFolders(TLumFoldersTree &Tree, TLumSourceOptions &Options, bool Interactive) override;
    // The message files directly in the sender folder, in name order without regard to case,
    // through the index range and the sample of Filters. Nodes without a folder of their own (the
    // top and the domains) hold no messages.
    void ProcessMailFolder(TLumFolderInfo &Folder) override;
    bool DoLoadMailItem() override;
    bool DownloadMessage(const QString &Source, TLumMailMessage &Message) override;

private:
    bool LoadFile(const QString &fileName, TLumMailMessage &message);
};

} // namespace Lum
