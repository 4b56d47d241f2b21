#pragma once

// E-mail addresses, dates and the decoded header block of one message.
//
// Addresses: one parser splits a free-form address text into a display name and a lower-case
// address; TLumEmailAddress holds one, TLumEmailList an ordered list without two equal addresses.
// Headers: TLumHeaders decodes header lines into the fields the engine works with, writes the
// fields back as a fresh header block in a fixed order, and has a compact streamed form.
// Dates are kept in GMT (TLumDate); local time is GMT shifted by the zone bias in force now.

#include "uLumEnum.h"
#include "uLumPersistent.h"
#include "uLumSubsDates.h"
#include "uLumTypes.h"

#include <QHash>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

namespace Lum {

LUM_ENUM(TMessagePriority, mpriUnknown, mpriLow, mpriNormal, mpriHigh)

// ---- Addresses

// Marks an address that is not available; neither validity test accepts it.
inline constexpr char16_t PlaceholderEmailAddress[] = u"unknown@unknown.invalid";

// Splits `value` into a display name and an address (lower case). Both outputs are cleared
// first. The address is the first match of a strict pattern (last label 2 to 4 letters), else
// of a looser one; the name is taken from the text before the address: cut at "<", reduced to
// the inside of the first parenthesised part or of the first pair of double quotes, with ":"
// and ";" removed, and left empty when it equals the address. Never fails: text without an
// address gives an empty address and, possibly, a name.
void ParseEmailAddress(const QString &value, QString &name, QString &address);

// True when the parsed address of `value` is not empty and is not the placeholder address.
bool IsValidEmailAddress(const QString &value);

// Runs `pattern` with `options` (captures on) over the trimmed `subject`. On a match `match` is
// the matched text and the result is true; otherwise `match` is empty. The caller owns `reg` and
// reuses it between calls; it is recompiled only when pattern or options change.
bool RegExMatch(QRegularExpression &reg, const QString &subject, const QString &pattern,
                QRegularExpression::PatternOptions options, QString &match);

// A parsed address as a plain value.
struct TLumEmailAddressRecord
{
    QString Address;
    QString Name;

    TLumEmailAddressRecord() = default;
    explicit TLumEmailAddressRecord(const QString &text) { SetEmailAddress(text); }

    void Clear();
    void SetEmailAddress(const QString &text);
    // The text after the first "@" of the address (the whole address when it has none).
    QString GetDomain() const;
    // "Name <address>", or the address alone when there is no name.
    QString GetEmailAddress() const;
    QString GetNameOrAddress() const;
};

// The mailboxes of an address-list header value as RFC 5322 section 3.4 reads it, obsolete
// forms included, in order: a group gives its members (none for "undisclosed-recipients:;"),
// comments are dropped, the address in angle brackets is the address (lower case), and display
// names have their encoded-words decoded. An element that is no mailbox is read by
// ParseEmailAddress, as free text. Takes the value undecoded, as the header line carries it.
std::vector<TLumEmailAddressRecord> ParseHeaderAddressList(const QString &value);

// One address with its display name; an empty Address means "no address". Saved properties:
// "Address" and "Name".
class TLumEmailAddress : public TLumPersistent
{
public:
    TLumEmailAddress() = default;
    // Parses `fullAddress` when it is not empty.
    explicit TLumEmailAddress(const QString &fullAddress);

    void DefineProperties(TLumPropertyList &props) override;
    void Assign(const TLumEmailAddress &source);
    void Clear();

    const QString &Address() const { return m_address; }
    // Trimmed; not parsed.
    void SetAddress(const QString &value) { m_address = value.trimmed(); }
    const QString &Name() const { return m_name; }
    void SetName(const QString &value) { m_name = value.trimmed(); }

