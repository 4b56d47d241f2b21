/*
 * Hands a Python script one JSON value through files in a temporary folder and turns what the
 * script prints back into JSON. Both files are written and closed before python3 starts, and the
 * folder lives until the function returns, so the two paths stay valid for the whole run. A
 * failure is recorded with ADD_FAILURE, which does not end the calling test: the caller goes on
 * with the undefined value.
 */
#include "LumPythonPeer.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace LumTest {

QJsonValue RunPythonPeer(const QString &script, const QJsonValue &input)
{
    static const QString Python = u"/usr/bin/python3"_s;
    if (!QFile::exists(Python)) {
        ADD_FAILURE() << "/usr/bin/python3 is missing: scripts/install-deps installs it";
        return QJsonValue(QJsonValue::Undefined);
    }
    QTemporaryDir dir;
    const QString scriptPath = dir.filePath(u"peer.py"_s);
    const QString inputPath = dir.filePath(u"input.json"_s);
    QFile s(scriptPath), in(inputPath);
    if (!s.open(QIODevice::WriteOnly) || !in.open(QIODevice::WriteOnly)) {
        ADD_FAILURE() << "cannot write the peer's files in " << dir.path().toStdString();
        return QJsonValue(QJsonValue::Undefined);
    }
    s.write(script.toUtf8());
    // Closing flushes Qt's write buffer; otherwise python3 could find an empty or cut-off script.
    s.close();
    // Wrapped in an array: a document holds an object or an array, not a bare value.
    in.write(QJsonDocument(QJsonArray{input}).toJson(QJsonDocument::Compact));
    in.close();

    QProcess p;
    p.start(Python, {scriptPath, inputPath});
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        ADD_FAILURE() << "python3 failed: " << p.readAllStandardError().toStdString();
        return QJsonValue(QJsonValue::Undefined);
    }
    QJsonParseError error;
    const QJsonDocument out = QJsonDocument::fromJson(p.readAllStandardOutput(), &error);
    if (error.error != QJsonParseError::NoError) {
        ADD_FAILURE() << "python3 printed no JSON: " << error.errorString().toStdString();
        return QJsonValue(QJsonValue::Undefined);
    }
    return out.isArray() ? QJsonValue(out.array()) : QJsonValue(out.object());
}

} // namespace LumTest
