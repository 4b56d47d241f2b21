/*
 * Checks the version texts, the build time read from Windows executables, host lookups, the query
 * for the external address, and the opening of web pages and mails. The outside world is replaced
 * where possible: executables are assembled in memory, a small server on loopback answers one HTTP
 * request, and a URL opener records addresses instead of launching anything. The address service
 * and the URL opener are settings that outlast a call, so the tests put them back to empty when
 * they are done.
 */
#include "uLumSubsSystem.h"

#include "LumTestSupport.h"
#include "uLumErrors.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace Lum;
using namespace Qt::StringLiterals;

namespace {

// ---- A Windows executable's headers, as far as the build time goes

void Put16(QByteArray &bytes, int at, quint16 value)
{
    // Low byte first, as the executable format demands: 0x14C is stored as 4C 01.
    bytes[at] = char(value & 0xFF);
    bytes[at + 1] = char(value >> 8);
}

void Put32(QByteArray &bytes, int at, quint32 value)
{
    // The low half comes first as well, so 0x3000 is stored as 00 30 00 00.
    Put16(bytes, at, quint16(value & 0xFFFF));
    Put16(bytes, at + 2, quint16(value >> 16));
}

// MZ header, PE header at 0x80 with one ".rsrc" section at file offset 0x200 holding the
// resource directory; `stamp` in the file header, `resourceStamp` in the resource directory.
QByteArray PortableExecutable(quint32 stamp, quint32 resourceStamp, quint16 magic = 0x10B)
{
    // 1024 bytes hold the headers, which end at 0x1A0, and the section's 0x200 bytes of raw data
    // starting at 0x200.
    QByteArray bytes(0x400, '\0');
    bytes[0] = 'M';
    bytes[1] = 'Z';
    // The field at 0x3C tells a reader where the PE header starts.
    Put32(bytes, 0x3C, 0x80);
    const int pe = 0x80;
    // The length is given explicitly because the signature contains null bytes, at which a plain
    // literal would end.
    bytes.replace(pe, 4, QByteArray("PE\0\0", 4));
    Put16(bytes, pe + 4, 0x14C); // i386
    Put16(bytes, pe + 6, 1); // one section
    Put32(bytes, pe + 8, stamp);
    Put16(bytes, pe + 20, 224); // optional header size
    Put16(bytes, pe + 24, magic);
    // In a 32-bit optional header the data directories start 96 bytes in and take 8 bytes each, so
    // the third one, for resources, is at + 16. The layout stays like this even when another magic
    // is passed in.
    Put32(bytes, pe + 24 + 96 + 16, 0x3000); // resource directory address
    Put32(bytes, pe + 24 + 96 + 20, 0x100);
    // The section table follows the 4-byte signature, the 20-byte file header and the optional
    // header: 0x80 + 24 + 224 = 0x178.
    const int section = pe + 24 + 224;
    bytes.replace(section, 5, QByteArray(".rsrc"));
    Put32(bytes, section + 8, 0x100); // virtual size
    Put32(bytes, section + 12, 0x3000); // virtual address
    Put32(bytes, section + 16, 0x200); // raw size
    Put32(bytes, section + 20, 0x200); // raw offset
    // Address 0x3000 lies at the very start of the section and so maps to file offset 0x200; the
    // time stamp is the second 32-bit field of the resource directory.
    Put32(bytes, 0x200 + 4, resourceStamp);
    return bytes;
}

TDateTime Expected(const QDateTime &utc)
{
    // Converts to days, with 25569 as the day number of 1970-01-01. Noon of that day, 43200
    // seconds, gives 25569.5.
    return double(utc.toSecsSinceEpoch()) / 86400.0 + 25569.0;
}

// ---- An address-echo service on loopback, answering one request

class TOneShotHttpServer
{
public:
    explicit TOneShotHttpServer(QByteArray response)
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        // The port is still zero here, so the system picks a free one, and getsockname then tells
        // which. This keeps parallel test runs from colliding.
        if (::bind(m_listener, reinterpret_cast<sockaddr *>(&address), size) != 0
            || ::listen(m_listener, 1) != 0
            || ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &size) != 0)
            ADD_FAILURE() << "no listener";
        m_port = ntohs(address.sin_port);
        // Started last, when the listener is ready and all members exist, since Serve uses both
        // m_listener and m_request. The response is captured by copy because the parameter ends
        // with the constructor.
        m_thread = std::thread([this, response] { Serve(response); });
    }
    ~TOneShotHttpServer()
    {
        // The thread may still be using the listener, so it has to finish before the socket is
        // closed. Destroying a thread that is still joinable would also terminate the program.
        Join();
        ::close(m_listener);
    }

    QString Url(const QString &path = u"/ip"_s) const
    {
        return u"http://127.0.0.1:%1%2"_s.arg(m_port).arg(path);
    }
    // The request the server read, once it has answered.
    QByteArray Join()
    {
        // May be called repeatedly: the destructor joins again after a test has already done so.
        // The request needs no lock because it is read only after the thread has ended.
        if (m_thread.joinable())
            m_thread.join();
        return m_request;
    }

