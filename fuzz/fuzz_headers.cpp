// Feeds arbitrary bytes, read as a message file's header block is read, to the header decoder and
// reads back every address header, the dates and the decoded words; the same bytes also go as
// one value to each parser the decoder routes to. Every input must end, without a crash or a
// hang, and the header block written back from the decoded fields must hold no line break.

#include "uLumAnsi.h"
#include "uLumHeaderWords.h"
#include "uLumHeaders.h"

#include <cstddef>
#include <cstdint>

using namespace Lum;
using namespace Qt::StringLiterals;

namespace {

void ReadBack(const TLumEmailAddress &address)
{
    (void)address.EmailAddress();
    (void)address.EmailAddressHtmlLink();
    (void)address.Domain();
    (void)address.EmailId();
    (void)address.Valid();
}

void ReadBack(const TLumEmailList &list)
{
    (void)list.EmailAddressComma();
    (void)list.EmailAddressHtmlLinkComma();
    (void)list.Text();
    for (int i = 0; i < list.Count(); ++i)
        ReadBack(list.Items(i));
}

void ReadBack(const TLumDate &date)
{
    (void)date.LocalDate();
    (void)date.RfcGmtDateTime();
}

void Check(const QString &text)
{
    TLumHeaders headers;
    headers.LoadHeadersFromString(text);
    ReadBack(headers.From);
    ReadBack(headers.ReplyTo);
    ReadBack(headers.ReturnPath);
    ReadBack(headers.EnvelopeTo);
    ReadBack(headers.ToList);
    ReadBack(headers.CCList);
    ReadBack(headers.SubmitDate);
    ReadBack(headers.DeliveryDate);
    for (int i = 0; i < headers.ReceivedList.Count(); ++i)
        ReadBack(headers.ReceivedList.Items(i).Date());
    (void)headers.UniqueId();

    // Whatever the fields hold, the block written from them keeps one header per line.
    headers.EncodeHeaders(false);
    for (const QString &line : std::as_const(headers.Lines)) {
        if (line.contains(u'\r') || line.contains(u'\n') || line.contains(QChar(0)))
            __builtin_trap();
    }
    TLumHeaders again;
    again.Lines = headers.Lines;
    again.DecodeHeaders();

    // The whole input as one value, for each parser.
    (void)ParseHeaderAddressList(text);
    QString name, address;
    ParseEmailAddress(text, name, address);
    (void)DecodeRfcDateTimeGmt(text);
    (void)DecodeHeaderWords(text);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    // Message files are read as 8-bit text; some stores hand over UTF-8.
    Check(FromAnsi(bytes));
    Check(QString::fromUtf8(bytes));
    return 0;
}
