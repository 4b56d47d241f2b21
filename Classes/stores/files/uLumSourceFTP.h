#pragma once

// The FTP mail source: no reading of its own and no item kind, so no job makes it. Its folder
// loading is the base step, which lists nothing.

#include "uLumSourceBase.h"

namespace Lum {

class TLumSourceMailFTP : public TLumSourceMailBase
{
public:
    LUM_ACTION_CLASS(TLumSourceMailFTP, TLumSourceMailBase)
};

} // namespace Lum
