#pragma once

// Certificates with their private keys, standing in for the system certificate stores: a store is
// a folder of files, read with OpenSSL.
//
// A store folder holds PKCS#12 files (".p12", ".pfx") and PEM files (".pem", ".crt"). A PKCS#12
// file is opened with the password kept beside it as "<file>.password" (protected with the
// secret store), or with an empty password when none is kept. A PEM file holds a certificate and
// its key, or the key is in a file of the same name ending in ".key"; an encrypted PEM key is
// opened with the password kept beside the file that holds it.

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

namespace LumPlatform {

// A certificate and its private key. The key is unencrypted PKCS#8: keep it no longer than
// needed.
struct TLumCertificateWithKey
{
    QByteArray CertificateDer;
    QByteArray PrivateKeyDer;
    // The file the entry was read from.
    QString File;
};

// The folder of a store: an absolute path is taken as it is; any other name is a folder below
// "<settings>/Certificates/" ("MY" when the name is empty). Ends in "/". Not created. Empty for
// a name that would leave that folder ("..", or one holding "/" or "\").
QString CertificateStoreFolder(const QString &store);

// Keeps `password` (protected) beside `entryFile`; an empty password removes the kept one.
// Throws Lum::EFileError when it cannot be written.
void SetCertificatePassword(const QString &entryFile, const QString &password);

// Looks through the store's files in name order for an entry with a private key whose
// certificate has the DER bytes `certificateDer`; when none has, for the first whose subject
// matches `subject` (the whole subject in RFC 2253 form, or its common name, in any case; not
// tried when empty). False with a user-visible reason in `error` when nothing matches. Never
// throws.
bool FindCertificateWithKey(const QString &store, const QByteArray &certificateDer, const QString &subject,
                            TLumCertificateWithKey &found, QString &error);

} // namespace LumPlatform

namespace LumPlatform {

// What the certificate picker shows of a certificate.
struct TLumCertificateInfo
{
    // RFC 2253 form, as FindCertificateWithKey compares it.
    QString Subject;
    QString Issuer;
    QByteArray Der;
    int Version = 0; // 1, 2 or 3
    // Upper-case hexadecimal, no separators.
    QString SerialNumber;
    // OpenSSL's long names ("sha256WithRSAEncryption", "rsaEncryption").
    QString SignatureAlgorithm;
    QDateTime EffectiveDate; // UTC
    QDateTime ExpirationDate;
    QString PublicKeyAlgorithm;
    int PublicKeyLength = 0; // bits
    // The subject public key info (DER) in upper-case hexadecimal.
    QString PublicKey;
    QString File;
};

// The stores there are: "MY" first (always offered), then the other folders below
// "<settings>/Certificates/" in name order.
QStringList CertificateStoreNames();
// Every certificate the store's files hold (a PKCS#12 file's own certificate; each certificate of
// a PEM file), files in name order. Unreadable files are passed over. Never throws.
QList<TLumCertificateInfo> ListStoreCertificates(const QString &store);
// The information of one DER certificate; false when it is not one.
bool ReadCertificateInfo(const QByteArray &der, TLumCertificateInfo &info);

} // namespace LumPlatform
