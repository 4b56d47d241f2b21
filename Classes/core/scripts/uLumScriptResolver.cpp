// Turns every name of a parsed script into a slot, a routine or a built-in, once, so that runs
// never look names up. Names are case-insensitive. A variable needs no declaration when the
// script assigns to it; a name that is only read and is nothing known is an unknown identifier.

#include "uLumScriptBuiltins_p.h"
#include "uLumScriptCompiler_p.h"

#include <QHash>
#include <QSet>

using namespace Qt::StringLiterals;

namespace Lum::ScriptCompiler {

using namespace ScriptTree;

namespace {

// Tells what a name stands for, and with it what TFound::index counts: a frame slot, a global
// slot, an entry of the environment, a routine or a built-in. None is the answer for a name
// nothing knows.
enum class TWhat { None, Local, Global, External, Routine, Builtin, Constant };

// The answer of Lookup. `value` is filled for a built-in constant, which has no index; `writable`
// can be true for variables alone.
struct TFound
{
    TWhat what = TWhat::None;
    int index = -1;
    bool writable = false;
    TLumScriptValue value;
};

// Rewrites the tree in place: Name and Call nodes become Literal, Local, Global, External,
// UserCall or BuiltinCall nodes that carry a slot. While m_routine is null the main part is being
// handled and local names do not exist.
class TResolver
{
public:
    TResolver(TProgram &program, const TEnvironment &environment)
        : m_program(program)
        , m_environment(environment)
    {
    }

    // The order matters: all names that may be shared are collected before any body is resolved,
    // since Lookup decides between "known global" and "new local" by what has been collected so
    // far.
    void Run()
    {
        // Routines go first, because AddGlobal refuses a variable or constant that bears a
        // routine's name. Keys are in lower case, so "Sum" and "SUM" clash here.
        for (std::size_t i = 0; i < m_program.routines.size(); ++i) {
            const TRoutine &r = m_program.routines[i];
            const QString lower = r.name.toLower();
            if (m_routines.contains(lower))
                CompileError(r.line, r.column, u"\"%1\" is already defined"_s.arg(r.name));
            m_routines.insert(lower, static_cast<int>(i));
        }

        // One flag for each name of the environment, raised when a body reads or writes that
        // external.
        m_program.externalsUsed.assign(m_environment.names.size(), false);
        const bool pascal = m_program.language == TScriptLanguage::slPascal;
        // Slot 0 of the globals is the script's own result: Execute returns it at the end. Pascal
        // scripts reach it as "result", Basic scripts as "main".
        m_globals.insert(pascal ? u"result"_s : u"main"_s, 0);
        for (const auto &[name, at] : m_program.globals)
            AddGlobal(name, at.first, at.second);
        for (const TConstant &c : m_program.constants) {
            const int slot = AddGlobal(c.name, c.line, c.column);
            // Marking the slot makes Lookup report the constant as not writable. constantSlots
            // runs parallel to constants, entry for entry, and Execute relies on that to fill the
            // slots.
            m_readOnly.insert(slot);
            m_program.constantSlots.push_back(slot);
        }
        // Names the main part assigns become globals, so routines may use them too.
        QList<const TNode *> targets;
        CollectTargets(*m_program.main, targets);
        for (const TNode *t : targets) {
            // A name that already means something, such as an external or a routine, gets no
            // global here; whether it may be assigned is settled later by ResolveTarget.
            if (Lookup(t->name.toLower()).what == TWhat::None)
                AddGlobal(t->name, t->line, t->column);
        }

        // By now the main part's globals are known. Were routines resolved earlier, one that
        // assigns the main part's x would get a local x of its own and leave the shared one
        // untouched.
        for (TRoutine &r : m_program.routines)
            ResolveRoutine(r);
        // Constants and the main part must not see the locals of the routine resolved last.
        m_routine = nullptr;
        m_locals.clear();
        for (TConstant &c : m_program.constants)
            c.value = ResolveValue(std::move(c.value));
        ResolveStatement(*m_program.main);
        m_program.globalCount = static_cast<int>(m_globals.size());
    }

private:
    // Returns the slot of a global, making it on first sight. Declaring a variable again yields
    // the same slot, while the name of a routine or of an existing constant is an error. Slots are
    // handed out without gaps: with just the result present the size is 1, so the next name gets
    // slot 1.
    int AddGlobal(const QString &name, int line, int column)
    {
        const QString lower = name.toLower();
        if (m_routines.contains(lower))
            CompileError(line, column, u"\"%1\" is already defined"_s.arg(name));
        const auto it = m_globals.constFind(lower);
        if (it != m_globals.constEnd()) {
            if (m_readOnly.contains(it.value()))
                CompileError(line, column, u"\"%1\" is already defined"_s.arg(name));
            return it.value();
        }
        const int slot = static_cast<int>(m_globals.size());
        m_globals.insert(lower, slot);
        return slot;
    }

