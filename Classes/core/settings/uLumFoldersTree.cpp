#include "uLumFoldersTree.h"

#include "uLumSubsFileNames.h"

#include <QHash>

#include <algorithm>
#include <set>
#include <utility>

using namespace Qt::StringLiterals;

namespace Lum {

// ---------------------------------------------------------------- TLumFolderInfo

TLumFolderInfo::TLumFolderInfo() = default;
TLumFolderInfo::~TLumFolderInfo() = default;

QString TLumFolderInfo::GetFolderName() const
{
    if (RunTimeTarget && !FolderNameReplacement.isEmpty())
        return FolderNameReplacement;
    return m_folderName;
}

void TLumFolderInfo::DefineProperties(TLumPropertyList &props)
{
    props.Boolean(u"Enabled"_s, Enabled);
    props.String(u"EntryIdW"_s, EntryIdW);
    props.String(u"FolderFile"_s, FolderFile);
    props.Integer(u"FolderId"_s, FolderId);
    props.String(u"FolderIdStr"_s, FolderIdStr);
    props.String(u"FolderName"_s, m_folderName);
    props.String(u"FolderNameNew"_s, FolderNameNew);
    props.String(u"FolderNameHD"_s, FolderNameHD);
    props.String(u"FolderPath"_s, FolderPath);
    props.String(u"FolderPathClean"_s, FolderPathClean);
    props.String(u"FolderPathHDFile"_s, FolderPathHDFile);
    props.Boolean(u"FolderUpFile"_s, FolderUpFile);
    props.String(u"FolderPathHD"_s, FolderPathHD);
    props.String(u"FolderPathIMAP"_s, FolderPathIMAP);
    props.Enum(u"FolderStatus"_s, FolderStatus);
    props.String(u"MailBoxDN"_s, MailBoxDN);
    props.Enum(u"MailFolderType"_s, MailFolderType);
    props.Integer(u"MessagesCount"_s, MessagesCount);
    props.Strings(u"UniqueIdList"_s, UniqueIdList);
    props.Strings(u"OperationsUidList"_s, OperationsUidList);
    props.String(u"MsgStoreName"_s, MsgStoreName);
    props.String(u"MsgStoreEntryIdW"_s, MsgStoreEntryIdW);
    props.Integer(u"NodeIndex"_s, NodeIndex);
    props.Integer(u"ParentFolderId"_s, ParentFolderId);
    props.String(u"ParentFolderIdStr"_s, ParentFolderIdStr);
    props.Strings(u"ParentsList"_s, ParentsList);
    props.Boolean(u"Processed"_s, Processed);
    props.Boolean(u"ProcessFolder"_s, ProcessFolder);
    props.Integer(u"UnreadMessages"_s, UnreadMessages);
}

void TLumFolderInfo::Assign(const TLumFolderInfo &source)
{
    if (&source == this)
        return;
    AssignPersistent(*this, source);
    m_folderName = source.GetFolderName();
    FolderNameReplacement = source.FolderNameReplacement;
}

void TLumFolderInfo::SaveToStream(TLumWriter &writer) const
{
    if (RunTimeTarget && !FolderNameReplacement.isEmpty()) {
        // The saved name is the one GetFolderName gives; a copy made by Assign carries it.
        TLumFolderInfo copy;
        copy.Assign(*this);
        WritePersistent(writer, copy);
        return;
    }
    WritePersistent(writer, *this);
}

void TLumFolderInfo::LoadFromStream(TLumReader &reader)
{
    ReadPersistent(reader, *this);
}

// ---------------------------------------------------------------- TLumFolderNode

TLumFolderNode::TLumFolderNode() = default;

TLumFolderNode::~TLumFolderNode()
{
    // Free the subtree without recursion, so that a deep tree cannot exhaust the stack.
    std::vector<std::unique_ptr<TLumFolderNode>> pending = std::move(m_children);
    while (!pending.empty()) {
        std::unique_ptr<TLumFolderNode> node = std::move(pending.back());
        pending.pop_back();
        for (std::unique_ptr<TLumFolderNode> &child : node->m_children)
            pending.push_back(std::move(child));
        node->m_children.clear();
    }
}

// ---------------------------------------------------------------- TLumFoldersTree: the container

TLumFoldersTree::TLumFoldersTree() = default;

TLumFoldersTree::~TLumFoldersTree()
{
    Clear();
}

void TLumFoldersTree::DefineProperties(TLumPropertyList &props)
{
    props.Strings(u"Bookmarks"_s, Bookmarks);
    props.Strings(u"RecentPaths"_s, RecentPaths);
}

void TLumFoldersTree::Reindex(TLumFolderNode *parent, std::size_t from)
{
    for (std::size_t i = from; i < parent->m_children.size(); ++i)
        parent->m_children[i]->m_index = i;
}

TLumFolderNode *TLumFoldersTree::Attach(TLumFolderNode *parent, std::unique_ptr<TLumFolderNode> node)
{
    node->m_parent = parent;
    node->m_index = parent->m_children.size();
    parent->m_children.push_back(std::move(node));
    return parent->m_children.back().get();
}

std::unique_ptr<TLumFolderNode> TLumFoldersTree::Detach(TLumFolderNode *node)
{
    TLumFolderNode *parent = node->m_parent;
    const std::size_t at = node->m_index;
    std::unique_ptr<TLumFolderNode> owned = std::move(parent->m_children[at]);
    parent->m_children.erase(parent->m_children.begin() + static_cast<std::ptrdiff_t>(at));
    Reindex(parent, at);
    owned->m_parent = nullptr;
    return owned;
}

TLumFolderNode *TLumFoldersTree::AddChild(TLumFolderNode *parent)
{
    std::unique_ptr<TLumFolderNode> node(new TLumFolderNode);
    node->m_info = std::make_unique<TLumFolderInfo>();
    ++m_count;
    return Attach(ParentOrRoot(parent), std::move(node));
}

TLumFolderInfo *TLumFoldersTree::GetItem(TLumFolderNode *node) const
{
    return node ? node->m_info.get() : nullptr;
}

void TLumFoldersTree::SetItem(TLumFolderNode *node, const TLumFolderInfo &info)
{
    if (node)
        node->m_info->Assign(info);
}

void TLumFoldersTree::DeleteItem(TLumFolderNode *node)
{
    if (!node || node == &m_root)
        return;
    int removed = 0;
    std::vector<const TLumFolderNode *> pending{node};
    while (!pending.empty()) {
        const TLumFolderNode *n = pending.back();
        pending.pop_back();
        ++removed;
        for (const std::unique_ptr<TLumFolderNode> &c : n->m_children)
            pending.push_back(c.get());
    }
    m_count -= removed;
    Detach(node); // the returned owner frees the subtree
}

void TLumFoldersTree::Clear()
{
    std::vector<std::unique_ptr<TLumFolderNode>> top = std::move(m_root.m_children);
    m_root.m_children.clear();
    m_count = 0;
    // `top` frees the nodes as it goes, each subtree without recursion.
}

void TLumFoldersTree::Assign(const TLumFoldersTree &source)
{
    if (&source == this)
        return;
    Clear();
    // Pairs of (source parent, copy parent), children copied in order, level by level down.
    std::vector<std::pair<const TLumFolderNode *, TLumFolderNode *>> pending{{&source.m_root, &m_root}};
    while (!pending.empty()) {
        const auto [from, to] = pending.back();
        pending.pop_back();
        for (const std::unique_ptr<TLumFolderNode> &child : from->m_children) {
            TLumFolderNode *copy = AddChild(to == &m_root ? nullptr : to);
            copy->m_info->Assign(*child->m_info);
            copy->m_name = child->m_name;
            if (!child->m_children.empty())
                pending.emplace_back(child.get(), copy);
        }
    }
    RecentPaths = source.RecentPaths;
    Bookmarks = source.Bookmarks;
}

bool TLumFoldersTree::MoveTo(TLumFolderNode *node, TLumFolderNode *parent)
{
    if (!node || node == &m_root)
        return false;
    TLumFolderNode *to = ParentOrRoot(parent);
    for (const TLumFolderNode *up = to; up; up = up->m_parent) {
        if (up == node)
            return false;
    }
    Attach(to, Detach(node));
    return true;
}

TLumFolderNode *TLumFoldersTree::GetFirst() const
{
    return m_root.m_children.empty() ? nullptr : m_root.m_children.front().get();
}

TLumFolderNode *TLumFoldersTree::GetNext(const TLumFolderNode *node) const
{
    if (!node)
        return nullptr;
    if (!node->m_children.empty())
        return node->m_children.front().get();
    while (node && node != &m_root) {
        const TLumFolderNode *parent = node->m_parent;
        if (node->m_index + 1 < parent->m_children.size())
            return parent->m_children[node->m_index + 1].get();
        node = parent;
    }
    return nullptr;
}

TLumFolderNode *TLumFoldersTree::GetParent(const TLumFolderNode *node) const
{
    if (!node || node->m_parent == &m_root)
        return nullptr;
    return node->m_parent;
}

TLumFolderNode *TLumFoldersTree::GetFirstChild(const TLumFolderNode *node) const
{
    const TLumFolderNode *n = node ? node : &m_root;
    return n->m_children.empty() ? nullptr : n->m_children.front().get();
}

TLumFolderNode *TLumFoldersTree::GetNextSibling(const TLumFolderNode *node) const
{
    if (!node || !node->m_parent)
        return nullptr;
    const TLumFolderNode *parent = node->m_parent;
    return node->m_index + 1 < parent->m_children.size() ? parent->m_children[node->m_index + 1].get()
                                                         : nullptr;
}

bool TLumFoldersTree::HasChildren(const TLumFolderNode *node) const
{
    return node && !node->m_children.empty();
}

int TLumFoldersTree::GetLevel(const TLumFolderNode *node) const
{
    int level = -1;
    for (; node && node != &m_root; node = node->m_parent)
        ++level;
    return level;
}

// ---------------------------------------------------------------- Paths, states, choices

namespace {

// A run-time name made safe as one file-system component. "." and ".." would name the folder
// itself or climb out of it (server and store folder names are outside data), so they give no
// component at all.
QString CleanPathComponent(const QString &name)
{
    const QString safe = ReplaceInvalidCharactersFilename(name, u'_');
    if (safe == u"."_s || safe == u".."_s)
        return QString();
    return safe;
}

// The folder above a "\"-separated path, with its trailing "\"; empty for a single name.
QString FolderAbove(QString path)
{
    if (path.endsWith(u'\\'))
        path.chop(1);
    const qsizetype cut = path.lastIndexOf(u'\\');
    return cut < 0 ? QString() : path.left(cut + 1);
}

bool NameLess(const std::unique_ptr<TLumFolderNode> &a, const std::unique_ptr<TLumFolderNode> &b)
{
    return QString::compare(a->Name(), b->Name(), Qt::CaseInsensitive) < 0;
}

} // namespace

void TLumFoldersTree::BuildFoldersPath(bool runTime)
{
    // Each path is its parent's path plus one name: the walk keeps, for every level of the current
    // branch, the paths a deeper folder builds on, and cleans every name once. Walking up from each
    // folder instead costs the square of the depth, and deep stores are common.
    struct TLevel
    {
        TLumFolderNode *node = nullptr;
        std::size_t next = 0; // the next child to visit
        QString display, clean, disk, imap; // the folder's own paths
        // The paths a deeper folder's names are joined to: those of the nearest folder at or above
        // this one that adds a level to each (enabled; a clean name; a directory), if any.
        QString displayBase, cleanBase, diskBase, imapBase;
        bool hasDisplayBase = false, hasCleanBase = false, hasDiskBase = false;
        QStringList parents;
    };
    auto join = [](const QString &base, bool hasBase, QChar separator, const QString &name) {
        return hasBase ? QString(base + separator + name) : name;
    };

    std::vector<TLevel> stack(1);
    stack.back().node = &m_root;
    int number = 0;
    while (!stack.empty()) {
        TLevel &up = stack.back();
        if (up.next >= up.node->m_children.size()) {
            stack.pop_back();
            continue;
        }
        TLumFolderNode *p = up.node->m_children[up.next++].get();
        TLumFolderInfo &info = *p->m_info;
        p->m_name = info.GetFolderName();
        info.NodeIndex = ++number;

        info.FolderNameReplacement.clear();
        if (runTime) {
            if (!info.FolderNameNew.isEmpty())
                info.FolderNameReplacement = info.FolderNameNew;
            else if (ReplaceInvalidCharacters)
                info.FolderNameReplacement
                    = ReplaceInvalidCharactersFoldername(info.GetFolderName(), InvalidCharacters, ReplaceChar);
        }
        const QString name = info.GetFolderName();
        const QString runName = info.FolderNameReplacement.isEmpty() ? name : info.FolderNameReplacement;
        // A clean component may be empty (a blank name, a dropped "..") and then adds no level.
        const QString safe = info.Enabled ? CleanPathComponent(runName) : QString();
        const bool hasDirectory = !info.FolderNameHD.isEmpty();

        TLevel level;
        level.node = p;
        if (info.Enabled) {
            level.display = join(up.displayBase, up.hasDisplayBase, u'\\', name);
            level.clean = safe.isEmpty() ? up.cleanBase : join(up.cleanBase, up.hasCleanBase, u'\\', safe);
            level.disk = join(up.diskBase, up.hasDiskBase, u'\\', info.FolderNameHD);
            level.imap = join(up.imapBase, up.hasDiskBase, u'/', runName);
            level.parents = up.parents;
            level.parents.append(runName);
        } else if (up.node != &m_root) {
            // A disabled folder has the paths of the nearest enabled folder above it, or with none
            // above, the disk and IMAP names of its top-level folder.
            level.display = up.display;
            level.clean = up.clean;
            level.disk = up.disk;
            level.imap = up.imap;
            level.parents = up.parents;
        } else {
            level.disk = info.FolderNameHD;
            level.imap = runName;
        }

        info.FolderPath = level.display;
        info.FolderPathClean = level.clean;
        info.FolderPathHD = level.disk;
        info.FolderPathIMAP = level.imap;
        info.FolderPathHDFile = info.FolderUpFile ? FolderAbove(level.disk) : level.disk;
        info.ParentsList = level.parents;
        if (p->m_children.empty())
            continue;

        level.hasDisplayBase = up.hasDisplayBase || info.Enabled;
        level.displayBase = info.Enabled ? level.display : up.displayBase;
        level.hasCleanBase = up.hasCleanBase || !safe.isEmpty();
        level.cleanBase = safe.isEmpty() ? up.cleanBase : level.clean;
        // Disk and IMAP paths keep every folder that has a directory, enabled or not.
        level.hasDiskBase = up.hasDiskBase || hasDirectory;
        if (!hasDirectory) {
            level.diskBase = up.diskBase;
            level.imapBase = up.imapBase;
        } else if (info.Enabled) {
            level.diskBase = level.disk;
            level.imapBase = level.imap;
        } else {
            level.diskBase = join(up.diskBase, up.hasDiskBase, u'\\', info.FolderNameHD);
            level.imapBase = join(up.imapBase, up.hasDiskBase, u'/', runName);
        }
        stack.push_back(std::move(level)); // `up` is not used after this
    }

    // Sort every child list; NodeIndex keeps the numbering made above.
    std::vector<TLumFolderNode *> pending{&m_root};
    while (!pending.empty()) {
        TLumFolderNode *n = pending.back();
        pending.pop_back();
        std::stable_sort(n->m_children.begin(), n->m_children.end(), NameLess);
        Reindex(n, 0);
        for (const std::unique_ptr<TLumFolderNode> &c : n->m_children) {
            if (!c->m_children.empty())
                pending.push_back(c.get());
        }
    }
}

void TLumFoldersTree::MarkIncludedExcludedChildNodes()
{
    std::vector<std::pair<TLumFolderNode *, TLumFolderStatus>> pending{{&m_root, TLumFolderStatus::fsNormal}};
    while (!pending.empty()) {
        const auto [parent, inherited] = pending.back();
        pending.pop_back();
        for (const std::unique_ptr<TLumFolderNode> &child : parent->m_children) {
            TLumFolderInfo &info = *child->m_info;
            TLumFolderStatus passOn = inherited;
            if (info.FolderStatus == TLumFolderStatus::fsIncludeSubfolders
                || info.FolderStatus == TLumFolderStatus::fsExcludeSubfolders) {
                info.ProcessFolder = info.FolderStatus == TLumFolderStatus::fsIncludeSubfolders;
                passOn = info.FolderStatus;
            } else if (inherited == TLumFolderStatus::fsIncludeSubfolders) {
                info.FolderStatus = TLumFolderStatus::fsParentIncluded;
                info.ProcessFolder = true;
            } else if (inherited == TLumFolderStatus::fsExcludeSubfolders) {
                info.FolderStatus = TLumFolderStatus::fsParentExcluded;
                info.ProcessFolder = false;
            }
            if (!child->m_children.empty())
                pending.emplace_back(child.get(), passOn);
        }
    }
}

void TLumFoldersTree::CompareAndSetTargetTree(TLumFoldersTree &target) const
{
    // A stack of frames walks the saved tree in the order of a recursive walk, so that when two
    // saved siblings match one target folder the later one wins, as it would there.
    struct TFrame
    {
        const TLumFolderNode *saved;
        TLumFolderNode *target;
        std::size_t next;
    };
    std::vector<TFrame> stack{{&m_root, &target.m_root, 0}};
    while (!stack.empty()) {
        TFrame &frame = stack.back();
        if (frame.next >= frame.saved->m_children.size()) {
            stack.pop_back();
            continue;
        }
        const TLumFolderNode *s = frame.saved->m_children[frame.next++].get();
        const QString name = s->m_info->GetFolderName();
        TLumFolderNode *t = nullptr;
        for (const std::unique_ptr<TLumFolderNode> &candidate : frame.target->m_children) {
            if (QString::compare(candidate->m_name, name, Qt::CaseInsensitive) == 0) {
                t = candidate.get();
                break;
            }
        }
        if (!t)
            continue;
        TLumFolderInfo &ti = *t->m_info;
        const TLumFolderInfo &si = *s->m_info;
        ti.Enabled = si.Enabled;
        ti.FolderStatus = si.FolderStatus;
        ti.FolderNameNew = si.FolderNameNew;
        ti.ProcessFolder = si.ProcessFolder;
        if (!s->m_children.empty())
            stack.push_back({s, t, 0}); // `frame` is not used after this
    }
}

// ---------------------------------------------------------------- Linking by ids

namespace {

struct TNumericIds
{
    using Key = int;
    static Key Id(const TLumFolderInfo &i) { return i.FolderId; }
    static Key Parent(const TLumFolderInfo &i) { return i.ParentFolderId; }
    // Ids default to 0, so a record without ids points at itself; 0 stays a real id (some stores
    // number their root folder 0).
    static bool Links(const TLumFolderInfo &i) { return i.ParentFolderId != i.FolderId; }
};

struct TTextIds
{
    using Key = QString;
    static Key Id(const TLumFolderInfo &i) { return i.FolderIdStr; }
    static Key Parent(const TLumFolderInfo &i) { return i.ParentFolderIdStr; }
    static bool Links(const TLumFolderInfo &i)
    {
        return !i.ParentFolderIdStr.isEmpty() && i.ParentFolderIdStr != i.FolderIdStr;
    }
};

} // namespace

// One linking pass. It has the effect of this walk: for each top-level node P in pre-order, walk
// every other node Q in pre-order from the first; when P's parent id is Q's id, P becomes Q's last
// child and P's walk ends; otherwise, when Q is top-level and Q's parent id is P's id, Q becomes
// P's last child and the walk goes on after Q's new place. Run literally, that walk costs the
// square of the node count for every pass and lets linked records form loops; here it visits only
// the nodes that can take part (found through id tables), refuses every move into a node's own
// subtree or below kMaxFolderLevel, and leaves the top level's slots in place until the pass ends,
// so that top-level positions stay comparable throughout.
class TLumFolderLinker
{
public:
    template<typename Ids> static bool Pass(TLumFoldersTree &tree);

private:
    using TNode = TLumFolderNode;

