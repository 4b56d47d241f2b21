// Feeds arbitrary bytes to the two folder-tree readers: every input must end in a tree or an
// EReadError, never a crash, a hang, a loop in the tree or a clean path that climbs out.

#include "uLumFoldersTree.h"
#include "uLumPersistent.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace Lum;
using namespace Qt::StringLiterals;

namespace {

void Check(bool ok)
{
    if (!ok)
        std::abort();
}

// Every node is reached once by the walk and none is deeper than the limit.
void CheckShape(const TLumFoldersTree &tree)
{
    int walked = 0;
    for (TLumFolderNode *n = tree.GetFirst(); n; n = tree.GetNext(n)) {
        Check(++walked <= tree.Count());
        Check(tree.GetLevel(n) <= kMaxFolderLevel);
    }
    Check(walked == tree.Count());
}

void Exercise(TLumFoldersTree &tree)
{
    CheckShape(tree);
    tree.InvalidCharacters = u"#%."_s;
    tree.ReplaceChar = u"_"_s;
    tree.ReplaceInvalidCharacters = true;
    tree.BuildFoldersPath(true);
    tree.MarkIncludedExcludedChildNodes();
    for (TLumFolderNode *n = tree.GetFirst(); n; n = tree.GetNext(n)) {
        const QString clean = n->Info().FolderPathClean;
        if (clean.isEmpty())
            continue;
        for (const QString &part : clean.split(u'\\'))
            Check(!part.isEmpty() && part != u"."_s && part != u".."_s && !part.contains(u'/'));
    }
    TLumFoldersTree copy;
    copy.Assign(tree);
    Check(copy.Count() == tree.Count());
    tree.CompareAndSetTargetTree(copy);
    tree.PutParentsStr();
    CheckShape(tree);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));

    try {
        TLumFoldersTree tree;
        tree.LoadFromBytes(bytes);
        Exercise(tree);
        // What was read writes and reads again.
        TLumFoldersTree again;
        again.LoadFromBytes(tree.SaveToBytes());
        Check(again.Count() == tree.Count());
    } catch (const EReadError &) {}

    // The items reader, and the skipper that readers without a folder tree use, stay in step.
    qsizetype readEnd = -1;
    try {
        TLumFoldersTree tree;
        TLumReader r(bytes);
        tree.ReadFoldersItems(r);
        readEnd = r.Position();
        QByteArray first;
        TLumWriter w1(first);
        tree.WriteFoldersItems(w1);
        TLumFoldersTree back;
        TLumReader r2(first);
        back.ReadFoldersItems(r2);
        QByteArray second;
        TLumWriter w2(second);
        back.WriteFoldersItems(w2);
        Check(first == second);
        Exercise(tree);
    } catch (const EReadError &) {}
    try {
        TLumReader r(bytes);
        SkipEntryValue(r, SourceFoldersItemsName());
        Check(readEnd < 0 || readEnd == r.Position());
    } catch (const EReadError &) {
        Check(readEnd < 0);
    }
    return 0;
}
