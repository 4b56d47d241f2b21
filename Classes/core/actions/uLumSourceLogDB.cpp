#include "uLumSourceLogDB.h"

#include "uLumErrors.h"
#include "uLumRegFolders.h"

#include <QFileInfo>

#include <sqlite3.h>

using namespace Qt::StringLiterals;

namespace Lum {

const QString TLumSourceLogDB::LookupSQL = u"SELECT slog_id FROM SLOG WHERE (msg_uniqueid = ?)"_s;

namespace {

const QString kInsertSQL
    = u"INSERT INTO SLOG (msg_uniqueid, slog_date, msg_date, msg_subject ) VALUES (?,?,?,?)"_s;
const QStringList kSchemaSQL = {
    u"CREATE TABLE \"SLOG\" (\"slog_id\" INTEGER PRIMARY KEY, \"slog_date\" REAL, "
    u"\"msg_date\" REAL, \"msg_subject\" TEXT, \"msg_uniqueid\" TEXT)"_s,
    u"CREATE INDEX \"IDX_logdate\" ON \"SLOG\" (\"slog_date\")"_s,
    u"CREATE INDEX \"IDX_msgdate\" ON \"SLOG\" (\"msg_date\")"_s,
    u"CREATE INDEX \"IDX_uniqueid\" ON \"SLOG\" (\"msg_uniqueid\")"_s,
};

// Where a report of an empty source id points, in the unit's own numbering.
const QString kUnit = u"Classes\\uLumSourceLogDB"_s;
constexpr int kEmptySourceIdLine = 79;

} // namespace

TLumSourceLogDB::~TLumSourceLogDB()
{
    CloseDatabase();
}

bool TLumSourceLogDB::CreateDatabase(const QString &sourceId)
{
    if (sourceId.isEmpty())
        throw EAssertionFailed(kUnit, kEmptySourceIdLine);
    CloseDatabase();
    // The id is read from a job file: it may name a file in the logs folder and nothing else.
    if (sourceId.contains(u'/') || sourceId.contains(QChar(0)))
        m_error = true;
    if (m_error)
        return false;

    m_fileName = GetSourceLogsFolder() + sourceId + u".db"_s;
    if (!QFileInfo::exists(m_fileName)) {
        try {
            CreateFile();
        } catch (const ELumError &) {
            m_error = true;
            return false;
        }
    }
    try {
        OpenDatabase();
        PrepareQueries();
    } catch (const ELumError &) {
        CloseDatabase();
        return false;
    }
    return true;
}

// The file takes its name only with its table in it: a crash while it is made leaves no log
// that every later run would fail to prepare. Another process making the same log at the same
// moment wins; its file is as good.
void TLumSourceLogDB::CreateFile()
{
    CreateDatabaseFile(m_fileName, kSchemaSQL, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

void TLumSourceLogDB::CreateTables()
{
    TLumSQLiteTransaction transaction(m_db);
    for (const QString &statement : kSchemaSQL)
        m_db.Exec(statement);
    transaction.Commit();
}

void TLumSourceLogDB::OpenDatabase()
{
    OpenOwnerOnlyDatabase(m_db, m_fileName);
}

void TLumSourceLogDB::PrepareQueries()
{
    m_lookup = m_db.Prepare(LookupSQL);
    m_insert = m_db.Prepare(kInsertSQL);
}

void TLumSourceLogDB::CloseDatabase() noexcept
{
    if (m_db.IsOpen() && m_inBatch) {
        try {
            Flush();
        } catch (const ESQLiteError &) {}
    }
    m_inBatch = false;
    m_lookup.Finalize();
    m_insert.Finalize();
    m_db.Close();
}

bool TLumSourceLogDB::ExistMessageInDB(const QString &uniqueId)
{
    TLumResetOnExit reset(m_lookup);
    m_lookup.BindText(1, uniqueId);
    return m_lookup.Step();
}

void TLumSourceLogDB::AddMessage(const QString &uniqueId, TDateTime msgDate, const QString &subject)
{
    if (ExistMessageInDB(uniqueId))
        return;
    if (!m_inBatch) {
        m_db.Exec(u"BEGIN IMMEDIATE"_s);
        m_inBatch = true;
    }
    TLumResetOnExit reset(m_insert);
    try {
        m_insert.BindText(1, uniqueId);
        m_insert.BindDouble(2, DateTimeToJulianDay(NowLocal()));
        m_insert.BindDouble(3, DateTimeToJulianDay(msgDate));
        m_insert.BindText(4, subject);
        m_insert.Step();
    } catch (const ESQLiteError &) {
        // Some errors (a full disk, an I/O error) end the whole transaction by themselves.
        if (sqlite3_get_autocommit(m_db.Handle()))
            m_inBatch = false;
        throw;
    }
}

void TLumSourceLogDB::Flush()
{
    if (!m_inBatch)
        return;
    m_inBatch = false;
    try {
        m_db.Exec(u"COMMIT"_s);
    } catch (const ESQLiteError &) {
        try {
            m_db.Exec(u"ROLLBACK"_s);
        } catch (const ESQLiteError &) {
            // A full disk or an I/O error may have ended the transaction already.
        }
        throw;
    }
}

} // namespace Lum
