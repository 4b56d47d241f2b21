// Time of building every folder's paths in a tree of N folders (default 100,000) whose branches
// are 16 and then 255 folders deep; the cost should follow the size of the paths written, not
// the number of ancestors walked for each folder.
//
// bench_folders [count] [folder of messages]: with a folder, the messages' file names are the
// folder names (as a store listed from those files would have), else generated names.

#include "LumBenchInput.h"
#include "uLumFoldersTree.h"

#include <QFileInfo>

#include <cstdio>

using namespace Lum;
using namespace Qt::StringLiterals;

namespace {

QStringList FolderNames(const LumBench::TArguments &args)
{
    QStringList names;
    for (const QString &path : LumBench::MessageFiles(args.folder, 10000))
        names.append(QFileInfo(path).completeBaseName());
    if (names.isEmpty()) {
        // Characters that the run-time and file-system cleaning both replace.
        for (int i = 0; i < 1000; ++i)
            names.append(u"Folder %1: #%2 / reports"_s.arg(i).arg(i % 7));
    }
    return names;
}

// Branches of `depth` folders each from the top level down, `count` folders in all.
void BuildTree(TLumFoldersTree &tree, int count, int depth, const QStringList &names)
{
    int made = 0;
    while (made < count) {
        TLumFolderNode *parent = nullptr;
        for (int level = 0; level < depth && made < count; ++level, ++made) {
            TLumFolderNode *node = tree.AddChild(parent);
            const QString &name = names[made % names.size()];
            node->Info().SetFolderName(name);
            node->Info().FolderNameHD = name;
            parent = node;
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    LumBench::TArguments args;
    if (!LumBench::ParseArguments(argc, argv, args))
        return 2;
    const QStringList names = FolderNames(args);

    for (const int depth : {16, kMaxFolderLevel}) {
        TLumFoldersTree tree;
        tree.ReplaceInvalidCharacters = true;
        tree.InvalidCharacters = u"#%"_s;
        tree.ReplaceChar = u"-"_s;
        BuildTree(tree, args.count, depth, names);

        const qint64 start = LumBench::Clock();
        tree.BuildFoldersPath(true);
        const double ms = LumBench::ElapsedMs(start);

        // What the paths hold is the least any way of building them must write.
        long long written = 0;
        for (const TLumFolderNode *n = tree.GetFirst(); n; n = tree.GetNext(n)) {
            const TLumFolderInfo &i = n->Info();
            written += i.FolderPath.size() + i.FolderPathClean.size() + i.FolderPathHD.size()
                + i.FolderPathIMAP.size();
        }
        std::printf("BuildFoldersPath: %d folders, branches %d deep: %.1f ms, %.1f ns per path character "
                    "(%lld written)\n",
                    tree.Count(), depth, ms, ms * 1e6 / static_cast<double>(written), written);
    }
    return 0;
}
