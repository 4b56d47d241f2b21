#pragma once

// RTF output of a laid-out text document: the RTF file of a rendered message.
//
// The text is RTF 1.x with a font table and a colour table made from what the document uses:
// paragraphs (alignment, indents, spacing, horizontal rules as a bottom border), character
// formats, hyperlinks as HYPERLINK fields, list items with their markers, tables (merged cells
// written unmerged, tables inside cells written as paragraphs of the outer cell) and pictures as
// PNG. Every character outside 7-bit ASCII is a \uN escape, so any Unicode text survives, and
// nothing taken from the document (text, font names, link targets) can become a control word.

#include <QByteArray>
#include <QString>
#include <QTextDocument>

namespace Lum {

// The RTF text of `document`. Pictures are asked of the document's resources
// (QTextDocument::resource with ImageResource, so a TLumHtmlDocument asks its handler); one that
// gives no image is left out.
QByteArray DocumentToRtf(const QTextDocument &document);

// Writes the RTF of `document` to `fileName` under a temporary name, then moves it into place.
// Throws EFileError when the file cannot be written; an existing file is then left as it was.
void SaveDocumentAsRtf(const QTextDocument &document, const QString &fileName);

} // namespace Lum
