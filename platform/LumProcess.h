#pragma once

// Starting other programs and waiting. A program always gets its arguments as a list, each one
// exactly as given: no shell runs, so blanks, quotes, ";", "$" or "`" in an argument mean nothing.

#include <QString>
#include <QStringList>

namespace LumPlatform {

struct TLumProcessResult
{
    // False when the program could not be run at all (ErrorText says why).
    bool Started = false;
    // The program did not end within the time allowed and was killed.
    bool TimedOut = false;
    // The program was ended by a signal; ExitCode is then 128 + the signal's number.
    bool Crashed = false;
    // The program's exit code; -1 when it did not start or was killed for taking too long.
    int ExitCode = -1;
    QString ErrorText;
};

// Runs `program` (a path, or a name looked up on PATH) with `arguments` and waits for its end, at
// most `timeoutMs` milliseconds (below 0: without limit). Its standard input is empty; its output
// goes where this program's goes. On the application's main thread the wait keeps timers and
// repaints going while user input stays queued; on any other thread it blocks.
TLumProcessResult RunProgram(const QString &program, const QStringList &arguments, int timeoutMs = -1);

// Starts `program` with `arguments` and returns once it runs, without waiting for its end.
// False with the system's reason in `errorText` when it cannot be started.
bool StartProgram(const QString &program, const QStringList &arguments, QString &errorText);

// The arguments of a parameter text as a user types it after a program's name: blanks separate
// arguments, double quotes group blanks into one, and three double quotes in a row stand for a
// literal one. Nothing else has a meaning.
QStringList SplitArguments(const QString &text);

// True when `fileName` is a file (not a folder) that this user may execute.
bool IsExecutableFile(const QString &fileName);

// Returns after about `milliseconds`, handling the current thread's events meanwhile when an
// application object exists (otherwise it sleeps). 0 or less returns at once.
void WaitProcessingEvents(int milliseconds);

} // namespace LumPlatform
