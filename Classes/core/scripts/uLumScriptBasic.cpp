// The Basic dialect, as VB-like scripts write it: Dim and Const, Function and Sub (ByRef
// parameters by reference, the rest by value), If (block and one-line), For..Next,
// For Each..Next, Do..Loop with While or Until at either end, While..Wend, Select Case,
// Exit Function/Sub/For/Do, Call. Statements end at a line break or ":", " _" continues a line,
// ' and Rem start comments. The script's value is what it assigns to MAIN.

#include "uLumScriptCompiler_p.h"

#include <QSet>

using namespace Qt::StringLiterals;

namespace Lum::ScriptCompiler {

using namespace ScriptTree;

namespace {

// Supplies the Basic side of TLexerBase: what lies between tokens, what closes the token list and
// how one token is read. Layout reaches the parser only as Newline tokens, so a continued line
// looks like a single line to it, while the line numbers still follow the source.
class TBasicLexer : public TLexerBase
{
public:
    explicit TBasicLexer(const QString &source)
        : TLexerBase(source)
    {}

protected:
    // Blanks, comments, and " _" at the end of a line, which joins the next line to this one. Line
    // breaks and ":" separate statements: one line break token stands for any run of them.
    void SkipSeparators(std::vector<TToken> &tokens) override
    {
        for (;;) {
            SkipBlanks();
            if (At(u'\n') || At(u':')) {
                // The break is recorded before NewLineAt moves on, so the token carries the number
                // of the line it ends. OneLineStatements relies on that to tell ":" from a real
                // line break.
                LineBreak(tokens, m_line, Column());
                if (At(u'\n'))
                    NewLineAt(m_i);
                ++m_i;
            } else if (At(u'\'')) {
                // A comment adds no token of its own. The loop goes on and meets the line break
                // behind it, so a statement with a trailing comment still ends properly.
                SkipToLineEnd();
            } else {
                return;
            }
        }
    }

    // Closes the last statement with a break even when the text has no final line break, so it
    // ends like the others. A text that already ends in a break gets no second one.
    void Finish(std::vector<TToken> &tokens, const TToken &end) override
    {
        LineBreak(tokens, end.line, end.column);
    }

    // Reads one token at m_i. It gives false when the text read yields no token, which happens for
    // a Rem comment.
    bool Scan(TToken &t) override
    {
        const QChar c = m_s[m_i];
        if (IsIdentStart(c)) {
            ScanIdentifier(t);
            // The test comes after the whole identifier has been read, so a name such as "remark"
            // is not taken for a comment.
            if (t.text == u"rem"_s) {
                SkipToLineEnd();
                return false;
            }
            // Type suffixes of old Basic (Left$) name the same routine.
            if (At(u'$'))
                ++m_i;
        } else if (c.isDigit() || (c == u'.' && m_i + 1 < m_s.size() && m_s[m_i + 1].isDigit())) {
            // A point starts a number only when a digit follows: ".5" is a number, while any other
            // "." goes to ScanSymbol.
            ScanNumber(t, 0, false);
        } else if (c == u'&' && (At(u'h', 1) || At(u'H', 1)) && m_i + 2 < m_s.size() && IsHex(m_s[m_i + 2])) {
            // "&" is also the joining operator, so a hexadecimal number needs "h" and a hex digit
            // right behind it. "&H1F" is a number; in "a &Hour(b)" the "o" is no hex digit, so "&"
            // joins.
            ScanNumber(t, 2, false);
        } else if (c == u'"') {
            const qsizetype start = m_i;
            t.kind = TTokenKind::String;
            t.value = TLumScriptValue(ScanQuoted(t, u'"'));
            // The spelling keeps the literal as written, quotes included, while the value holds
            // the text ScanQuoted gave.
            t.spelling = m_s.mid(start, m_i - start);
        } else {
            ScanSymbol(m_s, m_i, t, {u"<=", u">=", u"<>"}, u"+-*/\\^&=<>(),.");
        }
        return true;
    }

private:
    // Adds a break only after a token of another kind, so leading breaks vanish and a run of them
    // leaves one token with the position of the first. "a = 1 :" followed by an empty line gives
    // one Newline, placed at the colon.
    static void LineBreak(std::vector<TToken> &tokens, int line, int column)
    {
        if (!tokens.empty() && tokens.back().kind != TTokenKind::Newline) {
            TToken t;
            t.kind = TTokenKind::Newline;
            t.line = line;
            t.column = column;
            tokens.push_back(t);
        }
    }

