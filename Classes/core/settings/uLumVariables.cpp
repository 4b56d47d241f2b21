/*
 * Keeps an ordered list of named, typed values, does checked arithmetic and tests on them, and
 * turns the list into a property stream and back. New variables pass through the AddVar overloads,
 * which refuse a name already taken and set a starting value by type. VarOp and VarTestOp both ask
 * VerifyVarType whether the operand fits before they touch or compare the stored value. Saving and
 * loading meet in WriteVariables and ReadVariables, which must handle the same fields in the same
 * order. Copying with Assign moves a variable's definition only, so code that needs the current
 * value must carry it over separately.
 */
#include "uLumVariables.h"

#include "uLumRegEx.h"
#include "uLumSubsDates.h"
#include "uLumSubsText.h"

#include <QDateTime>
#include <QFile>
#include <QSaveFile>

#include <algorithm>
#include <compare>
#include <limits>

using namespace Qt::StringLiterals;

namespace Lum {

namespace {

// Used both to publish the property and to register its skipper; the two must agree, or a reader
// stepping over the property would not find the grammar for it.
const QString VariablesPropertyName = u"Variables"_s;

// The unit and line that reports of a bad Delete have always carried.
const QString kUnit = u"Classes\\uLumVariables"_s;
constexpr int kDeleteLine = 303;

// The fewest bytes one record can take: eight one- or two-byte values, a one-byte value and an
// empty rules block. A count beyond what the rest of the stream can hold is refused before
// anything is read.
constexpr qsizetype kMinRecordBytes = 2 + 2 + 2 + 1 + 1 + 2 + 2 + 2 + 2 + 4;

// The kinds of value the type check tells apart.
enum class TValueClass { Integer, Floating, Date, Text, Other };

// Sorts by the stored type, not by what the value could be converted to: the text "12" is Text and
// never counts as an Integer. VerifyVarType rests on this, so moving a type to another class
// changes which operands VarOp and VarTestOp accept.
TValueClass ClassOf(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Short:
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UChar:
    case QMetaType::UShort:
    case QMetaType::UInt:
        return TValueClass::Integer;
    case QMetaType::Double:
        return TValueClass::Floating;
    case QMetaType::QDateTime:
        return TValueClass::Date;
    case QMetaType::QString:
        return TValueClass::Text;
    default:
        return TValueClass::Other;
    }
}

// Integers keep 32 bits while they fit, as the values read from a stream do.
QVariant IntegerValue(qint64 v)
{
    // For example, 2147483647 is stored as an int, while 2147483648 is one past the limit and
    // stays a 64-bit value.
    if (v >= std::numeric_limits<qint32>::min() && v <= std::numeric_limits<qint32>::max())
        return QVariant(static_cast<int>(v));
    return QVariant(v);
}

// A value as a number for the numeric tests: dates by their day count, as they are stored.
double NumberOf(const QVariant &value)
{
    // Dates need their own branch because a QVariant holding a QDateTime has no conversion to
    // double.
    if (value.typeId() == QMetaType::QDateTime)
        return QDateTimeToDateTime(value.toDateTime());
    return value.toDouble();
}

// An unset value counts as integral and reads as 0 through toLongLong. ClassOf puts the same value
// under Other, so it can take part in a comparison as the stored side but does not pass
// VerifyVarType as a numeric operand.
bool IsIntegral(const QVariant &value)
{
    return ClassOf(value) == TValueClass::Integer || !value.isValid();
}

// The ordering is partial because the floating path can meet a NaN, which is neither less than,
// equal to nor greater than anything. The exact integer result converts to the same type.
std::partial_ordering Compare(const QVariant &left, const QVariant &right)
{
    // Two integers compare exactly; doubles would lose the low bits of large 64-bit values.
    if (IsIntegral(left) && IsIntegral(right))
        return left.toLongLong() <=> right.toLongLong();
    // Mixed kinds meet here: integer 3 against 3.0 gives equivalent, and a date variable still
    // holding its initial integer 0 is compared with the day count of a date.
    return NumberOf(left) <=> NumberOf(right);
}

// Writes one tagged value that ReadVariant can take back. The exact integer type is not kept: a
// Short or UChar goes out as a plain integer and returns as an int.
void WriteVariant(TLumWriter &writer, const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::UnknownType:
        writer.WriteNil();
        return;
    case QMetaType::Nullptr:
        writer.WriteValue(TLumValueType::vaNull);
        return;
    case QMetaType::Bool:
        writer.WriteBoolean(value.toBool());
        return;
    case QMetaType::Short:
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UChar:
    case QMetaType::SChar:
    case QMetaType::Char:
    case QMetaType::UShort:
    case QMetaType::UInt:
        writer.WriteInteger(value.toLongLong());
        return;
    case QMetaType::Double:
        writer.WriteFloat(value.toDouble());
        return;
    case QMetaType::Float:
        writer.WriteSingle(value.toFloat());
        return;
    case QMetaType::QDateTime:
        writer.WriteDate(QDateTimeToDateTime(value.toDateTime()));
        return;
    default:
        // The stream has no tag for the other kinds: their text stands for them, and a value
        // without one is saved as unset.
        if (value.canConvert<QString>())
            writer.WriteString(value.toString());
        else
            writer.WriteNil();
        return;
    }
}

