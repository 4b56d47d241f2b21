#pragma once

// Dovecot as the IMAP and POP3 peer of the tests, and a tiny blocking IMAP exchange to drive it.

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <memory>

namespace LumTest {

// A private Dovecot on loopback for the tests of one process: started on first use, on free
// ports, with its configuration, accounts and mail in a temporary folder; stopped when the
// process ends, and by a watchdog when the process dies. It runs as root and drops to Dovecot's
// own users, so mail belongs to "dovecot".
class TDovecotPeer
{
public:
    // The running peer, or nullptr with `whyNot` set when the peer cannot run on this machine
    // (Dovecot not installed, tests not run as root): the caller fails the test with it, since
    // scripts/install-deps installs Dovecot. A Dovecot that is there but does not start throws
    // std::runtime_error carrying its log.
    static TDovecotPeer *Get(QString &whyNot);

    ~TDovecotPeer();
    TDovecotPeer(const TDovecotPeer &) = delete;
    TDovecotPeer &operator=(const TDovecotPeer &) = delete;

    quint16 ImapPort() const { return m_imapPort; }
    quint16 Pop3Port() const { return m_pop3Port; }

    // Adds an account with an empty mailbox; the server sees it at the next login. Names are
    // plain ASCII without ":" and each is used once per process.
    void AddUser(const QString &user, const QString &password);

    // The server's log so far, for failure messages.
    QString Log() const;

private:
    TDovecotPeer() = default;
    // One attempt on fresh ports; false with `error` set when the server did not come up.
    bool Start(QString &error);
    void Stop();

    QTemporaryDir m_dir;
    QProcess m_process;
    QProcess m_watchdog;
    quint16 m_imapPort = 0;
    quint16 m_pop3Port = 0;
};

// One IMAP connection driven a command at a time, each waiting for its tagged reply. Replies are
// read line by line: enough for LOGIN, SELECT, SEARCH and APPEND, not for literals in replies.
class TImapTestSession
{
public:
    struct TReply
    {
        QByteArray Status; // "OK", "NO" or "BAD"; empty when no tagged reply came
        QByteArray Text; // the whole tagged line
        QList<QByteArray> Untagged; // the "* ..." lines before it, without CR LF
    };

    explicit TImapTestSession(int timeoutMs = 10000)
        : m_timeoutMs(timeoutMs)
    {}

    // Connects to loopback and reads the greeting; false unless it is "* OK".
    bool Connect(quint16 port);
    bool IsConnected() const { return m_socket.state() == QAbstractSocket::ConnectedState; }

    // Sends "<tag> <command>" CR LF, the command as given.
    TReply Command(const QByteArray &command);
    TReply Login(const QString &user, const QString &password);
    // Appends one message with the given flags ("\\Seen", or empty) through a synchronizing
    // literal.
    TReply Append(const QByteArray &mailbox, const QByteArray &flags, const QByteArray &message);

    // The numbers of the "* SEARCH" lines of a reply, ascending.
    static QList<int> SearchNumbers(const TReply &reply);

private:
    QByteArray NextTag();
    bool ReadLine(QByteArray &line);
    TReply ReadReply(const QByteArray &tag);

    QTcpSocket m_socket;
    int m_timeoutMs;
    int m_tag = 0;
};

} // namespace LumTest
