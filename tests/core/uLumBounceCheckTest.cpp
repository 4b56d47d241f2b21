/*
 * Runs delivery reports through a bounce checker and compares the type, code, description and
 * recipient it ends up with against expected values. Whole messages enter as lines through
 * ParseMessage, taken from fixture files or inline text; parts that are already separated enter
 * through ParseParts; and the two code tables are queried directly through SearchRfcTable. The
 * results are public fields of the checker that the next call overwrites, so they are read
 * straight after each call. The table-driven tests reuse one checker for all their rows, so a
 * value left over from an earlier row shows up as a failure.
 */
#include "uLumBounceCheck.h"

#include "LumTestSupport.h"
#include "uLumAnsi.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace Lum;
using namespace Qt::StringLiterals;

namespace {

using B = TBounceType;

// The pair "\r\n" stands first in the pattern so that it counts as one line end; with "\r" first,
// each such ending would add an empty line. Empty parts are kept because a blank line separates
// headers from body: "a\r\n\r\nb" becomes "a", "" and "b".
QStringList MessageLines(const QString &text)
{
    return text.split(QRegularExpression(u"\r\n|\r|\n"_s));
}

// The file is read as bytes and converted as a whole before splitting, so the line ends stored in
// the fixture reach MessageLines unchanged. `name` is relative to the bounces folder of the
// fixtures.
QStringList FixtureLines(const QString &name)
{
    return MessageLines(FromAnsi(LumTest::ReadFileBytes(LumTest::FixturePath(u"bounces/"_s + name))));
}

// What the checker's four public result fields must hold after one call. An empty string is a real
// expectation here: the field has to be empty.
struct TExpected
{
    TBounceType type;
    QString code;
    QString description;
    QString recipient;
};

// Types are compared by name so that a failure prints readable words. `returned` must be true just
// for a hard or a soft bounce: a btMdnReceipt result fills code and description and still returns
// false, and so does a btNone result that found a recipient.
void ExpectResult(const TLumBounceCheck &check, bool returned, const TExpected &e, const char *label)
{
    EXPECT_EQ(EnumToName(check.BounceType), EnumToName(e.type)) << label;
    EXPECT_EQ(check.BounceCode, e.code) << label;
    EXPECT_EQ(check.Description, e.description) << label;
    EXPECT_EQ(check.Recipient, e.recipient) << label;
    EXPECT_EQ(returned, e.type == B::btHardBounce || e.type == B::btSoftBounce) << label;
}

// Expects all three texts to be empty as well, so a row using it also proves that nothing of the
// previous row's result is left.
const TExpected None{B::btNone, QString(), QString(), QString()};

} // namespace

// Reports made by mail servers and the RFC examples, each classified as the two tables say.
TEST(LumBounceCheck, ReportsFromServersAreClassifiedByTheTables)
{
    // A description is the type's word, the code in brackets and the table's text. These three are
    // named because several rows below share them.
    const QString hard511 = u"HardBounce (5.1.1): Bad destination mailbox address"_s;
    const QString hard500 = u"HardBounce (5.0.0): Address does not exist"_s;
    const QString soft400 = u"SoftBounce (4.0.0): Other undefined status"_s;
    struct TCase
    {
        // Names the fixture to load and also labels the row in failure messages.
        const char *file;
        TExpected expected;
    };
    // The class digit does not settle the type alone: the full mailbox has 5.2.2 and is expected
    // soft, while 5.1.1 is hard. Codes with dots come from status fields, and three-digit ones
    // such as 550 and 250 are SMTP replies found in text.
    const TCase cases[] = {
        {"rfc3464-simple.eml", {B::btSoftBounce, u"4.0.0"_s, soft400, u"lou@slip.example.edu"_s}},
        {"rfc3464-multi-recipient.eml", {B::btHardBounce, u"5.0.0"_s, hard500, u"ara@vnet.example.com"_s}},
        // The final recipient is no Internet address: the returned message's To stands in.
        {"rfc3464-foreign-gateway.eml",
         {B::btHardBounce, u"5.0.0"_s, hard500, u"nair_s@mailbus.example.com"_s}},
        {"rfc3464-delayed.eml", {B::btSoftBounce, u"4.0.0"_s, soft400, u"hoff@xxx.example.gov"_s}},
        {"postfix-user-unknown.eml", {B::btHardBounce, u"5.1.1"_s, hard511, u"nobody@example.net"_s}},
        {"postfix-mailbox-full.eml",
         {B::btSoftBounce, u"5.2.2"_s, u"SoftBounce (5.2.2): Mailbox full"_s, u"full@example.org"_s}},
        {"postfix-delayed.eml",
         {B::btSoftBounce, u"4.4.1"_s, u"SoftBounce (4.4.1): No answer from host"_s, u"slow@example.net"_s}},
        {"exchange-recipient-not-found.eml", {B::btHardBounce, u"5.1.1"_s, hard511, u"nobody@example.net"_s}},
        // 5.1.10 has no row in the table.
        {"exchange-online-5.1.10.eml", None},
        {"exim-plain.eml",
         {B::btHardBounce, u"550"_s, u"HardBounce (550): Mailbox unavailable."_s, u"nobody@example.net"_s}},
        // Neither "SMTP error" nor "RCPT TO:" introduces qmail's reply code.
        {"qmail-plain.eml", None},
        {"vacation-autoreply.eml", None},
        // A disposition notification carries no status code.
        {"mdn-read-receipt.eml", None},
        {"sendmail-transcript-accepted.eml",
         {B::btMdnReceipt, u"250"_s, u"Mdnreceipt (250): Requested mail action okay, completed"_s,
          u"reader@example.net"_s}},
    };
    // One checker serves all rows on purpose. The None rows that follow a bounce, such as
    // exchange-online-5.1.10.eml after a 5.1.1, fail if ParseMessage does not clear the earlier
    // result.
    TLumBounceCheck check;
    for (const TCase &c : cases) {
        const bool returned = check.ParseMessage(FixtureLines(QString::fromLatin1(c.file)));
        ExpectResult(check, returned, c.expected, c.file);
    }
}

