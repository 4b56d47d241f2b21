#include "uLumDbx.h"

#include "LumWindowsPaths.h"
#include "uLumAnsi.h"
#include "uLumErrors.h"
#include "uLumSubsFileNames.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QtEndian>

#include <algorithm>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace Lum {

namespace {

constexpr qint64 kRootOffset = 0x30;
// Where real files keep the root node; the one above is what older files and writers use.
constexpr qint64 kRootOffsetReal = 0xE4;
constexpr qint64 kItemCountOffset = 0xC4;
constexpr qint64 kNodeHeaderSize = 24;
constexpr qint64 kEntrySize = 12;
constexpr qint64 kRecordHeaderSize = 12;
constexpr qint64 kBlockHeaderSize = 16;
constexpr qint64 kBlockMaxData = 1024;
constexpr qint64 kRecordWindow = 4 * 1024;
constexpr qint64 kMessageWindow = 64 * 1024;
constexpr qint64 kKeptText = 1024 * 1024;

quint32 Word(const char *bytes, qint64 at)
{
    return qFromLittleEndian<quint32>(bytes + at);
}

// Offsets are signed 32-bit values; only those above 0 point anywhere.
qint64 Offset(const char *bytes, qint64 at)
{
    return static_cast<qint32>(Word(bytes, at));
}

// Reads that never go past the end of the file: a short read is a failure, not a shorter value.
class TDbxFile
{
public:
    // `window`: how much one read of the file takes in at least; records lie apart from each
    // other, a message's blocks mostly one after the other.
    TDbxFile(QFile &file, qint64 window)
        : m_file(file)
        , m_size(file.size())
        , m_readWindow(window)
    {}

    qint64 Size() const { return m_size; }

    // `length` bytes at `offset`, valid until the next read; null when they are not all in the
    // file.
    const char *View(qint64 offset, qint64 length)
    {
        if (offset < 0 || length < 0 || offset > m_size || length > m_size - offset)
            return nullptr;
        // A message's blocks mostly follow each other: one read of a window serves many.
        if (offset < m_windowStart || offset + length > m_windowStart + m_window.size()) {
            const qint64 want = std::min(std::max(length, m_readWindow), m_size - offset);
            // The window's buffer is kept from one read to the next, unless an odd long read
            // made it large.
            if (want <= m_readWindow && m_window.capacity() > 4 * m_readWindow)
                m_window = QByteArray();
            m_window.resize(want);
            // Windows of one file read it each at its own place: no shared file position.
            const int fd = m_file.handle();
            qint64 got = -1;
            if (fd >= 0)
                got = ::pread(fd, m_window.data(), static_cast<size_t>(want), offset);
            else if (m_file.seek(offset))
                got = m_file.read(m_window.data(), want);
            m_window.resize(std::max<qint64>(got, 0));
            m_windowStart = offset;
            if (m_window.size() < length)
                return nullptr;
        }
        return m_window.constData() + (offset - m_windowStart);
    }

    bool ReadWord(qint64 offset, qint64 &value)
    {
        const char *bytes = View(offset, 4);
        if (!bytes)
            return false;
        value = Offset(bytes, 0);
        return true;
    }

    // The 24-byte node at `offset` when it names itself; its entry count is clamped to the file.
    bool ReadNode(qint64 offset, qint64 &parent, qint64 &child, qint64 &count, bool &clamped)
    {
        const char *header = View(offset, kNodeHeaderSize);
        if (!header || Offset(header, 0) != offset)
            return false;
        child = Offset(header, 8);
        parent = Offset(header, 12);
        const qint64 stated = Word(header, 16) >> 8;
        const qint64 room = (m_size - offset - kNodeHeaderSize) / kEntrySize;
        clamped = stated > room;
        count = std::min(stated, room);
        return true;
    }

