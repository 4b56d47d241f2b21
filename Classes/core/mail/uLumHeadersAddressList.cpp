// Address-list header values (From, To, CC, Reply-To, ...) read as RFC 5322 section 3.4 reads
// them. The free-text parser of uLumHeadersAddress.cpp looks for the first thing shaped like an
// address, which real list traffic defeats: quoted names holding "@" or parentheses, local parts
// holding "/", groups, and display names written to look like another sender.

#include "uLumHeaderWords.h"
#include "uLumHeaders.h"

using namespace Qt::StringLiterals;

namespace Lum {

namespace {

enum class TTokenKind
{
    Atom,
    Quoted,
    DomainLiteral,
    Special
};

struct TToken
{
    TTokenKind kind;
    // Where the token stands in the value; its text is read from there when needed.
    qsizetype start = 0;
    qsizetype end = 0;
    // White space or a comment stands between this token and the one before.
    bool spaceBefore = false;
};

bool IsSpecial(QChar c)
{
    return QStringView(u"()<>[]:;@\\,.\"").contains(c);
}

// DEL is no atext, yet senders' software leaves it inside words; it is read there, as Python's
// reader reads it. Every character above the blank then starts a token of at least one character.
bool IsAtext(QChar c)
{
    return c.unicode() > 32 && !IsSpecial(c);
}

// Senders put unencoded specials inside encoded-words ("=?UTF-8?Q?Smith,_John?="); such a word
// is one atom, as RFC 2047 readers take it.
qsizetype EncodedWordLength(const QString &value, qsizetype at)
{
    static const QRegularExpression word(u"=\\?[^?\\s]+\\?[QqBb]\\?[^?\\s]*\\?="_s);
    const QRegularExpressionMatch m
        = word.match(value, at, QRegularExpression::NormalMatch, QRegularExpression::AnchorAtOffsetMatchOption);
    return m.hasMatch() ? m.capturedLength() : 0;
}

QString LowerSameLength(const QString &text)
{
    QString out = text;
    for (QChar &c : out)
        c = c.toLower();
    return out;
}

// Tokens are read as the parser needs them and dropped after each element, so that a To line of
// a hundred thousand addresses costs no more memory than one address.
class TAddressListReader
{
public:
    explicit TAddressListReader(const QString &value)
        : m_value(value)
    {
    }

    std::vector<TLumEmailAddressRecord> Read()
    {
        while (Has(m_pos)) {
            Drop();
            if (At(u',')) {
                ++m_pos;
                continue;
            }
            const qsizetype first = m_pos;
            if (!(StartsGroup() ? ReadGroup() : ReadMailbox(false))) {
                m_pos = first;
                Recover(false);
            }
        }
        return std::move(m_out);
    }

private:
    // Comments are skipped here: they carry no part of a name or an address (RFC 5322 section
    // 3.2.2). False at the end of the value.
    bool ReadToken()
    {
        const qsizetype n = m_value.size();
        bool space = false;
        qsizetype i = m_lexPos;
        while (i < n) {
            const QChar c = m_value[i];
            if (c.unicode() <= 32) {
                space = true;
                ++i;
            } else if (c == u'(') {
                int depth = 0;
                for (; i < n; ++i) {
                    if (m_value[i] == u'\\') {
                        ++i;
                    } else if (m_value[i] == u'(') {
                        ++depth;
                    } else if (m_value[i] == u')' && --depth == 0) {
                        ++i;
                        break;
                    }
                }
                space = true;
            } else {
                break;
            }
        }
        if (i >= n) {
            m_lexPos = n;
            return false;
        }
        TToken t{TTokenKind::Special, i, i, space};
        const QChar c = m_value[i];
        if (c == u'"') {
            t.kind = TTokenKind::Quoted;
            for (++i; i < n && m_value[i] != u'"'; ++i) {
                if (m_value[i] == u'\\')
                    ++i;
            }
            i = std::min(i + 1, n);
        } else if (c == u'[') {
            t.kind = TTokenKind::DomainLiteral;
            const qsizetype close = m_value.indexOf(u']', i);
            i = close < 0 ? n : close + 1;
        } else if (IsSpecial(c)) {
            ++i;
        } else {
            t.kind = TTokenKind::Atom;
            while (i < n) {
                const qsizetype word = m_value[i] == u'=' ? EncodedWordLength(m_value, i) : 0;
                if (word > 0)
                    i += word;
                else if (IsAtext(m_value[i]))
                    ++i;
                else
                    break;
            }
        }
        t.end = i;
        m_lexPos = i;
        m_tokens.push_back(t);
        return true;
    }

