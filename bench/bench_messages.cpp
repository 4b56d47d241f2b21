// Loads and re-encodes a folder of EML files with the message model, and parses the same files
// with GMime alone (parse, walk, decode every leaf) as the yardstick. Prints messages per second,
// heap allocations per message and peak memory of both, their ratio, and the resident memory at
// each tenth of the model's run, so that growth with the number of messages shows.
//
// bench_messages [count] [folder of .eml files]: without a folder, `count` varied messages
// (default 10,000) are generated into a temporary folder first.

#include "LumBenchAllocations.h"
#include "LumBenchInput.h"
#include "LumBenchMessages.h"
#include "uLumMailMessage.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gmime/gmime.h>

#include <cstdio>
#include <functional>
#include <malloc.h>
#include <unistd.h>

using namespace Lum;
using namespace Qt::StringLiterals;

namespace {

using LumBench::ResidentKb;

struct TPassTimes
{
    double wallMs = 0;
    double cpuMs = 0;
};

// Runs one pass over `count` files, then prints its figures, `pass` telling what it did.
TPassTimes RunPass(const char *name, qsizetype count, const std::function<QByteArray()> &pass)
{
    LumBench::ResetPeakResident();
    const quint64 allocations = LumBench::Allocations();
    const LumBench::TStopwatch time;
    const QByteArray done = pass();
    const TPassTimes times{time.WallMs(), time.CpuMs()};
    const double n = double(count);
    std::printf("%-20s %8.0f messages/s %6.3f ms CPU/message %8.0f allocations/message  peak %ld KB  (%s)\n",
                name, n * 1000.0 / times.wallMs, times.cpuMs / n,
                double(LumBench::Allocations() - allocations) / n, LumBench::PeakResidentKb(),
                done.constData());
    return times;
}

} // namespace

int main(int argc, char **argv)
{
    // As a long-running program would: freed memory is kept for the next message instead of being
    // handed back to the system after each one (page faults cost much on these machines).
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    mallopt(M_TOP_PAD, 16 << 20);
    QCoreApplication app(argc, argv);
    LumBench::TArguments args;
    args.count = 10000;
    if (!LumBench::ParseArguments(argc, argv, args))
        return 2;

    QTemporaryDir generated;
    QString folder = args.folder;
    if (folder.isEmpty()) {
        folder = generated.path();
        if (!LumBench::WriteGeneratedMessages(folder, args.count))
            return 1;
    }
    const QStringList files = LumBench::MessageFiles(folder, args.folder.isEmpty() ? args.count : 1 << 30);
    if (files.isEmpty()) {
        std::fprintf(stderr, "no message files in %s\n", qPrintable(folder));
        return 1;
    }
    std::printf("%lld messages from %s\n", qlonglong(files.size()), qPrintable(folder));

    LumBench::ReadThrough(files);
    g_mime_init();
    const TPassTimes gmime = RunPass("GMime alone:", files.size(), [&]() -> QByteArray {
        int parsed = 0;
        for (const QString &file : files)
            parsed += LumBench::ParseWithGMime(LumBench::ReadAll(file)) ? 1 : 0;
        return QByteArray::number(parsed) + " parsed";
    });

    TLumMailMessage message;
    message.DecodeOptions = TDecodeOptions{TDecodeOption::doParseImageLinks};
    const qsizetype step = std::max<qsizetype>(1, files.size() / 10);
    QList<long> resident;
    const TPassTimes model = RunPass("Load and re-encode:", files.size(), [&]() -> QByteArray {
        int loaded = 0;
        qint64 outputBytes = 0;
        for (qsizetype i = 0; i < files.size(); ++i) {
            if (message.LoadMIME(files[i])) {
                ++loaded;
                message.EncodeMIMEMessage(false);
                for (const QString &line : std::as_const(message.OutputLines))
                    outputBytes += line.size() + 2;
            }
            if ((i + 1) % step == 0)
                resident << ResidentKb();
        }
        return QByteArray::number(loaded) + " loaded, " + QByteArray::number(outputBytes) + " bytes written";
    });
    std::printf("Time against GMime alone: %.2f times (CPU time: %.2f times)\n", model.wallMs / gmime.wallMs,
                model.cpuMs / gmime.cpuMs);
    std::printf("Resident KB at each tenth:");
    for (long kb : resident)
        std::printf(" %ld", kb);
    std::printf("\n");
    return 0;
}
