/*
 * Reads one mailbox file as a mail source: LoadFolders puts the file's name into the single folder
 * record, and ProcessMailFolder passes it from there to the reader. Loading and downloading also
 * go through m_reader, which works on this source's Mbox.
 */
#include "uLumSourceMbox.h"

#include "uLumMbox.h"
#include "uLumMboxItemReader.h"

using namespace Qt::StringLiterals;

namespace Lum {

LUM_REGISTER_ACTION_CLASS(stiMailSrcMbox, TLumSourceMailMbox)

TLumSourceMailMbox::TLumSourceMailMbox()
    : Mbox(std::make_unique<TLumMbox>(TMboxFamily::mbfMboxrd))
    , m_reader(std::make_unique<TLumMboxItemReader>(*this, *Mbox))
{}

// Defined here because the unique_ptr members need the complete types to delete their objects; the
// header only forward-declares them.
TLumSourceMailMbox::~TLumSourceMailMbox() = default;

bool TLumSourceMailMbox::LoadFolders(TLumFoldersTree &Tree, TLumSourceOptions &Options, bool Interactive)
{
    TLumSourceMailBase::LoadFolders(Tree, Options, Interactive);
    TLumFolderNode *root = Tree.AddChild(nullptr);
    root->Info().SetFolderName(u"Mbox"_s);
    root->Info().FolderFile = Options.Filename;
    Tree.BuildFoldersPath(false);
    return true;
}

void TLumSourceMailMbox::ProcessMailFolder(TLumFolderInfo &Folder)
{
    TLumSourceMailBase::ProcessMailFolder(Folder);
    m_reader->ProcessFile(Folder, Folder.FolderFile);
}

bool TLumSourceMailMbox::DoLoadMailItem()
{
    return m_reader->LoadCurrent();
}

bool TLumSourceMailMbox::DownloadMessage(const QString &Source, TLumMailMessage &Message)
{
    return m_reader->Download(Source, Message);
}

} // namespace Lum
