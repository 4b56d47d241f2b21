/*
 * These tests drive the SQLite wrapper against real files in temporary folders and compare what
 * comes back with what was written. The fixture gives each of its tests a fresh database with one
 * table T; the other tests make their own folder, since they check which files lie beside the
 * database. Values go in through statement parameters counted from 1 and come out through columns
 * counted from 0, one row for each Step that returns true. Failures must arrive as exceptions.
 */
#include "uLumSQLite.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <limits>

using namespace Lum;
using namespace Qt::StringLiterals;

namespace {

class LumSQLiteTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // A folder name beyond ASCII: the path must reach SQLite as UTF-8.
        m_file = m_dir.path() + u"/d\u00E9j\u00E0 vu/t\u00E9st.db3"_s;
        // The folder is made first because SQLite creates the database file but not the folders
        // above it. A fatal failure here keeps the test body from running on a database that was
        // not opened.
        ASSERT_TRUE(QDir().mkpath(m_dir.path() + u"/d\u00E9j\u00E0 vu"_s));
        m_db.Open(m_file, TLumSQLiteDatabase::TOpenMode::Create);
        m_db.Exec(u"CREATE TABLE T (I INTEGER, R REAL, S TEXT, B BLOB)"_s);
    }

    qint64 Count()
    {
        // COUNT(*) yields one row even for an empty table, so 0 means no rows and -1 means that
        // Step gave no row at all.
        TLumSQLiteStatement count = m_db.Prepare(u"SELECT COUNT(*) FROM T"_s);
        return count.Step() ? count.ColumnInt64(0) : -1;
    }

    // Members are destroyed in reverse order, so m_db goes before m_dir removes the folder that
    // holds its file.
    QTemporaryDir m_dir;
    QString m_file;
    TLumSQLiteDatabase m_db;
};

} // namespace

TEST_F(LumSQLiteTest, BoundValuesComeBackUnchanged)
{
    struct TRow
    {
        qint64 i;
        double r;
        QString s;
        QByteArray b;
    };
    // The first blob starts with a zero byte, so its length 3 is given; without it the literal
    // would end at once. 4294967295 does not fit a signed 32-bit integer, and the first text would
    // end an SQL string if it were pasted into the statement.
    const TRow rows[] = {
        {std::numeric_limits<qint64>::min(), -0.5, u"'; DROP TABLE T; --"_s, QByteArray("\0\x01\xFF", 3)},
        {std::numeric_limits<qint64>::max(), 1e300, u"\u00C5land \U0001F600 \"quoted\""_s, QByteArray()},
        {4294967295LL, 0, QString(), QByteArray("x")},
    };
    TLumSQLiteStatement insert = m_db.Prepare(u"INSERT INTO T VALUES (?1, ?2, ?3, ?4)"_s);
    for (const TRow &row : rows) {
        insert.BindInt64(1, row.i);
        insert.BindDouble(2, row.r);
        insert.BindText(3, row.s);
        insert.BindBlob(4, row.b);
        EXPECT_FALSE(insert.Step());
        // SQLite refuses new bindings on a statement that has been stepped and not reset. The
        // reset keeps the old values, so the insert below the loop changes parameter 3 alone and
        // stores the last row again with NULL as its text.
        insert.Reset();
    }
    insert.BindNull(3);
    EXPECT_FALSE(insert.Step());
    insert.Finalize();

    TLumSQLiteStatement select = m_db.Prepare(u"SELECT I, R, S, B FROM T ORDER BY rowid"_s);
    for (const TRow &row : rows) {
        ASSERT_TRUE(select.Step());
        EXPECT_EQ(select.ColumnInt64(0), row.i);
        EXPECT_EQ(select.ColumnDouble(1), row.r);
        EXPECT_EQ(select.ColumnText(2), row.s);
        EXPECT_FALSE(select.ColumnIsNull(3)); // an empty blob is not NULL
        EXPECT_EQ(select.ColumnBlob(3), row.b);
    }
    ASSERT_TRUE(select.Step());
    EXPECT_TRUE(select.ColumnIsNull(2));
    EXPECT_FALSE(select.Step());
    EXPECT_THROW(select.ColumnText(4), ESQLiteError);
}

TEST_F(LumSQLiteTest, TransactionRollsBackUnlessCommitted)
{
    try {
        TLumSQLiteTransaction transaction(m_db);
        m_db.Exec(u"INSERT INTO T (I) VALUES (1)"_s);
        // Unwinding destroys the transaction before the handler is entered, so the rollback is
        // done by the time Count runs.
        throw ELumError(u"failure on the way"_s);
    } catch (const ELumError &) {}
    EXPECT_EQ(Count(), 0);

    {
        TLumSQLiteTransaction transaction(m_db);
        m_db.Exec(u"INSERT INTO T (I) VALUES (2)"_s);
        transaction.Commit();
    }
    EXPECT_EQ(Count(), 1);

    // The committed row is in the file, as a new connection sees it.
    m_db.Close();
    TLumSQLiteDatabase other;
    other.Open(m_file, TLumSQLiteDatabase::TOpenMode::ReadOnly);
    TLumSQLiteStatement select = other.Prepare(u"SELECT I FROM T"_s);
    ASSERT_TRUE(select.Step());
    EXPECT_EQ(select.ColumnInt64(0), 2);
}

