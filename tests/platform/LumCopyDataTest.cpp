/*
 * Follows a message between program instances from its bytes to its delivery: encoding and
 * decoding of frames, a server on a local socket, and the guard and published endpoint by which a
 * later program finds the first. Server and test share one thread, so a client that waits for an
 * answer runs on a worker while this thread's event loop serves. Tests that use sockets, locks or
 * published names create a scoped user home first, which keeps them apart from the real user's
 * running programs.
 */
#include "LumCopyData.h"

#include "LumSingleInstance.h"
#include "LumTestSupport.h"
#include "LumUserFolders.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QSysInfo>
#include <QTimer>
#include <QtEndian>

#include <atomic>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace LumPlatform;

namespace {

// Builds the header by hand, so that tests can announce counts that do not fit the data. It is 4
// magic bytes and four little-endian 32-bit values, 4 + 4 x 4 = 20 bytes.
QByteArray Header(quint32 msg, quint32 code, quint32 wparam, quint32 count)
{
    QByteArray frame("LCD1");
    for (quint32 value : {msg, code, wparam, count}) {
        char bytes[4];
        qToLittleEndian(value, bytes);
        frame.append(bytes, 4);
    }
    return frame;
}

// Runs `send` on a worker thread while this thread's event loop serves; returns its result.
bool SendFromWorker(const std::function<bool()> &send)
{
    std::atomic<bool> result{false};
    QEventLoop loop;
    std::thread worker([&] {
        result = send();
        // The quit is queued because the worker may finish before exec() starts. A direct quit
        // would then be lost and the loop would never end, while a queued one waits for the loop.
        QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
    });
    loop.exec();
    // The worker holds references to locals of this function, so it must have ended before they go
    // out of scope.
    worker.join();
    return result;
}

// Serves events until `done` holds or `ms` passed.
void ServeUntil(const std::function<bool()> &done, int ms)
{
    QEventLoop loop;
    QTimer tick;
    QElapsedTimer clock;
    clock.start();
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        // The condition is looked at on each 5 ms tick only. The caller is not told whether it
        // held or time ran out, so it has to check the result itself.
        if (done() || clock.elapsed() > ms)
            loop.quit();
    });
    tick.start(5);
    loop.exec();
}

} // namespace

// The block is the text in UTF-16LE with its zero: 2 x length + 2 bytes.
TEST(LumCopyData, FrameCodec)
{
    const QByteArray block = EncodeCopyDataBlock(u"0123456789"_s);
    // Ten characters: 2 x 10 + 2 = 22.
    EXPECT_EQ(block.size(), 22);
    EXPECT_EQ(block.right(2), QByteArray(2, '\0'));
    // An octal escape takes at most three digits, so the literal reads '0', zero, '1', zero. The
    // length is given because the zeros would otherwise end the string early.
    EXPECT_EQ(block.left(4), QByteArray("0\0001\000", 4));

    const TLumCopyDataMessage sent{kWmCopyData, 1, 77, u"C:\\Jobs\\ünï 日本.job"_s};
    const QByteArray frame = EncodeFrame(sent);
    // Text.size() counts UTF-16 units, not characters or UTF-8 bytes, so the formula also holds
    // for the accented and Japanese letters.
    EXPECT_EQ(frame.size(), kCopyDataHeaderSize + 2 * sent.Text.size() + 2);
    TLumCopyDataMessage got;
    qsizetype size = 0;
    ASSERT_EQ(DecodeFrame(frame, got, size), TLumFrameStatus::fsComplete);
    EXPECT_EQ(got, sent);
    EXPECT_EQ(size, frame.size());
    // Every shorter prefix waits for more.
    for (qsizetype n = 0; n < frame.size(); ++n)
        EXPECT_EQ(DecodeFrame(frame.left(n), got, size), TLumFrameStatus::fsIncomplete) << n;

    // A message without text has no block at all, not even a terminating zero, so its frame is the
    // bare header.
    const TLumCopyDataMessage show{kWmShowYourself, 0, 0, {}};
    ASSERT_EQ(DecodeFrame(EncodeFrame(show), got, size), TLumFrameStatus::fsComplete);
    EXPECT_EQ(got, show);
    EXPECT_EQ(size, kCopyDataHeaderSize);
}

