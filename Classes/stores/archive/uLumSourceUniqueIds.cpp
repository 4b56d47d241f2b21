/*
 * Runs a list of unique ids given by the caller through the item loop, with GetLocalFilename
 * turning each id into a local file. ProcessMailFolder puts the path in CurrentFile before the
 * item step, and DoLoadMailItem loads from there; DownloadMessage takes its path from the argument
 * instead.
 */
#include "uLumSourceUniqueIds.h"

#include "uLumItemLoop.h"
#include "uLumMailMessage.h"

using namespace Qt::StringLiterals;

namespace Lum {

LUM_REGISTER_ACTION_CLASS(stiMailUniqueIds, TLumSourceUniqueIds)

bool TLumSourceUniqueIds::LoadFolders(TLumFoldersTree &Tree, TLumSourceOptions &Options, bool Interactive)
{
    TLumSourceMailBase::LoadFolders(Tree, Options, Interactive);
    Tree.AddChild(nullptr)->Info().SetFolderName(u"Root"_s);
    Tree.BuildFoldersPath(false);
    return true;
}

void TLumSourceUniqueIds::ProcessMailFolder(TLumFolderInfo &Folder)
{
    TLumSourceMailBase::ProcessMailFolder(Folder);
    // A copy: the per-message step may touch the folder record.
    const QStringList ids = Folder.OperationsUidList;
    TLumItemLoopPolicy policy;
    policy.IndexBase = 1;
    TLumItemLoopHandler handler;
    handler.Handle = [&](int item, int index) {
        QString file;
        bool fromStorage = false;
        // Blanks around an id are removed before the lookup. The handler returns nothing, so the
        // loop gets no sign that an id was passed over.
        if (!GetLocalFilename(ids.at(item).trimmed(), QString(), file, fromStorage))
            return;
        CurrentFile = file;
        // Packed stored messages open with the source's password, whichever way the item step
        // loads them.
        MailMessage->SaveOptions.ZIP.Password = SourceOptions.Password;
        ProcessMailItem(index, -1, &Folder, file, QString(), file, 0, QString(), QString(), 0);
    };
    RunItemLoop(*this, Folder, int(ids.size()), policy, handler);
}

// Shared by both load paths. The password goes into the message passed in, which for
// DownloadMessage is the caller's.
bool TLumSourceUniqueIds::LoadFile(const QString &fileName, TLumMailMessage &message)
{
    message.SaveOptions.ZIP.Password = SourceOptions.Password;
    return message.LoadFormat(fileName);
}

bool TLumSourceUniqueIds::DoLoadMailItem()
{
    return LoadFile(CurrentFile, *MailMessage);
}

bool TLumSourceUniqueIds::DownloadMessage(const QString &Source, TLumMailMessage &Message)
{
    return LoadFile(Source, Message);
}

} // namespace Lum
