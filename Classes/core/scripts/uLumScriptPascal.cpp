// The Pascal dialect: optional "program" and "uses" lines, var and const sections, functions and
// procedures (var parameters by reference), begin..end, if, case, for..to/downto, for..in,
// while, repeat, exit, break, continue. The main part may be a begin..end block or bare
// statements; its value is what it assigns to Result. Types are read and ignored, except that
// "array[0..N] of T" makes an array of N+1 items.

#include "uLumScriptCompiler_p.h"

#include <QSet>

using namespace Qt::StringLiterals;

namespace Lum::ScriptCompiler {

using namespace ScriptTree;

namespace {

bool IsIdentStart(QChar c)
{
    return c == u'_' || c.isLetter();
}

bool IsIdentPart(QChar c)
{
    return c == u'_' || c.isLetterOrNumber();
}

class TPascalLexer
{
public:
    explicit TPascalLexer(const QString &source)
        : m_s(source)
    {}

    std::vector<TToken> Tokens()
    {
        std::vector<TToken> tokens;
        for (;;) {
            SkipBlanksAndComments();
            TToken t;
            t.line = m_line;
            t.column = Column();
            if (m_i >= m_s.size()) {
                tokens.push_back(t);
                return tokens;
            }
            const QChar c = m_s[m_i];
            if (IsIdentStart(c)) {
                const qsizetype start = m_i;
                while (m_i < m_s.size() && IsIdentPart(m_s[m_i]))
                    ++m_i;
                t.kind = TTokenKind::Identifier;
                t.spelling = m_s.mid(start, m_i - start);
                t.text = t.spelling.toLower();
            } else if (c.isDigit() || (c == u'$' && m_i + 1 < m_s.size() && IsHex(m_s[m_i + 1]))) {
                Number(t);
            } else if (c == u'\'' || c == u'#') {
                String(t);
            } else {
                Symbol(t);
            }
            tokens.push_back(std::move(t));
        }
    }

private:
    static bool IsHex(QChar c) { return c.isDigit() || (c.toLower() >= u'a' && c.toLower() <= u'f'); }

    int Column() const { return static_cast<int>(m_i - m_lineStart) + 1; }

    void NewLineAt(qsizetype i)
    {
        ++m_line;
        m_lineStart = i + 1;
    }

    void SkipBlanksAndComments()
    {
        while (m_i < m_s.size()) {
            const QChar c = m_s[m_i];
            if (c == u'\n') {
                NewLineAt(m_i);
                ++m_i;
            } else if (c.isSpace()) {
                ++m_i;
            } else if (c == u'/' && m_i + 1 < m_s.size() && m_s[m_i + 1] == u'/') {
                while (m_i < m_s.size() && m_s[m_i] != u'\n')
                    ++m_i;
            } else if (c == u'{') {
                SkipUntil(u"}", 1);
            } else if (c == u'(' && m_i + 1 < m_s.size() && m_s[m_i + 1] == u'*') {
                SkipUntil(u"*)", 2);
            } else {
                return;
            }
        }
    }

    void SkipUntil(const char16_t *close, qsizetype openLength)
    {
        const int line = m_line;
        const int column = Column();
        m_i += openLength;
        const QStringView closing(close);
        while (m_i < m_s.size()) {
            if (QStringView(m_s).mid(m_i).startsWith(closing)) {
                m_i += closing.size();
                return;
            }
            if (m_s[m_i] == u'\n')
                NewLineAt(m_i);
            ++m_i;
        }
        CompileError(line, column, u"The comment is not closed"_s);
    }

