#pragma once

// Compiling a script: each dialect has its own lexer and parser that build the shared tree, then
// one resolver turns every name into a slot, a routine or a built-in. A name that is none of
// these (ShellExecute, CreateOleObject, an unknown unit's routine) is a compile error: the
// runtime has no routine that reaches files, processes, the registry, the network or printers.

#include "uLumScriptError.h"
#include "uLumScriptSyntax_p.h"
#include "uLumScriptTree_p.h"

#include <QString>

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

// Fill `program` from the text of one dialect.
void ParsePascal(const QString &source, ScriptTree::TProgram &program);
void ParseBasic(const QString &source, ScriptTree::TProgram &program);
// Resolves every name of a parsed program and sizes its frames.
void Resolve(ScriptTree::TProgram &program, const TEnvironment &environment);

} // namespace Lum::ScriptCompiler
