// The Pascal dialect: optional "program" and "uses" lines, var and const sections, functions and
// procedures (var parameters by reference), begin..end, if, case, for..to/downto, for..in,
// while, repeat, exit, break, continue, forward declarations. The main part may be a begin..end
// block or bare statements; its value is what it assigns to Result. Types are read and ignored,
// except arrays: "array[L..H] of T" makes an array indexed from L to H, "array of T" an empty one
// that SetLength sizes.

#include "uLumScriptCompiler_p.h"

#include <QSet>

using namespace Qt::StringLiterals;

namespace Lum::ScriptCompiler {

using namespace ScriptTree;

namespace {

// Turns Pascal source into the shared tree in two stages: the lexer cuts the text into tokens,
// then a recursive-descent parser walks them and fills the program it was given. Routines go into
// the program's routine list. Everything outside them joins the main block in source order,
// including array declarations and initial values, which therefore take effect where they stand.
// Names stay unresolved until Resolve, which Compile runs next. Most parsing methods leave the
// token that ends their construct to the caller, so a separator or closing word is checked by
// whoever opened the construct.
class TPascalLexer : public TLexerBase
{
public:
    explicit TPascalLexer(const QString &source)
        : TLexerBase(source)
    {}

protected:
    // A line end produces no token, since ";" separates statements; the token list therefore goes
    // unused. A "/" or "(" that opens no comment is left for Scan to read as a symbol.
    void SkipSeparators(std::vector<TToken> &) override
    {
        while (m_i < m_s.size()) {
            const QChar c = m_s[m_i];
            // Tested before isSpace(), which is also true for a line feed: the other way round,
            // lines would not be counted and later error places would be wrong.
            if (c == u'\n') {
                NewLineAt(m_i);
                ++m_i;
            } else if (c.isSpace()) {
                ++m_i;
            } else if (c == u'/' && At(u'/', 1)) {
                SkipToLineEnd();
            } else if (c == u'{') {
                SkipUntil(u"}", 1);
            } else if (c == u'(' && At(u'*', 1)) {
                SkipUntil(u"*)", 2);
            } else {
                return;
            }
        }
    }

    // A "$" starts a number only when a hex digit follows it. ":=" becomes one symbol, not ":" and
    // "=", and VarSection relies on that to tell a declaration from an assignment.
    bool Scan(TToken &t) override
    {
        const QChar c = m_s[m_i];
        if (IsIdentStart(c))
            ScanIdentifier(t);
        else if (c.isDigit() || (c == u'$' && m_i + 1 < m_s.size() && IsHex(m_s[m_i + 1])))
            ScanNumber(t, c == u'$' ? 1 : 0, true);
        else if (c == u'\'' || c == u'#')
            String(t);
        else
            ScanSymbol(m_s, m_i, t, {u":=", u"<=", u">=", u"<>", u".."}, u"+-*/=<>()[],;:.^@");
        return true;
    }

private:
    // Comments do not nest: "{ a { b }" ends at its first "}". Skipping the whole opening mark
    // first matters for "(*)", whose star would otherwise count as part of the closing "*)" as
    // well.
    void SkipUntil(const char16_t *close, qsizetype openLength)
    {
        // The place of the opening mark is kept because an unclosed comment is only noticed at the
        // end of the text, far from the fault.
        const int line = m_line;
        const int column = Column();
        m_i += openLength;
        const QStringView closing(close);
        while (m_i < m_s.size()) {
            if (QStringView(m_s).mid(m_i).startsWith(closing)) {
                m_i += closing.size();
                return;
            }
            // A comment may span lines, so they are counted here too.
            if (m_s[m_i] == u'\n')
                NewLineAt(m_i);
            ++m_i;
        }
        CompileError(line, column, u"The comment is not closed"_s);
    }

