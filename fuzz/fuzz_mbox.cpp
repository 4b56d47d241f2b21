// Feeds arbitrary bytes to the line reader (with small buffers, so that breaks fall across
// refills) and to the mailbox indexer and reader: every input must end without a crash, the
// lines joined with their breaks must give the input back, and a message written with quoting
// and read back must be the message itself.

#include "uLumAnsi.h"
#include "uLumMbox.h"
#include "uStreamLineReader.h"

#include <QBuffer>
#include <QDir>
#include <QFile>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <unistd.h>

using namespace Lum;
using namespace Qt::StringLiterals;

namespace {

QString ScratchFile(const char *name)
{
    // In memory when the machine has it: each run writes and syncs two small files.
    // Never freed, so that the clean-up at exit still finds it.
    static const QString *folder = [] {
        const QString base = QDir(u"/dev/shm"_s).exists() ? u"/dev/shm"_s : QDir::tempPath();
        QByteArray pattern = base.toLocal8Bit() + "/fuzz_mbox.XXXXXX";
        auto *made = new QString(QString::fromLocal8Bit(mkdtemp(pattern.data())));
        std::atexit([] { QDir(*folder).removeRecursively(); });
        return made;
    }();
    return *folder + u'/' + QLatin1StringView(name);
}

void CheckReader(const QByteArray &input, qint64 bufferSize)
{
    QByteArray data = input;
    QBuffer stream(&data);
    stream.open(QIODevice::ReadOnly);
    TStreamLineReader reader(stream, bufferSize);
    QByteArray line;
    qint64 consumed = 0;
    while (reader.ReadLine(line)) {
        // The line and its break are exactly the bytes between two positions.
        if (input.mid(consumed, line.size()) != line)
            std::abort();
        consumed = reader.Position();
        if (consumed > input.size())
            std::abort();
    }
    if (consumed != input.size() || !reader.EoF())
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const qint64 bufferSize = 1 + data[0] % 16;
    const QByteArray input(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    CheckReader(input, bufferSize);

    const QString path = ScratchFile("in.mbox");
    {
        QFile file(path);
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(input);
    }
    for (const TMboxFamily family : {TMboxFamily::mbfMboxrd, TMboxFamily::mbfEudora}) {
        TLumMbox mbox(family);
        QString error;
        if (!mbox.LoadFromFile(path, TMboxMode::mbmRead, error))
            std::abort();
        for (int i = 0; i < mbox.GetCount(); ++i) {
            mbox.MessageBytes(i);
            mbox.GetHeader(i);
            mbox.GetBody(i);
        }
    }

    // The input as the lines of one message: written and read back, it is those lines again.
    const QString out = ScratchFile("out.mbox");
    QFile::remove(out);
    QStringList lines{QStringLiteral("From - Mon Jan 01 10:00:00 2024"), QStringLiteral("Subject: x"),
                      QString()};
    for (const QByteArray &l : input.split('\n'))
        lines << FromAnsi(QByteArray(l).replace('\r', ' '));
    {
        TLumMbox writer(TMboxFamily::mbfMboxrd);
        QString error;
        if (!writer.LoadFromFile(out, TMboxMode::mbmWrite, error) || !writer.AddStrings(lines)
            || !writer.Save())
            std::abort();
    }
    TLumMbox back(TMboxFamily::mbfMboxrd);
    QString error;
    if (!back.LoadFromFile(out, TMboxMode::mbmRead, error) || back.GetCount() != 1)
        std::abort();
    if (back.GetBody(0) != lines.mid(3))
        std::abort();
    return 0;
}
