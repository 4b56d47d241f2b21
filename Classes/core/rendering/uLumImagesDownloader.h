#pragma once

// Remote images of HTML texts fetched into the images cache. TImageDownloader fetches one address;
// TImagesDownloadManager queues the images of HTML texts and fetches them on a thread pool of its
// own, at most MaxThreads at a time, reporting progress as they arrive.
//
// Only http and https are fetched (also on redirects), bodies above MaxImageBytes are dropped,
// credentials of an address are never sent to another host a redirect leads to, and TLS
// certificates are checked.

#include "uLumImagesCache.h"
#include "uLumParameters.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QThreadPool>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace Lum {

// Where fetched images are shown: receives the image's address and bytes. It is called on the
// download's worker thread; a window queues the insertion to its own thread.
using TImageViewer = std::function<void(const QString &Url, const QByteArray &Image)>;

// Fetches one address into an images cache. Set the members, then call Execute on the thread that
// is to do the work (the manager runs it on its pool); Abort may be called from any thread.
class TImageDownloader
{
public:
    // A larger image is dropped: nothing is cached.
    static constexpr qint64 MaxImageBytes = 10 * 1024 * 1024;
    static constexpr long ConnectTimeoutSeconds = 30;
    static constexpr long TimeoutSeconds = 300;
    static constexpr long MaxRedirects = 10;

    TImageDownloader();
    ~TImageDownloader();
    TImageDownloader(const TImageDownloader &) = delete;
    TImageDownloader &operator=(const TImageDownloader &) = delete;

    // A firewall or SOCKS server in front of the connection. Only a SOCKS firewall can stand in
    // front of a configured proxy; a tunnel firewall is used only when no proxy is set.
    TLumFirewallOptions Firewall;
    // The HTTP proxy. A proxy without a server and without auto-detection means a direct
    // connection: the environment's proxy variables are then ignored. Auto-detection of either
    // uses those variables.
    TLumProxyOptions Proxy;
    // Not owned; must be set before Execute.
    TImagesCache *ImagesCache = nullptr;
    // When set (and Viewer is), a fetched image is also handed to Viewer.
    bool InsertInHtmlViewer = false;
    TImageViewer Viewer;
    // The address as the cache knows it (see ImageAddressToUrl for what is fetched).
    QString Url;

    // False while Execute runs.
    bool Idle() const { return FIdle; }
    // True when the image was fetched with a body and stored in the cache.
    bool Success() const { return FSuccess; }

    // Fetches Url (following redirects) and stores a non-empty body in the cache under Url, then
    // hands it to Viewer when asked to. A refused address, a network or HTTP error, an oversized
    // body or an abort leave Success false and the cache untouched; nothing is reported.
    // Throws EAssertionFailed when no cache is set.
    void Execute();
    // Ends a running transfer soon (within about a second) and makes a later Execute do nothing.
    void Abort();
    bool Aborted() const { return m_aborted; }

private:
    bool Fetch(QByteArray &body);

    std::atomic<bool> FIdle{true};
    std::atomic<bool> FSuccess{false};
    std::atomic<bool> m_aborted{false};
};

// Fetches the remote images of HTML texts into its own images cache (the user's images cache
// folder). Made inactive; set the options, the viewer and the callback, then make it active and
// hand it HTML texts.
//
// Threads: every member may be called from any thread. Downloads run on the manager's pool; the
// end of a download (counts, queue, the start of the next one) is handled on that download's
// worker thread. OnImageDownload is called on the thread whose call or download changed the
// counts, never two calls at once; a window queues it to its own thread and must not block in it
// (the destructor waits for a running call).
class TImagesDownloadManager
{
public:
    // Sender is the manager; ProcessingCount is the larger of the running downloads and the queue.
    using TOnImageDownloadEvent
        = std::function<void(TImagesDownloadManager *Sender, int TotalDownloadsCount, int ProcessingCount)>;
    // Fills Links with the image and resource addresses of the HTML text, in document order and
    // percent-decoded.
    using TImageLinksExtractor = std::function<void(const QStringList &Html, QStringList &Links)>;

