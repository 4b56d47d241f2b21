#include "uLumImagesDownloader.h"

#include "uLumParser.h"

#include "uLumErrors.h"
#include "uLumRegFolders.h"

#include <QUrl>

#include <curl/curl.h>

#include <algorithm>
#include <chrono>

using namespace Qt::StringLiterals;

namespace Lum {

namespace {

void InitCurlOnce()
{
    // Global set-up is not safe against easy handles being made on other threads at the same time.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct TCurlDeleter
{
    void operator()(CURL *curl) const { curl_easy_cleanup(curl); }
};

struct TTransfer
{
    QByteArray *Body = nullptr;
    const std::atomic<bool> *Aborted = nullptr;
};

size_t WriteBody(char *data, size_t size, size_t count, void *user)
{
    auto *transfer = static_cast<TTransfer *>(user);
    const size_t bytes = size * count;
    // MAXFILESIZE only sees a length announced in advance; a chunked or unannounced body is
    // measured here as it arrives. Any short return ends the transfer with an error.
    if (transfer->Aborted->load()
        || transfer->Body->size() + static_cast<qint64>(bytes) > TImageDownloader::MaxImageBytes)
        return 0;
    transfer->Body->append(data, static_cast<qsizetype>(bytes));
    return bytes;
}

int TransferProgress(void *user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return static_cast<TTransfer *>(user)->Aborted->load() ? 1 : 0;
}

long ProxyAuthMask(TProxyAuthScheme scheme)
{
    switch (scheme) {
    case TProxyAuthScheme::pasBasic:
        return CURLAUTH_BASIC;
    case TProxyAuthScheme::pasDigest:
        return CURLAUTH_DIGEST;
    case TProxyAuthScheme::pasNtlm:
        return CURLAUTH_NTLM;
    case TProxyAuthScheme::pasNegotiate:
        return CURLAUTH_NEGOTIATE;
    case TProxyAuthScheme::pasProprietary: // a ready-made header we are never given
    case TProxyAuthScheme::pasNone:
        break;
    }
    return CURLAUTH_NONE;
}

QByteArray Encoded(const QString &text)
{
    return QUrl::toPercentEncoding(text);
}

// "socks5h://user:password@host:port" for a SOCKS firewall in front of an HTTP proxy. The "a" and
// "h" forms let the firewall resolve names, as a firewall that blocks direct traffic requires.
QByteArray SocksProxyUrl(const TLumFirewallOptions &firewall, int port)
{
    QByteArray url = firewall.FirewallType == TFirewallType::ftSocks4 ? "socks4a://" : "socks5h://";
    if (!firewall.Username.isEmpty()) {
        url += Encoded(firewall.Username);
        if (!firewall.Password.isEmpty())
            url += ':' + Encoded(firewall.Password);
        url += '@';
    }
    return url + QUrl::toAce(firewall.Host) + ':' + QByteArray::number(port);
}

void ApplyProxy(CURL *curl, const TLumProxyOptions &proxy, const TLumFirewallOptions &firewall)
{
    const bool useProxy = !proxy.AutoDetect && !proxy.Server.trimmed().isEmpty();
    const bool useFirewall = !firewall.AutoDetect && firewall.FirewallType != TFirewallType::ftNone
        && !firewall.Host.trimmed().isEmpty();
    const bool socks = firewall.FirewallType == TFirewallType::ftSocks4
        || firewall.FirewallType == TFirewallType::ftSocks5;
    const int firewallPort
        = firewall.Port > 0 ? firewall.Port : (firewall.FirewallType == TFirewallType::ftTunnel ? 80 : 1080);

    if (useProxy) {
        curl_easy_setopt(curl, CURLOPT_PROXY, proxy.Server.trimmed().toUtf8().constData());
        curl_easy_setopt(curl, CURLOPT_PROXYPORT, static_cast<long>(proxy.Port));
        curl_easy_setopt(
            curl, CURLOPT_PROXYTYPE,
            static_cast<long>(proxy.SSLtype == TProxySSLType::pstAlways ? CURLPROXY_HTTPS : CURLPROXY_HTTP));
        if (proxy.SSLtype == TProxySSLType::pstTunnel)
            curl_easy_setopt(curl, CURLOPT_HTTPPROXYTUNNEL, 1L);
        const long auth = ProxyAuthMask(proxy.AuthScheme);
        if (auth != CURLAUTH_NONE) {
            curl_easy_setopt(curl, CURLOPT_PROXYAUTH, auth);
            curl_easy_setopt(curl, CURLOPT_PROXYUSERNAME, proxy.User.toUtf8().constData());
            curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, proxy.Password.toUtf8().constData());
        }
        if (useFirewall && socks)
            curl_easy_setopt(curl, CURLOPT_PRE_PROXY, SocksProxyUrl(firewall, firewallPort).constData());
        return;
    }
    if (useFirewall) {
        curl_easy_setopt(curl, CURLOPT_PROXY, QUrl::toAce(firewall.Host.trimmed()).constData());
        curl_easy_setopt(curl, CURLOPT_PROXYPORT, static_cast<long>(firewallPort));
        long type = CURLPROXY_HTTP;
        if (firewall.FirewallType == TFirewallType::ftSocks4)
            type = CURLPROXY_SOCKS4A;
        else if (firewall.FirewallType == TFirewallType::ftSocks5)
            type = CURLPROXY_SOCKS5_HOSTNAME;
        else
            curl_easy_setopt(curl, CURLOPT_HTTPPROXYTUNNEL, 1L);
        curl_easy_setopt(curl, CURLOPT_PROXYTYPE, type);
        if (!firewall.Username.isEmpty()) {
            curl_easy_setopt(curl, CURLOPT_PROXYUSERNAME, firewall.Username.toUtf8().constData());
            curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, firewall.Password.toUtf8().constData());
        }
        return;
    }
    // Left alone, libcurl would take a proxy from the environment even when the settings say none.
    if (!proxy.AutoDetect && !firewall.AutoDetect)
        curl_easy_setopt(curl, CURLOPT_PROXY, "");
}

} // namespace

