#pragma once

// pyftpdlib on a free loopback port, serving a folder to user "user" with password "secret", for
// the tests that talk to an FTP server. With a certificate file it demands AUTH TLS. Downloads of
// any file named "broken.txt" break off after they start. The server ends when its standard input
// closes, so it cannot outlive the test.

#include <QProcess>
#include <QString>

namespace LumTest {

class TPyFtpServer
{
public:
    explicit TPyFtpServer(const QString &root, const QString &certFile = {});
    ~TPyFtpServer();
    TPyFtpServer(const TPyFtpServer &) = delete;
    TPyFtpServer &operator=(const TPyFtpServer &) = delete;

    // The port it listens on; 0 (and a test failure) when it did not start.
    int Port() const { return m_port; }

private:
    QProcess m_process;
    int m_port = 0;
};

} // namespace LumTest
