#pragma once

// What the Basic and the Pascal front ends share: tokens, the scanning of names, numbers, quoted
// texts and symbols, and a parser base with the token cursor, the error texts, the tree building
// and the pieces of statements both dialects read alike (routine heads, declarations, argument
// lists, constants, case labels). Each dialect adds only what it spells differently.

#include "uLumScriptTree_p.h"

#include <QString>

#include <initializer_list>
#include <vector>

namespace Lum::ScriptCompiler {

enum class TTokenKind : quint8
{
    End,
    Newline,
    Identifier,
    Number,
    String,
    Symbol
};

struct TToken
{
    TTokenKind kind = TTokenKind::End;
    int line = 1;
    int column = 1;
    // Identifiers and symbols in lower case.
    QString text;
    // As written, for messages.
    QString spelling;
    TLumScriptValue value;
};

// Nesting deeper than this is refused, so that a hostile text cannot exhaust the stack of the
// parser or of the runner that walks the tree.
inline constexpr int kMaxNesting = 120;
inline constexpr int kMaxExpressionHeight = 300;

[[noreturn]] void CompileError(int line, int column, const QString &text);

// Reads the symbol at `pos` into `token`: one of the two-character `pairs` when one starts there,
// else one of `singles`; any other character is a compile error.
void ScanSymbol(const QString &source, qsizetype &pos, TToken &token,
                std::initializer_list<const char16_t *> pairs, QStringView singles);

// Cuts a script text into tokens. A dialect says what separates tokens and which token starts at a
// character; the reading of each kind of token is shared.
class TLexerBase
{
public:
    virtual ~TLexerBase() = default;

    // All tokens, ending with one of kind End.
    std::vector<TToken> Tokens();

protected:
    explicit TLexerBase(const QString &source)
        : m_s(source)
    {}

    // Skips blanks and comments before the next token; may add tokens of its own (line breaks).
    virtual void SkipSeparators(std::vector<TToken> &tokens) = 0;
    // Reads the token that starts at the current character; false when the characters read make
    // no token (a comment that starts like a name).
    virtual bool Scan(TToken &token) = 0;
    // Called once at the end of the text, before the End token is added.
    virtual void Finish(std::vector<TToken> &, const TToken &) {}

    static bool IsIdentStart(QChar c) { return c == u'_' || c.isLetter(); }
    static bool IsHex(QChar c) { return c.isDigit() || (c.toLower() >= u'a' && c.toLower() <= u'f'); }
    bool At(QChar c, qsizetype ahead = 0) const { return m_i + ahead < m_s.size() && m_s[m_i + ahead] == c; }
    int Column() const { return static_cast<int>(m_i - m_lineStart) + 1; }
    // The character at `i` is a line break: the next line starts after it.
    void NewLineAt(qsizetype i);
    void SkipToLineEnd();

    void ScanIdentifier(TToken &token);
    // A number: `prefix` characters of a hexadecimal marker ("$", "&H") and hex digits, or decimal
    // digits with a fraction and an exponent. A point followed by no digit ends the number when
    // `pointNeedsDigit` ("1..5" is a range in Pascal).
    void ScanNumber(TToken &token, int prefix, bool pointNeedsDigit);
    // The text between `quote` characters, a doubled quote standing for one; not across lines.
    QString ScanQuoted(const TToken &token, QChar quote);

    const QString &m_s;
    qsizetype m_i = 0;
    int m_line = 1;
    qsizetype m_lineStart = 0;
};

class TParserBase
{
public:
    virtual ~TParserBase() = default;

protected:
    TParserBase(std::vector<TToken> tokens, ScriptTree::TProgram &program);

