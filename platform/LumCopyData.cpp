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
#include <QtEndian>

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

constexpr char kMagic[4] = {'L', 'C', 'D', '1'};
constexpr char kAnswer = '\x01';

// Servers of this process by endpoint, so that a send to one of them needs no socket round trip
// (which on the same thread could only time out).
QMutex g_serversLock;
QHash<QString, TLumCopyDataServer *> g_servers;

void PutU32(QByteArray &out, quint32 value)
{
    char bytes[4];
    qToLittleEndian(value, bytes);
    out.append(bytes, 4);
}

quint32 GetU32(QByteArrayView buffer, qsizetype at)
{
    return qFromLittleEndian<quint32>(buffer.data() + at);
}

// Whether the connecting process runs as this user.
bool PeerIsSameUser(QLocalSocket *socket)
{
    struct ucred credentials
    {
    };
    socklen_t size = sizeof credentials;
    const int fd = int(socket->socketDescriptor());
    if (fd < 0 || ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
        return false;
    return credentials.uid == ::geteuid();
}

} // namespace

bool IsCopyDataMessage(quint32 msg)
{
    return msg == kWmCopyData || msg == kWmCommandLine;
}

QByteArray EncodeCopyDataBlock(const QString &text)
{
    QByteArray block;
    block.reserve(text.size() * 2 + 2);
    for (const QChar c : text) {
        block.append(char(c.unicode() & 0xFF));
        block.append(char(c.unicode() >> 8));
    }
    block.append('\0');
    block.append('\0');
    return block;
}

QByteArray EncodeFrame(const TLumCopyDataMessage &message)
{
    const QByteArray block
        = IsCopyDataMessage(message.Msg) ? EncodeCopyDataBlock(message.Text) : QByteArray();
    QByteArray frame(kMagic, 4);
    PutU32(frame, message.Msg);
    PutU32(frame, message.Code);
    PutU32(frame, message.WParam);
    PutU32(frame, quint32(block.size()));
    frame.append(block);
    return frame;
}

TLumFrameStatus DecodeFrame(QByteArrayView buffer, TLumCopyDataMessage &message, qsizetype &frameSize,
                            QString *reason)
{
    const auto refuse = [reason](const QString &why) {
        if (reason)
            *reason = why;
        return TLumFrameStatus::fsRefused;
    };
    frameSize = 0;
    const qsizetype magicSeen = std::min<qsizetype>(buffer.size(), 4);
    if (magicSeen > 0 && std::memcmp(buffer.data(), kMagic, size_t(magicSeen)) != 0)
        return refuse(u"not a message frame"_s);
    if (buffer.size() < kCopyDataHeaderSize)
        return TLumFrameStatus::fsIncomplete;
    const quint32 msg = GetU32(buffer, 4);
    const quint32 count = GetU32(buffer, 16);
    if (IsCopyDataMessage(msg)) {
        if (count > kMaxCopyDataBytes)
            return refuse(u"data block of %1 bytes is too large"_s.arg(count));
        if (count < 2 || count % 2 != 0)
            return refuse(u"data block of %1 bytes is not UTF-16 text with its zero"_s.arg(count));
    } else if (msg >= kWmUser && msg <= 0xBFFF) {
        if (count != 0)
            return refuse(u"posted message %1 carries data"_s.arg(msg));
    } else {
        return refuse(u"message %1 is not taken"_s.arg(msg));
    }
    if (buffer.size() < kCopyDataHeaderSize + qsizetype(count))
        return TLumFrameStatus::fsIncomplete;
    const QByteArrayView block = buffer.sliced(kCopyDataHeaderSize, count);
    QString text;
    if (count > 0) {
        if (block[count - 1] != '\0' || block[count - 2] != '\0')
            return refuse(u"text without its terminating zero"_s);
        const qsizetype chars = qsizetype(count / 2) - 1;
        text.resize(chars);
        for (qsizetype i = 0; i < chars; ++i)
            text[i] = QChar(char16_t(quint8(block[2 * i]) | (quint8(block[2 * i + 1]) << 8)));
        // As a zero-terminated text the string ends at its first zero.
        const qsizetype zero = text.indexOf(QChar(0));
        if (zero >= 0)
            text.truncate(zero);
    }
    message.Msg = msg;
    message.Code = GetU32(buffer, 8);
    message.WParam = GetU32(buffer, 12);
    message.Text = text;
    frameSize = kCopyDataHeaderSize + qsizetype(count);
    return TLumFrameStatus::fsComplete;
}

QString CopyDataSocketFolder()
{
    const QString folder = UserTempFolder() + u"/sockets"_s;
    const QByteArray native = QFile::encodeName(folder);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        throw Lum::EFileError(
            u"Cannot create the folder \"%1\": %2"_s.arg(folder, QString::fromLocal8Bit(strerror(errno))));
    struct stat st
    {
    };
    if (::lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        throw Lum::EFileError(u"The folder \"%1\" is not the user's own"_s.arg(folder));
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
    return ListenAt(folder + u"/%1-%2-%3.sock"_s.arg(name).arg(::getpid()).arg(++serial), error);
}

bool TLumCopyDataServer::ListenAt(const QString &path, QString *error)
{
    Close();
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
    g_servers.insert(m_server->fullServerName(), this);
    return true;
}

void TLumCopyDataServer::Close()
{
    if (!m_server)
        return;
    {
        QMutexLocker lock(&g_serversLock);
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
            ReadFrom(socket);
            if (!socket->property("lumDone").toBool())
                Refuse(socket, u"frame shorter than its byte count"_s);
        });
        // A sender that never completes its frame is dropped.
        QTimer::singleShot(kCopyDataTimeoutMs, socket, [this, socket] {
            if (socket->property("lumDone").toBool())
                return;
            Refuse(socket, u"incomplete frame"_s);
        });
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
    if (buffer.size() > size || socket->bytesAvailable() > 0) {
        Refuse(socket, u"bytes after the frame"_s);
        return;
    }
    socket->setProperty("lumDone", true);
    socket->setProperty("lumBuffer", QByteArray());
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
    const auto left = [&] { return std::max(1, timeoutMs - int(clock.elapsed())); };
    QLocalSocket socket;
    socket.connectToServer(endpoint);
    if (!socket.waitForConnected(left()))
        return false;
    if (socket.write(frame) != frame.size())
        return false;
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
        local = g_servers.value(endpoint);
    }
    if (local && local->thread() == QThread::currentThread()) {
        // The receiver is this thread's own: hand the message over as the socket would.
        TLumCopyDataMessage decoded;
        qsizetype size = 0;
        if (DecodeFrame(EncodeFrame(message), decoded, size) != TLumFrameStatus::fsComplete)
            return false;
        local->Deliver(decoded);
        return true;
    }
    return SendFrameBytes(endpoint, EncodeFrame(message), timeoutMs);
}

} // namespace LumPlatform