// Looks at the next tag without consuming it, then calls the read method that takes tag and
// content together. Nil and null have no content, so ReadValue alone moves past them.
QVariant ReadVariant(TLumReader &reader)
{
    switch (reader.NextValue()) {
    case TLumValueType::vaNil:
        reader.ReadValue();
        return QVariant();
    case TLumValueType::vaNull:
        reader.ReadValue();
        // A null stays distinct from an unset value: this variant has the type Nullptr, which
        // WriteVariant writes as vaNull again, whereas an empty QVariant is written as nil.
        return QVariant::fromValue(nullptr);
    case TLumValueType::vaInt8:
    case TLumValueType::vaInt16:
    case TLumValueType::vaInt32:
        return QVariant(static_cast<int>(reader.ReadInteger()));
    case TLumValueType::vaInt64:
        return QVariant(reader.ReadInt64());
    case TLumValueType::vaExtended:
        return QVariant(reader.ReadFloat());
    case TLumValueType::vaSingle:
        return QVariant(reader.ReadSingle());
    case TLumValueType::vaCurrency:
        // The stored integer counts ten-thousandths, so 1234500 becomes 123.45. The result is a
        // double, and saving it again writes a float instead of a currency value.
        return QVariant(static_cast<double>(reader.ReadCurrency()) / 10000.0);
    case TLumValueType::vaDate:
        return QVariant(DateTimeToQDateTime(reader.ReadDate()));
    case TLumValueType::vaFalse:
    case TLumValueType::vaTrue:
        return QVariant(reader.ReadBoolean());
    case TLumValueType::vaString:
    case TLumValueType::vaLString:
    case TLumValueType::vaWString:
    case TLumValueType::vaUTF8String:
        return QVariant(reader.ReadString());
    default:
        reader.Fail(u"a variable's value was expected"_s);
    }
}

// Turns the out-of-range value of an unknown name into a usable member, so that a stream with
// unfamiliar names still loads and no field is left holding -1.
template<typename E>
E NameOrDefault(const QString &name, E fallback)
{
    const E value = EnumFromName<E>(name);
    return EnumInRange(value) ? value : fallback;
}

// A reader that does not know "Variables" must step over it by its grammar: a null value is the
// same byte as a list end, so the tags alone would stop inside the list.
void SkipVariables(TLumReader &reader)
{
    // Reading into a throwaway list leaves the reader just past the value and applies the same
    // checks as a real load. It also means that a change to the record format needs no second edit
    // here.
    TLumVariablesList scratch;
    scratch.ReadVariables(reader);
}

// The initializer is run for its side effect, the registration during static initialization; the
// variable itself is not read. VariablesPropertyName is defined earlier in the same source file,
// so it is already constructed when the lambda uses it.
[[maybe_unused]] const bool variablesGrammar = [] {
    RegisterDefinedPropertySkipper(VariablesPropertyName, SkipVariables);
    return true;
}();

} // namespace

