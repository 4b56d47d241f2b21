/*
 * Runs a Python FTP server as a child process for as long as the object lives. The constructor
 * starts it and blocks until the script has printed its port on standard output; the destructor
 * closes the child's standard input, which the script takes as the signal to exit.
 */
#include "LumPyFtpServer.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace LumTest {

namespace {

// Binding to port 0 lets the system choose a free port. The print needs its flush, since output to
// a pipe is buffered and the constructor would wait in vain. os._exit ends the whole process from
// the watching thread, where sys.exit would end that thread alone.
const char *const kServerScript = R"py(
import os, sys, threading
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, TLS_FTPHandler
from pyftpdlib.servers import FTPServer
import logging
logging.basicConfig(level=logging.ERROR)
root, cert = sys.argv[1], sys.argv[2]
base = TLS_FTPHandler if cert else FTPHandler
class Handler(base):
    def ftp_RETR(self, file):
        # A transfer that breaks off after it began.
        if file.endswith("broken.txt"):
            self.respond("150 File status okay. About to open data connection.")
            self.close()
            return
        return base.ftp_RETR(self, file)
if cert:
    Handler.certfile = cert
    Handler.tls_control_required = True
    Handler.tls_data_required = True
auth = DummyAuthorizer()
auth.add_user("user", "secret", root, perm="elradfmwMT")
Handler.authorizer = auth
server = FTPServer(("127.0.0.1", 0), Handler)
print(server.socket.getsockname()[1], flush=True)
def watch():
    sys.stdin.read()
    os._exit(0)
threading.Thread(target=watch, daemon=True).start()
server.serve_forever()
)py";

} // namespace

TPyFtpServer::TPyFtpServer(const QString &root, const QString &certFile)
{
    m_process.setProgram(u"/usr/bin/python3"_s);
    m_process.setArguments({u"-c"_s, QString::fromUtf8(kServerScript), root, certFile});
    // Python's errors go to the test's own error output, leaving standard output to the port line.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start();
    if (!m_process.waitForStarted(20000)) {
        ADD_FAILURE() << "pyftpdlib does not start";
        return;
    }
    // One read may bring part of a line, so this waits for the line end; "401" of "40123" would
    // otherwise pass as a port. It gives up when a wait times out or the process ends.
    while (!m_process.canReadLine() && m_process.waitForReadyRead(20000)) {}
    m_port = m_process.readLine().trimmed().toInt();
    if (m_port <= 0)
        ADD_FAILURE() << "pyftpdlib gave no port (is python3-pyftpdlib installed?)";
}

TPyFtpServer::~TPyFtpServer()
{
    m_process.closeWriteChannel();
    // Killing is the fallback for a server that does not exit by itself; the second wait then
    // collects the ended process.
    if (!m_process.waitForFinished(10000))
        m_process.kill();
    m_process.waitForFinished(10000);
}

} // namespace LumTest