    // Lays out the frame: slot 0 for the result, then parameters, declared locals and names found
    // by assignment. Two parameters, one declared local and one undeclared target take slots 1, 2,
    // 3 and 4, and frameSize becomes 5. CallUser puts argument i into slot i + 1, so parameters
    // have to come first.
    void ResolveRoutine(TRoutine &r)
    {
        m_routine = &r;
        m_locals.clear();
        // Slot 0 stays reserved in procedures and in Basic too, where no local name leads to it.
        int slot = 1;
        if (r.isFunction && m_program.language == TScriptLanguage::slPascal)
            m_locals.insert(u"result"_s, 0);
        for (const TParameter &p : r.parameters) {
            const QString lower = p.name.toLower();
            if (m_locals.contains(lower))
                CompileError(r.line, r.column, u"The parameter \"%1\" is named twice"_s.arg(p.name));
            m_locals.insert(lower, slot++);
        }
        for (const auto &[name, at] : r.locals) {
            const QString lower = name.toLower();
            if (m_locals.contains(lower))
                CompileError(at.first, at.second, u"\"%1\" is already defined"_s.arg(name));
            m_locals.insert(lower, slot++);
        }
        QList<const TNode *> targets;
        CollectTargets(*r.body, targets);
        for (const TNode *t : targets) {
            const QString lower = t->name.toLower();
            // The function's own name needs no slot of its own, as OwnResult sends it to slot 0.
            if (IsOwnResult(lower))
                continue;
            // An assigned name becomes local when nothing else knows it; a global of that name is
            // written instead. A second assignment finds the local made by the first, so the name
            // takes one slot however often it is a target.
            if (Lookup(lower).what == TWhat::None)
                m_locals.insert(lower, slot++);
        }
        r.frameSize = slot;
        ResolveStatement(*r.body);
    }

    // False in the main part and in procedures, where a routine's name has no result behind it.
    bool IsOwnResult(const QString &lower) const
    {
        return m_routine && m_routine->isFunction && lower == m_routine->name.toLower();
    }

    // Assignment targets, loop variables and ReDim'ed names of a body, in order.
    static void CollectTargets(const TNode &n, QList<const TNode *> &targets)
    {
        switch (n.kind) {
        case TNodeKind::Assign:
        case TNodeKind::For:
        case TNodeKind::ForEach:
        case TNodeKind::DimArray:
            // An indexed target does not count: storing an item needs a variable that exists
            // already, so it cannot bring one into being.
            if (n.kids[0]->kind == TNodeKind::Name)
                targets.append(n.kids[0].get());
            break;
        default:
            break;
        }
        // Children are walked without sorting statements from conditions and bounds; a value node
        // matches neither switch and ends the descent.
        switch (n.kind) {
        case TNodeKind::Block:
        case TNodeKind::If:
        case TNodeKind::For:
        case TNodeKind::ForEach:
        case TNodeKind::While:
        case TNodeKind::DoLoop:
        case TNodeKind::Case:
            for (const TNodePtr &kid : n.kids)
                CollectTargets(*kid, targets);
            break;
        default:
            break;
        }
    }

