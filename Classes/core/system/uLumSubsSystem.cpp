/*
 * Answers questions about the program, executables and the host, and hands web and mail addresses
 * to the desktop. GetLinkerTimeStamp reads a PE file step by step through ReadAt, with 0 meaning
 * at each level that no time was found. OpenWebPage, SendEmail and OpenDesktopUrl all end in
 * OpenUrl, which picks the installed opener or the desktop's. The service address and the opener
 * are shared between callers and are read and written under g_lock, which is released before any
 * request or opener runs.
 */
#include "uLumSubsSystem.h"

#include "LumHostInfo.h"
#include "LumNetwork.h"
#include "LumWindows.h"
#include "uLumErrors.h"

#include <QDesktopServices>
#include <QFile>

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <optional>

using namespace Qt::StringLiterals;

namespace Lum {

namespace {

// ---- Windows executables

constexpr quint32 kFixedLinkerStamp = 0x2A425E19;
// The 24 bytes before the optional header plus the 224 that ResourceDirectorySeconds requires of
// it, so the fixed offsets read from this block stay inside it.
constexpr int kNtHeadersSize = 248;
constexpr int kSectionSize = 40;
constexpr int kMaxSections = 96;

// Bytes 34 12 (hex) give 0x1234. The casts to quint8 matter where char is signed: a byte of 0x80
// or more would otherwise be extended with ones and spoil the high half. The caller must make sure
// that at + 1 is inside the array.
quint16 Le16(const QByteArray &bytes, qsizetype at)
{
    return static_cast<quint16>(static_cast<quint8>(bytes[at]) | (static_cast<quint8>(bytes[at + 1]) << 8));
}

quint32 Le32(const QByteArray &bytes, qsizetype at)
{
    return static_cast<quint32>(Le16(bytes, at)) | (static_cast<quint32>(Le16(bytes, at + 2)) << 16);
}

// Gives the full size or nothing. A short read counts as a failure, so callers can use fixed
// offsets into the result without checking its length again.
std::optional<QByteArray> ReadAt(QFile &file, qint64 offset, qint64 size)
{
    if (offset < 0 || !file.seek(offset))
        return std::nullopt;
    QByteArray bytes = file.read(size);
    if (bytes.size() != size)
        return std::nullopt;
    return bytes;
}

// The seconds since 1970 of a DOS date (high 16 bits) and time (low 16 bits), read as UTC.
qint64 DosStampToSeconds(quint32 stamp)
{
    // The date holds 7 bits of years since 1980, 4 of month and 5 of day; the time holds 5 bits of
    // hours, 6 of minutes and 5 of seconds in steps of two. For 0x5A216000 the date 0x5A21 gives
    // 45, 1 and 1, so 1 January 2025, and the time 0x6000 gives 12:00:00.
    const quint32 date = stamp >> 16;
    const quint32 time = stamp & 0xFFFF;
    const QDate day(1980 + static_cast<int>(date >> 9), static_cast<int>((date >> 5) & 0x0F),
                    static_cast<int>(date & 0x1F));
    const QTime clock(static_cast<int>(time >> 11), static_cast<int>((time >> 5) & 0x3F),
                      static_cast<int>(time & 0x1F) * 2);
    // Bit fields can hold values no calendar has, such as month 0 or hour 31; these count as no
    // time.
    if (!day.isValid() || !clock.isValid())
        return 0;
    return QDateTime(day, clock, Qt::UTC).toSecsSinceEpoch();
}

// Linkers that write the fixed stamp put the real time into the resource directory's header.
qint64 ResourceDirectorySeconds(QFile &file, qint64 ntOffset, const QByteArray &nt)
{
    const quint16 sectionCount = Le16(nt, 6);
    const quint16 optionalSize = Le16(nt, 20);
    const quint16 magic = Le16(nt, 24);
    // The data directories lie at other offsets in a 64-bit optional header, so only the 32-bit
    // form is read. The section limit keeps the table below at 96 * 40 = 3840 bytes or less.
    if (optionalSize < 224 || magic != 0x10B || sectionCount > kMaxSections)
        return 0;
    // Data directory 2 (resources) of the 32-bit optional header.
    const quint32 resourceRva = Le32(nt, 24 + 96 + 2 * 8);
    const auto sections = ReadAt(file, ntOffset + 24 + optionalSize, qint64(sectionCount) * kSectionSize);
    if (!sections || resourceRva == 0)
        return 0;
    for (int i = 0; i < sectionCount; ++i) {
        const qsizetype at = qsizetype(i) * kSectionSize;
        const quint32 virtualSize = Le32(*sections, at + 8);
        const quint32 address = Le32(*sections, at + 12);
        const quint32 rawSize = Le32(*sections, at + 16);
        const quint32 rawOffset = Le32(*sections, at + 20);
        // Added in 64 bits, because an address near the top of the 32-bit range plus a size would
        // wrap and miss the section.
        const quint64 end = quint64(address) + (virtualSize != 0 ? virtualSize : rawSize);
        if (resourceRva < address || resourceRva >= end)
            continue;
        // Turns the address in memory into a place in the file: with a section at 0x5000 stored at
        // 0x3000, resources at 0x5010 are read from 0x3010. The stamp is at byte 4 of the
        // directory header.
        const auto directory = ReadAt(file, qint64(rawOffset) + (resourceRva - address), 16);
        return directory ? DosStampToSeconds(Le32(*directory, 4)) : 0;
    }
    return 0;
}

qint64 LinkerSeconds(const QString &fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const auto dos = ReadAt(file, 0, 64);
    if (!dos)
        return 0;
    // A file without the "MZ" mark is tested for the PE signature at its very start. The offset is
    // signed, so a value from 0x80000000 up turns negative and ReadAt refuses it.
    const qint64 ntOffset = dos->startsWith("MZ") ? static_cast<qint32>(Le32(*dos, 0x3C)) : 0;
    const auto nt = ReadAt(file, ntOffset, kNtHeadersSize);
    // The length is given because the signature contains zero bytes, where a plain C string would
    // end.
    if (!nt || !nt->startsWith(QByteArrayView("PE\0\0", 4)))
        return 0;
    const quint32 stamp = Le32(*nt, 8);
    if (stamp != kFixedLinkerStamp)
        return stamp;
    return ResourceDirectorySeconds(file, ntOffset, *nt);
}

// ---- Settings of this unit

std::mutex g_lock;
QString g_externalIPService;
TUrlOpener g_urlOpener;

bool OpenUrl(const QUrl &url)
{
    // The opener is copied under the lock and called after it is released, so an opener may itself
    // call SetUrlOpener without a deadlock.
    TUrlOpener opener;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        opener = g_urlOpener;
    }
    return opener ? opener(url) : QDesktopServices::openUrl(url);
}

// ---- HTTP

// An address echo is a few bytes; anything much longer is not one.
constexpr qsizetype kMaxAnswerBytes = 4096;

struct TCurlDeleter
{
    void operator()(CURL *curl) const { curl_easy_cleanup(curl); }
};

// Returning fewer bytes than were delivered makes libcurl abort the transfer, so an answer over
// the limit reaches GetMyExternalIP as a failed request and not as a shortened address.
size_t CollectAnswer(char *data, size_t size, size_t count, void *target)
{
    auto *answer = static_cast<QByteArray *>(target);
    const size_t bytes = size * count;
    if (answer->size() + qsizetype(bytes) > kMaxAnswerBytes)
        return 0;
    answer->append(data, qsizetype(bytes));
    return bytes;
}

} // namespace

