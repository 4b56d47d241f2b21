/*
 * Writes the attachments of each message as files into a folder built from the save options, the
 * mail folder, the sender and the date. ProcessMessage first checks that there is something to
 * save, then has AttachmentsFolder work out the path, and passes each chosen attachment through
 * SaveAttachmentFile, which writes a temporary copy before the duplicate rule places it. The log
 * counts single attachments, while LastSaveStatus holds one outcome for the whole message, chosen
 * by Rank.
 */
#include "uLumTargetAttachments.h"

#include "uLumAttachments.h"
#include "uLumErrors.h"
#include "uLumMailMessage.h"
#include "uLumMessageName.h"
#include "uLumSubsFileNames.h"
#include "uLumSubsFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace Lum {

LUM_REGISTER_ACTION_CLASS(stiMailTarAttachments, TLumTargetMailAttachments)

namespace {

const QString kSaveFailedText = u"Couldn't save attachment."_s;
const QString kNoFolderText = u"Could not create folder on disk"_s;
// For an attachment whose name leaves nothing after cleaning.
const QString kUnnamedAttachment = u"attachment.dat"_s;

// Writes `bytes` as `name` in `folder`, moving a finished temporary copy into place by the
// duplicate rule (same bytes: skipped; other bytes: "_N"). `name` becomes the file's full path.
TSaveResult SaveAttachmentFile(const QByteArray &bytes, const QString &folder, QString &name)
{
    TSaveResult result;
    QString temp;
    try {
        temp = GenerateTempFilename();
        QFile file(temp);
        // A short write counts as a failure, and flush brings out errors that buffering would
        // otherwise hide until close.
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()
            || !file.flush()) {
            result.Status = TSaveStatus::ssError;
            // Read before close, which can reset the file's error text.
            result.ErrorMessage = file.errorString();
            file.close();
            QFile::remove(temp);
            return result;
        }
        file.close();
        result = SaveFileCheckingForDuplicates(temp, folder, name);
    } catch (const std::exception &e) {
        result.Status = TSaveStatus::ssError;
        result.ErrorMessage = ExceptionText(e);
    }
    // The move removes it on every outcome but a failed comparison.
    if (!temp.isEmpty() && QFileInfo::exists(temp))
        QFile::remove(temp);
    return result;
}

// The worse of two outcomes for the message as a whole: an error, else anything written, else a
// skip.
int Rank(TSaveStatus status)
{
    // The larger number wins: skipped (1), saved (2), skipped (1) make the message saved, and a
    // single error (3) outranks them all.
    switch (status) {
    case TSaveStatus::ssError:
        return 3;
    case TSaveStatus::ssSaved:
    case TSaveStatus::ssRenamed:
    case TSaveStatus::ssOverwritten:
        return 2;
    case TSaveStatus::ssSkipped:
        return 1;
    default:
        return 0;
    }
}

} // namespace

void TLumTargetMailAttachments::DefineProperties(TLumPropertyList &props)
{
    TLumTargetMailBase::DefineProperties(props);
    props.Object(u"Options"_s, Options);
}

void TLumTargetMailAttachments::Assign(const TLumActionBase &Source)
{
    TLumTargetMailBase::Assign(Source);
    if (const auto *target = dynamic_cast<const TLumTargetMailAttachments *>(&Source))
        Options.Assign(target->Options);
}

QString TLumTargetMailAttachments::AttachmentsFolder() const
{
    const TLumSingleFilesOptions &o = Options;
    // A blank target gives an empty path, which ProcessMessage treats like a folder that could not
    // be created.
    if (o.TargetFolder.trimmed().isEmpty())
        return QString();
    const QString root = QDir::cleanPath(o.TargetFolder);
    const QStringList folders
        = SubFolderLevels(o, CurrentFolder.FolderPathClean)
              .Names(MailMessage->Headers.From, MailMessage->Headers.SubmitDate.LocalDate());
    return folders.isEmpty() ? root : JoinPathInsideFolder(root, folders.join(u'/'));
}

void TLumTargetMailAttachments::ProcessMessage(const TLumMailMessage &Message)
{
    TLumTargetMailBase::ProcessMessage(Message);
    MailMessage->SetSaveOptions(Options);

    TLumActionLog &log = Log();
    const TLumHeaders &headers = MailMessage->Headers;
    const auto addError = [&](const QString &error, const QString &description, const QString &target) {
        log.AddErrorFull(error, description, target, CurrentFolder.GetFolderName(), headers.From.Address(),
                         headers.Subject, headers.SubmitDate.LocalDate());
    };

    const TLumAttachmentsList &attachments = MailMessage->Attachments;
    // Looked for before the folder is made, so a message with nothing to save creates no folder,
    // adds no count and keeps the LastSaveStatus it had after the base step.
    bool any = false;
    for (int i = 0; i < attachments.Count() && !any; ++i)
        any = attachments.Attachments(i).AttachmentType == TAttachmentType::atAttachment
            || Options.SaveInlineAttachments;
    if (!any)
        return;

    const QString folder = AttachmentsFolder();
    // A folder failure ends the message with one error record, not one per attachment.
    if (folder.isEmpty() || !QDir().mkpath(folder) || !QFileInfo(folder).isDir()) {
        LastSaveStatus = TSaveStatus::ssError;
        addError(kNoFolderText, QString(), folder.isEmpty() ? Options.TargetFolder : folder);
        return;
    }

    // Stays ssOther when the run is aborted before the first attachment is tried.
    TSaveStatus overall = TSaveStatus::ssOther;
    for (int i = 0; i < attachments.Count() && !Aborted(); ++i) {
        const TLumAttachment &item = attachments.Attachments(i);
        if (item.AttachmentType == TAttachmentType::atInlineImage && !Options.SaveInlineAttachments)
            continue;
        // The order matters: cleaning can leave an empty name, the fallback fills it, and only
        // then is the final name fitted to the path limit together with its folder.
        QString name = SafeNameComponent(item.FileName);
        if (name.isEmpty())
            name = kUnnamedAttachment;
        name = NameWithinPathLimit(folder + u'/', name);
        // Kept because SaveAttachmentFile rewrites name, while an error record should show the
        // path first asked for.
        const QString wanted = folder + u'/' + name;
        const TSaveResult result = SaveAttachmentFile(item.AttachStream, folder, name);
        switch (result.Status) {
        case TSaveStatus::ssSaved:
            log.IncSaved();
            break;
        case TSaveStatus::ssRenamed:
            log.IncRenamed();
            break;
        case TSaveStatus::ssSkipped:
            log.IncSkipped();
            break;
        case TSaveStatus::ssOverwritten:
            log.IncOverwritten();
            break;
        default:
            addError(kSaveFailedText, result.ErrorMessage, wanted);
            break;
        }
        // A status that Rank does not know was logged as an error by the default branch above, so
        // it counts as one for the message too.
        const TSaveStatus counted = result.Status == TSaveStatus::ssError || Rank(result.Status) == 0
            ? TSaveStatus::ssError
            : result.Status;
        if (Rank(counted) > Rank(overall))
            overall = counted;
    }
    LastSaveStatus = overall;
}

} // namespace Lum
