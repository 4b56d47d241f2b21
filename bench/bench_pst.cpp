// Writes messages into a new PST file the way the Outlook target does (message model, MAPI
// encoding, a writable store), then reads every message back through the store layer, and runs
// readpst over the same file as the yardstick for reading. Prints messages per second of each
// step and the resident memory as the writing goes, so that whether memory grows with the number
// of messages shows.
//
// bench_pst [count] [folder]: the folder's files are read as messages (EML); without one, `count`
// varied messages (default 10,000) come from the shared generator.

#include "LumBenchInput.h"
#include "LumBenchMessages.h"
#include "LumMapi.h"
#include "uLumMailMessage.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>
#include <sys/resource.h>

using namespace Lum;
using namespace Qt::StringLiterals;

namespace {

long PeakKb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

double Rate(qint64 n, double ms)
{
    return ms > 0 ? double(n) * 1000.0 / ms : 0.0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    LumBench::TArguments args;
    args.count = 10000;
    if (!LumBench::ParseArguments(argc, argv, args))
        return 2;

    const QStringList files
        = args.folder.isEmpty() ? QStringList() : LumBench::MessageFiles(args.folder, args.count);
    const int count = args.folder.isEmpty() ? args.count : int(files.size());
    QTemporaryDir dir;
    const QString pst = dir.filePath(u"bench.pst"_s);

    // Writing.
    QRandomGenerator random(20240101);
    qint64 inputBytes = 0;
    double encodeMs = 0;
    const long before = LumBench::ResidentKb();
    QList<long> resident;
    const qint64 start = LumBench::Clock();
    try {
        CreatePstFile(pst, u"Bench"_s);
        std::shared_ptr<TLumMapiStore> store = OpenWritablePstStore(pst);
        std::unique_ptr<TLumMapiFolder> folder
            = store->OpenFolderByType(Mapi::fkIpmSubtree)->CreateFolder(u"IPF.Note"_s, u"Bench"_s);
        for (int n = 0; n < count; ++n) {
            const QByteArray bytes = args.folder.isEmpty() ? LumBench::GenerateMessage(n, random)
                                                           : LumBench::ReadHead(files.at(n), 64 << 20);
            inputBytes += bytes.size();
            const qint64 encodeStart = LumBench::Clock();
            TLumMailMessage model;
            if (!model.LoadMIMEFromBytes(bytes))
                continue;
            std::unique_ptr<TLumMapiMessage> message = folder->CreateMessage(u"IPM.Note"_s);
            model.EncodeMAPIMessage(*message, nullptr);
            encodeMs += LumBench::ElapsedMs(encodeStart);
            message->SaveChanges();
            if ((n + 1) % qMax(1, count / 4) == 0)
                resident.append(LumBench::ResidentKb());
        }
        store->Flush();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "writing failed: %s\n", e.what());
        return 1;
    }
    const double writeMs = LumBench::ElapsedMs(start);
    // Reading back holds the whole contents table in the store layer: the writing's own peak is
    // taken before it.
    const long writePeak = PeakKb();
    // LUM_BENCH_KEEP_PST names a path the written file is copied to, for bench_pst_read.
    if (const QString keep = qEnvironmentVariable("LUM_BENCH_KEEP_PST"); !keep.isEmpty()) {
        QFile::remove(keep);
        QFile::copy(pst, keep);
    }
    const double megabytes = double(QFile(pst).size()) / (1 << 20);

    // Reading back through the layer (libpff).
    qint64 read = 0;
    qint64 attachmentBytes = 0;
    qint64 readStart = LumBench::Clock();
    try {
        std::shared_ptr<TLumMapiStore> store = OpenPstStore(pst);
        for (auto &folder : store->OpenFolderByType(Mapi::fkIpmSubtree)->OpenSubFolders()) {
            TLumMapiTable rows = folder->ContentsTable();
            for (rows.First(); !rows.Eof(); rows.Next()) {
                const std::unique_ptr<TLumMapiMessage> m
                    = folder->OpenMessage(rows.Row().Bytes(Mapi::PR_ENTRYID));
                for (const TLumMapiAttachmentData &a : m->Data().Attachments)
                    attachmentBytes += a.Props.Bytes(Mapi::PR_ATTACH_DATA_BIN).size();
                ++read;
            }
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "reading failed: %s\n", e.what());
        return 1;
    }
    const double readMs = LumBench::ElapsedMs(readStart);

    // readpst extracting the same file, as files of messages.
    double readpstMs = -1;
    const QString readpst = QStandardPaths::findExecutable(u"readpst"_s);
    if (!readpst.isEmpty()) {
        QTemporaryDir out;
        QProcess run;
        readStart = LumBench::Clock();
        run.start(readpst, {u"-q"_s, u"-j"_s, u"0"_s, u"-D"_s, u"-M"_s, u"-b"_s, u"-o"_s, out.path(), pst});
        run.waitForFinished(-1);
        readpstMs = LumBench::ElapsedMs(readStart);
    }

    std::printf("input: %d messages, %.1f MB; PST file %.1f MB\n", count, double(inputBytes) / (1 << 20),
                megabytes);
    std::printf("write (model, encoding, PST): %.0f ms, %.0f messages/s (encoding alone %.0f ms)\n", writeMs,
                Rate(count, writeMs), encodeMs);
    std::printf(
        "read back (store layer):      %lld messages, %.0f ms, %.0f messages/s, %.1f MB of attachments\n",
        static_cast<long long>(read), readMs, Rate(read, readMs), double(attachmentBytes) / (1 << 20));
    if (readpstMs >= 0)
        std::printf("readpst -M (yardstick):       %.0f ms, %.0f messages/s; ours takes %.2fx its time\n",
                    readpstMs, Rate(count, readpstMs), readpstMs > 0 ? readMs / readpstMs : 0.0);
    std::printf("resident KB: before %ld; at each quarter of the writing:", before);
    for (long kb : resident)
        std::printf(" %ld", kb);
    std::printf("; peak while writing %ld, peak %ld\n", writePeak, PeakKb());
    return 0;
}