QString GetAppVersion()
{
    const LumPlatform::TLumVersion v = LumPlatform::ProgramVersion();
    return u"%1.%2.%3 (Build %4)"_s.arg(v.Major).arg(v.Minor).arg(v.Release).arg(v.Build);
}

QString GetAppVersionShort()
{
    const LumPlatform::TLumVersion v = LumPlatform::ProgramVersion();
    return u"%1.%2.%3"_s.arg(v.Major).arg(v.Minor).arg(v.Release);
}

TDateTime GetLinkerTimeStamp(const QString &FileName)
{
    const qint64 seconds = LinkerSeconds(FileName);
    // Seconds become days, counted so that 1970-01-01 is day 25569: 129600 seconds are 1.5 days
    // and give 25570.5, noon on 2 January 1970. A 0 is passed on as it is, since it means that no
    // time was found.
    return seconds == 0 ? 0 : double(seconds) / 86400.0 + 25569.0;
}

QString GetIPHost(const QString &HostName)
{
    const QString address = LumPlatform::ResolveHostIPv4(HostName);
    return address.isEmpty() ? u"0.0.0.0"_s : address;
}

QString GetMyIP()
{
    return GetIPHost(QString());
}

void SetExternalIPService(const QString &Url)
{
    std::lock_guard<std::mutex> guard(g_lock);
    g_externalIPService = Url;
}

