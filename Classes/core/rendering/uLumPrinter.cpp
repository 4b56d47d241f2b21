#include "uLumPrinter.h"

#include <QFile>
#include <QMutex>
#include <QSizeF>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <cups/cups.h>
#include <cups/pwg.h>
#include <memory>

using namespace Qt::StringLiterals;

namespace Lum {

namespace {

// What the run chose. The system's default destination is never written: another program printing
// at the same time must keep finding its own printer.
struct TRunPrinter
{
    QMutex lock;
    QString chosen;
    TSFPaperSize paperSize = TSFPaperSize::psLetter;
};

TRunPrinter &Run()
{
    static TRunPrinter run;
    return run;
}

bool IsPrinterUri(const QString &name)
{
    return name.startsWith(u"ipp://"_s, Qt::CaseInsensitive)
        || name.startsWith(u"ipps://"_s, Qt::CaseInsensitive);
}

QString CupsReason()
{
    return QString::fromUtf8(cupsLastErrorString());
}

struct TDestFree
{
    void operator()(cups_dest_t *dest) const { cupsFreeDests(1, dest); }
};
struct THttpClose
{
    void operator()(http_t *http) const { httpClose(http); }
};
struct TInfoFree
{
    void operator()(cups_dinfo_t *info) const { cupsFreeDestInfo(info); }
};
using TDest = std::unique_ptr<cups_dest_t, TDestFree>;
using THttp = std::unique_ptr<http_t, THttpClose>;
using TInfo = std::unique_ptr<cups_dinfo_t, TInfoFree>;

class TOptions
{
public:
    TOptions() = default;
    TOptions(const TOptions &) = delete;
    TOptions &operator=(const TOptions &) = delete;
    ~TOptions() { cupsFreeOptions(count, options); }

    void Add(const char *name, const QByteArray &value)
    {
        count = cupsAddOption(name, value.constData(), count, &options);
    }

    int count = 0;
    cups_option_t *options = nullptr;
};

QString DestName(const cups_dest_t *dest)
{
    QString name = QString::fromUtf8(dest->name);
    if (dest->instance && *dest->instance)
        name += u'/' + QString::fromUtf8(dest->instance);
    return name;
}

TDest FindDest(const QString &name)
{
    if (IsPrinterUri(name))
        return TDest(cupsGetDestWithURI(nullptr, name.toUtf8().constData()));
    const qsizetype slash = name.indexOf(u'/');
    const QByteArray base = (slash < 0 ? name : name.left(slash)).toUtf8();
    const QByteArray instance = slash < 0 ? QByteArray() : name.mid(slash + 1).toUtf8();
    return TDest(cupsGetNamedDest(CUPS_HTTP_DEFAULT, base.constData(),
                                  instance.isEmpty() ? nullptr : instance.constData()));
}

} // namespace

QStringList GetPrinterNames()
{
    cups_dest_t *dests = nullptr;
    const int count = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
    QStringList names;
    for (int i = 0; i < count; ++i)
        names.append(DestName(&dests[i]));
    cupsFreeDests(count, dests);
    std::sort(names.begin(), names.end());
    return names;
}

QString GetDefaultPrinterName()
{
    {
        QMutexLocker locker(&Run().lock);
        if (!Run().chosen.isEmpty())
            return Run().chosen;
    }
    const TDest dest(cupsGetNamedDest(CUPS_HTTP_DEFAULT, nullptr, nullptr));
    return dest ? DestName(dest.get()) : QString();
}

bool SetDefaultPrinter(const QString &name)
{
    if (!name.isEmpty()) {
        const bool known = IsPrinterUri(name) ? !QUrl(name).host().isEmpty() : FindDest(name) != nullptr;
        if (!known)
            throw EPrinterError(u"The printer \"%1\" was not found"_s.arg(name));
    }
    QMutexLocker locker(&Run().lock);
    Run().chosen = name;
    return true;
}

void PrepareDefaultPrinter(const TLumPageOptions &pageOptions)
{
    QMutexLocker locker(&Run().lock);
    Run().paperSize = pageOptions.PaperSize;
}

QPageSize PaperSizeToPageSize(TSFPaperSize paperSize)
{
    // The sizes of the printer paper codes these values stand for: B4 and B5 are the Japanese
    // sizes and Folio is 8.5 × 13 inches.
    switch (paperSize) {
    case TSFPaperSize::psLetter:
        return QPageSize(QPageSize::Letter);
    case TSFPaperSize::psLegal:
        return QPageSize(QPageSize::Legal);
    case TSFPaperSize::psStatement:
        return QPageSize(QPageSize::Statement);
    case TSFPaperSize::psTabloid:
        return QPageSize(QPageSize::Tabloid);
    case TSFPaperSize::psLedger:
        return QPageSize(QPageSize::Ledger);
    case TSFPaperSize::psExecutive:
        return QPageSize(QPageSize::ExecutiveStandard);
    case TSFPaperSize::psFolio:
        return QPageSize(QPageSize::FanFoldGermanLegal);
    case TSFPaperSize::psA3:
        return QPageSize(QPageSize::A3);
    case TSFPaperSize::psA4:
        return QPageSize(QPageSize::A4);
    case TSFPaperSize::psA5:
        return QPageSize(QPageSize::A5);
    case TSFPaperSize::psB4:
        return QPageSize(QPageSize::JisB4);
    case TSFPaperSize::psB5:
        return QPageSize(QPageSize::JisB5);
    }
    return QPageSize(QPageSize::Letter);
}

QString PaperSizeToMediaName(TSFPaperSize paperSize)
{
    const QSizeF mm = PaperSizeToPageSize(paperSize).size(QPageSize::Millimeter);
    // Media names describe the sheet upright; Ledger is the one size defined lying down.
    const int width = int(std::lround(std::min(mm.width(), mm.height()) * 100));
    const int length = int(std::lround(std::max(mm.width(), mm.height()) * 100));
    const pwg_media_t *media = pwgMediaForSize(width, length);
    return media && media->pwg ? QString::fromUtf8(media->pwg) : QString();
}

int PrintPdfFile(const QString &printerName, const QString &fileName, const QString &title, int timeoutMs)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        throw EFileError(u"Cannot read \"%1\": %2"_s.arg(fileName, file.errorString()));

