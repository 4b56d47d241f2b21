/*
 * Writes messages to an indexed archive on disk, to the local storage or to an archive on an FTP
 * server. InitializeExtractProcess prepares the destination, ProcessMessage then handles one
 * message at a time, and FinalizeExtractProcess ends the run. A failed preparation does not stop
 * the run by itself: ProcessMessage finds the destination not ready and reports an error for the
 * message. Both archives take their layout from SetArchiveSaveOptions, while only the one on disk
 * keeps an index, whose rows are gathered and written in batches by FlushIndex.
 */
#include "uLumTargetBackup.h"

#include "LumUserFolders.h"
#include "uLumDBBackup.h"
#include "uLumErrors.h"
#include "uLumFTP.h"
#include "uLumMailMessage.h"
#include "uLumRegFolders.h"
#include "uLumStorageBase.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;

namespace Lum {

LUM_REGISTER_ACTION_CLASS(stiMailTarLocalArchive, TLumTargetMailLocalArchive)

namespace {

// Used only when a failed save brings no text of its own.
const QString kSaveFailedText = u"Couldn't save message."_s;
const QString kIndexOpenText = u"Couldn't open archive index"_s;
const QString kIndexMessageText = u"Couldn't index the message in the archive"_s;
const QString kIndexFolderText = u"Couldn't index the folder in the archive"_s;
const QString kStoreFailedText = u"Couldn't store the message"_s;
// Logged once when the connection fails at the start, and again for each message that then finds
// no connection.
const QString kFtpConnectText = u"Couldn't connect to the FTP server"_s;
const QString kFtpCopyText = u"Couldn't copy the message to the FTP server"_s;
const QString kFtpFolderText = u"Couldn't create the archive folder on the FTP server"_s;

} // namespace

// ---- The base of the archive targets

TLumTargetMailBackupBase::TLumTargetMailBackupBase() = default;
TLumTargetMailBackupBase::~TLumTargetMailBackupBase() = default;

void TLumTargetMailBackupBase::DefineProperties(TLumPropertyList &props)
{
    TLumTargetMailBase::DefineProperties(props);
    props.Object(u"Remote"_s, Remote);
    props.String(u"TargetFolder"_s, TargetFolder);
    props.Object(u"ZIP"_s, ZIP);
}

void TLumTargetMailBackupBase::Assign(const TLumActionBase &Source)
{
    TLumTargetMailBase::Assign(Source);
    // A source of another class passes on only what the base step takes; the three archive
    // settings here keep their values.
    if (const auto *target = dynamic_cast<const TLumTargetMailBackupBase *>(&Source)) {
        AssignPersistent(Remote, target->Remote);
        TargetFolder = target->TargetFolder;
        AssignPersistent(ZIP, target->ZIP);
    }
}

// Fills the save options for one message of an archive rooted at Folder. Whatever `o` held before
// is overwritten, so the caller may pass a fresh object or a used one.
void TLumTargetMailBackupBase::SetArchiveSaveOptions(TLumSingleFilesOptions &o, const QString &Folder,
                                                     const TLumZIPCompressionOptions &Zip)
{
    // From the defaults: nothing the source's message carried (a naming script, an attachments
    // folder) may change where the archive puts a message.
    const TLumSingleFilesOptions defaults;
    AssignPersistent(o, defaults);
    o.TargetFolder = Folder;
    o.TargetFileFormat = TFileFormat::ffSfEml;
    // The archive source looks for a message under sender domain, then sender address, by a file
    // name that begins with the unique id. This layout and the name format below must stay in step
    // with FindMessageFiles, or archived messages are no longer found.
    o.SubFolderStructure = TSFSubFolderStructure::sfsFromDomainFromAddress;
    o.Filename.Format = TSFFileNameFormat::fnfUidSubject;
    o.DuplicatedFilesAction = TSFDuplicatedFilesAction::dfSkip;
    o.SaveBodyPart = false;
    AssignPersistent(o.ZIP, Zip);
    // The ZIP settings are needed in two places: as the copied object above and as the Compression
    // value derived from them here.
    SetZIPCompression(o.Compression, Zip);
}

// ---- The local archive

TLumTargetMailLocalArchive::TLumTargetMailLocalArchive() = default;
TLumTargetMailLocalArchive::~TLumTargetMailLocalArchive() = default;

// False before InitializeExtractProcess has run and when the database could not be opened. The
// folder and flush steps then do nothing, and ProcessMessage turns the message into an error.
bool TLumTargetMailLocalArchive::IndexReady() const
{
    return DBBackup && DBBackup->IsOpen();
}

void TLumTargetMailLocalArchive::InitializeExtractProcess(TLumFoldersTree &FoldersTree)
{
    TLumTargetMailBase::InitializeExtractProcess(FoldersTree);
    // The old index goes first; assignment alone would build the new object while the old one
    // still exists.
    DBBackup.reset();
    DBBackup = std::make_unique<TLumDBBackup>();
    // A missing folder name or a failed open is not logged here: it shows as an error on each
    // message.
    if (!TargetFolder.isEmpty() && QDir().mkpath(TargetFolder))
        DBBackup->CreateDatabase(TargetFolder);
    // Reserves this run's line in the log. It stays empty until CountResult fills it, and its
    // position is remembered because other lines may follow.
    Log().FoldersList.append(QString());
    m_folderLine = Log().FoldersList.size() - 1;
}

void TLumTargetMailLocalArchive::InitializeFolder(const TLumFolderInfo &FolderInfo)
{
    TLumTargetMailBase::InitializeFolder(FolderInfo);
    // Zero stands for no folder link. It stays when the index is not ready or adding the folder
    // throws, so the id of an earlier folder is never carried over.
    CurrentFolder.FolderId = 0;
    if (!IndexReady())
        return;
    try {
        // Has to come before the folder's messages, since AddMessageToDB is given CurrentFolder
        // with this id.
        CurrentFolder.FolderId = DBBackup->AddFolderToDB(CurrentFolder);
    } catch (const ELumError &e) {
        // The folder's messages are still archived and indexed, without their folder link.
        Log().AddErrorFull(kIndexFolderText, ExceptionText(e), DBBackup->FileName(),
                           CurrentFolder.GetFolderName(), QString(), QString(), 0);
    }
}

void TLumTargetMailLocalArchive::FinalizeFolder()
{
    // Flushed before the base step, while CurrentFolder is still the folder whose name an error
    // line would show.
    FlushIndex();
    TLumTargetMailBase::FinalizeFolder();
}

void TLumTargetMailLocalArchive::FinalizeExtractProcess()
{
    TLumTargetMailBase::FinalizeExtractProcess();
    // Takes the rows that no folder end has flushed.
    FlushIndex();
}

// Writes the gathered index rows. An ELumError ends here as one log entry for the whole batch, so
// callers carry on, and messages already counted as saved keep that status.
void TLumTargetMailLocalArchive::FlushIndex()
{
    if (!IndexReady())
        return;
    // Read before the flush, because the count may have changed by the time the handler needs it.
    const int pending = DBBackup->PendingMessages();
    try {
        DBBackup->Flush();
    } catch (const ELumError &e) {
        // Their files are in place: the next run that meets these messages indexes them.
        Log().AddErrorFull(kIndexMessageText,
                           u"%1 messages were not indexed: %2"_s.arg(pending).arg(ExceptionText(e)),
                           DBBackup->FileName(), CurrentFolder.GetFolderName(), QString(), QString(), 0);
    }
}

// Works out the file name, saves the message unless that file exists, and then adds it to the
// index. Each outcome, including a std::exception, ends up in `result`, so that CountResult runs
// exactly once per message.
void TLumTargetMailLocalArchive::ProcessMessage(const TLumMailMessage &Message)
{
    TLumTargetMailBase::ProcessMessage(Message);
    TSaveResult result;
    QString fileName;
    try {
        if (!IndexReady()) {
            // Nothing is written that the archive could not find again.
            result.Status = TSaveStatus::ssError;
            result.ErrorMessage = kIndexOpenText;
        } else {
            TLumSingleFilesOptions options;
            SetArchiveSaveOptions(options, TargetFolder, ZIP);
            MailMessage->SetSaveOptions(options);
            QString zipFileName, attachmentsFolder;
            // When no name can be made, nothing is saved or indexed, and `result` keeps what
            // MakeFilename put there.
            if (MailMessage->MakeFilename(fileName, zipFileName, attachmentsFolder, result)) {
                // Only the form now in use counts: with ZIP.Compress on, a plain file of the same
                // message does not make this check skip it.
                if (QFileInfo::exists(ZIP.Compress ? zipFileName : fileName))
                    result.Status = TSaveStatus::ssSkipped;
                else
                    result = MailMessage->SaveAs();
            }
            // Indexed only with its file in place; a file already there whose message is not
            // indexed (a killed run's) is indexed now.
            if (result.Status == TSaveStatus::ssSaved || result.Status == TSaveStatus::ssSkipped) {
                // Caught here and not by the outer handler, so that the batch check and the
                // handing back of the file name still run. The file stays on disk although the
                // message counts as an error.
                try {
                    DBBackup->AddMessageToDB(*MailMessage, CurrentFolder);
                } catch (const ELumError &e) {
                    result.Status = TSaveStatus::ssError;
                    result.ErrorMessage = kIndexMessageText + u": "_s + ExceptionText(e);
                }
                // Rows are written once a batch is full, not per message. A flush that fails here
                // does not change this message's result.
                if (DBBackup->BatchDue())
                    FlushIndex();
            }
            // MailMessage did the saving; the path goes back on the message the caller passed in.
            Message.LastSavedFilename = MailMessage->LastSavedFilename;
        }
    } catch (const std::exception &e) {
        result.Status = TSaveStatus::ssError;
        result.ErrorMessage = ExceptionText(e);
    }
    // The file name is still empty when the failure came before MakeFilename.
    CountResult(result, fileName);
}

// Turns one result into LastSaveStatus, a log counter or error entry, and the run's folder line.
void TLumTargetMailLocalArchive::CountResult(const TSaveResult &result, const QString &fileName)
{
    LastSaveStatus = result.Status;
    TLumActionLog &log = Log();
    switch (result.Status) {
    case TSaveStatus::ssSaved:
        log.IncSaved();
        break;
    case TSaveStatus::ssSkipped:
        log.IncSkipped();
        break;
    case TSaveStatus::ssError:
        log.AddErrorFull(result.ErrorMessage.isEmpty() ? kSaveFailedText : result.ErrorMessage, QString(),
                         fileName, CurrentFolder.GetFolderName(), MailMessage->Headers.From.EmailAddress(),
                         MailMessage->Headers.Subject, MailMessage->Headers.SubmitDate.LocalDate());
        break;
    // Other statuses are neither counted nor logged as errors.
    default:
        break;
    }
    // The line is rewritten after each saved or skipped message: with "/arc" and a saved count of
    // 3 it reads "/arc=3", and a skip leaves the number as it is. A run that only skips still gets
    // its line. The bounds guard against a line that was not reserved or is no longer in the list.
    if ((result.Status == TSaveStatus::ssSaved || result.Status == TSaveStatus::ssSkipped)
        && m_folderLine >= 0 && m_folderLine < log.FoldersList.size())
        log.FoldersList[m_folderLine] = TargetFolder + u'=' + QString::number(log.Saved());
    // The detailed log gets a status line for errors too, beside their error entry.
    if (GlobalOptions && GlobalOptions->DetailedLog)
        log.AddMessageStatusFull(result.Status, MailMessage->Headers.From.EmailAddress(),
                                 MailMessage->Headers.Subject, MailMessage->Headers.SubmitDate.LocalDate());
}

// ---- The local storage

TLumTargetMailLocalStorage::TLumTargetMailLocalStorage() = default;
TLumTargetMailLocalStorage::~TLumTargetMailLocalStorage() = default;

void TLumTargetMailLocalStorage::DefineProperties(TLumPropertyList &props)
{
    TLumTargetMailBackupBase::DefineProperties(props);
    props.Enum(u"Location"_s, Location);
}

void TLumTargetMailLocalStorage::Assign(const TLumActionBase &Source)
{
    TLumTargetMailBackupBase::Assign(Source);
    if (const auto *target = dynamic_cast<const TLumTargetMailLocalStorage *>(&Source))
        Location = target->Location;
}

void TLumTargetMailLocalStorage::InitializeExtractProcess(TLumFoldersTree &FoldersTree)
{
    TLumTargetMailBase::InitializeExtractProcess(FoldersTree);
    Storage = std::make_unique<TLumStorageLocal>();
    // The storage works with its own copy, so later changes to this target's ZIP settings do not
    // reach it.
    AssignPersistent(Storage->ZIP, ZIP);
    // TargetFolder counts only for a custom location; otherwise it is ignored in favour of the
    // local-storage folder.
    Storage->SetRootFolder(Location == TSourceLocation::slCustomLocation ? TargetFolder
                                                                         : GetLocalStorageFolder());
}

// Stores the message unless the storage already has its unique id.
void TLumTargetMailLocalStorage::ProcessMessage(const TLumMailMessage &Message)
{
    TLumTargetMailBase::ProcessMessage(Message);
    // Starts as an error, so a path that does not prove success, such as a missing Storage, needs
    // no code of its own to be reported.
    TSaveStatus status = TSaveStatus::ssError;
    QString error = kStoreFailedText;
    try {
        const QString uniqueId = MailMessage->Headers.UniqueId();
        if (!Storage) {
            // Not prepared by a run: nothing to store into.
        } else if (Storage->ExistMessage(uniqueId)) {
            // The id alone decides: the content of the stored message is not compared.
            status = TSaveStatus::ssSkipped;
        } else {
            Storage->AddMessage(*MailMessage);
            // The storage reports nothing: what it holds afterwards tells.
            if (Storage->ExistMessage(uniqueId))
                status = TSaveStatus::ssSaved;
        }
    } catch (const std::exception &e) {
        error = ExceptionText(e);
    }
    // Set after the try block, so an exception also leaves its status for the caller.
    LastSaveStatus = status;
    if (status == TSaveStatus::ssSaved)
        Log().IncSaved();
    else if (status == TSaveStatus::ssSkipped)
        Log().IncSkipped();
    else
        Log().AddErrorFull(error, QString(), Storage ? Storage->RootFolder() : QString(),
                           CurrentFolder.GetFolderName(), MailMessage->Headers.From.EmailAddress(),
                           MailMessage->Headers.Subject, MailMessage->Headers.SubmitDate.LocalDate());
}

// ---- The FTP archive

TLumTargetMailFTP::TLumTargetMailFTP() = default;
TLumTargetMailFTP::~TLumTargetMailFTP() = default;

// Connects and makes sure the archive folder exists. On any failure it returns without a live
// connection, which is what ProcessMessage tests.
void TLumTargetMailFTP::InitializeExtractProcess(TLumFoldersTree &FoldersTree)
{
    TLumTargetMailBase::InitializeExtractProcess(FoldersTree);
    Ftp = std::make_unique<TFTPFileFolderOperations>();
    Ftp->RemoteOptions.Assign(Remote);
    if (!Ftp->Connect()) {
        Log().AddErrorFull(kFtpConnectText, Ftp->ErrorMsg(), Remote.Server, QString(), QString(), QString(),
                           0);
        return;
    }
    // The archive folder is made on first use, with every missing level, as the local one is.
    QString parent = u"/"_s;
    // Walks the path level by level, since each one must exist before the next can be made: for
    // "/backup/mail" it looks for "backup" in "/", then for "mail" in "/backup/".
    for (const QString &name : NormalizeFtpFolder(TargetFolder).split(u'/', Qt::SkipEmptyParts)) {
        TFtpList entries;
        try {
            Ftp->LoadFTPFoldersAndFilesToList(parent, entries, false);
        } catch (const EFtpError &e) {
            Log().AddErrorFull(kFtpFolderText, ExceptionText(e), TargetFolder, QString(), QString(),
                               QString(), 0);
            // Disconnecting carries the failure on: later messages are refused instead of being
            // copied towards a folder that is not there.
            Ftp->Disconnect();
            return;
        }
        // Only a level missing from the listing is created, so an existing folder is not taken for
        // a failure.
        if (!TFTPFileFolderOperations::ExistFolderInList(name, entries)
            && !Ftp->FolderOperation(TFtpFolderOperation::ffoCreateNewFtpFolder, parent, QString(), name)) {
            Log().AddErrorFull(kFtpFolderText, Ftp->ErrorMsg(), TargetFolder, QString(), QString(), QString(),
                               0);
            Ftp->Disconnect();
            return;
        }
        // The closing slash makes this the parent for the next level.
        parent += name + u'/';
    }
}

void TLumTargetMailFTP::FinalizeExtractProcess()
{
    // Only the connection is closed; the object stays. It is null when the run was never
    // initialized.
    if (Ftp)
        Ftp->Disconnect();
    TLumTargetMailBase::FinalizeExtractProcess();
}

// Saves the message into a temporary local folder and copies that folder to the server. The result
// becomes saved only when both steps succeed.
void TLumTargetMailFTP::ProcessMessage(const TLumMailMessage &Message)
{
    TLumTargetMailBase::ProcessMessage(Message);
    TSaveResult result;
    result.Status = TSaveStatus::ssError;
    QString fileName;
    try {
        if (!Ftp || !Ftp->Connected()) {
            result.ErrorMessage = kFtpConnectText + (Ftp ? u": "_s + Ftp->ErrorMsg() : QString());
        } else {
            // A fresh folder per message, so that only this message's files are copied up.
            const QString base = TempFolder.isEmpty() ? LumPlatform::UserTempFolder() : TempFolder;
            // Qt replaces the XXXXXX with a unique part and deletes the folder when `local` goes
            // out of scope, so the copy has to finish inside this block.
            QTemporaryDir local(base + u"/ftp-archive-XXXXXX"_s);
            if (!local.isValid()) {
                result.ErrorMessage = local.errorString();
            } else {
                TLumSingleFilesOptions options;
                // The temporary folder plays the part of the archive root, so the sender levels
                // are made inside it and arrive below TargetFolder with the copy.
                SetArchiveSaveOptions(options, local.path(), ZIP);
                MailMessage->SetSaveOptions(options);
                QString zipFileName, attachmentsFolder;
                if (MailMessage->MakeFilename(fileName, zipFileName, attachmentsFolder, result))
                    result = MailMessage->SaveAs();
                // Only a saved file is sent. A failed copy turns the saved status back into an
                // error, so the message is not counted as archived.
                if (result.Status == TSaveStatus::ssSaved
                    && !Ftp->FolderOperation(TFtpFolderOperation::ffoCopyLocalToFtpFolder, TargetFolder,
                                             local.path(), QString())) {
                    result.Status = TSaveStatus::ssError;
                    result.ErrorMessage = kFtpCopyText + u": "_s + Ftp->ErrorMsg();
                }
            }
        }
    } catch (const std::exception &e) {
        result.Status = TSaveStatus::ssError;
        result.ErrorMessage = ExceptionText(e);
    }
    // As with the archive on disk, counting comes after the try block, so each message is counted
    // or logged once whichever way it ended.
    LastSaveStatus = result.Status;
    if (result.Status == TSaveStatus::ssSaved)
        Log().IncSaved();
    else if (result.Status == TSaveStatus::ssSkipped)
        Log().IncSkipped();
    else if (result.Status == TSaveStatus::ssError)
        Log().AddErrorFull(result.ErrorMessage.isEmpty() ? kSaveFailedText : result.ErrorMessage, QString(),
                           TargetFolder, CurrentFolder.GetFolderName(),
                           MailMessage->Headers.From.EmailAddress(), MailMessage->Headers.Subject,
                           MailMessage->Headers.SubmitDate.LocalDate());
    if (GlobalOptions && GlobalOptions->DetailedLog)
        Log().AddMessageStatusFull(result.Status, MailMessage->Headers.From.EmailAddress(),
                                   MailMessage->Headers.Subject, MailMessage->Headers.SubmitDate.LocalDate());
}

} // namespace Lum
