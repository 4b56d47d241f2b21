#pragma once

// Byte lines of a seekable stream through one buffer, with the 64-bit offset of the next unread
// byte always known: mailbox files of any size are indexed and read line by line without being
// loaded whole. Nothing is decoded; a line is the raw bytes between line breaks.

#include <QByteArray>

class QIODevice;

namespace Lum {

class TStreamLineReader
{
public:
    static constexpr qint64 DefaultBufferSize = 100000;

    // `Stream` is not owned and must outlive the reader; reading starts at its current position.
    // The buffer size is a parameter so that tests can put refill borders where they want them.
    explicit TStreamLineReader(QIODevice &Stream, qint64 BufferSize = DefaultBufferSize);

    // The next line without its break, which is CR, LF or CR LF (LF CR is two breaks). False only
    // at the end of the data with an empty line. Raises EFileError when the stream fails.
    bool ReadLine(QByteArray &Line);
    // Up to `Count` bytes from the read point into `Buffer` (resized to what was read); True when
    // all of them came. Raises EFileError when the stream fails.
    bool ReadBuffer(qint64 Count, QByteArray &Buffer, qint64 &BytesRead);
    // True once a read met the end of the data, or on a fresh reader over a stream at its end.
    bool EoF() const;
    // The next read starts exactly at `Value`.
    void SetPosition(qint64 Value);
    // The offset of the next unread byte.
    qint64 Position() const { return m_position; }
    // The last byte of the break that ended the line read last: '\n' for LF and CR LF, '\r' for
    // a CR alone, 0 when the line ran to the end of the data.
    char LastBreak() const { return m_lastBreak; }

private:
    // Drops the buffer when someone else moved the stream since the last refill.
    void CheckBuffer();
    // False when the stream had nothing more.
    bool Refill();
    void UpdatePosition() { m_position = m_bufferStart + m_readIndex; }

    QIODevice &m_stream;
    const qint64 m_capacity;
    QByteArray m_buffer;
    // 0-based here.
    qint64 m_readIndex = 0;
    qint64 m_bufferStart = 0;
    qint64 m_bufferEnd = 0;
    qint64 m_position = 0;
    char m_lastBreak = 0;
    qint64 m_streamSize = 0;
};

} // namespace Lum
