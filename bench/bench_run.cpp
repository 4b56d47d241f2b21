// Runs a job over a folder of message files the way a user would: a single-files source into a
// single-files target writing EML, then one writing PDF. Prints messages per second, milliseconds
// per message, heap allocations per message, peak memory (VmHWM) and the slowest messages of each
// run, and the same figures of GMime alone parsing the files the job reads as the yardstick for
// the EML run.
//
// bench_run [count] [folder of message files] [--pdf-limit N]: without a folder, `count` varied
// messages (default 10,000) are generated into a temporary folder first. The PDF run takes the
// first N files only (default 1,000), since rendering costs much more than writing MIME. Run it
// headless with QT_QPA_PLATFORM=offscreen (the default when no platform is set).

#include "LumBenchAllocations.h"
#include "LumBenchInput.h"
#include "LumBenchMessages.h"
#include "uLumActionJob.h"
#include "uLumRegFolders.h"
#include "uLumSourceSingleFiles.h"
#include "uLumTargetSingleFiles.h"
#include "uLumValidEmailFormat.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <gmime/gmime.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <malloc.h>
#include <unistd.h>
#include <utility>
#include <vector>

using namespace Lum;
using namespace Qt::StringLiterals;

namespace {

// The messages and the engine's state (message index, processed-message log, run reports) live
// in a home of the bench's own: the user's are left alone and every run starts from nothing.
void UseHome(const QString &home)
{
    const QByteArray path = QFile::encodeName(home);
    qputenv("HOME", path);
    qputenv("XDG_CONFIG_HOME", path + "/.config");
    qputenv("XDG_CACHE_HOME", path + "/.cache");
    qputenv("XDG_DATA_HOME", path + "/.local/share");
}

// The first `limit` of `files` (all below `folder`) as hard links under `into`, keeping their
// relative paths; copies where links cannot be made.
bool LinkFirstFiles(const QString &folder, const QStringList &files, int limit, const QString &into)
{
    const QDir base(folder);
    for (qsizetype i = 0; i < files.size() && i < limit; ++i) {
        const QString target = into + u'/' + base.relativeFilePath(files[i]);
        QDir().mkpath(QFileInfo(target).absolutePath());
        if (::link(QFile::encodeName(files[i]).constData(), QFile::encodeName(target).constData()) != 0
            && !QFile::copy(files[i], target)) {
            std::fprintf(stderr, "cannot link or copy %s\n", qPrintable(files[i]));
            return false;
        }
    }
    return true;
}

// The files the job's single-files source reads, in its order: its own folder tree of `folder`
// (every sub-folder, hidden ones too, each real folder once), and in each folder the names it
// lists and takes as messages.
QStringList JobFiles(const QString &folder)
{
    QStringList files;
    TLumSourceMailSingleFiles source;
    source.SourceOptions.Folder = folder;
    TLumFoldersTree tree;
    if (!source.LoadFolders(tree, source.SourceOptions, false))
        return files;
    for (TLumFolderNode *node = tree.GetFirst(); node; node = tree.GetNext(node)) {
        const QString dir = folder + u'/' + QString(node->Info().FolderPathHD).replace(u'\\', u'/') + u'/';
        for (const QString &name : SortedFileNames(dir))
            if (ValidEmailSource(name))
                files.append(dir + name);
    }
    return files;
}

// The messages of a run that took the most CPU time: that time is far less disturbed than the
// wall time by other programs on the machine. Each keeps its wall time too, waits included.
class TSlowest
{
public:
    struct TEntry
    {
        double cpuMs;
        double wallMs;
        QString file;
    };

