/*
 * Finds an IncrediMail store, lists its identities, folders and messages, and rebuilds messages as
 * MIME text. IsOldIMVersion picks the store's database, which the Load functions then query
 * through TStoreDatabase. The old layout yields offsets, which SortContainerOffsets sorts out
 * against a size; the new one yields "location\id" entries, which MessageFolderOf turns into
 * folders. Message text is split at its first blank line, and attachment markers in the body are
 * replaced by the files they name. Database, attachment and message folder paths are resolved
 * through PathInsideStore, which gives an empty path for anything outside the given folder.
 */
#include "uLumIncrediMail.h"

#include "LumRegistry.h"
#include "LumWindowsPaths.h"
#include "uLumAnsi.h"
#include "uLumErrors.h"
#include "uLumFoldersTree.h"
#include "uLumSQLite.h"
#include "uLumSubsFileNames.h"
#include "uStreamLineReader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStringDecoder>
#include <QTemporaryDir>

#include <algorithm>
#include <array>
#include <memory>

using namespace Qt::StringLiterals;
using LumPlatform::FromWindowsPath;
using LumPlatform::ResolvePathNoCase;
using LumPlatform::TLumRegistry;

namespace Lum::IncrediMail {

namespace {

const QString kKey = u"\\Software\\IncrediMail"_s;
const QString kIdentitiesKey = u"\\Software\\IncrediMail\\Identities"_s;
constexpr char kMarker[] = "----------[%ImFilePath%]----------";
// The terminating zero of the literal is not part of the marker.
constexpr qsizetype kMarkerSize = sizeof(kMarker) - 1;
// 54 bytes give one base64 line of 72 characters.
constexpr qsizetype kBase64Piece = 54;

// The code of each boundary character, printable ASCII without the double quote: the
// character's bits moved as IncrediMail moves them.
QHash<QByteArray, char> BuildBoundaryTable()
{
    QHash<QByteArray, char> table;
    for (int c = 0x21; c <= 0x7E; ++c) {
        // The decoded boundary is put between double quotes, where a quote of its own would end it
        // early. Its code therefore has no entry and is dropped when decoding.
        if (c == '"')
            continue;
        auto bit = [c](int n) { return (c >> n) & 1; };
        // For 'A' (0x41) bits 0 and 6 are set; they move to bits 2 and 5, which gives 0x24, so the
        // key is "24".
        const int code = bit(5) | bit(7) << 1 | bit(0) << 2 | bit(2) << 3 | bit(1) << 4 | bit(6) << 5
            | bit(3) << 6 | bit(4) << 7;
        // Keys have exactly two upper-case hex digits, the width the decoder reads at a time: '!'
        // has code 5 and is stored as "05".
        table.insert(QByteArray::number(code, 16).toUpper().rightJustified(2, '0'), char(c));
    }
    return table;
}

// The lines of `bytes` without their breaks (CR, LF or CR LF), as the line reader gives them.
QList<QByteArray> SplitLines(const QByteArray &bytes)
{
    QList<QByteArray> lines;
    qsizetype pos = 0;
    const qsizetype size = bytes.size();
    while (pos < size) {
        qsizetype stop = pos;
        while (stop < size && bytes.at(stop) != '\r' && bytes.at(stop) != '\n')
            ++stop;
        // The line is added before its break is looked at, so "a\r\n\rb" gives "a", an empty line
        // and "b", while a break at the very end adds no further line.
        lines.append(bytes.sliced(pos, stop - pos));
        pos = stop;
        if (pos < size && bytes.at(pos) == '\r') {
            ++pos;
            if (pos < size && bytes.at(pos) == '\n')
                ++pos;
        } else if (pos < size) {
            ++pos;
        }
    }
    return lines;
}

// Blank after trimming spaces and control characters.
bool IsBlank(const QByteArray &line)
{
    // An empty line counts as blank too. The cast matters where char is signed: bytes from 0x80 up
    // would be negative there and pass for blanks.
    return std::all_of(line.begin(), line.end(), [](char c) { return static_cast<unsigned char>(c) <= ' '; });
}

// A header line whose encoded boundary parameter is replaced by a plain one; what followed the
// parameter's value is dropped with it.
QByteArray WithPlainBoundary(const QByteArray &line)
{
    const qsizetype p = line.indexOf("imbndary=\"");
    if (p < 0)
        return line;
    // Nine characters on from the match is the opening quote itself, so the code starts at open +
    // 1. For example imbndary="244D81" becomes boundary="A-0". Without a closing quote the rest of
    // the line is taken as the code.
    const qsizetype open = p + 9;
    const qsizetype close = line.indexOf('"', open + 1);
    const QByteArray code = close < 0 ? line.mid(open + 1) : line.mid(open + 1, close - open - 1);
    return line.left(p) + "boundary=\"" + IMBoundaryToString(code) + '"';
}

// A file name from a message's text: UTF-8 when it is valid UTF-8, else the 8-bit text of the
// machine that wrote it.
QString NameFromText(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The decoder works only when its result is converted to a QString, so the text must be stored
    // before hasError is asked.
    const QString text = decoder(bytes);
    return decoder.hasError() ? FromAnsi(bytes) : text;
}

// A database of the user's store, opened so that nothing is ever written beside it. A database
// with a journal or WAL file next to it is read from a private copy of them all: reading it in
// place would create files in the store, and leaving them out would lose what they hold.
class TStoreDatabase
{
    // Before Db, so that the connection is closed before the copy goes.
    std::unique_ptr<QTemporaryDir> m_copy;

public:
    explicit TStoreDatabase(const QString &path)
    {
        QStringList beside;
        for (const char *suffix : {"-wal", "-journal"})
            if (QFileInfo::exists(path + QLatin1StringView(suffix)))
                beside << QLatin1StringView(suffix);
        // With no journal or WAL file present the database file is complete by itself and can be
        // read in place.
        if (beside.isEmpty()) {
            Db.Open(path, TLumSQLiteDatabase::TOpenMode::ReadOnlyUnchanged);
            return;
        }
        m_copy = std::make_unique<QTemporaryDir>();
        const QString copy = m_copy->filePath(u"store.db"_s);
        if (!m_copy->isValid() || !QFile::copy(path, copy))
            throw EFileError(u"Couldn't copy \"%1\" to read it."_s.arg(path));
        // SQLite finds these files by the database's name plus the suffix, so the copies must keep
        // the suffix after the new name. If a copy fails, the exception also removes the temporary
        // folder.
        for (const QString &suffix : std::as_const(beside))
            if (!QFile::copy(path + suffix, copy + suffix))
                throw EFileError(u"Couldn't copy \"%1\" to read it."_s.arg(path + suffix));
        // SQLite may have to replay the WAL or roll back the journal before it can read, and that
        // needs write access. Only the copy is changed by it.
        Db.Open(copy, TLumSQLiteDatabase::TOpenMode::ReadWrite);
    }

