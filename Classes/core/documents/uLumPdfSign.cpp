#include "uLumPdfSign.h"

#include "uLumQuickPDF_p.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

// qpdf's shared-pointer transition is complete for this code: no PointerHolder anywhere.
#ifndef POINTERHOLDER_TRANSITION
#define POINTERHOLDER_TRANSITION 4
#endif
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>
#include <qpdf/QUtil.hh>

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace Lum {

namespace {

// Room for the DER signature, written as twice as many hex digits. The certificate chain makes up
// most of it: a 4096-bit key with a few chain certificates stays well below.
constexpr qsizetype kSignatureRoom = 8192;
// The byte range is written with this value first, so its text is wide enough for the real one.
constexpr long long kRangePlaceholder = 9999999999LL;

struct TOpenSslFree
{
    void operator()(BIO *p) const { BIO_free(p); }
    void operator()(X509 *p) const { X509_free(p); }
    void operator()(EVP_PKEY *p) const { EVP_PKEY_free(p); }
    void operator()(PKCS12 *p) const { PKCS12_free(p); }
    void operator()(CMS_ContentInfo *p) const { CMS_ContentInfo_free(p); }
    void operator()(STACK_OF(X509) * p) const { sk_X509_pop_free(p, X509_free); }
};
template<typename T> using TSslPtr = std::unique_ptr<T, TOpenSslFree>;

struct TSigner
{
    TSslPtr<X509> certificate;
    TSslPtr<EVP_PKEY> key;
    TSslPtr<STACK_OF(X509)> chain;
};

// Where the written signature dictionary keeps its two placeholders, as offsets into the file:
// the byte range array from "[" to "]" and the contents from "<" to ">", both inclusive.
struct TPlaceholders
{
    qsizetype rangeFirst = 0;
    qsizetype rangeLast = 0;
    qsizetype contentsFirst = 0;
    qsizetype contentsLast = 0;
};

// A PEM block or a DER certificate: a certificate, but not in the PKCS#12 form we sign with.
bool IsOtherCertificateForm(const QByteArray &bytes)
{
    if (bytes.contains("-----BEGIN "))
        return true;
    const auto *data = reinterpret_cast<const unsigned char *>(bytes.constData());
    return TSslPtr<X509>(d2i_X509(nullptr, &data, long(bytes.size()))) != nullptr;
}

int ReadSigner(const QString &pfxFile, const QString &password, TSigner &signer)
{
    QFile file(pfxFile);
    if (!file.open(QIODevice::ReadOnly))
        return psrCertificateInvalid;
    const QByteArray bytes = file.readAll();
    ERR_clear_error();
    const auto *data = reinterpret_cast<const unsigned char *>(bytes.constData());
    TSslPtr<PKCS12> p12(d2i_PKCS12(nullptr, &data, long(bytes.size())));
    if (!p12) {
        ERR_clear_error();
        return IsOtherCertificateForm(bytes) ? psrCertificateFormat : psrCertificateInvalid;
    }
    const QByteArray utf8 = password.toUtf8();
    const char *pass = utf8.constData();
    const bool hasMac = PKCS12_mac_present(p12.get());
    if (hasMac) {
        // The integrity check tells a wrong password apart from contents we cannot decrypt. Writers
        // keep an empty password either as none or as an empty text.
        bool verified = PKCS12_verify_mac(p12.get(), pass, -1) == 1;
        if (!verified && password.isEmpty()) {
            verified = PKCS12_verify_mac(p12.get(), nullptr, 0) == 1;
            if (verified)
                pass = nullptr;
        }
        if (!verified) {
            ERR_clear_error();
            return psrCertificatePassword;
        }
    }
    EVP_PKEY *key = nullptr;
    X509 *certificate = nullptr;
    STACK_OF(X509) *chain = nullptr;
    const bool parsed = PKCS12_parse(p12.get(), pass, &key, &certificate, &chain) == 1;
    ERR_clear_error();
    if (!parsed)
        return hasMac ? psrCertificateFormat : psrCertificatePassword;
    signer.key.reset(key);
    signer.certificate.reset(certificate);
    signer.chain.reset(chain);
    if (!signer.key)
        return psrNoPrivateKey;
    // A key without the certificate it belongs to cannot sign.
    if (!signer.certificate)
        return psrCertificateInvalid;
    return psrSigned;
}

// Adds an invisible signature field on the first page; returns its value, the signature dictionary,
// whose byte range and contents are placeholders.
QPDFObjectHandle AddSignatureField(QPDF &pdf, const QString &fieldName, const QString &reason,
                                   const QString &location, const QString &contactInfo)
{
    const std::vector<QPDFObjectHandle> &pages = pdf.getAllPages();
    if (pages.empty())
        throw std::runtime_error("the document has no page");
    QPDFObjectHandle page = pages.front();

    QPDFObjectHandle value = QPDFObjectHandle::newDictionary();
    value.replaceKey("/Type", QPDFObjectHandle::newName("/Sig"));
    value.replaceKey("/Filter", QPDFObjectHandle::newName("/Adobe.PPKLite"));
    value.replaceKey("/SubFilter", QPDFObjectHandle::newName("/adbe.pkcs7.detached"));
    QPDFObjectHandle range = QPDFObjectHandle::newArray();
    range.appendItem(QPDFObjectHandle::newInteger(0));
    for (int i = 0; i < 3; ++i)
        range.appendItem(QPDFObjectHandle::newInteger(kRangePlaceholder));
    value.replaceKey("/ByteRange", range);
    // qpdf writes this key as hex and never encrypts or compresses it, so it can be filled in later.
    value.replaceKey("/Contents", QPDFObjectHandle::newString(std::string(size_t(kSignatureRoom), '\0')));
    value.replaceKey(
        "/M", QPDFObjectHandle::newString(QUtil::qpdf_time_to_pdf_time(QUtil::get_current_qpdf_time())));
    const std::pair<const char *, const QString *> texts[]
        = {{"/Reason", &reason}, {"/Location", &location}, {"/ContactInfo", &contactInfo}};
    for (const auto &[key, text] : texts) {
        if (!text->isEmpty())
            value.replaceKey(key, QPDFObjectHandle::newUnicodeString(Utf8(*text)));
    }
    value = pdf.makeIndirectObject(value);

    QPDFObjectHandle field = QPDFObjectHandle::newDictionary();
    field.replaceKey("/Type", QPDFObjectHandle::newName("/Annot"));
    field.replaceKey("/Subtype", QPDFObjectHandle::newName("/Widget"));
    field.replaceKey("/FT", QPDFObjectHandle::newName("/Sig"));
    field.replaceKey("/T", QPDFObjectHandle::newUnicodeString(Utf8(fieldName)));
    field.replaceKey("/V", value);
    // An empty rectangle makes the signature invisible; printed and locked.
    field.replaceKey("/Rect", QPDFObjectHandle::newArray(QPDFObjectHandle::Rectangle(0, 0, 0, 0)));
    field.replaceKey("/F", QPDFObjectHandle::newInteger(132));
    field.replaceKey("/P", page);
    field = pdf.makeIndirectObject(field);

    QPDFObjectHandle annots = page.getKey("/Annots");
    if (!annots.isArray())
        annots = page.replaceKeyAndGetNew("/Annots", QPDFObjectHandle::newArray());
    annots.appendItem(field);

    QPDFObjectHandle root = pdf.getRoot();
    QPDFObjectHandle form = root.getKey("/AcroForm");
    if (!form.isDictionary())
        form = root.replaceKeyAndGetNew("/AcroForm",
                                        pdf.makeIndirectObject(QPDFObjectHandle::newDictionary()));
    QPDFObjectHandle fields = form.getKey("/Fields");
    if (!fields.isArray())
        fields = form.replaceKeyAndGetNew("/Fields", QPDFObjectHandle::newArray());
    fields.appendItem(field);
    // The file holds signatures, and a later change must be appended or it breaks them.
    form.replaceKey("/SigFlags", QPDFObjectHandle::newInteger(3));
    return value;
}

// Finds the placeholders of the written signature dictionary `written` by reading the file back,
// so no text of the document (a reason that quotes "/Contents") can be taken for them.
TPlaceholders FindPlaceholders(const QByteArray &bytes, QPDFObjGen written, const QString &password)
{
    std::unique_ptr<QPDF> check = OpenPdf(bytes, QStringLiteral("signed file"), password);
    QPDFObjectHandle value = check->getObjectByObjGen(written);
    const qpdf_offset_t range = value.getKey("/ByteRange").getParsedOffset();
    const qpdf_offset_t contents = value.getKey("/Contents").getParsedOffset();
    TPlaceholders found;
    found.rangeFirst = qsizetype(range);
    found.rangeLast = bytes.indexOf(']', found.rangeFirst);
    found.contentsFirst = qsizetype(contents);
    found.contentsLast = found.contentsFirst + 2 * kSignatureRoom + 1;
    const QByteArray rangeText = QByteArray::number(kRangePlaceholder);
    const bool rangeFound = range >= 0 && found.rangeLast > found.rangeFirst && bytes[found.rangeFirst] == '['
        && bytes.mid(found.rangeFirst, found.rangeLast - found.rangeFirst).count(rangeText) == 3;
    const bool contentsFound = contents >= 0 && found.contentsLast < bytes.size()
        && bytes[found.contentsFirst] == '<' && bytes[found.contentsLast] == '>'
        && bytes.mid(found.contentsFirst + 1, 2 * kSignatureRoom).count('0') == 2 * kSignatureRoom;
    if (!rangeFound || !contentsFound)
        throw std::runtime_error("the signature placeholders were not written as expected");
    return found;
}

// The detached CMS signature of `data`, DER-encoded; empty when OpenSSL cannot make it.
QByteArray SignData(const TSigner &signer, const QByteArray &data)
{
    ERR_clear_error();
    TSslPtr<BIO> in(BIO_new_mem_buf(data.constData(), int(data.size())));
    TSslPtr<CMS_ContentInfo> cms(CMS_sign(signer.certificate.get(), signer.key.get(), signer.chain.get(),
                                          in.get(), CMS_DETACHED | CMS_BINARY | CMS_NOSMIMECAP));
    const int size = cms ? i2d_CMS_ContentInfo(cms.get(), nullptr) : 0;
    QByteArray der(size > 0 ? size : 0, Qt::Uninitialized);
    auto *out = reinterpret_cast<unsigned char *>(der.data());
    if (size <= 0 || i2d_CMS_ContentInfo(cms.get(), &out) != size)
        der.clear();
    ERR_clear_error();
    return der;
}

// The signed file; empty when the signature cannot be applied.
QByteArray SignDocument(QPDF &pdf, const TSigner &signer, const QString &openPassword,
                        const QString &fieldName, const QString &reason, const QString &location,
                        const QString &contactInfo)
{
    QByteArray bytes;
    QPDFObjGen written;
    {
        QPDFObjectHandle value = AddSignatureField(pdf, fieldName, reason, location, contactInfo);
        // An encrypted input keeps its encryption: the writer takes it over from the opened file.
        QPDFWriter writer(pdf);
        writer.setOutputMemory();
        writer.write();
        written = writer.getRenumberedObjGen(value.getObjGen());
        const std::shared_ptr<Buffer> buffer = writer.getBufferSharedPointer();
        bytes = QByteArray(reinterpret_cast<const char *>(buffer->getBuffer()), qsizetype(buffer->getSize()));
    }
    const TPlaceholders at = FindPlaceholders(bytes, written, openPassword);

    // Everything but the contents placeholder is signed, the byte range itself included.
    const qsizetype afterContents = at.contentsLast + 1;
    QByteArray range = "[0 " + QByteArray::number(at.contentsFirst) + ' ' + QByteArray::number(afterContents)
        + ' ' + QByteArray::number(bytes.size() - afterContents);
    const qsizetype width = at.rangeLast - at.rangeFirst;
    if (range.size() > width)
        return {};
    range = range.leftJustified(width, ' ') + ']';
    bytes.replace(at.rangeFirst, range.size(), range);

    const QByteArray signature = SignData(signer, bytes.left(at.contentsFirst) + bytes.mid(afterContents));
    if (signature.isEmpty() || signature.size() > kSignatureRoom)
        return {};
    const QByteArray hex = signature.toHex().toUpper();
    bytes.replace(at.contentsFirst + 1, hex.size(), hex);
    return bytes;
}

} // namespace

int SignPdfFile(const QString &inputFile, const QString &openPassword, const QString &outputFile,
                const QString &fieldName, const QString &pfxFile, const QString &pfxPassword,
                const QString &reason, const QString &location, const QString &contactInfo)
{
    if (!QFileInfo(inputFile).isFile())
        return psrInputNotFound;
    QFile input(inputFile);
    if (!input.open(QIODevice::ReadOnly))
        return psrInputUnreadable;
    const QByteArray source = input.readAll();
    if (input.error() != QFileDevice::NoError)
        return psrInputUnreadable;
    input.close();

    std::unique_ptr<QPDF> pdf;
    try {
        pdf = OpenPdf(source, inputFile, openPassword);
        // qpdf reads objects on demand: reach the pages now so that a broken file fails here.
        pdf->getAllPages();
    } catch (const QPDFExc &e) {
        return e.getErrorCode() == qpdf_e_password ? psrInputPassword : psrInputUnreadable;
    } catch (const std::exception &) {
        return psrInputUnreadable;
    }

    if (!QFileInfo(pfxFile).isFile())
        return psrCertificateNotFound;
    TSigner signer;
    const int read = ReadSigner(pfxFile, pfxPassword, signer);
    if (read != psrSigned)
        return read;
    if (fieldName.trimmed().isEmpty())
        return psrBlankFieldName;

    QByteArray signedFile;
    try {
        signedFile = SignDocument(*pdf, signer, openPassword, fieldName, reason, location, contactInfo);
    } catch (const std::exception &) {
        signedFile.clear();
    }
    if (signedFile.isEmpty())
        return psrSignatureNotApplied;

    QSaveFile output(outputFile);
    if (!output.open(QIODevice::WriteOnly) || output.write(signedFile) != signedFile.size()
        || !output.commit())
        return psrOutputNotWritten;
    return psrSigned;
}

} // namespace Lum
