#pragma once

// A thin owner of SQLite connections and statements for the engine's own database files.
//
// SQL text given here is the program's own: every value from outside (a message, a file, the user)
// goes in through Bind, never into the text. Every failure raises ESQLiteError with SQLite's
// message; nothing here reports an error through a return value.

#include "uLumErrors.h"

#include <QByteArray>
#include <QFileDevice>
#include <QString>
#include <QStringList>

struct sqlite3;
struct sqlite3_stmt;

namespace Lum {

class ESQLiteError : public ELumError
{
public:
    ESQLiteError(int code, QString message)
        : ELumError(std::move(message))
        , m_code(code)
    {}
    // SQLite's primary result code (SQLITE_CONSTRAINT, SQLITE_BUSY, ...).
    int Code() const noexcept { return m_code; }

private:
    int m_code;
};

class TLumSQLiteDatabase;

// One prepared statement, finalized when it goes out of scope. Parameter and column indexes
// follow SQLite: parameters from 1, columns from 0. Valid only while its database is open.
class TLumSQLiteStatement
{
public:
    TLumSQLiteStatement() = default;
    ~TLumSQLiteStatement();
    TLumSQLiteStatement(TLumSQLiteStatement &&other) noexcept;
    TLumSQLiteStatement &operator=(TLumSQLiteStatement &&other) noexcept;
    TLumSQLiteStatement(const TLumSQLiteStatement &) = delete;
    TLumSQLiteStatement &operator=(const TLumSQLiteStatement &) = delete;

    bool IsPrepared() const { return m_stmt != nullptr; }

    void BindInt64(int index, qint64 value);
    void BindDouble(int index, double value);
    // Stored as UTF-8 text.
    void BindText(int index, const QString &value);
    void BindBlob(int index, const QByteArray &value);
    void BindNull(int index);

    // Runs the statement one step: true when a row is ready for the column readers, false when
    // the statement is done.
    bool Step();
    // Makes the statement ready to run again; the bound values stay until ClearBindings.
    void Reset();
    void ClearBindings();
    void Finalize();

    int ColumnCount() const;
    bool ColumnIsNull(int column) const;
    qint64 ColumnInt64(int column) const;
    double ColumnDouble(int column) const;
    QString ColumnText(int column) const;
    QByteArray ColumnBlob(int column) const;

private:
    friend class TLumSQLiteDatabase;
    TLumSQLiteStatement(sqlite3 *db, sqlite3_stmt *stmt)
        : m_db(db)
        , m_stmt(stmt)
    {}
    void Check(int rc) const;
    sqlite3_stmt *Handle(int column = -1) const;

    sqlite3 *m_db = nullptr;
    sqlite3_stmt *m_stmt = nullptr;
};

// Resets a statement when the scope ends, however it ends, so that the next use starts clean and
// no read stays open across a commit. An unprepared statement is left alone: its use has raised
// already.
class TLumResetOnExit
{
public:
    explicit TLumResetOnExit(TLumSQLiteStatement &statement)
        : m_statement(statement)
    {}
    ~TLumResetOnExit()
    {
        if (m_statement.IsPrepared())
            m_statement.Reset();
    }
    TLumResetOnExit(const TLumResetOnExit &) = delete;
    TLumResetOnExit &operator=(const TLumResetOnExit &) = delete;

private:
    TLumSQLiteStatement &m_statement;
};

// One connection to a database file, closed when it goes out of scope. Finalize or destroy its
// statements before closing it.
class TLumSQLiteDatabase
{
public:
    enum class TOpenMode
    {
        ReadOnly,
        // Read only, for a file another program owns: no lock is taken and nothing is ever
        // written next to it (no -wal or -shm file), so it must not change while open.
        ReadOnlyUnchanged,
        ReadWrite,
        // Read and write, creating the file when it does not exist.
        Create
    };

    TLumSQLiteDatabase() = default;
    ~TLumSQLiteDatabase();
    TLumSQLiteDatabase(const TLumSQLiteDatabase &) = delete;
    TLumSQLiteDatabase &operator=(const TLumSQLiteDatabase &) = delete;

    // Opens the file by its path (handed to SQLite as UTF-8), closing any open connection first.
    // Waits up to five seconds for a lock held by another connection before a call fails as busy.
    void Open(const QString &fileName, TOpenMode mode);
    // Closes the connection; does nothing when none is open. Never raises.
    void Close() noexcept;
    bool IsOpen() const { return m_db != nullptr; }

    // Runs SQL text that holds no values from outside (schema, transaction control).
    void Exec(const QString &sql);
    TLumSQLiteStatement Prepare(const QString &sql);
    qint64 LastInsertRowId() const;

    sqlite3 *Handle() const { return m_db; }

private:
    sqlite3 *Db() const;

    sqlite3 *m_db = nullptr;
};

// Begins a transaction on construction; rolls it back on destruction unless Commit was called,
// so that an exception on the way leaves nothing of it in the file.
class TLumSQLiteTransaction
{
public:
    explicit TLumSQLiteTransaction(TLumSQLiteDatabase &db);
    ~TLumSQLiteTransaction();
    TLumSQLiteTransaction(const TLumSQLiteTransaction &) = delete;
    TLumSQLiteTransaction &operator=(const TLumSQLiteTransaction &) = delete;

    void Commit();

private:
    TLumSQLiteDatabase &m_db;
    bool m_open = true;
};

// Makes a database file and SQLite's "-wal" and "-shm" files beside it (those present) readable
// and writable by their owner only; SQLite gives new log files the database file's mode.
void RestrictDatabaseToOwner(const QString &fileName);

// Writes through SQLite's write-ahead log with NORMAL sync: a commit costs no wait for the disk,
// and a crash loses at most the last batches, never the file.
void UseWriteAheadLog(TLumSQLiteDatabase &db);

// Opens the existing database file `fileName` read-write and owner only (also one made by an
// earlier version with a wider mode), writing through the write-ahead log.
void OpenOwnerOnlyDatabase(TLumSQLiteDatabase &db, const QString &fileName);

// Makes the database file `fileName` with `permissions`, holding what the statements of `schema`
// make (run in one transaction). The file is made under a temporary name beside it and takes its
// name only when whole, so that a crash on the way leaves no file every later run would fail to
// open. When another process made the file meanwhile, that one is kept: it is as good. Raises
// EFileError when the file cannot be made and ESQLiteError when a statement fails; nothing is left
// behind then.
void CreateDatabaseFile(const QString &fileName, const QStringList &schema,
                        QFileDevice::Permissions permissions);

} // namespace Lum
