#pragma once

// Inside of TLumQuickPDF: the qpdf document and the batch of pages still being drawn.

#include "uLumQuickPDF.h"

#include <QBuffer>
#include <QPageLayout>
#include <QPainter>
#include <QPdfWriter>

// qpdf's shared-pointer transition is complete for this code: no PointerHolder anywhere.
#ifndef POINTERHOLDER_TRANSITION
#define POINTERHOLDER_TRANSITION 4
#endif
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFFileSpecObjectHelper.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <memory>
#include <optional>
#include <vector>

namespace Lum {

// A new document opened from `bytes` (which must outlive it), trying the password as UTF-8
// (256-bit AES, and how our writer keeps a password that PDFDocEncoding cannot hold) and then as
// PDFDocEncoding (the older levels of other writers). `immediateCopy` copies stream data when pages
// are taken over, so the document may go before the receiver is saved. Throws what qpdf throws.
std::unique_ptr<QPDF> OpenPdf(const QByteArray &bytes, const QString &description, const QString &password,
                              bool immediateCopy = false);

// The permission bits of a PDF security handler, as SetPermissions encodes them.
enum TPermissionBit
{
    pbPrint = 4,
    pbChange = 8,
    pbCopy = 16,
    pbAddNotes = 32,
    pbFillFields = 256,
    pbCopyAccess = 512,
    pbAssemble = 1024,
    pbPrintFull = 2048,
};

inline std::string Utf8(const QString &text)
{
    return text.toStdString();
}

inline QString FromUtf8(const std::string &text)
{
    return QString::fromStdString(text);
}

class TLumQuickPDFPrivate
{
public:
    TLumQuickPDFPrivate();
    ~TLumQuickPDFPrivate();

    struct TOutline
    {
        int parent; // 0: top level
        QString title;
        int page; // from 1
        double top; // points from the top of the page
        bool open;
    };

    struct TEncryption
    {
        QString ownerPassword;
        QString userPassword;
        TPDFEncryptionLevel level;
        int permissions;
    };

    // Replaces the document by an empty one; the wrapper's own state stays.
    void ResetDocument();

    // Starts the page batch when there is none, or a new page in it.
    bool BeginPage();
    // Moves the pages drawn so far into the document. Throws on a qpdf failure.
    void FlushPages();
    // Forgets the pages of the batch.
    void DropBatch();
    // Forgets the pages of the batch and of the document.
    void DropPages();

    // The document information dictionary; a null object when absent and not `create`.
    QPDFObjectHandle Info(bool create);
    // Embedded files in name-tree order, which is the order of their numbers.
    std::vector<std::shared_ptr<QPDFFileSpecObjectHelper>> EmbeddedFiles();
    std::shared_ptr<QPDFFileSpecObjectHelper> EmbeddedFile(int number);

    void WriteOutlines();
    // Adds the PDF/A-1b output intent and metadata; false when the document may not claim it.
    bool PrepareForPdfA();
    QByteArray WriteToMemory();

    // The state the public getters report.
    bool pdfaMode = false;
    int pageWidth = 0;
    int pageHeight = 0;
    int permissions = 0;
    QPageLayout pageLayout;

    std::unique_ptr<QPDF> doc;
    // A loaded document reads its objects lazily from these bytes.
    QByteArray source;

    // Pages drawn since the last flush: one Qt PDF document, so fonts are embedded once for all.
    QByteArray batchBytes;
    std::unique_ptr<QBuffer> batchBuffer;
    std::unique_ptr<QPdfWriter> batchWriter;
    std::unique_ptr<QPainter> batchPainter;
    QPageLayout batchLayout;
    bool batchPdfA = false;
    // The last save added the PDF/A output intent and metadata.
    bool pdfaClaimed = false;

    std::vector<TOutline> outlines;
    std::optional<TEncryption> encryption;
    QString lastError;
};

} // namespace Lum