// ---- TImageDownloader

TImageDownloader::TImageDownloader() = default;

TImageDownloader::~TImageDownloader() = default;

void TImageDownloader::Abort()
{
    m_aborted = true;
}

void TImageDownloader::Execute()
{
    LUM_ASSERT(ImagesCache != nullptr);
    FIdle = false;
    FSuccess = false;
    QByteArray image;
    if (!m_aborted && Fetch(image) && !image.isEmpty() && !m_aborted) {
        ImagesCache->AddUrlToCache(Url, image);
        if (InsertInHtmlViewer && Viewer) {
            try {
                Viewer(Url, image);
            } catch (...) {
                // A viewer that cannot take the image does not make the download fail.
            }
        }
        FSuccess = true;
    }
    FIdle = true;
}

bool TImageDownloader::Fetch(QByteArray &body)
{
    const QUrl url = ImageAddressToUrl(Url);
    if (!url.isValid())
        return false;
    InitCurlOnce();
    const std::unique_ptr<CURL, TCurlDeleter> curl(curl_easy_init());
    if (!curl)
        return false;
    CURL *handle = curl.get();
    TTransfer transfer{&body, &m_aborted};

    curl_easy_setopt(handle, CURLOPT_URL, url.toEncoded().constData());
    // Addresses come from mail: nothing but the web, on the first request and on every redirect.
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, MaxRedirects);
    // Credentials in an address belong to its host; a redirect elsewhere must not receive them.
    curl_easy_setopt(handle, CURLOPT_UNRESTRICTED_AUTH, 0L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(handle, CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(handle, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(MaxImageBytes));
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, ConnectTimeoutSeconds);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT, TimeoutSeconds);
    // Signals cannot be used for time-outs with fifteen transfers on as many threads.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &WriteBody);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &TransferProgress);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    ApplyProxy(handle, Proxy, Firewall);

    return curl_easy_perform(handle) == CURLE_OK;
}

// ---- TImagesDownloadManager

// Ends a step counted in `Counter` (queuing a text, finishing a download) however the step ends,
// and wakes whoever waits for the manager to finish processing.
struct TImagesDownloadManager::TBusyGuard
{
    TImagesDownloadManager *Self;
    int &Counter;
    ~TBusyGuard()
    {
        {
            std::lock_guard lock(Self->m_lock);
            --Counter;
        }
        Self->m_stateChanged.notify_all();
    }
};

TImagesDownloadManager::TImagesDownloadManager()
    : TImagesDownloadManager(
        [](const QStringList &html, QStringList &links) { ExtractImageLinks(html, links); })
{
}

