#include "uLumRtfWriter.h"

#include "uLumErrors.h"
#include "uLumHtmlViewer.h"

#include <QBuffer>
#include <QColor>
#include <QFont>
#include <QImage>
#include <QList>
#include <QPixmap>
#include <QSaveFile>
#include <QStringList>
#include <QTextBlock>
#include <QTextFrame>
#include <QTextList>
#include <QTextTable>
#include <QUrl>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace Lum {

namespace {

// Hanging indent of a list marker: a quarter inch, as word processors do.
constexpr int kMarkerTwips = 360;

QByteArray Number(qint64 value)
{
    return QByteArray::number(value);
}

// Text of the body or of a destination. Outside 7-bit ASCII every UTF-16 code unit becomes \uN
// with a "?" for readers without Unicode (\uc1), so surrogate pairs are two escapes.
void AppendText(QByteArray &out, QStringView text)
{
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
                out += Number(qint16(unit));
                out += '?';
            }
        }
    }
}

// A font table entry ends at ";", so a semicolon inside a name is written as a hexadecimal byte.
void AppendFontName(QByteArray &out, const QString &name)
{
    const QStringList parts = name.split(u';');
    for (qsizetype i = 0; i < parts.size(); ++i) {
        if (i > 0)
            out += "\\'3b";
        AppendText(out, parts.at(i));
    }
}

// A link target inside the quotes of a field instruction: percent-encoded, so that no quote,
// backslash, brace, blank or control character reaches the instruction.
QByteArray LinkTarget(const QString &href)
{
    return QUrl::toPercentEncoding(href, ":/?#[]@!$&'()*+,;=%~");
}

