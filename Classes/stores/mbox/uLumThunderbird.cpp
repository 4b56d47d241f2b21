/*
 * Finds a Thunderbird profile on disk and turns its directories into a folder tree.
 * GetProfileStorageRootFolder picks the profile from the sections ReadIni parsed, and
 * WalkThunderbirdFolders has TWalk descend from a directory, adding nodes as it goes.
 * ThunderbirdFilePath leads back from a tree path to a file; it checks nothing, so paths from
 * elsewhere go through IsPlainTreePath first. Most profile choices are not tested for existence
 * here, which leaves that test to the callers.
 */
#include "uLumThunderbird.h"

#include "LumUserFolders.h"
#include "uLumFoldersTree.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <utility>
#include <vector>

using namespace Qt::StringLiterals;

namespace Lum {

namespace {

struct TIniSection
{
    QString Name;
    // Kept in file order, repeated keys included, since Value returns the first match.
    std::vector<std::pair<QString, QString>> Values;

    // Key names are compared without regard to case; the first of repeated keys counts.
    QString Value(const QString &key) const
    {
        for (const auto &[k, v] : Values) {
            if (k.compare(key, Qt::CaseInsensitive) == 0)
                return v;
        }
        return QString();
    }
    // A number other than 0 is true; anything else (missing, not a number) is false.
    bool Bool(const QString &key) const
    {
        bool ok = false;
        const int n = Value(key).toInt(&ok);
        // "1" gives true; "0", "true" and a missing key give false, the last two because toInt
        // fails.
        return ok && n != 0;
    }
};

// A file that cannot be opened gives no sections, just as an empty one does. Lines that are
// neither a section header nor key=value are dropped.
std::vector<TIniSection> ReadIni(const QString &file)
{
    std::vector<TIniSection> sections;
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return sections;
    QString text = QString::fromUtf8(f.readAll());
    // A byte order mark left in place would keep the first line from starting with "[", and that
    // section would be lost.
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    const QStringList lines = text.split(u'\n');
    for (QString line : lines) {
        // Also removes the "\r" of files with Windows line ends.
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(u';') || line.startsWith(u'#'))
            continue;
        if (line.startsWith(u'[') && line.endsWith(u']')) {
            sections.push_back(TIniSection{line.mid(1, line.size() - 2).trimmed(), {}});
            continue;
        }
        const qsizetype eq = line.indexOf(u'=');
        // Drops lines without "=", lines with an empty key, and values that come before the first
        // section, which have nowhere to go.
        if (eq <= 0 || sections.empty())
            continue;
        // Only the first "=" separates, so "Path=a=b" gives the key "Path" and the value "a=b".
        sections.back().Values.emplace_back(line.left(eq).trimmed(), line.mid(eq + 1).trimmed());
    }
    return sections;
}

// A path from profiles.ini as a folder ending in "/". Relative paths written on other systems
// may use "\".
QString ProfilePath(const QString &root, QString path, bool relative)
{
    // The root must already end in "/": "/h/.thunderbird/" and "Profiles\x1" give
    // "/h/.thunderbird/Profiles/x1/". An absolute path only gets its closing "/".
    if (relative) {
        path.replace(u'\\', u'/');
        while (path.startsWith(u'/'))
            path.remove(0, 1);
        path.prepend(root);
    }
    if (!path.endsWith(u'/'))
        path += u'/';
    return path;
}

int IndexOfName(const QStringList &names, const QString &name)
{
    for (qsizetype i = 0; i < names.size(); ++i) {
        if (names[i].compare(name, Qt::CaseInsensitive) == 0)
            return int(i);
    }
    return -1;
}

bool EndsInSbd(const QString &name)
{
    return name.endsWith(u".sbd"_s, Qt::CaseInsensitive);
}

// Holds references to its caller's arguments, so it must not outlive the call that made it.
struct TWalk
{
    TLumFoldersTree &Tree;
    const QString &ProfileFolder;
    const std::function<void(const QString &)> &OnEntry;

    // FolderNameHD is the directory with the sub-folders and FolderFile the mailbox file; either
    // may be empty. upFile is true when the two lie side by side, as "Inbox" and "Inbox.sbd" do;
    // the Thunderbird target uses it to tell a mailbox file from a folder kept as a directory.
    TLumFolderNode *AddFolder(TLumFolderNode *parent, const QString &name, const QString &directory,
                              const QString &file, bool upFile)
    {
        TLumFolderNode *node = Tree.AddChild(parent);
        TLumFolderInfo &info = node->Info();
        info.SetFolderName(name);
        info.FolderNameHD = directory;
        info.FolderFile = file;
        info.FolderUpFile = upFile;
        info.MsgStoreEntryIdW = ProfileFolder;
        return node;
    }