TImagesDownloadManager::TImagesDownloadManager(TImageLinksExtractor ExtractImageLinks)
    : m_extractImageLinks(std::move(ExtractImageLinks))
    , FImagesCache(GetImagesCacheFolder())
{
    LUM_ASSERT(m_extractImageLinks != nullptr);
    m_pool.setMaxThreadCount(MaxThreads);
}

TImagesDownloadManager::~TImagesDownloadManager()
{
    // The owner is going away: its callbacks must not run from here on, nor while we wait.
    {
        std::lock_guard callbacks(m_callbackLock);
        FOnImageDownload = nullptr;
        FHTMLViewer = nullptr;
    }
    {
        std::lock_guard lock(m_lock);
        m_hasViewer = false;
    }
    Abort();
    m_pool.waitForDone();
}

bool TImagesDownloadManager::Active() const
{
    std::lock_guard lock(m_lock);
    return FActive;
}

void TImagesDownloadManager::SetActive(bool Value)
{
    {
        std::lock_guard lock(m_lock);
        FActive = Value;
    }
    m_stateChanged.notify_all();
    if (Value)
        ProcessLinks();
}

void TImagesDownloadManager::SetHTMLViewer(TImageViewer Viewer)
{
    std::lock_guard callbacks(m_callbackLock);
    const bool has = Viewer != nullptr;
    FHTMLViewer = std::move(Viewer);
    std::lock_guard lock(m_lock);
    m_hasViewer = has;
}

bool TImagesDownloadManager::InsertInHtmlViewer() const
{
    std::lock_guard lock(m_lock);
    return FInsertInHtmlViewer;
}

void TImagesDownloadManager::SetInsertInHtmlViewer(bool Value)
{
    std::lock_guard lock(m_lock);
    FInsertInHtmlViewer = Value;
}

void TImagesDownloadManager::SetOnImageDownload(TOnImageDownloadEvent Event)
{
    std::lock_guard callbacks(m_callbackLock);
    FOnImageDownload = std::move(Event);
}

bool TImagesDownloadManager::IsProcessing() const
{
    std::lock_guard lock(m_lock);
    return IsProcessingLocked();
}

bool TImagesDownloadManager::IsProcessingLocked() const
{
    return FActive && (FThreadsCount > 0 || m_finishing > 0 || !FLinks.empty() || FAddingHtmlPart > 0);
}

int TImagesDownloadManager::TotalDownloadsCount() const
{
    std::lock_guard lock(m_lock);
    return FTotalDownloadsCount;
}

void TImagesDownloadManager::SetTotalDownloadsCount(int Value)
{
    std::lock_guard lock(m_lock);
    FTotalDownloadsCount = Value;
}

int TImagesDownloadManager::ThreadsCount() const
{
    std::lock_guard lock(m_lock);
    return FThreadsCount;
}

int TImagesDownloadManager::PendingCountLocked() const
{
    return std::max(FThreadsCount, static_cast<int>(FLinks.size()));
}

bool TImagesDownloadManager::WaitWhileProcessing(int TimeoutMs) const
{
    std::unique_lock lock(m_lock);
    const auto idle = [this] { return !IsProcessingLocked(); };
    if (TimeoutMs < 0) {
        m_stateChanged.wait(lock, idle);
        return true;
    }
    return m_stateChanged.wait_for(lock, std::chrono::milliseconds(TimeoutMs), idle);
}

void TImagesDownloadManager::ReportProgress()
{
    std::lock_guard callbacks(m_callbackLock);
    if (!FOnImageDownload)
        return;
    int total = 0;
    int pending = 0;
    {
        std::lock_guard lock(m_lock);
        total = FTotalDownloadsCount;
        pending = PendingCountLocked();
    }
    FOnImageDownload(this, total, pending);
}

void TImagesDownloadManager::InsertInViewer(const QString &Url, const QByteArray &Image)
{
    // Goes through the manager rather than a copy of the viewer, so that the destructor can cut
    // every download off from a viewer that is about to disappear.
    std::lock_guard callbacks(m_callbackLock);
    if (FHTMLViewer)
        FHTMLViewer(Url, Image);
}