QString VariableTypeToString(TVariableType VarType)
{
    return EnumToName(VarType);
}

TVariableType StringToVariableType(QStringView Name)
{
    return EnumFromName<TVariableType>(Name);
}

QString ParsingMethodToString(TVarParsingMethod Method)
{
    return EnumToName(Method);
}

TVarParsingMethod StringToParsingMethod(QStringView Name)
{
    return EnumFromName<TVarParsingMethod>(Name);
}

TVariableType ColumnFieldToVariableType(TColumnField ColumnField)
{
    using F = TColumnField;
    switch (ColumnField) {
    case F::cfSubmitDate:
    case F::cfDeliveryDate:
        return TVariableType::vtDateTime;
    case F::cfToList:
    case F::cfCCList:
    case F::cfHeaders:
    case F::cfTextPart:
    case F::cfHtmlPart:
    case F::cfAttachList:
        return TVariableType::vtMemo;
    case F::cfAttachCount:
    case F::cfPriority:
        return TVariableType::vtInteger;
    // A field added to TColumnField later lands here and becomes vtString unless it gets its own
    // case.
    default:
        return TVariableType::vtString;
    }
}

void DotCommaToVariableFields(const QString &Value, QString &Name, TColumnField &ColumnField,
                              TVariableType &VarType, int &Size)
{
    QStringList parts;
    qsizetype from = 0;
    // Stopping after three separators leaves further semicolons in the fourth part. For "A;cfNone"
    // the first turn cuts "A" and moves to index 2, the second finds no separator, and "cfNone" is
    // appended as the rest.
    for (int i = 0; i < 3; ++i) {
        const qsizetype semicolon = Value.indexOf(u';', from);
        if (semicolon < 0)
            break;
        parts.append(Value.mid(from, semicolon - from));
        from = semicolon + 1;
    }
    parts.append(Value.mid(from));
    // Padding to four parts keeps the fixed indexes below valid for a short line.
    while (parts.size() < 4)
        parts.append(QString());
    Name = parts[0];
    ColumnField = StringToColumnField(parts[1]);
    VarType = StringToVariableType(parts[2]);
    Size = StringToInt(parts[3]);
}

QString DotCommaToVariableName(const QString &Value)
{
    const qsizetype semicolon = Value.indexOf(u';');
    return semicolon < 0 ? Value : Value.left(semicolon);
}

int IndexOfVarName(const QStringList &Strings, const QString &Name)
{
    // Only the wanted name is trimmed; the names in the lines are compared as they stand, with
    // case. Looking for " A " finds the line "A;cfNone", but looking for "A" does not find "
    // A;cfNone".
    const QString wanted = TrimControls(Name);
    for (qsizetype i = 0; i < Strings.size(); ++i) {
        if (DotCommaToVariableName(Strings[i]) == wanted)
            return static_cast<int>(i);
    }
    return -1;
}

EVariablesIndexError::EVariablesIndexError(int index)
    : ELumError(u"List index out of bounds (%1)"_s.arg(index))
{
}

// ---- TLumVariable

void TLumVariable::DefineProperties(TLumPropertyList &props)
{
    // Value is deliberately absent from these properties; it reaches a stream only through
    // WriteVariables.
    props.Enum(u"ColumnField"_s, ColumnField);
    props.Boolean(u"Enabled"_s, Enabled);
    props.String(u"Name"_s, Name);
    props.Enum(u"ParsingMethod"_s, ParsingMethod);
    props.Object(u"Rules"_s, Rules);
    props.String(u"Script"_s, Script);
    props.Enum(u"ScriptLanguage"_s, ScriptLanguage);
    props.Integer(u"Size"_s, Size);
    props.Enum(u"VarType"_s, VarType);
}

