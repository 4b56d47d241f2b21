#include "uLumParser.h"

#include "uLumAnsi.h"
#include "uLumHtmlNesting_p.h"
#include "uLumSubsFiles.h"

#include <QStringDecoder>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <gumbo.h>
#include <string_view>
#include <vector>

using namespace Qt::StringLiterals;

namespace Lum {

namespace {

const QString CrLf = u"\r\n"_s;

// ---- Gumbo, held so that no input can exhaust the stack or the memory

// Gumbo frees its tree recursively, one stack frame per nesting level, so a message of a million
// unclosed tags would overflow the stack. Every block gumbo takes is kept on a list instead and
// the whole list is freed at the end, without walking the tree.
class TGumboPool
{
public:
    TGumboPool() = default;
    TGumboPool(const TGumboPool &) = delete;
    TGumboPool &operator=(const TGumboPool &) = delete;
    ~TGumboPool()
    {
        while (m_head.next != &m_head) {
            Header *h = m_head.next;
            Unlink(h);
            std::free(h);
        }
    }

    static void *Allocate(void *userdata, size_t size)
    {
        auto *pool = static_cast<TGumboPool *>(userdata);
        auto *h = static_cast<Header *>(std::malloc(sizeof(Header) + size));
        if (!h)
            qFatal("Out of memory while parsing HTML");
        h->prev = &pool->m_head;
        h->next = pool->m_head.next;
        pool->m_head.next->prev = h;
        pool->m_head.next = h;
        return h + 1;
    }

    static void Deallocate(void *, void *ptr)
    {
        if (!ptr)
            return;
        Header *h = static_cast<Header *>(ptr) - 1;
        Unlink(h);
        std::free(h);
    }

private:
    // The size of max_align_t keeps the caller's block aligned as malloc's own.
    struct alignas(std::max_align_t) Header
    {
        Header *prev;
        Header *next;
    };

    static void Unlink(Header *h)
    {
        h->prev->next = h->next;
        h->next->prev = h->prev;
    }

    Header m_head{&m_head, &m_head};
};

class TGumboDocument
{
public:
    // Nesting deeper than the bound is flattened first (see BoundHtmlNesting).
    explicit TGumboDocument(const QByteArray &utf8)
        : m_html(BoundHtmlNesting(utf8))
    {
        GumboOptions options = kGumboDefaultOptions;
        options.allocator = &TGumboPool::Allocate;
        options.deallocator = &TGumboPool::Deallocate;
        options.userdata = &m_pool;
        // Gumbo copies the whole stack of open elements into every parse error it records; with
        // many unclosed tags that costs time and memory growing with the square of their number.
        // The errors are never read here.
        options.max_errors = 0;
        m_output = gumbo_parse_with_options(&options, m_html.html.constData(), size_t(m_html.html.size()));
    }

    const GumboNode *Root() const { return m_output ? m_output->root : nullptr; }

