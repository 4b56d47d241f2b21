/*
 * Turns a store name into a folder and reads the certificates kept there as PKCS#12 or PEM files.
 * A lookup pairs certificates with their private keys, matches on the exact DER bytes first and on
 * the subject second, and hands out both parts as DER. Listing walks the same folder but describes
 * PEM certificates even without a key. An entry's password lies in a file beside it, so it must be
 * set before a lookup can open a protected entry. Nothing is cached: each lookup or listing reads
 * the folder again.
 */
#include "LumCertificateStore.h"

#include "LumSecretStore.h"
#include "LumUserFolders.h"
#include "uLumErrors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <ctime>
#include <memory>
#include <vector>

using namespace Qt::StringLiterals;

namespace LumPlatform {

namespace {

// One deleter serves all the OpenSSL types through overloads. The stack overload frees the
// certificates in the stack as well as the stack, so none of them may have another owner.
struct TOpenSslFree
{
    void operator()(BIO *p) const { BIO_free(p); }
    void operator()(X509 *p) const { X509_free(p); }
    void operator()(EVP_PKEY *p) const { EVP_PKEY_free(p); }
    void operator()(PKCS12 *p) const { PKCS12_free(p); }
    void operator()(STACK_OF(X509) *p) const { sk_X509_pop_free(p, X509_free); }
};
template<typename T> using TSslPtr = std::unique_ptr<T, TOpenSslFree>;

// A certificate and the private key that goes with it. The owning pointers make it move-only, and
// File keeps the path it was read from for the caller.
struct TEntry
{
    TSslPtr<X509> Certificate;
    TSslPtr<EVP_PKEY> Key;
    QString File;
};

// The whole file name is kept, so "a.p12" gives "a.p12.password". Its suffix is then "password",
// which the folder scans pass over.
QString PasswordFile(const QString &entryFile)
{
    return entryFile + u".password"_s;
}

// The kept password of an entry file; empty when none is kept or it cannot be read back.
QByteArray KeptPassword(const QString &entryFile)
{
    QFile file(PasswordFile(entryFile));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QString plain;
    if (!UnprotectSecret(QString::fromUtf8(file.readAll()).trimmed(), plain))
        return {};
    return plain.toUtf8();
}

QByteArray ReadAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The BIO reads straight from the array's memory without copying it, so the bytes must outlive the
// BIO. Callers therefore hold them in a named local declared before it.
TSslPtr<BIO> MemoryBio(const QByteArray &bytes)
{
    return TSslPtr<BIO>(BIO_new_mem_buf(bytes.constData(), int(bytes.size())));
}

QByteArray Der(X509 *certificate)
{
    // A null output pointer makes OpenSSL allocate the buffer itself. The bytes are copied out and
    // the buffer is then released with OPENSSL_free.
    unsigned char *out = nullptr;
    const int size = i2d_X509(certificate, &out);
    if (size <= 0)
        return {};
    QByteArray bytes(reinterpret_cast<const char *>(out), size);
    OPENSSL_free(out);
    return bytes;
}

QByteArray KeyDer(EVP_PKEY *key)
{
    unsigned char *out = nullptr;
    const int size = i2d_PrivateKey(key, &out);
    if (size <= 0)
        return {};
    QByteArray bytes(reinterpret_cast<const char *>(out), size);
    // This buffer holds the unencrypted private key, so it is wiped before its memory is given
    // back.
    OPENSSL_clear_free(out, size_t(size));
    return bytes;
}

QString SubjectText(X509 *certificate)
{
    TSslPtr<BIO> bio(BIO_new(BIO_s_mem()));
    // The RFC 2253 form puts the most specific part first, as in "CN=mail,O=Example,C=DE". A
    // subject to be matched in full must be written this way.
    X509_NAME_print_ex(bio.get(), X509_get_subject_name(certificate), 0, XN_FLAG_RFC2253);
    char *data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    // The text belongs to the BIO and has no terminating zero, so it is copied by length before
    // the BIO goes.
    return QString::fromUtf8(data, size);
}

QString CommonName(X509 *certificate)
{
    X509_NAME *name = X509_get_subject_name(certificate);
    // Starting at -1 searches from the beginning, so the first common name is taken when there are
    // several.
    const int index = X509_NAME_get_index_by_NID(name, NID_commonName, -1);
    if (index < 0)
        return {};
    unsigned char *utf8 = nullptr;
    const int size = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index)));
    if (size < 0)
        return {};
    QString text = QString::fromUtf8(reinterpret_cast<const char *>(utf8), size);
    OPENSSL_free(utf8);
    return text;
}

