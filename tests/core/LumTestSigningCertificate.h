#pragma once

#include <QString>

namespace LumTest {

// A self-signed signing certificate and its RSA key, made by the openssl program in a folder, in
// the forms a PDF signature is asked to read.
struct TSigningCertificate
{
    QString Pfx; // PKCS#12 with key and certificate, protected by Password
    QString Password;
    QString EmptyPasswordPfx; // the same, with an empty password
    QString NoKeyPfx; // PKCS#12 holding the certificate alone, protected by Password
    QString Pem; // the certificate in PEM form
    QString CommonName;
};

// Makes the files in `folder`. A missing openssl program or a failed run adds a test failure and
// gives false.
bool MakeSigningCertificate(const QString &folder, TSigningCertificate &made);

} // namespace LumTest
