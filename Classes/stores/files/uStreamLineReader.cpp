/*
 * Serves lines and byte blocks from a stream through one buffer. The buffer mirrors the stream's
 * bytes from m_bufferStart to m_bufferEnd, m_readIndex is the read point inside it, and the stream
 * itself stands at m_bufferEnd. ReadLine and ReadBuffer first have CheckBuffer confirm that, then
 * use up the buffer and call Refill when it runs out.
 */
#include "uStreamLineReader.h"

#include "uLumErrors.h"

#include <QIODevice>

#include <algorithm>
#include <cstring>

using namespace Qt::StringLiterals;

namespace Lum {

namespace {

// The first CR or LF in [begin, end), or null.
const char *FindBreak(const char *begin, const char *end)
{
    const auto *lf = static_cast<const char *>(std::memchr(begin, '\n', end - begin));
    const char *limit = lf ? lf : end;
    // CR is searched only in front of the LF, so the earlier break wins: in "ab\r\ncd" the LF is
    // at 3 and the CR at 2 is returned.
    const auto *cr = static_cast<const char *>(std::memchr(begin, '\r', limit - begin));
    return cr ? cr : lf;
}

} // namespace

// The capacity is at least 1, because a read of zero bytes would look like the end of the data.
TStreamLineReader::TStreamLineReader(QIODevice &Stream, qint64 BufferSize)
    : m_stream(Stream)
    , m_capacity(std::max<qint64>(1, BufferSize))
    , m_bufferStart(Stream.pos())
    , m_bufferEnd(Stream.pos())
    , m_streamSize(Stream.size())
{}

void TStreamLineReader::CheckBuffer()
{
    if (m_stream.pos() != m_bufferEnd) {
        m_buffer.resize(0);
        m_readIndex = 0;
        m_bufferStart = m_bufferEnd = m_stream.pos();
    }
}

// Overwrites the buffer, so it may be called only when all of it has been consumed. At the end of
// the data it leaves the buffer empty, which EoF relies on.
bool TStreamLineReader::Refill()
{
    m_bufferStart = m_stream.pos();
    m_buffer.resize(m_capacity);
    const qint64 got = m_stream.read(m_buffer.data(), m_capacity);
    if (got < 0) {
        m_buffer.resize(0);
        throw EFileError(u"Couldn't read the file: "_s + m_stream.errorString());
    }
    m_buffer.resize(got);
    m_readIndex = 0;
    m_bufferEnd = m_stream.pos();
    // Asked once a refill, not once a line: the size costs a system call.
    m_streamSize = m_stream.size();
    return got > 0;
}

bool TStreamLineReader::ReadLine(QByteArray &Line)
{
    Line.resize(0);
    CheckBuffer();
    bool endMet = false;
    for (;;) {
        if (m_readIndex >= m_buffer.size() && !Refill()) {
            endMet = true;
            break;
        }
        const char *data = m_buffer.constData();
        const char *begin = data + m_readIndex;
        const char *end = data + m_buffer.size();
        if (const char *stop = FindBreak(begin, end)) {
            Line.append(begin, stop - begin);
            // The read point stays on the break itself; the code after the loop consumes it.
            m_readIndex = stop - data;
            break;
        }
        Line.append(begin, end - begin);
        m_readIndex = m_buffer.size();
    }
    m_lastBreak = 0;
    if (!endMet) {
        m_lastBreak = m_buffer.at(m_readIndex);
        if (m_lastBreak == '\r')
            ++m_readIndex;
        // The LF of a CR LF may be the first byte of the next refill. The end of the data met
        // here does not make the line unterminated.
        if (m_readIndex >= m_buffer.size())
            Refill();
        // Takes a lone LF as well as the LF of a CR LF. After "\n\r" the CR is left and ends the
        // next, empty line.
        if (m_readIndex < m_buffer.size() && m_buffer.at(m_readIndex) == '\n') {
            ++m_readIndex;
            m_lastBreak = '\n';
        }
    }
    UpdatePosition();
    return !endMet || !Line.isEmpty();
}

// A negative Count reads nothing and returns false; zero returns true.
bool TStreamLineReader::ReadBuffer(qint64 Count, QByteArray &Buffer, qint64 &BytesRead)
{
    CheckBuffer();
    BytesRead = 0;
    Buffer.resize(std::max<qint64>(0, Count));
    while (BytesRead < Count) {
        if (m_readIndex >= m_buffer.size()) {
            if (!Refill())
                break;
            continue;
        }
        const qint64 n = std::min<qint64>(m_buffer.size() - m_readIndex, Count - BytesRead);
        std::memcpy(Buffer.data() + BytesRead, m_buffer.constData() + m_readIndex, n);
        m_readIndex += n;
        BytesRead += n;
    }
    Buffer.resize(BytesRead);
    UpdatePosition();
    return BytesRead == Count;
}

bool TStreamLineReader::EoF() const
{
    // A used-up buffer is not enough: after a final LF this stays false until another read finds
    // nothing.
    return m_readIndex >= m_buffer.size() && m_buffer.isEmpty() && m_bufferEnd >= m_streamSize;
}

void TStreamLineReader::SetPosition(qint64 Value)
{
    // Messages are read one after another: a place inside the buffer needs no new read.
    if (m_stream.pos() == m_bufferEnd && !m_buffer.isEmpty() && Value >= m_bufferStart
        && Value <= m_bufferEnd) {
        // With bytes 1000 to 2000 buffered, 1500 gives index 500. The end, 2000, is allowed too:
        // the next read then refills.
        m_readIndex = Value - m_bufferStart;
    } else {
        if (!m_stream.seek(Value))
            throw EFileError(u"Couldn't seek in the file: "_s + m_stream.errorString());
        m_buffer.resize(0);
        m_readIndex = 0;
        m_bufferStart = m_bufferEnd = Value;
    }
    UpdatePosition();
}

} // namespace Lum
