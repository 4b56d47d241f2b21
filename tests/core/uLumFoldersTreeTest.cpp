/*
 * Builds small folder trees by hand, runs one operation on them and compares the outcome with
 * spelled-out paths, shapes, states or bytes. A tree is written as one line of text by a recursive
 * walk, so most structural checks are a single string comparison. Path lookups need a prior path
 * build, because they match the paths which that build stores in the nodes. The stream checks put
 * together the expected bytes from small helpers, one per value kind, and then read, cut or damage
 * those same bytes. The linking checks compare the tree's own passes with a slow, literal version
 * of the rule kept here.
 */
#include "uLumFoldersTree.h"

#include "uLumPersistent.h"

#include <functional>
#include <gtest/gtest.h>
#include <random>
#include <stdexcept>
#include <vector>

using namespace Lum;
using namespace Qt::StringLiterals;

namespace {

// ---- Building and showing trees

TLumFolderNode *Add(TLumFoldersTree &tree, TLumFolderNode *parent, const QString &name,
                    const QString &hd = QString())
{
    // A null parent makes a top-level folder. Nodes are appended after their siblings, so the
    // order of Add calls is the listed order until a path build sorts the tree.
    TLumFolderNode *n = tree.AddChild(parent);
    n->Info().SetFolderName(name);
    n->Info().FolderNameHD = hd;
    return n;
}

// "A(B,C(D)),E": folder names in tree order, children in parentheses.
QString Shape(const TLumFoldersTree &tree, const TLumFolderNode *parent = nullptr)
{
    // The default null parent starts the walk at the top level. The names come from GetFolderName,
    // so a replacement name would show here on a run-time target.
    QStringList parts;
    for (const TLumFolderNode *n = tree.GetFirstChild(parent); n; n = tree.GetNextSibling(n)) {
        QString part = n->Info().GetFolderName();
        // A leaf gets no empty parentheses: a tree with A above B and a lone C reads "A(B),C".
        if (tree.HasChildren(n))
            part += u'(' + Shape(tree, n) + u')';
        parts.append(part);
    }
    return parts.join(u',');
}

// The node whose display path is `path`.
TLumFolderInfo &At(TLumFoldersTree &tree, const QString &path)
{
    // The search goes by stored display paths, so BuildFoldersPath must have run on the tree. A
    // missing folder throws, which fails the test with the path in the message instead of reading
    // through a null pointer.
    TLumFolderNode *n = tree.SearchFolderPath(path);
    if (!n)
        throw std::runtime_error("no folder " + path.toStdString());
    return n->Info();
}

// Nodes reached by a pre-order walk; a loop in the links would never end, so the walk is capped.
int WalkCount(const TLumFoldersTree &tree)
{
    int n = 0;
    // A walk caught in a loop stops with n at Count() + 2, which can never equal Count(). Callers
    // therefore only compare the result with the expected number and need no separate loop check.
    for (TLumFolderNode *x = tree.GetFirst(); x && n <= tree.Count() + 1; x = tree.GetNext(x))
        ++n;
    return n;
}

// A source as far as its folders go: the tree as a published object and its items entry.
class TSampleSource : public TLumPersistent
{
public:
    QString Caption;
    TLumFoldersTree SourceFolders;
    // A plain number used to see whether a reader is still at the right place once it has passed
    // the folder data.
    int Tail = 0;

    void DefineProperties(TLumPropertyList &p) override
    {
        // The order of these calls is the order in the stream. The tree object adds its own lists
        // under dotted names, and the folders themselves go into a separate entry at the end.
        p.String(u"Caption"_s, Caption);
        p.Object(u"SourceFolders"_s, SourceFolders);
        p.Integer(u"Tail"_s, Tail);
        DefineSourceFoldersItems(p, SourceFolders);
    }
};

// A reader that knows nothing of folder trees.
class TStranger : public TLumPersistent
{
public:
    QString Caption;
    int Tail = 0;
    // Starts at -1 because the sample folder records store 0 under the same key. If a reader took
    // a key from inside a record for its own, the value would change.
    int UnreadMessages = -1;

    void DefineProperties(TLumPropertyList &p) override
    {
        p.String(u"Caption"_s, Caption);
        p.Integer(u"Tail"_s, Tail);
        p.Integer(u"UnreadMessages"_s, UnreadMessages);
    }
};

// ---- The property-stream layout, spelled out for golden bytes

QByteArray Name(const char *name)
{
    // A name is one length byte followed by its characters, so Name("Tail") is 04 and then the
    // four letters. The length has to fit in that one byte.
    return QByteArray(1, static_cast<char>(qstrlen(name))) + name;
}
QByteArray Small(int v)
{
    // Tag 02 and one signed byte, so Small(5) is 02 05. Use it for values from -128 to 127 only;
    // the cast would silently cut anything larger.
    return QByteArray("\x02", 1) + static_cast<char>(v);
}
QByteArray Bool(bool v)
{
    // A truth value has no payload: the tag byte itself says true or false.
    return QByteArray(1, v ? '\x09' : '\x08');
}
QByteArray Ident(const char *v)
{
    // Enumeration values are stored by name under their own tag, which keeps them apart from text
    // with the same characters.
    return QByteArray("\x07", 1) + Name(v);
}
QByteArray Text(const char *v)
{
    return QByteArray("\x06", 1) + Name(v);
}
QByteArray Lines(std::initializer_list<const char *> lines)
{
    // A list is the begin byte, its tagged texts and a zero byte, so Lines({}) is just 01 00. The
    // zero is made from a count and a character, since a C string holding only a zero would give
    // an empty array.
    QByteArray b("\x01", 1);
    for (const char *l : lines)
        b += Text(l);
    return b + QByteArray(1, '\0');
}
// The same byte opens a record, a list of records and a list of texts; only the position in the
// stream tells them apart.
const QByteArray kBegin("\x01", 1);
const QByteArray kEnd(1, '\0');

} // namespace

// ---------------------------------------------------------------- The record

TEST(LumFolderInfo, SavesItsKeysInTableOrderAndLeavesOutEmptyTexts)
{
    TLumFolderInfo info;
    info.SetFolderName(u"Inbox"_s);
    info.FolderId = 1;
    info.FolderStatus = TLumFolderStatus::fsChecked;
    info.MailFolderType = TMailFolderType::mftInbox;
    info.MessagesCount = 5;
    info.UniqueIdList = QStringList{u"u1"_s, u"u2"_s};
    info.OperationsUidList = QStringList{u"u2"_s}; // a saved name longer than any value tag
    info.ProcessFolder = true;
    info.FolderNameReplacement = u"not saved"_s;

    // Zero numbers and false flags are written out, such as NodeIndex and Processed here, while
    // texts and lists that are empty, such as the directory name, leave no key at all. A new saved
    // field changes these bytes and those of the golden records further down.
    const QByteArray expected = kBegin + Name("Enabled") + Bool(true) + Name("FolderId") + Small(1)
        + Name("FolderName") + Text("Inbox") + Name("FolderUpFile") + Bool(false) + Name("FolderStatus")
        + Ident("fsChecked") + Name("MailFolderType") + Ident("mftInbox") + Name("MessagesCount") + Small(5)
        + Name("UniqueIdList.Strings") + Lines({"u1", "u2"}) + Name("OperationsUidList.Strings")
        + Lines({"u2"}) + Name("NodeIndex") + Small(0) + Name("ParentFolderId") + Small(0) + Name("Processed")
        + Bool(false) + Name("ProcessFolder") + Bool(true) + Name("UnreadMessages") + Small(0) + kEnd;
    QByteArray out;
    TLumWriter w(out);
    info.SaveToStream(w);
    EXPECT_EQ(out, expected);

    TLumFolderInfo back;
    TLumReader r(out);
    back.LoadFromStream(r);
    // Holds although the two replacement names differ, so the comparison does not look at that
    // unsaved field.
    EXPECT_TRUE(EqualPersistent(back, info));
    EXPECT_TRUE(back.FolderNameReplacement.isEmpty());
}

TEST(LumFolderInfo, RunTimeNameStandsForTheNameOnlyOnARunTimeTarget)
{
    // The replacement counts when the record is a run-time target and the replacement is not
    // empty. The third row shows the fallback: with an empty replacement even a run-time target
    // gives its original name.
    struct TCase
    {
        bool runTimeTarget;
        QString replacement;
        QString expected;
    } cases[] = {
        {false, u"Renamed"_s, u"Original"_s},
        {true, u"Renamed"_s, u"Renamed"_s},
        {true, QString(), u"Original"_s},
    };
    for (const TCase &c : cases) {
        TLumFolderInfo info;
        info.SetFolderName(u"Original"_s);
        info.RunTimeTarget = c.runTimeTarget;
        info.FolderNameReplacement = c.replacement;
        EXPECT_EQ(info.GetFolderName(), c.expected);

        // The saved name is the one a reader sees, and a copy is not a run-time target.
        TLumFolderInfo copy;
        // The copy is no run-time target, so by the first row it ignores its replacement. When it
        // still answers "Renamed", that name must have been stored as its own: Assign takes the
        // name GetFolderName gives, not the raw one.
        copy.Assign(info);
        EXPECT_EQ(copy.GetFolderName(), c.expected);
        EXPECT_FALSE(copy.RunTimeTarget);
        EXPECT_EQ(copy.FolderNameReplacement, c.replacement);
        QByteArray bytes;
        TLumWriter w(bytes);
        info.SaveToStream(w);
        TLumFolderInfo back;
        PersistentFromBytes(bytes, back);
        // The same holds for the stream: in the second row "Renamed" is what gets written as
        // FolderName, and the loaded record has it as its plain name.
        EXPECT_EQ(back.GetFolderName(), c.expected);
    }
}

