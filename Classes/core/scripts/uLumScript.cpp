/*
 * Holds a script with the names it may use, compiles and runs it, and supplies the message values
 * that scripts read. Constants and variables form one ordered list of externals, and compiler,
 * runtime and the usage report all refer to them by position, so that order must be the same in
 * every step. Run turns script errors into an empty result plus a stored error. RunScript goes
 * through the whole path for one message: it declares the names, loads the source, asks which
 * names the script reads, works out only those values and runs.
 */
#include "uLumScript.h"

#include "LumHostInfo.h"
#include "uLumMailMessage.h"
#include "uLumScriptCompiler_p.h"
#include "uLumScriptRuntime_p.h"
#include "uLumSubsFiles.h"
#include "uLumVariables.h"

#include <QFile>
#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace Lum {

namespace {

// The source is joined back with breaks to be compiled: a final break keeps its empty line, so
// the compiler sees the text as written.
QStringList SplitLines(const QString &text)
{
    return SplitIntoLines(text, TFinalBreak::OpensEmptyLine);
}

// Also true for an empty list. Run treats such a script as nothing to do: no compilation, no
// error, an empty result.
bool IsBlank(const QStringList &lines)
{
    for (const QString &line : lines) {
        if (!line.trimmed().isEmpty())
            return false;
    }
    return true;
}

// Looked up once: the account database is slow to read for every message, and getpwuid is not
// safe on several threads at once.
const QString &ComputerNameOnce()
{
    // A local static is initialised exactly once, even when several threads arrive here together.
    static const QString name = LumPlatform::ComputerName();
    return name;
}

const QString &UserNameOnce()
{
    static const QString name = LumPlatform::UserName();
    return name;
}

} // namespace

TLumScript::TLumScript() = default;
TLumScript::~TLumScript() = default;

// The values in m_slots are left alone; with no variable names defined, Run hands none of them to
// a script.
void TLumScript::Clear()
{
    Source.clear();
    Language = TScriptLanguage::slUndefined;
    m_constants.clear();
    m_variableNames.clear();
    m_lastError.reset();
}

void TLumScript::InitializeConstantValue(const QString &Name, const TLumScriptValue &Value)
{
    for (TConstant &c : m_constants) {
        // The length first: RunScript adds 31 names for every message.
        if (c.name.size() == Name.size() && c.name.compare(Name, Qt::CaseInsensitive) == 0) {
            // The value is replaced in place, so the constant keeps its position. RunScript relies
            // on this when it fills in values after asking for the used positions. Names match
            // without regard to case.
            c.value = Value;
            return;
        }
    }
    m_constants.push_back({Name, Value});
}

// The extension alone decides the language. With an extension other than bas or pas, the file is
// not opened and Source keeps its earlier lines, but the undefined language keeps Run from using
// them.
void TLumScript::Load(const QString &FileName)
{
    const QString extension = QFileInfo(FileName).suffix().toLower();
    TScriptLanguage language = TScriptLanguage::slUndefined;
    if (extension == u"bas"_s)
        language = TScriptLanguage::slBasic;
    else if (extension == u"pas"_s)
        language = TScriptLanguage::slPascal;
    Language = language;
    if (language == TScriptLanguage::slUndefined)
        return;
    QFile file(FileName);
    if (!file.open(QIODevice::ReadOnly))
        throw EFileError(u"Cannot open the script %1: %2"_s.arg(FileName, file.errorString()));
    Source = SplitLines(QString::fromUtf8(file.readAll()));
}

void TLumScript::LoadFromString(const QString &Text, TScriptLanguage language)
{
    // With an undefined language the text is ignored and the earlier Source stays, out of use
    // until a language is set.
    Language = language;
    if (language != TScriptLanguage::slUndefined)
        Source = SplitLines(Text);
}

