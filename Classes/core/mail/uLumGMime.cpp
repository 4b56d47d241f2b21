/*
 * Initialises GMime through std::call_once, so concurrent first callers wait until it is ready.
 */
#include "uLumGMime_p.h"

#include <gmime/gmime.h>

#include <mutex>

namespace Lum {

void EnsureGMimeInitialized()
{
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });
}

} // namespace Lum
