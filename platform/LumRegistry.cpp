/*
 * Keeps registry-style keys and values in one INI file per root through QSettings. Key paths are
 * resolved by GroupFor into a settings group in its stored spelling, and an open key is just that
 * group remembered in m_group; value calls join their name to it. Writes and deletions go through
 * Commit, which puts the change in the file or throws. With no key open, m_group is empty and
 * value calls work on the root itself.
 */
#include "LumRegistry.h"

#include "LumUserFolders.h"
#include "uLumErrors.h"

#include <QSettings>

using namespace Qt::StringLiterals;

namespace LumPlatform {

namespace {

// Both separators are accepted and empty parts dropped, so "\Software\\Sadrin/" gives "Software"
// and "Sadrin".
QStringList KeyParts(const QString &key)
{
    QString path = key;
    path.replace(u'\\', u'/');
    return path.split(u'/', Qt::SkipEmptyParts);
}

// Returns the name as stored, or an empty text when there is no match; callers use emptiness as
// "not found".
QString FindNoCase(const QStringList &names, const QString &name)
{
    for (const QString &n : names) {
        if (n.compare(name, Qt::CaseInsensitive) == 0)
            return n;
    }
    return QString();
}

QString JoinGroup(const QString &group, const QString &part)
{
    return group.isEmpty() ? part : group + u'/' + part;
}

} // namespace

TLumRegistry::TLumRegistry(TRootKey root)
    : m_root(root)
    , m_settings(std::make_unique<QSettings>(StoreFile(root), QSettings::IniFormat))
{}

TLumRegistry::~TLumRegistry() = default;

QString TLumRegistry::StoreFile(TRootKey root)
{
    return AppDataFolder() + u"/Sadrin/"_s
        + (root == TRootKey::CurrentUser ? u"CurrentUser.ini"_s : u"LocalMachine.ini"_s);
}

// beginGroup and endGroup must stay paired: the other calls pass full paths such as
// "Software/Sadrin/Name", which would land inside a group left open. The same holds for
// ChildGroups.
QStringList TLumRegistry::ChildKeys(const QString &group) const
{
    if (group.isEmpty())
        return m_settings->childKeys();
    m_settings->beginGroup(group);
    QStringList keys = m_settings->childKeys();
    m_settings->endGroup();
    return keys;
}

QStringList TLumRegistry::ChildGroups(const QString &group) const
{
    if (group.isEmpty())
        return m_settings->childGroups();
    m_settings->beginGroup(group);
    QStringList groups = m_settings->childGroups();
    m_settings->endGroup();
    return groups;
}

QString TLumRegistry::GroupFor(const QString &key, bool *exists) const
{
    // The settings file compares names with case, the registry without: walk the stored names so
    // that "software\sadrin" finds what was written as "Software\Sadrin".
    QString group = key.startsWith(u'\\') ? QString() : m_group;
    bool found = true;
    // Once a part is missing, nothing below it can exist, so the remaining parts are taken as
    // given. With "Software/Sadrin" stored, "\software\SADRIN\New\Sub" becomes
    // "Software/Sadrin/New/Sub" and exists is false. A key without parts yields the starting group
    // and counts as found.
    for (const QString &part : KeyParts(key)) {
        QString stored;
        if (found)
            stored = FindNoCase(ChildGroups(group), part);
        if (stored.isEmpty()) {
            found = false;
            stored = part;
        }
        group = JoinGroup(group, stored);
    }
    if (exists)
        *exists = found;
    return group;
}

QString TLumRegistry::StoredValueName(const QString &name) const
{
    const QString stored = FindNoCase(ChildKeys(m_group), name);
    return stored.isEmpty() ? name : stored;
}

// Reusing the stored spelling makes a write replace the existing value; otherwise "path" and
// "Path" would become two entries in the file.
QString TLumRegistry::ValueKey(const QString &name) const
{
    return JoinGroup(m_group, StoredValueName(name));
}

bool TLumRegistry::OpenKey(const QString &key, bool canCreate)
{
    bool exists = false;
    const QString group = GroupFor(key, &exists);
    // Writability is tested just for a key that would be new; for an existing one a write failure
    // shows up in Commit. Returning here leaves the previously open key and its mode unchanged.
    if (!exists && (!canCreate || !m_settings->isWritable()))
        return false;
    m_group = group;
    // Replaces separators in a copy, since m_group must keep the "/" that QSettings uses between
    // groups.
    m_current = QString(group).replace(u'/', u'\\');
    m_readOnly = false;
    return true;
}

bool TLumRegistry::OpenKeyReadOnly(const QString &key)
{
    bool exists = false;
    const QString group = GroupFor(key, &exists);
    if (!exists)
        return false;
    m_group = group;
    m_current = QString(group).replace(u'/', u'\\');
    // Checked by WriteValue and DeleteValue; opening with OpenKey or closing the key lifts it.
    m_readOnly = true;
    return true;
}

bool TLumRegistry::KeyExists(const QString &key) const
{
    bool exists = false;
    GroupFor(key, &exists);
    return exists;
}

void TLumRegistry::CloseKey()
{
    m_group.clear();
    m_current.clear();
    m_readOnly = false;
}

// Looks at the open key's direct values; a sub-key of the same name does not count.
bool TLumRegistry::ValueExists(const QString &name) const
{
    return !FindNoCase(ChildKeys(m_group), name).isEmpty();
}

QStringList TLumRegistry::GetValueNames() const
{
    return ChildKeys(m_group);
}

QStringList TLumRegistry::GetKeyNames() const
{
    return ChildGroups(m_group);
}

QString TLumRegistry::ReadString(const QString &name) const
{
    const QVariant v = m_settings->value(ValueKey(name));
    // A hand-edited value with an unquoted comma comes back from the INI reader as a list.
    if (v.typeId() == QMetaType::QStringList)
        return v.toStringList().join(u", "_s);
    return v.toString();
}

bool TLumRegistry::ReadBool(const QString &name) const
{
    // Accepts the word as well as a number, so "True", "1" and "-1" give true, while "0", "yes"
    // and a missing value give false, because toInt returns 0 for text that is not a number.
    const QString text = ReadString(name).trimmed();
    if (text.compare(u"true"_s, Qt::CaseInsensitive) == 0)
        return true;
    return text.toInt() != 0;
}

int TLumRegistry::ReadInteger(const QString &name) const
{
    return ReadString(name).trimmed().toInt();
}

void TLumRegistry::WriteValue(const QString &name, const QVariant &value)
{
    if (m_readOnly)
        throw Lum::EFileError(u"The registry key \"%1\" is open for reading only"_s.arg(m_current));
    m_settings->setValue(ValueKey(name), value);
    Commit();
}

void TLumRegistry::Commit()
{
    // setValue and remove change just the copy in memory, and QSettings reports failures through
    // its status rather than by throwing. sync also takes in changes other processes made to the
    // file.
    m_settings->sync();
    if (m_settings->status() != QSettings::NoError)
        throw Lum::EFileError(u"Cannot write the registry file \"%1\""_s.arg(m_settings->fileName()));
}

void TLumRegistry::WriteString(const QString &name, const QString &value)
{
    WriteValue(name, value);
}

void TLumRegistry::WriteBool(const QString &name, bool value)
{
    // Stored as a number, as the registry keeps Boolean values.
    WriteValue(name, value ? 1 : 0);
}

void TLumRegistry::WriteInteger(const QString &name, int value)
{
    WriteValue(name, value);
}

bool TLumRegistry::DeleteValue(const QString &name)
{
    if (m_readOnly)
        throw Lum::EFileError(u"The registry key \"%1\" is open for reading only"_s.arg(m_current));
    // Looked up without StoredValueName, which would return the given name for a missing value and
    // so hide that there is nothing to delete.
    const QString stored = FindNoCase(ChildKeys(m_group), name);
    if (stored.isEmpty())
        return false;
    m_settings->remove(JoinGroup(m_group, stored));
    Commit();
    return true;
}

// Resolves the key as OpenKey does, but does not look at m_readOnly, which concerns the open key's
// values.
bool TLumRegistry::DeleteKey(const QString &key)
{
    bool exists = false;
    const QString group = GroupFor(key, &exists);
    // An empty group would name the whole root.
    if (!exists || group.isEmpty())
        return false;
    // Removing a group in QSettings takes its values and nested groups with it.
    m_settings->remove(group);
    Commit();
    return true;
}

} // namespace LumPlatform
