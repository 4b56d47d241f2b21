#include "uLumSourceBase.h"

#include "uLumSubsLists.h"

using namespace Qt::StringLiterals;

namespace Lum {

LUM_REGISTER_ACTION_CLASS(stiMailSrcGmailApi, TLumSourceMailGmailApi)
LUM_REGISTER_ACTION_CLASS(stiMailSrcPegasus, TLumSourceMailPegasus)
LUM_REGISTER_ACTION_CLASS(stiMailSrcOperaMail, TLumSourceMailOperaMail)
LUM_REGISTER_ACTION_CLASS(stiMailSrcLotusNotes, TLumSourceMailLotusNotes)

void TLumSourceBase::DefineProperties(TLumPropertyList &props)
{
    TLumActionBase::DefineProperties(props);
    props.Enum(u"FolderProcessType"_s, FolderProcessType);
    props.Object(u"SourceFolders"_s, SourceFolders);
    props.Object(u"SourceOptions"_s, SourceOptions);
    DefineSourceFoldersItems(props, SourceFolders);
}

void TLumSourceBase::Assign(const TLumActionBase &Source)
{
    TLumActionBase::Assign(Source);
    if (const auto *source = dynamic_cast<const TLumSourceBase *>(&Source)) {
        FolderProcessType = source->FolderProcessType;
        SourceFolders.Assign(source->SourceFolders);
        SourceOptions.Assign(source->SourceOptions);
    }
}

void TLumSourceMailBase::DefineProperties(TLumPropertyList &props)
{
    TLumSourceBase::DefineProperties(props);
    props.Object(u"Filters"_s, Filters);
    props.String(u"SourceId"_s, SourceId);
}

void TLumSourceMailBase::Assign(const TLumActionBase &Source)
{
    TLumSourceBase::Assign(Source);
    if (const auto *source = dynamic_cast<const TLumSourceMailBase *>(&Source)) {
        Filters.Assign(source->Filters);
        SourceId = source->SourceId;
    }
}

void TLumSourceMailBase::GenerateSourceId()
{
    if (SourceId.isEmpty())
        SourceId = TGuidEx::ToString(TGuidEx::NewGuid());
}

} // namespace Lum
