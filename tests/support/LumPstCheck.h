#pragma once

// Checks of PST files against outside readers: readpst's view of a file, and our own reading of a
// store compared with it.

#include "LumMapi.h"

#include <QJsonObject>
#include <QMap>

#include <string>

namespace LumTest {

// What readpst finds in a PST: per folder path below its top folder ("" for the top, names joined
// by "/"), its messages with subject, sender and recipient addresses, date, first plain-text body,
// attachments (name, decoded size) and embedded messages. Empty when readpst is missing.
QJsonObject ReadpstView(const QString &pst);

// The same view of message files (EML), by file path, as Python's email module reads them.
QJsonObject EmlView(const QStringList &files);

// Compares one message read through the store layer with readpst's reading of it.
void ExpectSameMessage(const Lum::TLumMapiMessageData &ours, const QJsonObject &theirs,
                       const std::string &where);

// Every folder below `folder` with its path (names joined by "/") and its messages read whole.
void CollectFolders(Lum::TLumMapiFolder &folder, const QString &path,
                    QMap<QString, QList<Lum::TLumMapiMessageData>> &folders);

} // namespace LumTest
