#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <memory>
#include <vector>

namespace LumTest {

// Points HOME and the XDG folders at a fresh temporary folder for the life of the object,
// so tests never touch the real user's settings, documents or registry.
class TScopedUserHome
{
public:
    TScopedUserHome();
    ~TScopedUserHome();
    TScopedUserHome(const TScopedUserHome &) = delete;
    TScopedUserHome &operator=(const TScopedUserHome &) = delete;

    QString Path() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
    std::vector<std::pair<QByteArray, QByteArray>> m_saved;
    std::vector<QByteArray> m_unset;
};

QByteArray ReadFileBytes(const QString &path);
void WriteFileBytes(const QString &path, const QByteArray &bytes);
QString FixturePath(const QString &name);

} // namespace LumTest
