#pragma once

// The bounce check over a message GMime has already parsed, for decoders that hold the tree.
// Include only from .cpp files of the core.

#include "uLumBounceCheck.h"

#include <gmime/gmime.h>

namespace Lum {

// What ParseMessage does after parsing: classifies `message` into `check`.
bool ParseBounceMessage(TLumBounceCheck &check, GMimeMessage *message);

} // namespace Lum
