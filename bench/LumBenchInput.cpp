/*
 * Gives the benchmarks their input and their measures: command-line arguments, a sorted list of
 * message files, plain reads of them, clocks in nanoseconds and memory figures from /proc in KB. A
 * time span is the difference of two readings of the same clock; the peak of one phase needs
 * ResetPeakResident before it and PeakResidentKb after it.
 */
#include "LumBenchInput.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <malloc.h>
#include <unistd.h>

namespace LumBench {

bool ParseArguments(int argc, char **argv, TArguments &args)
{
    bool haveCount = false;
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        bool isNumber = false;
        const int n = arg.toInt(&isNumber);
        // A number is taken as the count wherever it stands, so "500 mail" and "mail 500" mean the
        // same, and a folder named 2024 has to be given as "./2024". Zero, a negative or a second
        // number ends in the usage line.
        if (isNumber && !haveCount && n > 0) {
            args.count = n;
            haveCount = true;
        } else if (!isNumber && args.folder.isEmpty() && QFileInfo(arg).isDir()) {
            args.folder = arg;
        } else {
            std::fprintf(stderr, "usage: %s [count] [folder of messages]\n", argv[0]);
            return false;
        }
    }
    return true;
}

QStringList MessageFiles(const QString &folder, int limit)
{
    QStringList files;
    if (folder.isEmpty())
        return files;
    QDirIterator it(folder, QDir::Files | QDir::Readable, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(it.next());
    // Sorted before the cut, so a limit picks the same files whatever order the iterator gives.
    files.sort();
    if (files.size() > limit)
        files.resize(limit);
    return files;
}

QByteArray ReadHead(const QString &path, qint64 maxBytes)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.read(maxBytes);
}

void ReadThrough(const QStringList &files)
{
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    for (const QString &path : files) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            while (file.read(buffer.data(), buffer.size()) > 0) {}
    }
}

qint64 Clock()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double ElapsedMs(qint64 start)
{
    return static_cast<double>(Clock() - start) / 1e6;
}

namespace {

qint64 CpuClock(clockid_t clock)
{
    timespec now{};
    clock_gettime(clock, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

} // namespace

qint64 ProcessCpuClock()
{
    return CpuClock(CLOCK_PROCESS_CPUTIME_ID);
}

qint64 ThreadCpuClock()
{
    return CpuClock(CLOCK_THREAD_CPUTIME_ID);
}

long ResidentKb()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    // The second field counts resident pages: with pages of 4096 bytes, 250 pages give 250 * 4 =
    // 1000 KB.
    return fields.size() > 1 ? fields[1].toLong() * (sysconf(_SC_PAGESIZE) / 1024) : -1;
}

long PeakResidentKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // The line "VmHWM:   1234 kB" loses its first six characters and the spaces, and gives 1234.
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

bool ResetPeakResident()
{
    // Free heap goes back to the system first, so that the new peak starts closer to what is in
    // use.
    malloc_trim(0);
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    return clearRefs.open(QIODevice::WriteOnly) && clearRefs.write("5") == 1;
}

} // namespace LumBench
