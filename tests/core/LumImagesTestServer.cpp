/*
 * Runs a small HTTP server on loopback in a thread of its own and records the requests for the
 * tests. The constructor returns once the server listens; Serve then reads one request per
 * connection, asks the handler for a response and sends it after the chosen delay. The sockets
 * live in the server's thread, and m_lock guards the request list and the counters that tests read
 * from other threads. The destructor deletes the server in its thread before that thread ends.
 */
#include "LumImagesTestServer.h"

#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <stdexcept>

using namespace Qt::StringLiterals;

namespace LumTest {

namespace {

QByteArray ReasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 302:
        return "Found";
    case 404:
        return "Not Found";
    default:
        return "Status";
    }
}

} // namespace

TImagesTestServer::TImagesTestServer(THandler handler)
    : m_handler(std::move(handler))
    , m_thread(std::make_unique<QThread>())
    , m_context(std::make_unique<QObject>())
{
    // The server and its sockets must belong to the server's thread: they are made there.
    m_context->moveToThread(m_thread.get());
    m_thread->start();
    bool listening = false;
    // The call waits until the lambda has run in the server's thread, so the locals it captures by
    // reference are still alive and m_port is set before BaseUrl can read it. The thread must have
    // been started first, or this would wait for ever.
    QMetaObject::invokeMethod(
        m_context.get(),
        [&] {
            m_server = new QTcpServer;
            // Port 0 lets the system pick a free one, known only after listen.
            listening = m_server->listen(QHostAddress::LocalHost, 0);
            m_port = m_server->serverPort();
            QObject::connect(m_server, &QTcpServer::newConnection, m_server, [this] { Serve(); });
        },
        Qt::BlockingQueuedConnection);
    if (!listening)
        throw std::runtime_error("the test HTTP server cannot listen on loopback");
}

TImagesTestServer::~TImagesTestServer()
{
    QMetaObject::invokeMethod(
        m_context.get(), [this] { delete m_server; }, Qt::BlockingQueuedConnection);
    m_thread->quit();
    m_thread->wait();
    m_context.reset();
}

QString TImagesTestServer::BaseUrl() const
{
    return u"http://127.0.0.1:"_s + QString::number(m_port);
}

int TImagesTestServer::Connections() const
{
    std::lock_guard lock(m_lock);
    return m_connections;
}

QList<TImagesTestServer::TRequest> TImagesTestServer::Requests() const
{
    std::lock_guard lock(m_lock);
    return m_requests;
}

int TImagesTestServer::RequestCount(const QByteArray &target) const
{
    std::lock_guard lock(m_lock);
    int count = 0;
    for (const TRequest &request : m_requests)
        count += request.Target == target ? 1 : 0;
    return count;
}

// count is the total since the start: with two requests already in, waiting for 2 returns at once.
// A timeout gives false.
bool TImagesTestServer::WaitForRequests(int count, int timeoutMs) const
{
    std::unique_lock lock(m_lock);
    return m_requestCame.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                  [&] { return m_requests.size() >= count; });
}

int TImagesTestServer::MaxInFlight() const
{
    std::lock_guard lock(m_lock);
    return m_maxInFlight;
}

void TImagesTestServer::Serve()
{
    // One newConnection signal may stand for several waiting connections, so the queue is emptied.
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        {
            std::lock_guard lock(m_lock);
            ++m_connections;
        }
        socket->setParent(m_server);
        auto buffer = std::make_shared<QByteArray>();
        // 0: reading the request, 1: answer pending, 2: answered.
        auto state = std::make_shared<int>(0);
        QObject::connect(socket, &QTcpSocket::disconnected, socket, [this, socket, state] {
            // A client that leaves before its answer is taken off the in-flight count here; state
            // 2 keeps the timer from doing it again.
            if (*state == 1) {
                std::lock_guard lock(m_lock);
                --m_inFlight;
            }
            *state = 2;
            socket->deleteLater();
        });
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer, state] {
            // TCP may deliver the request in pieces, so data is gathered until the blank line.
            buffer->append(socket->readAll());
            const qsizetype end = buffer->indexOf("\r\n\r\n");
            if (*state != 0 || end < 0)
                return;
            TRequest request;
            const QList<QByteArray> lines = buffer->left(end).split('\n');
            const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
            request.Method = first.value(0);
            request.Target = first.value(1);
            for (qsizetype i = 1; i < lines.size(); ++i) {
                // Only the first colon splits the line, so a value may contain colons itself.
                const qsizetype colon = lines.at(i).indexOf(':');
                if (colon > 0)
                    request.Headers.insert(lines.at(i).left(colon).trimmed().toLower(),
                                           lines.at(i).mid(colon + 1).trimmed());
            }
            {
                std::lock_guard lock(m_lock);
                m_requests.append(request);
                m_maxInFlight = std::max(m_maxInFlight, ++m_inFlight);
            }
            m_requestCame.notify_all();
            *state = 1;
            // Runs in the server's thread with m_lock released, so a handler may call Requests().
            // A slow handler holds up all connections; DelayMs does not.
            const TResponse response = m_handler(request);
            QTimer::singleShot(response.DelayMs, socket, [this, socket, state, response] {
                if (*state != 1)
                    return;
                {
                    std::lock_guard lock(m_lock);
                    // Lowered before sending, so a client that asks again as soon as it has the
                    // answer does not raise the maximum.
                    --m_inFlight;
                }
                *state = 2;
                QByteArray head = "HTTP/1.1 " + QByteArray::number(response.Status) + ' '
                    + ReasonPhrase(response.Status) + "\r\nConnection: close\r\n";
                if (!response.NoLength)
                    head += "Content-Length: " + QByteArray::number(response.Body.size()) + "\r\n";
                for (const auto &[name, value] : response.Headers)
                    head += name + ": " + value + "\r\n";
                socket->write(head + "\r\n");
                socket->write(response.Body);
                // Closes after the pending bytes are written; with NoLength this close is what
                // ends the body.
                socket->disconnectFromHost();
            });
        });
    }
}

} // namespace LumTest