    qint64 ItemCount()
    {
        qint64 count = 0;
        return ReadWord(kItemCountOffset, count) ? count : 0;
    }

private:
    QFile &m_file;
    qint64 m_size;
    qint64 m_readWindow;
    QByteArray m_window;
    qint64 m_windowStart = 0;
};

// A record's attributes and data area; every look-up is bounded by the data area.
class TDbxRecord
{
public:
    // False when the record does not name itself or does not fit in the file.
    bool Read(TDbxFile &file, qint64 offset, bool &damaged)
    {
        damaged = false;
        const char *header = file.View(offset, kRecordHeaderSize);
        if (!header) {
            damaged = true;
            return false;
        }
        if (Offset(header, 0) != offset)
            return false;
        const qint64 length = Word(header, 4);
        const qint64 count = static_cast<quint8>(header[10]);
        const char *body = length < count * 4 ? nullptr : file.View(offset + kRecordHeaderSize, length);
        if (!body) {
            damaged = true;
            return false;
        }
        m_attributes.clear();
        for (qint64 i = 0; i < count; ++i)
            m_attributes.push_back(Word(body, i * 4));
        m_data = QByteArray(body + count * 4, length - count * 4);
        return true;
    }

    const std::vector<quint32> &Attributes() const { return m_attributes; }

    // The NUL-terminated text at `position`; empty outside the data area.
    QByteArray Text(quint32 position) const
    {
        if (position >= static_cast<quint32>(m_data.size()))
            return {};
        const qsizetype end = m_data.indexOf('\0', position);
        return m_data.mid(position, (end < 0 ? m_data.size() : end) - position);
    }

    // `size` bytes at `position` as a little-endian number; 0 when they are not all inside.
    quint64 Number(quint32 position, int size) const
    {
        if (static_cast<qint64>(position) + size > m_data.size())
            return 0;
        quint64 value = 0;
        for (int i = size - 1; i >= 0; --i)
            value = (value << 8) | static_cast<quint8>(m_data.at(position + i));
        return value;
    }

private:
    std::vector<quint32> m_attributes;
    QByteArray m_data;
};

Toe5_MessageInfo MessageInfo(const TDbxRecord &record, qint64 offset)
{
    Toe5_MessageInfo info;
    info.Offset = offset;
    for (const quint32 attribute : record.Attributes()) {
        const quint32 id = attribute & 0xFF;
        const quint32 value = attribute >> 8;
        switch (id) {
        case 0x80:
            info.MessageIndex = static_cast<int>(value);
            break;
        case 0x01:
            info.Flags = static_cast<int>(record.Number(value, 3));
            break;
        case 0x81:
            info.Flags = static_cast<int>(value);
            break;
        case 0x02:
            info.SendTime = record.Number(value, 8);
            break;
        case 0x04:
            info.DataOffset = static_cast<qint32>(record.Number(value, 4));
            break;
        case 0x84:
            info.DataOffset = value;
            break;
        case 0x07:
            info.MessageId = FromAnsi(record.Text(value));
            break;
        case 0x08:
            info.Subject = FromAnsi(record.Text(value));
            break;
        case 0x0D:
            info.SenderName = FromAnsi(record.Text(value));
            break;
        case 0x0E:
            info.SenderAddress = FromAnsi(record.Text(value));
            break;
        case 0x91:
            info.MessageSize = value;
            break;
        default:
            break;
        }
    }
    return info;
}

// False for a record that names no folder file (no attribute 3 or 6).
bool FolderInfo(const TDbxRecord &record, Toe5_FolderInfo &info)
{
    bool named = false;
    for (const quint32 attribute : record.Attributes()) {
        const quint32 id = attribute & 0xFF;
        const quint32 value = attribute >> 8;
        named = named || id == 0x03 || id == 0x06;
        if (id == 0x02)
            info.Name = FromAnsi(record.Text(value));
        else if (id == 0x03)
            info.FileName = FromAnsi(record.Text(value));
        else if (id == 0x80)
            info.FolderId = static_cast<int>(value);
        else if (id == 0x81)
            info.ParentId = static_cast<int>(value);
    }
    return named;
}

// The root node: real files keep it at 0xE4; when that holds no node naming itself, 0x30.
qint64 RootNode(TDbxFile &file)
{
    for (const qint64 at : {kRootOffsetReal, kRootOffset}) {
        qint64 root = 0;
        qint64 self = 0;
        if (file.ReadWord(at, root) && root > 0 && file.ReadWord(root, self) && self == root)
            return root;
    }
    return 0;
}

bool DefaultOpen(QFile &file)
{
    return file.open(QIODevice::ReadOnly);
}

// What tells a file written anew, or another file put in its place, from the one opened.
struct TFileStamp
{
    dev_t Device = 0;
    ino_t Inode = 0;
    off_t Size = 0;
    timespec Modified{};

