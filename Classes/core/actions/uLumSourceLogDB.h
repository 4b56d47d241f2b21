#pragma once

// The processed-message log of one mail source: the unique ids of the messages a run handled, so
// that a later run skips them. One SQLite file per source, "<source id>.db" in the suite's
// "SourceLogs" folder, readable by its owner only, with the table "SLOG".
//
// Additions are grouped: AddMessage joins a batch transaction that only Flush (or destroying
// the log, or opening another one) commits. The per-message step flushes after the outputs of
// the batch are on disk, so a crash loses at most ids whose messages the next run does again,
// and the log never names a message that was not written. Lookups see the open batch.
//
// Used on one thread.

#include "uLumSQLite.h"
#include "uLumSubsDates.h"

#include <QString>

namespace Lum {

class TLumSourceLogDB
{
public:
    // "SELECT slog_id FROM SLOG WHERE (msg_uniqueid = ?)".
    static const QString LookupSQL;

    TLumSourceLogDB() = default;
    // Commits the open batch (a failure loses it without a report) and closes the file.
    ~TLumSourceLogDB();
    TLumSourceLogDB(const TLumSourceLogDB &) = delete;
    TLumSourceLogDB &operator=(const TLumSourceLogDB &) = delete;

    // Opens the log of `sourceId` (a GUID in braces), creating the file with its table and
    // indexes when it does not exist; a log opened before is committed and closed first. True
    // when the log is ready for lookups. A file that cannot be created sets the error flag, which
    // makes this and every later call on the object false; so does an id that is no plain file
    // name. An empty id raises EAssertionFailed. Never raises otherwise.
    bool CreateDatabase(const QString &sourceId);

    // Whether the id is in the log, the open batch included. Raises ESQLiteError when the log
    // cannot be read or is not open.
    bool ExistMessageInDB(const QString &uniqueId);
    // Adds a row for the id to the open batch (opening one) unless the id is in the log:
    // `msgDate` is the message's GMT submit date, the row's own date is now in local time.
    // Raises ESQLiteError on failure; the batch's earlier rows stay.
    void AddMessage(const QString &uniqueId, TDateTime msgDate, const QString &subject);
    // Commits the open batch; does nothing without one. Raises ESQLiteError when the commit fails
    // (the batch is then lost).
    void Flush();

    // The steps of CreateDatabase. OpenDatabase raises ESQLiteError or EFileError; CloseDatabase
    // commits quietly, finalizes the statements and closes, and never raises.
    void OpenDatabase();
    void CloseDatabase() noexcept;
    // Table and indexes in an open, empty database.
    void CreateTables();
    void PrepareQueries();

    bool Error() const { return m_error; }
    bool IsOpen() const { return m_db.IsOpen() && m_lookup.IsPrepared(); }
    // The log file of the last CreateDatabase.
    const QString &FileName() const { return m_fileName; }

private:
    void CreateFile();

    bool m_error = false;
    bool m_inBatch = false;
    QString m_fileName;
    TLumSQLiteDatabase m_db;
    TLumSQLiteStatement m_lookup;
    TLumSQLiteStatement m_insert;
};

// A date-time value as a Julian day number.
inline double DateTimeToJulianDay(TDateTime value)
{
    return value + 2415018.5;
}

} // namespace Lum
