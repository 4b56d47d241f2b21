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

// The path of the program `name`, found on PATH or in the sbin folders (which a user's PATH may
// lack). A missing program adds a test failure that names it and gives an empty path:
// scripts/install-deps installs every tool the tests use, so a missing one is a broken machine,
// never a reason to skip.
QString RequireTool(const QString &name);

} // namespace LumTest

// Declares the QString `var` holding the path of the tool `name`, or ends the calling test
// function as failed.
#define LUM_REQUIRE_TOOL(var, name)                                                                          \
    const QString var = LumTest::RequireTool(name);                                                          \
    if (var.isEmpty())                                                                                       \
    return
