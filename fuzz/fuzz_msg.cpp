// Feeds arbitrary bytes to the MSG reader: every input must end in message data or EMapiError,
// never a crash; and what was read must write and read back again.

#include "LumMapi.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace Lum;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    TLumMapiMessageData message;
    try {
        message = ReadMsgBytes(bytes);
    } catch (const EMapiError &) {
        return 0;
    }
    try {
        const TLumMapiMessageData again = ReadMsgBytes(WriteMsgBytes(message));
        if (again.Recipients.size() != message.Recipients.size() || again.Attachments.size() != message.Attachments.size())
            std::abort();
    } catch (const EMapiError &) {
        // What we read we must be able to write and read.
        std::abort();
    }
    return 0;
}