    // The element a marker element stands for, or nullptr for any other node.
    const TNestingMarker *Marker(const GumboNode *node) const
    {
        if (m_html.markers.empty() || node->type != GUMBO_NODE_ELEMENT
            || node->v.element.tag != GUMBO_TAG_WBR || !node->v.element.original_tag.data)
            return nullptr;
        return m_html.MarkerAt(node->v.element.original_tag.data - m_html.html.constData());
    }

private:
    TBoundedHtml m_html; // the tree points into it
    TGumboPool m_pool; // frees the output too, so gumbo_destroy_output is never called
    GumboOutput *m_output = nullptr;
};

enum class TEvent
{
    Start,
    End,
    Text
};

const GumboVector *ChildrenOf(const GumboNode *node)
{
    switch (node->type) {
    case GUMBO_NODE_DOCUMENT:
        return &node->v.document.children;
    case GUMBO_NODE_ELEMENT:
    case GUMBO_NODE_TEMPLATE:
        return &node->v.element.children;
    default:
        return nullptr;
    }
}

bool IsElement(const GumboNode *node)
{
    return node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE;
}

GumboTag TagOf(const GumboNode *node)
{
    return node->v.element.tag;
}

// Walks the tree in document order, as a tokenizer would have reported it: a start event for each
// element, its contents, then an end event; text events for text, white space and CDATA. A
// marker gives the one event of the tag it stands for. Comments are skipped. Iterative, so
// nesting depth costs heap, not stack. `onEvent(event, node, tag)`; tag is for elements only.
template<class F> void WalkTree(const TGumboDocument &document, F &&onEvent)
{
    const GumboNode *root = document.Root();
    if (!root)
        return;
    struct Frame
    {
        const GumboNode *node;
        unsigned next;
    };
    std::vector<Frame> stack;
    auto enter = [&](const GumboNode *node) {
        switch (node->type) {
        case GUMBO_NODE_TEXT:
        case GUMBO_NODE_WHITESPACE:
        case GUMBO_NODE_CDATA:
            onEvent(TEvent::Text, node, GUMBO_TAG_UNKNOWN);
            return;
        case GUMBO_NODE_COMMENT:
            return;
        default:
            break;
        }
        if (const TNestingMarker *marker = document.Marker(node)) {
            onEvent(marker->end ? TEvent::End : TEvent::Start, node, marker->tag);
            return;
        }
        if (IsElement(node))
            onEvent(TEvent::Start, node, TagOf(node));
        stack.push_back({node, 0});
    };
    enter(root);
    while (!stack.empty()) {
        Frame &top = stack.back();
        const GumboVector *children = ChildrenOf(top.node);
        if (children && top.next < children->length) {
            const auto *child = static_cast<const GumboNode *>(children->data[top.next++]);
            enter(child); // may reallocate the stack: `top` is not used after this
            continue;
        }
        const GumboNode *done = top.node;
        stack.pop_back();
        if (IsElement(done))
            onEvent(TEvent::End, done, TagOf(done));
    }
}

QString FromUtf8(const char *text)
{
    return text ? QString::fromUtf8(text) : QString();
}

// ---- Readable text

bool IsWhite(QChar c)
{
    return c.unicode() <= 0x20;
}

bool IsNoBreakSpace(QChar c)
{
    return c.unicode() == 0xA0;
}

bool HasContent(const QString &piece)
{
    for (const QChar c : piece) {
        if (!IsWhite(c) && !IsNoBreakSpace(c))
            return true;
    }
    return false;
}

QString CollapseWhite(const QString &piece)
{
    QString out;
    out.reserve(piece.size());
    bool inRun = false;
    for (const QChar c : piece) {
        if (IsWhite(c)) {
            if (!inRun)
                out.append(u' ');
            inRun = true;
        } else {
            out.append(c);
            inRun = false;
        }
    }
    return out;
}

QString TrimWhite(const QString &piece)
{
    qsizetype first = 0;
    qsizetype last = piece.size();
    while (first < last && IsWhite(piece.at(first)))
        ++first;
    while (last > first && IsWhite(piece.at(last - 1)))
        --last;
    return piece.mid(first, last - first);
}

// The parser hands over LF alone (it folds CR LF and CR); the rest of the text uses CR LF.
QString WithCrLf(const QString &piece)
{
    QString out = piece;
    out.replace(u'\n', CrLf);
    return out;
}

QString EscapeEntities(const QString &piece)
{
    QString out;
    out.reserve(piece.size());
    for (const QChar c : piece) {
        switch (c.unicode()) {
        case u'&':
            out += u"&amp;"_s;
            break;
        case u'<':
            out += u"&lt;"_s;
            break;
        case u'>':
            out += u"&gt;"_s;
            break;
        case u'"':
            out += u"&quot;"_s;
            break;
        case 0xA0:
            out += u"&nbsp;"_s;
            break;
        default:
            out.append(c);
        }
    }
    return out;
}

QString LinkStartTag(const GumboNode *node)
{
    QString tag = u"<a"_s;
    const GumboVector &attributes = node->v.element.attributes;
    for (unsigned i = 0; i < attributes.length; ++i) {
        const auto *a = static_cast<const GumboAttribute *>(attributes.data[i]);
        tag += u" "_s + FromUtf8(a->name) + u"=\""_s + EscapeEntities(FromUtf8(a->value)) + u"\""_s;
    }
    return tag + u'>';
}

class TTextWriter
{
public:
    TTextWriter(bool normalizeWhiteSpace, bool keepLinks, bool keepEntities)
        : m_normalize(normalizeWhiteSpace)
        , m_keepLinks(keepLinks)
        , m_keepEntities(keepEntities)
    {}

