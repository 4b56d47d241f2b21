#pragma once

// Digital signature of a PDF file with a certificate and its private key from a PKCS#12 file.
//
// The signed file is the input rewritten with an invisible signature field on its first page whose
// value holds a detached CMS signature (adbe.pkcs7.detached, SHA-256) over the whole file except
// the signature itself. An encrypted input keeps its encryption and its passwords.

#include <QString>

namespace Lum {

// The results of SignPdfFile.
enum TPdfSignResult : int
{
    psrSigned = 1,
    psrInputNotFound = 2,
    psrInputUnreadable = 3,
    psrInputPassword = 4,
    psrCertificateNotFound = 5,
    psrCertificateInvalid = 6,
    psrCertificatePassword = 7,
    psrCertificateFormat = 8,
    psrNoPrivateKey = 9,
    psrOutputNotWritten = 10,
    psrSignatureNotApplied = 11,
    psrBlankFieldName = 12,
};

// Signs `inputFile` (opened with `openPassword`, which may be empty) into `outputFile` under the
// signature field `fieldName`, with the certificate, key and chain of the PKCS#12 file `pfxFile`.
// `reason`, `location` and `contactInfo` go into the signature when not empty. The output appears
// whole or not at all (written under a temporary name, then moved into place, replacing an existing
// file). Returns a TPdfSignResult; a certificate or key in another form than PKCS#12 (PEM, DER)
// gives psrCertificateFormat, as does a PKCS#12 file whose ciphers the crypto library does not
// offer.
int SignPdfFile(const QString &inputFile, const QString &openPassword, const QString &outputFile,
                const QString &fieldName, const QString &pfxFile, const QString &pfxPassword,
                const QString &reason, const QString &location, const QString &contactInfo);

} // namespace Lum
