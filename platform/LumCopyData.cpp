/*
 * Receives one frame per local socket connection and sends such frames. Each accepted socket
 * carries its own state in two dynamic properties: the bytes gathered so far, and a done flag set
 * once its frame is delivered or refused. ReadFrom gathers and decodes, Deliver runs the handler,
 * and the answer byte goes out last, which is what SendFrameBytes waits for. Listening servers are
 * also entered in a process-wide table, so a send from the server's own thread can skip the
 * socket.
 */
#include "LumCopyData.h"

#include "LumUserFolders.h"
#include "uLumErrors.h"

#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMutex>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace LumPlatform {

namespace {

constexpr char kAnswer = '\x01';

// Servers of this process by endpoint, so that a send to one of them needs no socket round trip
// (which on the same thread could only time out).
QMutex g_serversLock;
QHash<QString, TLumCopyDataServer *> g_servers;

// Whether the connecting process runs as this user.
bool PeerIsSameUser(QLocalSocket *socket)
{
    struct ucred credentials
    {
    };
    socklen_t size = sizeof credentials;
    const int fd = int(socket->socketDescriptor());
    // The kernel supplies these credentials, not the peer. When they cannot be read the answer is
    // false, so the connection is refused.
    if (fd < 0 || ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
        return false;
    return credentials.uid == ::geteuid();
}

} // namespace

QString CopyDataSocketFolder()
{
    const QString folder = UserTempFolder() + u"/sockets"_s;
    const QByteArray native = QFile::encodeName(folder);
    // A folder that already exists is accepted here; its kind, owner and mode are checked below.
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        throw Lum::EFileError(
            u"Cannot create the folder \"%1\": %2"_s.arg(folder, QString::fromLocal8Bit(strerror(errno))));
    struct stat st
    {
    };
    // lstat does not follow a symbolic link, so a link put in the folder's place fails S_ISDIR.
    if (::lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        throw Lum::EFileError(u"The folder \"%1\" is not the user's own"_s.arg(folder));
    // 0077 masks the bits of group and others: 0755 leaves 0055 and is tightened to 0700, while
    // 0700 leaves 0 and is kept.
    if ((st.st_mode & 0077) != 0 && ::chmod(native.constData(), 0700) != 0)
        throw Lum::EFileError(u"Cannot make the folder \"%1\" private"_s.arg(folder));
    return folder;
}

// ---- Server

TLumCopyDataServer::TLumCopyDataServer(QObject *parent)
    : QObject(parent)
{}

TLumCopyDataServer::~TLumCopyDataServer()
{
    Close();
}

bool TLumCopyDataServer::Listen(const QString &program, QString *error)
{
    static std::atomic<int> serial{0};
    QString folder;
    try {
        folder = CopyDataSocketFolder();
    } catch (const Lum::ELumError &e) {
        if (error)
            *error = e.Message();
        return false;
    }
    QString name;
    for (const QChar c : program)
        name.append(c.isLetterOrNumber() && c.unicode() < 128 ? c : u'_');
    // The process id and a counter keep instances apart: "My App" in process 4321 gives
    // "My_App-4321-1.sock" for the first call.
    return ListenAt(folder + u"/%1-%2-%3.sock"_s.arg(name).arg(::getpid()).arg(++serial), error);
}

bool TLumCopyDataServer::ListenAt(const QString &path, QString *error)
{
    // Closing first means that a failure below leaves nothing listening, even if a socket was open
    // before.
    Close();
    // The limit counts encoded bytes and needs one for the terminating zero: with the 108 bytes of
    // Linux, a path may have 107.
    if (QFile::encodeName(path).size() >= qsizetype(sizeof(sockaddr_un::sun_path))) {
        if (error)
            *error = u"The socket path \"%1\" is too long"_s.arg(path);
        return false;
    }
    auto server = std::make_unique<QLocalServer>(this);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    // A socket file left by an ended program would make the listen fail.
    QLocalServer::removeServer(path);
    if (!server->listen(path)) {
        if (error)
            *error = server->errorString();
        return false;
    }
    m_server = server.release();
    connect(m_server, &QLocalServer::newConnection, this, [this] { Accept(); });
    QMutexLocker lock(&g_serversLock);
    // The key is the same name Endpoint() returns, so a send to that endpoint finds this entry.
    g_servers.insert(m_server->fullServerName(), this);
    return true;
}

void TLumCopyDataServer::Close()
{
    if (!m_server)
        return;
    {
        QMutexLocker lock(&g_serversLock);
        // The entry goes before the server is deleted, because its key is read from the server and
        // the table must not keep a closed one.
        g_servers.remove(m_server->fullServerName());
    }
    m_server->close();
    delete m_server;
    m_server = nullptr;
}

QString TLumCopyDataServer::Endpoint() const
{
    return m_server ? m_server->fullServerName() : QString();
}

void TLumCopyDataServer::Accept()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        // deleteLater acts only back in the event loop, so the second disconnected handler below
        // can still use the socket.
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!PeerIsSameUser(socket)) {
            Refuse(socket, u"connection from another user"_s);
            continue;
        }
        socket->setProperty("lumBuffer", QByteArray());
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { ReadFrom(socket); });
        connect(socket, &QLocalSocket::disconnected, this, [this, socket] {
            if (socket->property("lumDone").toBool())
                return;
            // The sender may hang up with bytes still unread; this last read can complete the
            // frame before it is judged too short.
            ReadFrom(socket);
            if (!socket->property("lumDone").toBool())
                Refuse(socket, u"frame shorter than its byte count"_s);
        });
        // A sender that never completes its frame is dropped.
        QTimer::singleShot(kCopyDataTimeoutMs, socket, [this, socket] {
            // The socket is the timer's context, so this does not run once the socket has been
            // destroyed.
            if (socket->property("lumDone").toBool())
                return;
            Refuse(socket, u"incomplete frame"_s);
        });
        // Bytes that came before readyRead was connected would raise no signal of their own.
        if (socket->bytesAvailable() > 0)
            ReadFrom(socket);
    }
}

