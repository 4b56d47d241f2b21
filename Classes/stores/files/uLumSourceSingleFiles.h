#pragma once

// The source of messages kept as single files in a folder tree on disk: EML, MSG and MHT files,
// and the PDF, ZIP and 7-Zip files this system writes. Its folder tree mirrors the sub-folders of
// one root folder; each folder's messages are the message files directly in it, and a message's
// key is its file's full path.

#include "uLumSourceBase.h"

#include <memory>

namespace Lum {

class TLumMapiFolder;
class TLumMapiSession;
class TLumMapiStore;

// The names of the files directly in `dir` (hidden ones too), in name order without regard to
// case: the order every run of a source picks messages in, whatever order the file system keeps.
QStringList SortedFileNames(const QString &dir);

class TLumSourceMailSingleFiles : public TLumSourceMailBase
{
public:
    LUM_ACTION_CLASS(TLumSourceMailSingleFiles, TLumSourceMailBase)

    TLumSourceMailSingleFiles();
    // Logs the mail-store session off when there is one.
    ~TLumSourceMailSingleFiles() override;

    // ---- Not saved ----
    // SourceOptions.Folder with a trailing separator, set when the source connects.
    QString RootFolder;
    // The file the enumeration stands on.
    QString CurrentFile;
    // The mail-store session MSG files are read through when UseOutlookToReadMsgFiles is set;
    // it exists only while it is logged on.
    std::unique_ptr<TLumMapiSession> OutlookSession;
    std::shared_ptr<TLumMapiStore> MsgStore;
    std::shared_ptr<TLumMapiFolder> DraftsFolder;
    bool OutlookLoggedOn = false;

    void FinalizeExtraction() override;
    // The base step, then RootFolder; True when that folder exists. A failed session log-on
    // leaves MSG files to be read directly and does not change the result.
    bool InitializeExtraction() override;
    // A root node named after the root folder, and a node per sub-folder, depth-first.
    bool LoadFolders(TLumFoldersTree &Tree, TLumSourceOptions &Options, bool Interactive) override;
    bool DoLoadMailItem() override;
    bool DownloadMessage(const QString &Source, TLumMailMessage &Message) override;
    // Every message file directly in the folder, in name order, through the index range and the
    // sample of Filters.
    void ProcessMailFolder(TLumFolderInfo &Folder) override;

private:
    bool LoadFile(const QString &fileName, TLumMailMessage &message);
    void LogOff();
};

} // namespace Lum
