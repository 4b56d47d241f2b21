// Indexes and reads one mailbox file with TLumMbox, and indexes the same file with GMime's own
// mailbox parser as the yardstick. Prints messages per second of each step, the ratio of the
// indexing times, and the resident memory before and after each step, so that whether memory
// grows with the file shows.
//
// bench_mbox [count] [mailbox file]: without a file, `count` varied messages (default 10,000)
// from the shared generator are written into a temporary mailbox file first.

#include "LumBenchInput.h"
#include "LumBenchMessages.h"
#include "uLumMailMessage.h"
#include "uLumMbox.h"

#include <QCoreApplication>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gmime/gmime.h>

#include <cstdio>
#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace Lum;
using namespace Qt::StringLiterals;

namespace {

using LumBench::ResidentKb;

long PeakKb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// The generated messages as one mailbox file, quoted as our target quotes.
bool WriteMailbox(const QString &path, int count)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    static const QRegularExpression quote(u"(?m)^(>*From )"_s);
    QRandomGenerator random(20240101);
    for (int n = 0; n < count; ++n) {
        QByteArray message = LumBench::GenerateMessage(n, random);
        if (!message.endsWith('\n'))
            message += "\r\n";
        file.write("From - Mon Jan 01 10:00:00 2024\r\n");
        file.write(QString::fromLatin1(message).replace(quote, u">\\1"_s).toLatin1());
    }
    return file.flush();
}

int GMimeIndex(const QString &path)
{
    GMimeStream *stream = g_mime_stream_fs_open(QFile::encodeName(path).constData(), O_RDONLY, 0, nullptr);
    if (!stream)
        return -1;
    GMimeParser *parser = g_mime_parser_new_with_stream(stream);
    g_mime_parser_set_format(parser, GMIME_FORMAT_MBOX);
    int count = 0;
    while (!g_mime_parser_eos(parser)) {
        GMimeMessage *message = g_mime_parser_construct_message(parser, nullptr);
        if (!message)
            break;
        ++count;
        g_object_unref(message);
    }
    g_object_unref(parser);
    g_object_unref(stream);
    return count;
}

} // namespace

int main(int argc, char **argv)
{
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    QCoreApplication app(argc, argv);
    int count = 10000;
    QString path;
    for (int i = 1; i < argc; ++i) {
        bool number = false;
        const int n = QString::fromLocal8Bit(argv[i]).toInt(&number);
        if (number && n > 0)
            count = n;
        else
            path = QString::fromLocal8Bit(argv[i]);
    }
    QTemporaryDir generated;
    if (path.isEmpty()) {
        path = generated.filePath(u"bench.mbox"_s);
        if (!WriteMailbox(path, count))
            return 1;
    }
    const double megabytes = double(QFile(path).size()) / (1 << 20);
    std::printf("file: %s, %.1f MB\n", qPrintable(path), megabytes);

    g_mime_init();
    qint64 start = LumBench::Clock();
    const int gmimeCount = GMimeIndex(path);
    const double gmimeMs = LumBench::ElapsedMs(start);

    const long before = ResidentKb();
    TLumMbox mbox(TMboxFamily::mbfMboxrd);
    QString error;
    start = LumBench::Clock();
    if (!mbox.LoadFromFile(path, TMboxMode::mbmRead, error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    const double indexMs = LumBench::ElapsedMs(start);
    const int messages = mbox.GetCount();
    const long afterIndex = ResidentKb();

    start = LumBench::Clock();
    qint64 bytes = 0;
    for (int i = 0; i < messages; ++i)
        bytes += mbox.MessageBytes(i).size();
    const double readMs = LumBench::ElapsedMs(start);
    const long afterRead = ResidentKb();

    TLumMailMessage model;
    start = LumBench::Clock();
    int loaded = 0;
    for (int i = 0; i < messages; ++i)
        loaded += model.LoadMIMEFromBytes(mbox.MessageBytes(i)) ? 1 : 0;
    const double loadMs = LumBench::ElapsedMs(start);

    auto rate = [](int n, double ms) { return ms > 0 ? n * 1000.0 / ms : 0.0; };
    std::printf("GMime mbox parser:  %d messages, %.0f ms, %.0f messages/s\n", gmimeCount, gmimeMs,
                rate(gmimeCount, gmimeMs));
    std::printf("index (TLumMbox):   %d messages, %.0f ms, %.0f messages/s, %.2fx GMime's time\n", messages,
                indexMs, rate(messages, indexMs), gmimeMs > 0 ? indexMs / gmimeMs : 0.0);
    std::printf("read bytes:         %.0f ms, %.0f messages/s, %.1f MB\n", readMs, rate(messages, readMs),
                double(bytes) / (1 << 20));
    std::printf("read + load model:  %d loaded, %.0f ms, %.0f messages/s\n", loaded, loadMs,
                rate(messages, loadMs));
    std::printf("resident KB: before index %ld, after index %ld, after read %ld; peak %ld\n", before,
                afterIndex, afterRead, PeakKb());
    return 0;
}
