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
    // The folder's messages of the index through the item loop, every archive file of each id;
    // an id without a file is passed over.
    void ProcessMailFolder(TLumFolderInfo &Folder) override;
    // LoadFormat of the current file, with SourceOptions.Password for a ZIP.
    bool DoLoadMailItem() override;
    bool DownloadMessage(const QString &Source, TLumMailMessage &Message) override;

    // The archive files of a unique id below `Folder`: in the folder of the sender `From` (any
    // address text) every file, by name, whose name begins with `UniqueId` and "!" (messages
    // that share an id have a file each). Empty when there is none. Sender names go through the
    // same cleaning as the target's, so none leads outside `Folder`.
    static QStringList FindMessageFiles(const QString &Folder, const QString &UniqueId, const QString &From);
    // The first of those files; empty when there is none.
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
