#pragma once

// The pass-phrase cipher for short 8-bit texts: Blowfish keyed from a pass phrase, written in
// base64. The pass phrase is a setting that starts empty; no pass phrase is built into the
// program. Each text is sealed in the container of uLumEncrypt (fresh keys, authenticated), so a
// text encrypted under one pass phrase reads back under that pass phrase only.

#include <QByteArray>

namespace Lum {

// The pass phrase both routines use; empty until set. Safe to call from any thread.
QByteArray StringCipherPassPhrase();
void SetStringCipherPassPhrase(const QByteArray &passPhrase);

// `data` encrypted with the pass phrase, in base64; empty when no pass phrase is set or on failure.
QByteArray EncryptString(const QByteArray &data);

// The reverse of EncryptString; empty when no pass phrase is set, the text is not base64, or the
// pass phrase does not open it.
QByteArray DecryptString(const QByteArray &data);

} // namespace Lum
