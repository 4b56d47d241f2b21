#pragma once

// Compiling a script: each dialect has its own lexer and parser that build the shared tree, then
// one resolver turns every name into a slot, a routine or a built-in. A name that is none of
// these (ShellExecute, CreateOleObject, an unknown unit's routine) is a compile error: the
// runtime has no routine that reaches files, processes, the registry, the network or printers.

#include "uLumScriptError.h"
#include "uLumScriptTree_p.h"

#include <QString>

#include <initializer_list>
#include <memory>
#include <vector>

namespace Lum::ScriptCompiler {

// The names the host gives a script: constants (read-only) and variable slots (writable), in
// the order of the values the runner binds to them.
struct TEnvironment
{
    // As the host spelled them; looked up without regard to case.
    std::vector<QString> names;
    std::vector<bool> writable;

    // Adds a name, or changes whether a name already there is writable.
    void Add(const QString &name, bool isWritable);
    int IndexOf(const QString &name) const;
    // One text that differs whenever the names or their order differ.
    QString Signature() const;
};

// Compiles `source`; raises EScriptError (kind Compile) with the line and column of the fault.
std::shared_ptr<const ScriptTree::TProgram> Compile(const QString &source, TScriptLanguage language,
                                                    const TEnvironment &environment);
// The same through a cache shared by all threads, keyed by language, text and environment.
std::shared_ptr<const ScriptTree::TProgram> CompileCached(const QString &source, TScriptLanguage language,
                                                          const TEnvironment &environment);
void ClearCompileCache();

// ---- Shared by the two parsers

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

    [[noreturn]] void Fail(const TToken &at, const QString &text) const;
    [[noreturn]] void FailExpected(const QString &what) const;

    ScriptTree::TNodePtr Node(ScriptTree::TNodeKind kind, const TToken &at) const;
    ScriptTree::TNodePtr Binary(ScriptTree::TOp op, const TToken &at, ScriptTree::TNodePtr left,
                                ScriptTree::TNodePtr right) const;
    ScriptTree::TNodePtr Unary(ScriptTree::TOp op, const TToken &at, ScriptTree::TNodePtr operand) const;
    // Appends `kid` to `parent`'s children and checks the height of the expression.
    void Adopt(ScriptTree::TNode &parent, ScriptTree::TNodePtr kid) const;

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

[[noreturn]] void CompileError(int line, int column, const QString &text);

// Reads the symbol at `pos` into `token`: one of the two-character `pairs` when one starts there,
// else one of `singles`; any other character is a compile error.
void ScanSymbol(const QString &source, qsizetype &pos, TToken &token,
                std::initializer_list<const char16_t *> pairs, QStringView singles);

// Fill `program` from the text of one dialect.
void ParsePascal(const QString &source, ScriptTree::TProgram &program);
void ParseBasic(const QString &source, ScriptTree::TProgram &program);
// Resolves every name of a parsed program and sizes its frames.
void Resolve(ScriptTree::TProgram &program, const TEnvironment &environment);

} // namespace Lum::ScriptCompiler
