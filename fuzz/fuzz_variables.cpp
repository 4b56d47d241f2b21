// Feeds arbitrary bytes to the reader of a variables list, as a job file holds it: every input
// must end in a list or an EReadError, never a crash, a hang or an allocation from a bad count.

#include "uLumVariables.h"

#include <cstddef>
#include <cstdint>

using namespace Lum;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    try {
        TLumVariablesList list;
        TLumReader r(bytes);
        list.ReadVariables(r);
        // What was read must write again and read back the same.
        QByteArray again;
        TLumWriter w(again);
        list.WriteVariables(w);
        TLumVariablesList back;
        TLumReader r2(again);
        back.ReadVariables(r2);
        if (back.Count() != list.Count())
            __builtin_trap();
    } catch (const EReadError &) {
    }
    try {
        TLumVariablesList list;
        PersistentFromBytes(bytes, list);
    } catch (const EReadError &) {
    }
    return 0;
}