    // Quoted pieces and #n character codes, adjacent, make one text: 'a'#13#10'b'.
    void String(TToken &t)
    {
        const qsizetype start = m_i;
        t.kind = TTokenKind::String;
        QString text;
        while (m_i < m_s.size()) {
            if (m_s[m_i] == u'\'') {
                text += ScanQuoted(t, u'\'');
            } else if (m_s[m_i] == u'#') {
                const int column = Column();
                ++m_i;
                const qsizetype digits = m_i;
                // The "$" stays in the text handed to the conversion: "#$41" passes on "$41" and
                // "#65" passes on "65".
                if (At(u'$')) {
                    ++m_i;
                    while (m_i < m_s.size() && IsHex(m_s[m_i]))
                        ++m_i;
                } else {
                    while (m_i < m_s.size() && m_s[m_i].isDigit())
                        ++m_i;
                }
                TLumScriptValue code;
                const QString spelled = m_s.mid(digits, m_i - digits);
                // One code makes one UTF-16 unit, hence the limit of 0xFFFF. A character beyond it
                // takes two codes, its surrogate pair, as in #$D83D#$DE00.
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
};

// Program() is the entry point; the overrides supply the Pascal side of what the base class
// parses. References and pointers to tokens are held while parsing goes on, so the token list must
// not grow or move once parsing has begun.
class TPascalParser : public TParserBase
{
public:
    TPascalParser(std::vector<TToken> tokens, TProgram &program)
        : TParserBase(std::move(tokens), program)
    {}

    void Program()
    {
        // Created before anything is read, because var and const sections append to it just as
        // statements do.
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
        // Declarations, routines and statements may alternate in any order. A begin..end main part
        // needs no case of its own: it arrives as one block statement, and the "." after its "end"
        // stops the loop.
        for (;;) {
            const TToken &t = Peek();
            if (t.kind == TTokenKind::End)
                break;
            if (IsWord(u"var")) {
                Next();
                VarSection(main);
            } else if (IsWord(u"const")) {
                Next();
                ConstSection(main);
            } else if (IsWord(u"function") || IsWord(u"procedure")) {
                Routine();
            } else if (IsSymbol(u".")) {
                // Text after the final "end." is not part of the program.
                break;
            } else if (AcceptSymbol(u";")) {
            } else {
                // The last statement needs no ";" before the final "." or the end of the text, so
                // a script of just "Result := 1" is complete.
                main.kids.push_back(Statement());
                if (!IsSymbol(u".") && Peek().kind != TTokenKind::End)
                    ExpectSymbol(u";");
            }
        }
        // This has to wait for the whole text, since the body may follow anywhere later. A routine
        // without a body is one that has only been declared forward.
        for (const TRoutine &r : m_program.routines) {
            if (!r.body)
                CompileError(r.line, r.column, u"\"%1\" is declared forward but never defined"_s.arg(r.name));
        }
    }

protected:
    // The set is in lower case, so `w` must be a token's text and not its spelling. "forward" and
    // "otherwise" are left out because they have a meaning in one place only and remain usable as
    // names elsewhere.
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

    // [var | const] name {, name} [: type]
    void ParameterGroup(TRoutine &routine) override
    {
        // The mark holds for the whole group: in "var a, b: Integer; c: Integer" a and b go by
        // reference and c does not. "const" is read and dropped, which leaves an ordinary value
        // parameter.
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
    }

private:
    // The bounds a declared type gives a variable: none for a plain type, an empty array for
    // "array of T", `low`..`high` for "array[low..high] of T".
    struct TBounds
    {
        bool array = false;
        TNodePtr low;
        TNodePtr high;
    };

    // name {, name} : type [= value] ; ...
    void VarSection(TNode &block)
    {
        // After the first declaration the section goes on only while a name is followed by "," or
        // ":". In a main part of bare statements, "x := 1" thus ends the section, as ":=" is a
        // different symbol from ":".
        do {
            std::vector<const TToken *> names;
            do {
                const TToken *at = nullptr;
                ExpectIdentifier(&at);
                names.push_back(at);
            } while (AcceptSymbol(u","));
            ExpectSymbol(u":");
            const TBounds bounds = Type();
            TNodePtr init;
            if (AcceptSymbol(u"="))
                init = Expression();
            ExpectSymbol(u";");
            // Type and initial value are parsed once but belong to every name in the list. A node
            // has one owner, so each name gets its own copies: "a, b: array[1..3] of Integer"
            // yields two array declarations with separate bounds.
            for (const TToken *name : names) {
                Declare(*name);
                if (bounds.array) {
                    block.kids.push_back(
                        ArrayDeclaration(*name, bounds.high ? CloneExpression(*bounds.high) : nullptr,
                                         bounds.low ? CloneExpression(*bounds.low) : nullptr));
                }
                // Comes after the array declaration, so that the declaration does not replace the
                // initial value.
                if (init)
                    block.kids.push_back(Assignment(*name, NameNode(*name), CloneExpression(*init)));
            }
        } while (Peek().kind == TTokenKind::Identifier && !IsReserved(Peek().text)
                 && (IsSymbol(u",", 1) || IsSymbol(u":", 1)));
    }

    void ConstSection(TNode &block)
    {
        // A name followed directly by "=" can only be a further constant, because Statement
        // refuses "x = 1" as a statement.
        do {
            const TToken *at = nullptr;
            ExpectIdentifier(&at);
            if (AcceptSymbol(u":"))
                Type();
            ExpectSymbol(u"=");
            TNodePtr value = Expression();
            ExpectSymbol(u";");
            DefineConstant(*at, std::move(value), block);
        } while (Peek().kind == TTokenKind::Identifier && !IsReserved(Peek().text) && IsSymbol(u"=", 1));
    }

    // The element type is read by recursion and its bounds are dropped: "array[0..2] of
    // array[0..4] of Integer" gives the variable the bounds 0..2. For "array of T" both bounds
    // stay null while `array` is true, which VarSection passes on as an array without bounds.
    TBounds Type()
    {
        TBounds bounds;
        if (AcceptWord(u"array")) {
            bounds.array = true;
            if (AcceptSymbol(u"[")) {
                bounds.low = Expression();
                ExpectSymbol(u"..");
                bounds.high = Expression();
                ExpectSymbol(u"]");
            }
            ExpectWord(u"of");
            Type();
            return bounds;
        }
        ExpectIdentifier();
        // string[20]
        if (AcceptSymbol(u"[")) {
            Expression();
            ExpectSymbol(u"]");
        }
        return bounds;
    }

    // Copies a constant expression that several declarations share.
    TNodePtr CloneExpression(const TNode &n) const
    {
        // Copies field by field, so a new field that expression nodes carry after parsing has to
        // be added here. The height is copied as well, because the kids are pushed directly and
        // not through Adopt.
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

    // Handles three cases: a routine with its body, a forward declaration, and the body of a
    // routine declared forward earlier. Only Program calls this, so routines do not nest.
    void Routine()
    {
        const TToken &head = Peek();
        TRoutine routine = RoutineHead(u";");
        if (routine.isFunction && AcceptSymbol(u":"))
            Type();
        ExpectSymbol(u";");

        // A routine declared "forward" earlier gets its body now; the parameters may be left out
        // here.
        std::size_t index = m_program.routines.size();
        // The first routine of the same name decides. If it already has a body, `index` keeps the
        // list's size and the duplicate is added as a further entry, which lets the resolver see
        // both.
        for (std::size_t i = 0; i < m_program.routines.size(); ++i) {
            const TRoutine &earlier = m_program.routines[i];
            if (earlier.name.compare(routine.name, Qt::CaseInsensitive) != 0)
                continue;
            // Defined twice: the resolver says so.
            if (earlier.body)
                break;
            // Compared are the kind, function or procedure, and the number of parameters. A
            // definition that lists none keeps those of the forward declaration.
            if (earlier.isFunction != routine.isFunction
                || (!routine.parameters.empty() && routine.parameters.size() != earlier.parameters.size()))
                CompileError(routine.line, routine.column,
                             u"\"%1\" differs from its forward declaration"_s.arg(routine.name));
            index = i;
            break;
        }
        // `index` equal to the size means that no forward declaration is waiting. The new routine
        // then lands at exactly that index, so the code below works for both paths.
        if (index == m_program.routines.size()) {
            const bool forward = AcceptWord(u"forward");
            if (forward)
                ExpectSymbol(u";");
            m_program.routines.push_back(std::move(routine));
            if (forward)
                return;
        } else if (!routine.parameters.empty()) {
            // The names of the definition are the ones its body uses.
            m_program.routines[index].parameters = std::move(routine.parameters);
        }

        // Entered before the var and const sections are read, so that what they declare belongs to
        // this routine and not to the main part.
        EnterRoutine(index);
        TNodePtr prologue = Node(TNodeKind::Block, head);
        for (;;) {
            if (AcceptWord(u"var"))
                VarSection(*prologue);
            else if (AcceptWord(u"const"))
                ConstSection(*prologue);
            else
                break;
        }
        const TToken &begin = Peek();
        ExpectWord(u"begin");
        TNodePtr body = StatementList(begin);
        ExpectWord(u"end");
        ExpectSymbol(u";");
        // Declarations and statements end up in one block, with array sizes and initial values
        // ahead of the first statement.
        for (TNodePtr &s : body->kids)
            prologue->kids.push_back(std::move(s));
        LeaveRoutine(index, std::move(prologue));
    }

    // Statements separated by ";" up to "end", "until" or the end of the text.
    TNodePtr StatementList(const TToken &at)
    {
        // The closing word is not consumed. The caller demands its own, so a "begin" closed by
        // "until" fails there.
        TNodePtr block = Node(TNodeKind::Block, at);
        for (;;) {
            if (IsWord(u"end") || IsWord(u"until") || Peek().kind == TTokenKind::End)
                return block;
            if (AcceptSymbol(u";"))
                continue;
            block->kids.push_back(Statement());
            // The ";" is optional before the closing word: "begin a := 1 end" is accepted.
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
                // `until` states when to stop, not when to go on, and the test comes after the
                // body; the flags tell this loop from others that share the node kind.
                n->flags = kLoopPostTest | kLoopUntil | kLoopHasCondition;
                ++m_loopDepth;
                TNodePtr body = StatementList(t);
                --m_loopDepth;
                ExpectWord(u"until");
                // The condition becomes the first kid although it is written after the body, the
                // same order as in a While node.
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
                // Each loop raises the depth around its body only. Routines are parsed outside any
                // loop, so their bodies start from zero.
                if (m_loopDepth == 0)
                    Fail(t, u"\"%1\" outside a loop"_s.arg(t.spelling));
                return Node(w == u"break"_s ? TNodeKind::Break : TNodeKind::Continue, t);
            }
            if (IsReserved(w))
                FailExpected(u"a statement"_s);
            // What follows decides: with ":=" this is the target of an assignment, otherwise a
            // call. A bare name such as "DoIt" stays a Name node inside the CallStatement, while
            // "a[1]" alone is refused.
            TNodePtr target = Designator();
            if (IsSymbol(u":=")) {
                const TToken &op = Next();
                if (target->kind == TNodeKind::Call)
                    Fail(op, u"Cannot assign to a call"_s);
                return Assignment(t, std::move(target), Expression());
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
        // The token found is left in place, because the caller still has to see the ";" or closing
        // word.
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
        // The innermost open "if" takes the "else": in "if a then if b then x else y" it belongs
        // to "if b". The third kid exists only with kHasElse.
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
        // Kids in order: variable, start, end, body; a ForEach has variable, collection, body. The
        // variable is a plain name, so "a[1]" cannot be one.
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

    // Kids are the selector, then a label block and a statement for each branch, then the else
    // part if kHasElse is set. Two branches with an else make 1 + 2 * 2 + 1 = 6 kids.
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
                // Parsed in a statement of its own because C++ does not fix the order of
                // evaluating arguments, and ".." must be looked for after the lower bound. "1,
                // 3..5:" gives two labels, the first with a null upper bound.
                TNodePtr low = Expression();
                CaseLabel(*labels, lt, std::move(low), AcceptSymbol(u"..") ? Expression() : nullptr);
            } while (AcceptSymbol(u","));
            ExpectSymbol(u":");
            n->kids.push_back(std::move(labels));
            n->kids.push_back(OptionalStatement(t));
            if (!IsWord(u"end") && !IsWord(u"else") && !IsWord(u"otherwise"))
                ExpectSymbol(u";");
        }
        if (AcceptWord(u"else") || AcceptWord(u"otherwise")) {
            n->flags |= kHasElse;
            // Unlike a branch, the else part may hold several statements without begin..end, as it
            // runs up to the "end" of the case.
            n->kids.push_back(StatementList(t));
        }
        ExpectWord(u"end");
        return n;
    }

    // name, name(args), name[index], and chains of them.
    TNodePtr Designator() override
    {
        const TToken *at = nullptr;
        ExpectIdentifier(&at);
        TNodePtr n = NameNode(*at);
        if (AcceptSymbol(u"(")) {
            n->kind = TNodeKind::Call;
            for (TNodePtr &arg : Arguments(u")"))
                Adopt(*n, std::move(arg));
        }
        return Indexes(std::move(n));
    }

    // Each index wraps what came before it, so "a[1, 2]" and "a[1][2]" build the same tree: the
    // index 2 applied to the index 1 of a.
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

    TNodePtr Expression() override
    {
        // At most one relation is read per expression, and "and" binds tighter than "=". "a = 1
        // and b = 2" therefore starts as a = (1 and b) and fails at the second "="; each
        // comparison needs its own parentheses.
        TDepth depth(*this, Peek());
        TNodePtr left = Simple();
        const TOp op = Relation();
        if (op == TOp::None)
            return left;
        const TToken &t = Next();
        return Binary(op, t, std::move(left), Simple());
    }

    // Folding into `left` makes operators of this level group from the left: 10 - 3 - 2 is (10 -
    // 3) - 2 = 5.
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

    // "and" ranks with "*" as in Pascal, so "a or b and c" is a or (b and c). Equal ranks group
    // from the left: 100 div 10 * 2 is 20.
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
        // Signs and "not" recurse straight into Factor without passing through Expression, so
        // nesting such as "not not x" needs its own depth guard.
        TDepth depth(*this, t);
        // A unary operator takes just the next factor: "not a = b" means (not a) = b.
        if (AcceptWord(u"not"))
            return Unary(TOp::Not, t, Factor());
        if (AcceptSymbol(u"-"))
            return Unary(TOp::Negate, t, Factor());
        if (AcceptSymbol(u"+"))
            return Unary(TOp::Plus, t, Factor());
        // A designator has already taken its indexes; this lets other operands be indexed too. A
        // null operand means the token starts none, which leaves "[" to be tried below.
        if (TNodePtr operand = Operand())
            return Indexes(std::move(operand));
        if (AcceptSymbol(u"[")) {
            // A set or open-array constructor: [rfReplaceAll, rfIgnoreCase], Format's arguments.
            TNodePtr n = Node(TNodeKind::ArrayLiteral, t);
            for (TNodePtr &item : Arguments(u"]"))
                Adopt(*n, std::move(item));
            return n;
        }
        FailExpected(u"a value"_s);
    }
};

} // namespace

void ParsePascal(const QString &source, TProgram &program)
{
    // The whole text is cut into tokens before parsing begins, so an unclosed comment on the last
    // line is reported ahead of a syntax error on the first. When either stage raises an error,
    // `program` is left partly filled and must not be used.
    TPascalLexer lexer(source);
    TPascalParser parser(lexer.Tokens(), program);
    parser.Program();
}

} // namespace Lum::ScriptCompiler
