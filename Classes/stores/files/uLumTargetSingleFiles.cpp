/*
 * Turns each incoming message into a file below the target folder and reports the outcome to the
 * log. InitializeExtractProcess reserves a log line for the run; InitializeFolder then puts the
 * folder's name and path into Options and collects the ids of files already there. ProcessMessage
 * names and saves one message, and CountSaveResult books the result. Options reach MailMessage
 * lazily: m_saveOptionsSet is cleared where they may have changed, and the next message copies
 * them again. MSG output can also use a MAPI session, borrowed from the message or opened by the
 * target itself.
 */
#include "uLumTargetSingleFiles.h"

#include "LumMapiStore.h"
#include "uLumEmailCacheExplorer.h"
#include "uLumErrors.h"
#include "uLumMailMessage.h"
#include "uLumMessageName.h"
#include "uLumRwMapiSubs.h"
#include "uLumSubsFileNames.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace Lum {

LUM_REGISTER_ACTION_CLASS(stiMailTarSingleFiles, TLumTargetMailSingleFiles)

namespace {

const QString kSaveFailedText = u"Couldn't save message."_s;

} // namespace

TLumTargetMailSingleFiles::TLumTargetMailSingleFiles()
{
    m_setsOwnSaveOptions = true;
}

TLumTargetMailSingleFiles::~TLumTargetMailSingleFiles()
{
    // Only the target's own session is logged off. One borrowed from a message never gets into
    // OutlookSession and stays its owner's business.
    if (OutlookSession && OutlookLoggedOn)
        OutlookLogoff(*OutlookSession);
}

void TLumTargetMailSingleFiles::DefineProperties(TLumPropertyList &props)
{
    TLumTargetMailBase::DefineProperties(props);
    props.Object(u"Options"_s, Options);
}

void TLumTargetMailSingleFiles::Assign(const TLumActionBase &Source)
{
    TLumTargetMailBase::Assign(Source);
    if (const auto *target = dynamic_cast<const TLumTargetMailSingleFiles *>(&Source))
        Options.Assign(target->Options);
    // MailMessage may still hold the options from before the copy, so the next message must hand
    // them over again.
    m_saveOptionsSet = false;
}

void TLumTargetMailSingleFiles::InitializeExtractProcess(TLumFoldersTree &FoldersTree)
{
    TLumTargetMailBase::InitializeExtractProcess(FoldersTree);
    m_saveOptionsSet = false;
    Log().FoldersList.append(QString());
    // An index, unlike a reference to the string, stays valid when the list grows.
    m_folderLine = Log().FoldersList.size() - 1;
}

void TLumTargetMailSingleFiles::InitializeFolder(const TLumFolderInfo &FolderInfo)
{
    TLumTargetMailBase::InitializeFolder(FolderInfo);
    Options.Filename.EmailClientFolderName = CurrentFolder.GetFolderName();
    Options.Filename.EmailClientFolderPath = CurrentFolder.FolderPathClean;
    m_saveOptionsSet = false;
    // Must follow the two assignments above: the directories to search are derived from the folder
    // path in Options.
    CollectTargetUniqueIds();
}