TEST(LumBounceCheck, PartsAreScannedAsTheirKindSays)
{
    const QString hard511 = u"HardBounce (5.1.1): Bad destination mailbox address"_s;
    const QStringList returnedTo{u""_s,
                                 u"From: a@example.org"_s,
                                 u"To: Ann <Ann@Example.net>, b@example.net"_s,
                                 u"Subject: x"_s,
                                 u""_s,
                                 u"body"_s};
    struct TCase
    {
        const char *label;
        // The rows set parts by designated initializers, so a part that is not named stays empty
        // and counts as absent from the message.
        TBounceParts parts;
        TExpected expected;
    };
    const TCase cases[] = {
        {"status 5.1.1 with its final recipient",
         {.DeliveryStatus = QStringList{u"Reporting-MTA: dns; mx.example.org"_s, u""_s,
                                        u"Final-Recipient: rfc822; a@example.com"_s, u"Action: failed"_s,
                                        u"Status: 5.1.1"_s}},
         {B::btHardBounce, u"5.1.1"_s, hard511, u"a@example.com"_s}},
        {"4.2.2 mailbox full is soft",
         {.DeliveryStatus = QStringList{u"Status: 4.2.2"_s}},
         {B::btSoftBounce, u"4.2.2"_s, u"SoftBounce (4.2.2): Mailbox full"_s, QString()}},
        {"5.3.4 message too big is hard",
         {.DeliveryStatus = QStringList{u"Status: 5.3.4"_s}},
         {B::btHardBounce, u"5.3.4"_s, u"HardBounce (5.3.4): Message too big for system"_s, QString()}},
        {"5.7.1 security refusal is hard",
         {.DeliveryStatus = QStringList{u"  status: 5.7.1 (delivery not authorized)"_s}},
         {B::btHardBounce, u"5.7.1"_s, u"HardBounce (5.7.1): Delivery not authorized, message refused"_s,
          QString()}},
        {"a code without a row gives nothing", {.DeliveryStatus = QStringList{u"Status: 5.1.9"_s}}, None},
        {"an address before the status is no status",
         {.DeliveryStatus = QStringList{u"Remote-MTA: dns; 4.2.2.1"_s,
                                        u"Final-Recipient: rfc822;a@example.com"_s, u"Status: 5.1.1"_s}},
         {B::btHardBounce, u"5.1.1"_s, hard511, u"a@example.com"_s}},
        {"a date before the status is no status",
         {.DeliveryStatus = QStringList{u"X-Arrival: Sat 5.12.2015 10:00"_s, u"Status: 4.4.7"_s}},
         {B::btSoftBounce, u"4.4.7"_s, u"SoftBounce (4.4.7): Delivery time expired"_s, QString()}},
        {"without a status field the part's first code counts",
         {.DispositionNotification
          = QStringList{u"Disposition: automatic-action/MDN-sent-automatically; failed"_s,
                        u"Failure: mailbox 5.2.2 over quota"_s}},
         {B::btSoftBounce, u"5.2.2"_s, u"SoftBounce (5.2.2): Mailbox full"_s, QString()}},
        {"the original recipient when it comes first",
         {.DeliveryStatus = QStringList{u"Original-Recipient: rfc822;first@example.com"_s,
                                        u"Final-Recipient: rfc822;second@example.com"_s, u"Status: 5.1.1"_s}},
         {B::btHardBounce, u"5.1.1"_s, hard511, u"first@example.com"_s}},
        {"a comment after the recipient is not part of it",
         {.DeliveryStatus = QStringList{u"Final-Recipient: rfc822;user@example.com (Ann, at example.org)"_s,
                                        u"Status: 5.1.1"_s}},
         {B::btHardBounce, u"5.1.1"_s, hard511, u"user@example.com"_s}},
        {"no recipient in the report: the returned message's first To",
         {.DeliveryStatus = QStringList{u"Status: 5.1.1"_s}, .ReturnedMessage = returnedTo},
         {B::btHardBounce, u"5.1.1"_s, hard511, u"ann@example.net"_s}},
        {"the delivery-status part comes before the text",
         {.DeliveryStatus = QStringList{u"Status: 5.1.9"_s},
          .TextPlain = QStringList{u"RCPT TO:<a@example.com>"_s, u"550 unknown"_s}},
         None},
        {"plain text: RCPT TO followed by 550",
         {.TextPlain = QStringList{u"Transcript:"_s, u"RCPT TO:<a@b.com>: 550 5.1.1 User unknown"_s}},
         {B::btHardBounce, u"550"_s, u"HardBounce (550): Mailbox unavailable."_s, u"a@b.com"_s}},
        {"plain text: SMTP error with 552 is soft",
         {.TextPlain = QStringList{u"SMTP error from remote server for <full@example.com>:"_s,
                                   u"  552 quota exceeded"_s}},
         {B::btSoftBounce, u"552"_s,
          u"SoftBounce (552): Action aborted due to exceeded storage allocation."_s, u"full@example.com"_s}},
        {"plain text: 250 is a receipt, not a bounce",
         {.TextPlain = QStringList{u"RCPT TO:<r@example.com>"_s, u"250 ok"_s}},
         {B::btMdnReceipt, u"250"_s, u"Mdnreceipt (250): Requested mail action okay, completed"_s,
          u"r@example.com"_s}},
        {"220 keeps its leading blank",
         {.TextPlain = QStringList{u"RCPT TO:<r@example.com>"_s, u" 220 ready"_s}},
         {B::btMdnReceipt, u"220"_s, u"Mdnreceipt (220):  Service ready"_s, u"r@example.com"_s}},
        {"421 keeps its leading blank",
         {.TextPlain = QStringList{u"SMTP error:"_s, u" 421 busy"_s}},
         {B::btSoftBounce, u"421"_s,
          u"SoftBounce (421):  Service not available, closing transmission channel."_s, QString()}},
        {"a reply code without a row still names the recipient",
         {.TextPlain = QStringList{u"RCPT TO:<x@example.org>"_s, u"571 denied"_s}},
         {B::btNone, QString(), QString(), u"x@example.org"_s}},
        {"text without a reply code", {.TextPlain = QStringList{u"SMTP error, sorry"_s}}, None},
        {"no report part at all", {.ReturnedMessage = returnedTo}, None},
    };
    TLumBounceCheck check;
    for (const TCase &c : cases) {
        // ParseParts gets the parts already separated, so a failure here points to the scanning
        // and not to the splitting of a message.
        const bool returned = check.ParseParts(c.parts);
        ExpectResult(check, returned, c.expected, c.label);
    }
}

