#pragma once

// The two regular-expression routines that extraction rules, scripts, the bounce classifier, the
// MAPI body routines and the REST client share. Patterns are Perl-compatible (PCRE2 through
// QRegularExpression); "\d", "\s" and "\b" stay ASCII. Compiled expressions are kept in one
// bounded cache that every thread shares, so callers may pass fixed patterns message after
// message without compiling them each time.
//
// The subject is trimmed first: blanks and control characters (everything up to U+0020) at both
// ends never reach the pattern, so an expression anchored at both ends matches a text with
// surrounding blanks.

#include "uLumErrors.h"

#include <QHash>
#include <QRegularExpression>
#include <QString>

#include <list>
#include <mutex>

namespace Lum {

// A pattern that does not compile. The message names the offset in the pattern and the reason.
class ERegExError : public ELumError
{
public:
    using ELumError::ELumError;
};

// The whole text of the first match of `Pattern` in the trimmed `Subject` (not a group), or the
// empty string when nothing matches. `DotAll`: "." also matches line breaks; `CaseLess`: letters
// match without regard to case; `Extended`: white space and "#" comments in the pattern are
// ignored. Raises ERegExError when the pattern does not compile. A match that would need more
// than the engine's step limit (runaway backtracking on a user's pattern) counts as no match.
QString RegExMatch(const QString &Subject, const QString &Pattern, bool DotAll, bool CaseLess, bool Extended);

// The trimmed `Subject` with every match of `Pattern` replaced by `FormatPattern`. In the format,
// "$n" and "\n" (one digit) and "${n}" or "${name}" stand for a captured group ("$0" the whole
// match; a group that did not take part gives nothing), "$$" for "$" and "\\" for "\"; every
// other character is copied. Options and errors as RegExMatch.
QString RegExMatchReplace(const QString &Subject, const QString &Pattern, const QString &FormatPattern,
                          bool DotAll, bool CaseLess, bool Extended);

// `text` without the blanks and control characters (up to U+0020) at its ends.
QString TrimControls(const QString &text);

// Compiled expressions by pattern and options, the least recently used dropped beyond the
// capacity. Safe to use from several threads at once; the expressions it hands out are copies
// that share the compiled code and may be matched concurrently.
class TLumRegExCache
{
public:
    explicit TLumRegExCache(int capacity);
    TLumRegExCache(const TLumRegExCache &) = delete;
    TLumRegExCache &operator=(const TLumRegExCache &) = delete;

    // The compiled expression; raises ERegExError for a pattern that does not compile (such a
    // pattern is not kept, so every call reports it).
    QRegularExpression Get(const QString &pattern, QRegularExpression::PatternOptions options);
    bool Contains(const QString &pattern, QRegularExpression::PatternOptions options) const;
    int Count() const;
    int Capacity() const { return m_capacity; }
    void Clear();

private:
    struct TKey
    {
        QString pattern;
        QRegularExpression::PatternOptions options;
        bool operator==(const TKey &other) const = default;
        friend size_t qHash(const TKey &key, size_t seed = 0) noexcept
        {
            return qHashMulti(seed, key.pattern, key.options.toInt());
        }
    };
    using TEntries = std::list<std::pair<TKey, QRegularExpression>>; // most recently used first

    const int m_capacity;
    mutable std::mutex m_mutex;
    TEntries m_entries;
    QHash<TKey, TEntries::iterator> m_index;
};

// The cache RegExMatch and RegExMatchReplace use.
TLumRegExCache &RegExCache();

} // namespace Lum
