#include "LumDovecot.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QTcpServer>
#include <QThread>

#include <algorithm>
#include <pwd.h>
#include <stdexcept>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace LumTest {

namespace {

const QString kDovecot = u"/usr/sbin/dovecot"_s;
constexpr int kStartTimeoutMs = 15000;
constexpr int kStopTimeoutMs = 5000;

std::unique_ptr<TDovecotPeer> &Instance()
{
    static std::unique_ptr<TDovecotPeer> peer;
    return peer;
}

// A start that failed once fails the same way for every later test of the process.
QString &StartFailure()
{
    static QString failure;
    return failure;
}

void StopInstance()
{
    Instance().reset();
}

// A port the system has just handed out for loopback. Another process may take it before
// Dovecot binds it; a failed start then tries again on fresh ports.
quint16 FreePort()
{
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0))
        return 0;
    return server.serverPort();
}

bool WriteText(const QString &path, const QByteArray &text)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    const bool ok = f.write(text) == text.size();
    f.close();
    return ok && f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
}

// Root only: the server drops to "dovenull" for logins and to "dovecot" for everything else,
// including the mail. Plain passwords over plain text are fine on loopback.
QByteArray Config(const QString &dir, quint16 imapPort, quint16 pop3Port)
{
    QByteArray config = R"(protocols = imap pop3
listen = 127.0.0.1
base_dir = @DIR@/run
state_dir = @DIR@/state
log_path = @DIR@/dovecot.log
ssl = no
disable_plaintext_auth = no
auth_mechanisms = plain login
auth_verbose = yes
auth_username_format = %u
default_login_user = dovenull
default_internal_user = dovecot
first_valid_uid = 1
mail_fsync = never
mail_location = maildir:~/Maildir
passdb {
  driver = passwd-file
  args = scheme=PLAIN @DIR@/users/%u
}
userdb {
  driver = static
  args = uid=dovecot gid=dovecot home=@DIR@/mail/%u
}
service imap-login {
  inet_listener imap {
    port = @IMAP@
  }
  inet_listener imaps {
    port = 0
  }
}
service pop3-login {
  inet_listener pop3 {
    port = @POP3@
  }
  inet_listener pop3s {
    port = 0
  }
}
)";
    config.replace("@DIR@", QFile::encodeName(dir));
    config.replace("@IMAP@", QByteArray::number(imapPort));
    config.replace("@POP3@", QByteArray::number(pop3Port));
    return config;
}

// Whether a server on `port` greets with `greeting` within the deadline.
bool Greets(quint16 port, const QByteArray &greeting, QDeadlineTimer deadline)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(int(std::min<qint64>(deadline.remainingTime(), 1000))))
        return false;
    while (!socket.canReadLine()) {
        if (deadline.hasExpired()
            || !socket.waitForReadyRead(int(std::max<qint64>(deadline.remainingTime(), 1))))
            return false;
    }
    return socket.readLine().startsWith(greeting);
}

QByteArray Quoted(const QString &text)
{
    QByteArray value = text.toUtf8();
    value.replace('\\', "\\\\").replace('"', "\\\"");
    return '"' + value + '"';
}

} // namespace

// -------------------------------------------------------------------------------------------------
// TDovecotPeer

TDovecotPeer *TDovecotPeer::Get(QString &whyNot)
{
    if (Instance())
        return Instance().get();
    if (!QFileInfo(kDovecot).isExecutable()) {
        whyNot = u"Dovecot is not installed (%1 is missing; install dovecot-imapd and dovecot-pop3d)"_s.arg(
            kDovecot);
        return nullptr;
    }
    if (::geteuid() != 0) {
        whyNot = u"the Dovecot peer needs root: it runs as root and drops to its own users"_s;
        return nullptr;
    }
    if (!StartFailure().isEmpty())
        throw std::runtime_error(StartFailure().toStdString());

    QString error;
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::unique_ptr<TDovecotPeer> peer(new TDovecotPeer);
        if (peer->Start(error)) {
            Instance() = std::move(peer);
            qAddPostRoutine(StopInstance);
            return Instance().get();
        }
    }
    StartFailure() = u"Dovecot did not start: "_s + error;
    throw std::runtime_error(StartFailure().toStdString());
}