    // Moves over blanks and joined line ends but stops at a plain line break, which SkipSeparators
    // must see to end the statement. A carriage return counts as a blank, so CR LF text gives the
    // same tokens as LF text.
    void SkipBlanks()
    {
        while (m_i < m_s.size()) {
            const QChar c = m_s[m_i];
            if (c == u'\n')
                return;
            if (c.isSpace()) {
                ++m_i;
                continue;
            }
            // An underscore joins lines only when it follows a blank or starts the text and
            // nothing but blanks come after it on the line. In "a _b" the scan meets "b", so the
            // underscore is left to be read by Scan.
            if (c == u'_' && (m_i == 0 || m_s[m_i - 1].isSpace())) {
                qsizetype j = m_i + 1;
                while (j < m_s.size() && m_s[j] != u'\n' && m_s[j].isSpace())
                    ++j;
                if (j >= m_s.size() || m_s[j] == u'\n') {
                    // The joined line break gives no token but must still be counted, or later
                    // tokens and errors would carry line numbers that are too low.
                    if (j < m_s.size())
                        NewLineAt(j);
                    m_i = j + 1;
                    continue;
                }
            }
            return;
        }
    }
};

// A recursive descent parser: each method starts at the current token, takes what belongs to its
// construct and returns a node that its caller owns. Blocks stop in front of their closing word
// without taking it; the method that opened the block then demands that word, so a missing or
// wrong end is reported there.
class TBasicParser : public TParserBase
{
public:
    TBasicParser(std::vector<TToken> tokens, TProgram &program)
        : TParserBase(std::move(tokens), program)
    {}

    // Reads the whole text. Routines go to m_program.routines and all other statements to the main
    // block in their written order, so both may be mixed freely.
    void Program()
    {
        m_program.main = Node(TNodeKind::Block, Peek());
        for (;;) {
            SkipNewlines();
            if (Peek().kind == TTokenKind::End)
                return;
            if (IsWord(u"option")) {
                // "Option Explicit": names are checked anyway.
                Next();
                ExpectIdentifier();
                EndOfStatement();
                continue;
            }
            if (IsWord(u"function") || IsWord(u"sub")) {
                Routine();
                continue;
            }
            // "Private" and "Public" count only directly before a routine, and they are dropped:
            // the routine is stored the same way with or without them.
            if ((IsWord(u"private") || IsWord(u"public")) && (IsWord(u"function", 1) || IsWord(u"sub", 1))) {
                Next();
                Routine();
                continue;
            }
            if (IsWord(u"end"))
                FailExpected(u"a statement"_s);
            StatementLine(*m_program.main);
        }
    }

protected:
    bool IsReserved(const QString &w) const override
    {
        // The words are in lower case because they are compared with token texts such as "rem" and
        // "dim", which are in lower case too. "Set", "let", "option", "private" and "preserve" are
        // not listed; they are recognised by their place in a statement instead.
        static const QSet<QString> kWords
            = {u"and"_s,      u"byref"_s, u"byval"_s, u"call"_s,   u"case"_s, u"const"_s, u"dim"_s,
               u"do"_s,       u"each"_s,  u"else"_s,  u"elseif"_s, u"end"_s,  u"exit"_s,  u"for"_s,
               u"function"_s, u"if"_s,    u"in"_s,    u"is"_s,     u"loop"_s, u"mod"_s,   u"next"_s,
               u"not"_s,      u"or"_s,    u"redim"_s, u"select"_s, u"step"_s, u"sub"_s,   u"then"_s,
               u"to"_s,       u"until"_s, u"wend"_s,  u"while"_s,  u"xor"_s};
        return kWords.contains(w);
    }

    // [ByRef | ByVal] name [()] [As type]
    void ParameterGroup(TRoutine &routine) override
    {
        // Without either word the parameter goes by value. The empty brackets and the type are
        // checked for form but not stored.
        bool byRef = AcceptWord(u"byref");
        if (!byRef)
            AcceptWord(u"byval");
        const QString name = ExpectIdentifier();
        if (AcceptSymbol(u"("))
            ExpectSymbol(u")");
        if (AcceptWord(u"as"))
            ExpectIdentifier();
        routine.parameters.push_back({name, byRef});
    }

private:
    void SkipNewlines()
    {
        while (Peek().kind == TTokenKind::Newline)
            Next();
    }

