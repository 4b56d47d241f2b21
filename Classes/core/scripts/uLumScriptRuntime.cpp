/*
 * Runs a resolved script by walking its tree. Execute fills the globals and constants, runs the
 * main block and returns global slot 0. Exec handles statements and passes a TFlow upwards, by
 * which Break, Continue and Exit unwind to the loop or routine they concern; Eval yields values,
 * while Ref and Store reach the places variables live in. Nodes carry slots instead of names, so
 * the resolver must have gone over the program first. Steps, call depth and the current frame are
 * shared by the whole walk and bound how long and how deep a script can go.
 */
#include "uLumScriptRuntime_p.h"

#include "uLumScriptBuiltins_p.h"

#include <cstdlib>

using namespace Qt::StringLiterals;

namespace Lum::ScriptRuntime {

using namespace ScriptTree;

namespace {

// Beyond this much stack a call fails as too deep even below the recursion limit: nested blocks
// in each recursive routine multiply the stack a call takes, and worker threads are not given
// more than the default stack.
constexpr std::ptrdiff_t kMaxStackBytes = 2 * 1024 * 1024;

// Restores the caller's frame however the call ends.
class TFrameSwitch
{
public:
    // The caller has raised `depth` already; the destructor takes that one level back. m_saved
    // must be read before the body overwrites the frame.
    TFrameSwitch(TLumScriptValue **&frame, TLumScriptValue **callee, int &depth)
        : m_frame(frame)
        , m_saved(frame)
        , m_depth(depth)
    {
        m_frame = callee;
    }
    // Runs on an exception as well, so depth and frame are right again for whoever catches it.
    ~TFrameSwitch()
    {
        m_frame = m_saved;
        --m_depth;
    }
    TFrameSwitch(const TFrameSwitch &) = delete;
    TFrameSwitch &operator=(const TFrameSwitch &) = delete;

private:
    // A reference to the run's own frame pointer, so that switching it here redirects all Local
    // nodes at once.
    TLumScriptValue **&m_frame;
    TLumScriptValue **m_saved;
    int &m_depth;
};

// Turns an ordering into the answer of a comparison operator. Values that have no order, as a NaN
// has with any number, satisfy NotEqual and fail the other five. Operators that compare nothing
// give false.
bool Matches(TOp op, std::partial_ordering order)
{
    switch (op) {
    case TOp::Equal:
        return order == std::partial_ordering::equivalent;
    case TOp::NotEqual:
        return order != std::partial_ordering::equivalent;
    case TOp::Less:
        return order == std::partial_ordering::less;
    case TOp::Greater:
        return order == std::partial_ordering::greater;
    case TOp::LessEqual:
        return order == std::partial_ordering::less || order == std::partial_ordering::equivalent;
    case TOp::GreaterEqual:
        return order == std::partial_ordering::greater || order == std::partial_ordering::equivalent;
    default:
        return false;
    }
}

} // namespace

// `trace` may be null, and then no lines are recorded. Otherwise recording stops at `traceLimit`
// entries while the script runs on.
TRun::TRun(const TProgram &program, TLumScriptValue *const *externals, const TLimits &limits, QList<int> *trace,
           int traceLimit)
    : m_program(program)
    , m_externals(externals)
    , m_limits(limits)
    , m_trace(trace)
    , m_traceLimit(traceLimit)
{
}

TLumScriptValue TRun::Execute()
{
    // The address of this local marks where the script's stack use begins; CallUser measures its
    // distance from here.
    const char base = 0;
    m_stackBase = &base;
    // Sized once for the whole run: var parameters hold addresses of these slots, which a resize
    // would leave dangling.
    m_globals.assign(static_cast<std::size_t>(m_program.globalCount), TLumScriptValue());
    // Constants are evaluated in list order before the main part, so a later one can build on an
    // earlier one.
    for (std::size_t i = 0; i < m_program.constants.size(); ++i) {
        const TConstant &c = m_program.constants[i];
        try {
            // No statement surrounds a constant, so an error without a position gets that of the
            // constant's declaration. One that has a position passes unchanged.
            m_globals[static_cast<std::size_t>(m_program.constantSlots[i])] = Eval(*c.value);
        } catch (const EScriptError &) {
            throw;
        } catch (const ELumError &e) {
            throw EScriptError(EScriptError::TKind::Run, c.line, c.column, e.Message());
        }
    }
    // The flow is dropped, so an Exit in the main part simply ends the script.
    ExecBlock(*m_program.main);
    return m_globals[0];
}

void TRun::Fail(const TNode &n, const QString &text) const
{
    throw EScriptError(EScriptError::TKind::Run, n.line, n.column, text);
}

// With a budget of 100 the 101st step fails. Loops call this on each pass, so even a loop with an
// empty body comes to an end.
void TRun::Tick(const TNode &n)
{
    if (++m_steps > m_limits.stepBudget)
        throw EScriptError(EScriptError::TKind::StepBudget, n.line, n.column,
                           u"The script ran longer than its budget of %1 steps"_s.arg(m_limits.stepBudget));
}

// Makes long texts cost more than short ones: one step, plus one for each full 256 characters. A
// text of 1000 characters costs 3 + 1 = 4 steps. Values that are not texts cost nothing here.
void TRun::Charge(const TLumScriptValue &made, const TNode &n)
{
    if (!made.IsString())
        return;
    const qsizetype length = made.Text().size();
    if (length > kMaxScriptTextLength)
        Fail(n, u"The text grew beyond %1 characters"_s.arg(kMaxScriptTextLength));
    m_steps += length >> 8;
    Tick(n);
}

// Wraps the running of one statement: count it, trace it, and give a position to errors that lack
// one. The innermost statement adds its line first, and the outer ones let the finished error
// through.
TRun::TFlow TRun::Exec(const TNode &n)
{
    Tick(n);
    // A block shares its line with the statement that opens it.
    if (m_trace && n.kind != TNodeKind::Block && m_trace->size() < m_traceLimit)
        m_trace->append(n.line);
    try {
        return ExecKind(n);
    } catch (const EScriptError &) {
        throw;
    } catch (const ELumError &e) {
        // Conversions and built-ins know no position: the statement gives it.
        throw EScriptError(EScriptError::TKind::Run, n.line, n.column, e.Message());
    }
}

TRun::TFlow TRun::ExecKind(const TNode &n)
{
    switch (n.kind) {
    case TNodeKind::Block:
        return ExecBlock(n);
    case TNodeKind::Assign:
        // The value is computed before Store looks at the target, so in a[f()] := g() the call of
        // g comes first.
        Store(*n.kids[0], Eval(*n.kids[1]));
        return TFlow::Normal;
    case TNodeKind::CallStatement:
        Eval(*n.kids[0]);
        return TFlow::Normal;
    case TNodeKind::If: {
        // Children alternate between condition and statement, with the else part last. Five
        // children make 5 / 2 = 2 pairs, and the fifth is the else.
        const std::size_t pairs = n.kids.size() / 2;
        for (std::size_t i = 0; i < pairs; ++i) {
            if (Eval(*n.kids[2 * i]).ToBoolean())
                return Exec(*n.kids[2 * i + 1]);
        }
        if (n.flags & kHasElse)
            return Exec(*n.kids.back());
        return TFlow::Normal;
    }
    case TNodeKind::For:
        return ExecFor(n);
    case TNodeKind::ForEach:
        return ExecForEach(n);
    case TNodeKind::While:
    case TNodeKind::DoLoop:
        return ExecLoop(n);
    case TNodeKind::Case:
        return ExecCase(n);
    case TNodeKind::Exit:
        return TFlow::Exit;
    case TNodeKind::Break:
        return TFlow::Break;
    case TNodeKind::Continue:
        return TFlow::Continue;
    case TNodeKind::DimArray: {
        const qint64 upper = Eval(*n.kids[1]).ToInteger();
        const qint64 low = n.kids.size() > 2 ? Eval(*n.kids[2]).ToInteger() : 0;
        qint64 count;
        // Here count is still the upper bound less the lower one, one short of the number of
        // items. Bounds 1 to 10 give 9 and then 10 items; a difference of -1 gives an empty array.
        // The limit is tested with >= because one more is added below, and the subtraction is
        // checked for overflow.
        if (__builtin_sub_overflow(upper, low, &count) || count < -1 || count >= kMaxScriptArrayLength)
            Fail(n,
                 low == 0
                     ? u"An array of %1 items cannot be made"_s.arg(static_cast<double>(upper) + 1, 0, 'f', 0)
                     : u"An array from %1 to %2 cannot be made"_s.arg(low).arg(upper));
        ++count;
        // Large arrays use up budget too: 1000 items add 3 steps, which the next Tick holds
        // against the limit.
        m_steps += count >> 8;
        Store(*n.kids[0],
              TLumScriptValue::Array(TLumScriptValue::TArray(static_cast<std::size_t>(count)), low));
        return TFlow::Normal;
    }
    default:
        Fail(n, u"Not a statement"_s);
    }
}

TRun::TFlow TRun::ExecBlock(const TNode &n)
{
    for (const TNodePtr &kid : n.kids) {
        // The first flow other than Normal skips the rest of the block and goes up to the
        // enclosing loop or routine.
        const TFlow flow = Exec(*kid);
        if (flow != TFlow::Normal)
            return flow;
    }
    return TFlow::Normal;
}

// Start, end and step are evaluated once, before the variable is set, so they may read its old
// value, and changing them in the body has no effect on the loop. If all three are integers the
// loop counts in integers; otherwise it uses doubles, and the variable starts as a double too.
TRun::TFlow TRun::ExecFor(const TNode &n)
{
    const TNode &variable = *n.kids[0];
    const TNode &body = *n.kids.back();
    const TLumScriptValue from = Eval(*n.kids[1]);
    const TLumScriptValue to = Eval(*n.kids[2]);
    TLumScriptValue step((n.flags & kForDown) ? -1 : 1);
    if (n.flags & kForHasStep)
        step = Eval(*n.kids[3]);
    const bool integral = from.Kind() == TLumScriptValue::TKind::Integer
        && to.Kind() == TLumScriptValue::TKind::Integer && step.Kind() == TLumScriptValue::TKind::Integer;
    Store(variable, integral ? from : TLumScriptValue(from.ToDouble()));
    if (integral) {
        const qint64 last = to.ToInteger();
        const qint64 by = step.ToInteger();
        for (;;) {
            Tick(n);
            // The variable is read afresh on each pass, so a body that changes it steers the loop.
            // From 1 to 3 the body runs with 1, 2 and 3, and the variable is left at 4.
            const qint64 current = Ref(variable).ToInteger();
            // A step of 0 counts as upward. If the variable then stays put and the body does not
            // leave, the Tick above ends the loop.
            if (by >= 0 ? current > last : current < last)
                break;
            const TFlow flow = Exec(body);
            // Continue needs no test of its own: like Normal it goes on to the next step.
            if (flow == TFlow::Break)
                break;
            if (flow == TFlow::Exit)
                return flow;
            qint64 next;
            // Past the largest integer the loop is over rather than wrapping around.
            if (__builtin_add_overflow(Ref(variable).ToInteger(), by, &next))
                break;
            Store(variable, TLumScriptValue(next));
        }
        return TFlow::Normal;
    }
    const double last = to.ToDouble();
    const double by = step.ToDouble();
    for (;;) {
        Tick(n);
        const double current = Ref(variable).ToDouble();
        if (by >= 0 ? current > last : current < last)
            break;
        const TFlow flow = Exec(body);
        if (flow == TFlow::Break)
            break;
        if (flow == TFlow::Exit)
            return flow;
        // The step is added again and again, so rounding adds up: ten additions of 0.1 to 0 end
        // just below 1, and a loop from 0 to 1 by 0.1 makes 11 passes.
        Store(variable, TLumScriptValue(Ref(variable).ToDouble() + by));
    }
    return TFlow::Normal;
}

// Walks the characters of a text, each as a text of length one, or the items of an array. With
// nothing to walk, the loop variable keeps its old value.
TRun::TFlow TRun::ExecForEach(const TNode &n)
{
    const TLumScriptValue source = Eval(*n.kids[1]);
    TLumScriptValue::TArray items;
    if (source.IsString()) {
        for (QChar c : source.Text())
            items.emplace_back(QString(c));
    } else {
        // A copy: the body may change the array it walks.
        items = source.Items();
    }
    for (TLumScriptValue &item : items) {
        Tick(n);
        Store(*n.kids[0], std::move(item));
        const TFlow flow = Exec(*n.kids[2]);
        if (flow == TFlow::Break)
            break;
        if (flow == TFlow::Exit)
            return flow;
    }
    return TFlow::Normal;
}

// One routine for all conditional loops: the test may stand before or after the body, be reversed
// by "until", or be absent. Without a condition the loop ends by Break, Exit, an error or the step
// budget.
TRun::TFlow TRun::ExecLoop(const TNode &n)
{
    const bool hasCondition = n.kind == TNodeKind::While || (n.flags & kLoopHasCondition);
    const bool postTest = n.kind == TNodeKind::DoLoop && (n.flags & kLoopPostTest);
    const bool until = n.kind == TNodeKind::DoLoop && (n.flags & kLoopUntil);
    const TNode *condition = hasCondition ? n.kids[0].get() : nullptr;
    const TNode &body = *n.kids.back();
    // For "while" the loop goes on when the condition is true; for "until" a true condition equals
    // `until` and stops it. Call it just when there is a condition.
    auto goOn = [&] { return Eval(*condition).ToBoolean() != until; };
    for (;;) {
        Tick(n);
        if (condition && !postTest && !goOn())
            break;
        const TFlow flow = Exec(body);
        if (flow == TFlow::Break)
            break;
        if (flow == TFlow::Exit)
            return flow;
        // A Continue in the body arrives here as well, so the test after the body is not skipped.
        // With a post-test the body runs at least once.
        if (condition && postTest && !goOn())
            break;
    }
    return TFlow::Normal;
}

// The selector is evaluated once, labels one by one until the first hit, so when arms overlap the
// earlier one wins and later labels are not evaluated.
TRun::TFlow TRun::ExecCase(const TNode &n)
{
    const TLumScriptValue selector = Eval(*n.kids[0]);
    // An else part does not disturb the count: 5 children give 4 / 2 = 2 arms, and 6 give 5 / 2 =
    // 2 as well.
    const std::size_t arms = (n.kids.size() - 1) / 2;
    for (std::size_t a = 0; a < arms; ++a) {
        for (const TNodePtr &label : n.kids[1 + 2 * a]->kids) {
            bool hit = false;
            switch (label->kind) {
            case TNodeKind::CaseValue:
                hit = ScriptCompare(selector, Eval(*label->kids[0])) == std::partial_ordering::equivalent;
                break;
            case TNodeKind::CaseRange:
                // Both ends belong to the range: 3 to 5 takes in 5. If the selector lies below the
                // lower end, the upper one is not evaluated.
                hit = Matches(TOp::GreaterEqual, ScriptCompare(selector, Eval(*label->kids[0])))
                    && Matches(TOp::LessEqual, ScriptCompare(selector, Eval(*label->kids[1])));
                break;
            case TNodeKind::CaseIs:
                hit = Matches(label->op, ScriptCompare(selector, Eval(*label->kids[0])));
                break;
            default:
                break;
            }
            if (hit)
                return Exec(*n.kids[2 + 2 * a]);
        }
    }
    if (n.flags & kHasElse)
        return Exec(*n.kids.back());
    return TFlow::Normal;
}

TLumScriptValue TRun::Eval(const TNode &n)
{
    switch (n.kind) {
    case TNodeKind::Literal:
        return n.value;
    case TNodeKind::Local:
    case TNodeKind::Global:
    case TNodeKind::External:
        return Ref(n);
    case TNodeKind::Binary:
        return EvalBinary(n);
    case TNodeKind::Unary: {
        const TLumScriptValue v = Eval(*n.kids[0]);
        switch (n.op) {
        case TOp::Not:
            return ScriptNot(v);
        case TOp::Negate:
            return ScriptNegate(v);
        default:
            // A unary plus sends a text through an addition to 0 and leaves other kinds as they
            // are.
            return v.IsString() ? ScriptAdd(TLumScriptValue(0), v) : v;
        }
    }
    case TNodeKind::Index:
        return EvalIndex(n);
    case TNodeKind::ArrayLiteral: {
        TLumScriptValue::TArray items;
        items.reserve(n.kids.size());
        for (const TNodePtr &kid : n.kids)
            items.push_back(Eval(*kid));
        return TLumScriptValue::Array(std::move(items));
    }
    case TNodeKind::UserCall:
        return CallUser(n);
    case TNodeKind::BuiltinCall:
        return CallBuiltin(n);
    default:
        Fail(n, u"Not a value"_s);
    }
}

TLumScriptValue TRun::EvalBinary(const TNode &n)
{
    const TLumScriptValue left = Eval(*n.kids[0]);
    // Boolean conditions stop early, as both dialects' users expect of "and" and "or".
    if (left.Kind() == TLumScriptValue::TKind::Boolean) {
        // With a false left side, as when i is past the end in (i <= n) and (a[i] > 0), the index
        // is not evaluated and cannot fail. This holds for Boolean left sides; with an integer on
        // the left both sides are evaluated and combined.
        if (n.op == TOp::And && !left.ToBoolean())
            return TLumScriptValue(false);
        if (n.op == TOp::Or && left.ToBoolean())
            return TLumScriptValue(true);
    }
    const TLumScriptValue right = Eval(*n.kids[1]);
    switch (n.op) {
    case TOp::Add: {
        TLumScriptValue sum = ScriptAdd(left, right);
        // Joining is how a loop can make a text grow quickly, so the result is measured before it
        // is handed on.
        Charge(sum, n);
        return sum;
    }
    case TOp::Concat: {
        TLumScriptValue text(left.ToString() + right.ToString());
        Charge(text, n);
        return text;
    }
    case TOp::Subtract:
        return ScriptSubtract(left, right);
    case TOp::Multiply:
        return ScriptMultiply(left, right);
    case TOp::Divide:
        return ScriptDivide(left, right);
    case TOp::IntDivide:
        return ScriptIntDivide(left, right);
    case TOp::Modulo:
        return ScriptModulo(left, right);
    case TOp::Power:
        return ScriptPower(left, right);
    case TOp::And:
        return ScriptAnd(left, right);
    case TOp::Or:
        return ScriptOr(left, right);
    case TOp::Xor:
        return ScriptXor(left, right);
    case TOp::ShiftLeft:
        return ScriptShiftLeft(left, right);
    case TOp::ShiftRight:
        return ScriptShiftRight(left, right);
    default:
        // What is left are the comparisons, which share one ordering.
        return TLumScriptValue(Matches(n.op, ScriptCompare(left, right)));
    }
}

// Reads an item from a value, so the base may be any expression, for example the result of a call.
// Base comes before index here, the reverse of Ref.
TLumScriptValue TRun::EvalIndex(const TNode &n)
{
    const TLumScriptValue base = Eval(*n.kids[0]);
    const qint64 index = Eval(*n.kids[1]).ToInteger();
    if (base.IsString()) {
        // Characters count from 1, as Pascal strings do.
        if (index < 1 || index > base.Text().size())
            Fail(n, u"Character index %1 is outside the text (length %2)"_s.arg(index).arg(base.Text().size()));
        return TLumScriptValue(QString(base.Text()[static_cast<qsizetype>(index - 1)]));
    }
    return base.Items()[Position(n, base, index)];
}

std::size_t TRun::Position(const TNode &n, const TLumScriptValue &array, qint64 index) const
{
    const qint64 low = array.LowBound();
    const qint64 size = static_cast<qint64>(array.Items().size());
    qint64 offset;
    if (__builtin_sub_overflow(index, low, &offset) || offset < 0 || offset >= size) {
        if (low == 0)
            Fail(n, u"Index %1 is outside the array (%2 items)"_s.arg(index).arg(size));
        Fail(n, u"Index %1 is outside the array's bounds %2..%3"_s.arg(index).arg(low).arg(low + size - 1));
    }
    return static_cast<std::size_t>(offset);
}

// Gives the living place of a variable or array item, so a write through it is seen by the script.
// Do not keep the reference across an Eval that could change the array around it.
TLumScriptValue &TRun::Ref(const TNode &n)
{
    switch (n.kind) {
    case TNodeKind::Local:
        return *m_frame[n.slot];
    case TNodeKind::Global:
        return m_globals[static_cast<std::size_t>(n.slot)];
    case TNodeKind::External:
        // Externals are reached through the caller's pointers, so a store changes the host's value
        // directly.
        return *m_externals[n.slot];
    case TNodeKind::Index: {
        // The index first: evaluating it may change the array a reference would point into.
        const qint64 index = Eval(*n.kids[1]).ToInteger();
        // The bases are followed after the index, so for a[i][j] the index j is evaluated before
        // i.
        TLumScriptValue &base = Ref(*n.kids[0]);
        const std::size_t position = Position(n, base, index);
        return base.MutableItems()[position];
    }
    default:
        Fail(n, u"Not a variable"_s);
    }
}

// Stores into a variable, an array item or one character of a text. The index is evaluated before
// the reference is taken, for the same reason as in Ref.
void TRun::Store(const TNode &target, TLumScriptValue value)
{
    if (target.kind == TNodeKind::Index) {
        const qint64 index = Eval(*target.kids[1]).ToInteger();
        TLumScriptValue &base = Ref(*target.kids[0]);
        if (base.IsString()) {
            // The character is replaced in a copy, which then becomes the new value: storing "X"
            // at 2 in "abc" gives "aXc". The length cannot change, so an empty or longer
            // replacement is refused.
            QString text = base.Text();
            if (index < 1 || index > text.size())
                Fail(target, u"Character index %1 is outside the text (length %2)"_s.arg(index).arg(text.size()));
            const QString with = value.ToString();
            if (with.size() != 1)
                Fail(target, u"One character is expected"_s);
            text[static_cast<qsizetype>(index - 1)] = with[0];
            base = TLumScriptValue(std::move(text));
            return;
        }
        const std::size_t position = Position(target, base, index);
        base.MutableItems()[position] = std::move(value);
        return;
    }
    Ref(target) = std::move(value);
}

// Builds a frame and runs the body in it. Slot 0 holds the result, arguments start at slot 1, and
// the remaining slots begin with default values.
TLumScriptValue TRun::CallUser(const TNode &n)
{
    const TRoutine &r = m_program.routines[static_cast<std::size_t>(n.slot)];
    Tick(n);
    const char marker = 0;
    // Two bounds apply: the number of nested calls, and the distance between this marker and the
    // one in Execute. The absolute value makes the test independent of the direction the stack
    // grows in.
    if (m_depth + 1 > m_limits.recursionLimit || std::abs(m_stackBase - &marker) > kMaxStackBytes)
        throw EScriptError(EScriptError::TKind::Recursion, n.line, n.column,
                           u"Calls are nested deeper than %1 levels"_s.arg(m_limits.recursionLimit));
    std::vector<TLumScriptValue> storage(static_cast<std::size_t>(r.frameSize));
    // The frame is a list of pointers, so that a var parameter can lead to the caller's variable
    // while other slots lead to `storage`. Neither vector is resized afterwards, which keeps the
    // pointers valid.
    std::vector<TLumScriptValue *> slots(static_cast<std::size_t>(r.frameSize));
    for (std::size_t i = 0; i < slots.size(); ++i)
        slots[i] = &storage[i];
    // Arguments are taken in the caller's frame.
    for (std::size_t i = 0; i < n.kids.size(); ++i) {
        if (r.parameters[i].byRef)
            slots[i + 1] = &Ref(*n.kids[i]);
        else
            storage[i + 1] = Eval(*n.kids[i]);
    }
    // Raised after the arguments are taken: a call inside an argument does not count as nested in
    // this one, and an error there leaves the depth as it was.
    ++m_depth;
    const TFrameSwitch frame(m_frame, slots.data(), m_depth);
    // The flow ends here, so Exit leaves this routine and not its caller.
    ExecBlock(*r.body);
    return storage[0];
}

// Arguments go in as copies; those marked in refArgs are stored back after the function has
// returned. If it throws, the script's variables keep their values.
TLumScriptValue TRun::CallBuiltin(const TNode &n)
{
    const ScriptBuiltins::TBuiltin &b = ScriptBuiltins::At(n.slot);
    TLumScriptValue args[ScriptBuiltins::kMaxArguments];
    const int count = static_cast<int>(n.kids.size());
    for (int i = 0; i < count; ++i)
        args[i] = Eval(*n.kids[static_cast<std::size_t>(i)]);
    TLumScriptValue result;
    try {
        result = b.function(args, count);
    } catch (const EScriptError &) {
        throw;
    } catch (const ELumError &e) {
        // Gives the position of this call, which is closer than that of the statement Exec would
        // use.
        Fail(n, e.Message());
    }
    for (int i = 0; i < count; ++i) {
        if (b.refArgs & (1u << i)) {
            // Measured before it is stored, so a text beyond the limit does not reach the
            // variable.
            Charge(args[i], n);
            Store(*n.kids[static_cast<std::size_t>(i)], std::move(args[i]));
        }
    }
    Charge(result, n);
    return result;
}

} // namespace Lum::ScriptRuntime
