#pragma once

// What the Windows Mail and Windows Live Mail sources share: both keep each mail folder as a
// directory of ".eml" message files below one store root, so the folder tree is the directories
// that hold such files at any depth, and a folder's messages are the files directly in its
// directory. A message's key is its file's full path. The two differ only in how the root is
// found, the root node's name and the folders' display names.

#include "uLumSourceBase.h"

#include <QSet>
#include <QString>

namespace Lum {

// The display name a "winmail.fol" file holds: from offset 44, 16-bit little-endian units whose
// high byte is the character, up to a unit of 0 or the end of the file; trimmed. Empty when the
// file is missing, shorter than that or holds no name.
QString ReadWinmailFol(const QString &File);

// The store root that the value "Store Root" of the current user's registry key `key` names, with
// its environment variables expanded, trimmed and as a Linux path, when that is an existing
// directory (no trailing "/" added); empty otherwise.
QString RegistryStoreRoot(const QString &key);

class TLumSourceMailWindowsMailStore : public TLumSourceMailBase
{
public:
    LUM_ACTION_CLASS(TLumSourceMailWindowsMailStore, TLumSourceMailBase)

    // ---- Not saved ----
    // The store root of the run, ending in "/".
    QString StoreRoot;
    // The message file the enumeration stands on.
    QString CurrentFile;

    // The base step, then the store root; True when it is an existing directory.
    bool InitializeExtraction() override;
    // The base step, then the root node and below it every directory holding ".eml" files at
    // any depth. True.
    bool LoadFolders(TLumFoldersTree &Tree, TLumSourceOptions &Options, bool Interactive) override;
    // The ".eml" files directly in the folder's directory, in name order, through the item loop;
    // with an index range the listing stops right after the last file the range can hold.
    void ProcessMailFolder(TLumFolderInfo &Folder) override;
    bool DoLoadMailItem() override;
    bool DownloadMessage(const QString &Source, TLumMailMessage &Message) override;

protected:
    // The default store root of the kind; empty when there is none.
    virtual QString DefaultStorageRoot() const = 0;
    virtual QString RootName() const = 0;
    // The display name of the folder directory `Dir` named `Name`.
    virtual QString DisplayName(const QString &Dir, const QString &Name) const;

private:
    QString StoreRootOf(const TLumSourceOptions &Options) const;
    void WalkDirectory(TLumFoldersTree &Tree, TLumFolderNode *Parent, const QString &Dir,
                       QSet<QString> &Visited);
};

} // namespace Lum