    // Sorts the entries of dir into directories and summaries, then pairs them by name. Each
    // directory is taken out of dirs once it is used, so what the first loop leaves over is
    // exactly what the second has to handle. Nodes are added before the descent, so a folder at
    // the level limit still appears, without its children.
    void Walk(TLumFolderNode *parent, QString dir, int level)
    {
        // Real stores are shallow; a bound keeps a looping or hostile tree finite.
        if (level > kMaxFolderLevel)
            return;
        if (!dir.endsWith(u'/'))
            dir += u'/';
        const QFileInfoList entries
            = QDir(dir).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                      QDir::Name | QDir::IgnoreCase);
        QStringList dirs;
        QStringList summaries;
        bool profile = false;
        for (const QFileInfo &entry : entries) {
            const QString name = entry.fileName();
            if (OnEntry)
                OnEntry(dir + name);
            // The tree's paths separate names by "\": a name holding one could not be found again.
            if (name.contains(u'\\'))
                continue;
            if (entry.isDir()) {
                // Linked directories are not followed: a link back up would never end.
                if (!entry.isSymLink() && !name.contains(u"smart mailboxes"_s))
                    dirs.append(name);
            } else if (name.endsWith(u".msf"_s, Qt::CaseInsensitive)) {
                // "Inbox.msf" stands for the folder "Inbox"; a file named just ".msf" would leave
                // no name.
                if (name.size() > 4)
                    summaries.append(name.chopped(4));
            } else if (name == u"key3.db"_s || name == u"key4.db"_s) {
                // key4.db is the key database of current versions, key3.db that of older ones.
                profile = true;
            }
        }

        // Inside a profile only the two mail directories are entered; its other directories and
        // files make no folders.
        if (profile) {
            for (const QString &d : std::as_const(dirs)) {
                if (d == u"Mail"_s || d == u"ImapMail"_s)
                    Walk(AddFolder(parent, d, d, QString(), false), dir + d, level + 1);
            }
            return;
        }

        for (const QString &s : std::as_const(summaries)) {
            QString sub;
            bool upFile = false;
            if (const int i = IndexOfName(dirs, s); i >= 0) {
                // Takes the name as the disk spells it, which may differ in case from the
                // summary's; the descent needs the real spelling.
                sub = dirs.takeAt(i);
                // Looked up after takeAt, which shifted the positions. The ".sbd" twin is dropped
                // so that the second loop does not add the folder again.
                if (const int j = IndexOfName(dirs, s + u".sbd"_s); j >= 0)
                    dirs.removeAt(j);
            } else if (const int j = IndexOfName(dirs, s + u".sbd"_s); j >= 0) {
                sub = dirs.takeAt(j);
                upFile = true;
            }
            // A summary with neither sub-folders nor a mailbox file is a leftover and makes no
            // folder.
            if (sub.isEmpty() && !QFileInfo::exists(dir + s))
                continue;
            TLumFolderNode *node = AddFolder(parent, s, sub, s, upFile);
            if (!sub.isEmpty())
                Walk(node, dir + sub, level + 1);
        }

        // Directories without a summary: folders that hold only sub-folders.
        while (!dirs.isEmpty()) {
            const QString e = dirs.takeFirst();
            if (!EndsInSbd(e)) {
                // With both "Work" and "Work.sbd" present, only "Work" becomes a folder and is
                // walked; the branch further down gives the same result if "Work.sbd" comes first.
                if (const int j = IndexOfName(dirs, e + u".sbd"_s); j >= 0)
                    dirs.removeAt(j);
                Walk(AddFolder(parent, e, e, QString(), false), dir + e, level + 1);
                continue;
            }
            const QString base = e.chopped(4);
            if (const int i = IndexOfName(dirs, base); i >= 0) {
                const QString plain = dirs.takeAt(i);
                Walk(AddFolder(parent, plain, plain, QString(), false), dir + plain, level + 1);
            } else {
                // "Work.sbd" alone becomes a folder shown as "Work", with "Work.sbd" as its
                // directory and no mailbox file.
                Walk(AddFolder(parent, base, e, QString(), false), dir + e, level + 1);
            }
        }
    }
};

} // namespace

