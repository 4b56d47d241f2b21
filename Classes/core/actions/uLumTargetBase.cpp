#include "uLumTargetBase.h"

#include "uLumMailMessage.h"

using namespace Qt::StringLiterals;

namespace Lum {

LUM_REGISTER_ACTION_CLASS(stiMailTarGmailApi, TLumTargetMailGmailApi)

namespace {

// Runs `step` on each enabled child that is a target, in order, until `node` is aborted. By
// index: a step may not change the child list, but a stale iterator would be worse. A node that
// runs its children on a worker hands them the steps itself.
template<typename F>
void ForEnabledChildTargets(TLumActionBase &node, F step)
{
    if (node.RunsChildrenOnWorker())
        return;
    for (int i = 0; i < node.ChildCount() && !node.Aborted(); ++i) {
        TLumActionBase *child = node.GetChild(i);
        if (!child->Enabled)
            continue;
        if (auto *target = dynamic_cast<TLumTargetBase *>(child))
            step(*target);
    }
}

} // namespace

// ---- TLumTargetBase

TLumTargetBase::TLumTargetBase() = default;

TLumTargetBase::~TLumTargetBase() = default;

void TLumTargetBase::InitializeExtractProcess(TLumFoldersTree &FoldersTree)
{
    FoldersTree.BuildFoldersPath(true);
    ForEnabledChildTargets(*this, [&](TLumTargetBase &child) {
        child.EmailParts = EmailParts;
        child.Fields = Fields;
        child.InitializeExtractProcess(FoldersTree);
        TriggerActionEvent(child.Caption, child.ItemType);
    });
}

void TLumTargetBase::InitializeFolder(const TLumFolderInfo &FolderInfo)
{
    TargetUniqueIds.clear();
    // The source never closes a folder during a run: the target closes the last one itself.
    if (FolderOpen)
        FinalizeFolder();
    CurrentFolder.Assign(FolderInfo);
    CurrentFolder.RunTimeTarget = true;
    FolderOpen = true;
    ForEnabledChildTargets(*this, [this](TLumTargetBase &child) { child.InitializeFolder(CurrentFolder); });
}

void TLumTargetBase::FinalizeFolder()
{
    FolderOpen = false;
    TargetUniqueIds.clear();
    ForEnabledChildTargets(*this, [](TLumTargetBase &child) { child.FinalizeFolder(); });
}

void TLumTargetBase::FinalizeExtractProcess()
{
    if (FolderOpen)
        FinalizeFolder();
    ForEnabledChildTargets(*this, [](TLumTargetBase &child) { child.FinalizeExtractProcess(); });
}

// ---- TLumTargetMailBase

TLumTargetMailBase::TLumTargetMailBase()
    : MailMessage(std::make_unique<TLumMailMessage>())
{
    MailMessage->DecodeOptions = TDecodeOptions{TDecodeOption::doParseWords, TDecodeOption::doParseImageLinks,
                                                TDecodeOption::doDecodeCountry};
}

TLumTargetMailBase::~TLumTargetMailBase() = default;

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

void TLumTargetMailBase::InitializeExtractProcess(TLumFoldersTree &FoldersTree)
{
    TLumTargetBase::InitializeExtractProcess(FoldersTree);
    MailMessage->TempFolder = TempFolder;
    if (!EmailParts)
        return;
    // The list is shared down the subtree: the children filled it first, and this refill leaves
    // the same variables.
    EmailParts->Clear();
    for (int f = Ord(TColumnField::cfSubmitDate); f <= Ord(TColumnField::cfLastSavedFilename); ++f) {
        const auto field = EnumFromOrd<TColumnField>(f);
        const int index = EmailParts->AddVar(GetColumnFieldName(field), ColumnFieldToVariableType(field), 0);
        EmailParts->GetVarItem(index).ColumnField = field;
    }
}

void TLumTargetMailBase::ProcessMessage(const TLumMailMessage &Message)
{
    Handled = true;
    LastSaveStatus = TSaveStatus::ssOther;
    if (m_setsOwnSaveOptions)
        MailMessage->AssignKeepingSaveOptions(Message);
    else
        MailMessage->Assign(Message);
    MailMessage->FolderName = Message.FolderName;
    MailMessage->Labels = Message.Labels;
    Log().IncProcessed();
    if (!EmailParts)
        return;
    for (int i = 0; i < EmailParts->Count(); ++i) {
        TLumVariable &variable = EmailParts->GetVarItem(i);
        variable.Value = Message.ColumnFieldToDataString(variable.ColumnField);
    }
}

} // namespace Lum