// Compiles the current source against the declared names. The two vectors of the environment run
// in parallel: constants come first and are read-only, variables follow and can be assigned. Only
// names enter the environment, not values, so changing a constant's value leaves the compiler's
// input as it was.
std::shared_ptr<const ScriptTree::TProgram> TLumScript::Program() const
{
    ScriptCompiler::TEnvironment environment;
    environment.names.reserve(m_constants.size() + m_variableNames.size());
    for (const TConstant &c : m_constants) {
        environment.names.push_back(c.name);
        environment.writable.push_back(false);
    }
    for (const QString &name : m_variableNames) {
        environment.names.push_back(name);
        environment.writable.push_back(true);
    }
    return ScriptCompiler::CompileCached(Source.join(u'\n'), Language, environment);
}

void TLumScript::Compile()
{
    // Only the compilation matters here, so the program is dropped. An EScriptError goes on to the
    // caller, whereas Run catches it and keeps it for later.
    Program();
}

// One flag for each constant, in the order of m_constants. The constants lead the environment, so
// their positions match the first entries of externalsUsed, and the variables after them are not
// reported.
std::vector<bool> TLumScript::UsedConstants() const
{
    std::vector<bool> used(m_constants.size(), false);
    if (Language == TScriptLanguage::slUndefined || IsBlank(Source))
        return used;
    try {
        const std::shared_ptr<const ScriptTree::TProgram> program = Program();
        // If compiling throws, the flags all stay false and the error is swallowed here; a
        // following Run compiles again and records it.
        for (std::size_t i = 0; i < used.size(); ++i)
            used[i] = program->externalsUsed[i];
    } catch (const EScriptError &) {
    }
    return used;
}

// The result is empty in several cases: no language, a blank source, a script error, or a result
// that is not a string. Only the error case sets m_lastError, so a caller has to look there to
// tell them apart.
QString TLumScript::Run(QList<int> *trace, int traceLimit)
{
    m_lastError.reset();
    if (Language == TScriptLanguage::slUndefined || IsBlank(Source))
        return QString();
    try {
        const std::shared_ptr<const ScriptTree::TProgram> program = Program();
        // In the environment's order: constants, then the variable slots.
        std::vector<TLumScriptValue *> externals;
        // These are pointers into m_constants and m_slots, so neither container may be changed
        // while the run is using them. What a script assigns to a variable lands in its slot,
        // where ReadVariables finds it.
        externals.reserve(m_constants.size() + m_variableNames.size());
        for (TConstant &c : m_constants)
            externals.push_back(&c.value);
        // DefineVariables never stores more than kVariableSlots names, which bounds this index.
        for (std::size_t i = 0; i < m_variableNames.size(); ++i)
            externals.push_back(&m_slots[i]);
        ScriptRuntime::TLimits limits;
        limits.stepBudget = StepBudget;
        limits.recursionLimit = RecursionLimit;
        ScriptRuntime::TRun run(*program, externals.data(), limits, trace, traceLimit);
        const TLumScriptValue result = run.Execute();
        return result.IsString() ? result.Text() : QString();
    } catch (const EScriptError &e) {
        m_lastError = e;
        return QString();
    }
}

QString TLumScript::RunString()
{
    return Run(nullptr, 0);
}

QString TLumScript::RunTraced(QList<int> &lines, int limit)
{
    // Emptied first, so that a script that is not run leaves no lines of an earlier trace behind.
    lines.clear();
    return Run(&lines, limit);
}

// Starts a new set of names and drops the constants as well, so constants have to be added after
// this call. A variable named Total is seen by the script as _Total. Only names are taken over:
// the values in the list are not copied to the slots here, and items beyond kVariableSlots are
// left out.
void TLumScript::DefineVariables(const TLumVariablesList &List)
{
    m_constants.clear();
    m_variableNames.clear();
    const int count = std::min(List.Count(), kVariableSlots);
    for (int i = 0; i < count; ++i)
        m_variableNames.push_back(u'_' + List.GetVarItem(i).Name);
}

// Slots and list items are paired by position, not by name, so the list must still be in the order
// it had in DefineVariables. The smallest of the three counts guards against a list that has grown
// or shrunk since then.
void TLumScript::ReadVariables(TLumVariablesList &List) const
{
    const int count = std::min({List.Count(), kVariableSlots, static_cast<int>(m_variableNames.size())});
    for (int i = 0; i < count; ++i)
        List.VarOp(i, TVariableOperation::voSetValue, m_slots[static_cast<std::size_t>(i)].ToVariant());
}