private:
    void Serve(const QByteArray &response)
    {
        pollfd entry{m_listener, POLLIN, 0};
        // Gives up after ten seconds, so Join returns even when no client connects.
        if (::poll(&entry, 1, 10000) != 1)
            return;
        const int client = ::accept(m_listener, nullptr, nullptr);
        char buffer[4096];
        // The request can arrive in several pieces. It is complete at the blank line that ends the
        // headers, since a GET has no body.
        while (!m_request.contains("\r\n\r\n")) {
            const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            m_request.append(buffer, n);
        }
        ::send(client, response.constData(), size_t(response.size()), MSG_NOSIGNAL);
        ::close(client);
    }

    int m_listener = -1;
    quint16 m_port = 0;
    std::thread m_thread;
    QByteArray m_request;
};

QByteArray HttpResponse(const QByteArray &status, const QByteArray &body)
{
    // The length is computed from the body, and the announced close matches a server that hangs up
    // after one answer.
    return "HTTP/1.1 " + status + "\r\nContent-Type: text/plain\r\nContent-Length: "
        + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

class LumSubsSystemOpenTest : public testing::Test
{
protected:
    void SetUp() override
    {
        SetUrlOpener([this](const QUrl &url) {
            m_opened.append(url);
            return true;
        });
    }
    // The opener refers to this fixture object, so it must be removed before the object is
    // destroyed.
    void TearDown() override { SetUrlOpener({}); }

    QList<QUrl> m_opened;
};

} // namespace

TEST(LumSubsSystem, VersionTexts)
{
    const QString version = GetAppVersion();
    EXPECT_TRUE(QRegularExpression(u"^\\d+\\.\\d+\\.\\d+ \\(Build \\d+\\)$"_s).match(version).hasMatch())
        << version.toStdString();
    EXPECT_TRUE(QRegularExpression(u"^\\d+\\.\\d+\\.\\d+$"_s).match(GetAppVersionShort()).hasMatch());
    EXPECT_TRUE(version.startsWith(GetAppVersionShort() + u" (Build "_s));
}

