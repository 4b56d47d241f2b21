// Stands in for the MSG reader until it is part of the tree: weak, so the real one wins the link.

#include "uLumMailMessage.h"

namespace Lum {

__attribute__((weak)) bool TLumMailMessage::LoadMSG(const QString &)
{
    return false;
}

} // namespace Lum
