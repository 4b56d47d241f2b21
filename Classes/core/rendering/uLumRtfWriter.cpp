/*
 * Turns a QTextDocument into RTF text. The text frames, tables and lists are walked first, and
 * every paragraph, run, link and picture is appended to one body buffer; on the way the font,
 * colour and list tables fill with what the body refers to by number. Only then is the header put
 * together, because RTF readers need those tables ahead of the text that uses their numbers.
 * Lengths arrive in pixels and leave in twips. A writer's buffers only grow, so one writer serves
 * one document.
 */
#include "uLumRtfWriter.h"

#include "uLumErrors.h"
#include "uLumHtmlViewer.h"
#include "uLumRtfWriter_p.h"

#include <QBuffer>
#include <QColor>
#include <QFont>
#include <QImage>
#include <QPixmap>
#include <QSaveFile>
#include <QUrl>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace Lum {

namespace {

// A font table entry ends at ";", so a semicolon inside a name is written as a hexadecimal byte.
void AppendFontName(QByteArray &out, const QString &name)
{
    // The pieces between semicolons still go through AppendRtfText, so a brace or backslash in a
    // name is escaped too: "A;B" becomes "A\'3bB".
    const QStringList parts = name.split(u';');
    for (qsizetype i = 0; i < parts.size(); ++i) {
        if (i > 0)
            out += "\\'3b";
        AppendRtfText(out, parts.at(i));
    }
}

// A link target inside the quotes of a field instruction: percent-encoded, so that no quote,
// backslash, brace, blank or control character reaches the instruction.
QByteArray LinkTarget(const QString &href)
{
    // The listed characters stay as they are. "%" is among them so that a target that is already
    // encoded is not encoded twice: "a b" gives "a%20b", and "a%20b" stays "a%20b".
    return QUrl::toPercentEncoding(href, ":/?#[]@!$&'()*+,;=%~");
}

// Encodes into memory. When the encoder writes nothing the result is empty, which WritePicture
// takes as a picture to leave out.
QByteArray PngBytes(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

} // namespace

void AppendRtfText(QByteArray &out, QStringView text)
{
    // Works on single UTF-16 units. The blank after \tab and \line belongs to the control word and
    // does not show; without it a following letter would be read as part of the word.
    for (const QChar ch : text) {
        const char16_t unit = ch.unicode();
        switch (unit) {
        case u'\\':
            out += "\\\\";
            break;
        case u'{':
            out += "\\{";
            break;
        case u'}':
            out += "\\}";
            break;
        case u'\t':
            out += "\\tab ";
            break;
        case QChar::LineSeparator:
            out += "\\line ";
            break;
        case QChar::Nbsp:
            out += "\\~";
            break;
        default:
            // Other control characters mean nothing in RTF text; a raw CR or LF would be dropped
            // by readers anyway.
            if (unit < 0x20 || unit == 0x7F)
                break;
            if (unit < 0x80) {
                out += char(unit);
            } else {
                out += "\\u";
                out += RtfNumber(qint16(unit));
                out += '?';
            }
        }
    }
}
TRtfWriter::TRtfWriter(const QTextDocument &document)
    : m_document(document)
    , m_pixelsPerInch(TLumMetafilePrinter::PixelsPerInch())
{
    // Font 0 is the document's default font (\deff0).
    FontIndex(document.defaultFont().family());
}

// The body has to be written before the header, since writing it is what fills m_fonts, m_colours
// and the list tables.
QByteArray TRtfWriter::Write()
{
    WriteFrame(m_document.rootFrame());

    QByteArray out = "{\\rtf1\\ansi\\ansicpg1252\\deff0\\uc1\n{\\fonttbl";
    for (qsizetype i = 0; i < m_fonts.size(); ++i) {
        out += "{\\f" + RtfNumber(i) + "\\fnil\\fcharset0 ";
        AppendFontName(out, m_fonts.at(i));
        out += ";}";
    }
    out += "}\n{\\colortbl;";
    for (const QRgb rgb : std::as_const(m_colours))
        out += "\\red" + RtfNumber(qRed(rgb)) + "\\green" + RtfNumber(qGreen(rgb)) + "\\blue"
            + RtfNumber(qBlue(rgb)) + ';';
    out += "}\n";
    if (!m_lists.isEmpty())
        out += "{\\*\\listtable\n" + m_listTable + "}\n{\\*\\listoverridetable\n" + m_overrideTable + "}\n";
    out += m_body;
    out += "}\n";
    return out;
}

int TRtfWriter::Twips(qreal pixels) const
{
    // There are 1440 twips to an inch, so at 96 pixels per inch a pixel is 15 twips and 20 pixels
    // give 300.
    return qRound(pixels * 1440 / m_pixelsPerInch);
}

// Returns the place of the family in the font table, adding it on first use. Entries are never
// moved or removed, because numbers already written to the body point at them. A blank name falls
// back to font 0.
int TRtfWriter::FontIndex(const QString &family)
{
    const QString name = family.trimmed();
    if (name.isEmpty())
        return 0;
    qsizetype index = m_fonts.indexOf(name);
    if (index < 0) {
        index = m_fonts.size();
        m_fonts.append(name);
    }
    return int(index);
}

// The alpha channel is dropped by rgb(), so colours that differ only in transparency share one
// entry.
int TRtfWriter::ColourIndex(const QColor &colour)
{
    const QRgb rgb = colour.toRgb().rgb();
    qsizetype index = m_colours.indexOf(rgb);
    if (index < 0) {
        index = m_colours.size();
        m_colours.append(rgb);
    }
    // Entry 0 of the table is the reader's automatic colour.
    return int(index) + 1;
}
// ---- Paragraphs

void TRtfWriter::WriteBlock(const QTextBlock &block)
{
    // The previous paragraph of this cell is ended only now that another one follows; EndCell ends
    // the last one with \cell.
    if (m_tableDepth > 0 && m_cellParagraphOpen)
        m_body += "\\par\n";

    WriteParagraphFormat(block);
    if (const QTextList *list = block.textList())
        WriteListMarker(block, list);

    // Fragments of one link target share one field, whatever their formats.
    QString link;
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment fragment = it.fragment();
        if (!fragment.isValid())
            continue;
        const QTextCharFormat format = fragment.charFormat();
        const QString href = format.isAnchor() ? format.anchorHref() : QString();
        // The target changed, so the open field, if there is one, is closed before the next opens.
        // The two braces end the \fldrslt group and the field itself.
        if (href != link) {
            if (!link.isEmpty())
                m_body += "}}";
            if (!href.isEmpty())
                m_body += "{\\field{\\*\\fldinst HYPERLINK \"" + LinkTarget(href) + "\"}{\\fldrslt ";
            link = href;
        }
        if (format.isImageFormat()) {
            // Two equal pictures side by side share one fragment.
            for (qsizetype i = 0; i < fragment.length(); ++i)
                WritePicture(format.toImageFormat());
        } else {
            WriteRun(format, fragment.text());
        }
    }
    if (!link.isEmpty())
        m_body += "}}";