    // Takes the break behind a statement. At the end of the text it takes nothing, so nested
    // callers can each ask for an end there without running past the last token.
    void EndOfStatement()
    {
        if (Peek().kind == TTokenKind::End)
            return;
        if (Peek().kind != TTokenKind::Newline)
            FailExpected(u"the end of the statement"_s);
        Next();
    }

    void Routine()
    {
        const TToken &head = Peek();
        TRoutine routine = RoutineHead(u",");
        if (AcceptWord(u"as"))
            ExpectIdentifier();
        EndOfStatement();

        const bool isFunction = routine.isFunction;
        // The routine is stored before its body is read, because EnterRoutine and LeaveRoutine
        // work by its index. The kind is copied to isFunction first, since the local routine is
        // moved from here.
        m_program.routines.push_back(std::move(routine));
        const std::size_t index = m_program.routines.size() - 1;
        EnterRoutine(index);
        TNodePtr body = Block(head, {u"end"});
        ExpectWord(u"end");
        ExpectWord(isFunction ? u"function" : u"sub");
        EndOfStatement();
        LeaveRoutine(index, std::move(body));
    }

    // Statement lines up to a line that starts with one of `ends`.
    TNodePtr Block(const TToken &at, std::initializer_list<const char16_t *> ends)
    {
        TNodePtr block = Node(TNodeKind::Block, at);
        for (;;) {
            SkipNewlines();
            // Running out of text is no error here. The caller's ExpectWord for the closing word
            // fails next and reports what is absent.
            if (Peek().kind == TTokenKind::End)
                return block;
            // Only the first word is compared, so "end" stops the block for "End If" and "End
            // Function" alike; the caller then checks the second word. A block closed by the wrong
            // word therefore fails in the caller.
            for (const char16_t *end : ends) {
                if (IsWord(end))
                    return block;
            }
            if (IsWord(u"function") || IsWord(u"sub"))
                Fail(Peek(), u"Routines cannot be nested"_s);
            StatementLine(*block);
        }
    }

    void StatementLine(TNode &block)
    {
        Statement(block);
        EndOfStatement();
    }