TEST(LumSubsSystem, LinkerTimeStamp)
{
    const QDateTime built(QDate(2019, 6, 14), QTime(9, 30, 12), Qt::UTC);
    // DOS date and time of 2011-03-05 17:41:58.
    const quint32 dosStamp
        = ((2011 - 1980) << 25) | (3 << 21) | (5 << 16) | (17 << 11) | (41 << 5) | (58 / 2);
    // DOS time stores seconds in steps of two, 58 as 29, so the example needs an even second to
    // come back exactly.
    const QDateTime dosTime(QDate(2011, 3, 5), QTime(17, 41, 58), Qt::UTC);

    // Cutting off the first 0x80 bytes puts the PE signature at offset 0, and the appended zeros
    // keep the file from being too short.
    QByteArray noMz = PortableExecutable(quint32(built.toSecsSinceEpoch()), 0).mid(0x80);
    noMz.append(QByteArray(0x400, '\0'));

    struct TCase
    {
        const char *name;
        QByteArray bytes;
        TDateTime expected;
    };
    // The first case carries a resource stamp too, which must be ignored while the header stamp is
    // usable. With 0x2A425E19 in the header the reader turns to the resource directory. All bits
    // set would mean month 15, so no date results. The unusable files all yield 0 and no
    // exception.
    const TCase cases[] = {
        {"header stamp", PortableExecutable(quint32(built.toSecsSinceEpoch()), dosStamp), Expected(built)},
        {"fixed stamp: resource directory", PortableExecutable(0x2A425E19, dosStamp), Expected(dosTime)},
        {"fixed stamp, 64-bit header", PortableExecutable(0x2A425E19, dosStamp, 0x20B), 0},
        {"fixed stamp, invalid DOS date", PortableExecutable(0x2A425E19, 0xFFFFFFFF), 0},
        {"PE header at the start", noMz, Expected(built)},
        {"truncated", PortableExecutable(quint32(built.toSecsSinceEpoch()), 0).left(0x100), 0},
        {"wrong signature", PortableExecutable(quint32(built.toSecsSinceEpoch()), 0).replace(0x80, 2, "NE"),
         0},
        {"text", QByteArray("MZ but nothing else follows in this short text file of no importance at all."),
         0},
        {"empty", QByteArray(), 0},
    };
    QTemporaryDir dir;
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.name);
        // The case name doubles as the file name, so it must not contain a slash.
        const QString file = dir.filePath(QString::fromLatin1(c.name));
        LumTest::WriteFileBytes(file, c.bytes);
        EXPECT_DOUBLE_EQ(GetLinkerTimeStamp(file), c.expected);
    }
    // Our own (ELF) program and a missing file.
    EXPECT_EQ(GetLinkerTimeStamp(QCoreApplication::applicationFilePath()), 0);
    EXPECT_EQ(GetLinkerTimeStamp(dir.filePath(u"missing.exe"_s)), 0);
}

TEST(LumSubsSystem, HostAddresses)
{
    EXPECT_EQ(GetIPHost(u"localhost"_s), u"127.0.0.1"_s);
    EXPECT_EQ(GetIPHost(u"127.0.0.1"_s), u"127.0.0.1"_s);
    EXPECT_EQ(GetIPHost(u"no-such-host.invalid"_s), u"0.0.0.0"_s);
    // The literal keeps its embedded null, and such a name has to fail as a whole instead of being
    // cut to "bad".
    EXPECT_EQ(GetIPHost(u"bad\0name"_s), u"0.0.0.0"_s);
    EXPECT_TRUE(QRegularExpression(u"^\\d+\\.\\d+\\.\\d+\\.\\d+$"_s).match(GetMyIP()).hasMatch());
}