TEST(LumFolderInfo, AssignCopiesTheListsDeeplyAndKeepsTheRunTimeFlag)
{
    TLumFolderInfo source;
    source.UniqueIdList = QStringList{u"a"_s};
    source.ParentsList = QStringList{u"Top"_s, u"Inbox"_s};
    source.FolderPathIMAP = u"Top/Inbox"_s;
    source.UnreadMessages = 7;
    TLumFolderInfo dest;
    // Set before Assign while the source has it off, so the final check shows that the target's
    // flag survives and is not overwritten by the source's.
    dest.RunTimeTarget = true;
    dest.Assign(source);
    // Appending after the copy tells a separate list from a shared one: a shared list would now
    // hold "b" in the target as well.
    source.UniqueIdList.append(u"b"_s);
    EXPECT_EQ(dest.UniqueIdList, QStringList{u"a"_s});
    EXPECT_EQ(dest.ParentsList, (QStringList{u"Top"_s, u"Inbox"_s}));
    EXPECT_EQ(dest.FolderPathIMAP, u"Top/Inbox"_s);
    EXPECT_EQ(dest.UnreadMessages, 7);
    EXPECT_TRUE(dest.RunTimeTarget);
}

// ---------------------------------------------------------------- Paths

TEST(LumFoldersTreePaths, DisabledMiddleFolderLeavesNoLevelInDisplayCleanAndParents)
{
    TLumFoldersTree tree;
    TLumFolderNode *a = Add(tree, nullptr, u"A"_s, u"a"_s);
    TLumFolderNode *b = Add(tree, a, u"B"_s, u"b"_s);
    // Switching off the middle of three levels gives each kind of path a reason to differ. The
    // display path drops B and reads A\C, while the disk path must still go through b, because the
    // directory exists on disk all the same.
    b->Info().Enabled = false;
    TLumFolderNode *c = Add(tree, b, u"C"_s, u"c"_s);
    tree.BuildFoldersPath(false);

    const TLumFolderInfo &ci = c->Info();
    EXPECT_EQ(ci.FolderPath, u"A\\C"_s);
    EXPECT_EQ(ci.FolderPathClean, u"A\\C"_s);
    EXPECT_EQ(ci.ParentsList, (QStringList{u"A"_s, u"C"_s}));
    // Disk and IMAP paths keep every folder with a directory, enabled or not.
    EXPECT_EQ(ci.FolderPathHD, u"a\\b\\c"_s);
    EXPECT_EQ(ci.FolderPathIMAP, u"A/B/C"_s);
    // The disabled folder's own paths start at the lowest enabled folder above it.
    const TLumFolderInfo &bi = b->Info();
    // B itself is disabled, so every one of its paths is simply A's. Its own directory b shows up
    // only in the paths of folders below it.
    EXPECT_EQ(bi.FolderPath, u"A"_s);
    EXPECT_EQ(bi.FolderPathHD, u"a"_s);
    EXPECT_EQ(bi.FolderPathIMAP, u"A"_s);
    EXPECT_EQ(bi.ParentsList, QStringList{u"A"_s});
}

TEST(LumFoldersTreePaths, NewNameStandsInRunTimePathsOfTheFolderAndItsDescendants)
{
    TLumFoldersTree tree;
    TLumFolderNode *inbox = Add(tree, nullptr, u"Inbox"_s, u"inbox"_s);
    TLumFolderNode *work = Add(tree, inbox, u"Work"_s, u"work"_s);
    work->Info().FolderNameNew = u"Job"_s;
    TLumFolderNode *year = Add(tree, work, u"2024"_s, u"2024"_s);

    // A run-time build puts the new name into the clean path, the IMAP path and the parents list.
    // The display path keeps the old name, and since lookups go by display path, a renamed folder
    // is still found under "Inbox\Work".
    tree.BuildFoldersPath(true);
    for (TLumFolderNode *n : {work, year}) {
        const TLumFolderInfo &i = n->Info();
        const bool deeper = n == year;
        EXPECT_EQ(i.FolderPath, deeper ? u"Inbox\\Work\\2024"_s : u"Inbox\\Work"_s);
        EXPECT_EQ(i.FolderPathClean, deeper ? u"Inbox\\Job\\2024"_s : u"Inbox\\Job"_s);
        EXPECT_EQ(i.FolderPathIMAP, deeper ? u"Inbox/Job/2024"_s : u"Inbox/Job"_s);
        // Only the first two entries are compared, so one check serves both folders; the deeper
        // one has "2024" as a third entry.
        EXPECT_EQ(i.ParentsList.mid(0, 2), (QStringList{u"Inbox"_s, u"Job"_s}));
    }
    // The run-time build leaves the name it used in FolderNameReplacement. The saved name stays
    // "Work", so a later build can start from it again.
    EXPECT_EQ(work->Info().FolderNameReplacement, u"Job"_s);
    EXPECT_EQ(work->Name(), u"Work"_s);

    // Building again with false has to undo the run-time names completely: the paths return to
    // "Work" and the replacement is emptied, or a stale "Job" could reach later copies.
    tree.BuildFoldersPath(false);
    EXPECT_EQ(year->Info().FolderPathClean, u"Inbox\\Work\\2024"_s);
    EXPECT_EQ(year->Info().FolderPathIMAP, u"Inbox/Work/2024"_s);
    EXPECT_TRUE(work->Info().FolderNameReplacement.isEmpty());
}

TEST(LumFoldersTreePaths, RunTimeNamesReplaceTheConfiguredCharacters)
{
    TLumFoldersTree tree;
    // A set of single characters, each replaced wherever it occurs: "Q#1%" becomes "Q-1-". The
    // settings have to be in place before the paths are built.
    tree.InvalidCharacters = u"#%"_s;
    tree.ReplaceChar = u"-"_s;
    tree.ReplaceInvalidCharacters = true;
    TLumFolderNode *q = Add(tree, nullptr, u"Q#1%"_s, u"q"_s);
    tree.BuildFoldersPath(true);
    EXPECT_EQ(q->Info().FolderPath, u"Q#1%"_s);
    EXPECT_EQ(q->Info().FolderPathClean, u"Q-1-"_s);
    EXPECT_EQ(q->Info().FolderPathIMAP, u"Q-1-"_s);
    EXPECT_EQ(q->Info().ParentsList, QStringList{u"Q-1-"_s});
    // The replacement settings are still on, yet the name keeps its characters: they take effect
    // in a run-time build only.
    tree.BuildFoldersPath(false);
    EXPECT_EQ(q->Info().FolderPathClean, u"Q#1%"_s);
}

TEST(LumFoldersTreePaths, CleanPathsNeverClimbOutOfTheTargetFolder)
{
    // Slashes, backslashes and colons become underscores, so "..\..\etc" turns into the single
    // harmless-looking level ".._.._etc". A name that is one or two dots, with or without blanks
    // around it, drops out of the clean path and x lands directly below Top. Three dots followed
    // by text form an ordinary name and stay.
    struct TCase
    {
        QString name;
        QString clean; // the child's clean path below "Top"
        QString display; // its display path
    } cases[] = {
        {u"a/b:c"_s, u"Top\\a_b_c\\x"_s, u"Top\\a/b:c\\x"_s},
        {u".."_s, u"Top\\x"_s, u"Top\\..\\x"_s},
        {u"."_s, u"Top\\x"_s, u"Top\\.\\x"_s},
        {u" .. "_s, u"Top\\x"_s, u"Top\\ .. \\x"_s},
        {u"..\\..\\etc"_s, u"Top\\.._.._etc\\x"_s, u"Top\\..\\..\\etc\\x"_s},
        {u"...hidden"_s, u"Top\\...hidden\\x"_s, u"Top\\...hidden\\x"_s},
    };
    for (const TCase &c : cases) {
        TLumFoldersTree tree;
        TLumFolderNode *top = Add(tree, nullptr, u"Top"_s, u"Top"_s);
        // The odd name sits in the middle, so each row shows both how the name is cleaned and how
        // the level below is joined on after it.
        TLumFolderNode *odd = Add(tree, top, c.name, c.name);
        TLumFolderNode *x = Add(tree, odd, u"x"_s, u"x"_s);
        tree.BuildFoldersPath(true);
        EXPECT_EQ(x->Info().FolderPathClean, c.clean) << c.name.toStdString();
        EXPECT_EQ(x->Info().FolderPath, c.display) << c.name.toStdString();
        // The server's names stay as they are where the server reads them.
        EXPECT_EQ(x->Info().FolderPathIMAP, u"Top/"_s + c.name + u"/x"_s);
        // The parents list, like the IMAP path, holds the uncleaned name, so neither may be used
        // to build a path on disk.
        EXPECT_EQ(x->Info().ParentsList, (QStringList{u"Top"_s, c.name, u"x"_s}));
    }

    // With nothing above it, a dropped name leaves no level at all, and callers must expect an
    // empty clean path. The build runs with false here, so this cleaning does not depend on a
    // run-time build.
    TLumFoldersTree alone;
    TLumFolderNode *up = Add(alone, nullptr, u".."_s);
    alone.BuildFoldersPath(false);
    EXPECT_TRUE(up->Info().FolderPathClean.isEmpty());
}

