#pragma once

// The frames of the messages between the suite's programs: the copy-data message (a code, a
// number and a UTF-16 text) and posted messages (a message number alone). Each connection of
// LumCopyData.h carries one frame:
//
//   "LCD1", u32 message, u32 code (dwData), u32 wparam, u32 byte count, data
//
// in little-endian order. For the copy-data messages the data is the text in UTF-16LE with its
// terminating zero, so the byte count is 2 x length + 2; posted messages carry no data.

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>

namespace LumPlatform {

inline constexpr quint32 kWmCopyData = 0x004A;
inline constexpr quint32 kWmUser = 0x0400;
// Asks the first instance's main window to show and restore itself.
inline constexpr quint32 kWmShowYourself = kWmUser + 1;
// A later start's command line handed to the first instance. A copy-data message of its own
// number: the job-event notices the suite's programs exchange also use codes 0 and 1, and must
// never be taken for file names.
inline constexpr quint32 kWmCommandLine = 0x8000 + 1;
// The largest data block taken.
inline constexpr quint32 kMaxCopyDataBytes = 1024 * 1024;
inline constexpr int kCopyDataHeaderSize = 20;

struct TLumCopyDataMessage
{
    quint32 Msg = kWmCopyData;
    // dwData of a copy-data message.
    quint32 Code = 0;
    quint32 WParam = 0;
    QString Text;

    bool operator==(const TLumCopyDataMessage &) const = default;
};

// Whether the message carries a data block (kWmCopyData, kWmCommandLine).
bool IsCopyDataMessage(quint32 msg);

// The text in UTF-16LE with its terminating zero (2 x length + 2 bytes).
QByteArray EncodeCopyDataBlock(const QString &text);
QByteArray EncodeFrame(const TLumCopyDataMessage &message);

enum class TLumFrameStatus
{
    fsComplete,
    fsIncomplete, // more bytes are needed
    fsRefused
};

// Reads the frame at the start of `buffer`. A copy-data block must be an even count of 2 bytes or
// more, at most kMaxCopyDataBytes, ending in a zero character (the text ends at its first zero);
// a posted message (numbers from kWmUser up) carries none. Anything else is refused, the header as
// soon as it is complete, so that no oversized block is ever waited for. `frameSize` is the
// frame's length when complete; `reason` says why a frame was refused.
TLumFrameStatus DecodeFrame(QByteArrayView buffer, TLumCopyDataMessage &message, qsizetype &frameSize,
                            QString *reason = nullptr);

// The messages that hand a command line to the first instance: one per argument, code 1 (the
// whole text is one parameter), as kWmCommandLine.
QList<TLumCopyDataMessage> CommandLineMessages(const QStringList &arguments);
// The parameters a command-line message carries: code 1, the whole text; any other code, one per
// line (empty lines skipped). Empty for every other message, so that the job-event notices of
// the suite's programs (kWmCopyData, codes 0 and 1) never count as parameters.
QStringList DecodeCommandLineMessage(const TLumCopyDataMessage &message);

} // namespace LumPlatform
