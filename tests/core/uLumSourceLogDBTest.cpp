#include "uLumSourceLogDB.h"

#include "LumTestSupport.h"
#include "uLumErrors.h"
#include "uLumRegFolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <csignal>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Lum;
using namespace Qt::StringLiterals;

namespace {

const QString kSourceId = u"{0A1B2C3D-4E5F-4071-8293-A4B5C6D7E8F9}"_s;

// What the sqlite3 shell prints for `sql` on `file`; empty (and a failure) when it does not run.
QString Sqlite3(const QString &file, const QString &sql)
{
    const QString tool = LumTest::RequireTool(u"sqlite3"_s);
    if (tool.isEmpty())
        return {};
    QProcess shell;
    shell.start(tool, {file, sql});
    if (!shell.waitForFinished(30000) || shell.exitCode() != 0) {
        ADD_FAILURE() << "sqlite3 failed: " << shell.readAllStandardError().toStdString();
        return {};
    }
    return QString::fromUtf8(shell.readAllStandardOutput()).trimmed();
}

int ModeOf(const QString &file)
{
    struct stat st = {};
    if (::stat(QFile::encodeName(file).constData(), &st) != 0)
        return -1;
    return int(st.st_mode & 07777);
}

class SourceLogDBTest : public testing::Test
{
protected:
    QString LogFile() const { return GetSourceLogsFolder() + kSourceId + u".db"_s; }

    LumTest::TScopedUserHome home;
};

} // namespace

TEST_F(SourceLogDBTest, FirstRunCreatesTheFileWithItsSchemaAndLaterRunsReuseIt)
{
    {
        TLumSourceLogDB log;
        ASSERT_TRUE(log.CreateDatabase(kSourceId));
        EXPECT_EQ(log.FileName(),
                  home.Path() + u"/.config/Lumora Desktop/Common/SourceLogs/"_s + kSourceId + u".db"_s);
        EXPECT_FALSE(log.ExistMessageInDB(u"A"_s));
        log.AddMessage(u"A"_s, 40000.5, u"first"_s);
        log.Flush();
    }
    // Only the log itself: no temporary file of its making is left beside it.
    EXPECT_EQ(QDir(GetSourceLogsFolder()).entryList(QDir::Files), QStringList{kSourceId + u".db"_s});

    EXPECT_EQ(
        Sqlite3(LogFile(), u"SELECT sql || ';' FROM sqlite_master ORDER BY rowid"_s),
        u"CREATE TABLE \"SLOG\" (\"slog_id\" INTEGER PRIMARY KEY, \"slog_date\" REAL, \"msg_date\" REAL, "
        "\"msg_subject\" TEXT, \"msg_uniqueid\" TEXT);\n"
        "CREATE INDEX \"IDX_logdate\" ON \"SLOG\" (\"slog_date\");\n"
        "CREATE INDEX \"IDX_msgdate\" ON \"SLOG\" (\"msg_date\");\n"
        "CREATE INDEX \"IDX_uniqueid\" ON \"SLOG\" (\"msg_uniqueid\");"_s);
    EXPECT_EQ(Sqlite3(LogFile(), u"PRAGMA integrity_check"_s), u"ok"_s);
    EXPECT_EQ(Sqlite3(LogFile(), u"PRAGMA journal_mode"_s), u"wal"_s);

    TLumSourceLogDB again;
    ASSERT_TRUE(again.CreateDatabase(kSourceId));
    EXPECT_TRUE(again.ExistMessageInDB(u"A"_s));
    // A second open on the same object sees the same rows.
    ASSERT_TRUE(again.CreateDatabase(kSourceId));
    EXPECT_TRUE(again.ExistMessageInDB(u"A"_s));
}

TEST_F(SourceLogDBTest, RowsHoldTheIdOnceWithJulianDatesAndUtf8Subject)
{
    const QString subject = u"R\u00E9sum\u00E9 \u65E5\u672C \U0001F600"_s;
    const TDateTime sent = 45000.25; // 2023-03-15 06:00 GMT
    {
        TLumSourceLogDB log;
        ASSERT_TRUE(log.CreateDatabase(kSourceId));
        log.AddMessage(u"ID1"_s, sent, subject);
        log.AddMessage(u"ID1"_s, sent + 1, u"changed"_s);
        log.AddMessage(u"ID2"_s, sent, QString());
    }
    EXPECT_EQ(Sqlite3(LogFile(), u"SELECT count(*) FROM SLOG WHERE msg_uniqueid = 'ID1'"_s), u"1"_s);
    EXPECT_EQ(Sqlite3(LogFile(), u"SELECT msg_subject FROM SLOG WHERE msg_uniqueid = 'ID1'"_s), subject);
    EXPECT_EQ(Sqlite3(LogFile(), u"SELECT hex(msg_subject) FROM SLOG WHERE msg_uniqueid = 'ID1'"_s),
              QString::fromLatin1(subject.toUtf8().toHex().toUpper()));
    EXPECT_EQ(Sqlite3(LogFile(), u"SELECT msg_date FROM SLOG WHERE msg_uniqueid = 'ID1'"_s), u"2460018.75"_s);
    // The row's own date is now, local time, within a minute.
    const double now = DateTimeToJulianDay(NowLocal());
    const double logged
        = Sqlite3(LogFile(), u"SELECT slog_date FROM SLOG WHERE msg_uniqueid = 'ID1'"_s).toDouble();
    EXPECT_NEAR(logged, now, 1.0 / 24 / 60);
}

