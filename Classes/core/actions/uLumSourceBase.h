#pragma once

// The bases of every source: what they save and copy, and the sources that add nothing of their
// own. The run of a source (connect, walk the folder tree, hand messages to the targets) belongs
// with the processing loop.

#include "uLumActionBase.h"
#include "uLumFilters.h"
#include "uLumFoldersTree.h"
#include "uLumParameters.h"

namespace Lum {

LUM_ENUM(TFolderProcessType, fptLoadHeaders, fptExtractToStorage, fptExtractSelectedItems, fptExtractAll)

class TLumSourceBase : public TLumActionBase
{
public:
    LUM_ACTION_CLASS(TLumSourceBase, TLumActionBase)

    // ---- Saved, after the base properties ----
    TFolderProcessType FolderProcessType = TFolderProcessType::fptExtractAll;
    TLumFoldersTree SourceFolders;
    TLumSourceOptions SourceOptions;

    // ---- Not saved ----
    bool StopLoadingFolders = false;

    // Base properties, then these; "SourceFoldersItems" (the folder tree's nodes) after
    // "ChildActions".
    void DefineProperties(TLumPropertyList &props) override;
    // The action-tree copy, then FolderProcessType, SourceFolders and SourceOptions (deep).
    void Assign(const TLumActionBase &Source) override;
};

class TLumSourceMailBase : public TLumSourceBase
{
public:
    LUM_ACTION_CLASS(TLumSourceMailBase, TLumSourceBase)

    // ---- Saved, after the source base's ----
    TLumFilterOptions Filters;
    // "{" + GUID + "}", made when first needed; names the source's processed-message log.
    QString SourceId;

    void DefineProperties(TLumPropertyList &props) override;
    void Assign(const TLumActionBase &Source) override;

    void GenerateSourceId();
};

// Sources of kinds that have no reading of their own: their folder loading is the base step.
class TLumSourceMailGmailApi : public TLumSourceMailBase
{
public:
    LUM_ACTION_CLASS(TLumSourceMailGmailApi, TLumSourceMailBase)
};

class TLumSourceMailPegasus : public TLumSourceMailBase
{
public:
    LUM_ACTION_CLASS(TLumSourceMailPegasus, TLumSourceMailBase)
};

class TLumSourceMailOperaMail : public TLumSourceMailBase
{
public:
    LUM_ACTION_CLASS(TLumSourceMailOperaMail, TLumSourceMailBase)
};

class TLumSourceMailLotusNotes : public TLumSourceMailBase
{
public:
    LUM_ACTION_CLASS(TLumSourceMailLotusNotes, TLumSourceMailBase)
};

} // namespace Lum
