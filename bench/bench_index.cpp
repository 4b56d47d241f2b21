// Indexes a folder of EML files into a fresh message index, loading each file into one reused
// message model as a source does (words parsed), and prints messages per second of loading alone
// and of loading with indexing, the size of the index, a few searches and the resident memory at
// each tenth of the run. Beside them, as yardsticks on the same files in the same run: GMime alone
// parsing and decoding every message, and `mu index` over a maildir of links to the files when mu
// is installed, each with its time and peak memory.
//
// bench_index [count] [folder of .eml files]: without a folder, `count` varied messages (default
// 10,000) are generated into a temporary folder first.

#include "LumBenchInput.h"
#include "LumBenchMessages.h"
#include "uLumEmailCacheExplorer.h"
#include "uLumHeadersList.h"
#include "uLumMailMessage.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gmime/gmime.h>

#include <cstdio>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace Lum;
using namespace Qt::StringLiterals;

namespace {

using LumBench::ResidentKb;

const char *const kSyllables[]
    = {"ka", "lo",          "mi",         "ren", "tas", "vo",  "quel", "bri", "dan", "sor",
       "fe", "caf\xc3\xa9", "na\xc3\xaf", "zu",  "pel", "gra", "tin",  "ho",  "wex", "jun"};
constexpr int kSyllableCount = int(sizeof(kSyllables) / sizeof(kSyllables[0]));

// Words of two or three syllables: a vocabulary of some 8,000 words, a few with accents or
// hyphens, used with a skew so that some words are common and most are rare.
QByteArray Words(QRandomGenerator &random, int count)
{
    QByteArray text;
    for (int i = 0; i < count; ++i) {
        const int rank = int(random.bounded(kSyllableCount)) * int(random.bounded(kSyllableCount));
        text += kSyllables[rank % kSyllableCount];
        text += kSyllables[(rank / 3 + i % 2) % kSyllableCount];
        if (rank % 5 == 0)
            text += rank % 2 ? "-" : "";
        if (rank % 2 == 0)
            text += kSyllables[(rank / 7) % kSyllableCount];
        text += i % 12 == 11 ? "\r\n" : " ";
    }
    return text;
}

// Senders and recipients from a pool of 300 addresses, so that messages share addresses as real
// mail does; plain, HTML and mixed messages; dates over ten years.
QByteArray Generate(int n, QRandomGenerator &random)
{
    const auto address = [&random]() -> QByteArray {
        const int who = int(random.bounded(300));
        return "Person " + QByteArray::number(who) + " <person" + QByteArray::number(who) + "@example"
            + QByteArray::number(who % 7) + ".com>";
    };
    static const char *const months[]
        = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const QByteArray date = QByteArray::number(1 + random.bounded(28)) + ' ' + months[random.bounded(12)]
        + ' ' + QByteArray::number(2014 + random.bounded(10)) + ' '
        + QByteArray::number(random.bounded(24)).rightJustified(2, '0') + ":"
        + QByteArray::number(random.bounded(60)).rightJustified(2, '0') + ":07 +0100";
    QByteArray head = "From: " + address() + "\r\nTo: " + address() + ", " + address() + "\r\n";
    if (n % 3 == 0)
        head += "Cc: " + address() + "\r\n";
    head += "Subject: " + Words(random, 3 + int(random.bounded(5))) + QByteArray::number(n)
        + "\r\nDate: Mon, " + date + "\r\nMessage-ID: <" + QByteArray::number(n)
        + "@bench.example>\r\nMIME-Version: 1.0\r\n";
    const QByteArray text = Words(random, 40 + int(random.bounded(400)));
    switch (n % 3) {
    case 0:
        return head + "Content-Type: text/plain; charset=utf-8\r\n\r\n" + text;
    case 1:
        return head
            + "Content-Type: multipart/alternative; boundary=\"alt\"\r\n\r\n--alt\r\n"
              "Content-Type: text/plain; charset=utf-8\r\n\r\n"
            + text
            + "\r\n--alt\r\n"
              "Content-Type: text/html; charset=utf-8\r\n\r\n<html><body><p>"
            + text + "</p></body></html>\r\n--alt--\r\n";
    default:
        return head
            + "Content-Type: multipart/mixed; boundary=\"mix\"\r\n\r\n--mix\r\n"
              "Content-Type: text/html; charset=utf-8\r\n\r\n<html><body><div>"
            + text + "</div></body></html>\r\n--mix\r\nContent-Type: application/pdf; name=\"file"
            + QByteArray::number(n) + ".pdf\"\r\nContent-Disposition: attachment; filename=\"file"
            + QByteArray::number(n)
            + ".pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\nJVBERi0xLjQK\r\n--mix--\r\n";
    }
}

qint64 FolderBytes(const QString &folder)
{
    qint64 total = 0;
    for (const QFileInfo &info : QDir(folder).entryInfoList(QDir::Files))
        total += info.size();
    return total;
}

double CpuMs(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0
        + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
}

struct TMuRun
{
    bool ran = false;
    double ms = 0;
    double cpuMs = 0;
    long peakKb = -1;
    int indexed = -1;
};

bool RunMu(const QString &mu, const QStringList &arguments, QByteArray *output = nullptr)
{
    QProcess process;
    process.start(mu, arguments);
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0) {
        std::fprintf(stderr, "mu %s failed: %s\n", qPrintable(arguments.value(0)),
                     process.readAllStandardError().constData());
        return false;
    }
    if (output)
        *output = process.readAllStandardOutput();
    return true;
}