    // Appends the statement (several for Dim) to `block`.
    void Statement(TNode &block)
    {
        const TToken &t = Peek();
        // The object lives as long as this call, like those in Expression, NotExpr, Negation and
        // PowerOperand. These are the points where input nests, so a new recursive path needs one
        // too.
        TDepth depth(*this, t);
        if (t.kind != TTokenKind::Identifier)
            FailExpected(u"a statement"_s);
        // This refers to the statement's first token and is still read after Next(), as in the
        // "redim" test below.
        const QString &w = t.text;
        if (w == u"dim"_s || w == u"redim"_s) {
            Next();
            const bool redim = w == u"redim"_s;
            if (redim)
                AcceptWord(u"preserve");
            do {
                const TToken *at = nullptr;
                ExpectIdentifier(&at);
                // Only Dim declares a name. ReDim shares the rest of the loop and so names a
                // variable without declaring it.
                if (!redim)
                    Declare(*at);
                if (AcceptSymbol(u"(")) {
                    // "Dim a()": an empty array, sized later.
                    TNodePtr upper = IsSymbol(u")") ? nullptr : Expression();
                    ExpectSymbol(u")");
                    // Only a name with brackets adds a node: "Dim a(5), b" declares both names but
                    // appends one array declaration, for a.
                    block.kids.push_back(ArrayDeclaration(*at, std::move(upper), nullptr));
                }
                if (AcceptWord(u"as"))
                    ExpectIdentifier();
            } while (AcceptSymbol(u","));
            return;
        }
        if (w == u"const"_s) {
            Next();
            do {
                const TToken *at = nullptr;
                ExpectIdentifier(&at);
                if (AcceptWord(u"as"))
                    ExpectIdentifier();
                ExpectSymbol(u"=");
                DefineConstant(*at, Expression(), block);
            } while (AcceptSymbol(u","));
            return;
        }
        if (w == u"if"_s) {
            block.kids.push_back(If());
            return;
        }
        if (w == u"for"_s) {
            block.kids.push_back(For());
            return;
        }
        if (w == u"do"_s) {
            block.kids.push_back(Do());
            return;
        }
        if (w == u"while"_s) {
            Next();
            TNodePtr n = Node(TNodeKind::While, t);
            n->kids.push_back(Expression());
            n->kids.push_back(LoopBlock(t, {u"wend"}));
            ExpectWord(u"wend");
            block.kids.push_back(std::move(n));
            return;
        }
        if (w == u"select"_s) {
            block.kids.push_back(Select());
            return;
        }
        if (w == u"exit"_s) {
            Next();
            if (AcceptWord(u"for") || AcceptWord(u"do")) {
                // A Break node has no meaning outside a loop, so LoopBlock's counter is checked
                // while parsing.
                if (m_loopDepth == 0)
                    Fail(t, u"\"Exit\" of a loop outside a loop"_s);
                block.kids.push_back(Node(TNodeKind::Break, t));
                return;
            }
            if (!AcceptWord(u"function") && !AcceptWord(u"sub"))
                FailExpected(u"\"Function\", \"Sub\", \"For\" or \"Do\""_s);
            block.kids.push_back(Node(TNodeKind::Exit, t));
            return;
        }
        if (w == u"call"_s) {
            Next();
            TNodePtr n = Node(TNodeKind::CallStatement, t);
            // Designator takes arguments only in brackets. After "Call Name a" the "a" is left
            // over and EndOfStatement refuses it.
            n->kids.push_back(Designator());
            block.kids.push_back(std::move(n));
            return;
        }
        if (w == u"set"_s || w == u"let"_s) {
            // The word is skipped only when a name follows. "Set x = 1" becomes "x = 1", while in
            // "set = 1" it stays and is the variable itself.
            if (Peek(1).kind == TTokenKind::Identifier)
                Next();
        }
        if (IsReserved(w))
            FailExpected(u"a statement"_s);
        block.kids.push_back(AssignOrCall());
    }

    TNodePtr AssignOrCall()
    {
        const TToken &t = Peek();
        TNodePtr target = Designator();
        // "a(1) = x" indexes a when a is a variable; the resolver decides.
        if (AcceptSymbol(u"="))
            return Assignment(t, std::move(target), Expression());
        TNodePtr n = Node(TNodeKind::CallStatement, t);
        // "Else" must end the call too: in "If a Then Beep Else b = 1" it belongs to the If and is
        // no argument of Beep.
        if (Peek().kind != TTokenKind::Newline && Peek().kind != TTokenKind::End && !IsWord(u"else")) {
            // "Name a, b": arguments without brackets.
            if (target->kind != TNodeKind::Name)
                FailExpected(u"the end of the statement"_s);
            // Turning the name into a call gives "Name 1, 2" the same tree as "Name(1, 2)".
            target->kind = TNodeKind::Call;
            do
                Adopt(*target, Expression());
            while (AcceptSymbol(u","));
        }
        n->kids.push_back(std::move(target));
        return n;
    }

    TNodePtr LoopBlock(const TToken &at, std::initializer_list<const char16_t *> ends)
    {
        ++m_loopDepth;
        TNodePtr body = Block(at, ends);
        --m_loopDepth;
        return body;
    }