// Works out the directories this folder's messages land in, lists the files there with the
// extension being written, and takes an id from each file name or from the message index.
void TLumTargetMailSingleFiles::CollectTargetUniqueIds()
{
    const TLumSingleFilesOptions &o = Options;
    if (o.DuplicatedFilesAction == TSFDuplicatedFilesAction::dfOverwrite || o.TargetFolder.isEmpty())
        return;
    const QString root = QDir::cleanPath(o.TargetFolder);
    if (!QFileInfo(root).isDir())
        return;

    // Where MakeFilename puts this folder's messages, up to the levels that depend on each message:
    // those folders are searched whole.
    const TLumSubFolderLevels levels = SubFolderLevels(o, o.Filename.EmailClientFolderPath);
    // Sender levels and script-made names differ from message to message, so no exact directory
    // can be worked out and the whole tree below is searched.
    const bool recurse = !levels.Sender.isEmpty() || o.Filename.Method == TSFFilenameMethod::fnmScript;
    QStringList folders{levels.Leading.isEmpty() ? root : root + u'/' + levels.Leading.join(u'/')};
    // The month is not known before a message is seen, so each existing month directory is taken.
    // With root "/out" and source folder "Inbox", an existing "2024-03" leads to
    // "/out/2024-03/Inbox", while "2024-3" is passed over. Without a month directory the list is
    // empty and nothing is searched.
    if (levels.YearMonth) {
        static const QRegularExpression month(u"^\\d{4}-\\d{2}$"_s);
        QStringList months;
        for (const QString &name : QDir(folders.first()).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            if (month.match(name).hasMatch())
                months << folders.first() + u'/' + name;
        folders = months;
    }
    if (!levels.SourceFolders.isEmpty())
        for (QString &folder : folders)
            folder += u'/' + levels.SourceFolders.join(u'/');

    // Only the files this target writes: the format's extension, or the archive's or the
    // encrypted one when those are on.
    QString extension = GetFileFormatExtension(o.TargetFileFormat);
    // Compression is tested before encryption: an encrypted archive is found by the archive's
    // extension, and the encrypted extension counts only without 7z or zip.
    if (o.Compression.CompressionMethod == TCompressionMethod::cmSevenZip)
        extension = GetFileFormatExtension(TFileFormat::ffSf7z);
    else if (o.Compression.CompressionMethod == TCompressionMethod::cmZip)
        extension = GetFileFormatExtension(TFileFormat::ffSfZip);
    else if (o.Compression.EncryptionAlgorithm != TEncryptionAlgorithm::eaNone)
        extension = GetFileFormatExtensionEx(o.TargetFileFormat, true);

    for (const QString &folder : std::as_const(folders)) {
        QDirIterator it(folder, QDir::Files | QDir::NoSymLinks,
                        recurse ? QDirIterator::Subdirectories : QDirIterator::NoIteratorFlags);
        while (it.hasNext() && !Aborted()) {
            const QString path = it.next();
            const QString name = it.fileName();
            if (name.startsWith(u'.') || !name.endsWith(extension, Qt::CaseInsensitive))
                continue;
            QString id;
            // The call may fill id even when it returns false, with an id rebuilt from the name.
            // The index's answer replaces it; if the index does not know the file or fails, the
            // rebuilt id stays.
            if (!HasUniqueIdMark(name, id) && EmailCache) {
                // A dated name's rebuilt id is not the message's own: the index knows that one.
                QString known;
                try {
                    if (EmailCache->GetUniqueIdFromFilename(path, known))
                        id = known;
                } catch (const ELumError &) {}
            }
            if (!id.isEmpty())
                TargetUniqueIds.append(id);
        }
    }
    TargetUniqueIds.removeDuplicates();
}

std::shared_ptr<TLumMapiFolder> TLumTargetMailSingleFiles::GetDefaultDraftsFolder()
{
    if (!MsgStore)
        return nullptr;
    for (const int kind : {Mapi::fkDrafts, Mapi::fkInbox}) {
        // The kinds are tried in order of preference, and a failure only moves on to the next. The
        // creation after the loop is not guarded, so its error reaches the caller.
        try {
            return std::shared_ptr<TLumMapiFolder>(MsgStore->OpenFolderByType(kind));
        } catch (const ELumError &) {}
    }
    return std::shared_ptr<TLumMapiFolder>(
        MsgStore->OpenFolderByType(Mapi::fkIpmSubtree)->CreateFolder(u"IPF.Draft"_s, u"Drafts"_s));
}

// A session that comes with the message wins for every format. Otherwise only MSG output leads to
// a log-on, so other formats never start one here.
void TLumTargetMailSingleFiles::PrepareMapiSession(const TLumMailMessage &Message)
{
    if (Message.MapiSession) {
        MailMessage->MapiSession = Message.MapiSession;
        MailMessage->MapiDraftsFolder = Message.MapiDraftsFolder;
        return;
    }
    if (Options.TargetFileFormat != TFileFormat::ffSfMsg)
        return;
    if (!OutlookSession && !m_logonTried) {
        // Set before the attempt, so that a log-on that fails or raises is not repeated for every
        // message.
        m_logonTried = true;
        auto session = std::make_unique<TLumMapiSession>();
        QString error;
        if (OutlookLogin(*session, QString(), error, false)) {
            OutlookSession = std::move(session);
            OutlookLoggedOn = true;
            // The MSG writer composes in memory; a store and drafts folder are only handed on.
            try {
                // The log-on already counts at this point: if the store or folder cannot be
                // opened, the session is still handed on, with a null drafts folder.
                MsgStore = OutlookSession->OpenDefaultMsgStore();
                DraftsFolder = GetDefaultDraftsFolder();
            } catch (const ELumError &) {}
        }
    }
    if (OutlookLoggedOn) {
        MailMessage->MapiSession = OutlookSession.get();
        MailMessage->MapiDraftsFolder = DraftsFolder;
    }
}

// Saving runs inside the try block, and a normal end, a refused name and a caught exception all
// lead to the single CountSaveResult call at the end.
void TLumTargetMailSingleFiles::ProcessMessage(const TLumMailMessage &Message)
{
    TLumTargetMailBase::ProcessMessage(Message);
    TSaveResult result;
    QString fileName;
    try {
        Options.Filename.EmailClientFolderName = CurrentFolder.GetFolderName();
        Options.Filename.EmailClientFolderPath = CurrentFolder.FolderPathClean;
        const TLumFilenameOptions &held = MailMessage->SaveOptions.Filename;
        // Besides the flag, the folder MailMessage holds is compared with the current one, so a
        // folder change is noticed even while the flag is still set.
        if (!m_saveOptionsSet || held.EmailClientFolderName != Options.Filename.EmailClientFolderName
            || held.EmailClientFolderPath != Options.Filename.EmailClientFolderPath) {
            MailMessage->SetSaveOptions(Options);
            m_saveOptionsSet = true;
        }
        PrepareMapiSession(Message);

        QString compressedFileName, attachmentsFolder;
        // When this returns false nothing is written, and result is counted just as MakeFilename
        // left it.
        if (MailMessage->MakeFilename(Options.Compression.CompressionMethod, fileName, compressedFileName,
                                      attachmentsFolder, result)) {
            QDir().mkpath(Options.TargetFolder);
            MailMessage->MapiMessage = Message.MapiMessage;
            // result goes in as well as out, so the save knows what the naming step decided.
            result = MailMessage->SaveAsNamed(fileName, compressedFileName, attachmentsFolder, result);
            Log().IncPages(MailMessage->PageCount);
            const QString saved = MailMessage->LastSavedFilename;
            // Only a file that is really on disk and not yet in the index is added, so an
            // overwritten file gets no second entry.
            if (!saved.isEmpty() && QFileInfo::exists(saved) && EmailCache
                && !EmailCache->ExistFilename(saved))
                EmailCache->AddMessage(*MailMessage, saved);
            // The caller's message gets the path too, although it is passed as const.
            Message.LastSavedFilename = saved;
        }
    } catch (const std::exception &e) {
        // A target's failure is this message's error record; the other targets still run.
        result.Status = TSaveStatus::ssError;
        result.ErrorMessage = ExceptionText(e);
    }
    CountSaveResult(result, fileName);
}

void TLumTargetMailSingleFiles::CountSaveResult(const TSaveResult &result, const QString &fileName)
{
    LastSaveStatus = result.Status;
    TLumActionLog &log = Log();
    const QString folder = Options.TargetFolder;
    QString line;
    switch (result.Status) {
    case TSaveStatus::ssSaved:
        log.IncSaved();
        line = folder + u'=' + QString::number(log.Saved());
        break;
    case TSaveStatus::ssRenamed:
        log.IncRenamed();
        line = folder + u'=' + QString::number(log.Renamed());
        break;
    case TSaveStatus::ssSkipped:
        log.IncSkipped();
        // A skip adds no file, so the line shows the files written so far: 3 saved, 1 renamed and
        // none overwritten give "=4".
        line = folder + u'=' + QString::number(log.Saved() + log.Renamed() + log.Overwritten());
        break;
    case TSaveStatus::ssOverwritten:
        log.IncOverwritten();
        line = folder + u'=' + QString::number(log.Overwritten());
        break;
    case TSaveStatus::ssError:
        log.AddErrorFull(result.ErrorMessage.isEmpty() ? kSaveFailedText : result.ErrorMessage, QString(),
                         fileName, CurrentFolder.GetFolderName(), MailMessage->Headers.From.Address(),
                         MailMessage->Headers.Subject, MailMessage->Headers.SubmitDate.LocalDate());
        break;
    default:
        break;
    }
    // An error leaves line empty, so the last count stays in the list. The range check covers -1,
    // when no line was reserved, and a list that has become shorter since.
    if (!line.isEmpty() && m_folderLine >= 0 && m_folderLine < log.FoldersList.size())
        log.FoldersList[m_folderLine] = line;
    if (GlobalOptions && GlobalOptions->DetailedLog)
        log.AddMessageStatusFull(result.Status, MailMessage->Headers.From.Address(),
                                 MailMessage->Headers.Subject, MailMessage->Headers.SubmitDate.LocalDate());
}

} // namespace Lum