    static constexpr int MaxThreads = 15;

    // Without an extractor, the HTML text unit's ExtractImageLinks finds the images.
    TImagesDownloadManager();
    explicit TImagesDownloadManager(TImageLinksExtractor ExtractImageLinks);
    // Aborts, then waits for the running downloads to end; no callback is called once this starts.
    ~TImagesDownloadManager();
    TImagesDownloadManager(const TImagesDownloadManager &) = delete;
    TImagesDownloadManager &operator=(const TImagesDownloadManager &) = delete;

    bool Active() const;
    // Becoming active starts the waiting downloads; becoming inactive starts no new ones and lets
    // the running ones end.
    void SetActive(bool Value);

    // Copied into each download when it starts: set them before making the manager active.
    TLumFirewallOptions &Firewall() { return FFirewall; }
    TLumProxyOptions &Proxy() { return FProxy; }

    void SetHTMLViewer(TImageViewer Viewer);
    bool InsertInHtmlViewer() const;
    void SetInsertInHtmlViewer(bool Value);
    void SetOnImageDownload(TOnImageDownloadEvent Event);

    TImagesCache &ImagesCache() { return FImagesCache; }

    // True while active with a download running, an address queued or an HTML text being queued.
    bool IsProcessing() const;
    // Images fetched and stored since the manager was made (or the count was last set).
    int TotalDownloadsCount() const;
    void SetTotalDownloadsCount(int Value);
    // Downloads running, aborted ones included until they have ended.
    int ThreadsCount() const;

    // Queues the addresses of the text's images that are http or https addresses or contain
    // "www.", and neither cached nor excluded, reporting progress after each; nothing while
    // inactive. An address queued twice stays twice but is never fetched twice at once.
    void AddHtmlPart(const QString &AHtmlStr);
    // Becomes inactive and aborts every running download; the queue keeps its addresses for a
    // later activation.
    void Abort();
    // Blocks until IsProcessing is false (Abort from another thread ends the wait) or until
    // TimeoutMs milliseconds have passed (never, when negative). True when no longer processing.
    bool WaitWhileProcessing(int TimeoutMs = -1) const;

private:
    struct TLink
    {
        QString Url;
        bool Running = false;
    };
    struct TActiveLink
    {
        QString Url;
        std::shared_ptr<TImageDownloader> Thread;
    };
    struct TBusyGuard;

    bool IsProcessingLocked() const;
    int PendingCountLocked() const;
    void ProcessLinks();
    void StartLocked(TLink &Link);
    void Finish(const std::shared_ptr<TImageDownloader> &Thread);
    void ReportProgress();
    void InsertInViewer(const QString &Url, const QByteArray &Image);

    const TImageLinksExtractor m_extractImageLinks;
    TImagesCache FImagesCache;
    TLumFirewallOptions FFirewall;
    TLumProxyOptions FProxy;

    // Guards the callbacks; taken before m_lock, never while holding it.
    std::recursive_mutex m_callbackLock;
    TOnImageDownloadEvent FOnImageDownload;
    TImageViewer FHTMLViewer;

    mutable std::mutex m_lock;
    mutable std::condition_variable m_stateChanged;
    bool FActive = false;
    int FAddingHtmlPart = 0;
    // Downloads past their end whose finish step (the start of the next, the report) still runs.
    int m_finishing = 0;
    bool m_hasViewer = false;
    bool FInsertInHtmlViewer = false;
    int FTotalDownloadsCount = 0;
    int FThreadsCount = 0;
    std::vector<TLink> FLinks;
    std::vector<TActiveLink> FActiveLinks;

    // Last, so that it is torn down (after waiting) before anything its tasks use.
    QThreadPool m_pool;
};

} // namespace Lum