TEST_F(SourceLogDBTest, OnlyFlushedBatchesReachTheFile)
{
    TLumSourceLogDB log;
    ASSERT_TRUE(log.CreateDatabase(kSourceId));
    log.AddMessage(u"A"_s, 0, u"a"_s);
    // The open batch counts for this log's lookups, not for other readers of the file.
    EXPECT_TRUE(log.ExistMessageInDB(u"A"_s));
    EXPECT_EQ(Sqlite3(LogFile(), u"SELECT count(*) FROM SLOG"_s), u"0"_s);
    log.Flush();
    EXPECT_EQ(Sqlite3(LogFile(), u"SELECT count(*) FROM SLOG"_s), u"1"_s);
    log.Flush(); // nothing open: nothing to do
    log.AddMessage(u"B"_s, 0, u"b"_s);
    EXPECT_EQ(Sqlite3(LogFile(), u"SELECT count(*) FROM SLOG"_s), u"1"_s);
    // Opening again (a later run on the same object) commits what was open.
    ASSERT_TRUE(log.CreateDatabase(kSourceId));
    EXPECT_EQ(Sqlite3(LogFile(), u"SELECT count(*) FROM SLOG"_s), u"2"_s);
}

TEST_F(SourceLogDBTest, KilledProcessKeepsCommittedBatchesAndLosesTheOpenOne)
{
    // Made before the fork, so that the child does not create the folders.
    const QString file = LogFile();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        TLumSourceLogDB log;
        if (!log.CreateDatabase(kSourceId))
            ::_exit(3);
        for (int i = 0; i < 100; ++i)
            log.AddMessage(u"done-%1"_s.arg(i), 0, u"written"_s);
        log.Flush();
        for (int i = 0; i < 100; ++i)
            log.AddMessage(u"open-%1"_s.arg(i), 0, u"not yet written"_s);
        // No destructor, no commit: as a crash or a kill ends a run.
        std::raise(SIGKILL);
        ::_exit(4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "child exit " << WEXITSTATUS(status);

    TLumSourceLogDB log;
    ASSERT_TRUE(log.CreateDatabase(kSourceId));
    EXPECT_TRUE(log.ExistMessageInDB(u"done-0"_s));
    EXPECT_TRUE(log.ExistMessageInDB(u"done-99"_s));
    EXPECT_FALSE(log.ExistMessageInDB(u"open-0"_s));
    EXPECT_FALSE(log.ExistMessageInDB(u"open-99"_s));
    log.CloseDatabase();
    EXPECT_EQ(Sqlite3(file, u"SELECT count(*) FROM SLOG"_s), u"100"_s);
    EXPECT_EQ(Sqlite3(file, u"PRAGMA integrity_check"_s), u"ok"_s);
}

TEST_F(SourceLogDBTest, DestroyingTheLogCommitsItsBatch)
{
    {
        TLumSourceLogDB log;
        ASSERT_TRUE(log.CreateDatabase(kSourceId));
        log.AddMessage(u"A"_s, 0, u"a"_s);
    }
    TLumSourceLogDB log;
    ASSERT_TRUE(log.CreateDatabase(kSourceId));
    EXPECT_TRUE(log.ExistMessageInDB(u"A"_s));
}

TEST_F(SourceLogDBTest, FilesAreReadableByTheOwnerOnly)
{
    TLumSourceLogDB log;
    ASSERT_TRUE(log.CreateDatabase(kSourceId));
    log.AddMessage(u"A"_s, 0, u"a"_s);
    log.Flush();
    for (const QString &suffix : {u""_s, u"-wal"_s, u"-shm"_s}) {
        SCOPED_TRACE(suffix.toStdString());
        EXPECT_EQ(ModeOf(LogFile() + suffix), 0600);
    }
    log.CloseDatabase();

    // A log left readable by others is tightened when it is opened.
    ASSERT_EQ(::chmod(QFile::encodeName(LogFile()).constData(), 0644), 0);
    ASSERT_TRUE(log.CreateDatabase(kSourceId));
    EXPECT_EQ(ModeOf(LogFile()), 0600);
}

// An earlier version tightened only the log itself, not the WAL files beside it.
TEST_F(SourceLogDBTest, WalFilesLeftReadableByOthersAreTightenedWithTheLog)
{
    TLumSourceLogDB first;
    ASSERT_TRUE(first.CreateDatabase(kSourceId));
    first.AddMessage(u"A"_s, 0, u"a"_s);
    first.Flush();
    for (const QString &suffix : {u""_s, u"-wal"_s, u"-shm"_s})
        ASSERT_EQ(::chmod(QFile::encodeName(LogFile() + suffix).constData(), 0644), 0);

    TLumSourceLogDB second;
    ASSERT_TRUE(second.CreateDatabase(kSourceId));
    for (const QString &suffix : {u""_s, u"-wal"_s, u"-shm"_s}) {
        SCOPED_TRACE(suffix.toStdString());
        EXPECT_EQ(ModeOf(LogFile() + suffix), 0600);
    }
}

TEST_F(SourceLogDBTest, NonAsciiLogFolderOpens)
{
    const QString config = home.Path() + u"/\u00FCber f\u00F6lder \u65E5\u672C"_s;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config));
    TLumSourceLogDB log;
    ASSERT_TRUE(log.CreateDatabase(kSourceId));
    EXPECT_TRUE(log.FileName().startsWith(config));
    log.AddMessage(u"A"_s, 0, u"a"_s);
    log.Flush();
    EXPECT_TRUE(QFileInfo(log.FileName()).isFile());
    EXPECT_TRUE(log.ExistMessageInDB(u"A"_s));
}

