// Indexes one mailbox file with TLumMbox, reads every message's bytes and loads them into the
// message model, and parses the same file with GMime's own mailbox parser as the yardstick.
// Prints the time of each step and its share of GMime's time, the allocations per message of
// each step, and the resident memory before and after, so that whether memory grows with the
// file shows.
//
// bench_mbox [count] [mailbox file]: without a file, `count` varied messages (default 10,000)
// from the shared generator are written into a temporary mailbox file first; a file that does
// not exist yet is written so, and kept for the next runs.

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

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace Lum;
using namespace Qt::StringLiterals;

namespace {

// Every allocation of the process, Qt's and GMime's too.
std::atomic<long> allocations{0};

} // namespace

extern "C" {
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *data, size_t size);

void *malloc(size_t size) noexcept
{
    allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}

void *calloc(size_t count, size_t size) noexcept
{
    allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(count, size);
}

void *realloc(void *data, size_t size) noexcept
{
    allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(data, size);
}
}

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
    // As a long-running program would, and as the other benches do: freed memory is kept for the
    // next message instead of being handed back to the system after each one.
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    mallopt(M_TOP_PAD, 16 << 20);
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
    if (path.isEmpty())
        path = generated.filePath(u"bench.mbox"_s);
    if (!QFile::exists(path) && !WriteMailbox(path, count))
        return 1;
    const double megabytes = double(QFile(path).size()) / (1 << 20);
    std::printf("file: %s, %.1f MB\n", qPrintable(path), megabytes);

    g_mime_init();
    qint64 start = LumBench::Clock();
    const int gmimeCount = GMimeIndex(path);
    const double gmimeMs = LumBench::ElapsedMs(start);

    const long before = ResidentKb();
    TLumMbox mbox(TMboxFamily::mbfMboxrd);
    QString error;
    long allocated = allocations;
    start = LumBench::Clock();
    if (!mbox.LoadFromFile(path, TMboxMode::mbmRead, error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    const double indexMs = LumBench::ElapsedMs(start);
    const long indexAllocations = allocations - allocated;
    const int messages = mbox.GetCount();
    const long afterIndex = ResidentKb();

    // Read and loaded in turn, as a source does; each step timed on its own.
    TLumMailMessage model;
    qint64 readNs = 0;
    qint64 loadNs = 0;
    long readAllocations = 0;
    long loadAllocations = 0;
    qint64 bytes = 0;
    int loaded = 0;
    for (int i = 0; i < messages; ++i) {
        allocated = allocations;
        const qint64 readStart = LumBench::Clock();
        const QByteArray &message = mbox.MessageBytes(i);
        const qint64 loadStart = LumBench::Clock();
        readNs += loadStart - readStart;
        readAllocations += allocations - allocated;
        bytes += message.size();
        allocated = allocations;
        loaded += model.LoadMIMEFromBytes(message) ? 1 : 0;
        loadNs += LumBench::Clock() - loadStart;
        loadAllocations += allocations - allocated;
    }
    const double readMs = double(readNs) / 1e6;
    const double loadMs = double(loadNs) / 1e6;
    const long afterLoad = ResidentKb();

    auto rate = [](int n, double ms) { return ms > 0 ? n * 1000.0 / ms : 0.0; };
    auto ofGMime = [gmimeMs](double ms) { return gmimeMs > 0 ? ms / gmimeMs : 0.0; };
    auto perMessage = [messages](long n) { return messages > 0 ? double(n) / messages : 0.0; };
    std::printf("GMime mbox parser:   %d messages, %.0f ms, %.0f messages/s\n", gmimeCount, gmimeMs,
                rate(gmimeCount, gmimeMs));
    std::printf("index (TLumMbox):    %d messages, %.0f ms, %.2fx GMime's time, %.1f allocations a message\n",
                messages, indexMs, ofGMime(indexMs), perMessage(indexAllocations));
    std::printf("read bytes:          %.0f ms, %.2fx GMime's time, %.1f allocations a message, %.1f MB\n",
                readMs, ofGMime(readMs), perMessage(readAllocations), double(bytes) / (1 << 20));
    std::printf("load into the model: %d loaded, %.0f ms, %.2fx GMime's time, %.1f allocations a message\n",
                loaded, loadMs, ofGMime(loadMs), perMessage(loadAllocations));
    std::printf("index + read:        %.0f ms, %.2fx GMime's time\n", indexMs + readMs,
                ofGMime(indexMs + readMs));
    std::printf("index + read + load: %.0f ms, %.2fx GMime's time, %.0f messages/s\n",
                indexMs + readMs + loadMs, ofGMime(indexMs + readMs + loadMs),
                rate(messages, indexMs + readMs + loadMs));
    std::printf("resident KB: before index %ld, after index %ld, after load %ld; peak %ld\n", before,
                afterIndex, afterLoad, PeakKb());
    return 0;
}
