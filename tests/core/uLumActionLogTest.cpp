#include "uLumActionLog.h"

#include "LumTestSupport.h"
#include "LumTestTimeZone.h"
#include "uLumErrors.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Lum;
using namespace Qt::StringLiterals;

namespace {

QByteArray Hex(const char *hex)
{
    return QByteArray::fromHex(QByteArray(hex));
}

TDateTime At(int y, int mo, int d, int h, int mi, int s)
{
    return QDateTimeToDateTime(QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC));
}

// A zone with abbreviations of its own, so that a zone field in a time format would show.
constexpr const char *kEasternZone = "EST5EDT,M3.2.0,M11.1.0";

TLumUserDateFormats FormatsOf(const QLocale &locale)
{
    return {locale, locale.dateFormat(QLocale::ShortFormat), locale.timeFormat(QLocale::LongFormat)};
}

// The formats the system gives a user under en_US, whatever the machine's settings; its long time
// format ends in a zone field ("h:mm:ss AP t"). The zone has abbreviations.
class TScopedUsFormats
{
public:
    TScopedUsFormats()
        : m_zone(kEasternZone)
    {
        SetUserDateFormatsService([] { return FormatsOf(QLocale(QLocale::English, QLocale::UnitedStates)); });
    }
    ~TScopedUsFormats() { SetUserDateFormatsService({}); }
    TScopedUsFormats(const TScopedUsFormats &) = delete;
    TScopedUsFormats &operator=(const TScopedUsFormats &) = delete;

private:
    LumTest::TScopedTZ m_zone;
};

void Repeat(int times, const std::function<void()> &step)
{
    for (int i = 0; i < times; ++i)
        step();
}

TLumActionLog &AddLog(TLumMainLog &run, TSourceTargetItem kind, int level, const QString &name)
{
    TLumActionLog &log = *run.GetItem(run.Add());
    log.ItemType = kind;
    log.Level = level;
    log.ActionName = name;
    return log;
}

// The run behind tests/fixtures/actlog/run-report.txt.
void FillSampleRun(TLumMainLog &run)
{
    run.JobName = u"Support mailbox archive"_s;
    run.JobDescription = u"Copies every message of the support mailbox into message files once a month, "
                         "downloads the images they link to and keeps a report of each run."_s;
    run.StartTime = At(2015, 1, 5, 9, 7, 3);
    run.EndTime = run.StartTime + 3725 / 86400.0;
    run.TotalProcessed = 12;
    run.TotalSaved = 7;
    run.TotalDownloaded = 4;
    run.TotalErrors = 3;
    run.TotalOverwritten = 1;
    run.TotalRenamed = 1;
    run.TotalSkipped = 1;

    TLumActionLog &job = AddLog(run, TSourceTargetItem::stiJob, 0, u"Support mailbox archive - Job1"_s);
    Repeat(12, [&] { job.IncProcessed(); });

    TLumActionLog &source
        = AddLog(run, TSourceTargetItem::stiMailSrcIMAP, 1, u"Support mailbox - SourceIMAP1"_s);
    Repeat(12, [&] { source.IncProcessed(); });
    source.FoldersList << u"INBOX=10"_s << u"INBOX/Old Tickets=2"_s;
    // Set on the record directly, as a caller may: the report still hides the password.
    source.GetError(source.AddError())->Error
        = u"Connection lost: imaps://ana:Winter2015@mail.example.com/INBOX was closed by the server"_s;

    TLumActionLog &images
        = AddLog(run, TSourceTargetItem::stiMailPasImagesDownloader, 2, u"Download images - Images1"_s);
    Repeat(12, [&] { images.IncProcessed(); });
    Repeat(4, [&] { images.IncDownloaded(); });

    TLumActionLog &filter = AddLog(run, TSourceTargetItem::stiMailPasFilter, 2, u"Only tickets - Filter1"_s);
    Repeat(12, [&] { filter.IncProcessed(); });
    Repeat(9, [&] { filter.IncFilteredTrue(); });
    Repeat(3, [&] { filter.IncFilteredFalse(); });

    TLumActionLog &target
        = AddLog(run, TSourceTargetItem::stiMailTarSingleFiles, 3, u"Message files - SingleFiles1"_s);
    Repeat(9, [&] { target.IncProcessed(); });
    Repeat(7, [&] { target.IncSaved(); });
    target.IncOverwritten();
    target.IncRenamed();
    target.IncSkipped();
    target.FoldersList
        << u"/home/ana/Archive/Support/INBOX=7"_s
        << u"/home/ana/Archive/Support/INBOX/Old Tickets from the first quarter of the year 2014=2"_s;
    target.Notes
        << u"Two messages had no date; the time of the run was used."_s
        << u"The folder INBOX/Old Tickets was skipped because the server reported it as read-only and "
           "the option to copy read-only folders is off."_s;
    const int first = target.AddErrorFull(
        u"Disk full while writing /home/ana/Archive/Support/INBOX/2015-01-04 Invoice.eml"_s,
        u"The message could not be saved as a file"_s, u"Message files"_s, u"INBOX"_s,
        u"Ana Lima <ana.lima@example.com>"_s,
        u"Re: \"Order 1234 - urgent\" Don't forget the customer's invoice for the December deliveries to the "
        "north warehouse"_s,
        At(2015, 1, 4, 18, 30, 0));
    target.GetError(first)->SourceFilename = u"/var/mail/support/cur/1420396200.M1P2.host:2,S"_s;
    target.AddErrorFull(
        u"Access denied"_s, QString(), QString(), QString(), u"billing@example.com"_s,
        u"Monthly statement for account 5521-0043: payments received, open items and the reminder "
        "schedule for January"_s,
        0);
    target.AddMessageStatusFull(TSaveStatus::ssSaved, u"Ana Lima <ana.lima@example.com>"_s,
                                u"Invoice 2015-001"_s, At(2015, 1, 3, 8, 0, 0));
    target.AddMessageStatusFull(
        TSaveStatus::ssRenamed, u"billing@example.com"_s,
        u"Monthly statement for account 5521-0043: payments received and open items"_s,
        At(2015, 1, 4, 7, 15, 30));
    target.AddMessageStatusFull(TSaveStatus::ssError, QString(), u"Re: \"Order 1234 - urgent\""_s, 0);

    // A log without a name is counted in the totals but leaves no trace in the report.
    TLumActionLog &unnamed = AddLog(run, TSourceTargetItem::stiMailTarMbox, 2, QString());
    Repeat(5, [&] { unnamed.IncSaved(); });
    unnamed.Notes << u"unnamed note"_s;
    unnamed.AddErrorFull(u"unnamed error"_s, {}, {}, {}, {}, {}, 0);

    AddLog(run, TSourceTargetItem::stiJobTarget, 1, u"Mail the report - JobTarget1"_s);
}

