/*
 * Starts real programs such as /bin/sh, /bin/sleep and touch through the process functions and
 * judges them by exit code, error text, created files and elapsed time. The helpers at the top
 * inspect temporary folders and read /proc, so the tests need Linux. Waiting calls run both on the
 * test's own thread and on worker threads. A result of -1 stands for a program that could not be
 * started or that ran into its time limit.
 */
#include "uLumSubsProcess.h"

#include "LumTestSupport.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <csignal>
#include <gtest/gtest.h>
#include <thread>

using namespace Lum;
using namespace Qt::StringLiterals;

namespace {

const QString kTouch = u"/usr/bin/touch"_s;

// Names that a shell would split, expand, glob or run.
const QStringList kAwkwardNames = {
    u"with blank"_s,        u"quote\"d"_s,          u"single'quote"_s, u"semi;colon"_s,
    u"$(touch injected)"_s, u"`touch injected2`"_s, u"$HOME"_s,        u"*"_s,
    u"a && b | c > d"_s,    u"  leading blanks"_s,
};

QStringList InFolder(const QTemporaryDir &dir, const QStringList &names)
{
    QStringList paths;
    for (const QString &name : names)
        paths.append(dir.filePath(name));
    return paths;
}

QStringList Sorted(QStringList list)
{
    // Lists compare item by item, so the expected names need the same order as the folder listing.
    list.sort();
    return list;
}

QStringList Entries(const QTemporaryDir &dir)
{
    // Hidden files are listed too, so an unexpected dot file also makes a comparison fail.
    return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

// Waits for a file that a program started without waiting is to create.
bool AppearsWithin(const QString &path, int ms)
{
    const QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        if (QFileInfo::exists(path))
            return true;
        QThread::msleep(10);
    }
    // One last look, since the file may have appeared during the final sleep.
    return QFileInfo::exists(path);
}

// The fields of /proc/<pid>/stat after the command name: state, parent, group, ...; none when
// there is no such process.
QList<QByteArray> ProcessStat(qint64 pid)
{
    QFile file(u"/proc/%1/stat"_s.arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray stat = file.readAll();
    // The command name stands in parentheses and may itself contain blanks or a ")", so the cut is
    // made at the last one, and + 2 skips it and the blank behind it. "12 (a b) S 1 12" becomes S,
    // 1, 12, which puts the state at index 0 and the group at index 2.
    return stat.mid(stat.lastIndexOf(')') + 2).split(' ');
}

// The state letter of a process (R, S, Z, ...), or 0 when there is no such process.
char ProcessState(qint64 pid)
{
    const QList<QByteArray> fields = ProcessStat(pid);
    // A process can end between opening and reading its file. The empty text then splits into one
    // empty field, which the second check catches.
    return fields.isEmpty() || fields[0].isEmpty() ? 0 : fields[0][0];
}

bool Lives(qint64 pid)
{
    const char state = ProcessState(pid);
    // A zombie has already ended and merely waits for its parent to collect it, so it counts as
    // gone, as does a dead process.
    return state != 0 && state != 'Z' && state != 'X';
}

// The processes of a group that still run; the group of a program is its leader's id.
QList<qint64> LivingMembers(qint64 group)
{
    QList<qint64> out;
    for (const QString &entry : QDir(u"/proc"_s).entryList(QDir::Dirs)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (!number || !Lives(pid))
            continue;
        const QList<QByteArray> fields = ProcessStat(pid);
        // The process may have ended since the check by Lives, which leaves too few fields to read
        // the group from.
        if (fields.size() > 2 && fields[2].toLongLong() == group)
            out.append(pid);
    }
    return out;
}

} // namespace

TEST(LumSubsProcess, ArgumentsReachTheProgramUnchangedAndNoShellRuns)
{
    QTemporaryDir dir;
    // A successful run has to clear whatever text the caller's variable held before.
    QString error = u"stale"_s;
    EXPECT_EQ(WinExecAndWait32V2(kTouch, InFolder(dir, kAwkwardNames), TShowMode::smNormal, 10000, &error),
              0);
    EXPECT_TRUE(error.isEmpty());
    // Every awkward name must exist letter for letter; one that had been split or expanded would
    // be missing from the folder.
    EXPECT_EQ(Entries(dir), Sorted(kAwkwardNames));
}

TEST(LumSubsProcess, ExitCodes)
{
    struct TCase
    {
        const char *name;
        QString program;
        QStringList arguments;
        int exitCode;
    };
    // A program killed by a signal reports 128 plus the signal number, here 137. An exit code of
    // 255 must stay 255 and not turn into -1, because -1 is what the caller gets for a program
    // that did not start.
    const TCase cases[] = {
        {"success", u"/bin/true"_s, {}, 0},
        {"failure", u"/bin/false"_s, {}, 1},
        {"own code", u"/bin/sh"_s, {u"-c"_s, u"exit 3"_s}, 3},
        {"high code", u"/bin/sh"_s, {u"-c"_s, u"exit 255"_s}, 255},
        {"killed by a signal", u"/bin/sh"_s, {u"-c"_s, u"kill -9 $$"_s}, 128 + 9},
        {"reads its input", u"/bin/cat"_s, {}, 0}, // its input is empty, so it ends at once
        {"name on the PATH", u"true"_s, {}, 0},
        {"missing program", u"/no/such/program"_s, {}, -1},
        {"a folder", u"/tmp"_s, {}, -1},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.name);
        QString error;
        EXPECT_EQ(WinExecAndWait32V2(c.program, c.arguments, TShowMode::smHidden, 10000, &error), c.exitCode);
        // A non-zero code of the program's own carries no demand on the error text; a failed start
        // has to be explained.
        if (c.exitCode == -1) {
            EXPECT_FALSE(error.isEmpty());
        }
    }
}