TDovecotPeer::~TDovecotPeer()
{
    Stop();
}

bool TDovecotPeer::Start(QString &error)
{
    if (!m_dir.isValid()) {
        error = u"no temporary folder: "_s + m_dir.errorString();
        return false;
    }
    const QString dir = m_dir.path();
    const struct passwd *pw = ::getpwnam("dovecot");
    if (!pw) {
        error = u"there is no user \"dovecot\""_s;
        return false;
    }
    // The server's own users must reach the mail and the account list under the folder.
    QFile::setPermissions(dir,
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                              | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
    QDir().mkpath(dir + u"/run"_s);
    QDir().mkpath(dir + u"/state"_s);
    QDir().mkpath(dir + u"/mail"_s);
    if (::chown(QFile::encodeName(dir + u"/mail"_s).constData(), pw->pw_uid, pw->pw_gid) != 0) {
        error = u"cannot hand the mail folder to \"dovecot\""_s;
        return false;
    }
    QDir().mkpath(dir + u"/users"_s);
    QFile::remove(dir + u"/dovecot.log"_s);
    m_imapPort = FreePort();
    m_pop3Port = FreePort();
    while (m_pop3Port == m_imapPort)
        m_pop3Port = FreePort();
    const QString config = dir + u"/dovecot.conf"_s;
    if (!WriteText(config, Config(dir, m_imapPort, m_pop3Port))) {
        error = u"cannot write the configuration"_s;
        return false;
    }

    m_process.setProgram(kDovecot);
    m_process.setArguments({u"-F"_s, u"-c"_s, config});
    m_process.setStandardOutputFile(dir + u"/stdout.log"_s);
    m_process.setStandardErrorFile(dir + u"/stderr.log"_s);
    m_process.start();
    if (!m_process.waitForStarted(kStartTimeoutMs)) {
        error = m_process.errorString();
        return false;
    }
    // Should this process die without stopping the server, the watchdog's input ends: it stops
    // the server (killing it after 30 s), waits for it to end and removes the folder. The
    // parent-death signal would not do: Dovecot's master changes its effective ids, which
    // clears it.
    static const QString script = uR"(read _
kill -TERM "$1" 2>/dev/null
i=0
while kill -0 "$1" 2>/dev/null && [ $i -lt 350 ]; do
  i=$((i + 1))
  [ $i -eq 300 ] && kill -KILL "$1" 2>/dev/null
  sleep 0.1
done
rm -rf -- "$2")"_s;
    m_watchdog.setProgram(u"/bin/sh"_s);
    m_watchdog.setArguments({u"-c"_s, script, u"sh"_s, QString::number(m_process.processId()), dir});
    m_watchdog.setStandardOutputFile(QProcess::nullDevice());
    m_watchdog.setStandardErrorFile(QProcess::nullDevice());
    m_watchdog.start();
    if (!m_watchdog.waitForStarted(kStartTimeoutMs)) {
        error = u"no watchdog: "_s + m_watchdog.errorString();
        return false;
    }

    const QDeadlineTimer deadline(kStartTimeoutMs);
    bool imap = false;
    bool pop3 = false;
    while (!deadline.hasExpired() && !(imap && pop3)) {
        if (m_process.state() != QProcess::Running) {
            error = u"it ended at once:\n"_s + Log();
            return false;
        }
        imap = imap || Greets(m_imapPort, "* OK", deadline);
        pop3 = pop3 || Greets(m_pop3Port, "+OK", deadline);
        if (!(imap && pop3))
            QThread::msleep(20);
    }
    if (!(imap && pop3)) {
        error = u"no greeting within %1 ms:\n"_s.arg(kStartTimeoutMs) + Log();
        return false;
    }
    return true;
}

void TDovecotPeer::Stop()
{
    // The watchdog sends the stop only to a server still running, whose process id cannot have
    // passed to another process yet.
    const bool running = m_process.state() != QProcess::NotRunning;
    if (m_watchdog.state() != QProcess::NotRunning) {
        if (running)
            m_watchdog.closeWriteChannel();
        else
            m_watchdog.kill();
    } else if (running) {
        m_process.terminate();
    }
    if (running && !m_process.waitForFinished(kStopTimeoutMs)) {
        m_watchdog.kill();
        m_process.kill();
        m_process.waitForFinished(kStopTimeoutMs);
    }
    m_watchdog.waitForFinished(kStopTimeoutMs);
}

