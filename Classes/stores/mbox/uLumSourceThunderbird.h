#pragma once

// The local mail of a Thunderbird profile: the profile's directory layout as a folder tree
// below one root "Thunderbird", each mailbox file read as the mbox source reads its file. A
// message's key is its number in its folder's file.

#include "uLumSourceBase.h"

#include <memory>

namespace Lum {

class TLumMbox;
class TLumMboxItemReader;

class TLumSourceMailThunderbird : public TLumSourceMailBase
{
public:
    LUM_ACTION_CLASS(TLumSourceMailThunderbird, TLumSourceMailBase)

    TLumSourceMailThunderbird();
    ~TLumSourceMailThunderbird() override;

    // ---- Not saved ----
    std::unique_ptr<TLumMbox> Mbox;
    // The profile folder found by InitializeExtraction, ending in "/".
    QString ProfileFolder;

    // The profile folder of `Options`: found below Options.Folder for slCustomLocation, below
    // the default storage root for any other location.
    static QString ProfileFolderOf(const TLumSourceOptions &Options);

    // The base step, then the profile folder; True when it is an existing directory.
    bool InitializeExtraction() override;
    // The base step, then a root "Thunderbird" and, below it, the profile's folders.
    bool LoadFolders(TLumFoldersTree &Tree, TLumSourceOptions &Options, bool Interactive) override;
    // The folder's mailbox file (profile + FolderPathHDFile + FolderFile) through the mbox item
    // loop. A folder without a mailbox file (a directory, or a server folder not kept offline)
    // yields nothing.
    void ProcessMailFolder(TLumFolderInfo &Folder) override;
    bool DoLoadMailItem() override;
    bool DownloadMessage(const QString &Source, TLumMailMessage &Message) override;

private:
    std::unique_ptr<TLumMboxItemReader> m_reader;
};

} // namespace Lum