// Every path of a folder is built on its parent's, so what the branch above holds (disabled
// folders, folders without a directory, names that clean to nothing) must carry down unchanged.
TEST(LumFoldersTreePaths, BranchesCarryTheirLevelsDown)
{
    struct TFolder
    {
        QString name;
        QString hd;
        // Rows name this only for a disabled folder; the other rows rely on the default.
        bool enabled = true;
    };
    struct TCase
    {
        const char *label;
        std::vector<TFolder> branch; // top first; the paths are the last folder's
        QString display, clean, disk, imap;
        QStringList parents;
    };
    // A missing directory counts differently by position. Above other folders it leaves no level,
    // so A, B without one, C gives a\c and A/C. On the folder itself the disk path keeps its
    // separator, a\, and the IMAP path still ends in B. A disabled folder takes the paths of the
    // lowest enabled one above it; with none enabled, display and clean are empty while disk and
    // IMAP fall back to the top folder's own names.
    const TCase cases[] = {
        {"disabled top folder",
         {{u"A"_s, u"a"_s, false}, {u"B"_s, u"b"_s}},
         u"B"_s, u"B"_s, u"a\\b"_s, u"A/B"_s, {u"B"_s}},
        {"nothing enabled: disk and IMAP names of the top folder",
         {{u"A"_s, u"a"_s, false}, {u"B"_s, u"b"_s, false}, {u"C"_s, u"c"_s, false}},
         QString(), QString(), u"a"_s, u"A"_s, {}},
        {"folders without a directory leave no disk or IMAP level",
         {{u"A"_s, u"a"_s}, {u"B"_s, QString()}, {u"C"_s, u"c"_s}},
         u"A\\B\\C"_s, u"A\\B\\C"_s, u"a\\c"_s, u"A/C"_s, {u"A"_s, u"B"_s, u"C"_s}},
        {"the folder's own directory missing",
         {{u"A"_s, u"a"_s}, {u"B"_s, QString()}},
         u"A\\B"_s, u"A\\B"_s, u"a\\"_s, u"A/B"_s, {u"A"_s, u"B"_s}},
        {"a blank name adds no clean level below it",
         {{u"A"_s, u"a"_s}, {u" "_s, u"s"_s}, {u"C"_s, u"c"_s}},
         u"A\\ \\C"_s, u"A\\C"_s, u"a\\s\\c"_s, u"A/ /C"_s, {u"A"_s, u" "_s, u"C"_s}},
        {"a dropped last name leaves the parent's clean path",
         {{u"A"_s, u"a"_s}, {u".."_s, u"up"_s}},
         u"A\\.."_s, u"A"_s, u"a\\up"_s, u"A/.."_s, {u"A"_s, u".."_s}},
        {"disabled below a dropped name",
         {{u"A"_s, u"a"_s}, {u"."_s, u"d"_s}, {u"X"_s, u"x"_s, false}},
         u"A\\."_s, u"A"_s, u"a\\d"_s, u"A/."_s, {u"A"_s, u"."_s}},
        {"enabled below two disabled",
         {{u"A"_s, u"a"_s}, {u"B"_s, u"b"_s, false}, {u"C"_s, QString(), false}, {u"D"_s, u"d"_s}},
         u"A\\D"_s, u"A\\D"_s, u"a\\b\\d"_s, u"A/B/D"_s, {u"A"_s, u"D"_s}},
    };
    for (const TCase &c : cases) {
        TLumFoldersTree tree;
        TLumFolderNode *last = nullptr;
        for (const TFolder &f : c.branch) {
            // Each folder becomes the parent of the next one; the null start makes the first one
            // top-level.
            last = Add(tree, last, f.name, f.hd);
            last->Info().Enabled = f.enabled;
            // It is added before the next level's folder and so comes first in the listed order.
            // If a build let one child's path spill over into the next child, the expected paths
            // would gain a "sibling" level.
            Add(tree, last, u"sibling"_s, u"sibling"_s); // a finished branch beside the next level
        }
        tree.BuildFoldersPath(false);
        // The node pointer is still good after the build: sorting relinks the nodes and does not
        // replace them.
        const TLumFolderInfo &i = last->Info();
        EXPECT_EQ(i.FolderPath, c.display) << c.label;
        EXPECT_EQ(i.FolderPathClean, c.clean) << c.label;
        EXPECT_EQ(i.FolderPathHD, c.disk) << c.label;
        EXPECT_EQ(i.FolderPathIMAP, c.imap) << c.label;
        EXPECT_EQ(i.ParentsList, c.parents) << c.label;
    }
}

// The deepest tree a stream may hold, with a second branch beside the first at every level: each
// folder's paths are its parent's plus its own name, and cleaning and new names apply to every
// level the same.
TEST(LumFoldersTreePaths, DeepestTreeBuildsEveryLevelOnItsParent)
{
    TLumFoldersTree tree;
    // The # in every spine name makes each level's run-time name differ from its display name, so
    // a level that missed the replacement shows up at once.
    tree.InvalidCharacters = u"#"_s;
    tree.ReplaceChar = u"-"_s;
    tree.ReplaceInvalidCharacters = true;
    std::vector<TLumFolderNode *> spine;
    TLumFolderNode *parent = nullptr;
    // Levels count from 0, so the inclusive limit gives a spine of kMaxFolderLevel + 1 folders.
    for (int level = 0; level <= kMaxFolderLevel; ++level) {
        const QString name = u"L%1#"_s.arg(level);
        parent = Add(tree, parent, name, u"d"_s + QString::number(level));
        // Levels 7, 57, 107 and so on get a new name, which mixes renamed and merely cleaned
        // levels within one path.
        if (level % 50 == 7)
            parent->Info().FolderNameNew = u"new%1"_s.arg(level);
        // The slash makes the leaf's clean name differ from its own: leaf/3 becomes leaf_3.
        Add(tree, parent, u"leaf/%1"_s.arg(level));
        spine.push_back(parent);
    }
    tree.BuildFoldersPath(true);

    QString display, clean, disk, imap;
    QStringList parents;
    // The expected paths grow by one level per round instead of being read from the parent node,
    // so an error cannot hide by being inherited. At level 1 they are L0#\L1# for display, L0-\L1-
    // for clean, d0\d1 for disk and L0-/L1- for IMAP.
    for (int level = 0; level <= kMaxFolderLevel; ++level) {
        const TLumFolderNode *n = spine[static_cast<std::size_t>(level)];
        const QString sep = level ? u"\\"_s : QString();
        const QString runName = level % 50 == 7 ? u"new%1"_s.arg(level) : u"L%1-"_s.arg(level);
        display += sep + u"L%1#"_s.arg(level);
        clean += sep + runName;
        disk += sep + u"d"_s + QString::number(level);
        imap += (level ? u"/"_s : QString()) + runName;
        parents.append(runName);
        // ASSERT stops at the first wrong level; each deeper one is built on it and would only
        // repeat the failure.
        ASSERT_EQ(tree.GetLevel(n), level);
        const TLumFolderInfo &i = n->Info();
        ASSERT_EQ(i.FolderPath, display) << level;
        ASSERT_EQ(i.FolderPathClean, clean) << level;
        ASSERT_EQ(i.FolderPathHD, disk) << level;
        ASSERT_EQ(i.FolderPathIMAP, imap) << level;
        ASSERT_EQ(i.ParentsList, parents) << level;

        // The leaf beside the next level: a folder without a directory of its own.
        const TLumFolderNode *leaf = tree.GetFirstChild(n);
        // The build has sorted the children, and a digit comes before the letter e, so L8# stands
        // ahead of leaf/7 and the leaf is usually the second child. The level test keeps
        // spine[level + 1] within bounds on the last round.
        if (leaf == spine.back() || (level < kMaxFolderLevel && leaf == spine[level + 1]))
            leaf = tree.GetNextSibling(leaf);
        ASSERT_NE(leaf, nullptr);
        ASSERT_EQ(leaf->Info().FolderPathClean, clean + u"\\leaf_"_s + QString::number(level)) << level;
        // The leaf has no directory name, so its disk path is its parent's plus a bare separator.
        ASSERT_EQ(leaf->Info().FolderPathHD, disk + u"\\"_s) << level;
    }
}

