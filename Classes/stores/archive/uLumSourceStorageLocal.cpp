#include "uLumSourceStorageLocal.h"

#include "uLumItemLoop.h"
#include "uLumMailMessage.h"
#include "uLumRegFolders.h"
#include "uLumSourceSingleFiles.h"
#include "uLumStorageBase.h"
#include "uLumValidEmailFormat.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace Lum {

LUM_REGISTER_ACTION_CLASS(stiMailSrcLocalStorage, TLumSourceStorageLocal)

namespace {

const TFileFormats kStoredFormats{TFileFormat::ffSfEml, TFileFormat::ffSfPdf, TFileFormat::ffSfMsg,
                                  TFileFormat::ffSfMht, TFileFormat::ffSfZip};

QString WithoutTrailingSlash(QString folder)
{
    while (folder.size() > 1 && folder.endsWith(u'/'))
        folder.chop(1);
    return folder;
}

} // namespace

QString TLumSourceStorageLocal::StorageFolderOf(const TLumSourceOptions &Options)
{
    const QString root = Options.SourceLocation == TSourceLocation::slCustomLocation
        ? Options.Folder
        : GetLocalStorageFolder();
    return WithoutTrailingSlash(root);
}

bool TLumSourceStorageLocal::LoadFolders(TLumFoldersTree &Tree, TLumSourceOptions &Options, bool Interactive)
{
    TLumSourceMailBase::LoadFolders(Tree, Options, Interactive);
    const QString root = StorageFolderOf(Options);
    TLumFolderNode *top = Tree.AddChild(nullptr);
    top->Info().SetFolderName(QFileInfo(root).fileName());

    // Files are listed too: whatever sits in the storage folder is read as a sender folder.
    QStringList entries;
    if (!root.isEmpty())
        entries = QDir(root).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                       QDir::NoSort);
    // By name without regard to case, so that one domain's senders follow each other.
    std::sort(entries.begin(), entries.end(), [](const QString &a, const QString &b) {
        const int folded = a.toLower().compare(b.toLower());
        return folded != 0 ? folded < 0 : a < b;
    });
    TLumFolderNode *domainNode = nullptr;
    QString lastDomain;
    for (const QString &entry : entries) {
        if (StopLoadingFolders)
            break;
        QString domain, address;
        ParseStorageFolderName(entry, domain, address);
        if (!domainNode || domain != lastDomain) {
            domainNode = Tree.AddChild(top);
            domainNode->Info().SetFolderName(domain);
            lastDomain = domain;
        }
        TLumFolderNode *sender = Tree.AddChild(domainNode);
        sender->Info().SetFolderName(address);
        sender->Info().FolderNameHD = entry;
    }
    Tree.BuildFoldersPath(false);
    return true;
}

void TLumSourceStorageLocal::ProcessMailFolder(TLumFolderInfo &Folder)
{
    TLumSourceMailBase::ProcessMailFolder(Folder);
    const QString root = StorageFolderOf(SourceOptions);
    // The top and domain nodes have no folder of their own: read as the storage folder itself,
    // any message file lying there would be handed on once per domain.
    QStringList names;
    QString dir;
    if (!root.isEmpty() && !Folder.FolderPathHD.isEmpty()) {
        // A sender's disk path is one entry name of the root, taken as it is: a backslash in it
        // is part of the name, not a separator.
        dir = root + u'/' + Folder.FolderPathHD + u'/';
        for (const QString &name : SortedFileNames(dir))
            if (ValidEmailSource(name, kStoredFormats))
                names.append(name);
    }
    TLumItemLoopPolicy policy;
    policy.IndexBase = 1;
    TLumItemLoopHandler handler;
    handler.Handle = [&](int item, int index) {
        CurrentFile = dir + names.at(item);
        // Packed stored messages open with the source's password, whichever way the item step
        // loads them.
        MailMessage->SaveOptions.ZIP.Password = SourceOptions.Password;
        ProcessMailItem(index, 0, &Folder, CurrentFile, QString(), CurrentFile, 0, QString(), QString(), 0);
    };
    RunItemLoop(*this, Folder, int(names.size()), policy, handler);
}

bool TLumSourceStorageLocal::LoadFile(const QString &fileName, TLumMailMessage &message)
{
    message.SaveOptions.ZIP.Password = SourceOptions.Password;
    return message.LoadFormat(fileName);
}

bool TLumSourceStorageLocal::DoLoadMailItem()
{
    return LoadFile(CurrentFile, *MailMessage);
}

bool TLumSourceStorageLocal::DownloadMessage(const QString &Source, TLumMailMessage &Message)
{
    return LoadFile(Source, Message);
}

} // namespace Lum
