#pragma once

// The images cache: remote images already fetched, one file per address in one folder, and the
// list of addresses that must not be fetched ("ExcludedUrls.txt" in that folder, one address per
// line, UTF-8).
//
// A TImagesCache may be used from several threads at once: every member takes the object's own
// lock. Several objects may work on the one folder; each loads the excluded list when made and
// writes it when destroyed, so the last one destroyed decides what the file holds.

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <mutex>

namespace Lum {

// The web address an image address of an HTML text stands for: "http:" and "https:" addresses as
// they are, "//host/..." and addresses without a scheme ("www.example.com/logo.png") read as http.
// Any other scheme ("file:", "ftp:", "cid:", "data:" ...) or an address without a host gives an
// invalid QUrl: such addresses are never fetched.
QUrl ImageAddressToUrl(const QString &Address);

class TImagesCache
{
public:
    // The name of the excluded-address list inside the cache folder.
    static constexpr char16_t ExcludedUrlsFilename[] = u"ExcludedUrls.txt";

    // Creates `CacheFolder` when missing and lists what it holds (see Refresh).
    explicit TImagesCache(const QString &CacheFolder);
    // Writes the excluded list when the folder still exists; a failed write is ignored.
    ~TImagesCache();
    TImagesCache(const TImagesCache &) = delete;
    TImagesCache &operator=(const TImagesCache &) = delete;

    // The cache folder, ending in "/".
    QString CacheFolder() const { return FCacheFolder; }
    // Full names of every entry of the folder found at refresh (sub-folders and the excluded list
    // included) and of every file added since, in that order.
    QStringList FilenameList() const;
    // The excluded addresses, in the order they were added.
    QStringList ExcludedUrlList() const;

    // Lists every entry of the folder anew and reloads the excluded list when its file exists.
    void Refresh();

    // The file that holds the image of `aUrl`, taken as it is: the folder, then "[host]" and the
    // last path segment of the address (before any "?"), characters that file names cannot hold
    // replaced by "_". Addresses that this form would confuse (with a query, a deeper path, user
    // information, a fragment, or a name too long for 255 bytes) get a digest of the whole address
    // after the host, "[host#digest]segment", so two addresses never share a file. Always inside
    // the folder, the file-name part at most 255 bytes of UTF-8.
    QString MakeName(const QString &aUrl) const;

    // Stores `aImage` as the file of `aUrl` when no such file exists yet (written under a temporary
    // name in the folder, then renamed), lists the file and takes the address off the excluded
    // list. Errors are swallowed: nothing is listed when the file could not be written.
    void AddUrlToCache(const QString &aUrl, const QByteArray &aImage);
    // Adds the address to the excluded list when it is not there.
    void AddUrlToExcludedList(const QString &aUrl);
    // Percent-decodes `aUrl` and sets `FileName` to its file; true when that file exists (it is
    // then listed), false otherwise.
    bool GetFilenameFromUrl(const QString &aUrl, QString &FileName);
    // Deletes every listed file that exists, the last first, then clears both lists.
    void EraseCache();
    // Deletes and unlists the file of `aUrl` when it is listed; excludes the address in any case.
    void DeleteAndExcludeUrl(const QString &aUrl);
    // True when the file of `aUrl` is listed or the address is excluded. Reads no disk.
    bool UrlExist(const QString &aUrl) const;

private:
    void RefreshLocked();
    void ListFileLocked(const QString &FileName);
    bool IsExcludedLocked(const QString &aUrl) const;

    const QString FCacheFolder;
    mutable std::mutex m_lock;
    QStringList FFilenameList;
    // The same names, for lookups; file names compare with case, as the file system does.
    QSet<QString> m_filenameSet;
    // Addresses compare without case.
    QStringList FExcludedUrlList;
};

} // namespace Lum