    void OnEvent(TEvent event, const GumboNode *node, GumboTag tag)
    {
        switch (event) {
        case TEvent::Start:
            OnStart(node, tag);
            break;
        case TEvent::End:
            OnEnd(tag);
            break;
        case TEvent::Text:
            if (m_hiddenDepth == 0)
                OnText(FromUtf8(node->v.text.text));
            break;
        }
    }

    QString Result() const { return m_out; }

private:
    enum class TSeparator
    {
        NothingWritten,
        TextWritten,
        SpacePending,
        LineBreakPending,
        ParagraphPending
    };

    static bool IsHidden(GumboTag tag) { return tag == GUMBO_TAG_SCRIPT || tag == GUMBO_TAG_STYLE; }

    static bool IsParagraphTag(GumboTag tag)
    {
        return tag == GUMBO_TAG_DIV || tag == GUMBO_TAG_P || tag == GUMBO_TAG_PRE;
    }

    // Blocks and table cells other than the paragraph tags: what they hold is laid out apart, so
    // their text must not run into the text next to them ("<td>A</td><td>B</td>").
    static bool IsWordBoundaryTag(GumboTag tag)
    {
        switch (tag) {
        case GUMBO_TAG_HTML:
        case GUMBO_TAG_HEAD:
        case GUMBO_TAG_TITLE:
        case GUMBO_TAG_BODY:
        case GUMBO_TAG_ARTICLE:
        case GUMBO_TAG_SECTION:
        case GUMBO_TAG_NAV:
        case GUMBO_TAG_ASIDE:
        case GUMBO_TAG_H1:
        case GUMBO_TAG_H2:
        case GUMBO_TAG_H3:
        case GUMBO_TAG_H4:
        case GUMBO_TAG_H5:
        case GUMBO_TAG_H6:
        case GUMBO_TAG_HGROUP:
        case GUMBO_TAG_HEADER:
        case GUMBO_TAG_FOOTER:
        case GUMBO_TAG_ADDRESS:
        case GUMBO_TAG_BLOCKQUOTE:
        case GUMBO_TAG_OL:
        case GUMBO_TAG_UL:
        case GUMBO_TAG_LI:
        case GUMBO_TAG_DL:
        case GUMBO_TAG_DT:
        case GUMBO_TAG_DD:
        case GUMBO_TAG_FIGURE:
        case GUMBO_TAG_FIGCAPTION:
        case GUMBO_TAG_MAIN:
        case GUMBO_TAG_TABLE:
        case GUMBO_TAG_CAPTION:
        case GUMBO_TAG_TBODY:
        case GUMBO_TAG_THEAD:
        case GUMBO_TAG_TFOOT:
        case GUMBO_TAG_TR:
        case GUMBO_TAG_TD:
        case GUMBO_TAG_TH:
        case GUMBO_TAG_FORM:
        case GUMBO_TAG_FIELDSET:
        case GUMBO_TAG_LEGEND:
        case GUMBO_TAG_OPTGROUP:
        case GUMBO_TAG_OPTION:
        case GUMBO_TAG_DETAILS:
        case GUMBO_TAG_SUMMARY:
        case GUMBO_TAG_MENU:
        case GUMBO_TAG_DIR:
        case GUMBO_TAG_LISTING:
        case GUMBO_TAG_XMP:
        case GUMBO_TAG_PLAINTEXT:
        case GUMBO_TAG_CENTER:
            return true;
        default:
            return false;
        }
    }

