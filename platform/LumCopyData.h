#pragma once

// Messages between the suite's programs: the copy-data message (a code, a number and a UTF-16
// text) and posted messages (a message number alone), carried over a local socket per program
// instance in a folder only the user can enter. Each connection carries one frame:
//
//   "LCD1", u32 message, u32 code (dwData), u32 wparam, u32 byte count, data
//
// in little-endian order. For the copy-data messages the data is the text in UTF-16LE with its
// terminating zero, so the byte count is 2 x length + 2; posted messages carry no data. The
// receiver answers one byte once its handler has run, which makes a send synchronous.

#include <QByteArray>
#include <QByteArrayView>
#include <QObject>
#include <QString>

#include <functional>

class QLocalServer;
class QLocalSocket;

namespace LumPlatform {

inline constexpr quint32 kWmCopyData = 0x004A;
inline constexpr quint32 kWmUser = 0x0400;
// Asks the first instance's main window to show and restore itself.
inline constexpr quint32 kWmShowYourself = kWmUser + 1;
// A later start's command line handed to the first instance. A copy-data message of its own
// number: the job-event notices the suite's programs exchange also use codes 0 and 1, and must
// never be taken for file names.
inline constexpr quint32 kWmCommandLine = 0x8000 + 1;
// The largest data block taken.
inline constexpr quint32 kMaxCopyDataBytes = 1024 * 1024;
inline constexpr int kCopyDataHeaderSize = 20;
// How long a sender waits for the receiver's answer.
inline constexpr int kCopyDataTimeoutMs = 5000;

struct TLumCopyDataMessage
{
    quint32 Msg = kWmCopyData;
    // dwData of a copy-data message.
    quint32 Code = 0;
    quint32 WParam = 0;
    QString Text;

    bool operator==(const TLumCopyDataMessage &) const = default;
};

// Whether the message carries a data block (kWmCopyData, kWmCommandLine).
bool IsCopyDataMessage(quint32 msg);

// The text in UTF-16LE with its terminating zero (2 x length + 2 bytes).
QByteArray EncodeCopyDataBlock(const QString &text);
QByteArray EncodeFrame(const TLumCopyDataMessage &message);

enum class TLumFrameStatus
{
    fsComplete,
    fsIncomplete, // more bytes are needed
    fsRefused
};

// Reads the frame at the start of `buffer`. A copy-data block must be an even count of 2 bytes or
// more, at most kMaxCopyDataBytes, ending in a zero character (the text ends at its first zero);
// a posted message (numbers from kWmUser up) carries none. Anything else is refused, the header as
// soon as it is complete, so that no oversized block is ever waited for. `frameSize` is the
// frame's length when complete; `reason` says why a frame was refused.
TLumFrameStatus DecodeFrame(QByteArrayView buffer, TLumCopyDataMessage &message, qsizetype &frameSize,
                            QString *reason = nullptr);

// Takes messages on a socket of this process. The handler runs on the server's thread before the
// sender is answered; refused frames get no answer and the connection is dropped.
class TLumCopyDataServer : public QObject
{
public:
    using THandler = std::function<void(const TLumCopyDataMessage &message)>;

    explicit TLumCopyDataServer(QObject *parent = nullptr);
    ~TLumCopyDataServer() override;

    // Listens on a new socket named after `program` in the user's socket folder. A leftover socket
    // file of that name (a program that ended without closing) is replaced. False with the reason
    // in `error` when it cannot listen.
    bool Listen(const QString &program, QString *error = nullptr);
    // Listens at the given socket path (same rules).
    bool ListenAt(const QString &path, QString *error = nullptr);
    void Close();
    // Runs the handler on a message as if it had come through the socket.
    void Deliver(const TLumCopyDataMessage &message)
    {
        if (m_handler)
            m_handler(message);
    }

    // The socket path senders connect to; empty while not listening.
    QString Endpoint() const;
    void SetHandler(THandler handler) { m_handler = std::move(handler); }
    // Called with the reason of every refused frame or connection.
    void SetRefusedHandler(std::function<void(const QString &reason)> handler)
    {
        m_refused = std::move(handler);
    }

private:
    void Accept();
    void ReadFrom(QLocalSocket *socket);
    void Refuse(QLocalSocket *socket, const QString &reason);

    QLocalServer *m_server = nullptr;
    THandler m_handler;
    std::function<void(const QString &)> m_refused;
};

// The folder of the suite's sockets, private to the user; created when missing. Throws
// Lum::EFileError when it cannot be made safe.
QString CopyDataSocketFolder();

// Sends the message to the endpoint and waits, at most `timeoutMs`, until the receiver's handler
// has run; a receiver of this process and thread is called directly. False when nobody listens
// there, the frame was refused or no answer came in time.
bool SendCopyDataMessage(const QString &endpoint, const TLumCopyDataMessage &message,
                         int timeoutMs = kCopyDataTimeoutMs);
// Sends prepared frame bytes the same way (for checks of the receiver's refusals).
bool SendFrameBytes(const QString &endpoint, const QByteArray &frame, int timeoutMs = kCopyDataTimeoutMs);

} // namespace LumPlatform
