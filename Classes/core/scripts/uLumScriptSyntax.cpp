/*
 * Turns script text into a token list and then builds tree nodes from that list, with the dialect
 * classes filling in the virtual hooks. Tokens() loops over the dialect's SkipSeparators and Scan
 * until the text ends, and the parser then walks the finished vector through the index m_pos.
 * Nodes are owned by unique pointers that move from each building step into a parent, a routine or
 * the program. m_routine is shared state: while it is set, declarations and constants go to that
 * routine, otherwise to the script. Errors leave as EScriptError exceptions, so callers have no
 * failure result to test.
 */
#include "uLumScriptError.h"
#include "uLumScriptSyntax_p.h"

using namespace Qt::StringLiterals;

namespace Lum::ScriptCompiler {

using namespace ScriptTree;

[[noreturn]] void CompileError(int line, int column, const QString &text)
{
    throw EScriptError(EScriptError::TKind::Compile, line, column, text);
}

// Pairs are tried before singles, so "<=" becomes one token and not "<" followed by "=". `pos`
// must lie inside the source, and each pair must be two characters long, since `pos` moves on by
// exactly two.
void ScanSymbol(const QString &source, qsizetype &pos, TToken &token,
                std::initializer_list<const char16_t *> pairs, QStringView singles)
{
    token.kind = TTokenKind::Symbol;
    for (const char16_t *pair : pairs) {
        if (QStringView(source).mid(pos).startsWith(QStringView(pair))) {
            token.text = QString::fromUtf16(pair);
            token.spelling = token.text;
            pos += 2;
            return;
        }
    }
    const QChar c = source[pos];
    if (!singles.contains(c))
        CompileError(token.line, token.column, u"Unexpected character \"%1\""_s.arg(c));
    token.text = QString(c);
    token.spelling = token.text;
    ++pos;
}

// ---- Lexer base

std::vector<TToken> TLexerBase::Tokens()
{
    std::vector<TToken> tokens;
    for (;;) {
        SkipSeparators(tokens);
        TToken t;
        // The position is taken after the separators are skipped, so it is that of the token's own
        // first character.
        t.line = m_line;
        t.column = Column();
        if (m_i >= m_s.size()) {
            Finish(tokens, t);
            tokens.push_back(t);
            return tokens;
        }
        // Scan has to move m_i forward even when it returns false; otherwise this loop would meet
        // the same character forever.
        if (Scan(t))
            tokens.push_back(std::move(t));
    }
}

// Leaves m_i alone; the caller steps over the break. With a break at index 9 the next line starts
// at 10, so Column() gives 3 for index 12.
void TLexerBase::NewLineAt(qsizetype i)
{
    ++m_line;
    m_lineStart = i + 1;
}

// Stops on the line break itself, so the caller still meets it and can count the line.
void TLexerBase::SkipToLineEnd()
{
    while (m_i < m_s.size() && m_s[m_i] != u'\n')
        ++m_i;
}

// The lower-case text makes name comparisons ignore case. The first character is not checked to be
// a letter here, so the caller has to decide that a name starts.
void TLexerBase::ScanIdentifier(TToken &token)
{
    const qsizetype start = m_i;
    while (m_i < m_s.size() && (m_s[m_i] == u'_' || m_s[m_i].isLetterOrNumber()))
        ++m_i;
    token.kind = TTokenKind::Identifier;
    token.spelling = m_s.mid(start, m_i - start);
    token.text = token.spelling.toLower();
}

void TLexerBase::ScanNumber(TToken &token, int prefix, bool pointNeedsDigit)
{
    const qsizetype start = m_i;
    token.kind = TTokenKind::Number;
    auto digits = [this](bool hex) {
        while (m_i < m_s.size() && (hex ? IsHex(m_s[m_i]) : m_s[m_i].isDigit()))
            ++m_i;
    };
    if (prefix > 0) {
        m_i += prefix;
        digits(true);
    } else {
        digits(false);
        if (At(u'.') && (!pointNeedsDigit || (m_i + 1 < m_s.size() && m_s[m_i + 1].isDigit()))) {
            ++m_i;
            digits(false);
        }
        // The exponent is looked at through j before m_i moves. "2e+3" is read whole, while "2e+x"
        // ends the number at "2" and leaves "e" to start the next token.
        if (At(u'e') || At(u'E')) {
            qsizetype j = m_i + 1;
            if (j < m_s.size() && (m_s[j] == u'+' || m_s[j] == u'-'))
                ++j;
            if (j < m_s.size() && m_s[j].isDigit()) {
                m_i = j;
                digits(false);
            }
        }
    }
    token.spelling = m_s.mid(start, m_i - start);
    token.text = token.spelling;
    QString readable = token.spelling;
    // Only the copy to be converted gets the leading zero: ".5" is converted as "0.5" but keeps
    // ".5" as its spelling.
    if (readable.startsWith(u'.'))
        readable.prepend(u'0');
    if (!ScriptTextToNumber(readable, token.value))
        CompileError(token.line, token.column, u"\"%1\" is not a number"_s.arg(token.spelling.left(40)));
}

// Starts on the opening quote. An unclosed text is reported at the token's start, not where the
// line ends.
QString TLexerBase::ScanQuoted(const TToken &token, QChar quote)
{
    QString text;
    ++m_i;
    for (;;) {
        if (m_i >= m_s.size() || m_s[m_i] == u'\n')
            CompileError(token.line, token.column, u"The text is not closed"_s);
        if (m_s[m_i] == quote) {
            // A quote followed by another adds one quote and reading goes on; a lone one closes
            // the text. Four quotes in a row thus give a text of one quote, and two give an empty
            // text.
            if (At(quote, 1)) {
                text += quote;
                m_i += 2;
                continue;
            }
            ++m_i;
            return text;
        }
        text += m_s[m_i++];
    }
}

// ---- Parser base

TParserBase::TParserBase(std::vector<TToken> tokens, TProgram &program)
    : m_tokens(std::move(tokens))
    , m_program(program)
{}

// Looking beyond the end gives the last token. The list must not be empty, or size() - 1 would
// wrap around; Tokens() ends it with an End token.
const TToken &TParserBase::Peek(int ahead) const
{
    const std::size_t i = std::min(m_pos + static_cast<std::size_t>(ahead), m_tokens.size() - 1);
    return m_tokens[i];
}

// The cursor stays on the last token, so calls at the end keep returning it. Moving on changes
// only m_pos, which keeps earlier token references usable.
const TToken &TParserBase::Next()
{
    const TToken &t = m_tokens[m_pos];
    if (m_pos + 1 < m_tokens.size())
        ++m_pos;
    return t;
}

bool TParserBase::IsSymbol(const char16_t *symbol, int ahead) const
{
    const TToken &t = Peek(ahead);
    return t.kind == TTokenKind::Symbol && t.text == QStringView(symbol);
}

bool TParserBase::IsWord(const char16_t *word, int ahead) const
{
    const TToken &t = Peek(ahead);
    return t.kind == TTokenKind::Identifier && t.text == QStringView(word);
}

bool TParserBase::AcceptSymbol(const char16_t *symbol)
{
    if (!IsSymbol(symbol))
        return false;
    Next();
    return true;
}

bool TParserBase::AcceptWord(const char16_t *word)
{
    if (!IsWord(word))
        return false;
    Next();
    return true;
}

void TParserBase::ExpectSymbol(const char16_t *symbol)
{
    if (!AcceptSymbol(symbol))
        FailExpected(u"\""_s + QString::fromUtf16(symbol) + u'"');
}

void TParserBase::ExpectWord(const char16_t *word)
{
    if (!AcceptWord(word))
        FailExpected(u"\""_s + QString::fromUtf16(word) + u'"');
}

// `at` is set only on success and points into m_tokens. The reserved-word test uses the lower-case
// text, while the name returned keeps its spelling.
QString TParserBase::ExpectIdentifier(const TToken **at)
{
    const TToken &t = Peek();
    if (t.kind != TTokenKind::Identifier || IsReserved(t.text))
        FailExpected(u"a name"_s);
    if (at)
        *at = &t;
    Next();
    return t.spelling;
}

void TParserBase::Fail(const TToken &at, const QString &text) const
{
    CompileError(at.line, at.column, text);
}

void TParserBase::FailExpected(const QString &what) const
{
    const TToken &t = Peek();
    QString found;
    switch (t.kind) {
    case TTokenKind::End:
        found = u"the end of the script"_s;
        break;
    case TTokenKind::Newline:
        found = u"the end of the line"_s;
        break;
    default:
        found = u"\""_s + t.spelling.left(40) + u'"';
        break;
    }
    Fail(t, what + u" expected but "_s + found + u" found"_s);
}

TNodePtr TParserBase::Node(TNodeKind kind, const TToken &at) const
{
    return std::make_unique<TNode>(kind, at.line, at.column);
}

TNodePtr TParserBase::Binary(TOp op, const TToken &at, TNodePtr left, TNodePtr right) const
{
    TNodePtr n = Node(TNodeKind::Binary, at);
    n->op = op;
    Adopt(*n, std::move(left));
    Adopt(*n, std::move(right));
    return n;
}

TNodePtr TParserBase::Unary(TOp op, const TToken &at, TNodePtr operand) const
{
    TNodePtr n = Node(TNodeKind::Unary, at);
    n->op = op;
    Adopt(*n, std::move(operand));
    return n;
}

// The kid must not be null, and its height must be final, because later growth is not passed up.
// Feeding each Binary result back as the left operand adds one level per operator without nesting
// the parser, so TDepth alone would not limit it. A kid of height 300 would make the parent 301
// and is refused.
void TParserBase::Adopt(TNode &parent, TNodePtr kid) const
{
    parent.height = std::max(parent.height, kid->height + 1);
    if (parent.height > kMaxExpressionHeight)
        CompileError(parent.line, parent.column, u"The expression is nested too deeply"_s);
    parent.kids.push_back(std::move(kid));
}

TNodePtr TParserBase::NameNode(const TToken &at) const
{
    TNodePtr n = Node(TNodeKind::Name, at);
    n->name = at.spelling;
    return n;
}

TNodePtr TParserBase::Operand()
{
    const TToken &t = Peek();
    switch (t.kind) {
    case TTokenKind::Number:
    case TTokenKind::String: {
        Next();
        TNodePtr n = Node(TNodeKind::Literal, t);
        n->value = t.value;
        return n;
    }
    case TTokenKind::Identifier:
        return Designator();
    default:
        break;
    }
    // Brackets leave no node of their own; the shape of the tree already holds the grouping.
    if (AcceptSymbol(u"(")) {
        TNodePtr inner = Expression();
        ExpectSymbol(u")");
        return inner;
    }
    return nullptr;
}

// The order is target, then value. They are appended without Adopt, so the height of the value is
// not carried into the statement.
TNodePtr TParserBase::Assignment(const TToken &at, TNodePtr target, TNodePtr value) const
{
    TNodePtr n = Node(TNodeKind::Assign, at);
    n->kids.push_back(std::move(target));
    n->kids.push_back(std::move(value));
    return n;
}

// Only looks at the token; the caller has to read it. Whole tokens are compared, so the order of
// the table does not matter.
TOp TParserBase::Relation() const
{
    static const std::pair<const char16_t *, TOp> kRelations[]
        = {{u"=", TOp::Equal},   {u"<>", TOp::NotEqual},  {u"<", TOp::Less},
           {u">", TOp::Greater}, {u"<=", TOp::LessEqual}, {u">=", TOp::GreaterEqual}};
    for (const auto &[symbol, op] : kRelations) {
        if (IsSymbol(symbol))
            return op;
    }
    return TOp::None;
}

// The opening bracket must already have been read. After a comma another expression is always
// parsed.
std::vector<TNodePtr> TParserBase::Arguments(const char16_t *close)
{
    std::vector<TNodePtr> args;
    if (!IsSymbol(close)) {
        do
            args.push_back(Expression());
        while (AcceptSymbol(u","));
    }
    ExpectSymbol(close);
    return args;
}

// The kids are the name, the high bound and then, only when given, the low bound. A missing high
// becomes -1, which with a low bound of 0 leaves no items.
TNodePtr TParserBase::ArrayDeclaration(const TToken &name, TNodePtr high, TNodePtr low) const
{
    TNodePtr dim = Node(TNodeKind::DimArray, name);
    dim->kids.push_back(NameNode(name));
    if (!high) {
        high = Node(TNodeKind::Literal, name);
        high->value = TLumScriptValue(-1);
    }
    dim->kids.push_back(std::move(high));
    if (low)
        dim->kids.push_back(std::move(low));
    return dim;
}

void TParserBase::Declare(const TToken &at)
{
    auto &list = m_routine ? m_routine->locals : m_program.globals;
    list.push_back({at.spelling, {at.line, at.column}});
}

void TParserBase::DefineConstant(const TToken &at, TNodePtr value, TNode &block)
{
    // Inside a routine the value is set by an assignment placed in `block`, so it takes effect in
    // statement order; script constants are kept apart from the statements.
    if (m_routine) {
        Declare(at);
        block.kids.push_back(Assignment(at, NameNode(at), std::move(value)));
    } else {
        m_program.constants.push_back({at.spelling, std::move(value), at.line, at.column});
    }
}

// The node kind tells how many kids to expect: two for a range, low first, and one for a single
// value.
void TParserBase::CaseLabel(TNode &labels, const TToken &at, TNodePtr low, TNodePtr high) const
{
    TNodePtr label = Node(high ? TNodeKind::CaseRange : TNodeKind::CaseValue, at);
    label->kids.push_back(std::move(low));
    if (high)
        label->kids.push_back(std::move(high));
    labels.kids.push_back(std::move(label));
}

// Reads the head word without checking it, so the caller must have recognised it. The position
// kept is that of the name. The routine is only returned here; it has to be in the program's list
// before EnterRoutine is given its index.
TRoutine TParserBase::RoutineHead(const char16_t *separator)
{
    const TToken &head = Next();
    if (m_routine)
        Fail(head, u"Routines cannot be nested"_s);
    TRoutine routine;
    routine.isFunction = head.text == u"function"_s;
    const TToken *at = nullptr;
    routine.name = ExpectIdentifier(&at);
    routine.line = at->line;
    routine.column = at->column;
    if (AcceptSymbol(u"(")) {
        if (!IsSymbol(u")")) {
            do
                ParameterGroup(routine);
            while (AcceptSymbol(separator));
        }
        ExpectSymbol(u")");
    }
    return routine;
}

// The pointer holds only while the routines vector does not grow, so no routine may be added
// before LeaveRoutine.
void TParserBase::EnterRoutine(std::size_t index)
{
    // By index, not pointer: the vector may grow while later routines are read.
    m_routine = &m_program.routines[index];
}

// Clearing m_routine sends later declarations back to the script and lets RoutineHead accept the
// next routine.
void TParserBase::LeaveRoutine(std::size_t index, TNodePtr body)
{
    m_program.routines[index].body = std::move(body);
    m_routine = nullptr;
}

TParserBase::TDepth::TDepth(TParserBase &parser, const TToken &at)
    : m_parser(parser)
{
    if (++m_parser.m_depth > kMaxNesting) {
        // A constructor that throws gets no destructor call, so the count is taken back by hand.
        // With 120 levels open, the next one raises it to 121, restores 120 and fails; the open
        // scopes then unwind it to zero.
        --m_parser.m_depth;
        m_parser.Fail(at, u"The script is nested too deeply"_s);
    }
}

} // namespace Lum::ScriptCompiler