    // Token `i` (counted from the start of the value) is read when it exists.
    bool Has(qsizetype i)
    {
        while (i - m_base >= static_cast<qsizetype>(m_tokens.size())) {
            if (!ReadToken())
                return false;
        }
        return true;
    }
    const TToken &Token(qsizetype i) const { return m_tokens[static_cast<std::size_t>(i - m_base)]; }
    // Tokens before the current one are not looked at again.
    void Drop()
    {
        m_tokens.erase(m_tokens.begin(), m_tokens.begin() + (m_pos - m_base));
        m_base = m_pos;
    }

    // The atom, the quoted string's content without its escapes, the literal with its brackets,
    // or the special character.
    void AppendText(QString &out, const TToken &t) const
    {
        if (t.kind != TTokenKind::Quoted) {
            out += QStringView(m_value).sliced(t.start, t.end - t.start);
            return;
        }
        const qsizetype last = t.end > t.start + 1 && m_value[t.end - 1] == u'"' ? t.end - 1 : t.end;
        for (qsizetype i = t.start + 1; i < last; ++i) {
            if (m_value[i] == u'\\' && i + 1 < last)
                ++i;
            out += m_value[i];
        }
    }

    bool SpecialAt(qsizetype i, char16_t c)
    {
        return Has(i) && Token(i).kind == TTokenKind::Special && m_value[Token(i).start] == c;
    }
    bool At(char16_t c) { return SpecialAt(m_pos, c); }
    bool AtEnd(bool inGroup) { return !Has(m_pos) || At(u',') || (inGroup && At(u';')); }

    // A ":" before any "<", "@" or "," makes the element a group.
    bool StartsGroup()
    {
        for (qsizetype i = m_pos; Has(i); ++i) {
            if (SpecialAt(i, u':'))
                return true;
            if (SpecialAt(i, u'<') || SpecialAt(i, u'@') || SpecialAt(i, u',') || SpecialAt(i, u';'))
                return false;
        }
        return false;
    }

    // display-name ":" [mailbox-list] ";": the members count, the group's name does not.
    bool ReadGroup()
    {
        while (!At(u':'))
            ++m_pos;
        ++m_pos;
        while (Has(m_pos) && !At(u';')) {
            Drop();
            if (At(u',')) {
                ++m_pos;
                continue;
            }
            const qsizetype first = m_pos;
            if (!ReadMailbox(true)) {
                m_pos = first;
                Recover(true);
            }
        }
        if (At(u';'))
            ++m_pos;
        // Anything between the ";" and the next "," is not an address.
        while (!AtEnd(false))
            ++m_pos;
        return true;
    }

