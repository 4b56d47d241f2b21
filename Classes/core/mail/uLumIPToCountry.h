#pragma once

// The country of an IPv4 address, from "ipcountry.db3", a database built once from the list of
// address ranges "IpToCountry.csv" that the user supplies.
//
// The list is outside input: every field of every line is checked, and a line that does not hold
// a valid range is skipped and counted, never stored. A failed import keeps the CSV file and the
// database that was there before; the constructors that follow in the same program run do not
// try that CSV file again until it changes (another size or modification time).

#include "uLumSQLite.h"

#include <QString>
#include <QStringList>

namespace Lum {

// The address number of a dotted IPv4 address "a.b.c.d": a*2^24 + b*2^16 + c*2^8 + d, each part
// read with StringToInt (0 when empty or not a number). Parts above 255 carry into the next
// higher part. 0 for a text that is not four parts separated by "." and for a sum outside the
// 32-bit unsigned range.
quint32 IpAddressToInt(const QString &IP);

// What an import of the CSV list did.
struct TLumIPImportResult
{
    enum class TStatus
    {
        // No CSV file was there.
        NotRun,
        // The database was built; LinesSkipped bad lines were left out.
        Imported,
        // The import failed (ErrorText); the CSV file and the earlier database are kept.
        Failed,
        // The same CSV file failed earlier in this program run (ErrorText says why); not retried.
        NotRetried
    };

    TStatus Status = TStatus::NotRun;
    int RowsImported = 0;
    int LinesSkipped = 0;
    // "Line N: reason" for the first skipped lines (at most MaxReportedLines).
    QStringList SkippedLines;
    QString ErrorText;

    static constexpr int MaxReportedLines = 20;
};

class TLumIPToCountry
{
public:
    // `Folder` holds (or will hold) "ipcountry.db3" and "IpToCountry.csv". When the database does
    // not exist and the user's documents folder holds "IpToCountry.csv", that file is moved into
    // `Folder`. When `Folder` holds the CSV file, the database is built from it and the CSV file
    // deleted. Never raises: a failed import is reported by ImportResult and in the log.
    explicit TLumIPToCountry(const QString &Folder);
    ~TLumIPToCountry();
    TLumIPToCountry(const TLumIPToCountry &) = delete;
    TLumIPToCountry &operator=(const TLumIPToCountry &) = delete;

    // The three-letter code and the name of the country of the dotted address `IP`; both empty,
    // and false, when the database is missing, the address is 0, no range holds it, its code is
    // "ZZZ" or anything fails. Never raises.
    bool GetCountry(const QString &IP, QString &Code, QString &Name);

    // Deletes the database file and creates it anew with an empty table IPCOUNTRY.
    // Raises ESQLiteError or EFileError.
    void CreateDB();
    // Builds the database from the CSV file, replacing the earlier database only when the import
    // succeeded with at least one range. Does nothing (status NotRun) without the CSV file. Bad lines
    // are skipped and counted. Raises ELumError (ESQLiteError, EFileError) when the import fails;
    // the CSV file is never deleted here.
    TLumIPImportResult GenerateDBFromCSVFile();
    // Opens the database file for reading and writing (it must exist); raises ESQLiteError.
    void OpenDB();
    void CloseDB();

    const QString &DatabaseFile() const { return m_databaseFile; }
    const QString &CsvFile() const { return m_csvFile; }
    TLumSQLiteDatabase &Database() { return m_database; }
    // What the constructor's import did.
    const TLumIPImportResult &ImportResult() const { return m_importResult; }

private:
    void ImportOnce();

    TLumSQLiteDatabase m_database;
    QString m_databaseFile;
    QString m_csvFile;
    TLumIPImportResult m_importResult;
};

} // namespace Lum
