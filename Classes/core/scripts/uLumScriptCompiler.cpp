#include "uLumScriptCompiler_p.h"

#include <QHash>

#include <mutex>

using namespace Qt::StringLiterals;

namespace Lum {

EScriptError::EScriptError(TKind kind, int line, int column, const QString &text)
    : ELumError(u"Line %1, column %2: %3"_s.arg(line).arg(column).arg(text))
    , m_kind(kind)
    , m_line(line)
    , m_column(column)
    , m_text(text)
{}

namespace ScriptCompiler {

using namespace ScriptTree;

void TEnvironment::Add(const QString &name, bool isWritable)
{
    const int index = IndexOf(name);
    if (index >= 0) {
        writable[static_cast<std::size_t>(index)] = isWritable;
        return;
    }
    names.push_back(name);
    writable.push_back(isWritable);
}

int TEnvironment::IndexOf(const QString &name) const
{
    for (std::size_t i = 0; i < names.size(); ++i) {
        // The length first: most names differ in it, and this runs for every message.
        if (names[i].size() == name.size() && names[i].compare(name, Qt::CaseInsensitive) == 0)
            return static_cast<int>(i);
    }
    return -1;
}

QString TEnvironment::Signature() const
{
    QString s;
    for (std::size_t i = 0; i < names.size(); ++i)
        s += names[i] + (writable[i] ? u'+' : u',');
    return s;
}

[[noreturn]] void CompileError(int line, int column, const QString &text)
{
    throw EScriptError(EScriptError::TKind::Compile, line, column, text);
}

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

std::shared_ptr<const TProgram> Compile(const QString &source, TScriptLanguage language,
                                        const TEnvironment &environment)
{
    auto program = std::make_shared<TProgram>();
    program->language = language;
    switch (language) {
    case TScriptLanguage::slPascal:
        ParsePascal(source, *program);
        break;
    case TScriptLanguage::slBasic:
        ParseBasic(source, *program);
        break;
    default:
        CompileError(1, 1, u"The script has no language"_s);
    }
    Resolve(*program, environment);
    return program;
}

namespace {

// Enough for the scripts of every variable and target of a few jobs; beyond it the cache starts
// over rather than tracking use.
constexpr int kCacheCapacity = 256;

std::mutex g_cacheMutex;
QHash<QString, std::shared_ptr<const TProgram>> g_cache;

} // namespace

std::shared_ptr<const TProgram> CompileCached(const QString &source, TScriptLanguage language,
                                              const TEnvironment &environment)
{
    const QString key = QString::number(Ord(language)) + u'|' + environment.Signature() + u'|' + source;
    {
        const std::lock_guard lock(g_cacheMutex);
        const auto it = g_cache.constFind(key);
        if (it != g_cache.constEnd())
            return it.value();
    }
    // Compiled outside the lock: a failing or long compile does not hold other threads up.
    std::shared_ptr<const TProgram> program = Compile(source, language, environment);
    const std::lock_guard lock(g_cacheMutex);
    if (g_cache.size() >= kCacheCapacity)
        g_cache.clear();
    g_cache.insert(key, program);
    return program;
}

void ClearCompileCache()
{
    const std::lock_guard lock(g_cacheMutex);
    g_cache.clear();
}

// ---- Parser base

TParserBase::TParserBase(std::vector<TToken> tokens, TProgram &program)
    : m_tokens(std::move(tokens))
    , m_program(program)
{}

const TToken &TParserBase::Peek(int ahead) const
{
    const std::size_t i = std::min(m_pos + static_cast<std::size_t>(ahead), m_tokens.size() - 1);
    return m_tokens[i];
}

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

void TParserBase::Adopt(TNode &parent, TNodePtr kid) const
{
    parent.height = std::max(parent.height, kid->height + 1);
    if (parent.height > kMaxExpressionHeight)
        CompileError(parent.line, parent.column, u"The expression is nested too deeply"_s);
    parent.kids.push_back(std::move(kid));
}

TParserBase::TDepth::TDepth(TParserBase &parser, const TToken &at)
    : m_parser(parser)
{
    if (++m_parser.m_depth > kMaxNesting) {
        --m_parser.m_depth;
        m_parser.Fail(at, u"The script is nested too deeply"_s);
    }
}

} // namespace ScriptCompiler
} // namespace Lum