TEST(LumSubsSystem, ExternalAddressFromTheConfiguredService)
{
    {
        TOneShotHttpServer server(HttpResponse("200 OK", "203.0.113.7\r\n"));
        SetExternalIPService(server.Url());
        // The line end behind the address must be trimmed off.
        EXPECT_EQ(GetMyExternalIP(), u"203.0.113.7"_s);
        EXPECT_TRUE(server.Join().startsWith("GET /ip HTTP/1.1\r\n"));
    }
    {
        TOneShotHttpServer server(HttpResponse("503 Service Unavailable", "busy"));
        SetExternalIPService(server.Url());
        EXPECT_THROW(GetMyExternalIP(), ELumError);
    }
    {
        // A reply of 100000 digits is far too long for an address and has to be refused, although
        // its status is 200.
        TOneShotHttpServer server(HttpResponse("200 OK", QByteArray(100000, '1')));
        SetExternalIPService(server.Url());
        EXPECT_THROW(GetMyExternalIP(), ELumError);
    }
    QTemporaryDir dir;
    LumTest::WriteFileBytes(dir.filePath(u"ip"_s), "198.51.100.1\n");
    // Three settings that cannot work: no service at all, a file URL, and a port where nothing is
    // expected to listen. The file holds a well-formed address, so it is the kind of URL that must
    // be refused and not the content.
    for (const QString &url :
         QStringList{QString(), u"file://"_s + dir.filePath(u"ip"_s), u"http://127.0.0.1:1/ip"_s}) {
        SCOPED_TRACE(url.toStdString());
        SetExternalIPService(url);
        EXPECT_THROW(GetMyExternalIP(), ELumError);
    }
    SetExternalIPService(QString());
}

TEST_F(LumSubsSystemOpenTest, WebPagesOnlyOverHttp)
{
    struct TCase
    {
        QString url;
        QString opened; // empty: refused
    };
    const TCase cases[] = {
        {u"www.example.com/news"_s, u"http://www.example.com/news"_s},
        {u"https://example.com/a?b=c#d"_s, u"https://example.com/a?b=c#d"_s},
        {u"http://example.com"_s, u"http://example.com"_s},
        {u"file:///etc/passwd"_s, u"http://file:///etc/passwd"_s}, // a host named "file", never a file
        {u"http:/etc/passwd"_s, {}},
        {u"httpx://example.com"_s, {}},
        {u"javascript:alert(1)"_s, {}},
        {u""_s, {}},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.url.toStdString());
        m_opened.clear();
        EXPECT_EQ(OpenWebPage(c.url, true), !c.opened.isEmpty());
        if (c.opened.isEmpty()) {
            EXPECT_TRUE(m_opened.isEmpty());
        } else {
            // Asserted because the lines below access the first recorded URL.
            ASSERT_EQ(m_opened.size(), 1);
            // The expected text goes through QUrl as well, so both sides are normalised alike.
            EXPECT_EQ(m_opened[0].toString(), QUrl(c.opened).toString());
            EXPECT_TRUE(m_opened[0].scheme().startsWith(u"http"_s));
        }
    }
}

TEST_F(LumSubsSystemOpenTest, NewMailKeepsSubjectAndAddressWhole)
{
    struct TCase
    {
        QString address;
        QString subject;
    };
    // The subjects contain characters that separate the parts of a URL. Left unescaped, "& body=x"
    // would become a second query item, and the "?cc=" in the third address would add a recipient
    // instead of staying part of the path.
    const TCase cases[] = {
        {u"someone@example.com"_s, u"Report"_s},
        {u"someone@example.com"_s, u"Q&A? 100% #1 & body=x"_s},
        {u"someone@example.com?cc=other@example.com"_s, u"Hi"_s},
        {u"j\u00F6rg@example.com"_s, u"\u00C4rger mit + und Leerzeichen"_s},
        {u"someone@example.com"_s, u""_s},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.subject.toStdString());
        m_opened.clear();
        EXPECT_TRUE(SendEmail(c.address, c.subject, false));
        ASSERT_EQ(m_opened.size(), 1);
        const QUrl &url = m_opened[0];
        EXPECT_EQ(url.scheme(), u"mailto"_s);
        EXPECT_EQ(url.path(QUrl::FullyDecoded), c.address);
        const QUrlQuery query(url);
        const auto items = query.queryItems(QUrl::FullyDecoded);
        // Exactly one item, even for the empty subject, which still has to appear as a key without
        // a value.
        ASSERT_EQ(items.size(), 1);
        EXPECT_EQ(items[0].first, u"subject"_s);
        EXPECT_EQ(items[0].second, c.subject);
    }
}
