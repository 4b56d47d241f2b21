#include "uLumSourceWindowsLiveMail.h"

#include "LumRegistry.h"
#include "LumWindowsPaths.h"

#include <QFileInfo>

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
    LumPlatform::TLumRegistry registry;
    if (!registry.OpenKeyReadOnly(kKey))
        return QString();
    QString root;
    if (!LumPlatform::ExpandEnvironmentStrings(registry.ReadString(u"Store Root"_s), root))
        return QString();
    root = LumPlatform::FromWindowsPath(root.trimmed());
    if (root.isEmpty() || !QFileInfo(root).isDir())
        return QString();
    return root.endsWith(u'/') ? root : root + u'/';
}

QString TLumSourceMailWindowsLiveMail::RootName() const
{
    return u"Windows Live Mail"_s;
}

} // namespace Lum
