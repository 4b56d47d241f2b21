#pragma once

// The Outlook Express identities of the current user as the registry names them: each user
// name with the folder of its store.

#include <QString>
#include <QStringList>

namespace Lum {

class TLumOEIdentities
{
public:
    // Loads the identities.
    TLumOEIdentities();
    virtual ~TLumOEIdentities() = default;

    // One entry per identity, names distinct without regard to case, in ordinal order.
    QStringList UserNames;
    // The store folder of the identity at the same position, with "/" between names and at the
    // end; empty when the identity names none.
    QStringList StoreRoots;

    // Reads "\Identities" of the current user: each identity's "Username" and the "Store Root"
    // of its highest "Outlook Express" version key.
    virtual void LoadIdentities();
};

// Windows XP, every older version and an undetermined one: the mail program came with them.
bool IsOutlookExpressInstalled();

// `Strings` := the user names of the identities.
void LoadIdentities(QStringList &Strings);

} // namespace Lum
