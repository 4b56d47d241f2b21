#pragma once

// Files put into the text of a message as uuencoded blocks: recognising a block, the file name it
// announces, and its content.
//
// A block is recognised only in its strict form, so that ordinary text is never taken for one:
//   - a begin line: "begin", one or more blanks, a mode of three or four octal digits, one or more
//     blanks and a non-empty name (the keyword in any case, blanks around the line allowed);
//   - data lines: a length character N from "!" to "_" followed by the characters of N bytes, all
//     from the uuencode alphabet (" " to "`"), at most as many as N bytes take in padded groups plus
//     one check character. Fewer are allowed: trailing blanks stripped in transit read as 0;
//   - a line of length 0 ("`", blanks or nothing) after the last data line, followed only by more
//     such lines, then an end line that is "end" alone (any case, blanks around it allowed). Real
//     mail often lacks the line of length 0: the end line may follow the last data line.
// A block that needs either allowance (lines shorter than their count, no line of length 0) must
// look cut by an encoder: every data line but the last of one byte count, the last of no more.
// Anything else between a begin line and its end line means it is not a block; the search goes
// on after it. Decoded text is Windows-1252.

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace Lum {

// True for a begin line (above). `fileName` is set whenever the line, trimmed, starts with
// "BEGIN" in any case, also when the result is false: the rest of the line from its first blank
// after "BEGIN" and the mode, trimmed, upper-cased (ASCII letters) and made safe as the name of a
// file inside a folder (characters not allowed in a file name become "_", and "." or ".." become
// "_" or "__"). Empty when the rest holds no blank.
bool IsUUEncodedBeginLine(const QString &line, QString &fileName);

// Looks for the first block in `lines`. A later begin line before the end line starts the block
// again there; an end line before any begin line is ignored. True with the indexes of the begin
// and end lines, and the block's name in `fileName`, when a block was found. Otherwise false with
// both indexes -1, and `fileName` holds what the last line starting with "BEGIN" announced
// (unchanged when there was none).
bool IsUUEncodedAttachment(const QStringList &lines, qsizetype &beginIndex, qsizetype &endIndex,
                           QString &fileName);

// The name the first block of a text part announces, or empty when the part holds no block.
// `decodedPart` is the part's content after its transfer encoding was undone; it is read as text
// in the encoding its byte-order mark names (UTF-8, UTF-16 LE or BE), else in Windows-1252.
QString GetUUEncodedAttachmentName(const QByteArray &decodedPart);

// For a text part (read as above) holding a block: the block's content read as Windows-1252
// text. For any other part: its whole text, with blanks and control characters trimmed at both
// ends.
QString GetCheckUUEncodedAttachmentText(const QByteArray &decodedPart);

// `dest` becomes the content of the first block of `source` (read as above), byte for byte, or a
// copy of `source` when it holds no block. True when `dest` is not empty.
bool CheckSaveUUEncodedAttachmentToStream(const QByteArray &source, QByteArray &dest);

} // namespace Lum
