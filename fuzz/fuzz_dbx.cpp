// Feeds arbitrary bytes to the dbx reader as a folder file and as a folder list: every input must
// end without a crash or a hang, no message may be longer than the file that holds it, and
// reading record by record must give what reading all records gives.

#include "uLumDbx.h"

#include <QDir>
#include <QFile>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <unistd.h>

using namespace Lum;
using namespace Qt::StringLiterals;

namespace {

QString ScratchFolder()
{
    // Never freed, so that the clean-up at exit still finds it.
    static const QString *folder = [] {
        const QString base = QDir(u"/dev/shm"_s).exists() ? u"/dev/shm"_s : QDir::tempPath();
        QByteArray pattern = base.toLocal8Bit() + "/fuzz_dbx.XXXXXX";
        auto *made = new QString(QString::fromLocal8Bit(mkdtemp(pattern.data())));
        std::atexit([] { QDir(*folder).removeRecursively(); });
        return made;
    }();
    return *folder;
}

void Write(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString folder = ScratchFolder();
    const QString path = folder + u"/Inbox.dbx"_s;
    Write(path, input);
    TLumDbx dbx;
    QString name = path;
    TLumDbxItems items;
    bool isFolderFile = false;
    dbx.ReadFile(name, items, isFolderFile, false, false);
    if (isFolderFile || name != path || !items.Folders.empty())
        std::abort();
    // The sources' road, record by record, must find the same records and texts.
    TLumDbx lean;
    QString leanName = path;
    std::vector<qint64> offsets;
    bool leanFolderFile = false;
    lean.ReadRecordOffsets(leanName, offsets, leanFolderFile, false, false);
    if (leanFolderFile || offsets.size() != items.Messages.size() || !(lean.FDbxErrors == dbx.FDbxErrors))
        std::abort();
    for (size_t i = 0; i < offsets.size(); ++i) {
        const Toe5_MessageInfo &m = items.Messages[i];
        Toe5_MessageInfo info;
        if (!lean.ReadMessageInfo(leanName, offsets[i], info) || info.Offset != m.Offset
            || info.DataOffset != m.DataOffset || info.Subject != m.Subject || info.Flags != m.Flags)
            std::abort();
        QByteArray text;
        const bool read = dbx.ReadMessage(name, m.DataOffset, text);
        if (text.size() > input.size())
            std::abort();
        QByteArray leanText;
        if (lean.ReadMessage(leanName, info.DataOffset, leanText) != read || leanText != text)
            std::abort();
    }

    Write(folder + u"/folders.dbx"_s, input);
    std::vector<Toe5_FolderInfo> folders;
    dbx.GetFolders(folder, folders);
    if (folders.size() > size / 12 + 1)
        std::abort();
    return 0;
}
