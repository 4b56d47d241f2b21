#pragma once

// The single-files target: every message it receives becomes one file in a target folder, in the
// format, naming, sub-folder, duplicate and attachment settings of its Options. The message
// model names and writes the file (MakeFilename, SaveAs); this target drives it, records the file
// in the message index and counts each outcome in its log.

#include "uLumParameters.h"
#include "uLumTargetBase.h"

#include <memory>

namespace Lum {

class TLumMapiFolder;
class TLumMapiSession;
class TLumMapiStore;

class TLumTargetMailSingleFiles : public TLumTargetMailBase
{
public:
    LUM_ACTION_CLASS(TLumTargetMailSingleFiles, TLumTargetMailBase)

    TLumTargetMailSingleFiles();
    ~TLumTargetMailSingleFiles() override;

    // ---- Saved, after the mail-target base's ----
    TLumSingleFilesOptions Options;

    // ---- Not saved ----
    // The target's own session for MSG output, made at the first MSG message that brings none;
    // lives until the target goes.
    std::unique_ptr<TLumMapiSession> OutlookSession;
    std::shared_ptr<TLumMapiStore> MsgStore;
    std::shared_ptr<TLumMapiFolder> DraftsFolder;
    bool OutlookLoggedOn = false;

    void DefineProperties(TLumPropertyList &props) override;
    // The mail-target copy, then Options (deep).
    void Assign(const TLumActionBase &Source) override;

    // The mail-target step, then one empty line in the log's FoldersList that the target keeps
    // up to date with its count.
    void InitializeExtractProcess(TLumFoldersTree &FoldersTree) override;
    // The target-base step, then TargetUniqueIds := the unique ids of the message files already
    // where this folder's messages go (from their names, else from the message index), so that
    // the source skips them. Left empty under the overwrite rule, which asks for new files.
    void InitializeFolder(const TLumFolderInfo &FolderInfo) override;
    // Saves the message (see the .cpp). A failed save, and any exception while saving, is an
    // error record naming the file, never a count.
    void ProcessMessage(const TLumMailMessage &Message) override;

    // The drafts folder of MsgStore, else its receive folder, else a new "Drafts" folder under the
    // top of its folders. Null without a store; raises EMapiError when even the new folder cannot
    // be made.
    std::shared_ptr<TLumMapiFolder> GetDefaultDraftsFolder();

private:
    void PrepareMapiSession(const TLumMailMessage &Message);
    void CountSaveResult(const TSaveResult &result, const QString &fileName);
    void CollectTargetUniqueIds();

    // FoldersList's line of this run; -1 outside a run.
    int m_folderLine = -1;
    // A failed log-on is not tried again.
    bool m_logonTried = false;
    // MailMessage holds Options as they are: they are copied once a folder, not once a message.
    bool m_saveOptionsSet = false;
};

} // namespace Lum
