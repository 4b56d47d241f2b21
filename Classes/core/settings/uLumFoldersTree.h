#pragma once

// The folders of a store as a tree: one record per folder (identity, names, paths, check state,
// counts, cached unique ids) and the tree that owns the records. The tree computes the display,
// clean, disk and IMAP paths, spreads include/exclude choices down, carries a saved tree's choices
// onto a freshly listed one, links flat record lists by parent ids, and is saved in two forms:
// the "SourceFoldersItems" entry of a source and the tree stream of SaveToStream.
//
// Both stream forms come from job files and from remote services, so their readers check every
// level and count, keep the nesting bounded and raise EReadError on anything they cannot use.

#include "uLumEnum.h"
#include "uLumPersistent.h"
#include "uLumStream.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <memory>
#include <vector>

namespace Lum {

// Check state of a folder, chosen by the user or inherited from an ancestor.
LUM_ENUM(TLumFolderStatus, fsUnchecked, fsChecked, fsGrayed, fsIncludeSubfolders, fsExcludeSubfolders,
         fsParentIncluded, fsParentExcluded, fsNormal)

// Special role of a folder in its store.
LUM_ENUM(TMailFolderType, mftNormal, mftInbox, mftDeleted, mftDrafts, mftJunk, mftOutbox, mftSearch,
         mftSentItems)

// The deepest level a tree read from a stream or linked by ids may reach (top level 0). Real folder
// trees stay far below it; it keeps paths, walks and memory bounded on hostile input.
inline constexpr int kMaxFolderLevel = 255;
// The most records one stream may hold.
inline constexpr int kMaxFolderRecords = 100000;

// One folder. Saved keys are declared in DefineProperties in their saved order.
class TLumFolderInfo : public TLumPersistent
{
public:
    TLumFolderInfo();
    ~TLumFolderInfo() override;

    bool Enabled = true; // a disabled folder is skipped and leaves no level in display and clean paths
    QString EntryIdW;
    QString FolderFile;
    int FolderId = 0;
    QString FolderIdStr;
    QString FolderNameNew; // the user's new name for the target side
    QString FolderNameHD;
    QString FolderPath; // computed: display path, "\" between names
    QString FolderPathClean; // computed: the same from names safe for the file system
    QString FolderPathHDFile; // computed
    bool FolderUpFile = false;
    QString FolderPathHD; // computed
    QString FolderPathIMAP; // computed: "/" between names
    TLumFolderStatus FolderStatus = TLumFolderStatus::fsUnchecked;
    QString MailBoxDN;
    TMailFolderType MailFolderType = TMailFolderType::mftNormal;
    int MessagesCount = 0;
    QStringList UniqueIdList;
    QStringList OperationsUidList;
    QString MsgStoreName;
    QString MsgStoreEntryIdW;
    int NodeIndex = 0; // 1-based pre-order number, set by BuildFoldersPath before it sorts
    int ParentFolderId = 0;
    QString ParentFolderIdStr;
    QStringList ParentsList; // computed: run-time names of the enabled folders from the top down
    bool Processed = false;
    bool ProcessFolder = false;
    int UnreadMessages = 0;

    // Not saved.
    QString FolderNameReplacement; // the run-time name, computed by BuildFoldersPath
    bool RunTimeTarget = false; // set on the copy a target keeps while it writes into the folder

    // The run-time replacement on a run-time target record when there is one, else the name. The
    // saved key "FolderName" holds this value.
    QString GetFolderName() const;
    void SetFolderName(const QString &name) { m_folderName = name; }

    void DefineProperties(TLumPropertyList &props) override;

    // Copies every saved key, FolderNameReplacement and the lists; FolderName receives the
    // source's GetFolderName. RunTimeTarget stays as it is.
    void Assign(const TLumFolderInfo &source);

    // The record alone as one property list. Write records through this (not WritePersistent),
    // so that a run-time target record saves its run-time name.
    void SaveToStream(TLumWriter &writer) const;
    void LoadFromStream(TLumReader &reader);

private:
    QString m_folderName;
};

// A node of the tree: a name and one owned record, owned children in order. Change nodes only
// through their tree.
class TLumFolderNode
{
public:
    ~TLumFolderNode();
    TLumFolderNode(const TLumFolderNode &) = delete;
    TLumFolderNode &operator=(const TLumFolderNode &) = delete;

    // The folder name the node was last given (by BuildFoldersPath or a copy); used for sorting
    // and for matching saved choices.
    const QString &Name() const { return m_name; }
    TLumFolderInfo &Info() { return *m_info; }
    const TLumFolderInfo &Info() const { return *m_info; }

private:
    friend class TLumFoldersTree;
    friend class TLumFolderLinker;
    TLumFolderNode();

    QString m_name;
    std::unique_ptr<TLumFolderInfo> m_info;
    std::vector<std::unique_ptr<TLumFolderNode>> m_children;
    TLumFolderNode *m_parent = nullptr;
    std::size_t m_index = 0; // position among the parent's children
};

// The ordered tree of folders; it owns every record. Node pointers stay valid until their node is
// deleted or the tree is cleared; "none" is nullptr.
class TLumFoldersTree : public TLumPersistent
{
public:
    TLumFoldersTree();
    ~TLumFoldersTree() override;
    TLumFoldersTree(const TLumFoldersTree &) = delete;
    TLumFoldersTree &operator=(const TLumFoldersTree &) = delete;

