/*
 * Checks the HTML and word functions of uLumParser.h by feeding them small literal inputs, and
 * some very large generated ones, and comparing the results. Byte literals become QString through
 * U or Lines, go through the function under test and meet the expected text in EXPECT_EQ; table
 * rows pass their name along so that a failure can be placed. The word list is also compared with
 * ReferenceWords, a slow and plain second implementation. Tests share no state, but the list
 * arguments behave differently: ExtractImageLinks replaces the contents, WordsParser adds to them
 * and RemoveNewsletterIDs rewrites them in place, which decides how each test prepares its list.
 */
#include "uLumParser.h"

#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

using namespace Lum;
using namespace Qt::StringLiterals;

namespace {

// Literals spell non-ASCII characters as UTF-8 bytes in hex escapes. Such an escape takes in every
// hex digit that follows, so a literal is split where the next character is one: "\xC3\xBC" "ber",
// because "\xBCbe" would be read as a single escape.
QString U(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

// Builds the expected and input lists from UTF-8 literals, one list entry per item. An item may
// itself contain a line break, since nothing is split here.
QStringList Lines(std::initializer_list<const char *> items)
{
    QStringList list;
    for (const char *item : items)
        list << U(item);
    return list;
}

// The word list as it was first written: the lines joined, cut character by character, every
// occurrence sorted with QString's comparison without case. The parser must give exactly this.
QStringList ReferenceWords(const QStringList &text, QStringList words)
{
    // These 34 characters end a word. Hyphen, underscore and apostrophe are left out on purpose,
    // so "quick-brown" and "fox's" stay whole. WordsParserSplitsAtEachOfTheSeparators holds the
    // same set, so both must change together.
    const QString separators = u" \b\t\r\n~`!@#$%^&*()+={}[]|\\:;\"<>,.?/"_s;
    // Compared case-sensitively, which works because a word has its ASCII letters upper-cased
    // before add sees it. The two-letter entries would already fall to the length test in add.
    const QStringList stopWords = {u"ALL"_s, u"AN"_s, u"AND"_s, u"ARE"_s, u"AS"_s,   u"BY"_s, u"DO"_s,
                                   u"IN"_s,  u"NOT"_s, u"OF"_s, u"THE"_s, u"THEN"_s, u"TO"_s, u"WITH"_s};
    const auto compare = [](const QString &a, const QString &b) { return QString::compare(a, b, Qt::CaseInsensitive); };
    const auto less = [&](const QString &a, const QString &b) { return compare(a, b) < 0; };
    const auto same = [&](const QString &a, const QString &b) { return compare(a, b) == 0; };
    // Holds each occurrence in text order, duplicates included; sorting and thinning out come
    // after the whole text is cut.
    std::vector<QString> found;
    const auto add = [&](const QString &word) {
        // True for a word made of one repeated hyphen or underscore, such as "----" or "___". A
        // mixture is no run: in "-_-" the first character occurs twice in three, so the word is
        // kept. The isEmpty test must come first because word[0] needs a character.
        const bool run = !word.isEmpty() && (word[0] == u'-' || word[0] == u'_') && word.count(word[0]) == word.size();
        // Length is counted in UTF-16 units, not in visible characters. "42" is dropped and "ABC"
        // kept, while "a" followed by one emoji counts as three and is kept.
        if (word.size() > 2 && !stopWords.contains(word) && !run)
            found.push_back(word);
    };
    QString word;
    // Both characters of the joining "\r\n" are separators, so a word never runs on into the next
    // line. The empty word between them, like those between neighbouring separators, is dropped by
    // the length test.
    for (const QChar c : text.join(u"\r\n"_s)) {
        if (separators.contains(c)) {
            add(word);
            word.clear();
        } else {
            word.append(c >= u'a' && c <= u'z' ? QChar(c.unicode() - 32) : c);
        }
    }
    // The last word has no separator after it, so the loop leaves it pending and it must be added
    // here.
    add(word);
    // Stability matters: words equal but for case keep their text order, so the erase below, which
    // keeps the first of each equal group, keeps the spelling met first in the text.
    std::stable_sort(found.begin(), found.end(), less);
    found.erase(std::unique(found.begin(), found.end(), same), found.end());
    // The caller's list may arrive in any order, yet the merge below needs both sides sorted by
    // the same comparison. The parameter is a copy, so the caller's list is not touched.
    std::stable_sort(words.begin(), words.end(), less);
    QStringList merged;
    auto w = words.cbegin();
    for (const QString &f : found) {
        // Moves over the existing words that sort before f. With "Beta" and "zeta" in the list and
        // ALPHA, BETA, GAMMA, ZETA found, ALPHA is appended first, and "Beta" is written only when
        // GAMMA comes up.
        while (w != words.cend() && less(*w, f))
            merged.append(*w++);
        // A found word equal to an existing one is skipped, and the existing one stays unwritten
        // until a later round or the tail loop appends it. That is how "Beta" keeps its spelling
        // instead of becoming "BETA".
        if (w == words.cend() || !same(*w, f))
            merged.append(f);
    }
    // Writes the existing words that no found word has passed yet, including one that equals the
    // last found word. With nothing found, the whole sorted list comes through here.
    while (w != words.cend())
        merged.append(*w++);
    return merged;
}

// One case of a table test whose input and result are both single texts. Both are UTF-8 and go
// through U; the name appears only in the failure message.
struct TextRow
{
    const char *name;
    const char *html;
    const char *text;
};

} // namespace

TEST(Parser, HtmlExtractTextGivesTheReadableText)
{
    // The rows fix when a break is written: it waits until text follows, so leading and trailing
    // ones vanish. Paragraph, div, hr and pre boundaries give "\r\n\r\n", br gives "\r\n", and
    // several in a row do not add up: in "<p>One</p><br>Two" the paragraph's break takes in the
    // br.
    const TextRow rows[] = {
        {"plain", "Hello world", "Hello world"},
        {"white space collapsed", "  Hello \t\n  big\n\n world  ", "Hello big world"},
        {"leading paragraph makes no break", "<p>Hello</p>", "Hello"},
        {"leading breaks make none", "<br><br><hr>Hello", "Hello"},
        {"break before the first text inside a div", "<div><p><br> Hello</p></div>", "Hello"},
        {"two paragraphs", "<p>One</p><p>Two</p>", "One\r\n\r\nTwo"},
        {"br inside a paragraph", "<p>One<br>Two</p>", "One\r\nTwo"},
        {"br right after a paragraph end", "<p>One</p><br>Two", "One\r\n\r\nTwo"},
        {"several breaks make one", "One<br><br><br>Two", "One\r\nTwo"},
        {"div and hr", "<div>A</div><div>B</div>C<hr>D", "A\r\n\r\nB\r\n\r\nC\r\n\r\nD"},
        {"implied paragraph ends", "<p>One<p>Two<div>Three</div>", "One\r\n\r\nTwo\r\n\r\nThree"},
        {"trailing blocks add nothing", "<p>End</p><p></p><br><div> </div>", "End"},
        {"inline pieces, blank inside the first", "<b>bold </b>text", "bold text"},
        {"inline pieces, blank inside the second", "<b>bold</b> text", "bold text"},
        {"inline pieces without blank", "<b>a</b><i>b</i>", "ab"},
        {"blank between two tags", "<b>a</b> <i>b</i>", "a b"},
        {"entities", "Fish &amp; chips &lt;3 &quot;&eacute;t&eacute;&quot; &#8364;5 &#x263A;",
         "Fish & chips <3 \"\xC3\xA9t\xC3\xA9\" \xE2\x82\xAC"
         "5 \xE2\x98\xBA"},
        {"no-break spaces are kept", "a&nbsp;&nbsp;b",
         "a\xC2\xA0\xC2\xA0"
         "b"},
        {"no-break space alone counts as no text", "<p>&nbsp;</p><p>x</p>", "x"},
        {"characters outside Windows-1252 survive",
         "<p>\xE6\x97\xA5\xE6\x9C\xAC \xD0\x9C\xD0\xB8\xD1\x80</p>",
         "\xE6\x97\xA5\xE6\x9C\xAC \xD0\x9C\xD0\xB8\xD1\x80"},
        {"scripts, styles and comments are no text",
         "<head><style>p { color: red }</style><script>var s = '<p>x</p>';</script></head>"
         "<body><p>Hi<!-- hidden --><script>alert(1)</script> there</p><style>.a{}</style></body>",
         "Hi there"},
        {"pre keeps blanks and breaks", "<p>Code:</p><pre>  a  =  1\n\n    b</pre><p>done</p>",
         "Code:\r\n\r\n  a  =  1\r\n\r\n    b\r\n\r\ndone"},
        // The parser drops one line break right after <pre>, as HTML requires.
        {"pre leading break dropped", "<pre>\nline 1\nline 2</pre>", "line 1\r\nline 2"},
        {"pre after text on the same line", "x <pre> y</pre>", "x\r\n\r\n y"},
        // White space between tags is written as it stands once text was written.
        {"nested lists as written",
         "<ul>\n <li>One\n  <ul>\n   <li>Two</li>\n  </ul>\n </li>\n <li>Three</li>\n</ul>",
         "One Two   Three "},
        // Other blocks and cells part words with one blank, where no white space does already.
        {"compact list items", "<ol><li>One</li><li>Two</li></ol>", "One Two"},
        {"table cells",
         "<table>\n<tr><td>Name</td> <td>Total</td></tr>\n<tr><td>A</td> <td>1</td></tr></table>",
         "Name Total A 1"},
        {"malformed nesting", "<p>Unclosed <b>bold <i>both</p> after</b> tail",
         "Unclosed bold both\r\n\r\nafter tail"},
        {"stray end tags and brackets", "</div></p>a < b > c</span>", "a < b > c"},
        {"unterminated tag at the end", "Text <a href=\"x", "Text"},
        {"empty", "", ""},
        {"markup only", "<html><head></head><body><p></p></body></html>", ""},
    };
    // EXPECT_EQ rather than ASSERT_EQ lets the remaining rows run after a failure, so one run
    // shows each row that differs.
    for (const TextRow &row : rows)
        EXPECT_EQ(HtmlExtractText(U(row.html)), U(row.text)) << row.name;
}

TEST(Parser, HtmlExtractTextPartsWordsAtBlockAndCellBoundaries)
{
    const TextRow rows[] = {
        {"header cells", "<table><tr><th>Posten</th><th>Betrag</th></tr></table>", "Posten Betrag"},
        {"rows and cells", "<table><tr><td>Miete</td><td>500</td></tr><tr><td>Strom</td><td>80</td></tr></table>",
         "Miete 500 Strom 80"},
        {"cells holding inline markup", "<table><tr><td><b>Summe</b></td><td><i>580</i></td></table>", "Summe 580"},
        {"unclosed cells and items", "<table><tr><td>a<td>b<tr><td>c</table><ul><li>d<li>e</ul>", "a b c d e"},
        {"headings, lists and quotes",
         "<h1>Title</h1><ul><li>One</li></ul><blockquote>Quoted</blockquote><dl><dt>Term</dt><dd>Means</dd></dl>",
         "Title One Quoted Term Means"},
        {"title and body", "<html><head><title>Subject</title></head><body>Hello</body></html>", "Subject Hello"},
        {"select options", "<select><option>Red<option>Green</select>", "Red Green"},
        // The breaks that br, hr, div, p and pre give stay as they are.
        {"paragraph next to a cell", "<table><tr><td>A</td><td><p>B</p></td></tr></table>", "A\r\n\r\nB"},
        {"break inside a cell", "<table><td>A<br>B</td><td>C</td></table>", "A\r\nB C"},
        // White space already parts the words: nothing is added.
        {"white space between cells", "<table><tr><td>A</td>\n<td>B</td></tr></table>", "A B"},
        {"blank inside the cell", "<table><td>A </td><td>B</td></table>", "A B"},
        // Inline elements still join.
        {"inline pieces", "<table><td><b>Bet</b><i>rag</i></td></table>", "Betrag"},
    };
    for (const TextRow &row : rows)
        EXPECT_EQ(HtmlExtractText(U(row.html)), U(row.text)) << row.name;

    // What the word list and the index are made of.
    QStringList words;
    // Without the blank between the cells, the word list would hold the single word POSTENBETRAG.
    // The result is sorted, so BETRAG comes first although the text has it second.
    WordsParser(QStringList{HtmlExtractText(u"<table><tr><th>Posten</th><th>Betrag</th></tr></table>"_s)}, words);
    EXPECT_EQ(words, Lines({"BETRAG", "POSTEN"}));
}

TEST(Parser, HtmlExtractTextFullReadsOtherEncodingsAndKeepsLinksOrEntitiesOnRequest)
{
    // The byte E9 is an accented e in Latin-1 but not valid UTF-8 by itself, so the right text
    // appears only if the given encoding is used. Of the three flags after the encoding, the first
    // turns normalizing on, the second keeps links and the third keeps entities.
    EXPECT_EQ(
        HtmlExtractTextFull(QByteArrayView("<p>caf\xE9</p>"), QStringConverter::Latin1, true, false, false),
        U("caf\xC3\xA9"));
    // The length has to be given: from a plain literal QByteArray would stop at the first zero
    // byte and hold just "<". The eight bytes are four UTF-16 units, "<p>x".
    const QByteArray utf16 = QByteArray("<\0p\0>\0x\0", 8);
    EXPECT_EQ(HtmlExtractTextFull(utf16, QStringConverter::Utf16LE, true, false, false), u"x"_s);

    // Without normalizing, the blanks inside a piece stay.
    EXPECT_EQ(
        HtmlExtractTextFull(QByteArrayView("<p>a   b</p>"), QStringConverter::Utf8, false, false, false),
        u"a   b"_s);

    // With entities kept, the characters are written in escaped form again, and the no-break space
    // at the end stays as well.
    EXPECT_EQ(HtmlExtractTextFull(QByteArrayView("<p>a &lt; b &amp; &quot;c&quot;&nbsp;</p>"),
                                  QStringConverter::Utf8, true, false, true),
              u"a &lt; b &amp; &quot;c&quot;&nbsp;"_s);

    // A link's tags are written where they stand; the pending blank follows the start tag.
    EXPECT_EQ(
        HtmlExtractTextFull(QByteArrayView("<p>See <a href=\"http://ex.com/?a=1&amp;b=2\">here</a> now</p>"),
                            QStringConverter::Utf8, true, true, false),
        u"See<a href=\"http://ex.com/?a=1&amp;b=2\"> here</a> now"_s);
    // A leading link counts as text written, but markup before the first text still makes no break.
    EXPECT_EQ(HtmlExtractTextFull(QByteArrayView("<a name=top></a><p>x</p>"), QStringConverter::Utf8, true,
                                  true, false),
              u"<a name=\"top\"></a>x"_s);
}

TEST(Parser, HostileHtmlEndsWithoutExhaustingStackOrMemory)
{
    // 100,000 unclosed tags on a thread with a small stack: freeing the tree one nesting level per
    // stack frame would overflow it, and keeping the parser's error records (each a copy of the
    // open tags) would take tens of gigabytes.
    QByteArray deep;
    // 100,000 tags of six bytes each make only 600,000 bytes, so the trouble lies in the depth and
    // not in the size of the input.
    for (int i = 0; i < 100000; ++i)
        deep += "<span>";
    deep += "deep";
    QString text;
    // The lambda works on deep and text by reference, so both have to outlive the thread and the
    // main thread must leave text alone until the wait below has succeeded.
    std::unique_ptr<QThread> thread(QThread::create(
        [&] { text = HtmlExtractTextFull(deep, QStringConverter::Utf8, true, false, false); }));
    // Has to come before start, since the stack size is fixed when the thread is created by the
    // system. 256 KB is small enough for a recursion per nesting level to show up.
    thread->setStackSize(256 * 1024);
    thread->start();
    // An ASSERT, because text must not be read while the thread may still be writing it. The two
    // minutes are only an upper limit.
    ASSERT_TRUE(thread->wait(QDeadlineTimer(120000)));
    EXPECT_EQ(text, u"deep"_s);

    QStringList nested;
    QString tables;
    // Each round opens one more table inside the cell before it and closes nothing. Only the td
    // carries an address, so 2000 rounds must give 2000 links.
    for (int i = 0; i < 2000; ++i)
        tables += u"<table><tr><td background=\"t.png\">"_s;
    nested << tables;
    QStringList links;
    ExtractImageLinks(nested, links);
    EXPECT_EQ(links.size(), 2000);
}

TEST(Parser, DeepNestingCostsWhatItsSizeSaysAndKeepsItsText)
{
    // Each about a megabyte: parsed at full depth, the searches of the open elements take minutes.
    auto repeat = [](const char *piece, int times) {
        // Built at run time because the inputs are far too long for literals.
        QByteArray out;
        for (int i = 0; i < times; ++i)
            out += piece;
        return out;
    };
    struct Row
    {
        const char *name;
        QByteArray html;
        // Empty means that no exact text is given for the row; the loop then counts the pieces of
        // text instead.
        QString text;
    };
    const Row rows[] = {
        {"nested div", "top" + repeat("<div>", 100000) + "middle" + repeat("<div>", 100000) + "bottom"
                           + repeat("</div>", 200000) + "after",
         u"top\r\n\r\nmiddle\r\n\r\nbottom\r\n\r\nafter"_s},
        {"nested lists", repeat("<ul><li>", 100000) + "item" + repeat("</li></ul>", 100000) + " end",
         u"item end"_s},
        {"unclosed list items in nested lists", repeat("<ol><li>a", 100000), QString()},
        {"blocks inside unclosed spans", repeat("<span><div>", 100000) + "x", u"x"_s},
        {"formatting reopened after each block", repeat("<div><b class=c>x</div>", 40000), QString()},
        {"deep script and pre", repeat("<div>", 200000) + "<script>hidden()</script><pre>a  b</pre>shown",
         u"a  b\r\n\r\nshown"_s},
    };
    for (const Row &row : rows) {
        const QString text = HtmlExtractTextFull(row.html, QStringConverter::Utf8, true, false, false);
        if (!row.text.isEmpty()) {
            EXPECT_EQ(text, row.text) << row.name;
            continue;
        }
        // Every piece of text is there, parted from the next.
        const QStringList pieces = text.simplified().split(u' ');
        // In these rows each piece of text is one letter standing right after a tag, so ">a" or
        // ">x" in the input marks one piece, for example 40,000 for the reopened formatting.
        // simplified turns line breaks into blanks before the split; two pieces run together would
        // read "aa", match neither letter and lower the count.
        EXPECT_EQ(pieces.count(u"a"_s) + pieces.count(u"x"_s), row.html.count(">a") + row.html.count(">x"))
            << row.name;
    }

    // Links deeper than the bound are still found, with the element they stand on.
    QStringList links;
    // The second address tests the decoding at that depth too: the escapes in
    // "u=https%3A%2F%2Fex.com%2Fa.png" are resolved and the part before the inner address is cut
    // away.
    ExtractImageLinks(QStringList{QString::fromLatin1(repeat("<div>", 200000)
                                                      + "<table background=\"deep.png\"><tr><td>"
                                                        "<img src=\"https://t.ex.com/o?u=https%3A%2F%2Fex.com%2Fa.png\">")},
                      links);
    EXPECT_EQ(links, Lines({"deep.png", "https://ex.com/a.png"}));
}

TEST(Parser, StripHTMLTagsDropsTagsAndDecodesSixEntities)
{
    // This function works on the characters and builds no document: one blank or tab before a tag
    // goes with it, and a lone ">" disappears, so "x > y" keeps both its blanks. Tags go before
    // entities are decoded, so "&lt;b&gt;" survives as "<b>"; "&amp;" is decoded last, so
    // "&amp;lt;" ends as "&lt;" and not as "<".
    const TextRow rows[] = {
        {"tags", "<b>Hello</b>, <i>world</i>!", "Hello,world!"},
        {"blank or tab before a tag", "a <br>b\t<br>c", "abc"},
        {"only the blank right before the tag", "a  <br>b", "a b"},
        {"lone closing bracket", "x > y", "x  y"},
        {"open tag to the end", "abc<def ghi", "abc"},
        {"six entities", "&quot;q&quot; &apos;s&apos; &gt;&lt; a&nbsp;b", "\"q\" 's' >< a b"},
        {"ampersand decoded last", "&amp;lt; &amp;amp;", "&lt; &amp;"},
        {"entities are case-sensitive", "&AMP; &Lt; &eacute;", "&AMP; &Lt; &eacute;"},
        {"escaped tag is no tag", "&lt;b&gt;bold&lt;/b&gt;", "<b>bold</b>"},
        {"empty", "", ""},
    };
    for (const TextRow &row : rows)
        EXPECT_EQ(StripHTMLTags(U(row.html)), U(row.text)) << row.name;
}

TEST(Parser, ExtractImageLinksCollectsResourceAddressesInDocumentOrder)
{
    // Contains addresses that must not be collected as well: the href of the text link and the src
    // of the iframe and of the input are absent from the expected list.
    const QStringList html = Lines({
        "<html><head><base href=\"http://ex.com/base/\">",
        "<link rel=stylesheet href=\"style.css\"><script src=\"/js/app.js\"></script></head>",
        "<body background=\"bg.png\"><a href=\"http://ex.com/page\">page</a>",
        "<img alt=\"x\" lowsrc=\"low.gif\" src=\"images/pic.png\" usemap=\"#map\">",
        "<table background=\"t.png\"><tr background=\"tr.png\"><th background=\"th.png\">h</th>",
        "<td background=\"td.png\">d</td></tr></table>",
        "<iframe src=\"frame.html\"></iframe><input type=image src=\"btn.png\">",
        "<img src=\"cid:part1.ABC@ex.com\"><img src=\"https://cdn.ex.com/a%20b.png\"></body></html>",
    });
    // Filled beforehand to prove that the function discards what the list held.
    QStringList links{u"stale"_s};
    ExtractImageLinks(html, links);
    // Within one tag the order is that of the attributes, so low.gif comes before pic.png.
    // Addresses are not resolved against the base; only escapes are decoded, as in "a%20b.png".
    EXPECT_EQ(links,
              Lines({"http://ex.com/base/", "style.css", "/js/app.js", "bg.png", "low.gif", "images/pic.png",
                     "#map", "t.png", "tr.png", "th.png", "td.png", "cid:part1.ABC@ex.com",
                     "https://cdn.ex.com/a b.png"}));
}

// Of the "href"s, only those of <base> and <link> are resources, whatever the case of the tag.
TEST(Parser, ExtractImageLinksTakesOnlyTheHrefsOfBaseAndLink)
{
    // A type of its own, because a row expects a whole list here, and an empty one where nothing
    // may be collected.
    const struct
    {
        const char *name;
        const char *html;
        QStringList links;
    } rows[] = {
        {"links of the text only", "<p><a href=\"http://ex.com/a\">a</a> <A HREF=b.html>b</A></p>", {}},
        {"a word that is no tag", "<p>see the link base href=x</p>", {}},
        {"link in capitals", "<a href=x>x</a><LINK rel=stylesheet HREF=\"s.css\">", {u"s.css"_s}},
        {"base in mixed case", "<Base href=\"http://ex.com/\"><a href=y>y</a>", {u"http://ex.com/"_s}},
        {"an image beside links", "<a href=x><img SRC=\"p.png\"></a>", {u"p.png"_s}},
    };
    for (const auto &row : rows) {
        QStringList links{u"stale"_s};
        ExtractImageLinks(QStringList{U(row.html)}, links);
        EXPECT_EQ(links, row.links) << row.name;
    }
}

TEST(Parser, ExtractImageLinksDecodesAndFollowsTrackingAddresses)
{
    const TextRow rows[] = {
        {"tracking address with an encoded target",
         "<img src=\"https://track.ex.com/open?id=42&amp;u=https%3A%2F%2Fimg.shop.com%2Fpic.png\">",
         "https://img.shop.com/pic.png"},
        {"last of several", "<img src=\"http://a.com/r?u=http://b.com/r?u=https://c.com/x.png\">",
         "https://c.com/x.png"},
        {"http only at the start", "<img src=\"https://ex.com/x.png\">", "https://ex.com/x.png"},
        {"any later http cuts", "<img src=\"https://ex.com/httpd/x.png\">", "httpd/x.png"},
        {"case-sensitive", "<img src=\"//t.com/?u=HTTP://x.com/a.png\">", "//t.com/?u=HTTP://x.com/a.png"},
        {"cid with an encoded at sign", "<img src=\"cid:logo%40ex.com\">", "cid:logo@ex.com"},
        {"UTF-8 escapes", "<img src=\"bilder/gr%C3%BCn.png\">", "bilder/gr\xC3\xBCn.png"},
        {"8-bit escapes", "<img src=\"caf%E9.png\">", "caf\xC3\xA9.png"},
        {"broken escapes stay", "<img src=\"100%.png?a=%zz%4\">", "100%.png?a=%zz%4"},
        {"characters outside Windows-1252 survive", "<img src=\"\xE5\x9B\xBE.png\">", "\xE5\x9B\xBE.png"},
        {"empty source", "<img src=\"\">", ""},
    };
    for (const TextRow &row : rows) {
        QStringList links;
        ExtractImageLinks(QStringList{U(row.html)}, links);
        // Exactly one entry is expected per row, also for the empty source, which gives an empty
        // string and not an empty list.
        EXPECT_EQ(links, QStringList{U(row.text)}) << row.name;
    }
}

TEST(Parser, ExtractImageLinksSurvivesMalformedHtml)
{
    // U turns the invalid bytes of the sixth input into replacement characters, so the function
    // meets those and not the raw bytes.
    const char *const inputs[] = {
        "<img src=\"a.png\"",
        "<img src=a.png><img src='b.png' src=\"c.png\">",
        "<<img src=x>>",
        "<img src",
        "<table><img src=\"foster.png\"><tr><td>",
        "\xFF\xFE<img src=\"\xC0\xAF.png\">",
        "<svg><image href=\"s.png\"/></svg>",
    };
    for (const char *input : inputs) {
        QStringList links;
        ExtractImageLinks(QStringList{U(input)}, links);
        // The loop asks only that no markup ends up in an address, since what is found in broken
        // input may vary. as_const keeps the range loop from detaching the shared list.
        for (const QString &link : std::as_const(links))
            EXPECT_FALSE(link.contains(u'<')) << input;
    }
    // Here the exact result is fixed: unquoted and single-quoted values are read, and of two src
    // attributes in one tag the first counts, so c.png does not appear.
    QStringList links;
    ExtractImageLinks(QStringList{u"<img src=a.png><img src='b.png' src=\"c.png\">"_s}, links);
    EXPECT_EQ(links, Lines({"a.png", "b.png"}));
}

TEST(Parser, RemoveNewsletterIDsPointsLinksAtTheirTargets)
{
    // The "Copy:" line holds an address outside any tag, and the last one starts with a relative
    // path; both are to be shortened. The direct and the mailto link have no inner address and
    // stay.
    QStringList html = Lines({
        "<p>Hello \xC3\xA9t\xC3\xA9 \xE6\x97\xA5</p>",
        "<a href=\"https://track.ex.com/c?id=9&amp;u=https://shop.ex.com/offer?a=1&amp;b=2\">Offer</a>",
        "<a href='https://shop.ex.com/direct'>Direct</a> <a href=mailto:me@ex.com>Mail</a>",
        "Copy: https://track.ex.com/c?id=9&amp;u=https://shop.ex.com/offer?a=1&amp;b=2",
        "<a href=\"/r/7?to=http://news.ex.com/\">News</a>",
    });
    RemoveNewsletterIDs(html);
    // Unlike ExtractImageLinks, this function leaves the rest of the markup as written: "&amp;"
    // remains escaped and the quotes keep their kind.
    EXPECT_EQ(html,
              Lines({
                  "<p>Hello \xC3\xA9t\xC3\xA9 \xE6\x97\xA5</p>",
                  "<a href=\"https://shop.ex.com/offer?a=1&amp;b=2\">Offer</a>",
                  "<a href='https://shop.ex.com/direct'>Direct</a> <a href=mailto:me@ex.com>Mail</a>",
                  "Copy: https://shop.ex.com/offer?a=1&amp;b=2",
                  "<a href=\"http://news.ex.com/\">News</a>",
              }));

    // Nothing to rewrite: the lines stay exactly as they were, breaks inside lines included.
    QStringList untouched = Lines({"<a href=\"https://ex.com/\">x</a>\r", "", "<p>no links"});
    // Copied first, since the function changes the list it is given.
    const QStringList before = untouched;
    RemoveNewsletterIDs(untouched);
    EXPECT_EQ(untouched, before);
}

TEST(Parser, WordsParserGivesSortedDistinctWords)
{
    QStringList words;
    // Five of the eight words fall out or merge: "The" is a stop word, "----" a run, "42" too
    // short, and "abc" and "ABC" are one entry.
    WordsParser(QStringList{u"The quick-brown fox's ---- 42 abc ABC"_s}, words);
    EXPECT_EQ(words, Lines({"ABC", "FOX'S", "QUICK-BROWN"}));

    // WordsParser adds to the list, so the words of the first call would otherwise show up in the
    // second result.
    words.clear();
    WordsParser(Lines({"and with then all", "an are as by do in not of to", "___ --- -_- AAA aa",
                       "na\xC3\xAFve \xC3\xBC"
                       "ber",
                       "snake_case x1y2 \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"}),
                words);
    EXPECT_EQ(words,
              Lines({"-_-", "AAA", "NA\xC3\xAFVE", "SNAKE_CASE", "X1Y2",
                     "\xC3\xBC"
                     "BER",
                     "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"}));
}

TEST(Parser, WordsParserGivesTheReferenceWordList)
{
    // 8001 characters in one word. The case below also passes it in lower case; upper-casing the
    // ASCII letters makes both the same, so only one entry may remain.
    const QString longWord = QString(5000, u'x') + u"\u00e9"_s + QString(3000, u'Y');
    const QString loneSurrogates = u"x"_s + QChar(0xD800) + u"yz "_s + QChar(0xDC00) + u"abc abc"_s + QChar(0xD800);
    const struct
    {
        const char *name;
        QStringList text;
        QStringList words; // already in the list
    } cases[] = {
        {"accents and case of ASCII letters only",
         {u"\u00e9t\u00e9 \u00c9T\u00c9 \u00c9t\u00e9 caf\u00e9 CAF\u00c9 Caf\u00e9"_s,
          u"na\u00efve NA\u00cfVE \u00fcber"_s},
         {}},
        {"case folding beyond Latin",
         {u"\u03c3\u03bf\u03c6\u03b9\u03b1 \u03a3\u039f\u03a6\u0399\u0391 \u03c2\u03bf\u03c6"_s,
          u"\u212aelvin kelvin KELVIN"_s,
          u"stra\u00dfe STRASSE \u0130stanbul istanbul \u017fun sun"_s},
         {}},
        {"CJK and words outside the basic plane",
         {u"\u65e5\u672c\u8a9e\u306e\u30c6\u30ad\u30b9\u30c8\u3002\u4e2d\u6587 \u6f22\u5b57\u6f22\u5b57"_s,
          u"\U00010400\U00010401\U00010402 \U00010428\U00010429\U0001042a"_s,
          u"\U0001F600\U0001F600\U0001F600 a\U0001F600"_s},
         {}},
        {"HTML entities and markup left in a text",
         {u"&amp;lt;tag&gt; &nbsp;nbsp&#160;x &quot;quoted&quot; <b>bold</b> a&b=c?d#e"_s}, {}},
        {"punctuation joins or separates",
         {u"it's well-known; e-mail: user@example.com, C++/C#; x_y_z __init__ --- ___ -_- _-_ ----x"_s,
          u"1.500,00 $12.99 50% 2024-03-05 (note) [ref] {set} |pipe| back\\slash"_s,
          u"~tilde` ^caret \u00a0nbsp\u00a0joined"_s},
         {}},
        {"stop words in any case and short words",
         {u"The THE the tHeN With WITH with AND And aNd ALL all Are NOT not"_s,
          u"an as by do in of to ab AB \u00e9\u00e9 \u00e9\u00e9\u00e9 theme another"_s},
         {}},
        {"long words and long lines", {longWord, longWord.toLower(), QString(200, u' ') + u"tail"_s}, {}},
        {"control characters, lone surrogates and empty lines",
         {u"tab\tsep\bback\u0001ctl\u007fdel"_s, QString(), loneSurrogates, u"\r\nin\rline\nbreaks"_s},
         {}},
        {"ordering of ASCII punctuation against letters and other scripts",
         {u"___a zzz _zz [zz z_z \u00e0bc abd ABC aBc \u00c0BC ~~~a @@@b Zeta zeta \u0396\u0395\u03a4\u0391"_s}, {}},
        {"words already in the list keep their spelling and absorb new ones",
         {u"alpha Beta GAMMA delta \u00e9t\u00e9"_s},
         {u"zeta"_s, u"beta"_s, u"Alpha"_s, u"\u00c9T\u00c9"_s, u"omega"_s}},
        {"no words at all", {u"  \r\n,,, ;; a bb"_s, QString()}, {u"kept"_s}},
    };
    for (const auto &c : cases) {
        // Worked out from the unchanged row, so that both calls below are measured against the
        // same list.
        const QStringList expected = ReferenceWords(c.text, c.words);
        QStringList fromList = c.words;
        WordsParser(c.text, fromList);
        EXPECT_EQ(fromList, expected) << c.name;

        // The same texts read in place, each cut again where the list's lines end.
        std::vector<QStringView> pieces;
        // The views point into the strings of c.text, which stay in place for the whole round, so
        // nothing is copied.
        for (const QString &line : c.text) {
            // The cut falls at the first blank, where a word ends anyway, so the result must not
            // change. Lines without a blank, empty ones included, go in whole; a line starting
            // with a blank gives an empty first piece.
            const qsizetype half = line.indexOf(u' ');
            if (half < 0) {
                pieces.push_back(line);
                continue;
            }
            pieces.push_back(QStringView(line).first(half));
            // The blank stays at the front of the second piece.
            pieces.push_back(QStringView(line).sliced(half));
        }
        QStringList fromViews = c.words;
        WordsParser(pieces, fromViews);
        EXPECT_EQ(fromViews, expected) << c.name;
    }
}

TEST(Parser, WordsParserSplitsAtEachOfTheSeparators)
{
    const QString separators = u" \b\t\r\n~`!@#$%^&*()+={}[]|\\:;\"<>,.?/"_s;
    // Guards the literal above: a character lost while editing it would otherwise just go
    // untested.
    ASSERT_EQ(separators.size(), 34);
    for (const QChar c : separators) {
        QStringList words;
        WordsParser(QStringList{u"left"_s + c + u"right"_s}, words);
        // The character is reported as a number because several of them, such as backspace, cannot
        // be seen in a message.
        EXPECT_EQ(words, Lines({"LEFT", "RIGHT"})) << "separator " << int(c.unicode());
    }
    for (const QChar c : u"-_'\u00e9\u00a0\x01"_s) {
        QStringList words;
        WordsParser(QStringList{u"left"_s + c + u"right"_s}, words);
        EXPECT_EQ(words, QStringList{u"LEFT"_s + c + u"RIGHT"_s}) << "joiner " << int(c.unicode());
    }
}

TEST(Parser, WordsParserAddsToTheListWithoutCaseDuplicates)
{
    // Deliberately out of order: the result is sorted as a whole, while "zeta" and "Beta" keep
    // their spelling against ZETA and BETA from the text.
    QStringList words = Lines({"zeta", "Beta"});
    WordsParser(Lines({"alpha BETA gamma", "ZETA Alpha"}), words);
    EXPECT_EQ(words, Lines({"ALPHA", "Beta", "GAMMA", "zeta"}));

    // Only ASCII letters are upper-cased; of words equal but for case, the first stays.
    words.clear();
    WordsParser(QStringList{U("\xC3\xBC" "ber \xC3\x9C" "BER \xC3\xBC" "ber")}, words);
    EXPECT_EQ(words, QStringList{U("\xC3\xBC" "BER")});
}
