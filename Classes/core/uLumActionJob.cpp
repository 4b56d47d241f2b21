/*
 * Ties the node class for target profiles to stiJobTarget.
 */
#include "uLumActionJob.h"

namespace Lum {

LUM_REGISTER_ACTION_CLASS(stiJobTarget, TLumActionJobTarget)

} // namespace Lum