    TLumSQLiteDatabase Db;
};

// Gives an empty path when the name does not resolve, leads outside the folder or is not a file.
QString ExistingFile(const QString &folder, const QString &name)
{
    const QString path = PathInsideStore(folder, name);
    return !path.isEmpty() && QFileInfo(path).isFile() ? path : QString();
}

} // namespace

bool IsIncrediMailInstalled()
{
    return TLumRegistry().KeyExists(kKey);
}

QString GetDefaultStorageRoot()
{
    TLumRegistry registry;
    if (!registry.OpenKeyReadOnly(kKey))
        return QString();
    QString root = registry.ReadString(u"ApplicationPath"_s).trimmed();
    QString expanded;
    // If the expansion fails, the value is used with its variables as written.
    if (root.contains(u'%') && LumPlatform::ExpandEnvironmentStrings(root, expanded))
        root = expanded;
    root = FromWindowsPath(root);
    if (!root.isEmpty() && !root.endsWith(u'/'))
        root += u'/';
    return root;
}

// Takes the code two digits at a time: "244D81" gives "A-0". Pairs without an entry, lower-case
// hex among them, are skipped, and so is a single digit left at the end.
QByteArray IMBoundaryToString(QByteArrayView Encoded)
{
    static const QHash<QByteArray, char> table = BuildBoundaryTable();
    QByteArray out;
    for (qsizetype i = 0; i + 1 < Encoded.size(); i += 2) {
        const auto found = table.constFind(Encoded.sliced(i, 2).toByteArray());
        if (found != table.constEnd())
            out += *found;
    }
    return out;
}

// When IncrediMail is installed the registry alone decides, and Folder is ignored even if no
// identity is found. The two sources give different forms: the registry gives the identity's name,
// a space and its key name, or just the key name if that key cannot be opened; the folder gives
// bare directory names.
void LoadIdentities(QStringList &List, const QString &Folder)
{
    List.clear();
    if (IsIncrediMailInstalled()) {
        TLumRegistry registry;
        if (registry.OpenKeyReadOnly(kIdentitiesKey))
            List = registry.GetKeyNames();
        for (QString &entry : List) {
            TLumRegistry identity;
            if (identity.OpenKeyReadOnly(kIdentitiesKey + u'\\' + entry))
                entry = u"%1 %2"_s.arg(identity.ReadString(u"Identity"_s), entry);
        }
        return;
    }
    if (Folder.trimmed().isEmpty() || !QFileInfo(Folder).isDir())
        return;
    const QString identities = PathInsideStore(Folder, u"Identities"_s);
    if (identities.isEmpty())
        return;
    List = QDir(identities)
               .entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name | QDir::IgnoreCase);
}

