// The address half of uLumHeaders: the parser, one address and the address list.

#include "uLumErrors.h"
#include "uLumHeaders.h"

using namespace Qt::StringLiterals;

namespace Lum {

namespace {

const QString StrictAddressPattern = u"\\b[A-Z0-9._%+-]+@[A-Z0-9.-]+\\.[A-Z]{2,4}\\b"_s;
const QString LooseAddressPattern = u"\\b[A-Z0-9._%+-]+@.+\\.[A-Z0-9]+\\b"_s;

const QString &Placeholder()
{
    static const QString p = QString::fromUtf16(PlaceholderEmailAddress);
    return p;
}

// Lower case, one code unit for one: positions found in the result hold in the original too
// (QString::toLower may change the length, as for U+0130).
QString LowerSameLength(const QString &text)
{
    QString out = text;
    for (QChar &c : out)
        c = c.toLower();
    return out;
}

// The inside of the first "(" and its matching ")"; without a matching one, up to the last ")".
QString InsideParentheses(const QString &text, qsizetype open)
{
    int depth = 0;
    // Counting depth pairs the brackets: "(a (b) c)" gives "a (b) c", not "a (b".
    for (qsizetype i = open; i < text.size(); ++i) {
        if (text[i] == u'(') {
            ++depth;
        } else if (text[i] == u')') {
            if (--depth == 0)
                return text.mid(open + 1, i - open - 1);
        }
    }
    // Reached when the brackets do not balance: "((x)" gives "(x". The caller has checked that a
    // ")" follows the opening one, so the length cannot be negative.
    const qsizetype close = text.lastIndexOf(u')');
    return text.mid(open + 1, close - open - 1);
}

QString TextAfterAt(const QString &address)
{
    const qsizetype at = address.indexOf(u'@');
    return at < 0 ? address : address.mid(at + 1);
}

// Reads the entries directly instead of through Items(), so building a text leaves no notes behind
// and cannot make the index stale.
template<typename F>
QString JoinEntries(const std::vector<std::unique_ptr<TLumEmailAddress>> &items, const QString &separator,
                    F text)
{
    QString out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0)
            out += separator;
        out += text(*items[i]);
    }
    return out;
}

} // namespace

bool RegExMatch(QRegularExpression &reg, const QString &subject, const QString &pattern,
                QRegularExpression::PatternOptions options, QString &match)
{
    // Setting a pattern discards the compiled form, so a reused object is touched only when
    // pattern or options differ.
    if (reg.pattern() != pattern || reg.patternOptions() != options) {
        reg.setPattern(pattern);
        reg.setPatternOptions(options);
    }
    const QRegularExpressionMatch m = reg.match(subject.trimmed());
    if (!m.hasMatch()) {
        match.clear();
        return false;
    }
    match = m.captured(0);
    return true;
}

// Both outputs are cleared before the input is read, so value must not be the same string object
// as name or address. Text without an address ends up wholly in name, after the same clean-up.
void ParseEmailAddress(const QString &value, QString &name, QString &address)
{
    name.clear();
    address.clear();
    // QString::trimmed only takes white space; the blanks and control characters of the rule
    // are everything up to U+0020.
    qsizetype b = 0, e = value.size();
    while (b < e && value[b].unicode() <= 32)
        ++b;
    while (e > b && value[e - 1].unicode() <= 32)
        --e;
    const QString text = value.mid(b, e - b);

    // One object per pattern, so that neither is compiled again for every address.
    thread_local QRegularExpression strict, loose;
    QString found;
    if (RegExMatch(strict, text, StrictAddressPattern, QRegularExpression::CaseInsensitiveOption, found)
        || RegExMatch(loose, text, LooseAddressPattern, QRegularExpression::CaseInsensitiveOption, found))
        address = LowerSameLength(found.trimmed());

    QString candidate = text;
    if (!address.isEmpty()) {
        const qsizetype at = LowerSameLength(text).indexOf(address);
        if (at >= 0)
            candidate = text.left(at);
    }
    const qsizetype angle = candidate.indexOf(u'<');
    if (angle >= 0)
        candidate = candidate.left(angle);
    candidate = candidate.trimmed();

    const qsizetype open = candidate.indexOf(u'(');
    if (open >= 0 && candidate.indexOf(u')', open + 1) > open)
        candidate = InsideParentheses(candidate, open).trimmed();

    const qsizetype q1 = candidate.indexOf(u'"');
    // Without a closing quote q2 is -1 and the candidate stays as it is.
    const qsizetype q2 = q1 < 0 ? -1 : candidate.indexOf(u'"', q1 + 1);
    if (q2 > q1)
        candidate = candidate.mid(q1 + 1, q2 - q1 - 1).trimmed();

    candidate.remove(u':');
    candidate.remove(u';');
    if (candidate != address)
        name = candidate;
}

