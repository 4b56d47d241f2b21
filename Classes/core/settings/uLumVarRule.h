#pragma once

// Extraction rules: each cuts or rewrites a text (find a start string, an end string
// or both, replace a string, or take the first match of a regular expression). A variable parsed
// by rules feeds the message field's text to the first rule of its list and each rule's output to
// the next.

#include "uLumEnum.h"
#include "uLumPersistent.h"

#include <QString>
#include <QVariant>

#include <memory>
#include <vector>

namespace Lum {

LUM_ENUM(TRuleType, rtFindStart, rtFindEnd, rtFindBetween, rtReplace, rtRegEx)

// The text shown in the rule dialog and grid ("Find Between"); empty outside the enumeration.
QString RuleTypeToText(TRuleType ruleType);
// The member's name ("rtFindBetween"), and back (ASCII case ignored); an unknown name gives the
// out-of-range value -1.
QString RuleTypeToString(TRuleType ruleType);
TRuleType StringToRuleType(const QString &name);

// One rule. Saved properties, in this order: Expression, FlgExcludeSearch, FlgIgnoreCase,
// FlgOneLine, FlgRegexCaseLess, FlgRegexDotAll, FlgTrim, RuleType, SearchStr1, SearchStr2.
// Input and Output are not saved.
class TLumVarRule : public TLumPersistent
{
public:
    // The regular expression of rtRegEx.
    QString Expression;
    // Leave the search strings out of the result.
    bool FlgExcludeSearch = false;
    // Search strings match without regard to case; the result keeps the input's own characters.
    bool FlgIgnoreCase = true;
    // Keep one line of the result: up to the first CR LF (rtFindStart) or the last line
    // (rtFindEnd).
    bool FlgOneLine = true;
    bool FlgRegexCaseLess = true;
    // "." in the expression also matches line breaks.
    bool FlgRegexDotAll = true;
    // Remove blanks and control characters at both ends of the result (not for rtRegEx).
    bool FlgTrim = false;
    // The text the rule works on, set by the caller; read as text.
    QVariant Input;
    // The result of the last Execute (a text).
    QVariant Output;
    TRuleType RuleType = TRuleType::rtFindStart;
    // The start string of the find rules, or the string that rtReplace replaces.
    QString SearchStr1;
    // The end string of rtFindBetween, or the replacement text of rtReplace.
    QString SearchStr2;

    TLumVarRule() = default;
    TLumVarRule(const TLumVarRule &) = delete;
    TLumVarRule &operator=(const TLumVarRule &) = delete;

    void DefineProperties(TLumPropertyList &props) override;
    // Copies everything but Input and Output.
    void Assign(const TLumVarRule &source);

    // Output := the rule applied to Input. An empty search string never matches: the find rules
    // give the empty text and rtReplace gives the input unchanged. rtRegEx raises ERegExError
    // when Expression does not compile (Output is then empty).
    void Execute();
};

// An ordered list that owns its rules. Saved as the defined property "Rules" (only when the list
// holds a rule), whose value is the rules block.
class TLumRulesList : public TLumPersistent
{
public:
    TLumRulesList() = default;
    TLumRulesList(const TLumRulesList &) = delete;
    TLumRulesList &operator=(const TLumRulesList &) = delete;
    ~TLumRulesList() override;

    void DefineProperties(TLumPropertyList &props) override;
    // Clears, then appends a copy of every rule of `source` in order.
    void Assign(const TLumRulesList &source);

    // Appends a rule with the defaults; the result is its index.
    int Add();
    int Count() const { return static_cast<int>(m_items.size()); }
    // The rule at `index`; an index outside the list fails the assertion.
    TLumVarRule &GetItems(int index) const;
    // Assigns `rule` into the rule at `index` (the list keeps its own object).
    void SetItems(int index, const TLumVarRule &rule);

    // The rules block: list-begin, the number of rules, per rule Expression, the six flags in
    // declaration order, the RuleType name (as a text), SearchStr1, SearchStr2; list-end. A
    // variable writes it inline, empty or not.
    void WriteRulesBlock(TLumWriter &writer) const;
    // Appends the rules of one block to the list as it stands. A rule type name this version does
    // not know leaves that rule's type at its default. Raises EReadError on bytes of another form.
    void ReadRulesBlock(TLumReader &reader);

private:
    void Clear();
    void CheckIndex(int index) const;

    std::vector<std::unique_ptr<TLumVarRule>> m_items;
};

} // namespace Lum
