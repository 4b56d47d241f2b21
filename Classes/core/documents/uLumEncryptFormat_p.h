#pragma once

// The encrypted-file container that this program writes and reads (internal to uLumEncrypt and
// uLumSubsCipher). Only this program reads it; files encrypted by other programs are refused.
//
// Layout, integers big-endian:
//   "LUMENC"  magic (6 bytes)
//   1         format version (1 byte)
//   cipher    the TEncryptionAlgorithm member the data is encrypted with (1 byte)
//   1         key derivation: PBKDF2-HMAC-SHA256 of the UTF-8 password (1 byte)
//   rounds    PBKDF2 iteration count (4 bytes)
//   16, salt  PBKDF2 salt (length byte + bytes)
//   16, salt  per-file salt from which the cipher and MAC keys are drawn (length byte + bytes)
//   n, iv     the cipher's initialisation vector (length byte + bytes; 0 for RC4)
//   data      the ciphertext: CBC with PKCS#7 padding, or the RC4 stream
//   tag       HMAC-SHA256 over every byte before it (32 bytes)
// A wrong password or any changed byte fails the tag check, so it never yields garbage.

#include "uLumTypes.h"

#include <QByteArray>

class QIODevice;

namespace Lum::EncryptFormat {

// The cipher a request is written with: eaNone gives AES, as does a cipher the crypto library
// does not offer (IDEA, TEA, Twofish); the others give themselves.
TEncryptionAlgorithm CipherFor(TEncryptionAlgorithm requested);

// Writes everything `input` holds from its position on, encrypted under `password`, to `output`.
// With `zeroIv` the initialisation vector is all zero bits (safe here: every call draws fresh keys).
// Throws ELumError with a user-visible text.
void Encrypt(TEncryptionAlgorithm requested, QIODevice &input, QIODevice &output, const QByteArray &password,
             bool zeroIv = false);

// Decrypts the container that `input` (a random-access device) holds from its position to its end
// into `output`, with the cipher its header names. Throws ELumError with a user-visible text; after
// a throw `output` holds unauthenticated bytes that the caller must discard.
void Decrypt(QIODevice &input, QIODevice &output, const QByteArray &password);

// The same for bytes in memory.
QByteArray EncryptBytes(TEncryptionAlgorithm requested, const QByteArray &plain, const QByteArray &password,
                        bool zeroIv = false);
QByteArray DecryptBytes(const QByteArray &container, const QByteArray &password);

} // namespace Lum::EncryptFormat
