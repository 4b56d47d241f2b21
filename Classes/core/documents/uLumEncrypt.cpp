/*
 * Encrypts and decrypts files and texts by handing them to EncryptFormat, and turns the exceptions
 * thrown there into a bool and an error text. The free functions and the TLumEncrypt methods share
 * Guarded for this, and both file paths run through CryptFile. Texts travel as UTF-8 inside the
 * container, which the free function spells in base64 and the class in hexadecimal, so neither can
 * read the other's output. TLumEncrypt adds a remembered password, cipher and last error.
 */
#include "uLumEncrypt.h"

#include "uLumEncryptFormat_p.h"
#include "uLumErrors.h"

#include <QByteArray>
#include <QFile>
#include <QSaveFile>

#include <exception>

using namespace Qt::StringLiterals;

namespace Lum {

namespace {

// Runs one file operation; the output is written under a temporary name and only takes its
// place after the tag has been checked, so a failed decryption leaves nothing behind.
void CryptFile(TEncryptionAlgorithm algorithm, const QString &inputFile, const QString &outputFile,
               const QString &password, bool encrypt)
{
    // The input is opened first, so an unreadable input fails before any output is started.
    QFile input(inputFile);
    if (!input.open(QIODevice::ReadOnly))
        throw EFileError(u"Cannot open \"%1\": %2"_s.arg(inputFile, input.errorString()));
    QSaveFile output(outputFile);
    if (!output.open(QIODevice::WriteOnly))
        throw EFileError(u"Cannot create \"%1\": %2"_s.arg(outputFile, output.errorString()));
    if (encrypt)
        EncryptFormat::Encrypt(algorithm, input, output, password.toUtf8());
    else
        EncryptFormat::Decrypt(input, output, password.toUtf8());
    // Only commit() puts the new file in place. An exception thrown earlier destroys the QSaveFile
    // uncommitted, which drops the temporary file and leaves an existing output as it was.
    if (!output.commit())
        throw EFileError(u"Cannot write \"%1\": %2"_s.arg(outputFile, output.errorString()));
}

// Runs `operation`, turning any failure into its text.
template<typename F> bool Guarded(F &&operation, QString &errorText)
{
    // The text is set only on failure. ELumError is tried first because its message is already a
    // QString; other exceptions carry 8-bit text that must be converted.
    try {
        operation();
        return true;
    } catch (const ELumError &e) {
        errorText = e.Message();
    } catch (const std::exception &e) {
        errorText = QString::fromLocal8Bit(e.what());
    }
    return false;
}

// QByteArray::fromHex skips characters that are not hexadecimal digits, so bad input has to be
// caught here. An empty text passes and is then refused by Decrypt as too short.
bool IsHexText(const QString &text)
{
    if (text.size() % 2 != 0)
        return false;
    for (const QChar c : text) {
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F')))
            return false;
    }
    return true;
}

} // namespace

bool EncryptFile(TEncryptionAlgorithm algorithm, const QString &inputFile, const QString &outputFile,
                 const QString &password, bool encrypt, QString &errorText)
{
    return Guarded([&] { CryptFile(algorithm, inputFile, outputFile, password, encrypt); }, errorText);
}

QString EncryptString(TEncryptionAlgorithm algorithm, const QString &input, const QString &password,
                      bool encrypt)
{
    QString result;
    QString ignored;
    // The result is assigned as the last step of either branch, so it is still empty when
    // something throws.
    Guarded(
        [&] {
            if (encrypt) {
                const QByteArray sealed
                    = EncryptFormat::EncryptBytes(algorithm, input.toUtf8(), password.toUtf8());
                result = QString::fromLatin1(sealed.toBase64());
                return;
            }
            const auto decoded
                = QByteArray::fromBase64Encoding(input.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
            if (!decoded)
                throw EConvertError(u"The text is not base64."_s);
            result = QString::fromUtf8(EncryptFormat::DecryptBytes(*decoded, password.toUtf8()));
        },
        ignored);
    return result;
}

void TLumEncrypt::SetAlgorithm(TEncryptionAlgorithm algorithm)
{
    m_algorithm = algorithm;
    if (algorithm != TEncryptionAlgorithm::eaNone)
        m_selected = algorithm;
}

bool TLumEncrypt::EncryptFile(const QString &inputFile, const QString &outputFile, bool encrypt)
{
    m_lastError.clear();
    SetAlgorithm(m_algorithm);
    // Passes m_selected, not m_algorithm: after eaDES and then eaNone the file is still written
    // with DES, while eaNone itself would give AES.
    return Guarded([&] { CryptFile(m_selected, inputFile, outputFile, m_password, encrypt); }, m_lastError);
}

bool TLumEncrypt::EncryptString(const QString &input, QString &output, bool encrypt)
{
    m_lastError.clear();
    SetAlgorithm(m_algorithm);
    // The caller's output changes only after success. With AES, a 5-byte text gives a 112-byte
    // container and so 224 digits.
    return Guarded(
        [&] {
            if (encrypt) {
                const QByteArray sealed
                    = EncryptFormat::EncryptBytes(m_selected, input.toUtf8(), m_password.toUtf8());
                output = QString::fromLatin1(sealed.toHex().toUpper());
                return;
            }
            if (!IsHexText(input))
                throw EConvertError(u"The text is not hexadecimal."_s);
            output = QString::fromUtf8(
                EncryptFormat::DecryptBytes(QByteArray::fromHex(input.toLatin1()), m_password.toUtf8()));
        },
        m_lastError);
}

} // namespace Lum