    void OnStart(const GumboNode *node, GumboTag tag)
    {
        if (tag == GUMBO_TAG_PRE)
            ++m_preDepth;
        if (IsHidden(tag))
            ++m_hiddenDepth;
        if (tag == GUMBO_TAG_A && m_keepLinks) {
            m_out += LinkStartTag(node);
            m_linksWritten = true;
            if (m_state == TSeparator::NothingWritten)
                m_state = TSeparator::TextWritten;
            return;
        }
        // Markup before the first text makes no line breaks.
        if (!m_textSeen)
            return;
        if (tag == GUMBO_TAG_BR) {
            if (m_state == TSeparator::TextWritten || m_state == TSeparator::SpacePending)
                m_state = TSeparator::LineBreakPending;
        } else if (tag == GUMBO_TAG_HR || IsParagraphTag(tag)) {
            Paragraph();
        } else {
            WordBoundary(tag);
        }
    }

    void OnEnd(GumboTag tag)
    {
        if (tag == GUMBO_TAG_PRE && m_preDepth > 0)
            --m_preDepth;
        if (IsHidden(tag) && m_hiddenDepth > 0)
            --m_hiddenDepth;
        if (tag == GUMBO_TAG_A && m_linksWritten) {
            m_out += u"</a>"_s;
            return;
        }
        if (m_textSeen && IsParagraphTag(tag))
            Paragraph();
        else if (m_textSeen)
            WordBoundary(tag);
    }

    void WordBoundary(GumboTag tag)
    {
        if (IsWordBoundaryTag(tag) && m_state == TSeparator::TextWritten)
            m_wordBoundary = true;
    }

    bool EndsInWhite() const { return !m_out.isEmpty() && IsWhite(m_out.back()); }

    void Paragraph()
    {
        if (m_state == TSeparator::TextWritten || m_state == TSeparator::SpacePending
            || m_state == TSeparator::LineBreakPending)
            m_state = TSeparator::ParagraphPending;
    }

    void Write(const QString &piece) { m_out += m_keepEntities ? EscapeEntities(piece) : piece; }

    void OnText(QString piece)
    {
        const bool pre = m_preDepth > 0;
        if (pre)
            piece = WithCrLf(piece);
        else if (m_normalize)
            piece = CollapseWhite(piece);

        if (!HasContent(piece)) {
            if (m_state == TSeparator::TextWritten)
                Write(piece);
            return;
        }
        m_textSeen = true;
        switch (m_state) {
        case TSeparator::SpacePending:
            m_out += u' ';
            break;
        case TSeparator::TextWritten:
            // White space written since the boundary already parts the words.
            if ((!pre && IsWhite(piece.front()))
                || (m_wordBoundary && !EndsInWhite() && !IsWhite(piece.front())))
                m_out += u' ';
            break;
        case TSeparator::LineBreakPending:
            m_out += CrLf;
            break;
        case TSeparator::ParagraphPending:
            m_out += CrLf + CrLf;
            break;
        case TSeparator::NothingWritten:
            break;
        }
        m_wordBoundary = false;
        if (pre) {
            Write(piece);
            m_state = TSeparator::TextWritten;
        } else {
            Write(TrimWhite(piece));
            m_state = IsWhite(piece.back()) ? TSeparator::SpacePending : TSeparator::TextWritten;
        }
    }

    const bool m_normalize;
    const bool m_keepLinks;
    const bool m_keepEntities;
    TSeparator m_state = TSeparator::NothingWritten;
    bool m_textSeen = false;
    bool m_linksWritten = false;
    bool m_wordBoundary = false; // a block or cell boundary since the last text in TextWritten
    int m_preDepth = 0;
    int m_hiddenDepth = 0;
    QString m_out;
};

// ---- Addresses

bool IsHexDigit(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F');
}

// Each run of "%XX" escapes is read as UTF-8 when it is valid UTF-8, else as Windows-1252 bytes
// (what older senders escape); a "%" without two hexadecimal digits stays as it is.
QString PercentDecode(const QString &value)
{
    QString out;
    out.reserve(value.size());
    QByteArray run;
    auto flush = [&] {
        if (run.isEmpty())
            return;
        QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
        QString decoded = utf8.decode(run);
        if (utf8.hasError())
            decoded = FromAnsi(run);
        out += decoded;
        run.clear();
    };
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value.at(i) == u'%' && i + 2 < value.size() && IsHexDigit(value.at(i + 1))
            && IsHexDigit(value.at(i + 2))) {
            run.append(char(value.mid(i + 1, 2).toUInt(nullptr, 16)));
            i += 2;
            continue;
        }
        flush();
        out.append(value.at(i));
    }
    flush();
    return out;
}

