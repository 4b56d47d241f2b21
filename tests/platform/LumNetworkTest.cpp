/*
 * Checks host probing and name lookup against sockets on the loopback interface, and the computer
 * and user names against the system's own records. TLoopbackPort supplies a port that accepts,
 * refuses after Close, or goes silent once its queue is full. No outside server has to be
 * reachable.
 */
#include "LumNetwork.h"

#include "LumHostInfo.h"

#include <QElapsedTimer>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// A loopback port that listens (kept open) or, after Close, refuses.
class TLoopbackPort
{
public:
    // The zeroed address asks for port 0, so the kernel picks a free one and getsockname tells
    // which. A constructor cannot use FAIL, which returns a value, hence ADD_FAILURE.
    explicit TLoopbackPort(int backlog = 4)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (::bind(m_fd, reinterpret_cast<sockaddr *>(&address), size) != 0 || ::listen(m_fd, backlog) != 0
            || ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&address), &size) != 0)
            ADD_FAILURE() << "no listener";
        m_port = ntohs(address.sin_port);
    }
    ~TLoopbackPort() { Close(); }
    // May be called twice: the descriptor becomes -1, so the destructor does not close a number
    // that has since been reused. The port number stays readable.
    void Close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }
    quint16 Port() const { return m_port; }

private:
    int m_fd = -1;
    quint16 m_port = 0;
};

} // namespace

TEST(LumNetwork, HostAnswersWhenItAcceptsOrRefuses)
{
    TLoopbackPort port;
    // Nobody calls accept; the kernel completes the connection from the listen queue.
    EXPECT_TRUE(LumPlatform::HostAnswers(u"127.0.0.1"_s, port.Port(), 2000));
    EXPECT_TRUE(LumPlatform::HostAnswers(u"localhost"_s, port.Port(), 2000));
    port.Close();
    EXPECT_TRUE(LumPlatform::HostAnswers(u"127.0.0.1"_s, port.Port(), 2000)); // refused is an answer too

    // The .invalid domain is reserved and does not resolve.
    EXPECT_FALSE(LumPlatform::HostAnswers(u"no-such-host.invalid"_s, 53, 500));
    EXPECT_FALSE(LumPlatform::HostAnswers(u""_s, 53, 500));
}

TEST(LumNetwork, SilentHostTimesOut)
{
    // A listener whose queue is full drops further connection requests without a word.
    TLoopbackPort silent(0);
    std::vector<int> fillers;
    for (int i = 0; i < 3; ++i) {
        // Non-blocking, so that connect returns at once even when the queue is already full. The
        // sockets stay open until the probe is over, to keep it full.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(silent.Port());
        ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
        fillers.push_back(fd);
    }
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(LumPlatform::HostAnswers(u"127.0.0.1"_s, silent.Port(), 300));
    // The lower bound shows that the probe really waited, with 50 ms of slack; the upper one that
    // it kept to its own limit of 300 ms.
    EXPECT_GE(clock.elapsed(), 250);
    EXPECT_LT(clock.elapsed(), 3000);
    for (int fd : fillers)
        ::close(fd);
}

TEST(LumNetwork, ResolveIPv4)
{
    EXPECT_EQ(LumPlatform::ResolveHostIPv4(u"localhost"_s), u"127.0.0.1"_s);
    // An address in dotted form comes back unchanged.
    EXPECT_EQ(LumPlatform::ResolveHostIPv4(u"10.1.2.3"_s), u"10.1.2.3"_s);
    EXPECT_TRUE(LumPlatform::ResolveHostIPv4(u"no-such-host.invalid"_s).isEmpty());
}

TEST(LumHostInfo, NamesOfThisComputerAndUser)
{
    const QString computer = LumPlatform::ComputerName();
    EXPECT_FALSE(computer.isEmpty());
    EXPECT_FALSE(computer.contains(u'.'));
    EXPECT_FALSE(LumPlatform::DomainName().startsWith(u'.'));
    // The expected name comes from the password database for the effective user, not from the
    // environment.
    const passwd *entry = ::getpwuid(::geteuid());
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(LumPlatform::UserName(), QString::fromLocal8Bit(entry->pw_name));
    EXPECT_FALSE(LumPlatform::OsVersion().isEmpty());
}
