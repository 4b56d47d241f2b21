// Archives a folder of message files into a local backup archive (one file per message plus its
// index) and, for comparison, writes the same messages as plain EML files; both runs go through
// a single-files source. Prints messages per second and peak memory of each, the ratio of their
// times and the archive's size (files and index).
//
// bench_archive [count] [folder of message files]: without a folder, `count` small messages
// (default 100,000; about 1 KB each, from 2,000 senders of 100 domains, some with a small
// attachment) are generated into a temporary folder first.

#include "LumBenchInput.h"
#include "uLumActionJob.h"
#include "uLumDBBackup.h"
#include "uLumSourceSingleFiles.h"
#include "uLumTargetBackup.h"
#include "uLumTargetSingleFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <malloc.h>

using namespace Lum;
using namespace Qt::StringLiterals;

namespace {

// The engine's state (message index, logs, run reports) lives in a home of the bench's own.
void UseHome(const QString &home)
{
    const QByteArray path = QFile::encodeName(home);
    qputenv("HOME", path);
    qputenv("XDG_CONFIG_HOME", path + "/.config");
    qputenv("XDG_CACHE_HOME", path + "/.cache");
    qputenv("XDG_DATA_HOME", path + "/.local/share");
}

struct TRunResult
{
    bool started = false;
    double ms = 0;
    int processed = 0;
    int saved = 0;
    int errors = 0;
    long peakKb = 0;
};

// A job of a single-files source over `in` with one target of `kind`; `prepare` sets it up.
template<typename Target, typename Prepare>
TRunResult RunJob(const QString &in, TSourceTargetItem kind, Prepare prepare)
{
    TRunResult result;
    TLumActionJob job;
    job.Name = u"Bench"_s;
    auto *source = dynamic_cast<TLumSourceMailSingleFiles *>(
        job.GetChild(job.AddChild(TSourceTargetItem::stiMailSrcSingleFiles)));
    if (!source)
        return result;
    source->SourceOptions.Folder = in;
    TLumFoldersTree tree;
    if (!source->LoadFolders(tree, source->SourceOptions, false) || !tree.GetFirst())
        return result;
    tree.GetFirst()->Info().FolderStatus = TLumFolderStatus::fsIncludeSubfolders;
    tree.GetFirst()->Info().ProcessFolder = true;
    source->SourceFolders.Assign(tree);
    auto *target = dynamic_cast<Target *>(source->GetChild(source->AddChild(kind)));
    if (!target)
        return result;
    prepare(*target);

    LumBench::ResetPeakResident();
    const qint64 start = LumBench::Clock();
    result.started = !job.StartJob().isEmpty();
    result.ms = LumBench::ElapsedMs(start);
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
        "%-12s %8.0f messages/s %8.3f ms/message  peak %ld KB  (%d processed, %d saved, %d errors%s)\n", name,
        n * 1000.0 / r.ms, r.ms / n, r.peakKb, r.processed, r.saved, r.errors,
        r.started ? "" : ", no report");
}

// Small messages: the per-message cost of the index is what the comparison shows.
bool WriteSmallMessages(const QString &folder, int count)
{
    for (int i = 0; i < count; ++i) {
        const int sender = i % 2000;
        QByteArray text = "From: Sender " + QByteArray::number(sender) + " <s" + QByteArray::number(sender)
            + "@d" + QByteArray::number(sender % 100) + ".example>\r\nTo: Reader <reader@example.org>\r\n"
            + (i % 5 == 0 ? "Cc: other@example.net\r\n" : "") + "Subject: Message number "
            + QByteArray::number(i) + "\r\nDate: Mon, " + QByteArray::number(1 + i % 28)
            + " Jan 2024 10:" + QByteArray::number(10 + i % 50) + ":00 +0000\r\nMessage-ID: <m"
            + QByteArray::number(i) + "@bench.example>\r\nMIME-Version: 1.0\r\n";
        const QByteArray body = QByteArray("A short body for message ") + QByteArray::number(i)
            + ", with a few words to index.\r\n" + QByteArray(600, 'x') + "\r\n";
        if (i % 10 == 0) {
            text += "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\nContent-Type: "
                    "text/plain\r\n\r\n"
                + body + "--b\r\nContent-Type: application/octet-stream; name=\"a.bin\"\r\n"
                + "Content-Transfer-Encoding: base64\r\n\r\n" + QByteArray(256, char(i)).toBase64()
                + "\r\n--b--\r\n";
        } else {
            text += "Content-Type: text/plain\r\n\r\n" + body;
        }
        QFile file(folder + u"/%1/m%2.eml"_s.arg(i / 1000).arg(i));
        if (i % 1000 == 0)
            QDir().mkpath(QFileInfo(file).path());
        if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size()) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(file.fileName()));
            return false;
        }
    }
    return true;
}

// Bytes and count of the files below `folder`.
void FolderSize(const QString &folder, qint64 &bytes, qint64 &files)
{
    bytes = 0;
    files = 0;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        bytes += it.fileInfo().size();
        ++files;
    }
}

} // namespace

int main(int argc, char **argv)
{
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    mallopt(M_TOP_PAD, 16 << 20);
    LumBench::TArguments args;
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
    QCoreApplication app(argc, argv);

    QString folder = args.folder;
    if (folder.isEmpty()) {
        folder = work.path() + u"/in"_s;
        QDir().mkpath(folder);
        if (!WriteSmallMessages(folder, args.count))
            return 1;
    }
    const qsizetype count = LumBench::MessageFiles(folder, 1 << 30).size();
    if (count == 0) {
        std::fprintf(stderr, "no message files in %s\n", qPrintable(folder));
        return 1;
    }
    std::printf("%lld message files from %s\n", qlonglong(count), qPrintable(folder));

    const QString emlOut = work.path() + u"/out-eml"_s;
    const TRunResult eml = RunJob<TLumTargetMailSingleFiles>(
        folder, TSourceTargetItem::stiMailTarSingleFiles, [&](TLumTargetMailSingleFiles &target) {
            QDir().mkpath(emlOut);
            target.Options.TargetFolder = emlOut;
            target.Options.TargetFileFormat = TFileFormat::ffSfEml;
            // The archive's layout and names, so that only the index tells the two apart.
            target.Options.SubFolderStructure = TSFSubFolderStructure::sfsFromDomainFromAddress;
            target.Options.Filename.Format = TSFFileNameFormat::fnfUidSubject;
        });
    Print("To EML", eml);

    const QString archive = work.path() + u"/archive"_s;
    const TRunResult arc = RunJob<TLumTargetMailLocalArchive>(
        folder, TSourceTargetItem::stiMailTarLocalArchive,
        [&](TLumTargetMailLocalArchive &target) { target.TargetFolder = archive; });
    Print("To archive", arc);
    std::printf("archive run against EML run: %.2f times\n", arc.ms / std::max(1.0, eml.ms));

    qint64 bytes = 0, files = 0, emlBytes = 0, emlFiles = 0;
    FolderSize(archive, bytes, files);
    FolderSize(emlOut, emlBytes, emlFiles);
    const QString index = archive + u'/' + TLumDBBackup::DatabaseName;
    qint64 indexBytes = QFileInfo(index).size();
    for (const char *suffix : {"-wal", "-shm"})
        indexBytes += QFileInfo(index + QString::fromLatin1(suffix)).size();
    std::printf("archive: %lld files, %.1f MB, of which the index %.1f MB; EML files: %lld, %.1f MB\n",
                qlonglong(files), bytes / 1048576.0, indexBytes / 1048576.0, qlonglong(emlFiles),
                emlBytes / 1048576.0);
    return 0;
}