    // Expects the name in lower case. The first hit wins, from local over global, external and
    // built-in constant to routine and built-in, so a script's variable hides a built-in of the
    // same name.
    TFound Lookup(const QString &lower) const
    {
        TFound f;
        if (m_routine) {
            const auto it = m_locals.constFind(lower);
            if (it != m_locals.constEnd())
                return {TWhat::Local, it.value(), true, {}};
        }
        const auto g = m_globals.constFind(lower);
        if (g != m_globals.constEnd())
            return {TWhat::Global, g.value(), !m_readOnly.contains(g.value()), {}};
        const int e = m_environment.IndexOf(lower);
        if (e >= 0)
            return {TWhat::External, e, m_environment.writable[static_cast<std::size_t>(e)], {}};
        // FindConstant writes the value into f; when it finds nothing, f may still be returned
        // below as None.
        if (ScriptBuiltins::FindConstant(lower, f.value)) {
            f.what = TWhat::Constant;
            return f;
        }
        const auto r = m_routines.constFind(lower);
        if (r != m_routines.constEnd())
            return {TWhat::Routine, r.value(), false, {}};
        const int b = ScriptBuiltins::Find(lower);
        if (b >= 0)
            return {TWhat::Builtin, b, false, {}};
        return f;
    }

    [[noreturn]] static void Unknown(const TNode &n)
    {
        CompileError(n.line, n.column, u"Unknown identifier \"%1\""_s.arg(n.name));
    }

    // Call it for kinds that IsVariable accepts; any other kind would come out as External.
    static TNodeKind VariableKind(TWhat what)
    {
        return what == TWhat::Local ? TNodeKind::Local : what == TWhat::Global ? TNodeKind::Global : TNodeKind::External;
    }

    static bool IsVariable(TWhat what)
    {
        return what == TWhat::Local || what == TWhat::Global || what == TWhat::External;
    }

    static bool IsVariableNode(const TNode &n)
    {
        return n.kind == TNodeKind::Local || n.kind == TNodeKind::Global || n.kind == TNodeKind::External;
    }

    // ---- Values

    TNodePtr ResolveValue(TNodePtr n) { return ResolveExpression(std::move(n), true); }

    // Takes the node over and returns the one to put in its place, which may be a different node.
    // `valueNeeded` is false just for a call standing as a statement, where a procedure is
    // allowed.
    TNodePtr ResolveExpression(TNodePtr n, bool valueNeeded)
    {
        switch (n->kind) {
        case TNodeKind::Literal:
            return n;
        case TNodeKind::Name:
        case TNodeKind::Call:
            return ResolveCallOrName(std::move(n), valueNeeded);
        default:
            // The result has to be stored back, since an indexed variable in Basic returns a new
            // Index node on top of the old one.
            for (TNodePtr &kid : n->kids)
                kid = ResolveValue(std::move(kid));
            return n;
        }
    }

