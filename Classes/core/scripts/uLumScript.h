#pragma once

// The script runner: a short Basic or Pascal script computes a text from a message (a file name,
// a parsed field, a test run in the script editor). Scripts run in an interpreter of our own:
// they see the message's named constants, their variables and a library of text, number, date,
// conversion and file-name routines, and nothing that reaches a file, a process, the registry,
// the network or a printer. A script names its result by assigning it: "MAIN = expression" in
// Basic, "Result := expression" in Pascal; only a text result counts, anything else gives "".
//
// A script text is compiled once (kept in a cache shared by all threads) and run many times.
// Every run has its own variables, constants and variable slots, so runners on several threads
// never see each other's values. A run stops with an error when it exceeds its step budget or
// its recursion limit; compile and run errors carry the line and column.

#include "uLumScriptError.h"
#include "uLumScriptValue.h"
#include "uLumTypes.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <array>
#include <memory>
#include <optional>
#include <vector>

namespace Lum {

class TLumMailMessage;
class TLumVariablesList;

namespace ScriptTree {
struct TProgram;
}

class TLumScript
{
public:
    // The variable slots DefineVariables binds: the first this many variables of a list.
    static constexpr int kVariableSlots = 31;
    // Lines a traced run records at most.
    static constexpr int kDefaultTraceLimit = 10000;

    // The script's lines.
    QStringList Source;
    TScriptLanguage Language = TScriptLanguage::slUndefined;
    // Statements, loop turns and calls a run may take (texts made count one step per 256
    // characters), and how deeply calls may nest.
    qint64 StepBudget = 5'000'000;
    int RecursionLimit = 200;

    TLumScript();
    ~TLumScript();
    TLumScript(const TLumScript &) = delete;
    TLumScript &operator=(const TLumScript &) = delete;

    // Empties the source, forgets the constants and variable bindings; language slUndefined.
    void Clear();
    // Adds (or replaces) a named constant for the next runs; names are case-insensitive.
    void InitializeConstantValue(const QString &Name, const TLumScriptValue &Value);
    // ".bas" is Basic, ".pas" Pascal (case ignored): the file's lines become the source. Any
    // other extension leaves the source as it was and the language slUndefined. Raises EFileError
    // when a .bas or .pas file cannot be read.
    void Load(const QString &FileName);
    // Sets the language; unless it is slUndefined the source becomes the lines of Text.
    void LoadFromString(const QString &Text, TScriptLanguage Language);

    // Compiles (or takes from the cache) and runs the source; gives the result when it is a
    // text, else "". A script that does not compile or fails gives "" with the error kept in
    // LastError; an empty source or slUndefined runs nothing.
    QString RunString();
    // RunString that also records the line of every statement run, in order, up to `limit`
    // lines: what the script editor shows in place of a step-by-step debugger.
    QString RunTraced(QList<int> &lines, int limit = kDefaultTraceLimit);
    // Compiles only; raises EScriptError.
    void Compile();
    // Per constant, in the order they were given, whether the source reads it; all false when
    // the source does not compile. Lets a caller skip working out values the script never reads.
    std::vector<bool> UsedConstants() const;
    // The error of the last run; empty after a run without one.
    const std::optional<EScriptError> &LastError() const { return m_lastError; }

    // Forgets the constants and earlier bindings, then declares a script variable "_" + name
    // for each of the first kVariableSlots variables of List, bound to this runner's slot of
    // the same index. The slots keep the values they held.
    void DefineVariables(const TLumVariablesList &List);
    // Stores each bound slot's value into the variable of the same index with VarOp(voSetValue):
    // a value whose type does not fit the variable is ignored.
    void ReadVariables(TLumVariablesList &List) const;
    const TLumScriptValue &VariableSlot(int Index) const { return m_slots.at(static_cast<std::size_t>(Index)); }

private:
    QString Run(QList<int> *trace, int traceLimit);
    std::shared_ptr<const ScriptTree::TProgram> Program() const;

    struct TConstant
    {
        QString name;
        TLumScriptValue value;
    };
    std::vector<TConstant> m_constants;
    // Variable names bound to the slots, in slot order.
    std::vector<QString> m_variableNames;
    std::array<TLumScriptValue, kVariableSlots> m_slots;
    std::optional<EScriptError> m_lastError;
};

// Runs one script against one message with the message's named constants (TargetRootFolder,
// TargetFileExtension, SourceFolderName, SourceFolderPath, SourceFilename, SourceLabels,
// Counter, UniqueId, SubmitDate, DeliveryDate, MsgFrom, ToList, CCList, Subject, Headers,
// TextPart, HtmlPart, MessageId, AttachmentsCount, AttachmentsList, Priority, XMailer,
// Organization, ReturnPath, EnvelopeTo, ReplyTo, ComputerName, UserName, Variable1..3) and
// gives its text result. Dates are local; line lists are joined by CR LF. Without a message
// nothing runs and the result is "". A script that fails gives "", and its error in `Error`
// when that is given (cleared otherwise).
QString RunScript(const TLumMailMessage *Message, const QString &Script, TScriptLanguage Language,
                  const QString &SourceFolderName, const QString &SourceFolderPath, const QString &TargetRootFolder,
                  const QString &TargetFileExtension, const QString &Variable1, const QString &Variable2,
                  const QString &Variable3, std::optional<EScriptError> *Error = nullptr);

// The constants of RunScript for a message, in the order it adds them.
std::vector<std::pair<QString, TLumScriptValue>> ScriptMessageConstants(
    const TLumMailMessage &Message, const QString &SourceFolderName, const QString &SourceFolderPath,
    const QString &TargetRootFolder, const QString &TargetFileExtension, const QString &Variable1,
    const QString &Variable2, const QString &Variable3);

} // namespace Lum