TEST(LumFoldersTreePaths, FileOneLevelUpForMboxStyleFolders)
{
    TLumFoldersTree tree;
    TLumFolderNode *mail = Add(tree, nullptr, u"Mail"_s, u"Mail"_s);
    TLumFolderNode *b = Add(tree, mail, u"B"_s, u"B.sbd"_s);
    // With this flag the file path is the disk path less the folder's own directory: Mail\B.sbd
    // becomes Mail\, with its separator kept. Without the flag both paths are equal, and at the
    // top level nothing is left.
    b->Info().FolderUpFile = true;
    TLumFolderNode *plain = Add(tree, mail, u"C"_s, u"C.sbd"_s);
    TLumFolderNode *top = Add(tree, nullptr, u"T"_s, u"T.sbd"_s);
    top->Info().FolderUpFile = true;
    tree.BuildFoldersPath(false);
    EXPECT_EQ(b->Info().FolderPathHD, u"Mail\\B.sbd"_s);
    EXPECT_EQ(b->Info().FolderPathHDFile, u"Mail\\"_s);
    EXPECT_EQ(plain->Info().FolderPathHDFile, u"Mail\\C.sbd"_s);
    EXPECT_TRUE(top->Info().FolderPathHDFile.isEmpty());
}

TEST(LumFoldersTreePaths, SortsEveryLevelIgnoringCaseWhileNodeIndexKeepsTheListedOrder)
{
    TLumFoldersTree tree;
    TLumFolderNode *beta = Add(tree, nullptr, u"beta"_s);
    Add(tree, beta, u"Zed"_s);
    Add(tree, beta, u"apple"_s);
    Add(tree, nullptr, u"Alpha"_s);
    Add(tree, nullptr, u"gamma"_s);
    tree.BuildFoldersPath(false);
    EXPECT_EQ(Shape(tree), u"Alpha,beta(apple,Zed),gamma"_s);
    QList<int> order;
    for (TLumFolderNode *n = tree.GetFirst(); n; n = tree.GetNext(n))
        order.append(n->Info().NodeIndex);
    // The numbers are given in listed order, starting at 1, before the sort: beta 1, Zed 2, apple
    // 3, Alpha 4, gamma 5. Walking the sorted tree Alpha, beta, apple, Zed, gamma then reads 4, 1,
    // 3, 2, 5.
    EXPECT_EQ(order, (QList<int>{4, 1, 3, 2, 5}));
    EXPECT_EQ(tree.GetFirst()->Name(), u"Alpha"_s);
}

// ---------------------------------------------------------------- States and choices

TEST(LumFoldersTreeStates, IncludeAndExcludeSpreadToDescendants)
{
    using S = TLumFolderStatus;
    TLumFoldersTree tree;
    // The process flag is set independently of the status, so that some folders start with a pair
    // that the marking has to correct.
    auto add = [&tree](TLumFolderNode *parent, const char *name, S status, bool process) {
        TLumFolderNode *n = Add(tree, parent, QString::fromLatin1(name));
        n->Info().FolderStatus = status;
        n->Info().ProcessFolder = process;
        return n;
    };
    TLumFolderNode *x = add(nullptr, "X", S::fsExcludeSubfolders, true);
    add(x, "X1", S::fsChecked, true);
    TLumFolderNode *x2 = add(x, "X2", S::fsIncludeSubfolders, false);
    add(x2, "X21", S::fsUnchecked, false);
    TLumFolderNode *x22 = add(x2, "X22", S::fsExcludeSubfolders, true);
    add(x22, "X221", S::fsChecked, true);
    TLumFolderNode *y = add(nullptr, "Y", S::fsChecked, true);
    add(y, "Y1", S::fsUnchecked, false);
    TLumFolderNode *z = add(nullptr, "Z", S::fsIncludeSubfolders, false);
    // Starts with a leftover state from an excluded parent. Its parent now includes its
    // subfolders, so the marking must replace the old state and not take it for a choice of the
    // user.
    add(z, "Z1", S::fsParentExcluded, false);
    tree.BuildFoldersPath(false);
    // Needs the final hierarchy, as each folder takes its state from the nearest include or
    // exclude above it.
    tree.MarkIncludedExcludedChildNodes();

    // A folder's own include or exclude beats the one above: X excludes, yet X2 includes again and
    // passes that on to X21, until X22 excludes once more. Plain checked or unchecked folders give
    // way below such a parent, as X1 does, but keep their state below a merely checked one, as Y1
    // does. The process flag follows the resulting state.
    struct TExpect
    {
        const char *path;
        S status;
        bool process;
    } expected[] = {
        {"X", S::fsExcludeSubfolders, false},
        {"X\\X1", S::fsParentExcluded, false},
        {"X\\X2", S::fsIncludeSubfolders, true},
        {"X\\X2\\X21", S::fsParentIncluded, true},
        {"X\\X2\\X22", S::fsExcludeSubfolders, false},
        {"X\\X2\\X22\\X221", S::fsParentExcluded, false},
        {"Y", S::fsChecked, true},
        {"Y\\Y1", S::fsUnchecked, false},
        {"Z", S::fsIncludeSubfolders, true},
        {"Z\\Z1", S::fsParentIncluded, true},
    };
    for (const TExpect &e : expected) {
        const TLumFolderInfo &i = At(tree, QString::fromLatin1(e.path));
        EXPECT_EQ(i.FolderStatus, e.status) << e.path;
        EXPECT_EQ(i.ProcessFolder, e.process) << e.path;
    }
}

// A tree saved with the user's choices, loaded back with its source, is carried onto a freshly
// listed tree whose folders differ in case, order and number.
TEST(LumFoldersTreeStates, SavedChoicesCarryOverOntoAFreshListing)
{
    using S = TLumFolderStatus;
    QByteArray saved;
    {
        // The source lives in this inner block only, so everything checked later has to come out
        // of the saved bytes.
        TSampleSource source;
        TLumFoldersTree &tree = source.SourceFolders;
        auto add = [&tree](TLumFolderNode *parent, const char *name, S status) {
            TLumFolderNode *n = Add(tree, parent, QString::fromLatin1(name));
            n->Info().FolderStatus = status;
            // Sets the flag to match the state, the way a tree would look after the user's choices
            // were applied.
            n->Info().ProcessFolder
                = status == S::fsChecked || status == S::fsIncludeSubfolders || status == S::fsParentIncluded;
            return n;
        };
        TLumFolderNode *inbox = add(nullptr, "Inbox", S::fsChecked);
        TLumFolderNode *work = add(inbox, "Work", S::fsIncludeSubfolders);
        work->Info().FolderNameNew = u"Job"_s;
        add(work, "2023", S::fsUnchecked);
        TLumFolderNode *old = add(inbox, "Old", S::fsExcludeSubfolders);
        add(old, "Deep", S::fsChecked);
        // A disabled top folder has an empty display path after the build, so carrying its state
        // over cannot rest on that saved path alone.
        add(nullptr, "Sent", S::fsChecked)->Info().Enabled = false;
        TLumFolderNode *archive = add(nullptr, "Archive", S::fsChecked);
        add(archive, "2019", S::fsChecked);
        add(nullptr, "Gone", S::fsChecked);
        tree.BuildFoldersPath(false);
        // Marking before saving means 2023 is stored as included by its parent and Deep as
        // excluded by its parent, not with the states given above.
        tree.MarkIncludedExcludedChildNodes();
        saved = PersistentToBytes(source);
    }

    TSampleSource loaded;
    PersistentFromBytes(saved, loaded);
    // Nine folders went in, including Gone and Archive\2019, which the fresh listing lacks. They
    // must be present here, or their absence at the end would prove nothing.
    ASSERT_EQ(loaded.SourceFolders.Count(), 9);

    // What the store lists now, with its paths built as a folder listing does.
    TLumFoldersTree fresh;
    // Differs from the saved "Inbox" in case only, as "work" does from "Work", and must still be
    // matched.
    TLumFolderNode *inbox = Add(fresh, nullptr, u"INBOX"_s);
    TLumFolderNode *work = Add(fresh, inbox, u"work"_s);
    Add(fresh, work, u"2024"_s);
    Add(fresh, work, u"2023"_s);
    TLumFolderNode *old = Add(fresh, inbox, u"Old"_s);
    Add(fresh, old, u"Deep"_s);
    Add(fresh, old, u"New"_s);
    Add(fresh, inbox, u"Fresh"_s);
    Add(fresh, nullptr, u"Drafts"_s);
    Add(fresh, nullptr, u"Archive"_s);
    Add(fresh, nullptr, u"Sent"_s);
    fresh.BuildFoldersPath(false);

    // The saved tree is the giver and the fresh one receives the states, the enabled flags and the
    // new names.
    loaded.SourceFolders.CompareAndSetTargetTree(fresh);
    // Has to come after the carry-over. Folders that are new in this listing, such as 2024 and
    // New, have no saved state and get theirs from the parents that were just set.
    fresh.MarkIncludedExcludedChildNodes();

    struct TExpect
    {
        const char *path;
        S status;
        bool process;
        bool enabled;
        const char *newName;
    } expected[] = {
        {"INBOX", S::fsChecked, true, true, ""},
        {"INBOX\\work", S::fsIncludeSubfolders, true, true, "Job"},
        {"INBOX\\work\\2023", S::fsParentIncluded, true, true, ""},
        {"INBOX\\work\\2024", S::fsParentIncluded, true, true, ""},
        {"INBOX\\Old", S::fsExcludeSubfolders, false, true, ""},
        {"INBOX\\Old\\Deep", S::fsParentExcluded, false, true, ""},
        {"INBOX\\Old\\New", S::fsParentExcluded, false, true, ""},
        {"INBOX\\Fresh", S::fsUnchecked, false, true, ""},
        {"Sent", S::fsChecked, true, false, ""},
        {"Archive", S::fsChecked, true, true, ""},
        {"Drafts", S::fsUnchecked, false, true, ""},
    };
    for (const TExpect &e : expected) {
        // The lookups use the paths built before the carry-over. Sent has been disabled since, but
        // is still found because its stored path has not been rebuilt.
        const TLumFolderInfo &i = At(fresh, QString::fromLatin1(e.path));
        EXPECT_EQ(i.FolderStatus, e.status) << e.path;
        EXPECT_EQ(i.ProcessFolder, e.process) << e.path;
        EXPECT_EQ(i.Enabled, e.enabled) << e.path;
        EXPECT_EQ(i.FolderNameNew, QString::fromLatin1(e.newName)) << e.path;
    }
    // Saved folders the store no longer has, or has without children, add nothing.
    EXPECT_EQ(fresh.Count(), 11);
    EXPECT_EQ(Shape(fresh), u"Archive,Drafts,INBOX(Fresh,Old(Deep,New),work(2023,2024)),Sent"_s);

    // The carried-over new name reaches the run-time paths of the folder's descendants.
    fresh.BuildFoldersPath(true);
    // Found by the old name and checked for the new one: the display path keeps "work" while the
    // clean path has "Job".
    EXPECT_EQ(At(fresh, u"INBOX\\work\\2024"_s).FolderPathClean, u"INBOX\\Job\\2024"_s);
}

