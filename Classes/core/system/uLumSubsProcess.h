#pragma once

// Starting other programs and waiting for them. A program always gets its arguments as a list,
// exactly as given: no shell runs, except in ExecuteShellCommand, whose job is to run one.
// These run on the user-interface thread (the waits keep the windows painting); from another
// thread they block that thread instead.

#include "LumWindows.h"

#include <QString>
#include <QStringList>

namespace Lum {

// How a started program's window should appear. Linux gives programs no console window and lets
// no starter hide a program's own windows, so the mode is accepted for the callers' sake only.
enum class TShowMode
{
    smNormal,
    smHidden
};

// The arguments of a parameter text as the user typed it after the program's name (blanks
// separate, double quotes group, three double quotes stand for one; nothing else is special).
QStringList SplitParameters(const QString &Parameters);

// Starts the program `FileName` with `Parameters` (split by SplitParameters) without waiting for
// its end, showing the busy cursor meanwhile. False, with the reason in `ErrorText`, when the
// file does not exist ("Couldn't find <file>!"), is not a program this user may run (a document
// is never opened through a file-type handler), or cannot be started. `Elevated` cannot be
// honoured here (no program may raise another's rights on its own): it fails without starting.
bool RunApplication(const QString &FileName, const QString &Parameters, QString &ErrorText, bool Elevated);
// RunApplication without elevation under the busy cursor; after a successful start it waits
// `Delay` milliseconds with events handled.
bool RunApplicationWithCursor(const QString &FileName, const QString &Parameters, QString &ErrorText,
                              int Delay);
// Starting with administrator rights is not possible here: always false, nothing starts.
bool RunAsAdmin(LumPlatform::TLumForm *ParentWindow, const QString &FileName, const QString &Parameters);

// Runs `FileName` with `Arguments` and waits for its end (at most `TimeoutMs` when it is 0 or
// more; a program still running then is stopped). The exit code; 128 + the signal's number for
// a program ended by a signal; -1 when it cannot be started or was stopped, with the reason in
// `ErrorText` when given.
int WinExecAndWait32V2(const QString &FileName, const QStringList &Arguments, TShowMode ShowMode,
                       int TimeoutMs = -1, QString *ErrorText = nullptr);

// Runs `Command` through the system's command interpreter (/bin/sh -c) and waits for its end,
// returning its exit code as WinExecAndWait32V2 does. The command is the caller's own text,
// run as it stands: never build it from outside data.
int ExecuteShellCommand(const QString &Command, bool Hidden, int TimeoutMs = -1,
                        QString *ErrorText = nullptr);

// Returns after about `Milliseconds`, handling the program's events meanwhile; 0 returns at once.
void DelayMSecs(int Milliseconds);

} // namespace Lum
