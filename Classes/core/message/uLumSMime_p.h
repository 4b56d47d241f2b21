#pragma once

// S/MIME decryption of a whole message with a certificate and private key from a certificate
// store (platform/LumCertificateStore.h).

#include <QByteArray>
#include <QString>

namespace Lum {

class TLumCertificateOptions;

struct TLumSMimeDecryption
{
    // The decrypted MIME entity (its own header block, then its body).
    bool Decrypted = false;
    QByteArray Entity;
    // Why an encrypted message was not decrypted; empty when it was, and when the message is not
    // encrypted at all (a plain message is no error).
    QString Error;
};

// Decrypts `mime` (a whole message whose top-level entity is application/pkcs7-mime enveloped
// data) with the certificate `certificate` names. Never throws.
TLumSMimeDecryption DecryptSMimeMessage(const QByteArray &mime, const TLumCertificateOptions &certificate);

} // namespace Lum
