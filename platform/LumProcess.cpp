#include "LumProcess.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <QTimer>

#include <csignal>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace LumPlatform {

namespace {

bool OnMainThread()
{
    const QCoreApplication *app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

void Prepare(QProcess &process, const QString &program, const QStringList &arguments)
{
    process.setProgram(program);
    process.setArguments(arguments);
    // A child that reads its input would otherwise wait forever on a pipe nobody writes.
    process.setStandardInputFile(QProcess::nullDevice());
    // Unread pipes would fill up and stall a talkative child.
    process.setProcessChannelMode(QProcess::ForwardedChannels);
}

// How long the programs of a stopped group get to end on SIGTERM before SIGKILL.
constexpr int kStopGraceMs = 2000;

// The program leads a process group of its own, so that what it started (the commands of a
// shell, their children) can be ended with it.
void EndProcessGroup(QProcess &process)
{
    const auto group = static_cast<pid_t>(process.processId());
    if (group <= 0)
        return;
    ::kill(-group, SIGTERM);
    const QDeadlineTimer grace(kStopGraceMs);
    process.waitForFinished(static_cast<int>(grace.remainingTime()));
    while (!grace.hasExpired() && ::kill(-group, 0) == 0)
        QThread::msleep(10);
    ::kill(-group, SIGKILL);
    process.waitForFinished(-1);
}

// Ends the group when RunProgram is left with the program still running, whatever the way out.
struct TProcessGroupGuard
{
    QProcess &process;
    ~TProcessGroupGuard()
    {
        if (process.state() != QProcess::NotRunning)
            EndProcessGroup(process);
    }
};

} // namespace

TLumProcessResult RunProgram(const QString &program, const QStringList &arguments, int timeoutMs)
{
    TLumProcessResult result;
    QProcess process;
    Prepare(process, program, arguments);
    process.setChildProcessModifier([] { ::setpgid(0, 0); });
    process.start();
    if (!process.waitForStarted(-1)) {
        result.ErrorText = process.errorString();
        return result;
    }
    result.Started = true;
    TProcessGroupGuard guard{process};

    if (OnMainThread()) {
        // Windows must keep painting while a long program runs; clicks wait until it has ended.
        QEventLoop loop;
        QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
        QTimer limit;
        limit.setSingleShot(true);
        limit.setTimerType(Qt::PreciseTimer);
        QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
        if (timeoutMs >= 0)
            limit.start(timeoutMs);
        if (process.state() != QProcess::NotRunning)
            loop.exec(QEventLoop::ExcludeUserInputEvents);
    } else {
        process.waitForFinished(timeoutMs < 0 ? -1 : timeoutMs);
    }

    if (process.state() != QProcess::NotRunning) {
        EndProcessGroup(process);
        result.TimedOut = true;
        result.ErrorText = u"The program \"%1\" did not end within %2 ms and was stopped"_s.arg(
            program, QString::number(timeoutMs));
        return result;
    }
    if (process.exitStatus() == QProcess::CrashExit) {
        // QProcess gives the signal's number; shells report 128 + it.
        result.Crashed = true;
        result.ExitCode = 128 + process.exitCode();
        result.ErrorText = process.errorString();
        return result;
    }
    result.ExitCode = process.exitCode();
    return result;
}

bool StartProgram(const QString &program, const QStringList &arguments, QString &errorText)
{
    errorText.clear();
    QProcess process;
    Prepare(process, program, arguments);
    qint64 pid = 0;
    if (process.startDetached(&pid))
        return true;
    errorText = process.errorString();
    return false;
}

QStringList SplitArguments(const QString &text)
{
    return QProcess::splitCommand(text);
}

bool IsExecutableFile(const QString &fileName)
{
    const QFileInfo info(fileName);
    return info.isFile() && info.isExecutable();
}

void WaitProcessingEvents(int milliseconds)
{
    if (milliseconds <= 0)
        return;
    if (!QCoreApplication::instance()) {
        QThread::msleep(static_cast<unsigned long>(milliseconds));
        return;
    }
    QEventLoop loop;
    QTimer::singleShot(milliseconds, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace LumPlatform
