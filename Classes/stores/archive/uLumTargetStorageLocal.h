#pragma once

// The local message storage as a target: every message it receives is added to a storage, in the
// suite's local-storage folder or in a folder of the user's choice, once per unique id.

#include "uLumParameters.h"
#include "uLumTargetBase.h"

#include <memory>

namespace Lum {

class TLumStorageLocal;

class TLumTargetMailStorageLocal : public TLumTargetMailBase
{
public:
    LUM_ACTION_CLASS(TLumTargetMailStorageLocal, TLumTargetMailBase)

    TLumTargetMailStorageLocal();
    ~TLumTargetMailStorageLocal() override;

    // ---- Saved, after the mail-target base's ----
    // slDefaultLocation: the local-storage folder; slCustomLocation: RootFolder.
    TSourceLocation Location = TSourceLocation::slDefaultLocation;
    QString RootFolder;
    // Whether and how stored messages are packed.
    TLumZIPCompressionOptions ZIP;

    // ---- Not saved ----
    // The storage of the current run, made when the run starts: a target made only to be saved
    // touches no disk.
    std::unique_ptr<TLumStorageLocal> Storage;

    void DefineProperties(TLumPropertyList &props) override;
    // The mail-target copy, then Location, RootFolder and ZIP (deep) from another storage target.
    void Assign(const TLumActionBase &Source) override;
    // The mail-target step, then Storage in the folder Location names (created when missing),
    // packing by ZIP.
    void InitializeExtractProcess(TLumFoldersTree &FoldersTree) override;
    // Adds the message unless its id is stored already (ssSkipped). A message the storage could
    // not store is an error record naming it, never a count.
    void ProcessMessage(const TLumMailMessage &Message) override;
};

} // namespace Lum