// ---------------------------------------------------------------- Searches

TEST(LumFoldersTreeSearch, FindsByPathEntryIdAndRecord)
{
    TLumFoldersTree tree;
    TLumFolderNode *inbox = Add(tree, nullptr, u"Inbox"_s);
    inbox->Info().EntryIdW = u"AbC"_s;
    TLumFolderNode *work = Add(tree, inbox, u"Work"_s);
    work->Info().FolderId = 4;
    tree.BuildFoldersPath(false);

    // Case does not matter and one trailing backslash is ignored, but two are not, and a forward
    // slash is no separator. An empty path finds nothing instead of the top level.
    struct TCase
    {
        QString path;
        TLumFolderNode *found;
    } paths[] = {
        {u"Inbox\\Work"_s, work},   {u"inbox\\WORK"_s, work},
        {u"INBOX\\work\\"_s, work}, {u"Inbox\\Work\\\\"_s, nullptr},
        {u"Inbox/Work"_s, nullptr}, {u"Inbox"_s, inbox},
        {u""_s, nullptr},
    };
    for (const TCase &c : paths)
        EXPECT_EQ(tree.SearchFolderPath(c.path), c.found) << c.path.toStdString();

    EXPECT_EQ(tree.SearchEntryId(u"AbC"_s), inbox);
    // Unlike paths, entry ids are compared with case, so ids that differ only in case stay
    // different folders.
    EXPECT_EQ(tree.SearchEntryId(u"abc"_s), nullptr);

    TLumFolderInfo probe;
    // A search by record takes any record with matching contents, not just the node's own.
    // Changing the folder id alone is enough to lose the match.
    probe.Assign(work->Info());
    EXPECT_EQ(tree.SearchFolderInfo(probe), work);
    probe.FolderId = 5;
    EXPECT_EQ(tree.SearchFolderInfo(probe), nullptr);
}

TEST(LumFoldersTreeSearch, SettingStateByPathChangesOnlyAMatchingFolder)
{
    TLumFoldersTree tree;
    Add(tree, Add(tree, nullptr, u"Inbox"_s), u"Work"_s);
    tree.BuildFoldersPath(false);
    // Comparing the whole saved form catches a change to any saved value of any folder, not just
    // to the one field being set.
    const QByteArray before = tree.SaveToBytes();
    tree.SetFolderStatus(u"Inbox\\Play"_s, TLumFolderStatus::fsChecked);
    tree.SetFolderEnabledStatus(u"Nowhere"_s, false);
    EXPECT_EQ(tree.SaveToBytes(), before);

    // The state setters accept the same loose spelling as the search: other case and one trailing
    // backslash.
    tree.SetFolderStatus(u"inbox\\work\\"_s, TLumFolderStatus::fsIncludeSubfolders);
    tree.SetFolderEnabledStatus(u"INBOX"_s, false);
    EXPECT_EQ(At(tree, u"Inbox\\Work"_s).FolderStatus, TLumFolderStatus::fsIncludeSubfolders);
    EXPECT_FALSE(At(tree, u"Inbox"_s).Enabled);
}

// ---------------------------------------------------------------- The container

TEST(LumFoldersTree, AssignCopiesNodesNamesAndListsButNotTheReplacementSettings)
{
    TLumFoldersTree source;
    source.ReplaceInvalidCharacters = true;
    source.InvalidCharacters = u"#"_s;
    source.ReplaceChar = u"-"_s;
    source.Bookmarks = QStringList{u"b"_s};
    source.RecentPaths = QStringList{u"r"_s};
    TLumFolderNode *a = Add(source, nullptr, u"A"_s);
    // The inner call creates B under A first and hands it on as the parent of C, giving A(B(C)).
    Add(source, Add(source, a, u"B"_s), u"C"_s);
    Add(source, nullptr, u"D"_s);
    a->Info().RunTimeTarget = true;
    source.BuildFoldersPath(false);

    TLumFoldersTree copy;
    // A folder already in the target shows that Assign replaces the old contents and does not add
    // to them.
    Add(copy, nullptr, u"old"_s);
    copy.Assign(source);
    EXPECT_EQ(Shape(copy), u"A(B(C)),D"_s);
    EXPECT_EQ(copy.Count(), 4);
    EXPECT_EQ(copy.GetFirst()->Name(), u"A"_s);
    EXPECT_FALSE(copy.GetFirst()->Info().RunTimeTarget);
    EXPECT_EQ(copy.Bookmarks, QStringList{u"b"_s});
    EXPECT_EQ(copy.RecentPaths, QStringList{u"r"_s});
    // The replacement settings belong to the tree object and not to its contents, so the target
    // keeps its own, here still the defaults.
    EXPECT_FALSE(copy.ReplaceInvalidCharacters);
    EXPECT_TRUE(copy.InvalidCharacters.isEmpty());

    // Changing the copy must leave the source alone, which shows that the nodes are duplicated and
    // not shared.
    copy.GetFirst()->Info().SetFolderName(u"changed"_s);
    EXPECT_EQ(a->Info().GetFolderName(), u"A"_s);
}

TEST(LumFoldersTree, DeleteAndClearFreeWholeSubtreesAndKeepTheLists)
{
    TLumFoldersTree tree;
    tree.Bookmarks = QStringList{u"keep"_s};
    TLumFolderNode *a = Add(tree, nullptr, u"A"_s);
    Add(tree, Add(tree, a, u"B"_s), u"C"_s);
    TLumFolderNode *d = Add(tree, nullptr, u"D"_s);
    // Frees A with B and C, taking the count from four to one. Pointers to any of the three must
    // not be used afterwards.
    tree.DeleteItem(a);
    EXPECT_EQ(tree.Count(), 1);
    EXPECT_EQ(Shape(tree), u"D"_s);
    // A folder cannot become its own child. MoveTo refuses this by returning false and leaves the
    // tree as it was.
    EXPECT_FALSE(tree.MoveTo(d, d));
    tree.Clear();
    EXPECT_EQ(tree.Count(), 0);
    EXPECT_EQ(tree.GetFirst(), nullptr);
    EXPECT_EQ(tree.Bookmarks, QStringList{u"keep"_s});
}

// ---------------------------------------------------------------- Linking flat lists by ids

