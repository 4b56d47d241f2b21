#pragma once

#include <QJsonValue>
#include <QString>

namespace LumTest {

// Runs `script` with Debian's Python (/usr/bin/python3, which sees Debian's Python packages),
// giving it the path of a JSON file whose array holds `input` as its one element (so the script
// reads json.load(open(sys.argv[1]))[0]), and returns the JSON the script prints. A missing Python, a failing script or output that is not JSON fails the calling test
// and gives an undefined value: the peer is part of the test, not an extra.
QJsonValue RunPythonPeer(const QString &script, const QJsonValue &input);

} // namespace LumTest
