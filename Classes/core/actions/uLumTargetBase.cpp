#include "uLumTargetBase.h"

using namespace Qt::StringLiterals;

namespace Lum {

LUM_REGISTER_ACTION_CLASS(stiMailTarGmailApi, TLumTargetMailGmailApi)

void TLumTargetMailBase::DefineProperties(TLumPropertyList &props)
{
    TLumTargetBase::DefineProperties(props);
    props.Boolean(u"DeleteSourceMessage"_s, DeleteSourceMessage);
    props.Boolean(u"Overwrite"_s, Overwrite);
}

void TLumTargetMailBase::Assign(const TLumActionBase &Source)
{
    TLumTargetBase::Assign(Source);
    if (const auto *target = dynamic_cast<const TLumTargetMailBase *>(&Source)) {
        DeleteSourceMessage = target->DeleteSourceMessage;
        Overwrite = target->Overwrite;
    }
}

} // namespace Lum