void TLumVariable::Assign(const TLumVariable &Source)
{
    if (&Source == this)
        return;
    ColumnField = Source.ColumnField;
    Enabled = Source.Enabled;
    Name = Source.Name;
    ParsingMethod = Source.ParsingMethod;
    Rules.Assign(Source.Rules);
    Size = Source.Size;
    Script = Source.Script;
    ScriptLanguage = Source.ScriptLanguage;
    VarType = Source.VarType;
}

QString TLumVariable::DotComma() const
{
    // The texts go in through a single arg call, which replaces the markers in one pass. With
    // chained calls, a name containing "%2" would itself be taken for a marker.
    return u"%1;%2;%3;%4"_s.arg(Name, ColumnFieldToString(ColumnField), VariableTypeToString(VarType),
                                QString::number(Size));
}

// ---- TLumVariablesList

TLumVariablesList::~TLumVariablesList() = default;

void TLumVariablesList::DefineProperties(TLumPropertyList &props)
{
    // The callbacks capture this list by pointer, so the property list must not use them after the
    // list is destroyed.
    props.Defined(
        VariablesPropertyName, [this] { return !m_items.empty(); }, [this](TLumWriter &w) { WriteVariables(w); },
        [this](TLumReader &r) { ReadVariables(r); });
}

void TLumVariablesList::Assign(const TLumVariablesList &Source)
{
    // Without this test, Clear would destroy the very variables that the loop is about to copy.
    if (&Source == this)
        return;
    Clear();
    for (const auto &variable : Source.m_items)
        GetVarItem(AddVar()).Assign(*variable);
}

void TLumVariablesList::CheckIndex(int Index) const
{
    if (Index < 0 || Index >= Count())
        throw EVariablesIndexError(Index);
}

TLumVariable &TLumVariablesList::GetVarItem(int Index) const
{
    CheckIndex(Index);
    return *m_items[static_cast<std::size_t>(Index)];
}

void TLumVariablesList::SetVarItem(int Index, const TLumVariable &Variable)
{
    // The item keeps its current Value, even when the new definition changes its type, because
    // Assign does not touch it.
    GetVarItem(Index).Assign(Variable);
}

void TLumVariablesList::Clear()
{
    // Destroys the variables, so references obtained from GetVarItem become invalid. Adding or
    // moving variables does not have that effect, since the vector holds pointers and the objects
    // stay where they are.
    m_items.clear();
}

int TLumVariablesList::AddVar()
{
    auto variable = std::make_unique<TLumVariable>();
    variable->Enabled = true;
    m_items.push_back(std::move(variable));
    return Count() - 1;
}

int TLumVariablesList::AddVar(const QString &Name)
{
    // The name is tested before anything is appended, so a refusal leaves the list unchanged.
    // AddVar without a name makes no such test.
    if (ExistVar(Name))
        return -1;
    const int index = AddVar();
    m_items.back()->Name = Name;
    return index;
}

int TLumVariablesList::AddVar(const QString &Name, TVariableType VarType, int Size)
{
    const int index = AddVar(Name);
    if (index < 0)
        return index;
    TLumVariable &variable = *m_items.back();
    // A type converted from an unknown name arrives as -1 and is skipped here, which leaves the
    // default type in place.
    if (EnumInRange(VarType))
        variable.VarType = VarType;
    variable.Size = Size;
    // Must follow the type assignment, since the initial value is chosen by VarType.
    InitializeVar(index);
    return index;
}

int TLumVariablesList::AddVar(const QString &Name, const QString &VarTypeName, int Size)
{
    return AddVar(Name, StringToVariableType(VarTypeName), Size);
}

void TLumVariablesList::Delete(int Index)
{
    if (Index < 0 || Index >= Count())
        throw EAssertionFailed(kUnit, kDeleteLine,
                               u"Variable index %1 out of range (%2 variables)"_s.arg(Index).arg(Count()));
    // The variables behind the deleted one move down by one, so indexes held by a caller past this
    // point no longer match.
    m_items.erase(m_items.begin() + Index);
}

void TLumVariablesList::DeleteVar(const QString &Name)
{
    // A name that is not in the list is ignored, so this path cannot reach the assertion in
    // Delete.
    const int index = IndexOf(Name);
    if (index >= 0)
        Delete(index);
}

