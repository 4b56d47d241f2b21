#pragma once

// Messages shared by the bench programs that read mail: the generator of varied EML files and the
// GMime-only parse that serves as their yardstick.

#include <QByteArray>
#include <QRandomGenerator>
#include <QString>

#include <functional>

namespace LumBench {

// One message of a rotating set of shapes: plain text, alternative, related with an inline image,
// mixed with attachments, other charsets, encoded words, nested messages. Most carry an
// attachment of a varied type and size (1 KB to 256 KB).
QByteArray GenerateMessage(int n, QRandomGenerator &random);

// Writes `count` generated messages into `folder` as m000000.eml and on, from a fixed seed so
// that every run measures the same input. Prints the failing path and returns false when a file
// cannot be written.
bool WriteGeneratedMessages(const QString &folder, int count);
// The same with another generator and seed.
bool WriteGeneratedMessages(const QString &folder, int count, quint32 seed,
                            const std::function<QByteArray(int, QRandomGenerator &)> &generate);

// GMime alone: parses the message, then decodes every leaf into a null stream. False when GMime
// makes no message of it. Call g_mime_init() first.
bool ParseWithGMime(const QByteArray &bytes);

// The whole file; empty when it cannot be read.
QByteArray ReadAll(const QString &path);

} // namespace LumBench