// `mu index` into a store of its own over a maildir whose cur/ holds hard links to the files
// (copies where links cannot be made). The peak is that of the largest child process waited
// for, which is mu index: mu init before it is small.
TMuRun MuIndex(const QString &mu, const QStringList &files)
{
    TMuRun run;
    QTemporaryDir work;
    const QString maildir = work.path() + u"/maildir"_s;
    const QString home = work.path() + u"/home"_s;
    for (const char *sub : {"/cur", "/new", "/tmp"})
        QDir().mkpath(maildir + QLatin1StringView(sub));
    for (qsizetype i = 0; i < files.size(); ++i) {
        const QString link = maildir + u"/cur/"_s + QString::number(i) + u".bench:2,S"_s;
        if (::link(QFile::encodeName(files[i]).constData(), QFile::encodeName(link).constData()) != 0
            && !QFile::copy(files[i], link)) {
            std::fprintf(stderr, "cannot link or copy %s\n", qPrintable(files[i]));
            return run;
        }
    }
    if (!RunMu(mu, {u"init"_s, u"--quiet"_s, u"--muhome="_s + home, u"--maildir="_s + maildir}))
        return run;
    const double cpuBefore = CpuMs(RUSAGE_CHILDREN);
    const qint64 start = LumBench::Clock();
    QByteArray output;
    if (!RunMu(mu, {u"index"_s, u"--muhome="_s + home}, &output))
        return run;
    run.ms = LumBench::ElapsedMs(start);
    run.cpuMs = CpuMs(RUSAGE_CHILDREN) - cpuBefore;
    rusage children{};
    getrusage(RUSAGE_CHILDREN, &children);
    run.peakKb = children.ru_maxrss;
    // The progress line, rewritten in place, ends with the final counts.
    static const QRegularExpression stored(u"updated/new: (\\d+)"_s);
    QRegularExpressionMatchIterator it = stored.globalMatch(QString::fromUtf8(output));
    while (it.hasNext())
        run.indexed = it.next().captured(1).toInt();
    run.ran = true;
    return run;
}

} // namespace