    TNodePtr ResolveCallOrName(TNodePtr n, bool valueNeeded)
    {
        const QString lower = n->name.toLower();
        const bool call = n->kind == TNodeKind::Call;
        // In Basic a function's own name, read without brackets, is its value so far
        // ("F = F & x"); elsewhere the name calls the function again.
        if (!call && m_program.language == TScriptLanguage::slBasic && IsOwnResult(lower))
            return OwnResult(std::move(n));
        const TFound f = Lookup(lower);
        switch (f.what) {
        case TWhat::None:
            Unknown(*n);
        case TWhat::Constant:
            if (call)
                CompileError(n->line, n->column, u"\"%1\" is not a routine"_s.arg(n->name));
            // The value is copied into the tree, so at run time the constant is an ordinary
            // literal.
            n->kind = TNodeKind::Literal;
            n->value = f.value;
            return n;
        case TWhat::Local:
        case TWhat::Global:
        case TWhat::External: {
            // The arguments are taken out before the node turns into a variable, which is a leaf:
            // hence no children and a height of 1.
            std::vector<TNodePtr> indexes = std::move(n->kids);
            n->kids.clear();
            n->kind = VariableKind(f.what);
            n->slot = f.index;
            n->height = 1;
            if (f.what == TWhat::External)
                m_program.externalsUsed[static_cast<std::size_t>(f.index)] = true;
            if (!call)
                return n;
            // Basic indexes arrays with round brackets.
            if (m_program.language != TScriptLanguage::slBasic)
                CompileError(n->line, n->column, u"\"%1\" is not a routine"_s.arg(n->name));
            if (indexes.empty())
                CompileError(n->line, n->column, u"An index is expected after \"%1\""_s.arg(n->name));
            TNodePtr base = std::move(n);
            // Several indexes nest from the left: a(1, 2) becomes the item 2 of the item 1 of a.
            // With leaves of height 1 the inner Index gets height 2 and the outer one 3. Heights
            // and position are read before base and index are moved away.
            for (TNodePtr &index : indexes) {
                TNodePtr ix = std::make_unique<TNode>(TNodeKind::Index, base->line, base->column);
                ix->height = std::max(base->height, index->height) + 1;
                ix->kids.push_back(std::move(base));
                ix->kids.push_back(ResolveValue(std::move(index)));
                base = std::move(ix);
            }
            return base;
        }
        case TWhat::Routine: {
            const TRoutine &r = m_program.routines[static_cast<std::size_t>(f.index)];
            if (valueNeeded && !r.isFunction)
                CompileError(n->line, n->column, u"\"%1\" gives no value"_s.arg(n->name));
            // The count must match exactly, and a bare name counts as a call with no arguments.
            // CallUser depends on this, as it pairs arguments with parameters by position.
            if (n->kids.size() != r.parameters.size())
                CompileError(n->line, n->column,
                             u"\"%1\" takes %2 arguments, not %3"_s.arg(r.name,
                                                                        QString::number(r.parameters.size()),
                                                                        QString::number(n->kids.size())));
            n->kind = TNodeKind::UserCall;
            n->slot = f.index;
            for (std::size_t i = 0; i < n->kids.size(); ++i) {
                // A var parameter takes a plain writable variable, so CallUser gets the address of
                // a whole slot and not of an item inside an array that might be rebuilt during the
                // call.
                if (r.parameters[i].byRef)
                    n->kids[i] = ResolveTarget(std::move(n->kids[i]), true);
                else
                    n->kids[i] = ResolveValue(std::move(n->kids[i]));
            }
            return n;
        }
        case TWhat::Builtin: {
            const ScriptBuiltins::TBuiltin &b = ScriptBuiltins::At(f.index);
            const int count = static_cast<int>(n->kids.size());
            // CallBuiltin copies the arguments into a fixed array without counting them again, so
            // the count is settled here.
            if (count < b.minArgs || count > b.maxArgs) {
                const QString wanted = b.minArgs == b.maxArgs ? QString::number(b.minArgs)
                                                              : u"%1 to %2"_s.arg(b.minArgs).arg(b.maxArgs);
                CompileError(
                    n->line, n->column,
                    u"\"%1\" takes %2 arguments, not %3"_s.arg(n->name, wanted, QString::number(count)));
            }
            n->kind = TNodeKind::BuiltinCall;
            n->slot = f.index;
            for (int i = 0; i < count; ++i) {
                // Bit i of refArgs stands for argument i: a mask of 5 makes the first and the
                // third argument variables that are written back.
                if (b.refArgs & (1u << i))
                    n->kids[static_cast<std::size_t>(i)] = ResolveTarget(std::move(n->kids[static_cast<std::size_t>(i)]), true);
                else
                    n->kids[static_cast<std::size_t>(i)] = ResolveValue(std::move(n->kids[static_cast<std::size_t>(i)]));
            }
            return n;
        }
        }
        Unknown(*n);
    }

    // Valid after IsOwnResult has said yes, for a bare name: slot 0 of the current frame is that
    // function's result.
    TNodePtr OwnResult(TNodePtr n) const
    {
        n->kind = TNodeKind::Local;
        n->slot = 0;
        return n;
    }

    // A place a value is stored into: a variable, or an item of one. `whole` asks for a plain
    // variable (a var parameter).
    TNodePtr ResolveTarget(TNodePtr n, bool whole)
    {
        if (n->kind == TNodeKind::Name || (n->kind == TNodeKind::Call && !whole)) {
            const QString lower = n->name.toLower();
            // Assigning to a function's own name sets its result, in both dialects.
            if (IsOwnResult(lower) && n->kind == TNodeKind::Name)
                return OwnResult(std::move(n));
            const TFound f = Lookup(lower);
            // Being passed as a var argument does not declare a name. One that is neither declared
            // nor assigned ends here as unknown.
            if (f.what == TWhat::None)
                Unknown(*n);
            // This refuses constants, externals the environment marks as read-only, and names of
            // routines and built-ins.
            if (!IsVariable(f.what) || !f.writable)
                CompileError(n->line, n->column, u"Cannot assign to \"%1\""_s.arg(n->name));
            return ResolveCallOrName(std::move(n), true);
        }
        // Going down through the bases checks the variable at the root: for a[1][2] the test of
        // writability falls on a.
        if (n->kind == TNodeKind::Index && !whole) {
            n->kids[0] = ResolveTarget(std::move(n->kids[0]), false);
            n->kids[1] = ResolveValue(std::move(n->kids[1]));
            return n;
        }
        CompileError(n->line, n->column,
                     whole ? u"A variable is expected here"_s : u"Cannot assign to this expression"_s);
    }

