#pragma once

// The item loop the file-based sources run inside ProcessMailFolder: the folder's count is
// announced and logged, then each item that passes the index range and the sample is handed to
// the source, and every other one reports progress. The sources differ only in a few policies.

#include "uLumMessageName.h"

#include <QString>

#include <functional>

namespace Lum {

class TLumFolderInfo;
class TLumSourceMailBase;

struct TLumItemLoopPolicy
{
    // What ProcessMailItem gets as Index for item i: i + IndexBase.
    int IndexBase = 1;
    // Range.InsideLimit is tested after each item instead of before it.
    bool LimitAfterItem = false;
    // Range and Sampling choose the items; off, every item is handled.
    bool ApplyFilters = true;
    // An item whose unique id was already handled in this folder is passed over (no call, no
    // progress). Only ids that carry a Message-ID count: ids of messages without one collide
    // for distinct messages of one sender in one second.
    bool SkipRepeatedIds = false;
};

struct TLumItemLoopHandler
{
    // The unique id of item i; asked only with SkipRepeatedIds, just before Handle(i).
    std::function<QString(int Item)> UniqueIdOf;
    // Handles item i; `Index` is what ProcessMailItem gets.
    std::function<void(int Item, int Index)> Handle;
};

// Steps that open the folder: Folder.MessagesCount, the folder event, the line
// "FolderPath=Count" in the log's FoldersList, and the sample drawn for Count items.
void BeginItemFolder(TLumSourceMailBase &Source, TLumFolderInfo &Folder, int Count);

// BeginItemFolder, then items 0 .. Count - 1 until the source is aborted or the range can hold no
// more.
void RunItemLoop(TLumSourceMailBase &Source, TLumFolderInfo &Folder, int Count,
                 const TLumItemLoopPolicy &Policy, const TLumItemLoopHandler &Handler);

} // namespace Lum
