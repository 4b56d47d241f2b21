/*
 * Keeps tests off the real user's folders and gives them file and tool helpers. The helpers report
 * trouble through ADD_FAILURE, which marks the test failed but lets it run on, so callers still
 * get a value back.
 */
#include "LumTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace LumTest {

namespace {
// Each variable the constructor changes must be listed here, or the destructor won't restore it.
const char *const kVars[] = {"HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR",
                             "TMPDIR"};
}

TScopedUserHome::TScopedUserHome()
{
    for (const char *v : kVars) {
        // A variable set to an empty value counts as set, so it comes back empty rather than
        // unset.
        if (qEnvironmentVariableIsSet(v))
            m_saved.emplace_back(v, qgetenv(v));
        else
            m_unset.emplace_back(v);
    }
    const QByteArray home = QFile::encodeName(m_dir.path());
    qputenv("HOME", home);
    qputenv("XDG_CONFIG_HOME", home + "/.config");
    qputenv("XDG_CACHE_HOME", home + "/.cache");
    qputenv("XDG_DATA_HOME", home + "/.local/share");
    qunsetenv("XDG_RUNTIME_DIR");
    // m_dir was built before this body ran, so its location still followed the old TMPDIR.
    qunsetenv("TMPDIR");
}

TScopedUserHome::~TScopedUserHome()
{
    for (const auto &[name, value] : m_saved)
        qputenv(name.constData(), value);
    for (const auto &name : m_unset)
        qunsetenv(name.constData());
}

QByteArray ReadFileBytes(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "cannot read " << path.toStdString();
        // Callers can't tell this from an empty file except by the recorded failure.
        return {};
    }
    return f.readAll();
}

void WriteFileBytes(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        ADD_FAILURE() << "cannot write " << path.toStdString();
        return;
    }
    f.write(bytes);
}

QString FixturePath(const QString &name)
{
    return QStringLiteral(LUM_FIXTURES_DIR) + u'/' + name;
}

QString RequireTool(const QString &name)
{
    QString path = QStandardPaths::findExecutable(name);
    // Given explicit folders, findExecutable searches those instead of PATH.
    if (path.isEmpty())
        path = QStandardPaths::findExecutable(name, {u"/usr/local/sbin"_s, u"/usr/sbin"_s, u"/sbin"_s});
    if (path.isEmpty())
        ADD_FAILURE() << name.toStdString()
                      << " is not installed; scripts/install-deps installs every tool the tests use";
    return path;
}

} // namespace LumTest