bool TLumVariablesList::RenameVar(const QString &OldName, const QString &NewName)
{
    // Names compare with case, so renaming "total" to "Total" is allowed as long as no other
    // variable is called "Total".
    if (OldName == NewName || ExistVar(NewName))
        return false;
    const int index = IndexOf(OldName);
    if (index < 0)
        return false;
    m_items[static_cast<std::size_t>(index)]->Name = NewName;
    return true;
}

int TLumVariablesList::IndexOf(const QString &Name) const
{
    for (int i = 0; i < Count(); ++i) {
        if (m_items[static_cast<std::size_t>(i)]->Name == Name)
            return i;
    }
    return -1;
}

// Several variables may read the same message field; the first in list order is the one found.
int TLumVariablesList::IndexOf(TColumnField ColumnField) const
{
    for (int i = 0; i < Count(); ++i) {
        if (m_items[static_cast<std::size_t>(i)]->ColumnField == ColumnField)
            return i;
    }
    return -1;
}

void TLumVariablesList::Swap(int CurIndex, int NewIndex)
{
    // Both indexes are checked before anything moves, so a bad one leaves the order intact.
    CheckIndex(CurIndex);
    CheckIndex(NewIndex);
    const auto from = m_items.begin() + CurIndex;
    const auto to = m_items.begin() + NewIndex;
    // With A B C D, moving 0 to 2 rotates the first three left by one and gives B C A D; moving 2
    // to 0 rotates them right and gives C A B D. Equal indexes take the second branch, where the
    // rotation changes nothing.
    if (CurIndex < NewIndex)
        std::rotate(from, from + 1, to + 1);
    else
        std::rotate(to, from, from + 1);
}

void TLumVariablesList::InitializeVar(int Index)
{
    TLumVariable &variable = GetVarItem(Index);
    switch (variable.VarType) {
    case TVariableType::vtBoolean:
        variable.Value = false;
        break;
    case TVariableType::vtDateTime:
    case TVariableType::vtDouble:
    case TVariableType::vtInteger:
        // The integer 0 serves dates and doubles too, because the numeric code reads the stored
        // value through conversions and VerifyVarType examines only the operand, not what the
        // variable already holds.
        variable.Value = 0;
        break;
    case TVariableType::vtString:
    case TVariableType::vtMemo:
        variable.Value = QString();
        break;
    }
}

void TLumVariablesList::InitializeVariables()
{
    for (int i = 0; i < Count(); ++i)
        InitializeVar(i);
}

QVariant TLumVariablesList::VarValue(int Index) const
{
    return GetVarItem(Index).Value;
}

bool TLumVariablesList::VerifyVarType(TVariableType VarType, const QVariant &Value)
{
    const TValueClass c = ClassOf(Value);
    switch (VarType) {
    case TVariableType::vtBoolean:
        return c == TValueClass::Other;
    case TVariableType::vtDateTime:
        return c == TValueClass::Date;
    // Widening goes one way: a vtDouble variable accepts the integer 2, but a vtInteger variable
    // refuses 2.0, even though nothing would be lost.
    case TVariableType::vtDouble:
        return c == TValueClass::Floating || c == TValueClass::Integer;
    case TVariableType::vtInteger:
        return c == TValueClass::Integer;
    case TVariableType::vtString:
    case TVariableType::vtMemo:
        return c == TValueClass::Text;
    }
    return false;
}