QStringList ReportOf(const TLumMainLog &run)
{
    QStringList lines;
    run.GenerateReport(lines);
    return lines;
}

} // namespace

// ---- The report ----

TEST(LumRunReport, FixedRunGivesTheExpectedReportLineForLine)
{
    TScopedUsFormats formats;
    TLumMainLog run;
    FillSampleRun(run);
    const QStringList report = ReportOf(run);

    QStringList expected
        = QString::fromUtf8(LumTest::ReadFileBytes(LumTest::FixturePath(u"actlog/run-report.txt"_s)))
              .split(u'\n');
    ASSERT_EQ(expected.takeLast(), QString()); // the file ends with a line break
    for (qsizetype i = 0; i < std::min(report.size(), expected.size()); ++i)
        EXPECT_EQ(report[i], expected[i]) << "line " << i + 1;
    EXPECT_EQ(report.size(), expected.size());
    for (const QString &line : report)
        EXPECT_LE(line.size(), 80) << line.toStdString();
    EXPECT_FALSE(report.join(u'\n').contains(u"unnamed"_s));
    EXPECT_FALSE(report.join(u'\n').contains(u"Winter2015"_s));
}

TEST(LumRunReport, EmptyJobNameAndDescriptionWriteOnlyTheirFrame)
{
    TScopedUsFormats formats;
    TLumMainLog run;
    run.StartTime = At(2015, 1, 5, 9, 0, 0);
    run.EndTime = run.StartTime;
    const QStringList expected{
        QString(80, u'='),
        QString(),
        u"Description:"_s,
        QString(80, u'='),
        QString(),
        u"Start Time: 1/5/15 9:00:00 AM; End Time: 1/5/15 9:00:00 AM; Duration: 00:00:00"_s,
        QString(),
        u"Totals: Processed: 0 - Saved: 0 - Images Downloaded: 0 - Errors: 0 - Pages: 0"_s,
        QString()};
    EXPECT_EQ(ReportOf(run), expected);
}

