#pragma once

// User variables: the named, typed fields of a job. Each reads one message field, works its text
// out (as it is, by a chain of extraction rules or by a script) and holds a current value. Targets
// keep two lists of them during a run (EmailParts and Fields); the e-mail data passes and exports
// fill and read them. A list travels inside job and action files as the defined property
// "Variables".

#include "uLumEnum.h"
#include "uLumErrors.h"
#include "uLumPersistent.h"
#include "uLumTypes.h"
#include "uLumVarRule.h"

#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>
#include <vector>

namespace Lum {

LUM_ENUM(TVariableType, vtBoolean, vtDateTime, vtDouble, vtInteger, vtString, vtMemo)
LUM_ENUM(TVarParsingMethod, vpmNone, vpmRules, vpmScript)
LUM_ENUM(TVariableOperation, voSetValue, voAdd, voSubstract, voMultiply, voDivide)
LUM_ENUM(TVariableTestOperation, vtoEqual, vtoGreater, vtoGreaterEqual, vtoSmaller, vtoSmallerEqual)

// Member names ("vtString", "vpmRules"), and back (ASCII case ignored); an unknown name gives the
// out-of-range value -1.
QString VariableTypeToString(TVariableType VarType);
TVariableType StringToVariableType(QStringView Name);
QString ParsingMethodToString(TVarParsingMethod Method);
TVarParsingMethod StringToParsingMethod(QStringView Name);

// The type of the variable that holds a message field: dates, multi-line texts, the two numbers,
// and text for the rest (cfNone included, which callers never pass).
TVariableType ColumnFieldToVariableType(TColumnField ColumnField);

// Splits the one-line form "Name;ColumnField;VarType;Size" at its first three ";". The field and
// the type are member names (an unknown one gives -1, as the name conversions do); the size is 0
// when the rest is not a number. Parts missing from a short line come out empty.
void DotCommaToVariableFields(const QString &Value, QString &Name, TColumnField &ColumnField,
                              TVariableType &VarType, int &Size);
// The text before the first ";" (the whole text without one).
QString DotCommaToVariableName(const QString &Value);
// The index of the first line whose text before its first ";" equals Name with its blanks and
// control characters at both ends removed; -1 when none.
int IndexOfVarName(const QStringList &Strings, const QString &Name);

// An index outside a variables list.
class EVariablesIndexError : public ELumError
{
public:
    explicit EVariablesIndexError(int index);
};

class TLumVariable : public TLumPersistent
{
public:
    TColumnField ColumnField = TColumnField::cfNone;
    // The list's adding operations set it.
    bool Enabled = false;
    // Unique within its list, compared case-sensitively.
    QString Name;
    TVarParsingMethod ParsingMethod = TVarParsingMethod::vpmNone;
    // Applied in order for vpmRules.
    TLumRulesList Rules;
    // Source run for vpmScript.
    QString Script;
    TScriptLanguage ScriptLanguage = TScriptLanguage::slBasic;
    // The current value; not published. Unset until initialized or set.
    QVariant Value;
    int Size = 0;
    TVariableType VarType = TVariableType::vtString;

    TLumVariable() = default;
    TLumVariable(const TLumVariable &) = delete;
    TLumVariable &operator=(const TLumVariable &) = delete;

    // Published: ColumnField, Enabled, Name, ParsingMethod, Rules, Script, ScriptLanguage, Size,
    // VarType. Lists save their variables through "Variables", not through these.
    void DefineProperties(TLumPropertyList &props) override;
    // The definition (rules deep-copied), never the value.
    void Assign(const TLumVariable &Source);
    // "Name;ColumnField;VarType;Size" with member names and the size in decimal.
    QString DotComma() const;
};

// An ordered list that owns its variables. Indexed operations raise EVariablesIndexError for an
// index outside the list, except Delete, whose bad index is an internal assertion.
class TLumVariablesList : public TLumPersistent
{
public:
    TLumVariablesList() = default;
    TLumVariablesList(const TLumVariablesList &) = delete;
    TLumVariablesList &operator=(const TLumVariablesList &) = delete;
    ~TLumVariablesList() override;

    // The defined property "Variables", written only when the list holds a variable.
    void DefineProperties(TLumPropertyList &props) override;
    // Clears, then appends a variable per source variable with its definition; values stay unset.
    void Assign(const TLumVariablesList &Source);

    int Count() const { return static_cast<int>(m_items.size()); }
    TLumVariable &GetVarItem(int Index) const;
    // Assigns Variable's definition into the item at Index (the list keeps its own object).
    void SetVarItem(int Index, const TLumVariable &Variable);
    void Clear();

    // Each appends an enabled variable of type vtString and size 0 and returns its index. With a
    // name: -1 and nothing added when the name is taken. With a type: the value is initialized by
    // type; a type name this version does not know leaves vtString.
    int AddVar();
    int AddVar(const QString &Name);
    int AddVar(const QString &Name, TVariableType VarType, int Size);
    int AddVar(const QString &Name, const QString &VarTypeName, int Size);
    // Fails the assertion of the unit when Index is outside the list.
    void Delete(int Index);
    void DeleteVar(const QString &Name);
    // False when the names are equal, OldName is unknown or NewName is taken.
    bool RenameVar(const QString &OldName, const QString &NewName);
    bool ExistVar(const QString &Name) const { return IndexOf(Name) >= 0; }
    int IndexOf(const QString &Name) const;
    int IndexOf(TColumnField ColumnField) const;
    // Moves the variable at CurIndex to NewIndex; the ones between shift by one.
    void Swap(int CurIndex, int NewIndex);

    // The initial value of the type: False, the number 0, or the empty text.
    void InitializeVar(int Index);
    void InitializeVariables();
    QVariant VarValue(int Index) const;

    // Whether Value's kind fits the type: vtBoolean takes only values that are no integer,
    // floating number, date or text (Booleans, unset, null, float); vtDateTime dates; vtDouble
    // floating numbers and integers; vtInteger integers; vtString and vtMemo texts.
    static bool VerifyVarType(TVariableType VarType, const QVariant &Value);
    // Combines the variable's value with Value and returns the value after it; a Value that does
    // not fit leaves the variable alone and gives the integer 1. Numbers add, subtract and
    // multiply; only vtDouble divides (not by 0); other types only take voSetValue.
    QVariant VarOp(int Index, TVariableOperation Operation, const QVariant &Value);
    // Compares the variable's value (left) with Value; False when Value does not fit. Dates and
    // numbers know all five tests, the other types only vtoEqual.
    bool VarTestOp(int Index, TVariableTestOperation Operation, const QVariant &Value) const;

    // The raw property stream of the list (one property, "Variables"). LoadFromFile clears the
    // list first. Both raise EFileError when the file cannot be opened or written, and
    // LoadFromFile raises EReadError on bytes that are not such a stream.
    void LoadFromFile(const QString &FileName);
    void SaveToFile(const QString &FileName) const;

    // The value of "Variables": list-begin, the count, per variable Name, VarType (ordinal),
    // Size, Value, Enabled, ColumnField, ParsingMethod, Script, ScriptLanguage (the last four
    // names as texts) and its rules block; list-end.
    void WriteVariables(TLumWriter &writer) const;
    // Appends the variables of one value to the list as it stands. Every record is read whole, its
    // rules included; one that repeats a name already in the list is dropped. Names this version
    // does not know leave that field at its default. Raises EReadError on bytes of another form,
    // and then adds nothing.
    void ReadVariables(TLumReader &reader);

private:
    void CheckIndex(int Index) const;

    std::vector<std::unique_ptr<TLumVariable>> m_items;
};

} // namespace Lum
