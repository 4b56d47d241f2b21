#include "uLumVarRule.h"

#include "uLumErrors.h"
#include "uLumRegEx.h"

using namespace Qt::StringLiterals;

namespace Lum {

namespace {

const QString RulesPropertyName = u"Rules"_s;

// Rule types the dialog and the grid show, in enumeration order.
const QString RuleTypeTexts[] = {
    u"Find Start"_s, u"Find End"_s, u"Find Between"_s, u"Replace"_s, u"Regular Expression"_s,
};
static_assert(std::size(RuleTypeTexts) == TEnumInfo<TRuleType>::count);

// The last line of `text` as a line list would hold it: lines end at CR, LF or CR LF, and a final
// break does not start an empty last line.
QString LastLine(const QString &text)
{
    qsizetype end = text.size();
    if (end > 0 && text[end - 1] == u'\n') {
        --end;
        if (end > 0 && text[end - 1] == u'\r')
            --end;
    } else if (end > 0 && text[end - 1] == u'\r') {
        --end;
    }
    qsizetype start = end;
    while (start > 0 && text[start - 1] != u'\n' && text[start - 1] != u'\r')
        --start;
    return text.mid(start, end - start);
}

} // namespace

QString RuleTypeToText(TRuleType ruleType)
{
    return EnumInRange(ruleType) ? RuleTypeTexts[Ord(ruleType)] : QString();
}

QString RuleTypeToString(TRuleType ruleType)
{
    return EnumToName(ruleType);
}

TRuleType StringToRuleType(const QString &name)
{
    return EnumFromName<TRuleType>(name);
}

// ---- TLumVarRule

void TLumVarRule::DefineProperties(TLumPropertyList &props)
{
    props.String(u"Expression"_s, Expression);
    props.Boolean(u"FlgExcludeSearch"_s, FlgExcludeSearch);
    props.Boolean(u"FlgIgnoreCase"_s, FlgIgnoreCase);
    props.Boolean(u"FlgOneLine"_s, FlgOneLine);
    props.Boolean(u"FlgRegexCaseLess"_s, FlgRegexCaseLess);
    props.Boolean(u"FlgRegexDotAll"_s, FlgRegexDotAll);
    props.Boolean(u"FlgTrim"_s, FlgTrim);
    props.Enum(u"RuleType"_s, RuleType);
    props.String(u"SearchStr1"_s, SearchStr1);
    props.String(u"SearchStr2"_s, SearchStr2);
}

void TLumVarRule::Assign(const TLumVarRule &source)
{
    if (&source == this)
        return;
    Expression = source.Expression;
    FlgExcludeSearch = source.FlgExcludeSearch;
    FlgIgnoreCase = source.FlgIgnoreCase;
    FlgOneLine = source.FlgOneLine;
    FlgRegexCaseLess = source.FlgRegexCaseLess;
    FlgRegexDotAll = source.FlgRegexDotAll;
    FlgTrim = source.FlgTrim;
    RuleType = source.RuleType;
    SearchStr1 = source.SearchStr1;
    SearchStr2 = source.SearchStr2;
}

void TLumVarRule::Execute()
{
    Output = QString();
    const QString input = Input.toString();
    // Searching without regard to case happens on the input itself. Lower-casing a copy and
    // cutting the original at the copy's positions goes wrong wherever lowering changes the
    // length ("İ" becomes two code units), so positions must come from the text that is cut.
    const Qt::CaseSensitivity cs = FlgIgnoreCase ? Qt::CaseInsensitive : Qt::CaseSensitive;
    QString result;

    switch (RuleType) {
    case TRuleType::rtFindStart: {
        if (SearchStr1.isEmpty())
            break;
        const qsizetype p = input.indexOf(SearchStr1, 0, cs);
        if (p < 0)
            break;
        result = input.mid(FlgExcludeSearch ? p + SearchStr1.size() : p);
        if (FlgOneLine) {
            // Only a CR LF pair ends the line here; a lone CR or LF stays in the result.
            const qsizetype crlf = result.indexOf(u"\r\n"_s);
            if (crlf >= 0)
                result.truncate(crlf);
        }
        break;
    }
    case TRuleType::rtFindEnd: {
        if (SearchStr1.isEmpty())
            break;
        const qsizetype p = input.indexOf(SearchStr1, 0, cs);
        if (p < 0)
            break;
        result = input.left(FlgExcludeSearch ? p : p + SearchStr1.size());
        if (FlgOneLine)
            result = LastLine(result);
        break;
    }
    case TRuleType::rtFindBetween: {
        if (SearchStr1.isEmpty() || SearchStr2.isEmpty())
            break;
        const qsizetype p1 = input.indexOf(SearchStr1, 0, cs);
        const qsizetype p2 = input.lastIndexOf(SearchStr2, -1, cs);
        if (p1 < 0 || p2 < 0)
            break;
        const qsizetype start = FlgExcludeSearch ? p1 + SearchStr1.size() : p1;
        const qsizetype end = FlgExcludeSearch ? p2 : p2 + SearchStr2.size();
        if (p2 >= start)
            result = input.mid(start, end - start);
        break;
    }
    case TRuleType::rtReplace:
        result = input;
        // Qt would insert the replacement between every character for an empty search string.
        if (!SearchStr1.isEmpty())
            result.replace(SearchStr1, SearchStr2, cs);
        break;
    case TRuleType::rtRegEx:
        Output = RegExMatch(input, Expression, FlgRegexDotAll, FlgRegexCaseLess, false);
        return;
    }
    if (FlgTrim)
        result = TrimControls(result);
    Output = result;
}

// ---- TLumRulesList

TLumRulesList::~TLumRulesList() = default;

void TLumRulesList::DefineProperties(TLumPropertyList &props)
{
    props.Defined(
        RulesPropertyName, [this] { return !m_items.empty(); }, [this](TLumWriter &w) { WriteRulesBlock(w); },
        [this](TLumReader &r) { ReadRulesBlock(r); });
}

void TLumRulesList::Assign(const TLumRulesList &source)
{
    if (&source == this)
        return;
    Clear();
    for (const auto &rule : source.m_items)
        GetItems(Add()).Assign(*rule);
}

int TLumRulesList::Add()
{
    m_items.push_back(std::make_unique<TLumVarRule>());
    return Count() - 1;
}

void TLumRulesList::CheckIndex(int index) const
{
    if (index < 0 || index >= Count())
        throw EAssertionFailed(u"Classes\\uLumVarRule"_s, __LINE__,
                               u"Rule index %1 out of range (%2 rules)"_s.arg(index).arg(Count()));
}

TLumVarRule &TLumRulesList::GetItems(int index) const
{
    CheckIndex(index);
    return *m_items[static_cast<std::size_t>(index)];
}

void TLumRulesList::SetItems(int index, const TLumVarRule &rule)
{
    CheckIndex(index);
    m_items[static_cast<std::size_t>(index)]->Assign(rule);
}

void TLumRulesList::Clear()
{
    m_items.clear();
}

void TLumRulesList::WriteRulesBlock(TLumWriter &writer) const
{
    writer.WriteListBegin();
    writer.WriteInteger(Count());
    for (const auto &rule : m_items) {
        writer.WriteString(rule->Expression);
        writer.WriteBoolean(rule->FlgExcludeSearch);
        writer.WriteBoolean(rule->FlgIgnoreCase);
        writer.WriteBoolean(rule->FlgOneLine);
        writer.WriteBoolean(rule->FlgRegexCaseLess);
        writer.WriteBoolean(rule->FlgRegexDotAll);
        writer.WriteBoolean(rule->FlgTrim);
        writer.WriteString(RuleTypeToString(rule->RuleType));
        writer.WriteString(rule->SearchStr1);
        writer.WriteString(rule->SearchStr2);
    }
    writer.WriteListEnd();
}

void TLumRulesList::ReadRulesBlock(TLumReader &reader)
{
    reader.ReadListBegin();
    const qint32 count = reader.ReadInteger();
    if (count < 0)
        reader.Fail(u"Negative rule count"_s);
    // Each rule is read whole before it joins the list, so a truncated block adds no half rule.
    for (qint32 i = 0; i < count; ++i) {
        auto rule = std::make_unique<TLumVarRule>();
        rule->Expression = reader.ReadString();
        rule->FlgExcludeSearch = reader.ReadBoolean();
        rule->FlgIgnoreCase = reader.ReadBoolean();
        rule->FlgOneLine = reader.ReadBoolean();
        rule->FlgRegexCaseLess = reader.ReadBoolean();
        rule->FlgRegexDotAll = reader.ReadBoolean();
        rule->FlgTrim = reader.ReadBoolean();
        const TRuleType type = StringToRuleType(reader.ReadString());
        if (EnumInRange(type))
            rule->RuleType = type;
        rule->SearchStr1 = reader.ReadString();
        rule->SearchStr2 = reader.ReadString();
        m_items.push_back(std::move(rule));
    }
    reader.ReadListEnd();
}

} // namespace Lum
