#pragma once

// Keys and values under the same paths and names the engine uses on other systems, kept in an
// INI file per root under the user's config folder.

#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>

class QSettings;

namespace LumPlatform {

// Key and value names are compared without regard to case; an existing key or value keeps the
// spelling it was first written with. Every change is in the file when the call returns, so a
// new TLumRegistry (in this process or another) sees it at once.
//
// A key exists while it holds a value or a sub-key: OpenKey(key, true) on a new key succeeds
// but leaves nothing in the file until a value is written. Neither "\" nor "/" may appear in a
// key part or a value name (both separate key parts).
class TLumRegistry
{
public:
    enum class TRootKey
    {
        CurrentUser,
        LocalMachine
    };

    explicit TLumRegistry(TRootKey root = TRootKey::CurrentUser);
    ~TLumRegistry();
    TLumRegistry(const TLumRegistry &) = delete;
    TLumRegistry &operator=(const TLumRegistry &) = delete;

    // Key paths use "\" between their parts, for example "Software\Sadrin\Lumora Desktop\Common".
    // A path that starts with "\" is taken from the root, any other from the open key.
    // OpenKey fails for a missing key unless canCreate, and with canCreate when the store
    // cannot be written.
    bool OpenKey(const QString &key, bool canCreate);
    bool OpenKeyReadOnly(const QString &key);
    bool KeyExists(const QString &key) const;
    void CloseKey();
    // The open key's path from the root, parts joined by "\"; empty when none is open.
    QString CurrentPath() const { return m_current; }

    bool ValueExists(const QString &name) const;
    QStringList GetValueNames() const;
    QStringList GetKeyNames() const;

    // Reading a missing value gives the empty text, False or 0; so does an integer or Boolean
    // read of a value that holds no number.
    QString ReadString(const QString &name) const;
    bool ReadBool(const QString &name) const;
    int ReadInteger(const QString &name) const;
    // Writing raises Lum::EFileError when the key was opened read-only or the file cannot be
    // written.
    void WriteString(const QString &name, const QString &value);
    void WriteBool(const QString &name, bool value);
    void WriteInteger(const QString &name, int value);
    bool DeleteValue(const QString &name);
    // Deletes the key with its values and sub-keys; False when it does not exist.
    bool DeleteKey(const QString &key);

    // The file that holds a root's keys.
    static QString StoreFile(TRootKey root);

private:
    // The settings group of `key` (resolved as OpenKey does), each existing part in its stored
    // spelling; `exists` tells whether every part was found.
    QString GroupFor(const QString &key, bool *exists) const;
    // The stored spelling of value `name` in the open key, or `name` when it has none.
    QString StoredValueName(const QString &name) const;
    QString ValueKey(const QString &name) const;
    QStringList ChildKeys(const QString &group) const;
    QStringList ChildGroups(const QString &group) const;
    void WriteValue(const QString &name, const QVariant &value);
    void Commit();

    TRootKey m_root;
    QString m_current;
    QString m_group;
    bool m_readOnly = false;
    std::unique_ptr<QSettings> m_settings;
};

} // namespace LumPlatform
