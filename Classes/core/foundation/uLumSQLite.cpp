/*
 * Wraps SQLite's C handles in owning objects and turns its result codes into ESQLiteError. A
 * database opens a connection and prepares statements on it; a statement is bound, stepped, read
 * by column and reset for the next run. Statements keep a plain pointer to the connection for
 * error messages, so they must not be used after it is closed. A transaction object brackets a
 * group of calls, and the file routines at the end combine these pieces with file modes and a
 * rename to create or open whole database files.
 */
#include "uLumSQLite.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <QUrl>

#include <sqlite3.h>

#include <sys/stat.h>
#include <utility>

using namespace Qt::StringLiterals;

namespace Lum {

namespace {

// Applied to each connection in Open, so a locked database is retried for up to this long before
// the call fails with SQLITE_BUSY.
constexpr int kBusyTimeoutMs = 5000;

// Db may be null, in which case the general text for the code is used. The mask keeps the primary
// code in the low byte: the extended code 2067 (8 * 256 + 19) becomes 19, SQLITE_CONSTRAINT.
[[noreturn]] void Raise(sqlite3 *db, int rc)
{
    // The connection's message is more precise than the code's text, when it concerns this code.
    const char *text = db && sqlite3_errcode(db) == rc ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    throw ESQLiteError(rc & 0xFF, QString::fromUtf8(text));
}

[[noreturn]] void RaiseMisuse(const QString &what)
{
    throw ESQLiteError(SQLITE_MISUSE, what);
}

} // namespace

// ---- Statement

TLumSQLiteStatement::~TLumSQLiteStatement()
{
    Finalize();
}

TLumSQLiteStatement::TLumSQLiteStatement(TLumSQLiteStatement &&other) noexcept
    : m_db(std::exchange(other.m_db, nullptr))
    , m_stmt(std::exchange(other.m_stmt, nullptr))
{}

// The statement held so far is finalized before the other's handles are taken over, or it would
// leak. The self-assignment test keeps Finalize from destroying the very statement being moved.
TLumSQLiteStatement &TLumSQLiteStatement::operator=(TLumSQLiteStatement &&other) noexcept
{
    if (this != &other) {
        Finalize();
        m_db = std::exchange(other.m_db, nullptr);
        m_stmt = std::exchange(other.m_stmt, nullptr);
    }
    return *this;
}

void TLumSQLiteStatement::Check(int rc) const
{
    if (rc != SQLITE_OK)
        Raise(m_db, rc);
}

// Gives the raw statement for a call, raising first when there is none. The default column of -1
// means that no column is involved and skips the range check. The check compares with the columns
// of the statement, not with whether a row is ready.
sqlite3_stmt *TLumSQLiteStatement::Handle(int column) const
{
    if (!m_stmt)
        RaiseMisuse(u"The statement is not prepared"_s);
    if (column >= 0 && column >= sqlite3_column_count(m_stmt))
        throw ESQLiteError(SQLITE_RANGE, u"Column %1 is out of range"_s.arg(column));
    return m_stmt;
}

void TLumSQLiteStatement::BindInt64(int index, qint64 value)
{
    Check(sqlite3_bind_int64(Handle(), index, value));
}

void TLumSQLiteStatement::BindDouble(int index, double value)
{
    Check(sqlite3_bind_double(Handle(), index, value));
}

// The length is passed explicitly, so embedded zero characters are kept. SQLITE_TRANSIENT makes
// SQLite copy the bytes, which is needed because the UTF-8 buffer is gone when this method
// returns. SQLite refuses a new binding while a statement is in the middle of its rows, so Reset
// comes first.
void TLumSQLiteStatement::BindText(int index, const QString &value)
{
    const QByteArray utf8 = value.toUtf8();
    Check(sqlite3_bind_text64(Handle(), index, utf8.constData(), static_cast<sqlite3_uint64>(utf8.size()),
                              SQLITE_TRANSIENT, SQLITE_UTF8));
}

void TLumSQLiteStatement::BindBlob(int index, const QByteArray &value)
{
    // A null pointer would bind NULL; an empty blob must stay an empty blob.
    static const char empty = 0;
    const void *data = value.isEmpty() ? &empty : value.constData();
    Check(sqlite3_bind_blob64(Handle(), index, data, static_cast<sqlite3_uint64>(value.size()),
                              SQLITE_TRANSIENT));
}

void TLumSQLiteStatement::BindNull(int index)
{
    Check(sqlite3_bind_null(Handle(), index));
}

bool TLumSQLiteStatement::Step()
{
    const int rc = sqlite3_step(Handle());
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    Raise(m_db, rc);
}

void TLumSQLiteStatement::Reset()
{
    // A reset repeats the error of the last step; that error was raised there already.
    sqlite3_reset(Handle());
}

void TLumSQLiteStatement::ClearBindings()
{
    sqlite3_clear_bindings(Handle());
}

// Clearing the pointer makes a second call do nothing and lets IsPrepared report the change.
void TLumSQLiteStatement::Finalize()
{
    if (m_stmt)
        sqlite3_finalize(m_stmt);
    m_stmt = nullptr;
}

int TLumSQLiteStatement::ColumnCount() const
{
    return sqlite3_column_count(Handle());
}

// To be asked before the column is read as another type, since SQLite leaves the reported type
// undefined after a conversion. The readers below give 0 or an empty value for NULL, so only this
// method tells them apart.
bool TLumSQLiteStatement::ColumnIsNull(int column) const
{
    return sqlite3_column_type(Handle(column), column) == SQLITE_NULL;
}

qint64 TLumSQLiteStatement::ColumnInt64(int column) const
{
    return sqlite3_column_int64(Handle(column), column);
}

double TLumSQLiteStatement::ColumnDouble(int column) const
{
    return sqlite3_column_double(Handle(column), column);
}

QString TLumSQLiteStatement::ColumnText(int column) const
{
    sqlite3_stmt *stmt = Handle(column);
    // The text is fetched before its length: this call may convert the value to UTF-8, and the
    // byte count must be that of the converted form.
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(stmt, column));
    return QString::fromUtf8(text, sqlite3_column_bytes(stmt, column));
}

