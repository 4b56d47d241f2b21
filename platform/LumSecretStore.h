#pragma once

// Protection of saved secrets (passwords, keys, tokens): AES-256-GCM under a key that belongs to
// the user alone, kept in a key file (mode 0600) in the suite's settings folder. A protected
// value is text: a marker followed by base64 of nonce, cipher text and tag.

#include <QString>

namespace LumPlatform {

// The protected form of `plain`; an empty text stays empty. Throws Lum::EFileError when the key
// file cannot be made or read.
QString ProtectSecret(const QString &plain);

// Whether `saved` is in the protected form (else it is a plain value saved before protection).
bool IsProtectedSecret(const QString &saved);

// The plain value of `saved`: a plain value comes back unchanged. A protected value that cannot
// be decrypted (another user's key, a damaged text) gives false and leaves `plain` empty.
bool UnprotectSecret(const QString &saved, QString &plain);

// The key file; by default "<settings>/Lumora Desktop/.secret-key" under the user's config folder.
QString SecretKeyFile();

} // namespace LumPlatform