    // The text after the first "@" of Address, or all of it without "@".
    QString Domain() const;
    // The text before the first "@" of Address, or all of it without "@".
    QString EmailId() const;
    // "Name <address>", or Address alone without a name.
    QString EmailAddress() const;
    // Clears, then parses `text` into Name and Address.
    void SetEmailAddress(const QString &text);
    // HTML: "Name &#60;address&#62;", or the address alone. Name and address are HTML-escaped,
    // so the result may go into a page as it is.
    QString EmailAddressHtml() const;
    // HTML with a mailto link on the address; escaped like EmailAddressHtml.
    QString EmailAddressHtmlLink() const;
    QString NameOrAddress() const;
    // True when Address holds "@" and is not the placeholder address; does not parse.
    bool Valid() const;

    // Address becomes EmailId + "@" + newDomain; the name stays.
    void UpdateDomain(const QString &newDomain);
    // Address takes the parsed address (also when empty); Name takes the parsed name only when
    // that is not empty.
    void UpdateEmailAddress(const QString &newFullAddress);

private:
    QString m_address;
    QString m_name;
};

// An ordered list of addresses, owned, without two entries of equal Address (compared exactly;
// the parser lower-cases addresses). Saved as the defined property "Items": list-begin, the name
// and address texts of each entry, end-of-list; written only when the list is not empty.
class TLumEmailList : public TLumPersistent
{
public:
    TLumEmailList() = default;
    TLumEmailList(const TLumEmailList &) = delete;
    TLumEmailList &operator=(const TLumEmailList &) = delete;
    ~TLumEmailList() override;

    void DefineProperties(TLumPropertyList &props) override;
    // Clears, then appends a copy of every entry of `source` in order.
    void Assign(const TLumEmailList &source);
    void Clear();

    // When an entry with the same Address exists, the list keeps it (an entry without a name
    // takes the item's name) and the item is freed: the result is -1. Otherwise the list takes
    // the item and the result is its index.
    int Add(std::unique_ptr<TLumEmailAddress> item);
    // Parses the text and adds the result.
    void AddEmailAddress(const QString &emailAddress);
    // Adds the EmailAddress text of every entry of `list`, parsed again.
    void AddEmailList(const TLumEmailList &list);
    // Adds "desc <address>", parsed.
    void AddNameAddressParts(const QString &desc, const QString &address);
    // Clears, then adds every comma-separated piece of the trimmed text (at least one, so an
    // empty text leaves one empty entry). Quotes are not looked at.
    void LoadFromEmailAddressComma(const QString &commaStr);

    int Count() const { return static_cast<int>(m_items.size()); }
    // The entry at `index`; an index outside the list fails the assertion.
    TLumEmailAddress &Items(int index) const;
    // Replaces (and frees) the entry at `index`; an index outside the list fails the assertion.
    void SetItems(int index, std::unique_ptr<TLumEmailAddress> item);

    // The entries' texts joined by ", "; empty for an empty list.
    QString AddressComma() const;
    QString EmailAddressComma() const;
    QString EmailAddressHtmlComma() const;
    QString EmailAddressHtmlLinkComma() const;
    // The EmailAddress texts joined by CR LF, without a break after the last.
    QString Text() const;

    // Of the first entry, or empty (null) for an empty list.
    QString FirstAddress() const;
    QString FirstDomain() const;
    QString FirstNameOrAddress() const;
    TLumEmailAddress *FirstEmailAddress() const;

    // The "Items" value without its name; the headers' stream uses it for To and CC.
    void WriteItems(TLumWriter &writer) const;
    // Clears, then adds each (name, address) pair read with AddNameAddressParts.
    void ReadItems(TLumReader &reader);

private:
    int IndexOfAddress(const QString &address) const;
    void NoteHandedOut(int index) const;
    [[noreturn]] static void IndexError(int line);

