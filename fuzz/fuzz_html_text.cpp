// Feeds arbitrary bytes, as HTML, to every routine of the HTML text unit: each must end without
// a crash, a hang or a huge allocation.

#include "uLumParser.h"

#include <cstddef>
#include <cstdint>

using namespace Lum;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const QString html = QString::fromUtf8(bytes);

    (void)HtmlExtractText(html);
    (void)HtmlExtractTextFull(bytes, QStringConverter::Latin1, false, true, true);
    (void)StripHTMLTags(html);

    QStringList lines{html};
    QStringList links;
    ExtractImageLinks(lines, links);
    RemoveNewsletterIDs(lines);

    QStringList words;
    WordsParser(QStringList{html}, words);
    return 0;
}
