/*
 * Builds a message in two stages from a tree of parts. Adding a text, file or embedded message
 * encodes that part's body and header lines on the spot; EncodeMessage later walks the tree, joins
 * those lines and puts them below the header lines the caller supplied. A field changed after a
 * part was added therefore has no effect on the output until the part is encoded again. The
 * exception is a multipart's boundary, which composing may still replace, so bodies are composed
 * before the headers that announce them. Files and the finished message are held in memory as a
 * whole.
 */
#include "uLumMime.h"

#include "uLumErrors.h"
#include "uLumHeaderWords.h"
#include "uLumSubsFiles.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QRandomGenerator>
#include <QThread>

using namespace Qt::StringLiterals;

namespace Lum {

namespace {

// In quoted-printable these three bytes become "=EF=BB=BF", the run that
// RemoveStartingQuotedPrintableCharacters can take off again.
const QByteArray Utf8Bom("\xEF\xBB\xBF");

QByteArray ReadWholeFile(const QString &fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        throw EFileError(u"Cannot open the file \"%1\": %2"_s.arg(fileName, file.errorString()));
    QByteArray bytes = file.readAll();
    // On a read error readAll returns the bytes it got so far, so without this check a truncated
    // file would be attached as if it were complete.
    if (file.error() != QFileDevice::NoError)
        throw EFileError(u"Cannot read the file \"%1\": %2"_s.arg(fileName, file.errorString()));
    return bytes;
}

QStringList ReadTextLines(const QString &fileName)
{
    return SplitIntoLines(TextFromFileBytes(ReadWholeFile(fileName)));
}

// The lines are Unicode already: UTF-8 once, after the byte-order mark.
QByteArray Utf8Text(const QStringList &value)
{
    // The last line gets its CR LF too: the list {"a"} gives six bytes, EF BB BF 61 0D 0A, and an
    // empty list gives the mark alone.
    QByteArray bytes = Utf8Bom;
    for (const QString &line : value) {
        bytes += line.toUtf8();
        bytes += "\r\n";
    }
    return bytes;
}

// The header field that begins at `lines[index]`, with its continuation lines.
QStringList FieldAt(const QStringList &lines, qsizetype index)
{
    // The index must be valid. A line belongs to the field above it as long as it begins with a
    // space or a tab, which is how folded header lines are told from new fields.
    QStringList field{lines[index]};
    for (qsizetype i = index + 1; i < lines.size() && (lines[i].startsWith(u' ') || lines[i].startsWith(u'\t')); ++i)
        field.append(lines[i]);
    return field;
}

} // namespace

// ---- TLumMimePart

TLumMimePart::~TLumMimePart() = default;

void TLumMimePart::Clear()
{
    Primary.clear();
    Secondary.clear();
    Description.clear();
    Disposition.clear();
    FileName.clear();
    ContentID.clear();
    Boundary.clear();
    CharsetCode.clear();
    TargetCharset.clear();
    ConvertCharset = true;
    Encoding = TMimeTransferEncoding::Identity;
    DecodedLines.clear();
    Lines.clear();
    PartHeaders.clear();
    // Frees the whole subtree, so references to its parts that callers still hold become invalid.
    m_subParts.clear();
}

TLumMimePart &TLumMimePart::GetSubPart(int index) const
{
    LUM_ASSERT(index >= 0 && index < GetSubPartCount());
    return *m_subParts[static_cast<size_t>(index)];
}

TLumMimePart &TLumMimePart::AddSubPart()
{
    // The parts are held by pointer, so references handed out earlier stay valid when the vector
    // grows.
    m_subParts.push_back(std::make_unique<TLumMimePart>());
    return *m_subParts.back();
}

bool TLumMimePart::IsMultipart() const
{
    // The comparison ignores case because AddPartMultipart writes "Multipart" with a capital.
    return Primary.compare(u"multipart"_s, Qt::CaseInsensitive) == 0;
}

void TLumMimePart::EncodePart()
{
    // Overwrites Lines. A part whose Lines were set directly, as in AddPartHTMLAlreadyEncoded, has
    // no DecodedLines and would lose its body here.
    Lines = EncodeMimeBody(DecodedLines, Encoding);
}

void TLumMimePart::EncodePartHeader()
{
    if (IsMultipart()) {
        // For a multipart just the content type and the description are written; the other fields
        // are ignored.
        PartHeaders = QStringList{MultipartContentTypeLine(HeaderLineSafe(Secondary), HeaderLineSafe(Boundary))};
        if (!Description.isEmpty()) {
            TLumHeaderFolder folder(u"Content-Description"_s);
            folder.AddText(Description);
            PartHeaders += folder.Lines();
        }
        return;
    }
    TLumMimePartSpec spec;
    spec.ContentType = Primary + u'/' + Secondary;
    if (Primary.compare(u"text"_s, Qt::CaseInsensitive) == 0)
        spec.Charset = TargetCharset;
    spec.FileName = FileName;
    spec.Disposition = Disposition;
    spec.ContentID = ContentID;
    spec.Description = Description;
    spec.Encoding = Encoding;
    // An embedded-message part has no Lines of its own, its text being in its sub-part, so the
    // direct sub-parts are searched as well. Body lines must therefore be in place before the
    // header is encoded.
    bool high = HasHighCharacters(Lines);
    for (const auto &sub : m_subParts)
        high = high || HasHighCharacters(sub->Lines);
    PartHeaders = MimePartHeaderLines(spec, high);
}

void TLumMimePart::MimeTypeFromExt(const QString &fileName)
{
    static const QMimeDatabase db;
    // The match goes by the name alone, so content that exists just in memory gets a type as well.
    QString type = db.mimeTypeForFile(fileName, QMimeDatabase::MatchExtension).name();
    // The part is sent in base64, which RFC 2046 does not allow for composite types (".eml" is
    // message/rfc822): a reader would try to parse the encoded text as a message.
    if (type.startsWith(u"message/"_s) || type.startsWith(u"multipart/"_s) || !type.contains(u'/'))
        type = u"application/octet-stream"_s;
    // "image/jpeg" gives Primary "image" and Secondary "jpeg".
    Primary = type.section(u'/', 0, 0);
    Secondary = type.section(u'/', 1);
}

QStringList TLumMimePart::ComposeBody()
{
    if (IsMultipart()) {
        // The sub-parts are composed first, because the boundary has to be checked against their
        // finished text, nested boundaries included.
        QList<QStringList> blocks;
        for (const auto &sub : m_subParts)
            blocks.append(sub->ComposePart());
        const QString boundary = MimeBoundaryNotIn(Boundary, blocks);
        if (boundary != Boundary) {
            Boundary = boundary;
            // The header lines still announce the old boundary; without this a reader could not
            // find the parts.
            EncodePartHeader();
        }
        QStringList out;
        for (qsizetype i = 0; i < blocks.size(); ++i) {
            // The line break before a boundary line counts as part of the delimiter, so the empty
            // line keeps the break that ends the block's own last line. Two blocks A and B give:
            // --b, A, empty, --b, B, empty, --b--.
            if (i > 0)
                out.append(QString());
            out.append(u"--" + boundary);
            out += blocks[i];
        }
        out.append(QString());
        out.append(u"--" + boundary + u"--");
        return out;
    }
    // The embedded-message case: the first sub-part stands for the body, and the part's own Lines
    // are not written.
    if (!m_subParts.empty())
        return m_subParts.front()->ComposePart();
    return Lines;
}

QStringList TLumMimePart::ComposePart()
{
    // Must come before PartHeaders is read, since composing a multipart may re-encode them with a
    // new boundary.
    const QStringList body = ComposeBody();
    if (PartHeaders.isEmpty())
        return body;
    return PartHeaders + QStringList{QString()} + body;
}

// ---- TLumMime

TLumMime::TLumMime() = default;
TLumMime::~TLumMime() = default;

void TLumMime::DefineProperties(TLumPropertyList &props)
{
    // The part tree is not registered, just the line list.
    props.Strings(u"Lines"_s, m_lines);
}

TLumMimePart &TLumMime::NewPart(TLumMimePart *parent)
{
    // A second call without a parent discards the tree built so far. A message of several parts
    // thus starts with a multipart as root, which is then passed as parent.
    TLumMimePart &part = parent ? parent->AddSubPart() : m_root;
    part.Clear();
    return part;
}

TLumMimePart &TLumMime::AddPart(TLumMimePart *parent)
{
    // The part comes back empty and without header lines; the caller fills it and calls EncodePart
    // and EncodePartHeader.
    return NewPart(parent);
}

TLumMimePart &TLumMime::AddPartMultipart(const QString &subType, TLumMimePart *parent)
{
    TLumMimePart &part = NewPart(parent);
    part.Primary = u"Multipart"_s;
    part.Secondary = subType;
    part.Description = u"Multipart message"_s;
    part.Boundary = GenerateBoundary();
    part.EncodePartHeader();
    return part;
}

TLumMimePart &TLumMime::AddTextPart(const QStringList &value, TLumMimePart *parent, const QString &secondary,
                                    const QString &description, const QString &charSet,
                                    TMimeTransferEncoding encoding)
{
    TLumMimePart &part = NewPart(parent);
    part.DecodedLines = Utf8Text(value);
    part.Primary = u"text"_s;
    part.Secondary = secondary;
    part.Description = description;
    part.Disposition = u"inline"_s;
    part.CharsetCode = charSet.isEmpty() ? u"UTF-8"_s : charSet;
    part.TargetCharset = u"UTF-8"_s;
    part.Encoding = encoding;
    // The body goes first, as EncodePartHeader examines the encoded Lines for high characters.
    part.EncodePart();
    part.EncodePartHeader();
    return part;
}

TLumMimePart &TLumMime::AddPartText(const QStringList &value, TLumMimePart *parent, const QString &charSet)
{
    return AddTextPart(value, parent, u"plain"_s, u"Message text"_s, charSet,
                       TMimeTransferEncoding::QuotedPrintable);
}

TLumMimePart &TLumMime::AddPartTextEx(const QStringList &value, TLumMimePart *parent, const QString &charSet,
                                      bool raw, TMimeTransferEncoding encoding)
{
    TLumMimePart &part = AddTextPart(value, parent, u"plain"_s, u"Message text"_s, charSet, encoding);
    // Set again because AddTextPart turns an empty name into "UTF-8". Neither this field nor
    // ConvertCharset enters the header lines, so they need no new encoding.
    part.CharsetCode = charSet;
    part.ConvertCharset = !raw;
    return part;
}

TLumMimePart &TLumMime::AddPartTextFromFile(const QString &fileName, TLumMimePart *parent, const QString &charSet)
{
    // The file is read before any part is created, so a read error leaves the tree as it was. The
    // other FromFile routines work the same way.
    return AddPartText(ReadTextLines(fileName), parent, charSet);
}

TLumMimePart &TLumMime::AddPartHTML(const QStringList &value, TLumMimePart *parent, const QString &charSet)
{
    return AddTextPart(value, parent, u"html"_s, u"HTML text"_s, charSet, TMimeTransferEncoding::QuotedPrintable);
}

TLumMimePart &TLumMime::AddPartHTMLFromFile(const QString &fileName, TLumMimePart *parent, const QString &charSet)
{
    return AddPartHTML(ReadTextLines(fileName), parent, charSet);
}

TLumMimePart &TLumMime::AddPartHTMLAlreadyEncoded(const QStringList &value, TLumMimePart *parent)
{
    TLumMimePart &part = NewPart(parent);
    part.Primary = u"text"_s;
    part.Secondary = u"html"_s;
    part.Description = u"HTML text"_s;
    part.Disposition = u"inline"_s;
    part.CharsetCode = u"UTF-8"_s;
    part.TargetCharset = u"UTF-8"_s;
    part.Encoding = TMimeTransferEncoding::QuotedPrintable;
    part.Lines = value;
    part.EncodePartHeader();
    return part;
}

TLumMimePart &TLumMime::AddFilePart(const QByteArray &content, const QString &fileName, TLumMimePart *parent)
{
    TLumMimePart &part = NewPart(parent);
    part.DecodedLines = content;
    part.MimeTypeFromExt(fileName);
    part.FileName = fileName;
    part.Encoding = TMimeTransferEncoding::Base64;
    // Not encoded yet: description, disposition and content id go into the header, so the callers
    // set them first and then encode.
    return part;
}

TLumMimePart &TLumMime::AddPartBinary(const QByteArray &content, const QString &fileName, const QString &contentID,
                                      TLumMimePart *parent)
{
    TLumMimePart &part = AddFilePart(content, fileName, parent);
    part.Description = u"Attached file: " + fileName;
    part.Disposition = u"attachment"_s;
    part.ContentID = contentID;
    part.EncodePart();
    part.EncodePartHeader();
    return part;
}

TLumMimePart &TLumMime::AddPartBinaryFromFile(const QString &fileName, TLumMimePart *parent)
{
    // Just the name without its folder goes into the message, so local paths stay out of it.
    return AddPartBinary(ReadWholeFile(fileName), QFileInfo(fileName).fileName(), QString(), parent);
}

TLumMimePart &TLumMime::AddPartHTMLBinary(const QByteArray &content, const QString &fileName,
                                          const QString &contentID, TLumMimePart *parent)
{
    TLumMimePart &part = AddFilePart(content, fileName, parent);
    part.Description = u"Included file: " + fileName;
    part.Disposition = u"inline"_s;
    part.ContentID = contentID;
    part.EncodePart();
    part.EncodePartHeader();
    return part;
}

TLumMimePart &TLumMime::AddPartHTMLBinaryFromFile(const QString &fileName, const QString &contentID,
                                                  TLumMimePart *parent)
{
    return AddPartHTMLBinary(ReadWholeFile(fileName), QFileInfo(fileName).fileName(), contentID, parent);
}

TLumMimePart &TLumMime::AddPartMess(const QStringList &value, TLumMimePart *parent)
{
    TLumMimePart &part = NewPart(parent);
    // The message is carried as it came rather than parsed and written again, so it stays exact.
    part.AddSubPart().Lines = value;
    part.Primary = u"message"_s;
    part.Secondary = u"rfc822"_s;
    part.Description = u"E-mail Message"_s;
    // Not base64, for the reason given in MimeTypeFromExt.
    part.Encoding = TMimeTransferEncoding::Identity;
    part.EncodePartHeader();
    return part;
}

TLumMimePart &TLumMime::AddPartMessFromFile(const QString &fileName, TLumMimePart *parent)
{
    return AddPartMess(ReadTextLines(fileName), parent);
}

void TLumMime::Clear()
{
    m_lines.clear();
    m_root.Clear();
}

void TLumMime::EncodeMessage()
{
    // The body first: composing may give the root a new boundary and so a new Content-Type.
    const QStringList body = m_root.ComposeBody();
    // Lines is both input and output. A second call would take the finished message for header
    // lines and append the body again, so Lines must be set anew before it.
    QStringList message = m_lines;
    // Other fields of the root part are not copied; a MIME-Version line, for one, has to be among
    // the caller's own lines.
    static const QString Names[] = {u"CONTENT-TYPE"_s, u"CONTENT-DESCRIPTION"_s, u"CONTENT-DISPOSITION"_s,
                                    u"CONTENT-ID"_s, u"CONTENT-TRANSFER-ENCODING"_s};
    const QStringList &headers = m_root.PartHeaders;
    for (const QString &name : Names) {
        for (qsizetype i = 0; i < headers.size(); ++i) {
            if (headers[i].startsWith(name, Qt::CaseInsensitive)) {
                message += FieldAt(headers, i);
                break;
            }
        }
    }
    message.append(QString());
    message += body;
    m_lines = message;
}

QString TLumMime::GenerateBoundary()
{
    // The monotonic clock in milliseconds, as a tick counter that never goes back.
    const auto tick = [] {
        QElapsedTimer t;
        t.start();
        // The low 32 bits start over after about 49.7 days; the loop below tests for a different
        // value, not a greater one, so it ends then too.
        return static_cast<quint32>(t.msecsSinceReference());
    };
    const quint32 start = tick();
    quint32 now = start;
    while (now == start) {
        QThread::msleep(1);
        now = tick();
    }
    const quint32 random = QRandomGenerator::global()->bounded(2147483647u);
    const auto hex8 = [](quint32 v) { return QString::number(v, 16).toUpper().rightJustified(8, u'0'); };
    return u"QV_" + hex8(now) + u'_' + hex8(random) + u"_boundary";
}

QString RemoveStartingQuotedPrintableCharacters(const QString &value)
{
    const auto isHex = [](QChar c) { return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F'); };
    qsizetype at = 0;
    // A group must be complete to be skipped: "=EF=BB=BFHello" gives "Hello", while "=E" and the
    // lower-case "=ef" stay.
    while (at + 2 < value.size() && value[at] == u'=' && isHex(value[at + 1]) && isHex(value[at + 2]))
        at += 3;
    return value.mid(at);
}

} // namespace Lum