QString GetDefaultStorageRoot()
{
    const QString home = LumPlatform::HomeFolder();
    // An empty home must stay empty, or the result would be "/.thunderbird" at the file system's
    // root.
    return home.isEmpty() ? QString() : home + u"/.thunderbird"_s;
}

bool IsThunderbirdInstalled()
{
    const QString root = GetDefaultStorageRoot();
    return !root.isEmpty() && QFileInfo(root).isDir();
}

// Tries, in this order: an install's default that exists as a directory, the first profile flagged
// Default, the section "Profile0", the first profile listed. The result ends in "/" or is empty.
QString GetProfileStorageRootFolder(const QString &Root)
{
    if (Root.trimmed().isEmpty())
        return QString();
    QString root = Root;
    if (!root.endsWith(u'/'))
        root += u'/';
    // Without profiles.ini the folder is taken to be a profile itself, so a user may choose either
    // kind.
    if (!QFileInfo::exists(root + u"profiles.ini"_s))
        return root;

    const std::vector<TIniSection> sections = ReadIni(root + u"profiles.ini"_s);
    // Points into sections, which must not change while these pointers are in use.
    std::vector<const TIniSection *> profiles;
    for (const TIniSection &s : sections) {
        if (s.Name.startsWith(u"Profile"_s))
            profiles.push_back(&s);
    }

    // An install's default names a profile by its Path value; that profile says whether the
    // path is relative.
    for (const TIniSection &s : sections) {
        if (!s.Name.startsWith(u"Install"_s))
            continue;
        const QString path = s.Value(u"Default"_s);
        if (path.isEmpty())
            continue;
        // A guess from the path's form, kept only when no profile lists exactly this Path.
        bool relative = QDir::isRelativePath(path);
        for (const TIniSection *p : profiles) {
            if (p->Value(u"Path"_s) == path) {
                relative = p->Bool(u"IsRelative"_s);
                break;
            }
        }
        const QString folder = ProfilePath(root, path, relative);
        // A default whose folder is gone is passed over, and the search goes on with the next
        // install and then the profiles.
        if (QFileInfo(folder).isDir())
            return folder;
    }

    for (const TIniSection *p : profiles) {
        if (p->Bool(u"Default"_s) && !p->Value(u"Path"_s).isEmpty())
            return ProfilePath(root, p->Value(u"Path"_s), p->Bool(u"IsRelative"_s));
    }
    const TIniSection *chosen = nullptr;
    for (const TIniSection *p : profiles) {
        if (p->Name == u"Profile0"_s) {
            chosen = p;
            break;
        }
    }
    if (!chosen && !profiles.empty())
        chosen = profiles.front();
    // With an empty Path, ProfilePath would return the root itself, or "/" for one not marked
    // relative.
    if (!chosen || chosen->Value(u"Path"_s).isEmpty())
        return QString();
    return ProfilePath(root, chosen->Value(u"Path"_s), chosen->Bool(u"IsRelative"_s));
}

void WalkThunderbirdFolders(TLumFoldersTree &Tree, TLumFolderNode *Parent, const QString &Dir,
                            const QString &ProfileFolder, const std::function<void(const QString &)> &OnEntry)
{
    TWalk walk{Tree, ProfileFolder, OnEntry};
    walk.Walk(Parent, Dir, 0);
}

// Empty parts are skipped, so a leading or doubled "\" does no harm. Name is added as one part and
// not split; with no parts at all ProfileFolder comes back unchanged.
QString ThunderbirdFilePath(const QString &ProfileFolder, const QString &TreePath, const QString &Name)
{
    QStringList parts = TreePath.split(u'\\', Qt::SkipEmptyParts);
    if (!Name.isEmpty())
        parts.append(Name);
    QString path = ProfileFolder;
    if (!parts.isEmpty() && !path.isEmpty() && !path.endsWith(u'/'))
        path += u'/';
    return path + parts.join(u'/');
}

// Each part must be a plain name: "Mail\Inbox" passes, while "Mail\..\x" and "a/b" do not. An
// empty path passes. A "\" counts as a separator here, so a caller checking a single file name has
// to look for it separately.
bool IsPlainTreePath(const QString &TreePath)
{
    const QStringList parts = TreePath.split(u'\\', Qt::SkipEmptyParts);
    for (const QString &part : parts) {
        if (part == u"."_s || part == u".."_s || part.contains(u'/'))
            return false;
    }
    return true;
}

} // namespace Lum