bool IsValidEmailAddress(const QString &value)
{
    QString name, address;
    ParseEmailAddress(value, name, address);
    return !address.isEmpty() && address != Placeholder();
}

// ---- TLumEmailAddressRecord

void TLumEmailAddressRecord::Clear()
{
    Address.clear();
    Name.clear();
}

void TLumEmailAddressRecord::SetEmailAddress(const QString &text)
{
    Clear();
    ParseEmailAddress(text, Name, Address);
}

QString TLumEmailAddressRecord::GetDomain() const
{
    return TextAfterAt(Address);
}

QString TLumEmailAddressRecord::GetEmailAddress() const
{
    // The two-argument arg() fills both places in one pass, so a "%2" inside a name is not
    // replaced by the address.
    return Name.isEmpty() ? Address : u"%1 <%2>"_s.arg(Name, Address);
}

QString TLumEmailAddressRecord::GetNameOrAddress() const
{
    return Name.isEmpty() ? Address : Name;
}

// ---- TLumEmailAddress

TLumEmailAddress::TLumEmailAddress(const QString &fullAddress)
{
    if (!fullAddress.isEmpty())
        SetEmailAddress(fullAddress);
}

void TLumEmailAddress::DefineProperties(TLumPropertyList &props)
{
    props.String(u"Address"_s, m_address);
    props.String(u"Name"_s, m_name);
}

void TLumEmailAddress::Assign(const TLumEmailAddress &source)
{
    m_address = source.m_address;
    m_name = source.m_name;
}

void TLumEmailAddress::Clear()
{
    m_address.clear();
    m_name.clear();
}

QString TLumEmailAddress::Domain() const
{
    return TextAfterAt(m_address);
}

// The counterpart of Domain(): without an "@" both return the whole address.
QString TLumEmailAddress::EmailId() const
{
    const qsizetype at = m_address.indexOf(u'@');
    return at < 0 ? m_address : m_address.left(at);
}

QString TLumEmailAddress::EmailAddress() const
{
    return m_name.isEmpty() ? m_address : u"%1 <%2>"_s.arg(m_name, m_address);
}

void TLumEmailAddress::SetEmailAddress(const QString &text)
{
    Clear();
    ParseEmailAddress(text, m_name, m_address);
}

// Names and addresses come from outside mail: the loose address pattern even admits "<" and
// quotes, so both are escaped before they become markup.
QString TLumEmailAddress::EmailAddressHtml() const
{
    const QString address = m_address.toHtmlEscaped();
    if (m_name.isEmpty())
        return address;
    // The brackets are added after escaping, as character references; escaping the joined text
    // would turn their "&" into visible characters.
    return m_name.toHtmlEscaped() + u" &#60;" + address + u"&#62;";
}

QString TLumEmailAddress::EmailAddressHtmlLink() const
{
    const QString address = m_address.toHtmlEscaped();
    if (m_name.isEmpty())
        return u"<a href=\"mailto:%1\">%1</a>"_s.arg(address);
    return u"%1 &#60;<a href=\"mailto:%2\">%2</a>&#62;"_s.arg(m_name.toHtmlEscaped(), address);
}

QString TLumEmailAddress::NameOrAddress() const
{
    return m_name.isEmpty() ? m_address : m_name;
}

bool TLumEmailAddress::Valid() const
{
    // Looks only for an "@" and does not parse again, so it accepts "x@y", which
    // IsValidEmailAddress rejects for want of a dot.
    return m_address.contains(u'@') && m_address != Placeholder();
}

