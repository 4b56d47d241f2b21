#include "uLumMbox.h"

#include "uLumAnsi.h"
#include "uLumErrors.h"
#include "uLumHeaders.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace Lum {

namespace {

constexpr char kSeparator[] = "From ";
constexpr char kEudoraSeparator[] = "From ???@???";
constexpr char kUtf8Mark[] = "\xEF\xBB\xBF";

QString SystemError(const QString &what, const QString &fileName)
{
    return u"%1 \"%2\": %3"_s.arg(what, fileName, qt_error_string(errno));
}

// Blank after trimming spaces and control characters.
bool IsBlank(QByteArrayView line)
{
    for (const char c : line)
        if (static_cast<unsigned char>(c) > ' ')
            return false;
    return true;
}

// The first `needle` in `bytes` at or after `from`; -1 for none. The C library's search runs
// through message bodies several times faster than QByteArray::indexOf.
qsizetype Find(QByteArrayView bytes, QByteArrayView needle, qsizetype from)
{
    if (from >= bytes.size())
        return -1;
    const void *found
        = ::memmem(bytes.data() + from, size_t(bytes.size() - from), needle.data(), size_t(needle.size()));
    return found ? static_cast<const char *>(found) - bytes.data() : -1;
}

// Where `line` of `bytes` begins with ">"s and "From ": the position of its first ">", else -1.
// Only lines after an LF count, as in the index, which takes no separator after a CR alone.
template<typename F> void ForQuotedFromLines(const QByteArray &bytes, qsizetype from, F found)
{
    qsizetype q = Find(bytes, kSeparator, from);
    while (q >= 0) {
        qsizetype start = q;
        while (start > from && bytes.at(start - 1) == '>')
            --start;
        if (start == from || bytes.at(start - 1) == '\n')
            found(start, q);
        q = Find(bytes, kSeparator, q + 5);
    }
}

// Calls `found` with each line of `bytes`, without its break (CR, LF or CR LF), until it returns
// False.
template<typename F> void ForEachLine(QByteArrayView bytes, F found)
{
    qsizetype pos = 0;
    while (pos < bytes.size()) {
        qsizetype stop = pos;
        while (stop < bytes.size() && bytes[stop] != '\r' && bytes[stop] != '\n')
            ++stop;
        const QByteArrayView line = bytes.sliced(pos, stop - pos);
        pos = stop;
        if (pos < bytes.size() && bytes[pos] == '\r')
            ++pos;
        if (pos < bytes.size() && bytes[pos] == '\n' && (pos == stop || bytes[pos - 1] == '\r'))
            ++pos;
        if (!found(line))
            return;
    }
}

// The longest field name the unique id is made of, with its colon ("MESSAGE-ID:"), and one more
// character.
constexpr qsizetype kIdFieldPrefix = 12;

// Whether the decoder takes the field for From, Date or Message-ID: its name, upper-cased as the
// decoder does, begins so.
bool IsIdField(QStringView start)
{
    const QString upper = start.toString().toUpper();
    return upper.startsWith(u"FROM:") || upper.startsWith(u"DATE:") || upper.startsWith(u"MESSAGE-ID:");
}

// A cheap first look at a field's first line: false only for fields IsIdField refuses. Upper
// case of ASCII letters is plain; any other character may become ASCII letters in upper case.
bool MayBeIdField(QStringView line)
{
    const auto asciiIs = [line](std::string_view name) {
        if (line.size() < qsizetype(name.size()))
            return false;
        for (std::size_t k = 0; k < name.size(); ++k) {
            const char16_t c = line[qsizetype(k)].unicode();
            if ((c >= u'a' && c <= u'z' ? c - (u'a' - u'A') : c) != char16_t(name[k]))
                return false;
        }
        return true;
    };
    for (qsizetype k = 0; k < std::min(line.size(), kIdFieldPrefix); ++k) {
        if (line[k].unicode() >= 0x80)
            return true;
    }
    return asciiIs("FROM:") || asciiIs("DATE:") || asciiIs("MESSAGE-ID:");
}

// Reads up to `count` bytes at `offset`, through interruptions and short reads; fewer only at the
// end of the file. Raises EFileError when the file cannot be read.
qint64 ReadAllAt(int fd, char *data, qint64 count, qint64 offset)
{
    qint64 done = 0;
    while (done < count) {
        const ssize_t n = ::pread(fd, data + done, size_t(count - done), off_t(offset + done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw EFileError(u"Couldn't read the file: "_s + qt_error_string(errno));
        }
        if (n == 0)
            break;
        done += n;
    }
    return done;
}

// The bytes of a file seen through one buffer that is refilled at whatever offset is asked for:
// indexing walks the file forwards once, and nothing but the buffer is held.
class TFileWindow
{
public:
    TFileWindow(int fd, qsizetype capacity)
        : m_fd(fd)
        , m_buffer(capacity, Qt::Uninitialized)
    {}

    // The bytes from `offset` on that the buffer holds, at least `want` of them unless the file
    // ends first; empty at the end of the file.
    QByteArrayView At(qint64 offset, qsizetype want)
    {
        const qint64 end = m_start + m_length;
        if (offset < m_start || offset > end || (end - offset < want && !m_atEnd))
            Fill(offset);
        return QByteArrayView(m_buffer.constData() + (offset - m_start), m_start + m_length - offset);
    }
    bool StartsWith(qint64 offset, QByteArrayView prefix)
    {
        return At(offset, prefix.size()).startsWith(prefix);
    }
    // The first CR or LF from `offset` on, or the end of the file; the bytes before it are
    // appended to `line` when given.
    qint64 LineEnd(qint64 offset, QByteArray *line)
    {
        for (;;) {
            const QByteArrayView bytes = At(offset, 1);
            if (bytes.isEmpty())
                return offset;
            const char *begin = bytes.data();
            const auto *lf = static_cast<const char *>(std::memchr(begin, '\n', size_t(bytes.size())));
            const qsizetype limit = lf ? lf - begin : bytes.size();
            const auto *cr = static_cast<const char *>(std::memchr(begin, '\r', size_t(limit)));
            const qsizetype n = cr ? cr - begin : limit;
            if (line)
                line->append(begin, n);
            offset += n;
            if (n < bytes.size())
                return offset;
        }
    }
    // Where the line after the break at `offset` (CR, LF or CR LF) begins, and whether it begins
    // after an LF: a CR alone starts no separator line.
    qint64 SkipBreak(qint64 offset, bool &lineStart)
    {
        const QByteArrayView bytes = At(offset, 2);
        lineStart = bytes.isEmpty() || bytes[0] == '\n' || (bytes.size() > 1 && bytes[1] == '\n');
        return offset + std::min<qsizetype>(bytes.size(), bytes.startsWith("\r\n") ? 2 : 1);
    }
    // The first line after an LF at or after `offset` that begins with `separator`; -1 for none.
    // Every "From " on the way is looked at once: `quoted` is set when one follows a ">", as in
    // the lines a writer quoted.
    qint64 FindSeparator(qint64 offset, QByteArrayView separator, bool &quoted)
    {
        const QByteArrayView from(kSeparator, sizeof(kSeparator) - 1);
        for (;;) {
            // The byte before each "From " is in the window: it is searched from its second byte.
            const QByteArrayView bytes = At(offset, from.size() + 1);
            if (bytes.size() <= from.size())
                return -1;
            const qsizetype found = Find(bytes, from, 1);
            if (found < 0) {
                offset += bytes.size() - from.size();
                continue;
            }
            const qint64 at = offset + found;
            if (bytes[found - 1] == '>')
                quoted = true;
            else if (bytes[found - 1] == '\n' && StartsWith(at, separator))
                return at;
            offset = at;
        }
    }

private:
    void Fill(qint64 offset)
    {
        m_start = offset;
        m_length = ReadAllAt(m_fd, m_buffer.data(), m_buffer.size(), offset);
        m_atEnd = m_length < m_buffer.size();
    }

    int m_fd;
    QByteArray m_buffer;
    qint64 m_start = 0;
    qint64 m_length = 0;
    bool m_atEnd = false;
};

// Writes all of `data` at `offset`, through interruptions and short writes.
bool WriteAllAt(int fd, const QByteArray &data, qint64 offset)
{
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t n
            = ::pwrite(fd, data.constData() + done, size_t(data.size() - done), off_t(offset + done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0) {
            errno = EIO;
            return false;
        }
        done += n;
    }
    return true;
}

} // namespace

TLumMbox::TLumMbox(TMboxFamily Family, qsizetype ScanBufferSize)
    : m_family(Family)
    // The longest separator and its LF must fit.
    , m_scanBufferSize(std::max<qsizetype>(ScanBufferSize, 16))
    , m_headers(std::make_unique<TLumHeaders>())
{}

TLumMbox::~TLumMbox()
{
    Clear();
}

void TLumMbox::CloseReader()
{
    m_file.reset();
}

void TLumMbox::CloseWriter()
{
    if (m_fd < 0)
        return;
    // Closing drops both locks.
    ::close(m_fd);
    m_fd = -1;
}

void TLumMbox::Clear()
{
    UniqueIds.clear();
    Offsets.clear();
    m_idPositions.clear();
    m_idsHashed = 0;
    m_quoted.clear();
    m_indexedOffsets.clear();
    if (m_fd >= 0)
        ::fsync(m_fd);
    CloseWriter();
    CloseReader();
    m_bytesIndex = m_partsIndex = -1;
    m_bytes.clear();
    m_spareBytes.clear();
}

bool TLumMbox::LoadFromFile(const QString &FileName, TMboxMode Mode, QString &ErrorText)
{
    Clear();
    m_mode = Mode;
    m_fileName = FileName;
    ErrorText.clear();
    try {
        if (Mode == TMboxMode::mbmRead) {
            m_file = std::make_unique<QFile>(FileName);
            if (!m_file->open(QIODevice::ReadOnly | QIODevice::Unbuffered))
                throw EFileError(u"Couldn't open \"%1\": %2"_s.arg(FileName, m_file->errorString()));
            m_fileSize = m_file->size();
            IndexMboxFile();
        } else if (Mode == TMboxMode::mbmWrite) {
            const QByteArray path = QFile::encodeName(FileName);
            m_fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            if (m_fd < 0)
                throw EFileError(SystemError(u"Couldn't open"_s, FileName));
            // Mail programs lock with one kind or the other; an appender takes both, and never
            // waits: a run must not hang on a mailbox another program holds.
            if (::flock(m_fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)
                throw EFileError(u"The file \"%1\" is in use by another program."_s.arg(FileName));
            struct flock range
            {
            };
            range.l_type = F_WRLCK;
            range.l_whence = SEEK_SET;
            if (::fcntl(m_fd, F_SETLK, &range) != 0 && (errno == EACCES || errno == EAGAIN))
                throw EFileError(u"The file \"%1\" is in use by another program."_s.arg(FileName));
            struct stat info
            {
            };
            if (::fstat(m_fd, &info) != 0)
                throw EFileError(SystemError(u"Couldn't read"_s, FileName));
            m_end = info.st_size;
            if (m_end > 0) {
                // Appending to a file of another kind would spoil it.
                char head[8] = {};
                const ssize_t n = ::pread(m_fd, head, sizeof(head), 0);
                QByteArray start(head, n > 0 ? n : 0);
                if (start.startsWith(kUtf8Mark))
                    start.remove(0, 3);
                if (!start.startsWith(kSeparator))
                    throw EFileError(u"The file \"%1\" is not a mailbox file."_s.arg(FileName));
                char last = 0;
                if (::pread(m_fd, &last, 1, m_end - 1) != 1)
                    throw EFileError(SystemError(u"Couldn't read"_s, FileName));
                // A separator glued to an unfinished last line would not begin a line.
                m_needsBreak = last != '\n';
                m_fileSize = m_end;
                IndexFile(m_fd);
            }
        }
    } catch (const ELumError &e) {
        ErrorText = e.Message();
        const int saved = errno;
        CloseWriter();
        CloseReader();
        errno = saved;
        return false;
    }
    return true;
}

void TLumMbox::AddIndexedId(const QByteArray &headerText)
{
    const QString text = FromAnsi(headerText);
    if (!DecodeIdHeaders(text))
        m_headers->LoadHeadersFromString(text);
    AddUniqueId(m_headers->UniqueId());
}

// The unique id is made of From, Date and Message-ID alone: only those header fields are
// unfolded and decoded, as TLumHeaders::LoadHeadersFromString would. Without a date of its own
// the message's id takes that of a Received field, and the whole header is decoded instead.
bool TLumMbox::DecodeIdHeaders(const QString &text)
{
    // The index joins the header's lines with CR LF.
    m_lineViews.clear();
    for (const QStringView line : QStringView(text).tokenize(u"\r\n"))
        m_lineViews.push_back(line);
    std::size_t i = 0;
    while (i < m_lineViews.size() && m_lineViews[i].trimmed().isEmpty())
        ++i;
    QStringList picked;
    while (i < m_lineViews.size() && !m_lineViews[i].isEmpty()) {
        const std::size_t first = i++;
        while (i < m_lineViews.size() && !m_lineViews[i].isEmpty()) {
            const QChar c = m_lineViews[i][0] == u'\t' ? QChar(u' ') : m_lineViews[i][0];
            if (c != u' ' && c != u'"' && c != u':' && c != u'=')
                break;
            ++i;
        }
        if (!MayBeIdField(m_lineViews[first]))
            continue;
        QString field = m_lineViews[first].toString();
        for (std::size_t k = first + 1; k < i; ++k) {
            QString line = m_lineViews[k].toString();
            line.replace(u'\t', u' ');
            field += u' ' + line.trimmed();
        }
        qsizetype end = field.size();
        while (end > 0 && field[end - 1].unicode() <= 32)
            --end;
        field.truncate(end);
        // A field name of other letters than ASCII ones is told by the upper case the decoder uses.
        if (!IsIdField(QStringView(field).first(std::min<qsizetype>(field.size(), kIdFieldPrefix))))
            continue;
        picked.append(field);
    }
    m_headers->Clear();
    m_headers->Lines = picked;
    m_headers->DecodeHeaders();
    return m_headers->SubmitDate.IsSet();
}

void TLumMbox::IndexMboxFile()
{
    IndexFile(m_file ? m_file->handle() : -1);
}

void TLumMbox::IndexFile(int fd)
{
    UniqueIds.clear();
    Offsets.clear();
    m_idPositions.clear();
    m_idsHashed = 0;
    m_bytesIndex = m_partsIndex = -1;
    m_quoted.clear();
    m_indexedOffsets.clear();
    if (m_family == TMboxFamily::mbfNone || fd < 0)
        return;
    const QByteArray separator(m_family == TMboxFamily::mbfEudora ? kEudoraSeparator : kSeparator);
    TFileWindow file(fd, m_scanBufferSize);
    // Other readers split at LF only: a separator begins a line that follows an LF.
    qint64 pos = file.StartsWith(0, kUtf8Mark) ? 3 : 0;
    bool lineStart = true;
    bool inHeader = false;
    QByteArray header;
    for (;;) {
        if (!inHeader) {
            // Bodies are skipped, not split into lines.
            if (!lineStart || !file.StartsWith(pos, separator)) {
                bool quoted = false;
                pos = file.FindSeparator(pos, separator, quoted);
                if (quoted && !m_quoted.empty())
                    m_quoted.back() = true;
            }
            if (pos < 0)
                break;
            Offsets.append(pos);
            m_quoted.push_back(false);
            pos = file.SkipBreak(file.LineEnd(pos, nullptr), lineStart);
            if (m_family == TMboxFamily::mbfEudora) {
                // Skipped unread, the second line is still the message's when it is no separator.
                if (file.StartsWith(pos, ">"))
                    m_quoted.back() = true;
                pos = file.SkipBreak(file.LineEnd(pos, nullptr), lineStart);
            }
            header.resize(0);
            inHeader = true;
            continue;
        }
        const QByteArrayView rest = file.At(pos, 1);
        if (rest.isEmpty())
            break;
        if (rest[0] == '>')
            m_quoted.back() = true;
        // A separator inside a header starts the next message; this one gets no id.
        if (lineStart && file.StartsWith(pos, separator)) {
            inHeader = false;
            continue;
        }
        const qsizetype lineBegin = header.isEmpty() ? 0 : header.size() + 2;
        if (lineBegin > 0)
            header += "\r\n";
        const qint64 end = file.LineEnd(pos, &header);
        if (IsBlank(QByteArrayView(header).sliced(lineBegin))) {
            header.truncate(std::max<qsizetype>(0, lineBegin - 2));
            AddIndexedId(header);
            inHeader = false;
        }
        pos = file.SkipBreak(end, lineStart);
    }
    // A header that runs to the end of the file still gives its id.
    if (inHeader)
        AddIndexedId(header);
    m_indexedOffsets = Offsets;
}

qint64 TLumMbox::MessageEnd(int Index) const
{
    return Index < GetCount() - 1 ? Offsets[Index + 1] : m_fileSize;
}

const QByteArray &TLumMbox::MessageBytes(int Index)
{
    if (Index == m_bytesIndex)
        return m_bytes;
    m_bytesIndex = -1;
    m_partsIndex = -1;
    // The message model keeps the bytes it loaded until it loads the next message: two buffers
    // taking turns are then enough, and neither is copied or allocated anew.
    if (!m_bytes.isDetached())
        m_bytes.swap(m_spareBytes);
    if (!m_bytes.isDetached())
        m_bytes = QByteArray();
    m_bytes.resize(0);
    if (!m_file || Index < 0 || Index >= GetCount())
        return m_bytes;
    const qint64 start = Offsets.at(Index);
    const qint64 count = std::max<qint64>(0, MessageEnd(Index) - start);
    // A buffer too small is replaced, not grown: its old bytes need no copy.
    if (m_bytes.capacity() < count)
        m_bytes = QByteArray(count, Qt::Uninitialized);
    else
        m_bytes.resize(count);
    m_bytes.resize(ReadAllAt(m_file->handle(), m_bytes.data(), count, start));
    m_bytesIndex = Index;

    // The separator line, and for Eudora a second one right after it.
    qsizetype from = 0;
    auto skipLine = [&](const char *prefix) {
        if (!QByteArrayView(m_bytes).sliced(from).startsWith(prefix))
            return false;
        const qsizetype lf = m_bytes.indexOf('\n', from);
        from = lf < 0 ? m_bytes.size() : lf + 1;
        return true;
    };
    if (m_family == TMboxFamily::mbfMboxrd)
        skipLine(kSeparator);
    else if (m_family == TMboxFamily::mbfEudora && skipLine(kEudoraSeparator))
        skipLine(kEudoraSeparator);

    // The empty line that writers put before the next separator is not the message's.
    qsizetype to = m_bytes.size();
    if (m_family != TMboxFamily::mbfNone && to - from >= 2 && m_bytes.at(to - 1) == '\n'
        && m_bytes.at(to - 2) == '\n')
        --to;

    // Unquoted in place: what is kept moves towards the front, over the separator and the ">"s
    // taken off, which the search has passed.
    char *data = m_bytes.data();
    qsizetype kept = 0;
    qsizetype pos = from;
    auto keepUpTo = [&](qsizetype stop) {
        if (kept != pos)
            std::memmove(data + kept, data + pos, size_t(stop - pos));
        kept += stop - pos;
    };
    // The index saw which messages hold quoted lines, as long as the offsets are still its own.
    const bool mayBeQuoted = Offsets.constData() != m_indexedOffsets.constData()
        || std::size_t(Index) >= m_quoted.size() || m_quoted[std::size_t(Index)];
    if (mayBeQuoted) {
        ForQuotedFromLines(m_bytes, from, [&](qsizetype quote, qsizetype text) {
            if (quote < text && text < to) {
                keepUpTo(quote);
                pos = quote + 1;
            }
        });
    }
    keepUpTo(to);
    m_bytes.truncate(kept);
    return m_bytes;
}

void TLumMbox::ReadParts(int Index)
{
    const QByteArray &bytes = MessageBytes(Index);
    Header.clear();
    Body.clear();
    m_partsIndex = Index;
    bool inHeader = true;
    ForEachLine(bytes, [&](QByteArrayView line) {
        if (inHeader) {
            if (IsBlank(line))
                inHeader = false;
            else
                Header.append(FromAnsi(line));
        } else {
            Body.append(FromAnsi(line));
        }
        return true;
    });
}

QByteArrayView TLumMbox::HeaderBytes(int Index)
{
    const QByteArray &bytes = MessageBytes(Index);
    qsizetype end = 0;
    ForEachLine(bytes, [&](QByteArrayView line) {
        if (IsBlank(line))
            return false;
        end = line.data() + line.size() - bytes.constData();
        return true;
    });
    return QByteArrayView(bytes).first(end);
}

const QStringList &TLumMbox::GetHeader(int Index)
{
    if (Index != m_partsIndex || Index != m_bytesIndex)
        ReadParts(Index);
    return Header;
}

const QStringList &TLumMbox::GetBody(int Index)
{
    if (Index != m_partsIndex || Index != m_bytesIndex)
        ReadParts(Index);
    return Body;
}

int TLumMbox::IndexOf(const QString &UniqueId) const
{
    // Built on the first look-up: only appending asks, and reading a file need not hold it.
    if (m_idsHashed > UniqueIds.size()) {
        m_idPositions.clear();
        m_idsHashed = 0;
    }
    for (; m_idsHashed < UniqueIds.size(); ++m_idsHashed) {
        // A repeated id keeps the position of its first copy.
        const QString key = UniqueIds.at(m_idsHashed).toUpper();
        if (!m_idPositions.contains(key))
            m_idPositions.insert(key, int(m_idsHashed));
    }
    return m_idPositions.value(UniqueId.toUpper(), -1);
}

void TLumMbox::AddUniqueId(const QString &UniqueId)
{
    UniqueIds.append(UniqueId);
}

bool TLumMbox::AddStrings(const QStringList &Lines)
{
    LastError.clear();
    if (m_mode != TMboxMode::mbmWrite || m_fd < 0) {
        LastError = u"The file \"%1\" is not open for writing."_s.arg(m_fileName);
        return false;
    }
    QByteArray record;
    if (m_needsBreak)
        record += "\r\n";
    const qsizetype begin = record.size();
    for (const QString &line : Lines) {
        record += ToAnsi(line);
        record += "\r\n";
    }
    // Quoting after the separator line, on the bytes as they go to the file.
    const qsizetype body = record.indexOf('\n', begin) + 1;
    QList<qsizetype> quote;
    if (body > 0)
        ForQuotedFromLines(record, body, [&](qsizetype q, qsizetype) { quote.append(q); });
    if (!quote.isEmpty()) {
        QByteArray quoted;
        quoted.reserve(record.size() + quote.size());
        qsizetype pos = 0;
        for (const qsizetype q : std::as_const(quote)) {
            quoted.append(record.constData() + pos, q - pos);
            quoted.append('>');
            pos = q;
        }
        quoted.append(record.constData() + pos, record.size() - pos);
        record = quoted;
    }
    if (!WriteAllAt(m_fd, record, m_end)) {
        LastError = SystemError(u"Couldn't write"_s, m_fileName);
        // No torn record stays behind.
        if (::ftruncate(m_fd, off_t(m_end)) != 0)
            LastError += u" "_s + SystemError(u"Couldn't restore"_s, m_fileName);
        return false;
    }
    m_end += record.size();
    m_needsBreak = false;
    return true;
}

bool TLumMbox::Save()
{
    LastError.clear();
    if (m_mode != TMboxMode::mbmWrite || m_fd < 0)
        return true;
    bool ok = true;
    if (::fsync(m_fd) != 0) {
        LastError = SystemError(u"Couldn't save"_s, m_fileName);
        ok = false;
    }
    if (::close(m_fd) != 0 && ok) {
        LastError = SystemError(u"Couldn't save"_s, m_fileName);
        ok = false;
    }
    m_fd = -1;
    return ok;
}

} // namespace Lum
