#include "uLumTargetMAPI.h"

#include "LumMapi.h"
#include "uLumActionLog.h"
#include "uLumErrors.h"
#include "uLumMailMessage.h"
#include "uLumMessageName.h"
#include "uLumRwMapiSubs.h"
#include "uLumSourceMAPI.h"
#include "uLumSubsDates.h"

#include <limits>
#include <optional>
#include <unordered_map>
#include <vector>

using namespace Qt::StringLiterals;

namespace Lum {

LUM_REGISTER_ACTION_CLASS(stiMailTarExchange, TLumTargetMailExchange)
LUM_REGISTER_ACTION_CLASS(stiMailTarOutlook, TLumTargetMailOutlook)
LUM_REGISTER_ACTION_CLASS(stiMailTarOutlookMapi, TLumTargetMailOutlookMapi)

namespace {

const QString kFolderNotOpenText = u"Couldn't open destination folder"_s;
const QString kStoreNotSavedText = u"Couldn't save the messages of the destination folder"_s;
const QString kSaveFailedText = u"Couldn't save message."_s;

// A message or row without a submit date; such dates equal each other and nothing else.
constexpr qint64 kNoDate = std::numeric_limits<qint64>::min();
// Seconds from 1601-01-01 (FILETIME) to 1970-01-01.
constexpr qint64 kFileTimeUnixDelta = 11644473600;

qint64 FloorDiv(qint64 a, qint64 b)
{
    const qint64 q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Dates are matched as whole seconds: a floating-point day count rarely comes back equal from a
// FILETIME, and a rerun would then write every message again.
qint64 RowDateSeconds(const TLumMapiPropBag &row, quint16 id)
{
    const qint64 fileTime = row.FileTime(id);
    return fileTime == 0 ? kNoDate : FloorDiv(fileTime, 10000000) - kFileTimeUnixDelta;
}

qint64 ModelDateSeconds(TDateTime gmt)
{
    if (gmt == 0)
        return kNoDate;
    const QDateTime value = DateTimeToQDateTime(gmt);
    return value.isValid() ? FloorDiv(value.toMSecsSinceEpoch(), 1000) : kNoDate;
}

std::optional<QString> OptionalText(const TLumMapiPropBag &row, quint16 id)
{
    if (!row.Has(id))
        return std::nullopt;
    return row.Text(id);
}

// The sender address the way the MAPI encoder picks it, so that a message written by an earlier
// run is found again.
QString SenderAddress(const TLumHeaders &headers)
{
    for (const TLumEmailAddress *candidate : {&headers.From, &headers.ReplyTo, &headers.ReturnPath})
        if (candidate->Valid())
            return candidate->Address();
    return {};
}

// A Message-ID is compared without its angle brackets: the model keeps it as the header or the
// store gave it, the encoder always writes it in brackets.
QString MessageIdKey(const QString &value)
{
    return ExtractAngleId(value);
}

} // namespace

// What the destination folder held when it was opened. A row's text column is missing when the
// folder's row had no such property: it then matches an empty value only.
struct TLumTargetMailMAPIBase::TDuplicateIndex
{
    struct TRow
    {
        std::optional<QString> FromAddress;
        std::optional<QString> Subject;
        std::optional<QString> MessageId;
        qint64 MessageDate = kNoDate;
        qint64 DeliveryDate = kNoDate;
        QByteArray EntryId;
        bool Removed = false;
    };

    std::vector<TRow> Rows;
    // Rows by submit second, in the folder's order.
    std::unordered_map<qint64, std::vector<size_t>> ByDate;

    void Clear()
    {
        Rows.clear();
        ByDate.clear();
    }

    void Add(TRow row)
    {
        ByDate[row.MessageDate].push_back(Rows.size());
        Rows.push_back(std::move(row));
    }

    static bool Matches(const std::optional<QString> &column, const QString &value)
    {
        return column ? *column == value : value.isEmpty();
    }