QByteArray TLumSQLiteStatement::ColumnBlob(int column) const
{
    sqlite3_stmt *stmt = Handle(column);
    // SQLite gives a null pointer for an empty blob as well as for NULL; with a length of 0 both
    // become an empty array.
    const auto *data = static_cast<const char *>(sqlite3_column_blob(stmt, column));
    return QByteArray(data, sqlite3_column_bytes(stmt, column));
}

// ---- Database

TLumSQLiteDatabase::~TLumSQLiteDatabase()
{
    Close();
}

sqlite3 *TLumSQLiteDatabase::Db() const
{
    if (!m_db)
        RaiseMisuse(u"The database is not open"_s);
    return m_db;
}

void TLumSQLiteDatabase::Open(const QString &fileName, TOpenMode mode)
{
    // The old connection is gone even when the new open fails; m_db is set only at the end, so
    // IsOpen is then false.
    Close();
    int flags = SQLITE_OPEN_FULLMUTEX;
    switch (mode) {
    case TOpenMode::ReadOnly:
        flags |= SQLITE_OPEN_READONLY;
        break;
    case TOpenMode::ReadOnlyUnchanged:
        flags |= SQLITE_OPEN_READONLY | SQLITE_OPEN_URI;
        break;
    case TOpenMode::ReadWrite:
        flags |= SQLITE_OPEN_READWRITE;
        break;
    case TOpenMode::Create:
        flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
        break;
    }
    sqlite3 *db = nullptr;
    // A plain read-only open of a WAL database still creates its -wal and -shm files.
    const QByteArray name = mode == TOpenMode::ReadOnlyUnchanged
        ? QUrl::fromLocalFile(QFileInfo(fileName).absoluteFilePath()).toEncoded() + "?immutable=1"
        : fileName.toUtf8();
    const int rc = sqlite3_open_v2(name.constData(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite hands out a connection even on failure, for its message; it must be closed.
        const QString text
            = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString::fromUtf8(sqlite3_errstr(rc));
        sqlite3_close_v2(db);
        throw ESQLiteError(rc & 0xFF, u"Cannot open the database \"%1\": %2"_s.arg(fileName, text));
    }
    sqlite3_extended_result_codes(db, 0);
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    m_db = db;
}

void TLumSQLiteDatabase::Close() noexcept
{
    if (m_db)
        sqlite3_close_v2(m_db);
    m_db = nullptr;
}

// Runs the statements of the text in order up to the first failure; earlier ones keep their effect
// unless a transaction surrounds them. Result rows are dropped.
void TLumSQLiteDatabase::Exec(const QString &sql)
{
    char *message = nullptr;
    const int rc = sqlite3_exec(Db(), sql.toUtf8().constData(), nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        // The message belongs to SQLite's allocator, so it is copied and freed before the
        // exception leaves.
        const QString text = message ? QString::fromUtf8(message) : QString::fromUtf8(sqlite3_errstr(rc));
        sqlite3_free(message);
        throw ESQLiteError(rc & 0xFF, text);
    }
}

TLumSQLiteStatement TLumSQLiteDatabase::Prepare(const QString &sql)
{
    const QByteArray utf8 = sql.toUtf8();
    sqlite3_stmt *stmt = nullptr;
    const int rc = sqlite3_prepare_v2(Db(), utf8.constData(), static_cast<int>(utf8.size()), &stmt, nullptr);
    if (rc != SQLITE_OK)
        Raise(m_db, rc);
    // Empty text or a lone comment compiles without error but yields no statement.
    if (!stmt)
        RaiseMisuse(u"The SQL text holds no statement"_s);
    return TLumSQLiteStatement(m_db, stmt);
}

qint64 TLumSQLiteDatabase::LastInsertRowId() const
{
    return sqlite3_last_insert_rowid(Db());
}

// ---- Transaction

TLumSQLiteTransaction::TLumSQLiteTransaction(TLumSQLiteDatabase &db)
    : m_db(db)
{
    // IMMEDIATE takes the write lock now, so waiting for another writer happens here and not
    // halfway through the work. If this raises, the object was never built and no rollback is
    // tried.
    m_db.Exec(u"BEGIN IMMEDIATE"_s);
}

TLumSQLiteTransaction::~TLumSQLiteTransaction()
{
    if (!m_open || !m_db.IsOpen())
        return;
    // An exception must not leave a destructor, least of all while another one is already
    // unwinding the stack.
    try {
        m_db.Exec(u"ROLLBACK"_s);
    } catch (const ESQLiteError &) {
        // SQLite may have rolled back by itself already (after a full disk, for instance).
    }
}

void TLumSQLiteTransaction::Commit()
{
    // The flag falls only after COMMIT succeeds; if it raises, the destructor still rolls back.
    m_db.Exec(u"COMMIT"_s);
    m_open = false;
}

void RestrictDatabaseToOwner(const QString &fileName)
{
    for (const char *suffix : {"", "-wal", "-shm"})
        ::chmod(QFile::encodeName(fileName + QLatin1StringView(suffix)).constData(), 0600);
}

void UseWriteAheadLog(TLumSQLiteDatabase &db)
{
    // The journal mode is stored in the file, but the synchronous setting belongs to the
    // connection and must be made after each open.
    db.Exec(u"PRAGMA journal_mode=WAL"_s);
    db.Exec(u"PRAGMA synchronous=NORMAL"_s);
}

void OpenOwnerOnlyDatabase(TLumSQLiteDatabase &db, const QString &fileName)
{
    // Done before the open, so that log files SQLite makes from then on take the narrow mode. The
    // open does not create a missing file but raises.
    RestrictDatabaseToOwner(fileName);
    db.Open(fileName, TLumSQLiteDatabase::TOpenMode::ReadWrite);
    UseWriteAheadLog(db);
}

void CreateDatabaseFile(const QString &fileName, const QStringList &schema,
                        QFileDevice::Permissions permissions)
{
    // QTemporaryFile makes its file readable by its owner only; the mode is set before anything
    // is written, and SQLite gives its journal the mode of the database file.
    QTemporaryFile temp(fileName + u".XXXXXX"_s);
    if (!temp.open() || !temp.setPermissions(permissions))
        throw EFileError(u"Cannot create the file \"%1\": %2"_s.arg(fileName, temp.errorString()));
    temp.close();
    {
        TLumSQLiteDatabase db;
        db.Open(temp.fileName(), TLumSQLiteDatabase::TOpenMode::ReadWrite);
        TLumSQLiteTransaction transaction(db);
        for (const QString &statement : schema)
            db.Exec(statement);
        transaction.Commit();
    }
    temp.setAutoRemove(false);
    // QFile::rename does not overwrite, so it fails when the target has appeared meanwhile. The
    // temporary file is then removed by hand, because automatic removal is off, and only a target
    // that is still absent counts as an error.
    if (!QFile::rename(temp.fileName(), fileName)) {
        QFile::remove(temp.fileName());
        if (!QFileInfo::exists(fileName))
            throw EFileError(u"Cannot create the file \"%1\""_s.arg(fileName));
    }
}

} // namespace Lum