    void Add(double cpuMs, double wallMs, const QString &file)
    {
        if (m_list.size() == kKept && cpuMs <= m_list.back().cpuMs)
            return;
        if (m_list.size() == kKept)
            m_list.pop_back();
        m_list.insert(std::upper_bound(m_list.begin(), m_list.end(), cpuMs,
                                       [](double value, const TEntry &entry) { return value > entry.cpuMs; }),
                      TEntry{cpuMs, wallMs, file});
    }
    const std::vector<TEntry> &List() const { return m_list; }

private:
    static constexpr std::size_t kKept = 5;
    std::vector<TEntry> m_list;
};

struct TRunResult
{
    bool started = false;
    double ms = 0;
    double cpuMs = 0;
    double startMs = 0; // until the first message
    long peakKb = -1;
    quint64 allocations = 0;
    int processed = 0;
    int saved = 0;
    int errors = 0;
    TSlowest slowest;
};

// Every run starts from an empty message index, so that no run finds the rows of the one before.
TRunResult RunJob(const QString &in, const QString &out, TFileFormat format, bool indexing = true)
{
    TRunResult result;
    QDir(GetLocalEmailCacheFolder()).removeRecursively();
    TLumActionJob job;
    job.Name = u"Bench"_s;
    auto *source = dynamic_cast<TLumSourceMailSingleFiles *>(
        job.GetChild(job.AddChild(TSourceTargetItem::stiMailSrcSingleFiles)));
    if (!source)
        return result;
    source->SourceOptions.Folder = in;
    source->SourceOptions.IndexMessages = indexing;
    TLumFoldersTree tree;
    if (!source->LoadFolders(tree, source->SourceOptions, false) || !tree.GetFirst())
        return result;
    tree.GetFirst()->Info().FolderStatus = TLumFolderStatus::fsIncludeSubfolders;
    tree.GetFirst()->Info().ProcessFolder = true;
    source->SourceFolders.Assign(tree);
    auto *target = dynamic_cast<TLumTargetMailSingleFiles *>(
        source->GetChild(source->AddChild(TSourceTargetItem::stiMailTarSingleFiles)));
    if (!target)
        return result;
    QDir().mkpath(out);
    target->Options.TargetFolder = out;
    target->Options.TargetFileFormat = format;

    // A message's time runs from the source's status that it loads the message to the progress it
    // reports once the message went to the target, on the source's thread.
    qint64 first = 0;
    qint64 loading = 0;
    qint64 loadingCpu = 0;
    job.OnStatus = [&](TLumActionBase *sender, const QString &, const QString &description) {
        if (description == "Loading message .."_L1 && dynamic_cast<TLumSourceMailSingleFiles *>(sender)) {
            loading = LumBench::Clock();
            loadingCpu = LumBench::ThreadCpuClock();
            if (!first)
                first = loading;
        }
    };
    job.OnProgress = [&](TLumActionBase *sender, int, const QString &, const QString &, TRunningStatus) {
        auto *files = dynamic_cast<TLumSourceMailSingleFiles *>(sender);
        if (files && loading)
            result.slowest.Add(double(LumBench::ThreadCpuClock() - loadingCpu) / 1e6,
                               LumBench::ElapsedMs(loading), QDir(in).relativeFilePath(files->CurrentFile));
        loading = 0;
    };

    LumBench::ResetPeakResident();
    const quint64 allocations = LumBench::Allocations();
    const LumBench::TStopwatch time;
    result.started = !job.StartJob().isEmpty();
    result.ms = time.WallMs();
    result.cpuMs = time.CpuMs();
    const qint64 start = LumBench::Clock() - qint64(result.ms * 1e6);
    result.startMs = first ? double(first - start) / 1e6 : result.ms;
    result.allocations = LumBench::Allocations() - allocations;
    result.peakKb = LumBench::PeakResidentKb();
    result.processed = job.MainLog.TotalProcessed;
    result.saved = job.MainLog.TotalSaved;
    result.errors = job.MainLog.TotalErrors;
    return result;
}

void Print(const char *name, const TRunResult &r)
{
    const int n = std::max(1, r.processed);
    std::printf(
        "%-16s %8.0f messages/s %8.2f ms/message %8.2f ms CPU/message %8.0f allocations/message  peak %ld "
        "KB  (%d processed, %d saved, %d errors%s)\n",
        name, n * 1000.0 / r.ms, r.ms / n, r.cpuMs / n, double(r.allocations) / n, r.peakKb, r.processed,
        r.saved, r.errors, r.started ? "" : ", no report");
    std::printf("  %.0f ms before the first message; most CPU:", r.startMs);
    for (const TSlowest::TEntry &entry : r.slowest.List())
        std::printf(" %s %.1f ms (%.1f ms wall);", qPrintable(entry.file), entry.cpuMs, entry.wallMs);
    std::printf("\n");
}

// Takes "--pdf-limit N" out of argv, leaving the rest for LumBench::ParseArguments.
bool TakePdfLimit(int &argc, char **argv, int &limit)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--pdf-limit") != 0)
            continue;
        bool ok = false;
        limit = i + 1 < argc ? QByteArray(argv[i + 1]).toInt(&ok) : 0;
        if (!ok || limit < 0) {
            std::fprintf(stderr, "usage: %s [count] [folder of messages] [--pdf-limit N]\n", argv[0]);
            return false;
        }
        for (int j = i; j + 2 <= argc; ++j)
            argv[j] = argv[j + 2];
        argc -= 2;
        return true;
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    // As the other benches: freed memory is kept for the next message instead of being handed
    // back to the system after each one.
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    mallopt(M_TOP_PAD, 16 << 20);
    int pdfLimit = 1000;
    if (!TakePdfLimit(argc, argv, pdfLimit))
        return 2;
    LumBench::TArguments args;
    args.count = 10000;
    if (!LumBench::ParseArguments(argc, argv, args))
        return 2;
    if (!args.folder.isEmpty())
        args.folder = QDir(args.folder).absolutePath();