QVariant TLumVariablesList::VarOp(int Index, TVariableOperation Operation, const QVariant &Value)
{
    TLumVariable &variable = GetVarItem(Index);
    if (!VerifyVarType(variable.VarType, Value))
        return QVariant(1);

    using O = TVariableOperation;
    switch (variable.VarType) {
    case TVariableType::vtDouble: {
        const double current = variable.Value.toDouble();
        const double operand = Value.toDouble();
        switch (Operation) {
        // Stores the operand as given, so a vtDouble variable can hold an integer variant until
        // the next arithmetic operation replaces it with a double.
        case O::voSetValue:
            variable.Value = Value;
            break;
        case O::voAdd:
            variable.Value = current + operand;
            break;
        case O::voSubstract:
            variable.Value = current - operand;
            break;
        case O::voMultiply:
            variable.Value = current * operand;
            break;
        case O::voDivide:
            if (operand != 0)
                variable.Value = current / operand;
            break;
        }
        break;
    }
    case TVariableType::vtInteger: {
        const qint64 current = variable.Value.toLongLong();
        const qint64 operand = Value.toLongLong();
        qint64 result = 0;
        // A result beyond 64 bits leaves the value as it was instead of wrapping around.
        bool overflow = false;
        // The checked built-ins return true when the exact result does not fit into 64 bits.
        // 2147483647 + 1 fits and is stored as a 64-bit value; 9223372036854775807 + 1 does not
        // and is discarded.
        switch (Operation) {
        case O::voSetValue:
            variable.Value = Value;
            break;
        case O::voAdd:
            overflow = __builtin_add_overflow(current, operand, &result);
            break;
        case O::voSubstract:
            overflow = __builtin_sub_overflow(current, operand, &result);
            break;
        case O::voMultiply:
            overflow = __builtin_mul_overflow(current, operand, &result);
            break;
        case O::voDivide:
            break;
        }
        // voSetValue and voDivide must stay out of this store: they leave result at 0, which would
        // overwrite the value just set or the one division is meant to leave alone.
        if (!overflow && (Operation == O::voAdd || Operation == O::voSubstract || Operation == O::voMultiply))
            variable.Value = IntegerValue(result);
        break;
    }
    case TVariableType::vtBoolean:
    case TVariableType::vtDateTime:
    case TVariableType::vtString:
    case TVariableType::vtMemo:
        if (Operation == O::voSetValue)
            variable.Value = Value;
        break;
    }
    return variable.Value;
}

bool TLumVariablesList::VarTestOp(int Index, TVariableTestOperation Operation, const QVariant &Value) const
{
    const TLumVariable &variable = GetVarItem(Index);
    if (!VerifyVarType(variable.VarType, Value))
        return false;

    using O = TVariableTestOperation;
    switch (variable.VarType) {
    case TVariableType::vtDateTime:
    case TVariableType::vtDouble:
    case TVariableType::vtInteger: {
        // The stored value is the left side, so vtoGreater asks whether the variable is greater
        // than the operand.
        const std::partial_ordering order = Compare(variable.Value, Value);
        switch (Operation) {
        case O::vtoEqual:
            return order == std::partial_ordering::equivalent;
        case O::vtoGreater:
            return order == std::partial_ordering::greater;
        // Spelled out as two accepted outcomes, not as "not less": an unordered result from a NaN
        // would satisfy the negated form, but here it fails this test like the others.
        case O::vtoGreaterEqual:
            return order == std::partial_ordering::greater || order == std::partial_ordering::equivalent;
        case O::vtoSmaller:
            return order == std::partial_ordering::less;
        case O::vtoSmallerEqual:
            return order == std::partial_ordering::less || order == std::partial_ordering::equivalent;
        }
        return false;
    }
    case TVariableType::vtBoolean:
        return Operation == O::vtoEqual && variable.Value == Value;
    case TVariableType::vtString:
    case TVariableType::vtMemo:
        return Operation == O::vtoEqual && variable.Value.toString() == Value.toString();
    }
    return false;
}

void TLumVariablesList::LoadFromFile(const QString &FileName)
{
    // The list is emptied before the file is opened, so a failed open or a broken stream leaves it
    // empty instead of restoring the earlier variables.
    Clear();
    QFile file(FileName);
    if (!file.open(QIODevice::ReadOnly))
        throw EFileError(u"Cannot open file \"%1\". %2"_s.arg(FileName, file.errorString()));
    const QByteArray bytes = file.readAll();
    PersistentFromBytes(bytes, *this);
}

