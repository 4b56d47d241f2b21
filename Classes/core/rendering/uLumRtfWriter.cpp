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
    // The number of `list` in the list table (\\lsN), defining it on first use.
    int ListNumber(const QTextList *list);
    void AddListDefinition(const QTextList *list, int id);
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
    QList<const QTextList *> m_lists;
    QByteArray m_listTable;
    QByteArray m_overrideTable;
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
    if (!m_lists.isEmpty())
        out += "{\\*\\listtable\n" + m_listTable + "}\n{\\*\\listoverridetable\n" + m_overrideTable + "}\n";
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
        m_body += "\\ls" + Number(ListNumber(list)) + "\\ilvl0";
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

// The list's number style (\\levelnfc) and, for bullets, the bullet character.
struct TListStyle
{
    int numbering = 23;
    QString bullet;
};

TListStyle ListStyle(QTextListFormat::Style style)
{
    switch (style) {
    case QTextListFormat::ListDecimal:
        return {0, {}};
    case QTextListFormat::ListUpperRoman:
        return {1, {}};
    case QTextListFormat::ListLowerRoman:
        return {2, {}};
    case QTextListFormat::ListUpperAlpha:
        return {3, {}};
    case QTextListFormat::ListLowerAlpha:
        return {4, {}};
    case QTextListFormat::ListCircle:
        return {23, QString(QChar(0x25E6))};
    case QTextListFormat::ListSquare:
        return {23, QString(QChar(0x25AA))};
    default:
        return {23, QString(QChar(0x2022))};
    }
}

// Each list of the document is a list of its own in the list table, so that readers neither join
// neighbouring lists nor restart one; its items carry their marker as text for readers without
// list support.
int TRtfWriter::ListNumber(const QTextList *list)
{
    qsizetype index = m_lists.indexOf(list);
    if (index < 0) {
        index = m_lists.size();
        m_lists.append(list);
        AddListDefinition(list, int(index) + 1);
    }
    return int(index) + 1;
}

void TRtfWriter::WriteListMarker(const QTextBlock &block, const QTextList *list)
{
    const TListStyle style = ListStyle(list->format().style());
    m_body += "{\\listtext";
    WriteCharFormat(block.charFormat());
    m_body += ' ';
    AppendText(m_body, style.bullet.isEmpty() ? list->itemText(block) : style.bullet);
    m_body += "\\tab}";
}

void TRtfWriter::AddListDefinition(const QTextList *list, int id)
{
    const QTextListFormat format = list->format();
    const TListStyle style = ListStyle(format.style());
    // The level text starts with its length in characters; \\'00 stands for the number.
    QString before;
    QString after;
    if (style.bullet.isEmpty()) {
        before = format.numberPrefix().left(100);
        after = format.hasProperty(QTextFormat::ListNumberSuffix) ? format.numberSuffix().left(100) : u"."_s;
    } else {
        before = style.bullet;
    }
    const int length = int(before.size() + after.size()) + (style.bullet.isEmpty() ? 1 : 0);
    QByteArray text = "{\\leveltext\\'" + QByteArray::number(length, 16).rightJustified(2, '0');
    AppendText(text, before);
    QByteArray numbers = "{\\levelnumbers";
    if (style.bullet.isEmpty()) {
        text += "\\'00";
        numbers += "\\'" + QByteArray::number(before.size() + 1, 16).rightJustified(2, '0');
    }
    AppendText(text, after);
    text += ";}";
    numbers += ";}";

    const int start = list->count() > 0 ? list->itemNumber(list->item(0)) + 1 : 1;
    m_listTable += "{\\list\\listtemplateid" + Number(id) + "\\listsimple{\\listlevel\\levelnfc"
        + Number(style.numbering) + "\\levelnfcn" + Number(style.numbering) + "\\leveljc0\\levelfollow0"
        + "\\levelstartat" + Number(start) + text + numbers + "\\fi-" + Number(kMarkerTwips) + "}\\listid"
        + Number(id) + "}\n";
    m_overrideTable += "{\\listoverride\\listid" + Number(id) + "\\listoverridecount0\\ls" + Number(id) + "}\n";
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
