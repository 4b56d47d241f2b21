#pragma once

// Writing one MIME part: the transfer encodings (RFC 2045), the part's header lines and the block
// of header lines, empty line and encoded body that the message encoder and the MIME builder put
// between their boundary lines. Lines carry no line break; whoever writes them ends each with
// CR LF.
//
// Every value that comes from a message (file names, content ids, descriptions) is made safe for
// a header first: CR and LF never start a line of their own, and long lines are folded.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace Lum {

enum class TMimeTransferEncoding
{
    QuotedPrintable,
    Base64,
    // Written as they are, for an embedded message (RFC 2046 allows nothing else for
    // message/rfc822). "8bit" is announced when a line holds a character above 126.
    Identity,
};

// Quoted-printable after RFC 2045 6.7: CR LF in `data` is a line break, written as CR LF; every
// other byte outside "!" to "~" (and "=") is written "=XX", except blanks and tabs that are not
// at the end of a line. Lines are at most 76 characters; longer ones are broken with a soft break
// ("=" CR LF), never inside an "=XX" group.
QByteArray EncodeQuotedPrintable(const QByteArray &data);

// Base64 in lines of 76 characters, each ended by CR LF; nothing for empty data.
QByteArray EncodeBase64Lines(const QByteArray &data);

// One part as the writer sees it. Empty texts are left out of the header.
struct TLumMimePartSpec
{
    // "text/plain", "application/pdf"...; "application/octet-stream" when empty.
    QString ContentType;
    // The charset parameter of the Content-Type line.
    QString Charset;
    // Given as the Content-Type's name parameter and the Content-Disposition's filename.
    QString FileName;
    // "inline" or "attachment"; no Content-Disposition line when empty.
    QString Disposition;
    // Without angle brackets; the writer puts them around it.
    QString ContentID;
    QString Description;
    // The boundary parameter of a multipart's Content-Type.
    QString Boundary;
    TMimeTransferEncoding Encoding = TMimeTransferEncoding::Base64;
};

// The header lines of the part, in this order: Content-Type, Content-Transfer-Encoding,
// Content-Disposition, Content-ID, Content-Description. Parameter values are in double quotes
// with "\" before "\" and '"'. A file name with a character outside " " to "~" is written as an
// RFC 2231 filename*= (in sections when long) and as an RFC 2047 "Q" word in name=, which older
// readers understand. `hasHighCharacters` only matters for the identity encoding.
QStringList MimePartHeaderLines(const TLumMimePartSpec &part, bool hasHighCharacters = false);

// The encoded body of `content` as lines.
QStringList EncodeMimeBody(const QByteArray &content, TMimeTransferEncoding encoding);

// The part's header lines, an empty line and the encoded `content`.
QStringList EncodeMimePartBlock(const TLumMimePartSpec &part, const QByteArray &content);

// The block of a part whose body lines are already in their final form (an embedded message, or
// text the caller encoded itself). The identity encoding announces "8bit" when a line needs it.
QStringList MimePartBlockFromLines(const TLumMimePartSpec &part, const QStringList &bodyLines);

// `boundary` when no line of `blocks` begins with "--" and it; otherwise `boundary` with the
// first suffix "=_1", "=_2"... for which none does. The test is on prefixes because some readers
// take any line that begins with the delimiter for one.
QString MimeBoundaryNotIn(const QString &boundary, const QList<QStringList> &blocks);

// The Content-Type line of a multipart ("Content-Type: multipart/<subtype>; boundary=\"...\"").
QString MultipartContentTypeLine(const QString &subtype, const QString &boundary);

// True when a line holds a character beyond 7-bit ASCII: such a body goes as 8bit.
bool HasHighCharacters(const QStringList &lines);

} // namespace Lum
