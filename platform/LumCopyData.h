#pragma once

// Messages between the suite's programs, carried over a local socket per program instance in a
// folder only the user can enter, one frame (LumCopyDataFrame.h) per connection. The receiver
// answers one byte once its handler has run, which makes a send synchronous.

#include "LumCopyDataFrame.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>

class QLocalServer;
class QLocalSocket;

namespace LumPlatform {

// How long a sender waits for the receiver's answer.
inline constexpr int kCopyDataTimeoutMs = 5000;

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