// The part from the last "http" on, when "http" occurs after the first character.
QString TrackedTarget(const QString &value)
{
    const qsizetype at = value.lastIndexOf(u"http"_s);
    return at > 0 ? value.mid(at) : value;
}

bool IsResourceAttribute(GumboTag tag, const char *name)
{
    auto is = [name](const char *wanted) { return std::strcmp(name, wanted) == 0; };
    switch (tag) {
    case GUMBO_TAG_BASE:
    case GUMBO_TAG_LINK:
        return is("href");
    case GUMBO_TAG_BODY:
    case GUMBO_TAG_TABLE:
    case GUMBO_TAG_TD:
    case GUMBO_TAG_TH:
    case GUMBO_TAG_TR:
        return is("background");
    case GUMBO_TAG_IMG:
        return is("lowsrc") || is("src") || is("usemap");
    case GUMBO_TAG_SCRIPT:
        return is("src");
    default:
        return false;
    }
}

// The attribute's value as the source spells it (entities not decoded), without its quotes.
QString SourceValue(const GumboAttribute *a)
{
    const char *data = a->original_value.data;
    size_t length = a->original_value.length;
    if (!data)
        return QString();
    if (length >= 2 && (data[0] == '"' || data[0] == '\'') && data[length - 1] == data[0]) {
        ++data;
        length -= 2;
    }
    return QString::fromUtf8(data, qsizetype(length));
}

// ---- Words

// The 34 separators, all ASCII.
constexpr std::array<bool, 128> WordSeparators = [] {
    std::array<bool, 128> table{};
    for (const char c : std::string_view(" \b\t\r\n~`!@#$%^&*()+={}[]|\\:;\"<>,.?/"))
        table[static_cast<unsigned char>(c)] = true;
    return table;
}();

bool IsWordSeparator(char16_t c)
{
    return c < WordSeparators.size() && WordSeparators[c];
}

char16_t AsciiUpper(char16_t c)
{
    return c >= u'a' && c <= u'z' ? char16_t(c - (u'a' - u'A')) : c;
}

// Words are kept as the text spells them until they are written out; only ASCII letters are
// upper-cased, so two spellings are the same word when they differ in the case of those alone.
bool SameUpperCased(QStringView a, QStringView b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        const char16_t x = a[i].unicode();
        const char16_t y = b[i].unicode();
        if (x != y && AsciiUpper(x) != AsciiUpper(y))
            return false;
    }
    return true;
}

bool IsStopWord(QStringView word)
{
    static constexpr std::u16string_view stopWords[] = {u"ALL", u"AN",  u"AND", u"ARE", u"AS",   u"BY", u"DO",
                                                        u"IN",  u"NOT", u"OF",  u"THE", u"THEN", u"TO", u"WITH"};
    if (word.size() > 4)
        return false;
    for (const std::u16string_view stop : stopWords) {
        if (SameUpperCased(word, QStringView(stop.data(), qsizetype(stop.size()))))
            return true;
    }
    return false;
}

bool IsDashOrUnderscoreRun(QStringView word)
{
    const QChar first = word.front();
    if (first != u'-' && first != u'_')
        return false;
    for (const QChar c : word) {
        if (c != first)
            return false;
    }
    return true;
}