namespace {

struct TLinkCase
{
    const char *title;
    std::vector<const char *> records; // "name:id:parent"
    // The expected tree in the notation that Shape produces, siblings in their linked order.
    const char *shape;
    bool moved;
};

void Fill(TLumFoldersTree &tree, const std::vector<const char *> &records, bool text)
{
    // Every record starts as a top-level folder in listed order, the way a flat list from a store
    // arrives. That order matters, as a linking pass walks the folders in it.
    for (const char *r : records) {
        // Each record must have both colons. "A::" still splits into three parts, the last two
        // empty, which stands for a folder without text ids.
        const QStringList f = QString::fromLatin1(r).split(u':');
        TLumFolderInfo &i = tree.AddChild(nullptr)->Info();
        i.SetFolderName(f[0]);
        if (text) {
            i.FolderIdStr = f[1];
            i.ParentFolderIdStr = f[2];
        } else {
            i.FolderId = f[1].toInt();
            i.ParentFolderId = f[2].toInt();
        }
    }
}

} // namespace

TEST(LumFoldersTreeLinking, OnePassByNumericIds)
{
    // Zero is an ordinary id here: Inbox with parent 0 goes below a root numbered 0. What prevents
    // a link is a parent equal to the folder's own id, which also covers records left at 0 and 0.
    // In the loop of two, A moves below B first, and B may then not move into its own subtree, so
    // the result is B(A).
    const TLinkCase cases[] = {
        {"parents first", {"R:1:0", "A:2:1", "A1:3:2", "B:4:1"}, "R(A(A1),B)", true},
        {"children first", {"C:3:2", "B:2:1", "A:1:0"}, "A(B(C))", true},
        {"a store root numbered 0", {"Root:0:-1", "Inbox:1:0", "Sub:2:1"}, "Root(Inbox(Sub))", true},
        {"the first of two equal ids", {"P1:5:0", "P2:5:0", "C:6:5"}, "P1(C),P2", true},
        {"records without ids", {"A:0:0", "B:0:0", "C:0:0"}, "A,B,C", false},
        {"a self-reference", {"A:1:1", "B:2:1"}, "A(B)", true},
        {"a loop of two", {"A:1:2", "B:2:1"}, "B(A)", true},
        {"a loop of three", {"A:1:3", "B:2:1", "C:3:2"}, "C(A(B))", true},
        {"one pass leaves what it walked past", {"Q:3:2", "Z:1:0", "P:2:1"}, "Z,P(Q)", true},
        {"nothing to link", {"A:1:7", "B:2:8"}, "A,B", false},
    };
    for (const TLinkCase &c : cases) {
        TLumFoldersTree tree;
        Fill(tree, c.records, false);
        EXPECT_EQ(tree.PutParents(), c.moved) << c.title;
        EXPECT_EQ(Shape(tree), QString::fromLatin1(c.shape)) << c.title;
        // A shape could look right while links are broken; the walk count shows that each folder
        // is reached once and none is lost.
        EXPECT_EQ(WalkCount(tree), tree.Count()) << c.title;
    }

    // Repeated passes finish the walked-past links and then report no move.
    TLumFoldersTree tree;
    Fill(tree, {"Q:3:2", "Z:1:0", "P:2:1"}, false);
    int passes = 0;
    // Pass one puts Q below P and goes on from Q's new place at the end, so Z and P are never
    // looked at. Pass two puts P with its child below Z. The third pass moves nothing and ends the
    // loop, leaving the count at two.
    while (tree.PutParents())
        ++passes;
    EXPECT_EQ(passes, 2);
    EXPECT_EQ(Shape(tree), u"Z(P(Q))"_s);
}

TEST(LumFoldersTreeLinking, TextIdsRepeatUntilNothingMoves)
{
    // Ids are matched as whole texts: "b/2015/inbox" goes below "b/2015" because its parent field
    // says so, not because of the common prefix. An empty parent never links, even when another
    // folder's id is empty too.
    const TLinkCase cases[] = {
        {"bucket and prefixes",
         {"inbox:b/2015/inbox:b/2015", "2015:b/2015:b", "Bucket:b:", "x:b/x:b"},
         "Bucket(2015(inbox),x)",
         true},
        {"empty ids link nothing", {"A::", "B::", "C:c:"}, "A,B,C", false},
        {"self and loop", {"S:s:s", "A:a:b", "B:b:a"}, "S,B(A)", true},
        {"walked-past links are finished", {"Q:q:p", "Z:z:", "P:p:z"}, "Z(P(Q))", true},
    };
    for (const TLinkCase &c : cases) {
        TLumFoldersTree tree;
        Fill(tree, c.records, true);
        tree.PutParentsStr();
        EXPECT_EQ(Shape(tree), QString::fromLatin1(c.shape)) << c.title;
        EXPECT_EQ(WalkCount(tree), tree.Count()) << c.title;
    }
}

TEST(LumFoldersTreeLinking, AChainDeeperThanTheLimitStopsAtTheLimit)
{
    TLumFoldersTree tree;
    // Forty folders more than the number of levels the limit leaves below a top folder, so the
    // full chain cannot be linked in one piece.
    const int length = kMaxFolderLevel + 40;
    // Listed with the deepest folder first, so every child comes before its parent. Folder 0 gets
    // an empty parent and stays a root.
    for (int i = length - 1; i >= 0; --i) {
        TLumFolderInfo &info = tree.AddChild(nullptr)->Info();
        info.FolderIdStr = QString::number(i);
        info.ParentFolderIdStr = i ? QString::number(i - 1) : QString();
    }
    tree.PutParentsStr();
    int deepest = 0;
    for (TLumFolderNode *n = tree.GetFirst(); n; n = tree.GetNext(n))
        deepest = std::max(deepest, tree.GetLevel(n));
    // The depth reaches the limit exactly, and the two counts show that folders refused a place
    // stay in the tree elsewhere and are not dropped.
    EXPECT_EQ(deepest, kMaxFolderLevel);
    EXPECT_EQ(WalkCount(tree), length);
    EXPECT_EQ(tree.Count(), length);
}

namespace {

// The linking pass as its plain definition reads, run literally on the tree's public walk, with
// the same refusals: no move into the node's own subtree, none below the level limit.
bool LiteralPass(TLumFoldersTree &tree, bool text)
{
    // For text an empty parent means none. For numbers there is no such value, only the test
    // against the folder's own id.
    auto links = [text](const TLumFolderInfo &i) {
        return text ? !i.ParentFolderIdStr.isEmpty() && i.ParentFolderIdStr != i.FolderIdStr
                    : i.ParentFolderId != i.FolderId;
    };
    auto isParentOf = [text](const TLumFolderInfo &parent, const TLumFolderInfo &child) {
        return text ? parent.FolderIdStr == child.ParentFolderIdStr : parent.FolderId == child.ParentFolderId;
    };
    // Counts the levels below n: 0 for a leaf, 1 for a folder with direct children only. It is
    // needed because a move takes the whole subtree down with it.
    auto height = [&tree](TLumFolderNode *n) {
        int h = 0;
        const int base = tree.GetLevel(n);
        for (TLumFolderNode *x = tree.GetFirstChild(n); x; x = tree.GetNext(x)) {
            TLumFolderNode *up = x;
            // The pre-order walk runs on past the end of the subtree. Climbing from x until n is
            // met tells whether x still lies below it; the first node that does not ends the walk.
            while (up && up != n)
                up = tree.GetParent(up);
            if (!up)
                break;
            h = std::max(h, tree.GetLevel(x) - base);
        }
        return h;
    };
    bool moved = false;
    // The next step starts from where p is now. If p was moved to the end of the tree, the folders
    // it passed over are not visited in this pass, and a correct pass has to show the same gaps.
    for (TLumFolderNode *p = tree.GetFirst(); p; p = tree.GetNext(p)) {
        // Only top-level folders are moved or take children as p, since one below another folder
        // already has its place.
        if (tree.GetLevel(p) != 0)
            continue;
        for (TLumFolderNode *q = tree.GetFirst(); q; q = tree.GetNext(q)) {
            if (q == p)
                continue;
            // First looks for p's own parent anywhere in the tree. In its new place p would be at
            // the level of q plus one, with its deepest descendant height(p) below that. MoveTo
            // comes last because it changes the tree, and it refuses when q lies inside p's
            // subtree.
            if (links(p->Info()) && isParentOf(q->Info(), p->Info())
                && tree.GetLevel(q) + 1 + height(p) <= kMaxFolderLevel && tree.MoveTo(p, q)) {
                moved = true;
                // Once p has a parent it is no longer top-level and must not be offered to a
                // second one, so the first match wins.
                break;
            }
            // Then the other way round: q becomes a child of p. As p is at level 0, q lands at
            // level 1. The walk goes on from q's new place inside p, so later folders are still
            // reached.
            if (tree.GetLevel(q) == 0 && links(q->Info()) && isParentOf(p->Info(), q->Info())
                && 1 + height(q) <= kMaxFolderLevel && tree.MoveTo(q, p))
                moved = true;
        }
    }
    return moved;
}

} // namespace