TEST(LumRunReport, FolderEntriesShowTheirOwnCountAndStatusesWithoutErrorsIndentOnce)
{
    TScopedUsFormats formats;
    TLumMainLog run;
    TLumActionLog &source = AddLog(run, TSourceTargetItem::stiMailSrcMbox, 0, u"Mbox - Mbox1"_s);
    // Two folders of the same name (case differs on disk) and a name holding "=".
    source.FoldersList << u"Work=5"_s << u"work=7"_s << u"Work=1"_s << u"Lists/a=b=3"_s << u"NoCount"_s;
    TLumActionLog &target = AddLog(run, TSourceTargetItem::stiMailTarMbox, 0, u"Mbox - TarMbox1"_s);
    target.AddMessageStatusFull(TSaveStatus::ssSkipped, QString(), QString(), 0);
    QStringList report = ReportOf(run);
    report = report.mid(report.indexOf(u"   Source Folders:"_s));
    const QStringList expected{u"   Source Folders:"_s,
                               u"   + Work: 5"_s,
                               u"   + work: 7"_s,
                               u"   + Work: 1"_s,
                               u"   + Lists/a=b: 3"_s,
                               u"   + NoCount: "_s,
                               QString(),
                               QString(80, u'='),
                               u"Mbox - TarMbox1"_s,
                               QString(80, u'='),
                               u"Processed: 0 - Errors: 0"_s,
                               u"Saved: 0 - Overwritten: 0 - Renamed: 0 - Skipped: 0 - Pages: 0"_s,
                               QString(),
                               u"   Target Folders:"_s,
                               QString(),
                               u"   Detailed Log - Message Save Status:"_s,
                               u"   *"_s + QString(50, u'-'),
                               u"   * Status:       Skipped"_s,
                               QString()};
    EXPECT_EQ(report, expected);
}

TEST(LumRunReport, DeepLevelsStillWrapEveryWord)
{
    // At level 20 the error text has less than one column left: one word per line, none lost.
    TLumMainLog run;
    TLumActionLog &log = AddLog(run, TSourceTargetItem::stiMailTarSingleFiles, 20, u"Deep"_s);
    log.AddErrorFull(u"one two"_s, {}, {}, {}, {}, {}, 0);
    const QStringList report = ReportOf(run);
    const QString indent(63, u' ');
    EXPECT_TRUE(report.contains(indent + u"* Error:        one "_s));
    EXPECT_TRUE(report.contains(indent + QString(16, u' ') + u"two"_s));
}

TEST(LumRunReport, RunTimeIsWholeSecondsAsHoursMinutesSeconds)
{
    struct Row
    {
        double seconds;
        const char *expected;
    };
    const Row rows[] = {
        {0, "00:00:00"},       {59.999, "00:00:59"}, {3725, "01:02:05"},
        {360000, "100:00:00"}, {86399, "23:59:59"},  {-3725, "01:02:05"}, // the end given before the start
    };
    for (const Row &row : rows) {
        TLumMainLog run;
        run.StartTime = At(2015, 1, 5, 9, 7, 3);
        run.EndTime = run.StartTime + row.seconds / 86400.0;
        EXPECT_EQ(run.GetRunTime(), QString::fromLatin1(row.expected)) << row.seconds;
    }
}

TEST(LumRunReport, TimesShowNoTimeZoneWhateverTheLocale)
{
    // A report time is a wall-clock reading: the zone field of Qt's long time formats would show
    // the zone the machine is in when the report is made.
    LumTest::TScopedTZ zone(kEasternZone);
    const TDateTime noon = At(2015, 7, 5, 12, 0, 0);
    const struct
    {
        const char *locale;
        const char *expected;
    } locales[] = {
        {"en_US", "7/5/15 12:00:00 PM"}, // the zone at the end
        {"zh_CN", "2015/7/5 12:00:00"}, // at the start
        {"fr_CA", "2015-07-05 12 h 00 min 00 s"}, // after quoted text
        {"bg_BG", "5.07.15 \u0433. 12:00:00 \u0447."},
    };
    for (const auto &row : locales) {
        SetUserDateFormatsService([&row] { return FormatsOf(QLocale(QString::fromLatin1(row.locale))); });
        EXPECT_EQ(DateTimeToUserString(noon), QString::fromUtf8(row.expected)) << row.locale;
    }

    // Zone fields of other shapes; a "t" in quotes is text.
    const struct
    {
        const char *format;
        const char *expected;
    } formats[] = {
        {"H:mm:ss (t)", "12:00:00"},
        {"tttt HH:mm", "12:00"},
        {"'at' h 'o''clock' t", "at 12 o'clock"},
        {"HH:mm", "12:00"},
    };
    for (const auto &row : formats) {
        SetUserDateFormatsService([&row] {
            return TLumUserDateFormats{QLocale::c(), u"yyyy-MM-dd"_s, QString::fromLatin1(row.format)};
        });
        EXPECT_EQ(DateTimeToUserString(noon), u"2015-07-05 "_s + QString::fromLatin1(row.expected))
            << row.format;
    }
    SetUserDateFormatsService({});

    // The system's own formats, as the report uses them when nothing is installed.
    const QLocale system = QLocale::system();
    const QString text = DateTimeToUserString(noon);
    EXPECT_TRUE(
        text.startsWith(system.toString(QDate(2015, 7, 5), system.dateFormat(QLocale::ShortFormat)) + u' '))
        << text.toStdString();
    EXPECT_FALSE(text.contains(u"EDT"_s) || text.contains(u"EST"_s)) << text.toStdString();
    EXPECT_EQ(text, text.trimmed());
}

