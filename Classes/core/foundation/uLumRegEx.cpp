#include "uLumRegEx.h"

#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace Lum {

namespace {

// Enough for the fixed patterns of the engine's passes and a job's rules; user patterns beyond
// it only cost a compilation each.
constexpr int kRegExCacheCapacity = 128;

QRegularExpression Compile(const QString &pattern, bool dotAll, bool caseLess, bool extended)
{
    QRegularExpression::PatternOptions options = QRegularExpression::NoPatternOption;
    if (caseLess)
        options |= QRegularExpression::CaseInsensitiveOption;
    if (dotAll)
        options |= QRegularExpression::DotMatchesEverythingOption;
    if (extended)
        options |= QRegularExpression::ExtendedPatternSyntaxOption;
    return RegExCache().Get(pattern, options);
}

// Appends the captured group `ref` (a number or a name) of `m`; unknown groups give nothing.
void AppendGroup(QString &out, const QRegularExpressionMatch &m, QStringView ref)
{
    bool isNumber = false;
    const int n = ref.toInt(&isNumber);
    if (isNumber) {
        if (n >= 0 && n <= m.lastCapturedIndex())
            out += m.captured(n);
        return;
    }
    out += m.captured(ref);
}

QString ExpandFormat(const QString &format, const QRegularExpressionMatch &m)
{
    QString out;
    const qsizetype n = format.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = format[i];
        const QChar next = i + 1 < n ? format[i + 1] : QChar();
        if (c == u'$' && next == u'{') {
            const qsizetype close = format.indexOf(u'}', i + 2);
            if (close > i + 2) {
                AppendGroup(out, m, QStringView(format).mid(i + 2, close - i - 2));
                i = close;
                continue;
            }
        } else if ((c == u'$' || c == u'\\') && next.isDigit() && next.unicode() < 128) {
            AppendGroup(out, m, QStringView(format).mid(i + 1, 1));
            ++i;
            continue;
        } else if ((c == u'$' || c == u'\\') && next == c) {
            out += c;
            ++i;
            continue;
        }
        out += c;
    }
    return out;
}

} // namespace

TLumRegExCache::TLumRegExCache(int capacity)
    : m_capacity(capacity > 0 ? capacity : 1)
{
}

QRegularExpression TLumRegExCache::Get(const QString &pattern, QRegularExpression::PatternOptions options)
{
    TKey key{pattern, options};
    {
        const std::lock_guard lock(m_mutex);
        const auto found = m_index.constFind(key);
        if (found != m_index.cend()) {
            m_entries.splice(m_entries.begin(), m_entries, found.value());
            return m_entries.front().second;
        }
    }

    // Compiled outside the lock, so that one long pattern does not hold up other threads; two
    // threads compiling the same pattern at once both get a working expression.
    QRegularExpression re(pattern, options);
    // Patterns come from users and from message text: a bad one is an ordinary error for the
    // caller to report, never a crash or a silent "no match".
    if (!re.isValid()) {
        throw ERegExError(u"Error in regular expression at offset %1: %2"_s.arg(re.patternErrorOffset())
                              .arg(re.errorString()));
    }

    const std::lock_guard lock(m_mutex);
    const auto found = m_index.constFind(key);
    if (found != m_index.cend()) {
        m_entries.splice(m_entries.begin(), m_entries, found.value());
        return m_entries.front().second;
    }
    m_entries.emplace_front(key, re);
    m_index.insert(std::move(key), m_entries.begin());
    while (m_entries.size() > static_cast<std::size_t>(m_capacity)) {
        m_index.remove(m_entries.back().first);
        m_entries.pop_back();
    }
    return re;
}

bool TLumRegExCache::Contains(const QString &pattern, QRegularExpression::PatternOptions options) const
{
    const std::lock_guard lock(m_mutex);
    return m_index.contains(TKey{pattern, options});
}

int TLumRegExCache::Count() const
{
    const std::lock_guard lock(m_mutex);
    return static_cast<int>(m_entries.size());
}

void TLumRegExCache::Clear()
{
    const std::lock_guard lock(m_mutex);
    m_index.clear();
    m_entries.clear();
}

TLumRegExCache &RegExCache()
{
    static TLumRegExCache cache(kRegExCacheCapacity);
    return cache;
}

QString TrimControls(const QString &text)
{
    qsizetype b = 0, e = text.size();
    while (b < e && text[b].unicode() <= 32)
        ++b;
    while (e > b && text[e - 1].unicode() <= 32)
        --e;
    return text.mid(b, e - b);
}

QString RegExMatch(const QString &Subject, const QString &Pattern, bool DotAll, bool CaseLess, bool Extended)
{
    const QRegularExpression re = Compile(Pattern, DotAll, CaseLess, Extended);
    const QRegularExpressionMatch m = re.match(TrimControls(Subject));
    return m.hasMatch() ? m.captured(0) : QString();
}

QString RegExMatchReplace(const QString &Subject, const QString &Pattern, const QString &FormatPattern,
                          bool DotAll, bool CaseLess, bool Extended)
{
    const QRegularExpression re = Compile(Pattern, DotAll, CaseLess, Extended);
    const QString subject = TrimControls(Subject);
    QString out;
    qsizetype copied = 0;
    // The global iterator steps past empty matches, so a pattern such as "x*" cannot loop.
    QRegularExpressionMatchIterator it = re.globalMatch(subject);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        out += QStringView(subject).mid(copied, m.capturedStart(0) - copied);
        out += ExpandFormat(FormatPattern, m);
        copied = m.capturedEnd(0);
    }
    out += QStringView(subject).mid(copied);
    return out;
}

} // namespace Lum