    if (m_tableDepth > 0)
        m_cellParagraphOpen = true;
    else
        m_body += "\\par\n";
}

// \pard drops what the previous paragraph set, so each paragraph states its own format in full and
// values of zero can be left out.
void TRtfWriter::WriteParagraphFormat(const QTextBlock &block)
{
    const QTextBlockFormat format = block.blockFormat();
    m_body += "\\pard";
    if (m_tableDepth > 0)
        m_body += "\\intbl";

    switch (format.alignment() & Qt::AlignHorizontal_Mask) {
    case Qt::AlignHCenter:
        m_body += "\\qc";
        break;
    case Qt::AlignRight:
        m_body += "\\qr";
        break;
    case Qt::AlignJustify:
        m_body += "\\qj";
        break;
    default:
        m_body += "\\ql";
    }

    const qreal indentWidth = m_document.indentWidth();
    int left = Twips(format.leftMargin() + format.indent() * indentWidth);
    int first = Twips(format.textIndent());
    // A list item hangs: its text starts at the left indent and its marker up to 360 twips before
    // it, in place of the block's own text indent. With a list indent of 1 and an indent width of
    // 40 pixels at 96 per inch, left is 600 and first is -360, which puts the marker at 240. The
    // std::min keeps the marker from starting left of the margin when the indent is smaller.
    if (const QTextList *list = block.textList()) {
        m_body += "\\ls" + RtfNumber(ListNumber(list)) + "\\ilvl0";
        left += Twips(list->format().indent() * indentWidth);
        first = -std::min(left, kRtfMarkerTwips);
    }
    if (left != 0)
        m_body += "\\li" + RtfNumber(left);
    if (first != 0)
        m_body += "\\fi" + RtfNumber(first);
    if (const int right = Twips(format.rightMargin()))
        m_body += "\\ri" + RtfNumber(right);
    if (const int before = Twips(format.topMargin()))
        m_body += "\\sb" + RtfNumber(before);
    if (const int after = Twips(format.bottomMargin()))
        m_body += "\\sa" + RtfNumber(after);
    if (format.hasProperty(QTextFormat::BlockTrailingHorizontalRulerWidth))
        m_body += "\\brdrb\\brdrs\\brdrw10\\brsp20";
    m_body += ' ';
}
// ---- Character runs

void TRtfWriter::WriteRun(const QTextCharFormat &format, QStringView text)
{
    // The group confines the format to this run. The blank after the control words is needed
    // because a run starting with a digit would otherwise extend the last number: \fs24 before "5"
    // would read as \fs245.
    m_body += '{';
    WriteCharFormat(format);
    m_body += ' ';
    AppendRtfText(m_body, text);
    m_body += '}';
}

