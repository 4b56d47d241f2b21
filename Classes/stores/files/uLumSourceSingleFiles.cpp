#include "uLumSourceSingleFiles.h"

#include "LumMapiStore.h"
#include "uLumMailMessage.h"
#include "uLumRwMapiSubs.h"
#include "uLumValidEmailFormat.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <utility>
#include <vector>

using namespace Qt::StringLiterals;

namespace Lum {

LUM_REGISTER_ACTION_CLASS(stiMailSrcSingleFiles, TLumSourceMailSingleFiles)

namespace {

const TFileFormats kMessageFormats{TFileFormat::ffSfEml, TFileFormat::ffSfPdf, TFileFormat::ffSfMsg,
                                   TFileFormat::ffSfMht, TFileFormat::ffSfZip, TFileFormat::ffSf7z};

// Names in a fixed order: the file system's own order here is a hash order, and the index range
// and the sample must pick the same messages on every run.
constexpr QDir::SortFlags kListingOrder = QDir::Name | QDir::IgnoreCase;

QString WithSlash(const QString &folder)
{
    return folder.endsWith(u'/') ? folder : folder + u'/';
}

// Folder paths of the tree join names with "\"; the disk joins them with "/".
QString DiskPath(const QString &treePath)
{
    QString path = treePath;
    return path.replace(u'\\', u'/');
}

} // namespace

// The files of `dir` in kListingOrder (names folded to lower case, then compared as QDir does).
// QDir's own sorted listing holds a QFileInfo of about a kilobyte for every entry while it sorts,
// which made a folder of 50,000 messages cost 60 MB before the first one was read.
QStringList SortedFileNames(const QString &dir)
{
    std::vector<std::pair<QString, QString>> entries;
    QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::System);
    while (it.hasNext()) {
        it.next();
        const QString name = it.fileName();
        entries.emplace_back(name.toLower(), name);
    }
    std::sort(entries.begin(), entries.end(),
              [](const auto &a, const auto &b) { return a.first.compare(b.first) < 0; });
    QStringList names;
    names.reserve(qsizetype(entries.size()));
    for (auto &entry : entries)
        names.append(std::move(entry.second));
    return names;
}

TLumSourceMailSingleFiles::TLumSourceMailSingleFiles() = default;

TLumSourceMailSingleFiles::~TLumSourceMailSingleFiles()
{
    LogOff();
}

void TLumSourceMailSingleFiles::LogOff()
{
    DraftsFolder.reset();
    MsgStore.reset();
    if (OutlookSession && OutlookLoggedOn)
        OutlookLogoff(*OutlookSession);
    OutlookSession.reset();
    OutlookLoggedOn = false;
}

bool TLumSourceMailSingleFiles::InitializeExtraction()
{
    bool result = TLumSourceMailBase::InitializeExtraction();
    if (!SourceOptions.Folder.isEmpty()) {
        RootFolder = WithSlash(SourceOptions.Folder);
        result = QFileInfo(RootFolder).isDir();
    } else {
        result = false;
    }
    if (SourceOptions.UseOutlookToReadMsgFiles && !OutlookSession) {
        OutlookSession = std::make_unique<TLumMapiSession>();
        QString error;
        try {
            if (OutlookLogin(*OutlookSession, QString(), error, false)) {
                OutlookLoggedOn = true;
                MsgStore = OutlookSession->OpenDefaultMsgStore();
                if (MsgStore)
                    DraftsFolder = MsgStore->OpenFolderByType(Mapi::fkDrafts);
            }
        } catch (const ELumError &) {
            // MSG files are then read directly.
        }
        if (!OutlookLoggedOn || !DraftsFolder)
            LogOff();
    }
    return result;
}

void TLumSourceMailSingleFiles::FinalizeExtraction()
{
    TLumSourceMailBase::FinalizeExtraction();
    LogOff();
}