TEST(LumCopyData, ForgedFramesAreRefused)
{
    const QByteArray text = EncodeCopyDataBlock(u"abc"_s); // 8 bytes
    // A count that breaks a rule is refused from the header alone, while an allowed count with too
    // few bytes behind it is merely incomplete. So kMaxCopyDataBytes without data waits for more,
    // and kMaxCopyDataBytes + 2 is refused at once. Adding 2 keeps the count even, so that the
    // size limit is what refuses it and not the rule on odd counts.
    const struct
    {
        const char *Name;
        QByteArray Frame;
        TLumFrameStatus Status;
    } rows[] = {
        {"odd byte count", Header(kWmCopyData, 1, 0, 7) + text.left(7), TLumFrameStatus::fsRefused},
        {"no terminating zero", Header(kWmCopyData, 1, 0, 6) + text.left(6), TLumFrameStatus::fsRefused},
        {"empty block", Header(kWmCopyData, 1, 0, 0), TLumFrameStatus::fsRefused},
        {"1 MiB + 1 at the header", Header(kWmCopyData, 1, 0, kMaxCopyDataBytes + 2),
         TLumFrameStatus::fsRefused},
        {"count larger than the data", Header(kWmCopyData, 1, 0, 30) + text, TLumFrameStatus::fsIncomplete},
        {"posted message with data", Header(kWmShowYourself, 0, 0, 8) + text, TLumFrameStatus::fsRefused},
        {"system message", Header(0x0010, 0, 0, 0), TLumFrameStatus::fsRefused},
        {"wrong magic", QByteArray("XXXX") + Header(kWmCopyData, 1, 0, 8).mid(4) + text,
         TLumFrameStatus::fsRefused},
        {"1 MiB exactly", Header(kWmCopyData, 1, 0, kMaxCopyDataBytes), TLumFrameStatus::fsIncomplete},
    };
    for (const auto &row : rows) {
        TLumCopyDataMessage got;
        qsizetype size = 0;
        QString reason;
        EXPECT_EQ(DecodeFrame(row.Frame, got, size, &reason), row.Status) << row.Name;
        if (row.Status == TLumFrameStatus::fsRefused) {
            EXPECT_FALSE(reason.isEmpty()) << row.Name;
        }
    }
    // An embedded zero ends the text, as it would a zero-terminated string.
    const QByteArray embedded = EncodeCopyDataBlock(QString(u"ab"_s) + QChar(0) + u"cd"_s);
    TLumCopyDataMessage got;
    qsizetype size = 0;
    ASSERT_EQ(
        DecodeFrame(QByteArray(Header(kWmCopyData, 0, 0, quint32(embedded.size())) + embedded), got, size),
        TLumFrameStatus::fsComplete);
    EXPECT_EQ(got.Text, u"ab"_s);
}