TEST(LumBounceCheck, TablesGiveTypesByClass)
{
    TLumBounceCheck check;
    // The row counts are pinned so that a row lost or added by mistake is noticed; the loops below
    // check the type of each row but could not tell that one is missing. A deliberate change to a
    // table has to change these numbers too.
    ASSERT_EQ(check.RfcCodes.size(), 85u);
    ASSERT_EQ(check.SmtpCodes.size(), 22u);
    // Every 5 is hard but the full mailbox and the full mail system; every 4 is soft.
    const QStringList softFives{u"5.2.2"_s, u"5.3.1"_s};
    for (const TBounceCode &row : check.RfcCodes) {
        // Without this, a look-up that forgot to set the type could pass on the type left by the
        // row before.
        check.Clear();
        ASSERT_TRUE(check.SearchRfcTable(row.Code, check.RfcCodes));
        // For example 4.2.2 is soft by its first digit, 5.2.2 is soft because it stands in
        // softFives, and 5.3.4 matches neither and is hard.
        const B expected
            = row.Code.startsWith(u'4') || softFives.contains(row.Code) ? B::btSoftBounce : B::btHardBounce;
        EXPECT_EQ(check.BounceType, expected) << row.Code.toStdString();
    }
    // 2xx and 3xx are receipts, 4xx soft, 5xx hard but 552 (storage exceeded).
    for (const TBounceCode &row : check.SmtpCodes) {
        check.Clear();
        ASSERT_TRUE(check.SearchRfcTable(row.Code, check.SmtpCodes));
        // The first digit decides, and 552 is tested before the general case: 250 gives a receipt,
        // 421 a soft bounce, 552 a soft bounce and 550 a hard one.
        const QChar first = row.Code[0];
        const B expected = first == u'2' || first == u'3' ? B::btMdnReceipt
            : first == u'4' || row.Code == u"552"         ? B::btSoftBounce
                                                          : B::btHardBounce;
        EXPECT_EQ(check.BounceType, expected) << row.Code.toStdString();
    }

    // A class letter without a meaning: hard for a 5, otherwise the type stays and the row's
    // text stands alone.
    const TArrayBounceCodes odd{{u"4.9.9"_s, u"x"_s, u"Odd four"_s}, {u"5.9.9"_s, u"x"_s, u"Odd five"_s}};
    // The look-up of 4.9.9 is expected to leave the type alone, so it has to start from btNone.
    check.Clear();
    EXPECT_TRUE(check.SearchRfcTable(u"4.9.9"_s, odd));
    EXPECT_EQ(check.BounceType, B::btNone);
    EXPECT_EQ(check.BounceCode, u"4.9.9"_s);
    EXPECT_EQ(check.Description, u"Odd four"_s);
    // There is no Clear before this look-up: a successful one replaces the description of the one
    // before.
    EXPECT_TRUE(check.SearchRfcTable(u"5.9.9"_s, odd));
    EXPECT_EQ(check.Description, u"HardBounce (5.9.9): Odd five"_s);
    // "5.1" is the beginning of 5.1.1, which has a row, so this shows that the whole code has to
    // match and not just its start.
    EXPECT_FALSE(check.SearchRfcTable(u"5.1"_s, check.RfcCodes));
    EXPECT_EQ(check.BounceCode, u"5.9.9"_s) << "a failed look-up changes nothing";

    // Clear has to reset all four result fields, since the tests above rely on it between rows.
    check.Clear();
    EXPECT_EQ(check.BounceType, B::btNone);
    EXPECT_TRUE(check.BounceCode.isEmpty() && check.Description.isEmpty() && check.Recipient.isEmpty());
}

