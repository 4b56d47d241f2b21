/*
 * Saves, copies, moves, compares and deletes files and folders with Linux system calls, using Qt
 * for paths and text. Apart from WriteBytesToFile, which fills an existing file, saves go through
 * a hidden sibling file that is renamed to the target, so the final name never shows half-written
 * content. The duplicate-aware saves loop over that step: a free name is taken, a name with equal
 * content ends the save as skipped, and otherwise the next number is tried. The low-level helpers
 * leave the cause of a failure in errno, so it must be read before another system call can change
 * it.
 */
#include "uLumSubsFiles.h"

#include "uLumAnsi.h"
#include "uLumErrors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QThread>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace Qt::StringLiterals;

namespace Lum {

namespace {

// ---- Text encodings of saved lists

// Lines of saved lists end in CR LF, as the files these lists replace always did.
constexpr char16_t kLineBreak[] = u"\r\n";

// Steps over one character (a surrogate pair counts as one) and tells its width in code units.
qsizetype CharWidth(QStringView text, qsizetype i)
{
    // A surrogate without its partner has width 1, so a loop stepping by this value always moves
    // forward and never runs past the end.
    return text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate() ? 2 : 1;
}

// Steps by whole characters, so an emoji stored as a surrogate pair becomes one "?" and not two.
QByteArray EncodeAscii(QStringView text)
{
    QByteArray out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); i += CharWidth(text, i)) {
        const char16_t c = text.at(i).unicode();
        out.append(c < 0x80 ? static_cast<char>(c) : '?');
    }
    return out;
}

// Writes code units as they are, surrogates included, and adds no byte order mark; EncodeLines
// puts that in front.
QByteArray EncodeUtf16(QStringView text, bool bigEndian)
{
    QByteArray out;
    out.reserve(text.size() * 2);
    for (const QChar c : text) {
        const char hi = static_cast<char>(c.unicode() >> 8);
        const char lo = static_cast<char>(c.unicode() & 0xFF);
        out.append(bigEndian ? hi : lo);
        out.append(bigEndian ? lo : hi);
    }
    return out;
}

// Expects the byte order mark to be removed already. An odd last byte is ignored, so 5 bytes give
// 2 characters. In little-endian order the bytes 41 00 are a = 0x41 and b = 0x00, which give
// U+0041.
QString DecodeUtf16(QByteArrayView bytes, bool bigEndian)
{
    QString out;
    out.reserve(bytes.size() / 2);
    for (qsizetype i = 0; i + 1 < bytes.size(); i += 2) {
        const auto a = static_cast<unsigned char>(bytes[i]);
        const auto b = static_cast<unsigned char>(bytes[i + 1]);
        out.append(QChar(bigEndian ? char16_t(a << 8 | b) : char16_t(b << 8 | a)));
    }
    return out;
}