// ---- Saving the report ----

TEST(LumRunReport, SaveToFileWritesWindows1252WithCrLf)
{
    TScopedUsFormats formats;
    QTemporaryDir dir;
    TLumMainLog run;
    run.JobName = u"Caf\u00E9 \u2013 \u00DCbersicht \u2192 2015"_s;
    run.StartTime = At(2015, 1, 5, 9, 0, 0);
    run.EndTime = At(2015, 1, 5, 9, 0, 7);
    const QString file = dir.filePath(u"report.txt"_s);
    ASSERT_TRUE(run.SaveToFile(file));

    const QByteArray ruler(80, '=');
    const QByteArray expected = ruler + "\r\n"
        + "Job: Caf\xE9 \x96 \xDC"
          "bersicht ? 2015\r\n"
        + "\r\nDescription:\r\n" + ruler + "\r\n\r\n"
        + "Start Time: 1/5/15 9:00:00 AM; End Time: 1/5/15 9:00:07 AM; Duration: 00:00:07\r\n\r\n"
        + "Totals: Processed: 0 - Saved: 0 - Images Downloaded: 0 - Errors: 0 - Pages: 0\r\n\r\n";
    EXPECT_EQ(LumTest::ReadFileBytes(file), expected);

    EXPECT_FALSE(run.SaveToFile(dir.filePath(u"missing/report.txt"_s)));
    EXPECT_FALSE(QDir(dir.filePath(u"missing"_s)).exists());
}

// ---- Wrapping and masking ----

TEST(LumReportText, WrapFollowsBreaksQuotesAndExistingLines)
{
    struct Row
    {
        const char *name;
        const char *text;
        int width;
        QStringList lines;
    };
    const Row rows[] = {
        {"fits exactly", "aaaa bbbb", 9, {u"aaaa bbbb"_s}},
        {"blank stays above", "aaaa bbbb", 8, {u"aaaa "_s, u"bbbb"_s}},
        {"run after break dropped", "aaaa - bbbb", 5, {u"aaaa "_s, u"bbbb"_s}},
        {"hyphen", "well-known words", 7, {u"well-"_s, u"known "_s, u"words"_s}},
        {"tab", "one\ttwo", 4, {u"one\t"_s, u"two"_s}},
        {"long word kept whole", "a verylongword b", 5, {u"a "_s, u"verylongword "_s, u"b"_s}},
        {"long word alone", "abcdefgh", 3, {u"abcdefgh"_s}},
        {"double quotes", "say \"a b c\" now", 8, {u"say "_s, u"\"a b c\" "_s, u"now"_s}},
        {"single quotes", "x 'a b' y", 6, {u"x "_s, u"'a b' "_s, u"y"_s}},
        {"stray apostrophe",
         "Don't stop the wrapping here",
         10,
         {u"Don't "_s, u"stop the "_s, u"wrapping "_s, u"here"_s}},
        {"quote longer than a line",
         "\"one two three four\"",
         10,
         {u"\"one two "_s, u"three "_s, u"four\""_s}},
        {"short quote inside a long one", "'ab \"c d\" e f g'", 7, {u"'ab "_s, u"\"c d\" "_s, u"e f g'"_s}},
        {"existing breaks",
         "first\r\nsecond\nthird\rfourth",
         80,
         {u"first"_s, u"second"_s, u"third"_s, u"fourth"_s}},
        {"final break adds no line", "one\r\n", 80, {u"one"_s}},
        {"empty line kept", "a\n\nb", 80, {u"a"_s, QString(), u"b"_s}},
        {"blanks after an existing break kept", "a\n  b", 80, {u"a"_s, u"  b"_s}},
        {"leading blanks are no line", "   abc def", 6, {u"   abc "_s, u"def"_s}},
        {"width below one", "a b", 0, {u"a "_s, u"b"_s}},
        {"empty text", "", 80, {}},
    };
    for (const Row &row : rows)
        EXPECT_EQ(WrapReportText(QString::fromUtf8(row.text), row.width), row.lines) << row.name;
}

