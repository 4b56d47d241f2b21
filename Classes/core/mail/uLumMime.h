#pragma once

// A general MIME builder: the caller puts a message's own header lines into Lines, adds parts to a
// tree (multiparts, texts, HTML, files, embedded messages) and calls EncodeMessage, after which
// Lines holds the whole message. Parts are written by the one-part writer of uLumMimeWriter.
//
// Texts are Unicode already, so they are written in UTF-8 once: a character-set name given with a
// text is kept on the part as its label and never converts the bytes again. Lines are 8-bit text:
// an embedded message's bytes travel as Windows-1252 characters (as the file routines read and
// write them), everything else the builder writes is ASCII.

#include "uLumMimeWriter.h"
#include "uLumPersistent.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

namespace Lum {

// One part of the tree; it owns its sub-parts.
class TLumMimePart
{
public:
    TLumMimePart() = default;
    TLumMimePart(const TLumMimePart &) = delete;
    TLumMimePart &operator=(const TLumMimePart &) = delete;
    ~TLumMimePart();

    QString Primary;
    QString Secondary;
    QString Description;
    QString Disposition;
    QString FileName;
    // Without angle brackets; written only when not empty.
    QString ContentID;
    QString Boundary;
    // The character set the caller named for a text (a label only, see above).
    QString CharsetCode;
    // The charset parameter written for a text part.
    QString TargetCharset;
    // Kept for callers that ask for raw text; the bytes are the same either way.
    bool ConvertCharset = true;
    TMimeTransferEncoding Encoding = TMimeTransferEncoding::Identity;
    // The content before transfer encoding.
    QByteArray DecodedLines;
    // The encoded body, one line each, without line breaks.
    QStringList Lines;
    // The part's header lines (folded lines follow their field).
    QStringList PartHeaders;

    // Empties every field and frees the sub-parts.
    void Clear();
    int GetSubPartCount() const { return static_cast<int>(m_subParts.size()); }
    // An index outside the list fails the assertion.
    TLumMimePart &GetSubPart(int index) const;
    // A new, empty sub-part owned by this part.
    TLumMimePart &AddSubPart();

    // Lines := DecodedLines in the transfer encoding.
    void EncodePart();
    // PartHeaders := the header lines of the fields.
    void EncodePartHeader();
    // Primary and Secondary from the extension of `fileName` ("application/octet-stream" for an
    // unknown one).
    void MimeTypeFromExt(const QString &fileName);

    // The part as text: its header lines, an empty line and its body; a multipart's sub-parts
    // each follow a boundary line, and the closing line ends it. A part without header lines
    // (the message inside an embedded-message part) is its body lines alone.
    QStringList ComposePart();
    // The body alone, as ComposePart writes it. A multipart whose boundary occurs at the start of
    // a line of its sub-parts takes a variant of it first (and re-encodes its header).
    QStringList ComposeBody();

private:
    bool IsMultipart() const;

    std::vector<std::unique_ptr<TLumMimePart>> m_subParts;
};

class TLumMime : public TLumPersistent
{
public:
    TLumMime();
    ~TLumMime() override;
    TLumMime(const TLumMime &) = delete;
    TLumMime &operator=(const TLumMime &) = delete;

    // "Lines".
    void DefineProperties(TLumPropertyList &props) override;

    // Before EncodeMessage: the message's own header lines; after it: the whole message.
    QStringList &Lines() { return m_lines; }
    const QStringList &Lines() const { return m_lines; }
    TLumMimePart &RootPart() { return m_root; }

    // Every AddPart routine fills the root part (cleared first) when `parent` is null, else a new
    // sub-part of `parent`, and returns the part it filled; the builder owns it.
    TLumMimePart &AddPart(TLumMimePart *parent);
    TLumMimePart &AddPartMultipart(const QString &subType, TLumMimePart *parent);
    // UTF-8 with a byte-order mark, each line ended by CR LF, quoted-printable, "text/plain".
    TLumMimePart &AddPartText(const QStringList &value, TLumMimePart *parent, const QString &charSet = {});
    // As AddPartText with the transfer encoding given; `raw` and `charSet` are labels only.
    TLumMimePart &AddPartTextEx(const QStringList &value, TLumMimePart *parent, const QString &charSet, bool raw,
                                TMimeTransferEncoding encoding);
    // Throws EFileError when the file cannot be read; the file is read as text (a byte-order mark
    // decides the encoding, else Windows-1252).
    TLumMimePart &AddPartTextFromFile(const QString &fileName, TLumMimePart *parent, const QString &charSet = {});
    TLumMimePart &AddPartHTML(const QStringList &value, TLumMimePart *parent, const QString &charSet = {});
    TLumMimePart &AddPartHTMLFromFile(const QString &fileName, TLumMimePart *parent, const QString &charSet = {});
    // `value` is the quoted-printable body as the caller wrote it; it is not changed.
    TLumMimePart &AddPartHTMLAlreadyEncoded(const QStringList &value, TLumMimePart *parent);
    // An attachment: base64, types from the name's extension, the content id only when not empty.
    TLumMimePart &AddPartBinary(const QByteArray &content, const QString &fileName, const QString &contentID,
                                TLumMimePart *parent);
    TLumMimePart &AddPartBinaryFromFile(const QString &fileName, TLumMimePart *parent);
    // A file the HTML shows inline, referred to by `contentID`.
    TLumMimePart &AddPartHTMLBinary(const QByteArray &content, const QString &fileName, const QString &contentID,
                                    TLumMimePart *parent);
    TLumMimePart &AddPartHTMLBinaryFromFile(const QString &fileName, const QString &contentID,
                                            TLumMimePart *parent);
    // A whole message ("message/rfc822"); its lines are carried unchanged, so it stays exactly as
    // given.
    TLumMimePart &AddPartMess(const QStringList &value, TLumMimePart *parent);
    TLumMimePart &AddPartMessFromFile(const QString &fileName, TLumMimePart *parent);

    // Empties Lines and clears the root part.
    void Clear();
    // Lines := the caller's header lines, the root part's first Content-Type, -Description,
    // -Disposition, -ID and -Transfer-Encoding fields (in that order, each when present), an empty
    // line and the root part's body.
    void EncodeMessage();

    // "QV_" + the millisecond tick (8 upper-case hexadecimal digits) + "_" + a random number below
    // 2147483647 (8 digits) + "_boundary". Waits, 1 ms at a time, until the tick has moved on, so
    // two calls never give the same tick.
    static QString GenerateBoundary();

private:
    TLumMimePart &NewPart(TLumMimePart *parent);
    TLumMimePart &AddTextPart(const QStringList &value, TLumMimePart *parent, const QString &secondary,
                              const QString &description, const QString &charSet, TMimeTransferEncoding encoding);
    TLumMimePart &AddFilePart(const QByteArray &content, const QString &fileName, TLumMimePart *parent);

    QStringList m_lines;
    TLumMimePart m_root;
};

// The text after the leading run of "=XX" groups (XX two upper-case hexadecimal digits), such as
// the quoted-printable form of a byte-order mark; the text unchanged when it starts otherwise.
// Every leading group goes, also one that stands for a real character.
QString RemoveStartingQuotedPrintableCharacters(const QString &value);

} // namespace Lum
