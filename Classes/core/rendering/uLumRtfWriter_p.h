#pragma once

// The RTF writer behind DocumentToRtf: uLumRtfWriter.cpp writes the header, paragraphs, runs and
// pictures, uLumRtfWriterTables.cpp the frames, tables and lists.

#include <QByteArray>
#include <QColor>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextList>
#include <QTextTable>

namespace Lum {

// Hanging indent of a list marker: a quarter inch, as word processors do.
constexpr int kRtfMarkerTwips = 360;

inline QByteArray RtfNumber(qint64 value)
{
    return QByteArray::number(value);
}

// Text of the body or of a destination. Outside 7-bit ASCII every UTF-16 code unit becomes \uN
// with a "?" for readers without Unicode (\uc1), so surrogate pairs are two escapes.
void AppendRtfText(QByteArray &out, QStringView text);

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
    // The number of `list` in the list table (\lsN), defining it on first use.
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

} // namespace Lum