TEST(LumReportText, SecretsAreMaskedAndOtherTextKept)
{
    struct Row
    {
        const char *text;
        const char *masked;
    };
    const Row rows[] = {
        {"Cannot log in to ftp://ana:s3cret@files.example.com/in",
         "Cannot log in to ftp://ana:***@files.example.com/in"},
        {"imap://ana:p@ss@mail.example.com/INBOX", "imap://ana:***@mail.example.com/INBOX"},
        {"Server=db;User Id=sa;Password=Hunter2;", "Server=db;User Id=sa;Password=***;"},
        {"GET /cb?code=1&access_token=abc.def&state=2 failed",
         "GET /cb?code=1&access_token=***&state=2 failed"},
        {"client_secret = 'abc def' was refused", "client_secret = *** was refused"},
        {"X-Api-Key=K123 pass=x pwd=\"a b\"", "X-Api-Key=*** pass=*** pwd=***"},
        {"Authorization: Basic YW5hOnMzY3JldA==", "Authorization: Basic ***"},
        {"authorization:abc123", "authorization:***"},
        {"Authorization: Digest username=\"ana\", response=\"6629fae4\"\r\nHost: x",
         "Authorization: Digest ***\r\nHost: x"},
        {"401 with Bearer eyJhbGciOiJIUzI1NiJ9.e30.x", "401 with Bearer ***"},
        // Texts that only speak of secrets, and addresses, stay as they are.
        {"The password was rejected by the server", nullptr},
        {"Token expired; bypass=1; user=ana@example.com", nullptr},
        {"https://example.com:8080/a@b mailto:ana@example.com", nullptr},
    };
    for (const Row &row : rows) {
        const QString text = QString::fromUtf8(row.text);
        const QString masked = row.masked ? QString::fromUtf8(row.masked) : text;
        EXPECT_EQ(HideSecrets(text), masked) << row.text;
        EXPECT_EQ(HideSecrets(masked), masked) << row.text;
    }
}

// ---- The saved form ----

TEST(LumActionLogStream, SavedBytesFollowTheLayout)
{
    TLumActionLog log;
    log.ActionName = u"A"_s;
    log.IncDownloaded();
    log.IncDownloaded();
    log.FoldersList << u"X=1"_s;
    log.ItemType = TSourceTargetItem::stiJob;
    log.Level = 1;
    // Counters and notes are not saved.
    log.IncProcessed();
    log.IncSaved();
    log.IncPages(3);
    log.Notes << u"note"_s;
    TLumActionError &e
        = *log.GetError(log.AddErrorFull(u"e"_s, u"d"_s, u"t"_s, u"f"_s, u"g"_s, u"h"_s, 42000.5));
    e.SourceFilename = u"s"_s; // not in the saved list
    log.AddMessageStatusFull(TSaveStatus::ssRenamed, u"x"_s, u"y"_s, 0);

    const QByteArray expected = Hex("01"
                                    "0a416374696f6e4e616d65"
                                    "060141" // ActionName "A"
                                    "0a446f776e6c6f61646564"
                                    "0202" // Downloaded 2
                                    "13466f6c646572734c6973742e537472696e6773" // FoldersList.Strings
                                    "01"
                                    "0603583d31"
                                    "00" //   ("X=1")
                                    "084974656d54797065"
                                    "07067374694a6f62" // ItemType stiJob
                                    "054c6576656c"
                                    "0201" // Level 1
                                    "064572726f7273"
                                    "01" // Errors (
                                    "11000000001082e440" //   date 42000.5
                                    "060164"
                                    "060165"
                                    "060166"
                                    "060167"
                                    "060168"
                                    "060174" //   d e f g h t
                                    "00" // )
                                    "114d6573736167655374617475734c697374"
                                    "01" // MessageStatusList (
                                    "0609737352656e616d6564"
                                    "060178"
                                    "060179" //   "ssRenamed" x y
                                    "110000000000000000" //   date 0
                                    "00" // )
                                    "00");
    EXPECT_EQ(PersistentToBytes(log), expected);

    // Empty lists are left out.
    log.Clear();
    EXPECT_FALSE(PersistentToBytes(log).contains("Errors"));
    EXPECT_FALSE(PersistentToBytes(log).contains("MessageStatusList"));
}