TEST_F(SourceLogDBTest, LookupGoesThroughTheUniqueIdIndex)
{
    TLumSourceLogDB log;
    ASSERT_TRUE(log.CreateDatabase(kSourceId));
    log.CloseDatabase();
    // A scan would make every lookup of a long-lived source cost the whole log.
    const QString plan = Sqlite3(
        LogFile(), u"EXPLAIN QUERY PLAN "_s + QString(TLumSourceLogDB::LookupSQL).replace(u'?', u"'x'"_s));
    EXPECT_TRUE(plan.contains(u"USING INDEX IDX_uniqueid"_s)
                || plan.contains(u"USING COVERING INDEX IDX_uniqueid"_s))
        << plan.toStdString();
}

TEST_F(SourceLogDBTest, FailuresGiveFalseWithoutCrashing)
{
    TLumSourceLogDB log;
    EXPECT_THROW(log.CreateDatabase(QString()), EAssertionFailed);
    // What the user is shown names the unit and line, never the folders of the build machine.
    try {
        log.CreateDatabase(QString());
        ADD_FAILURE() << "no assertion";
    } catch (const EAssertionFailed &e) {
        EXPECT_EQ(ExceptionText(e), u"Assertion failure (Classes\\uLumSourceLogDB, line 79)"_s);
        EXPECT_EQ(e.Unit(), u"Classes\\uLumSourceLogDB"_s);
        EXPECT_EQ(e.Line(), 79);
    }
    // Not opened: lookups and additions raise, as SQLite errors do.
    EXPECT_THROW(log.ExistMessageInDB(u"A"_s), ESQLiteError);
    EXPECT_THROW(log.AddMessage(u"A"_s, 0, u"a"_s), ESQLiteError);

    // An id from a job file may not lead the log out of its folder.
    TLumSourceLogDB escaping;
    EXPECT_FALSE(escaping.CreateDatabase(u"../../escaped"_s));
    EXPECT_TRUE(escaping.Error());
    EXPECT_FALSE(QFileInfo::exists(GetCommonSettingsFolder() + u"../escaped.db"_s));

    // A file in place of the logs folder: the log cannot be made, and the flag stays.
    const QString folder = GetSourceLogsFolder();
    ASSERT_TRUE(QDir(folder).removeRecursively());
    LumTest::WriteFileBytes(QDir::cleanPath(folder), "not a folder");
    TLumSourceLogDB blocked;
    EXPECT_FALSE(blocked.CreateDatabase(kSourceId));
    EXPECT_TRUE(blocked.Error());
    ASSERT_TRUE(QFile::remove(QDir::cleanPath(folder)));
    EXPECT_FALSE(blocked.CreateDatabase(kSourceId));
    EXPECT_FALSE(QFileInfo::exists(folder + kSourceId + u".db"_s));

    // A file that is no database opens but cannot be prepared: false, and a later good file works.
    LumTest::WriteFileBytes(folder + kSourceId + u".db"_s, QByteArray(4096, 'x'));
    TLumSourceLogDB damaged;
    EXPECT_FALSE(damaged.CreateDatabase(kSourceId));
    EXPECT_FALSE(damaged.Error());
    ASSERT_TRUE(QFile::remove(folder + kSourceId + u".db"_s));
    EXPECT_TRUE(damaged.CreateDatabase(kSourceId));
}