    // The children are condition and block in turn, one pair per tested branch. With kHasElse set,
    // one more block stands last and has no condition.
    TNodePtr If()
    {
        const TToken &t = Next();
        TNodePtr n = Node(TNodeKind::If, t);
        n->kids.push_back(Expression());
        ExpectWord(u"then");
        // A break right after "Then" selects the block form, which needs "End If". Anything else
        // on the line selects the one-line form, which has no closing words.
        if (Peek().kind != TTokenKind::Newline) {
            // One-line form: statements up to the line's end, with an optional Else part.
            TNodePtr then = Node(TNodeKind::Block, t);
            OneLineStatements(*then);
            // In the one-line form a nested If reads its own Else first, so in "If a Then If b
            // Then c Else d" the Else belongs to b.
            n->kids.push_back(std::move(then));
            if (AcceptWord(u"else")) {
                n->flags |= kHasElse;
                TNodePtr otherwise = Node(TNodeKind::Block, t);
                OneLineStatements(*otherwise);
                n->kids.push_back(std::move(otherwise));
            }
            return n;
        }
        n->kids.push_back(Block(t, {u"elseif", u"else", u"end"}));
        for (;;) {
            if (IsWord(u"elseif")) {
                Next();
                n->kids.push_back(Expression());
                ExpectWord(u"then");
                n->kids.push_back(Block(t, {u"elseif", u"else", u"end"}));
                continue;
            }
            if (IsWord(u"else")) {
                // "Else If" on one line continues this If and shares its "End If". When "If"
                // stands on the next line, a Newline token lies between, so it is a nested If with
                // an "End If" of its own.
                if (IsWord(u"if", 1)) {
                    // "Else If" written apart.
                    Next();
                    Next();
                    n->kids.push_back(Expression());
                    ExpectWord(u"then");
                    n->kids.push_back(Block(t, {u"elseif", u"else", u"end"}));
                    continue;
                }
                Next();
                n->flags |= kHasElse;
                n->kids.push_back(Block(t, {u"end"}));
            }
            break;
        }
        ExpectWord(u"end");
        ExpectWord(u"if");
        return n;
    }

    // Statements of a one-line If; ":" separators come as line breaks, so the line ends at the
    // first break that is not followed by another statement of this If.
    void OneLineStatements(TNode &block)
    {
        for (;;) {
            Statement(block);
            if (IsWord(u"else") || Peek().kind == TTokenKind::End)
                return;
            // The lexer turned ":" into a line break; the next token tells whether the line goes on.
            const TToken &br = Peek();
            if (br.kind != TTokenKind::Newline)
                FailExpected(u"the end of the statement"_s);
            const TToken &after = Peek(1);
            if (after.kind == TTokenKind::End || after.line != br.line)
                return;
            Next();
        }
    }

    TNodePtr For()
    {
        const TToken &t = Next();
        if (AcceptWord(u"each")) {
            const TToken *at = nullptr;
            ExpectIdentifier(&at);
            TNodePtr n = Node(TNodeKind::ForEach, t);
            n->kids.push_back(NameNode(*at));
            ExpectWord(u"in");
            n->kids.push_back(Expression());
            n->kids.push_back(LoopBlock(t, {u"next"}));
            ExpectWord(u"next");
            // The name after "Next" is optional and is not compared with the loop variable.
            if (Peek().kind == TTokenKind::Identifier)
                ExpectIdentifier();
            return n;
        }
        const TToken *at = nullptr;
        ExpectIdentifier(&at);
        TNodePtr n = Node(TNodeKind::For, t);
        n->kids.push_back(NameNode(*at));
        ExpectSymbol(u"=");
        n->kids.push_back(Expression());
        ExpectWord(u"to");
        n->kids.push_back(Expression());
        if (AcceptWord(u"step")) {
            // The children are variable, start, end, an optional step and the body. The flag tells
            // whether the fourth child is the step or already the body.
            n->flags |= kForHasStep;
            n->kids.push_back(Expression());
        }
        n->kids.push_back(LoopBlock(t, {u"next"}));
        ExpectWord(u"next");
        if (Peek().kind == TTokenKind::Identifier)
            ExpectIdentifier();
        return n;
    }

    // The children are the condition, if there is one, and then the body, wherever the condition
    // was written. kLoopPostTest records that it stood after "Loop"; kLoopUntil records that it
    // was an Until.
    TNodePtr Do()
    {
        const TToken &t = Next();
        TNodePtr n = Node(TNodeKind::DoLoop, t);
        TNodePtr condition;
        if (IsWord(u"while") || IsWord(u"until")) {
            if (Next().text == u"until"_s)
                n->flags |= kLoopUntil;
            n->flags |= kLoopHasCondition;
            condition = Expression();
        }
        TNodePtr body = LoopBlock(t, {u"loop"});
        ExpectWord(u"loop");
        // A condition is looked for here only when "Do" had none. A second one stays unread and
        // makes EndOfStatement fail.
        if (!condition && (IsWord(u"while") || IsWord(u"until"))) {
            if (Next().text == u"until"_s)
                n->flags |= kLoopUntil;
            n->flags |= kLoopHasCondition | kLoopPostTest;
            condition = Expression();
        }
        if (condition)
            n->kids.push_back(std::move(condition));
        n->kids.push_back(std::move(body));
        return n;
    }

