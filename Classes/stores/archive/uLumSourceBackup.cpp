/*
 * Reads messages back out of a backup archive on disk: the index tells which messages a folder
 * has, and the directory layout tells where their files are. InitializeExtraction opens the index,
 * ProcessMailFolder turns each index row into its files and hands them on one by one, and
 * FinalizeExtraction drops the index. CurrentFile carries the path from that loop to
 * DoLoadMailItem, so it must be set before the item step runs. LoadFolders opens an index object
 * of its own and needs no run in progress.
 */
#include "uLumSourceBackup.h"

#include "uLumDBBackup.h"
#include "uLumErrors.h"
#include "uLumItemLoop.h"
#include "uLumMailMessage.h"
#include "uLumSubsFileNames.h"

#include <QDir>

using namespace Qt::StringLiterals;

namespace Lum {

LUM_REGISTER_ACTION_CLASS(stiMailSrcLocalArchive, TLumSourceMailBackupLocal)

TLumSourceMailBackupBase::TLumSourceMailBackupBase() = default;
// Defined here because the header only declares TLumDBBackup, and unique_ptr needs the complete
// type to delete it.
TLumSourceMailBackupBase::~TLumSourceMailBackupBase() = default;

bool TLumSourceMailBackupBase::InitializeExtraction()
{
    TLumSourceMailBase::InitializeExtraction();
    DBBackup = std::make_unique<TLumDBBackup>();
    return !SourceOptions.Folder.isEmpty() && DBBackup->CreateDatabase(SourceOptions.Folder);
}

void TLumSourceMailBackupBase::FinalizeExtraction()
{
    TLumSourceMailBase::FinalizeExtraction();
    DBBackup.reset();
}

bool TLumSourceMailBackupBase::LoadFolders(TLumFoldersTree &Tree, TLumSourceOptions &Options,
                                           bool Interactive)
{
    bool result = TLumSourceMailBase::LoadFolders(Tree, Options, Interactive);
    TLumDBBackup db;
    if (!Options.Folder.isEmpty() && db.CreateDatabase(Options.Folder)) {
        try {
            db.LoadFolders(Tree);
            Tree.PutParents();
            result = true;
        } catch (const ELumError &) {
            // An index that fails partway leaves no half-built tree; the result then stays the one
            // the base step gave.
            Tree.Clear();
        }
    }
    Tree.BuildFoldersPath(false);
    return result;
}

QString TLumSourceMailBackupBase::FindMessageFile(const QString &Folder, const QString &UniqueId,
                                                  const QString &From)
{
    return FindMessageFiles(Folder, UniqueId, From).value(0);
}

QStringList TLumSourceMailBackupBase::FindMessageFiles(const QString &Folder, const QString &UniqueId,
                                                       const QString &From)
{
    if (UniqueId.isEmpty())
        return {};
    // msg_from is "Name <address>" or the bare address: the address is taken back as it was
    // written, not parsed again, so the folder is the one the target made.
    QString address = From.trimmed();
    const qsizetype open = address.lastIndexOf(u'<');
    if (address.endsWith(u'>') && open >= 0)
        address = address.mid(open + 1, address.size() - open - 2).trimmed();
    const qsizetype at = address.indexOf(u'@');
    const QString domain = at >= 0 ? address.mid(at + 1) : address;
    QStringList parts{SafeNameComponent(domain), SafeNameComponent(address)};
    // With no sender at all both parts drop out and the archive root itself is searched.
    parts.removeAll(QString());
    const QString root = QDir::cleanPath(Folder);
    const QString dir = parts.isEmpty() ? root : JoinPathInsideFolder(root, parts.join(u'/'));
    // QDir takes an empty path as the current directory, so the search has to stop here.
    if (dir.isEmpty())
        return {};
    // The "!" ends the id: "12!" matches "12!Hello.eml" but not "123!Hello.eml".
    const QString prefix = UniqueId + u'!';
    QStringList files;
    const QStringList names = QDir(dir).entryList(QDir::Files | QDir::NoSymLinks, QDir::Name);
    for (const QString &name : names)
        if (name.startsWith(prefix, Qt::CaseInsensitive) && name.indexOf(u'.', prefix.size()) >= 0)
            files << dir + u'/' + name;
    return files;
}

void TLumSourceMailBackupBase::ProcessMailFolder(TLumFolderInfo &Folder)
{
    TLumSourceMailBase::ProcessMailFolder(Folder);
    if (!DBBackup || !DBBackup->IsOpen())
        return;
    QStringList lines;
    DBBackup->LoadFolderUIDs(Folder.FolderId, lines);
    TLumItemLoopHandler handler;
    handler.Handle = [&](int item, int index) {
        const QString &line = lines[item];
        const qsizetype eq = line.indexOf(u'=');
        // Only the first "=" splits the row, so one inside the sender text is kept.
        const QString uniqueId = eq < 0 ? line : line.left(eq);
        const QString from = eq < 0 ? QString() : line.mid(eq + 1);
        // Messages that share an id (one sender, one second, no Message-ID) each have a file of
        // their own, named with their subject, and one index row between them: all are read.
        const QStringList files = FindMessageFiles(SourceOptions.Folder, uniqueId, from);
        for (const QString &file : files) {
            // One row can bring several files, so a stop is also honoured between them.
            if (Aborted())
                break;
            CurrentFile = file;
            // The item step loads the named file itself: a packed message needs the password there.
            MailMessage->SaveOptions.ZIP.Password = SourceOptions.Password;
            ProcessMailItem(index, 0, &Folder, file, uniqueId, file, 0, QString(), QString(), 0);
        }
    };
    RunItemLoop(*this, Folder, int(lines.size()), TLumItemLoopPolicy(), handler);
}

bool TLumSourceMailBackupBase::DoLoadMailItem()
{
    MailMessage->SaveOptions.ZIP.Password = SourceOptions.Password;
    return MailMessage->LoadFormat(CurrentFile);
}

bool TLumSourceMailBackupBase::DownloadMessage(const QString &Source, TLumMailMessage &Message)
{
    Message.SaveOptions.ZIP.Password = SourceOptions.Password;
    return Message.LoadFormat(Source);
}

} // namespace Lum
