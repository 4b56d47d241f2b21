/*
 * Walks a folder's items by position and leaves reading them to the caller's handler.
 * BeginItemFolder has to run first because it draws the sample that Sampling.Check consults in the
 * loop. Range and sample are tested before repeated ids, and an item is then handled, reported as
 * progress or silently passed over.
 */
#include "uLumItemLoop.h"

#include "uLumActionLog.h"
#include "uLumMessageName.h"
#include "uLumSourceBase.h"

#include <QSet>

namespace Lum {

void BeginItemFolder(TLumSourceMailBase &Source, TLumFolderInfo &Folder, int Count)
{
    Folder.MessagesCount = Count;
    Source.TriggerFolderEvent(Folder.GetFolderName(), Count);
    Source.Log().FoldersList.append(Folder.FolderPath + u'=' + QString::number(Count));
    if (Source.Filters.Sampling.Enabled)
        Source.Filters.Sampling.InitializeRandomList(Count);
}

void RunItemLoop(TLumSourceMailBase &Source, TLumFolderInfo &Folder, int Count,
                 const TLumItemLoopPolicy &Policy, const TLumItemLoopHandler &Handler)
{
    BeginItemFolder(Source, Folder, Count);
    const TLumFilterOptions &filters = Source.Filters;
    QSet<QString> seen;
    for (int i = 0; i < Count && !Source.Aborted(); ++i) {
        // Tested here, an item past the limit gets neither a call nor progress; with
        // LimitAfterItem, item 0 is dealt with before the limit is first asked.
        if (Policy.ApplyFilters && !Policy.LimitAfterItem && !filters.Range.InsideLimit(i, Count))
            break;
        if (!Policy.ApplyFilters || (filters.Range.Check(i, Count) && filters.Sampling.Check(i))) {
            bool passOver = false;
            if (Policy.SkipRepeatedIds && Handler.UniqueIdOf) {
                // Upper case makes ids that differ only in letter case count as repeats.
                const QString id = Handler.UniqueIdOf(i).toUpper();
                if (HasMessageIdPart(id)) {
                    passOver = seen.contains(id);
                    seen.insert(id);
                }
            }
            if (!passOver)
                Handler.Handle(i, i + Policy.IndexBase);
        } else {
            Source.TriggerProgressEvent(i, Folder.GetFolderName(), QString(), Source.RunningStatus());
        }
        if (Policy.ApplyFilters && Policy.LimitAfterItem && !filters.Range.InsideLimit(i, Count))
            break;
    }
}

} // namespace Lum
