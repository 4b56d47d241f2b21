#pragma once

// What every action of a job did: counters, the folders it read or wrote, notes, one record per
// failure and (with the detailed log) one save status per message; and the run log that gathers
// a job's action logs into the 80-column report.

#include "uLumPersistent.h"
#include "uLumSubsDates.h"
#include "uLumTypes.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

namespace Lum {

class TLumActionError : public TLumPersistent
{
public:
    QString Description;
    QString Error;
    QString FolderName;
    QString From;
    QString SourceFilename;
    TDateTime SubmitDate = 0;
    QString Subject;
    QString TargetName;

    void DefineProperties(TLumPropertyList &props) override;
    void Assign(const TLumActionError &source);
};

class TLumActionMessageSaveStatus : public TLumPersistent
{
public:
    TSaveStatus SaveStatus = TSaveStatus::ssSaved;
    QString From;
    TDateTime SubmitDate = 0;
    QString Subject;

    void DefineProperties(TLumPropertyList &props) override;
    void Assign(const TLumActionMessageSaveStatus &source);
};

class TLumActionLog : public TLumPersistent
{
public:
    TLumActionLog();
    ~TLumActionLog() override;

    QString ActionName;
    int Downloaded = 0;
    QStringList FoldersList; // name=value lines
    TSourceTargetItem ItemType = TSourceTargetItem::stiOther;
    int Level = 0;
    QStringList Notes; // not saved

    // Counters without setters: they change only through the Inc operations, Clear and Assign.
    int FilteredFalse() const { return m_filteredFalse; }
    int FilteredTrue() const { return m_filteredTrue; }
    int Overwritten() const { return m_overwritten; }
    int Pages() const { return m_pages; }
    int Processed() const { return m_processed; }
    int Renamed() const { return m_renamed; }
    int Saved() const { return m_saved; }
    int Skipped() const { return m_skipped; }

    void IncDownloaded() { ++Downloaded; }
    void IncFilteredFalse() { ++m_filteredFalse; }
    void IncFilteredTrue() { ++m_filteredTrue; }
    void IncOverwritten() { ++m_overwritten; }
    void IncProcessed() { ++m_processed; }
    void IncRenamed() { ++m_renamed; }
    void IncSaved() { ++m_saved; }
    void IncSkipped() { ++m_skipped; }
    void IncPages(int APagesCount) { m_pages += APagesCount; }

    void DefineProperties(TLumPropertyList &props) override;
    void Clear();
    void Assign(const TLumActionLog &source);

    int AddError();
    int AddErrorFull(const QString &Error, const QString &Description, const QString &TargetName,
                     const QString &Foldername, const QString &From, const QString &Subject, TDateTime SubmitDate);
    int AddMessageStatus();
    int AddMessageStatusFull(TSaveStatus Status, const QString &From, const QString &Subject, TDateTime SubmitDate);

    int ErrorsCount() const { return static_cast<int>(m_errors.size()); }
    int MessageStatusCount() const { return static_cast<int>(m_statuses.size()); }
    TLumActionError *GetError(int i) const;
    void SetError(int i, std::unique_ptr<TLumActionError> record);
    TLumActionMessageSaveStatus *GetMessageStatusList(int i) const;
    void SetMessageStatusList(int i, std::unique_ptr<TLumActionMessageSaveStatus> status);

private:
    int m_filteredFalse = 0;
    int m_filteredTrue = 0;
    int m_overwritten = 0;
    int m_pages = 0;
    int m_processed = 0;
    int m_renamed = 0;
    int m_saved = 0;
    int m_skipped = 0;
    std::vector<std::unique_ptr<TLumActionError>> m_errors;
    std::vector<std::unique_ptr<TLumActionMessageSaveStatus>> m_statuses;
};

// The run log of one job run (not saved): its action logs in tree order and the totals.
class TLumMainLog
{
public:
    TLumMainLog();
    ~TLumMainLog();

    QString JobName;
    QString JobDescription;
    TDateTime StartTime = 0;
    TDateTime EndTime = 0;
    int TotalProcessed = 0;
    int TotalSaved = 0;
    int TotalDownloaded = 0;
    int TotalErrors = 0;
    int TotalPages = 0;
    int TotalOverwritten = 0;
    int TotalRenamed = 0;
    int TotalSkipped = 0;

    int Add();
    int Count() const { return static_cast<int>(m_items.size()); }
    TLumActionLog *GetItem(int i) const;
    void SetItem(int i, const TLumActionLog &log);

    QString GetRunTime() const;
    void GenerateReport(QStringList &Strings) const;
    void SaveToFile(const QString &AFilename) const;

private:
    std::vector<std::unique_ptr<TLumActionLog>> m_items;
};

} // namespace Lum
