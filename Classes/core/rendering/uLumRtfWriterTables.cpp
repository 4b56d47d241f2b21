/*
 * Walks the document's frames and writes its tables and lists for the RTF writer. Blocks go on to
 * WriteBlock; an outermost table becomes RTF rows, while a table inside a cell is flattened into
 * paragraphs of that cell. m_tableDepth tells the paragraph code whether it is inside a cell, and
 * m_cellParagraphOpen carries the unfinished paragraph from WriteBlock to EndCell. Lists are
 * defined when their first item is written, and their definitions collect in buffers that Write
 * puts ahead of the body.
 */
#include "uLumRtfWriter_p.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace Lum {

// ---- Frames and tables

void TRtfWriter::WriteFrame(const QTextFrame *frame)
{
    // Each step of the iterator stands on either a child frame or a block. A child frame that is
    // not a table leaves no trace of its own; its contents are written in place.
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

// The width in pixels that tables are measured against. A page 800 pixels wide with a document
// margin of 4 gives 792; with no page set, 96 pixels per inch give 624.
qreal TRtfWriter::TextWidth() const
{
    const qreal page = m_document.pageSize().width();
    if (page > 0)
        return std::max<qreal>(page - 2 * m_document.documentMargin(), 1);
    // Not laid out on a page: the text width of a Letter page with one-inch margins.
    return 6.5 * m_pixelsPerInch;
}

// Returns the right edge of each column in twips from the table's left, as \cellx wants it.
// Example at 96 pixels per inch: with 624 pixels, a first column fixed at 100 and two open ones,
// the open ones get 262 each and the edges are 1500, 5430 and 9360.
QList<int> TRtfWriter::ColumnEdges(const QTextTable *table) const
{
    const QTextTableFormat format = table->format();
    const int columns = table->columns();
    qreal total = TextWidth();
    if (format.width().type() != QTextLength::VariableLength)
        total = format.width().value(total);

    const QList<QTextLength> constraints = format.columnWidthConstraints();
    // A width of -1 marks a column without a constraint, which takes the common share below.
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
    // Open columns split what the fixed ones leave, but get at least a quarter inch each, so a
    // table whose fixed columns use up the width grows beyond it. With no open column there is
    // nothing to divide.
    const qreal share = variable > 0 ? std::max<qreal>((total - fixed) / variable, m_pixelsPerInch / 4) : 0;

    QList<int> edges;
    qreal right = 0;
    // The running sum is rounded rather than each width, so rounding errors do not add up across
    // the columns.
    for (const qreal width : std::as_const(widths)) {
        right += width < 0 ? share : width;
        // A cell narrower than a twip would be dropped by readers together with its text.
        edges.append(std::max(Twips(right), edges.isEmpty() ? 1 : edges.last() + 1));
    }
    return edges;
}

void TRtfWriter::WriteTable(const QTextTable *table)
{
    // RTF describes rows, not tables, so this definition is repeated before every row. It can be
    // the same each time because merged cells are written unmerged.
    QByteArray rowDefinition = "\\trowd\\trgaph108\\trleft0";
    const bool borders = table->format().border() > 0;
    for (const int edge : ColumnEdges(table)) {
        if (borders)
            rowDefinition += "\\clbrdrt\\brdrs\\brdrw10\\clbrdrl\\brdrs\\brdrw10"
                             "\\clbrdrb\\brdrs\\brdrw10\\clbrdrr\\brdrs\\brdrw10";
        rowDefinition += "\\cellx" + RtfNumber(edge);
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
            // Also runs for the places a merged cell covers: a row needs one \cell for each \cellx
            // of its definition, or the cells after it would move to the wrong column.
            EndCell();
        }
        m_body += "\\row\n";
    }
    --m_tableDepth;
}

void TRtfWriter::WriteNestedTable(const QTextTable *table)
{
    // Called with the depth already above zero, and EndCell is not called here, so the paragraphs
    // of these cells run on in the outer cell, parted by \par.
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
    // A cell without a paragraph still needs its own \pard\intbl, so that \cell does not end a
    // paragraph formatted by earlier text.
    if (!m_cellParagraphOpen)
        m_body += "\\pard\\intbl";
    m_body += "\\cell\n";
    m_cellParagraphOpen = false;
}

// ---- Lists

namespace {

// The list's number style (\levelnfc) and, for bullets, the bullet character.
struct TListStyle
{
    int numbering = 23;
    QString bullet;
};

// An empty bullet in the result means a numbered list; WriteListMarker and AddListDefinition
// choose by that. Styles not named here get the round bullet.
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

} // namespace

// Numbers start at 1 and follow the order in which lists first appear. The same number serves as
// the list id and as the \ls value of the paragraphs.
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

// Each list of the document is a list of its own in the list table, so that readers neither join
// neighbouring lists nor restart one; its items carry their marker as text for readers without
// list support.
void TRtfWriter::WriteListMarker(const QTextBlock &block, const QTextList *list)
{
    const TListStyle style = ListStyle(list->format().style());
    m_body += "{\\listtext";
    WriteCharFormat(block.charFormat());
    m_body += ' ';
    // For a numbered list the text comes from the list itself, number, prefix and suffix included.
    AppendRtfText(m_body, style.bullet.isEmpty() ? list->itemText(block) : style.bullet);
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
        // Prefix and suffix are cut to 100 units each, so the length, at most 201, fits the two
        // hexadecimal digits it is written with.
        before = format.numberPrefix().left(100);
        after = format.hasProperty(QTextFormat::ListNumberSuffix) ? format.numberSuffix().left(100) : u"."_s;
    } else {
        before = style.bullet;
    }
    // Counts characters, not the bytes of their escapes, plus one for the number's placeholder.
    // Prefix "(" and suffix ")" give length 3, the level text \'03(\'00) and the level number
    // \'02, as the placeholder is the second character. A bullet has length 1 and no level number.
    const int length = int(before.size() + after.size()) + (style.bullet.isEmpty() ? 1 : 0);
    QByteArray text = "{\\leveltext\\'" + QByteArray::number(length, 16).rightJustified(2, '0');
    AppendRtfText(text, before);
    QByteArray numbers = "{\\levelnumbers";
    if (style.bullet.isEmpty()) {
        text += "\\'00";
        numbers += "\\'" + QByteArray::number(before.size() + 1, 16).rightJustified(2, '0');
    }
    AppendRtfText(text, after);
    text += ";}";
    numbers += ";}";

    const int start = list->count() > 0 ? list->itemNumber(list->item(0)) + 1 : 1;
    m_listTable += "{\\list\\listtemplateid" + RtfNumber(id) + "\\listsimple{\\listlevel\\levelnfc"
        + RtfNumber(style.numbering) + "\\levelnfcn" + RtfNumber(style.numbering) + "\\leveljc0\\levelfollow0"
        + "\\levelstartat" + RtfNumber(start) + text + numbers + "\\fi-" + RtfNumber(kRtfMarkerTwips)
        + "}\\listid" + RtfNumber(id) + "}\n";
    // \ls in a paragraph refers to this override table and not to the list table, so each list
    // needs an entry here even though it overrides nothing.
    m_overrideTable
        += "{\\listoverride\\listid" + RtfNumber(id) + "\\listoverridecount0\\ls" + RtfNumber(id) + "}\n";
}
} // namespace Lum
