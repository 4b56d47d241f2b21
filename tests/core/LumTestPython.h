#pragma once

// Python's own MIME readers as the outside judge of the messages we write. A missing Python is a
// failure, not a skip: these tests are the only check that other readers agree with us.

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

namespace LumTest {

// Runs `script` with /usr/bin/python3, `input` on its standard input, and returns what it
// printed as JSON. Any failure (no Python, an exception, output that is not JSON) is recorded as
// a test failure and gives a null value.
QJsonValue RunPythonJson(const QByteArray &script, const QByteArray &input);

// Runs `script` with /usr/bin/python3, giving it the path of a JSON file whose array holds
// `input` as its one element (the script reads json.load(open(sys.argv[1]))[0]), and returns the
// JSON the script prints, with the same failures as RunPythonJson.
QJsonValue RunPythonPeer(const QString &script, const QJsonValue &input);

// Reads `message` with email.parser.BytesParser(policy=policy.default) and reports:
//   "defects": the message's own defects (class names);
//   "parts": every part in walk() order (an embedded message's parts follow its own entry) with
//     "type", "filename", "cid", "disposition", "description", "defects" (the part's),
//     "headerDefects" (header name to class names, only headers with defects), "headers" (names),
//     and for a leaf "text" (get_content() of a text part) or "bytes" (base64 of the decoded
//     bytes of any other leaf).
QJsonObject ReadMimeWithPython(const QByteArray &message);

} // namespace LumTest