TEST_F(LumSQLiteTest, ErrorsRaiseWithSQLiteMessage)
{
    try {
        m_db.Prepare(u"SELECT missing FROM nowhere"_s);
        FAIL() << "no error";
    } catch (const ESQLiteError &e) {
        EXPECT_TRUE(e.Message().contains(u"nowhere"_s)) << e.what();
    }

    m_db.Exec(u"CREATE TABLE U (K INTEGER PRIMARY KEY)"_s);
    TLumSQLiteStatement insert = m_db.Prepare(u"INSERT INTO U VALUES (?1)"_s);
    insert.BindInt64(1, 7);
    insert.Step();
    insert.Reset();
    // Key 7 is still bound after Reset, so this second insert repeats the primary key.
    try {
        insert.Step();
        FAIL() << "no error";
    } catch (const ESQLiteError &e) {
        EXPECT_EQ(e.Code(), 19); // SQLITE_CONSTRAINT
    }

    // Reading a file that does not exist creates nothing.
    TLumSQLiteDatabase missing;
    EXPECT_THROW(missing.Open(m_dir.path() + u"/missing.db3"_s, TLumSQLiteDatabase::TOpenMode::ReadOnly),
                 ESQLiteError);
    EXPECT_FALSE(QFile::exists(m_dir.path() + u"/missing.db3"_s));
    EXPECT_FALSE(missing.IsOpen());
    EXPECT_THROW(missing.Exec(u"SELECT 1"_s), ESQLiteError);
}

TEST(LumSQLiteUnchanged, AnotherProgramsWalDatabaseIsReadWithoutAnyFileAppearingBesideIt)
{
    QTemporaryDir dir;
    // Characters that mean something in a URI must still name the file.
    const QString folder = dir.path() + u"/a b?c#d%41 \u00E9"_s;
    // Read as part of a URI, the ? would start a query, the # a fragment, and %41 would turn into
    // A, so the path would name another file.
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString file = folder + u"/store.db"_s;
    {
        // The block closes the writer before the listing below. Closing the last connection to a
        // WAL database checkpoints it and removes its -wal and -shm files, which leaves store.db
        // alone as the starting point.
        TLumSQLiteDatabase writer;
        writer.Open(file, TLumSQLiteDatabase::TOpenMode::Create);
        writer.Exec(u"PRAGMA journal_mode=WAL"_s);
        writer.Exec(u"CREATE TABLE T (I INTEGER)"_s);
        writer.Exec(u"INSERT INTO T VALUES (42)"_s);
    }
    ASSERT_EQ(QDir(folder).entryList(QDir::Files), QStringList{u"store.db"_s});

    TLumSQLiteDatabase reader;
    reader.Open(file, TLumSQLiteDatabase::TOpenMode::ReadOnlyUnchanged);
    TLumSQLiteStatement select = reader.Prepare(u"SELECT I FROM T"_s);
    ASSERT_TRUE(select.Step());
    EXPECT_EQ(select.ColumnInt64(0), 42);
    select.Finalize();
    EXPECT_THROW(reader.Exec(u"INSERT INTO T VALUES (1)"_s), ESQLiteError);
    // An ordinary connection to a WAL database makes a -shm file beside it, so the folder is
    // listed during the read as well as after it.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList{u"store.db"_s}) << "while open";
    reader.Close();
    EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList{u"store.db"_s}) << "after closing";

    TLumSQLiteDatabase missing;
    EXPECT_THROW(missing.Open(folder + u"/none.db"_s, TLumSQLiteDatabase::TOpenMode::ReadOnlyUnchanged),
                 ESQLiteError);
    EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList{u"store.db"_s});
}

namespace {

// The names of the tables and indexes, in name order, joined by ",".
QString TablesOf(const QString &file)
{
    TLumSQLiteDatabase db;
    db.Open(file, TLumSQLiteDatabase::TOpenMode::ReadOnly);
    TLumSQLiteStatement names
        = db.Prepare(u"SELECT group_concat(name, ',') FROM (SELECT name FROM sqlite_master ORDER BY name)"_s);
    return names.Step() ? names.ColumnText(0) : QString();
}

// The owner's, group's and others' permissions.
QFileDevice::Permissions ModeOf(const QString &file)
{
    // On Unix, Qt also reports the current user's rights through the User flags. A file of mode
    // 0640 owned by the caller would carry ReadUser and WriteUser too, and would not equal the
    // owner and group flags the test names.
    return QFile::permissions(file)
        & ~(QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser);
}

} // namespace

TEST(LumSQLiteCreate, AFileIsMadeWholeWithItsModeOrNotAtAll)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(u"made.db3"_s);
    CreateDatabaseFile(file, {u"CREATE TABLE A (X INTEGER)"_s, u"CREATE INDEX IDX_A ON A (X)"_s},
                       QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup);
    EXPECT_EQ(TablesOf(file), u"A,IDX_A"_s);
    EXPECT_EQ(ModeOf(file), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{u"made.db3"_s});

    // Made by another process meanwhile: that file stays as it is.
    CreateDatabaseFile(file, {u"CREATE TABLE B (X INTEGER)"_s},
                       QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    EXPECT_EQ(TablesOf(file), u"A,IDX_A"_s);
    EXPECT_EQ(ModeOf(file), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup);

    // A statement that fails leaves nothing behind.
    EXPECT_THROW(CreateDatabaseFile(dir.filePath(u"failed.db3"_s),
                                    {u"CREATE TABLE C (X INTEGER)"_s, u"NOT SQL"_s},
                                    QFileDevice::ReadOwner | QFileDevice::WriteOwner),
                 ESQLiteError);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{u"made.db3"_s});

    EXPECT_THROW(CreateDatabaseFile(dir.filePath(u"missing/made.db3"_s), {u"CREATE TABLE A (X INTEGER)"_s},
                                    QFileDevice::ReadOwner | QFileDevice::WriteOwner),
                 EFileError);
}