void TLumEmailAddress::UpdateDomain(const QString &newDomain)
{
    m_address = EmailId() + u'@' + newDomain;
}

void TLumEmailAddress::UpdateEmailAddress(const QString &newFullAddress)
{
    QString name, address;
    ParseEmailAddress(newFullAddress, name, address);
    m_address = address;
    if (!name.isEmpty())
        m_name = name;
}

// ---- TLumEmailList

TLumEmailList::~TLumEmailList() = default;

void TLumEmailList::DefineProperties(TLumPropertyList &props)
{
    props.Defined(
        u"Items"_s, [this] { return !m_items.empty(); }, [this](TLumWriter &w) { WriteItems(w); },
        [this](TLumReader &r) { ReadItems(r); });
}

void TLumEmailList::Assign(const TLumEmailList &source)
{
    // Clear() below would otherwise empty the source before it is copied.
    if (&source == this)
        return;
    Clear();
    for (const auto &item : source.m_items) {
        auto copy = std::make_unique<TLumEmailAddress>();
        copy->Assign(*item);
        m_items.push_back(std::move(copy));
    }
    // The copies bypass Add, so order and repeated addresses are kept, but the index knows none of
    // them. Clear() has just marked it as current, hence the flag must be set after it.
    m_indexStale = true;
}

void TLumEmailList::Clear()
{
    m_items.clear();
    m_index.clear();
    m_handedOut.clear();
    // An empty index is correct for an empty list.
    m_indexStale = false;
}

// Remembers the address an entry had when a caller received access to it, so that a later change
// can be detected. The index must be valid. With three entries, a fourth access without a lookup
// in between marks the index stale instead of adding a note.
void TLumEmailList::NoteHandedOut(int index) const
{
    if (m_indexStale)
        return;
    // Past one note per entry a rebuild costs no more than the checks.
    if (m_handedOut.size() >= m_items.size()) {
        m_indexStale = true;
        m_handedOut.clear();
        return;
    }
    m_handedOut.emplace_back(index, m_items[static_cast<std::size_t>(index)]->Address());
}

// Returns the position of an exact match, or -1. The notes are used up here: they cover only
// changes made between handing out an entry and the next lookup.
int TLumEmailList::IndexOfAddress(const QString &address) const
{
    // A single changed address makes the whole index stale, since both its old and new keys would
    // be wrong.
    for (const auto &[index, seen] : m_handedOut) {
        if (index < Count() && m_items[static_cast<std::size_t>(index)]->Address() != seen)
            m_indexStale = true;
    }
    m_handedOut.clear();
    if (m_indexStale) {
        m_index.clear();
        // Runs backwards so that, for a repeated address, the lowest position is inserted last and
        // is the one found.
        for (int i = Count() - 1; i >= 0; --i)
            m_index.insert(m_items[static_cast<std::size_t>(i)]->Address(), i);
        m_indexStale = false;
    }
    return m_index.value(address, -1);
}

// Takes ownership and returns the new position, or -1 for an address already present. The repeat
// is then destroyed, after lending its name to a kept entry that has none. Entries without an
// address share the empty key and count as repeats of each other.
int TLumEmailList::Add(std::unique_ptr<TLumEmailAddress> item)
{
    LUM_ASSERT(item != nullptr);
    const int existing = IndexOfAddress(item->Address());
    if (existing >= 0) {
        TLumEmailAddress &kept = *m_items[static_cast<std::size_t>(existing)];
        if (kept.Name().isEmpty() && !item->Name().isEmpty())
            kept.SetName(item->Name());
        return -1;
    }
    // The lookup above left the index current, so one insertion keeps it so. It must come before
    // the push and the move, while Count() is still the new position and item still holds the
    // entry.
    m_index.insert(item->Address(), Count());
    m_items.push_back(std::move(item));
    return Count() - 1;
}

void TLumEmailList::AddEmailAddress(const QString &emailAddress)
{
    auto item = std::make_unique<TLumEmailAddress>();
    item->SetEmailAddress(emailAddress);
    Add(std::move(item));
}

void TLumEmailList::AddEmailList(const TLumEmailList &list)
{
    // Texts first: `list` may be this list.
    QStringList texts;
    for (const auto &item : list.m_items)
        texts.append(item->EmailAddress());
    for (const QString &t : texts)
        AddEmailAddress(t);
}