    // ---- Statements

    void ResolveStatement(TNode &n)
    {
        switch (n.kind) {
        case TNodeKind::Assign:
            n.kids[0] = ResolveTarget(std::move(n.kids[0]), false);
            n.kids[1] = ResolveValue(std::move(n.kids[1]));
            return;
        case TNodeKind::CallStatement: {
            TNodePtr &call = n.kids[0];
            if (call->kind == TNodeKind::Name || call->kind == TNodeKind::Call) {
                const TFound f = Lookup(call->name.toLower());
                // ResolveExpression would accept a variable here, so a statement made of just a
                // variable's name is refused beforehand.
                if (f.what != TWhat::Routine && f.what != TWhat::Builtin) {
                    if (f.what == TWhat::None)
                        Unknown(*call);
                    CompileError(call->line, call->column, u"\"%1\" is not a routine"_s.arg(call->name));
                }
            }
            call = ResolveExpression(std::move(call), false);
            return;
        }
        case TNodeKind::For:
        case TNodeKind::ForEach:
        case TNodeKind::DimArray:
            // The loop variable or array name must be a plain variable; an item such as a[1] is
            // refused.
            n.kids[0] = ResolveTarget(std::move(n.kids[0]), true);
            for (std::size_t i = 1; i < n.kids.size(); ++i)
                ResolveChild(n, i);
            return;
        case TNodeKind::Case:
            n.kids[0] = ResolveValue(std::move(n.kids[0]));
            for (std::size_t i = 1; i < n.kids.size(); ++i) {
                // Children are the selector, then pairs of labels (odd) and body (even), then
                // perhaps an else part. Two arms with else make 6 children; the else sits at 5, an
                // odd place, and without this test would be taken for labels.
                const bool labels = (n.flags & kHasElse) == 0 || i + 1 < n.kids.size();
                if (labels && (i % 2) == 1) {
                    for (TNodePtr &label : n.kids[i]->kids) {
                        for (TNodePtr &value : label->kids)
                            value = ResolveValue(std::move(value));
                    }
                } else {
                    ResolveStatement(*n.kids[i]);
                }
            }
            return;
        case TNodeKind::If:
        case TNodeKind::While:
        case TNodeKind::DoLoop:
        case TNodeKind::Block:
            for (std::size_t i = 0; i < n.kids.size(); ++i)
                ResolveChild(n, i);
            return;
        default:
            return;
        }
    }

    // A child of a compound statement: a statement, or a value (condition, bound).
    void ResolveChild(TNode &parent, std::size_t i)
    {
        // A statement is changed inside its node and stays where it is; a value may be replaced,
        // so its pointer is stored anew.
        TNode &kid = *parent.kids[i];
        if (IsStatement(kid.kind))
            ResolveStatement(kid);
        else
            parent.kids[i] = ResolveValue(std::move(parent.kids[i]));
    }

    static bool IsStatement(TNodeKind k)
    {
        // Rests on the order of TNodeKind: statement kinds must lie together from Assign to
        // DimArray. A statement kind placed outside that range would be resolved as a value.
        return k >= TNodeKind::Assign && k <= TNodeKind::DimArray;
    }

    TProgram &m_program;
    const TEnvironment &m_environment;
    // Lower-case name to index in m_program.routines.
    QHash<QString, int> m_routines;
    QHash<QString, int> m_globals;
    // Global slots that hold script constants.
    QSet<int> m_readOnly;
    // The routine being resolved, or null for the main part and the constants.
    TRoutine *m_routine = nullptr;
    QHash<QString, int> m_locals;
};

} // namespace

void Resolve(TProgram &program, const TEnvironment &environment)
{
    TResolver(program, environment).Run();
}

} // namespace Lum::ScriptCompiler