    // The first child is the tested value, followed by a block of labels and a block of statements
    // for each Case. With kHasElse set, one last block without labels follows.
    TNodePtr Select()
    {
        const TToken &t = Next();
        ExpectWord(u"case");
        TNodePtr n = Node(TNodeKind::Case, t);
        n->kids.push_back(Expression());
        EndOfStatement();
        SkipNewlines();
        while (IsWord(u"case")) {
            const TToken &ct = Next();
            if (AcceptWord(u"else")) {
                n->flags |= kHasElse;
                // Case Else must come last: its block ends only at "end", so another Case inside
                // it is refused as a statement.
                n->kids.push_back(Block(ct, {u"end"}));
                break;
            }
            // All labels of one Case share this node: "Case 1, 5 To 9, Is > 20" gives it three
            // labels for a single statement block.
            TNodePtr labels = Node(TNodeKind::Block, ct);
            do {
                const TToken &lt = Peek();
                if (AcceptWord(u"is")) {
                    const TOp op = Relation();
                    if (op == TOp::None)
                        FailExpected(u"a comparison"_s);
                    // Relation only looks at the operator, so it has to be taken here before the
                    // operand is read.
                    Next();
                    TNodePtr is = Node(TNodeKind::CaseIs, lt);
                    is->op = op;
                    is->kids.push_back(Concatenation());
                    labels->kids.push_back(std::move(is));
                    // In a do loop, continue goes to the condition, so a comma after an "Is" label
                    // is still taken and the next label read.
                    continue;
                }
                // The low bound is read in a statement of its own, because C++ does not fix the
                // order in which arguments are evaluated and "To" can be tested only once the
                // bound has been read.
                TNodePtr low = Expression();
                CaseLabel(*labels, lt, std::move(low), AcceptWord(u"to") ? Expression() : nullptr);
            } while (AcceptSymbol(u","));
            n->kids.push_back(std::move(labels));
            n->kids.push_back(Block(ct, {u"case", u"end"}));
        }
        ExpectWord(u"end");
        ExpectWord(u"select");
        return n;
    }

    // name and name(args), chained: Split(s, ",")(0).
    TNodePtr Designator() override
    {
        const TToken *at = nullptr;
        ExpectIdentifier(&at);
        TNodePtr n = NameNode(*at);
        while (IsSymbol(u"(")) {
            const TToken &open = Next();
            std::vector<TNodePtr> args = Arguments(u")");
            // The first bracket turns the name into a call, even with nothing inside. In Split(s,
            // ",")(0) the second bracket then wraps that call in an Index node with 0 as the
            // index.
            if (n->kind == TNodeKind::Name) {
                n->kind = TNodeKind::Call;
                for (TNodePtr &arg : args)
                    Adopt(*n, std::move(arg));
            } else {
                // A further bracket indexes what came before.
                if (args.size() != 1)
                    Fail(open, u"One index expected"_s);
                TNodePtr index = Node(TNodeKind::Index, open);
                Adopt(*index, std::move(n));
                Adopt(*index, std::move(args[0]));
                n = std::move(index);
            }
        }
        return n;
    }

    // ---- Expressions, lowest first: Xor, Or, And, Not, comparisons, &, + -, Mod, \, * /,
    // unary minus, ^.

    TNodePtr Expression() override
    {
        // Each level below reads its operands from the next tighter one and loops over its own
        // operators, so equal operators group from the left: 10 - 3 - 2 is (10 - 3) - 2 = 5.
        // Brackets and arguments come back to this level.
        TDepth depth(*this, Peek());
        TNodePtr left = OrExpr();
        while (IsWord(u"xor")) {
            const TToken &t = Next();
            left = Binary(TOp::Xor, t, std::move(left), OrExpr());
        }
        return left;
    }

    TNodePtr OrExpr()
    {
        TNodePtr left = AndExpr();
        while (IsWord(u"or")) {
            const TToken &t = Next();
            left = Binary(TOp::Or, t, std::move(left), AndExpr());
        }
        return left;
    }

    TNodePtr AndExpr()
    {
        TNodePtr left = NotExpr();
        while (IsWord(u"and")) {
            const TToken &t = Next();
            left = Binary(TOp::And, t, std::move(left), NotExpr());
        }
        return left;
    }

