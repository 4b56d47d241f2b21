/*
 * Runs Python scripts in a child process and turns their output into JSON values for the tests.
 * RunPythonJson and RunPythonPeer both end in RunPython, the first passing its input on standard
 * input, the second as the path of a file. ReadMimeWithPython goes through RunPythonJson with a
 * fixed script. A failure adds a test failure but does not end the test, so callers go on with a
 * null value or an empty object.
 */
#include "LumTestPython.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace LumTest {

namespace {

// Runs `script` with /usr/bin/python3 and `args`, `input` on its standard input, and returns what
// it printed as JSON (any value). Any failure is a test failure and gives a null value.
QJsonValue RunPython(const QByteArray &script, const QStringList &args, const QByteArray &input)
{
    static const QString Python = u"/usr/bin/python3"_s;
    if (!QFile::exists(Python)) {
        ADD_FAILURE() << "/usr/bin/python3 is missing (scripts/install-deps installs it)";
        return {};
    }
    QProcess p;
    // The script travels on the command line after -c, so sys.argv[1] is the first entry of args
    // and standard input stays free for the data.
    p.start(Python, QStringList{u"-c"_s, QString::fromUtf8(script)} + args);
    if (!p.waitForStarted(30000)) {
        ADD_FAILURE() << "python3 did not start";
        return {};
    }
    p.write(input);
    // The MIME script reads standard input to its end. Without this close it would keep waiting
    // until the 60 second limit failed the run.
    p.closeWriteChannel();
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        ADD_FAILURE() << "python3 failed: " << p.readAllStandardError().toStdString();
        return {};
    }
    // Wrapped in an array: a document holds an object or an array, not a bare value.
    QJsonParseError error;
    // A script that prints 42 gives [42] here, and 42 comes back as element 0.
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray("[") + p.readAllStandardOutput() + "]", &error);
    if (error.error != QJsonParseError::NoError) {
        ADD_FAILURE() << "python3 printed no JSON: " << error.errorString().toStdString();
        return {};
    }
    return doc.array().at(0);
}

} // namespace

QJsonValue RunPythonJson(const QByteArray &script, const QByteArray &input)
{
    return RunPython(script, {}, input);
}

QJsonValue RunPythonPeer(const QString &script, const QJsonValue &input)
{
    QTemporaryDir dir;
    const QString inputPath = dir.filePath(u"input.json"_s);
    QFile in(inputPath);
    if (!in.open(QIODevice::WriteOnly)) {
        ADD_FAILURE() << "cannot write the peer's input in " << dir.path().toStdString();
        return {};
    }
    in.write(QJsonDocument(QJsonArray{input}).toJson(QJsonDocument::Compact));
    // Closed so that the bytes are on disk before python3 opens the file; dir outlives the run
    // because RunPython waits for the process.
    in.close();
    return RunPython(script.toUtf8(), {inputPath}, {});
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
    // toObject turns the null of a failed run into an empty object.
    return RunPythonJson(Script, message).toObject();
}

} // namespace LumTest
