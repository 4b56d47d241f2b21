/*
 * Checks what a job run leaves behind and how report files are found, named and pruned. The
 * JobRunTest fixture puts a test source into a job; StartJob runs it, and the tests then compare
 * the returned report, the folders and what the source recorded. The LumJobLogs tests run no job:
 * they write files into the log folder or save job files, and call the lookup functions on them.
 * Each test holds its own TScopedUserHome, created before the paths and jobs that it uses.
 */
#include "uLumActionJob.h"

#include "LumClock.h"
#include "uLumLogSubs.h"
#include "uLumMessageName.h"
#include "uLumRegFolders.h"
#include "uLumSourceBase.h"
#include "uLumSubsDates.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTimeZone>

#include <stdexcept>

#include "LumTestSupport.h"

using namespace Lum;
using namespace Qt::StringLiterals;

namespace {

// A source that writes a file into the run's work folder and can fail in two ways.
class TWorkingSource : public TLumSourceMailBase
{
public:
    // Copied during the run, because the tests look at the path after StartJob has returned and
    // the folder is gone.
    QString SeenTempFolder;
    bool ThrowsForeign = false;

    void Execute() override
    {
        SeenTempFolder = TempFolder;
        Log().Clear();
        LumTest::WriteFileBytes(TempFolder + u"scratch.tmp"_s, "x");
        Log().ActionName = u"Working source"_s;
        Log().ItemType = TSourceTargetItem::stiMailSrcGmailApi;
        Log().AddErrorFull(u"Couldn't connect to source"_s, QString(), QString(), QString(), QString(), QString(), 0);
        // Thrown last, so that the work folder already holds a file and the log an error when the
        // exception leaves.
        if (ThrowsForeign)
            throw std::runtime_error("out of handles");
    }
};

// Fixes the clock at one moment, so that two runs fall in the same second.
class TFixedClock
{
public:
    explicit TFixedClock(const QDateTime &utc)
    {
        // The lambda takes a copy of the moment: the argument may be a temporary, and the clock is
        // read long after the constructor ends.
        LumPlatform::SetClockService([utc] { return utc; });
    }
    // Sets an empty service and not the former one, so these objects must not be nested.
    ~TFixedClock() { LumPlatform::SetClockService({}); }
};

class JobRunTest : public ::testing::Test
{
protected:
    JobRunTest()
    {
        job.Name = u"Nightly"_s;
        job.Caption = u"Nightly export"_s;
        const int i = job.AddChild(TSourceTargetItem::stiMailSrcGmailApi);
        auto s = std::make_unique<TWorkingSource>();
        // The raw pointer is taken before the move empties s. The job owns the source from then
        // on, so the pointer is good only while the job keeps that child.
        source = s.get();
        job.SetChild(i, std::move(s));
    }

    QStringList Reports(const QString &jobId) const
    {
        return QDir(GetExtractLogsFolder()).entryList({jobId + u"*.txt"_s}, QDir::Files, QDir::Name);
    }

    // Must stay above job: members are built in this order and destroyed in reverse, so the home
    // is there for the job's whole life.
    LumTest::TScopedUserHome home;
    TLumActionJob job;
    TWorkingSource *source = nullptr;
};

void WriteReport(const QString &name)
{
    LumTest::WriteFileBytes(GetExtractLogsFolder() + name, "report\r\n");
}

} // namespace

TEST_F(JobRunTest, ReportIsNamedByJobAndTimeAndRunsInOneSecondKeepBoth)
{
    const TFixedClock clock(QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9), QTimeZone::utc()));
    // Made through NowLocal under the fixed clock, so the expected name does not depend on the
    // machine's time zone.
    const QString stamp = MessageDateTimeToString(NowLocal(), QString());
    int completed = 0;
    job.OnComplete = [&](TLumActionBase *) { ++completed; };

    const QString first = job.StartJob();
    const QString second = job.StartJob();

    EXPECT_EQ(first, GetExtractLogsFolder() + job.JobId + stamp + u".txt"_s);
    EXPECT_NE(second, first);
    EXPECT_EQ(Reports(job.JobId).size(), 2);
    for (const QString &path : {first, second}) {
        QString id;
        TDateTime date = 0;
        EXPECT_TRUE(GetJobIdAndDateFromLogName(path, id, date)) << path.toStdString();
        EXPECT_EQ(id, job.JobId);
        const QString text = QString::fromLatin1(LumTest::ReadFileBytes(path));
        EXPECT_TRUE(text.contains(u"Job: Nightly"_s));
        EXPECT_TRUE(text.contains(u"Couldn't connect to source"_s));
    }
    EXPECT_EQ(completed, 2);
    EXPECT_EQ(job.MainLog.TotalErrors, 1) << "a run starts with an empty run log";
}

TEST_F(JobRunTest, RunUsesAWorkFolderOfItsOwnAndRemovesIt)
{
    const QString shared = job.TempFolder;
    LumTest::WriteFileBytes(shared + u"explorer-file.db3"_s, "in use");
    job.StartJob();
    // With an empty path the source never ran, and the check for the removed folder would pass
    // without proving anything.
    ASSERT_FALSE(source->SeenTempFolder.isEmpty());
    EXPECT_TRUE(source->SeenTempFolder.startsWith(shared));
    EXPECT_NE(source->SeenTempFolder, shared);
    // The source left scratch.tmp inside, so the removal has to cope with a folder that is not
    // empty.
    EXPECT_FALSE(QFileInfo::exists(source->SeenTempFolder));
    EXPECT_TRUE(QFileInfo::exists(shared + u"explorer-file.db3"_s)) << "other programs' files stay";
    EXPECT_EQ(job.TempFolder, shared);
}

