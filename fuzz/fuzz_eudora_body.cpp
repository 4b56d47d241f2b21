// Feeds arbitrary text to the readers of Eudora message bodies: every input must end without a
// crash, the parts found must put the body back together, and on inputs short enough for the
// backtracking expressions the groups must be theirs.

#include "uLumEudoraBody.h"

#include <QRegularExpression>
#include <QStringList>

#include <cstddef>
#include <cstdint>

using namespace Lum;
using namespace Qt::StringLiterals;

namespace {

void Check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

QStringList Groups(const QString &pattern, const QString &body, const QStringList &names)
{
    static const auto options
        = QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption;
    const QRegularExpression re(pattern, options);
    const QRegularExpressionMatch match = re.match(body);
    if (!match.hasMatch())
        return {u"-"_s};
    QStringList out;
    for (const QString &name : names)
        out << match.captured(name);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // One character per byte, as the mailbox reader gives its lines.
    const QString body
        = QString::fromLatin1(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));

    QString text, rest;
    const bool converted = EudoraConvertedParts(body, text, rest);
    if (converted)
        Check(body.endsWith(rest) && body.contains(text) && text.size() + rest.size() < body.size());
    QString pre, html, htmlRest;
    const bool isHtml = EudoraHtmlParts(body, pre, html, htmlRest);
    if (isHtml)
        Check(pre + html + htmlRest == body);
    const QList<TEudoraContent> contents = EudoraContents(body);
    Check(contents.size() <= body.count(u':'));

    if (size <= 256) {
        const QStringList ours = converted ? QStringList{text, rest} : QStringList{u"-"_s};
        Check(ours
              == Groups(u"<!DOCTYPE HTML.+<BODY>\r\n<!-- Converted from text/plain format -->"
                        "(?P<txtpart>.*)</BODY>\r\n</HTML>(?P<rest>.*)"_s,
                        body, {u"txtpart"_s, u"rest"_s}));
        const QStringList oursHtml = isHtml ? QStringList{pre, html, htmlRest} : QStringList{u"-"_s};
        Check(oursHtml
              == Groups(u"(?P<prehtml>.*)(?P<htmlpart>((<!DOCTYPE HTML)|(<HTML)|(<HEAD)|(<BODY)).+"
                        "((</HTML>)|(</BODY>)))(?P<rest>.*)"_s,
                        body, {u"prehtml"_s, u"htmlpart"_s, u"rest"_s}));
    }
    return 0;
}
