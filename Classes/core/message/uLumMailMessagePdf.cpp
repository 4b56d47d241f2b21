// The outputs that go through the off-screen renderer: PDF files and the pages of a PDF
// compilation, page images, the printout, and RTF files.

#include "uLumAnsi.h"
#include "uLumErrors.h"
#include "uLumHtmlViewer.h"
#include "uLumMailMessage.h"
#include "uLumPdfSign.h"
#include "uLumQuickPDF.h"
#include "uLumRtfWriter.h"
#include "uLumSubsFileNames.h"
#include "uLumSubsFiles.h"

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryFile>
#include <QTextCursor>
#include <QTextDocumentFragment>

using namespace Qt::StringLiterals;

namespace Lum {

namespace {

const QString kHeadersFilename = u"Headers.txt"_s;
const QString kSignatureField = u"Signature"_s;

void SetError(TSaveResult &result, const QString &message = QString())
{
    result.Status = TSaveStatus::ssError;
    result.ErrorMessage = message;
}

// The lines as 8-bit text, each ended by CR LF, in base64 lines of 76 characters joined by CR LF.
QString AnsiBase64(const QStringList &lines)
{
    // The whole text is encoded at once and wrapped afterwards, so padding can occur only at the
    // very end. 100 bytes of text give 136 characters, cut into lines of 76 and 60. The separator
    // goes before each piece except the first, so the result has no line end after the last one.
    QString text;
    for (const QString &line : lines)
        text += line + u"\r\n"_s;
    const QByteArray encoded = ToAnsi(text).toBase64();
    QByteArray wrapped;
    for (qsizetype i = 0; i < encoded.size(); i += 76) {
        if (i > 0)
            wrapped += "\r\n";
        wrapped += encoded.mid(i, 76);
    }
    return QString::fromLatin1(wrapped);
}

// A new empty file in `folder`, kept for the caller; empty when none can be made.
QString NewTempFile(const QString &folder, const QString &extension)
{
    // The folder is joined without a separator, so it has to end in one. Qt replaces the six X
    // with a unique part. Automatic removal is switched off because the QTemporaryFile dies at the
    // return, which would otherwise delete the file; the caller takes over removing it.
    QTemporaryFile file(folder + u"~XXXXXX"_s + extension);
    file.setAutoRemove(false);
    return file.open() ? file.fileName() : QString();
}

// Deletes a file when the scope ends, whether by return, continue or exception. An empty name does
// nothing, so it can be set up before the caller checks whether NewTempFile succeeded. Copying is
// barred, as a copy would delete the file at the end of its own, earlier scope.
class TRemoveFile
{
public:
    explicit TRemoveFile(QString fileName)
        : m_fileName(std::move(fileName))
    {}
    ~TRemoveFile()
    {
        if (!m_fileName.isEmpty())
            QFile::remove(m_fileName);
    }
    TRemoveFile(const TRemoveFile &) = delete;
    TRemoveFile &operator=(const TRemoveFile &) = delete;

private:
    QString m_fileName;
};

// The user's text for a failed signing; empty for a code the table does not name.
QString SignErrorText(int code)
{
    // SaveAsPDF calls this only for codes other than psrSigned. A code without a text still sets
    // the error status there, with an empty message.
    switch (code) {
    case psrInputNotFound:
        return u"Sign: Input PDF not found"_s;
    case psrInputUnreadable:
        return u"Sign: Input PDF cannot be read"_s;
    case psrInputPassword:
        return u"Sign: Input PDF password incorrect"_s;
    case psrCertificateNotFound:
        return u"Sign: Certificate file not found"_s;
    case psrCertificateInvalid:
        return u"Sign: Certificate file is invalid"_s;
    case psrCertificatePassword:
        return u"Sign: Incorrect certificate password"_s;
    case psrCertificateFormat:
        return u"Sign: Unknown certificate format"_s;
    case psrNoPrivateKey:
        return u"Sign: No private key found in certificate file"_s;
    case psrOutputNotWritten:
        return u"Sign: Could not write output file"_s;
    case psrSignatureNotApplied:
        return u"Sign: Could not apply signature"_s;
    case psrBlankFieldName:
        return u"Sign: The signature field name was blank"_s;
    default:
        return QString();
    }
}

bool IsPortrait(const TLumPageOptions &page)
{
    return page.Orientation == TPrinterOrientation::poPortrait;
}

} // namespace

// First step of each output that draws pages. It prepares HTML or plain text in OutputLines, which
// the callers then load into the viewer, and returns ctUndefined for anything else. Inline parts
// must be handed over before that load, since the renderer needs them while laying out the
// content.
TContentType TLumMailMessage::PrepareForRenderer(bool fullHeaders)
{
    const TContentType produced
        = PrepareOutputContent(TContentType::ctHtml, SaveOptions.PutEmailHeaders, false, false, fullHeaders);
    if (produced != TContentType::ctHtml && produced != TContentType::ctText)
        return TContentType::ctUndefined;
    if (produced == TContentType::ctHtml) {
        // Only HTML refers to images, so plain text skips the download and the writing of inline
        // images to TempFolder.
        if (DownloadImages)
            DoDownloadImages();
        Attachments.SaveInlineImages(TempFolder);
    }
    // The renderer reads no file: inline images reach it from memory, by content id and by name.
    Viewer->SetInlineParts(Attachments.InlineImagesByName());
    return produced;
}

void TLumMailMessage::SaveAsImage(const QString &fileName, TSaveResult &result)
{
    try {
        const TContentType produced = PrepareForRenderer(SaveOptions.PutFullEmailHeaders);
        if (produced == TContentType::ctUndefined
            || !Viewer->LoadContentInternalViewer(OutputLines, produced, SaveOptions.Page))
            return;
        if (!Viewer->SaveAsImage(fileName, SaveOptions.TargetFileFormat))
            SetError(result);
    } catch (const std::exception &e) {
        SetError(result, ExceptionText(e));
    }
}

// Draws the message into a new document, adds the optional headers file, attachments and metadata,
// applies encryption, saves, and signs last. The order is needed: whatever is to be in the file
// has to be added before SaveToFile, and a signature covers the bytes of a finished file.
void TLumMailMessage::SaveAsPDF(const QString &fileName, TSaveResult &result)
{
    try {
        const TContentType produced = PrepareForRenderer(SaveOptions.PutFullEmailHeaders);
        if (produced == TContentType::ctUndefined) {
            SetError(result);
            return;
        }
        const TLumPDFOptions &pdf = SaveOptions.PDF;
        const TLumPageOptions &page = SaveOptions.Page;
        TLumQuickPDF document;
        document.SetPaperSize(page.PaperSize, IsPortrait(page));
        // The archive format rules the pages drawn after the switch, so it comes first.
        if (pdf.UsePDFAMode)
            document.SetPDFAMode();
        if (Viewer->LoadContentInternalViewer(OutputLines, produced, page)) {
            // The viewer records its pages in the printer object and the document is then made
            // from that recording, so the printer must live until GenerateFromMetafilePrinter
            // returns.
            TLumMetafilePrinter printer;
            Viewer->PrintToMetafilePrinter(printer, page.FitWidthToPage);
            document.GenerateFromMetafilePrinter(printer.Pages(), true);
            PageCount = document.PageCount();
        }

        // Holds the number of the last file embedded, 0 for none. It is handed to
        // AddAttachmentsPDF, which counts on from it, so it is raised only when embedding the
        // headers really gave a number.
        int lastIndex = 0;
        if (pdf.InsertEmailHeaders && !Headers.Lines.isEmpty()) {
            const QString headersFile = TempFolder + kHeadersFilename;
            QString error;
            if (SaveStringList(Headers.Lines, headersFile, error, TLumEncoding::meUTF8)) {
                const int number = document.EmbedFile(headersFile, u"text/plain"_s);
                // The content is in the document now; the work folder keeps no copy.
                QFile::remove(headersFile);
                if (number > 0) {
                    lastIndex = number;
                    document.AddFileAttachment(kHeadersFilename, number);
                    document.SetEmbeddedFileName(number, kHeadersFilename);
                }
            }
        }
        if (pdf.InsertEmailAttachments)
            AddAttachmentsPDF(document, lastIndex);
        if (pdf.InsertEmailMetadata) {
            document.StoreCustomData(u"UniqueId"_s, Headers.UniqueId());
            // Base64 keeps line breaks and 8-bit letters of the source lines intact inside the
            // document's custom data.
            document.StoreCustomData(u"Headers"_s, AnsiBase64(Headers.Lines));
            document.StoreCustomData(u"HtmlPart"_s, AnsiBase64(HtmlPart));
            document.StoreCustomData(u"TextPart"_s, AnsiBase64(TextPart));
        }
        const TLumPDFEncryptionOptions &protection = pdf.Encryption;
        if (protection.Encrypt) {
            const int permissions = document.SetPermissions(
                protection.CanPrint, protection.CanCopy, protection.CanChange, protection.CanAddNotes,
                protection.CanFillFields, protection.CanCopyAccess, protection.CanAssemble,
                protection.CanPrintFull);
            document.Encrypt(protection.OwnerPassword, protection.UserPassword, protection.EncryptionLevel,
                             permissions);
        }
        document.SetInformation(QString(), Headers.Subject, QString());
        document.SaveToFile(fileName);
        // The saved status is set before signing. It stands when no signing is asked for or the
        // file cannot be moved aside, and a signing code other than psrSigned turns it into an
        // error.
        result.Status = TSaveStatus::ssSaved;
        result.ErrorMessage.clear();

        const TLumPDFSigningOptions &signing = pdf.Signature;
        if (signing.Sign && QFileInfo::exists(fileName) && QFileInfo::exists(signing.PFXFilename)) {
            // The unsigned file is the signing's input; when it cannot be moved aside it stays unsigned.
            const QString backup = fileName + u"~bk"_s;
            if (QFile::rename(fileName, backup)) {
                // The file being signed was just saved and may be encrypted, so the owner password
                // goes along to open it. The signed result takes the original name, which the
                // rename has left free.
                const int signedCode = SignPdfFile(backup, protection.OwnerPassword, fileName,
                                                   kSignatureField, signing.PFXFilename, signing.PFXPassword,
                                                   signing.Reason, signing.Location, signing.ContactInfo);
                QFile::remove(backup);
                if (signedCode != psrSigned)
                    SetError(result, SignErrorText(signedCode));
            }
        }
    } catch (const std::exception &e) {
        SetError(result, ExceptionText(e));
    }
}

// Embeds the ordinary attachments; inline images are left out, being part of the drawn pages. An
// attachment that cannot be written, named or embedded is skipped and the others still go in.
void TLumMailMessage::AddAttachmentsPDF(TLumQuickPDF &document, int &lastIndex)
{
    for (int i = 0; i < Attachments.Count(); ++i) {
        const TLumAttachment &a = Attachments.Attachments(i);
        if (a.AttachmentType != TAttachmentType::atAttachment)
            continue;
        const QString temp = NewTempFile(TempFolder, u".tmp"_s);
        if (temp.isEmpty())
            continue;
        // The temporary file is removed at the end of each round, including the rounds left early
        // by continue.
        const TRemoveFile removeTemp(temp);
        try {
            Attachments.SaveToFile(i, temp);
        } catch (const EFileError &) {
            continue;
        }
        // An identical file already there is used as it is; another one gets a numbered name.
        QString name = LimitFilenameBytes(ReplaceInvalidCharactersFilename(a.FileName));
        if (SaveFileCheckingForDuplicates(temp, TempFolder, name).Status == TSaveStatus::ssError)
            continue;
        if (document.EmbedFile(name, QString()) == 0)
            continue;
        // The number goes up only after the embedding worked, so it stays in step with the
        // document. With the headers file as 1 and the second of three attachments failing, the
        // other two get 2 and 3.
        ++lastIndex;
        const QString title = QFileInfo(name).fileName();
        document.AddFileAttachment(title, lastIndex);
        document.SetEmbeddedFileName(lastIndex, title);
    }
}

// Adds this message's pages to a document that the caller owns and also saves. The result is the
// last page number of this message alone, not of the document; 0 means that nothing could be
// drawn, exceptions included.
int TLumMailMessage::GeneratePDFPages(TLumQuickPDF &document, bool flag)
{
    try {
        const TContentType produced = PrepareForRenderer(SaveOptions.PutFullEmailHeaders);
        if (produced == TContentType::ctUndefined)
            return 0;
        const TLumPageOptions &page = SaveOptions.Page;
        document.SetPaperSize(page.PaperSize, IsPortrait(page));
        if (!Viewer->LoadContentInternalViewer(OutputLines, produced, page))
            return 0;
        TLumMetafilePrinter printer;
        Viewer->PrintToMetafilePrinter(printer, false);
        document.GenerateFromMetafilePrinter(printer.Pages(), flag);
        return printer.LastAvailablePage();
    } catch (const std::exception &) {
        return 0;
    }
}

// Returns true once the pages have been handed to the named printer, and false when there is no
// usable content or something throws.
bool TLumMailMessage::Print()
{
    try {
        // A printout never carries the full header lines.
        const TContentType produced = PrepareForRenderer(false);
        if (produced == TContentType::ctUndefined
            || !Viewer->LoadContentInternalViewer(OutputLines, produced, SaveOptions.Page))
            return false;
        Viewer->Print(SaveOptions.PrinterName);
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

// Takes the way through an HTML file: the message is saved as HTML, loaded into the viewer, copied
// into a rich document and written from there as RTF. The guard object removes the HTML file on
// each way out.
void TLumMailMessage::SaveAsRTF(const QString &fileName, TSaveResult &result)
{
    // The HTML file goes into TempFolder, its inline images beside it, where the pictures of the
    // import are looked up.
    const QString htmlFile = NewTempFile(TempFolder, u".htm"_s);
    const TRemoveFile removeHtml(htmlFile);
    TSaveResult html;
    if (!htmlFile.isEmpty())
        SaveAsHTML(htmlFile, false, html);
    if (htmlFile.isEmpty() || html.Status == TSaveStatus::ssError) {
        SetError(result);
        return;
    }
    try {
        Viewer->LoadInternalViewerFromFile(htmlFile);
        TLumHtmlDocument rich;
        // The handler is in place before any content goes in, so that pictures named in the HTML
        // are found through it. Only image requests are answered; other resources get an empty
        // answer. Capturing this is sound because the document is local and ends before the method
        // does.
        rich.SetResourceHandler(this, [this](int type, const QUrl &address) {
            if (type != QTextDocument::ImageResource)
                return TLumResourceAnswer();
            return TLumResourceAnswer{QVariant(RVOnImportPictureEvent(address.toString(QUrl::FullyEncoded))),
                                      true};
        });
        QTextCursor(&rich).insertFragment(QTextDocumentFragment(Viewer->InternalViewer()));
        SaveDocumentAsRtf(rich, fileName);
    } catch (const std::exception &e) {
        SetError(result, ExceptionText(e));
    }
}

// Finds the picture for an address in the HTML and gives an image in each case. "logo.png" has
// neither scheme nor host and is looked up in TempFolder, while a web address has a scheme and
// goes straight to the replacement below.
QImage TLumMailMessage::RVOnImportPictureEvent(const QString &location) const
{
    QImage picture;
    const QUrl address(location);
    // Only files beside the HTML are pictures: no other scheme, host or folder is read.
    if (address.scheme().isEmpty() && address.host().isEmpty()) {
        const QString file = JoinPathInsideFolder(TempFolder, address.path(QUrl::FullyDecoded));
        if (!file.isEmpty() && QFileInfo(file).isFile() && IsValidPicture(file))
            picture.load(file);
    }
    if (picture.isNull()) {
        // A missing, refused or unreadable picture becomes a single white pixel, so the RTF writer
        // gets a real image and not a null one.
        picture = QImage(1, 1, QImage::Format_RGB32);
        picture.fill(Qt::white);
    }
    return picture;
}

} // namespace Lum