    void Number(TToken &t)
    {
        const qsizetype start = m_i;
        t.kind = TTokenKind::Number;
        if (m_s[m_i] == u'$') {
            ++m_i;
            while (m_i < m_s.size() && IsHex(m_s[m_i]))
                ++m_i;
        } else {
            while (m_i < m_s.size() && m_s[m_i].isDigit())
                ++m_i;
            // "1..5" is a range, not a decimal point.
            if (m_i + 1 < m_s.size() && m_s[m_i] == u'.' && m_s[m_i + 1].isDigit()) {
                ++m_i;
                while (m_i < m_s.size() && m_s[m_i].isDigit())
                    ++m_i;
            }
            if (m_i < m_s.size() && (m_s[m_i] == u'e' || m_s[m_i] == u'E')) {
                qsizetype j = m_i + 1;
                if (j < m_s.size() && (m_s[j] == u'+' || m_s[j] == u'-'))
                    ++j;
                if (j < m_s.size() && m_s[j].isDigit()) {
                    m_i = j;
                    while (m_i < m_s.size() && m_s[m_i].isDigit())
                        ++m_i;
                }
            }
        }
        t.spelling = m_s.mid(start, m_i - start);
        t.text = t.spelling;
        if (!ScriptTextToNumber(t.spelling, t.value))
            CompileError(t.line, t.column, u"\"%1\" is not a number"_s.arg(t.spelling.left(40)));
    }

    // Quoted pieces and #n character codes, adjacent, make one text: 'a'#13#10'b'.
    void String(TToken &t)
    {
        const qsizetype start = m_i;
        t.kind = TTokenKind::String;
        QString text;
        while (m_i < m_s.size()) {
            if (m_s[m_i] == u'\'') {
                ++m_i;
                for (;;) {
                    if (m_i >= m_s.size() || m_s[m_i] == u'\n')
                        CompileError(t.line, t.column, u"The text is not closed"_s);
                    if (m_s[m_i] == u'\'') {
                        if (m_i + 1 < m_s.size() && m_s[m_i + 1] == u'\'') {
                            text += u'\'';
                            m_i += 2;
                            continue;
                        }
                        ++m_i;
                        break;
                    }
                    text += m_s[m_i++];
                }
            } else if (m_s[m_i] == u'#') {
                const int column = Column();
                ++m_i;
                const qsizetype digits = m_i;
                if (m_i < m_s.size() && m_s[m_i] == u'$') {
                    ++m_i;
                    while (m_i < m_s.size() && IsHex(m_s[m_i]))
                        ++m_i;
                } else {
                    while (m_i < m_s.size() && m_s[m_i].isDigit())
                        ++m_i;
                }
                TLumScriptValue code;
                const QString spelled = m_s.mid(digits, m_i - digits);
                if (!ScriptTextToNumber(spelled, code) || code.Kind() != TLumScriptValue::TKind::Integer
                    || code.ToInteger() < 0 || code.ToInteger() > 0xFFFF)
                    CompileError(t.line, column, u"A character code is expected after \"#\""_s);
                text += QChar(static_cast<char16_t>(code.ToInteger()));
            } else {
                break;
            }
        }
        t.spelling = m_s.mid(start, m_i - start);
        t.value = TLumScriptValue(std::move(text));
    }

    void Symbol(TToken &t)
    {
        ScanSymbol(m_s, m_i, t, {u":=", u"<=", u">=", u"<>", u".."}, u"+-*/=<>()[],;:.^@");
    }

    const QString &m_s;
    qsizetype m_i = 0;
    int m_line = 1;
    qsizetype m_lineStart = 0;
};

class TPascalParser : public TParserBase
{
public:
    TPascalParser(std::vector<TToken> tokens, TProgram &program)
        : TParserBase(std::move(tokens), program)
    {}

