#pragma once

// The store of an Outlook Express identity: the folder tree from its "folders.dbx" and each
// folder's messages from the folder's ".dbx" file. A message's key is the offset of its first
// data block in its folder's file.

#include "uLumSourceBase.h"

#include <memory>

namespace Lum {

class TLumDbxItemReader;

class TLumSourceMailOutlookExpress : public TLumSourceMailBase
{
public:
    LUM_ACTION_CLASS(TLumSourceMailOutlookExpress, TLumSourceMailBase)

    TLumSourceMailOutlookExpress();
    ~TLumSourceMailOutlookExpress() override;

    // ---- Not saved ----
    // The store folder found by InitializeExtraction, ending in "/".
    QString StoreFolder;

    // The store folder of the identity named `UserName` (trimmed, found without regard to case),
    // the first identity's when none has that name, empty when there is no identity.
    static QString GetIdentityRootFolder(const QString &UserName);
    // The store folder `Options` names: Options.Folder for slCustomLocation, the identity
    // Options.ProfileName's otherwise.
    static QString StoreFolderOf(const TLumSourceOptions &Options);

    // The base step, then the store folder; True when it is an existing directory.
    bool InitializeExtraction() override;
    // The base step, then the folders of the store's "folders.dbx" as a tree below the root
    // "Outlook Express"; True when the tree holds a folder.
    bool LoadFolders(TLumFoldersTree &Tree, TLumSourceOptions &Options, bool Interactive) override;
    // The folder's file (its FolderFile in the store folder, found without regard to case and
    // never outside it) through the dbx item loop.
    void ProcessMailFolder(TLumFolderInfo &Folder) override;
    bool DoLoadMailItem() override;
    bool DownloadMessage(const QString &Source, TLumMailMessage &Message) override;

    TLumDbxItemReader &Reader() { return *m_reader; }

private:
    std::unique_ptr<TLumDbxItemReader> m_reader;
};

} // namespace Lum
