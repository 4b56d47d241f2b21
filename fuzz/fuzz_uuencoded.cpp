// Feeds arbitrary bytes to the uuencoded-block reader: every input must end without a crash, a
// name found must stay inside a folder, a text without a block must come back unchanged, and the
// input wrapped in a block of its own must decode to itself.

#include "uLumUUencoded.h"

#include <cstddef>
#include <cstdint>

using namespace Lum;

namespace {

QByteArray Encode(const QByteArray &data)
{
    auto enc = [](int v) { return char(v ? v + 0x20 : '`'); };
    QByteArray out = "begin 644 f\n";
    for (qsizetype at = 0; at < data.size(); at += 45) {
        const QByteArray chunk = data.mid(at, 45);
        out += enc(int(chunk.size()));
        for (qsizetype i = 0; i < chunk.size(); i += 3) {
            const uchar a = uchar(chunk.at(i));
            const uchar b = i + 1 < chunk.size() ? uchar(chunk.at(i + 1)) : 0;
            const uchar c = i + 2 < chunk.size() ? uchar(chunk.at(i + 2)) : 0;
            out += enc(a >> 2);
            out += enc(((a & 3) << 4) | (b >> 4));
            out += enc(((b & 15) << 2) | (c >> 6));
            out += enc(c & 63);
        }
        out += '\n';
    }
    return out + "`\nend\n";
}

void Check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));

    QByteArray dest;
    const bool saved = CheckSaveUUEncodedAttachmentToStream(bytes, dest);
    Check(saved == !dest.isEmpty());
    const QString name = GetUUEncodedAttachmentName(bytes);
    if (name.isEmpty())
        Check(dest == bytes);
    Check(!name.contains(u'/') && name != u".." && name != u".");
    (void)GetCheckUUEncodedAttachmentText(bytes);

    QByteArray round;
    CheckSaveUUEncodedAttachmentToStream(Encode(bytes), round);
    Check(round == bytes || (bytes.isEmpty() && round.isEmpty()));
    return 0;
}
