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

} // namespace ScriptCompiler
} // namespace Lum
