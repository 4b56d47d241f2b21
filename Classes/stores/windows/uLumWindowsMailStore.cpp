/*
 * Turns a directory tree of ".eml" files into mail folders and messages. LoadFolders walks the
 * root that its own Options name and adds a node for each directory with mail in or below it;
 * ProcessMailFolder lists one directory under StoreRoot, which InitializeExtraction must have set.
 * For each file the loop handler puts the path into CurrentFile before ProcessMailItem, and
 * DoLoadMailItem reads the message from there. The two free functions serve the derived sources:
 * one finds a registry store root, the other a folder's display name.
 */
#include "uLumWindowsMailStore.h"

#include "LumRegistry.h"
#include "LumWindowsPaths.h"
#include "uLumItemLoop.h"
#include "uLumMailMessage.h"
#include "uLumSourceSingleFiles.h"
#include "uLumValidEmailFormat.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace Lum {

namespace {

const TFileFormats kEml{TFileFormat::ffSfEml};

// Where the name starts, and the most of the file read for it: a Windows path holds at most
// 32767 characters, and the file comes from another machine.
constexpr qint64 kNameOffset = 44;
constexpr qint64 kMaxNameUnits = 32767;

QString WithSlash(const QString &folder)
{
    return folder.endsWith(u'/') ? folder : folder + u'/';
}

} // namespace

QString ReadWinmailFol(const QString &File)
{
    QFile file(File);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(kNameOffset))
        return QString();
    // Two bytes a unit, so 65534 bytes at most. A file that ends before the offset yields no bytes
    // here and so an empty name.
    const QByteArray units = file.read(kMaxNameUnits * 2);
    QString name;
    // An odd last byte is no whole unit: the name ends before it, as at the end of the file.
    for (qsizetype i = 0; i + 1 < units.size(); i += 2) {
        const uchar low = uchar(units[i]);
        const uchar high = uchar(units[i + 1]);
        if (low == 0 && high == 0)
            break;
        name += QChar(char16_t(high));
    }
    return name.trimmed();
}

QString RegistryStoreRoot(const QString &key)
{
    LumPlatform::TLumRegistry registry;
    if (!registry.OpenKeyReadOnly(key))
        return QString();
    QString root;
    if (!LumPlatform::ExpandEnvironmentStrings(registry.ReadString(u"Store Root"_s), root))
        return QString();
    root = LumPlatform::FromWindowsPath(root.trimmed());
    if (root.isEmpty() || !QFileInfo(root).isDir())
        return QString();
    return root;
}

QString TLumSourceMailWindowsMailStore::DisplayName(const QString &, const QString &Name) const
{
    return Name;
}

QString TLumSourceMailWindowsMailStore::StoreRootOf(const TLumSourceOptions &Options) const
{
    if (Options.SourceLocation == TSourceLocation::slCustomLocation)
        return Options.Folder;
    return DefaultStorageRoot();
}

bool TLumSourceMailWindowsMailStore::InitializeExtraction()
{
    const bool base = TLumSourceMailBase::InitializeExtraction();
    StoreRoot = StoreRootOf(SourceOptions).trimmed();
    // Without this return WithSlash would turn an empty root into "/", which is an existing
    // directory.
    if (StoreRoot.isEmpty())
        return false;
    StoreRoot = WithSlash(StoreRoot);
    return base && QFileInfo(StoreRoot).isDir();
}

void TLumSourceMailWindowsMailStore::WalkDirectory(TLumFoldersTree &Tree, TLumFolderNode *Parent,
                                                   const QString &Dir, QSet<QString> &Visited)
{
    const QStringList names = QDir(Dir).entryList(
        QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name | QDir::IgnoreCase);
    for (const QString &name : names) {
        // Tested at each level, so a stop inside a subdirectory also ends the loops of the calls
        // above it.
        if (StopLoadingFolders)
            return;
        const QString path = Dir + name;
        TriggerStatusEvent(u"Adding folder"_s, path);
        // A link back up the tree would make the walk endless: each real directory comes once.
        const QString real = QFileInfo(path).canonicalFilePath();
        // canonicalFilePath is empty for a link whose target is gone. LoadFolders puts the root
        // into Visited at the start, so a link "A/Back" to the root is skipped as well.
        if (real.isEmpty() || Visited.contains(real))
            continue;
        // Entered before the mail test, so a directory without mail is not searched again through
        // a second link.
        Visited.insert(real);
        if (!EmailInFolderOrInChildFolders(path, kEml, true))
            continue;
        TLumFolderNode *node = Tree.AddChild(Parent);
        node->Info().SetFolderName(DisplayName(Dir, name));
        // The directory's own name is kept beside the display name, which may differ from it.
        node->Info().FolderNameHD = name;
        WalkDirectory(Tree, node, path + u'/', Visited);
    }
}

bool TLumSourceMailWindowsMailStore::LoadFolders(TLumFoldersTree &Tree, TLumSourceOptions &Options,
                                                 bool Interactive)
{
    TLumSourceMailBase::LoadFolders(Tree, Options, Interactive);
    const QString root = StoreRootOf(Options).trimmed();
    // The root node is added even when there is no store, so a missing store shows as a root
    // without folders.
    TLumFolderNode *rootNode = Tree.AddChild(nullptr);
    rootNode->Info().SetFolderName(RootName());
    if (!root.isEmpty() && QFileInfo(root).isDir()) {
        QSet<QString> visited{QFileInfo(root).canonicalFilePath()};
        WalkDirectory(Tree, rootNode, WithSlash(root), visited);
    }
    Tree.BuildFoldersPath(false);
    return true;
}

void TLumSourceMailWindowsMailStore::ProcessMailFolder(TLumFolderInfo &Folder)
{
    TLumSourceMailBase::ProcessMailFolder(Folder);
    if (StoreRoot.isEmpty())
        return;
    const QString dir = WithSlash(StoreRoot + LumPlatform::FromWindowsPath(Folder.FolderPathHD));
    // The files counted are the files handed on: a file that comes or goes meanwhile cannot shift
    // the range onto other messages.
    QStringList files;
    for (const QString &name : SortedFileNames(dir)) {
        if (ValidEmailSource(name, kEml))
            files.append(name);
    }
    TLumItemLoopPolicy policy;
    policy.LimitAfterItem = true;
    TLumItemLoopHandler handler;
    // `item` is the position in `files`, `index` the number passed on to ProcessMailItem. `dir`
    // and `files` are locals captured by reference, so the handler must not outlive this call.
    handler.Handle = [this, &Folder, &dir, &files](int item, int index) {
        CurrentFile = dir + files[item];
        ProcessMailItem(index, 0, &Folder, CurrentFile, QString(), CurrentFile, 0, QString(), QString(), 0);
    };
    RunItemLoop(*this, Folder, int(files.size()), policy, handler);
}

bool TLumSourceMailWindowsMailStore::DoLoadMailItem()
{
    return MailMessage->LoadFormat(CurrentFile);
}

bool TLumSourceMailWindowsMailStore::DownloadMessage(const QString &Source, TLumMailMessage &Message)
{
    // The key is the file's full path, so this needs neither CurrentFile nor StoreRoot.
    return Message.LoadFormat(Source);
}

} // namespace Lum
