#include "uLumScript.h"

#include "LumHostInfo.h"
#include "uLumMailMessage.h"
#include "uLumScriptCompiler_p.h"
#include "uLumScriptRuntime_p.h"
#include "uLumVariables.h"

#include <QFile>
#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace Lum {

namespace {

QStringList SplitLines(const QString &text)
{
    QString t = text;
    t.replace(u"\r\n"_s, u"\n"_s);
    t.replace(u'\r', u'\n');
    return t.split(u'\n');
}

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
    const QString lower = Name.toLower();
    for (TConstant &c : m_constants) {
        if (c.lowerName == lower) {
            c.value = Value;
            return;
        }
    }
    m_constants.push_back({lower, Value});
}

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
    Language = language;
    if (language != TScriptLanguage::slUndefined)
        Source = SplitLines(Text);
}

std::shared_ptr<const ScriptTree::TProgram> TLumScript::Program() const
{
    ScriptCompiler::TEnvironment environment;
    environment.names.reserve(m_constants.size() + m_variableNames.size());
    for (const TConstant &c : m_constants) {
        environment.names.push_back(c.lowerName);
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
    Program();
}

QString TLumScript::Run(QList<int> *trace, int traceLimit)
{
    m_lastError.reset();
    if (Language == TScriptLanguage::slUndefined || IsBlank(Source))
        return QString();
    try {
        const std::shared_ptr<const ScriptTree::TProgram> program = Program();
        // In the environment's order: constants, then the variable slots.
        std::vector<TLumScriptValue *> externals;
        externals.reserve(m_constants.size() + m_variableNames.size());
        for (TConstant &c : m_constants)
            externals.push_back(&c.value);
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
    lines.clear();
    return Run(&lines, limit);
}

void TLumScript::DefineVariables(const TLumVariablesList &List)
{
    m_constants.clear();
    m_variableNames.clear();
    const int count = std::min(List.Count(), kVariableSlots);
    for (int i = 0; i < count; ++i)
        m_variableNames.push_back(u'_' + List.GetVarItem(i).Name.toLower());
}

void TLumScript::ReadVariables(TLumVariablesList &List) const
{
    const int count = std::min({List.Count(), kVariableSlots, static_cast<int>(m_variableNames.size())});
    for (int i = 0; i < count; ++i)
        List.VarOp(i, TVariableOperation::voSetValue, m_slots[static_cast<std::size_t>(i)].ToVariant());
}

std::vector<std::pair<QString, TLumScriptValue>> ScriptMessageConstants(
    const TLumMailMessage &Message, const QString &SourceFolderName, const QString &SourceFolderPath,
    const QString &TargetRootFolder, const QString &TargetFileExtension, const QString &Variable1,
    const QString &Variable2, const QString &Variable3)
{
    const TLumHeaders &h = Message.Headers;
    const QString lineBreak = u"\r\n"_s;
    return {
        {u"TargetRootFolder"_s, TargetRootFolder},
        {u"TargetFileExtension"_s, TargetFileExtension},
        {u"SourceFolderName"_s, SourceFolderName},
        {u"SourceFolderPath"_s, SourceFolderPath},
        {u"SourceFilename"_s, Message.SourceFilename},
        {u"SourceLabels"_s, Message.Labels},
        {u"Counter"_s, TLumScriptValue(Message.Counter)},
        {u"UniqueId"_s, h.UniqueId()},
        {u"SubmitDate"_s, TLumScriptValue::Date(h.SubmitDate.LocalDate())},
        {u"DeliveryDate"_s, TLumScriptValue::Date(h.DeliveryDate.LocalDate())},
        {u"MsgFrom"_s, h.From.EmailAddress()},
        {u"ToList"_s, h.ToList.EmailAddressComma()},
        {u"CCList"_s, h.CCList.EmailAddressComma()},
        {u"Subject"_s, h.Subject},
        {u"Headers"_s, h.Lines.join(lineBreak)},
        {u"TextPart"_s, Message.TextPart.join(lineBreak)},
        {u"HtmlPart"_s, Message.HtmlPart.join(lineBreak)},
        {u"MessageId"_s, h.MessageID},
        {u"AttachmentsCount"_s, TLumScriptValue(Message.Attachments.AttachCount())},
        {u"AttachmentsList"_s, Message.Attachments.FileNamesDotComma()},
        {u"Priority"_s, TLumScriptValue(h.Priority == TMessagePriority::mpriHigh)},
        {u"XMailer"_s, h.XMailer},
        {u"Organization"_s, h.Organization},
        {u"ReturnPath"_s, h.ReturnPath.EmailAddress()},
        {u"EnvelopeTo"_s, h.EnvelopeTo.EmailAddress()},
        {u"ReplyTo"_s, h.ReplyTo.EmailAddress()},
        {u"ComputerName"_s, ComputerNameOnce()},
        {u"UserName"_s, UserNameOnce()},
        {u"Variable1"_s, Variable1},
        {u"Variable2"_s, Variable2},
        {u"Variable3"_s, Variable3},
    };
}

QString RunScript(const TLumMailMessage *Message, const QString &Script, TScriptLanguage Language,
                  const QString &SourceFolderName, const QString &SourceFolderPath, const QString &TargetRootFolder,
                  const QString &TargetFileExtension, const QString &Variable1, const QString &Variable2,
                  const QString &Variable3, std::optional<EScriptError> *Error)
{
    if (Error)
        Error->reset();
    if (!Message)
        return QString();
    TLumScript script;
    for (auto &[name, value] : ScriptMessageConstants(*Message, SourceFolderName, SourceFolderPath, TargetRootFolder,
                                                       TargetFileExtension, Variable1, Variable2, Variable3))
        script.InitializeConstantValue(name, value);
    script.LoadFromString(Script, Language);
    const QString result = script.RunString();
    if (Error)
        *Error = script.LastError();
    return result;
}

} // namespace Lum
