#pragma once

// Shared by the settings tests: the saved entries of an object in readable form, and a filler
// that gives every declared property a value other than its default.

#include "LumSecretStore.h"
#include "uLumParameters.h"
#include "uLumSubsDates.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>
#include <vector>

namespace LumTest {

using namespace Qt::StringLiterals;

// One saved entry: its name and its value as text; a text list keeps its lines.
struct TSavedEntry
{
    QString Name;
    QString Value;
    QStringList Lines;
    bool IsList = false;

    // "Name=Value": "True"/"False", member names, numbers, texts as they are, dates as
    // "yyyy-MM-ddTHH:mm:ss.zzz", lists as "[line|line]".
    QString Text() const { return Name + u'=' + (IsList ? u'[' + Lines.join(u'|') + u']' : Value); }
};

inline std::vector<TSavedEntry> DecodeEntries(const QByteArray &bytes)
{
    using Lum::TLumValueType;
    std::vector<TSavedEntry> out;
    Lum::TLumReader r(bytes);
    r.ReadListBegin();
    while (!r.EndOfList()) {
        TSavedEntry e;
        e.Name = r.ReadStr();
        switch (r.NextValue()) {
        case TLumValueType::vaIdent:
            e.Value = r.ReadIdent();
            break;
        case TLumValueType::vaTrue:
        case TLumValueType::vaFalse:
            e.Value = r.ReadBoolean() ? u"True"_s : u"False"_s;
            break;
        case TLumValueType::vaInt8:
        case TLumValueType::vaInt16:
        case TLumValueType::vaInt32:
        case TLumValueType::vaInt64:
            e.Value = QString::number(r.ReadInt64());
            break;
        case TLumValueType::vaExtended:
            e.Value = QString::number(r.ReadFloat());
            break;
        case TLumValueType::vaDate:
            e.Value = Lum::DateTimeToQDateTime(r.ReadDate()).toString(u"yyyy-MM-ddTHH:mm:ss.zzz"_s);
            break;
        case TLumValueType::vaList:
            e.IsList = true;
            Lum::ReadStrings(r, e.Lines);
            break;
        default:
            e.Value = r.ReadString();
            break;
        }
        out.push_back(e);
    }
    r.ReadListEnd();
    EXPECT_TRUE(r.AtEnd());
    return out;
}

inline QStringList EntryTexts(const QByteArray &bytes)
{
    QStringList out;
    for (const TSavedEntry &e : DecodeEntries(bytes))
        out.append(e.Text());
    return out;
}

inline QStringList EntryNames(const QByteArray &bytes)
{
    QStringList out;
    for (const TSavedEntry &e : DecodeEntries(bytes))
        out.append(e.Name);
    return out;
}

// The text every text property gets from FillAll: unique per path and round, so a test can
// look for it in saved bytes.
inline QString FillText(int round, const QString &path)
{
    return u"v%1-%2"_s.arg(round).arg(path);
}

// Gives every declared property a value other than the one it holds: Booleans flip, enumerations
// move to the next member, numbers, dates and texts get values that depend on `round` and the
// property's path. Defined properties are left to the caller.
inline void FillAll(Lum::TLumPersistent &object, int round)
{
    using K = Lum::TLumPropRef::TKind;
    int i = 0;
    for (const Lum::TLumPropRef &p : Lum::CollectProperties(object)) {
        ++i;
        switch (p.Kind) {
        case K::Integer:
            *static_cast<int *>(p.Ptr) = 1000 + round * 100 + i;
            break;
        case K::Int64:
            *static_cast<qint64 *>(p.Ptr) = 5000000000LL + round * 100 + i;
            break;
        case K::Boolean:
            *static_cast<bool *>(p.Ptr) = !*static_cast<bool *>(p.Ptr);
            break;
        case K::Enum: {
            int count = 0;
            while (!p.NameOfOrdinal(count).isEmpty())
                ++count;
            p.SetOrdinal((p.GetOrdinal() + 1) % count);
            break;
        }
        case K::String:
        case K::Secret:
            *static_cast<QString *>(p.Ptr) = FillText(round, p.Path);
            break;
        case K::Float:
            *static_cast<double *>(p.Ptr) = 10.25 + round + i;
            break;
        case K::DateTime:
            *static_cast<double *>(p.Ptr) = 45000.25 + round + i;
            break;
        case K::Strings:
            *static_cast<QStringList *>(p.Ptr) = {FillText(round, p.Path), u"second"_s};
            break;
        case K::Set:
        case K::Defined:
            break;
        }
    }
}

} // namespace LumTest