    // Entry ids of the matching rows, in the folder's order.
    QList<QByteArray> Find(const QString &fromAddress, const QString &subject, const QString &messageId,
                           qint64 messageDate) const
    {
        QList<QByteArray> found;
        const auto it = ByDate.find(messageDate);
        if (it == ByDate.end())
            return found;
        for (size_t i : it->second) {
            const TRow &row = Rows[i];
            if (!row.Removed && Matches(row.FromAddress, fromAddress) && Matches(row.Subject, subject)
                && Matches(row.MessageId, messageId))
                found.append(row.EntryId);
        }
        return found;
    }

    void Remove(const QByteArray &entryId)
    {
        for (TRow &row : Rows)
            if (row.EntryId == entryId)
                row.Removed = true;
    }
};

// ---- TLumTargetMailMAPIBase

TLumTargetMailMAPIBase::TLumTargetMailMAPIBase()
    : m_duplicates(std::make_unique<TDuplicateIndex>())
{}

TLumTargetMailMAPIBase::~TLumTargetMailMAPIBase()
{
    if (m_session)
        OutlookLogoff(*m_session);
}

void TLumTargetMailMAPIBase::DefineProperties(TLumPropertyList &props)
{
    TLumTargetMailBase::DefineProperties(props);
    props.Boolean(u"DeleteDuplicatedMessages"_s, DeleteDuplicatedMessages);
    props.Boolean(u"IncludeImagesInTarget"_s, IncludeImagesInTarget);
    props.Secret(u"Password"_s, Password);
    props.String(u"ProfileName"_s, ProfileName);
    props.Enum(u"SubFolderStructure"_s, SubFolderStructure);
    props.Object(u"TargetRootFolder"_s, TargetRootFolder);
}

void TLumTargetMailMAPIBase::Assign(const TLumActionBase &Source)
{
    TLumTargetMailBase::Assign(Source);
    if (const auto *target = dynamic_cast<const TLumTargetMailMAPIBase *>(&Source)) {
        DeleteDuplicatedMessages = target->DeleteDuplicatedMessages;
        IncludeImagesInTarget = target->IncludeImagesInTarget;
        Password = target->Password;
        ProfileName = target->ProfileName;
        SubFolderStructure = target->SubFolderStructure;
        TargetRootFolder.Assign(target->TargetRootFolder);
    }
}

TLumMapiSession &TLumTargetMailMAPIBase::Session()
{
    // Made on first use: a target is often created only to be saved.
    if (!m_session)
        m_session = std::make_unique<TLumMapiSession>(ProfileFile);
    return *m_session;
}

void TLumTargetMailMAPIBase::ReportLogonError(const QString &ErrorText)
{
    m_logonError = ErrorText;
    Log().AddErrorFull(ErrorText, QString(), TargetRootFolder.FolderPath, QString(), QString(), QString(), 0);
}

std::unique_ptr<TLumMapiFolder> TLumTargetMailMAPIBase::OpenRootFolder()
{
    if (!TargetRootFolder.EntryIdW.isEmpty())
        return m_store->OpenFolder(MapiTextToEntryId(TargetRootFolder.EntryIdW));
    // A root chosen without an entry id is found by its path below the store's top.
    return OpenMapiFolderByPath(*m_store, TargetRootFolder.FolderPath);
}

QByteArray TLumTargetMailMAPIBase::DestinationEntryId(TLumMapiFolder &Root)
{
    switch (SubFolderStructure) {
    case TSFSubFolderStructure::sfsDontCreateSubFolders:
        return Root.EntryId();
    case TSFSubFolderStructure::sfsLikeEmailSourceFolders: {
        QStringList names = CurrentFolder.ParentsList;
        if (names.isEmpty())
            names.append(CurrentFolder.GetFolderName());
        std::unique_ptr<TLumMapiFolder> current = m_store->OpenFolder(Root.EntryId());
        for (const QString &name : std::as_const(names)) {
            // Names match with their case: "inbox" is not the source's "Inbox".
            std::unique_ptr<TLumMapiFolder> next = current->FindSubFolder(name);
            if (!next)
                next = current->CreateFolder(u"IPF.Note"_s, name);
            current = std::move(next);
        }
        return current->EntryId();
    }
    default:
        // The source's own folder id: it opens only when it names a folder of this store.
        return MapiTextToEntryId(CurrentFolder.EntryIdW);
    }
}

void TLumTargetMailMAPIBase::ReadDestination()
{
    const std::unique_ptr<TLumMapiFolder> root = OpenRootFolder();
    const QByteArray destinationId = DestinationEntryId(*root);
    m_destination = m_store->OpenFolder(destinationId);
    CurrentFolder.EntryIdW = MapiEntryIdToText(destinationId);

    QStringList uniqueIds;
    TLumMapiTable contents = m_destination->ContentsTable();
    for (contents.First(); !contents.Eof(); contents.Next()) {
        const TLumMapiPropBag &row = contents.Row();
        QDateTime date = row.DateTime(Mapi::PR_CLIENT_SUBMIT_TIME);
        if (!date.isValid())
            date = row.DateTime(Mapi::PR_MESSAGE_DELIVERY_TIME);
        uniqueIds.append(BuildUniqueId(date.isValid() ? QDateTimeToDateTime(date) : 0,
                                       row.Text(Mapi::PR_INTERNET_MESSAGE_ID),
                                       row.Text(Mapi::PR_SENDER_EMAIL_ADDRESS)));
        TDuplicateIndex::TRow entry;
        entry.FromAddress = OptionalText(row, Mapi::PR_SENDER_EMAIL_ADDRESS);
        entry.Subject = OptionalText(row, Mapi::PR_SUBJECT);
        entry.MessageId = OptionalText(row, Mapi::PR_INTERNET_MESSAGE_ID);
        if (entry.MessageId)
            entry.MessageId = MessageIdKey(*entry.MessageId);
        entry.MessageDate = RowDateSeconds(row, Mapi::PR_CLIENT_SUBMIT_TIME);
        entry.DeliveryDate = RowDateSeconds(row, Mapi::PR_MESSAGE_DELIVERY_TIME);
        entry.EntryId = row.Bytes(Mapi::PR_ENTRYID);
        m_duplicates->Add(std::move(entry));
    }
    TargetUniqueIds += uniqueIds;
}

void TLumTargetMailMAPIBase::InitializeFolder(const TLumFolderInfo &FolderInfo)
{
    TLumTargetMailBase::InitializeFolder(FolderInfo);
    m_destination.reset();
    m_duplicates->Clear();
    m_folderReady = false;
    m_folderError.clear();
    bool logonFailed = false;
    // A failure here must not end the source's run: the folder is only marked not ready, so
    // that none of its messages goes into another folder's destination.
    try {
        if (!OpenMessageStore()) {
            logonFailed = !m_logonError.isEmpty();
            m_folderError = logonFailed ? m_logonError : u"No message store to write to was found."_s;
        } else {
            ReadDestination();
            m_folderReady = true;
        }
    } catch (const std::exception &e) {
        m_folderError = ExceptionText(e);
    }
    if (m_folderReady)
        return;
    m_destination.reset();
    m_duplicates->Clear();
    TargetUniqueIds.clear();
    // A failed log-on was recorded once for the run.
    if (!logonFailed)
        Log().AddErrorFull(kFolderNotOpenText, m_folderError, TargetRootFolder.FolderPath,
                           CurrentFolder.GetFolderName(), QString(), QString(), 0);
}

void TLumTargetMailMAPIBase::FinalizeFolder()
{
    TLumTargetMailBase::FinalizeFolder();
    // What the folder received is made durable now, so that a failure shows in this run's log
    // rather than being lost when the store closes.
    if (m_store && m_folderReady) {
        try {
            m_store->Flush();
        } catch (const std::exception &e) {
            Log().AddErrorFull(kStoreNotSavedText, ExceptionText(e), TargetRootFolder.FolderPath,
                               CurrentFolder.GetFolderName(), QString(), QString(), 0);
        }
    }
    m_destination.reset();
    m_duplicates->Clear();
    m_folderReady = false;
}

void TLumTargetMailMAPIBase::FinalizeExtractProcess()
{
    TLumTargetMailBase::FinalizeExtractProcess();
    m_destination.reset();
    if (m_store) {
        try {
            m_store->Flush();
        } catch (const std::exception &e) {
            Log().AddErrorFull(kStoreNotSavedText, ExceptionText(e), TargetRootFolder.FolderPath, QString(),
                               QString(), QString(), 0);
        }
        m_store.reset();
    }
}

void TLumTargetMailMAPIBase::RecordStatus(TSaveStatus Status, const TLumHeaders &Headers,
                                          const QString &Error, const QString &Description)
{
    LastSaveStatus = Status;
    TLumActionLog &log = Log();
    if (Status == TSaveStatus::ssSaved)
        log.IncSaved();
    else if (Status == TSaveStatus::ssSkipped)
        log.IncSkipped();
    else
        log.AddErrorFull(Error.isEmpty() ? kSaveFailedText : Error, Description, TargetRootFolder.FolderPath,
                         CurrentFolder.GetFolderName(), Headers.From.Address(), Headers.Subject,
                         Headers.SubmitDate.LocalDate());
    if (GlobalOptions && GlobalOptions->DetailedLog)
        log.AddMessageStatusFull(Status, Headers.From.Address(), Headers.Subject,
                                 Headers.SubmitDate.LocalDate());
}

void TLumTargetMailMAPIBase::MoveToDeletedItems(const QList<QByteArray> &EntryIds, const TLumHeaders &Headers)
{
    // The layer has no move: a copy goes to Deleted Items, then the original is deleted.
    std::unique_ptr<TLumMapiFolder> deleted;
    try {
        deleted = m_store->OpenFolderByType(Mapi::fkDeletedItems);
    } catch (const std::exception &e) {
        Log().AddErrorFull(u"There is no \"Deleted Items\" folder"_s, ExceptionText(e),
                           TargetRootFolder.FolderPath, CurrentFolder.GetFolderName(), Headers.From.Address(),
                           Headers.Subject, Headers.SubmitDate.LocalDate());
        return;
    }
    for (const QByteArray &entryId : EntryIds) {
        QByteArray copyId;
        try {
            const std::unique_ptr<TLumMapiMessage> original = m_store->OpenMessage(entryId);
            const std::unique_ptr<TLumMapiMessage> copy
                = deleted->CreateMessage(original->Props().Text(Mapi::PR_MESSAGE_CLASS));
            copyId = copy->EntryId();
            copy->Data() = original->Data();
            copy->Props().SetBytes(Mapi::PR_ENTRYID, copyId);
            copy->SaveChanges();
            m_destination->DeleteMessage(entryId);
            m_duplicates->Remove(entryId);
        } catch (const std::exception &e) {
            // Never two copies where there was one.
            if (!copyId.isEmpty()) {
                try {
                    deleted->DeleteMessage(copyId);
                } catch (const std::exception &) {}
            }
            Log().AddErrorFull(u"Couldn't move a duplicated message to \"Deleted Items\""_s, ExceptionText(e),
                               TargetRootFolder.FolderPath, CurrentFolder.GetFolderName(),
                               Headers.From.Address(), Headers.Subject, Headers.SubmitDate.LocalDate());
        }
    }
}

void TLumTargetMailMAPIBase::ProcessMessage(const TLumMailMessage &Message)
{
    QByteArray createdId;
    try {
        TLumTargetMailBase::ProcessMessage(Message);
        if (!m_folderReady) {
            RecordStatus(TSaveStatus::ssError, Message.Headers, kFolderNotOpenText, m_folderError);
            return;
        }
        const TLumHeaders &headers = MailMessage->Headers;
        const QList<QByteArray> present
            = m_duplicates->Find(SenderAddress(headers), headers.Subject, MessageIdKey(headers.MessageID),
                                 ModelDateSeconds(headers.SubmitDate.GmtDate));
        if (!present.isEmpty()) {
            RecordStatus(TSaveStatus::ssSkipped, headers);
            if (DeleteDuplicatedMessages && present.size() > 1)
                MoveToDeletedItems(present.mid(1), headers);
            return;
        }
        // Not added to the index: only what the folder held when it opened counts as present.
        const std::unique_ptr<TLumMapiMessage> created = m_destination->CreateMessage(u"IPM.Note"_s);
        createdId = created->EntryId();
        MailMessage->SaveOptions.IncludeImagesInTarget = IncludeImagesInTarget;
        MailMessage->EncodeMAPIMessage(*created, m_session.get());
        created->SaveChanges();
        createdId.clear();
        RecordStatus(TSaveStatus::ssSaved, headers);
    } catch (const std::exception &e) {
        // A message made but not filled would look like a saved one.
        if (!createdId.isEmpty() && m_destination) {
            try {
                m_destination->DeleteMessage(createdId);
            } catch (const std::exception &) {}
        }
        RecordStatus(TSaveStatus::ssError, Message.Headers, kSaveFailedText, ExceptionText(e));
    }
}

// ---- TLumTargetMailOutlook

void TLumTargetMailOutlook::InitializeExtractProcess(TLumFoldersTree &FoldersTree)
{
    TLumTargetMailMAPIBase::InitializeExtractProcess(FoldersTree);
    m_logonError.clear();
    QString errorText;
    m_loggedOn = OutlookLogin(Session(), ProfileName, errorText, false);
    if (!m_loggedOn)
        ReportLogonError(errorText.isEmpty() ? u"Failed to logon"_s : errorText);
}

bool TLumTargetMailOutlook::SearchMessageStoreByName(const QString &Name)
{
    TLumMapiTable stores = Session().MsgStoresTable();
    const QString wanted = Name.toLower();
    for (stores.First(); !stores.Eof(); stores.Next()) {
        if (stores.Row().Text(Mapi::PR_DISPLAY_NAME).toLower() == wanted) {
            m_store = Session().OpenMsgStore(stores.Row().Bytes(Mapi::PR_ENTRYID), true);
            return true;
        }
    }
    return false;
}

bool TLumTargetMailOutlook::OpenMessageStore()
{
    m_store.reset();
    if (!m_loggedOn)
        return false;
    if (!TargetRootFolder.MsgStoreEntryIdW.isEmpty())
        m_store = Session().OpenMsgStore(MapiTextToEntryId(TargetRootFolder.MsgStoreEntryIdW), true);
    else if (!TargetRootFolder.MsgStoreName.isEmpty())
        SearchMessageStoreByName(TargetRootFolder.MsgStoreName);
    else
        m_store = Session().OpenDefaultMsgStore(true);
    return m_store != nullptr;
}

// ---- TLumTargetMailExchange

void TLumTargetMailExchange::DefineProperties(TLumPropertyList &props)
{
    TLumTargetMailMAPIBase::DefineProperties(props);
    props.Boolean(u"AdminPrivilege"_s, AdminPrivilege);
    props.String(u"MailboxDN"_s, MailboxDN);
}

void TLumTargetMailExchange::Assign(const TLumActionBase &Source)
{
    TLumTargetMailMAPIBase::Assign(Source);
    if (const auto *target = dynamic_cast<const TLumTargetMailExchange *>(&Source)) {
        AdminPrivilege = target->AdminPrivilege;
        MailboxDN = target->MailboxDN;
    }
}

void TLumTargetMailExchange::InitializeExtractProcess(TLumFoldersTree &FoldersTree)
{
    TLumTargetMailMAPIBase::InitializeExtractProcess(FoldersTree);
    m_loggedOn = false;
    ReportLogonError(TLumSourceMailExchange::NoExchangeText());
}

bool TLumTargetMailExchange::SearchMessageStoreByName(const QString &Name)
{
    // The mailbox table is the server's: without a connection there is none to search.
    Q_UNUSED(Name);
    return false;
}

bool TLumTargetMailExchange::OpenMessageStore()
{
    m_store.reset();
    return false;
}

} // namespace Lum