    std::vector<std::unique_ptr<TLumEmailAddress>> m_items;
    // Address to the first entry holding it, so that adding stays fast in long lists. Entries
    // handed out for writing (Items, FirstEmailAddress) may have changed their address since;
    // they are looked at again before the next look-up, and the table rebuilt if one did.
    mutable QHash<QString, int> m_index;
    mutable std::vector<std::pair<int, QString>> m_handedOut;
    mutable bool m_indexStale = false;
};

// ---- Dates

// The RFC 822 form of a local date-time, "Ddd, d Mon yyyy hh:nn:ss +hhmm", with the machine's
// zone offset in force now; empty outside years 1 to 9999.
QString DateTimeToRfc822(TDateTime localDate);

// Reads an RFC 822 date text the tolerant way mail needs and gives local time (shifted by the
// bias in force now). Every date-time of RFC 5322 section 3.3 reads as that section says, its
// obsolete forms included. Comments are dropped; blanks and commas separate tokens ("-" between
// date parts too, while blanks around the ":" of the time do not); a zone name or a signed
// four-digit offset sets the zone and "DST" adds an hour; the first number from 1 to 31 is the
// day, a further number the year when a month is known or it exceeds 12 (two digits below 50:
// +2000, other two or three digits: +1900); "hh:nn" or "hh:nn:ss" is the time; a month name sets
// the month. Year 1980, January and day 1 stand in for missing parts. 0 for an empty text and
// for a text that gives no valid date (such as a year above 9999).
TDateTime DecodeRfcDateTime(const QString &text);
// The same reading, given in GMT (no zone bias involved).
TDateTime DecodeRfcDateTimeGmt(const QString &text);

// One moment, kept in GMT; 0 means "unset". Saved properties: "GmtDate" and "LocalDate" (each
// only when not zero). On reading, GmtDate alone decides: LocalDate is written for readers that
// want local time, but a zone offset is not part of it.
class TLumDate : public TLumPersistent
{
public:
    TDateTime GmtDate = 0;

    void DefineProperties(TLumPropertyList &props) override;
    void Assign(const TLumDate &source) { GmtDate = source.GmtDate; }

    bool IsSet() const { return GmtDate != 0; }
    void Clear() { GmtDate = 0; }
    // GmtDate shifted by the bias in force now; 0 stays 0 (unset in both forms).
    TDateTime LocalDate() const;
    void SetLocalDate(TDateTime value);
    // The Date-header text of LocalDate; writing reads such a text (an empty or unreadable text
    // leaves the date unset).
    QString RfcGmtDateTime() const;
    void SetRfcGmtDateTime(const QString &text);

private:
    // What "LocalDate" saves; refreshed each time the properties are declared.
    TDateTime m_localSaved = 0;
};

// One parsed Received line; read-only after construction.
class TLumEmailReceived
{
public:
    explicit TLumEmailReceived(const QString &line);

    const QString &By() const { return m_by; }
    const TLumDate &Date() const { return m_date; }
    const QString &From() const { return m_from; }
    const QString &FromIP() const { return m_fromIP; }
    // The line's value with tabs replaced by blanks.
    const QString &Line() const { return m_line; }

private:
    QString m_by;
    TLumDate m_date;
    QString m_from;
    QString m_fromIP;
    QString m_line;
};

class TLumEmailReceivedList
{
public:
    int Count() const { return static_cast<int>(m_items.size()); }
    // An index outside the list fails the assertion.
    const TLumEmailReceived &Items(int index) const;
    void Add(std::unique_ptr<TLumEmailReceived> item) { m_items.push_back(std::move(item)); }
    void AddReceived(const QString &line) { Add(std::make_unique<TLumEmailReceived>(line)); }
    void Clear() { m_items.clear(); }

private:
    std::vector<std::unique_ptr<TLumEmailReceived>> m_items;
};

// ---- Headers

// The decoded header block of one message. Saved as the defined property "Headers", which holds
// the streamed form of WriteData.
class TLumHeaders : public TLumPersistent
{
public:
    TLumEmailList CCList;
    // A character-set code that is only copied and streamed; Clear leaves it.
    int CharsetCode = 0;
    // Content-Type, -Description, -Disposition, -ID and -Transfer-Encoding lines, upper case.
    QStringList ContentHeaders;
    // Every other header line as it came, in message order (Received lines included).
    QStringList CustomHeaders;
    TLumDate SubmitDate;
    TLumDate DeliveryDate;
    TLumEmailReceivedList ReceivedList;
    TLumEmailAddress EnvelopeTo;
    TLumEmailAddress From;
    QString FromIP;
    // The first id of In-Reply-To, without angle brackets.
    QString InReplyTo;
    // The raw header lines.
    QStringList Lines;
    // As written, angle brackets kept.
    QString MessageID;
    QString Organization;
    TMessagePriority Priority = TMessagePriority::mpriUnknown;
    // The first id of References, without angle brackets.
    QString References;
    TLumEmailAddress ReplyTo;
    TLumEmailAddress ReturnPath;
    QString Subject;
    TLumEmailList ToList;
    THelpdeskTicketStatus XHDStatus = THelpdeskTicketStatus::htsNone;
    THelpdeskTicketType XHDType = THelpdeskTicketType::httNone;
    QString XMailer;
    // For a message without submit date, sender and Message-ID: the id its content gives
    // (BuildContentUniqueId), set by the load that read that content. Not streamed.
    QString ContentUniqueId;