void TLumCopyDataServer::ReadFrom(QLocalSocket *socket)
{
    if (socket->property("lumDone").toBool())
        return;
    QByteArray buffer = socket->property("lumBuffer").toByteArray();
    // Never read past what a frame may hold.
    buffer.append(socket->read(kCopyDataHeaderSize + kMaxCopyDataBytes + 1 - buffer.size()));
    socket->setProperty("lumBuffer", buffer);
    TLumCopyDataMessage message;
    qsizetype size = 0;
    QString reason;
    switch (DecodeFrame(buffer, message, size, &reason)) {
    case TLumFrameStatus::fsIncomplete:
        if (socket->state() != QLocalSocket::ConnectedState)
            Refuse(socket, u"frame shorter than its byte count"_s);
        return;
    case TLumFrameStatus::fsRefused:
        Refuse(socket, reason);
        return;
    case TLumFrameStatus::fsComplete:
        break;
    }
    // The read limit above leaves room for one byte beyond the largest frame, so an excess shows
    // even there.
    if (buffer.size() > size || socket->bytesAvailable() > 0) {
        Refuse(socket, u"bytes after the frame"_s);
        return;
    }
    // Set before the handler runs: if the handler spins an event loop, further reads, a disconnect
    // or the timer then leave this socket alone.
    socket->setProperty("lumDone", true);
    socket->setProperty("lumBuffer", QByteArray());
    // The handler may close the server or let the sender time out, which can destroy the socket;
    // the guard turns null then.
    QPointer<QLocalSocket> guard(socket);
    Deliver(message);
    if (guard && guard->state() == QLocalSocket::ConnectedState) {
        guard->write(&kAnswer, 1);
        guard->flush();
        guard->disconnectFromServer();
    }
}

void TLumCopyDataServer::Refuse(QLocalSocket *socket, const QString &reason)
{
    // The flag comes before abort(), which can emit disconnected at once; that handler would
    // otherwise refuse the socket a second time.
    socket->setProperty("lumDone", true);
    socket->abort();
    socket->deleteLater();
    if (m_refused)
        m_refused(reason);
}

// ---- Sender

bool SendFrameBytes(const QString &endpoint, const QByteArray &frame, int timeoutMs)
{
    if (endpoint.isEmpty())
        return false;
    QElapsedTimer clock;
    clock.start();
    // All waits share one time budget: after 1200 ms of 5000, 3800 remain. The floor of 1 matters
    // because Qt takes -1 as waiting without limit.
    const auto left = [&] { return std::max(1, timeoutMs - int(clock.elapsed())); };
    QLocalSocket socket;
    socket.connectToServer(endpoint);
    if (!socket.waitForConnected(left()))
        return false;
    if (socket.write(frame) != frame.size())
        return false;
    // write() only queues the bytes; they are pushed out here, as no event loop is needed to run.
    while (socket.bytesToWrite() > 0) {
        if (clock.elapsed() >= timeoutMs || !socket.waitForBytesWritten(left()))
            return false;
    }
    while (socket.bytesAvailable() < 1) {
        if (clock.elapsed() >= timeoutMs || !socket.waitForReadyRead(left()))
            return false;
    }
    char answer = 0;
    return socket.read(&answer, 1) == 1 && answer == kAnswer;
}

bool SendCopyDataMessage(const QString &endpoint, const TLumCopyDataMessage &message, int timeoutMs)
{
    TLumCopyDataServer *local = nullptr;
    {
        QMutexLocker lock(&g_serversLock);
        // The lock is released before Deliver, so a handler can send or close a server without
        // deadlocking on this mutex.
        local = g_servers.value(endpoint);
    }
    if (local && local->thread() == QThread::currentThread()) {
        // The receiver is this thread's own: hand the message over as the socket would.
        TLumCopyDataMessage decoded;
        qsizetype size = 0;
        // Encoding and decoding applies the same size limits and cuts the text at its first zero,
        // as for a remote receiver.
        if (DecodeFrame(EncodeFrame(message), decoded, size) != TLumFrameStatus::fsComplete)
            return false;
        local->Deliver(decoded);
        return true;
    }
    return SendFrameBytes(endpoint, EncodeFrame(message), timeoutMs);
}

} // namespace LumPlatform
