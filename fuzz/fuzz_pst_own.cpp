// Feeds arbitrary bytes as a PST file to the reader over our own node and table layers alone (no
// libpff behind it): opening it and reading every folder, row, message, recipient, attachment and
// embedded message must end in data or EMapiError, never a crash or a hang.

#include "LumMapi.h"
#include "LumMapiPst_p.h"
#include "LumMapiStore.h"

#include <cstddef>
#include <cstdint>
#include <sys/mman.h>
#include <unistd.h>

using namespace Lum;

namespace {

void ReadAll(TLumMapiFolder &folder, int depth)
{
    if (depth > 64)
        return;
    folder.HierarchyTable();
    TLumMapiTable contents = folder.ContentsTable();
    for (contents.First(); !contents.Eof(); contents.Next()) {
        try {
            const auto message = folder.OpenMessage(contents.Row().Bytes(Mapi::PR_ENTRYID));
            for (const TLumMapiAttachmentData &a : message->Data().Attachments)
                (void)a.Props.Bytes(Mapi::PR_ATTACH_DATA_BIN).size();
        } catch (const EMapiError &) {}
    }
    for (auto &sub : folder.OpenSubFolders()) {
        try {
            ReadAll(*sub, depth + 1);
        } catch (const EMapiError &) {}
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // A file in memory, opened by name as a user's file would be.
    static const int fd = memfd_create("fuzz_pst_own", 0);
    if (fd < 0 || ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != ssize_t(size))
        return 0;
    static const QString path = QStringLiteral("/proc/self/fd/%1").arg(fd);
    try {
        std::shared_ptr<TLumMapiStore> store = PstReading::OpenThroughOwnLayers(path);
        ReadAll(*store->RootFolder(), 0);
    } catch (const EMapiError &) {}
    return 0;
}