TEST(LumActionLogStream, RoundTripKeepsRecordsAndTheKeysBeforeThem)
{
    TLumActionLog log;
    log.ActionName = u"Message files - SingleFiles1"_s;
    Repeat(4, [&] { log.IncDownloaded(); });
    log.ItemType = TSourceTargetItem::stiMailTarSingleFiles;
    log.Level = 3;
    log.FoldersList << u"/a=1"_s << u"/b=2"_s;
    log.AddErrorFull(u"Disk full"_s, u"Not saved"_s, u"Message files"_s, u"INBOX"_s, u"ana@example.com"_s,
                     u"Caf\u00E9 menu"_s, At(2015, 1, 4, 18, 30, 0));
    log.GetError(0)->SourceFilename = u"/var/mail/1.eml"_s;
    log.AddErrorFull(u"Access denied"_s, {}, {}, {}, {}, {}, 0);
    log.AddMessageStatusFull(TSaveStatus::ssSaved, u"a@example.com"_s, u"one"_s, At(2015, 1, 3, 8, 0, 0));
    log.AddMessageStatusFull(TSaveStatus::ssOverwritten, u"b@example.com"_s, u"two"_s, 0);
    log.AddMessageStatusFull(TSaveStatus::ssProcessed, QString(), u"three"_s, At(2015, 1, 4, 7, 15, 30));

    TLumActionLog back;
    PersistentFromBytes(PersistentToBytes(log), back);
    EXPECT_EQ(back.ActionName, log.ActionName);
    EXPECT_EQ(back.Downloaded, 4);
    EXPECT_EQ(back.ItemType, TSourceTargetItem::stiMailTarSingleFiles);
    EXPECT_EQ(back.Level, 3);
    EXPECT_EQ(back.FoldersList, log.FoldersList);
    ASSERT_EQ(back.ErrorsCount(), 2);
    const TLumActionError &e = *back.GetError(0);
    EXPECT_EQ(e.Error, u"Disk full"_s);
    EXPECT_EQ(e.Description, u"Not saved"_s);
    EXPECT_EQ(e.TargetName, u"Message files"_s);
    EXPECT_EQ(e.FolderName, u"INBOX"_s);
    EXPECT_EQ(e.From, u"ana@example.com"_s);
    EXPECT_EQ(e.Subject, u"Caf\u00E9 menu"_s);
    EXPECT_EQ(e.SubmitDate, At(2015, 1, 4, 18, 30, 0));
    EXPECT_EQ(e.SourceFilename, QString());
    EXPECT_EQ(back.GetError(1)->Error, u"Access denied"_s);
    ASSERT_EQ(back.MessageStatusCount(), 3);
    const TSaveStatus statuses[]
        = {TSaveStatus::ssSaved, TSaveStatus::ssOverwritten, TSaveStatus::ssProcessed};
    for (int i = 0; i < 3; ++i) {
        const TLumActionMessageSaveStatus &s = *back.GetMessageStatusList(i);
        const TLumActionMessageSaveStatus &o = *log.GetMessageStatusList(i);
        EXPECT_EQ(s.SaveStatus, statuses[i]);
        EXPECT_EQ(s.From, o.From);
        EXPECT_EQ(s.Subject, o.Subject);
        EXPECT_EQ(s.SubmitDate, o.SubmitDate);
    }
    EXPECT_EQ(PersistentToBytes(back), PersistentToBytes(log));
}

TEST(LumActionLogStream, ReadingReplacesOnlyTheListsItFinds)
{
    TLumActionLog saved;
    saved.AddErrorFull(u"new"_s, {}, {}, {}, {}, {}, 0);
    saved.AddMessageStatusFull(TSaveStatus::ssSaved, {}, u"first"_s, 0);
    QByteArray bytes = PersistentToBytes(saved);
    // A status name this version does not know.
    bytes.replace(QByteArray("\x07ssSaved"), QByteArray("\x08ssQueued"));

    TLumActionLog log;
    log.ActionName = u"kept"_s;
    log.AddErrorFull(u"old 1"_s, {}, {}, {}, {}, {}, 0);
    log.AddErrorFull(u"old 2"_s, {}, {}, {}, {}, {}, 0);
    PersistentFromBytes(bytes, log);
    EXPECT_EQ(log.ActionName, u"kept"_s);
    ASSERT_EQ(log.ErrorsCount(), 1);
    EXPECT_EQ(log.GetError(0)->Error, u"new"_s);
    ASSERT_EQ(log.MessageStatusCount(), 1);
    EXPECT_EQ(log.GetMessageStatusList(0)->SaveStatus, TSaveStatus::ssOther);
    EXPECT_EQ(log.GetMessageStatusList(0)->Subject, u"first"_s);

    // A stream without the lists leaves them alone.
    TLumActionLog bare;
    bare.ActionName = u"other"_s;
    PersistentFromBytes(PersistentToBytes(bare), log);
    EXPECT_EQ(log.ActionName, u"other"_s);
    EXPECT_EQ(log.ErrorsCount(), 1);
    EXPECT_EQ(log.MessageStatusCount(), 1);
}

