/*
 * Refills a message from separately stored index fields instead of MIME text, headers first,
 * because the parsing steps run on the HTML body may read them.
 */
#include "uLumMailMessage.h"

#include "uLumSubsFiles.h"

using namespace Qt::StringLiterals;

namespace Lum {

void TLumMailMessage::LoadFromDBParts(const QString &headerText, const QString &html, const QString &messageId,
                                      const QString &from, const QString &toList, const QString &ccList,
                                      const QString &subject, const QString &attachNames, TDateTime submitDate,
                                      TDateTime deliveryDate, bool highImportance)
{
    // The branches below set only what they are given, so a skipped CC list or priority would
    // otherwise survive from the previous message.
    Clear();
    // Header text wins outright: the separate subject, address, date and importance arguments are
    // then ignored.
    if (!headerText.isEmpty()) {
        Headers.Lines = SplitIntoLines(headerText);
        Headers.DecodeHeaders();
    } else {
        Headers.MessageID = messageId;
        Headers.From.SetEmailAddress(from);
        // An empty list text would leave one empty entry, and with it an empty To or CC line.
        if (!toList.trimmed().isEmpty())
            Headers.ToList.LoadFromEmailAddressComma(toList);
        if (!ccList.trimmed().isEmpty())
            Headers.CCList.LoadFromEmailAddressComma(ccList);
        Headers.Subject = subject;
        Headers.SubmitDate.GmtDate = submitDate;
        Headers.DeliveryDate.GmtDate = deliveryDate;
        if (highImportance)
            Headers.Priority = TMessagePriority::mpriHigh;
        // Must follow the assignments above, since the header lines are made from those fields.
        Headers.EncodeHeaders(false);
    }
    if (!html.isEmpty()) {
        HtmlPart = SplitIntoLines(html);
        // With an empty HTML text this is skipped, so even DecodeCountry, which needs only the
        // headers, does not run.
        ParseTextAndHtmlParts();
    }
    Attachments.SetFileNamesDotComma(attachNames);
}

} // namespace Lum
