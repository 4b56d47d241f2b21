/*
 * Starts programs either without waiting, through RunApplication, or to their end, through
 * WinExecAndWait32V2, with LumPlatform doing the actual work. RunApplicationWithCursor adds a wait
 * to the first way, and ExecuteShellCommand is the second way with the shell as the program.
 * Failures are reported by return value and error text.
 */
#include "uLumSubsProcess.h"

#include "LumProcess.h"

#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace Lum {

namespace {

// Fixed, not $SHELL: a command must behave the same for every user.
constexpr char16_t kShell[] = u"/bin/sh";

// A program stopped at the time limit gives -1 just like one that never started; only the text can
// tell them apart. It is copied on each call, so text from an earlier run does not remain.
int ExitCodeOf(const LumPlatform::TLumProcessResult &result, QString *ErrorText)
{
    if (ErrorText)
        *ErrorText = result.ErrorText;
    return result.Started && !result.TimedOut ? result.ExitCode : -1;
}

} // namespace

QStringList SplitParameters(const QString &Parameters)
{
    return LumPlatform::SplitArguments(Parameters);
}

bool RunApplication(const QString &FileName, const QString &Parameters, QString &ErrorText, bool Elevated)
{
    ErrorText.clear();
    // The checks run from the general to the particular, so a missing file is reported as missing
    // even when elevation was asked for.
    if (!QFileInfo::exists(FileName)) {
        ErrorText = u"Couldn't find %1!"_s.arg(FileName);
        return false;
    }
    if (Elevated) {
        ErrorText
            = u"Couldn't start %1 with administrator rights: this system does not allow it!"_s.arg(FileName);
        return false;
    }
    if (!LumPlatform::IsExecutableFile(FileName)) {
        ErrorText = u"Couldn't start %1: it is not a program!"_s.arg(FileName);
        return false;
    }
    LumPlatform::TLumBusyCursor busy;
    return LumPlatform::StartProgram(FileName, SplitParameters(Parameters), ErrorText);
}

bool RunApplicationWithCursor(const QString &FileName, const QString &Parameters, QString &ErrorText,
                              int Delay)
{
    // RunApplication's own busy cursor ends when it returns; this one lasts through the delay as
    // well.
    LumPlatform::TLumBusyCursor busy;
    if (!RunApplication(FileName, Parameters, ErrorText, false))
        return false;
    DelayMSecs(Delay);
    return true;
}

bool RunAsAdmin(LumPlatform::TLumForm *ParentWindow, const QString &FileName, const QString &Parameters)
{
    Q_UNUSED(ParentWindow);
    Q_UNUSED(FileName);
    Q_UNUSED(Parameters);
    return false;
}

int WinExecAndWait32V2(const QString &FileName, const QStringList &Arguments, TShowMode ShowMode,
                       int TimeoutMs, QString *ErrorText)
{
    Q_UNUSED(ShowMode);
    return ExitCodeOf(LumPlatform::RunProgram(FileName, Arguments, TimeoutMs), ErrorText);
}

int ExecuteShellCommand(const QString &Command, bool Hidden, int TimeoutMs, QString *ErrorText)
{
    // The whole command is one argument after -c, so splitting and quoting are left to the shell.
    return WinExecAndWait32V2(QString::fromUtf16(kShell), {u"-c"_s, Command},
                              Hidden ? TShowMode::smHidden : TShowMode::smNormal, TimeoutMs, ErrorText);
}

void DelayMSecs(int Milliseconds)
{
    LumPlatform::WaitProcessingEvents(Milliseconds);
}

} // namespace Lum
