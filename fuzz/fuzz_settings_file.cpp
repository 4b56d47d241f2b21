// Feeds arbitrary bytes to the readers of the settings files, the suite settings and the
// program's own, both as the property stream and as the file's base64 text. A damaged list must
// change nothing; what was read must save, and the saved file read back must save the same.

#include "uLumActionBase.h"
#include "uLumAppData.h"
#include "uLumNotify.h"

#include <QDir>
#include <QFile>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <unistd.h>

using namespace Lum;
using namespace Qt::StringLiterals;

namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

QString g_root;
QString g_programFolder;

template<class TMake> void Exercise(QByteArrayView stream, TMake make)
{
    static const QByteArray defaults = make()->SaveToStream();
    auto data = make();
    try {
        data->LoadFromStream(stream);
    } catch (const EReadError &) {
        // A damaged list changes nothing.
        Check(data->SaveToStream() == defaults);
        return;
    }
    // What was read saves, and the file saved reads back to the same.
    const QByteArray saved = data->SaveToStream();
    auto again = make();
    again->LoadFromStream(DecodeActionText(EncodeActionText(saved)));
    Check(again->SaveToStream() == saved);
}

void ExerciseBoth(QByteArrayView stream)
{
    Exercise(stream, [] { return std::make_unique<TAppDataCommon>(); });
    Exercise(stream, [] { return std::make_unique<TAppDataQuarnel>(g_programFolder); });
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // The key of saved secrets is made in a folder of the run's own. The program's destructor
    // saves both files: a plain file stands where their folders would be, so that the save fails
    // at once (the saved form is checked in memory) and no run writes to the disk.
    g_root = QDir::tempPath() + u"/lum-fuzz-settings-"_s + QString::number(::getpid());
    const QString suite = g_root + u"/Lumora Desktop"_s;
    QDir().mkpath(suite);
    QFile blocker(suite + u"/Common"_s);
    blocker.open(QIODevice::WriteOnly);
    g_programFolder = suite + u"/Common/Quarnel"_s;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(g_root));
    std::atexit([] { QDir(g_root).removeRecursively(); });
    SetUserMessageHandler([](const QString &) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    ExerciseBoth(bytes);
    // As a file: base64 lines, whatever else they hold skipped.
    const QByteArray text = DecodeActionText(bytes);
    if (!text.isEmpty())
        ExerciseBoth(text);
    return 0;
}
