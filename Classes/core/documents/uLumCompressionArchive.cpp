/*
 * Packs plain files into ZIP or 7-Zip archives through libarchive, and lists or unpacks such
 * archives. Reading is a forward walk: a reader is opened for one format, then each header is
 * fetched and its entry dealt with before the next header is asked for. Unpacking checks every
 * name against the stage folder before writing, and charges entries and bytes to a budget made for
 * that call. Failures leave as exceptions, and what was already written stays on disk, so the
 * caller must discard a half-filled stage or a half-written archive.
 */
#include "uLumCompression_p.h"
#include "uLumErrors.h"
#include "uLumSubsFileNames.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace Lum::ArchiveDetail {

namespace {

// One read or write step, so memory use does not grow with the size of a file.
constexpr qint64 kChunk = 64 * 1024;

// The deleters let the smart pointers below release libarchive's handles on every way out, which
// matters because most steps here can throw.
struct TReadFree
{
    void operator()(archive *a) const { archive_read_free(a); }
};
struct TWriteFree
{
    void operator()(archive *a) const { archive_write_free(a); }
};
struct TEntryFree
{
    void operator()(archive_entry *e) const { archive_entry_free(e); }
};
using TReader = std::unique_ptr<archive, TReadFree>;
using TWriter = std::unique_ptr<archive, TWriteFree>;
using TEntry = std::unique_ptr<archive_entry, TEntryFree>;

QString ErrnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// The error text belongs to the handle, so it is copied into the exception before unwinding frees
// that handle. libarchive may have no text at all, hence the fallback.
[[noreturn]] void ThrowArchive(archive *a, const QString &what)
{
    const char *text = archive_error_string(a);
    throw ELumError(what + u": "_s + (text ? QString::fromUtf8(text) : u"unknown error"_s));
}

QString ArchiveName(const QString &path)
{
    return QFileInfo(path).fileName();
}

// Registers just the expected format, so a file of another kind is refused instead of being
// guessed at. The returned handle stands before the first header.
TReader OpenReader(TArchiveFormat format, const QString &path, const QByteArray &password)
{
    TReader a(archive_read_new());
    if (!a)
        throw ELumError(u"Out of memory"_s);
    if (format == TArchiveFormat::Zip)
        archive_read_support_format_zip(a.get());
    else
        archive_read_support_format_7zip(a.get());
    // An empty password means none is registered. Entries can still be listed then, but reading
    // the data of an encrypted one fails.
    if (!password.isEmpty())
        archive_read_add_passphrase(a.get(), password.constData());
    if (archive_read_open_filename(a.get(), QFile::encodeName(path).constData(), 64 * 1024) != ARCHIVE_OK)
        ThrowArchive(a.get(), u"Cannot open the archive \"%1\""_s.arg(ArchiveName(path)));
    return a;
}

// The next entry, or nullptr at the end. Warnings (such as a name in an unexpected character set)
// do not stop reading.
archive_entry *NextEntry(archive *a, const QString &path)
{
    // The entry belongs to the archive handle and is overwritten by the next header call; it must
    // not be kept or freed.
    archive_entry *entry = nullptr;
    const int rc = archive_read_next_header(a, &entry);
    if (rc == ARCHIVE_EOF)
        return nullptr;
    // libarchive's codes go down as things get worse: ARCHIVE_WARN is -20, ARCHIVE_FAILED -25,
    // ARCHIVE_FATAL -30. So -20 still yields an entry, while -25 and -30 throw.
    if (rc < ARCHIVE_WARN)
        ThrowArchive(a, u"Cannot read the archive \"%1\""_s.arg(ArchiveName(path)));
    return entry;
}

// Prefers the name converted to UTF-8 and falls back to the raw bytes when it cannot be converted.
// An entry without a name gives an empty string.
QString EntryName(archive_entry *entry)
{
    if (const char *utf8 = archive_entry_pathname_utf8(entry))
        return QString::fromUtf8(utf8);
    const char *raw = archive_entry_pathname(entry);
    return raw ? QFile::decodeName(raw) : QString();
}

// Works as EntryName does; an empty result is refused later by MakeLink.
QString LinkTarget(archive_entry *entry)
{
    if (const char *utf8 = archive_entry_symlink_utf8(entry))
        return QString::fromUtf8(utf8);
    const char *raw = archive_entry_symlink(entry);
    return raw ? QFile::decodeName(raw) : QString();
}

// Creates missing parents too and succeeds when the folder is already there, so a file may come
// before its folder in the archive.
void MakeFolder(const QString &path, const QString &name)
{
    if (!QDir().mkpath(path))
        throw EFileError(u"Cannot create the folder for \"%1\"."_s.arg(ShownName(name)));
}

QString ParentOf(const QString &path)
{
    return path.left(path.lastIndexOf(u'/'));
}

// Streams the data of the entry whose header was read last, so no other header may be fetched
// before it returns. The archive's permissions are not used: the file gets the default mode less
// the umask.
void WriteEntryData(archive *a, archive_entry *entry, const QString &dest, const QString &name,
                    TUnpackBudget &budget, const QString &archivePath)
{
    // The declared size is checked, not charged, to refuse an oversized entry before its file is
    // created. The loop below charges the real bytes, so a false declaration does not get past the
    // limit.
    if (archive_entry_size_is_set(entry))
        budget.Expect(archive_entry_size(entry));
    // O_NOFOLLOW: an earlier entry may have left a link under this name.
    const int fd = ::open(QFile::encodeName(dest).constData(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
        throw EFileError(u"Cannot create \"%1\": %2"_s.arg(ShownName(name), ErrnoText(errno)));
    // Closes the descriptor on the throwing paths as well.
    struct TCloser
    {
        int fd;
        ~TCloser() { ::close(fd); }
    } closer{fd};
    QByteArray buffer(kChunk, Qt::Uninitialized);
    for (;;) {
        const la_ssize_t n = archive_read_data(a, buffer.data(), static_cast<size_t>(buffer.size()));
        if (n == 0)
            break;
        if (n < 0)
            ThrowArchive(
                a, u"Cannot unpack \"%1\" from \"%2\""_s.arg(ShownName(name), ArchiveName(archivePath)));
        // Charged before writing, so the chunk that goes over the limit never reaches the disk.
        budget.AddBytes(n);
        const char *data = buffer.constData();
        // One write may take less than it was given: if 4096 of 65536 bytes are taken, the next
        // round offers the remaining 61440 from the moved pointer.
        qint64 left = n;
        while (left > 0) {
            const ssize_t w = ::write(fd, data, static_cast<size_t>(left));
            if (w < 0 && errno == EINTR)
                continue;
            if (w < 0)
                throw EFileError(u"Cannot write \"%1\": %2"_s.arg(ShownName(name), ErrnoText(errno)));
            data += w;
            left -= w;
        }
    }
    // Set after the last write, which would itself change the modification time. The access time
    // is left alone, and a failure here does not fail the unpacking.
    if (archive_entry_mtime_is_set(entry)) {
        const struct timespec times[2]
            = {{0, UTIME_OMIT}, {archive_entry_mtime(entry), archive_entry_mtime_nsec(entry)}};
        ::futimens(fd, times);
    }
}

// A link is made only when its target, taken from the link's own folder, stays inside the stage;
// VerifyStage checks the finished tree again through the real file system.
void MakeLink(const QString &stage, const QString &name, const QString &dest, const QString &target)
{
    // Relies on `dest` being `stage`, a slash and the rest. With stage "/t/s" and dest
    // "/t/s/a/b/l" this gives "a/b/l" and the link folder "a/b/", so a target "../x" is checked as
    // "a/b/../x". For a link at the top the folder is empty.
    const QString relative = dest.mid(stage.size() + 1);
    const QString linkFolder = relative.left(relative.lastIndexOf(u'/') + 1);
    if (target.isEmpty() || target.startsWith(u'/')
        || JoinPathInsideFolder(stage, linkFolder + target).isEmpty())
        throw ELumError(
            u"The archive entry \"%1\" is a link that points outside its folder; the archive is refused."_s
                .arg(ShownName(name)));
    ::unlink(QFile::encodeName(dest).constData());
    // symlink() does not replace an existing name, hence the unlink before it. That call's result
    // can be ignored: usually nothing was there, and a name that could not be removed makes this
    // call fail.
    if (::symlink(QFile::encodeName(target).constData(), QFile::encodeName(dest).constData()) != 0)
        throw EFileError(u"Cannot create the link \"%1\": %2"_s.arg(ShownName(name), ErrnoText(errno)));
}

void SetOption(archive *a, const char *module, const char *key, const char *value)
{
    // A refused option must stop us: an ignored "encryption" would write the files in clear.
    if (archive_write_set_format_option(a, module, key, value) != ARCHIVE_OK)
        ThrowArchive(a, u"Cannot set the archive option %1"_s.arg(QLatin1String(key)));
}

} // namespace

// Each name is a path below `base` and also becomes the entry's name. A throw can leave a partial
// file at `archivePath`.
void WriteWithLibarchive(TArchiveFormat format, const QString &base, const QStringList &names,
                         const QString &archivePath, int level, TZipCipher cipher, const QByteArray &password)
{
    TWriter a(archive_write_new());
    if (!a)
        throw ELumError(u"Out of memory"_s);
    const QByteArray levelText = QByteArray::number(level);
    if (format == TArchiveFormat::Zip) {
        archive_write_set_format_zip(a.get());
        SetOption(a.get(), "zip", "hdrcharset", "UTF-8");
        SetOption(a.get(), "zip", "compression", level == 0 ? "store" : "deflate");
        if (level > 0)
            SetOption(a.get(), "zip", "compression-level", levelText.constData());
        // The cipher and password are settled before the first header is written, as they apply to
        // the entries that follow.
        if (cipher != TZipCipher::None) {
            SetOption(a.get(), "zip", "encryption", cipher == TZipCipher::Aes256 ? "aes256" : "zipcrypt");
            if (archive_write_set_passphrase(a.get(), password.constData()) != ARCHIVE_OK)
                ThrowArchive(a.get(), u"Cannot set the archive password"_s);
        }
    } else {
        // libarchive writes 7-Zip archives without encryption only; callers send passwords to 7zz.
        LUM_ASSERT(cipher == TZipCipher::None);
        archive_write_set_format_7zip(a.get());
        SetOption(a.get(), "7zip", "compression", level == 0 ? "store" : "lzma2");
        if (level > 0)
            SetOption(a.get(), "7zip", "compression-level", levelText.constData());
    }
    if (archive_write_open_filename(a.get(), QFile::encodeName(archivePath).constData()) != ARCHIVE_OK)
        ThrowArchive(a.get(), u"Cannot create the archive"_s);

    QByteArray buffer;
    for (const QString &name : names) {
        const QString source = base + u'/' + name;
        QFile file(source);
        if (!file.open(QIODevice::ReadOnly))
            throw EFileError(u"Cannot open \"%1\": %2"_s.arg(source, file.errorString()));
        const QFileInfo info(file);
        TEntry entry(archive_entry_new());
        archive_entry_set_pathname_utf8(entry.get(), name.toUtf8().constData());
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        // A fixed mode, so the source file's own permissions do not enter the archive.
        archive_entry_set_perm(entry.get(), 0644);
        // The size goes into the header ahead of the data, so the file should not change while it
        // is being packed.
        archive_entry_set_size(entry.get(), file.size());
        const QDateTime modified = info.lastModified();
        archive_entry_set_mtime(entry.get(), static_cast<time_t>(modified.toSecsSinceEpoch()), 0);
        // Stricter than reading: even a warning stops the packing.
        if (archive_write_header(a.get(), entry.get()) != ARCHIVE_OK)
            ThrowArchive(a.get(), u"Cannot pack \"%1\""_s.arg(name));
        for (;;) {
            // An empty buffer means either the end of the file or a read error; the check after
            // the loop tells them apart.
            buffer = file.read(kChunk);
            if (buffer.isEmpty())
                break;
            // A count short of the buffer means that some data was not stored, so it is treated
            // like an error.
            if (archive_write_data(a.get(), buffer.constData(), static_cast<size_t>(buffer.size()))
                != buffer.size())
                ThrowArchive(a.get(), u"Cannot pack \"%1\""_s.arg(name));
        }
        if (file.error() != QFileDevice::NoError)
            throw EFileError(u"Cannot read \"%1\": %2"_s.arg(source, file.errorString()));
    }
    // Closing writes the archive's closing directory, so a full disk may show up only here. The
    // deleter would close the handle too, but would lose the error.
    if (archive_write_close(a.get()) != ARCHIVE_OK)
        ThrowArchive(a.get(), u"Cannot finish the archive"_s);
}

// Appends to `entries` as it goes, so after a throw the list keeps what was read before it. The
// budget limits the number of entries here, not their sizes.
void ListWithLibarchive(TArchiveFormat format, const QString &archivePath, const QByteArray &password,
                        const TExtractLimits &limits, QList<TArchiveEntry> &entries)
{
    TReader a = OpenReader(format, archivePath, password);
    TUnpackBudget budget(limits);
    while (archive_entry *entry = NextEntry(a.get(), archivePath)) {
        budget.AddEntry();
        TArchiveEntry item;
        item.Name = EntryName(entry);
        // 0 also stands for a size the archive does not state, so it does not prove that the entry
        // is empty.
        item.Size = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : 0;
        item.IsFolder = archive_entry_filetype(entry) == AE_IFDIR;
        // A hard link may carry the type of a regular file, so the type alone would not reveal it.
        item.IsLink = archive_entry_filetype(entry) == AE_IFLNK || archive_entry_hardlink(entry);
        item.IsEncrypted = archive_entry_is_encrypted(entry) != 0;
        entries.append(item);
    }
}

// Fills `stage` in archive order. Links are checked here by name alone, so the stage still needs
// VerifyStage before its contents are moved on.
void ExtractWithLibarchive(TArchiveFormat format, const QString &archivePath, const QByteArray &password,
                           const QString &stage, const TExtractLimits &limits, bool dropFolders)
{
    TReader a = OpenReader(format, archivePath, password);
    TUnpackBudget budget(limits);
    while (archive_entry *entry = NextEntry(a.get(), archivePath)) {
        budget.AddEntry();
        // With `dropFolders`, "a/x.txt" and "b/x.txt" both become "x.txt", and the later one
        // overwrites the earlier.
        const QString name = dropFolders ? EntryFileName(EntryName(entry)) : EntryName(entry);
        const QString dest = JoinPathInsideFolder(stage, name);
        // A folder entry such as "./" names the stage itself, which already exists, so it is
        // passed over rather than refused as unsafe.
        if (dest.isEmpty() && archive_entry_filetype(entry) == AE_IFDIR && NamesFolderItself(name))
            continue;
        if (dest.isEmpty())
            ThrowUnsafeEntry(name);
        // Tested before the type, since a hard link could otherwise pass for a regular file.
        if (archive_entry_hardlink(entry))
            throw ELumError(
                u"The archive entry \"%1\" is a hard link, which is not unpacked; the archive is refused."_s
                    .arg(ShownName(name)));
        switch (archive_entry_filetype(entry)) {
        case AE_IFDIR:
            MakeFolder(dest, name);
            break;
        case AE_IFREG:
            // Archives need not list the folders of their files, so the parent is made here.
            MakeFolder(ParentOf(dest), name);
            WriteEntryData(a.get(), entry, dest, name, budget, archivePath);
            break;
        case AE_IFLNK:
            MakeFolder(ParentOf(dest), name);
            MakeLink(stage, name, dest, LinkTarget(entry));
            break;
        default:
            throw ELumError(
                u"The archive entry \"%1\" is not a file, a folder or a link."_s.arg(ShownName(name)));
        }
    }
}

} // namespace Lum::ArchiveDetail