TEST(LumBounceCheck, MessagePartsAreFoundByType)
{
    // Media types compare without regard to case.
    const QString capitalised = uR"(From: postmaster@example.org
To: sender@example.org
Subject: Undeliverable
MIME-Version: 1.0
Content-Type: Multipart/Report; report-type=delivery-status; boundary="b1"

--b1
Content-Type: Text/Plain

Delivery failed.
--b1
Content-Type: Message/Delivery-Status

Final-Recipient: RFC822; gone@example.net
Status: 5.1.1
--b1--
)"_s;
    // A report forwarded inside an attached message is not this message's own.
    const QString forwarded = uR"(From: a@example.org
To: b@example.org
Subject: Fwd: failure
MIME-Version: 1.0
Content-Type: multipart/mixed; boundary="outer"

--outer
Content-Type: message/rfc822

From: MAILER-DAEMON@example.org
To: a@example.org
Subject: failure
Content-Type: text/plain

SMTP error from remote mail server after RCPT TO:<gone@example.net>:
550 unknown user
--outer--
)"_s;
    TLumBounceCheck check;
    EXPECT_TRUE(check.ParseMessage(MessageLines(capitalised)));
    EXPECT_EQ(check.BounceCode, u"5.1.1"_s);
    EXPECT_EQ(check.Recipient, u"gone@example.net"_s);

    // The attached message has both things that make a plain text count, "RCPT TO:" and a 550
    // reply. They are out of reach because the outer message's own part is a message/rfc822 one.
    EXPECT_FALSE(check.ParseMessage(MessageLines(forwarded)));
    EXPECT_EQ(check.BounceType, B::btNone);
    EXPECT_TRUE(check.Recipient.isEmpty()) << "the earlier result is cleared";

    // An empty list and a line without any header are valid input: the call returns false and the
    // type stays btNone.
    EXPECT_FALSE(check.ParseMessage({}));
    EXPECT_FALSE(check.ParseMessage({u"not a message at all"_s}));
    EXPECT_EQ(check.BounceType, B::btNone);
}
