#pragma once

// Appends messages to mailbox files of a Thunderbird profile, below the folder chosen from a
// Thunderbird source's tree (TargetRootFolder). Sub-folders are laid out as Thunderbird lays them
// out: a folder's sub-folders in a directory of its name plus ".sbd", beside an (empty when new)
// mailbox file of its name. No ".msf" summary is written: Thunderbird rebuilds the summary of a
// mailbox file that changed.

#include "uLumTargetBase.h"

#include <memory>

namespace Lum {

class TLumMbox;

class TLumTargetMailThunderbird : public TLumTargetMailBase
{
public:
    LUM_ACTION_CLASS(TLumTargetMailThunderbird, TLumTargetMailBase)

    TLumTargetMailThunderbird();
    ~TLumTargetMailThunderbird() override;

    // ---- Saved, after the mail-target base's ----
    // Remote images are embedded in the messages written.
    bool IncludeImagesInTarget = false;
    // sfsDontCreateSubFolders: every source folder into the root folder's own mailbox file;
    // sfsLikeEmailSourceFolders: the source tree rebuilt below the root folder. Other values
    // write as sfsDontCreateSubFolders does.
    TSFSubFolderStructure SubFolderStructure = TSFSubFolderStructure::sfsLikeEmailSourceFolders;
    // The destination, a record of a Thunderbird source's tree; its MsgStoreEntryIdW names the
    // profile it was chosen from.
    TLumFolderInfo TargetRootFolder;

    // ---- Not saved ----
    std::unique_ptr<TLumMbox> Mbox;
    // The profile written into, ending in "/"; empty when none was found.
    QString ProfileFolder;
    // The mailbox file of the open folder.
    QString MailboxFile;

    void DefineProperties(TLumPropertyList &props) override;
    void Assign(const TLumActionBase &Source) override;

    // The profile: the one the root folder was chosen from when it still exists, else the
    // default profile. Without one, every message is an error and nothing is written.
    void InitializeExtractProcess(TLumFoldersTree &FoldersTree) override;
    // Opens (creating what is missing) the mailbox file for the folder and fills
    // TargetUniqueIds with the ids it already holds.
    void InitializeFolder(const TLumFolderInfo &FolderInfo) override;
    // Appends the message, skips one already there, or records why it could not be written.
    void ProcessMessage(const TLumMailMessage &Message) override;
    // Makes what was appended durable; a failure is an error record.
    void FinalizeFolder() override;

private:
    // The mailbox file for the open folder, creating the directories and parent files on the
    // way; empty with the reason in m_openError when it cannot be named.
    QString PrepareMailboxFile();

    bool m_open = false;
    QString m_openError;
};

} // namespace Lum
