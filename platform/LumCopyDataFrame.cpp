/*
 * Turns messages into byte frames and back, and maps command line arguments to messages. A frame
 * is the four magic bytes, then four little-endian 32-bit numbers (message, code, parameter, byte
 * count), then the data block. DecodeFrame can be called again on a growing buffer until it
 * reports the frame complete or refused.
 */
#include "LumCopyDataFrame.h"

#include <QRegularExpression>
#include <QtEndian>

#include <algorithm>
#include <cstring>

using namespace Qt::StringLiterals;

namespace LumPlatform {

namespace {

constexpr char kMagic[4] = {'L', 'C', 'D', '1'};

void PutU32(QByteArray &out, quint32 value)
{
    char bytes[4];
    qToLittleEndian(value, bytes);
    out.append(bytes, 4);
}

quint32 GetU32(QByteArrayView buffer, qsizetype at)
{
    return qFromLittleEndian<quint32>(buffer.data() + at);
}

} // namespace

bool IsCopyDataMessage(quint32 msg)
{
    return msg == kWmCopyData || msg == kWmCommandLine;
}

// Writes each UTF-16 unit low byte first, then a zero unit: "Hi" becomes 48 00 69 00 00 00, six
// bytes.
QByteArray EncodeCopyDataBlock(const QString &text)
{
    QByteArray block;
    block.reserve(text.size() * 2 + 2);
    for (const QChar c : text) {
        block.append(char(c.unicode() & 0xFF));
        block.append(char(c.unicode() >> 8));
    }
    block.append('\0');
    block.append('\0');
    return block;
}

QByteArray EncodeFrame(const TLumCopyDataMessage &message)
{
    // Text travels only with the two text messages; for others it is dropped and the count is 0.
    const QByteArray block
        = IsCopyDataMessage(message.Msg) ? EncodeCopyDataBlock(message.Text) : QByteArray();
    QByteArray frame(kMagic, 4);
    PutU32(frame, message.Msg);
    PutU32(frame, message.Code);
    PutU32(frame, message.WParam);
    PutU32(frame, quint32(block.size()));
    frame.append(block);
    return frame;
}

TLumFrameStatus DecodeFrame(QByteArrayView buffer, TLumCopyDataMessage &message, qsizetype &frameSize,
                            QString *reason)
{
    const auto refuse = [reason](const QString &why) {
        if (reason)
            *reason = why;
        return TLumFrameStatus::fsRefused;
    };
    // Size and message are filled in only for a complete frame; bytes after it are left for the
    // caller to judge.
    frameSize = 0;
    // Comparing what has arrived so far refuses a foreign stream at its first wrong byte, without
    // waiting for a whole header.
    const qsizetype magicSeen = std::min<qsizetype>(buffer.size(), 4);
    if (magicSeen > 0 && std::memcmp(buffer.data(), kMagic, size_t(magicSeen)) != 0)
        return refuse(u"not a message frame"_s);
    if (buffer.size() < kCopyDataHeaderSize)
        return TLumFrameStatus::fsIncomplete;
    const quint32 msg = GetU32(buffer, 4);
    const quint32 count = GetU32(buffer, 16);
    if (IsCopyDataMessage(msg)) {
        // The count is checked before the block is awaited, so an oversized claim is refused from
        // the header alone.
        if (count > kMaxCopyDataBytes)
            return refuse(u"data block of %1 bytes is too large"_s.arg(count));
        // Even an empty text has its two zero bytes, and UTF-16 units make the count even.
        if (count < 2 || count % 2 != 0)
            return refuse(u"data block of %1 bytes is not UTF-16 text with its zero"_s.arg(count));
    } else if (msg >= kWmUser && msg <= 0xBFFF) {
        if (count != 0)
            return refuse(u"posted message %1 carries data"_s.arg(msg));
    } else {
        return refuse(u"message %1 is not taken"_s.arg(msg));
    }
    if (buffer.size() < kCopyDataHeaderSize + qsizetype(count))
        return TLumFrameStatus::fsIncomplete;
    const QByteArrayView block = buffer.sliced(kCopyDataHeaderSize, count);
    QString text;
    if (count > 0) {
        if (block[count - 1] != '\0' || block[count - 2] != '\0')
            return refuse(u"text without its terminating zero"_s);
        // The terminator is not part of the text: a count of 6 gives 6 / 2 - 1 = 2 characters.
        const qsizetype chars = qsizetype(count / 2) - 1;
        text.resize(chars);
        for (qsizetype i = 0; i < chars; ++i)
            text[i] = QChar(char16_t(quint8(block[2 * i]) | (quint8(block[2 * i + 1]) << 8)));
        // As a zero-terminated text the string ends at its first zero.
        const qsizetype zero = text.indexOf(QChar(0));
        if (zero >= 0)
            text.truncate(zero);
    }
    message.Msg = msg;
    message.Code = GetU32(buffer, 8);
    message.WParam = GetU32(buffer, 12);
    message.Text = text;
    frameSize = kCopyDataHeaderSize + qsizetype(count);
    return TLumFrameStatus::fsComplete;
}

QList<TLumCopyDataMessage> CommandLineMessages(const QStringList &arguments)
{
    QList<TLumCopyDataMessage> messages;
    // Code 1 marks a single whole argument, which DecodeCommandLineMessage returns unsplit, so
    // line breaks inside it survive.
    for (const QString &argument : arguments)
        messages.append(TLumCopyDataMessage{kWmCommandLine, 1, 0, argument});
    return messages;
}

QStringList DecodeCommandLineMessage(const TLumCopyDataMessage &message)
{
    if (message.Msg != kWmCommandLine)
        return {};
    if (message.Code == 1)
        return message.Text.isEmpty() ? QStringList() : QStringList{message.Text};
    static const QRegularExpression lineBreak(u"\r\n|\n|\r"_s);
    QStringList parameters = message.Text.split(lineBreak);
    // Blank lines give no parameter: "a\r\n\r\nb" yields "a" and "b".
    parameters.removeAll(QString());
    return parameters;
}

} // namespace LumPlatform
