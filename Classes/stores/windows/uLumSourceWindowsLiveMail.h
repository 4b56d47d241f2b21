#pragma once

// The local store of Windows Live Mail: the directory the registry names as its store root, each
// mail folder a directory of ".eml" files named like the folder.

#include "uLumWindowsMailStore.h"

namespace Lum {

// True when the current user's registry holds the key "\Software\Microsoft\Windows Live Mail".
bool IsWindowsLiveMailInstalled();

class TLumSourceMailWindowsLiveMail : public TLumSourceMailWindowsMailStore
{
public:
    LUM_ACTION_CLASS(TLumSourceMailWindowsLiveMail, TLumSourceMailWindowsMailStore)

    // The registry's "Store Root" expanded, "/" between names and a trailing "/", when it is an
    // existing directory; empty otherwise.
    static QString GetDefaultStorageRoot();

protected:
    QString DefaultStorageRoot() const override { return GetDefaultStorageRoot(); }
    QString RootName() const override;
};

} // namespace Lum