    // name-addr or addr-spec; the result is kept only when the whole element was read.
    bool ReadMailbox(bool inGroup)
    {
        qsizetype angle = -1;
        for (qsizetype i = m_pos; Has(i) && !SpecialAt(i, u',') && !(inGroup && SpecialAt(i, u';')); ++i) {
            if (SpecialAt(i, u'<')) {
                angle = i;
                break;
            }
        }
        TLumEmailAddressRecord record;
        if (angle >= 0) {
            QString name;
            for (qsizetype i = m_pos; i < angle; ++i) {
                const TToken t = Token(i);
                if (t.kind != TTokenKind::Atom && t.kind != TTokenKind::Quoted && !SpecialAt(i, u'.'))
                    return false;
                if (i > m_pos && t.spaceBefore)
                    name += u' ';
                AppendText(name, t);
            }
            record.Name = DecodeHeaderWords(name).trimmed();
            m_pos = angle + 1;
            if (At(u'@')) {
                // The obsolete source route before the address ("<@a.example,@b.example:u@c>").
                while (Has(m_pos) && !At(u':') && !At(u'>'))
                    ++m_pos;
                if (!At(u':'))
                    return false;
                ++m_pos;
            }
            if (!At(u'>') && !ReadAddrSpec(record.Address))
                return false;
            // A missing ">" at the end of the element is forgiven.
            if (At(u'>'))
                ++m_pos;
            else if (!AtEnd(inGroup))
                return false;
        } else if (!ReadAddrSpec(record.Address)) {
            return false;
        }
        if (!AtEnd(inGroup))
            return false;
        m_out.push_back(std::move(record));
        return true;
    }

    // local-part "@" domain, both in their obsolete forms too (dots anywhere in the local part,
    // as some carriers hand out). The local part is quoted again only when it needs quotes.
    bool ReadAddrSpec(QString &address)
    {
        QString local;
        bool hasWord = false, afterWord = false;
        for (; Has(m_pos) && !At(u'@'); ++m_pos) {
            const TToken t = Token(m_pos);
            const bool word = t.kind == TTokenKind::Atom || t.kind == TTokenKind::Quoted;
            // Two words without a dot between them are a phrase, not a local part.
            if ((!word && !At(u'.')) || (word && afterWord))
                return false;
            hasWord = hasWord || word;
            afterWord = word;
            AppendText(local, t);
        }
        if (!hasWord || !At(u'@'))
            return false;
        ++m_pos;
        QString domain;
        afterWord = false;
        for (; Has(m_pos); ++m_pos) {
            const TToken t = Token(m_pos);
            const bool word = t.kind == TTokenKind::Atom || t.kind == TTokenKind::DomainLiteral;
            if ((!word && !At(u'.')) || (word && afterWord))
                break;
            afterWord = word;
            AppendText(domain, t);
        }
        if (domain.isEmpty())
            return false;
        bool plain = true;
        for (const QChar c : std::as_const(local))
            plain = plain && (IsAtext(c) || c == u'.');
        if (!plain) {
            QString escaped = local;
            escaped.replace(u'\\', u"\\\\"_s).replace(u'"', u"\\\""_s);
            local = u'"' + escaped + u'"';
        }
        address = LowerSameLength(local + u'@' + domain);
        return true;
    }

    // An element that is no mailbox is read as free text up to the next "," (or ";" in a group),
    // as the free-text parser would read it.
    void Recover(bool inGroup)
    {
        const qsizetype first = m_pos;
        while (!AtEnd(inGroup))
            ++m_pos;
        if (m_pos == first)
            return;
        const qsizetype start = Token(first).start;
        const QString text = DecodeHeaderWords(m_value.mid(start, Token(m_pos - 1).end - start).trimmed());
        if (text.isEmpty())
            return;
        TLumEmailAddressRecord record;
        ParseEmailAddress(text, record.Name, record.Address);
        m_out.push_back(std::move(record));
    }

    const QString &m_value;
    qsizetype m_lexPos = 0;
    // The tokens from number m_base on that have been read.
    std::vector<TToken> m_tokens;
    qsizetype m_base = 0;
    qsizetype m_pos = 0;
    std::vector<TLumEmailAddressRecord> m_out;
};

} // namespace

std::vector<TLumEmailAddressRecord> ParseHeaderAddressList(const QString &value)
{
    return TAddressListReader(value).Read();
}

} // namespace Lum