// QString::compare without case: ASCII characters directly, the rest of the words from the first
// other character on by Qt, whose case folding never turns an ASCII character into another one.
int CompareWithoutCase(QStringView a, QStringView b)
{
    const qsizetype common = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < common; ++i) {
        char16_t x = a[i].unicode();
        char16_t y = b[i].unicode();
        if ((x | y) >= 0x80)
            return a.sliced(i).compare(b.sliced(i), Qt::CaseInsensitive);
        if (x == y)
            continue;
        x = x >= u'A' && x <= u'Z' ? char16_t(x + (u'a' - u'A')) : x;
        y = y >= u'A' && y <= u'Z' ? char16_t(y + (u'a' - u'A')) : y;
        if (x != y)
            return int(x) - int(y);
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// The first spelling of each distinct word of the texts, in the order met. A message repeats
// most of its words many times: each is looked up in place, without a copy.
class TDistinctWords
{
public:
    void Add(QStringView word)
    {
        if (m_words.size() * 2 >= m_slots.size())
            Grow();
        std::size_t slot = Hash(word) & (m_slots.size() - 1);
        while (m_slots[slot] >= 0) {
            if (SameUpperCased(m_words[std::size_t(m_slots[slot])], word))
                return;
            slot = (slot + 1) & (m_slots.size() - 1);
        }
        m_slots[slot] = int(m_words.size());
        m_words.push_back(word);
    }

    std::vector<QStringView> &Words() { return m_words; }

private:
    static std::size_t Hash(QStringView word)
    {
        std::size_t h = 14695981039346656037ull;
        for (const QChar c : word)
            h = (h ^ AsciiUpper(c.unicode())) * 1099511628211ull;
        return h ^ (h >> 29);
    }

    void Grow()
    {
        m_slots.assign(std::max<std::size_t>(256, m_slots.size() * 2), -1);
        for (std::size_t i = 0; i < m_words.size(); ++i) {
            std::size_t slot = Hash(m_words[i]) & (m_slots.size() - 1);
            while (m_slots[slot] >= 0)
                slot = (slot + 1) & (m_slots.size() - 1);
            m_slots[slot] = int(i);
        }
    }

    std::vector<QStringView> m_words;
    std::vector<int> m_slots;
};

QString UpperCased(QStringView word)
{
    QString result(word.size(), Qt::Uninitialized);
    char16_t *out = reinterpret_cast<char16_t *>(result.data());
    for (const QChar c : word)
        *out++ = AsciiUpper(c.unicode());
    return result;
}

} // namespace

QString HtmlExtractText(const QString &html)
{
    return HtmlExtractTextFull(html.toUtf8(), QStringConverter::Utf8, true, false, false);
}

QString HtmlExtractTextFull(QByteArrayView buffer, QStringConverter::Encoding readMethod,
                            bool normalizeWhiteSpace, bool keepLinks, bool keepEntities)
{
    // Gumbo reads UTF-8 only (and replaces what is not valid UTF-8 itself).
    QByteArray utf8;
    if (readMethod == QStringConverter::Utf8) {
        utf8 = buffer.toByteArray();
    } else {
        QStringDecoder decoder(readMethod);
        utf8 = QString(decoder.decode(buffer)).toUtf8();
    }
    const TGumboDocument document(utf8);
    TTextWriter writer(normalizeWhiteSpace, keepLinks, keepEntities);
    WalkTree(document, [&](TEvent event, const GumboNode *node, GumboTag tag) { writer.OnEvent(event, node, tag); });
    return writer.Result();
}

QString StripHTMLTags(const QString &text)
{
    if (text.isEmpty())
        return QString();
    QString out;
    out.reserve(text.size());
    bool inTag = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == u'<') {
            inTag = true;
            continue;
        }
        if (c == u'>') {
            inTag = false;
            continue;
        }
        if (inTag)
            continue;
        if ((c == u' ' || c == u'\t') && i + 1 < text.size() && text.at(i + 1) == u'<')
            continue;
        out.append(c);
    }
    // "&amp;" comes after the others so that an escaped entity stays an entity.
    out.replace(u"&quot;"_s, u"\""_s);
    out.replace(u"&apos;"_s, u"'"_s);
    out.replace(u"&gt;"_s, u">"_s);
    out.replace(u"&lt;"_s, u"<"_s);
    out.replace(u"&amp;"_s, u"&"_s);
    out.replace(u"&nbsp;"_s, u" "_s);
    return out;
}

