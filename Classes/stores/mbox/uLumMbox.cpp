#include "uLumMbox.h"

#include "uLumAnsi.h"
#include "uLumErrors.h"
#include "uLumHeaders.h"
#include "uStreamLineReader.h"

#include <QFile>

#include <cerrno>
#include <cstring>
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
bool IsBlank(const QByteArray &line)
{
    for (const char c : line)
        if (static_cast<unsigned char>(c) > ' ')
            return false;
    return true;
}

// Where `line` of `bytes` begins with ">"s and "From ": the position of its first ">", else -1.
// Only lines after an LF count, as in the index, which takes no separator after a CR alone.
template<typename F> void ForQuotedFromLines(const QByteArray &bytes, qsizetype from, F found)
{
    qsizetype q = bytes.indexOf(kSeparator, from);
    while (q >= 0) {
        qsizetype start = q;
        while (start > from && bytes.at(start - 1) == '>')
            --start;
        if (start == from || bytes.at(start - 1) == '\n')
            found(start, q);
        q = bytes.indexOf(kSeparator, q + 5);
    }
}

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

TLumMbox::TLumMbox(TMboxFamily Family)
    : m_family(Family)
    , m_headers(std::make_unique<TLumHeaders>())
{}

TLumMbox::~TLumMbox()
{
    Clear();
}

void TLumMbox::CloseReader()
{
    m_reader.reset();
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
    if (m_fd >= 0)
        ::fsync(m_fd);
    CloseWriter();
    CloseReader();
    m_bytesIndex = m_partsIndex = -1;
    m_bytes.clear();
}

bool TLumMbox::IsSeparator(const QByteArray &line) const
{
    switch (m_family) {
    case TMboxFamily::mbfMboxrd:
        return line.startsWith(kSeparator);
    case TMboxFamily::mbfEudora:
        return line.startsWith(kEudoraSeparator);
    case TMboxFamily::mbfNone:
        break;
    }
    return false;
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
            m_reader = std::make_unique<TStreamLineReader>(*m_file);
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
                QFile file;
                if (!file.open(m_fd, QIODevice::ReadOnly | QIODevice::Unbuffered,
                               QFileDevice::DontCloseHandle))
                    throw EFileError(u"Couldn't read \"%1\": %2"_s.arg(FileName, file.errorString()));
                m_fileSize = m_end;
                m_reader = std::make_unique<TStreamLineReader>(file);
                IndexMboxFile();
                m_reader.reset();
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
    m_headers->LoadHeadersFromString(FromAnsi(headerText));
    AddUniqueId(m_headers->UniqueId());
}

void TLumMbox::IndexMboxFile()
{
    UniqueIds.clear();
    Offsets.clear();
    m_idPositions.clear();
    if (m_family == TMboxFamily::mbfNone || !m_reader)
        return;
    bool inHeader = false;
    bool lineStart = true;
    QByteArray header;
    QByteArray line;
    bool first = true;
    while (!m_reader->EoF()) {
        qint64 position = m_reader->Position();
        m_reader->ReadLine(line);
        if (first) {
            first = false;
            if (line.startsWith(kUtf8Mark)) {
                line.remove(0, 3);
                position += 3;
            }
        }
        // Other readers split at LF only: a CR alone does not start a separator.
        const bool atLineStart = lineStart;
        lineStart = m_reader->LastBreak() != '\r';
        if (atLineStart && IsSeparator(line)) {
            if (m_family == TMboxFamily::mbfEudora) {
                m_reader->ReadLine(line);
                lineStart = m_reader->LastBreak() != '\r';
            }
            Offsets.append(position);
            header.resize(0);
            inHeader = true;
        } else if (inHeader) {
            if (IsBlank(line)) {
                AddIndexedId(header);
                inHeader = false;
            } else {
                if (!header.isEmpty())
                    header += "\r\n";
                header += line;
            }
        }
    }
    // A header that runs to the end of the file still gives its id.
    if (inHeader)
        AddIndexedId(header);
    m_bytesIndex = m_partsIndex = -1;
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
    m_bytes.resize(0);
    if (!m_reader || Index < 0 || Index >= GetCount())
        return m_bytes;
    const qint64 start = Offsets[Index];
    const qint64 end = MessageEnd(Index);
    qint64 got = 0;
    m_reader->SetPosition(start);
    m_reader->ReadBuffer(std::max<qint64>(0, end - start), m_bytes, got);
    m_bytesIndex = Index;

    // The separator line, and for Eudora a second one right after it.
    qsizetype from = 0;
    auto skipLine = [&](const char *prefix) {
        if (!m_bytes.sliced(from).startsWith(prefix))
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

    QList<qsizetype> unquote;
    ForQuotedFromLines(m_bytes, from, [&](qsizetype quote, qsizetype text) {
        if (quote < text && text < to)
            unquote.append(quote);
    });
    if (unquote.isEmpty()) {
        m_bytes = m_bytes.sliced(from, to - from);
        return m_bytes;
    }
    QByteArray out;
    out.reserve(to - from);
    qsizetype pos = from;
    for (const qsizetype q : std::as_const(unquote)) {
        out.append(m_bytes.constData() + pos, q - pos);
        pos = q + 1;
    }
    out.append(m_bytes.constData() + pos, to - pos);
    m_bytes = out;
    return m_bytes;
}

void TLumMbox::ReadParts(int Index)
{
    const QByteArray &bytes = MessageBytes(Index);
    Header.clear();
    Body.clear();
    m_partsIndex = Index;
    bool inHeader = true;
    qsizetype pos = 0;
    while (pos < bytes.size()) {
        qsizetype stop = pos;
        while (stop < bytes.size() && bytes.at(stop) != '\r' && bytes.at(stop) != '\n')
            ++stop;
        const QByteArray line = bytes.sliced(pos, stop - pos);
        pos = stop;
        if (pos < bytes.size() && bytes.at(pos) == '\r')
            ++pos;
        if (pos < bytes.size() && bytes.at(pos) == '\n' && (pos == stop || bytes.at(pos - 1) == '\r'))
            ++pos;
        if (inHeader) {
            if (IsBlank(line))
                inHeader = false;
            else
                Header.append(FromAnsi(line));
        } else {
            Body.append(FromAnsi(line));
        }
    }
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
    return m_idPositions.value(UniqueId.toUpper(), -1);
}

void TLumMbox::AddUniqueId(const QString &UniqueId)
{
    UniqueIds.append(UniqueId);
    // A repeated id keeps the position of its first copy.
    const QString key = UniqueId.toUpper();
    if (!m_idPositions.contains(key))
        m_idPositions.insert(key, int(UniqueIds.size() - 1));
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