void TLumVariablesList::SaveToFile(const QString &FileName) const
{
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failure on
    // the way keeps the previous file.
    QSaveFile file(FileName);
    if (!file.open(QIODevice::WriteOnly))
        throw EFileError(u"Cannot create file \"%1\". %2"_s.arg(FileName, file.errorString()));
    // The result needs no test of its own, because QSaveFile remembers a write error and commit
    // then fails.
    file.write(PersistentToBytes(*this));
    if (!file.commit())
        throw EFileError(u"Cannot write file \"%1\". %2"_s.arg(FileName, file.errorString()));
}

void TLumVariablesList::WriteVariables(TLumWriter &writer) const
{
    writer.WriteListBegin();
    writer.WriteInteger(Count());
    for (const auto &variable : m_items) {
        writer.WriteString(variable->Name);
        // The type is saved as its ordinal, unlike the other enumerations, which are saved by
        // name. Reordering the members of TVariableType would therefore change the meaning of
        // existing streams, while the others depend on their spelling.
        writer.WriteInteger(Ord(variable->VarType));
        writer.WriteInteger(variable->Size);
        WriteVariant(writer, variable->Value);
        writer.WriteBoolean(variable->Enabled);
        writer.WriteString(ColumnFieldToString(variable->ColumnField));
        writer.WriteString(ParsingMethodToString(variable->ParsingMethod));
        writer.WriteString(variable->Script);
        writer.WriteString(ScriptLanguageToString(variable->ScriptLanguage));
        variable->Rules.WriteRulesBlock(writer);
    }
    writer.WriteListEnd();
}

void TLumVariablesList::ReadVariables(TLumReader &reader)
{
    TLumNestingGuard guard(reader);
    reader.ReadListBegin();
    const qint32 count = reader.ReadInteger();
    if (count < 0)
        reader.Fail(u"Negative variable count"_s);
    // The minimum comes to 20 bytes, so with 100 bytes left a count of 5 passes and 6 is refused.
    // Dividing the remainder, instead of multiplying the count, keeps a huge count from
    // overflowing the test.
    if (count > (reader.Size() - reader.Position()) / kMinRecordBytes)
        reader.Fail(u"Variable count %1 beyond the end of the stream"_s.arg(count));

    // Every record is read whole before any joins the list: a broken stream adds nothing, and a
    // record that repeats a name still leaves the reader at the next one.
    std::vector<std::unique_ptr<TLumVariable>> records;
    for (qint32 i = 0; i < count; ++i) {
        auto record = std::make_unique<TLumVariable>();
        record->Name = reader.ReadString();
        const qint32 type = reader.ReadInteger();
        // An ordinal outside the enumeration is consumed but not stored, so the record keeps
        // vtString.
        if (type >= 0 && type < EnumCount<TVariableType>())
            record->VarType = EnumFromOrd<TVariableType>(type);
        record->Size = reader.ReadInteger();
        record->Value = ReadVariant(reader);
        record->Enabled = reader.ReadBoolean();
        record->ColumnField = NameOrDefault(reader.ReadString(), TColumnField::cfNone);
        record->ParsingMethod = NameOrDefault(reader.ReadString(), TVarParsingMethod::vpmNone);
        record->Script = reader.ReadString();
        record->ScriptLanguage = NameOrDefault(reader.ReadString(), TScriptLanguage::slBasic);
        record->Rules.ReadRulesBlock(reader);
        records.push_back(std::move(record));
    }
    // The closing tag is checked before the first variable is added, so a value with a missing end
    // also leaves the list as it was.
    reader.ReadListEnd();

    for (const auto &record : records) {
        // AddVar compares with the variables added earlier in this loop as well, so when two
        // records share a name, the first one stays.
        const int index = AddVar(record->Name, record->VarType, record->Size);
        if (index < 0)
            continue;
        TLumVariable &variable = GetVarItem(index);
        // Replaces the defaults given by AddVar, including Enabled, which AddVar turned on and the
        // record may have saved as off.
        variable.Assign(*record);
        // Assign leaves the value out, so the saved one is copied here, over the initial value
        // that AddVar set by type.
        variable.Value = record->Value;
    }
}

} // namespace Lum
