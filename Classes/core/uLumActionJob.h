#pragma once

// Jobs and the nodes that belong to them.

#include "uLumActionBase.h"

namespace Lum {

// A target profile: a node that only groups passes, targets and auxiliary actions.
class TLumActionJobTarget : public TLumActionBase
{
public:
    LUM_ACTION_CLASS(TLumActionJobTarget, TLumActionBase)
};

} // namespace Lum
