#include "uLumSubsFileNames.h"

#include "LumUserFolders.h"
#include "uLumErrors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace Lum {

namespace {

struct TPathParts
{
    QString folder; // with its trailing "/", or empty
    QString name;
    QString extension; // from the last "." of the file-name part, dot included
};

TPathParts SplitPath(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    const QString file = path.mid(slash + 1);
    const qsizetype dot = file.lastIndexOf(u'.');
    if (dot < 0)
        return {path.left(slash + 1), file, QString()};
    return {path.left(slash + 1), file.left(dot), file.mid(dot)};
}

// The first `count` UTF-16 units of `text`, one fewer when the cut would split a surrogate pair:
// half a pair is not a character and would not survive the conversion to a file name.
QString LeftChars(const QString &text, qsizetype count)
{
    if (count <= 0)
        return QString();
    if (count >= text.size())
        return text;
    if (text.at(count - 1).isHighSurrogate())
        --count;
    return text.left(count);
}

int Utf8Length(char32_t codePoint)
{
    if (codePoint < 0x80)
        return 1;
    if (codePoint < 0x800)
        return 2;
    if (codePoint < 0x10000)
        return 3;
    return 4;
}

qsizetype Utf8Size(QStringView text)
{
    qsizetype bytes = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            bytes += 4;
            ++i;
        } else {
            // A lone surrogate is written as U+FFFD, three bytes.
            bytes += Utf8Length(c.unicode());
        }
    }
    return bytes;
}

// The longest prefix of `text` whose UTF-8 form fits `maxBytes`, whole characters only.
QString LeftUtf8Bytes(const QString &text, qsizetype maxBytes)
{
    qsizetype bytes = 0;
    qsizetype i = 0;
    while (i < text.size()) {
        const QChar c = text.at(i);
        const bool pair = c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate();
        const int size = pair ? 4 : Utf8Length(c.unicode());
        if (bytes + size > maxBytes)
            break;
        bytes += size;
        i += pair ? 2 : 1;
    }
    return text.left(i);
}

// Cuts `name` so that name + suffix fits `maxBytes` bytes of UTF-8.
QString FitNameBytes(const QString &name, const QString &suffix, int maxBytes)
{
    const qsizetype room = maxBytes - Utf8Size(suffix);
    if (Utf8Size(name) <= room)
        return name;
    return LeftUtf8Bytes(name, qMax<qsizetype>(0, room));
}

// name + fixed + extension within `maxChars` characters (no limit when negative) and `maxBytes`
// bytes of UTF-8, `fixed` whole. The name is cut before the extension. An extension longer than
// the character limit by itself, or too long for the bytes beside `fixed` and the name's first
// character, is cut at its end instead: a file named after the name's start rather than none.
QString FitFileName(QString name, const QString &fixed, QString extension, qsizetype maxChars, int maxBytes)
{
    const bool pair = name.size() > 1 && name.at(0).isHighSurrogate() && name.at(1).isLowSurrogate();
    const QString head = name.left(pair ? 2 : 1) + fixed;
    if (maxChars >= 0 && extension.size() > maxChars)
        extension = LeftChars(extension, maxChars - head.size());
    const qsizetype headBytes = Utf8Size(head);
    if (headBytes + Utf8Size(extension) > maxBytes)
        extension = LeftUtf8Bytes(extension, qMax<qsizetype>(0, maxBytes - headBytes));
    const QString suffix = fixed + extension;
    if (maxChars >= 0 && name.size() + suffix.size() > maxChars)
        name = LeftChars(name, maxChars - suffix.size());
    return FitNameBytes(name, suffix, maxBytes) + suffix;
}

QString WithTrailingSlash(const QString &folder)
{
    return folder.endsWith(u'/') ? folder : folder + u'/';
}

QString WithoutTrailingSlash(QString folder)
{
    while (folder.size() > 1 && folder.endsWith(u'/'))
        folder.chop(1);
    return folder;
}

QString TempExtension(const QString &extension)
{
    if (extension.isEmpty())
        return QString();
    // The extension may come from an attachment name: a separator in it must not move the file.
    QString ext = extension;
    ext.replace(u'/', u'_');
    return ext.contains(u'.') ? ext : u'.' + ext;
}