namespace {

// Holds references only, so it must not outlive the call whose arguments it bundles. It gives the
// functions in the table below one common parameter; as they capture nothing, they can be kept as
// plain function pointers.
struct TMessageArguments
{
    const TLumMailMessage &message;
    const QString &sourceFolderName;
    const QString &sourceFolderPath;
    const QString &targetRootFolder;
    const QString &targetFileExtension;
    const QString &variable1;
    const QString &variable2;
    const QString &variable3;
};

using TConstantValue = TLumScriptValue (*)(const TMessageArguments &);

// Breaks go between the lines only: two lines "a" and "b" give "a", CR LF, "b", with none at the
// end.
QString JoinLines(const QStringList &lines)
{
    return lines.join(u"\r\n"_s);
}

// The constants of RunScript in the order it adds them, each with how its value is found.
const std::pair<const char16_t *, TConstantValue> kMessageConstants[] = {
    {u"TargetRootFolder", [](const TMessageArguments &a) { return TLumScriptValue(a.targetRootFolder); }},
    {u"TargetFileExtension", [](const TMessageArguments &a) { return TLumScriptValue(a.targetFileExtension); }},
    {u"SourceFolderName", [](const TMessageArguments &a) { return TLumScriptValue(a.sourceFolderName); }},
    {u"SourceFolderPath", [](const TMessageArguments &a) { return TLumScriptValue(a.sourceFolderPath); }},
    {u"SourceFilename", [](const TMessageArguments &a) { return TLumScriptValue(a.message.SourceFilename); }},
    {u"SourceLabels", [](const TMessageArguments &a) { return TLumScriptValue(a.message.Labels); }},
    {u"Counter", [](const TMessageArguments &a) { return TLumScriptValue(a.message.Counter); }},
    {u"UniqueId", [](const TMessageArguments &a) { return TLumScriptValue(a.message.Headers.UniqueId()); }},
    {u"SubmitDate",
     [](const TMessageArguments &a) { return TLumScriptValue::Date(a.message.Headers.SubmitDate.LocalDate()); }},
    {u"DeliveryDate",
     [](const TMessageArguments &a) { return TLumScriptValue::Date(a.message.Headers.DeliveryDate.LocalDate()); }},
    {u"MsgFrom", [](const TMessageArguments &a) { return TLumScriptValue(a.message.Headers.From.EmailAddress()); }},
    {u"ToList",
     [](const TMessageArguments &a) { return TLumScriptValue(a.message.Headers.ToList.EmailAddressComma()); }},
    {u"CCList",
     [](const TMessageArguments &a) { return TLumScriptValue(a.message.Headers.CCList.EmailAddressComma()); }},
    {u"Subject", [](const TMessageArguments &a) { return TLumScriptValue(a.message.Headers.Subject); }},
    {u"Headers", [](const TMessageArguments &a) { return TLumScriptValue(JoinLines(a.message.Headers.Lines)); }},
    {u"TextPart", [](const TMessageArguments &a) { return TLumScriptValue(JoinLines(a.message.TextPart)); }},
    {u"HtmlPart", [](const TMessageArguments &a) { return TLumScriptValue(JoinLines(a.message.HtmlPart)); }},
    {u"MessageId", [](const TMessageArguments &a) { return TLumScriptValue(a.message.Headers.MessageID); }},
    {u"AttachmentsCount",
     [](const TMessageArguments &a) { return TLumScriptValue(a.message.Attachments.AttachCount()); }},
    {u"AttachmentsList",
     [](const TMessageArguments &a) { return TLumScriptValue(a.message.Attachments.FileNamesDotComma()); }},
    {u"Priority",
     [](const TMessageArguments &a) {
         // The script gets the outcome of this comparison, not the level, so every priority other
         // than mpriHigh reads as false.
         return TLumScriptValue(a.message.Headers.Priority == TMessagePriority::mpriHigh);
     }},
    {u"XMailer", [](const TMessageArguments &a) { return TLumScriptValue(a.message.Headers.XMailer); }},
    {u"Organization", [](const TMessageArguments &a) { return TLumScriptValue(a.message.Headers.Organization); }},
    {u"ReturnPath",
     [](const TMessageArguments &a) { return TLumScriptValue(a.message.Headers.ReturnPath.EmailAddress()); }},
    {u"EnvelopeTo",
     [](const TMessageArguments &a) { return TLumScriptValue(a.message.Headers.EnvelopeTo.EmailAddress()); }},
    {u"ReplyTo", [](const TMessageArguments &a) { return TLumScriptValue(a.message.Headers.ReplyTo.EmailAddress()); }},
    {u"ComputerName", [](const TMessageArguments &) { return TLumScriptValue(ComputerNameOnce()); }},
    {u"UserName", [](const TMessageArguments &) { return TLumScriptValue(UserNameOnce()); }},
    {u"Variable1", [](const TMessageArguments &a) { return TLumScriptValue(a.variable1); }},
    {u"Variable2", [](const TMessageArguments &a) { return TLumScriptValue(a.variable2); }},
    {u"Variable3", [](const TMessageArguments &a) { return TLumScriptValue(a.variable3); }},
};

} // namespace

