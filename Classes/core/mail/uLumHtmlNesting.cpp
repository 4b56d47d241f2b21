/*
 * Rewrites HTML in one forward pass so that no more than a given number of elements stay open
 * inside each other. Text is copied up to each "<", and the markup there is either copied, while a
 * stack of open elements follows it, or replaced by an empty "wbr" marker when the stack is full.
 * Start tags replaced this way are counted by name, so that a later end tag of that name becomes a
 * marker too and leaves the stack alone. The offset of each marker is recorded in output order,
 * which the binary search in MarkerAt relies on.
 */
#include "uLumHtmlNesting_p.h"

#include <QHash>

#include <algorithm>
#include <cstring>
#include <vector>

namespace Lum {

namespace {

bool IsSpace(char c)
{
    // Just the five blanks of the HTML tokenizer: isspace would also take the vertical tab and
    // depends on the locale.
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

bool IsAsciiLetter(char c)
{
    // Plain comparisons also work for the bytes of UTF-8 sequences, which may be negative as char
    // and must not be passed to isalpha.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

char Lower(char c)
{
    // Bytes outside A to Z stay as they are, so a name keeps its length and its UTF-8 sequences.
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

bool IsVoid(GumboTag tag)
{
    // These have no content and no end tag, so StartTag copies them at any depth and never pushes
    // them.
    switch (tag) {
    case GUMBO_TAG_AREA:
    case GUMBO_TAG_BASE:
    case GUMBO_TAG_BASEFONT:
    case GUMBO_TAG_BGSOUND:
    case GUMBO_TAG_BR:
    case GUMBO_TAG_COL:
    case GUMBO_TAG_EMBED:
    case GUMBO_TAG_FRAME:
    case GUMBO_TAG_HR:
    case GUMBO_TAG_IMAGE:
    case GUMBO_TAG_IMG:
    case GUMBO_TAG_INPUT:
    case GUMBO_TAG_KEYGEN:
    case GUMBO_TAG_LINK:
    case GUMBO_TAG_MENUITEM:
    case GUMBO_TAG_META:
    case GUMBO_TAG_PARAM:
    case GUMBO_TAG_SOURCE:
    case GUMBO_TAG_TRACK:
    case GUMBO_TAG_WBR:
        return true;
    default:
        return false;
    }
}

// Content read as text up to the element's own end tag. `escapeAmpersand`: entities are not
// decoded there either (raw text, as opposed to title and textarea).
bool IsRawText(GumboTag tag, bool &escapeAmpersand)
{
    switch (tag) {
    case GUMBO_TAG_SCRIPT:
    case GUMBO_TAG_STYLE:
    case GUMBO_TAG_XMP:
    case GUMBO_TAG_IFRAME:
    case GUMBO_TAG_NOEMBED:
    case GUMBO_TAG_NOFRAMES:
    case GUMBO_TAG_PLAINTEXT:
        escapeAmpersand = true;
        return true;
    case GUMBO_TAG_TITLE:
    case GUMBO_TAG_TEXTAREA:
        escapeAmpersand = false;
        return true;
    default:
        // `escapeAmpersand` is not written here, so the caller has to give it a value first.
        return false;
    }
}

// The "in scope" searches of the tree builder stop at these.
bool IsScopeMarker(GumboTag tag)
{
    // Find gives up at one of these: in "<div><table><tr><td></div>" the search for "div" stops at
    // "td", and the "div" stays open.
    switch (tag) {
    case GUMBO_TAG_APPLET:
    case GUMBO_TAG_CAPTION:
    case GUMBO_TAG_HTML:
    case GUMBO_TAG_TABLE:
    case GUMBO_TAG_TD:
    case GUMBO_TAG_TH:
    case GUMBO_TAG_MARQUEE:
    case GUMBO_TAG_OBJECT:
    case GUMBO_TAG_TEMPLATE:
    case GUMBO_TAG_SVG:
    case GUMBO_TAG_MATH:
    case GUMBO_TAG_FOREIGNOBJECT:
    case GUMBO_TAG_DESC:
    case GUMBO_TAG_MI:
    case GUMBO_TAG_MO:
    case GUMBO_TAG_MN:
    case GUMBO_TAG_MS:
    case GUMBO_TAG_MTEXT:
    case GUMBO_TAG_ANNOTATION_XML:
        return true;
    default:
        return false;
    }
}

// Popped by other elements' end tags, they are opened again by the next text: they stay open.
bool IsFormatting(GumboTag tag)
{
    switch (tag) {
    case GUMBO_TAG_A:
    case GUMBO_TAG_B:
    case GUMBO_TAG_BIG:
    case GUMBO_TAG_CODE:
    case GUMBO_TAG_EM:
    case GUMBO_TAG_FONT:
    case GUMBO_TAG_I:
    case GUMBO_TAG_NOBR:
    case GUMBO_TAG_S:
    case GUMBO_TAG_SMALL:
    case GUMBO_TAG_STRIKE:
    case GUMBO_TAG_STRONG:
    case GUMBO_TAG_TT:
    case GUMBO_TAG_U:
        return true;
    default:
        return false;
    }
}

// The elements the tree builder treats as "special": the end tag of an ordinary element does not
// close anything past one of them.
bool IsSpecial(GumboTag tag)
{
    if (IsScopeMarker(tag) || IsVoid(tag))
        return true;
    // Only the answer matters here, not how ampersands are treated.
    bool ignored = false;
    if (IsRawText(tag, ignored))
        return true;
    switch (tag) {
    case GUMBO_TAG_ADDRESS:
    case GUMBO_TAG_ARTICLE:
    case GUMBO_TAG_ASIDE:
    case GUMBO_TAG_BLOCKQUOTE:
    case GUMBO_TAG_BODY:
    case GUMBO_TAG_BUTTON:
    case GUMBO_TAG_CENTER:
    case GUMBO_TAG_COLGROUP:
    case GUMBO_TAG_DD:
    case GUMBO_TAG_DETAILS:
    case GUMBO_TAG_DIR:
    case GUMBO_TAG_DIV:
    case GUMBO_TAG_DL:
    case GUMBO_TAG_DT:
    case GUMBO_TAG_FIELDSET:
    case GUMBO_TAG_FIGCAPTION:
    case GUMBO_TAG_FIGURE:
    case GUMBO_TAG_FOOTER:
    case GUMBO_TAG_FORM:
    case GUMBO_TAG_FRAMESET:
    case GUMBO_TAG_H1:
    case GUMBO_TAG_H2:
    case GUMBO_TAG_H3:
    case GUMBO_TAG_H4:
    case GUMBO_TAG_H5:
    case GUMBO_TAG_H6:
    case GUMBO_TAG_HEAD:
    case GUMBO_TAG_HEADER:
    case GUMBO_TAG_HGROUP:
    case GUMBO_TAG_LI:
    case GUMBO_TAG_LISTING:
    case GUMBO_TAG_MAIN:
    case GUMBO_TAG_MENU:
    case GUMBO_TAG_NAV:
    case GUMBO_TAG_NOSCRIPT:
    case GUMBO_TAG_OL:
    case GUMBO_TAG_P:
    case GUMBO_TAG_PRE:
    case GUMBO_TAG_SECTION:
    case GUMBO_TAG_SELECT:
    case GUMBO_TAG_SUMMARY:
    case GUMBO_TAG_TBODY:
    case GUMBO_TAG_TFOOT:
    case GUMBO_TAG_THEAD:
    case GUMBO_TAG_TR:
    case GUMBO_TAG_UL:
        return true;
    default:
        return false;
    }
}

// Start tags that close an open "p" first.
bool ClosesParagraph(GumboTag tag)
{
    switch (tag) {
    case GUMBO_TAG_ADDRESS:
    case GUMBO_TAG_ARTICLE:
    case GUMBO_TAG_ASIDE:
    case GUMBO_TAG_BLOCKQUOTE:
    case GUMBO_TAG_CENTER:
    case GUMBO_TAG_DETAILS:
    case GUMBO_TAG_DIR:
    case GUMBO_TAG_DIV:
    case GUMBO_TAG_DL:
    case GUMBO_TAG_FIELDSET:
    case GUMBO_TAG_FIGCAPTION:
    case GUMBO_TAG_FIGURE:
    case GUMBO_TAG_FOOTER:
    case GUMBO_TAG_HEADER:
    case GUMBO_TAG_HGROUP:
    case GUMBO_TAG_MAIN:
    case GUMBO_TAG_MENU:
    case GUMBO_TAG_NAV:
    case GUMBO_TAG_OL:
    case GUMBO_TAG_P:
    case GUMBO_TAG_SECTION:
    case GUMBO_TAG_SUMMARY:
    case GUMBO_TAG_UL:
    case GUMBO_TAG_H1:
    case GUMBO_TAG_H2:
    case GUMBO_TAG_H3:
    case GUMBO_TAG_H4:
    case GUMBO_TAG_H5:
    case GUMBO_TAG_H6:
    case GUMBO_TAG_PRE:
    case GUMBO_TAG_LISTING:
    case GUMBO_TAG_FORM:
    case GUMBO_TAG_LI:
    case GUMBO_TAG_DD:
    case GUMBO_TAG_DT:
    case GUMBO_TAG_PLAINTEXT:
    case GUMBO_TAG_TABLE:
    case GUMBO_TAG_XMP:
        return true;
    default:
        return false;
    }
}

// Holds the state of one pass: the input, the stack of open elements, the counts by name and the
// output. It points into the caller's bytes without owning them, so they must outlive it.
class TNestingBound
{
public:
    TNestingBound(const QByteArray &in, int maxDepth)
        : m_in(in.constData())
        , m_size(in.size())
        , m_maxDepth(maxDepth)
    {
        // Room for the input and an eighth more (9,000 bytes for 8,000), as markers and escapes
        // can be longer than what they replace: "<div>" has 5 bytes, "<wbr />" has 7. It is no
        // limit, since append still grows the buffer.
        m_out.html.reserve(in.size() + in.size() / 8);
    }

    TBoundedHtml Run()
    {
        qsizetype i = 0;
        // Markup returns a position beyond the "<" it was given, so the loop ends on malformed
        // input too.
        while (i < m_size) {
            const char *lt = static_cast<const char *>(std::memchr(m_in + i, '<', size_t(m_size - i)));
            const qsizetype at = lt ? lt - m_in : m_size;
            m_out.html.append(m_in + i, at - i);
            if (at >= m_size)
                break;
            i = Markup(at);
        }
        // Moves the result out of the member, so an object is good for one Run.
        return std::move(m_out);
    }

private:
    struct TOpen
    {
        // Kept beside the tag because gumbo has one value for all names it does not know; Find can
        // tell those apart only by name.
        QByteArray name;
        GumboTag tag;
    };

    // Reads what starts with "<" at `at`; returns where reading goes on.
    qsizetype Markup(qsizetype at)
    {
        // Past the end a null byte stands in; it matches no case below, so a "<" that ends the
        // input is copied as text.
        const char next = at + 1 < m_size ? m_in[at + 1] : '\0';
        // Must come before the general "<!" case, which would end a comment at the first ">"
        // inside it.
        if (next == '!' && Follows(at, "<!--"))
            return Copy(at, CommentEnd(at));
        if (next == '!' || next == '?')
            return Copy(at, After(at + 2, '>'));
        if (next == '/') {
            const char first = at + 2 < m_size ? m_in[at + 2] : '\0';
            if (IsAsciiLetter(first))
                return EndTag(at);
            // "</" without a letter is a comment to the tokenizer, ending at the next ">"; "</>"
            // is thus copied whole and closes nothing.
            return Copy(at, After(at + 2, '>'));
        }
        if (IsAsciiLetter(next))
            return StartTag(at);
        // A "<" that begins no markup, as in "a < b", is text; reading goes on right behind it.
        m_out.html.append('<');
        return at + 1;
    }

    bool Follows(qsizetype at, const char *text) const
    {
        const qsizetype n = qsizetype(std::strlen(text));
        // The length is tested first, so memcmp never reads past the input.
        return at + n <= m_size && std::memcmp(m_in + at, text, size_t(n)) == 0;
    }

    // Past the first `c` from `from`, or the end of the input.
    qsizetype After(qsizetype from, char c) const
    {
        if (from >= m_size)
            return m_size;
        const void *hit = std::memchr(m_in + from, c, size_t(m_size - from));
        return hit ? static_cast<const char *>(hit) - m_in + 1 : m_size;
    }

    qsizetype CommentEnd(qsizetype at) const
    {
        // "<!-->" and "<!--->" are complete comments. The loop below starts after the fourth
        // character and would miss their end, taking the markup that follows for comment text.
        if (Follows(at, "<!-->"))
            return at + 5;
        if (Follows(at, "<!--->"))
            return at + 6;
        for (qsizetype j = at + 4; j + 2 < m_size; ++j) {
            if (m_in[j] == '-' && m_in[j + 1] == '-') {
                if (m_in[j + 2] == '>')
                    return j + 3;
                // "--!>" ends a comment as well, one byte longer than "-->".
                if (m_in[j + 2] == '!' && j + 3 < m_size && m_in[j + 3] == '>')
                    return j + 4;
            }
        }
        return m_size;
    }

    qsizetype Copy(qsizetype from, qsizetype to)
    {
        m_out.html.append(m_in + from, to - from);
        return to;
    }

    // The tag's name, lower-cased, from `from` to the first blank, "/" or ">".
    QByteArray Name(qsizetype from, qsizetype &nameEnd) const
    {
        qsizetype j = from;
        while (j < m_size && !IsSpace(m_in[j]) && m_in[j] != '/' && m_in[j] != '>')
            ++j;
        nameEnd = j;
        QByteArray name(m_in + from, j - from);
        for (char &c : name)
            c = Lower(c);
        return name;
    }

    // Past the ">" that ends the tag, quoted attribute values skipped; -1 when the input ends
    // first (the tokenizer then drops the tag).
    qsizetype TagEnd(qsizetype from) const
    {
        qsizetype j = from;
        while (j < m_size) {
            const char c = m_in[j];
            if (c == '>')
                return j + 1;
            // Only a quote that follows "=" and optional blanks opens a value. In '<a
            // title="x>y">' the search jumps from the first quote past the second, so the ">"
            // inside does not end the tag.
            ++j;
            if (c != '=')
                continue;
            while (j < m_size && IsSpace(m_in[j]))
                ++j;
            if (j < m_size && (m_in[j] == '"' || m_in[j] == '\'')) {
                const void *close = j + 1 < m_size
                    ? std::memchr(m_in + j + 1, m_in[j], size_t(m_size - j - 1))
                    : nullptr;
                if (!close)
                    return -1;
                j = static_cast<const char *>(close) - m_in + 1;
            }
        }
        return -1;
    }

    // Counts "svg" and "math" together, so it holds until the outermost of them is closed.
    bool InForeignContent() const { return m_foreign > 0; }

    qsizetype StartTag(qsizetype at)
    {
        qsizetype nameEnd = 0;
        const QByteArray name = Name(at + 1, nameEnd);
        const qsizetype end = TagEnd(nameEnd);
        // Nothing is pushed for an unfinished tag; the rest of the input is copied and Run ends.
        if (end < 0)
            return Copy(at, m_size);
        const GumboTag tag = gumbo_tagn_enum(name.constData(), unsigned(name.size()));
        // The slash matters only in foreign content, where such a tag opens nothing; elsewhere
        // "<div/>" opens a "div" like "<div>".
        const bool selfClosing = end - at >= 3 && m_in[end - 2] == '/';
        if (IsVoid(tag) || (selfClosing && InForeignContent()))
            return Copy(at, end);

        // Must precede the depth test: with a bound of 2 and "ul", "li" open, another "<li>" first
        // pops the old one and then fits, instead of becoming a marker.
        CloseImplied(tag);
        bool escapeAmpersand = false;
        // Inside "svg" or "math" elements such as "title" and "style" hold ordinary markup, so
        // their content is not skipped.
        const bool rawText = !InForeignContent() && IsRawText(tag, escapeAmpersand);
        // Tested before each new element is pushed, so the stack never outgrows the bound; with a
        // bound of 0 every element that is not void becomes a marker.
        if (Depth() >= m_maxDepth) {
            // Too deep: a marker in its place, attributes kept for the links read from them.
            const qsizetype attributesEnd = selfClosing ? end - 2 : end - 1;
            Marker(tag, false, QByteArray(m_in + nameEnd, attributesEnd - nameEnd));
            ++m_dropped[name];
            if (!rawText)
                return end;
            // Without its element this content would be parsed as markup, so it is written as
            // escaped text. Its end tag is left for EndTag, which finds the count raised above.
            const qsizetype contentEnd = RawTextEnd(end, name, tag);
            AppendEscaped(end, contentEnd, escapeAmpersand);
            return contentEnd;
        }
        Copy(at, end);
        Push(name, tag);
        if (!rawText)
            return end;
        // The content is copied unread, so a "<div>" within a script is not counted; the end tag
        // then goes through EndTag as usual.
        return Copy(end, RawTextEnd(end, name, tag));
    }

    // Where the raw text from `from` ends: at its end tag, or the end of the input.
    qsizetype RawTextEnd(qsizetype from, const QByteArray &name, GumboTag tag) const
    {
        // Nothing ends "plaintext", not even its own end tag.
        if (tag == GUMBO_TAG_PLAINTEXT)
            return m_size;
        for (qsizetype j = from; j + 2 + name.size() <= m_size; ++j) {
            if (m_in[j] != '<' || m_in[j + 1] != '/')
                continue;
            bool same = true;
            for (qsizetype k = 0; k < name.size() && same; ++k)
                same = Lower(m_in[j + 2 + k]) == name.at(k);
            // The name must end here too: "</scripts>" does not close a "script".
            const qsizetype after = j + 2 + name.size();
            if (same && (after == m_size || IsSpace(m_in[after]) || m_in[after] == '/' || m_in[after] == '>'))
                return j;
        }
        return m_size;
    }

    void AppendEscaped(qsizetype from, qsizetype to, bool escapeAmpersand)
    {
        for (qsizetype j = from; j < to; ++j) {
            const char c = m_in[j];
            if (c == '<')
                m_out.html.append("&lt;");
            else if (c == '&' && escapeAmpersand)
                m_out.html.append("&amp;");
            else
                m_out.html.append(c);
        }
    }

    qsizetype EndTag(qsizetype at)
    {
        qsizetype nameEnd = 0;
        const QByteArray name = Name(at + 2, nameEnd);
        qsizetype end = TagEnd(nameEnd);
        if (end < 0)
            return Copy(at, m_size);
        const GumboTag tag = gumbo_tagn_enum(name.constData(), unsigned(name.size()));
        const auto dropped = m_dropped.find(name);
        // Replaced elements lie deeper than the open ones, so their end tags are used up first:
        // with one "div" open and one replaced, the first "</div>" becomes a marker and the second
        // closes the open one.
        if (dropped != m_dropped.end() && dropped.value() > 0) {
            --dropped.value();
            Marker(tag, true, QByteArray());
            return end;
        }
        // Copied even if it closes nothing here; the tree builder decides what to do with a stray
        // end tag.
        Copy(at, end);
        const qsizetype index = Find(name, tag);
        if (index >= 0)
            PopTo(index);
        return end;
    }

    // The open element the end tag closes, searched from the top as the tree builder searches:
    // ordinary elements stop at a special one, the others at the edge of their scope.
    qsizetype Find(const QByteArray &name, GumboTag tag) const
    {
        // Answers at once for a name that was never pushed; otherwise many stray end tags would
        // each walk the whole stack.
        if (!m_counts.value(name))
            return -1;
        const bool ordinary = !IsSpecial(tag) && !IsFormatting(tag);
        for (qsizetype j = qsizetype(m_stack.size()) - 1; j >= 0; --j) {
            const TOpen &open = m_stack[size_t(j)];
            // Compared before the stop test, so that an element which is itself a boundary, such
            // as "td", can still be found by its own end tag.
            if (open.name == name)
                return j;
            if (ordinary ? IsSpecial(open.tag) : IsScopeMarker(open.tag))
                return -1;
        }
        return -1;
    }

    // Closes the element at `index` and all above it; formatting elements among them (other than
    // the one closed) stay, as the next text opens them again.
    void PopTo(qsizetype index)
    {
        std::vector<TOpen> reopened;
        while (qsizetype(m_stack.size()) > index) {
            TOpen open = std::move(m_stack.back());
            Pop();
            // The size after the pop equals `index` only for the element being closed, which
            // therefore is not kept.
            if (qsizetype(m_stack.size()) > index && IsFormatting(open.tag))
                reopened.push_back(std::move(open));
        }
        // Collected from the top down, so pushed back in reverse to keep their order: "div", "b",
        // "i" becomes "b", "i" after "</div>".
        for (auto it = reopened.rbegin(); it != reopened.rend(); ++it)
            Push(it->name, it->tag);
    }

    // What a start tag closes before it opens: only what sits on top, so that the stack kept here
    // is never shallower than the tree builder's.
    void CloseImplied(GumboTag tag)
    {
        auto topIs = [this](std::initializer_list<GumboTag> tags) {
            if (m_stack.empty())
                return false;
            for (const GumboTag t : tags) {
                if (m_stack.back().tag == t)
                    return true;
            }
            return false;
        };
        // Comes before the switch because a paragraph may cover the element to close: with "ul",
        // "li", "p" open, "<li>" pops "p" here and "li" below.
        if (ClosesParagraph(tag) && topIs({GUMBO_TAG_P}))
            Pop();
        switch (tag) {
        case GUMBO_TAG_LI:
            if (topIs({GUMBO_TAG_LI}))
                Pop();
            break;
        case GUMBO_TAG_DD:
        case GUMBO_TAG_DT:
            if (topIs({GUMBO_TAG_DD, GUMBO_TAG_DT}))
                Pop();
            break;
        case GUMBO_TAG_OPTION:
        case GUMBO_TAG_OPTGROUP:
            if (topIs({GUMBO_TAG_OPTION}))
                Pop();
            if (tag == GUMBO_TAG_OPTGROUP && topIs({GUMBO_TAG_OPTGROUP}))
                Pop();
            break;
        case GUMBO_TAG_TR:
            // The cell goes first, which brings its row to the top for the next test: "table",
            // "tr", "td" shrinks to "table" before the new row is pushed.
            if (topIs({GUMBO_TAG_TD, GUMBO_TAG_TH}))
                Pop();
            if (topIs({GUMBO_TAG_TR}))
                Pop();
            break;
        case GUMBO_TAG_TD:
        case GUMBO_TAG_TH:
            if (topIs({GUMBO_TAG_TD, GUMBO_TAG_TH}))
                Pop();
            break;
        default:
            break;
        }
    }

    qsizetype Depth() const { return qsizetype(m_stack.size()); }

    void Push(const QByteArray &name, GumboTag tag)
    {
        m_stack.push_back({name, tag});
        ++m_counts[name];
        if (tag == GUMBO_TAG_SVG || tag == GUMBO_TAG_MATH)
            ++m_foreign;
    }

    // Needs a stack that is not empty; the callers test its size or its top beforehand.
    void Pop()
    {
        const TOpen &open = m_stack.back();
        --m_counts[open.name];
        if (open.tag == GUMBO_TAG_SVG || open.tag == GUMBO_TAG_MATH)
            --m_foreign;
        m_stack.pop_back();
    }

    // "<wbr ... />" is void in HTML and closed in foreign content, so it never nests.
    void Marker(GumboTag tag, bool end, const QByteArray &attributes)
    {
        // Taken before the append, so it is the position of the marker's "<". The output only
        // grows, which keeps the markers in ascending order.
        m_out.markers.push_back({m_out.html.size(), tag, end});
        m_out.html.append("<wbr");
        // The text starts with the blank or "/" that ended the tag's name, or is empty, so it
        // needs no separator.
        m_out.html.append(attributes);
        // The blank keeps the slash out of an unquoted last value: "href=x" would otherwise be
        // read as "x/".
        m_out.html.append(" />");
    }

    const char *m_in;
    const qsizetype m_size;
    const int m_maxDepth;
    std::vector<TOpen> m_stack;
    QHash<QByteArray, int> m_counts;
    // Start tags replaced by markers, by name, whose end tags have not come yet.
    QHash<QByteArray, int> m_dropped;
    int m_foreign = 0;
    TBoundedHtml m_out;
};

} // namespace

const TNestingMarker *TBoundedHtml::MarkerAt(qsizetype offset) const
{
    // Finds the first marker at or after `offset`, hence the equality test: with markers at 10 and
    // 40, asking for 25 lands on 40 and gives nullptr. The pointer refers into `markers` and is
    // valid only while that vector is unchanged.
    const auto it = std::lower_bound(markers.cbegin(), markers.cend(), offset,
                                     [](const TNestingMarker &m, qsizetype at) { return m.offset < at; });
    return it != markers.cend() && it->offset == offset ? &*it : nullptr;
}

TBoundedHtml BoundHtmlNesting(const QByteArray &utf8, int maxDepth)
{
    // The temporary object is gone when this statement ends, so its pointer into `utf8` does not
    // outlive the call.
    return TNestingBound(utf8, maxDepth).Run();
}

} // namespace Lum
