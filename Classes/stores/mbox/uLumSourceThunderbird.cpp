/*
 * Reads the mailbox files of one Thunderbird profile as a mail source. LoadFolders resolves the
 * profile from the options it is given and builds the tree, while InitializeExtraction stores it
 * in ProfileFolder, which ProcessMailFolder needs to turn a folder record into a file path.
 * Reading, loading and downloading are left to m_reader.
 */
#include "uLumSourceThunderbird.h"

#include "uLumMbox.h"
#include "uLumMboxItemReader.h"
#include "uLumThunderbird.h"

#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace Lum {

LUM_REGISTER_ACTION_CLASS(stiMailSrcThunderbird, TLumSourceMailThunderbird)

TLumSourceMailThunderbird::TLumSourceMailThunderbird()
    : Mbox(std::make_unique<TLumMbox>(TMboxFamily::mbfMboxrd))
    , m_reader(std::make_unique<TLumMboxItemReader>(*this, *Mbox))
{}

TLumSourceMailThunderbird::~TLumSourceMailThunderbird() = default;

QString TLumSourceMailThunderbird::ProfileFolderOf(const TLumSourceOptions &Options)
{
    if (Options.SourceLocation == TSourceLocation::slCustomLocation)
        return GetProfileStorageRootFolder(Options.Folder);
    return GetProfileStorageRootFolder(GetDefaultStorageRoot());
}

bool TLumSourceMailThunderbird::InitializeExtraction()
{
    // The base result is held until the return, so ProfileFolder is set even when the base step
    // fails.
    const bool base = TLumSourceMailBase::InitializeExtraction();
    ProfileFolder = ProfileFolderOf(SourceOptions).trimmed();
    if (ProfileFolder.isEmpty())
        return false;
    if (!ProfileFolder.endsWith(u'/'))
        ProfileFolder += u'/';
    return base && QFileInfo(ProfileFolder).isDir();
}

bool TLumSourceMailThunderbird::LoadFolders(TLumFoldersTree &Tree, TLumSourceOptions &Options,
                                            bool Interactive)
{
    TLumSourceMailBase::LoadFolders(Tree, Options, Interactive);
    const QString profile = ProfileFolderOf(Options).trimmed();
    TLumFolderNode *root = Tree.AddChild(nullptr);
    root->Info().SetFolderName(u"Thunderbird"_s);
    root->Info().MsgStoreEntryIdW = profile;
    // Walk would turn an empty path into "/" and list the file system's root; without a profile
    // the tree keeps just its root node.
    if (!profile.isEmpty())
        WalkThunderbirdFolders(Tree, root, profile, profile,
                               [this](const QString &path) { TriggerStatusEvent(u"Processing"_s, path); });
    Tree.BuildFoldersPath(false);
    return true;
}

void TLumSourceMailThunderbird::ProcessMailFolder(TLumFolderInfo &Folder)
{
    TLumSourceMailBase::ProcessMailFolder(Folder);
    if (ProfileFolder.isEmpty() || Folder.FolderFile.isEmpty())
        return;
    // With "/p/", "Mail\Local Folders" and "Inbox" this gives "/p/Mail/Local Folders/Inbox".
    const QString file = ThunderbirdFilePath(ProfileFolder, Folder.FolderPathHDFile, Folder.FolderFile);
    // The tree can hold a folder whose summary and sub-folders exist but whose mailbox file does
    // not.
    if (!QFileInfo(file).isFile())
        return;
    m_reader->ProcessFile(Folder, file);
}

bool TLumSourceMailThunderbird::DoLoadMailItem()
{
    return m_reader->LoadCurrent();
}

bool TLumSourceMailThunderbird::DownloadMessage(const QString &Source, TLumMailMessage &Message)
{
    return m_reader->Download(Source, Message);
}

} // namespace Lum