    bool operator==(const TFileStamp &other) const
    {
        return Device == other.Device && Inode == other.Inode && Size == other.Size
            && Modified.tv_sec == other.Modified.tv_sec && Modified.tv_nsec == other.Modified.tv_nsec;
    }
};

// False when `path` is no regular file.
bool StampOf(const QString &path, TFileStamp &stamp)
{
    struct stat info
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    stamp = {info.st_dev, info.st_ino, info.st_size, info.st_mtim};
    return true;
}

} // namespace

// The file the message calls read, kept open from one call to the next: a folder's loop reads a
// record and a text for every message, and opening the file each time would cost more than
// reading them.
class TLumDbx::TOpenFile
{
public:
    TOpenFile(const QString &name, const TFileStamp &stamp)
        : File(name)
        , Stamp(stamp)
    {}

    // Once `File` is open.
    void Start()
    {
        Records.emplace(File, kRecordWindow);
        Blocks.emplace(File, kMessageWindow);
        ItemCount = Records->ItemCount();
    }

    QFile File;
    const TFileStamp Stamp;
    // Records lie apart from each other, a message's blocks mostly one after the other: each
    // kind has its own window on the file.
    std::optional<TDbxFile> Records;
    std::optional<TDbxFile> Blocks;
    qint64 ItemCount = 0;
    // ReadMessage's buffers.
    QByteArray Text;
    std::vector<qint64> Chain;
};

// A copy of a store file in the private temporary folder, removed with its owner.
class TLumDbx::TTempCopy
{
public:
    explicit TTempCopy(QString path)
        : Path(std::move(path))
    {}
    ~TTempCopy() { QFile::remove(Path); }
    TTempCopy(const TTempCopy &) = delete;
    TTempCopy &operator=(const TTempCopy &) = delete;

    const QString Path;
};

TLumDbx::TLumDbx()
    : OpenFile(DefaultOpen)
{}

TLumDbx::~TLumDbx() = default;

QString TLumDbx::TempCopy() const
{
    return m_copy ? m_copy->Path : QString();
}

void TLumDbx::ReleaseTempCopy()
{
    m_open.reset();
    m_copy.reset();
}

bool TLumDbx::ReadFile(QString &FileName, TLumDbxItems &Items, bool &IsFolderFile, bool CopyIfLocked,
                       bool DeleteTempCopy)
{
    return ReadIndex(FileName, &Items, nullptr, IsFolderFile, CopyIfLocked, DeleteTempCopy);
}

bool TLumDbx::ReadRecordOffsets(QString &FileName, std::vector<qint64> &Offsets, bool &IsFolderFile,
                                bool CopyIfLocked, bool DeleteTempCopy)
{
    return ReadIndex(FileName, nullptr, &Offsets, IsFolderFile, CopyIfLocked, DeleteTempCopy);
}

