#include "uLumImagesCache.h"

#include "uLumSubsFileNames.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTemporaryFile>
#include <QUrl>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace Lum {

namespace {

// Hosts are short in practice; a long one is cut so that the segment keeps some room.
constexpr int MaxHostBytes = 100;
// A longer "extension" is not one worth keeping whole.
constexpr int MaxKeptExtension = 16;

qsizetype Utf8Size(QStringView text)
{
    return text.toUtf8().size();
}

// The longest start of `text` within `bytes` bytes of UTF-8, never splitting a surrogate pair.
QString LeftUtf8(const QString &text, qsizetype bytes)
{
    qsizetype used = 0;
    qsizetype i = 0;
    while (i < text.size()) {
        const qsizetype step = text.at(i).isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        const qsizetype size = Utf8Size(QStringView(text).mid(i, step));
        if (used + size > bytes)
            break;
        used += size;
        i += step;
    }
    return text.left(i);
}

// The first 16 hexadecimal digits of the SHA-256 of the address: enough to tell apart every address
// one host could ever serve under one segment name.
QString AddressDigest(const QString &address)
{
    const QByteArray digest = QCryptographicHash::hash(address.toUtf8(), QCryptographicHash::Sha256);
    return QString::fromLatin1(digest.left(8).toHex());
}

QStringList ReadLines(const QString &fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray bytes = file.readAll();
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    QStringList lines;
    for (QByteArray line : bytes.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        if (!line.isEmpty())
            lines.append(QString::fromUtf8(line));
    }
    return lines;
}

bool WriteLines(const QString &fileName, const QStringList &lines)
{
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray bytes;
    for (const QString &line : lines)
        bytes += line.toUtf8() + '\n';
    return file.write(bytes) == bytes.size() && file.commit();
}

// The address with the scheme it is read with ("http:" added where it has none); empty when its
// scheme is another one.
QString WebAddressText(const QString &address)
{
    QString text = address.trimmed();
    if (text.isEmpty())
        return {};
    static const QRegularExpression schemePrefix(u"^([A-Za-z][A-Za-z0-9+.\\-]*):"_s);
    if (text.startsWith(u"//"_s))
        return u"http:"_s + text;
    if (const QRegularExpressionMatch match = schemePrefix.match(text); match.hasMatch()) {
        const QString scheme = match.captured(1).toLower();
        // "www.example.com:8080/logo.png" looks like a scheme to a parser; a real one has no dot.
        if (scheme.contains(u'.'))
            return u"http://"_s + text;
        return scheme == u"http"_s || scheme == u"https"_s ? text : QString();
    }
    return u"http://"_s + text;
}

// "http://host[:port]/segment" and nothing more: the only form whose "[host]segment" name cannot
// be confused with another address's. A query, a deeper path, user information or a fragment
// would all be lost in that name.
bool IsPlainAddress(const QString &text)
{
    static const QRegularExpression plain(u"^https?://[^/?#@:\\[\\]\\\\]+(:[0-9]*)?/[^/?#\\\\]*$"_s,
                                          QRegularExpression::CaseInsensitiveOption);
    return plain.match(text).hasMatch();
}

} // namespace

QUrl ImageAddressToUrl(const QString &Address)
{
    const QString text = WebAddressText(Address);
    if (text.isEmpty())
        return {};
    // Tolerant: decoded addresses may hold blanks and other characters that need escaping.
    const QUrl url(text, QUrl::TolerantMode);
    if (!url.isValid() || url.host().isEmpty() || (url.scheme() != u"http"_s && url.scheme() != u"https"_s))
        return {};
    return url;
}

TImagesCache::TImagesCache(const QString &CacheFolder)
    : FCacheFolder(CacheFolder.endsWith(u'/') ? CacheFolder : CacheFolder + u'/')
{
    QDir().mkpath(FCacheFolder);
    std::lock_guard lock(m_lock);
    RefreshLocked();
}

TImagesCache::~TImagesCache()
{
    if (QFileInfo(FCacheFolder).isDir())
        WriteLines(FCacheFolder + QString::fromUtf16(ExcludedUrlsFilename), FExcludedUrlList);
}

QStringList TImagesCache::FilenameList() const
{
    std::lock_guard lock(m_lock);
    return FFilenameList;
}

QStringList TImagesCache::ExcludedUrlList() const
{
    std::lock_guard lock(m_lock);
    return FExcludedUrlList;
}

void TImagesCache::Refresh()
{
    std::lock_guard lock(m_lock);
    RefreshLocked();
}

void TImagesCache::RefreshLocked()
{
    FFilenameList.clear();
    m_filenameSet.clear();
    FExcludedUrlList.clear();
    const QDir dir(FCacheFolder);
    const QStringList entries
        = dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString &entry : entries)
        ListFileLocked(FCacheFolder + entry);
    const QString excluded = FCacheFolder + QString::fromUtf16(ExcludedUrlsFilename);
    if (QFileInfo::exists(excluded))
        for (const QString &url : ReadLines(excluded))
            if (!IsExcludedLocked(url))
                FExcludedUrlList.append(url);
}