// MessageStore.db wins when both databases exist. False therefore has two meanings, which callers
// tell apart by DatabasePath: filled for the new layout, empty when there is no database.
bool IsOldIMVersion(const QString &StoreFolder, QString &DatabasePath)
{
    DatabasePath.clear();
    if (StoreFolder.isEmpty())
        return false;
    DatabasePath = ExistingFile(StoreFolder, u"MessageStore.db"_s);
    if (!DatabasePath.isEmpty())
        return false;
    DatabasePath = ExistingFile(StoreFolder, u"Containers.db"_s);
    return !DatabasePath.isEmpty();
}

bool LoadContainers(const QString &StoreFolder, TLumFoldersTree &Tree)
{
    Tree.Clear();
    QString path;
    // The result is not needed, since both layouts are queried alike; only an empty path matters.
    IsOldIMVersion(StoreFolder, path);
    if (path.isEmpty())
        return false;
    TStoreDatabase store(path);
    TLumSQLiteStatement select = store.Db.Prepare(
        u"SELECT ContainerID, ParentContainerID, Label, FileName  FROM containers ORDER BY IndexInParent"_s);
    while (select.Step()) {
        // Each row becomes a top-level node, whatever its parent; the hierarchy is kept only in
        // ParentFolderIdStr.
        TLumFolderInfo &info = Tree.AddChild(nullptr)->Info();
        info.FolderIdStr = select.ColumnText(0);
        info.ParentFolderIdStr = select.ColumnText(1);
        const QString label = select.ColumnText(2);
        info.SetFolderName(label.isEmpty() && info.ParentFolderIdStr.isEmpty() ? u"IncrediMail"_s : label);
        info.FolderFile = select.ColumnText(3) + u".imm"_s;
    }
    return Tree.GetFirst() != nullptr;
}

bool LoadDBHeadersOldVersion(const QString &StoreFolder, const QString &ContainerId, QList<qint64> &Offsets)
{
    Offsets.clear();
    QString path;
    if (!IsOldIMVersion(StoreFolder, path))
        return false;
    TStoreDatabase store(path);
    TLumSQLiteStatement select = store.Db.Prepare(
        u"SELECT MsgPos FROM headers WHERE (ContainerID = ?)  ORDER BY ContainerID, MsgPos"_s);
    select.BindText(1, ContainerId);
    // 64-bit: containers grow past 2 GB.
    while (select.Step())
        Offsets.append(select.ColumnIsNull(0) ? -1 : select.ColumnInt64(0));
    return !Offsets.isEmpty();
}

bool LoadDBHeadersNewVersion(const QString &StoreFolder, const QString &ContainerId, QStringList &List)
{
    List.clear();
    QString path;
    if (IsOldIMVersion(StoreFolder, path) || path.isEmpty())
        return false;
    TStoreDatabase store(path);
    TLumSQLiteStatement select = store.Db.Prepare(
        u"SELECT Location, HeaderID FROM headers  WHERE (ContainerID = ?) ORDER BY ContainerID, Location"_s);
    select.BindText(1, ContainerId);
    while (select.Step()) {
        // A location that is no number is kept as written, so that its entry names no folder.
        const QString location = select.ColumnText(0);
        bool number = false;
        const qint64 value = location.toLongLong(&number);
        // Numbers are written back in plain form, so "007" becomes "7", because MessageFolderOf
        // accepts a location only in that form.
        List.append((number ? QString::number(value) : location) + u'\\' + select.ColumnText(1));
    }
    return !List.isEmpty();
}

