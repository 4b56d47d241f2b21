#pragma once

// Building the job a store test runs: the source's whole folder tree into EML files.

#include "uLumFoldersTree.h"
#include "uLumSourceBase.h"
#include "uLumTargetSingleFiles.h"

#include <gtest/gtest.h>

namespace LumTest {

// Chooses every folder `Source` lists with its options: the first root with its sub-folders.
// False (and a test failure) when it lists none.
inline bool ChooseWholeTree(Lum::TLumSourceMailBase &Source)
{
    Lum::TLumFoldersTree tree;
    const bool loaded = Source.LoadFolders(tree, Source.SourceOptions, false);
    EXPECT_TRUE(loaded && tree.GetFirst()) << "the source lists no folder";
    if (!loaded || !tree.GetFirst())
        return false;
    tree.GetFirst()->Info().FolderStatus = Lum::TLumFolderStatus::fsIncludeSubfolders;
    tree.GetFirst()->Info().ProcessFolder = true;
    Source.SourceFolders.Assign(tree);
    return true;
}

// A single-files target below `Source` that writes EML files into `Folder`.
inline Lum::TLumTargetMailSingleFiles *AddEmlTarget(Lum::TLumSourceMailBase &Source, const QString &Folder)
{
    auto *target = dynamic_cast<Lum::TLumTargetMailSingleFiles *>(
        Source.GetChild(Source.AddChild(Lum::TSourceTargetItem::stiMailTarSingleFiles)));
    EXPECT_NE(target, nullptr);
    if (target) {
        target->Options.TargetFolder = Folder;
        target->Options.TargetFileFormat = Lum::TFileFormat::ffSfEml;
    }
    return target;
}

} // namespace LumTest