int main(int argc, char **argv)
{
    // As a long-running program would: freed memory is kept for the next message.
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    mallopt(M_TOP_PAD, 16 << 20);
    QCoreApplication app(argc, argv);
    LumBench::TArguments args;
    args.count = 10000;
    if (!LumBench::ParseArguments(argc, argv, args))
        return 2;

    QTemporaryDir generated;
    QString folder = args.folder;
    if (folder.isEmpty()) {
        folder = generated.path();
        if (!LumBench::WriteGeneratedMessages(folder, args.count, 20250114, Generate))
            return 1;
    }
    const QStringList files = LumBench::MessageFiles(folder, args.folder.isEmpty() ? args.count : 1 << 30);
    if (files.isEmpty()) {
        std::fprintf(stderr, "no message files in %s\n", qPrintable(folder));
        return 1;
    }
    std::printf("%lld messages from %s\n", qlonglong(files.size()), qPrintable(folder));

    // GMime alone over the same files, read the same way: the yardstick of loading.
    g_mime_init();
    qint64 start = LumBench::Clock();
    int parsed = 0;
    for (const QString &file : files)
        parsed += LumBench::ParseWithGMime(LumBench::ReadAll(file)) ? 1 : 0;
    const double gmimeMs = LumBench::ElapsedMs(start);
    std::printf("GMime alone:       %8.0f messages/s (%d parsed)\n", files.size() * 1000.0 / gmimeMs, parsed);

    TLumMailMessage message;
    message.DecodeOptions = TDecodeOptions{TDecodeOption::doParseWords, TDecodeOption::doParseImageLinks};

    // Loading alone, the yardstick of what indexing adds.
    start = LumBench::Clock();
    int loaded = 0;
    for (const QString &file : files)
        loaded += message.LoadMIME(file) ? 1 : 0;
    const double loadMs = LumBench::ElapsedMs(start);
    std::printf("Load alone:        %8.0f messages/s (%d loaded)\n", files.size() * 1000.0 / loadMs, loaded);

    QTemporaryDir indexFolder;
    const qsizetype step = std::max<qsizetype>(1, files.size() / 10);
    QList<long> resident;
    double indexMs = 0;
    double indexCpuMs = 0;
    long indexPeakKb = -1;
    {
        const bool peakReset = LumBench::ResetPeakResident();
        TLumEmailCacheExplorer cache(indexFolder.path());
        const double cpuBefore = CpuMs(RUSAGE_SELF);
        start = LumBench::Clock();
        for (qsizetype i = 0; i < files.size(); ++i) {
            if (message.LoadMIME(files[i]))
                cache.AddMessage(message, files[i]);
            if ((i + 1) % step == 0)
                resident << ResidentKb();
        }
        cache.Flush();
        indexMs = LumBench::ElapsedMs(start);
        indexCpuMs = CpuMs(RUSAGE_SELF) - cpuBefore;
        indexPeakKb = LumBench::PeakResidentKb();
        std::printf("Load and index:    %8.0f messages/s (indexing adds %.2f ms a message), peak %ld KB%s\n",
                    files.size() * 1000.0 / indexMs, (indexMs - loadMs) / double(files.size()), indexPeakKb,
                    peakReset ? "" : " (of the whole process)");
        std::printf("Load and index against GMime alone: %.2f times\n", indexMs / gmimeMs);

        // Searches for what the first message holds, so that any folder gives hits.
        message.LoadMIME(files.first());
        const QString twoWords = message.Words.mid(0, 2).join(u' ');
        const QString sender = message.Headers.From.Address();
        QStringList ids;
        start = LumBench::Clock();
        cache.SearchFields(ids, twoWords, QString(), QString(), QString(), false, false, 0, 0);
        std::printf("Search two words:  %8.2f ms, %lld hits\n", LumBench::ElapsedMs(start),
                    qlonglong(ids.size()));
        start = LumBench::Clock();
        cache.SearchFields(ids, QString(), sender, QString(), message.Headers.Subject.section(u' ', 0, 0),
                           false, true, 0, 36526);
        std::printf("Search sender, subject word, after 2000: %.2f ms, %lld hits\n",
                    LumBench::ElapsedMs(start), qlonglong(ids.size()));
        TLumHeadersList related;
        start = LumBench::Clock();
        QStringList recipients;
        for (int i = 0; i < message.Headers.ToList.Count(); ++i)
            recipients << message.Headers.ToList.Items(i).Address();
        cache.LoadRelatedEmail(related, sender, recipients);
        std::printf("Related mail:      %8.2f ms, %d rows\n", LumBench::ElapsedMs(start), related.Count());
    }
    const qint64 indexBytes = FolderBytes(indexFolder.path());
    std::printf("Index size: %.1f MB for %.1f MB of messages (%.0f bytes a message)\n",
                indexBytes / 1048576.0, FolderBytes(folder) / 1048576.0,
                double(indexBytes) / double(files.size()));
    std::printf("Resident KB at each tenth:");
    for (long kb : resident)
        std::printf(" %ld", kb);
    std::printf("\n");

    const QString mu = QStandardPaths::findExecutable(u"mu"_s);
    if (mu.isEmpty()) {
        std::printf("mu index: not installed\n");
        return 0;
    }
    const TMuRun muRun = MuIndex(mu, files);
    if (!muRun.ran)
        return 1;
    std::printf("mu index:          %8.0f messages/s (%d stored), %.0f ms, CPU %.0f ms, peak %ld KB\n",
                files.size() * 1000.0 / muRun.ms, muRun.indexed, muRun.ms, muRun.cpuMs, muRun.peakKb);
    std::printf("Load and index:    %.0f ms, CPU %.0f ms, peak %ld KB\n", indexMs, indexCpuMs, indexPeakKb);
    std::printf("Load and index against mu index: %.2f times the time, %.2f times the CPU time, %.2f times "
                "the peak memory\n",
                indexMs / muRun.ms, indexCpuMs / muRun.cpuMs, double(indexPeakKb) / double(muRun.peakKb));
    return 0;
}
