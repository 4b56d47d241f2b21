// Reads a PST file whole through the mail-store layer as the Outlook sources walk it (a folder's
// contents table, then each row's message): every folder, every message into message data
// (recipients, attachments with their bytes, embedded messages); then again, each message loaded
// into the message model. Prints messages per second and peak memory (VmHWM) of each way, and,
// as the yardstick in the same run, the time and peak memory of readpst writing the same file out
// as message files in one process (-j 0 -D -M -b), with the ratio of each way's time to its time,
// wall and CPU (CPU time is what other programs on the machine lengthen least).
// The file is read once before any timing, so that every way finds it in the page cache.
//
// bench_pst_read file.pst [passes]: `passes` (default 1) reads the file that many times in each
// way (and runs readpst that many times), so that small files give a measurable time.

#include "LumBenchInput.h"
#include "LumMapi.h"
#include "LumMapiStore.h"
#include "uLumMailMessage.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>
#include <malloc.h>
#include <sys/resource.h>

using namespace Lum;
using namespace Qt::StringLiterals;

namespace {

// A field of a process's status file (/proc/<pid>/status) in KB; -1 when missing.
long StatusKb(const QByteArray &field, const QString &process = u"self"_s)
{
    QFile status(u"/proc/%1/status"_s.arg(process));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(QByteArray(field + ':')))
            return line.mid(field.size() + 1).trimmed().split(' ').value(0).toLong();
    return -1;
}

// Lowers VmHWM to the present resident size, so that each way shows its own peak.
void ResetPeakMemory()
{
    QFile clearRefs(u"/proc/self/clear_refs"_s);
    if (clearRefs.open(QIODevice::WriteOnly))
        clearRefs.write("5");
}

// Reads the file through once, so that no timed way pays for the disk.
void WarmPageCache(const QString &file)
{
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        return;
    QByteArray buffer(4 << 20, Qt::Uninitialized);
    while (in.read(buffer.data(), buffer.size()) > 0) {
    }
}

struct TCounts
{
    int folders = 0;
    int messages = 0;
    int failed = 0;
    qint64 attachmentBytes = 0;
};

// Every message of `folder` and below, one at a time, handed to `use`.
void Walk(TLumMapiFolder &folder, TCounts &counts,
          const std::function<void(std::unique_ptr<TLumMapiMessage>)> &use)
{
    ++counts.folders;
    TLumMapiTable contents = folder.ContentsTable();
    for (contents.First(); !contents.Eof(); contents.Next()) {
        try {
            std::unique_ptr<TLumMapiMessage> message
                = folder.OpenMessage(contents.Row().Bytes(Mapi::PR_ENTRYID));
            for (const TLumMapiAttachmentData &a : message->Data().Attachments)
                counts.attachmentBytes += a.Props.Bytes(Mapi::PR_ATTACH_DATA_BIN).size();
            use(std::move(message));
            ++counts.messages;
        } catch (const EMapiError &) {
            ++counts.failed;
        }
    }
    for (auto &sub : folder.OpenSubFolders())
        Walk(*sub, counts, use);
}

struct TResult
{
    TCounts counts;
    double ms = 0;
    double cpuMs = 0;
    double openMs = 0; // of ms, the time OpenPstStore took
    long peakKb = 0;
};

TResult ReadPasses(const QString &file, int passes,
                   const std::function<void(std::unique_ptr<TLumMapiMessage>)> &use)
{
    ResetPeakMemory();
    TResult result;
    const LumBench::TStopwatch watch;
    for (int pass = 0; pass < passes; ++pass) {
        const qint64 openStart = LumBench::Clock();
        std::shared_ptr<TLumMapiStore> store = OpenPstStore(file);
        result.openMs += LumBench::ElapsedMs(openStart);
        Walk(*store->RootFolder(), result.counts, use);
    }
    result.ms = watch.WallMs();
    result.cpuMs = watch.CpuMs();
    result.peakKb = StatusKb("VmHWM");
    return result;
}

