#pragma once

// Recognises delivery-failure reports (bounces) and read receipts. The classifier looks for a
// delivery-status part (RFC 3464), a disposition-notification part (RFC 8098) or a plain-text
// part, finds an enhanced status code (RFC 3463) or an SMTP reply code (RFC 5321) in it and looks
// the code up in one of two built-in tables; the row gives the bounce type and a description.

#include "uLumEnum.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace Lum {

LUM_ENUM(TBounceType, btNone, btHardBounce, btSoftBounce, btMdnReceipt)
using TBounceTypes = TLumSet<TBounceType>;

// One table row. Class letters: h hard, s soft, f soft (mailbox or storage full), u soft,
// k receipt; any other letter is hard for a code that begins with "5".
struct TBounceCode
{
    QString Code;
    QString BounceClass;
    QString Description;
};
using TArrayBounceCodes = std::vector<TBounceCode>;

// The parts of one message that the classifier reads, as the message's decoded MIME tree holds
// them: for each, the lines of the first part (in tree order, not inside an attached message)
// whose content type begins with the given type, compared without regard to case; unset when the
// message has no such part. When the message is a single part, its own body stands for the part
// of its type.
struct TBounceParts
{
    // "message/delivery-status"
    std::optional<QStringList> DeliveryStatus{};
    // "message/disposition-notification"
    std::optional<QStringList> DispositionNotification{};
    // "text/plain"
    std::optional<QStringList> TextPlain{};
    // "message/rfc822": the returned message, its header block first.
    std::optional<QStringList> ReturnedMessage{};
};

class TLumBounceCheck
{
public:
    // The lines of the part examined last.
    QStringList Lines;
    TBounceType BounceType = TBounceType::btNone;
    // The code found in a table.
    QString BounceCode;
    // "HardBounce (5.1.1): Bad destination mailbox address"; the row's text alone when the row
    // gives no type.
    QString Description;
    // The failed recipient's address.
    QString Recipient;
    // Table 1: the RFC 3463 enhanced status codes (85 rows).
    TArrayBounceCodes RfcCodes;
    // Table 2: the SMTP reply codes (22 rows).
    TArrayBounceCodes SmtpCodes;

    // Builds both tables.
    TLumBounceCheck();
    TLumBounceCheck(const TLumBounceCheck &) = delete;
    TLumBounceCheck &operator=(const TLumBounceCheck &) = delete;

    // BounceType btNone; BounceCode, Description and Recipient empty.
    void Clear();

    // Classifies one message given as its raw MIME lines (each character one byte of the
    // message, as FromAnsi makes them). True for a hard or a soft bounce; False otherwise, a read
    // receipt included, and for text that is no message. The fields keep the result.
    bool ParseMessage(const QStringList &MessageLines);

    // The same classification from parts the caller has already decoded: a message model that
    // holds the MIME tree calls this instead of having the message parsed again.
    bool ParseParts(const TBounceParts &Parts);
    // The same with the returned message's lines made by `returnedMessage`, called only when the
    // recipient must be taken from them (Parts.ReturnedMessage is not read).
    bool ParseParts(const TBounceParts &Parts,
                    const std::function<std::optional<QStringList>()> &returnedMessage);

    // The steps ParseParts uses, public so that each can be checked on its own.
    // The enhanced status code of a delivery-status or disposition-notification part (that of the
    // first Status field, else the first code in the part), looked up in table 1; the recipient
    // from its first Final-Recipient or Original-Recipient line.
    bool ScanRfc1893(const QStringList &PartLines);
    // The SMTP reply code of a plain-text report (the first after "SMTP error" or "RCPT TO:"),
    // looked up in table 2; the recipient is the first address in the same span of text, set
    // even when the code has no row.
    bool ScanRfc2821(const QStringList &PartLines);
    // Sets the result from the first row of `Table` whose code equals `Code` exactly; False and
    // nothing changed without one.
    bool SearchRfcTable(const QString &Code, const TArrayBounceCodes &Table);
};

} // namespace Lum
