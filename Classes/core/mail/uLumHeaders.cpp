/*
 * Turns a header block into the fields of TLumHeaders and the fields back into header lines.
 * Reading unfolds Lines, sends each logical header through DecodeOneHeader, and only then settles
 * what depends on several headers: the received list, the two dates and the priority. Loading has
 * to start from cleared fields, because address lists grow by appending and dates are filled in
 * only while unset. EncodeHeaders goes the other way and replaces Lines with text built from the
 * fields. WriteData and ReadData store the object as one positional list, so their order of fields
 * must agree.
 */
#include "uLumHeaders.h"

#include "LumTimeZone.h"
#include "uLumErrors.h"
#include "uLumHeaderWords.h"
#include "uLumMessageName.h"

using namespace Qt::StringLiterals;

namespace Lum {

namespace {

const QString DefaultMailerLine = u"X-mailer: Lumora Desktop"_s;

// Readers that do not know "Headers" (an older or newer owner) skip it by its own grammar.
[[maybe_unused]] const bool HeadersSkipperRegistered = [] {
    // Reading into a scratch object moves the reader past exactly what WriteData wrote. The name
    // must stay equal to the one in DefineProperties.
    RegisterDefinedPropertySkipper(u"Headers"_s, [](TLumReader &r) {
        TLumHeaders scratch;
        scratch.ReadData(r);
    });
    return true;
}();

QString ValueOf(const QString &header)
{
    // Without a colon indexOf gives -1, so mid(0) returns the whole line, trimmed. That can happen
    // for headers DecodeOneHeader matches by a prefix without a colon.
    return header.mid(header.indexOf(u':') + 1).trimmed();
}

// Reads only the first word of the value, as a number or as a keyword: "1 (Highest)" is cut to "1"
// and gives high. Numbers outside 1 to 5 and unlisted words give mpriUnknown, which lets
// DecodeHeaders try the next priority header.
TMessagePriority PriorityOf(const QString &header)
{
    QString word = ValueOf(header);
    const qsizetype blank = word.indexOf(u' ');
    if (blank >= 0)
        word = word.left(blank);
    bool isNumber = false;
    const int n = word.toInt(&isNumber);
    using P = TMessagePriority;
    if (isNumber) {
        if (n == 1 || n == 2)
            return P::mpriHigh;
        if (n == 3)
            return P::mpriNormal;
        if (n == 4 || n == 5)
            return P::mpriLow;
        return P::mpriUnknown;
    }
    word = word.toLower();
    if (word == u"urgent" || word == u"high" || word == u"highest")
        return P::mpriHigh;
    if (word == u"normal" || word == u"medium")
        return P::mpriNormal;
    if (word == u"low" || word == u"lowest" || word == u"no-priority" || word == u"non-urgent")
        return P::mpriLow;
    return P::mpriUnknown;
}

std::unique_ptr<TLumEmailAddress> MakeAddress(const TLumEmailAddressRecord &record)
{
    auto address = std::make_unique<TLumEmailAddress>();
    address->SetAddress(record.Address);
    address->SetName(record.Name);
    return address;
}

// Appends without clearing, so the addresses of several To or CC headers add up in one list.
void DecodeAddressList(const QString &header, TLumEmailList &list)
{
    for (const TLumEmailAddressRecord &record : ParseHeaderAddressList(ValueOf(header)))
        list.Add(MakeAddress(record));
}

// A single-address header takes the first mailbox of its value.
void DecodeAddress(const QString &header, TLumEmailAddress &address)
{
    // Cleared before parsing: a repeated header replaces the earlier address, and one without a
    // mailbox leaves the address empty.
    address.Clear();
    const std::vector<TLumEmailAddressRecord> records = ParseHeaderAddressList(ValueOf(header));
    if (!records.empty()) {
        address.SetAddress(records.front().Address);
        address.SetName(records.front().Name);
    }
}

// Local time for the header lines: the bias in force now, or none when it cannot be queried, so
// that the written date and its offset always denote the same moment.
TDateTime LocalForHeader(TDateTime gmt)
{
    // The bias is in minutes and is subtracted from UTC to get local time: a bias of -60 adds 3600
    // seconds, so 12:00 UTC becomes 13:00. An invalid date comes back as 0.
    const int bias = LumPlatform::CurrentTimeZoneBias().value_or(0);
    const QDateTime utc = DateTimeToQDateTime(gmt);
    return utc.isValid() ? QDateTimeToDateTime(utc.addSecs(-qint64(bias) * 60)) : 0;
}

// Writes one mailbox as "Name" <address>, or as the bare address when there is no name. The comma
// is glued to the address word, so folding can never put it at the start of a line.
void AddAddress(TLumHeaderFolder &field, const TLumEmailAddress &address, bool last)
{
    const QString comma = last ? QString() : u","_s;
    if (address.Name().isEmpty()) {
        field.AddWord(address.Address() + comma);
        return;
    }
    field.AddPhrase(address.Name());
    field.AddWord(u'<' + address.Address() + u'>' + comma);
}

QStringList AddressListField(const QString &name, const TLumEmailList &list)
{
    TLumHeaderFolder field(name);
    for (int i = 0; i < list.Count(); ++i)
        AddAddress(field, list.Items(i), i == list.Count() - 1);
    return field.Lines();
}

// For values such as message ids, which must not be broken: the word goes out whole even when it
// exceeds the line width.
QStringList WordField(const QString &name, const QString &word)
{
    TLumHeaderFolder field(name);
    field.AddWord(word);
    return field.Lines();
}

} // namespace

// Returns the first id without its brackets: "<a@b> <c@d>" gives "a@b". Damaged values are
// tolerated: "a@b> x" also gives "a@b", and an opening bracket that is never closed takes the rest
// of the value.
QString ExtractAngleId(const QString &value)
{
    const qsizetype open = value.indexOf(u'<');
    if (open < 0) {
        const qsizetype close = value.indexOf(u'>');
        return (close < 0 ? value : value.left(close)).trimmed();
    }
    const qsizetype close = value.indexOf(u'>', open + 1);
    return (close < 0 ? value.mid(open + 1) : value.mid(open + 1, close - open - 1)).trimmed();
}

namespace {

// The length of the field name `line` starts with, when ":" follows it; otherwise 0.
qsizetype HeaderFieldNameLength(QStringView line)
{
    // A name consists of the characters 33 to 126 except the colon. Blanks and tabs may stand
    // between name and colon, but they are not counted: "Subject : x" gives 7. A line that begins
    // with a colon gives 0.
    qsizetype i = 0;
    while (i < line.size() && line[i].unicode() > 32 && line[i].unicode() < 127 && line[i] != u':')
        ++i;
    const qsizetype name = i;
    while (i < line.size() && (line[i] == u' ' || line[i] == u'\t'))
        ++i;
    return i < line.size() && line[i] == u':' ? name : 0;
}

} // namespace

bool IsHeaderFieldLine(QStringView line)
{
    return HeaderFieldNameLength(line) > 0;
}

// Drops the blanks between name and colon, so "Subject : x" becomes "Subject: x". A line that is
// no header field gives an empty string, which callers must test for.
QString WellFormedHeaderField(const QString &line)
{
    const qsizetype name = HeaderFieldNameLength(line);
    if (name == 0)
        return QString();
    return line.left(name) + QStringView(line).mid(line.indexOf(u':', name));
}

// Joins folded lines into one string per header, from `start` up to the first empty line or the
// end of the list. Only a truly empty line ends the block; a line holding just blanks counts as a
// continuation. The first line of the block is taken as a header whatever it starts with.
QStringList UnfoldHeaderLines(const QStringList &lines, qsizetype start, qsizetype *next)
{
    QStringList headers;
    qsizetype i = start;
    while (i < lines.size() && !lines[i].isEmpty()) {
        QString header = lines[i++];
        // The last line may continue the one before it too: a header block without its closing
        // empty line must not lose the end of its last header.
        while (i < lines.size() && !lines[i].isEmpty()) {
            // Works on a copy, so the caller's list keeps its tabs. Tabs become blanks first,
            // which lets the test below recognise a continuation that starts with a tab.
            QString line = lines[i];
            line.replace(u'\t', u' ');
            const QChar first = line[0];
            // Besides blanks, a leading double quote, colon or equals sign also marks a
            // continuation. line[0] exists because the loop condition excludes empty lines.
            if (first != u' ' && first != u'"' && first != u':' && first != u'=')
                break;
            // The indentation shrinks to one blank: "Subject: a" followed by a tab and "b" gives
            // "Subject: a b".
            header += u' ' + line.trimmed();
            ++i;
        }
        // Cuts trailing blanks and control characters, such as a carriage return left at the end
        // of a line.
        qsizetype end = header.size();
        while (end > 0 && header[end - 1].unicode() <= 32)
            --end;
        header.truncate(end);
        headers.append(header);
    }
    // The index of the empty line itself, or lines.size() when there is none; a caller that wants
    // the body still has to step over the empty line.
    if (next)
        *next = i;
    return headers;
}

void TLumHeaders::DefineProperties(TLumPropertyList &props)
{
    // The same property name as in the skipper registered above; change both together.
    props.Defined(
        u"Headers"_s, [] { return true; }, [this](TLumWriter &w) { WriteData(w); },
        [this](TLumReader &r) { ReadData(r); });
}

void TLumHeaders::Assign(const TLumHeaders &source)
{
    // Assigning an object to itself must stop here, before its lists are assigned from themselves.
    if (&source == this)
        return;
    CCList.Assign(source.CCList);
    CharsetCode = source.CharsetCode;
    ContentHeaders = source.ContentHeaders;
    CustomHeaders = source.CustomHeaders;
    SubmitDate.Assign(source.SubmitDate);
    DeliveryDate.Assign(source.DeliveryDate);
    EnvelopeTo.Assign(source.EnvelopeTo);
    From.Assign(source.From);
    FromIP = source.FromIP;
    InReplyTo = source.InReplyTo;
    References = source.References;
    Lines = source.Lines;
    MessageID = source.MessageID;
    Organization = source.Organization;
    Priority = source.Priority;
    ReplyTo.Assign(source.ReplyTo);
    ReturnPath.Assign(source.ReturnPath);
    Subject = source.Subject;
    ToList.Assign(source.ToList);
    XMailer = source.XMailer;
    XHDStatus = source.XHDStatus;
    XHDType = source.XHDType;
    ContentUniqueId = source.ContentUniqueId;
}

void TLumHeaders::Clear()
{
    CustomHeaders.clear();
    ContentHeaders.clear();
    CCList.Clear();
    From.Clear();
    Lines.clear();
    ReplyTo.Clear();
    ReturnPath.Clear();
    EnvelopeTo.Clear();
    ToList.Clear();
    ReceivedList.Clear();
    SubmitDate.Clear();
    DeliveryDate.Clear();
    MessageID.clear();
    InReplyTo.clear();
    References.clear();
    Organization.clear();
    Subject.clear();
    XMailer.clear();
    FromIP.clear();
    Priority = TMessagePriority::mpriUnknown;
    XHDStatus = THelpdeskTicketStatus::htsNone;
    XHDType = THelpdeskTicketType::httNone;
    ContentUniqueId.clear();
}

// Clears first, because decoding appends to lists and keeps dates that are already set. Text after
// the first empty line stays in Lines but is not decoded.
void TLumHeaders::LoadHeadersFromString(const QString &headerStr)
{
    Clear();
    // "\r\n" has to come first in the pattern; otherwise each CRLF would count as two breaks, and
    // the empty line between them would end the header block after one header.
    static const QRegularExpression lineBreak(u"\r\n|\r|\n"_s);
    Lines = headerStr.split(lineBreak);
    // Leading blank lines have to go, since UnfoldHeaderLines would take an empty first line for
    // the end of the block.
    while (!Lines.isEmpty() && Lines.first().trimmed().isEmpty())
        Lines.removeFirst();
    DecodeHeaders();
}

// Removes leading blank lines from the caller's own list and adds the unfolded headers to Lines;
// the header lines themselves stay in `mimeLines`. The other fields do not change until
// DecodeHeaders runs.
void TLumHeaders::LoadHeaderLinesFromMimeBody(QStringList &mimeLines)
{
    while (!mimeLines.isEmpty() && mimeLines.first().trimmed().isEmpty())
        mimeLines.removeFirst();
    Lines += UnfoldHeaderLines(mimeLines);
}

// Takes one unfolded header and stores it in the field its name selects. When a single-valued
// header is repeated, the later one generally wins. Priorities are only collected here, and lines
// with an unrecognised name go to CustomHeaders.
void TLumHeaders::DecodeOneHeader(const QString &header)
{
    // Only the name is compared: upper-casing a head of the line is a head of the upper-cased
    // line, and a long header (References, a signature) need not be upper-cased whole.
    const QString upper = header.left(32).toUpper();
    // A prefix must fit into the 32 characters kept above, or it can never match. The longest now,
    // "CONTENT-TRANSFER-ENCODING:", has 26.
    const auto is = [&upper](QStringView prefix) { return upper.startsWith(prefix); };

    if (is(u"X-HD-STATUS")) {
        const THelpdeskTicketStatus s = StringToHelpdeskTicketStatus(ValueOf(header));
        // An unknown status leaves the field as it was; the ticket type below follows the same
        // rule.
        if (EnumInRange(s))
            XHDStatus = s;
    } else if (is(u"X-HD-TYPE")) {
        const THelpdeskTicketType t = StringToHelpdeskTicketType(ValueOf(header));
        if (EnumInRange(t))
            XHDType = t;
    } else if (is(u"X-MAILER:")) {
        XMailer = ValueOf(header);
    } else if (is(u"FROM:")) {
        DecodeAddress(header, From);
    } else if (is(u"SUBJECT:")) {
        Subject = DecodeHeaderWords(ValueOf(header));
    } else if (is(u"ORGANIZATION:")) {
        Organization = DecodeHeaderWords(ValueOf(header));
    } else if (is(u"TO:")) {
        DecodeAddressList(header, ToList);
    } else if (is(u"CC:")) {
        DecodeAddressList(header, CCList);
    } else if (is(u"DATE:")) {
        const TDateTime date = DecodeRfcDateTimeGmt(ValueOf(header));
        // A result of 0 is not stored, so SubmitDate stays unset and DecodeHeaders can fill it
        // from the delivery date.
        if (date != 0)
            SubmitDate.GmtDate = date;
    } else if (is(u"DELIVERY-DATE:") || is(u"FROM ")) {
        // The mbox separator and the delivery stamp are not kept.
    } else if (is(u"REPLY-TO:")) {
        DecodeAddress(header, ReplyTo);
    } else if (is(u"MESSAGE-ID:")) {
        // Kept with its angle brackets, unlike InReplyTo and References; EncodeHeaders strips and
        // adds them again.
        MessageID = ValueOf(header);
    } else if (is(u"IN-REPLY-TO:")) {
        InReplyTo = ExtractAngleId(ValueOf(header));
    } else if (is(u"REFERENCES")) {
        // Only the first id of the list is kept.
        References = ExtractAngleId(ValueOf(header));
    } else if (is(u"PRIORITY:")) {
        // The three priority headers are held apart, because DecodeHeaders chooses among them by
        // rank and not by their order in the message.
        m_pri = PriorityOf(header);
    } else if (is(u"X-PRIORITY:")) {
        m_xpri = PriorityOf(header);
    } else if (is(u"X-MSMAIL-PRIORITY:")) {
        m_xmspri = PriorityOf(header);
    } else if (is(u"RETURN-PATH:")) {
        DecodeAddress(header, ReturnPath);
    } else if (is(u"ENVELOPE-TO:")) {
        DecodeAddress(header, EnvelopeTo);
    } else if (is(u"MIME-VERSION:")) {
        // Always written anew.
    } else if (is(u"CONTENT-TYPE:") || is(u"CONTENT-DESCRIPTION:") || is(u"CONTENT-DISPOSITION:")
               || is(u"CONTENT-ID:") || is(u"CONTENT-TRANSFER-ENCODING:")) {
        // Kept apart from CustomHeaders, so EncodeHeaders does not write these lines back.
        ContentHeaders.append(header.toUpper());
    } else {
        // Received lines end up here too, where DecodeReceivedLines looks for them. Lines that are
        // no header field are kept as well; EncodeHeaders leaves those out.
        CustomHeaders.append(header);
    }
}

void TLumHeaders::DecodeHeaders()
{
    m_pri = m_xpri = m_xmspri = TMessagePriority::mpriUnknown;
    const QStringList headers = UnfoldHeaderLines(Lines);
    for (const QString &header : headers)
        DecodeOneHeader(header);

    // Must follow the loop, since it searches the CustomHeaders the loop has filled.
    DecodeReceivedLines();
    // The Received lines are added from the bottom up, so the last entry comes from the topmost
    // line, the newest hop, and its date stands for the delivery.
    if (!DeliveryDate.IsSet() && ReceivedList.Count() > 0)
        DeliveryDate.Assign(ReceivedList.Items(ReceivedList.Count() - 1).Date());
    // The order of these steps matters: a message without a Date header first gets its delivery
    // date from the Received lines and then copies it to SubmitDate. With neither source, both
    // dates stay unset.
    if (!SubmitDate.IsSet() && DeliveryDate.IsSet())
        SubmitDate.Assign(DeliveryDate);
    if (!DeliveryDate.IsSet() && SubmitDate.IsSet())
        DeliveryDate.Assign(SubmitDate);

    // The first header with a recognised value wins: an unreadable "Priority" beside "X-Priority:
    // 2" gives high. If none is recognised, Priority keeps the value it had.
    for (const TMessagePriority p : {m_pri, m_xpri, m_xmspri}) {
        if (p != TMessagePriority::mpriUnknown) {
            Priority = p;
            break;
        }
    }
}

void TLumHeaders::DecodeReceivedLines()
{
    // Mail servers put their Received line on top, so walking upwards lists the hops from oldest
    // to newest.
    for (qsizetype i = CustomHeaders.size() - 1; i >= 0; --i) {
        const QString &line = CustomHeaders[i];
        if (line.startsWith(u"RECEIVED:", Qt::CaseInsensitive))
            ReceivedList.AddReceived(ValueOf(line));
    }
    // The first entry is the oldest hop, the one nearest the sender.
    if (ReceivedList.Count() > 0)
        FromIP = ReceivedList.Items(0).FromIP();
}

// Builds Lines anew from the fields; the lines loaded before are discarded. Values pass through
// TLumHeaderFolder, which folds them and encodes subject, organization and display names. With
// `mboxFormat` the block opens with a "From - " separator line.
void TLumHeaders::EncodeHeaders(bool mboxFormat)
{
    Lines.clear();
    // A message without a date keeps none: the Date line says when it was written, and the
    // unique id stays the one every other load of the message gets.
    const TDateTime submitGmt = SubmitDate.IsSet() ? SubmitDate.GmtDate : NowGmt();
    const TDateTime submitLocal = LocalForHeader(submitGmt);
    // Without a delivery date the submission time is written, so both date lines are present in
    // any case.
    const TDateTime deliveryLocal = DeliveryDate.IsSet() ? LocalForHeader(DeliveryDate.GmtDate) : submitLocal;

    if (mboxFormat)
        Lines.append(u"From - "_s + DateTimeToAsctime(submitLocal));
    {
        // The From line is written even without an address, then as "From: " alone.
        TLumHeaderFolder field(u"From"_s);
        if (!From.Address().isEmpty())
            AddAddress(field, From, true);
        Lines += field.Lines();
    }
    if (ToList.Count() > 0)
        Lines += AddressListField(u"To"_s, ToList);
    if (!Subject.isEmpty()) {
        TLumHeaderFolder field(u"Subject"_s);
        field.AddText(Subject);
        Lines += field.Lines();
    }
    Lines.append(u"Date: "_s + DateTimeToRfc822(submitLocal));
    Lines.append(u"Delivery-date: "_s + DateTimeToRfc822(deliveryLocal));
    if (CCList.Count() > 0)
        Lines += AddressListField(u"CC"_s, CCList);
    if (!Organization.isEmpty()) {
        TLumHeaderFolder field(u"Organization"_s);
        field.AddText(Organization);
        Lines += field.Lines();
    }
    Lines.append(u"MIME-Version: 1.0"_s);
    if (XMailer.isEmpty()) {
        Lines.append(DefaultMailerLine);
    } else {
        TLumHeaderFolder field(u"X-mailer"_s);
        field.AddPlain(XMailer);
        Lines += field.Lines();
    }
    // Stripping the brackets before adding them gives exactly one pair, whether the field holds
    // "a@b" or "<a@b>". Message-ID below relies on this, since it is stored with brackets.
    if (!InReplyTo.isEmpty())
        Lines += WordField(u"In-Reply-To"_s, u'<' + ExtractAngleId(InReplyTo) + u'>');
    if (!MessageID.isEmpty())
        Lines += WordField(u"Message-ID"_s, u'<' + ExtractAngleId(MessageID) + u'>');
    if (!ReplyTo.Address().isEmpty())
        Lines += WordField(u"Reply-To"_s, ReplyTo.Address());
    if (!ReturnPath.Address().isEmpty())
        Lines += WordField(u"Return-path"_s, u'<' + ReturnPath.Address() + u'>');
    // The three lines agree, so PriorityOf reads the same priority from whichever one a reader
    // picks. Normal and unknown priority write nothing.
    if (Priority == TMessagePriority::mpriHigh)
        Lines += QStringList{u"Priority: urgent"_s, u"X-Priority: 1"_s, u"X-MSMAIL-Priority: High"_s};
    else if (Priority == TMessagePriority::mpriLow)
        Lines += QStringList{u"Priority: non-urgent"_s, u"X-Priority: 5"_s, u"X-MSMAIL-Priority: low"_s};
    for (const QString &line : std::as_const(CustomHeaders)) {
        // Any other line would end the header block, and the lines after it would read as body.
        const QString field = WellFormedHeaderField(line);
        // Folded at blanks only and never encoded again, so encoded-words already in the line
        // survive as they are.
        if (!field.isEmpty())
            Lines += TLumHeaderFolder::FoldLine(field);
    }
    if (XHDType != THelpdeskTicketType::httNone)
        Lines.append(u"X-HD-TYPE: "_s + HelpdeskTicketTypeToString(XHDType));
    if (XHDStatus != THelpdeskTicketStatus::htsNone)
        Lines.append(u"X-HD-STATUS: "_s + HelpdeskTicketStatusToString(XHDStatus));
}

// ContentUniqueId steps in only when it is set and the id built from date, message id and sender
// equals EmptyUniqueId(). In all other cases the built id is returned.
QString TLumHeaders::UniqueId() const
{
    const QString id = BuildUniqueId(SubmitDate.GmtDate, MessageID, From.Address());
    return ContentUniqueId.isEmpty() || id != EmptyUniqueId() ? id : ContentUniqueId;
}

// The values carry no names, so their order is the format. A field added, removed or moved here
// needs the same change in ReadData, and data already stored keeps the old order.
void TLumHeaders::WriteData(TLumWriter &writer) const
{
    writer.WriteListBegin();
    CCList.WriteItems(writer);
    writer.WriteInteger(CharsetCode);
    WriteStrings(writer, ContentHeaders);
    WriteStrings(writer, CustomHeaders);
    WritePersistent(writer, SubmitDate);
    WritePersistent(writer, DeliveryDate);
    WritePersistent(writer, EnvelopeTo);
    WritePersistent(writer, From);
    WriteStrings(writer, Lines);
    writer.WriteString(MessageID);
    writer.WriteString(Organization);
    writer.WriteInteger(Ord(Priority));
    WritePersistent(writer, ReplyTo);
    WritePersistent(writer, ReturnPath);
    writer.WriteString(Subject);
    ToList.WriteItems(writer);
    writer.WriteString(XMailer);
    writer.WriteListEnd();
}

// Reads the values in exactly the order WriteData wrote them. The skipper at the top runs through
// here as well, so every value must be consumed.
void TLumHeaders::ReadData(TLumReader &reader)
{
    TLumNestingGuard guard(reader);
    reader.ReadListBegin();
    CCList.ReadItems(reader);
    CharsetCode = reader.ReadInteger();
    ReadStrings(reader, ContentHeaders);
    ReadStrings(reader, CustomHeaders);
    ReadPersistent(reader, SubmitDate);
    ReadPersistent(reader, DeliveryDate);
    ReadPersistent(reader, EnvelopeTo);
    ReadPersistent(reader, From);
    ReadStrings(reader, Lines);
    MessageID = reader.ReadString();
    Organization = reader.ReadString();
    const int priority = reader.ReadInteger();
    // A stored number outside the enum becomes mpriUnknown, so no undeclared value reaches the
    // code that compares priorities.
    Priority = EnumInRange(static_cast<TMessagePriority>(priority)) ? static_cast<TMessagePriority>(priority)
                                                                    : TMessagePriority::mpriUnknown;
    ReadPersistent(reader, ReplyTo);
    ReadPersistent(reader, ReturnPath);
    Subject = reader.ReadString();
    ToList.ReadItems(reader);
    XMailer = reader.ReadString();
    reader.ReadListEnd();
}

} // namespace Lum