void TDovecotPeer::AddUser(const QString &user, const QString &password)
{
    // One file per account: the server reads a file it has not seen before at once, where a
    // shared file changed twice within a second could look unchanged to it.
    const QByteArray line = user.toUtf8() + ":{PLAIN}" + password.toUtf8() + '\n';
    if (!WriteText(m_dir.path() + u"/users/"_s + user, line))
        throw std::runtime_error("cannot add a Dovecot account");
}

QString TDovecotPeer::Log() const
{
    QString log;
    for (const QString &name : {u"dovecot.log"_s, u"stderr.log"_s}) {
        QFile f(m_dir.path() + u'/' + name);
        if (f.open(QIODevice::ReadOnly))
            log += QString::fromUtf8(f.readAll());
    }
    return log;
}

// -------------------------------------------------------------------------------------------------
// TImapTestSession

bool TImapTestSession::Connect(quint16 port)
{
    m_socket.connectToHost(QHostAddress::LocalHost, port);
    if (!m_socket.waitForConnected(m_timeoutMs))
        return false;
    QByteArray greeting;
    return ReadLine(greeting) && greeting.startsWith("* OK");
}

QByteArray TImapTestSession::NextTag()
{
    return "T" + QByteArray::number(++m_tag);
}

bool TImapTestSession::ReadLine(QByteArray &line)
{
    const QDeadlineTimer deadline(m_timeoutMs);
    while (!m_socket.canReadLine()) {
        if (deadline.hasExpired() || !IsConnected())
            return false;
        m_socket.waitForReadyRead(int(std::max<qint64>(deadline.remainingTime(), 1)));
    }
    line = m_socket.readLine();
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    return true;
}

TImapTestSession::TReply TImapTestSession::ReadReply(const QByteArray &tag)
{
    TReply reply;
    QByteArray line;
    while (ReadLine(line)) {
        if (line.startsWith("* ")) {
            reply.Untagged.append(line);
            continue;
        }
        if (line.startsWith(QByteArray(tag + ' '))) {
            reply.Text = line;
            reply.Status = line.mid(tag.size() + 1).split(' ').value(0);
            break;
        }
        // A continuation or another tag here is the server's answer to something we did not
        // send: keep it where the test can see it.
        reply.Untagged.append(line);
    }
    return reply;
}

TImapTestSession::TReply TImapTestSession::Command(const QByteArray &command)
{
    const QByteArray tag = NextTag();
    m_socket.write(tag + ' ' + command + "\r\n");
    m_socket.waitForBytesWritten(m_timeoutMs);
    return ReadReply(tag);
}

TImapTestSession::TReply TImapTestSession::Login(const QString &user, const QString &password)
{
    return Command("LOGIN " + Quoted(user) + ' ' + Quoted(password));
}

TImapTestSession::TReply TImapTestSession::Append(const QByteArray &mailbox, const QByteArray &flags,
                                                  const QByteArray &message)
{
    const QByteArray tag = NextTag();
    m_socket.write(tag + " APPEND " + mailbox + " (" + flags + ") {" + QByteArray::number(message.size())
                   + "}\r\n");
    m_socket.waitForBytesWritten(m_timeoutMs);
    QByteArray line;
    if (!ReadLine(line))
        return {};
    if (!line.startsWith('+')) {
        TReply refused;
        refused.Text = line;
        refused.Status = line.mid(tag.size() + 1).split(' ').value(0);
        return refused;
    }
    m_socket.write(message + "\r\n");
    m_socket.waitForBytesWritten(m_timeoutMs);
    return ReadReply(tag);
}

QList<int> TImapTestSession::SearchNumbers(const TReply &reply)
{
    QList<int> numbers;
    for (const QByteArray &line : reply.Untagged) {
        if (!line.startsWith("* SEARCH"))
            continue;
        for (const QByteArray &word : line.mid(8).split(' ')) {
            bool ok = false;
            const int n = word.toInt(&ok);
            if (ok)
                numbers.append(n);
        }
    }
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

} // namespace LumTest
