#include "LumMapi.h"

namespace Lum {

TLumMapiMessageData ReadMsgFile(const QString &fileName)
{
    throw EMapiError(QStringLiteral("Cannot read %1: MSG files are not supported yet.").arg(fileName));
}

TLumMapiMessageData ReadMsgBytes(const QByteArray &)
{
    throw EMapiError(QStringLiteral("MSG files are not supported yet."));
}

void WriteMsgFile(const QString &fileName, const TLumMapiMessageData &)
{
    throw EMapiError(QStringLiteral("Cannot write %1: MSG files are not supported yet.").arg(fileName));
}

} // namespace Lum