bool TLumDbx::ReadIndex(QString &FileName, TLumDbxItems *Items, std::vector<qint64> *Offsets,
                        bool &IsFolderFile, bool CopyIfLocked, bool DeleteTempCopy)
{
    // A new folder: the message calls open their file anew.
    m_open.reset();
    IsFolderFile = false;
    if (!QFileInfo(FileName).isFile()) {
        FDbxErrors.Include(TDbxError::deDbxFileDoesntExist);
        return false;
    }
    const QString requested = FileName;
    QFile file(FileName);
    std::unique_ptr<TTempCopy> copy;
    if (!OpenFile(file)) {
        FDbxErrors.Include(TDbxError::deDbxFileIsInUse);
        if (!CopyIfLocked)
            return false;
        // The private folder and the exclusive name keep other users and links away from it.
        try {
            copy = std::make_unique<TTempCopy>(GenerateTempFilename(u".dbx"_s));
        } catch (const EFileError &) {
            return false;
        }
        QFile source(requested);
        QFile target(copy->Path);
        if (!source.open(QIODevice::ReadOnly) || !target.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        while (!source.atEnd()) {
            const QByteArray chunk = source.read(1 << 20);
            if (chunk.isEmpty() || target.write(chunk) != chunk.size())
                return false;
        }
        if (!target.flush())
            return false;
        target.close();
        file.setFileName(copy->Path);
        if (!OpenFile(file))
            return false;
        FileName = copy->Path;
    }

    TDbxFile dbx(file, kRecordWindow);
    if (dbx.Size() < kItemCountOffset + 4) {
        FDbxErrors.Include(TDbxError::deDbxIsfragmented);
        if (copy)
            FileName = requested;
        return false;
    }
    if (dbx.ItemCount() > 0) {
        IsFolderFile = QFileInfo(requested).fileName().toLower() == u"folders.dbx"_s;
        // The nodes lie together, apart from the records: each has its own window. A node's
        // entries are read one by one, so that a node claiming millions takes no memory.
        TDbxFile nodes(file, kRecordWindow);
        struct TFrame
        {
            qint64 Offset;
            qint64 Parent;
            qint64 Child;
            qint64 Count;
            int Step = 0;
            qint64 Next = 0;
        };
        std::vector<TFrame> stack;
        QSet<qint64> visited;
        // The walk of a well-formed tree: the parent's and the child node's items before the
        // node's entries, each entry followed by its own subtree. The visited set breaks loops.
        auto enter = [&](qint64 offset) {
            if (offset <= 0 || visited.contains(offset))
                return;
            TFrame frame{offset, 0, 0, 0};
            bool clamped = false;
            if (!nodes.ReadNode(offset, frame.Parent, frame.Child, frame.Count, clamped)) {
                if (offset > dbx.Size() - kNodeHeaderSize)
                    FDbxErrors.Include(TDbxError::deDbxIsfragmented);
                return;
            }
            if (clamped)
                FDbxErrors.Include(TDbxError::deDbxIsfragmented);
            visited.insert(offset);
            stack.push_back(frame);
        };
        const qint64 root = RootNode(dbx);
        if (root == 0)
            FDbxErrors.Include(TDbxError::deDbxIsfragmented);
        enter(root);
        TDbxRecord record;
        while (!stack.empty()) {
            TFrame &frame = stack.back();
            if (frame.Step == 0) {
                frame.Step = 1;
                enter(frame.Parent);
                continue;
            }
            if (frame.Step == 1) {
                frame.Step = 2;
                enter(frame.Child);
                continue;
            }
            const char *entry = frame.Next >= frame.Count
                ? nullptr
                : nodes.View(frame.Offset + kNodeHeaderSize + frame.Next * kEntrySize, kEntrySize);
            if (!entry) {
                stack.pop_back();
                continue;
            }
            ++frame.Next;
            const qint64 recordOffset = Offset(entry, 0);
            const qint64 childOffset = Offset(entry, 4);
            if (recordOffset > 0) {
                bool damaged = false;
                if (record.Read(dbx, recordOffset, damaged)) {
                    if (!Items) {
                        if (!IsFolderFile)
                            Offsets->push_back(recordOffset);
                    } else if (!IsFolderFile) {
                        Items->Messages.push_back(MessageInfo(record, recordOffset));
                    } else {
                        Toe5_FolderInfo info;
                        if (FolderInfo(record, info))
                            Items->Folders.push_back(std::move(info));
                    }
                } else if (damaged) {
                    FDbxErrors.Include(TDbxError::deDbxIsfragmented);
                }
            }
            enter(childOffset);
        }
    }
    file.close();
    if (copy) {
        if (DeleteTempCopy)
            FileName = requested;
        else
            m_copy = std::move(copy);
    }
    return true;
}

bool TLumDbx::GetFolders(const QString &StoreFolder, std::vector<Toe5_FolderInfo> &Folders)
{
    FDbxErrors.Clear();
    QString file = LumPlatform::ResolvePathNoCase(StoreFolder, u"folders.dbx"_s);
    TLumDbxItems items;
    bool isFolderFile = false;
    if (file.isEmpty() || !ReadFile(file, items, isFolderFile, true, true))
        return false;
    bool haveRoot = false;
    bool haveFirst = false;
    for (Toe5_FolderInfo &info : items.Folders) {
        if (info.Name == u"Outlook Express"_s) {
            if (haveRoot)
                continue;
            haveRoot = true;
            info.FolderId = 0;
            info.ParentId = -1;
        } else if (info.FolderId == 1) {
            if (haveFirst)
                continue;
            haveFirst = true;
            info.ParentId = 0;
        } else {
            const QString name = info.Name.trimmed();
            const bool repeated = std::any_of(Folders.begin(), Folders.end(), [&](const Toe5_FolderInfo &f) {
                return f.Name.trimmed() == name && f.FolderId == info.FolderId && f.ParentId == info.ParentId;
            });
            if (repeated)
                continue;
        }
        Folders.push_back(info);
    }
    return true;
}

TLumDbx::TOpenFile *TLumDbx::Open(const QString &FileName)
{
    TFileStamp stamp;
    if (!StampOf(FileName, stamp)) {
        m_open.reset();
        FDbxErrors.Include(TDbxError::deDbxFileDoesntExist);
        return nullptr;
    }
    if (m_open && (m_open->File.fileName() != FileName || !(m_open->Stamp == stamp)))
        m_open.reset();
    if (!m_open) {
        auto open = std::make_unique<TOpenFile>(FileName, stamp);
        if (!OpenFile(open->File)) {
            FDbxErrors.Include(TDbxError::deDbxFileIsInUse);
            return nullptr;
        }
        open->Start();
        m_open = std::move(open);
    }
    return m_open.get();
}

bool TLumDbx::ReadMessageInfo(const QString &FileName, qint64 Offset, Toe5_MessageInfo &Info)
{
    if (Offset <= 0)
        return false;
    TOpenFile *open = Open(FileName);
    TDbxRecord record;
    bool damaged = false;
    if (!open || !record.Read(*open->Records, Offset, damaged))
        return false;
    Info = MessageInfo(record, Offset);
    return true;
}

bool TLumDbx::ReadMessage(const QString &FileName, qint64 DataOffset, QByteArray &Data)
{
    if (DataOffset <= 0) {
        // Only a missing file counts as an error here.
        if (!QFileInfo(FileName).isFile())
            FDbxErrors.Include(TDbxError::deDbxFileDoesntExist);
        return false;
    }
    TOpenFile *open = Open(FileName);
    if (!open)
        return false;
    if (open->ItemCount <= 0)
        return true;
    TDbxFile &dbx = *open->Blocks;
    // The text is gathered in a buffer kept from one message to the next and appended once:
    // appending block by block to `Data` would grow it over and over.
    QByteArray &text = open->Text;
    text.resize(0);
    // A chain that only steps forward cannot come back to a block: the blocks read are looked
    // up only after a step back.
    std::vector<qint64> &chain = open->Chain;
    chain.clear();
    QSet<qint64> seen;
    qint64 offset = DataOffset;
    while (offset > 0) {
        if (seen.isEmpty() && !chain.empty() && offset <= chain.back())
            seen = QSet<qint64>(chain.begin(), chain.end());
        if (seen.isEmpty())
            chain.push_back(offset);
        else if (seen.contains(offset))
            break;
        else
            seen.insert(offset);
        // The last block of a file may end less than a full block before its end.
        const qint64 window = std::min(kBlockHeaderSize + kBlockMaxData, dbx.Size() - offset);
        const char *block = window < kBlockHeaderSize ? nullptr : dbx.View(offset, window);
        // A block that cannot be read fails the message: the text before it is no message.
        if (!block) {
            FDbxErrors.Include(TDbxError::deDbxFileIsInUse);
            return false;
        }
        if (Offset(block, 0) != offset)
            break;
        const qint64 length = Word(block, 8);
        if (length > kBlockMaxData)
            break;
        if (kBlockHeaderSize + length > window) {
            FDbxErrors.Include(TDbxError::deDbxFileIsInUse);
            return false;
        }
        text.append(block + kBlockHeaderSize, length);
        offset = Offset(block, 12);
    }
    Data.append(text.constData(), text.size());
    // A rare large message does not keep its size of memory.
    if (text.capacity() > kKeptText) {
        text = QByteArray();
        chain = std::vector<qint64>();
    }
    return true;
}

} // namespace Lum
