// Indexes one mailbox file with TLumMbox, reads every message's bytes and loads them into the
// message model, and parses the same file with GMime's own mailbox parser as the yardstick.
// Prints the wall-clock and processor time of each step and its share of GMime's, the
// allocations per message of each step, and the resident memory before and after, so that
// whether memory grows with the file shows.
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
#include <ctime>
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

// One moment: wall-clock and processor time, and the allocations so far. Processor time is what
// other programs on a busy machine disturb least.
struct TMark
{
    qint64 wallNs;
    qint64 cpuNs;
    long allocations;
};

TMark Now()
{
    timespec cpu{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
    return {LumBench::Clock(), qint64(cpu.tv_sec) * 1000000000 + cpu.tv_nsec,
            allocations.load(std::memory_order_relaxed)};
}

// What a step took, added up over its runs.
struct TStep
{
    qint64 wallNs = 0;
    qint64 cpuNs = 0;
    long allocations = 0;

    void Add(const TMark &from, const TMark &to)
    {
        wallNs += to.wallNs - from.wallNs;
        cpuNs += to.cpuNs - from.cpuNs;
        allocations += to.allocations - from.allocations;
    }
    TStep operator+(const TStep &other) const
    {
        return {wallNs + other.wallNs, cpuNs + other.cpuNs, allocations + other.allocations};
    }
};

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

    // Every pass finds the file in the page cache: the first one does not pay for the disk.
    {
        QFile file(path);
        static char chunk[1 << 16];
        if (file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
            while (file.read(chunk, sizeof(chunk)) > 0) {}
    }

    g_mime_init();
    TStep gmime;
    TMark mark = Now();
    const int gmimeCount = GMimeIndex(path);
    gmime.Add(mark, Now());

    const long before = ResidentKb();
    TLumMbox mbox(TMboxFamily::mbfMboxrd);
    QString error;
    TStep index;
    mark = Now();
    if (!mbox.LoadFromFile(path, TMboxMode::mbmRead, error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    index.Add(mark, Now());
    const int messages = mbox.GetCount();
    const long afterIndex = ResidentKb();

    // Read and loaded in turn, as a source does; each step measured on its own.
    TLumMailMessage model;
    TStep read;
    TStep load;
    qint64 bytes = 0;
    int loaded = 0;
    for (int i = 0; i < messages; ++i) {
        const TMark readStart = Now();
        const QByteArray &message = mbox.MessageBytes(i);
        const TMark loadStart = Now();
        loaded += model.LoadMIMEFromBytes(message) ? 1 : 0;
        const TMark loadEnd = Now();
        read.Add(readStart, loadStart);
        load.Add(loadStart, loadEnd);
        bytes += message.size();
    }
    const long afterLoad = ResidentKb();

    std::printf("GMime parsed %d messages; TLumMbox indexed %d, read %.1f MB, loaded %d into the model\n",
                gmimeCount, messages, double(bytes) / (1 << 20), loaded);
    std::printf("%-22s %9s %8s %9s %8s %12s\n", "", "wall ms", "x GMime", "CPU ms", "x GMime", "allocations");
    auto print = [&](const char *name, const TStep &step, int count) {
        std::printf("%-22s %9.0f %8.2f %9.0f %8.2f %12.1f\n", name, step.wallNs / 1e6,
                    gmime.wallNs > 0 ? double(step.wallNs) / gmime.wallNs : 0.0, step.cpuNs / 1e6,
                    gmime.cpuNs > 0 ? double(step.cpuNs) / gmime.cpuNs : 0.0,
                    count > 0 ? double(step.allocations) / count : 0.0);
    };
    print("GMime mbox parser", gmime, gmimeCount);
    print("index (TLumMbox)", index, messages);
    print("read bytes", read, messages);
    print("load into the model", load, messages);
    print("index + read", index + read, messages);
    print("index + read + load", index + read + load, messages);
    std::printf("(allocations: a message; x GMime: this step's time over GMime's)\n");
    std::printf("resident KB: before index %ld, after index %ld, after load %ld; peak %ld\n", before,
                afterIndex, afterLoad, PeakKb());
    return 0;
}