void ExtractImageLinks(const QStringList &html, QStringList &links)
{
    links.clear();
    // Every attribute taken holds one of "src" ("lowsrc" too), "background", "usemap" or "href",
    // so a text without them needs no parse. "href" counts only on <base> and <link>, and an
    // element of those names comes only from its start tag spelt out: a text whose only such
    // attributes are "href"s of other elements (the links of most mail) needs no parse either.
    const QString text = html.join(CrLf);
    const auto has = [&text](QStringView word) { return text.contains(word, Qt::CaseInsensitive); };
    if (!has(u"src") && !has(u"background") && !has(u"usemap")
        && (!has(u"href") || (!has(u"<base") && !has(u"<link"))))
        return;
    const QByteArray utf8 = text.toUtf8();
    const TGumboDocument document(utf8);
    WalkTree(document, [&](TEvent event, const GumboNode *node, GumboTag tag) {
        if (event != TEvent::Start)
            return;
        const GumboVector &attributes = node->v.element.attributes;
        for (unsigned i = 0; i < attributes.length; ++i) {
            const auto *a = static_cast<const GumboAttribute *>(attributes.data[i]);
            if (IsResourceAttribute(tag, a->name))
                links.append(TrackedTarget(PercentDecode(FromUtf8(a->value))));
        }
    });
}

void RemoveNewsletterIDs(QStringList &html)
{
    const QString original = html.join(CrLf);
    const QByteArray utf8 = original.toUtf8();
    QStringList hrefs;
    {
        const TGumboDocument document(utf8);
        WalkTree(document, [&](TEvent event, const GumboNode *node, GumboTag tag) {
            if (event != TEvent::Start || tag != GUMBO_TAG_A)
                return;
            if (const GumboAttribute *href = gumbo_get_attribute(&node->v.element.attributes, "href"))
                hrefs.append(SourceValue(href));
        });
    }
    // The addresses are matched as the source spells them, so an address holding "&amp;" is
    // found in the text it came from.
    QString text = original;
    for (const QString &href : std::as_const(hrefs)) {
        const QString target = TrackedTarget(href);
        if (target.size() != href.size())
            text.replace(href, target);
    }
    if (text != original)
        html = SplitIntoLines(text);
}

void WordsParser(const QStringList &text, QStringList &words)
{
    std::vector<QStringView> pieces(text.cbegin(), text.cend());
    WordsParser(pieces, words);
}

void WordsParser(std::span<const QStringView> texts, QStringList &words)
{
    TDistinctWords distinct;
    for (const QStringView piece : texts) {
        const char16_t *const begin = piece.utf16();
        const char16_t *const end = begin + piece.size();
        const char16_t *p = begin;
        while (p != end) {
            while (p != end && IsWordSeparator(*p))
                ++p;
            const char16_t *const first = p;
            while (p != end && !IsWordSeparator(*p))
                ++p;
            const QStringView word(first, p - first);
            if (word.size() > 2 && !IsStopWord(word) && !IsDashOrUnderscoreRun(word))
                distinct.Add(word);
        }
    }

    // Of words equal without case only the first in the text is kept: a stable sort puts it first.
    // Sorting the distinct spellings only gives the same order as sorting every occurrence.
    std::vector<QStringView> &found = distinct.Words();
    const auto less = [](QStringView a, QStringView b) { return CompareWithoutCase(a, b) < 0; };
    const auto same = [](QStringView a, QStringView b) { return CompareWithoutCase(a, b) == 0; };
    std::stable_sort(found.begin(), found.end(), less);
    found.erase(std::unique(found.begin(), found.end(), same), found.end());
    std::stable_sort(words.begin(), words.end(), less);

    QStringList merged;
    merged.reserve(words.size() + qsizetype(found.size()));
    auto w = words.cbegin();
    for (const QStringView f : found) {
        while (w != words.cend() && less(*w, f))
            merged.append(*w++);
        if (w != words.cend() && same(*w, f))
            continue;
        merged.append(UpperCased(f));
    }
    while (w != words.cend())
        merged.append(*w++);
    words = std::move(merged);
}

} // namespace Lum
