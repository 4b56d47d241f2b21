// Feeds arbitrary bytes to the compressed-RTF reader and, as RTF, to the HTML and text
// extractors: each must end without a crash, a hang or a huge allocation, and a stream the reader
// accepts must come back at most its raw size.

#include "uLumErrors.h"
#include "uLumRwMapiSubs.h"

#include <cstddef>
#include <cstdint>

using namespace Lum;

namespace {

void Check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

void Extract(const QByteArray &rtf)
{
    (void)DecodeRtfHtml(rtf);
    (void)RtfToPlainText(rtf);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    try {
        const QByteArray rtf = GetRtfCompressedIStream(bytes);
        Check(size >= 16);
        const quint32 rawSize
            = quint32(data[4]) | quint32(data[5]) << 8 | quint32(data[6]) << 16 | quint32(data[7]) << 24;
        Check(rtf.isEmpty() || quint32(rtf.size()) == rawSize);
        Extract(rtf);
    } catch (const EReadError &) {}
    Extract(bytes);
    return 0;
}
