#pragma once

// Saved objects declare their properties once, in saved order, in `DefineProperties`; that one
// declaration drives writing, reading, deep copy (`AssignPersistent`) and comparison.
//
// Write rules: integers, Booleans and enumerations are always written unless the property declares
// a default and holds it; empty texts, empty text lists and zero floats, dates and 64-bit integers
// are left out; a sub-object's properties follow under "Name.Property"; a text list is one entry
// "Name.Strings"; an object's defined properties come after all of its other properties.
// Read rules: names match without regard to ASCII case; an unknown name, or a value of the wrong
// kind or an unknown member, is skipped whole and reading goes on. Absent properties keep their
// current values.

#include "uLumEnum.h"
#include "uLumStream.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace Lum {

class TLumPropertyList;

class TLumPersistent
{
public:
    virtual ~TLumPersistent();

    // Declares the saved properties: a derived class calls its base's DefineProperties first.
    virtual void DefineProperties(TLumPropertyList &props) = 0;

protected:
    TLumPersistent() = default;
    TLumPersistent(const TLumPersistent &) = default;
    TLumPersistent &operator=(const TLumPersistent &) = default;
};

// One declared property, flattened to its full path.
struct TLumPropRef
{
    enum class TKind { Integer, Int64, Boolean, Enum, Set, String, Secret, Float, DateTime, Strings, Defined };

    QString Path;
    TKind Kind = TKind::Integer;
    void *Ptr = nullptr;
    std::optional<qint64> DeclaredDefault;
    std::function<bool()> Stored;

    // Enumerations and sets, type-erased.
    std::function<int()> GetOrdinal;
    std::function<void(int)> SetOrdinal;
    std::function<QStringList()> GetMembers;
    std::function<bool(const QStringList &)> SetMembers;
    std::function<int(QStringView)> OrdinalOfName;
    std::function<QString(int)> NameOfOrdinal;

    // Defined properties: the owner writes and reads the value itself.
    std::function<bool()> HasData;
    std::function<void(TLumWriter &)> WriteData;
    std::function<void(TLumReader &)> ReadData;
    // Optional: compares with the same property of another object by value (given that object's
    // `Owner`), where comparing saved bytes would not do (values saved with a fresh nonce).
    const void *Owner = nullptr;
    std::function<bool(const void *otherOwner)> EqualTo;
};

// The visitor that `DefineProperties` fills. Names are the saved names.
class TLumPropertyList
{
public:
    void Integer(const QString &name, int &value, std::optional<int> declaredDefault = std::nullopt);
    void Int64(const QString &name, qint64 &value);
    void Boolean(const QString &name, bool &value, std::optional<bool> declaredDefault = std::nullopt);
    void String(const QString &name, QString &value);
    // A password, key or token: held plain in memory, saved only in protected form. Reading takes
    // the protected form or a plain value saved before; one that cannot be decrypted reads as
    // empty and the user is told.
    void Secret(const QString &name, QString &value);
    void Float(const QString &name, double &value);
    void DateTime(const QString &name, double &value);
    void Strings(const QString &name, QStringList &value);
    void Object(const QString &name, TLumPersistent &sub);
    void Defined(const QString &name, std::function<bool()> hasData, std::function<void(TLumWriter &)> write,
                 std::function<void(TLumReader &)> read);

    template<typename E>
    void Enum(const QString &name, E &value, std::optional<E> declaredDefault = std::nullopt)
    {
        TLumPropRef &r = Add(name, TLumPropRef::TKind::Enum, &value);
        if (declaredDefault)
            r.DeclaredDefault = Ord(*declaredDefault);
        r.GetOrdinal = [&value] { return Ord(value); };
        r.SetOrdinal = [&value](int o) { value = static_cast<E>(o); };
        r.OrdinalOfName = [](QStringView n) { return EnumOrdinalFromName<E>(n); };
        r.NameOfOrdinal = [](int o) { return EnumToName(static_cast<E>(o)); };
    }

    template<typename E>
    void Set(const QString &name, TLumSet<E> &value)
    {
        TLumPropRef &r = Add(name, TLumPropRef::TKind::Set, &value);
        r.GetMembers = [&value] {
            QStringList names;
            for (int i = 0; i < EnumCount<E>(); ++i) {
                if (value.Contains(static_cast<E>(i)))
                    names.append(EnumToName(static_cast<E>(i)));
            }
            return names;
        };
        r.SetMembers = [&value](const QStringList &names) {
            TLumSet<E> s;
            for (const QString &n : names) {
                const int o = EnumOrdinalFromName<E>(n);
                if (o < 0)
                    return false;
                s.Include(static_cast<E>(o));
            }
            value = s;
            return true;
        };
    }

    // Compares the defined property added last by value: `equal` gets the other object's `owner`.
    void DefinedEquality(const void *owner, std::function<bool(const void *otherOwner)> equal);

    // Makes the property added last depend on a condition (its "stored" flag).
    void StoredIf(std::function<bool()> stored);

    // The flattened properties: published ones in order, then the defined ones.
    std::vector<TLumPropRef> Take();

private:
    friend std::vector<TLumPropRef> CollectProperties(TLumPersistent &object);
    TLumPropRef &Add(const QString &name, TLumPropRef::TKind kind, void *ptr);

    QString m_prefix;
    std::vector<TLumPropRef> m_published;
    std::vector<TLumPropRef> m_defined;
    TLumPropRef *m_last = nullptr;
};

std::vector<TLumPropRef> CollectProperties(TLumPersistent &object);

// Writes the property list of `object`: list-begin marker, properties, end-of-list marker.
void WritePersistent(TLumWriter &writer, const TLumPersistent &object);
// Reads one property list into `object`. Raises EReadError when the bytes are not a property list
// (wrong start, truncated, nested too deeply); single entries that cannot be used are skipped.
void ReadPersistent(TLumReader &reader, TLumPersistent &object);

// Deep copy and comparison of two objects of the same class, property by property.
void AssignPersistent(TLumPersistent &dest, const TLumPersistent &source);
bool EqualPersistent(const TLumPersistent &a, const TLumPersistent &b);
// The path of the first property that differs ("(class)" for different classes); empty when equal.
QString FirstDifferentProperty(const TLumPersistent &a, const TLumPersistent &b);

// Defined properties hold nested property lists that the tag alone cannot skip. A class that
// defines one registers how to skip its value, so that a reader that does not know the entry
// (an older or newer object) stays in step. Names compare without regard to ASCII case.
using TLumValueSkipper = std::function<void(TLumReader &)>;
void RegisterDefinedPropertySkipper(const QString &name, TLumValueSkipper skipper);
// Skips the value of an entry called `name`: by its registered grammar, else by its tags.
void SkipEntryValue(TLumReader &reader, const QString &name);
// Skips one whole property list (list-begin, entries, end-of-list).
void SkipPropertyList(TLumReader &reader);

// A text list: list-begin, one text per line, end-of-list. No name of its own.
void WriteStrings(TLumWriter &writer, const QStringList &strings);
// Clears `strings` and reads a text list; a value that is not text raises EReadError.
void ReadStrings(TLumReader &reader, QStringList &strings);

// Convenience: an object's property list as bytes, and back.
QByteArray PersistentToBytes(const TLumPersistent &object);
void PersistentFromBytes(QByteArrayView bytes, TLumPersistent &object);

} // namespace Lum
