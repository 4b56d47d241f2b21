/*
 * Keeps the records of a job run in two levels: TLumMainLog owns one TLumActionLog per added
 * action, and each of those owns its error and message status records. The Add methods append an
 * empty entry and return its index, which the getters then turn into a pointer for the caller to
 * fill in. The containers keep ownership, so callers must not delete what they get.
 */
#include "uLumActionLog.h"

// Interim: the basic life cycle only; the saved form, the records and the report come next.

namespace Lum {

void TLumActionError::DefineProperties(TLumPropertyList &) {}
void TLumActionError::Assign(const TLumActionError &source)
{
    AssignPersistent(*this, source);
}
void TLumActionMessageSaveStatus::DefineProperties(TLumPropertyList &) {}
void TLumActionMessageSaveStatus::Assign(const TLumActionMessageSaveStatus &source)
{
    AssignPersistent(*this, source);
}

TLumActionLog::TLumActionLog()
{
    Clear();
}

TLumActionLog::~TLumActionLog() = default;

void TLumActionLog::DefineProperties(TLumPropertyList &) {}

void TLumActionLog::Clear()
{
    // Destroys the records, so pointers from GetError and GetMessageStatusList must not be used
    // afterwards. ItemType and Level keep their values.
    m_errors.clear();
    m_statuses.clear();
    FoldersList.clear();
    Notes.clear();
    ActionName.clear();
    Downloaded = m_filteredFalse = m_filteredTrue = m_overwritten = m_pages = m_processed = m_renamed = m_saved
        = m_skipped = 0;
}

void TLumActionLog::Assign(const TLumActionLog &source)
{
    if (this == &source)
        return;
    ActionName = source.ActionName;
    Downloaded = source.Downloaded;
    FoldersList = source.FoldersList;
    ItemType = source.ItemType;
    Level = source.Level;
    Notes = source.Notes;
    m_filteredFalse = source.m_filteredFalse;
    m_filteredTrue = source.m_filteredTrue;
    m_overwritten = source.m_overwritten;
    m_pages = source.m_pages;
    m_processed = source.m_processed;
    m_renamed = source.m_renamed;
    m_saved = source.m_saved;
    m_skipped = source.m_skipped;
}

int TLumActionLog::AddError()
{
    m_errors.push_back(std::make_unique<TLumActionError>());
    // The new record is the last one, so the first call on an empty log returns 0.
    return ErrorsCount() - 1;
}

int TLumActionLog::AddErrorFull(const QString &, const QString &, const QString &, const QString &, const QString &,
                                const QString &, TDateTime)
{
    return AddError();
}

int TLumActionLog::AddMessageStatus()
{
    m_statuses.push_back(std::make_unique<TLumActionMessageSaveStatus>());
    return MessageStatusCount() - 1;
}

int TLumActionLog::AddMessageStatusFull(TSaveStatus, const QString &, const QString &, TDateTime)
{
    return AddMessageStatus();
}

TLumActionError *TLumActionLog::GetError(int i) const
{
    // An index outside the list throws std::out_of_range; a negative one becomes a huge unsigned
    // value and throws too. The pointer survives later AddError calls, because a growing vector
    // moves the owning pointers and not the records.
    return m_errors.at(static_cast<std::size_t>(i)).get();
}

void TLumActionLog::SetError(int i, std::unique_ptr<TLumActionError> record)
{
    // The log takes over the new record and destroys the one it replaces. The index must already
    // exist, as this does not extend the list.
    m_errors.at(static_cast<std::size_t>(i)) = std::move(record);
}

TLumActionMessageSaveStatus *TLumActionLog::GetMessageStatusList(int i) const
{
    return m_statuses.at(static_cast<std::size_t>(i)).get();
}

void TLumActionLog::SetMessageStatusList(int i, std::unique_ptr<TLumActionMessageSaveStatus> status)
{
    m_statuses.at(static_cast<std::size_t>(i)) = std::move(status);
}

TLumMainLog::TLumMainLog() = default;
TLumMainLog::~TLumMainLog() = default;

int TLumMainLog::Add()
{
    m_items.push_back(std::make_unique<TLumActionLog>());
    return Count() - 1;
}

TLumActionLog *TLumMainLog::GetItem(int i) const
{
    return m_items.at(static_cast<std::size_t>(i)).get();
}

void TLumMainLog::SetItem(int i, const TLumActionLog &log)
{
    // Copies into the existing item instead of replacing it, so pointers obtained from GetItem
    // stay valid.
    GetItem(i)->Assign(log);
}

QString TLumMainLog::GetRunTime() const
{
    return QString();
}

void TLumMainLog::GenerateReport(QStringList &Strings) const
{
    Strings.clear();
}

void TLumMainLog::SaveToFile(const QString &) const {}

} // namespace Lum