    TLumHeaders() = default;
    TLumHeaders(const TLumHeaders &) = delete;
    TLumHeaders &operator=(const TLumHeaders &) = delete;

    void DefineProperties(TLumPropertyList &props) override;
    // Deep copy of every field except the Received list.
    void Assign(const TLumHeaders &source);
    // Empties every field but CharsetCode.
    void Clear();

    // Clear, then Lines := the text's lines (CR, LF or CR LF), leading blank lines dropped, then
    // DecodeHeaders.
    void LoadHeadersFromString(const QString &headerStr);
    // Drops leading blank lines from `mimeLines` itself, then appends to Lines the unfolded
    // header lines from its top up to the first empty line. Neither clears nor decodes.
    void LoadHeaderLinesFromMimeBody(QStringList &mimeLines);
    // Decodes Lines into the fields; does not clear first. Never fails on bad header text.
    void DecodeHeaders();
    // Appends the Received lines of CustomHeaders to ReceivedList, bottom-most first.
    void DecodeReceivedLines();
    // Rebuilds Lines from the fields in the fixed order, folded; with `mboxFormat` the mbox
    // separator line "From - <asctime>" comes first. Without a submit date the Date line
    // carries the current time; the fields are not changed.
    void EncodeHeaders(bool mboxFormat);

    // The unique id of SubmitDate, MessageID and From; ContentUniqueId, when set, in place of the
    // 25 zeros those give without any of them.
    QString UniqueId() const;

    // The streamed form: list-begin, CC items, CharsetCode, ContentHeaders, CustomHeaders,
    // SubmitDate, DeliveryDate, EnvelopeTo, From, Lines, MessageID, Organization, Priority,
    // ReplyTo, ReturnPath, Subject, To items, XMailer, end-of-list. Reading sets only what the
    // stream holds and raises EReadError on bytes of another form.
    void WriteData(TLumWriter &writer) const;
    void ReadData(TLumReader &reader);

private:
    void DecodeOneHeader(const QString &header);

    TMessagePriority m_pri = TMessagePriority::mpriUnknown;
    TMessagePriority m_xpri = TMessagePriority::mpriUnknown;
    TMessagePriority m_xmspri = TMessagePriority::mpriUnknown;
};

// Header unfolding as DecodeHeaders does it: from `start`, each header with the continuation
// lines that follow it (lines starting with a blank, a tab, a double quote, ":" or "=", tabs
// made blanks, trimmed, joined by one blank), trailing blanks removed; a blank line ends the
// block. `next` receives the index after the block's last line read.
QStringList UnfoldHeaderLines(const QStringList &lines, qsizetype start = 0, qsizetype *next = nullptr);

// True for a header field line: a name of printable ASCII characters other than ":", then ":"
// (old mailers put blanks before the colon).
bool IsHeaderFieldLine(QStringView line);
// The field of `line` as a header is written: no blank between its name and ":"; empty when the
// line is no header field, which would end the header block for every reader.
QString WellFormedHeaderField(const QString &line);

// The text between the first "<" and the next ">" (without "<": up to the first ">"; without
// either: all of it), trimmed.
QString ExtractAngleId(const QString &value);

} // namespace Lum
