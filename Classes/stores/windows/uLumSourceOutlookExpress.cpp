/*
 * Lists an Outlook Express store's folders and reads its messages, leaving the dbx format to one
 * reader object. The folder tree is worked out from the options handed to LoadFolders, while
 * ProcessMailFolder needs the StoreFolder that InitializeExtraction sets from SourceOptions.
 * Enumeration goes from ProcessMailFolder into the reader, which DoLoadMailItem asks for the
 * current item and DownloadMessage for one message by its key.
 */
#include "uLumSourceOutlookExpress.h"

#include "LumWindowsPaths.h"
#include "uLumDbxItemReader.h"
#include "uLumOEIdentity.h"

#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace Lum {

LUM_REGISTER_ACTION_CLASS(stiMailSrcOutlookExpress, TLumSourceMailOutlookExpress)

TLumSourceMailOutlookExpress::TLumSourceMailOutlookExpress()
    : m_reader(std::make_unique<TLumDbxItemReader>(*this))
{}

// Defaulted here, where TLumDbxItemReader is complete: the header has just its forward
// declaration, which unique_ptr cannot delete.
TLumSourceMailOutlookExpress::~TLumSourceMailOutlookExpress() = default;

QString TLumSourceMailOutlookExpress::GetIdentityRootFolder(const QString &UserName)
{
    const TLumOEIdentities identities;
    if (identities.UserNames.isEmpty())
        return QString();
    const QString name = UserName.trimmed();
    // UserNames and StoreRoots run in parallel, so the index of a name is also that of its root.
    // The stored names are compared untrimmed.
    for (qsizetype i = 0; i < identities.UserNames.size(); ++i)
        if (identities.UserNames.at(i).compare(name, Qt::CaseInsensitive) == 0)
            return identities.StoreRoots.at(i);
    return identities.StoreRoots.at(0);
}

QString TLumSourceMailOutlookExpress::StoreFolderOf(const TLumSourceOptions &Options)
{
    if (Options.SourceLocation == TSourceLocation::slCustomLocation)
        return Options.Folder;
    return GetIdentityRootFolder(Options.ProfileName);
}

namespace {

// The store folder with a trailing "/"; empty when `Options` names none.
QString StoreFolderWithSlash(const TLumSourceOptions &Options)
{
    QString folder = TLumSourceMailOutlookExpress::StoreFolderOf(Options);
    // Tested before the slash goes on: an empty folder would otherwise become "/", the root of the
    // file system.
    if (folder.trimmed().isEmpty())
        return QString();
    if (!folder.endsWith(u'/'))
        folder += u'/';
    return folder;
}

} // namespace

bool TLumSourceMailOutlookExpress::InitializeExtraction()
{
    const bool base = TLumSourceMailBase::InitializeExtraction();
    StoreFolder = StoreFolderWithSlash(SourceOptions);
    if (StoreFolder.isEmpty())
        return false;
    return base && QFileInfo(StoreFolder).isDir();
}

bool TLumSourceMailOutlookExpress::LoadFolders(TLumFoldersTree &Tree, TLumSourceOptions &Options,
                                               bool Interactive)
{
    TLumSourceMailBase::LoadFolders(Tree, Options, Interactive);
    const QString store = StoreFolderWithSlash(Options);
    if (store.isEmpty() || !QFileInfo(store).isDir())
        return false;
    std::vector<Toe5_FolderInfo> folders;
    m_reader->Dbx.GetFolders(store, folders);
    for (const Toe5_FolderInfo &folder : folders) {
        // Each folder starts at the top level, since its parent may come later in the list;
        // PutParents then runs until it returns false.
        TLumFolderInfo &info = Tree.AddChild(nullptr)->Info();
        info.FolderId = folder.FolderId;
        info.ParentFolderId = folder.ParentId;
        info.SetFolderName(folder.Name.trimmed());
        info.FolderFile = folder.FileName.trimmed();
        TriggerStatusEvent(u"Adding folder"_s, info.GetFolderName());
    }
    while (Tree.PutParents()) {}
    // Folders whose parent is not in the store, without folders of their own below them.
    for (TLumFolderNode *node = Tree.GetFirstChild(nullptr); node;) {
        // Fetched before the deletion, as a deleted node cannot lead to its sibling.
        TLumFolderNode *next = Tree.GetNextSibling(node);
        // A folder with the id 0 stays at the top level even without children.
        if (node->Info().FolderId != 0 && !Tree.HasChildren(node))
            Tree.DeleteItem(node);
        node = next;
    }
    Tree.BuildFoldersPath(false);
    // Counted after the deletions, so a store left with no folder gives false.
    return Tree.Count() > 0;
}

void TLumSourceMailOutlookExpress::ProcessMailFolder(TLumFolderInfo &Folder)
{
    TLumSourceMailBase::ProcessMailFolder(Folder);
    QString file;
    // A name from the store's own list never leads out of the store folder.
    if (!StoreFolder.isEmpty() && !Folder.FolderFile.trimmed().isEmpty())
        file = LumPlatform::ResolvePathNoCase(StoreFolder, Folder.FolderFile);
    m_reader->ProcessFile(Folder, file);
}

bool TLumSourceMailOutlookExpress::DoLoadMailItem()
{
    return m_reader->LoadCurrent();
}

bool TLumSourceMailOutlookExpress::DownloadMessage(const QString &Source, TLumMailMessage &Message)
{
    return m_reader->Download(Source, Message);
}

} // namespace Lum