TEST(LumActionLogStream, BrokenErrorListIsSkippedAndTheRestRead)
{
    // "Errors" holding an integer where a text belongs, then a level.
    const QByteArray bytes = Hex("01"
                                 "064572726f7273"
                                 "01"
                                 "110000000000000000"
                                 "0207"
                                 "00"
                                 "054c6576656c"
                                 "0205"
                                 "00");
    TLumActionLog log;
    log.AddErrorFull(u"old"_s, {}, {}, {}, {}, {}, 0);
    PersistentFromBytes(bytes, log);
    ASSERT_EQ(log.ErrorsCount(), 1);
    EXPECT_EQ(log.GetError(0)->Error, u"old"_s);
    EXPECT_EQ(log.Level, 5);
}

TEST(LumActionLogStream, SecretsNeverReachTheSavedRecords)
{
    TLumActionLog log;
    log.AddErrorFull(u"550 at smtp://ana:Winter2015@mail.example.com"_s, u"token=abcdef"_s, {}, {}, {}, {},
                     0);
    EXPECT_EQ(log.GetError(0)->Error, u"550 at smtp://ana:***@mail.example.com"_s);
    // Set on the record after adding: masked when saved.
    log.GetError(log.AddError())->Description = u"Password=Hunter2"_s;
    log.AddMessageStatusFull(TSaveStatus::ssError, {}, u"https://u:pw1234@example.com"_s, 0);
    const QByteArray bytes = PersistentToBytes(log);
    for (const char *secret : {"Winter2015", "abcdef", "Hunter2", "pw1234"})
        EXPECT_FALSE(bytes.contains(secret)) << secret;
}

#ifdef LUM_FPC_STREAM_PEER
TEST(LumActionLogStream, FreePascalReadsTheLists)
{
    TLumActionLog log;
    log.ActionName = u"A"_s;
    log.AddErrorFull(u"e"_s, u"d"_s, u"t"_s, u"f"_s, u"g"_s, u"h"_s, 42000.5);
    log.AddMessageStatusFull(TSaveStatus::ssSkipped, u"x"_s, u"y"_s, 0);
    QTemporaryDir dir;
    const QString file = dir.filePath(u"log.bin"_s);
    LumTest::WriteFileBytes(file, PersistentToBytes(log));
    QProcess peer;
    peer.start(QStringLiteral(LUM_FPC_STREAM_PEER), {u"dump"_s, file});
    ASSERT_TRUE(peer.waitForFinished(30000));
    ASSERT_EQ(peer.exitCode(), 0) << peer.readAllStandardError().toStdString();
    EXPECT_EQ(QString::fromUtf8(peer.readAllStandardOutput()),
              u"ActionName=text:41\n"
              "Downloaded=int:0\n"
              "ItemType=ident:stiOther\n"
              "Level=int:0\n"
              "Errors=list:(date:42000.5,text:64,text:65,text:66,text:67,text:68,text:74)\n"
              "MessageStatusList=list:(text:7373536B6970706564,text:78,text:79,date:0)\n"_s);
}
#endif

// ---- Life cycle ----