void ReadPkcs12(const QString &path, std::vector<TEntry> &entries)
{
    const QByteArray bytes = ReadAll(path);
    TSslPtr<BIO> bio = MemoryBio(bytes);
    TSslPtr<PKCS12> p12(d2i_PKCS12_bio(bio.get(), nullptr));
    if (!p12)
        return;
    // With no password kept this is an empty string, for which PKCS12_parse tries both an absent
    // and an empty password.
    const QByteArray password = KeptPassword(path);
    EVP_PKEY *key = nullptr;
    X509 *certificate = nullptr;
    STACK_OF(X509) *chain = nullptr;
    if (PKCS12_parse(p12.get(), password.constData(), &key, &certificate, &chain) != 1)
        return;
    // All three results get an owner before the check below, so a file lacking its key or
    // certificate is dropped without a leak.
    TSslPtr<STACK_OF(X509)> chainOwner(chain);
    TEntry entry{TSslPtr<X509>(certificate), TSslPtr<EVP_PKEY>(key), path};
    if (entry.Certificate && entry.Key)
        entries.push_back(std::move(entry));
}

TSslPtr<EVP_PKEY> ReadPemKey(const QString &path)
{
    const QByteArray bytes = ReadAll(path);
    if (bytes.isEmpty())
        return {};
    TSslPtr<BIO> bio = MemoryBio(bytes);
    // Even an empty password gives a non-null pointer here. An encrypted key then fails to load,
    // where a null pointer would make OpenSSL prompt on the terminal.
    QByteArray password = KeptPassword(path);
    // With no callback OpenSSL takes the last argument as the password itself.
    return TSslPtr<EVP_PKEY>(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, password.data()));
}

void ReadPem(const QString &path, std::vector<TEntry> &entries)
{
    const QByteArray bytes = ReadAll(path);
    TSslPtr<BIO> bio = MemoryBio(bytes);
    std::vector<TSslPtr<X509>> certificates;
    // PEM blocks of other types are skipped, so a key may stand among the certificates. The loop
    // stops at the first null, at the end of the file or at a certificate that cannot be read.
    while (X509 *certificate = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr))
        certificates.emplace_back(certificate);
    if (certificates.empty())
        return;
    TSslPtr<EVP_PKEY> key = ReadPemKey(path);
    // Without a key in the file itself, a neighbour with the same base name is tried: "mail.crt"
    // leads to "mail.key", whose password is then looked up as "mail.key.password".
    if (!key)
        key = ReadPemKey(QFileInfo(path).path() + u'/' + QFileInfo(path).completeBaseName() + u".key"_s);
    if (!key)
        return;
    // A file may carry the chain too: the entry is the certificate that belongs to the key.
    for (auto &certificate : certificates) {
        if (X509_check_private_key(certificate.get(), key.get()) == 1) {
            // Moving the key out inside the loop works only because the function returns straight
            // after.
            entries.push_back(TEntry{std::move(certificate), std::move(key), path});
            return;
        }
    }
}

std::vector<TEntry> ReadStore(const QString &folder)
{
    std::vector<TEntry> entries;
    // Sorting by name fixes which entry wins when several match. A folder that does not exist
    // simply gives no files.
    const QFileInfoList files = QDir(folder).entryInfoList(QDir::Files | QDir::Readable, QDir::Name);
    for (const QFileInfo &info : files) {
        const QString suffix = info.suffix().toLower();
        if (suffix == u"p12" || suffix == u"pfx")
            ReadPkcs12(info.filePath(), entries);
        else if (suffix == u"pem" || suffix == u"crt")
            ReadPem(info.filePath(), entries);
    }
    // Failed parses, and the read that ends each PEM loop, leave errors in OpenSSL's queue for
    // this thread. They are cleared so that later OpenSSL calls do not report them.
    ERR_clear_error();
    return entries;
}

bool Take(TEntry &entry, TLumCertificateWithKey &found)
{
    found.CertificateDer = Der(entry.Certificate.get());
    found.PrivateKeyDer = KeyDer(entry.Key.get());
    found.File = entry.File;
    return !found.CertificateDer.isEmpty() && !found.PrivateKeyDer.isEmpty();
}