QString ExternalIPService()
{
    std::lock_guard<std::mutex> guard(g_lock);
    return g_externalIPService;
}

QString GetMyExternalIP()
{
    const QString service = ExternalIPService();
    if (service.isEmpty())
        throw ELumError(u"No service is set up to tell the external address"_s);
    const std::unique_ptr<CURL, TCurlDeleter> curl(curl_easy_init());
    if (!curl)
        throw ELumError(u"Cannot start an HTTP request"_s);
    QByteArray answer;
    char error[CURL_ERROR_SIZE] = {};
    const QByteArray url = service.toUtf8();
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.constData());
    curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http,https");
    // Keeps libcurl from using signals for its timeouts, which would disturb a program with
    // several threads.
    curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT, 15L);
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, 30L);
    curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &CollectAnswer);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &answer);
    const CURLcode rc = curl_easy_perform(curl.get());
    if (rc != CURLE_OK) {
        // The buffer holds the detailed message when libcurl wrote one; otherwise the general text
        // for the code is used.
        const QString reason = QString::fromUtf8(error[0] ? error : curl_easy_strerror(rc));
        throw ELumError(u"The request to %1 failed: %2"_s.arg(service, reason));
    }
    long status = 0;
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
    // Redirects are not followed, as that option is not set, so a 3xx answer also ends here as an
    // error.
    if (status < 200 || status > 299)
        throw ELumError(u"The request to %1 failed: HTTP %2"_s.arg(service, QString::number(status)));
    // A CR left behind by a CR LF answer would make the address unusable.
    answer.replace('\n', QByteArray()).replace('\r', QByteArray());
    return QString::fromUtf8(answer);
}

bool OpenWebPage(const QString &Url, bool ShowHourglass)
{
    // Being optional, the busy cursor exists only when asked for, and then until the function
    // returns.
    std::optional<LumPlatform::TLumBusyCursor> busy;
    if (ShowHourglass)
        busy.emplace();
    const QString text = Url.startsWith(u"http"_s) ? Url : u"http://"_s + Url;
    const QUrl url(text, QUrl::TolerantMode);
    // An address from a message must never make the desktop open a file or run a handler.
    if (!url.isValid() || (url.scheme() != u"http"_s && url.scheme() != u"https"_s) || url.host().isEmpty())
        return false;
    return OpenUrl(url);
}

bool SendEmail(const QString &Address, const QString &Subject, bool ShowHourglass)
{
    std::optional<LumPlatform::TLumBusyCursor> busy;
    if (ShowHourglass)
        busy.emplace();
    // The URL is put together already encoded: a subject "A&B" becomes "A%26B", while "@" stays
    // readable in the address. Strict parsing then takes the text as it is, without the repairs of
    // tolerant mode.
    const QByteArray encoded
        = "mailto:" + QUrl::toPercentEncoding(Address, "@") + "?subject=" + QUrl::toPercentEncoding(Subject);
    const QUrl url = QUrl::fromEncoded(encoded, QUrl::StrictMode);
    if (!url.isValid())
        return false;
    return OpenUrl(url);
}

void SetUrlOpener(TUrlOpener opener)
{
    std::lock_guard<std::mutex> guard(g_lock);
    g_urlOpener = std::move(opener);
}

bool OpenDesktopUrl(const QUrl &url)
{
    return OpenUrl(url);
}

} // namespace Lum
