#pragma once

// The bases of every target and pass: what they save and copy. The run life of a target (folders
// opened and closed, messages handed over) belongs with the processing loop.

#include "uLumActionBase.h"

namespace Lum {

class TLumTargetBase : public TLumActionBase
{
public:
    LUM_ACTION_CLASS(TLumTargetBase, TLumActionBase)
};

class TLumTargetMailBase : public TLumTargetBase
{
public:
    LUM_ACTION_CLASS(TLumTargetMailBase, TLumTargetBase)

    // ---- Saved, after the base properties ----
    // The source may delete a message once this target handled it.
    bool DeleteSourceMessage = false;
    bool Overwrite = true;

    // ---- Per message, not saved ----
    bool Handled = false;
    TSaveStatus LastSaveStatus = TSaveStatus::ssOther;

    void DefineProperties(TLumPropertyList &props) override;
    void Assign(const TLumActionBase &Source) override;
};

// Passes hand messages on to their own children.
class TLumTargetMailPassBase : public TLumTargetMailBase
{
public:
    LUM_ACTION_CLASS(TLumTargetMailPassBase, TLumTargetMailBase)
};

// A mail target with nothing of its own: only the common step of every mail target.
class TLumTargetMailGmailApi : public TLumTargetMailBase
{
public:
    LUM_ACTION_CLASS(TLumTargetMailGmailApi, TLumTargetMailBase)
};

} // namespace Lum