// Works out every constant, whether or not a script needs it, from the same table as RunScript, so
// names and order agree with what a script sees.
std::vector<std::pair<QString, TLumScriptValue>> ScriptMessageConstants(
    const TLumMailMessage &Message, const QString &SourceFolderName, const QString &SourceFolderPath,
    const QString &TargetRootFolder, const QString &TargetFileExtension, const QString &Variable1,
    const QString &Variable2, const QString &Variable3)
{
    const TMessageArguments args{Message,          SourceFolderName, SourceFolderPath, TargetRootFolder,
                                 TargetFileExtension, Variable1,     Variable2,        Variable3};
    std::vector<std::pair<QString, TLumScriptValue>> constants;
    for (const auto &[name, value] : kMessageConstants)
        constants.emplace_back(QString::fromUtf16(name), value(args));
    return constants;
}

QString RunScript(const TLumMailMessage *Message, const QString &Script, TScriptLanguage Language,
                  const QString &SourceFolderName, const QString &SourceFolderPath, const QString &TargetRootFolder,
                  const QString &TargetFileExtension, const QString &Variable1, const QString &Variable2,
                  const QString &Variable3, std::optional<EScriptError> *Error)
{
    // Error is optional. It is reset before the check for a missing message, so that call returns
    // an empty string and no stale error.
    if (Error)
        Error->reset();
    if (!Message)
        return QString();
    TLumScript script;
    // Converted once and shared by later calls. Position i here is position i of
    // kMessageConstants, which the loop that fills in the values depends on.
    static const QStringList names = [] {
        QStringList list;
        for (const auto &entry : kMessageConstants)
            list.append(QString::fromUtf16(entry.first));
        return list;
    }();
    // The names are declared with empty values first, because the compiler has to know them before
    // it can report which ones the script reads.
    for (const QString &name : names)
        script.InitializeConstantValue(name, TLumScriptValue());
    script.LoadFromString(Script, Language);
    // Only what the script reads is worked out: local dates and the unique id cost more than a
    // naming script's whole run.
    const TMessageArguments args{*Message,         SourceFolderName, SourceFolderPath, TargetRootFolder,
                                 TargetFileExtension, Variable1,     Variable2,        Variable3};
    const std::vector<bool> used = script.UsedConstants();
    // A script that reads only Subject has a single flag set, at position 13, so one function is
    // called and the other constants keep their empty values. If the script does not compile no
    // flag is set, and RunString below records the error.
    for (std::size_t i = 0; i < used.size(); ++i) {
        if (used[i])
            script.InitializeConstantValue(names[static_cast<qsizetype>(i)], kMessageConstants[i].second(args));
    }
    const QString result = script.RunString();
    // The result alone cannot tell a failed script from one that returned an empty string, so the
    // error is handed over separately.
    if (Error)
        *Error = script.LastError();
    return result;
}

} // namespace Lum
