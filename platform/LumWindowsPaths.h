#pragma once

// Stores copied from a Windows machine: the folders their settings name (with environment
// variables such as %APPDATA%), the Windows version those settings came from, and file names
// looked up the way Windows looks them up, without regard to case.

#include <QString>

namespace LumPlatform {

// The Windows versions in the order the stores' checks compare them ("before Server 2003",
// "Vista or later").
enum class TLumWindowsVersion
{
    Undetermined,
    Win95,
    Win95OSR2,
    Win98,
    Win98SE,
    WinME,
    WinNT31,
    WinNT35,
    WinNT351,
    WinNT4,
    Win2000,
    WinXP,
    WinServer2003,
    WinVista,
    WinServer2008,
    Win7,
    WinServer2008R2,
    Win8,
    WinServer2012,
    Win81,
    WinServer2012R2,
    Win10,
    WinServer2016,
    Win11
};

// The version recorded in the registry's "\Software\Microsoft\Windows NT\CurrentVersion" below
// HKEY_LOCAL_MACHINE (values "CurrentVersion", "CurrentMajorVersionNumber",
// "CurrentBuildNumber", "ProductName"), as it is kept when a Windows machine's settings are
// brought over. Undetermined when none is recorded: this system is not Windows.
TLumWindowsVersion WindowsVersion();

// `Text` with every %NAME% replaced: APPDATA is the settings folder, USERPROFILE the home
// folder, LOCALAPPDATA the user's data folder, any other name the process environment's
// variable. "%%" stays as it is. False (and `Text` unexpanded in `Expanded`) when a name is not
// known; a lone "%" is kept.
bool ExpandEnvironmentStrings(const QString &Text, QString &Expanded);

// A path as Windows writes it ("\" between names) with "/" between names instead.
QString FromWindowsPath(const QString &Path);

// `Base` joined with the names of `Relative` ("\" or "/" between them), each name taken as it is
// when it exists and otherwise as the entry whose name differs only in case. Names from the
// first one that exists in neither form on are joined as given, so that the result names no
// file. Empty when a name of `Relative` is "." or "..": a relative part never leaves `Base`.
QString ResolvePathNoCase(const QString &Base, const QString &Relative);

} // namespace LumPlatform