QByteArray PngBytes(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

class TRtfWriter
{
public:
    explicit TRtfWriter(const QTextDocument &document);

    QByteArray Write();

private:
    void WriteFrame(const QTextFrame *frame);
    void WriteTable(const QTextTable *table);
    // A table inside a cell: its cells become paragraphs of the outer cell, row by row.
    void WriteNestedTable(const QTextTable *table);
    QList<int> ColumnEdges(const QTextTable *table) const;
    void WriteCell(const QTextTableCell &cell);
    void EndCell();

    void WriteBlock(const QTextBlock &block);
    void WriteParagraphFormat(const QTextBlock &block);
    void WriteListMarker(const QTextBlock &block, const QTextList *list);
    void WriteRun(const QTextCharFormat &format, QStringView text);
    void WriteCharFormat(const QTextCharFormat &format);
    qreal PointSize(const QTextCharFormat &format) const;
    void WritePicture(const QTextImageFormat &format);

    int FontIndex(const QString &family);
    int ColourIndex(const QColor &colour);
    int Twips(qreal pixels) const;
    qreal TextWidth() const;

    const QTextDocument &m_document;
    const qreal m_pixelsPerInch;
    QByteArray m_body;
    QStringList m_fonts;
    QList<QRgb> m_colours;
    // How many tables enclose the current block; paragraphs in a cell carry \intbl.
    int m_tableDepth = 0;
    // In a cell the last paragraph ends with \cell instead of \par, so the end of a paragraph is
    // written only once the next one starts.
    bool m_cellParagraphOpen = false;
};

TRtfWriter::TRtfWriter(const QTextDocument &document)
    : m_document(document)
    , m_pixelsPerInch(TLumMetafilePrinter::PixelsPerInch())
{
    // Font 0 is the document's default font (\deff0).
    FontIndex(document.defaultFont().family());
}

QByteArray TRtfWriter::Write()
{
    WriteFrame(m_document.rootFrame());

    QByteArray out = "{\\rtf1\\ansi\\ansicpg1252\\deff0\\uc1\n{\\fonttbl";
    for (qsizetype i = 0; i < m_fonts.size(); ++i) {
        out += "{\\f" + Number(i) + "\\fnil\\fcharset0 ";
        AppendFontName(out, m_fonts.at(i));
        out += ";}";
    }
    out += "}\n{\\colortbl;";
    for (const QRgb rgb : std::as_const(m_colours))
        out += "\\red" + Number(qRed(rgb)) + "\\green" + Number(qGreen(rgb)) + "\\blue" + Number(qBlue(rgb)) + ';';
    out += "}\n";
    out += m_body;
    out += "}\n";
    return out;
}

int TRtfWriter::Twips(qreal pixels) const
{
    return qRound(pixels * 1440 / m_pixelsPerInch);
}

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

// ---- Frames and tables

void TRtfWriter::WriteFrame(const QTextFrame *frame)
{
    for (auto it = frame->begin(); !it.atEnd(); ++it) {
        if (const QTextFrame *child = it.currentFrame()) {
            if (const auto *table = qobject_cast<const QTextTable *>(child)) {
                if (m_tableDepth == 0)
                    WriteTable(table);
                else
                    WriteNestedTable(table);
            } else {
                WriteFrame(child);
            }
        } else {
            WriteBlock(it.currentBlock());
        }
    }
}

qreal TRtfWriter::TextWidth() const
{
    const qreal page = m_document.pageSize().width();
    if (page > 0)
        return std::max<qreal>(page - 2 * m_document.documentMargin(), 1);
    // Not laid out on a page: the text width of a Letter page with one-inch margins.
    return 6.5 * m_pixelsPerInch;
}

QList<int> TRtfWriter::ColumnEdges(const QTextTable *table) const
{
    const QTextTableFormat format = table->format();
    const int columns = table->columns();
    qreal total = TextWidth();
    if (format.width().type() != QTextLength::VariableLength)
        total = format.width().value(total);

    const QList<QTextLength> constraints = format.columnWidthConstraints();
    QList<qreal> widths(columns, -1);
    qreal fixed = 0;
    int variable = 0;
    for (int column = 0; column < columns; ++column) {
        if (column < constraints.size() && constraints.at(column).type() != QTextLength::VariableLength) {
            widths[column] = constraints.at(column).value(total);
            fixed += widths[column];
        } else {
            ++variable;
        }
    }
    const qreal share = variable > 0 ? std::max<qreal>((total - fixed) / variable, m_pixelsPerInch / 4) : 0;

    QList<int> edges;
    qreal right = 0;
    for (const qreal width : std::as_const(widths)) {
        right += width < 0 ? share : width;
        // A cell narrower than a twip would be dropped by readers together with its text.
        edges.append(std::max(Twips(right), edges.isEmpty() ? 1 : edges.last() + 1));
    }
    return edges;
}

void TRtfWriter::WriteTable(const QTextTable *table)
{
    QByteArray rowDefinition = "\\trowd\\trgaph108\\trleft0";
    const bool borders = table->format().border() > 0;
    for (const int edge : ColumnEdges(table)) {
        if (borders)
            rowDefinition += "\\clbrdrt\\brdrs\\brdrw10\\clbrdrl\\brdrs\\brdrw10"
                             "\\clbrdrb\\brdrs\\brdrw10\\clbrdrr\\brdrs\\brdrw10";
        rowDefinition += "\\cellx" + Number(edge);
    }
    rowDefinition += '\n';

    ++m_tableDepth;
    for (int row = 0; row < table->rows(); ++row) {
        m_body += rowDefinition;
        for (int column = 0; column < table->columns(); ++column) {
            // A merged cell is written once, at its first row and column; the places it covers
            // stay empty cells.
            const QTextTableCell cell = table->cellAt(row, column);
            if (cell.row() == row && cell.column() == column)
                WriteCell(cell);
            EndCell();
        }
        m_body += "\\row\n";
    }
    --m_tableDepth;
}

void TRtfWriter::WriteNestedTable(const QTextTable *table)
{
    ++m_tableDepth;
    for (int row = 0; row < table->rows(); ++row) {
        for (int column = 0; column < table->columns(); ++column) {
            const QTextTableCell cell = table->cellAt(row, column);
            if (cell.row() == row && cell.column() == column)
                WriteCell(cell);
        }
    }
    --m_tableDepth;
}

void TRtfWriter::WriteCell(const QTextTableCell &cell)
{
    for (auto it = cell.begin(); !it.atEnd(); ++it) {
        if (const QTextFrame *child = it.currentFrame()) {
            if (const auto *inner = qobject_cast<const QTextTable *>(child))
                WriteNestedTable(inner);
            else
                WriteFrame(child);
        } else {
            WriteBlock(it.currentBlock());
        }
    }
}

void TRtfWriter::EndCell()
{
    if (!m_cellParagraphOpen)
        m_body += "\\pard\\intbl";
    m_body += "\\cell\n";
    m_cellParagraphOpen = false;
}

// ---- Paragraphs

void TRtfWriter::WriteBlock(const QTextBlock &block)
{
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
        if (href != link) {
            if (!link.isEmpty())
                m_body += "}}}";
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
        m_body += "}}}";

    if (m_tableDepth > 0)
        m_cellParagraphOpen = true;
    else
        m_body += "\\par\n";
}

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
    if (const QTextList *list = block.textList()) {
        left += Twips(list->format().indent() * indentWidth);
        first = -std::min(left, kMarkerTwips);
    }
    if (left != 0)
        m_body += "\\li" + Number(left);
    if (first != 0)
        m_body += "\\fi" + Number(first);
    if (const int right = Twips(format.rightMargin()))
        m_body += "\\ri" + Number(right);
    if (const int before = Twips(format.topMargin()))
        m_body += "\\sb" + Number(before);
    if (const int after = Twips(format.bottomMargin()))
        m_body += "\\sa" + Number(after);
    if (format.hasProperty(QTextFormat::BlockTrailingHorizontalRulerWidth))
        m_body += "\\brdrb\\brdrs\\brdrw10\\brsp20";
    m_body += ' ';
}

// The marker is written twice: as a numbering definition for readers that number paragraphs
// themselves, and as ready text for those that do not. Each item carries its own number, so
// numbering neither restarts nor runs on wrongly when lists are interrupted.
void TRtfWriter::WriteListMarker(const QTextBlock &block, const QTextList *list)
{
    const QTextListFormat format = list->format();
    const QTextCharFormat marker = block.charFormat();
    QByteArray kind;
    QString text;
    switch (format.style()) {
    case QTextListFormat::ListDecimal:
        kind = "\\pndec";
        break;
    case QTextListFormat::ListLowerAlpha:
        kind = "\\pnlcltr";
        break;
    case QTextListFormat::ListUpperAlpha:
        kind = "\\pnucltr";
        break;
    case QTextListFormat::ListLowerRoman:
        kind = "\\pnlcrm";
        break;
    case QTextListFormat::ListUpperRoman:
        kind = "\\pnucrm";
        break;
    case QTextListFormat::ListCircle:
        text = QString(QChar(0x25E6));
        break;
    case QTextListFormat::ListSquare:
        text = QString(QChar(0x25AA));
        break;
    default:
        text = QString(QChar(0x2022));
    }

    m_body += "{\\pntext";
    WriteCharFormat(marker);
    m_body += ' ';
    AppendText(m_body, kind.isEmpty() ? text : list->itemText(block));
    m_body += "\\tab}{\\*\\pn\\pnindent" + Number(kMarkerTwips);
    if (kind.isEmpty()) {
        m_body += "\\pnlvlblt{\\pntxtb ";
        AppendText(m_body, text);
        m_body += '}';
    } else {
        m_body += "\\pnlvlbody" + kind + "\\pnstart" + Number(list->itemNumber(block) + 1);
        m_body += "{\\pntxtb ";
        AppendText(m_body, format.numberPrefix());
        m_body += "}{\\pntxta ";
        AppendText(m_body, format.numberSuffix());
        m_body += '}';
    }
    m_body += "}";
}

// ---- Character runs

void TRtfWriter::WriteRun(const QTextCharFormat &format, QStringView text)
{
    m_body += '{';
    WriteCharFormat(format);
    m_body += ' ';
    AppendText(m_body, text);
    m_body += '}';
}

void TRtfWriter::WriteCharFormat(const QTextCharFormat &format)
{
    const QFont font = format.font().resolve(m_document.defaultFont());
    m_body += "\\f" + Number(FontIndex(font.family()));
    if (const qreal points = PointSize(format); points > 0)
        m_body += "\\fs" + Number(qRound(points * 2));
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
        m_body += "\\cf" + Number(ColourIndex(foreground.color()));
    const QBrush background = format.background();
    if (background.style() != Qt::NoBrush && background.color().alpha() > 0) {
        // Word shows any colour only as shading; other readers know only highlighting.
        const QByteArray index = Number(ColourIndex(background.color()));
        m_body += "\\chcbpat" + index + "\\highlight" + index;
    }
}

qreal TRtfWriter::PointSize(const QTextCharFormat &format) const
{
    const auto points = [this](const QFont &font) {
        return font.pointSizeF() > 0 ? font.pointSizeF() : font.pixelSize() * 72 / m_pixelsPerInch;
    };
    if (format.hasProperty(QTextFormat::FontPointSize) || format.hasProperty(QTextFormat::FontPixelSize))
        return points(format.font());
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
    if (image.isNull())
        return;
    const QByteArray png = PngBytes(image);
    if (png.isEmpty())
        return;

    // The layout's rule: a missing side keeps the picture's proportions.
    qreal width = format.width();
    qreal height = format.height();
    if (width <= 0 && height <= 0) {
        width = image.width();
        height = image.height();
    } else if (width <= 0) {
        width = height * image.width() / image.height();
    } else if (height <= 0) {
        height = width * image.height() / image.width();
    }

    m_body += "{\\pict\\pngblip\\picw" + Number(image.width()) + "\\pich" + Number(image.height())
        + "\\picwgoal" + Number(Twips(width)) + "\\pichgoal" + Number(Twips(height)) + '\n';
    const QByteArray hex = png.toHex();
    for (qsizetype at = 0; at < hex.size(); at += 128)
        m_body += hex.mid(at, 128) + '\n';
    m_body += '}';
}

} // namespace

QByteArray DocumentToRtf(const QTextDocument &document)
{
    return TRtfWriter(document).Write();
}

void SaveDocumentAsRtf(const QTextDocument &document, const QString &fileName)
{
    const QByteArray rtf = DocumentToRtf(document);
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly) || file.write(rtf) != rtf.size() || !file.commit())
        throw EFileError(u"Cannot write \"%1\": %2"_s.arg(fileName, file.errorString()));
}

} // namespace Lum
