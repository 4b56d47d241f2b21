// Reads an Outlook Express store with TLumDbx as the sources read it: each folder file's index,
// then every message's record and text, one message at a time; and extracts the same store with
// undbx as the yardstick. Prints messages per second of each step, the ratio to undbx and the
// resident memory before, during and at most, so that whether memory grows with the store shows.
//
// bench_dbx [count] [folder of messages]: the folder's messages (or `count` generated ones, 5,000
// by default) are written into folder files laid out as the mail program lays them out, a new
// file after each gigabyte (the format's offsets end at 2 GB), straight to disk: the input is
// never held in memory.

#include "LumBenchInput.h"
#include "LumBenchMessages.h"
#include "LumDbxWriter.h"
#include "uLumDbx.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>
#include <sys/resource.h>

using namespace Lum;
using namespace Qt::StringLiterals;

namespace {

// The limit is checked before a message is added, so a file can pass it by the last message's
// size. One gigabyte leaves ample room below the format's 2 GB.
constexpr qint64 kFolderFileBytes = qint64(1) << 30;

// On Linux ru_maxrss is in KB and never falls during the process's life, so a later reading
// includes all earlier phases. Gives -1 when the call fails.
long PeakKb()
{
    rusage usage{};
    return getrusage(RUSAGE_SELF, &usage) == 0 ? usage.ru_maxrss : -1;
}

// The store's folder files, written one message at a time.
class TStoreWriter
{
public:
    explicit TStoreWriter(QString store)
        : m_store(std::move(store))
    {}

    bool Add(const LumTest::TDbxTestMessage &message)
    {
        // The first message finds no writer and so opens the first file; later ones move on once
        // the current file has reached the limit. A store without messages therefore gets no
        // folder file.
        if ((!m_writer || m_writer->Size() >= kFolderFileBytes) && !Next())
            return false;
        m_writer->Add(message);
        return true;
    }

    // Ends the last folder file and writes the folder list; the folder files' paths.
    bool Finish(QStringList &files)
    {
        // The last folder file is still open at this point and has to be completed before its name
        // goes into the list.
        if (!End())
            return false;
        std::vector<LumTest::TDbxTestFolder> folders
            = {{0, 0, "Outlook Express", ""}, {1, 0, "Local Folders", ""}};
        // Numbers 0 and 1 are taken by the two fixed entries, so folder files count from 2 and
        // hang below 1. The second file becomes number 3, named "Inbox 2" with the file "Inbox
        // 2.dbx".
        for (qsizetype i = 0; i < m_files.size(); ++i)
            folders.push_back({int(i) + 2, 1, QFileInfo(m_files[i]).completeBaseName().toLatin1(),
                               QFileInfo(m_files[i]).fileName().toLatin1()});
        QFile list(m_store + u"/Folders.dbx"_s);
        if (!list.open(QIODevice::WriteOnly) || list.write(LumTest::TDbxWriter().FoldersFile(folders)) < 0)
            return false;
        // Handed over only on success, and without Folders.dbx, so the caller reads back just the
        // files that hold messages.
        files = m_files;
        return true;
    }

private:
    // Having no writer counts as success, which lets both the first Next() and Finish() on an
    // empty store call this unconditionally.
    bool End()
    {
        if (!m_writer)
            return true;
        // The writer finishes before the flush, so that what it still puts into the file is
        // covered by the check. It is then destroyed before the file it was built on is closed.
        const bool done = m_writer->Finish() && m_file.flush();
        m_writer.reset();
        m_file.close();
        if (!done)
            std::fprintf(stderr, "cannot write %s\n", qPrintable(m_file.fileName()));
        return done;
    }

    bool Next()
    {
        if (!End())
            return false;
        // The first file has no number and the next is "Inbox 2", because the list holds one name
        // by then.
        const QString name = m_files.isEmpty() ? u"Inbox"_s : u"Inbox %1"_s.arg(m_files.size() + 1);
        m_file.setFileName(m_store + u'/' + name + u".dbx"_s);
        if (!m_file.open(QIODevice::WriteOnly)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(m_file.fileName()));
            return false;
        }
        // Recorded only once the file is open, so a failed open leaves no path behind in the list.
        m_files << m_file.fileName();
        m_writer = std::make_unique<LumTest::TDbxFileWriter>(LumTest::TDbxWriter(), m_file, false);
        return true;
    }

    const QString m_store;
    QFile m_file;
    // Declared after the file on purpose: members are destroyed in reverse order, so the writer
    // goes before the file it was given.
    std::unique_ptr<LumTest::TDbxFileWriter> m_writer;
    QStringList m_files;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    LumBench::TArguments args;
    // Set before parsing, so that a count on the command line still overrides it.
    args.count = 5000;
    if (!LumBench::ParseArguments(argc, argv, args))
        return 2;