void TImagesDownloadManager::AddHtmlPart(const QString &AHtmlStr)
{
    {
        std::lock_guard lock(m_lock);
        if (!FActive)
            return;
        ++FAddingHtmlPart;
    }
    {
        const TBusyGuard busy{this, FAddingHtmlPart};
        QStringList links;
        m_extractImageLinks(QStringList{AHtmlStr}, links);
        for (const QString &link : std::as_const(links)) {
            const QString url = link.trimmed();
            if (url.isEmpty())
                continue;
            if (!url.startsWith(u"http:"_s, Qt::CaseInsensitive)
                && !url.startsWith(u"https:"_s, Qt::CaseInsensitive)
                && !url.contains(u"www."_s, Qt::CaseInsensitive))
                continue;
            {
                std::lock_guard lock(m_lock);
                if (!FActive)
                    break;
                if (FImagesCache.UrlExist(url))
                    continue;
                FLinks.push_back({url, false});
            }
            ReportProgress();
        }
        ReportProgress();
    }
    ProcessLinks();
}

void TImagesDownloadManager::ProcessLinks()
{
    int dropped = 0;
    {
        std::lock_guard lock(m_lock);
        size_t pos = 0;
        while (FActive && pos < FLinks.size() && FThreadsCount < MaxThreads) {
            TLink &link = FLinks[pos];
            if (FImagesCache.UrlExist(link.Url)) {
                FLinks.erase(FLinks.begin() + static_cast<std::ptrdiff_t>(pos));
                ++dropped;
                continue;
            }
            // A second entry of an address being fetched waits for the first: it is then found in
            // the cache, or fetched again when the first failed.
            const bool inFlight
                = std::any_of(FActiveLinks.begin(), FActiveLinks.end(),
                              [&](const TActiveLink &active) { return active.Url == link.Url; });
            if (!link.Running && !inFlight)
                StartLocked(link);
            ++pos;
        }
    }
    for (int i = 0; i < dropped; ++i)
        ReportProgress();
}

void TImagesDownloadManager::StartLocked(TLink &Link)
{
    auto thread = std::make_shared<TImageDownloader>();
    thread->ImagesCache = &FImagesCache;
    thread->Proxy.Assign(FProxy);
    thread->Firewall.Assign(FFirewall);
    thread->Url = Link.Url;
    thread->InsertInHtmlViewer = FInsertInHtmlViewer && m_hasViewer;
    if (thread->InsertInHtmlViewer)
        thread->Viewer = [this](const QString &Url, const QByteArray &Image) { InsertInViewer(Url, Image); };
    Link.Running = true;
    ++FThreadsCount;
    FActiveLinks.push_back({Link.Url, thread});
    m_pool.start([this, thread] {
        // Nothing may escape a pool thread: it would end the program.
        try {
            thread->Execute();
        } catch (...) {}
        try {
            Finish(thread);
        } catch (...) {}
    });
}

void TImagesDownloadManager::Finish(const std::shared_ptr<TImageDownloader> &Thread)
{
    {
        std::lock_guard lock(m_lock);
        FThreadsCount = std::max(0, FThreadsCount - 1);
        const auto entry = std::find_if(FLinks.begin(), FLinks.end(), [&](const TLink &link) {
            return link.Running && link.Url == Thread->Url;
        });
        if (FActive) {
            if (entry != FLinks.end())
                FLinks.erase(entry);
            if (Thread->Success())
                ++FTotalDownloadsCount;
        } else if (entry != FLinks.end()) {
            // Cut short by Abort or deactivation: it waits again for the next activation instead of
            // staying "running" for ever, which would keep the manager processing with nothing to do.
            entry->Running = false;
        }
        std::erase_if(FActiveLinks, [&](const TActiveLink &active) { return active.Thread == Thread; });
        ++m_finishing;
    }
    // Still processing until the report is made: whoever waits for the end sees its last report.
    const TBusyGuard busy{this, m_finishing};
    ProcessLinks();
    ReportProgress();
}

void TImagesDownloadManager::Abort()
{
    std::vector<std::shared_ptr<TImageDownloader>> running;
    {
        std::lock_guard lock(m_lock);
        FActive = false;
        for (const TActiveLink &active : FActiveLinks)
            running.push_back(active.Thread);
        FActiveLinks.clear();
    }
    m_stateChanged.notify_all();
    for (const auto &thread : running)
        thread->Abort();
    ReportProgress();
}

} // namespace Lum
