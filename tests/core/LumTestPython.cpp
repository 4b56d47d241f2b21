#include "LumTestPython.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace LumTest {

QJsonValue RunPythonJson(const QByteArray &script, const QByteArray &input)
{
    static const QString Python = u"/usr/bin/python3"_s;
    if (!QFile::exists(Python)) {
        ADD_FAILURE() << "/usr/bin/python3 is missing (scripts/install-deps installs it)";
        return {};
    }
    QProcess p;
    p.start(Python, {u"-c"_s, QString::fromUtf8(script)});
    if (!p.waitForStarted(30000)) {
        ADD_FAILURE() << "python3 did not start";
        return {};
    }
    p.write(input);
    p.closeWriteChannel();
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        ADD_FAILURE() << "python3 failed: " << p.readAllStandardError().toStdString();
        return {};
    }
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray("[") + p.readAllStandardOutput() + "]", &error);
    if (error.error != QJsonParseError::NoError) {
        ADD_FAILURE() << "python3 printed no JSON: " << error.errorString().toStdString();
        return {};
    }
    return doc.array().at(0);
}

QJsonObject ReadMimeWithPython(const QByteArray &message)
{
    static const QByteArray Script = R"(import sys, json, base64
from email import policy
from email.parser import BytesParser
msg = BytesParser(policy=policy.default).parsebytes(sys.stdin.buffer.read())
def names(defects):
    return [type(d).__name__ for d in defects]
parts = []
for p in msg.walk():
    entry = {
        'type': p.get_content_type(),
        'filename': p.get_filename(),
        'cid': p['Content-ID'] and str(p['Content-ID']),
        'disposition': p.get_content_disposition(),
        'description': p['Content-Description'] and str(p['Content-Description']),
        'defects': names(p.defects),
        'headerDefects': {k: names(v.defects) for k, v in p.items() if getattr(v, 'defects', None)},
        'headers': list(p.keys()),
    }
    if not p.is_multipart() and p.get_content_maintype() != 'message':
        if p.get_content_maintype() == 'text':
            entry['text'] = p.get_content()
        else:
            entry['bytes'] = base64.b64encode(p.get_payload(decode=True)).decode()
    parts.append(entry)
print(json.dumps({'defects': names(msg.defects), 'parts': parts}))
)";
    return RunPythonJson(Script, message).toObject();
}

} // namespace LumTest
