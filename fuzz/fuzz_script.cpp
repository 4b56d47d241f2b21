// Feeds arbitrary text to both script parsers and runs what compiles under a small step budget
// and recursion limit: every input must end in a result or an EScriptError, never a crash, a hang
// or an allocation the limits should have stopped.

#include "uLumScriptCompiler_p.h"
#include "uLumScriptRuntime_p.h"

#include <cstddef>
#include <cstdint>

using namespace Lum;
using namespace Qt::StringLiterals;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    // One constant and one variable slot, as the runner's environment gives them.
    ScriptCompiler::TEnvironment environment;
    environment.Add(u"Subject"_s, false);
    environment.Add(u"_Total"_s, true);
    for (TScriptLanguage language : {TScriptLanguage::slPascal, TScriptLanguage::slBasic}) {
        TLumScriptValue subject(u"Re: fuzzing"_s);
        TLumScriptValue total;
        TLumScriptValue *externals[] = {&subject, &total};
        try {
            const auto program = ScriptCompiler::Compile(text, language, environment);
            ScriptRuntime::TLimits limits;
            limits.stepBudget = 20000;
            limits.recursionLimit = 50;
            ScriptRuntime::TRun run(*program, externals, limits);
            run.Execute();
        } catch (const EScriptError &) {
        }
        // A constant is never written, whatever the script does.
        if (subject.Text() != u"Re: fuzzing"_s)
            __builtin_trap();
    }
    return 0;
}
