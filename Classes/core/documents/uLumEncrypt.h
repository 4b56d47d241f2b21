#pragma once

// Password-based encryption of files and texts.
//
// Everything is written in this program's own container (version, cipher, PBKDF2-HMAC-SHA256 with
// its stored salt and rounds, initialisation vector, ciphertext and an HMAC-SHA256 tag), so a wrong
// password or a damaged file fails with a clear text instead of giving garbage. Only this program
// reads the container; files encrypted by other programs are refused.
//
// Ciphers: eaAES is AES-256 and is what eaNone gives. eaBlowfish, eaCAST, eaDES, eaRC2, eaRC4 and
// eaTripleDES use those ciphers (the weak ones stay as weak as they are). The crypto library has
// no IDEA, TEA or Twofish: eaIDEA, eaTEA and eaTwofish are written with AES-256, and the file says
// so. Decrypting always uses the cipher the file names, whatever algorithm is passed.

#include "uLumTypes.h"

#include <QString>

namespace Lum {

// Encrypts (`encrypt` true) or decrypts `inputFile` into `outputFile` with `password`, replacing an
// existing output. The output appears only when the whole operation succeeded. True on success;
// false with the reason in `errorText` (left alone on success) otherwise.
bool EncryptFile(TEncryptionAlgorithm algorithm, const QString &inputFile, const QString &outputFile,
                 const QString &password, bool encrypt, QString &errorText);

// The same for a text: encrypting gives the container in base64; decrypting takes that form back.
// Any failure gives an empty text.
QString EncryptString(TEncryptionAlgorithm algorithm, const QString &input, const QString &password,
                      bool encrypt);

// One encryption engine with a remembered algorithm and password.
class TLumEncrypt
{
public:
    TLumEncrypt() = default;
    TLumEncrypt(const TLumEncrypt &) = delete;
    TLumEncrypt &operator=(const TLumEncrypt &) = delete;

    // Setting an algorithm other than eaNone selects it at once; eaNone keeps the one selected
    // before (AES for a fresh object).
    TEncryptionAlgorithm Algorithm() const { return m_algorithm; }
    void SetAlgorithm(TEncryptionAlgorithm algorithm);

    void SetPassword(const QString &password) { m_password = password; }

    // The error of the last operation; empty after a success.
    const QString &LastError() const { return m_lastError; }

    // As the free EncryptFile, with this object's algorithm and password.
    bool EncryptFile(const QString &inputFile, const QString &outputFile, bool encrypt);

    // Encrypting gives hexadecimal digits (upper case); decrypting expects them (either case).
    bool EncryptString(const QString &input, QString &output, bool encrypt);

private:
    TEncryptionAlgorithm m_algorithm = TEncryptionAlgorithm::eaNone;
    TEncryptionAlgorithm m_selected = TEncryptionAlgorithm::eaAES;
    QString m_password;
    QString m_lastError;
};

} // namespace Lum