    void Program()
    {
        m_program.main = Node(TNodeKind::Block, Peek());
        TNode &main = *m_program.main;
        if (AcceptWord(u"program")) {
            ExpectIdentifier();
            ExpectSymbol(u";");
        }
        if (AcceptWord(u"uses")) {
            // Units name the host's libraries; there are none to load here.
            do
                ExpectIdentifier();
            while (AcceptSymbol(u","));
            ExpectSymbol(u";");
        }
        for (;;) {
            const TToken &t = Peek();
            if (t.kind == TTokenKind::End)
                break;
            if (IsWord(u"var")) {
                Next();
                VarSection(main);
            } else if (IsWord(u"const")) {
                Next();
                ConstSection(&main);
            } else if (IsWord(u"function") || IsWord(u"procedure")) {
                Routine();
            } else if (IsSymbol(u".")) {
                // Text after the final "end." is not part of the program.
                break;
            } else if (AcceptSymbol(u";")) {
            } else {
                main.kids.push_back(Statement());
                if (!IsSymbol(u".") && Peek().kind != TTokenKind::End)
                    ExpectSymbol(u";");
            }
        }
    }

protected:
    bool IsReserved(const QString &w) const override
    {
        static const QSet<QString> kWords
            = {u"and"_s,       u"array"_s,   u"begin"_s,  u"case"_s, u"const"_s, u"div"_s,
               u"do"_s,        u"downto"_s,  u"else"_s,   u"end"_s,  u"for"_s,   u"function"_s,
               u"if"_s,        u"in"_s,      u"mod"_s,    u"not"_s,  u"of"_s,    u"or"_s,
               u"procedure"_s, u"program"_s, u"repeat"_s, u"shl"_s,  u"shr"_s,   u"then"_s,
               u"to"_s,        u"until"_s,   u"uses"_s,   u"var"_s,  u"while"_s, u"xor"_s};
        return kWords.contains(w);
    }

private:
    // name {, name} : type [= value] ; ...
    void VarSection(TNode &block)
    {
        do {
            std::vector<const TToken *> names;
            do {
                const TToken *at = nullptr;
                ExpectIdentifier(&at);
                names.push_back(at);
            } while (AcceptSymbol(u","));
            ExpectSymbol(u":");
            TNodePtr upper = Type();
            TNodePtr init;
            if (AcceptSymbol(u"="))
                init = Expression();
            ExpectSymbol(u";");
            for (const TToken *name : names) {
                Declare(*name);
                if (upper) {
                    TNodePtr dim = Node(TNodeKind::DimArray, *name);
                    dim->kids.push_back(NameNode(*name));
                    dim->kids.push_back(CloneExpression(*upper));
                    block.kids.push_back(std::move(dim));
                }
                if (init) {
                    TNodePtr assign = Node(TNodeKind::Assign, *name);
                    assign->kids.push_back(NameNode(*name));
                    assign->kids.push_back(CloneExpression(*init));
                    block.kids.push_back(std::move(assign));
                }
            }
        } while (Peek().kind == TTokenKind::Identifier && !IsReserved(Peek().text)
                 && (IsSymbol(u",", 1) || IsSymbol(u":", 1)));
    }

    // A constant of a routine is a local that its body starts by setting.
    void ConstSection(TNode *block)
    {
        do {
            const TToken *at = nullptr;
            const QString name = ExpectIdentifier(&at);
            if (AcceptSymbol(u":"))
                Type();
            ExpectSymbol(u"=");
            TNodePtr value = Expression();
            ExpectSymbol(u";");
            if (m_routine) {
                Declare(*at);
                TNodePtr assign = Node(TNodeKind::Assign, *at);
                assign->kids.push_back(NameNode(*at));
                assign->kids.push_back(std::move(value));
                block->kids.push_back(std::move(assign));
            } else {
                m_program.constants.push_back({name, std::move(value), at->line, at->column});
            }
        } while (Peek().kind == TTokenKind::Identifier && !IsReserved(Peek().text) && IsSymbol(u"=", 1));
    }

    // Reads a type; for "array[0..N] of T" returns N, the upper bound.
    TNodePtr Type()
    {
        if (AcceptWord(u"array")) {
            TNodePtr upper;
            if (IsSymbol(u"[")) {
                const TToken &at = Next();
                const TToken &lowTok = Peek();
                TNodePtr low = Expression();
                if (low->kind != TNodeKind::Literal || low->value.Kind() != TLumScriptValue::TKind::Integer
                    || low->value.ToInteger() != 0)
                    Fail(lowTok, u"Arrays start at 0"_s);
                ExpectSymbol(u"..");
                upper = Expression();
                ExpectSymbol(u"]");
                (void)at;
            }
            ExpectWord(u"of");
            Type();
            return upper;
        }
        ExpectIdentifier();
        // string[20]
        if (AcceptSymbol(u"[")) {
            Expression();
            ExpectSymbol(u"]");
        }
        return nullptr;
    }

    void Declare(const TToken &at)
    {
        auto &list = m_routine ? m_routine->locals : m_program.globals;
        list.push_back({at.spelling, {at.line, at.column}});
    }

    TNodePtr NameNode(const TToken &at) const
    {
        TNodePtr n = Node(TNodeKind::Name, at);
        n->name = at.spelling;
        return n;
    }

