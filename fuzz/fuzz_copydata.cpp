// Feeds arbitrary bytes to the frame decoder of the messages between the suite's programs, as a
// receiving socket gathers them, and checks what a decoded frame must satisfy: its size within
// the bytes read, its text within the block limit, a prefix that only waits for more, and the
// same message again when it is encoded and decoded anew. A command line's parameters are
// taken from every decoded message.

#include "LumCopyDataFrame.h"

#include <QRegularExpression>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace LumPlatform;
using namespace Qt::StringLiterals;

namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

TLumFrameStatus Decode(QByteArrayView bytes, TLumCopyDataMessage &message, qsizetype &size)
{
    QString reason;
    const TLumFrameStatus status = DecodeFrame(bytes, message, size, &reason);
    // A refusal always says why; other results leave no size behind unless complete.
    Check(status != TLumFrameStatus::fsRefused || !reason.isEmpty());
    Check(status == TLumFrameStatus::fsComplete || size == 0);
    return status;
}

void CheckParameters(const TLumCopyDataMessage &message)
{
    const QStringList parameters = DecodeCommandLineMessage(message);
    if (message.Msg != kWmCommandLine) {
        Check(parameters.isEmpty());
        return;
    }
    if (message.Code == 1) {
        Check(parameters == (message.Text.isEmpty() ? QStringList() : QStringList{message.Text}));
        // What a later start sends for that argument comes out as that argument.
        const QList<TLumCopyDataMessage> sent = CommandLineMessages(parameters);
        Check(sent.size() == parameters.size());
        for (const TLumCopyDataMessage &m : sent)
            Check(DecodeCommandLineMessage(m) == parameters);
        return;
    }
    static const QRegularExpression lineBreak(u"[\r\n]"_s);
    for (const QString &parameter : parameters)
        Check(!parameter.isEmpty() && !parameter.contains(lineBreak));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    TLumCopyDataMessage message;
    qsizetype frameSize = -1;
    const TLumFrameStatus status = Decode(bytes, message, frameSize);
    if (status != TLumFrameStatus::fsComplete) {
        // Bytes that hold no complete frame have no shorter read that does.
        if (!bytes.isEmpty()) {
            TLumCopyDataMessage shorter;
            qsizetype shorterSize = -1;
            const TLumFrameStatus cut = Decode(bytes.first(bytes.size() / 2), shorter, shorterSize);
            Check(cut != TLumFrameStatus::fsComplete);
        }
        return 0;
    }
    Check(frameSize >= kCopyDataHeaderSize && frameSize <= bytes.size());
    Check(message.Text.size() <= qsizetype(kMaxCopyDataBytes / 2));
    Check(!message.Text.contains(QChar(0)));
    Check(IsCopyDataMessage(message.Msg) || message.Text.isEmpty());

    // Every shorter read of the frame waits for more; later bytes change nothing.
    for (const qsizetype cut :
         {qsizetype(0), qsizetype(kCopyDataHeaderSize - 1), frameSize / 2, frameSize - 1}) {
        TLumCopyDataMessage part;
        qsizetype partSize = -1;
        Check(Decode(bytes.first(std::max<qsizetype>(0, cut)), part, partSize)
              == TLumFrameStatus::fsIncomplete);
    }
    TLumCopyDataMessage alone;
    qsizetype aloneSize = -1;
    Check(Decode(bytes.first(frameSize), alone, aloneSize) == TLumFrameStatus::fsComplete);
    Check(alone == message && aloneSize == frameSize);

    // Encoded anew, the message reads back the same, in no more bytes than it came in.
    const QByteArray again = EncodeFrame(message);
    Check(again.size() <= frameSize);
    TLumCopyDataMessage reread;
    qsizetype rereadSize = -1;
    Check(Decode(again, reread, rereadSize) == TLumFrameStatus::fsComplete);
    Check(reread == message && rereadSize == again.size());
    if (IsCopyDataMessage(message.Msg))
        Check(again.sliced(kCopyDataHeaderSize) == EncodeCopyDataBlock(message.Text));

    CheckParameters(message);
    return 0;
}
