/*
 * Collects the mail identities found under the registry key "\Identities" into two parallel lists,
 * the user names and their store folders. One registry object is reopened on key after key: the
 * identity, its version list, then the chosen version. Raw store paths are expanded and converted
 * to this system's form, and both lists are sorted together at the end so that a position means
 * the same identity in each.
 */
#include "uLumOEIdentity.h"

#include "LumRegistry.h"
#include "LumWindowsPaths.h"

#include <QLocale>

using namespace Qt::StringLiterals;

namespace Lum {

namespace {

// A version key's name as a number: "." or else "," separates the decimals; 0 when it is none.
double VersionOf(QString name)
{
    // "5,0" becomes "5.0" here, since the C locale reads only a point as the decimal sign.
    if (!name.contains(u'.'))
        name.replace(u',', u'.');
    bool ok = false;
    const double value = QLocale::c().toDouble(name, &ok);
    return ok ? value : 0;
}

} // namespace

TLumOEIdentities::TLumOEIdentities()
{
    // Named with its class because a virtual call in a constructor does not reach an override in a
    // derived class.
    TLumOEIdentities::LoadIdentities();
}

void TLumOEIdentities::LoadIdentities()
{
    UserNames.clear();
    StoreRoots.clear();
    LumPlatform::TLumRegistry registry;
    if (!registry.OpenKeyReadOnly(u"\\Identities"_s))
        return;
    const QStringList identities = registry.GetKeyNames();
    for (const QString &id : identities) {
        const QString key = u"\\Identities\\"_s + id;
        if (!registry.OpenKeyReadOnly(key))
            continue;
        const QString name = registry.ReadString(u"Username"_s);
        // The first identity with a name wins; a later one differing only in case is dropped
        // together with its store.
        if (UserNames.contains(name, Qt::CaseInsensitive))
            continue;
        UserNames.append(name);
        const QString base = key + u"\\Software\\Microsoft\\Outlook Express"_s;
        QString version = u"0"_s;
        if (registry.OpenKeyReadOnly(base)) {
            double best = 0;
            bool first = true;
            for (const QString &sub : registry.GetKeyNames()) {
                const double value = VersionOf(sub);
                // `first` lets a key with value 0 replace the preset "0". With "4.0" and then
                // "5.0", 5 > 4 selects "5.0"; equal values keep the earlier key.
                if (first || value > best) {
                    best = value;
                    version = sub;
                    first = false;
                }
            }
        }
        QString root;
        if (registry.OpenKeyReadOnly(base + u'\\' + version))
            root = registry.ReadString(u"Store Root"_s);
        // An identity without a store names no folder, not the root of the file system.
        if (!root.trimmed().isEmpty()) {
            if (!root.endsWith(u'\\'))
                root += u'\\';
            QString expanded;
            if (LumPlatform::ExpandEnvironmentStrings(root, expanded))
                root = expanded;
            root = LumPlatform::FromWindowsPath(root);
            if (!root.endsWith(u'/'))
                root += u'/';
        }
        // Appended even when empty, to keep the positions in step with UserNames.
        StoreRoots.append(root);
    }
    // Ordinal order (capitals before small letters), names and stores together.
    for (qsizetype i = 0; i < UserNames.size(); ++i)
        for (qsizetype j = i + 1; j < UserNames.size(); ++j)
            if (QString::compare(UserNames.at(j), UserNames.at(i), Qt::CaseSensitive) < 0) {
                UserNames.swapItemsAt(i, j);
                StoreRoots.swapItemsAt(i, j);
            }
}

bool IsOutlookExpressInstalled()
{
    return LumPlatform::WindowsVersion() < LumPlatform::TLumWindowsVersion::WinServer2003;
}

void LoadIdentities(QStringList &Strings)
{
    Strings = TLumOEIdentities().UserNames;
}

} // namespace Lum