    const TDest dest = FindDest(printerName);
    if (!dest)
        throw EPrinterError(u"The printer \"%1\" was not found"_s.arg(printerName));

    // An address is a printer spoken to directly; a name goes through the scheduler.
    const unsigned flags = IsPrinterUri(printerName) ? CUPS_DEST_FLAGS_DEVICE : CUPS_DEST_FLAGS_NONE;
    char resource[1024];
    const THttp http(
        cupsConnectDest(dest.get(), flags, timeoutMs, nullptr, resource, sizeof resource, nullptr, nullptr));
    if (!http)
        throw EPrinterError(u"The printer \"%1\" cannot be reached: %2"_s.arg(printerName, CupsReason()));
    httpSetTimeout(http.get(), timeoutMs / 1000.0, nullptr, nullptr);

    const TInfo info(cupsCopyDestInfo(http.get(), dest.get()));
    if (!info)
        throw EPrinterError(u"The printer \"%1\" does not answer: %2"_s.arg(printerName, CupsReason()));

    TSFPaperSize paperSize;
    {
        QMutexLocker locker(&Run().lock);
        paperSize = Run().paperSize;
    }
    TOptions options;
    const QString media = PaperSizeToMediaName(paperSize);
    if (!media.isEmpty() && cupsCheckDestSupported(http.get(), dest.get(), info.get(), CUPS_MEDIA, nullptr))
        options.Add(CUPS_MEDIA, media.toUtf8());

    const QByteArray titleUtf8 = title.toUtf8();
    const char *jobTitle = title.isEmpty() ? nullptr : titleUtf8.constData();
    int jobId = 0;
    if (cupsCreateDestJob(http.get(), dest.get(), info.get(), &jobId, jobTitle, options.count,
                          options.options)
        > IPP_STATUS_OK_CONFLICTING)
        throw EPrinterError(u"The printer \"%1\" refused the job: %2"_s.arg(printerName, CupsReason()));

    if (cupsStartDestDocument(http.get(), dest.get(), info.get(), jobId, jobTitle, CUPS_FORMAT_PDF, 0,
                              nullptr, 1)
        != HTTP_STATUS_CONTINUE) {
        const QString reason = CupsReason();
        cupsCancelDestJob(http.get(), dest.get(), jobId);
        throw EPrinterError(u"The printer \"%1\" did not take the document: %2"_s.arg(printerName, reason));
    }
    bool sent = true;
    QByteArray buffer(64 * 1024, Qt::Uninitialized);
    while (sent) {
        const qint64 n = file.read(buffer.data(), buffer.size());
        if (n <= 0) {
            sent = n == 0;
            break;
        }
        sent = cupsWriteRequestData(http.get(), buffer.constData(), size_t(n)) == HTTP_STATUS_CONTINUE;
    }
    // Finishing reads the printer's answer, also after a document cut short, so the connection is
    // left in order either way.
    const ipp_status_t finished = cupsFinishDestDocument(http.get(), dest.get(), info.get());
    if (!sent || finished > IPP_STATUS_OK_CONFLICTING) {
        const QString reason = CupsReason();
        cupsCancelDestJob(http.get(), dest.get(), jobId);
        throw EPrinterError(u"The printer \"%1\" did not take the document: %2"_s.arg(printerName, reason));
    }
    return jobId;
}

} // namespace Lum