// The server answers after its handler ran; refused frames get no answer and leave it serving.
TEST(LumCopyData, ServerTakesGoodFramesAndSurvivesForgedOnes)
{
    LumTest::TScopedUserHome home;
    TLumCopyDataServer server;
    QString error;
    ASSERT_TRUE(server.Listen(u"Test Program"_s, &error)) << error.toStdString();
    const QString endpoint = server.Endpoint();
    // The space in the program name becomes an underscore in the socket's file name.
    EXPECT_TRUE(endpoint.startsWith(CopyDataSocketFolder() + u"/Test_Program-"_s)) << endpoint.toStdString();
    struct stat st
    {
    };
    ASSERT_EQ(::stat(QFile::encodeName(CopyDataSocketFolder()).constData(), &st), 0);
    // No group or other bits may be set on the folder that holds the sockets.
    EXPECT_EQ(st.st_mode & 0077, 0u);

    QList<TLumCopyDataMessage> received;
    QStringList refused;
    server.SetHandler([&](const TLumCopyDataMessage &m) { received.append(m); });
    server.SetRefusedHandler([&](const QString &reason) { refused.append(reason); });

    const TLumCopyDataMessage message{kWmCopyData, 0, 5, u"/home/u/job.job"_s};
    EXPECT_TRUE(SendFromWorker([&] { return SendCopyDataMessage(endpoint, message, 5000); }));
    ASSERT_EQ(received.size(), 1);
    EXPECT_EQ(received[0], message);

    // In order: an odd count, a count over the limit, a count of 4 with 8 bytes behind it, which
    // leaves four over, and bytes without the magic.
    const QByteArray forged[] = {
        Header(kWmCopyData, 1, 0, 7) + QByteArray(7, 'a'),
        Header(kWmCopyData, 1, 0, kMaxCopyDataBytes + 2) + QByteArray(64, '\0'),
        Header(kWmCopyData, 1, 0, 4) + QByteArray(8, '\0'),
        QByteArray("GET / HTTP/1.0\r\n\r\n"),
    };
    for (const QByteArray &frame : forged)
        EXPECT_FALSE(SendFromWorker([&] { return SendFrameBytes(endpoint, frame, 3000); }));
    // A frame shorter than its count, then the sender leaves.
    SendFromWorker([&] {
        // A raw socket is used because this sender must leave without waiting for an answer. The
        // value returned only satisfies the worker's signature and is not checked.
        QLocalSocket socket;
        socket.connectToServer(endpoint);
        socket.waitForConnected(2000);
        // The header announces 30 bytes and 8 follow, so the frame stays incomplete until the
        // disconnect makes it a refusal.
        socket.write(Header(kWmCopyData, 1, 0, 30) + EncodeCopyDataBlock(u"abc"_s));
        socket.waitForBytesWritten(2000);
        socket.disconnectFromServer();
        return true;
    });
    // Four forged frames and the broken-off one make five. The last sender did not wait for the
    // server, so its refusal may arrive after the worker has ended.
    ServeUntil([&] { return refused.size() >= 5; }, 5000);
    EXPECT_EQ(received.size(), 1);
    EXPECT_EQ(refused.size(), 5) << refused.join(u"; "_s).toStdString();

    EXPECT_TRUE(SendFromWorker([&] { return SendCopyDataMessage(endpoint, message, 5000); }));
    EXPECT_EQ(received.size(), 2);
    // A receiver of this very thread is called directly.
    EXPECT_TRUE(SendCopyDataMessage(endpoint, TLumCopyDataMessage{kWmShowYourself, 0, 0, {}}));
    // No event loop has run since that send, so the handler must have been called within it.
    ASSERT_EQ(received.size(), 3);
    EXPECT_EQ(received[2].Msg, kWmShowYourself);
    // Nobody listens: false, at once.
    server.Close();
    // Closing also removes the socket file, so no stale one is left behind.
    EXPECT_FALSE(QFile::exists(endpoint));
    EXPECT_FALSE(SendFromWorker([&] { return SendCopyDataMessage(endpoint, message, 1000); }));
}

// A socket file left by a program that ended does not keep a new server from listening there.
TEST(LumCopyData, StaleSocketFileIsReplaced)
{
    LumTest::TScopedUserHome home;
    const QString path = CopyDataSocketFolder() + u"/stale.sock"_s;
    // A bound socket whose program is gone.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    // Zeroed, so the path copied without its terminator still ends in a zero. The path must be
    // short enough to leave room for that in sun_path.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray native = QFile::encodeName(path);
    std::memcpy(address.sun_path, native.constData(), size_t(native.size()));
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    ::close(fd);
    // Closing a bound Unix socket does not delete its file, which is what makes it stale here.
    ASSERT_TRUE(QFile::exists(path));

    TLumCopyDataServer server;
    QString error;
    ASSERT_TRUE(server.ListenAt(path, &error)) << error.toStdString();
    int taken = 0;
    server.SetHandler([&](const TLumCopyDataMessage &) { ++taken; });
    // A delivered message proves that the server really listens at the old path, beyond ListenAt
    // returning true.
    EXPECT_TRUE(SendFromWorker([&] { return SendCopyDataMessage(path, {kWmCopyData, 1, 0, u"x"_s}, 5000); }));
    EXPECT_EQ(taken, 1);
}

