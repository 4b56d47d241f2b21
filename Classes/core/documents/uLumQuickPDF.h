#pragma once

// The one PDF document object of the engine: every PDF it writes (a message saved as PDF, which is
// also the suite's message container, and the compilation of many messages) and every PDF it reads
// back goes through it.
//
// Pages are drawn with Qt's PDF writer at 72 dots per inch, so one unit is one point and the origin
// is the top-left corner of the page. The document information, the suite's key/value data,
// embedded files, file-attachment annotations and outlines live in the document as soon as they are
// set; encryption and the PDF/A claim are applied when the document is saved.
//
// Operations that can fail report it by their result and leave a text in LastError(); none throws
// except SaveToFile. Not thread-safe: one object per thread.

#include "uLumTypes.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

class QPicture;

namespace Lum {

class TLumQuickPDFPrivate;

class TLumQuickPDF
{
public:
    // An empty document without pages; PDFAMode false, PageWidth and PageHeight 0.
    TLumQuickPDF();
    ~TLumQuickPDF();
    TLumQuickPDF(const TLumQuickPDF &) = delete;
    TLumQuickPDF &operator=(const TLumQuickPDF &) = delete;

    // ---- The wrapper's own state ----

    // True once SetPDFAMode was called.
    bool PDFAMode() const;
    // The page size of the last SetPaperSize in whole points (truncated); 0 until then.
    int PageHeight() const;
    int PageWidth() const;
    // The code of the last SetPermissions; 0 until then.
    int Permissions() const;

    // The size of the pages drawn from now on: the named size GetPaperSizeName(paperSize) ("A4",
    // "Letter"...), with width and height swapped when not `portrait`.
    void SetPaperSize(TSFPaperSize paperSize, bool portrait);

    // Adds one page per picture, in order. Each picture is a page recorded by the renderer; its
    // bounding rectangle is the page frame, which is stretched onto (0, 0, PageWidth, PageHeight)
    // (a picture with an empty frame is drawn unscaled). With `firstPageReplaces`, the pages the
    // document had before are dropped and the first picture becomes page 1; otherwise all pictures
    // are appended. Returns 1 when the pages were added, 0 when there are none or drawing failed.
    // SetPaperSize must have been called before.
    int GenerateFromMetafilePrinter(const QList<QPicture> &pages, bool firstPageReplaces);

    // Encodes the eight permission flags as the PDF permission bits (print 4, change 8, copy 16,
    // add notes 32, fill fields 256, copy for accessibility 512, assemble 1024, print at full
    // quality 2048), keeps the code in Permissions() and returns it. Pass it to Encrypt.
    int SetPermissions(bool canPrint, bool canCopy, bool canChange, bool canAddNotes, bool canFillFields,
                       bool canCopyAccess, bool canAssemble, bool canPrintFull);

    // Sets the document information entries Author, Subject and Title (empty texts included), and
    // Creator and Producer both to "Lumora Desktop (<the maker's web address>)".
    void SetInformation(const QString &author, const QString &subject, const QString &title);

    // Makes the saved document claim PDF/A-1b: pages drawn after this call follow its rules (no
    // transparency), and the saved file carries the sRGB output intent and the XMP metadata matching
    // the document information. Call it before drawing pages. PDF/A-1 forbids encryption and
    // embedded files: a document that has either is saved complete but without the claim, and a
    // warning goes to the log.
    void SetPDFAMode();

    // Stores `value` under the key "QZJ_" + `key` in the document information dictionary. Key and
    // value are kept as 8-bit Windows-1252 text (a character it cannot hold becomes "?"); put
    // base64 text in `value` when the content is arbitrary.
    void StoreCustomData(const QString &key, const QString &value);

    // The value stored under "QZJ_" + `key`; empty when there is none.
    QString ReadCustomData(const QString &key);

    // Writes the document to `fileName`, whole or not at all (through a temporary file in its
    // folder). Content streams are compressed. Throws EFileError with the reason when the document
    // cannot be written.
    void SaveToFile(const QString &fileName);

    // ---- Document operations ----

    // Drops the document and starts an empty one: pages, information, custom data, embedded files,
    // outlines and encryption go; the paper size, PDFAMode and Permissions stay.
    void RemoveDocument();

    // Replaces the document by the PDF file `fileName`, opened with `password` (the user or the
    // owner password; empty for a file without one). False with LastError() set when the file is
    // missing, is not a PDF, is damaged beyond repair or the password does not open it; the
    // document is then empty.
    bool LoadFromFile(const QString &fileName, const QString &password);

    // Appends the pages of the PDF file `fileName` (opened with `password`) to the document. False
    // with LastError() set, and the document unchanged, when the file cannot be read.
    bool MergeFile(const QString &fileName, const QString &password);

    int PageCount();

    // The document information entry `entryName` ("Title", "Author", "Subject", "Creator",
    // "Producer"...); empty when absent.
    QString Information(const QString &entryName);

    // Embeds the content of the file `fileName` under its file name, with the MIME type `mimeType`
    // (may be empty). Embedded files are numbered from 1 in the order they are added. Returns the
    // new number, 0 when the file cannot be read.
    int EmbedFile(const QString &fileName, const QString &mimeType);

    // Adds to the first page a file-attachment annotation titled `title` that opens the embedded
    // file `embeddedFile`. False when the document has no pages or no such embedded file.
    bool AddFileAttachment(const QString &title, int embeddedFile);

    // The file name the embedded file `embeddedFile` carries; setting it is false when there is no
    // such file.
    bool SetEmbeddedFileName(int embeddedFile, const QString &name);
    QString EmbeddedFileName(int embeddedFile);

    int EmbeddedFileCount();

    // The content of the embedded file `embeddedFile`, decoded; none when there is no such file or
    // its data cannot be decoded (LastError() says why).
    std::optional<QByteArray> EmbeddedFileContent(int embeddedFile);

    // Adds an outline (bookmark) titled `title` under the outline `parent` (0 for the top level),
    // after its existing children. It points at page `page` (from 1) at the vertical position `top`
    // in points from the top of the page. New outlines are open. Returns its number (from 1), 0 when
    // the page or the parent does not exist. Outlines are written when the document is saved and
    // replace the outlines of a loaded file.
    int NewOutline(int parent, const QString &title, int page, double top);

    // Shows (open) or hides (closed) the children of the outline `outline` in a viewer.
    bool SetOutlineOpen(int outline, bool open);

    // Encrypts the saved document: `userPassword` opens it (empty: anyone may open it under the
    // permissions), `ownerPassword` opens it with every right. `permissions` is a SetPermissions
    // code; 40-bit RC4 knows only print, change, copy and add notes.
    void Encrypt(const QString &ownerPassword, const QString &userPassword, TPDFEncryptionLevel level,
                 int permissions);

    // The reason of the last failed operation; empty after a success.
    QString LastError() const;

private:
    std::unique_ptr<TLumQuickPDFPrivate> d;
};

} // namespace Lum