    TNodePtr NotExpr()
    {
        const TToken &t = Peek();
        TDepth depth(*this, t);
        // Not covers a whole comparison, so "Not a = b" is Not (a = b), and it binds tighter than
        // And: "Not a And b" is (Not a) And b.
        if (AcceptWord(u"not"))
            return Unary(TOp::Not, t, NotExpr());
        return Comparison();
    }

    TNodePtr Comparison()
    {
        TNodePtr left = Concatenation();
        for (;;) {
            // An "=" met here is a comparison, since AssignOrCall has already taken the assigning
            // one: "x = a = b" stores the result of a = b in x.
            const TOp op = Relation();
            if (op == TOp::None)
                return left;
            const TToken &t = Next();
            left = Binary(op, t, std::move(left), Concatenation());
        }
    }

    TNodePtr Concatenation()
    {
        // Sums are formed before texts are joined: "n" & 2 + 3 joins "n" with 5.
        TNodePtr left = Additive();
        while (IsSymbol(u"&")) {
            const TToken &t = Next();
            left = Binary(TOp::Concat, t, std::move(left), Additive());
        }
        return left;
    }

    TNodePtr Additive()
    {
        TNodePtr left = Modulo();
        for (;;) {
            TOp op = IsSymbol(u"+") ? TOp::Add : IsSymbol(u"-") ? TOp::Subtract : TOp::None;
            if (op == TOp::None)
                return left;
            const TToken &t = Next();
            left = Binary(op, t, std::move(left), Modulo());
        }
    }

    TNodePtr Modulo()
    {
        TNodePtr left = IntDivision();
        while (IsWord(u"mod")) {
            const TToken &t = Next();
            left = Binary(TOp::Modulo, t, std::move(left), IntDivision());
        }
        return left;
    }

    TNodePtr IntDivision()
    {
        TNodePtr left = Multiplicative();
        while (IsSymbol(u"\\")) {
            const TToken &t = Next();
            left = Binary(TOp::IntDivide, t, std::move(left), Multiplicative());
        }
        return left;
    }

    TNodePtr Multiplicative()
    {
        TNodePtr left = Negation();
        for (;;) {
            TOp op = IsSymbol(u"*") ? TOp::Multiply : IsSymbol(u"/") ? TOp::Divide : TOp::None;
            if (op == TOp::None)
                return left;
            const TToken &t = Next();
            left = Binary(op, t, std::move(left), Negation());
        }
    }

    // A sign covers a power but not a product, so -a * b is (-a) * b. Being the operand level of
    // Multiplicative, it also allows a sign on the right, as in 2 * -3.
    TNodePtr Negation()
    {
        const TToken &t = Peek();
        TDepth depth(*this, t);
        if (AcceptSymbol(u"-"))
            return Unary(TOp::Negate, t, Negation());
        if (AcceptSymbol(u"+"))
            return Unary(TOp::Plus, t, Negation());
        return Power();
    }

    TNodePtr Power()
    {
        TNodePtr left = Primary();
        // Powers group from the left as well: 2 ^ 3 ^ 2 is 8 ^ 2 = 64, not 2 ^ 9.
        while (IsSymbol(u"^")) {
            const TToken &t = Next();
            left = Binary(TOp::Power, t, std::move(left), PowerOperand());
        }
        return left;
    }

    // -2 ^ 2 is -(2 ^ 2), but 2 ^ -2 is allowed.
    TNodePtr PowerOperand()
    {
        const TToken &t = Peek();
        TDepth depth(*this, t);
        if (AcceptSymbol(u"-"))
            return Unary(TOp::Negate, t, PowerOperand());
        return Primary();
    }

    TNodePtr Primary()
    {
        // Operand gives null when the current token starts no value. FailExpected does not return,
        // so no return statement follows it.
        if (TNodePtr operand = Operand())
            return operand;
        FailExpected(u"a value"_s);
    }
};

} // namespace

// The text is split into tokens completely before parsing starts, so a lexer error anywhere comes
// before any syntax error. The program is filled in place; when an error is raised halfway, it
// holds only the part read so far and must not be run.
void ParseBasic(const QString &source, TProgram &program)
{
    TBasicLexer lexer(source);
    TBasicParser parser(lexer.Tokens(), program);
    parser.Program();
}

} // namespace Lum::ScriptCompiler