void Print(const char *what, const TResult &r, int passes)
{
    std::printf("%-26s %9.0f messages/s  %8.3f ms/message  CPU %.0f ms  peak %ld KB  (%d messages, %d unreadable, "
                "%lld attachment bytes, %d folders; opening the file %.1f ms a pass)\n",
                what, r.counts.messages * 1000.0 / std::max(r.ms, 0.001),
                r.ms / std::max(r.counts.messages, 1), r.cpuMs, r.peakKb, r.counts.messages, r.counts.failed,
                qlonglong(r.counts.attachmentBytes), r.counts.folders, r.openMs / passes);
}

// CPU time of the children waited for so far.
double ChildrenCpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0
        + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
}

} // namespace

int main(int argc, char **argv)
{
    // As a long-running program would: freed memory is kept for the next message.
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    bool passesOk = true;
    const int passes = args.size() > 1 ? args.at(1).toInt(&passesOk) : 1;
    if (args.isEmpty() || args.size() > 2 || !passesOk || passes < 1 || !QFileInfo(args.at(0)).isFile()) {
        std::fprintf(stderr, "usage: bench_pst_read file.pst [passes]\n");
        return 2;
    }
    const QString file = args.at(0);
    std::printf("%s, %lld bytes, %d pass(es)\n", qPrintable(file), qlonglong(QFileInfo(file).size()), passes);
    WarmPageCache(file);

    try {
        const TResult data = ReadPasses(file, passes, [](std::unique_ptr<TLumMapiMessage>) {});
        Print("message data:", data, passes);

        // One model, reloaded per message, as a source does.
        TLumMailMessage model;
        int loaded = 0;
        const TResult modelRun = ReadPasses(file, passes, [&](std::unique_ptr<TLumMapiMessage> message) {
            loaded
                += model.LoadMapiMessage(std::shared_ptr<TLumMapiMessage>(std::move(message)), true) ? 1 : 0;
        });
        Print("message model:", modelRun, passes);
        std::printf("%-26s %d of %d messages loaded\n", "", loaded, modelRun.counts.messages);

        const QString readpst = QStandardPaths::findExecutable(u"readpst"_s);
        if (readpst.isEmpty()) {
            std::printf("readpst: not installed\n");
            return 0;
        }
        long readpstPeakKb = -1;
        const double cpuBefore = ChildrenCpuMs();
        const qint64 start = LumBench::Clock();
        for (int pass = 0; pass < passes; ++pass) {
            QTemporaryDir out;
            QProcess run;
            // One process, as the tests run it: readpst's forked jobs share a file offset.
            run.start(readpst, {u"-q"_s, u"-j"_s, u"0"_s, u"-o"_s, out.path(), u"-D"_s, u"-M"_s, u"-b"_s, file});
            // Its peak as sampled while it runs: the resource usage of a child counts the memory
            // of this process, which it was forked from.
            const QString pid = run.waitForStarted(-1) ? QString::number(run.processId()) : QString();
            while (!pid.isEmpty() && run.state() != QProcess::NotRunning && !run.waitForFinished(20))
                readpstPeakKb = std::max(readpstPeakKb, StatusKb("VmHWM", pid));
            if (pid.isEmpty() || run.exitStatus() != QProcess::NormalExit || run.exitCode() != 0) {
                std::printf("readpst failed: %s\n", run.readAllStandardError().constData());
                return 1;
            }
        }
        const double readpstMs = LumBench::ElapsedMs(start);
        const double readpstCpuMs = ChildrenCpuMs() - cpuBefore;
        std::printf("%-26s %9.0f messages/s  %8.3f ms/message  CPU %.0f ms  peak %ld KB (process start included)\n",
                    "readpst -j 0 -D -M -b:", data.counts.messages * 1000.0 / std::max(readpstMs, 0.001),
                    readpstMs / std::max(data.counts.messages, 1), readpstCpuMs, readpstPeakKb);
        std::printf("ratio to readpst -j 0: message data %.2fx, message model %.2fx of its time; "
                    "CPU time %.2fx and %.2fx\n",
                    data.ms / std::max(readpstMs, 0.001), modelRun.ms / std::max(readpstMs, 0.001),
                    data.cpuMs / std::max(readpstCpuMs, 0.001), modelRun.cpuMs / std::max(readpstCpuMs, 0.001));
    } catch (const EMapiError &e) {
        std::fprintf(stderr, "%s\n", qPrintable(e.Message()));
        return 1;
    }
    return 0;
}