// The first blank line ends the header and goes into neither part; later ones belong to the body.
// A read error gives false but leaves what was read so far in Header and Body.
bool LoadImMessageFileParts(const QString &FileName, QByteArray &Header, QByteArray &Body, bool HeaderOnly)
{
    Header.clear();
    Body.clear();
    QFile file(FileName);
    if (FileName.isEmpty() || !file.open(QIODevice::ReadOnly))
        return false;
    try {
        TStreamLineReader reader(file);
        QByteArray line;
        bool inHeader = true;
        while (reader.ReadLine(line)) {
            if (inHeader) {
                if (IsBlank(line)) {
                    inHeader = false;
                    if (HeaderOnly)
                        break;
                    continue;
                }
                Header += WithPlainBoundary(line) + "\r\n";
            } else {
                Body += line + "\r\n";
            }
        }
    } catch (const EFileError &) {
        return false;
    }
    return true;
}

QByteArray IMBodyToFullBody(const QByteArray &Body, const QString &AttachmentsFolder)
{
    QByteArray out;
    for (const QByteArray &line : SplitLines(Body)) {
        // A marker line is never copied itself: the attachment's base64 lines take its place, or
        // nothing if the file cannot be found or opened.
        if (!line.startsWith(kMarker)) {
            out += line + "\r\n";
            continue;
        }
        QByteArray name = line.mid(kMarkerSize);
        while (!name.isEmpty() && static_cast<unsigned char>(name.back()) <= ' ')
            name.chop(1);
        // The name comes from the message text, so ExistingFile has to confirm that it stays
        // inside the attachments folder.
        const QString path = AttachmentsFolder.isEmpty() || name.isEmpty()
            ? QString()
            : ExistingFile(AttachmentsFolder, NameFromText(name));
        QFile file(path);
        if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray bytes = file.readAll();
        // The piece size is a multiple of 3, so padding can occur only in the last line: 100 bytes
        // give one line of 72 characters and one of 64.
        for (qsizetype at = 0; at < bytes.size(); at += kBase64Piece)
            out += bytes.mid(at, kBase64Piece).toBase64() + "\r\n";
    }
    return out;
}

QByteArray ContainerMessageText(const QByteArray &Message, const QString &AttachmentsFolder)
{
    QByteArray header;
    QByteArray body;
    bool inHeader = true;
    for (const QByteArray &line : SplitLines(Message)) {
        if (inHeader && IsBlank(line))
            inHeader = false;
        else
            (inHeader ? header : body) += line + "\r\n";
    }
    // The separating blank line was dropped above and is put back here, also when the message had
    // none and all of it is header.
    return header + "\r\n" + IMBodyToFullBody(body, AttachmentsFolder);
}

TContainerOffsets SortContainerOffsets(QList<qint64> Offsets, qint64 Size)
{
    TContainerOffsets out;
    // Sorting brings equal offsets together, so comparing with the previous one finds every
    // repeat. Offsets is a copy, and the caller's order stays as it was.
    std::sort(Offsets.begin(), Offsets.end());
    for (qsizetype i = 0; i < Offsets.size(); ++i) {
        const qint64 offset = Offsets.at(i);
        // The range is tested first, so a repeated offset outside the file is listed in Outside
        // each time. With Size 8000, the offsets 500, -1, 0, 500, 9000 give Messages 0 and 500,
        // Repeated 500, Outside -1 and 9000.
        if (offset < 0 || offset >= Size)
            out.Outside.append(offset);
        else if (i > 0 && Offsets.at(i - 1) == offset)
            out.Repeated.append(offset);
        else
            out.Messages.append(offset);
    }
    return out;
}

QString PathInsideStore(const QString &Folder, const QString &Relative)
{
    if (Folder.isEmpty())
        return QString();
    // The check is made on the resolved path, not on the text of Relative.
    const QString path = ResolvePathNoCase(Folder, Relative);
    return !path.isEmpty() && IsPathInsideFolder(Folder, path) ? path : QString();
}

QString MessageFolderOf(const QString &StoreFolder, const QString &Entry)
{
    const qsizetype slash = Entry.indexOf(u'\\');
    if (slash <= 0)
        return QString();
    const QString location = Entry.left(slash);
    const QString headerId = Entry.mid(slash + 1);
    bool number = false;
    const qint64 value = location.toLongLong(&number);
    // The location must read back exactly as written, which refuses "007" or "+7", and the id must
    // be a single path component. So "7\ab12" leads to Messages/7/ab12, while an id of ".." or one
    // with a slash gives an empty path.
    if (!number || QString::number(value) != location || headerId.isEmpty() || headerId == u"."_s
        || headerId == u".."_s || headerId.contains(u'/') || headerId.contains(u'\\')
        || headerId.contains(QChar(0)))
        return QString();
    return PathInsideStore(StoreFolder, u"Messages/"_s + location + u'/' + headerId);
}

} // namespace Lum::IncrediMail