void TImagesCache::ListFileLocked(const QString &FileName)
{
    if (m_filenameSet.contains(FileName))
        return;
    m_filenameSet.insert(FileName);
    FFilenameList.append(FileName);
}

bool TImagesCache::IsExcludedLocked(const QString &aUrl) const
{
    return FExcludedUrlList.contains(aUrl, Qt::CaseInsensitive);
}

QString TImagesCache::MakeName(const QString &aUrl) const
{
    const QString address = aUrl.trimmed();
    const QUrl url = ImageAddressToUrl(address);
    QString host = url.isValid() ? url.host() : QUrl(address, QUrl::TolerantMode).host();
    host = ReplaceInvalidCharactersFilename(host);
    const QString segment = ReplaceInvalidCharactersFilename(ExtractFilenameFromUrl(address));

    QString name = u'[' + host + u']' + segment;
    if (IsPlainAddress(WebAddressText(address)) && Utf8Size(name) <= MaxFilenameBytes)
        return FCacheFolder + name;

    // A host never holds "#" or "]", so "[host#digest]" can never equal a plain name.
    const QString tag = u'#' + AddressDigest(address) + u']';
    host = LeftUtf8(host, MaxHostBytes);
    const qsizetype room = MaxFilenameBytes - Utf8Size(QString(u'[' + host + tag));
    QString stem = segment;
    QString extension;
    const qsizetype dot = segment.lastIndexOf(u'.');
    if (dot >= 0 && segment.size() - dot <= MaxKeptExtension && Utf8Size(segment.mid(dot)) <= room) {
        stem = segment.left(dot);
        extension = segment.mid(dot);
    }
    name = u'[' + host + tag + LeftUtf8(stem, room - Utf8Size(extension)) + extension;
    return FCacheFolder + name;
}

void TImagesCache::AddUrlToCache(const QString &aUrl, const QByteArray &aImage)
{
    const QString fileName = MakeName(aUrl);
    const QString target = JoinPathInsideFolder(FCacheFolder, QFileInfo(fileName).fileName());
    if (target.isEmpty())
        return;
    // The bytes go to a temporary file first, outside the lock, so that fifteen downloads can
    // write at once and nobody ever sees half an image under the final name.
    QTemporaryFile temp(FCacheFolder + u"~img-XXXXXX.part"_s);
    if (!QFileInfo::exists(target)) {
        if (!temp.open() || temp.write(aImage) != aImage.size() || !temp.flush())
            return;
    }
    std::lock_guard lock(m_lock);
    if (!QFileInfo::exists(target)) {
        // The rename never replaces a file: a second download of the same address keeps the first.
        if (!temp.isOpen() || !temp.rename(target))
            return;
        temp.setAutoRemove(false);
    }
    ListFileLocked(fileName);
    FExcludedUrlList.removeIf(
        [&](const QString &url) { return url.compare(aUrl, Qt::CaseInsensitive) == 0; });
}

void TImagesCache::AddUrlToExcludedList(const QString &aUrl)
{
    std::lock_guard lock(m_lock);
    if (!IsExcludedLocked(aUrl))
        FExcludedUrlList.append(aUrl);
}

bool TImagesCache::GetFilenameFromUrl(const QString &aUrl, QString &FileName)
{
    FileName = MakeName(QUrl::fromPercentEncoding(aUrl.toUtf8()));
    // A link planted in the folder must not lead a reader to a file outside it.
    const QString path = JoinPathInsideFolder(FCacheFolder, QFileInfo(FileName).fileName());
    if (path.isEmpty() || !QFileInfo::exists(path))
        return false;
    std::lock_guard lock(m_lock);
    ListFileLocked(FileName);
    return true;
}

void TImagesCache::EraseCache()
{
    std::lock_guard lock(m_lock);
    for (qsizetype i = FFilenameList.size() - 1; i >= 0; --i) {
        const QFileInfo info(FFilenameList.at(i));
        if (info.exists() || info.isSymLink())
            QFile::remove(FFilenameList.at(i));
    }
    FFilenameList.clear();
    m_filenameSet.clear();
    FExcludedUrlList.clear();
}

void TImagesCache::DeleteAndExcludeUrl(const QString &aUrl)
{
    const QString fileName = MakeName(aUrl);
    std::lock_guard lock(m_lock);
    if (m_filenameSet.contains(fileName)) {
        QFile::remove(fileName);
        m_filenameSet.remove(fileName);
        FFilenameList.removeOne(fileName);
    }
    if (!IsExcludedLocked(aUrl))
        FExcludedUrlList.append(aUrl);
}

bool TImagesCache::UrlExist(const QString &aUrl) const
{
    const QString fileName = MakeName(aUrl);
    std::lock_guard lock(m_lock);
    return m_filenameSet.contains(fileName) || IsExcludedLocked(aUrl);
}

} // namespace Lum