    QTemporaryDir dir;
    const QString store = dir.path() + u"/store"_s;
    QDir().mkpath(store);
    TStoreWriter storeWriter(store);
    int count = 0;
    qint64 bytes = 0;
    // Takes the text by value so it can be moved into the record. Its size must be added to the
    // total before that move.
    auto add = [&](QByteArray text, int n) {
        LumTest::TDbxTestMessage m;
        m.MessageId = "<bench" + QByteArray::number(n) + "@example.com>";
        m.Subject = "Message " + QByteArray::number(n);
        m.SenderName = "Bench";
        m.SenderAddress = "bench@example.com";
        // The remainders keep every date valid: message 30 gets day 3, hour 6, minute 30.
        m.SendTime = LumTest::TDbxWriter::FileTime(2024, 1, 1 + n % 28, n % 24, n % 60, 0);
        bytes += text.size();
        m.Text = std::move(text);
        ++count;
        return storeWriter.Add(m);
    };
    if (args.folder.isEmpty()) {
        QRandomGenerator random(20240101);
        for (int n = 0; n < args.count; ++n)
            if (!add(LumBench::GenerateMessage(n, random), n))
                return 1;
    } else {
        // Here the count acts as an upper limit on the files taken. A file that cannot be read
        // still becomes a message, with an empty text.
        const QStringList messageFiles = LumBench::MessageFiles(args.folder, args.count);
        for (int n = 0; n < messageFiles.size(); ++n)
            if (!add(LumBench::ReadAll(messageFiles[n]), n))
                return 1;
    }
    if (count == 0) {
        std::fprintf(stderr, "no messages\n");
        return 1;
    }
    QStringList files;
    if (!storeWriter.Finish(files))
        return 1;
    qint64 fileBytes = 0;
    for (const QString &file : files)
        fileBytes += QFileInfo(file).size();
    // Taken before any reading starts, so the final peak can be set against what writing alone
    // needed.
    const long writePeak = PeakKb();
    std::printf("%d messages, %.1f MB of text, %lld folder files of %.1f MB\n", count, bytes / 1048576.0,
                static_cast<long long>(files.size()), fileBytes / 1048576.0);

    const long before = LumBench::ResidentKb();
    TLumDbx dbx;
    double indexMs = 0;
    double messagesMs = 0;
    long afterIndex = 0;
    long peak = before;
    int records = 0;
    qint64 read = 0;
    for (QString file : files) {
        std::vector<qint64> offsets;
        bool isFolderFile = false;
        qint64 start = LumBench::Clock();
        if (!dbx.ReadRecordOffsets(file, offsets, isFolderFile, false, false)) {
            std::fprintf(stderr, "%s not read\n", qPrintable(file));
            return 1;
        }
        indexMs += LumBench::ElapsedMs(start);
        // Measured while the offsets are still held, so the index's own memory is part of the
        // figure. The largest value over all folder files is kept.
        afterIndex = std::max(afterIndex, LumBench::ResidentKb());

        start = LumBench::Clock();
        for (const qint64 offset : offsets) {
            Toe5_MessageInfo info;
            QByteArray text;
            // The order matters: the record supplies the offset at which the text is then read.
            if (!dbx.ReadMessageInfo(file, offset, info) || !dbx.ReadMessage(file, info.DataOffset, text)) {
                std::fprintf(stderr, "message at %lld not read\n", static_cast<long long>(offset));
                return 1;
            }
            read += text.size();
            // Samples memory at every 256th message, counted across files, to keep the probe's
            // cost out of the timing. The reading after the loop covers stores with fewer
            // messages.
            if ((++records & 0xFF) == 0)
                peak = std::max(peak, LumBench::ResidentKb());
        }
        messagesMs += LumBench::ElapsedMs(start);
    }
    peak = std::max(peak, LumBench::ResidentKb());
    // The timings count only if the reader returned as many messages and text bytes as were
    // written.
    if (records != count || read != bytes) {
        std::fprintf(stderr, "read %d messages of %d, %lld bytes of %lld\n", records, count,
                     static_cast<long long>(read), static_cast<long long>(bytes));
        return 1;
    }

    std::printf("index:              %8.1f ms  %10.0f messages/s\n", indexMs, count * 1000.0 / indexMs);
    std::printf("records and texts:  %8.1f ms  %10.0f messages/s  %6.1f MB/s\n", messagesMs,
                count * 1000.0 / messagesMs, read / 1048576.0 / (messagesMs / 1000.0));
    std::printf("memory: %ld KB before, %ld KB after an index, %ld KB at most while reading texts\n", before,
                afterIndex, peak);
    std::printf("peak: %ld KB writing the store, %ld KB in all\n", writePeak, PeakKb());

    const QString undbx = QStandardPaths::findExecutable(u"undbx"_s);
    if (undbx.isEmpty()) {
        std::printf("undbx: not installed\n");
        // A missing undbx merely drops the comparison; the run still succeeds.
        return 0;
    }
    const QString out = dir.path() + u"/undbx"_s;
    QDir().mkpath(out);
    QProcess run;
    const qint64 start = LumBench::Clock();
    run.start(undbx, {store, out});
    // Waits without a time limit, as a large store may outlast the default of 30 seconds. The
    // measured time includes starting the process.
    run.waitForFinished(-1);
    const double undbxMs = LumBench::ElapsedMs(start);
    std::printf("undbx (reads and writes one file a message): %8.1f ms  %10.0f messages/s\n", undbxMs,
                count * 1000.0 / undbxMs);
    // Below 1 means this reader took less time: 300 ms against 600 ms prints 0.50. Only undbx
    // writes its results to disk, so the two do not do equal work.
    std::printf("ours (index + records and texts) / undbx: %.2f\n", (indexMs + messagesMs) / undbxMs);
    return run.exitCode() == 0 ? 0 : 1;
}