QString NameText(X509_NAME *name)
{
    TSslPtr<BIO> bio(BIO_new(BIO_s_mem()));
    X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_RFC2253);
    char *data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return QString::fromUtf8(data, size);
}

QDateTime TimeValue(const ASN1_TIME *time)
{
    struct tm parts
    {
    };
    // The null test must come first, because ASN1_TIME_to_tm takes a null time to mean the current
    // time.
    if (!time || ASN1_TIME_to_tm(time, &parts) != 1)
        return {};
    // Years count from 1900 and months from 0, so 124, 0, 31 becomes 31 January 2024, in UTC.
    return QDateTime(QDate(parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday),
                     QTime(parts.tm_hour, parts.tm_min, parts.tm_sec), Qt::UTC);
}

QString NidName(int nid)
{
    // OpenSSL has a name even for the undefined identifier, so that case is turned into an empty
    // text here.
    const char *name = nid == NID_undef ? nullptr : OBJ_nid2ln(nid);
    return name ? QString::fromLatin1(name) : QString();
}

void Describe(X509 *certificate, TLumCertificateInfo &info)
{
    info.Der = Der(certificate);
    info.Subject = NameText(X509_get_subject_name(certificate));
    info.Issuer = NameText(X509_get_issuer_name(certificate));
    // The encoded version starts at zero: a version 3 certificate stores 2.
    info.Version = int(X509_get_version(certificate)) + 1;
    const ASN1_INTEGER *serial = X509_get0_serialNumber(certificate);
    info.SerialNumber = QString::fromLatin1(
        QByteArray(reinterpret_cast<const char *>(ASN1_STRING_get0_data(serial)), ASN1_STRING_length(serial))
            .toHex()
            .toUpper());
    info.SignatureAlgorithm = NidName(X509_get_signature_nid(certificate));
    info.EffectiveDate = TimeValue(X509_get0_notBefore(certificate));
    info.ExpirationDate = TimeValue(X509_get0_notAfter(certificate));
    // The key is borrowed from the certificate and must not be freed here.
    if (EVP_PKEY *key = X509_get0_pubkey(certificate)) {
        info.PublicKeyAlgorithm = NidName(EVP_PKEY_get_base_id(key));
        info.PublicKeyLength = EVP_PKEY_get_bits(key);
        unsigned char *out = nullptr;
        // This encoding includes the algorithm identifier along with the key, so the hex text is
        // longer than PublicKeyLength alone suggests.
        const int size = i2d_PUBKEY(key, &out);
        if (size > 0) {
            info.PublicKey = QString::fromLatin1(
                QByteArray(reinterpret_cast<const char *>(out), size).toHex().toUpper());
            OPENSSL_free(out);
        }
    }
}

} // namespace

QString CertificateStoreFolder(const QString &store)
{
    if (QDir::isAbsolutePath(store))
        return QDir::cleanPath(store) + u'/';
    // A blank name means the "MY" store.
    const QString name = store.trimmed().isEmpty() ? u"MY"_s : store.trimmed();
    // A name must stay a single folder below the base, so separators and dot names are refused.
    // Callers take the empty result as an invalid store.
    if (name == u"." || name == u".." || name.contains(u'/') || name.contains(u'\\'))
        return {};
    return AppDataFolder() + u"/Lumora Desktop/Certificates/"_s + name + u'/';
}

void SetCertificatePassword(const QString &entryFile, const QString &password)
{
    const QString path = PasswordFile(entryFile);
    if (password.isEmpty()) {
        QFile::remove(path);
        return;
    }
    // The text goes to a temporary file that replaces the old one at commit, so a failed write
    // leaves the earlier password in place.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw Lum::EFileError(u"Cannot create file \"%1\". %2"_s.arg(path, file.errorString()));
    // Access is narrowed to the owner before the secret is written.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(ProtectSecret(password).toUtf8());
    if (!file.commit())
        throw Lum::EFileError(u"Cannot write file \"%1\". %2"_s.arg(path, file.errorString()));
}

