#include "uLumImagesDownloader.h"

#include "LumImagesTestServer.h"
#include "LumTestSupport.h"
#include "uLumRegFolders.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrl>
#include <QUrlQuery>

#include <atomic>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>

using namespace Lum;
using namespace Qt::StringLiterals;
using LumTest::ReadFileBytes;
using LumTest::TImagesTestServer;
using LumTest::WriteFileBytes;

namespace {

using TRequest = TImagesTestServer::TRequest;
using TResponse = TImagesTestServer::TResponse;

// The image links of the tests' HTML: every src attribute, percent-decoded.
void TestImageLinks(const QStringList &html, QStringList &links)
{
    static const QRegularExpression src(uR"re(src="([^"]*)")re"_s);
    for (const QString &part : html)
        for (const QRegularExpressionMatch &match : src.globalMatch(part))
            links.append(QUrl::fromPercentEncoding(match.captured(1).toUtf8()));
}

QString Html(const QStringList &addresses)
{
    QString html = u"<html><body>"_s;
    for (const QString &address : addresses)
        html += u"<img src=\""_s + address + u"\">"_s;
    return html + u"</body></html>"_s;
}

QByteArray ImageBody(const QByteArray &target)
{
    return "GIF89a image of " + target;
}

// Serves "/img/..." (any path) with a body naming the target, "/big" and "/big-nolength" one byte
// over the limit, "/empty", "/missing" (404) and "/redirect?to=address" (302).
TResponse Serve(const TRequest &request, int delayMs)
{
    TResponse response;
    response.DelayMs = delayMs;
    const QUrl url(QString::fromLatin1(request.Target));
    const QString path = url.path();
    if (path == u"/big"_s || path == u"/big-nolength"_s) {
        response.Body = QByteArray(TImageDownloader::MaxImageBytes + 1, 'x');
        response.NoLength = path == u"/big-nolength"_s;
    } else if (path == u"/empty"_s) {
        response.Body.clear();
    } else if (path == u"/missing"_s) {
        response.Status = 404;
        response.Body = "no such image";
    } else if (path == u"/redirect"_s) {
        response.Status = 302;
        const QString to = QUrlQuery(url).queryItemValue(u"to"_s, QUrl::FullyDecoded);
        response.Headers.append({"Location", to.toUtf8()});
    } else {
        response.Body = ImageBody(request.Target);
    }
    return response;
}

class ImagesDownloaderServerTest : public ::testing::Test
{
protected:
    ImagesDownloaderServerTest()
        : m_server([this](const TRequest &request) { return Serve(request, m_delayMs); })
    {}

    QString Url(const QString &path) const { return m_server.BaseUrl() + path; }
    QStringList CacheEntries() const
    {
        return QDir(GetImagesCacheFolder())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }

    // One download on the calling thread into `cache`.
    bool Download(TImagesCache &cache, const QString &address, TImageDownloader *downloader = nullptr)
    {
        TImageDownloader local;
        TImageDownloader &d = downloader ? *downloader : local;
        d.ImagesCache = &cache;
        d.Url = address;
        d.Execute();
        EXPECT_TRUE(d.Idle());
        return d.Success();
    }

    LumTest::TScopedUserHome m_home;
    std::atomic<int> m_delayMs{0};
    TImagesTestServer m_server;
};

} // namespace

TEST_F(ImagesDownloaderServerTest, HundredImagesAreFetchedOnceAtMostFifteenAtATime)
{
    m_delayMs = 50;
    QStringList addresses;
    for (int i = 0; i < 100; ++i)
        addresses.append(Url(u"/img/"_s + QString::number(i) + u".png"_s));
    // Links that must never reach any client: a local file and a non-web scheme.
    QTemporaryDir local;
    WriteFileBytes(local.path() + u"/www.site/secret.png"_s, "secret");
    const QStringList refused = {u"file://"_s + local.path() + u"/www.site/secret.png"_s,
                                 u"ftp://127.0.0.1:"_s + QString::number(m_server.Port()) + u"/www.a.png"_s,
                                 u"cid:part1@www.example"_s};

    std::mutex lock;
    QList<std::pair<int, int>> reports;
    int mostThreads = 0;
    QHash<QString, QByteArray> shown;
    TImagesDownloadManager manager(TestImageLinks);
    manager.SetOnImageDownload([&](TImagesDownloadManager *sender, int total, int pending) {
        const int threads = sender->ThreadsCount();
        std::lock_guard guard(lock);
        reports.append({total, pending});
        mostThreads = std::max(mostThreads, threads);
    });
    manager.SetHTMLViewer([&](const QString &url, const QByteArray &image) {
        std::lock_guard guard(lock);
        shown.insert(url, image);
    });
    manager.SetInsertInHtmlViewer(true);
    manager.SetActive(true);
    manager.AddHtmlPart(Html(addresses + refused));
    manager.AddHtmlPart(Html(addresses)); // the same message again while the first is being fetched
    ASSERT_TRUE(manager.WaitWhileProcessing(60000));

    EXPECT_EQ(m_server.Connections(), 100);
    for (int i = 0; i < 100; ++i) {
        const QByteArray target = "/img/" + QByteArray::number(i) + ".png";
        EXPECT_EQ(m_server.RequestCount(target), 1) << target.constData();
        QString file;
        ASSERT_TRUE(manager.ImagesCache().GetFilenameFromUrl(addresses.at(i), file)) << i;
        EXPECT_EQ(ReadFileBytes(file), ImageBody(target));
        EXPECT_EQ(shown.value(addresses.at(i)), ImageBody(target));
    }
    EXPECT_LE(m_server.MaxInFlight(), 15);
    EXPECT_GT(m_server.MaxInFlight(), 1) << "downloads did not overlap";
    EXPECT_LE(mostThreads, 15);
    EXPECT_EQ(manager.TotalDownloadsCount(), 100);
    EXPECT_EQ(manager.ThreadsCount(), 0);
    ASSERT_FALSE(reports.isEmpty());
    EXPECT_EQ(reports.last(), std::make_pair(100, 0));
    EXPECT_EQ(CacheEntries().size(), 100) << "only the images, no temporary or local files";

    // The second time round everything comes from the cache.
    manager.AddHtmlPart(Html(addresses));
    EXPECT_FALSE(manager.IsProcessing());
    ASSERT_TRUE(manager.WaitWhileProcessing(10000));
    EXPECT_EQ(m_server.Requests().size(), 100);
}

TEST_F(ImagesDownloaderServerTest, AddressesDifferingInQueryOrPathLandInTheirOwnFiles)
{
    const QStringList addresses = {Url(u"/logo.png"_s), Url(u"/logo.png?v=1"_s), Url(u"/logo.png?v=2"_s),
                                   Url(u"/a/logo.png"_s), Url(u"/b/logo.png"_s)};
    TImagesDownloadManager manager(TestImageLinks);
    int shown = 0;
    manager.SetHTMLViewer([&](const QString &, const QByteArray &) { ++shown; }); // insertion stays off
    manager.SetActive(true);
    manager.AddHtmlPart(Html(addresses));
    ASSERT_TRUE(manager.WaitWhileProcessing(30000));

    QSet<QString> files;
    for (const QString &address : addresses) {
        QString file;
        ASSERT_TRUE(manager.ImagesCache().GetFilenameFromUrl(address, file)) << address.toStdString();
        files.insert(file);
        EXPECT_EQ(ReadFileBytes(file),
                  ImageBody(QUrl(address).toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority)));
    }
    EXPECT_EQ(files.size(), addresses.size());
    EXPECT_TRUE(files.contains(GetImagesCacheFolder() + u"[127.0.0.1]logo.png"_s))
        << "the plain name is kept";
    EXPECT_EQ(m_server.Requests().size(), addresses.size());
    EXPECT_EQ(shown, 0);
}

TEST_F(ImagesDownloaderServerTest, OtherSchemesAreRefusedWithoutARequest)
{
    QTemporaryDir local;
    const QString secret = local.path() + u"/www.site/secret.png"_s;
    WriteFileBytes(secret, "secret");
    const QString port = QString::number(m_server.Port());
    const QString addresses[] = {
        u"file://"_s + secret,
        u"ftp://127.0.0.1:"_s + port + u"/www.a.png"_s,
        u"gopher://127.0.0.1:"_s + port + u"/1www.a.png"_s,
        u"dict://127.0.0.1:"_s + port + u"/www"_s,
    };
    TImagesCache cache(GetImagesCacheFolder());
    for (const QString &address : addresses)
        EXPECT_FALSE(Download(cache, address)) << address.toStdString();
    EXPECT_EQ(m_server.Connections(), 0);

    // Nor may a web server send the client there.
    EXPECT_FALSE(Download(
        cache,
        Url(u"/redirect?to="_s + QString::fromLatin1(QUrl::toPercentEncoding(u"file://"_s + secret)))));
    EXPECT_EQ(m_server.Requests().size(), 1);
    EXPECT_TRUE(CacheEntries().isEmpty());
}

TEST_F(ImagesDownloaderServerTest, FailedAndOversizedDownloadsLeaveNoFile)
{
    const QString paths[] = {u"/big"_s, u"/big-nolength"_s, u"/empty"_s, u"/missing"_s};
    {
        TImagesCache cache(GetImagesCacheFolder());
        for (const QString &path : paths)
            EXPECT_FALSE(Download(cache, Url(path))) << path.toStdString();
        EXPECT_TRUE(CacheEntries().isEmpty());
    }

    // Through the manager: the failures leave the queue without being excluded or counted.
    QStringList addresses;
    for (const QString &path : paths)
        addresses.append(Url(path));
    addresses.append(Url(u"/ok.png"_s));
    TImagesDownloadManager manager(TestImageLinks);
    int lastPending = -1;
    manager.SetOnImageDownload([&](TImagesDownloadManager *, int, int pending) { lastPending = pending; });
    manager.SetActive(true);
    manager.AddHtmlPart(Html(addresses));
    ASSERT_TRUE(manager.WaitWhileProcessing(30000));
    EXPECT_EQ(manager.TotalDownloadsCount(), 1);
    EXPECT_EQ(lastPending, 0);
    EXPECT_TRUE(manager.ImagesCache().ExcludedUrlList().isEmpty());
    EXPECT_EQ(CacheEntries(), QStringList({u"ExcludedUrls.txt"_s, u"[127.0.0.1]ok.png"_s}));
}

TEST_F(ImagesDownloaderServerTest, CredentialsDoNotFollowARedirectToAnotherHost)
{
    TImagesTestServer other([](const TRequest &request) { return Serve(request, 0); });
    const QString elsewhere = u"http://localhost:"_s + QString::number(other.Port()) + u"/img/moved.png"_s;
    const QString address = u"http://user:secret@127.0.0.1:"_s + QString::number(m_server.Port())
        + u"/redirect?to="_s + QString::fromLatin1(QUrl::toPercentEncoding(elsewhere));

    TImagesCache cache(GetImagesCacheFolder());
    ASSERT_TRUE(Download(cache, address));

    ASSERT_EQ(m_server.Requests().size(), 1);
    EXPECT_EQ(m_server.Requests().first().Headers.value("authorization"), "Basic dXNlcjpzZWNyZXQ=");
    ASSERT_EQ(other.Requests().size(), 1);
    EXPECT_FALSE(other.Requests().first().Headers.contains("authorization"));
    EXPECT_EQ(ReadFileBytes(cache.MakeName(address)), ImageBody("/img/moved.png"));
}

TEST_F(ImagesDownloaderServerTest, ProxySettingsDecideTheRoute)
{
    TImagesTestServer proxy([](const TRequest &request) { return Serve(request, 0); });
    const QByteArray savedEnv = qgetenv("http_proxy");
    qputenv("http_proxy", (u"http://127.0.0.1:"_s + QString::number(proxy.Port())).toLatin1());
    TImagesCache cache(GetImagesCacheFolder());

    // No proxy in the settings: the environment's proxy is not used.
    EXPECT_TRUE(Download(cache, Url(u"/img/direct.png"_s)));
    EXPECT_EQ(m_server.RequestCount("/img/direct.png"), 1);
    EXPECT_EQ(proxy.Connections(), 0);

    // A configured proxy with basic authentication carries the request and the credentials.
    TImageDownloader downloader;
    downloader.Proxy.Server = u"127.0.0.1"_s;
    downloader.Proxy.Port = proxy.Port();
    downloader.Proxy.User = u"puser"_s;
    downloader.Proxy.Password = u"ppass"_s;
    downloader.Proxy.AuthScheme = TProxyAuthScheme::pasBasic;
    EXPECT_TRUE(Download(cache, u"http://images.invalid/p.png"_s, &downloader));
    ASSERT_EQ(proxy.Requests().size(), 1);
    EXPECT_EQ(proxy.Requests().first().Target, "http://images.invalid/p.png");
    EXPECT_EQ(proxy.Requests().first().Headers.value("proxy-authorization"), "Basic cHVzZXI6cHBhc3M=");

    if (savedEnv.isNull())
        qunsetenv("http_proxy");
    else
        qputenv("http_proxy", savedEnv);
}

TEST_F(ImagesDownloaderServerTest, AbortStopsAtOnceAndALaterActivationFinishesTheQueue)
{
    m_delayMs = 20000;
    QStringList addresses;
    for (int i = 0; i < 30; ++i)
        addresses.append(Url(u"/slow/"_s + QString::number(i) + u".png"_s));
    TImagesDownloadManager manager(TestImageLinks);
    // Every download that ends reports, aborted ones included.
    std::mutex lock;
    std::condition_variable reported;
    manager.SetOnImageDownload([&](TImagesDownloadManager *, int, int) {
        {
            std::lock_guard guard(lock);
        }
        reported.notify_all();
    });
    manager.SetActive(true);
    manager.AddHtmlPart(Html(addresses));
    ASSERT_TRUE(m_server.WaitForRequests(15, 10000));
    ASSERT_EQ(m_server.Requests().size(), 15);
    EXPECT_EQ(manager.ThreadsCount(), 15);

    manager.Abort();
    EXPECT_FALSE(manager.IsProcessing());
    EXPECT_FALSE(manager.Active());

    // The aborted downloads end well before the server would have answered them.
    m_delayMs = 0;
    QElapsedTimer ending;
    ending.start();
    {
        std::unique_lock guard(lock);
        reported.wait_for(guard, std::chrono::seconds(10), [&] { return manager.ThreadsCount() == 0; });
    }
    EXPECT_EQ(manager.ThreadsCount(), 0);
    EXPECT_LT(ending.elapsed(), 5000);
    EXPECT_TRUE(CacheEntries().isEmpty());

    // Every queued address, the interrupted ones included, is fetched once active again.
    manager.SetActive(true);
    ASSERT_TRUE(manager.WaitWhileProcessing(30000));
    EXPECT_EQ(manager.TotalDownloadsCount(), 30);
    for (const QString &address : addresses)
        EXPECT_TRUE(manager.ImagesCache().UrlExist(address)) << address.toStdString();
}

TEST_F(ImagesDownloaderServerTest, DestroyingTheManagerWaitsForItsDownloadsAndCallsNothingMore)
{
    m_delayMs = 20000;
    QStringList addresses;
    for (int i = 0; i < 30; ++i)
        addresses.append(Url(u"/slow/"_s + QString::number(i) + u".png"_s));
    std::atomic<bool> destroying = false;
    std::atomic<int> lateCalls = 0;
    auto manager = std::make_unique<TImagesDownloadManager>(TestImageLinks);
    manager->SetOnImageDownload([&](TImagesDownloadManager *, int, int) { lateCalls += destroying ? 1 : 0; });
    manager->SetHTMLViewer([&](const QString &, const QByteArray &) { lateCalls += destroying ? 1 : 0; });
    manager->SetInsertInHtmlViewer(true);
    manager->SetActive(true);
    manager->AddHtmlPart(Html(addresses));
    ASSERT_TRUE(m_server.WaitForRequests(15, 10000));
    ASSERT_EQ(m_server.Requests().size(), 15);

    const QString excluded = GetImagesCacheFolder() + u"ExcludedUrls.txt"_s;
    manager->ImagesCache().AddUrlToExcludedList(u"http://h.example/x.png"_s);
    destroying = true;
    QElapsedTimer destroyed;
    destroyed.start();
    manager.reset();
    EXPECT_LT(destroyed.elapsed(), 5000);
    EXPECT_EQ(lateCalls, 0);
    EXPECT_EQ(ReadFileBytes(excluded), "http://h.example/x.png\n")
        << "the cache was saved after the downloads";
    EXPECT_EQ(CacheEntries(), QStringList({u"ExcludedUrls.txt"_s}));
}