void TRtfWriter::WriteCharFormat(const QTextCharFormat &format)
{
    // Properties that the run's format does not set are taken from the document's default font.
    const QFont font = format.font().resolve(m_document.defaultFont());
    m_body += "\\f" + RtfNumber(FontIndex(font.family()));
    // \fs counts half points, so 10.5 points are written as \fs21.
    if (const qreal points = PointSize(format); points > 0)
        m_body += "\\fs" + RtfNumber(qRound(points * 2));
    if (font.weight() >= QFont::DemiBold)
        m_body += "\\b";
    if (font.italic())
        m_body += "\\i";
    if (format.fontUnderline())
        m_body += "\\ul";
    if (font.strikeOut())
        m_body += "\\strike";
    if (format.verticalAlignment() == QTextCharFormat::AlignSuperScript)
        m_body += "\\super";
    else if (format.verticalAlignment() == QTextCharFormat::AlignSubScript)
        m_body += "\\sub";

    const QBrush foreground = format.foreground();
    if (foreground.style() != Qt::NoBrush)
        m_body += "\\cf" + RtfNumber(ColourIndex(foreground.color()));
    const QBrush background = format.background();
    // The colour table has no transparency, so a fully transparent background would come out as a
    // solid one if it were written.
    if (background.style() != Qt::NoBrush && background.color().alpha() > 0) {
        // Word shows any colour only as shading; other readers know only highlighting.
        const QByteArray index = RtfNumber(ColourIndex(background.color()));
        m_body += "\\chcbpat" + index + "\\highlight" + index;
    }
}

qreal TRtfWriter::PointSize(const QTextCharFormat &format) const
{
    // A font sized in pixels reports no point size and is converted: 16 pixels at 96 per inch are
    // 12 points.
    const auto points = [this](const QFont &font) {
        return font.pointSizeF() > 0 ? font.pointSizeF() : font.pixelSize() * 72 / m_pixelsPerInch;
    };
    if (format.hasProperty(QTextFormat::FontPointSize) || format.hasProperty(QTextFormat::FontPixelSize))
        return points(format.font());
    // If the step turns a 10 point application font into 8 points, the factor is 0.8 and a 12
    // point document font gives 9.6 points, written as \fs19. The check on the application font's
    // size keeps the divisor above zero.
    qreal size = points(m_document.defaultFont());
    // An HTML size step (<font size=2>) is not a size of its own: Qt scales the application's
    // font by it, so the same factor applies to the document's font.
    if (format.hasProperty(QTextFormat::FontSizeAdjustment) && points(QFont()) > 0)
        size *= points(format.font()) / points(QFont());
    return size;
}

void TRtfWriter::WritePicture(const QTextImageFormat &format)
{
    const QVariant resource = m_document.resource(QTextDocument::ImageResource, QUrl(format.name()));
    QImage image;
    if (resource.typeId() == QMetaType::QImage)
        image = resource.value<QImage>();
    else if (resource.typeId() == QMetaType::QPixmap)
        image = resource.value<QPixmap>().toImage();
    else if (resource.typeId() == QMetaType::QByteArray)
        image = QImage::fromData(resource.toByteArray());
    // Leaving here on a null image also means that the proportions below never divide by zero.
    if (image.isNull())
        return;
    const QByteArray png = PngBytes(image);
    if (png.isEmpty())
        return;

    // The layout's rule: a missing side keeps the picture's proportions.
    qreal width = format.width();
    // A 200 by 100 picture with only a width of 50 gets a height of 25.
    qreal height = format.height();
    if (width <= 0 && height <= 0) {
        width = image.width();
        height = image.height();
    } else if (width <= 0) {
        width = height * image.width() / image.height();
    } else if (height <= 0) {
        height = width * image.height() / image.width();
    }

    m_body += "{\\pict\\pngblip\\picw" + RtfNumber(image.width()) + "\\pich" + RtfNumber(image.height())
        + "\\picwgoal" + RtfNumber(Twips(width)) + "\\pichgoal" + RtfNumber(Twips(height)) + '\n';
    // The PNG is written as hexadecimal digits, 64 bytes to a line; readers skip the line breaks
    // between digits.
    const QByteArray hex = png.toHex();
    for (qsizetype at = 0; at < hex.size(); at += 128)
        m_body += hex.mid(at, 128) + '\n';
    m_body += '}';
}

QByteArray DocumentToRtf(const QTextDocument &document)
{
    return TRtfWriter(document).Write();
}

void SaveDocumentAsRtf(const QTextDocument &document, const QString &fileName)
{
    // The RTF is complete before the file is opened. A short write counts as a failure, and
    // leaving without a successful commit discards the temporary file.
    const QByteArray rtf = DocumentToRtf(document);
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly) || file.write(rtf) != rtf.size() || !file.commit())
        throw EFileError(u"Cannot write \"%1\": %2"_s.arg(fileName, file.errorString()));
}

} // namespace Lum
