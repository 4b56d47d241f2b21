#pragma once

// The body of a message as Eudora keeps it in its mailboxes: HTML around converted plain text, or
// HTML, either followed by lines that name the attachments Eudora took out of the message. These
// routines only read text; they open no file.

#include <QList>
#include <QString>

namespace Lum {

// One attachment a message body names.
struct TEudoraContent
{
    QString ContentType;
    // The content type's name parameter; it becomes the content id.
    QString Name;
    QString Disposition;
    // The disposition's file-name parameter.
    QString FileName;
    QString EmbeddedName;
    QString ConvertedPath;
};

// The groups of the converted-plain-text body form, found in one pass over the text (no
// backtracking, so bodies of any size take linear time): the same groups the expression
// "<!DOCTYPE HTML.+<BODY>\r\n<!-- Converted from text/plain format -->(?P<txtpart>.*)</BODY>\r\n
// </HTML>(?P<rest>.*)" gives matched caseless with the dot matching line breaks. False when it
// does not match.
bool EudoraConvertedParts(const QString &Body, QString &TextPart, QString &Rest);

// The same for "(?P<prehtml>.*)(?P<htmlpart>((<!DOCTYPE HTML)|(<HTML)|(<HEAD)|(<BODY)).+
// ((</HTML>)|(</BODY>)))(?P<rest>.*)".
bool EudoraHtmlParts(const QString &Body, QString &PreHtml, QString &HtmlPart, QString &Rest);

// The attachment lines of the text after a body ("Content-Type:", "Content-Disposition:",
// "Attachment Converted:", "Embedded Content:", compared without case after trimming). A
// content-type line starts a record, and so does a converted-attachment line with no record to
// fill (the last one has its path already, or there is none); the other lines fill the last
// record, the k-th embedded-content line record k; lines without a record to go to are dropped.
// A value without its closing delimiter runs to the end of the line; a missing parameter is empty.
QList<TEudoraContent> EudoraContents(const QString &Rest);

} // namespace Lum