TEST_F(JobRunTest, FailingRunStillWritesItsReportAndCleansUp)
{
    source->ThrowsForeign = true;
    // The exception must not leave StartJob: the path still comes back, and the exception's text
    // ends up in the report.
    const QString report = job.StartJob();
    ASSERT_FALSE(report.isEmpty());
    const QString text = QString::fromLatin1(LumTest::ReadFileBytes(report));
    EXPECT_TRUE(text.contains(u"out of handles"_s)) << text.toStdString();
    EXPECT_FALSE(QFileInfo::exists(source->SeenTempFolder));
}

TEST(LumJobLogs, ListingKeepsTheFifteenNewestOfTheJob)
{
    LumTest::TScopedUserHome home;
    const QString job = u"{11111111-2222-3333-4444-555555555555}"_s;
    const QString other = u"{99999999-2222-3333-4444-555555555555}"_s;
    QStringList names;
    // Days 1 to 17 give 20240101093000 to 20240117093000. The padding to two digits makes name
    // order equal date order, so names.last() is the newest.
    for (int day = 1; day <= 17; ++day)
        names << job + u"202401"_s + u"%1"_s.arg(day, 2, 10, QChar(u'0')) + u"093000.txt"_s;
    for (const QString &n : std::as_const(names))
        WriteReport(n);
    WriteReport(other + u"20230101093000.txt"_s);
    WriteReport(job + u"notadate.txt"_s);
    // Fourteen digits, but 31 February is no date. Like the two names above, it must neither count
    // among the fifteen nor be deleted.
    WriteReport(job + u"20240231093000.txt"_s);

    // This call also prunes: of the seventeen dated reports it deletes days 1 and 2, which is why
    // names.mid(2) is expected below.
    EXPECT_EQ(GetLatestLog(job), GetExtractLogsFolder() + names.last());

    QStringList left = QDir(GetExtractLogsFolder()).entryList(QDir::Files, QDir::Name);
    QStringList expected = names.mid(2);
    expected << job + u"20240231093000.txt"_s << job + u"notadate.txt"_s << other + u"20230101093000.txt"_s;
    expected.sort();
    EXPECT_EQ(left, expected);

    std::vector<TLumJobLogEntry> entries;
    LoadJobLogs(job, entries);
    ASSERT_EQ(entries.size(), 15u);
    // The entries come newest first, from day 17 down to day 3.
    EXPECT_EQ(entries.front().FileName, names.last());
    EXPECT_EQ(entries.back().FileName, names[2]);
    EXPECT_EQ(GetLatestLog(u"{00000000-0000-0000-0000-000000000000}"_s), QString());
}

TEST(LumJobLogs, NameGivesJobIdAndDate)
{
    LumTest::TScopedUserHome home;
    struct TCase
    {
        QString name;
        bool ok;
        // Also compared when ok is false: with thirteen digits the date fails, yet the id is still
        // handed out.
        QString id;
    };
    const QString id = u"{11111111-2222-3333-4444-555555555555}"_s;
    const QList<TCase> cases{
        {id + u"20240105093000.txt"_s, true, id},
        {id + u"2024010509300.txt"_s, false, id},
        {u"}20240105093000.txt"_s, false, QString()},
        {u"no-brace.txt"_s, false, QString()},
    };
    for (const TCase &c : cases) {
        // The file has to be there, since a well-formed name alone is refused; the check after the
        // loop asks for a time one second later that was not written.
        WriteReport(c.name);
        QString gotId;
        TDateTime date = 0;
        EXPECT_EQ(GetJobIdAndDateFromLogName(GetExtractLogsFolder() + c.name, gotId, date), c.ok)
            << c.name.toStdString();
        EXPECT_EQ(gotId, c.id) << c.name.toStdString();
    }
    QString gotId;
    TDateTime date = 0;
    EXPECT_FALSE(GetJobIdAndDateFromLogName(GetExtractLogsFolder() + id + u"20240105093001.txt"_s, gotId, date))
        << "a report that does not exist";
}

TEST(LumJobLogs, OldJobFilesGiveTheirIdAndNewOnesDoNot)
{
    LumTest::TScopedUserHome home;
    TLumActionJob job;
    const QString oldFile = home.Path() + u"/old.job"_s;
    const QString newFile = home.Path() + u"/new.job"_s;
    job.SaveToFileOld(oldFile);
    job.SaveToFile(newFile);
    QString id;
    EXPECT_TRUE(ReadJobIdFromExtractJobFile(oldFile, id));
    EXPECT_EQ(id, job.JobId);
    EXPECT_FALSE(ReadJobIdFromExtractJobFile(newFile, id));
    EXPECT_THROW(ReadJobIdFromExtractJobFile(home.Path() + u"/missing.job"_s, id), EFileError);
}
