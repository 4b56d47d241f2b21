#pragma once

// The two regular-expression routines that extraction rules, scripts, the bounce classifier, the
// MAPI body routines and the REST client share. Patterns are Perl-compatible (PCRE2 through
// QRegularExpression); "\d", "\s" and "\b" stay ASCII. Each call compiles its pattern afresh, so
// nothing is shared between threads.
//
// The subject is trimmed first: blanks and control characters (everything up to U+0020) at both
// ends never reach the pattern, so an expression anchored at both ends matches a text with
// surrounding blanks.

#include "uLumErrors.h"

#include <QString>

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

} // namespace Lum