// Random lists with few distinct ids (so duplicates, self-references and loops abound) give the
// same tree, pass by pass, as the literal walk.
TEST(LumFoldersTreeLinking, PassesMatchTheLiteralWalkOnRandomLists)
{
    // A fixed seed gives the same lists on every run, and taking the remainder directly avoids
    // distribution classes, whose results can differ between standard libraries.
    std::mt19937 random(20240611);
    for (int round = 0; round < 400; ++round) {
        const bool text = round % 2 == 1;
        const int size = 1 + static_cast<int>(random() % 24);
        std::vector<QByteArray> storage;
        std::vector<const char *> records;
        for (int i = 0; i < size; ++i) {
            // Seven possible ids for up to 24 folders make repeated ids and loops frequent.
            const int id = static_cast<int>(random() % 7);
            const int parent = static_cast<int>(random() % 7);
            // In text rounds 0 becomes an empty id, which must link nothing. In numeric rounds it
            // stays as a usable id.
            const QByteArray idText = text && id == 0 ? QByteArray() : QByteArray::number(id);
            const QByteArray parentText = text && parent == 0 ? QByteArray() : QByteArray::number(parent);
            storage.push_back("n" + QByteArray::number(i) + ':' + idText + ':' + parentText);
        }
        // The records only point into the byte arrays, so storage must outlive them.
        for (const QByteArray &s : storage)
            records.push_back(s.constData());
        TLumFoldersTree fast, literal;
        Fill(fast, records, text);
        Fill(literal, records, text);
        if (text) {
            // Text ids are linked pass after pass until nothing moves: compare the finished trees.
            fast.PutParentsStr();
            // Each move takes a folder off the top level and none returns there, so at most size -
            // 1 passes can move something. The bound is therefore enough to finish, and it ends
            // the loop even if a pass kept reporting moves.
            for (int pass = 0; pass <= size && LiteralPass(literal, true); ++pass) {}
            ASSERT_EQ(Shape(fast), Shape(literal)) << "round " << round;
        } else {
            for (int pass = 0; pass <= size; ++pass) {
                const bool movedFast = fast.PutParents();
                // Compares the return value as well as the shape after each single pass, so a
                // difference is found in the pass where it arises, even if later passes would even
                // it out.
                ASSERT_EQ(movedFast, LiteralPass(literal, false)) << "round " << round << " pass " << pass;
                ASSERT_EQ(Shape(fast), Shape(literal)) << "round " << round << " pass " << pass;
                if (!movedFast)
                    break;
            }
        }
        ASSERT_EQ(WalkCount(fast), size);
    }
}

// ---------------------------------------------------------------- Stream forms

namespace {

// Inbox (id 1) with its child Work (id 2), as the golden tests store them.
void FillSmall(TLumFoldersTree &tree)
{
    // Works on an empty tree only, as the second folder is attached to the first node of the tree.
    // No paths are built, so the records hold no path texts and NodeIndex stays 0.
    TLumFolderInfo &inbox = Add(tree, nullptr, u"Inbox"_s)->Info();
    inbox.FolderId = 1;
    TLumFolderInfo &work = Add(tree, tree.GetFirst(), u"Work"_s)->Info();
    work.FolderId = 2;
    work.ParentFolderId = 1;
    work.UniqueIdList = QStringList{u"u1"_s};
    tree.RecentPaths = QStringList{u"Inbox"_s};
}

QByteArray SmallRecord(const char *name, int id, int parent, bool withUid)
{
    // Without ids the whole key is missing, not just its contents, as an empty list is not
    // written.
    return kBegin + Name("Enabled") + Bool(true) + Name("FolderId") + Small(id) + Name("FolderName")
        + Text(name) + Name("FolderUpFile") + Bool(false) + Name("FolderStatus") + Ident("fsUnchecked")
        + Name("MailFolderType") + Ident("mftNormal") + Name("MessagesCount") + Small(0)
        + (withUid ? Name("UniqueIdList.Strings") + Lines({"u1"}) : QByteArray()) + Name("NodeIndex")
        + Small(0) + Name("ParentFolderId") + Small(parent) + Name("Processed") + Bool(false)
        + Name("ProcessFolder") + Bool(false) + Name("UnreadMessages") + Small(0) + kEnd;
}

// The items form puts each folder's level before its record: 0 for Inbox, 1 for Work. These
// constants use kBegin and kEnd while being initialized, so they must stay below them in the same
// source file.
const QByteArray kSmallItems = kBegin + Small(0) + SmallRecord("Inbox", 1, 0, false) + Small(1)
    + SmallRecord("Work", 2, 1, true) + kEnd;
// The tree form has no levels; in these bytes Work is tied to Inbox only by its ParentFolderId of
// 1. After the list of records come the recent paths and then the bookmarks, both written even
// when empty.
const QByteArray kSmallTree = kBegin + kBegin + SmallRecord("Inbox", 1, 0, false)
    + SmallRecord("Work", 2, 1, true) + kEnd + Lines({"Inbox"}) + Lines({}) + kEnd;

QByteArray ItemsOf(const TLumFoldersTree &tree)
{
    QByteArray out;
    TLumWriter w(out);
    tree.WriteFoldersItems(w);
    return out;
}

void ReadItems(TLumFoldersTree &tree, QByteArrayView bytes)
{
    TLumReader r(bytes);
    tree.ReadFoldersItems(r);
}

} // namespace

TEST(LumFoldersTreeStreams, GoldenBytesOfBothForms)
{
    TLumFoldersTree tree;
    FillSmall(tree);
    EXPECT_EQ(ItemsOf(tree), kSmallItems);
    EXPECT_EQ(tree.SaveToBytes(), kSmallTree);

    // Reading fixed bytes, and not the output just produced, keeps a mistake made alike in writing
    // and reading from cancelling itself out.
    TLumFoldersTree fromItems, fromTree;
    ReadItems(fromItems, kSmallItems);
    fromTree.LoadFromBytes(kSmallTree);
    EXPECT_EQ(Shape(fromItems), u"Inbox(Work)"_s);
    EXPECT_EQ(ItemsOf(fromItems), kSmallItems);
    EXPECT_EQ(Shape(fromTree), u"Inbox(Work)"_s);
    EXPECT_EQ(fromTree.SaveToBytes(), kSmallTree);
    EXPECT_EQ(fromTree.RecentPaths, QStringList{u"Inbox"_s});
}

TEST(LumFoldersTreeStreams, BothFormsKeepEveryRecordAndTheShape)
{
    TLumFoldersTree tree;
    tree.Bookmarks = QStringList{u"Inbox\\Work"_s};
    tree.RecentPaths = QStringList{u"Archive"_s, u"Inbox"_s};
    int id = 10;
    // Fills fields of every kind with values away from their defaults, so a field lost on the way
    // shows as a difference. The parent ids have to be right, because the tree form stores no
    // levels.
    auto add = [&tree, &id](TLumFolderNode *parent, const QString &name) {
        TLumFolderNode *n = Add(tree, parent, name, name.toLower());
        TLumFolderInfo &i = n->Info();
        i.FolderId = ++id;
        i.ParentFolderId = parent ? parent->Info().FolderId : 0;
        i.FolderIdStr = u"id-"_s + name;
        i.EntryIdW = u"00AB"_s + QString::number(id);
        i.FolderStatus = TLumFolderStatus::fsIncludeSubfolders;
        i.MailFolderType = TMailFolderType::mftSentItems;
        // Too large for the one-byte form, while the negative unread count and the umlauts test
        // signs and text outside ASCII.
        i.MessagesCount = 100000 + id;
        i.UnreadMessages = -3;
        i.UniqueIdList = QStringList{u"<a@b>"_s, u"Grüße"_s};
        i.OperationsUidList = QStringList{u"1"_s};
        i.Processed = true;
        i.FolderUpFile = true;
        return n;
    };
    TLumFolderNode *inbox = add(nullptr, u"Inbox"_s);
    add(add(inbox, u"Work"_s), u"Käse"_s);
    add(inbox, u"Play"_s);
    add(nullptr, u"Archive"_s);
    // Sorts the folders and fills in the path fields before saving, so both forms have to carry
    // these too.
    tree.BuildFoldersPath(true);

    TLumFoldersTree viaItems;
    ReadItems(viaItems, ItemsOf(tree));
    TLumFoldersTree viaTree;
    viaTree.LoadFromBytes(tree.SaveToBytes());
    for (TLumFoldersTree *t : {&viaItems, &viaTree}) {
        EXPECT_EQ(Shape(*t), Shape(tree));
        // Goes on while either walk has a node left, so a tree that ends early fails the check
        // inside instead of passing on its common part.
        for (TLumFolderNode *a = tree.GetFirst(), *b = t->GetFirst(); a || b;
             a = tree.GetNext(a), b = t->GetNext(b)) {
            ASSERT_TRUE(a && b);
            EXPECT_TRUE(EqualPersistent(a->Info(), b->Info())) << a->Info().FolderPath.toStdString();
        }
    }
    // Only checked for the tree form; the items form holds nothing but levels and records.
    EXPECT_EQ(viaTree.Bookmarks, tree.Bookmarks);
    EXPECT_EQ(viaTree.RecentPaths, tree.RecentPaths);
}