    struct TCandidate
    {
        TNode *node;
        std::size_t top; // top-level position of its block
        std::vector<std::size_t> path; // positions below that block's top node
        bool isParent; // P's parent (checked before "P's child" at the same node)
    };

    static TNode *TopOf(const TNode *root, TNode *n)
    {
        while (n->m_parent != root)
            n = n->m_parent;
        return n;
    }
    static int LevelOf(const TNode *root, const TNode *n)
    {
        int level = 0;
        for (; n->m_parent != root; n = n->m_parent)
            ++level;
        return level;
    }
    static std::vector<std::size_t> PathOf(const TNode *root, const TNode *n)
    {
        std::vector<std::size_t> path;
        for (; n->m_parent != root; n = n->m_parent)
            path.push_back(n->m_index);
        std::reverse(path.begin(), path.end());
        return path;
    }
    static void Adopt(TNode *parent, std::unique_ptr<TNode> child)
    {
        child->m_parent = parent;
        child->m_index = parent->m_children.size();
        parent->m_children.push_back(std::move(child));
    }
};

template<typename Ids> bool TLumFolderLinker::Pass(TLumFoldersTree &tree)
{
    TNode *root = &tree.m_root;
    std::vector<std::unique_ptr<TNode>> &top = root->m_children;
    const std::size_t count = top.size();
    if (count < 2)
        return false;

    QHash<typename Ids::Key, std::vector<TNode *>> byId, byParent;
    for (TNode *n = tree.GetFirst(); n; n = tree.GetNext(n)) {
        byId[Ids::Id(*n->m_info)].push_back(n);
        if (Ids::Links(*n->m_info))
            byParent[Ids::Parent(*n->m_info)].push_back(n);
    }

    // Height of every top-level block (0 for a single node): moves are checked against the level cap.
    std::vector<int> height(count, 0);
    for (std::size_t i = 0; i < count; ++i) {
        std::vector<std::pair<const TNode *, int>> pending{{top[i].get(), 0}};
        while (!pending.empty()) {
            const auto [n, depth] = pending.back();
            pending.pop_back();
            height[i] = std::max(height[i], depth);
            for (const std::unique_ptr<TNode> &c : n->m_children)
                pending.emplace_back(c.get(), depth + 1);
        }
    }

    // Top-level nodes that can take part at all; one that fails without moving anything cannot
    // succeed later in the pass (subtrees only grow, levels only deepen), so it leaves the set.
    std::set<std::size_t> pending;
    for (std::size_t i = 0; i < count; ++i) {
        const TLumFolderInfo &info = *top[i]->m_info;
        if ((Ids::Links(info) && byId.contains(Ids::Parent(info))) || byParent.contains(Ids::Id(info)))
            pending.insert(i);
    }

    bool movedAny = false;
    auto it = pending.begin();
    while (it != pending.end()) {
        const std::size_t pi = *it;
        TNode *p = top[pi].get();
        const TLumFolderInfo &pinfo = *p->m_info;

        std::vector<TCandidate> candidates;
        auto consider = [&](TNode *q, bool isParent) {
            if (q == p)
                return;
            TNode *qTop = TopOf(root, q);
            if (qTop == p)
                return; // inside P's own subtree: neither its parent nor a top-level child
            if (!isParent && q != qTop)
                return;
            candidates.push_back({q, qTop->m_index, PathOf(root, q), isParent});
        };
        if (Ids::Links(pinfo)) {
            const auto found = byId.constFind(Ids::Parent(pinfo));
            if (found != byId.cend()) {
                for (TNode *q : *found)
                    consider(q, true);
            }
        }
        {
            const auto found = byParent.constFind(Ids::Id(pinfo));
            if (found != byParent.cend()) {
                for (TNode *q : *found)
                    consider(q, false);
            }
        }
        std::sort(candidates.begin(), candidates.end(), [](const TCandidate &a, const TCandidate &b) {
            if (a.top != b.top)
                return a.top < b.top;
            if (a.path != b.path)
                return a.path < b.path;
            return a.isParent && !b.isParent;
        });

        // Blocks at or before `passed` have been walked past (or jumped over: after taking a child
        // the walk resumes behind P's block or the child's old place, whichever is later).
        long long passed = -1;
        TNode *newParent = nullptr;
        bool tookChildren = false;
        for (const TCandidate &c : candidates) {
            if (static_cast<long long>(c.top) <= passed)
                continue;
            TNode *q = c.node;
            if (c.isParent) {
                const int deepest = LevelOf(root, q) + 1 + height[pi];
                if (deepest <= kMaxFolderLevel) {
                    Adopt(q, std::move(top[pi]));
                    height[c.top] = std::max(height[c.top], deepest);
                    newParent = q;
                    break;
                }
            } else if (q->m_parent == root && 1 + height[c.top] <= kMaxFolderLevel) {
                Adopt(p, std::move(top[c.top]));
                height[pi] = std::max(height[pi], 1 + height[c.top]);
                pending.erase(c.top);
                tookChildren = true;
                passed = static_cast<long long>(std::max(pi, c.top));
            }
        }

        movedAny = movedAny || tookChildren || newParent;
        if (newParent) {
            pending.erase(pi);
            it = pending.upper_bound(TopOf(root, newParent)->m_index);
        } else {
            if (!tookChildren)
                pending.erase(pi);
            it = pending.upper_bound(pi);
        }
    }

    if (movedAny) {
        top.erase(std::remove(top.begin(), top.end(), nullptr), top.end());
        TLumFoldersTree::Reindex(root, 0);
    }
    return movedAny;
}

bool TLumFoldersTree::PutParents()
{
    return TLumFolderLinker::Pass<TNumericIds>(*this);
}

void TLumFoldersTree::PutParentsStr()
{
    // Every move takes a node off the top level for good, so passes end by themselves; the bound
    // only makes that plain.
    for (int pass = 0; pass <= m_count; ++pass) {
        if (!TLumFolderLinker::Pass<TTextIds>(*this))
            break;
    }
}

// ---------------------------------------------------------------- Searches

TLumFolderNode *TLumFoldersTree::SearchEntryId(const QString &entryId) const
{
    for (TLumFolderNode *n = GetFirst(); n; n = GetNext(n)) {
        if (n->m_info->EntryIdW == entryId)
            return n;
    }
    return nullptr;
}

TLumFolderNode *TLumFoldersTree::SearchFolderInfo(const TLumFolderInfo &info) const
{
    const QString name = info.GetFolderName();
    for (TLumFolderNode *n = GetFirst(); n; n = GetNext(n)) {
        const TLumFolderInfo &i = *n->m_info;
        if (i.GetFolderName() == name && i.FolderPath == info.FolderPath && i.FolderId == info.FolderId
            && i.EntryIdW == info.EntryIdW && i.FolderPathClean == info.FolderPathClean)
            return n;
    }
    return nullptr;
}

TLumFolderNode *TLumFoldersTree::SearchFolderPath(const QString &path) const
{
    QString wanted = path;
    if (wanted.endsWith(u'\\'))
        wanted.chop(1);
    wanted = wanted.toLower();
    for (TLumFolderNode *n = GetFirst(); n; n = GetNext(n)) {
        if (n->m_info->FolderPath.toLower() == wanted)
            return n;
    }
    return nullptr;
}

void TLumFoldersTree::SetFolderStatus(const QString &path, TLumFolderStatus status)
{
    if (TLumFolderNode *n = SearchFolderPath(path))
        n->m_info->FolderStatus = status;
}

void TLumFoldersTree::SetFolderEnabledStatus(const QString &path, bool isEnabled)
{
    if (TLumFolderNode *n = SearchFolderPath(path))
        n->m_info->Enabled = isEnabled;
}

// ---------------------------------------------------------------- Stream forms

void TLumFoldersTree::SaveToStream(TLumWriter &writer) const
{
    writer.WriteListBegin();
    writer.WriteListBegin();
    for (const TLumFolderNode *n = GetFirst(); n; n = GetNext(n))
        n->m_info->SaveToStream(writer);
    writer.WriteListEnd();
    WriteStrings(writer, RecentPaths);
    WriteStrings(writer, Bookmarks);
    writer.WriteListEnd();
}

void TLumFoldersTree::LoadFromStream(TLumReader &reader)
{
    // Everything is read before the tree changes, so that a bad stream leaves it as it was.
    TLumNestingGuard guard(reader);
    std::vector<std::unique_ptr<TLumFolderInfo>> records;
    QStringList recent, bookmarks;
    reader.ReadListBegin();
    {
        TLumNestingGuard inner(reader);
        reader.ReadListBegin();
        while (!reader.EndOfList()) {
            if (records.size() >= static_cast<std::size_t>(kMaxFolderRecords))
                reader.Fail(u"too many folders"_s);
            auto info = std::make_unique<TLumFolderInfo>();
            info->LoadFromStream(reader);
            records.push_back(std::move(info));
        }
        reader.ReadListEnd();
    }
    ReadStrings(reader, recent);
    ReadStrings(reader, bookmarks);
    reader.ReadListEnd();

    Clear();
    for (std::unique_ptr<TLumFolderInfo> &info : records) {
        std::unique_ptr<TLumFolderNode> node(new TLumFolderNode);
        node->m_info = std::move(info);
        Attach(&m_root, std::move(node));
        ++m_count;
    }
    RecentPaths = recent;
    Bookmarks = bookmarks;
    PutParents();
}

QByteArray TLumFoldersTree::SaveToBytes() const
{
    QByteArray out;
    TLumWriter writer(out);
    SaveToStream(writer);
    return out;
}

void TLumFoldersTree::LoadFromBytes(QByteArrayView bytes)
{
    TLumReader reader(bytes);
    LoadFromStream(reader);
}

void TLumFoldersTree::WriteFoldersItems(TLumWriter &writer) const
{
    writer.WriteListBegin();
    for (const TLumFolderNode *n = GetFirst(); n; n = GetNext(n)) {
        writer.WriteInteger(GetLevel(n));
        n->m_info->SaveToStream(writer);
    }
    writer.WriteListEnd();
}

void TLumFoldersTree::ReadFoldersItems(TLumReader &reader)
{
    TLumNestingGuard guard(reader);
    std::vector<std::pair<int, std::unique_ptr<TLumFolderInfo>>> entries;
    reader.ReadListBegin();
    while (!reader.EndOfList()) {
        if (entries.size() >= static_cast<std::size_t>(kMaxFolderRecords))
            reader.Fail(u"too many folders"_s);
        const int level = reader.ReadInteger();
        if (level < 0 || level > kMaxFolderLevel)
            reader.Fail(u"folder level %1 out of range"_s.arg(level));
        auto info = std::make_unique<TLumFolderInfo>();
        info->LoadFromStream(reader);
        entries.emplace_back(level, std::move(info));
    }
    reader.ReadListEnd();

    // Each entry hangs below the right ancestor of the entry before it: a level at or above the
    // last node's makes a sibling of the ancestor at that level, a deeper one a child of the last
    // node (however much deeper), so no node is ever deeper than the entries before it allow.
    TLumFolderNode *last = nullptr;
    int lastLevel = -1;
    for (auto &[level, info] : entries) {
        TLumFolderNode *parent = &m_root;
        int newLevel = 0;
        if (last) {
            if (lastLevel >= level) {
                TLumFolderNode *ancestor = last;
                for (int l = lastLevel; l > level; --l)
                    ancestor = ancestor->m_parent;
                parent = ancestor->m_parent;
                newLevel = level;
            } else {
                parent = last;
                newLevel = lastLevel + 1;
            }
        }
        std::unique_ptr<TLumFolderNode> node(new TLumFolderNode);
        node->m_info = std::move(info);
        last = Attach(parent, std::move(node));
        lastLevel = newLevel;
        ++m_count;
    }
}

QString SourceFoldersItemsName()
{
    return u"SourceFoldersItems"_s;
}

void DefineSourceFoldersItems(TLumPropertyList &props, TLumFoldersTree &tree)
{
    props.Defined(
        SourceFoldersItemsName(), [&tree] { return tree.Count() > 0; },
        [&tree](TLumWriter &w) { tree.WriteFoldersItems(w); },
        [&tree](TLumReader &r) { tree.ReadFoldersItems(r); });
}

namespace {

// Readers that do not declare the entry (other classes, older or newer objects) skip it by its
// grammar: the nested property lists cannot be skipped by their tags.
void SkipFoldersItems(TLumReader &reader)
{
    TLumNestingGuard guard(reader);
    reader.ReadListBegin();
    while (!reader.EndOfList()) {
        reader.ReadInteger();
        SkipPropertyList(reader);
    }
    reader.ReadListEnd();
}

[[maybe_unused]] const bool g_foldersItemsSkipperRegistered = [] {
    RegisterDefinedPropertySkipper(SourceFoldersItemsName(), SkipFoldersItems);
    return true;
}();

} // namespace

} // namespace Lum
