/*
 * Puts each message of a run into one local storage, at most once per unique id. The saved
 * settings travel through DefineProperties and Assign, and InitializeExtractProcess turns them
 * into the Storage object that ProcessMessage then fills. Each message ends as saved, skipped or
 * failed; that outcome goes to LastSaveStatus for the message and to the log's counters or error
 * records for the run.
 */
#include "uLumTargetStorageLocal.h"

#include "uLumActionLog.h"
#include "uLumErrors.h"
#include "uLumMailMessage.h"
#include "uLumRegFolders.h"
#include "uLumStorageBase.h"

using namespace Qt::StringLiterals;

namespace Lum {

LUM_REGISTER_ACTION_CLASS(stiMailTarStorageLocal, TLumTargetMailStorageLocal)

namespace {

const QString kSaveFailedText = u"Couldn't save message."_s;

} // namespace

TLumTargetMailStorageLocal::TLumTargetMailStorageLocal() = default;

TLumTargetMailStorageLocal::~TLumTargetMailStorageLocal() = default;

void TLumTargetMailStorageLocal::DefineProperties(TLumPropertyList &props)
{
    TLumTargetMailBase::DefineProperties(props);
    props.Enum(u"Location"_s, Location);
    props.String(u"RootFolder"_s, RootFolder);
    props.Object(u"ZIP"_s, ZIP);
}

void TLumTargetMailStorageLocal::Assign(const TLumActionBase &Source)
{
    TLumTargetMailBase::Assign(Source);
    // A source of another class hands over only the base settings; Location, RootFolder and ZIP
    // then keep their values.
    if (const auto *target = dynamic_cast<const TLumTargetMailStorageLocal *>(&Source)) {
        Location = target->Location;
        RootFolder = target->RootFolder;
        ZIP.Assign(target->ZIP);
    }
}

void TLumTargetMailStorageLocal::InitializeExtractProcess(TLumFoldersTree &FoldersTree)
{
    TLumTargetMailBase::InitializeExtractProcess(FoldersTree);
    Storage = std::make_unique<TLumStorageLocal>();
    Storage->ZIP.Assign(ZIP);
    // A custom location with an empty RootFolder leaves the storage on the root it starts with.
    if (Location == TSourceLocation::slCustomLocation && !RootFolder.isEmpty())
        Storage->SetRootFolder(RootFolder);
}

void TLumTargetMailStorageLocal::ProcessMessage(const TLumMailMessage &Message)
{
    TLumTargetMailBase::ProcessMessage(Message);
    if (!Storage) {
        Storage = std::make_unique<TLumStorageLocal>();
        Storage->ZIP.Assign(ZIP);
    }
    TLumActionLog &log = Log();
    const TLumHeaders &headers = MailMessage->Headers;
    const QString uniqueId = headers.UniqueId();
    // Starts as a failure, so an exception from the storage, or an add that leaves nothing stored,
    // ends as an error.
    TSaveStatus status = TSaveStatus::ssError;
    QString error;
    try {
        if (Storage->ExistMessage(uniqueId)) {
            status = TSaveStatus::ssSkipped;
        } else {
            Storage->AddMessage(*MailMessage);
            // The storage reports no failure of its own: only a stored file counts.
            if (Storage->ExistMessage(uniqueId))
                status = TSaveStatus::ssSaved;
        }
    } catch (const std::exception &e) {
        error = ExceptionText(e);
    }
    // Standard exceptions stop at the catch above, so a failing message still gets its status and
    // log entry here.
    LastSaveStatus = status;
    if (status == TSaveStatus::ssSaved)
        log.IncSaved();
    else if (status == TSaveStatus::ssSkipped)
        log.IncSkipped();
    else
        log.AddErrorFull(error.isEmpty() ? kSaveFailedText : error, uniqueId, Storage->RootFolder(),
                         CurrentFolder.GetFolderName(), headers.From.EmailAddress(), headers.Subject,
                         headers.SubmitDate.LocalDate());
    if (GlobalOptions && GlobalOptions->DetailedLog)
        log.AddMessageStatusFull(status, headers.From.EmailAddress(), headers.Subject,
                                 headers.SubmitDate.LocalDate());
}

} // namespace Lum
