#pragma once

// Reading a local backup archive back: its folder tree comes from the archive's index, and a
// folder's messages are the archive files found for the unique ids the index lists for it, in
// <archive>/<sender domain>/<sender address>/<unique id>!... (EML or ZIP).

#include "uLumSourceBase.h"

#include <memory>

namespace Lum {

class TLumDBBackup;

class TLumSourceMailBackupBase : public TLumSourceMailBase
{
public:
    LUM_ACTION_CLASS(TLumSourceMailBackupBase, TLumSourceMailBase)

    TLumSourceMailBackupBase();
    ~TLumSourceMailBackupBase() override;

    // ---- Not saved ----
    // The index of the run, open from InitializeExtraction to FinalizeExtraction.
    std::unique_ptr<TLumDBBackup> DBBackup;
    // The archive file of the message being processed.
    QString CurrentFile;

    // The base step, then the index of SourceOptions.Folder (made when missing); False when it
    // cannot be opened.
    bool InitializeExtraction() override;
    void FinalizeExtraction() override;
    // One node per folder of the index, hung below their parents.
    bool LoadFolders(TLumFoldersTree &Tree, TLumSourceOptions &Options, bool Interactive) override;
    // The folder's messages of the index through the item loop; one whose file is missing is
    // passed over.
    void ProcessMailFolder(TLumFolderInfo &Folder) override;
    // LoadFormat of the current file, with SourceOptions.Password for a ZIP.
    bool DoLoadMailItem() override;
    bool DownloadMessage(const QString &Source, TLumMailMessage &Message) override;

    // The archive file of a message below `Folder`: in the folder of the sender `From` (any
    // address text) the first file, by name, whose name begins with `UniqueId` and "!". Empty
    // when there is none. Sender names go through the same cleaning as the target's, so none
    // leads outside `Folder`.
    static QString FindMessageFile(const QString &Folder, const QString &UniqueId, const QString &From);
};

class TLumSourceMailBackupLocal : public TLumSourceMailBackupBase
{
public:
    LUM_ACTION_CLASS(TLumSourceMailBackupLocal, TLumSourceMailBackupBase)
};

// A remote archive's source; no item kind makes it.
class TLumSourceMailBackupServer : public TLumSourceMailBackupBase
{
public:
    LUM_ACTION_CLASS(TLumSourceMailBackupServer, TLumSourceMailBackupBase)
};

} // namespace Lum
