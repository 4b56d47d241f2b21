/*
 * Packs files into ZIP or 7-Zip archives and unpacks them, choosing between libarchive and the 7zz
 * tool by format and password. Packing gathers names relative to a base folder, drops the archive
 * itself from them, writes a temporary archive and moves it into place. Unpacking goes through a
 * private stage folder that is verified before its contents are moved to the target. The size and
 * entry limits are shared by the process and read once at the start of each unpacking. Errors of
 * type ELumError stop at the public functions, which turn them into a result, a false or an early
 * return.
 */
#include "uLumCompression.h"

#include "uLumCompression_p.h"
#include "uLumErrors.h"
#include "uLumParameters.h"
#include "uLumSubsFileNames.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <atomic>

using namespace Qt::StringLiterals;

namespace Lum {

using namespace ArchiveDetail;

namespace {

// Each limit is atomic by itself, not the pair: a reader running alongside SetExtractLimits may
// get one new value and one old.
std::atomic<qint64> maxTotalBytes{TExtractLimits().MaxTotalBytes};
std::atomic<qint64> maxEntries{TExtractLimits().MaxEntries};

enum class TReaderKind
{
    LibarchiveZip,
    Libarchive7z,
    SevenZipTool
};

// Goes by the last extension of the file name, not by the contents: "mail.7Z" counts, while
// "mail.7z.001" and a name without a dot do not.
bool IsSevenZipName(const QString &path)
{
    const QString name = QFileInfo(path).fileName();
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot >= 0 && name.mid(dot).compare(u".7z"_s, Qt::CaseInsensitive) == 0;
}

// libarchive cannot open encrypted 7-Zip archives, so a password sends them to 7zz.
TReaderKind ReaderFor(const QString &archiveFile, const QString &password)
{
    // Any name that does not end in .7z is read as ZIP, with or without a password.
    if (!IsSevenZipName(archiveFile))
        return TReaderKind::LibarchiveZip;
    return password.isEmpty() ? TReaderKind::Libarchive7z : TReaderKind::SevenZipTool;
}

// The libarchive readers fill `entries` as they go, so after an exception it may hold the entries
// read so far. The 7zz branch assigns the list only on success and takes no limits.
void ListEntries(TReaderKind kind, const QString &archiveFile, const QString &password,
                 const TExtractLimits &limits, QList<TArchiveEntry> &entries)
{
    switch (kind) {
    case TReaderKind::LibarchiveZip:
        ListWithLibarchive(TArchiveFormat::Zip, archiveFile, password.toUtf8(), limits, entries);
        break;
    case TReaderKind::Libarchive7z:
        // No password is passed on, since ReaderFor picks this reader only when there is none.
        ListWithLibarchive(TArchiveFormat::SevenZip, archiveFile, QByteArray(), limits, entries);
        break;
    case TReaderKind::SevenZipTool:
        entries = ListWithSevenZip(archiveFile, password);
        break;
    }
}

// Unpacks into the private `stage` and checks the result before anything is moved out of it.
void UnpackToStage(TReaderKind kind, const QString &archiveFile, const QString &password,
                   const QString &stage, const TExtractLimits &limits, bool dropFolders = false)
{
    switch (kind) {
    case TReaderKind::LibarchiveZip:
        ExtractWithLibarchive(TArchiveFormat::Zip, archiveFile, password.toUtf8(), stage, limits,
                              dropFolders);
        break;
    case TReaderKind::Libarchive7z:
        ExtractWithLibarchive(TArchiveFormat::SevenZip, archiveFile, QByteArray(), stage, limits,
                              dropFolders);
        break;
    case TReaderKind::SevenZipTool:
        ExtractWithSevenZip(archiveFile, password, stage, limits, dropFolders);
        break;
    }
    // Runs after whichever reader was used, and throwing here keeps the callers from moving
    // anything out of the stage.
    VerifyStage(stage, limits);
}

void MakeFolder(const QString &folder)
{
    // mkpath also succeeds when the folder already exists, so this may be called before each
    // unpacking.
    if (!QDir().mkpath(folder))
        throw EFileError(u"Cannot create the folder \"%1\"."_s.arg(folder));
}

// Only "*" and "?" are wildcards: brackets, common in message file names, match themselves. An
// extension of ".*" also takes names without a dot, as "*.*" always meant every file.
QStringList MatchingNames(const QString &folder, const QString &mask)
{
    // Each bracket or backslash is wrapped in a set of its own: "a[1]*.msg" becomes
    // "a[[]1[]]*.msg", which matches "a[1]x.msg" and not "a1x.msg".
    QString glob;
    for (const QChar c : mask) {
        if (c == u'[' || c == u']' || c == u'\\')
            glob += u'[' + c + u']';
        else
            glob += c;
    }
    // An empty mask takes every file. For "report.*" the list gets "report" as a second pattern,
    // and "*.*" gets "*".
    QStringList globs{glob.isEmpty() ? u"*"_s : glob};
    if (glob.endsWith(u".*"_s))
        globs.append(glob.chopped(2));
    // Qt matches these patterns without regard to case, so "*.msg" also takes "A.MSG". Sorting by
    // name keeps the order of the archive's entries stable.
    return QDir(folder).entryList(globs, QDir::Files | QDir::Hidden, QDir::Name);
}

// Collects paths relative to `base`, which become the entry names: file "m.eml" in "a/b" gives
// "a/b/m.eml". The mask limits files only, so subfolders are searched whatever they are called,
// and a folder without matching files leaves no trace.
void CollectFolder(const QString &base, const QString &relative, const QString &mask, bool recurse,
                   QStringList &names)
{
    const QString folder = relative.isEmpty() ? base : base + u'/' + relative;
    for (const QString &name : MatchingNames(folder, mask))
        names.append(relative.isEmpty() ? name : relative + u'/' + name);
    if (!recurse)
        return;
    // Linked folders are not followed: a link back up would never end.
    const QStringList folders = QDir(folder).entryList(
        QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Name);
    for (const QString &sub : folders)
        CollectFolder(base, relative.isEmpty() ? sub : relative + u'/' + sub, mask, recurse, names);
}

// The archive being replaced may match the pattern itself.
void DropArchive(const QString &base, QStringList &names, const QString &archiveFile)
{
    // The canonical path is empty while the archive does not exist yet, and then there is nothing
    // to drop. Comparing canonical paths also catches the archive when it is reached through a
    // link or another spelling.
    const QString archive = QFileInfo(archiveFile).canonicalFilePath();
    if (archive.isEmpty())
        return;
    names.removeIf(
        [&](const QString &name) { return QFileInfo(base + u'/' + name).canonicalFilePath() == archive; });
}

// Writes the archive under a temporary name in a private folder beside it, then moves it into place.
void Pack(const TLumCompressionOptions &options, const QString &base, const QStringList &names,
          const QString &archiveFile, const QString &pattern)
{
    // Tested after the archive was dropped, so a pattern that matches nothing but the old archive
    // is an error too, and that archive stays as it was.
    if (names.isEmpty())
        throw ELumError(u"No file matches \"%1\"."_s.arg(pattern));
    const QFileInfo target(archiveFile);
    const TPrivateFolder work(target.absolutePath());
    // Values outside 0 to 9 are brought to the nearest end: -1 becomes 0 and 12 becomes 9.
    const int level = std::clamp(options.CompressionLevel, 0, 9);
    const QString &password = options.Password;
    if (options.CompressionMethod == TCompressionMethod::cmZip) {
        const QString temp = work.Path() + u"/archive.zip"_s;
        TZipCipher cipher = TZipCipher::None;
        // Any encryption setting other than semAes256 gives ZipCrypto. The setting is read for ZIP
        // only; the 7-Zip branch passes on just the password.
        if (!password.isEmpty())
            cipher = options.SevenZipEncryptionMethod == TSevenZipEncryptionMethod::semAes256
                ? TZipCipher::Aes256
                : TZipCipher::ZipCrypto;
        WriteWithLibarchive(TArchiveFormat::Zip, base, names, temp, level, cipher, password.toUtf8());
        // The old archive is replaced only once the new one is complete, so a failure while
        // writing leaves it untouched.
        MoveFileReplacing(temp, target.absoluteFilePath());
        return;
    }
    // 7zz adds ".7z" to a name without an extension.
    const QString temp = work.Path() + u"/archive.7z"_s;
    if (password.isEmpty())
        WriteWithLibarchive(TArchiveFormat::SevenZip, base, names, temp, level, TZipCipher::None,
                            QByteArray());
    else
        WriteWithSevenZip(base, names, temp, level, password);
    MoveFileReplacing(temp, target.absoluteFilePath());
}

bool IsArchiveMethod(TCompressionMethod method)
{
    return method == TCompressionMethod::cmZip || method == TCompressionMethod::cmSevenZip;
}

void SetError(TSaveResult &result, const QString &message)
{
    result.Status = TSaveStatus::ssError;
    result.ErrorMessage = message;
}

} // namespace

TExtractLimits ExtractLimits()
{
    TExtractLimits limits;
    limits.MaxTotalBytes = maxTotalBytes.load();
    limits.MaxEntries = maxEntries.load();
    return limits;
}

void SetExtractLimits(const TExtractLimits &limits)
{
    maxTotalBytes.store(limits.MaxTotalBytes);
    maxEntries.store(limits.MaxEntries);
}

void CompressFile(const TLumCompressionOptions &options, const QString &files, const QString &archiveFile,
                  TSaveResult &result)
{
    // For other methods `result` keeps what the caller had in it. A successful packing does not
    // touch it either; only an error is recorded, unlike CompressFolder, which resets it and
    // reports ssSaved.
    if (!IsArchiveMethod(options.CompressionMethod))
        return;
    try {
        const qsizetype slash = files.lastIndexOf(u'/');
        // Splits at the last slash: "/out/a.msg" gives "/out" and "a.msg", "/a.msg" gives "/" and
        // "a.msg", and a bare "a.msg" is looked up in ".". Wildcards are therefore expanded in the
        // last part only.
        const QString base = slash < 0 ? u"."_s : (slash == 0 ? u"/"_s : files.left(slash));
        const QString mask = files.mid(slash + 1);
        QStringList names;
        if (mask.contains(u'*') || mask.contains(u'?'))
            names = MatchingNames(base, mask);
        else if (QFileInfo(files).isFile())
            names.append(mask);
        DropArchive(base, names, archiveFile);
        Pack(options, base, names, archiveFile, files);
    } catch (const ELumError &e) {
        SetError(result, e.Message());
    }
}

void CompressFolder(const TLumCompressionOptions &options, const QString &folder, const QString &mask,
                    const QString &archiveFile, TSaveResult &result, bool recurse)
{
    result = TSaveResult();
    if (!IsArchiveMethod(options.CompressionMethod))
        return;
    try {
        QString base = folder;
        // "/out//" becomes "/out", while "/" alone is kept, so joined paths and the error text do
        // not double the slash.
        while (base.size() > 1 && base.endsWith(u'/'))
            base.chop(1);
        QStringList names;
        CollectFolder(base, QString(), mask, recurse, names);
        DropArchive(base, names, archiveFile);
        Pack(options, base, names, archiveFile, base + u'/' + mask);
        result.Status = TSaveStatus::ssSaved;
    } catch (const ELumError &e) {
        SetError(result, e.Message());
    }
}

bool DeCompressFile(const QString &archiveFile, const QString &targetFolder, TSaveResult &result,
                    const QString &password)
{
    try {
        const TExtractLimits limits = ExtractLimits();
        // The stage is created inside the target folder, so that folder has to exist first.
        MakeFolder(targetFolder);
        const TPrivateFolder stage(targetFolder);
        UnpackToStage(ReaderFor(archiveFile, password), archiveFile, password, stage.Path(), limits);
        // Reached only when the whole archive was unpacked and verified; an earlier failure moves
        // none of its files into the target.
        MoveStageInto(stage.Path(), targetFolder);
        return true;
    } catch (const ELumError &e) {
        SetError(result, e.Message());
        return false;
    }
}

// Unpacks an archive that holds exactly one file of an accepted format. False covers both an
// archive that does not qualify and an error, whose text is dropped; `outFile` changes only on
// success.
bool DeCompressFileToTemp(const QString &archiveFile, const QString &tempFolder, QString &outFile,
                          const TFileFormats &formats, const QString &password)
{
    try {
        const TExtractLimits limits = ExtractLimits();
        const TReaderKind kind = ReaderFor(archiveFile, password);
        QList<TArchiveEntry> entries;
        ListEntries(kind, archiveFile, password, limits, entries);
        // Folder entries count as well: an archive with "docs/" and "docs/a.msg" lists two entries
        // and is refused.
        if (entries.size() != 1 || entries.first().IsFolder || entries.first().IsLink)
            return false;
        // Only the file name counts: the entry's folders, or a "..", must not place it elsewhere.
        const QString name = EntryFileName(entries.first().Name);
        if (!formats.Contains(FilenameToSingleFileFormat(name)))
            return false;
        const QString dest = JoinPathInsideFolder(tempFolder, name);
        if (dest.isEmpty())
            return false;
        MakeFolder(tempFolder);
        const TPrivateFolder stage(tempFolder);
        // The last argument drops the entry's folders, so the file is looked for directly under
        // the stage by its bare name.
        UnpackToStage(kind, archiveFile, password, stage.Path(), limits, true);
        const QString staged = JoinPathInsideFolder(stage.Path(), name);
        const QFileInfo info(staged);
        // isFile follows links and would accept one that points to a file, so the link test is
        // needed beside it.
        if (staged.isEmpty() || info.isSymLink() || !info.isFile())
            return false;
        MoveFileReplacing(staged, dest);
        outFile = dest;
        return true;
    } catch (const ELumError &) {
        return false;
    }
}

// Appends the expected paths to `list` before unpacking, folders included, so the list can name
// files that an unpacking error kept from appearing. No password is used.
void DeCompressZipToFolder(const QString &archiveFile, const QString &folder, QStringList &list)
{
    const TExtractLimits limits = ExtractLimits();
    QList<TArchiveEntry> entries;
    bool listed = true;
    try {
        ListWithLibarchive(TArchiveFormat::Zip, archiveFile, QByteArray(), limits, entries);
    } catch (const ELumError &) {
        listed = false;
    }
    // Also walks the entries gathered before a listing error, so the caller still learns their
    // paths although nothing is unpacked then.
    for (const TArchiveEntry &entry : std::as_const(entries)) {
        const QString path = JoinPathInsideFolder(folder, entry.Name);
        if (path.isEmpty() && entry.IsFolder && NamesFolderItself(entry.Name))
            continue;
        // One entry that does not resolve inside `folder` ends the whole call before anything is
        // unpacked; paths appended for earlier entries stay in `list`.
        if (path.isEmpty())
            return;
        list.append(path);
    }
    if (!listed)
        return;
    try {
        MakeFolder(folder);
        const TPrivateFolder stage(folder);
        UnpackToStage(TReaderKind::LibarchiveZip, archiveFile, QString(), stage.Path(), limits);
        MoveStageInto(stage.Path(), folder);
    } catch (const ELumError &) {
        // The caller goes on with the files that are there.
    }
}

} // namespace Lum