void TLumEmailList::AddNameAddressParts(const QString &desc, const QString &address)
{
    AddEmailAddress(u"%1 <%2>"_s.arg(desc, address));
}

void TLumEmailList::LoadFromEmailAddressComma(const QString &commaStr)
{
    Clear();
    QString rest = commaStr.trimmed();
    do {
        const qsizetype comma = rest.indexOf(u',');
        if (comma < 0) {
            AddEmailAddress(rest);
            rest.clear();
        } else {
            AddEmailAddress(rest.left(comma).trimmed());
            rest = rest.mid(comma + 1).trimmed();
        }
    } while (!rest.isEmpty());
}

// Always throws, so callers may use the index after their check. They pass their own line number.
void TLumEmailList::IndexError(int line)
{
    throw EAssertionFailed(u"Classes\\uLumHeaders"_s, line);
}

TLumEmailAddress &TLumEmailList::Items(int index) const
{
    if (index < 0 || index >= Count())
        IndexError(__LINE__);
    // The method is const, yet the reference allows changes to the address; the note must be taken
    // before it leaves.
    NoteHandedOut(index);
    return *m_items[static_cast<std::size_t>(index)];
}

void TLumEmailList::SetItems(int index, std::unique_ptr<TLumEmailAddress> item)
{
    if (index < 0 || index >= Count())
        IndexError(__LINE__);
    LUM_ASSERT(item != nullptr);
    // The former entry is destroyed here, which ends references to it. Repeats are not checked, so
    // the list may then hold an address twice.
    m_items[static_cast<std::size_t>(index)] = std::move(item);
    m_indexStale = true;
}

QString TLumEmailList::AddressComma() const
{
    return JoinEntries(m_items, u", "_s, [](const TLumEmailAddress &a) { return a.Address(); });
}

QString TLumEmailList::EmailAddressComma() const
{
    return JoinEntries(m_items, u", "_s, [](const TLumEmailAddress &a) { return a.EmailAddress(); });
}

QString TLumEmailList::EmailAddressHtmlComma() const
{
    return JoinEntries(m_items, u", "_s, [](const TLumEmailAddress &a) { return a.EmailAddressHtml(); });
}

QString TLumEmailList::EmailAddressHtmlLinkComma() const
{
    return JoinEntries(m_items, u", "_s, [](const TLumEmailAddress &a) { return a.EmailAddressHtmlLink(); });
}

QString TLumEmailList::Text() const
{
    return JoinEntries(m_items, u"\r\n"_s, [](const TLumEmailAddress &a) { return a.EmailAddress(); });
}

QString TLumEmailList::FirstAddress() const
{
    return m_items.empty() ? QString() : m_items.front()->Address();
}

QString TLumEmailList::FirstDomain() const
{
    return m_items.empty() ? QString() : m_items.front()->Domain();
}

QString TLumEmailList::FirstNameOrAddress() const
{
    return m_items.empty() ? QString() : m_items.front()->NameOrAddress();
}

// Returns null for an empty list; otherwise the entry remains owned by the list.
TLumEmailAddress *TLumEmailList::FirstEmailAddress() const
{
    if (m_items.empty())
        return nullptr;
    NoteHandedOut(0);
    return m_items.front().get();
}

// Writes name, then address, with no count; ReadItems must take the pairs in the same order and
// stops at the list end.
void TLumEmailList::WriteItems(TLumWriter &writer) const
{
    writer.WriteListBegin();
    for (const auto &item : m_items) {
        writer.WriteString(item->Name());
        writer.WriteString(item->Address());
    }
    writer.WriteListEnd();
}

void TLumEmailList::ReadItems(TLumReader &reader)
{
    TLumNestingGuard guard(reader);
    Clear();
    reader.ReadListBegin();
    while (!reader.EndOfList()) {
        const QString name = reader.ReadString();
        const QString address = reader.ReadString();
        // Loading passes through Add as well, so stored repeats are merged.
        AddNameAddressParts(name, address);
    }
    reader.ReadListEnd();
}

} // namespace Lum