    const TToken &Peek(int ahead = 0) const;
    const TToken &Next();
    bool IsSymbol(const char16_t *symbol, int ahead = 0) const;
    bool IsWord(const char16_t *word, int ahead = 0) const;
    bool AcceptSymbol(const char16_t *symbol);
    bool AcceptWord(const char16_t *word);
    void ExpectSymbol(const char16_t *symbol);
    void ExpectWord(const char16_t *word);
    // An identifier that is not a reserved word of the dialect.
    QString ExpectIdentifier(const TToken **at = nullptr);
    virtual bool IsReserved(const QString &lowerWord) const = 0;
    virtual ScriptTree::TNodePtr Expression() = 0;
    // A name with the calls or indexes that follow it.
    virtual ScriptTree::TNodePtr Designator() = 0;

    [[noreturn]] void Fail(const TToken &at, const QString &text) const;
    [[noreturn]] void FailExpected(const QString &what) const;

    ScriptTree::TNodePtr Node(ScriptTree::TNodeKind kind, const TToken &at) const;
    ScriptTree::TNodePtr Binary(ScriptTree::TOp op, const TToken &at, ScriptTree::TNodePtr left,
                                ScriptTree::TNodePtr right) const;
    ScriptTree::TNodePtr Unary(ScriptTree::TOp op, const TToken &at, ScriptTree::TNodePtr operand) const;
    // Appends `kid` to `parent`'s children and checks the height of the expression.
    void Adopt(ScriptTree::TNode &parent, ScriptTree::TNodePtr kid) const;
    ScriptTree::TNodePtr NameNode(const TToken &at) const;
    // A number, a text, a designator or an expression in brackets; null when the next token
    // starts none of these.
    ScriptTree::TNodePtr Operand();
    ScriptTree::TNodePtr Assignment(const TToken &at, ScriptTree::TNodePtr target,
                                    ScriptTree::TNodePtr value) const;
    // The comparison operator the next token is, or None.
    ScriptTree::TOp Relation() const;

    // Expressions separated by commas up to the closing bracket, which is read too.
    std::vector<ScriptTree::TNodePtr> Arguments(const char16_t *close);
    // The statement that makes `name` an array indexed from `low` (0 when null) to `high`; an empty
    // one when `high` is null.
    ScriptTree::TNodePtr ArrayDeclaration(const TToken &name, ScriptTree::TNodePtr high,
                                          ScriptTree::TNodePtr low) const;
    // A variable of the routine being read, or of the script at the top level.
    void Declare(const TToken &at);
    // A constant: a local that the routine's body starts by setting, or one of the script.
    void DefineConstant(const TToken &at, ScriptTree::TNodePtr value, ScriptTree::TNode &block);
    // A case label: one value, or `low` to `high` when `high` is given.
    void CaseLabel(ScriptTree::TNode &labels, const TToken &at, ScriptTree::TNodePtr low,
                   ScriptTree::TNodePtr high) const;
    // A routine head, from "function", "sub" or "procedure" to the bracket that closes its
    // parameters: groups of parameters as the dialect writes them, between `separator`s.
    ScriptTree::TRoutine RoutineHead(const char16_t *separator);
    virtual void ParameterGroup(ScriptTree::TRoutine &routine) = 0;
    // Makes the routine at `index` the one whose body is being read, and ends it with `body`.
    void EnterRoutine(std::size_t index);
    void LeaveRoutine(std::size_t index, ScriptTree::TNodePtr body);

    // Counts nesting for the scope of one parse step.
    class TDepth
    {
    public:
        TDepth(TParserBase &parser, const TToken &at);
        ~TDepth() { --m_parser.m_depth; }
        TDepth(const TDepth &) = delete;
        TDepth &operator=(const TDepth &) = delete;

    private:
        TParserBase &m_parser;
    };

    std::vector<TToken> m_tokens;
    std::size_t m_pos = 0;
    ScriptTree::TProgram &m_program;
    int m_depth = 0;
    int m_loopDepth = 0;
    // The routine being parsed; null at the top level.
    ScriptTree::TRoutine *m_routine = nullptr;
};

} // namespace Lum::ScriptCompiler
