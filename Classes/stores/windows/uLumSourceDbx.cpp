/*
 * Presents a single mail folder file as a tree with one node and leaves the reading of messages to
 * an item reader. LoadFolders stores the file's path in the node, and ProcessMailFolder later
 * hands that path to the reader. Loading the current message and fetching one by key go to the
 * same reader.
 */
#include "uLumSourceDbx.h"

#include "uLumDbxItemReader.h"

using namespace Qt::StringLiterals;

namespace Lum {

LUM_REGISTER_ACTION_CLASS(stiMailSrcDbx, TLumSourceMailDbx)

TLumSourceMailDbx::TLumSourceMailDbx()
    : m_reader(std::make_unique<TLumDbxItemReader>(*this))
{}

TLumSourceMailDbx::~TLumSourceMailDbx() = default;

bool TLumSourceMailDbx::LoadFolders(TLumFoldersTree &Tree, TLumSourceOptions &Options, bool Interactive)
{
    TLumSourceMailBase::LoadFolders(Tree, Options, Interactive);
    TLumFolderNode *root = Tree.AddChild(nullptr);
    root->Info().SetFolderName(u"Dbx"_s);
    root->Info().FolderFile = Options.Filename;
    Tree.BuildFoldersPath(false);
    return true;
}

void TLumSourceMailDbx::ProcessMailFolder(TLumFolderInfo &Folder)
{
    TLumSourceMailBase::ProcessMailFolder(Folder);
    m_reader->ProcessFile(Folder, Folder.FolderFile);
}

bool TLumSourceMailDbx::DoLoadMailItem()
{
    return m_reader->LoadCurrent();
}

bool TLumSourceMailDbx::DownloadMessage(const QString &Source, TLumMailMessage &Message)
{
    return m_reader->Download(Source, Message);
}

} // namespace Lum