    QStringList Bookmarks;
    QStringList RecentPaths;
    // Run-time name cleaning, copied from the source's folder-name options; not saved.
    QString InvalidCharacters;
    QString ReplaceChar;
    bool ReplaceInvalidCharacters = false;

    // Saves Bookmarks and RecentPaths; the folders themselves go through the two stream forms.
    void DefineProperties(TLumPropertyList &props) override;

    // ---- The container
    // A new record with its defaults in a new node with an empty name, the last child of `parent`
    // (the last top-level node when `parent` is none).
    TLumFolderNode *AddChild(TLumFolderNode *parent);
    TLumFolderInfo *GetItem(TLumFolderNode *node) const;
    void SetItem(TLumFolderNode *node, const TLumFolderInfo &info);
    // Removes the node with its subtree; their records are freed.
    void DeleteItem(TLumFolderNode *node);
    // Frees every record; the lists and the replacement settings stay.
    void Clear();
    // A deep copy of the nodes (names and records) and the two lists; not the replacement settings.
    void Assign(const TLumFoldersTree &source);
    // Moves `node` with its subtree to be the last child of `parent` (top level when none). Moving a
    // node into its own subtree is refused (nothing happens, false).
    bool MoveTo(TLumFolderNode *node, TLumFolderNode *parent);

    int Count() const { return m_count; }
    TLumFolderNode *GetFirst() const;
    TLumFolderNode *GetNext(const TLumFolderNode *node) const; // pre-order
    TLumFolderNode *GetParent(const TLumFolderNode *node) const; // none for a top-level node
    TLumFolderNode *GetFirstChild(const TLumFolderNode *node) const; // node none: the first top-level node
    TLumFolderNode *GetNextSibling(const TLumFolderNode *node) const;
    bool HasChildren(const TLumFolderNode *node) const;
    int GetLevel(const TLumFolderNode *node) const; // 0 for the top level

    // ---- Folder operations
    // Numbers the nodes, computes every record's run-time name, paths and ParentsList, then sorts
    // every child list by name without regard to case. `runTime` applies FolderNameNew and the
    // replacement settings. Names that would climb out of a folder ("." and "..") leave no level
    // in FolderPathClean.
    void BuildFoldersPath(bool runTime);
    // Spreads include-subfolders and exclude-subfolders down to the descendants without a state of
    // their own kind, and keeps ProcessFolder in line with it.
    void MarkIncludedExcludedChildNodes();
    // Carries this tree's choices (Enabled, FolderStatus, FolderNameNew, ProcessFolder) onto the
    // same-named folders of `target`, level by level, names compared without regard to case.
    void CompareAndSetTargetTree(TLumFoldersTree &target) const;
    // One pass hanging top-level nodes below the node whose FolderId equals their ParentFolderId;
    // true when any node moved. A record whose parent id equals its own id (both 0 included) links
    // to nothing, no node goes into its own subtree and none deeper than kMaxFolderLevel.
    bool PutParents();
    // The same with FolderIdStr and ParentFolderIdStr (an empty parent id links to nothing), repeated
    // until a pass moves nothing.
    void PutParentsStr();

    TLumFolderNode *SearchEntryId(const QString &entryId) const;
    TLumFolderNode *SearchFolderInfo(const TLumFolderInfo &info) const;
    // The first node whose FolderPath equals `path` without regard to case and to one trailing "\".
    TLumFolderNode *SearchFolderPath(const QString &path) const;
    void SetFolderStatus(const QString &path, TLumFolderStatus status);
    void SetFolderEnabledStatus(const QString &path, bool isEnabled);

    // ---- The tree stream: every record in pre-order, then RecentPaths and Bookmarks. Loading
    // replaces the tree and rebuilds the hierarchy with PutParents; on EReadError the tree is left
    // as it was.
    void SaveToStream(TLumWriter &writer) const;
    void LoadFromStream(TLumReader &reader);
    QByteArray SaveToBytes() const;
    void LoadFromBytes(QByteArrayView bytes);

    // ---- The "SourceFoldersItems" value: every node in pre-order as its level and its record.
    // Reading adds the nodes to the tree (a source reads into its fresh, empty tree); on EReadError
    // nothing is added. Node names are set again by the next BuildFoldersPath.
    void WriteFoldersItems(TLumWriter &writer) const;
    void ReadFoldersItems(TLumReader &reader);

private:
    friend class TLumFolderLinker;

    TLumFolderNode *Attach(TLumFolderNode *parent, std::unique_ptr<TLumFolderNode> node);
    std::unique_ptr<TLumFolderNode> Detach(TLumFolderNode *node);
    TLumFolderNode *ParentOrRoot(TLumFolderNode *node) { return node ? node : &m_root; }
    static void Reindex(TLumFolderNode *parent, std::size_t from);

    TLumFolderNode m_root; // hidden; its children are the top level
    int m_count = 0;
};

// The saved name of a source's folder-tree entry.
QString SourceFoldersItemsName();

// Declares the "SourceFoldersItems" entry of a source on `tree`; it is written only when the tree
// has a node. A source calls this in DefineProperties after its "ChildActions".
void DefineSourceFoldersItems(TLumPropertyList &props, TLumFoldersTree &tree);

} // namespace Lum