    // Copies a constant expression that several declarations share.
    TNodePtr CloneExpression(const TNode &n) const
    {
        auto copy = std::make_unique<TNode>(n.kind, n.line, n.column);
        copy->op = n.op;
        copy->flags = n.flags;
        copy->value = n.value;
        copy->name = n.name;
        copy->height = n.height;
        for (const TNodePtr &kid : n.kids)
            copy->kids.push_back(CloneExpression(*kid));
        return copy;
    }

    void Routine()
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
                do {
                    bool byRef = AcceptWord(u"var");
                    if (!byRef)
                        AcceptWord(u"const");
                    std::vector<QString> names;
                    do
                        names.push_back(ExpectIdentifier());
                    while (AcceptSymbol(u","));
                    if (AcceptSymbol(u":"))
                        Type();
                    for (const QString &name : names)
                        routine.parameters.push_back({name, byRef});
                } while (AcceptSymbol(u";"));
            }
            ExpectSymbol(u")");
        }
        if (routine.isFunction && AcceptSymbol(u":"))
            Type();
        ExpectSymbol(u";");

        m_program.routines.push_back(std::move(routine));
        // Index, not pointer: the vector may grow while later routines are read.
        const std::size_t index = m_program.routines.size() - 1;
        m_routine = &m_program.routines[index];
        TNodePtr prologue = Node(TNodeKind::Block, head);
        for (;;) {
            if (AcceptWord(u"var"))
                VarSection(*prologue);
            else if (AcceptWord(u"const"))
                ConstSection(prologue.get());
            else
                break;
        }
        const TToken &begin = Peek();
        ExpectWord(u"begin");
        TNodePtr body = StatementList(begin);
        ExpectWord(u"end");
        ExpectSymbol(u";");
        for (TNodePtr &s : body->kids)
            prologue->kids.push_back(std::move(s));
        m_program.routines[index].body = std::move(prologue);
        m_routine = nullptr;
    }

    // Statements separated by ";" up to "end", "until" or the end of the text.
    TNodePtr StatementList(const TToken &at)
    {
        TNodePtr block = Node(TNodeKind::Block, at);
        for (;;) {
            if (IsWord(u"end") || IsWord(u"until") || Peek().kind == TTokenKind::End)
                return block;
            if (AcceptSymbol(u";"))
                continue;
            block->kids.push_back(Statement());
            if (!IsWord(u"end") && !IsWord(u"until"))
                ExpectSymbol(u";");
        }
    }

    TNodePtr Statement()
    {
        const TToken &t = Peek();
        TDepth depth(*this, t);
        if (t.kind == TTokenKind::Identifier) {
            const QString &w = t.text;
            if (w == u"begin"_s) {
                Next();
                TNodePtr block = StatementList(t);
                ExpectWord(u"end");
                return block;
            }
            if (w == u"if"_s)
                return If();
            if (w == u"while"_s) {
                Next();
                TNodePtr n = Node(TNodeKind::While, t);
                n->kids.push_back(Expression());
                ExpectWord(u"do");
                n->kids.push_back(LoopBody());
                return n;
            }
            if (w == u"repeat"_s) {
                Next();
                TNodePtr n = Node(TNodeKind::DoLoop, t);
                n->flags = kLoopPostTest | kLoopUntil | kLoopHasCondition;
                ++m_loopDepth;
                TNodePtr body = StatementList(t);
                --m_loopDepth;
                ExpectWord(u"until");
                n->kids.push_back(Expression());
                n->kids.push_back(std::move(body));
                return n;
            }
            if (w == u"for"_s)
                return For();
            if (w == u"case"_s)
                return Case();
            if (w == u"exit"_s) {
                Next();
                return Node(TNodeKind::Exit, t);
            }
            if (w == u"break"_s || w == u"continue"_s) {
                Next();
                if (m_loopDepth == 0)
                    Fail(t, u"\"%1\" outside a loop"_s.arg(t.spelling));
                return Node(w == u"break"_s ? TNodeKind::Break : TNodeKind::Continue, t);
            }
            if (IsReserved(w))
                FailExpected(u"a statement"_s);
            TNodePtr target = Designator();
            if (IsSymbol(u":=")) {
                const TToken &op = Next();
                if (target->kind == TNodeKind::Call)
                    Fail(op, u"Cannot assign to a call"_s);
                TNodePtr n = Node(TNodeKind::Assign, t);
                n->kids.push_back(std::move(target));
                n->kids.push_back(Expression());
                return n;
            }
            if (IsSymbol(u"="))
                Fail(Peek(), u"\":=\" expected for an assignment"_s);
            if (target->kind != TNodeKind::Call && target->kind != TNodeKind::Name)
                FailExpected(u"\":=\""_s);
            TNodePtr n = Node(TNodeKind::CallStatement, t);
            n->kids.push_back(std::move(target));
            return n;
        }
        FailExpected(u"a statement"_s);
    }

    TNodePtr LoopBody()
    {
        ++m_loopDepth;
        TNodePtr body = OptionalStatement(Peek());
        --m_loopDepth;
        return body;
    }

    // An empty branch ("if x then else y", "do ;") is allowed.
    TNodePtr OptionalStatement(const TToken &at)
    {
        if (IsSymbol(u";") || IsWord(u"else") || IsWord(u"end") || IsWord(u"until")
            || Peek().kind == TTokenKind::End)
            return Node(TNodeKind::Block, at);
        return Statement();
    }

    TNodePtr If()
    {
        const TToken &t = Next();
        TNodePtr n = Node(TNodeKind::If, t);
        n->kids.push_back(Expression());
        ExpectWord(u"then");
        n->kids.push_back(OptionalStatement(t));
        if (AcceptWord(u"else")) {
            n->flags |= kHasElse;
            n->kids.push_back(OptionalStatement(t));
        }
        return n;
    }

    TNodePtr For()
    {
        const TToken &t = Next();
        const TToken *at = nullptr;
        ExpectIdentifier(&at);
        if (AcceptWord(u"in")) {
            TNodePtr n = Node(TNodeKind::ForEach, t);
            n->kids.push_back(NameNode(*at));
            n->kids.push_back(Expression());
            ExpectWord(u"do");
            n->kids.push_back(LoopBody());
            return n;
        }
        TNodePtr n = Node(TNodeKind::For, t);
        n->kids.push_back(NameNode(*at));
        ExpectSymbol(u":=");
        n->kids.push_back(Expression());
        if (AcceptWord(u"downto"))
            n->flags |= kForDown;
        else
            ExpectWord(u"to");
        n->kids.push_back(Expression());
        ExpectWord(u"do");
        n->kids.push_back(LoopBody());
        return n;
    }

    TNodePtr Case()
    {
        const TToken &t = Next();
        TNodePtr n = Node(TNodeKind::Case, t);
        n->kids.push_back(Expression());
        ExpectWord(u"of");
        while (!IsWord(u"end") && !IsWord(u"else") && !IsWord(u"otherwise")) {
            if (AcceptSymbol(u";"))
                continue;
            TNodePtr labels = Node(TNodeKind::Block, Peek());
            do {
                const TToken &lt = Peek();
                TNodePtr low = Expression();
                if (AcceptSymbol(u"..")) {
                    TNodePtr range = Node(TNodeKind::CaseRange, lt);
                    range->kids.push_back(std::move(low));
                    range->kids.push_back(Expression());
                    labels->kids.push_back(std::move(range));
                } else {
                    TNodePtr value = Node(TNodeKind::CaseValue, lt);
                    value->kids.push_back(std::move(low));
                    labels->kids.push_back(std::move(value));
                }
            } while (AcceptSymbol(u","));
            ExpectSymbol(u":");
            n->kids.push_back(std::move(labels));
            n->kids.push_back(OptionalStatement(t));
            if (!IsWord(u"end") && !IsWord(u"else") && !IsWord(u"otherwise"))
                ExpectSymbol(u";");
        }
        if (AcceptWord(u"else") || AcceptWord(u"otherwise")) {
            n->flags |= kHasElse;
            n->kids.push_back(StatementList(t));
        }
        ExpectWord(u"end");
        return n;
    }

    // name, name(args), name[index], and chains of them.
    TNodePtr Designator()
    {
        const TToken *at = nullptr;
        ExpectIdentifier(&at);
        TNodePtr n = NameNode(*at);
        if (IsSymbol(u"(")) {
            Next();
            n->kind = TNodeKind::Call;
            if (!IsSymbol(u")")) {
                do
                    Adopt(*n, Expression());
                while (AcceptSymbol(u","));
            }
            ExpectSymbol(u")");
        }
        return Indexes(std::move(n));
    }

    TNodePtr Indexes(TNodePtr base)
    {
        while (IsSymbol(u"[")) {
            const TToken &t = Next();
            do {
                TNodePtr index = Node(TNodeKind::Index, t);
                Adopt(*index, std::move(base));
                Adopt(*index, Expression());
                base = std::move(index);
            } while (AcceptSymbol(u","));
            ExpectSymbol(u"]");
        }
        return base;
    }

    // ---- Expressions: relations < additions < multiplications < unary

    TNodePtr Expression()
    {
        TDepth depth(*this, Peek());
        TNodePtr left = Simple();
        static const std::pair<const char16_t *, TOp> kRel[]
            = {{u"=", TOp::Equal},   {u"<>", TOp::NotEqual},  {u"<", TOp::Less},
               {u">", TOp::Greater}, {u"<=", TOp::LessEqual}, {u">=", TOp::GreaterEqual}};
        for (const auto &[symbol, op] : kRel) {
            if (IsSymbol(symbol)) {
                const TToken &t = Next();
                return Binary(op, t, std::move(left), Simple());
            }
        }
        return left;
    }

    TNodePtr Simple()
    {
        TNodePtr left = Term();
        for (;;) {
            TOp op = TOp::None;
            if (IsSymbol(u"+"))
                op = TOp::Add;
            else if (IsSymbol(u"-"))
                op = TOp::Subtract;
            else if (IsWord(u"or"))
                op = TOp::Or;
            else if (IsWord(u"xor"))
                op = TOp::Xor;
            else
                return left;
            const TToken &t = Next();
            left = Binary(op, t, std::move(left), Term());
        }
    }

    TNodePtr Term()
    {
        TNodePtr left = Factor();
        for (;;) {
            TOp op = TOp::None;
            if (IsSymbol(u"*"))
                op = TOp::Multiply;
            else if (IsSymbol(u"/"))
                op = TOp::Divide;
            else if (IsWord(u"div"))
                op = TOp::IntDivide;
            else if (IsWord(u"mod"))
                op = TOp::Modulo;
            else if (IsWord(u"and"))
                op = TOp::And;
            else if (IsWord(u"shl"))
                op = TOp::ShiftLeft;
            else if (IsWord(u"shr"))
                op = TOp::ShiftRight;
            else
                return left;
            const TToken &t = Next();
            left = Binary(op, t, std::move(left), Factor());
        }
    }

    TNodePtr Factor()
    {
        const TToken &t = Peek();
        TDepth depth(*this, t);
        if (AcceptWord(u"not"))
            return Unary(TOp::Not, t, Factor());
        if (AcceptSymbol(u"-"))
            return Unary(TOp::Negate, t, Factor());
        if (AcceptSymbol(u"+"))
            return Unary(TOp::Plus, t, Factor());
        switch (t.kind) {
        case TTokenKind::Number:
        case TTokenKind::String: {
            Next();
            TNodePtr n = Node(TNodeKind::Literal, t);
            n->value = t.value;
            return Indexes(std::move(n));
        }
        case TTokenKind::Identifier:
            return Designator();
        default:
            break;
        }
        if (AcceptSymbol(u"(")) {
            TNodePtr inner = Expression();
            ExpectSymbol(u")");
            return Indexes(std::move(inner));
        }
        if (AcceptSymbol(u"[")) {
            // A set or open-array constructor: [rfReplaceAll, rfIgnoreCase], Format's arguments.
            TNodePtr n = Node(TNodeKind::ArrayLiteral, t);
            if (!IsSymbol(u"]")) {
                do
                    Adopt(*n, Expression());
                while (AcceptSymbol(u","));
            }
            ExpectSymbol(u"]");
            return n;
        }
        FailExpected(u"a value"_s);
    }
};

} // namespace

void ParsePascal(const QString &source, TProgram &program)
{
    TPascalLexer lexer(source);
    TPascalParser parser(lexer.Tokens(), program);
    parser.Program();
}

} // namespace Lum::ScriptCompiler
