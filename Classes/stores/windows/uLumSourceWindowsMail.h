#pragma once

// The local store of Windows Mail: before Windows 8 the "Local Folders" directory of the store
// root the registry names, from Windows 8 on the mail app's folder below the user's packages.
// Each mail folder is a directory of ".eml" files; its display name is kept in the file
// "winmail.fol" of that directory.

#include "uLumWindowsMailStore.h"

namespace Lum {

// True when the recorded Windows version is Vista or later and the current user's registry holds
// the key "\Software\Microsoft\Windows Mail".
bool IsWindowsMailInstalled();

class TLumSourceMailWindowsMail : public TLumSourceMailWindowsMailStore
{
public:
    LUM_ACTION_CLASS(TLumSourceMailWindowsMail, TLumSourceMailWindowsMailStore)

    // Before Windows 8 (or with no recorded version): the registry's "Store Root" expanded, when
    // it is an existing directory, followed by "/Local Folders" (no trailing "/"). From Windows 8
    // on: below "%USERPROFILE%\AppData\Local\Packages", the first "microsoft.windowscommunicationsapps_*"
    // directory, then "LocalState/Indexed/LiveComm", then the first directory twice over, then
    // "Mail/", when that is an existing directory. Empty otherwise.
    static QString GetDefaultStorageRoot();

protected:
    QString DefaultStorageRoot() const override { return GetDefaultStorageRoot(); }
    QString RootName() const override;
    // The name winmail.fol holds, or `Name` without one.
    QString DisplayName(const QString &Dir, const QString &Name) const override;
};

} // namespace Lum
