#pragma once

// The source of one mailbox file, seen as a single folder "Mbox". A message's key is its number
// in the file; the file stays open after a folder's run, so that messages can still be shown.

#include "uLumSourceBase.h"

#include <memory>

namespace Lum {

class TLumMbox;
class TLumMboxItemReader;

class TLumSourceMailMbox : public TLumSourceMailBase
{
public:
    LUM_ACTION_CLASS(TLumSourceMailMbox, TLumSourceMailBase)

    TLumSourceMailMbox();
    ~TLumSourceMailMbox() override;

    // ---- Not saved ----
    std::unique_ptr<TLumMbox> Mbox;

    // The base step, then one root folder "Mbox" whose FolderFile is Options.Filename.
    bool LoadFolders(TLumFoldersTree &Tree, TLumSourceOptions &Options, bool Interactive) override;
    // Every message of Folder.FolderFile through the item loop; a message whose id (with a
    // Message-ID) came before in the file is passed over. A missing file yields nothing; one that
    // cannot be read is one "File open error" record.
    void ProcessMailFolder(TLumFolderInfo &Folder) override;
    // The current message's bytes, as the file holds them, into MailMessage.
    bool DoLoadMailItem() override;
    // The message numbered `Source` (0 when it is no number) of the file opened last; False when
    // there is no such message.
    bool DownloadMessage(const QString &Source, TLumMailMessage &Message) override;

private:
    std::unique_ptr<TLumMboxItemReader> m_reader;
};

} // namespace Lum