TEST(LumFoldersTreeStreams, LevelsRebuildTheHierarchy)
{
    struct TCase
    {
        std::vector<int> levels;
        const char *shape;
    } cases[] = {
        {{0, 1, 2, 1, 0}, "n0(n1(n2),n3),n4"},
        // The first entry is top-level whatever its level; later ones compare with the level the
        // last node has in the tree.
        {{3, 1}, "n0(n1)"},
        {{0, 5, 5, 2}, "n0(n1(n2,n3))"},
        {{0, 1, 1, 0, 1}, "n0(n1,n2),n3(n4)"},
    };
    // A higher level than the last node's makes a child, however big the jump. For 0, 5, 5, 2 the
    // second entry lands at level 1, the third at 2, and the fourth, stored as 2, equals that and
    // becomes the third one's sibling.
    for (const TCase &c : cases) {
        QByteArray b = kBegin;
        for (std::size_t i = 0; i < c.levels.size(); ++i) {
            const QByteArray name = "n" + QByteArray::number(static_cast<int>(i));
            // A record may hold a single key; fields that are not in the stream keep their
            // defaults.
            b += Small(c.levels[i]) + kBegin + Name("FolderName") + Text(name.constData()) + kEnd;
        }
        b += kEnd;
        TLumFoldersTree tree;
        ReadItems(tree, b);
        EXPECT_EQ(Shape(tree), QString::fromLatin1(c.shape));
    }

    // Reading adds to what is there.
    TLumFoldersTree tree;
    Add(tree, nullptr, u"Existing"_s);
    ReadItems(tree, kSmallItems);
    EXPECT_EQ(Shape(tree), u"Existing,Inbox(Work)"_s);
    EXPECT_EQ(tree.Count(), 3);
}

TEST(LumFoldersTreeStreams, ASourceWritesItsFoldersAfterItsOtherPropertiesAndOnlyWhenItHasAny)
{
    TSampleSource empty;
    empty.Caption = u"S"_s;
    const QByteArray emptyBytes = PersistentToBytes(empty);
    // An empty tree leaves no trace in the source: neither its lists nor the items entry is
    // written, only the two plain properties.
    EXPECT_EQ(emptyBytes, kBegin + Name("Caption") + Text("S") + Name("Tail") + Small(0) + kEnd);

    TSampleSource source;
    source.Caption = u"S"_s;
    FillSmall(source.SourceFolders);
    source.SourceFolders.Bookmarks = QStringList{u"Inbox"_s};
    // Cleared so that its key is missing from the expected bytes while the filled bookmarks are
    // written under their dotted name.
    source.SourceFolders.RecentPaths.clear();
    const QByteArray bytes = PersistentToBytes(source);
    EXPECT_EQ(bytes,
              kBegin + Name("Caption") + Text("S") + Name("SourceFolders.Bookmarks.Strings")
                  + Lines({"Inbox"}) + Name("Tail") + Small(0) + Name("SourceFoldersItems") + kSmallItems
                  + kEnd);

    TSampleSource back;
    PersistentFromBytes(bytes, back);
    EXPECT_EQ(Shape(back.SourceFolders), u"Inbox(Work)"_s);
    EXPECT_EQ(back.SourceFolders.Bookmarks, QStringList{u"Inbox"_s});
}

TEST(LumFoldersTreeStreams, ReadersThatDoNotKnowTheFoldersStayInStep)
{
    TSampleSource source;
    source.Caption = u"S"_s;
    FillSmall(source.SourceFolders);
    QByteArray bytes = PersistentToBytes(source);
    // Takes off the end byte of the whole object so that one more property can follow the folders;
    // the end byte is then added again.
    bytes.chop(1);
    bytes += Name("Tail") + Small(9) + kEnd; // after the folders
    TStranger stranger;
    PersistentFromBytes(bytes, stranger);
    EXPECT_EQ(stranger.Caption, u"S"_s);
    // The first Tail in the stream is 0 and the one after the folders is 9. Getting 9 means the
    // unknown entry, with its nested records, was stepped over exactly to its end.
    EXPECT_EQ(stranger.Tail, 9);
    EXPECT_EQ(stranger.UnreadMessages, -1); // the records' own keys are not taken for the reader's
}

TEST(LumFoldersTreeStreams, AnUnusableFoldersEntryIsSkippedAndTheSourceReadsOn)
{
    // The second level is the byte ff, which is -1. The data is otherwise well formed, so the
    // reader can find the end of the entry even though its contents are refused.
    const QByteArray badLevel = kBegin + Small(0) + SmallRecord("Inbox", 1, 0, false)
        + QByteArray("\x02\xff", 2) + SmallRecord("Work", 2, 1, false) + kEnd;
    const QByteArray bytes = kBegin + Name("Caption") + Text("S") + Name("SourceFoldersItems") + badLevel
        + Name("Tail") + Small(4) + kEnd;
    TSampleSource source;
    PersistentFromBytes(bytes, source);
    // The first folder was valid, but it is not kept either: an entry is taken whole or not at
    // all.
    EXPECT_EQ(source.SourceFolders.Count(), 0);
    EXPECT_EQ(source.Tail, 4);
}

TEST(LumFoldersTreeStreams, EveryTruncationIsAReadErrorAndChangesNothing)
{
    struct TForm
    {
        const char *name;
        QByteArray bytes;
        std::function<void(TLumFoldersTree &, QByteArrayView)> read;
    } forms[] = {
        {"items", kSmallItems, ReadItems},
        {"tree", kSmallTree, [](TLumFoldersTree &t, QByteArrayView b) { t.LoadFromBytes(b); }},
    };
    for (const TForm &f : forms) {
        // Covers every shorter length, from no bytes at all to the full form without its last end
        // byte.
        for (qsizetype cut = 0; cut < f.bytes.size(); ++cut) {
            TLumFoldersTree tree;
            Add(tree, nullptr, u"Kept"_s);
            tree.Bookmarks = QStringList{u"kept"_s};
            EXPECT_THROW(f.read(tree, QByteArrayView(f.bytes).first(cut)), EReadError)
                << f.name << " at " << cut;
            // The kept folder and bookmark show that a failed read must not touch the tree, so new
            // contents may go in only once everything has been read.
            EXPECT_EQ(Shape(tree), u"Kept"_s) << f.name << " at " << cut;
            EXPECT_EQ(tree.Bookmarks, QStringList{u"kept"_s});
        }
    }
}

TEST(LumFoldersTreeStreams, CorruptedStreamsAreReadErrors)
{
    const QByteArray rec = SmallRecord("A", 1, 0, false);
    // Each title names the one thing that is wrong with otherwise regular bytes. In "records not a
    // list" the record's own begin byte passes for the list's, so the error shows only at the next
    // byte, where a record should start but the name "Enabled" does. In "bookmarks missing" the
    // end byte stands where a second list should begin.
    struct TCase
    {
        const char *title;
        bool items;
        QByteArray bytes;
    } cases[] = {
        {"negative level", true, kBegin + QByteArray("\x02\xff", 2) + rec + kEnd},
        {"level past the limit", true, kBegin + Small(0) + rec + QByteArray("\x03\x00\x01", 3) + rec + kEnd},
        {"huge level", true, kBegin + Small(0) + rec + QByteArray("\x04\xff\xff\xff\x7f", 5) + rec + kEnd},
        {"level as text", true, kBegin + Text("0") + rec + kEnd},
        {"record is not a list", true, kBegin + Small(0) + Small(5) + kEnd},
        {"items not a list", true, Small(0)},
        {"records not a list", false, kBegin + rec + kEnd},
        {"recent paths hold a number", false,
         kBegin + kBegin + rec + kEnd + kBegin + Small(5) + kEnd + Lines({}) + kEnd},
        {"bookmarks missing", false, kBegin + kBegin + rec + kEnd + Lines({}) + kEnd},
        {"unknown tag", false, kBegin + kBegin + QByteArray("\x01\x03\x41\x42\x43\x63", 6) + kEnd},
    };
    for (const TCase &c : cases) {
        TLumFoldersTree tree;
        if (c.items)
            EXPECT_THROW(ReadItems(tree, c.bytes), EReadError) << c.title;
        else
            EXPECT_THROW(tree.LoadFromBytes(c.bytes), EReadError) << c.title;
        // In some rows valid records come before the damage; the count of 0 shows that none of
        // them stays behind.
        EXPECT_EQ(tree.Count(), 0) << c.title;
    }
}

TEST(LumFoldersTreeStreams, TooManyRecordsAreRefused)
{
    // An empty record is just a begin and an end byte, so the data stays small and valid and
    // nothing but the number of records, one above the limit, can cause the refusal.
    const QByteArray records = QByteArray(kBegin + kEnd).repeated(kMaxFolderRecords + 1);
    const QByteArray over = kBegin + kBegin + records + kEnd + Lines({}) + Lines({}) + kEnd;
    TLumFoldersTree tree;
    Add(tree, nullptr, u"Kept"_s);
    EXPECT_THROW(tree.LoadFromBytes(over), EReadError);
    EXPECT_EQ(Shape(tree), u"Kept"_s);
}
