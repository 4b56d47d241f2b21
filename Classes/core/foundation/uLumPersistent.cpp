/*
 * Turns a live object into tagged bytes and back, and copies or compares two objects, all from the
 * one property list the object declares. DefineProperties fills a TLumPropertyList,
 * CollectProperties flattens it into TLumPropRef records, and writing, reading, copying and
 * comparing each walk those records with a switch on Kind. The records hold pointers and callbacks
 * into the object, so it must stay alive and in place while they are used. Entries nobody declared
 * are stepped over with the help of a process-wide, mutex-guarded table of skippers, which has to
 * be filled before such data is read.
 */
#include "uLumPersistent.h"

#include "LumSecretStore.h"
#include "uLumNotify.h"

#include <QHash>

#include <mutex>

#include <typeinfo>

using namespace Qt::StringLiterals;

namespace Lum {

TLumPersistent::~TLumPersistent() = default;

// Defined properties go to their own vector so that Take can put them last, whatever the order of
// declaration. The returned reference is good only until the next Add, because push_back may move
// the elements.
TLumPropRef &TLumPropertyList::Add(const QString &name, TLumPropRef::TKind kind, void *ptr)
{
    std::vector<TLumPropRef> &into = kind == TLumPropRef::TKind::Defined ? m_defined : m_published;
    TLumPropRef r;
    r.Path = m_prefix + name;
    r.Kind = kind;
    r.Ptr = ptr;
    into.push_back(std::move(r));
    // Taken after push_back, since a reallocation would leave an earlier address dangling.
    m_last = &into.back();
    return into.back();
}

void TLumPropertyList::Integer(const QString &name, int &value, std::optional<int> declaredDefault)
{
    TLumPropRef &r = Add(name, TLumPropRef::TKind::Integer, &value);
    // An engaged default of 0 differs from no default: with 0 declared, a value of 0 is left out;
    // with none, it is written. As a left-out value is not touched on reading, a new object must
    // start with the declared default.
    if (declaredDefault)
        r.DeclaredDefault = *declaredDefault;
}

void TLumPropertyList::Int64(const QString &name, qint64 &value)
{
    Add(name, TLumPropRef::TKind::Int64, &value);
}

void TLumPropertyList::Boolean(const QString &name, bool &value, std::optional<bool> declaredDefault)
{
    TLumPropRef &r = Add(name, TLumPropRef::TKind::Boolean, &value);
    if (declaredDefault)
        r.DeclaredDefault = *declaredDefault ? 1 : 0;
}

void TLumPropertyList::String(const QString &name, QString &value)
{
    Add(name, TLumPropRef::TKind::String, &value);
}

void TLumPropertyList::Secret(const QString &name, QString &value)
{
    Add(name, TLumPropRef::TKind::Secret, &value);
}

void TLumPropertyList::Float(const QString &name, double &value)
{
    Add(name, TLumPropRef::TKind::Float, &value);
}

void TLumPropertyList::DateTime(const QString &name, double &value)
{
    Add(name, TLumPropRef::TKind::DateTime, &value);
}

void TLumPropertyList::Strings(const QString &name, QStringList &value)
{
    // A text list is a sub-object whose one defined property is "Strings".
    Add(name + u".Strings"_s, TLumPropRef::TKind::Strings, &value);
}

// Flattens the sub-object through a list of its own whose prefix extends this one: inside
// "Style.", an object "Font" with a property "Size" gives "Style.Font.Size". Nesting to any depth
// works the same way.
void TLumPropertyList::Object(const QString &name, TLumPersistent &sub)
{
    TLumPropertyList inner;
    inner.m_prefix = m_prefix + name + u'.';
    sub.DefineProperties(inner);
    std::vector<TLumPropRef> refs = inner.Take();
    // The sub-object's defined properties land among the published ones here, so they stay next to
    // its other entries and ahead of the outer object's own defined properties.
    for (TLumPropRef &r : refs)
        m_published.push_back(std::move(r));
    // The pushes above may have moved the element m_last pointed to, and a sub-object has no
    // single record to modify, so StoredIf or DefinedEquality directly after Object asserts.
    m_last = nullptr;
}

// hasData may be empty, which means the value is written each time. write and read must be
// callable, because they are invoked without a check.
void TLumPropertyList::Defined(const QString &name, std::function<bool()> hasData,
                               std::function<void(TLumWriter &)> write, std::function<void(TLumReader &)> read)
{
    TLumPropRef &r = Add(name, TLumPropRef::TKind::Defined, nullptr);
    r.HasData = std::move(hasData);
    r.WriteData = std::move(write);
    r.ReadData = std::move(read);
}

// Must directly follow the Defined call it belongs to. The callback later receives the owner
// registered by the other object's property, so both sides must register the same type of owner.
void TLumPropertyList::DefinedEquality(const void *owner, std::function<bool(const void *otherOwner)> equal)
{
    LUM_ASSERT(m_last != nullptr && m_last->Kind == TLumPropRef::TKind::Defined);
    m_last->Owner = owner;
    m_last->EqualTo = std::move(equal);
}

void TLumPropertyList::StoredIf(std::function<bool()> stored)
{
    LUM_ASSERT(m_last != nullptr);
    m_last->Stored = std::move(stored);
}

// Moves the records out and resets the list, leaving m_last null so that no modifier can reach a
// record that has been handed over.
std::vector<TLumPropRef> TLumPropertyList::Take()
{
    std::vector<TLumPropRef> all = std::move(m_published);
    for (TLumPropRef &r : m_defined)
        all.push_back(std::move(r));
    m_published.clear();
    m_defined.clear();
    m_last = nullptr;
    return all;
}

std::vector<TLumPropRef> CollectProperties(TLumPersistent &object)
{
    TLumPropertyList list;
    object.DefineProperties(list);
    return list.Take();
}

namespace {

// The pointer is untyped, so T must be the type that was registered for the record's Kind: int for
// Integer, double for Float and DateTime, QString for String and Secret. A new Kind needs the
// matching T in each switch below.
template<typename T>
T &As(const TLumPropRef &r)
{
    return *static_cast<T *>(r.Ptr);
}

bool IsIntegerTag(TLumValueType t)
{
    return t == TLumValueType::vaInt8 || t == TLumValueType::vaInt16 || t == TLumValueType::vaInt32;
}

bool IsTextTag(TLumValueType t)
{
    return t == TLumValueType::vaString || t == TLumValueType::vaLString || t == TLumValueType::vaWString
        || t == TLumValueType::vaUTF8String;
}

// Whole numbers count as floats too, so a property that was once saved as an integer still loads
// after it becomes a Float or DateTime.
bool IsFloatTag(TLumValueType t)
{
    return t == TLumValueType::vaExtended || t == TLumValueType::vaSingle || IsIntegerTag(t)
        || t == TLumValueType::vaInt64;
}

// Writes the name and then the value, or nothing at all. Each test that leaves a property out must
// come before WriteStr, since a name without a value would put the reader out of step.
void WriteEntry(TLumWriter &w, const TLumPropRef &r)
{
    using K = TLumPropRef::TKind;
    if (r.Stored && !r.Stored())
        return;
    switch (r.Kind) {
    case K::Integer: {
        const int v = As<int>(r);
        if (r.DeclaredDefault && *r.DeclaredDefault == v)
            return;
        w.WriteStr(r.Path);
        w.WriteInteger(v);
        return;
    }
    case K::Int64: {
        const qint64 v = As<qint64>(r);
        // A zero leaves no trace in the bytes, so reading gives it back only if the target field
        // is already 0. The same holds for empty texts, empty lists and zero floats and dates.
        if (v == 0)
            return;
        w.WriteStr(r.Path);
        w.WriteInteger(v);
        return;
    }
    case K::Boolean: {
        const bool v = As<bool>(r);
        if (r.DeclaredDefault && (*r.DeclaredDefault != 0) == v)
            return;
        w.WriteStr(r.Path);
        w.WriteBoolean(v);
        return;
    }
    case K::Enum: {
        const int o = r.GetOrdinal();
        if (r.DeclaredDefault && *r.DeclaredDefault == o)
            return;
        const QString name = r.NameOfOrdinal(o);
        if (name.isEmpty())
            return; // a value outside the enumeration has no saved form
        w.WriteStr(r.Path);
        w.WriteIdent(name);
        return;
    }
    case K::Set:
        // Written even when empty: if the entry were missing, reading would keep the target's
        // current members instead of clearing them.
        w.WriteStr(r.Path);
        w.WriteSet(r.GetMembers());
        return;
    case K::String: {
        const QString &v = As<QString>(r);
        if (v.isEmpty())
            return;
        w.WriteStr(r.Path);
        w.WriteString(v);
        return;
    }
    case K::Secret: {
        const QString &v = As<QString>(r);
        if (v.isEmpty())
            return;
        w.WriteStr(r.Path);
        // Only the saved form is protected; the field itself stays plain, and copying and
        // comparing work on the plain text.
        w.WriteString(LumPlatform::ProtectSecret(v));
        return;
    }
    case K::Float:
        if (As<double>(r) == 0.0)
            return;
        w.WriteStr(r.Path);
        w.WriteFloat(As<double>(r));
        return;
    case K::DateTime:
        if (As<double>(r) == 0.0)
            return;
        w.WriteStr(r.Path);
        w.WriteDate(As<double>(r));
        return;
    case K::Strings: {
        const QStringList &v = As<QStringList>(r);
        if (v.isEmpty())
            return;
        w.WriteStr(r.Path);
        WriteStrings(w, v);
        return;
    }
    case K::Defined:
        if (r.HasData && !r.HasData())
            return;
        w.WriteStr(r.Path);
        r.WriteData(w);
        return;
    }
}

// Reads the value of one known entry; a value that cannot be used is consumed and dropped.
void ReadEntry(TLumReader &rd, const TLumPropRef &r)
{
    using K = TLumPropRef::TKind;
    // Looks at the tag without consuming the value. In the switch, return means the value has been
    // consumed, while break means it is still there and the SkipValue at the end steps over it.
    const TLumValueType t = rd.NextValue();
    switch (r.Kind) {
    case K::Integer:
        // A vaInt64 tag is not accepted here, so a number saved as 64 bits, such as 5000000000, is
        // dropped and the field keeps its value rather than being cut to 32 bits.
        if (IsIntegerTag(t)) {
            As<int>(r) = rd.ReadInteger();
            return;
        }
        break;
    case K::Int64:
        if (IsIntegerTag(t) || t == TLumValueType::vaInt64) {
            As<qint64>(r) = rd.ReadInt64();
            return;
        }
        break;
    case K::Boolean:
        if (t == TLumValueType::vaTrue || t == TLumValueType::vaFalse) {
            As<bool>(r) = rd.ReadBoolean();
            return;
        }
        break;
    case K::Enum:
        if (t == TLumValueType::vaIdent) {
            const int o = r.OrdinalOfName(rd.ReadIdent());
            // The identifier is already consumed, so an unknown name, ordinal -1, just leaves the
            // field as it was.
            if (o >= 0)
                r.SetOrdinal(o);
            return;
        }
        break;
    case K::Set:
        if (t == TLumValueType::vaSet) {
            // SetMembers changes the set only if every name is known; with one unknown name the
            // whole saved set is ignored.
            r.SetMembers(rd.ReadSet());
            return;
        }
        break;
    case K::String:
        if (IsTextTag(t)) {
            As<QString>(r) = rd.ReadString();
            return;
        }
        break;
    case K::Secret:
        if (IsTextTag(t)) {
            QString plain;
            // A failed decryption does not stop the load. The message names the property's path,
            // not its content.
            if (!LumPlatform::UnprotectSecret(rd.ReadString(), plain))
                ShowUserMessage(u"The saved password or key \"%1\" could not be decrypted and is left empty."_s.arg(r.Path));
            As<QString>(r) = plain;
            return;
        }
        break;
    case K::Float:
        if (IsFloatTag(t)) {
            As<double>(r) = rd.ReadFloat();
            return;
        }
        break;
    case K::DateTime:
        if (t == TLumValueType::vaDate || IsFloatTag(t)) {
            As<double>(r) = rd.ReadDate();
            return;
        }
        break;
    case K::Strings:
        if (t == TLumValueType::vaList) {
            const qsizetype start = rd.Position();
            // Read into a temporary so that a list that breaks off halfway leaves the field alone.
            // The position then goes back to the start of the list, so that SkipValue passes over
            // it whole.
            QStringList tmp;
            try {
                ReadStrings(rd, tmp);
                As<QStringList>(r) = std::move(tmp);
                return;
            } catch (const EReadError &) {
                rd.SetPosition(start);
            }
        }
        break;
    case K::Defined: {
        // ReadData may throw anywhere inside its value, so the position is restored and the value
        // skipped by its registered grammar. What ReadData has already changed in the object is
        // not undone here.
        const qsizetype start = rd.Position();
        try {
            r.ReadData(rd);
            return;
        } catch (const ELumError &) {
            rd.SetPosition(start);
        }
        SkipEntryValue(rd, r.Path);
        return;
    }
    }
    rd.SkipValue();
}

} // namespace

namespace {

std::mutex g_skipperLock;
// Created on first use, so a class may register its skipper during static initialisation. Callers
// must hold g_skipperLock.
QHash<QString, TLumValueSkipper> &Skippers()
{
    static QHash<QString, TLumValueSkipper> skippers;
    return skippers;
}

} // namespace

// The key is the bare property name, so classes that use the same name share one skipper, and a
// later registration replaces the earlier one.
void RegisterDefinedPropertySkipper(const QString &name, TLumValueSkipper skipper)
{
    std::lock_guard<std::mutex> guard(g_skipperLock);
    Skippers().insert(name.toLower(), std::move(skipper));
}

void SkipEntryValue(TLumReader &reader, const QString &name)
{
    // Entries of sub-objects carry their path; the grammar belongs to the last part.
    const QString key = name.mid(name.lastIndexOf(u'.') + 1).toLower();
    // Copied under the lock and called after its release: a skipper may call SkipPropertyList,
    // which comes back here and would deadlock on the non-recursive mutex. For "Style.Items" the
    // key is "items"; a name without a dot is used whole, as lastIndexOf gives -1 and mid starts
    // at 0.
    TLumValueSkipper skipper;
    {
        std::lock_guard<std::mutex> guard(g_skipperLock);
        skipper = Skippers().value(key);
    }
    if (skipper)
        skipper(reader);
    else
        reader.SkipValue();
}


void SkipPropertyList(TLumReader &reader)
{
    // Held for the whole call because a skipper can lead back here for nested lists, so the depth
    // of recursion is set by the data.
    TLumNestingGuard guard(reader);
    reader.ReadListBegin();
    while (!reader.EndOfList()) {
        const QString name = reader.ReadStr();
        SkipEntryValue(reader, name);
    }
    reader.ReadListEnd();
}

void WritePersistent(TLumWriter &writer, const TLumPersistent &object)
{
    // Declaring properties hands out references; writing only reads through them.
    const std::vector<TLumPropRef> refs = CollectProperties(const_cast<TLumPersistent &>(object));
    writer.WriteListBegin();
    for (const TLumPropRef &r : refs)
        WriteEntry(writer, r);
    writer.WriteListEnd();
}

void ReadPersistent(TLumReader &reader, TLumPersistent &object)
{
    TLumNestingGuard guard(reader);
    const std::vector<TLumPropRef> refs = CollectProperties(object);
    // Maps lower-case paths to indexes in refs, so saved entries may come in any order. If an
    // entry occurs twice in the data, both are applied and the last usable one stays.
    QHash<QString, std::size_t> byName;
    for (std::size_t i = 0; i < refs.size(); ++i)
        byName.insert(refs[i].Path.toLower(), i);

    reader.ReadListBegin();
    while (!reader.EndOfList()) {
        const QString name = reader.ReadStr();
        const auto it = byName.constFind(name.toLower());
        if (it == byName.cend())
            SkipEntryValue(reader, name);
        else
            ReadEntry(reader, refs[it.value()]);
    }
    reader.ReadListEnd();
}

// Copies every declared property, ignoring StoredIf, defaults and HasData, so values that writing
// would leave out are copied too.
void AssignPersistent(TLumPersistent &dest, const TLumPersistent &source)
{
    if (&dest == &source)
        return;
    LUM_ASSERT(typeid(dest) == typeid(source));
    const std::vector<TLumPropRef> to = CollectProperties(dest);
    const std::vector<TLumPropRef> from = CollectProperties(const_cast<TLumPersistent &>(source));
    // Records are paired by index alone, so DefineProperties must declare the same properties in
    // the same order whatever state the object is in.
    LUM_ASSERT(to.size() == from.size());
    using K = TLumPropRef::TKind;
    for (std::size_t i = 0; i < to.size(); ++i) {
        const TLumPropRef &d = to[i];
        const TLumPropRef &s = from[i];
        switch (d.Kind) {
        case K::Integer:
            As<int>(d) = As<int>(s);
            break;
        case K::Int64:
            As<qint64>(d) = As<qint64>(s);
            break;
        case K::Boolean:
            As<bool>(d) = As<bool>(s);
            break;
        case K::Enum:
            d.SetOrdinal(s.GetOrdinal());
            break;
        case K::Set:
            d.SetMembers(s.GetMembers());
            break;
        case K::String:
        case K::Secret:
            As<QString>(d) = As<QString>(s);
            break;
        case K::Float:
        case K::DateTime:
            As<double>(d) = As<double>(s);
            break;
        case K::Strings:
            As<QStringList>(d) = As<QStringList>(s);
            break;
        case K::Defined: {
            // Defined values copy through their own saved form, which is deep by construction.
            QByteArray bytes;
            TLumWriter w(bytes);
            // Called without asking HasData, so a WriteData callback must also be able to write an
            // empty value that its ReadData accepts.
            s.WriteData(w);
            TLumReader r(bytes);
            d.ReadData(r);
            break;
        }
        }
    }
}

QString FirstDifferentProperty(const TLumPersistent &a, const TLumPersistent &b)
{
    if (typeid(a) != typeid(b))
        return u"(class)"_s;
    const std::vector<TLumPropRef> x = CollectProperties(const_cast<TLumPersistent &>(a));
    const std::vector<TLumPropRef> y = CollectProperties(const_cast<TLumPersistent &>(b));
    // Two objects of one class can differ in count when DefineProperties declares properties
    // depending on state. Stopping here also keeps the index into y in range.
    if (x.size() != y.size())
        return u"(property count)"_s;
    using K = TLumPropRef::TKind;
    for (std::size_t i = 0; i < x.size(); ++i) {
        const TLumPropRef &p = x[i];
        const TLumPropRef &q = y[i];
        bool same = true;
        switch (p.Kind) {
        case K::Integer:
            same = As<int>(p) == As<int>(q);
            break;
        case K::Int64:
            same = As<qint64>(p) == As<qint64>(q);
            break;
        case K::Boolean:
            same = As<bool>(p) == As<bool>(q);
            break;
        case K::Enum:
            same = p.GetOrdinal() == q.GetOrdinal();
            break;
        case K::Set:
            // GetMembers lists names in ordinal order, so equal sets give equal lists.
            same = p.GetMembers() == q.GetMembers();
            break;
        case K::String:
        case K::Secret:
            same = As<QString>(p) == As<QString>(q);
            break;
        case K::Float:
        case K::DateTime:
            // Exact comparison without tolerance: a value that was rounded on its way through
            // another format counts as different.
            same = As<double>(p) == As<double>(q);
            break;
        case K::Strings:
            same = As<QStringList>(p) == As<QStringList>(q);
            break;
        case K::Defined: {
            // Without EqualTo both values are serialised and their bytes compared, which works
            // only if equal values always produce equal bytes.
            if (p.EqualTo) {
                same = p.EqualTo(q.Owner);
                break;
            }
            QByteArray bp, bq;
            TLumWriter wp(bp), wq(bq);
            p.WriteData(wp);
            q.WriteData(wq);
            same = bp == bq;
            break;
        }
        }
        if (!same)
            return p.Path;
    }
    return QString();
}

// Relies on each path being non-empty, so a property must not be declared with an empty name.
bool EqualPersistent(const TLumPersistent &a, const TLumPersistent &b)
{
    return FirstDifferentProperty(a, b).isEmpty();
}

void WriteStrings(TLumWriter &writer, const QStringList &strings)
{
    writer.WriteListBegin();
    for (const QString &s : strings)
        writer.WriteString(s);
    writer.WriteListEnd();
}

void ReadStrings(TLumReader &reader, QStringList &strings)
{
    TLumNestingGuard guard(reader);
    // Cleared before the list is checked, so after an exception the caller's list holds only the
    // texts read so far.
    strings.clear();
    reader.ReadListBegin();
    while (!reader.EndOfList())
        strings.append(reader.ReadString());
    reader.ReadListEnd();
}

QByteArray PersistentToBytes(const TLumPersistent &object)
{
    QByteArray out;
    TLumWriter w(out);
    WritePersistent(w, object);
    return out;
}

// Exceptions from ReadPersistent pass to the caller, and properties read before the failure keep
// their new values. Load into a fresh object where a half-read one would matter.
void PersistentFromBytes(QByteArrayView bytes, TLumPersistent &object)
{
    TLumReader r(bytes);
    ReadPersistent(r, object);
}

} // namespace Lum
