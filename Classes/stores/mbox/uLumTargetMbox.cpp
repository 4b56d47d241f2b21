/*
 * Writes received messages as records of mailbox files. Open and Close frame the whole run in
 * single-file mode and each folder in per-folder mode, so every hook tests OneFilePerMailFolder
 * before it touches the file. A failed open stops nothing: its reason stays in m_openError, and
 * AppendMessageToMailbox records it for each message that arrives.
 */
#include "uLumTargetMbox.h"

#include "uLumActionLog.h"
#include "uLumErrors.h"
#include "uLumItemLoop.h"
#include "uLumMailMessage.h"
#include "uLumMbox.h"
#include "uLumMessageName.h"
#include "uLumSubsFileNames.h"

#include <QDir>

using namespace Qt::StringLiterals;

namespace Lum {

LUM_REGISTER_ACTION_CLASS(stiMailTarMbox, TLumTargetMailMbox)

TLumTargetMailMbox::TLumTargetMailMbox()
    : Mbox(std::make_unique<TLumMbox>(TMboxFamily::mbfMboxrd))
{}

TLumTargetMailMbox::~TLumTargetMailMbox() = default;

void TLumTargetMailMbox::DefineProperties(TLumPropertyList &props)
{
    TLumTargetMailBase::DefineProperties(props);
    props.Boolean(u"IncludeImagesInTarget"_s, IncludeImagesInTarget);
    props.Boolean(u"OneFilePerMailFolder"_s, OneFilePerMailFolder);
    props.String(u"TargetFilename"_s, TargetFilename);
    props.String(u"TargetFolder"_s, TargetFolder);
}

// The cast leaves the four settings as they are when Source is another kind of action. The
// mailbox, m_open and m_openError belong to a run and are not copied.
void TLumTargetMailMbox::Assign(const TLumActionBase &Source)
{
    TLumTargetMailBase::Assign(Source);
    if (const auto *target = dynamic_cast<const TLumTargetMailMbox *>(&Source)) {
        IncludeImagesInTarget = target->IncludeImagesInTarget;
        OneFilePerMailFolder = target->OneFilePerMailFolder;
        TargetFilename = target->TargetFilename;
        TargetFolder = target->TargetFolder;
    }
}

void TLumTargetMailMbox::Open()
{
    m_openError.clear();
    m_open = Mbox->LoadFromFile(TargetFilename, TMboxMode::mbmWrite, m_openError);
}

void TLumTargetMailMbox::Close()
{
    if (!m_open)
        return;
    // Cleared before saving, so that a second Close does nothing. A file that failed to open never
    // gets this far; its messages were already recorded as errors.
    m_open = false;
    if (!Mbox->Save())
        Log().AddErrorFull(Mbox->LastError, QString(), TargetFilename, CurrentFolder.GetFolderName(),
                           QString(), QString(), 0);
    Mbox->Clear();
}

void TLumTargetMailMbox::InitializeExtractProcess(TLumFoldersTree &FoldersTree)
{
    TLumTargetMailBase::InitializeExtractProcess(FoldersTree);
    m_open = false;
    // Stands until the first Open, which clears it; in per-folder mode that is the first
    // InitializeFolder.
    m_openError = u"No mailbox file is open."_s;
    if (!OneFilePerMailFolder)
        Open();
}

void TLumTargetMailMbox::InitializeFolder(const TLumFolderInfo &FolderInfo)
{
    TLumTargetMailBase::InitializeFolder(FolderInfo);
    if (!OneFilePerMailFolder)
        return;
    // The folder's name comes from the source's store: it names a file only inside TargetFolder.
    QString name = SafeNameComponent(CurrentFolder.GetFolderName());
    if (name.isEmpty())
        name = u"Mbox"_s;
    // A hidden file would look like no output at all.
    if (name.startsWith(u'.'))
        name.prepend(u'_');
    QDir().mkpath(TargetFolder);
    // TargetFilename is overwritten for each folder in this mode. ProcessMessage and Close name it
    // in their error records, so it must stay unchanged until FinalizeFolder has closed the file.
    TargetFilename = CheckGenerateFilenameWithNumberLengthLimited(
        QDir::cleanPath(TargetFolder) + u'/' + name + u".mbox"_s, 260);
    Open();
}

TSaveStatus AppendMessageToMailbox(TLumTargetMailBase &target, TLumMbox &mbox, bool open,
                                   const QString &openError, bool includeImages, const QString &file)
{
    TLumMailMessage &message = *target.MailMessage;
    TSaveStatus status = TSaveStatus::ssError;
    QString error;
    // An exception derived from std::exception becomes the error of this one message, so the
    // counting below still runs and the caller can go on with the next message.
    try {
        if (!open) {
            error = openError;
        } else {
            const QString id = message.Headers.UniqueId();
            // An id without a Message-ID is no proof of a duplicate, so such messages are appended
            // even when their ids are equal.
            if (HasMessageIdPart(id) && mbox.IndexOf(id) >= 0) {
                status = TSaveStatus::ssSkipped;
            } else {
                message.SaveOptions.IncludeImagesInTarget = includeImages;
                // The separator line from the header encoder; the bodies go unchanged, since the
                // file's quoting is done on the whole record.
                message.Headers.EncodeHeaders(true);
                // value(0) yields an empty string, not an access out of range, if the encoder left
                // no lines.
                const QString separator = message.Headers.Lines.value(0);
                message.EncodeMIMEMessage(false);
                // The record is the separator followed by the encoded message: 10 output lines
                // make a record of 11.
                QStringList record;
                record.reserve(message.OutputLines.size() + 1);
                record.append(separator);
                record += message.OutputLines;
                if (mbox.AddStrings(record)) {
                    // Registered only after the append succeeded, so a repeat later in the run is
                    // skipped, while a message that failed is not taken for one already there.
                    mbox.AddUniqueId(id);
                    status = TSaveStatus::ssSaved;
                } else {
                    error = mbox.LastError;
                }
            }
        }
    } catch (const std::exception &e) {
        status = TSaveStatus::ssError;
        error = ExceptionText(e);
    }
    target.LastSaveStatus = status;
    const TLumHeaders &headers = message.Headers;
    TLumActionLog &log = target.Log();
    // Each message is counted under exactly one outcome. The detailed status below is an extra
    // entry, written whatever the outcome.
    if (status == TSaveStatus::ssSaved)
        log.IncSaved();
    else if (status == TSaveStatus::ssSkipped)
        log.IncSkipped();
    else
        log.AddErrorFull(error.isEmpty() ? u"Couldn't save message."_s : error, QString(), file,
                         target.CurrentFolder.GetFolderName(), headers.From.EmailAddress(), headers.Subject,
                         headers.SubmitDate.LocalDate());
    if (target.GlobalOptions && target.GlobalOptions->DetailedLog)
        log.AddMessageStatusFull(status, headers.From.EmailAddress(), headers.Subject,
                                 headers.SubmitDate.LocalDate());
    return status;
}

// Message itself is not passed on: the append changes headers and save options, so it works on
// MailMessage, the target's own copy.
void TLumTargetMailMbox::ProcessMessage(const TLumMailMessage &Message)
{
    TLumTargetMailBase::ProcessMessage(Message);
    AppendMessageToMailbox(*this, *Mbox, m_open, m_openError, IncludeImagesInTarget, TargetFilename);
}

void TLumTargetMailMbox::FinalizeFolder()
{
    TLumTargetMailBase::FinalizeFolder();
    if (OneFilePerMailFolder)
        Close();
}

void TLumTargetMailMbox::FinalizeExtractProcess()
{
    TLumTargetMailBase::FinalizeExtractProcess();
    if (!OneFilePerMailFolder)
        Close();
}

} // namespace Lum
