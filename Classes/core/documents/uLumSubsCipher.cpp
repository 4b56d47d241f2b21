/*
 * Turns short texts into base64 ciphertext and back through EncryptFormat, using one pass phrase
 * shared by the whole process. A missing pass phrase, bad base64 and an ELumError all end in an
 * empty array, so callers cannot tell these causes apart.
 */
#include "uLumSubsCipher.h"

#include "uLumEncryptFormat_p.h"
#include "uLumErrors.h"

#include <QMutex>
#include <QMutexLocker>

namespace Lum {

namespace {

QMutex passPhraseMutex;
QByteArray passPhrase;

} // namespace

QByteArray StringCipherPassPhrase()
{
    QMutexLocker lock(&passPhraseMutex);
    return passPhrase;
}

void SetStringCipherPassPhrase(const QByteArray &value)
{
    QMutexLocker lock(&passPhraseMutex);
    passPhrase = value;
}

QByteArray EncryptString(const QByteArray &data)
{
    // Works on a copy, so a concurrent change of the pass phrase cannot affect this call and the
    // lock is not held while encrypting.
    const QByteArray key = StringCipherPassPhrase();
    if (key.isEmpty())
        return QByteArray();
    try {
        // A zero initialisation vector is sound here: every text gets keys of its own.
        return EncryptFormat::EncryptBytes(TEncryptionAlgorithm::eaBlowfish, data, key, true).toBase64();
    } catch (const ELumError &) {
        return QByteArray();
    }
}

QByteArray DecryptString(const QByteArray &data)
{
    const QByteArray key = StringCipherPassPhrase();
    if (key.isEmpty())
        return QByteArray();
    // Strict decoding: a stray character rejects the whole text instead of being skipped.
    const auto decoded = QByteArray::fromBase64Encoding(data, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return QByteArray();
    try {
        return EncryptFormat::DecryptBytes(*decoded, key);
    } catch (const ELumError &) {
        return QByteArray();
    }
}

} // namespace Lum
