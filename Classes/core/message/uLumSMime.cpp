/*
 * Decrypts a message whose top-level entity is application/pkcs7-mime. A text check on the header
 * block comes first; OpenSSL then parses the CMS structure, the certificate store supplies the
 * certificate with its key, and the plaintext is collected in memory. The result has three
 * outcomes: an entity, an error text, or neither, which means there was nothing to decrypt.
 */
#include "uLumSMime_p.h"

#include "LumCertificateStore.h"
#include "uLumParameters.h"

#include <QRegularExpression>

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/x509.h>

#include <memory>

using namespace Qt::StringLiterals;

namespace Lum {

namespace {

// Overloads choose the matching OpenSSL free function, so every early return releases what was
// already parsed.
struct TOpenSslFree
{
    void operator()(BIO *p) const { BIO_free(p); }
    void operator()(X509 *p) const { X509_free(p); }
    void operator()(EVP_PKEY *p) const { EVP_PKEY_free(p); }
    void operator()(CMS_ContentInfo *p) const { CMS_ContentInfo_free(p); }
};
template<typename T> using TSslPtr = std::unique_ptr<T, TOpenSslFree>;

// Only a top-level application/pkcs7-mime entity can be decrypted; every other message is plain.
bool IsPkcs7Mime(const QByteArray &mime)
{
    // The header ends at whichever blank line comes first: with CRLFCRLF at 200 and LFLF at 90, it
    // ends at 90. With neither, the whole text is searched.
    qsizetype end = mime.indexOf("\r\n\r\n");
    const qsizetype lfEnd = mime.indexOf("\n\n");
    if (end < 0 || (lfEnd >= 0 && lfEnd < end))
        end = lfEnd;
    const QString header = QString::fromLatin1(end < 0 ? mime : mime.left(end));
    static const QRegularExpression contentType(u"^content-type:[ \\t]*(?:\\r?\\n[ \\t]+)*application/(?:x-)?pkcs7-mime"_s,
                                                QRegularExpression::CaseInsensitiveOption
                                                    | QRegularExpression::MultilineOption);
    return contentType.match(header).hasMatch();
}

// Takes the newest queued error and empties the queue, so a later failure cannot report this one.
QString OpenSslReason()
{
    const unsigned long code = ERR_peek_last_error();
    ERR_clear_error();
    if (code == 0)
        return {};
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return QString::fromLatin1(text);
}

TSslPtr<X509> CertificateFromDer(const QByteArray &der)
{
    // d2i_X509 advances the pointer it is given, hence the local copy.
    const auto *data = reinterpret_cast<const unsigned char *>(der.constData());
    return TSslPtr<X509>(d2i_X509(nullptr, &data, long(der.size())));
}

} // namespace

TLumSMimeDecryption DecryptSMimeMessage(const QByteArray &mime, const TLumCertificateOptions &certificate)
{
    TLumSMimeDecryption result;
    if (!IsPkcs7Mime(mime))
        return result;
    // Drops errors left by earlier OpenSSL calls on this thread; otherwise a failure below could
    // quote one of them.
    ERR_clear_error();
    const auto fail = [&result](const QString &why) {
        result.Error = u"The S/MIME message was not decrypted: %1"_s.arg(why);
        return result;
    };

    // This BIO reads the bytes of `mime` in place, without copying them.
    TSslPtr<BIO> in(BIO_new_mem_buf(mime.constData(), int(mime.size())));
    TSslPtr<CMS_ContentInfo> cms(SMIME_read_CMS(in.get(), nullptr));
    if (!cms)
        return fail(u"its encrypted content cannot be read (%1)."_s.arg(OpenSslReason()));
    const int type = OBJ_obj2nid(CMS_get0_type(cms.get()));
    // Signed data in the same wrapping is not encrypted: the signed entity is read as it stands.
    if (type != NID_pkcs7_enveloped && type != NID_id_smime_ct_authEnvelopedData)
        return result;

    const QByteArray settingsDer = QByteArray::fromBase64(certificate.CertEncoded.toLatin1());
    TSslPtr<X509> settingsCertificate = CertificateFromDer(settingsDer);
    if (!settingsCertificate)
        return fail(u"the certificate of the settings cannot be read."_s);

    LumPlatform::TLumCertificateWithKey entry;
    QString storeError;
    if (!LumPlatform::FindCertificateWithKey(certificate.CertStore, settingsDer, certificate.CertSubject, entry,
                                             storeError))
        return fail(storeError);
    TSslPtr<X509> cert = CertificateFromDer(entry.CertificateDer);
    const auto *keyData = reinterpret_cast<const unsigned char *>(entry.PrivateKeyDer.constData());
    TSslPtr<EVP_PKEY> key(d2i_AutoPrivateKey(nullptr, &keyData, long(entry.PrivateKeyDer.size())));
    // The key is parsed by now, so its raw bytes are overwritten before any return below.
    entry.PrivateKeyDer.fill('\0');
    if (!cert || !key)
        return fail(u"the certificate file \"%1\" cannot be read."_s.arg(entry.File));

    TSslPtr<BIO> out(BIO_new(BIO_s_mem()));
    if (CMS_decrypt(cms.get(), key.get(), cert.get(), nullptr, out.get(), 0) != 1)
        return fail(u"the certificate \"%1\" does not open it (%2)."_s.arg(entry.File, OpenSslReason()));
    char *data = nullptr;
    const long size = BIO_get_mem_data(out.get(), &data);
    // `data` points into memory owned by `out`, so the bytes are copied before the BIO is freed.
    result.Entity = QByteArray(data, size);
    result.Decrypted = true;
    return result;
}

} // namespace Lum