    QTemporaryDir work;
    if (!work.isValid()) {
        std::fprintf(stderr, "cannot make a temporary folder\n");
        return 1;
    }
    UseHome(work.path() + u"/home"_s);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // PDF pages are painted with Qt's text layout, which wants a GUI application.
    QGuiApplication app(argc, argv);

    QString folder = args.folder;
    if (folder.isEmpty()) {
        folder = work.path() + u"/in"_s;
        QDir().mkpath(folder);
        if (!LumBench::WriteGeneratedMessages(folder, args.count))
            return 1;
    }
    QStringList files = JobFiles(folder);
    if (files.isEmpty()) {
        std::fprintf(stderr, "no message files in %s\n", qPrintable(folder));
        return 1;
    }
    std::printf("%lld message files from %s\n", qlonglong(files.size()), qPrintable(folder));

    LumBench::ReadThrough(files);
    if (!LumBench::ResetPeakResident())
        std::printf("(the peak cannot be reset here: each run's peak includes the runs before)\n");
    g_mime_init();
    const double count = double(files.size());
    const quint64 allocations = LumBench::Allocations();
    const LumBench::TStopwatch gmimeTime;
    int parsed = 0;
    for (const QString &file : files)
        parsed += LumBench::ParseWithGMime(LumBench::ReadAll(file)) ? 1 : 0;
    const double gmimeMs = gmimeTime.WallMs();
    const double gmimeCpuMs = gmimeTime.CpuMs();
    std::printf(
        "%-16s %8.0f messages/s %8.2f ms/message %8.2f ms CPU/message %8.0f allocations/message  peak %ld "
        "KB  (%d parsed)\n",
        "GMime alone", count * 1000.0 / gmimeMs, gmimeMs / count, gmimeCpuMs / count,
        double(LumBench::Allocations() - allocations) / count, LumBench::PeakResidentKb(), parsed);

    // Only the PDF run's files are needed from here on: the rest of the list would count in the
    // job's peak memory.
    const qsizetype total = files.size();
    if (total > pdfLimit) {
        files.resize(pdfLimit);
        files.squeeze();
    }

    // The source's indexing off, then on (the default); the single-files target records the files
    // it writes in the index either way.
    for (const bool indexing : {false, true}) {
        const TRunResult eml
            = RunJob(folder, work.path() + (indexing ? u"/out-eml"_s : u"/out-eml-noindex"_s),
                     TFileFormat::ffSfEml, indexing);
        Print(indexing ? "To EML" : "To EML, no index", eml);
        std::printf("EML run%s against GMime alone: %.2f times (CPU time: %.2f times)\n",
                    indexing ? "" : " without the source's indexing", eml.ms / gmimeMs,
                    eml.cpuMs / gmimeCpuMs);
        // Both must have gone through the same files for the ratio to mean anything.
        if (eml.processed != total)
            std::printf("(the job processed %d files, GMime %lld)\n", eml.processed, qlonglong(total));
    }

    QString pdfFolder = folder;
    if (total > pdfLimit) {
        pdfFolder = work.path() + u"/in-pdf"_s;
        if (!LinkFirstFiles(folder, files, pdfLimit, pdfFolder))
            return 1;
    }
    if (pdfLimit > 0)
        Print("To PDF", RunJob(pdfFolder, work.path() + u"/out-pdf"_s, TFileFormat::ffSfPdf));
    return 0;
}