namespace {

void AddSubFolders(TLumSourceMailSingleFiles &source, TLumFoldersTree &tree, TLumFolderNode *parent,
                   const QString &folder, QSet<QString> &visited)
{
    const QFileInfoList dirs = QDir(folder).entryInfoList(
        QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, kListingOrder);
    for (const QFileInfo &dir : dirs) {
        if (source.StopLoadingFolders)
            return;
        // A link back up the tree would make the walk endless: each real folder comes once.
        const QString real = dir.canonicalFilePath();
        if (real.isEmpty() || visited.contains(real))
            continue;
        visited.insert(real);
        source.TriggerStatusEvent(u"Adding folder"_s, dir.filePath());
        TLumFolderNode *node = tree.AddChild(parent);
        node->Info().SetFolderName(dir.fileName());
        node->Info().FolderNameHD = dir.fileName();
        AddSubFolders(source, tree, node, dir.filePath(), visited);
    }
}

} // namespace

bool TLumSourceMailSingleFiles::LoadFolders(TLumFoldersTree &Tree, TLumSourceOptions &Options,
                                            bool Interactive)
{
    TLumSourceMailBase::LoadFolders(Tree, Options, Interactive);
    if (Options.Folder.isEmpty())
        return false;
    // Read as a path, so that a trailing separator does not give the root an empty name.
    const QString root = QDir::cleanPath(Options.Folder);
    TLumFolderNode *rootNode = Tree.AddChild(nullptr);
    rootNode->Info().SetFolderName(QFileInfo(root).fileName());
    QSet<QString> visited;
    visited.insert(QFileInfo(root).canonicalFilePath());
    AddSubFolders(*this, Tree, rootNode, root, visited);
    Tree.BuildFoldersPath(false);
    return Tree.Count() > 0;
}

bool TLumSourceMailSingleFiles::LoadFile(const QString &fileName, TLumMailMessage &message)
{
    if (SourceOptions.UseOutlookToReadMsgFiles && OutlookLoggedOn) {
        message.MapiSession = OutlookSession.get();
        message.MapiDraftsFolder = DraftsFolder;
    }
    message.SaveOptions.Compression.EncryptionAlgorithm = SourceOptions.EncryptionAlgorithm;
    message.SaveOptions.Compression.Password = SourceOptions.EncryptionPassword;
    message.SaveOptions.PDF.Encryption.OwnerPassword = SourceOptions.PDFPassword;
    return message.LoadFormat(fileName);
}

bool TLumSourceMailSingleFiles::DoLoadMailItem()
{
    return LoadFile(CurrentFile, *MailMessage);
}

bool TLumSourceMailSingleFiles::DownloadMessage(const QString &Source, TLumMailMessage &Message)
{
    return LoadFile(Source, Message);
}

void TLumSourceMailSingleFiles::ProcessMailFolder(TLumFolderInfo &Folder)
{
    TLumSourceMailBase::ProcessMailFolder(Folder);
    const QString dir = WithSlash(RootFolder + DiskPath(Folder.FolderPathHD));
    const int count = CountMessagesInFolder(dir, kMessageFormats, false);
    Folder.MessagesCount = count;
    TriggerFolderEvent(Folder.GetFolderName(), count);
    Log().FoldersList.append(RootFolder + DiskPath(Folder.FolderPath) + u'=' + QString::number(count));
    if (Filters.Sampling.Enabled)
        Filters.Sampling.InitializeRandomList(count);
    if (count == 0)
        return;

    const QStringList names = SortedFileNames(dir);
    int counter = 0;
    for (const QString &name : names) {
        if (Aborted() || !Filters.Range.InsideLimit(counter, count))
            break;
        if (!ValidEmailSource(name, kMessageFormats))
            continue;
        if (Filters.Range.Check(counter, count) && Filters.Sampling.Check(counter)) {
            CurrentFile = dir + name;
            ProcessMailItem(counter + 1, 0, &Folder, CurrentFile, QString(), CurrentFile, 0, QString(),
                            QString(), 0);
        } else {
            TriggerProgressEvent(counter, Folder.GetFolderName(), QString(), RunningStatus());
        }
        ++counter;
    }
}

} // namespace Lum
