#pragma once

// Keys and values under the same paths and names the engine uses on other systems, kept in an
// INI file per root under the user's config folder.

#include <QString>
#include <QStringList>

#include <memory>

class QSettings;

namespace LumPlatform {

class TLumRegistry
{
public:
    enum class TRootKey { CurrentUser, LocalMachine };

    explicit TLumRegistry(TRootKey root = TRootKey::CurrentUser);
    ~TLumRegistry();
    TLumRegistry(const TLumRegistry &) = delete;
    TLumRegistry &operator=(const TLumRegistry &) = delete;

    // Key paths use "\" between their parts, for example "Software\Sadrin\Lumora Desktop\Common".
    bool OpenKey(const QString &key, bool canCreate);
    bool OpenKeyReadOnly(const QString &key);
    bool KeyExists(const QString &key) const;
    void CloseKey();
    QString CurrentPath() const { return m_current; }

    bool ValueExists(const QString &name) const;
    QStringList GetValueNames() const;
    QStringList GetKeyNames() const;

    // Reading a missing value gives the empty text, False or 0.
    QString ReadString(const QString &name) const;
    bool ReadBool(const QString &name) const;
    int ReadInteger(const QString &name) const;
    void WriteString(const QString &name, const QString &value);
    void WriteBool(const QString &name, bool value);
    void WriteInteger(const QString &name, int value);
    bool DeleteValue(const QString &name);
    bool DeleteKey(const QString &key);

    // The file that holds a root's keys.
    static QString StoreFile(TRootKey root);

private:
    QString GroupFor(const QString &key) const;

    TRootKey m_root;
    QString m_current;
    bool m_readOnly = false;
    std::unique_ptr<QSettings> m_settings;
};

} // namespace LumPlatform