// The embeddings, overrides and isolates that turn how the text around them reads
// ("invoice<U+202E>txt.exe" shows as "invoiceexe.txt").
bool IsBidiControl(char16_t c)
{
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

bool IsInvalidFilenameChar(char16_t c)
{
    switch (c) {
    case u'"':
    case u'\'':
    case u'*':
    case u'/':
    case u':':
    case u'<':
    case u'>':
    case u'?':
    case u'\\':
    case u'|':
    case 0x80:
    case 0x81:
    case 0x8D:
    case 0x8E:
    case 0x8F:
    case 0x90:
    case 0x9D:
    case 0x9E:
        return true;
    default:
        return IsBidiControl(c);
    }
}

// Trims characters up to U+0020 at both ends, as the names' trimming always did.
QString TrimControls(const QString &text)
{
    qsizetype b = 0;
    qsizetype e = text.size();
    while (b < e && text.at(b).unicode() <= 0x20)
        ++b;
    while (e > b && text.at(e - 1).unicode() <= 0x20)
        --e;
    return text.mid(b, e - b);
}

bool PathTaken(const QString &path)
{
    struct stat st = {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

bool IsUnder(const QString &realRoot, const QString &realPath)
{
    if (realRoot == u"/"_s)
        return realPath.startsWith(u'/');
    return realPath == realRoot || realPath.startsWith(realRoot + u'/');
}

// Two decimal digits at `pos` of `text` (or `count` digits), -1 when they are not all digits.
int DigitsAt(QStringView text, qsizetype pos, qsizetype count)
{
    if (pos + count > text.size())
        return -1;
    int value = 0;
    for (qsizetype i = pos; i < pos + count; ++i) {
        const char16_t c = text.at(i).unicode();
        if (c < u'0' || c > u'9')
            return -1;
        value = value * 10 + (c - u'0');
    }
    return value;
}

QDateTime ParseOldNameDate(QStringView text)
{
    const int year = DigitsAt(text, 0, 4);
    const int month = DigitsAt(text, 4, 2);
    const int day = DigitsAt(text, 6, 2);
    const int hour = DigitsAt(text, 9, 2);
    const int minute = DigitsAt(text, 11, 2);
    const int second = DigitsAt(text, 13, 2);
    if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0)
        return QDateTime();
    const QDate date(year, month, day);
    const QTime time(hour, minute, second);
    if (!date.isValid() || !time.isValid())
        return QDateTime();
    return QDateTime(date, time, Qt::LocalTime);
}

} // namespace

QString FilenameLengthErrorText()
{
    return u"Filename length error"_s;
}

bool CheckFilenameLengthLimit(const QString &filename, TSaveResult &result)
{
    if (filename.size() <= MaxPathLength)
        return true;
    result.Status = TSaveStatus::ssError;
    result.ErrorMessage = FilenameLengthErrorText();
    return false;
}

QString GetWindowsTempDir()
{
    return WithTrailingSlash(LumPlatform::UserTempFolder());
}

QString GetMyDocumentsFolder()
{
    const QString personal = LumPlatform::PersonalDocumentsFolder();
    if (!personal.isEmpty() && QFileInfo(personal).isDir())
        return personal;
    return LumPlatform::CommonDocumentsFolder();
}

QString FolderNameUp(const QString &folder)
{
    const QString path = WithoutTrailingSlash(folder);
    if (path == u"/"_s)
        return path;
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash < 0 ? QString() : path.left(slash + 1);
}

QString GenerateTempFilename(const QString &extension, bool nameOnly)
{
    const QString suffix = TempExtension(extension);
    // mkstemps creates the name with its extension exclusively, so no other process can slip a
    // file or link in between choosing the name and using it, and no empty twin is left behind.
    const QByteArray encodedSuffix = QFile::encodeName(suffix);
    QByteArray pattern = QFile::encodeName(GetWindowsTempDir() + u"~XXXXXX"_s) + encodedSuffix;
    const int fd = ::mkstemps(pattern.data(), static_cast<int>(encodedSuffix.size()));
    if (fd < 0) {
        throw EFileError(
            u"Cannot create a temporary file: %1"_s.arg(QString::fromLocal8Bit(std::strerror(errno))));
    }
    ::close(fd);
    const QString path = QFile::decodeName(pattern);
    return nameOnly ? path.mid(path.lastIndexOf(u'/') + 1) : path;
}

QString GenerateTempFilenameOld(const QString &extension, bool nameOnly)
{
    const QDateTime now = QDateTime::currentDateTime();
    const QDate d = now.date();
    const QTime t = now.time();
    const QString name = u"~%1%2%3%4%5%6%7"_s.arg(d.year())
                             .arg(d.month())
                             .arg(d.day())
                             .arg(t.hour())
                             .arg(t.minute())
                             .arg(t.second())
                             .arg(t.msec())
        + TempExtension(extension);
    return nameOnly ? name : GetWindowsTempDir() + name;
}

QString RemoveExtensionFilename(const QString &name)
{
    const TPathParts parts = SplitPath(name);
    return parts.folder + parts.name;
}

QString ReplaceInvalidCharactersFilename(const QString &name, QChar replacement)
{
    QString out;
    out.reserve(name.size());
    for (const QChar c : name) {
        if (c.unicode() < 0x20)
            continue;
        out.append(IsInvalidFilenameChar(c.unicode()) ? replacement : c);
    }
    return TrimControls(out);
}

QString ReplaceInvalidCharactersFoldername(const QString &name, const QString &characters,
                                           const QString &replacement)
{
    if (characters.isEmpty() || replacement.isEmpty())
        return TrimControls(name);
    QString out;
    out.reserve(name.size());
    for (const QChar c : name) {
        if (c.unicode() < 0x20)
            continue;
        out.append(characters.contains(c) || IsBidiControl(c.unicode()) ? replacement.at(0) : c);
    }
    return TrimControls(out);
}

QString BuildValidFilename(const QString &path, const QString &folder)
{
    QString unified = path;
    unified.replace(u'\\', u'/');
    const qsizetype slash = unified.lastIndexOf(u'/');
    const QString name = ReplaceInvalidCharactersFilename(unified.mid(slash + 1), u'_');
    const QString givenFolder = folder.trimmed();
    if (!givenFolder.isEmpty())
        return WithTrailingSlash(givenFolder) + name;
    if (slash < 0)
        return QString();
    const QString pathFolder = unified.left(slash).trimmed();
    return WithTrailingSlash(pathFolder) + name;
}

QString LimitFilenameBytes(const QString &path, int maxBytes)
{
    const TPathParts parts = SplitPath(path);
    return parts.folder + FitFileName(parts.name, QString(), parts.extension, -1, maxBytes);
}

QString FullFilenameLengthLimited(const QString &path, int maxLength)
{
    const TPathParts parts = SplitPath(path);
    return parts.folder + FitFileName(parts.name, QString(), parts.extension, maxLength, MaxFilenameBytes);
}

QString FullFilenameWithNumberLengthLimited(const QString &path, int number, int maxLength)
{
    const TPathParts parts = SplitPath(path);
    return parts.folder
        + FitFileName(parts.name, u'_' + QString::number(number), parts.extension, maxLength - 1,
                      MaxFilenameBytes);
}

QString CheckGenerateFilenameWithNumberLengthLimited(const QString &path, int maxLength)
{
    const QString first = LimitFilenameBytes(path);
    if (!PathTaken(first))
        return first;
    for (int n = 1;; ++n) {
        const QString candidate = FullFilenameWithNumberLengthLimited(path, n, maxLength);
        if (!PathTaken(candidate))
            return candidate;
    }
}

QString ValidFilenameOnlyNumberLengthLimited(const QString &name, const QString &extension, int maxLength,
                                             int number)
{
    const QString cleaned = ReplaceInvalidCharactersFilename(name, u'_');
    const QString suffix = (number > 0 ? u'-' + QString::number(number) : QString()) + extension;
    QString kept = cleaned;
    if (kept.size() + suffix.size() > maxLength)
        kept = LeftChars(kept, maxLength - suffix.size());
    return FitNameBytes(kept, suffix, MaxFilenameBytes) + suffix;
}

QString ExtractFilenameFromUrl(const QString &url)
{
    const qsizetype query = url.indexOf(u'?');
    const QString path = query < 0 ? url : url.left(query);
    const qsizetype slash = qMax(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
    return path.mid(slash + 1);
}

bool ParseEmailNameOld(const QString &name, QString &sender, QString &recipient, QString &subject,
                       bool &attachments, QDateTime &date)
{
    sender.clear();
    recipient.clear();
    subject.clear();
    attachments = false;
    date = QDateTime();
    if (name.size() <= 6 || !name.startsWith(u'['))
        return false;
    attachments = name.indexOf(u"][+]"_s, 1) >= 0;

    const qsizetype dateEnd = name.indexOf(u']', 1);
    if (dateEnd < 0)
        return false;
    date = ParseOldNameDate(QStringView(name).mid(1, dateEnd - 1));
    if (!date.isValid())
        return false;
    // The sender's group must follow the date right away: "][" is the first mark of the form.
    if (name.mid(dateEnd, 2) != u"]["_s)
        return false;

    const QString rest = name.mid(dateEnd + 2); // after "][": sender] ...
    const qsizetype pair = rest.indexOf(u"]["_s);
    bool senderEndFound = false;
    QString tail;
    if (pair >= 0 && pair != rest.indexOf(u"][+]"_s)) {
        sender = rest.left(pair);
        senderEndFound = true;
        const QString afterSender = rest.mid(pair + 2);
        const qsizetype recipientEnd = afterSender.indexOf(u']');
        recipient = recipientEnd < 0 ? afterSender : afterSender.left(recipientEnd);
        tail = recipientEnd < 0 ? QString() : afterSender.mid(recipientEnd + 1);
    } else {
        const qsizetype senderEnd = rest.indexOf(u']');
        senderEndFound = senderEnd >= 0;
        sender = senderEndFound ? rest.left(senderEnd) : rest;
        tail = senderEndFound ? rest.mid(senderEnd + 1) : QString();
    }
    if (tail.startsWith(u"[+]"_s))
        tail = tail.mid(3);
    subject = RemoveExtensionFilename(tail.trimmed());
    return senderEndFound;
}

QString SafeNameComponent(const QString &name)
{
    QString safe = ReplaceInvalidCharactersFilename(name);
    // ".." would climb out of the folder; a run of dots keeps its length as "_".
    if (std::all_of(safe.cbegin(), safe.cend(), [](QChar c) { return c == u'.' || c == u' '; }))
        safe.replace(u'.', u'_');
    safe = safe.trimmed();
    return safe.isEmpty() ? safe : LimitFilenameBytes(safe);
}

QStringList SafeNameComponents(const QString &path)
{
    QStringList components;
    const QStringList parts = QString(path).replace(u'\\', u'/').split(u'/', Qt::SkipEmptyParts);
    for (const QString &part : parts) {
        const QString component = SafeNameComponent(part);
        if (!component.isEmpty())
            components.append(component);
    }
    return components;
}

namespace {

// The real path of a folder, resolved again only when the folder is another one than the last
// time on this thread: every message of a run is written below the same target folder.
QString RealFolderPath(const QString &folder)
{
    struct TKnown
    {
        QString Folder;
        dev_t Device = 0;
        ino_t Inode = 0;
        QString Real;
    };
    thread_local TKnown known;
    struct stat st = {};
    if (::stat(QFile::encodeName(folder).constData(), &st) != 0)
        return QString();
    if (known.Folder != folder || known.Device != st.st_dev || known.Inode != st.st_ino) {
        known.Real = QFileInfo(folder).canonicalFilePath();
        known.Folder = folder;
        known.Device = st.st_dev;
        known.Inode = st.st_ino;
    }
    return known.Real;
}

} // namespace

QString JoinPathInsideFolder(const QString &folder, const QString &name)
{
    if (folder.isEmpty() || name.isEmpty() || name.startsWith(u'/') || name.contains(QChar(0)))
        return QString();
    QStringList kept;
    for (const QString &component : name.split(u'/')) {
        if (component.isEmpty() || component == u"."_s)
            continue;
        if (component == u".."_s) {
            if (kept.isEmpty())
                return QString();
            kept.removeLast();
            continue;
        }
        kept.append(component);
    }
    if (kept.isEmpty())
        return QString();

    const QString root = WithoutTrailingSlash(folder);
    // A link already on the way may point anywhere; follow each existing one and compare real
    // paths. Components that do not exist yet will be created by us as plain files and folders.
    const QString realRoot = RealFolderPath(root);
    QString path = root == u"/"_s ? QString() : root;
    bool existing = !realRoot.isEmpty();
    for (const QString &component : std::as_const(kept)) {
        path += u'/' + component;
        struct stat st = {};
        if (!existing || ::lstat(QFile::encodeName(path).constData(), &st) != 0) {
            existing = false;
            continue;
        }
        if (S_ISLNK(st.st_mode)) {
            const QString target = QFileInfo(path).canonicalFilePath();
            if (target.isEmpty() || !IsUnder(realRoot, target))
                return QString();
        }
    }
    return path;
}

bool IsPathInsideFolder(const QString &folder, const QString &path)
{
    const QString root = WithoutTrailingSlash(folder);
    if (root.isEmpty())
        return false;
    const QString prefix = WithTrailingSlash(root);
    if (!path.startsWith(prefix))
        return false;
    QString rest = path.mid(prefix.size());
    while (rest.startsWith(u'/'))
        rest.remove(0, 1);
    return !JoinPathInsideFolder(root, rest).isEmpty();
}

} // namespace Lum
