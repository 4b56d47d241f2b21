#pragma once

// Runs a compiled script. One TRun is one run: it owns the script's globals and frames, counts
// steps against the budget and calls against the recursion limit, and may record the line of
// every statement it executes. Nothing in it is shared with another run.

#include "uLumScriptError.h"
#include "uLumScriptTree_p.h"

#include <QList>

#include <vector>

namespace Lum::ScriptRuntime {

struct TLimits
{
    // Statements, loop turns and calls, plus one step per 256 characters of text made.
    qint64 stepBudget = 5'000'000;
    int recursionLimit = 200;
};

class TRun
{
public:
    // `externals` holds one value per name of the environment the program was compiled against;
    // the writable ones are stored into. `trace`, when given, receives the line of each
    // statement run, up to `traceLimit` lines.
    TRun(const ScriptTree::TProgram &program, TLumScriptValue *const *externals, const TLimits &limits,
         QList<int> *trace = nullptr, int traceLimit = 0);
    TRun(const TRun &) = delete;
    TRun &operator=(const TRun &) = delete;

    // Sets the constants, runs the main part and gives the value of MAIN or Result. Raises
    // EScriptError.
    TLumScriptValue Execute();

private:
    enum class TFlow { Normal, Break, Continue, Exit };

    TFlow Exec(const ScriptTree::TNode &n);
    TFlow ExecKind(const ScriptTree::TNode &n);
    TFlow ExecBlock(const ScriptTree::TNode &n);
    TFlow ExecFor(const ScriptTree::TNode &n);
    TFlow ExecForEach(const ScriptTree::TNode &n);
    TFlow ExecLoop(const ScriptTree::TNode &n);
    TFlow ExecCase(const ScriptTree::TNode &n);
    TLumScriptValue Eval(const ScriptTree::TNode &n);
    TLumScriptValue EvalBinary(const ScriptTree::TNode &n);
    TLumScriptValue EvalIndex(const ScriptTree::TNode &n);
    // Where item `index` of `array` stands in its items; fails at `n` when the index is out of bounds.
    std::size_t Position(const ScriptTree::TNode &n, const TLumScriptValue &array, qint64 index) const;
    TLumScriptValue CallUser(const ScriptTree::TNode &n);
    TLumScriptValue CallBuiltin(const ScriptTree::TNode &n);
    TLumScriptValue &Ref(const ScriptTree::TNode &n);
    void Store(const ScriptTree::TNode &target, TLumScriptValue value);

    void Tick(const ScriptTree::TNode &n);
    // Counts the work of making a text of `length` characters, and refuses one beyond the limit.
    void Charge(const TLumScriptValue &made, const ScriptTree::TNode &n);
    [[noreturn]] void Fail(const ScriptTree::TNode &n, const QString &text) const;

    const ScriptTree::TProgram &m_program;
    TLumScriptValue *const *m_externals;
    TLimits m_limits;
    QList<int> *m_trace;
    int m_traceLimit;
    qint64 m_steps = 0;
    int m_depth = 0;
    const char *m_stackBase = nullptr;
    std::vector<TLumScriptValue> m_globals;
    // Slots of the routine running now; null in the main part.
    TLumScriptValue **m_frame = nullptr;
};

} // namespace Lum::ScriptRuntime