bool FindCertificateWithKey(const QString &store, const QByteArray &certificateDer, const QString &subject,
                            TLumCertificateWithKey &found, QString &error)
{
    found = {};
    const QString folder = CertificateStoreFolder(store);
    if (folder.isEmpty()) {
        error = u"The certificate store \"%1\" is not a valid name."_s.arg(store);
        return false;
    }
    std::vector<TEntry> entries = ReadStore(folder);
    // The exact match is tried on all entries before any subject is compared, so a certificate
    // with the same subject in an earlier file cannot take its place.
    for (TEntry &entry : entries) {
        if (!certificateDer.isEmpty() && Der(entry.Certificate.get()) == certificateDer)
            return Take(entry, found);
    }
    const QString wanted = subject.trimmed();
    // Without this test, a blank subject would equal the empty common name of a certificate that
    // has none, and pick it.
    if (!wanted.isEmpty()) {
        for (TEntry &entry : entries) {
            if (SubjectText(entry.Certificate.get()).compare(wanted, Qt::CaseInsensitive) == 0
                || CommonName(entry.Certificate.get()).compare(wanted, Qt::CaseInsensitive) == 0)
                return Take(entry, found);
        }
    }
    // The two messages tell a store without usable entries from one where nothing matched.
    error = entries.empty()
        ? u"The certificate store \"%1\" holds no certificate with a private key that can be read."_s.arg(folder)
        : u"No certificate with a private key in \"%1\" matches the certificate of the settings."_s.arg(folder);
    return false;
}

QStringList CertificateStoreNames()
{
    // "MY" leads the list even before its folder exists, and is skipped below so that it does not
    // appear twice.
    QStringList names{u"MY"_s};
    const QString base = AppDataFolder() + u"/Lumora Desktop/Certificates/"_s;
    const QStringList folders = QDir(base).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString &folder : folders) {
        if (folder.compare(u"MY"_s, Qt::CaseInsensitive) != 0)
            names.append(folder);
    }
    return names;
}

bool ReadCertificateInfo(const QByteArray &der, TLumCertificateInfo &info)
{
    info = {};
    // d2i_X509 moves the pointer it is given, so it gets a local one.
    const unsigned char *data = reinterpret_cast<const unsigned char *>(der.constData());
    TSslPtr<X509> certificate(d2i_X509(nullptr, &data, long(der.size())));
    ERR_clear_error();
    if (!certificate)
        return false;
    Describe(certificate.get(), info);
    return true;
}

QList<TLumCertificateInfo> ListStoreCertificates(const QString &store)
{
    QList<TLumCertificateInfo> list;
    const QString folder = CertificateStoreFolder(store);
    if (folder.isEmpty())
        return list;
    const QFileInfoList files = QDir(folder).entryInfoList(QDir::Files | QDir::Readable, QDir::Name);
    for (const QFileInfo &file : files) {
        const QString suffix = file.suffix().toLower();
        std::vector<TSslPtr<X509>> certificates;
        if (suffix == u"p12" || suffix == u"pfx") {
            const QByteArray bytes = ReadAll(file.filePath());
            TSslPtr<BIO> bio = MemoryBio(bytes);
            TSslPtr<PKCS12> p12(d2i_PKCS12_bio(bio.get(), nullptr));
            EVP_PKEY *key = nullptr;
            X509 *certificate = nullptr;
            STACK_OF(X509) *chain = nullptr;
            const QByteArray password = KeptPassword(file.filePath());
            if (p12 && PKCS12_parse(p12.get(), password.constData(), &key, &certificate, &chain) == 1) {
                // The key is not needed for a listing, but PKCS12_parse hands over ownership, so
                // it is held here to be freed. The chain likewise is freed and not listed.
                TSslPtr<EVP_PKEY> keyOwner(key);
                TSslPtr<STACK_OF(X509)> chainOwner(chain);
                if (certificate)
                    certificates.emplace_back(certificate);
            }
        } else if (suffix == u"pem" || suffix == u"crt") {
            const QByteArray bytes = ReadAll(file.filePath());
            TSslPtr<BIO> bio = MemoryBio(bytes);
            // Every certificate read is listed, chain included and with no key required, so the
            // list can show some that FindCertificateWithKey does not return.
            while (X509 *certificate = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr))
                certificates.emplace_back(certificate);
        }
        for (const auto &certificate : certificates) {
            TLumCertificateInfo info;
            Describe(certificate.get(), info);
            info.File = file.filePath();
            list.append(info);
        }
    }
    ERR_clear_error();
    return list;
}

} // namespace LumPlatform
