#pragma once

// The compiled form both dialects share: a tree whose names are resolved to slots before the
// first run, so that running never looks a name up. Compiled once per script text, immutable
// afterwards, and shared by every run on every thread.

#include "uLumScriptValue.h"
#include "uLumTypes.h"

#include <QString>

#include <memory>
#include <vector>

namespace Lum::ScriptTree {

enum class TOp : quint8 {
    None, Add, Subtract, Multiply, Divide, IntDivide, Modulo, Power, Concat,
    Equal, NotEqual, Less, Greater, LessEqual, GreaterEqual,
    And, Or, Xor, Not, Negate, Plus, ShiftLeft, ShiftRight
};

enum class TNodeKind : quint8 {
    // Expressions as the parsers make them.
    Literal, Name, Call, Index, Unary, Binary, ArrayLiteral,
    // Expressions after resolution.
    Local, Global, External, UserCall, BuiltinCall,
    // Statements.
    Assign, CallStatement, If, For, ForEach, While, DoLoop, Case, Block, Exit, Break, Continue, DimArray,
    // Labels of a case arm.
    CaseValue, CaseRange, CaseIs
};

// Flags by kind.
enum : quint8 {
    kForDown = 1, kForHasStep = 2,           // For
    kLoopPostTest = 1, kLoopUntil = 2, kLoopHasCondition = 4, // DoLoop
    kHasElse = 1,                             // If, Case
};

struct TNode;
using TNodePtr = std::unique_ptr<TNode>;

// One node of the tree. Children by kind:
//   Call (name), Index: the base then the indexes; Unary: operand; Binary: left, right;
//   ArrayLiteral, UserCall, BuiltinCall: the arguments;
//   Assign: target, value (a target is a variable node or an Index); CallStatement: the call;
//   If: condition, branch, [condition, branch]..., [else branch];
//   For: variable, from, to, [step], body; ForEach: variable, array, body;
//   While: condition, body; DoLoop: [condition], body; Block: the statements;
//   Case: selector, then per arm a Block of labels and the arm's body, then [else body];
//   CaseValue: value; CaseRange: low, high; CaseIs (op): value; DimArray: variable, upper bound, [lower bound].
struct TNode
{
    TNodeKind kind;
    TOp op = TOp::None;
    quint8 flags = 0;
    int line = 0;
    int column = 0;
    // Local, global or external slot; routine or built-in index.
    int slot = -1;
    // Levels of expression below and including this node; bounded so that walking a long
    // operator chain cannot exhaust the stack.
    int height = 1;
    TLumScriptValue value;
    // The name as written (Name, Call, variables after resolution).
    QString name;
    std::vector<TNodePtr> kids;

    TNode(TNodeKind k, int l, int c) : kind(k), line(l), column(c) {}
};

struct TParameter
{
    QString name;
    bool byRef = false;
};

// A Function or Sub, a function or procedure. Slot 0 of its frame holds the result, the
// parameters follow, then the locals.
struct TRoutine
{
    QString name;
    bool isFunction = false;
    int line = 0;
    int column = 0;
    std::vector<TParameter> parameters;
    // Declared with Dim or var, with where they were declared.
    std::vector<std::pair<QString, std::pair<int, int>>> locals;
    TNodePtr body;
    int frameSize = 0;
};

// A script constant: its name and value expression, evaluated at the start of a run.
struct TConstant
{
    QString name;
    TNodePtr value;
    int line = 0;
    int column = 0;
};

struct TProgram
{
    TScriptLanguage language = TScriptLanguage::slUndefined;
    std::vector<TRoutine> routines;
    std::vector<std::pair<QString, std::pair<int, int>>> globals;
    std::vector<TConstant> constants;
    TNodePtr main;
    // Slot 0 is the script's result (MAIN or Result).
    int globalCount = 1;
    // The global slot of each constant, in order.
    std::vector<int> constantSlots;
    // Per name of the environment, whether the script reads or writes it.
    std::vector<bool> externalsUsed;
};

} // namespace Lum::ScriptTree
