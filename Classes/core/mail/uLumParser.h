#pragma once

// Plain texts and lists taken from HTML: the readable text of a body, the text without tags, the
// addresses of the resources a body loads, newsletter links replaced by their targets, and the
// word list of a text. Every routine parses on its own and keeps nothing between calls.
//
// Text stays Unicode throughout: no character is lost to an 8-bit code page on the way.
// Line breaks written here are CR LF.

#include <QByteArrayView>
#include <QString>
#include <QStringConverter>
#include <QStringList>
#include <QStringView>

#include <span>

namespace Lum {

// The readable text of `html`: HtmlExtractTextFull over its UTF-8 form with white space
// normalized, without links and without entities.
QString HtmlExtractText(const QString &html);

// The readable text of the HTML bytes `buffer`, read with `readMethod`.
// Text pieces are written in document order, trimmed, joined by one blank where the source had
// white space between them; "br" makes a line break, and "hr", "div", "p" and "pre" (start or end)
// an empty line, but never before the first text nor more than one at a time. Text inside "pre"
// keeps its blanks and line breaks (each as CR LF). Script and style contents, and comments, are
// not text.
// `normalizeWhiteSpace`: every run of white space outside "pre" becomes one blank.
// `keepLinks`: "a" start tags (with their attributes) and, from the first of them on, "a" end tags
// are written into the text as HTML.
// `keepEntities`: "&", "<", ">", '"' and the no-break space are written as HTML entities.
QString HtmlExtractTextFull(QByteArrayView buffer, QStringConverter::Encoding readMethod,
                            bool normalizeWhiteSpace, bool keepLinks, bool keepEntities);

// `text` with every "<...>" run removed (a lone ">" too, and a blank or tab right before "<"),
// then "&quot;", "&apos;", "&gt;", "&lt;", "&amp;" and "&nbsp;" decoded in that order, so that
// "&amp;lt;" gives "&lt;". No parser: the text is taken character by character.
QString StripHTMLTags(const QString &text);

// Clears `links`, then adds, in document order, every resource address of the HTML `html`:
// base@href, body@background, img@lowsrc/src/usemap, link@href, script@src and
// table/td/th/tr@background. Each is percent-decoded, and when "http" occurs after its first
// character only the part from the last "http" on is kept (the target of a tracking address).
// Addresses are given as written: relative ones and "cid:" ones are not resolved.
void ExtractImageLinks(const QStringList &html, QStringList &links);

// Rewrites the HTML lines so that every "a" link whose address holds "http" after its first
// character points at the part from its last "http" on; every occurrence of the old address in
// the text is replaced. Lines are left untouched when nothing changes.
void RemoveNewsletterIDs(QStringList &html);

// Adds to `words` the distinct words of the lines `text` and leaves `words` sorted without case.
// A word is a run of characters other than the 34 separators (blank, backspace, tab, CR, LF and
// ~`!@#$%^&*()+={}[]|\:;"<>,.?/), with ASCII letters upper-cased; words of at most two
// characters, stop words (ALL AN AND ARE AS BY DO IN NOT OF THE THEN TO WITH) and runs of only "-"
// or only "_" are left out. A word already in `words` (compared without case) is not added again.
void WordsParser(const QStringList &text, QStringList &words);
// The same over texts read in place, as if they were the lines of a list.
void WordsParser(std::span<const QStringView> texts, QStringList &words);

} // namespace Lum
