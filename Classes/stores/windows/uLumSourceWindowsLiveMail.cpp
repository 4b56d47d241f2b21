/*
 * Supplies the shared ".eml" store source with the registry key, default root and root node name
 * of Windows Live Mail; the base class walks the folders and reads the messages.
 */
#include "uLumSourceWindowsLiveMail.h"

#include "LumRegistry.h"

using namespace Qt::StringLiterals;

namespace Lum {

LUM_REGISTER_ACTION_CLASS(stiMailSrcWindowsLiveMail, TLumSourceMailWindowsLiveMail)

namespace {

const QString kKey = u"\\Software\\Microsoft\\Windows Live Mail"_s;

} // namespace

bool IsWindowsLiveMailInstalled()
{
    return LumPlatform::TLumRegistry().KeyExists(kKey);
}

QString TLumSourceMailWindowsLiveMail::GetDefaultStorageRoot()
{
    const QString root = RegistryStoreRoot(kKey);
    if (root.isEmpty())
        return QString();
    // RegistryStoreRoot adds no slash of its own, so both cases can occur.
    return root.endsWith(u'/') ? root : root + u'/';
}

QString TLumSourceMailWindowsLiveMail::RootName() const
{
    return u"Windows Live Mail"_s;
}

} // namespace Lum
