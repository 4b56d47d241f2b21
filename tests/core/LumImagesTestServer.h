#pragma once

// A small HTTP server for the image download tests: it listens on a free loopback port on a thread
// of its own, answers each request with what the handler says (after an optional delay, so that
// requests overlap) and closes the connection. It records every connection and request and the
// largest number of requests it held open at once. Stops when destroyed.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

class QObject;
class QThread;
class QTcpServer;

namespace LumTest {

class TImagesTestServer
{
public:
    struct TRequest
    {
        QByteArray Method;
        // As sent: "/path?query", or the whole address when the server is used as a proxy.
        QByteArray Target;
        // Header names in lower case.
        QHash<QByteArray, QByteArray> Headers;
    };
    struct TResponse
    {
        int Status = 200;
        QByteArray Body;
        QList<std::pair<QByteArray, QByteArray>> Headers;
        // Send no Content-Length: the body ends when the connection closes.
        bool NoLength = false;
        int DelayMs = 0;
    };
    using THandler = std::function<TResponse(const TRequest &)>;

    explicit TImagesTestServer(THandler handler);
    ~TImagesTestServer();
    TImagesTestServer(const TImagesTestServer &) = delete;
    TImagesTestServer &operator=(const TImagesTestServer &) = delete;

    quint16 Port() const { return m_port; }
    // "http://127.0.0.1:port"
    QString BaseUrl() const;

    int Connections() const;
    QList<TRequest> Requests() const;
    // How many requests asked for this target.
    int RequestCount(const QByteArray &target) const;
    // Waits until `count` requests have come in, at most `timeoutMs`; true when they have.
    bool WaitForRequests(int count, int timeoutMs) const;
    int MaxInFlight() const;

private:
    void Serve();

    THandler m_handler;
    std::unique_ptr<QThread> m_thread;
    std::unique_ptr<QObject> m_context; // lives on m_thread
    QTcpServer *m_server = nullptr; // lives on m_thread
    quint16 m_port = 0;

    mutable std::mutex m_lock;
    mutable std::condition_variable m_requestCame;
    int m_connections = 0;
    int m_inFlight = 0;
    int m_maxInFlight = 0;
    QList<TRequest> m_requests;
};

} // namespace LumTest
