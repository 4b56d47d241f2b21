// Feeds arbitrary bytes to the IncrediMail container and message-file readers: the first bytes
// give a list of offsets (any values, in any order, repeated or past the end), the rest is the
// container. Every message is read at its offset, made whole with its attachments put back, and
// the container is read as a message file too: every input must end without a crash or a hang,
// and no message may run into the one after it.

#include "uLumIncrediMail.h"
#include "uLumMbox.h"

#include <QDir>
#include <QFile>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

using namespace Lum;
using namespace Lum::IncrediMail;
using namespace Qt::StringLiterals;

namespace {

QString ScratchFolder()
{
    // In memory when the machine has it. Never freed, so that the clean-up at exit still finds it.
    static const QString *folder = [] {
        const QString base = QDir(u"/dev/shm"_s).exists() ? u"/dev/shm"_s : QDir::tempPath();
        QByteArray pattern = base.toLocal8Bit() + "/fuzz_incredimail.XXXXXX";
        auto *made = new QString(QString::fromLocal8Bit(mkdtemp(pattern.data())));
        QDir(*made).mkpath(u"Attachments"_s);
        QFile file(*made + u"/Attachments/a.bin"_s);
        file.open(QIODevice::WriteOnly);
        file.write(QByteArray(100, 'a'));
        std::atexit([] { QDir(*folder).removeRecursively(); });
        return made;
    }();
    return *folder;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    // First byte: how many offsets follow, each two bytes (with a sign, so some are negative).
    const size_t count = data[0] % 8;
    if (size < 1 + 2 * count)
        return 0;
    QList<qint64> listed;
    for (size_t i = 0; i < count; ++i) {
        int16_t value;
        std::memcpy(&value, data + 1 + 2 * i, 2);
        listed << value;
    }
    const QByteArray container(reinterpret_cast<const char *>(data + 1 + 2 * count),
                               qsizetype(size - 1 - 2 * count));

    const QString folder = ScratchFolder();
    const QString path = folder + u"/Inbox.imm"_s;
    {
        QFile file(path);
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(container);
    }
    const TContainerOffsets offsets = SortContainerOffsets(listed, container.size());
    TLumMbox mbox(TMboxFamily::mbfNone);
    QString error;
    if (!mbox.LoadFromFile(path, TMboxMode::mbmRead, error))
        std::abort();
    mbox.Offsets = offsets.Messages;
    const QString attachments = PathInsideStore(folder + u'/', u"attachments"_s);
    for (int i = 0; i < mbox.GetCount(); ++i) {
        const QByteArray &bytes = mbox.MessageBytes(i);
        const qint64 end = i + 1 < mbox.GetCount() ? mbox.Offsets[i + 1] : container.size();
        if (bytes.size() > end - mbox.Offsets[i])
            std::abort();
        mbox.GetHeader(i);
        mbox.GetBody(i);
        ContainerMessageText(mbox.MessageBytes(i), attachments);
    }

    QByteArray header, body;
    if (!LoadImMessageFileParts(path, header, body, false))
        std::abort();
    IMBodyToFullBody(body, attachments);
    IMBoundaryToString(container);
    return 0;
}