// UTF-7 (RFC 2152). Only set D and blank, tab, CR and LF go direct; everything else, the optional
// punctuation included, travels in base64, which every reader accepts.
bool IsUtf7Direct(char16_t c)
{
    if ((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9'))
        return true;
    switch (c) {
    case u'\'':
    case u'(':
    case u')':
    case u',':
    case u'-':
    case u'.':
    case u'/':
    case u':':
    case u'?':
    case u' ':
    case u'\t':
    case u'\r':
    case u'\n':
        return true;
    default:
        return false;
    }
}

QByteArray EncodeUtf7(QStringView text)
{
    static const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    QByteArray out;
    qsizetype i = 0;
    while (i < text.size()) {
        const char16_t c = text.at(i).unicode();
        // The plus sign opens a base64 run, so a literal one is written "+-". One that follows a
        // character needing base64 never gets here: IsUtf7Direct refuses it, and the run below
        // takes it in.
        if (c == u'+') {
            out.append("+-");
            ++i;
            continue;
        }
        if (IsUtf7Direct(c)) {
            out.append(static_cast<char>(c));
            ++i;
            continue;
        }
        // A run packs 16-bit units into 6-bit letters. For U+00E9 the 16 bits give 0 ("A") and 14
        // ("O"), and 4 bits, 1001, are left; two zero bits are added to make 36 ("k"), so the
        // output is "+AOk-".
        out.append('+');
        quint32 bits = 0;
        int bitCount = 0;
        while (i < text.size() && !IsUtf7Direct(text.at(i).unicode())) {
            bits = (bits << 16) | text.at(i).unicode();
            bitCount += 16;
            while (bitCount >= 6) {
                bitCount -= 6;
                out.append(kBase64[(bits >> bitCount) & 0x3F]);
            }
            // Drops the bits already written. At most 4 remain between units, so the next shift by
            // 16 needs 20 bits at most and fits in 32.
            bits &= (1u << bitCount) - 1;
            ++i;
        }
        if (bitCount > 0)
            out.append(kBase64[(bits << (6 - bitCount)) & 0x3F]);
        // Always close the run: the next character may be "-" or a base64 letter.
        out.append('-');
    }
    return out;
}

// The last line gets its break too, and an empty list gives empty text. The two UTF-16 forms and
// UTF-8 start with a byte order mark, by which DecodeText recognises them; UTF-7, ASCII and the
// ANSI default have none.
QByteArray EncodeLines(const QStringList &lines, TLumEncoding encoding)
{
    QString text;
    for (const QString &line : lines)
        text += line + QStringView(kLineBreak);
    switch (encoding) {
    case TLumEncoding::meUnicode:
        return QByteArray("\xFF\xFE", 2) + EncodeUtf16(text, false);
    case TLumEncoding::meUTF7:
        return EncodeUtf7(text);
    case TLumEncoding::meUTF8:
        return QByteArray("\xEF\xBB\xBF", 3) + text.toUtf8();
    case TLumEncoding::meBigEndian:
        return QByteArray("\xFE\xFF", 2) + EncodeUtf16(text, true);
    case TLumEncoding::meASCII:
        return EncodeAscii(text);
    case TLumEncoding::meDefault:
    default:
        return ToAnsi(QString(text));
    }
}

// The mark decides the encoding and is cut off, so it never shows up as a character of the first
// line. Bytes without one of the three marks are read as ANSI.
QString DecodeText(const QByteArray &bytes)
{
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return QString::fromUtf8(QByteArrayView(bytes).sliced(3));
    if (bytes.startsWith("\xFF\xFE"))
        return DecodeUtf16(QByteArrayView(bytes).sliced(2), false);
    if (bytes.startsWith("\xFE\xFF"))
        return DecodeUtf16(QByteArrayView(bytes).sliced(2), true);
    return FromAnsi(QByteArray(bytes));
}

// ---- Writing into place

enum class TPlaced
{
    Done,
    // Comes back only when replacing was not allowed and the target name was taken; the
    // duplicate-aware saves then look at the name again instead of giving up at once.
    Exists,
    Failed
};

QString ErrnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Every path handed to a system call goes through here. The result must outlive the use of its
// constData(), which holds for a temporary only until the end of the full expression.
QByteArray Native(const QString &path)
{
    return QFile::encodeName(path);
}

// Uses lstat, so a link counts as taken even when it points nowhere. Any lstat failure counts as
// free, a missing parent folder included; the attempt to write there then reports the real error.
bool PathTaken(const QString &path)
{
    struct stat st = {};
    return ::lstat(Native(path).constData(), &st) == 0;
}

// What a freshly created file gets: 0666 less the process's umask (read without changing it).
mode_t DefaultFileMode()
{
    // Worked out once, on first use; a later change of the umask is not noticed. The umask() call
    // can only read the value by setting it, which would disturb other threads, hence the status
    // file. A line "Umask: 0022" is read as octal and gives 0666 & ~022 = 0644; 022 is also
    // assumed when the file cannot be read.
    static const mode_t mode = [] {
        mode_t mask = 022;
        QFile status(u"/proc/self/status"_s);
        if (status.open(QIODevice::ReadOnly)) {
            for (const QByteArray &line : status.readAll().split('\n')) {
                if (line.startsWith("Umask:")) {
                    bool ok = false;
                    const uint value = line.mid(6).trimmed().toUInt(&ok, 8);
                    if (ok)
                        mask = static_cast<mode_t>(value);
                    break;
                }
            }
        }
        return static_cast<mode_t>(0666 & ~mask);
    }();
    return mode;
}

// rename() that fails with EEXIST instead of replacing an existing name.
int RenameNoReplace(const QByteArray &from, const QByteArray &to)
{
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    // EINVAL and ENOSYS mean that the file system or the kernel does not support the flag, and
    // only then are the fallbacks tried. Other errors, EEXIST among them, go to the caller in
    // errno.
    if (errno != EINVAL && errno != ENOSYS)
        return -1;
    // File systems without the flag: a hard link never replaces either.
    if (::link(from.constData(), to.constData()) == 0) {
        ::unlink(from.constData());
        return 0;
    }
    if (errno == EEXIST)
        return -1;
    // Reached when a hard link cannot be made, as for folders. The name is looked up first, and
    // errno is set by hand so that callers see the same EEXIST as from the other two ways.
    struct stat st = {};
    if (::lstat(to.constData(), &st) == 0) {
        errno = EEXIST;
        return -1;
    }
    return ::rename(from.constData(), to.constData());
}

// Creates a hidden, unpredictable file beside `target`; the kernel applies the umask.
int CreateSiblingTemp(const QString &target, QString &tempPath)
{
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    // The temporary file must be in the target's own folder: rename() works only within one file
    // system. For a bare name lastIndexOf gives -1, the folder part is empty and the file goes
    // into the current directory.
    const QString folder = target.left(target.lastIndexOf(u'/') + 1);
    for (int attempt = 0; attempt < 100; ++attempt) {
        QString random;
        for (int k = 0; k < 12; ++k)
            random += QLatin1Char(kLetters[QRandomGenerator::global()->bounded(36)]);
        tempPath = folder + WorkFilePrefix() + random + u".tmp"_s;
        // O_EXCL makes the creation fail on any existing name, a link included, so no other file
        // is ever opened here. Only that clash leads to a new random name; other errors would
        // repeat and are returned at once.
        const int fd = ::open(Native(tempPath).constData(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    // Set again because the caller reads errno for its message.
    errno = EEXIST;
    return -1;
}

// write() may accept only part of the data, so the loop goes on from where it stopped, and a call
// interrupted by a signal is repeated. After false, errno tells the cause.
bool WriteAll(int fd, const char *data, qsizetype size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, static_cast<size_t>(size));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

// Gives the finished sibling `tempPath` its final name; the temporary file never survives.
TPlaced PlaceTemp(const QString &tempPath, const QString &target, bool replace, QString &error)
{
    const QByteArray from = Native(tempPath);
    const QByteArray to = Native(target);
    const int rc = replace ? ::rename(from.constData(), to.constData()) : RenameNoReplace(from, to);
    if (rc == 0)
        return TPlaced::Done;
    // Kept before the unlink, which may overwrite errno.
    const int saved = errno;
    ::unlink(from.constData());
    error = ErrnoText(saved);
    return saved == EEXIST && !replace ? TPlaced::Exists : TPlaced::Failed;
}

// With `replace` false an existing target is left alone and the answer is Exists. On every failure
// the temporary file is removed and `error` holds the system's text.
TPlaced WriteBytesIntoPlace(const QByteArray &bytes, const QString &target, bool replace, QString &error)
{
    QString tempPath;
    const int fd = CreateSiblingTemp(target, tempPath);
    if (fd < 0) {
        error = ErrnoText(errno);
        return TPlaced::Failed;
    }
    const bool written = WriteAll(fd, bytes.constData(), bytes.size());
    // close() below may change errno, so the cause of a failed write is kept first.
    const int writeError = errno;
    // close() stands first in the condition so that it runs even after a failed write. Its own
    // failure counts as well, because some file systems report a full disk or quota only then.
    if (::close(fd) != 0 || !written) {
        error = ErrnoText(written ? errno : writeError);
        ::unlink(Native(tempPath).constData());
        return TPlaced::Failed;
    }
    return PlaceTemp(tempPath, target, replace, error);
}

TPlaced CopyIntoPlace(const QString &source, const QString &target, bool replace, QString &error)
{
    // The source is opened before the temporary file is created, so an unreadable source leaves
    // nothing to remove. A link is followed here, and its target's content is copied.
    const int in = ::open(Native(source).constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        error = ErrnoText(errno);
        return TPlaced::Failed;
    }
    QString tempPath;
    const int out = CreateSiblingTemp(target, tempPath);
    if (out < 0) {
        error = ErrnoText(errno);
        ::close(in);
        return TPlaced::Failed;
    }
    std::vector<char> buffer(1 << 16);
    // Holds the errno of the first failure; a later failure of close() does not replace it.
    int failure = 0;
    for (;;) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            failure = errno;
            break;
        }
        if (n == 0)
            break;
        if (!WriteAll(out, buffer.data(), n)) {
            failure = errno;
            break;
        }
    }
    ::close(in);
    if (::close(out) != 0 && failure == 0)
        failure = errno;
    if (failure != 0) {
        error = ErrnoText(failure);
        ::unlink(Native(tempPath).constData());
        return TPlaced::Failed;
    }
    return PlaceTemp(tempPath, target, replace, error);
}

// Moves a finished file into place: a rename when both names share a file system (atomic, no
// second copy of a large file), else a copy through a sibling temporary file.
TPlaced MoveIntoPlace(const QString &source, const QString &target, bool replace, QString &error)
{
    const QByteArray from = Native(source);
    struct stat st = {};
    // Only a regular file is renamed; for a link, a rename would move the link itself, so its
    // content is copied instead. The mode is changed before the rename so that the file does not
    // appear under its final name with private rights.
    if (::lstat(from.constData(), &st) == 0 && S_ISREG(st.st_mode)) {
        // Temporary files are private (0600); the saved file gets what a new file would get.
        ::chmod(from.constData(), DefaultFileMode());
        const QByteArray to = Native(target);
        if ((replace ? ::rename(from.constData(), to.constData()) : RenameNoReplace(from, to)) == 0)
            return TPlaced::Done;
        // A taken name ends the move, since a copy would meet the same name. Other failures, such
        // as EXDEV between two file systems, go on to the copy, which leaves the source in place
        // for the caller to remove.
        if (errno == EEXIST && !replace) {
            error = ErrnoText(errno);
            return TPlaced::Exists;
        }
    }
    return CopyIntoPlace(source, target, replace, error);
}

// ---- Folders

// Empties the open folder `fd` (consumed). Entries are looked at without following links, and
// sub-folders are opened with O_NOFOLLOW, so a link swapped in meanwhile is never entered.
void RemoveFolderContents(int fd)
{
    DIR *dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return;
    }
    // The names are collected before anything is deleted, because removing entries while readdir()
    // runs may change what it still returns.
    std::vector<std::string> names;
    while (const dirent *entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
    }
    // This descriptor belongs to `dir` and is valid until closedir(), which also closes the `fd`
    // passed in. Working relative to it keeps the deletion in this folder even if its path is
    // renamed meanwhile.
    const int dfd = ::dirfd(dir);
    for (const std::string &name : names) {
        struct stat st = {};
        if (::fstatat(dfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            // The recursive call takes over `sub` and closes it. Entries that cannot be removed
            // are passed over without a report; their folder then stays, since it is not empty.
            const int sub = ::openat(dfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub >= 0)
                RemoveFolderContents(sub);
            ::unlinkat(dfd, name.c_str(), AT_REMOVEDIR);
        } else {
            ::unlinkat(dfd, name.c_str(), 0);
        }
    }
    ::closedir(dir);
}

bool HasWildcards(QStringView name)
{
    return name.contains(u'*') || name.contains(u'?');
}

// The files (not folders) matching the wildcard name part of `pattern`, sorted by name. Only "*"
// and "?" are wildcards: brackets, common in message file names, match themselves.
QStringList MatchingFiles(const QString &pattern)
{
    const qsizetype slash = pattern.lastIndexOf(u'/');
    const QString prefix = pattern.left(slash + 1);
    // For a pattern directly under the root, left(0) would be empty, so "/" is given explicitly.
    const QString folder = slash < 0 ? u"."_s : (slash == 0 ? u"/"_s : pattern.left(slash));
    const QString mask = pattern.mid(slash + 1);
    QString glob;
    for (const QChar c : mask) {
        // A bracket pair around one character makes it literal: "[a]*.msg" becomes "[[]a[]]*.msg".
        if (c == u'[' || c == u']' || c == u'\\')
            glob += u'[' + c + u']';
        else
            glob += c;
    }
    // "mail.*" is searched as "mail.*" and "mail", and "*.*" as "*.*" and "*".
    QStringList globs{glob};
    // An extension of ".*" also takes names without a dot, as "*.*" always meant every file.
    if (glob.endsWith(u".*"_s))
        globs.append(glob.chopped(2));
    QStringList files;
    const QStringList names
        = QDir(folder).entryList(globs, QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    for (const QString &name : names)
        files.append(prefix + name);
    return files;
}

// Trailing slashes are ignored, so "/a/b/" gives "b". The root "/" gives an empty name.
QString FilePart(const QString &path)
{
    QString trimmed = path;
    while (trimmed.size() > 1 && trimmed.endsWith(u'/'))
        trimmed.chop(1);
    return trimmed.mid(trimmed.lastIndexOf(u'/') + 1);
}

QString InFolder(const QString &folder, const QString &name)
{
    return (folder.endsWith(u'/') ? folder : folder + u'/') + name;
}

// The added slash keeps "/a/bc" from counting as being under "/a/b". Both paths must already be
// free of links.
bool IsUnderReal(const QString &realRoot, const QString &path)
{
    return path == realRoot || path.startsWith(realRoot + u'/');
}

// A link is removed itself, not what it points to, because lstat does not follow it. Deleting a
// folder reports nothing, so success is read from whether the name is gone.
bool DeleteItem(const QString &path, bool toTrash)
{
    if (toTrash)
        return QFile::moveToTrash(path);
    struct stat st = {};
    const QByteArray native = Native(path);
    if (::lstat(native.constData(), &st) != 0)
        return false;
    if (S_ISDIR(st.st_mode)) {
        DeleteFolderAndContents(path, true);
        return !PathTaken(path);
    }
    return ::unlink(native.constData()) == 0;
}

// Returns false when any part failed, yet copies as much as it can. Existing files at the target
// are replaced, and existing folders are merged into.
bool CopyItem(const QString &source, const QString &target)
{
    const QByteArray from = Native(source);
    const QByteArray to = Native(target);
    struct stat st = {};
    if (::lstat(from.constData(), &st) != 0)
        return false;
    if (S_ISLNK(st.st_mode)) {
        // A link is copied as a link: following it could pull in (or loop over) anything.
        std::vector<char> linkTarget(static_cast<size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
        // readlink() writes no terminating zero, so the buffer has one byte more than it may fill.
        // A link whose size is reported as 0 gets room for PATH_MAX.
        const ssize_t n = ::readlink(from.constData(), linkTarget.data(), linkTarget.size() - 1);
        if (n < 0)
            return false;
        linkTarget[static_cast<size_t>(n)] = 0;
        struct stat existing = {};
        // symlink() never replaces a name, so an existing file or link is removed first. A folder
        // stays, and the copy of the link then fails.
        if (::lstat(to.constData(), &existing) == 0 && !S_ISDIR(existing.st_mode))
            ::unlink(to.constData());
        return ::symlink(linkTarget.data(), to.constData()) == 0;
    }
    if (S_ISREG(st.st_mode)) {
        QString error;
        return CopyIntoPlace(source, target, true, error) == TPlaced::Done;
    }
    // Devices, sockets and pipes are refused; opening a pipe to read could wait forever.
    if (!S_ISDIR(st.st_mode))
        return false;
    // A folder copied into itself would never end.
    const QString realSource = QFileInfo(source).canonicalFilePath();
    // The target may not exist yet and then has no canonical path, so its parent is resolved and
    // the name added. Copying "/a" to "/a/b" gives parent "/a" and path "/a/b", which lies under
    // the source and is refused.
    const QString realTargetParent = QFileInfo(QFileInfo(target).absolutePath()).canonicalFilePath();
    if (realSource.isEmpty() || IsUnderReal(realSource, InFolder(realTargetParent, FilePart(target))))
        return false;
    if (::mkdir(to.constData(), 0777) != 0 && !(errno == EEXIST && QFileInfo(target).isDir()))
        return false;
    bool ok = true;
    const QStringList children
        = QDir(source).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    // The call comes before "&& ok", so the remaining children are still copied after one has
    // failed. The same order is used in the other loops over items.
    for (const QString &child : children)
        ok = CopyItem(InFolder(source, child), InFolder(target, child)) && ok;
    return ok;
}

bool MoveItem(const QString &source, const QString &target)
{
    const QByteArray from = Native(source);
    // Replaces an existing file at the target without asking, and moves a whole folder in one
    // step.
    if (::rename(from.constData(), Native(target).constData()) == 0)
        return true;
    const int error = errno;
    // The two names are on different file systems. The source is deleted only after the whole copy
    // succeeded, so a partial copy loses nothing.
    if (error == EXDEV)
        return CopyItem(source, target) && DeleteItem(source, false);
    if ((error == ENOTEMPTY || error == EEXIST) && QFileInfo(source).isDir() && QFileInfo(target).isDir()) {
        // Moving a folder onto a folder merges the two, replacing files of the same name.
        bool ok = true;
        const QStringList children
            = QDir(source).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        for (const QString &child : children)
            ok = MoveItem(InFolder(source, child), InFolder(target, child)) && ok;
        // The source folder is removed only when all its children were moved; otherwise it stays
        // with the rest.
        return ok && ::rmdir(from.constData()) == 0;
    }
    return false;
}

// ---- Duplicate-aware saves

// Where a duplicate-aware save may write: `name` (relative, from outside data) inside `root`.
struct TTargetPlace
{
    QString root;
    QString name;
    bool bare = false; // the caller gave a bare file name: answer without "./"

    QString Join(const QString &relative) const
    {
        // An empty result means that the name was refused, for instance because it climbs above
        // `root`. Callers must test for it before using the path.
        const QString path = JoinPathInsideFolder(root, relative);
        return bare && path.startsWith(u"./"_s) ? path.mid(2) : path;
    }
};

// Splits a path chosen by the caller so that it can take the same route as a folder with a
// separate name. "/x/a.txt" gives root "/x" and name "a.txt"; "a.txt" gives root "." and `bare`,
// so the answer is "a.txt" again.
TTargetPlace PlaceOfPath(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    if (slash < 0)
        return {u"."_s, path, true};
    return {slash == 0 ? u"/"_s : path.left(slash), path.mid(slash + 1), false};
}

TSaveResult OutsideFolder(const QString &name)
{
    return {TSaveStatus::ssError, u"The file name \"%1\" leaves its target folder"_s.arg(name)};
}

// A name found free may be taken before our rename lands; look again a few times, then give up.
constexpr int kRaceRetries = 3;

// Takes over the temporary file: it is gone after every normal return, error results included.
// `filename` is set to the path used or found equal, or to the last one tried when placing failed;
// it is untouched when the name was refused or too long.
TSaveResult SaveFileInPlace(const QString &tempFilename, const TTargetPlace &place, QString &filename)
{
    TSaveResult result;
    QString path = place.Join(place.name);
    int number = 0;
    int races = 0;
    for (;;) {
        if (path.isEmpty()) {
            result = OutsideFolder(place.name);
            break;
        }
        if (!CheckFilenameLengthLimit(path, result))
            break;
        if (!PathTaken(path)) {
            QString error;
            const TPlaced placed = MoveIntoPlace(tempFilename, path, false, error);
            // Another process took the name after the check. The same path is examined again, now
            // as a taken one, so equal content still ends as skipped. The fourth such clash is
            // reported as an error.
            if (placed == TPlaced::Exists && ++races <= kRaceRetries)
                continue;
            result.Status = placed == TPlaced::Done
                ? (number == 0 ? TSaveStatus::ssSaved : TSaveStatus::ssRenamed)
                : TSaveStatus::ssError;
            if (placed != TPlaced::Done)
                result.ErrorMessage = error;
            filename = path;
            break;
        }
        // Every numbered name is compared as well, so saving the same content again finds its
        // earlier copy, for example "a_1.txt", and adds no further file.
        if (AreFilesEqual(tempFilename, path)) {
            result.Status = TSaveStatus::ssSkipped;
            filename = path;
            break;
        }
        ++number;
        // The number is added to the original name, not to the last candidate, so "a.txt" leads to
        // "a_1.txt" and "a_2.txt", not to "a_1_2.txt".
        path = place.Join(FullFilenameWithNumberLengthLimited(place.name, number, MaxPathLength));
    }
    // After a successful rename there is nothing left to remove; this serves the skipped and
    // failed cases and the move done by copying.
    QFile::remove(tempFilename);
    return result;
}

TSaveResult SaveLinesInPlace(const QStringList &lines, const TTargetPlace &place, QString &filename,
                             bool overwrite, int maxLength, TLumEncoding encoding)
{
    TSaveResult result;
    // The limited name is the base for all numbered ones, so every candidate stays within
    // `maxLength`.
    const QString limited = FullFilenameLengthLimited(place.name, maxLength);
    QString candidate = limited;
    QString path = place.Join(candidate);
    int number = 0;
    int races = 0;
    for (;;) {
        if (path.isEmpty())
            return OutsideFolder(candidate);
        if (!CheckFilenameLengthLimit(path, result))
            return result;
        const bool taken = PathTaken(path);
        // Overwriting applies only to the name asked for, never to a numbered one. `taken` is
        // passed on as the permission to replace, so a name seen as free is not overwritten if it
        // appears meanwhile; the next turn then finds it taken and decides anew.
        if (!taken || (number == 0 && overwrite)) {
            QString error;
            const TPlaced placed = WriteBytesIntoPlace(EncodeLines(lines, encoding), path, taken, error);
            if (placed == TPlaced::Exists && ++races <= kRaceRetries)
                continue;
            if (placed != TPlaced::Done) {
                result.Status = TSaveStatus::ssError;
                result.ErrorMessage = error;
            } else if (taken) {
                result.Status = TSaveStatus::ssOverwritten;
            } else {
                result.Status = number == 0 ? TSaveStatus::ssSaved : TSaveStatus::ssRenamed;
            }
            filename = path;
            return result;
        }
        // Compares decoded lines, not bytes, so a file that differs only in its line breaks or its
        // byte order mark can count as equal and is skipped.
        if (IsStringListEqualToTextFile(lines, path)) {
            result.Status = TSaveStatus::ssSkipped;
            filename = path;
            return result;
        }
        ++number;
        candidate = FullFilenameWithNumberLengthLimited(limited, number, maxLength);
        path = place.Join(candidate);
    }
}

} // namespace

// Reports no failure; a caller that needs to know must check whether the folder is still there, as
// DeleteItem does. An empty name does nothing, and with `deleteFolder` false the emptied folder
// stays.
void DeleteFolderAndContents(const QString &folder, bool deleteFolder)
{
    if (folder.isEmpty())
        return;
    const QByteArray native = Native(folder);
    // The folder given is followed when it is a link (the caller chose it); nothing inside is.
    const int fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    // Closes `fd` as well, so it must not be used or closed afterwards.
    RemoveFolderContents(fd);
    if (deleteFolder)
        ::rmdir(native.constData());
}

// The process number in the name, as in ".~lum4321-", lets RemoveStaleWorkFiles tell whose work a
// leftover is. The two must be changed together. The leading dot hides the file.
QString WorkFilePrefix()
{
    return u".~lum%1-"_s.arg(::getpid());
}

void RemoveStaleWorkFiles(const QString &folder)
{
    // At most 10 digits are accepted, so the conversion to 64 bits cannot overflow. The file
    // pattern below is only a first filter; names without a number and "-" are left alone.
    static const QRegularExpression work(u"^\\.~lum(\\d{1,10})-"_s);
    const QDir dir(folder);
    const QStringList names
        = dir.entryList({u".~lum*"_s}, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
        const QRegularExpressionMatch m = work.match(name);
        if (!m.hasMatch())
            continue;
        // Signal 0 sends nothing and only asks whether the process exists; ESRCH alone means that
        // it does not. A number such as 9999999999 passes the pattern but is above INT_MAX and
        // would change its value as a pid_t, so that entry is kept.
        const qint64 pid = m.captured(1).toLongLong();
        // A live process (or one of another user, which kill() may not signal) keeps its work.
        if (pid <= 0 || pid > INT_MAX || pid == ::getpid() || ::kill(pid_t(pid), 0) == 0 || errno != ESRCH)
            continue;
        const QString path = dir.filePath(name);
        const QFileInfo info(path);
        // isDir() follows links, so links are excluded here: DeleteFolderAndContents would enter
        // the folder behind one, while QFile::remove takes away only the link.
        if (info.isDir() && !info.isSymLink())
            DeleteFolderAndContents(path, true);
        else
            QFile::remove(path);
    }
}

// Returns -1 for a missing file, a folder or an empty name, which keeps these apart from an empty
// file with size 0. With wildcards the size is that of the first match in name order, not a sum.
qint64 FileSizeBytes(const QString &filename)
{
    if (filename.isEmpty())
        return -1;
    if (HasWildcards(QStringView(filename).mid(filename.lastIndexOf(u'/') + 1))) {
        const QStringList files = MatchingFiles(filename);
        return files.isEmpty() ? -1 : QFileInfo(files.first()).size();
    }
    const QFileInfo info(filename);
    return info.isFile() ? info.size() : -1;
}

bool ChangeDateToFile(const QString &filename, const QDateTime &dateTime)
{
    if (!dateTime.isValid())
        return false;
    // DOS dates cover 1980 to 2107 (local years) and count seconds in twos. A moment given in UTC
    // a day inside those years is cut without a round trip through local time, which costs more
    // than setting the date: zones are whole minutes away from UTC, so the local seconds are even
    // when the UTC ones are.
    static const qint64 kFirstSafe = QDateTime(QDate(1980, 1, 2), QTime(0, 0), Qt::UTC).toSecsSinceEpoch();
    static const qint64 kLastSafe = QDateTime(QDate(2107, 12, 30), QTime(0, 0), Qt::UTC).toSecsSinceEpoch();
    qint64 seconds = dateTime.toSecsSinceEpoch();
    if (dateTime.timeSpec() == Qt::UTC && seconds >= kFirstSafe && seconds < kLastSafe) {
        // Clearing the lowest bit rounds down to an even second: 1000000001 becomes 1000000000.
        seconds &= ~qint64(1);
    } else {
        const QDateTime local = dateTime.toLocalTime();
        const QDate date = local.date();
        const QTime time = local.time();
        // The year is checked in local time, so a UTC moment close to either end may fall in or
        // out depending on the zone.
        if (date.year() < 1980 || date.year() > 2107)
            return false;
        seconds = QDateTime(date, QTime(time.hour(), time.minute(), time.second() & ~1), Qt::LocalTime)
                      .toSecsSinceEpoch();
    }
    // Only a file we may write gets a date, as when it was opened for writing to set it.
    const QByteArray path = Native(filename);
    if (::access(path.constData(), W_OK) != 0)
        return false;
    // The same moment is set as access time and as modification time, with no fraction of a
    // second.
    const struct timespec times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
    return ::utimensat(AT_FDCWD, path.constData(), times, 0) == 0;
}

bool CopyFileError(const QString &source, const QString &target, QString &error)
{
    error.clear();
    return CopyIntoPlace(source, target, true, error) == TPlaced::Done;
}

// Throws EFileError when either file cannot be opened, so false always means that both were
// opened. Sizes are compared first, which settles most differences without reading.
bool AreFilesEqual(const QString &filename1, const QString &filename2)
{
    QFile file1(filename1);
    QFile file2(filename2);
    if (!file1.open(QIODevice::ReadOnly))
        throw EFileError(u"Cannot open the file \"%1\": %2"_s.arg(filename1, file1.errorString()));
    if (!file2.open(QIODevice::ReadOnly))
        throw EFileError(u"Cannot open the file \"%1\": %2"_s.arg(filename2, file2.errorString()));
    if (file1.size() != file2.size())
        return false;
    char block1[4096];
    char block2[4096];
    for (;;) {
        const qint64 n1 = file1.read(block1, sizeof block1);
        const qint64 n2 = file2.read(block2, sizeof block2);
        // A read error gives -1 and counts as different, even when both files fail alike; the
        // content was then never shown to be equal.
        if (n1 != n2 || n1 < 0)
            return false;
        if (n1 == 0)
            return true;
        if (std::memcmp(block1, block2, static_cast<size_t>(n1)) != 0)
            return false;
    }
}

// `source` may hold several paths separated by NUL characters, each with wildcards in its name
// part. `allowUndo` matters only for deleting, where it selects the trash.
bool MoveCopyDeleteFiles(ShOperation operation, const QString &source, const QString &target, bool allowUndo)
{
    if (!EnumInRange(operation))
        return false;
    QStringList items;
    bool wildcards = false;
    const QStringList entries = source.split(QChar(0), Qt::SkipEmptyParts);
    for (const QString &entry : entries) {
        if (HasWildcards(QStringView(entry).mid(entry.lastIndexOf(u'/') + 1))) {
            wildcards = true;
            items += MatchingFiles(entry);
        } else if (PathTaken(entry)) {
            items.append(entry);
        } else {
            // A plain name that does not exist ends the call before any item has been touched. A
            // pattern without matches merely adds nothing, and the call fails only if no item is
            // left at all.
            return false;
        }
    }
    if (items.isEmpty())
        return false;
    // Only the first path of the target list is used; value(0) gives an empty string when there is
    // none.
    const QString destination = target.split(QChar(0), Qt::SkipEmptyParts).value(0);

    bool ok = true;
    switch (operation) {
    case ShOperation::shoDelete:
        for (const QString &item : std::as_const(items))
            ok = DeleteItem(item, allowUndo) && ok;
        return ok;
    case ShOperation::shoRename:
        // A rename takes exactly one item named in full, and it never replaces an existing target.
        if (items.size() != 1 || wildcards || destination.isEmpty())
            return false;
        return RenameNoReplace(Native(items.first()), Native(destination)) == 0;
    case ShOperation::shoCopy:
    case ShOperation::shoMove: {
        if (destination.isEmpty())
            return false;
        // The target is a folder when several items or a pattern must go there, when it ends in
        // "/", or when it already is one. Otherwise a single item gets the target as its new name,
        // and only the parent folder is created.
        const bool intoFolder
            = items.size() > 1 || wildcards || destination.endsWith(u'/') || QFileInfo(destination).isDir();
        if (!QDir().mkpath(intoFolder ? destination : QFileInfo(destination).absolutePath()))
            return false;
        for (const QString &item : std::as_const(items)) {
            const QString to = intoFolder ? InFolder(destination, FilePart(item)) : destination;
            ok = (operation == ShOperation::shoCopy ? CopyItem(item, to) : MoveItem(item, to)) && ok;
        }
        return ok;
    }
    }
    return false;
}

TSaveResult SaveFileCheckingForDuplicates(const QString &tempFilename, QString &targetFilename)
{
    return SaveFileInPlace(tempFilename, PlaceOfPath(targetFilename), targetFilename);
}

TSaveResult SaveFileCheckingForDuplicates(const QString &tempFilename, const QString &folder,
                                          QString &filename)
{
    // The place holds its own copy of the name, so setting `filename` during the save does not
    // change the name that the numbering starts from.
    return SaveFileInPlace(tempFilename, TTargetPlace{folder, filename}, filename);
}

bool SaveStringList(const QStringList &lines, const QString &filename, QString &error, TLumEncoding encoding)
{
    error.clear();
    return WriteBytesIntoPlace(EncodeLines(lines, encoding), filename, true, error) == TPlaced::Done;
}

QByteArray EncodeStringList(const QStringList &lines, TLumEncoding encoding)
{
    return EncodeLines(lines, encoding);
}

bool SaveBytesToFile(const QByteArray &bytes, const QString &filename, QString &error)
{
    error.clear();
    return WriteBytesIntoPlace(bytes, filename, true, error) == TPlaced::Done;
}

// The file must exist already, because it is opened without O_CREAT; a link as its last component
// is refused. The bytes go straight into it, so this suits work files that are not yet visible
// under a final name.
bool WriteBytesToFile(const QByteArray &bytes, const QString &filename, QString &error)
{
    error.clear();
    // Truncating, even an empty file, makes the file system flush it at close: a new work file is
    // only cut when it already holds something.
    const int fd = ::open(Native(filename).constData(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        error = ErrnoText(errno);
        return false;
    }
    struct stat st = {};
    if (::fstat(fd, &st) != 0 || (st.st_size > 0 && ::ftruncate(fd, 0) != 0)) {
        error = ErrnoText(errno);
        ::close(fd);
        return false;
    }
    return WriteBytesAndClose(fd, bytes, error);
}

// On success the caller owns the returned descriptor and the file at `path`, which only the user
// can access (mode 0600). On failure it returns -1, `path` is empty and `error` is set.
int CreateUniqueFileOpen(const QString &folder, const QString &prefix, const QString &extension,
                         QString &path, QString &error)
{
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    const QString base = folder.endsWith(u'/') ? QString(folder + prefix) : QString(folder + u'/' + prefix);
    path.clear();
    for (int attempt = 0; attempt < 100; ++attempt) {
        QString name = base;
        for (int k = 0; k < 12; ++k)
            name += QLatin1Char(kLetters[QRandomGenerator::global()->bounded(36)]);
        name += extension;
        const int fd
            = ::open(Native(name).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            path = name;
            return fd;
        }
        if (errno != EEXIST)
            break;
    }
    error = ErrnoText(errno);
    return -1;
}

QString CreateUniqueFile(const QString &folder, const QString &prefix, const QString &extension,
                         QString &error)
{
    QString path;
    const int fd = CreateUniqueFileOpen(folder, prefix, extension, path, error);
    if (fd < 0)
        return QString();
    ::close(fd);
    return path;
}

// Closes `fd` in every case, so the caller must not close it again. The file itself stays after a
// failure, and removing it is left to the caller.
bool WriteBytesAndClose(int fd, const QByteArray &bytes, QString &error)
{
    error.clear();
    const bool written = WriteAll(fd, bytes.constData(), bytes.size());
    const int writeError = errno;
    if (::close(fd) != 0 || !written) {
        error = ErrnoText(written ? errno : writeError);
        return false;
    }
    return true;
}

bool RenameFileNoReplace(const QString &from, const QString &to)
{
    return RenameNoReplace(Native(from), Native(to)) == 0;
}

// Makes a single attempt. After a failure it waits 100 ms before returning false, which paces a
// caller that tries again; the error text is dropped.
bool SaveListRetry(const QStringList &lines, const QString &filename)
{
    QString error;
    if (SaveStringList(lines, filename, error, TLumEncoding::meDefault))
        return true;
    QThread::msleep(100);
    return false;
}

// Throws EFileError when the file cannot be opened. The encoding is taken from the file's own
// mark, not from the one a save would use.
bool IsStringListEqualToTextFile(const QStringList &lines, const QString &filename)
{
    QFile file(filename);
    if (!file.open(QIODevice::ReadOnly))
        throw EFileError(u"Cannot open the file \"%1\": %2"_s.arg(filename, file.errorString()));
    return SplitIntoLines(DecodeText(file.readAll())) == lines;
}

TSaveResult SaveStringListCheckingForDuplicates(const QStringList &lines, QString &filename, bool overwrite,
                                                int maxLength, TLumEncoding encoding)
{
    return SaveLinesInPlace(lines, PlaceOfPath(filename), filename, overwrite, maxLength, encoding);
}

TSaveResult SaveStringListCheckingForDuplicates(const QStringList &lines, const QString &folder,
                                                QString &filename, bool overwrite, int maxLength,
                                                TLumEncoding encoding)
{
    return SaveLinesInPlace(lines, TTargetPlace{folder, filename}, filename, overwrite, maxLength, encoding);
}

QString TextFromFileBytes(const QByteArray &bytes)
{
    return DecodeText(bytes);
}

// CR LF, a lone CR and a lone LF each end one line, so "a\r\n\r\nb" gives "a", "" and "b". LF
// followed by CR counts as two breaks.
QStringList SplitIntoLines(const QString &text, TFinalBreak finalBreak)
{
    QStringList lines;
    qsizetype i = 0;
    while (i < text.size()) {
        const qsizetype start = i;
        while (i < text.size() && text.at(i) != u'\r' && text.at(i) != u'\n')
            ++i;
        lines.append(text.mid(start, i - start));
        if (i < text.size() && text.at(i) == u'\r')
            ++i;
        if (i < text.size() && text.at(i) == u'\n')
            ++i;
    }
    // A break at the very end opens no line by itself: "a\n" gives only "a". With OpensEmptyLine
    // it gives "a" and "", and empty text gives one empty line instead of none.
    if (finalBreak == TFinalBreak::OpensEmptyLine
        && (text.isEmpty() || text.back() == u'\r' || text.back() == u'\n'))
        lines.append(QString());
    return lines;
}

} // namespace Lum