// Only command-line messages carry parameters: code 1 the whole text, any other code one per line.
TEST(LumCopyData, CommandLineDecoding)
{
    // A line feed is legal in a file name, so "/m/a\nb.eml" stays whole under code 1 but gives two
    // parameters under code 0. Lines may end in CR LF or LF, and empty ones are dropped, so a line
    // end after the last name adds no parameter.
    const struct
    {
        quint32 Msg;
        quint32 Code;
        QString Text;
        QStringList Parameters;
    } rows[] = {
        {kWmCommandLine, 1, u"/m/a.eml"_s, {u"/m/a.eml"_s}},
        {kWmCommandLine, 1, u"/m/a\nb.eml"_s, {u"/m/a\nb.eml"_s}},
        {kWmCommandLine, 0, u"/m/a\nb.eml"_s, {u"/m/a"_s, u"b.eml"_s}},
        {kWmCommandLine, 2, u"/m/a.eml\r\n/m/b.msg\r\n"_s, {u"/m/a.eml"_s, u"/m/b.msg"_s}},
        {kWmCommandLine, 2, u"x\r\n\r\ny"_s, {u"x"_s, u"y"_s}},
        {kWmCommandLine, 1, QString(), {}},
        // Job-event notices of the suite's programs never count as file names.
        {kWmCopyData, 1, u"/jobs/j.job"_s, {}},
        {kWmCopyData, 0, u"/jobs/j.job"_s, {}},
        {kWmShowYourself, 0, QString(), {}},
    };
    for (const auto &row : rows)
        EXPECT_EQ(DecodeCommandLineMessage({row.Msg, row.Code, 0, row.Text}), row.Parameters)
            << row.Msg << "/" << row.Code << " " << row.Text.toStdString();

    // Each parameter gets a message of its own, which lets the name with a line feed survive the
    // round trip.
    const QList<TLumCopyDataMessage> messages = CommandLineMessages({u"a b.eml"_s, u"c\nd.msg"_s});
    ASSERT_EQ(messages.size(), 2);
    EXPECT_EQ(DecodeCommandLineMessage(messages[0]), QStringList{u"a b.eml"_s});
    EXPECT_EQ(DecodeCommandLineMessage(messages[1]), QStringList{u"c\nd.msg"_s});
}

// The guard names one first instance; its published endpoint is found while it holds the guard.
TEST(LumCopyData, InstanceGuardAndLookup)
{
    LumTest::TScopedUserHome home;
    EXPECT_TRUE(FindFirstInstanceMainform(u"TfrmMainQuarnel"_s).isEmpty());
    {
        TLumInstanceGuard first(u"TfrmMainQuarnel"_s);
        ASSERT_TRUE(first.TryBecomeFirst());
        EXPECT_TRUE(FindFirstInstanceMainform(u"TfrmMainQuarnel"_s).isEmpty()); // nothing published yet
        // Nothing listens at this path: the lookup returns the published name without trying to
        // connect.
        first.Publish(u"/run/x.sock"_s);
        EXPECT_EQ(FindFirstInstanceMainform(u"TfrmMainQuarnel"_s), u"/run/x.sock"_s);
        EXPECT_TRUE(FindFirstInstanceMainform(u"TfrmMainDunmark"_s).isEmpty());
        // A second guard of the same program in the same process is not first either.
        TLumInstanceGuard second(u"TfrmMainQuarnel"_s);
        EXPECT_FALSE(second.TryBecomeFirst());
        // Publishing without holding the guard has no effect, so the first instance's endpoint
        // stays.
        second.Publish(u"/run/y.sock"_s);
        EXPECT_EQ(FindFirstInstanceMainform(u"TfrmMainQuarnel"_s), u"/run/x.sock"_s);
    }
    // Leaving the scope destroyed the first guard, which took its published name with it and freed
    // the place for the next guard.
    EXPECT_TRUE(FindFirstInstanceMainform(u"TfrmMainQuarnel"_s).isEmpty());
    TLumInstanceGuard again(u"TfrmMainQuarnel"_s);
    EXPECT_TRUE(again.TryBecomeFirst());
}

