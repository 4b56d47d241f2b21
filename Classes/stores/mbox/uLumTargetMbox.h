#pragma once

// The mailbox-file target: appends every message it receives to one file (TargetFilename), or to
// one new file per source folder in TargetFolder. A message whose unique id (with a Message-ID)
// the file already holds is skipped.

#include "uLumTargetBase.h"

#include <memory>

namespace Lum {

class TLumMbox;

// The step the mailbox targets share: appends `target`'s copy of the message to `mbox` (open for
// writing when `open`, else `openError` says why not) unless the file holds a message with its id,
// then counts the outcome in the target's log, naming `file` in an error record.
TSaveStatus AppendMessageToMailbox(TLumTargetMailBase &target, TLumMbox &mbox, bool open,
                                   const QString &openError, bool includeImages, const QString &file);

class TLumTargetMailMbox : public TLumTargetMailBase
{
public:
    LUM_ACTION_CLASS(TLumTargetMailMbox, TLumTargetMailBase)

    TLumTargetMailMbox();
    ~TLumTargetMailMbox() override;

    // ---- Saved, after the mail-target base's ----
    // Remote images are embedded in the messages written.
    bool IncludeImagesInTarget = false;
    bool OneFilePerMailFolder = false;
    // The file in single-file mode; in per-folder mode the file of the open folder.
    QString TargetFilename;
    // Where the per-folder files go.
    QString TargetFolder;

    // ---- Not saved ----
    std::unique_ptr<TLumMbox> Mbox;

    void DefineProperties(TLumPropertyList &props) override;
    void Assign(const TLumActionBase &Source) override;

    // Single-file mode: opens TargetFilename for appending.
    void InitializeExtractProcess(TLumFoldersTree &FoldersTree) override;
    // Per-folder mode: a new file named after the folder (name_1.mbox ... when taken).
    void InitializeFolder(const TLumFolderInfo &FolderInfo) override;
    // Appends the message, skips one already there, or records why it could not be written.
    void ProcessMessage(const TLumMailMessage &Message) override;
    void FinalizeFolder() override;
    void FinalizeExtractProcess() override;

private:
    void Open();
    void Close();
    bool m_open = false;
    QString m_openError;
};

} // namespace Lum
