// Reads an Outlook Express folder file with TLumDbx: its index and records, then every message's
// text from its block chain, and extracts the same file with undbx as the yardstick. Prints
// messages per second of each step, the ratio to undbx and the resident memory before and after,
// so that whether memory grows with the file shows.
//
// bench_dbx [count] [folder of messages]: the folder's messages (or `count` generated ones, 5,000
// by default) are written into one folder file laid out as the mail program lays it out.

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
#include <malloc.h>

using namespace Lum;
using namespace Qt::StringLiterals;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    LumBench::TArguments args;
    args.count = 5000;
    if (!LumBench::ParseArguments(argc, argv, args))
        return 2;

    std::vector<LumTest::TDbxTestMessage> messages;
    qint64 bytes = 0;
    auto add = [&](QByteArray text, int n) {
        LumTest::TDbxTestMessage m;
        m.MessageId = "<bench" + QByteArray::number(n) + "@example.com>";
        m.Subject = "Message " + QByteArray::number(n);
        m.SenderName = "Bench";
        m.SenderAddress = "bench@example.com";
        m.SendTime = LumTest::TDbxWriter::FileTime(2024, 1, 1 + n % 28, n % 24, n % 60, 0);
        bytes += text.size();
        m.Text = std::move(text);
        messages.push_back(std::move(m));
    };
    if (args.folder.isEmpty()) {
        QRandomGenerator random(20240101);
        for (int n = 0; n < args.count; ++n)
            add(LumBench::GenerateMessage(n, random), n);
    } else {
        const QStringList files = LumBench::MessageFiles(args.folder, args.count);
        for (int n = 0; n < files.size(); ++n)
            add(LumBench::ReadAll(files[n]), n);
    }
    if (messages.empty()) {
        std::fprintf(stderr, "no messages\n");
        return 1;
    }

    QTemporaryDir dir;
    const QString store = dir.path() + u"/store"_s;
    QDir().mkpath(store);
    LumTest::TDbxWriter writer;
    {
        QFile out(store + u"/Inbox.dbx"_s);
        if (!out.open(QIODevice::WriteOnly) || out.write(writer.FolderFile(messages)) < 0) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(out.fileName()));
            return 1;
        }
        QFile folders(store + u"/Folders.dbx"_s);
        folders.open(QIODevice::WriteOnly);
        folders.write(writer.FoldersFile(
            {{0, 0, "Outlook Express", ""}, {1, 0, "Local Folders", ""}, {2, 1, "Inbox", "Inbox.dbx"}}));
    }
    const int count = int(messages.size());
    const qint64 fileSize = QFileInfo(store + u"/Inbox.dbx"_s).size();
    messages.clear();
    messages.shrink_to_fit();
    // The input was built in memory: give it back, so that what follows measures the reading.
    malloc_trim(0);
    std::printf("%d messages, %.1f MB of text, folder file %.1f MB\n", count, bytes / 1048576.0,
                fileSize / 1048576.0);

    const long before = LumBench::ResidentKb();
    TLumDbx dbx;
    QString file = store + u"/Inbox.dbx"_s;
    TLumDbxItems items;
    bool isFolderFile = false;
    qint64 start = LumBench::Clock();
    if (!dbx.ReadFile(file, items, isFolderFile, false, false) || int(items.Messages.size()) != count) {
        std::fprintf(stderr, "read %zu records of %d\n", items.Messages.size(), count);
        return 1;
    }
    const double indexMs = LumBench::ElapsedMs(start);
    const long afterIndex = LumBench::ResidentKb();

    start = LumBench::Clock();
    qint64 read = 0;
    long peak = afterIndex;
    for (const Toe5_MessageInfo &m : items.Messages) {
        QByteArray text;
        if (!dbx.ReadMessage(file, m.DataOffset, text)) {
            std::fprintf(stderr, "message at %lld not read\n", static_cast<long long>(m.DataOffset));
            return 1;
        }
        read += text.size();
        if ((read & 0xFF) == 0)
            peak = std::max(peak, LumBench::ResidentKb());
    }
    const double messagesMs = LumBench::ElapsedMs(start);
    peak = std::max(peak, LumBench::ResidentKb());
    if (read != bytes) {
        std::fprintf(stderr, "read %lld bytes of %lld\n", static_cast<long long>(read),
                     static_cast<long long>(bytes));
        return 1;
    }

    std::printf("index and records: %8.1f ms  %10.0f messages/s\n", indexMs, count * 1000.0 / indexMs);
    std::printf("message texts:     %8.1f ms  %10.0f messages/s  %6.1f MB/s\n", messagesMs,
                count * 1000.0 / messagesMs, read / 1048576.0 / (messagesMs / 1000.0));
    std::printf("memory: %ld KB before, %ld KB after the index, %ld KB at most while reading texts\n", before,
                afterIndex, peak);

    const QString undbx = QStandardPaths::findExecutable(u"undbx"_s);
    if (undbx.isEmpty()) {
        std::printf("undbx: not installed\n");
        return 0;
    }
    const QString out = dir.path() + u"/undbx"_s;
    QDir().mkpath(out);
    QProcess run;
    start = LumBench::Clock();
    run.start(undbx, {store, out});
    run.waitForFinished(-1);
    const double undbxMs = LumBench::ElapsedMs(start);
    std::printf("undbx (reads and writes one file a message): %8.1f ms  %10.0f messages/s\n", undbxMs,
                count * 1000.0 / undbxMs);
    std::printf("ours (index + texts) / undbx: %.2f\n", (indexMs + messagesMs) / undbxMs);
    return run.exitCode() == 0 ? 0 : 1;
}