// The guard and the published name of a program that ended without cleaning up count for nothing.
TEST(LumCopyData, InstanceOfAnEndedProgramIsIgnored)
{
    LumTest::TScopedUserHome home;
    QProcess ended;
    ended.start(u"true"_s, {});
    ASSERT_TRUE(ended.waitForStarted());
    // Read while the process still counts as running, since QProcess reports 0 once it has
    // finished. The result is a real pid whose program will be gone.
    const qint64 pid = ended.processId();
    ASSERT_TRUE(ended.waitForFinished());
    // The files are named after the main form in lower case, so the hand-made ones must be spelled
    // the same way to be found.
    const QString base = LumPlatform::UserTempFolder() + u"/instances/tfrmmainquarnel"_s;
    QDir().mkpath(LumPlatform::UserTempFolder() + u"/instances"_s);
    // The host name is this machine's own, because a pid can be checked only on the host that gave
    // it out.
    LumTest::WriteFileBytes(base + u".lock"_s, QByteArray::number(pid) + "\nquarnel\n" + QSysInfo::machineHostName().toUtf8() + "\n");
    LumTest::WriteFileBytes(base + u".first"_s, "{\"pid\":" + QByteArray::number(pid) + ",\"endpoint\":\"/gone.sock\"}");
    EXPECT_TRUE(FindFirstInstanceMainform(u"TfrmMainQuarnel"_s).isEmpty());
    TLumInstanceGuard guard(u"TfrmMainQuarnel"_s);
    EXPECT_TRUE(guard.TryBecomeFirst());
    // Replaces the leftover entry, so the lookup gives the new endpoint and not "/gone.sock".
    guard.Publish(u"/new.sock"_s);
    EXPECT_EQ(FindFirstInstanceMainform(u"TfrmMainQuarnel"_s), u"/new.sock"_s);
}

// The messenger looks again on the event loop until the first instance shows up, then sends.
TEST(LumCopyData, MessengerRetriesWithoutBlocking)
{
    LumTest::TScopedUserHome home;
    TLumInstanceGuard guard(u"TfrmMainTest"_s);
    ASSERT_TRUE(guard.TryBecomeFirst());
    TLumCopyDataServer server;
    ASSERT_TRUE(server.Listen(u"test"_s));
    QList<quint32> received;
    server.SetHandler([&](const TLumCopyDataMessage &m) { received.append(m.Msg); });

    {
        // Never published: gives up after the lookups.
        TLumFirstInstanceMessenger messenger(u"TfrmMainTest"_s, {{kWmShowYourself, 0, 0, {}}});
        // At most three lookups, matching the count checked below.
        messenger.SetLookups(3, 1);
        QEventLoop loop;
        // Starts as true, so that the false expected below can come only from the callback.
        bool delivered = true;
        messenger.SetDone([&](bool d) {
            delivered = d;
            loop.quit();
        });
        messenger.Start();
        EXPECT_FALSE(messenger.Finished()); // the waits run on the loop
        loop.exec();
        EXPECT_FALSE(delivered);
        EXPECT_EQ(messenger.LookupsMade(), 3);
        EXPECT_TRUE(received.isEmpty());
    }
    {
        TLumFirstInstanceMessenger messenger(u"TfrmMainTest"_s, {{kWmShowYourself, 0, 0, {}}});
        messenger.SetLookups(11, 1);
        QEventLoop loop;
        messenger.SetDone([&](bool) { loop.quit(); });
        messenger.Start();
        // Published while the messenger waits.
        QTimer::singleShot(0, [&] { guard.Publish(server.Endpoint()); });
        // If the messenger were already finished, its quit would have come before exec() and the
        // loop would never end.
        if (!messenger.Finished())
            loop.exec();
        EXPECT_TRUE(messenger.Delivered());
        // A lookup made before the publishing finds nothing, so at least one more is needed. The
        // exact number depends on timing.
        EXPECT_GE(messenger.LookupsMade(), 2);
        EXPECT_EQ(received, QList<quint32>{kWmShowYourself});
    }
}
