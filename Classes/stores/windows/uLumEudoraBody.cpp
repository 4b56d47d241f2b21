#include "uLumEudoraBody.h"

#include <QStringList>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace Lum {

namespace {

// The text between the first `begin` and the matching `end` (a further `begin` on the way must be
// closed first); the whole value when either is missing.
QString GetBetween(const QString &begin, const QString &end, const QString &value)
{
    if (value == begin + end)
        return QString();
    if (value.size() < begin.size() + end.size())
        return value;
    const qsizetype start = value.indexOf(begin);
    if (start < 0)
        return value;
    const QStringView s = QStringView(value).mid(start + begin.size());
    if (s.indexOf(end) < 0)
        return value;
    QString result;
    int depth = 1;
    for (qsizetype n = 0; n + end.size() <= s.size(); ++n) {
        if (s.mid(n).startsWith(end) && --depth <= 0)
            break;
        if (s.mid(n).startsWith(begin))
            ++depth;
        result += s[n];
    }
    return result;
}

// The path of an "Attachment Converted:" line. Eudora quotes it; older versions wrote it bare
// after the colon.
QString ConvertedPath(const QString &line)
{
    if (line.count(u'"') >= 2)
        return GetBetween(u"\""_s, u"\""_s, line).trimmed();
    QString path = line.mid(line.indexOf(u':') + 1).trimmed();
    if (path.startsWith(u'"'))
        path.remove(0, 1);
    return path.trimmed();
}

// The value of a "Name: value; parameters" line: what follows the colon up to the first ";", or
// to the end of a line without parameters (never the whole line with its name).
QString FieldValue(const QString &line)
{
    const qsizetype colon = line.indexOf(u':');
    const qsizetype semicolon = line.indexOf(u';', colon + 1);
    return line.mid(colon + 1, semicolon < 0 ? -1 : semicolon - colon - 1).trimmed();
}

// The quoted value of the line's first parameter (name="..." or filename="..."); empty when the
// line has none.
QString ParameterValue(const QString &line)
{
    const qsizetype open = line.indexOf(u"=\""_s);
    if (open < 0)
        return QString();
    const qsizetype close = line.indexOf(u'"', open + 2);
    return line.mid(open + 2, close < 0 ? -1 : close - open - 2).trimmed();
}

// The file name of an "Embedded Content: name:id" line: between the first two colons, or all
// after the first when the line carries no id.
QString EmbeddedName(const QString &line)
{
    const qsizetype first = line.indexOf(u':');
    const qsizetype second = line.indexOf(u':', first + 1);
    return line.mid(first + 1, second < 0 ? -1 : second - first - 1).trimmed();
}

// `text` split at CR LF.
QStringList Lines(const QString &text)
{
    return text.split(u"\r\n"_s);
}

} // namespace

bool EudoraConvertedParts(const QString &Body, QString &TextPart, QString &Rest)
{
    static const QString open = u"<!DOCTYPE HTML"_s;
    static const QString start = u"<BODY>\r\n<!-- Converted from text/plain format -->"_s;
    static const QString end = u"</BODY>\r\n</HTML>"_s;
    const qsizetype first = Body.indexOf(open, 0, Qt::CaseInsensitive);
    if (first < 0)
        return false;
    // The greedy groups settle on the last closing pair and the last opening line before it.
    const qsizetype close = Body.lastIndexOf(end, -1, Qt::CaseInsensitive);
    if (close < 0 || close - start.size() < 0)
        return false;
    const qsizetype body = Body.lastIndexOf(start, close - start.size(), Qt::CaseInsensitive);
    if (body < 0 || body < first + open.size() + 1)
        return false;
    const qsizetype text = body + start.size();
    TextPart = Body.mid(text, close - text);
    Rest = Body.mid(close + end.size());
    return true;
}

bool EudoraHtmlParts(const QString &Body, QString &PreHtml, QString &HtmlPart, QString &Rest)
{
    static const QString openers[] = {u"<!DOCTYPE HTML"_s, u"<HTML"_s, u"<HEAD"_s, u"<BODY"_s};
    static const QString closers[] = {u"</HTML>"_s, u"</BODY>"_s};
    qsizetype close = -1;
    qsizetype closeSize = 0;
    for (const QString &closer : closers) {
        const qsizetype at = Body.lastIndexOf(closer, -1, Qt::CaseInsensitive);
        if (at > close) {
            close = at;
            closeSize = closer.size();
        }
    }
    if (close < 0)
        return false;
    // The greedy text before the HTML ends at the last opening tag that leaves at least one
    // character before the last closing tag.
    qsizetype open = -1;
    for (const QString &opener : openers) {
        const qsizetype from = close - opener.size() - 1;
        if (from < 0)
            continue;
        open = std::max(open, Body.lastIndexOf(opener, from, Qt::CaseInsensitive));
    }
    if (open < 0)
        return false;
    PreHtml = Body.left(open);
    HtmlPart = Body.mid(open, close + closeSize - open);
    Rest = Body.mid(close + closeSize);
    return true;
}

QList<TEudoraContent> EudoraContents(const QString &Rest)
{
    QList<TEudoraContent> contents;
    int embedded = 0;
    for (const QString &raw : Lines(Rest)) {
        const QString line = raw.trimmed();
        const QString upper = line.toUpper();
        if (upper.startsWith(u"CONTENT-TYPE:"_s)) {
            TEudoraContent content;
            content.ContentType = FieldValue(line);
            content.Name = ParameterValue(line);
            contents.append(content);
        } else if (upper.startsWith(u"CONTENT-DISPOSITION:"_s)) {
            if (!contents.isEmpty()) {
                contents.last().Disposition = FieldValue(line);
                contents.last().FileName = ParameterValue(line);
            }
        } else if (upper.startsWith(u"ATTACHMENT CONVERTED:"_s)) {
            // Eudora writes a plain attachment as this line alone: it is a record of its own, so
            // that the file is not lost.
            if (contents.isEmpty() || !contents.last().ConvertedPath.isEmpty())
                contents.append(TEudoraContent());
            contents.last().ConvertedPath = ConvertedPath(line);
        } else if (upper.startsWith(u"EMBEDDED CONTENT:"_s)) {
            if (embedded < contents.size())
                contents[embedded].EmbeddedName = EmbeddedName(line);
            ++embedded;
        }
    }
    return contents;
}

} // namespace Lum
