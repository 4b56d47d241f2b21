#pragma once

// What every action of a job did: counters, the folders it read or wrote, notes, one record per
// failure and (with the detailed log) one save status per message; and the run log that gathers
// a job's action logs into the 80-column report.

#include "uLumPersistent.h"
#include "uLumSubsDates.h"
#include "uLumTypes.h"

#include <QLocale>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

namespace Lum {

// ---- Dates as the user reads them ----

// The user's short date and long time formats (Qt format strings) and the locale that spells
// names and digits in them.
struct TLumUserDateFormats
{
    QLocale Locale;
    QString ShortDate;
    QString LongTime;
};

using TLumUserDateFormatsService = std::function<TLumUserDateFormats()>;

// The formats from the service installed, else QLocale::system()'s short date and long time.
// Safe from any thread.
TLumUserDateFormats UserDateFormats();
// Installs `service` for the whole process; an empty function puts the system's formats back.
void SetUserDateFormatsService(TLumUserDateFormatsService service);
// The wall-clock `value` as short date, one blank and long time without the format's time-zone
// field; empty for a value outside years 1 to 9999.
QString DateTimeToUserString(TDateTime value);

// ---- Report texts ----

// Cuts `text` into lines of at most `maxColumns` characters (1 when less is given). A line
// breaks after a blank, hyphen or tab, which stays at the end of the upper line; the blanks,
// hyphens and tabs that follow such a break are dropped. No break falls between a quote (' or ")
// and its partner on the same line, unless that quoted run is longer than a line. Line breaks
// already in the text (CR LF, LF, CR) stay; a final one adds no line. A word longer than a line
// is not split. An empty text gives no lines.
QStringList WrapReportText(const QString &text, int maxColumns);

// `text` with passwords and tokens replaced by "***": the password of a URL's user part, the
// value of a name=value pair whose name speaks of a password, secret, token or API key, the
// credentials of an "Authorization:" header and a token after "Bearer". Everything else is kept;
// masking twice changes nothing.
QString HideSecrets(const QString &text);

// ---- The logs ----

// One failure while handling a message. Every key is saved as a property; the log's "Errors"
// list keeps all but SourceFilename.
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

// What a target did with one message, kept only with the detailed log.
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

// The log of one action. Saved: ActionName, Downloaded, FoldersList, ItemType and Level, then the
// error records as "Errors" and the save statuses as "MessageStatusList" (each only when not
// empty; reading either replaces that list and nothing else). The counters and Notes are not
// saved. Texts of error records are masked with HideSecrets when added and when saved.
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
    // Empties the lists, the name and every counter; ItemType and Level stay.
    void Clear();
    // Copies everything, records and notes included (the records as copies).
    void Assign(const TLumActionLog &source);

    // Append a record and return its index. AddErrorFull leaves SourceFilename empty.
    int AddError();
    int AddErrorFull(const QString &Error, const QString &Description, const QString &TargetName,
                     const QString &Foldername, const QString &From, const QString &Subject,
                     TDateTime SubmitDate);
    int AddMessageStatus();
    int AddMessageStatusFull(TSaveStatus Status, const QString &From, const QString &Subject,
                             TDateTime SubmitDate);

    int ErrorsCount() const { return static_cast<int>(m_errors.size()); }
    int MessageStatusCount() const { return static_cast<int>(m_statuses.size()); }
    // Item access; an index outside the list throws std::out_of_range. The Set operations take
    // ownership of the new item; a null item fails the assertion.
    TLumActionError *GetError(int i) const;
    void SetError(int i, std::unique_ptr<TLumActionError> record);
    TLumActionMessageSaveStatus *GetMessageStatusList(int i) const;
    void SetMessageStatusList(int i, std::unique_ptr<TLumActionMessageSaveStatus> status);

private:
    // "Errors": list of (date SubmitDate, Description, Error, FolderName, From, Subject, TargetName).
    void WriteErrors(TLumWriter &writer) const;
    void ReadErrors(TLumReader &reader);
    // "MessageStatusList": list of (status member name, From, Subject, date SubmitDate); a name
    // that is no member reads as ssOther.
    void WriteMessageStatusList(TLumWriter &writer) const;
    void ReadMessageStatusList(TLumReader &reader);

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

    // Back to a new log: no items, no names, times or totals (a job's next run starts here).
    void Clear();
    // Appends an empty action log and returns its index.
    int Add();
    int Count() const { return static_cast<int>(m_items.size()); }
    TLumActionLog *GetItem(int i) const;
    // Assigns `log` into the existing item `i`.
    void SetItem(int i, const TLumActionLog &log);

    // The whole seconds between StartTime and EndTime as "hh:mm:ss" (hours may grow past 99).
    QString GetRunTime() const;
    // Replaces `Strings` with the report: one item per line, at most 80 columns except for words,
    // dates and folder names that do not fit. Passwords and tokens are masked (HideSecrets).
    void GenerateReport(QStringList &Strings) const;
    // Writes the report in Windows-1252 with CR LF after every line, in one attempt; false when
    // the file could not be written.
    bool SaveToFile(const QString &AFilename) const;

private:
    std::vector<std::unique_ptr<TLumActionLog>> m_items;
};

} // namespace Lum