TEST(LumSubsProcess, WaitEndsAtTheTimeOutAndStopsTheProgram)
{
    QElapsedTimer clock;
    clock.start();
    QString error;
    EXPECT_EQ(WinExecAndWait32V2(u"/bin/sleep"_s, {u"30"_s}, TShowMode::smNormal, 200, &error), -1);
    // Generous for a slow machine after a 200 ms limit, yet far below the 30 seconds the program
    // would take by itself.
    EXPECT_LT(clock.elapsed(), 5000);
    EXPECT_TRUE(error.contains(u"200 ms"_s)) << error.toStdString();

    // The same from a worker thread, which blocks instead of handling events.
    int code = 0;
    std::thread worker(
        [&code] { code = WinExecAndWait32V2(u"/bin/sleep"_s, {u"30"_s}, TShowMode::smNormal, 200); });
    worker.join();
    EXPECT_EQ(code, -1);
    // The clock has run since before the first call, so this bound covers both time-outs.
    EXPECT_LT(clock.elapsed(), 10000);
}

// A command that times out is stopped with everything it started: a child left in the
// background, and one that ignores SIGTERM.
TEST(LumSubsProcess, TimeOutStopsEveryProcessTheCommandStarted)
{
    struct TCase
    {
        const char *name;
        QString command;
    };
    // The shell writes its own id ($$) and then that of its background child ($!), and the last
    // sleep keeps it running past the time limit. A signal ignored through an empty trap stays
    // ignored in the programs the shell starts, so in the second case SIGTERM stops neither the
    // shell nor its children.
    const TCase cases[] = {
        {"background child", u"echo $$ > '%1'; sleep 300 & echo $! >> '%1'; sleep 300"_s},
        {"child deaf to SIGTERM", u"trap '' TERM; echo $$ > '%1'; sleep 300 & echo $! >> '%1'; sleep 300"_s},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString pids = dir.filePath(u"pids"_s);
        // The limit must leave the shell enough time to write both ids, or the line count below
        // fails.
        EXPECT_EQ(ExecuteShellCommand(c.command.arg(pids), true, 500), -1);
        const QList<QByteArray> lines = LumTest::ReadFileBytes(pids).trimmed().split('\n');
        ASSERT_EQ(lines.size(), 2) << "the command wrote its own id and its child's";
        const qint64 shell = lines[0].toLongLong();
        const qint64 child = lines[1].toLongLong();
        // Unreadable text converts to 0, and kill() with 0 at the end of the loop would hit the
        // test's own process group.
        ASSERT_GT(child, 0);
        // The killed child is handed to another parent, which may take a moment to reap it.
        const QDeadlineTimer deadline(5000);
        while (Lives(child) && !deadline.hasExpired())
            QThread::msleep(20);
        EXPECT_FALSE(Lives(child)) << "the command's child still runs";
        // This relies on the command having been started as the leader of its own group, which
        // makes the shell's id the group's id.
        EXPECT_EQ(LivingMembers(shell), QList<qint64>()) << "a process of the command's group still runs";
        // After a failure, the leftover sleep would otherwise go on for up to 300 seconds.
        if (Lives(child))
            ::kill(static_cast<pid_t>(child), SIGKILL);
    }
}

TEST(LumSubsProcess, WorkerThreadGetsTheExitCode)
{
    int code = 0;
    std::thread worker([&code] {
        code = WinExecAndWait32V2(u"/bin/sh"_s, {u"-c"_s, u"exit 4"_s}, TShowMode::smNormal);
    });
    // Joining first guarantees that the worker's write to the variable is finished before it is
    // read.
    worker.join();
    EXPECT_EQ(code, 4);
}

TEST(LumSubsProcess, WaitKeepsTimersRunning)
{
    // Windows go on painting while a program runs: the caller's timers still fire.
    bool fired = false;
    QTimer::singleShot(10, [&fired] { fired = true; });
    // The timer is due after 10 ms and the program takes 300 ms. The test runs no event loop of
    // its own, so the timer can fire only if the wait handles events.
    EXPECT_EQ(WinExecAndWait32V2(u"/bin/sleep"_s, {u"0.3"_s}, TShowMode::smNormal, 10000), 0);
    EXPECT_TRUE(fired);
}

