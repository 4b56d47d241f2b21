/*
 * Looks up host names and probes TCP ports with the system's socket calls. Both public functions
 * bring the name into ASCII form and hand it to TAddressList, which owns the resolver's result;
 * the lookup formats its first entry, while the probe passes entries to Attempt until one answers.
 * Attempt runs a non-blocking connect in a TSocket and waits against the deadline shared by the
 * whole probe. Failures come back as an empty text or false.
 */
#include "LumNetwork.h"

#include <QDeadlineTimer>
#include <QSysInfo>
#include <QUrl>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace LumPlatform {

namespace {

// The resolver takes ASCII; a name beyond it goes in its IDNA form.
QByteArray NameForResolver(const QString &name)
{
    for (QChar c : name) {
        if (c.unicode() > 0x7F)
            return QUrl::toAce(name);
    }
    return name.toLatin1();
}

// Owns the list from getaddrinfo and frees it on destruction, so entries are valid only while this
// object lives. Copying is barred because two owners would free the same list twice.
class TAddressList
{
public:
    TAddressList(const QByteArray &name, const char *service, int family, int socketType)
    {
        addrinfo hints{};
        hints.ai_family = family;
        hints.ai_socktype = socketType;
        // A C string ends at its first zero, so a name holding one would be looked up cut short.
        // An empty name, which toAce gives for a name it cannot convert, counts as a failed lookup
        // too.
        if (name.isEmpty() || name.contains('\0')
            || ::getaddrinfo(name.constData(), service, &hints, &m_list) != 0)
            m_list = nullptr;
    }
    ~TAddressList()
    {
        if (m_list)
            ::freeaddrinfo(m_list);
    }
    TAddressList(const TAddressList &) = delete;
    TAddressList &operator=(const TAddressList &) = delete;

    const addrinfo *First() const { return m_list; }

private:
    addrinfo *m_list = nullptr;
};

class TSocket
{
public:
    explicit TSocket(int fd)
        : m_fd(fd)
    {}
    ~TSocket()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    TSocket(const TSocket &) = delete;
    TSocket &operator=(const TSocket &) = delete;

    int Fd() const { return m_fd; }

private:
    int m_fd;
};

// A refusal is sent back by the other end, so it proves as much as an accepted connection; errors
// such as EHOSTUNREACH or ETIMEDOUT do not.
bool AnswerMeans(int error)
{
    return error == 0 || error == ECONNREFUSED;
}

// One connection attempt: true when the peer accepted or refused it before the deadline.
bool Attempt(const addrinfo &address, const QDeadlineTimer &deadline)
{
    // Non-blocking, so connect returns at once with EINPROGRESS and the wait is left to poll,
    // which can be held to the deadline.
    TSocket socket(
        ::socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, address.ai_protocol));
    if (socket.Fd() < 0)
        return false;
    if (::connect(socket.Fd(), address.ai_addr, address.ai_addrlen) == 0)
        return true;
    if (errno != EINPROGRESS)
        return AnswerMeans(errno);
    // A signal may interrupt poll; the remaining time is then taken afresh. With 1000 ms allowed
    // and a signal after 400, the next poll waits about 600, not 1000.
    for (;;) {
        pollfd entry{socket.Fd(), POLLOUT, 0};
        const qint64 left = deadline.remainingTime();
        const int ready = ::poll(&entry, 1, left < 0 ? -1 : static_cast<int>(left));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        // POLLOUT is reported for a failed connect as well as a successful one; SO_ERROR tells
        // which.
        int error = 0;
        socklen_t size = sizeof error;
        if (::getsockopt(socket.Fd(), SOL_SOCKET, SO_ERROR, &error, &size) != 0)
            return false;
        return AnswerMeans(error);
    }
}

} // namespace

QString ResolveHostIPv4(const QString &hostName)
{
    const QString name = hostName.isEmpty() ? QSysInfo::machineHostName() : hostName;
    const TAddressList list(NameForResolver(name), nullptr, AF_INET, SOCK_STREAM);
    if (!list.First())
        return QString();
    // The cast holds because the lookup asked for AF_INET alone.
    const auto *ipv4 = reinterpret_cast<const sockaddr_in *>(list.First()->ai_addr);
    char text[INET_ADDRSTRLEN] = {};
    if (!::inet_ntop(AF_INET, &ipv4->sin_addr, text, sizeof text))
        return QString();
    return QString::fromLatin1(text);
}

bool HostAnswers(const QString &address, quint16 port, int timeoutMs)
{
    // Below 0 becomes 0, as -1 would mean a deadline without end. With 0 the loop below makes no
    // attempt and the answer is false.
    const QDeadlineTimer deadline(timeoutMs < 0 ? 0 : timeoutMs, Qt::PreciseTimer);
    const TAddressList list(NameForResolver(address), QByteArray::number(port).constData(), AF_UNSPEC,
                            SOCK_STREAM);
    for (const addrinfo *entry = list.First(); entry && !deadline.hasExpired(); entry = entry->ai_next) {
        if (Attempt(*entry, deadline))
            return true;
    }
    return false;
}

} // namespace LumPlatform
