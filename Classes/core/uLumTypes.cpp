#include "uLumTypes.h"

namespace Lum {
} // namespace Lum
