#pragma once

// One ".dbx" folder file as a source with a single folder "Dbx". A message's key is the offset
// of its first data block.

#include "uLumSourceBase.h"

#include <memory>

namespace Lum {

class TLumDbxItemReader;

class TLumSourceMailDbx : public TLumSourceMailBase
{
public:
    LUM_ACTION_CLASS(TLumSourceMailDbx, TLumSourceMailBase)

    TLumSourceMailDbx();
    ~TLumSourceMailDbx() override;

    // The base step, then one root "Dbx" whose FolderFile is Options.Filename.
    bool LoadFolders(TLumFoldersTree &Tree, TLumSourceOptions &Options, bool Interactive) override;
    // The file the folder names through the dbx item loop.
    void ProcessMailFolder(TLumFolderInfo &Folder) override;
    bool DoLoadMailItem() override;
    bool DownloadMessage(const QString &Source, TLumMailMessage &Message) override;

    TLumDbxItemReader &Reader() { return *m_reader; }

private:
    std::unique_ptr<TLumDbxItemReader> m_reader;
};

} // namespace Lum