TEST(LumSubsProcess, ShellCommandRunsThroughTheShell)
{
    QTemporaryDir dir;
    const QString target = dir.filePath(u"out.txt"_s);
    // The command is the caller's own: redirection and variables work as in any shell.
    const QString command = u"X=written; echo $X > '%1'; exit 7"_s.arg(target);
    EXPECT_EQ(ExecuteShellCommand(command, true), 7);
    EXPECT_EQ(LumTest::ReadFileBytes(target), "written\n");
    EXPECT_EQ(ExecuteShellCommand(u"exit 0"_s, false), 0);
    EXPECT_EQ(ExecuteShellCommand(u"sleep 30"_s, true, 200), -1);
}

TEST(LumSubsProcess, SplitParameters)
{
    struct TCase
    {
        QString parameters;
        QStringList arguments;
    };
    // Only double quotes have a meaning here; shell characters pass through as plain text, and a
    // run of blanks produces no empty arguments. Three quotes in a row inside a quoted part stand
    // for one literal quote, so the last case comes out as: say "hi".
    const TCase cases[] = {
        {u""_s, {}},
        {u"  one   two "_s, {u"one"_s, u"two"_s}},
        {u"\"with blank\" semi;colon"_s, {u"with blank"_s, u"semi;colon"_s}},
        {u"$HOME `id` a|b"_s, {u"$HOME"_s, u"`id`"_s, u"a|b"_s}},
        {u"\"say \"\"\"hi\"\"\"\""_s, {u"say \"hi\""_s}},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.parameters.toStdString());
        EXPECT_EQ(SplitParameters(c.parameters), c.arguments);
    }
}

TEST(LumSubsProcess, RunApplicationStartsWithoutWaiting)
{
    QTemporaryDir dir;
    QString error = u"stale"_s;
    // Both paths are quoted because the parameters arrive as one string and are split at blanks.
    const QString parameters
        = u"\"%1\" \"%2\""_s.arg(dir.filePath(u"with blank"_s), dir.filePath(u"semi;colon"_s));
    EXPECT_TRUE(RunApplication(kTouch, parameters, error, false));
    EXPECT_TRUE(error.isEmpty());
    // The call returns while touch may still be starting, so the files are waited for before the
    // folder is compared.
    EXPECT_TRUE(AppearsWithin(dir.filePath(u"semi;colon"_s), 5000));
    EXPECT_TRUE(AppearsWithin(dir.filePath(u"with blank"_s), 5000));
    EXPECT_EQ(Entries(dir), (QStringList{u"semi;colon"_s, u"with blank"_s}));

    QElapsedTimer clock;
    clock.start();
    EXPECT_TRUE(RunApplicationWithCursor(u"/bin/sleep"_s, u"5"_s, error, 50));
    // A little less than the 50 ms asked for, as slack for timer precision.
    EXPECT_GE(clock.elapsed(), 45);
    EXPECT_LT(clock.elapsed(), 4000); // the program still runs; only the delay was waited
}

TEST(LumSubsProcess, RunApplicationRefusals)
{
    QTemporaryDir dir;
    const QString document = dir.filePath(u"notes.txt"_s);
    // The content begins like a shell script, yet the file has to be refused as a document.
    LumTest::WriteFileBytes(document, "#!/bin/sh\ntouch should-not-exist\n");

    struct TCase
    {
        const char *name;
        QString file;
        bool elevated;
        QString error;
    };
    // An empty error text means that any message will do. The elevated call with a missing file
    // shows that the absence is reported ahead of the refusal to elevate.
    const TCase cases[] = {
        {"missing file", dir.filePath(u"missing"_s), false,
         u"Couldn't find %1!"_s.arg(dir.filePath(u"missing"_s))},
        {"missing file, elevated", u"/no/such"_s, true, u"Couldn't find /no/such!"_s},
        {"a document", document, false, {}},
        {"elevation", kTouch, true, {}},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.name);
        QString error;
        EXPECT_FALSE(RunApplication(c.file, dir.filePath(u"created"_s), error, c.elevated));
        if (!c.error.isEmpty()) {
            EXPECT_EQ(error, c.error);
        } else {
            EXPECT_FALSE(error.isEmpty());
        }
    }
    EXPECT_FALSE(RunAsAdmin(nullptr, kTouch, dir.filePath(u"created"_s)));
    // Gives a touch that was started by mistake time to create its file before the folder is
    // checked.
    QThread::msleep(100);
    EXPECT_EQ(Entries(dir), QStringList{u"notes.txt"_s});
}

TEST(LumSubsProcess, DelayHandlesEvents)
{
    QElapsedTimer clock;
    clock.start();
    // Zero and negative delays must return at once.
    DelayMSecs(0);
    DelayMSecs(-5);
    EXPECT_LT(clock.elapsed(), 20);

    bool fired = false;
    QTimer::singleShot(5, [&fired] { fired = true; });
    clock.restart();
    DelayMSecs(60);
    EXPECT_GE(clock.elapsed(), 59);
    // The 5 ms timer can fire only if the 60 ms delay processes events while it waits.
    EXPECT_TRUE(fired);
}