TEST(LumActionLog, ClearEmptiesAllButKindAndLevel)
{
    TLumActionLog log;
    log.ActionName = u"name"_s;
    log.ItemType = TSourceTargetItem::stiMailSrcPOP;
    log.Level = 2;
    log.FoldersList << u"a=1"_s;
    log.Notes << u"n"_s;
    log.IncDownloaded();
    log.IncFilteredFalse();
    log.IncFilteredTrue();
    log.IncOverwritten();
    log.IncProcessed();
    log.IncRenamed();
    log.IncSaved();
    log.IncSkipped();
    log.IncPages(4);
    log.AddError();
    log.AddMessageStatus();
    log.Clear();

    EXPECT_TRUE(log.ActionName.isEmpty());
    EXPECT_TRUE(log.FoldersList.isEmpty());
    EXPECT_TRUE(log.Notes.isEmpty());
    EXPECT_EQ(log.ErrorsCount(), 0);
    EXPECT_EQ(log.MessageStatusCount(), 0);
    const int counters[]
        = {log.Downloaded,  log.FilteredFalse(), log.FilteredTrue(), log.Overwritten(), log.Pages(),
           log.Processed(), log.Renamed(),       log.Saved(),        log.Skipped()};
    for (int c : counters)
        EXPECT_EQ(c, 0);
    EXPECT_EQ(log.ItemType, TSourceTargetItem::stiMailSrcPOP);
    EXPECT_EQ(log.Level, 2);
}

TEST(LumActionLog, AssignCopiesEverythingAndOwnsItsRecords)
{
    TLumActionLog source;
    source.ActionName = u"Source - Src1"_s;
    source.ItemType = TSourceTargetItem::stiMailTarPrinter;
    source.Level = 4;
    source.FoldersList << u"a=1"_s;
    source.Notes << u"note"_s;
    source.IncDownloaded();
    source.IncFilteredFalse();
    Repeat(2, [&] { source.IncFilteredTrue(); });
    Repeat(3, [&] { source.IncOverwritten(); });
    Repeat(4, [&] { source.IncProcessed(); });
    Repeat(5, [&] { source.IncRenamed(); });
    Repeat(6, [&] { source.IncSaved(); });
    Repeat(7, [&] { source.IncSkipped(); });
    source.IncPages(8);
    source.GetError(source.AddErrorFull(u"e"_s, {}, {}, {}, {}, {}, 1.5))->SourceFilename = u"/f.eml"_s;
    source.AddMessageStatusFull(TSaveStatus::ssSkipped, u"x"_s, u"y"_s, 2.5);

    TLumMainLog run;
    TLumActionLog &copy = *run.GetItem(run.Add());
    copy.AddErrorFull(u"stale"_s, {}, {}, {}, {}, {}, 0);
    run.SetItem(0, source);

    EXPECT_EQ(copy.ActionName, source.ActionName);
    EXPECT_EQ(copy.ItemType, TSourceTargetItem::stiMailTarPrinter);
    EXPECT_EQ(copy.Level, 4);
    EXPECT_EQ(copy.FoldersList, source.FoldersList);
    EXPECT_EQ(copy.Notes, source.Notes);
    const int counters[]
        = {copy.Downloaded, copy.FilteredFalse(), copy.FilteredTrue(), copy.Overwritten(), copy.Processed(),
           copy.Renamed(),  copy.Saved(),         copy.Skipped(),      copy.Pages()};
    const int expected[] = {1, 1, 2, 3, 4, 5, 6, 7, 8};
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(counters[i], expected[i]) << i;
    ASSERT_EQ(copy.ErrorsCount(), 1);
    EXPECT_EQ(copy.GetError(0)->Error, u"e"_s);
    EXPECT_EQ(copy.GetError(0)->SourceFilename, u"/f.eml"_s);
    ASSERT_EQ(copy.MessageStatusCount(), 1);
    EXPECT_EQ(copy.GetMessageStatusList(0)->SaveStatus, TSaveStatus::ssSkipped);
    EXPECT_EQ(copy.GetMessageStatusList(0)->SubmitDate, 2.5);

    // The copy's records are its own.
    source.GetError(0)->Error = u"changed"_s;
    source.Clear();
    EXPECT_EQ(copy.GetError(0)->Error, u"e"_s);
    EXPECT_EQ(copy.MessageStatusCount(), 1);
}

TEST(LumActionLog, ItemAccessChecksIndexAndReplacesItems)
{
    TLumActionLog log;
    log.AddError();
    auto record = std::make_unique<TLumActionError>();
    record->Error = u"replaced"_s;
    log.SetError(0, std::move(record));
    EXPECT_EQ(log.GetError(0)->Error, u"replaced"_s);
    EXPECT_THROW(log.GetError(1), std::out_of_range);
    EXPECT_THROW(log.GetMessageStatusList(0), std::out_of_range);
    EXPECT_THROW(log.SetError(0, nullptr), EAssertionFailed);

    TLumMainLog run;
    EXPECT_EQ(run.Add(), 0);
    EXPECT_EQ(run.Add(), 1);
    EXPECT_EQ(run.Count(), 2);
    EXPECT_THROW(run.GetItem(2), std::out_of_range);
}
