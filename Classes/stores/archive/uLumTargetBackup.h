#pragma once

// The local backup archive: every message once as an EML file (or a ZIP holding it) in a folder
// per sender domain and sender address, named by its unique id and subject, and indexed in the
// archive folder's "EmailBackup.db3" with the source folder it came from.
//
// A message is indexed only once its file is in place, so the index never names a missing file;
// a file whose message is not indexed (a killed run's last batch) is indexed by the next run that
// meets the message. Failures to save, to index or to open the index are error records.

#include "uLumParameters.h"
#include "uLumTargetBase.h"

#include <memory>

namespace Lum {

class TFTPFileFolderOperations;
class TLumDBBackup;
class TLumStorageLocal;

class TLumTargetMailBackupBase : public TLumTargetMailBase
{
public:
    LUM_ACTION_CLASS(TLumTargetMailBackupBase, TLumTargetMailBase)

    TLumTargetMailBackupBase();
    ~TLumTargetMailBackupBase() override;

    // ---- Saved, after the mail-target base's, in this order ----
    // The server account of a remote archive; local archives do not use it.
    TLumRemoteOptions Remote;
    // The archive folder.
    QString TargetFolder;
    // With Compress on, each message file is a ZIP archive with these settings.
    TLumZIPCompressionOptions ZIP;

    void DefineProperties(TLumPropertyList &props) override;
    // The mail-target copy, then Remote, TargetFolder and ZIP.
    void Assign(const TLumActionBase &Source) override;

    // Sets `o` to the archive's save options for a message (every other setting to its default):
    // EML below `Folder` by sender domain and address, named "<unique id>!-<subject>", packed into
    // a ZIP by `Zip`.
    static void SetArchiveSaveOptions(TLumSingleFilesOptions &o, const QString &Folder,
                                      const TLumZIPCompressionOptions &Zip);
};

class TLumTargetMailLocalArchive : public TLumTargetMailBackupBase
{
public:
    LUM_ACTION_CLASS(TLumTargetMailLocalArchive, TLumTargetMailBackupBase)

    TLumTargetMailLocalArchive();
    ~TLumTargetMailLocalArchive() override;

    // ---- Not saved ----
    // The index of the run; open from InitializeExtractProcess until the next run or the end of
    // the target.
    std::unique_ptr<TLumDBBackup> DBBackup;

    // The mail-target step; creates the archive folder, opens (or creates) its index and adds
    // the log line "TargetFolder=saved count" that the target keeps up to date.
    void InitializeExtractProcess(TLumFoldersTree &FoldersTree) override;
    // The target-base step; the open folder's FolderId := its archive folder id.
    void InitializeFolder(const TLumFolderInfo &FolderInfo) override;
    // Commits the index's open batch, then the base step.
    void FinalizeFolder() override;
    void FinalizeExtractProcess() override;
    // Saves the message unless its file exists, then indexes it (see the .cpp).
    void ProcessMessage(const TLumMailMessage &Message) override;

private:
    bool IndexReady() const;
    // Commits the index's batch; a failure is one error record.
    void FlushIndex();
    void CountResult(const TSaveResult &result, const QString &fileName);

    int m_folderLine = -1;
};

// Stores each message in the local message storage (no item kind makes it).
class TLumTargetMailLocalStorage : public TLumTargetMailBackupBase
{
public:
    LUM_ACTION_CLASS(TLumTargetMailLocalStorage, TLumTargetMailBackupBase)

    TLumTargetMailLocalStorage();
    ~TLumTargetMailLocalStorage() override;

    // ---- Saved, after the backup base's ----
    TSourceLocation Location = TSourceLocation::slDefaultLocation;

    // ---- Not saved ----
    std::unique_ptr<TLumStorageLocal> Storage;

    void DefineProperties(TLumPropertyList &props) override;
    void Assign(const TLumActionBase &Source) override;

    // The mail-target step; the storage gets ZIP and its root: the suite's storage folder for
    // slDefaultLocation, TargetFolder for slCustomLocation.
    void InitializeExtractProcess(TLumFoldersTree &FoldersTree) override;
    // A message the storage holds counts skipped; any other is added and counts saved when the
    // storage then holds it, else it is an error record.
    void ProcessMessage(const TLumMailMessage &Message) override;
};

// Puts each message, saved as the archive saves it, into the FTP folder TargetFolder of the server
// Remote names (no item kind makes it). A message counts saved only once its files are on the
// server; a server that cannot be reached makes every message an error record.
class TLumTargetMailFTP : public TLumTargetMailBackupBase
{
public:
    LUM_ACTION_CLASS(TLumTargetMailFTP, TLumTargetMailBackupBase)

    TLumTargetMailFTP();
    ~TLumTargetMailFTP() override;

    // ---- Not saved ----
    // The run's connection, made with a copy of Remote.
    std::unique_ptr<TFTPFileFolderOperations> Ftp;

    // The mail-target step, then the logon; a failed logon is one error record.
    void InitializeExtractProcess(TLumFoldersTree &FoldersTree) override;
    // Logs off, then the base step.
    void FinalizeExtractProcess() override;
    // Saves the message into a fresh folder of the run's work folder, copies that folder's tree
    // into TargetFolder on the server and removes it.
    void ProcessMessage(const TLumMailMessage &Message) override;
};

} // namespace Lum
