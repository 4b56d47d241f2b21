/*
 * Checks a stage folder filled by an unpacking routine and moves its contents into the target, and
 * supplies the budget, the private work folder and the name helpers used on the way. The stage is
 * first walked on the real file system, where links are resolved and sizes counted again. The move
 * then plans all its renames before making the first, and undoes them if one fails. VerifyStage
 * must therefore come before MoveStageInto, which does not look at where links lead.
 */
#include "uLumCompression_p.h"
#include "uLumErrors.h"
#include "uLumSubsFileNames.h"
#include "uLumSubsFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sys/stat.h>
#include <vector>

using namespace Qt::StringLiterals;

namespace Lum::ArchiveDetail {

namespace {

QString ErrnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// The added slash keeps a sibling out: "/t/s2" starts with "/t/s" but is not under it.
bool IsUnder(const QString &realRoot, const QString &realPath)
{
    return realPath == realRoot || realPath.startsWith(realRoot + u'/');
}

// Hidden and System are needed for completeness: without them dot files, dangling links and
// special files would be skipped and so go unchecked.
QStringList FolderItems(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

// Walks depth first with lstat, so links are judged but never followed and cannot lead the walk
// out or round in a circle. `relative` is the path below the stage, used in messages.
void VerifyFolder(const QString &realStage, const QString &folder, const QString &relative,
                  TUnpackBudget &budget)
{
    for (const QString &name : FolderItems(folder)) {
        const QString path = folder + u'/' + name;
        const QString shown = relative.isEmpty() ? name : relative + u'/' + name;
        // Counts what is on disk, including folders the archive did not list: a lone entry
        // "a/b/c.txt" counts as three here.
        budget.AddEntry();
        struct stat st = {};
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
            throw EFileError(u"Cannot check \"%1\": %2"_s.arg(ShownName(shown), ErrnoText(errno)));
        if (S_ISLNK(st.st_mode)) {
            // The real target, through every link on the way; a dangling link has none.
            const QString target = QFileInfo(path).canonicalFilePath();
            if (target.isEmpty() || !IsUnder(realStage, target))
                throw ELumError(
                    u"The archive entry \"%1\" is a link that points outside its folder; the archive is refused."_s
                        .arg(ShownName(shown)));
        } else if (S_ISDIR(st.st_mode)) {
            VerifyFolder(realStage, path, shown, budget);
        } else if (S_ISREG(st.st_mode)) {
            budget.AddBytes(st.st_size);
        } else {
            throw ELumError(
                u"The archive entry \"%1\" is not a file, a folder or a link."_s.arg(ShownName(shown)));
        }
    }
}

// One rename of the unpacking: a staged item and where it goes in the target.
struct TPlannedMove
{
    QString Source;
    QString Dest;
    bool Replaces = false; // a file or link of that name is there and is replaced
};

// Walks the stage and decides every rename before any is made, so that an item in the way refuses
// the archive while the target is still untouched.
void PlanFolder(const QString &from, const QString &target, const QString &relative,
                QList<TPlannedMove> &plan)
{
    for (const QString &name : FolderItems(from)) {
        const QString source = from + u'/' + name;
        const QString rel = relative.isEmpty() ? name : relative + u'/' + name;
        // Checked against the target anew, because the target may hold links of its own that the
        // stage does not have.
        const QString dest = JoinPathInsideFolder(target, rel);
        if (dest.isEmpty())
            ThrowUnsafeEntry(rel);
        struct stat src = {};
        struct stat dst = {};
        if (::lstat(QFile::encodeName(source).constData(), &src) != 0)
            throw EFileError(u"Cannot move \"%1\": %2"_s.arg(ShownName(rel), ErrnoText(errno)));
        const QByteArray destName = QFile::encodeName(dest);
        // lstat also finds a dangling link, which counts as existing and is replaced like a file.
        const bool destExists = ::lstat(destName.constData(), &dst) == 0;
        // Whether the destination is a folder, through a link that JoinPathInsideFolder kept inside.
        const bool destIsFolder
            = destExists && ::stat(destName.constData(), &dst) == 0 && S_ISDIR(dst.st_mode);
        if (S_ISDIR(src.st_mode)) {
            // Both sides are folders, so their contents are merged. If the target has no "a", the
            // whole staged "a" moves in one rename; if it has one, "a/x.txt" gets a move of its
            // own.
            if (destIsFolder) {
                PlanFolder(source, target, rel, plan);
                continue;
            }
            if (destExists)
                throw EFileError(u"Cannot unpack the folder \"%1\": a file of that name is in the way."_s.arg(
                    ShownName(rel)));
        } else if (destIsFolder) {
            throw EFileError(
                u"Cannot unpack the file \"%1\": a folder of that name is in the way."_s.arg(ShownName(rel)));
        }
        // Folders in the way were dealt with above, so `destExists` now means a file or a link
        // that will be replaced.
        plan.append({source, dest, destExists});
    }
}

} // namespace

// mkdtemp fills in the X's inside the buffer and creates the folder for the current user alone. An
// empty parent means the current folder.
TPrivateFolder::TPrivateFolder(const QString &parent)
{
    const QString base = parent.isEmpty() ? u"."_s : parent;
    QByteArray pattern = QFile::encodeName(base + u'/' + WorkFilePrefix() + u"arc-XXXXXX"_s);
    if (!::mkdtemp(pattern.data()))
        throw EFileError(u"Cannot create a work folder in \"%1\": %2"_s.arg(base, ErrnoText(errno)));
    m_path = QFile::decodeName(pattern);
}

// Everything still inside goes too, so whatever must survive has to be moved out first.
TPrivateFolder::~TPrivateFolder()
{
    DeleteFolderAndContents(m_path, true);
}

// Counts first, then compares: with a limit of 100000, entry 100000 passes and entry 100001
// throws.
void TUnpackBudget::AddEntry()
{
    if (++m_entries > m_limits.MaxEntries)
        throw ELumError(
            u"The archive holds more than %1 entries, the limit for unpacking."_s.arg(m_limits.MaxEntries));
}

// Subtracts instead of adding, so that a huge `bytes` cannot overflow the sum. With a limit of 100
// and 60 used, 40 passes and 41 throws.
void TUnpackBudget::Expect(qint64 bytes) const
{
    if (bytes > m_limits.MaxTotalBytes - m_bytes)
        throw ELumError(u"The archive unpacks to more than %1 bytes, the limit for unpacking."_s.arg(
            m_limits.MaxTotalBytes));
}

void TUnpackBudget::AddBytes(qint64 bytes)
{
    Expect(bytes);
    m_bytes += bytes;
}

// For messages only: control characters become "?", so an entry name cannot break up the text it
// is shown in.
QString ShownName(const QString &name)
{
    QString shown = name;
    for (QChar &c : shown) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            c = u'?';
    }
    return shown;
}

void ThrowUnsafeEntry(const QString &name)
{
    throw ELumError(
        u"The archive entry \"%1\" would be written outside its folder; the archive is refused."_s.arg(
            ShownName(name)));
}

// Follows the components by depth: "", "./" and "a/.." end at 0 and give true, "a" ends at 1 and
// gives false. "../a" is false at once, as it climbs above the top even if it were to come back.
bool NamesFolderItself(const QString &name)
{
    if (name.startsWith(u'/'))
        return false;
    int depth = 0;
    for (const QString &component : name.split(u'/')) {
        if (component.isEmpty() || component == u"."_s)
            continue;
        if (component == u".."_s) {
            if (depth == 0)
                return false;
            --depth;
            continue;
        }
        ++depth;
    }
    return depth == 0;
}

// "a/b/" gives "b" and "/" gives an empty string. ".." comes back unchanged, so the result still
// has to be checked before it is used as a path.
QString EntryFileName(const QString &name)
{
    QString trimmed = name;
    while (trimmed.endsWith(u'/'))
        trimmed.chop(1);
    return trimmed.mid(trimmed.lastIndexOf(u'/') + 1);
}

// Needs the complete stage, since a link to an entry not yet unpacked would count as dangling and
// be refused. It starts a budget of its own, so the limits apply to the finished tree.
void VerifyStage(const QString &stage, const TExtractLimits &limits)
{
    // Link targets are compared in resolved form, so the stage's own path must be resolved too.
    const QString realStage = QFileInfo(stage).canonicalFilePath();
    if (realStage.isEmpty())
        throw EFileError(u"The work folder \"%1\" is gone."_s.arg(stage));
    TUnpackBudget budget(limits);
    VerifyFolder(realStage, stage, QString(), budget);
}

// Moves by rename, so stage and target must be on the same file system. `replaced` is declared
// outside the try block so that the handler can take the old files back before its destructor
// deletes them; on success that deletion clears them away.
void MoveStageInto(const QString &stage, const QString &target)
{
    QList<TPlannedMove> plan;
    PlanFolder(stage, target, QString(), plan);
    if (plan.isEmpty())
        return;

    // Replaced files wait here until every rename has worked, so that a failure can put them back.
    std::optional<TPrivateFolder> replaced;
    struct TDone
    {
        const TPlannedMove *Move;
        QString Backup;
        bool Moved = false;
    };
    std::vector<TDone> done;
    // With the room reserved, recording a step cannot reallocate in the middle of the moves.
    done.reserve(plan.size());
    try {
        for (const TPlannedMove &move : std::as_const(plan)) {
            // Recorded before anything is renamed, so that the handler also sees the step that
            // fails.
            TDone &step = done.emplace_back(TDone{&move, QString()});
            if (move.Replaces) {
                if (!replaced)
                    replaced.emplace(target);
                // Numbered by step, so equal file names from different folders do not collide: if
                // just the third move replaces a file, its backup is named "3".
                step.Backup = replaced->Path() + u'/' + QString::number(done.size());
                MoveFileReplacing(move.Dest, step.Backup);
            }
            MoveFileReplacing(move.Source, move.Dest);
            step.Moved = true;
        }
    } catch (...) {
        // Newest first: a file goes back to the stage before the one it replaced returns.
        for (auto it = done.rbegin(); it != done.rend(); ++it) {
            const QByteArray dest = QFile::encodeName(it->Move->Dest);
            if (it->Moved)
                ::rename(dest.constData(), QFile::encodeName(it->Move->Source).constData());
            // If setting the old file aside was what failed, no backup exists; this rename then
            // fails too and leaves the old file where it was.
            if (!it->Backup.isEmpty())
                ::rename(QFile::encodeName(it->Backup).constData(), dest.constData());
        }
        throw;
    }
}

// rename() swaps an existing file in one step and acts on a link itself, not on its target. It
// fails across file systems, as nothing is copied here.
void MoveFileReplacing(const QString &from, const QString &to)
{
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
        throw EFileError(u"Cannot move \"%1\" into place: %2"_s.arg(to, ErrnoText(errno)));
}

} // namespace Lum::ArchiveDetail
