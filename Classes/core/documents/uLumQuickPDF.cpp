/*
 * Builds, loads, merges and saves a PDF through one qpdf document kept in the private object `d`,
 * next to the painter, page size, outlines and encryption settings that belong to it. Methods that
 * can fail clear `lastError` on entry, turn exceptions into that text and report through their
 * result; SaveToFile also throws EFileError. Pages are painted from pictures onto the size chosen
 * with SetPaperSize, so a positive size has to be set before GenerateFromMetafilePrinter. Methods
 * that count, merge or annotate pages call FlushPages before they touch the page list. Embedded
 * files and outlines are addressed by numbers that start at 1, with 0 as the failure result.
 */
#include "uLumQuickPDF.h"

#include "uLumAnsi.h"
#include "uLumErrors.h"
#include "uLumQuickPDF_p.h"

#include <QFile>
#include <QFileInfo>
#include <QPageSize>
#include <QPicture>
#include <QSaveFile>
#include <qpdf/QPDFEFStreamObjectHelper.hh>
#include <qpdf/QPDFEmbeddedFileDocumentHelper.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QUtil.hh>

#include <exception>

using namespace Qt::StringLiterals;

namespace Lum {

namespace {

const QString kCreatorText = u"%1 (%2)"_s.arg(u"Lumora Desktop"_s, u"https://www.sadrin.example"_s);
// Keeps custom entries apart from standard ones such as /Title in the same dictionary.
// StoreCustomData and ReadCustomData must share it, and changing it makes the entries of files
// already written unreachable.
const std::string kCustomKeyPrefix = "/QZJ_";

// The sizes behind the names of GetPaperSizeName; B4 and B5 are the ISO ones.
QPageSize::PageSizeId PageSizeIdFromName(const QString &name)
{
    static const struct
    {
        const char16_t *name;
        QPageSize::PageSizeId id;
    } table[] = {
        {u"Letter", QPageSize::Letter},
        {u"Legal", QPageSize::Legal},
        {u"Statement", QPageSize::Statement},
        {u"Tabloid", QPageSize::Tabloid},
        {u"Ledger", QPageSize::Ledger},
        {u"Executive", QPageSize::ExecutiveStandard},
        {u"Folio", QPageSize::Folio},
        {u"A3", QPageSize::A3},
        {u"A4", QPageSize::A4},
        {u"A5", QPageSize::A5},
        {u"B4", QPageSize::B4},
        {u"B5", QPageSize::B5},
    };
    // The match is exact and case-sensitive. A name missing from the table falls through to A4, so
    // SetPaperSize gets a usable size for every name.
    for (const auto &row : table) {
        if (name == QStringView(row.name))
            return row.id;
    }
    return QPageSize::A4;
}

} // namespace

// Opens a PDF held in memory, trying the password as UTF-8 first and as PDFDocEncoding second.
// qpdf reads from `bytes` without copying it, so the caller must keep that buffer alive and
// unchanged as long as the returned document. With `immediateCopy`, stream data is copied as soon
// as objects go to another document, which lets this one be destroyed afterwards. Failure leaves
// as an exception.
std::unique_ptr<QPDF> OpenPdf(const QByteArray &bytes, const QString &description, const QString &password,
                              bool immediateCopy)
{
    const std::string name = Utf8(description);
    auto open = [&](const std::string &pw) {
        // A QPDF that failed to open is not reusable: every attempt gets a fresh one.
        auto pdf = std::make_unique<QPDF>();
        // Without this qpdf prints its warnings about damaged input to the error stream.
        pdf->setSuppressWarnings(true);
        pdf->setImmediateCopyFrom(immediateCopy);
        pdf->processMemoryFile(name.c_str(), bytes.constData(), size_t(bytes.size()), pw.c_str());
        return pdf;
    };
    const std::string utf8 = Utf8(password);
    try {
        return open(utf8);
    } catch (const QPDFExc &e) {
        // A second try makes sense only after a password error, when each character has a
        // PDFDocEncoding form and the bytes differ. "é" is C3 A9 in UTF-8 but the single byte E9
        // in PDFDocEncoding, so it is tried again; a plain ASCII password is the same in both, and
        // the first exception goes on to the caller.
        std::string pdfDoc;
        if (e.getErrorCode() != qpdf_e_password || !QUtil::utf8_to_pdf_doc(utf8, pdfDoc, '?')
            || pdfDoc == utf8)
            throw;
        return open(pdfDoc);
    }
}

// ---- TLumQuickPDF ----

TLumQuickPDF::TLumQuickPDF()
    : d(std::make_unique<TLumQuickPDFPrivate>())
{}

// Defaulted here and not in the class, because deleting the private object needs its complete
// type.
TLumQuickPDF::~TLumQuickPDF() = default;

bool TLumQuickPDF::PDFAMode() const
{
    return d->pdfaMode;
}

int TLumQuickPDF::PageHeight() const
{
    return d->pageHeight;
}

int TLumQuickPDF::PageWidth() const
{
    return d->pageWidth;
}

int TLumQuickPDF::Permissions() const
{
    return d->permissions;
}

QString TLumQuickPDF::LastError() const
{
    return d->lastError;
}

void TLumQuickPDF::SetPaperSize(TSFPaperSize paperSize, bool portrait)
{
    QString name = GetPaperSizeName(paperSize);
    if (!portrait)
        name += u" Landscape"_s;
    // The suffix is 10 characters with its leading space, so "A4 Landscape" is cut back to "A4"
    // for the table lookup. Orientation follows the name, not the flag: a name that already ends
    // this way gives landscape even when `portrait` is true.
    const bool landscape = name.endsWith(u" Landscape"_s);
    const QPageSize size(PageSizeIdFromName(landscape ? name.chopped(10) : name));
    const auto orientation = landscape ? QPageLayout::Landscape : QPageLayout::Portrait;
    d->pageLayout = QPageLayout(size, orientation, QMarginsF(), QPageLayout::Point);
    // The size the page writer gives the page (whole points), so drawings fill the page exactly.
    QSizeF points = size.size(QPageSize::Point);
    // The layout above takes the orientation by itself, but these numbers have to be swapped by
    // hand: A4 is 595 x 842 points upright and 842 x 595 in landscape.
    if (landscape)
        points.transpose();
    d->pageWidth = int(points.width());
    d->pageHeight = int(points.height());
}

// Paints each picture onto a page of its own, stretched to the full page. Returns 1 on success and
// 0 otherwise; an empty list gives 0 without an error text. Pages painted before a failure are not
// taken back here.
int TLumQuickPDF::GenerateFromMetafilePrinter(const QList<QPicture> &pages, bool firstPageReplaces)
{
    d->lastError.clear();
    if (pages.isEmpty())
        return 0;
    if (d->pageWidth <= 0 || d->pageHeight <= 0) {
        d->lastError = u"The PDF page has no size"_s;
        return 0;
    }
    // Comes after the checks, so an empty list or a missing page size leaves the existing pages
    // alone.
    if (firstPageReplaces)
        d->DropPages();
    for (const QPicture &page : pages) {
        if (!d->BeginPage()) {
            d->lastError = u"The PDF page cannot be drawn"_s;
            return 0;
        }
        QPainter &painter = *d->batchPainter;
        // Paired with restore() below, so the scale and offset of one picture do not carry over to
        // the next use of the painter.
        painter.save();
        const QRect frame = page.boundingRect();
        // An empty frame would mean a division by zero in the scale, so such a picture is played
        // without any stretch.
        if (!frame.isEmpty()) {
            // drawPicture itself scales from the picture's resolution to the writer's; the frame is
            // in picture units, so that scale is taken out of the stretch.
            const qreal sx = qreal(painter.device()->logicalDpiX()) / page.logicalDpiX();
            const qreal sy = qreal(painter.device()->logicalDpiY()) / page.logicalDpiY();
            // With a picture at 96 dpi and a writer at 72, sx is 0.75. A frame 1600 units wide
            // then covers 1200 units before the stretch, and 595 / 1200 brings its right edge to
            // 595, the page width. Both axes are scaled separately, so proportions change when
            // frame and page differ in shape.
            painter.scale(qreal(d->pageWidth) / (frame.width() * sx),
                          qreal(d->pageHeight) / (frame.height() * sy));
            // Applied to coordinates before the stretch, hence the factor sx but not the page
            // scale: a frame that starts at 100 is moved by -75 in the example above.
            painter.translate(-frame.left() * sx, -frame.top() * sy);
        }
        painter.drawPicture(0, 0, page);
        painter.restore();
    }
    return 1;
}

// Combines the flags into one bit mask, stores it for Permissions() and returns it. Encrypt does
// not read the stored mask but takes its own argument, so the value has to be handed on to it.
int TLumQuickPDF::SetPermissions(bool canPrint, bool canCopy, bool canChange, bool canAddNotes,
                                 bool canFillFields, bool canCopyAccess, bool canAssemble, bool canPrintFull)
{
    int code = 0;
    code |= canPrint ? pbPrint : 0;
    code |= canCopy ? pbCopy : 0;
    code |= canChange ? pbChange : 0;
    code |= canAddNotes ? pbAddNotes : 0;
    code |= canFillFields ? pbFillFields : 0;
    code |= canCopyAccess ? pbCopyAccess : 0;
    code |= canAssemble ? pbAssemble : 0;
    code |= canPrintFull ? pbPrintFull : 0;
    d->permissions = code;
    return code;
}

void TLumQuickPDF::SetInformation(const QString &author, const QString &subject, const QString &title)
{
    d->lastError.clear();
    try {
        QPDFObjectHandle info = d->Info(true);
        // Empty arguments are written as well and so overwrite an earlier value with an empty
        // text.
        info.replaceKey("/Author", QPDFObjectHandle::newUnicodeString(Utf8(author)));
        info.replaceKey("/Subject", QPDFObjectHandle::newUnicodeString(Utf8(subject)));
        info.replaceKey("/Title", QPDFObjectHandle::newUnicodeString(Utf8(title)));
        info.replaceKey("/Creator", QPDFObjectHandle::newUnicodeString(Utf8(kCreatorText)));
        info.replaceKey("/Producer", QPDFObjectHandle::newUnicodeString(Utf8(kCreatorText)));
    } catch (const std::exception &e) {
        d->lastError = ExceptionText(e);
    }
}

void TLumQuickPDF::SetPDFAMode()
{
    d->pdfaMode = true;
}

void TLumQuickPDF::StoreCustomData(const QString &key, const QString &value)
{
    d->lastError.clear();
    try {
        // Key and value are stored as ANSI bytes, not as a Unicode text string. ReadCustomData
        // must therefore fetch the raw bytes and convert them back with FromAnsi; decoding them as
        // PDF text could change characters outside ASCII.
        d->Info(true).replaceKey(kCustomKeyPrefix + ToAnsi(key).toStdString(),
                                 QPDFObjectHandle::newString(ToAnsi(value).toStdString()));
    } catch (const std::exception &e) {
        d->lastError = ExceptionText(e);
    }
}

QString TLumQuickPDF::ReadCustomData(const QString &key)
{
    d->lastError.clear();
    try {
        // getKeyIfDict passes a null dictionary on as a null value, so a document without this
        // information gives an empty string and no error.
        QPDFObjectHandle value = d->Info(false).getKeyIfDict(kCustomKeyPrefix + ToAnsi(key).toStdString());
        if (!value.isString())
            return QString();
        return FromAnsi(QByteArray::fromStdString(value.getStringValue()));
    } catch (const std::exception &e) {
        d->lastError = ExceptionText(e);
        return QString();
    }
}

QString TLumQuickPDF::Information(const QString &entryName)
{
    d->lastError.clear();
    try {
        // The caller gives the name without its slash: "Title" looks up "/Title". getUTF8Value
        // decodes the text whether it is stored as UTF-16 or in PDFDocEncoding.
        QPDFObjectHandle value = d->Info(false).getKeyIfDict("/" + Utf8(entryName));
        return value.isString() ? FromUtf8(value.getUTF8Value()) : QString();
    } catch (const std::exception &e) {
        d->lastError = ExceptionText(e);
        return QString();
    }
}

void TLumQuickPDF::SaveToFile(const QString &fileName)
{
    d->lastError.clear();
    QByteArray bytes;
    try {
        // The whole file is made in memory before the target is opened, so a document that cannot
        // be written leaves an existing file as it was.
        bytes = d->WriteToMemory();
    } catch (const std::exception &e) {
        d->lastError = ExceptionText(e);
        throw EFileError(u"The PDF file %1 cannot be made: %2"_s.arg(fileName, d->lastError));
    }
    QSaveFile file(fileName);
    // QSaveFile writes to a temporary file that replaces the target only in commit(). An earlier
    // failure skips the commit and the target stays untouched.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        d->lastError = file.errorString();
        throw EFileError(u"The PDF file %1 cannot be written: %2"_s.arg(fileName, d->lastError));
    }
}

void TLumQuickPDF::RemoveDocument()
{
    d->lastError.clear();
    d->ResetDocument();
}

bool TLumQuickPDF::LoadFromFile(const QString &fileName, const QString &password)
{
    d->lastError.clear();
    // Runs before the file is opened, so after a failed load the previous document is gone too.
    d->ResetDocument();
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        d->lastError = u"The PDF file %1 cannot be opened: %2"_s.arg(fileName, file.errorString());
        return false;
    }
    QByteArray bytes = file.readAll();
    try {
        std::unique_ptr<QPDF> loaded = OpenPdf(bytes, fileName, password, false);
        // qpdf reads objects on demand: reach the pages now so that a broken file fails here.
        loaded->getAllPages();
        d->doc = std::move(loaded);
        // qpdf keeps a pointer into this buffer, so `source` must live as long as `doc` and must
        // not be modified. Moving the byte array hands over the same memory, which keeps the
        // pointer valid; the document is replaced first so that the old one never outlives its own
        // buffer.
        d->source = std::move(bytes);
        return true;
    } catch (const std::exception &e) {
        d->lastError = u"The PDF file %1 cannot be read: %2"_s.arg(fileName, ExceptionText(e));
        return false;
    }
}

// Appends all pages of another file, in their order, after the pages of this document. Returns
// false with an error text on failure.
bool TLumQuickPDF::MergeFile(const QString &fileName, const QString &password)
{
    d->lastError.clear();
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        d->lastError = u"The PDF file %1 cannot be opened: %2"_s.arg(fileName, file.errorString());
        return false;
    }
    const QByteArray bytes = file.readAll();
    try {
        d->FlushPages();
        // `other` and `bytes` both end with this method, so the stream data has to be copied while
        // the pages are added; otherwise the target would refer to a source that no longer exists.
        std::unique_ptr<QPDF> other = OpenPdf(bytes, fileName, password, true);
        // Every page is read before the first is added, so a damaged file adds nothing.
        std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(*other).getAllPages();
        for (auto &page : pages)
            page.getObjectHandle().getKey("/Contents");
        QPDFPageDocumentHelper target(*d->doc);
        for (auto &page : pages)
            target.addPage(page, false);
        return true;
    } catch (const std::exception &e) {
        d->lastError = u"The PDF file %1 cannot be read: %2"_s.arg(fileName, ExceptionText(e));
        return false;
    }
}

// Returns 0 for an empty document as well as on failure; LastError tells them apart.
int TLumQuickPDF::PageCount()
{
    d->lastError.clear();
    try {
        d->FlushPages();
        return int(d->doc->getAllPages().size());
    } catch (const std::exception &e) {
        d->lastError = ExceptionText(e);
        return 0;
    }
}

// Returns the position of the new file in key order, counted from 1, or 0 on failure. Positions
// can shift when a later file sorts in front.
int TLumQuickPDF::EmbedFile(const QString &fileName, const QString &mimeType)
{
    d->lastError.clear();
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        d->lastError = u"The file %1 cannot be embedded: %2"_s.arg(fileName, file.errorString());
        return 0;
    }
    const QByteArray content = file.readAll();
    // readAll returns what it got before an error, so without this check a truncated file would be
    // embedded.
    if (file.error() != QFileDevice::NoError) {
        d->lastError = u"The file %1 cannot be embedded: %2"_s.arg(fileName, file.errorString());
        return 0;
    }
    try {
        QPDFEFStreamObjectHelper stream
            = QPDFEFStreamObjectHelper::createEFStream(*d->doc, content.toStdString());
        if (!mimeType.isEmpty())
            stream.setSubtype(Utf8(mimeType));
        const QString name = QFileInfo(fileName).fileName();
        QPDFFileSpecObjectHelper fileSpec
            = QPDFFileSpecObjectHelper::createFileSpec(*d->doc, Utf8(name), stream);
        // Name-tree keys sort as bytes; fixed-width numbers keep the files in the order they came.
        QPDFEmbeddedFileDocumentHelper helper(*d->doc);
        // With two files present the first candidate is "000003"; if that key is taken, "000004"
        // is tried, and so on.
        int number = int(helper.getEmbeddedFiles().size()) + 1;
        std::string key;
        // A loaded document may use any keys: never replace one of its files.
        do {
            key = QString::number(number++).rightJustified(6, u'0').toStdString();
        } while (helper.getEmbeddedFile(key));
        helper.replaceEmbeddedFile(key, fileSpec);
        // The position has to be searched for, as it need not be the file count. In a loaded
        // document whose only key is "a.txt", the new key "000002" sorts first: the new file gets
        // 1 and the old one moves from 1 to 2.
        int position = 1;
        for (auto &entry : helper.getEmbeddedFiles()) {
            if (entry.first == key)
                return position;
            ++position;
        }
        return 0;
    } catch (const std::exception &e) {
        d->lastError = ExceptionText(e);
        return 0;
    }
}

// Puts an icon on the first page that refers to a file already embedded with EmbedFile or present
// in the loaded document; the content itself is not duplicated.
bool TLumQuickPDF::AddFileAttachment(const QString &title, int embeddedFile)
{
    d->lastError.clear();
    try {
        d->FlushPages();
        const auto file = d->EmbeddedFile(embeddedFile);
        const std::vector<QPDFObjectHandle> &pages = d->doc->getAllPages();
        if (!file || pages.empty()) {
            d->lastError = u"No page or no such embedded file"_s;
            return false;
        }
        QPDFObjectHandle page = pages.front();
        QPDFObjectHandle annots = page.getKey("/Annots");
        if (!annots.isArray())
            annots = page.replaceKeyAndGetNew("/Annots", QPDFObjectHandle::newArray());
        // Attachment icons that came with a loaded document count too, so a new icon goes below
        // them.
        int slot = 0;
        for (auto &annot : annots.aitems()) {
            if (annot.isDictionary() && annot.getKey("/Subtype").isNameAndEquals("/FileAttachment"))
                ++slot;
        }
        // A column of paper-clip icons down the top-right corner of the first page.
        const QPDFObjectHandle::Rectangle box
            = QPDFPageObjectHelper(page).getMediaBox().getArrayAsRectangle();
        const double size = 16, margin = 8;
        // On a page of 595 x 842 points the first icon covers 571 to 587 across and 818 to 834 up.
        // Each further one sits 20 points lower, its size plus a gap of 4, so the third has its
        // top at 794.
        const double right = box.urx - margin, top = box.ury - margin - slot * (size + 4);
        QPDFObjectHandle annot = QPDFObjectHandle::newDictionary();
        annot.replaceKey("/Type", QPDFObjectHandle::newName("/Annot"));
        annot.replaceKey("/Subtype", QPDFObjectHandle::newName("/FileAttachment"));
        annot.replaceKey(
            "/Rect",
            QPDFObjectHandle::newArray(QPDFObjectHandle::Rectangle(right - size, top - size, right, top)));
        annot.replaceKey("/FS", file->getObjectHandle());
        annot.replaceKey("/T", QPDFObjectHandle::newUnicodeString(Utf8(title)));
        annot.replaceKey("/Contents", QPDFObjectHandle::newUnicodeString(Utf8(title)));
        annot.replaceKey("/Name", QPDFObjectHandle::newName("/Paperclip"));
        annot.replaceKey("/F", QPDFObjectHandle::newInteger(4)); // printed with the page
        annot.replaceKey("/P", page);
        annots.appendItem(d->doc->makeIndirectObject(annot));
        return true;
    } catch (const std::exception &e) {
        d->lastError = ExceptionText(e);
        return false;
    }
}

// Changes the name shown to the reader, not the key in the name tree, so the number of the file
// stays the same.
bool TLumQuickPDF::SetEmbeddedFileName(int embeddedFile, const QString &name)
{
    d->lastError.clear();
    try {
        const auto file = d->EmbeddedFile(embeddedFile);
        if (!file) {
            d->lastError = u"No such embedded file"_s;
            return false;
        }
        // /F is read by old viewers as bytes: give them the PDFDocEncoding form.
        file->setFilename(Utf8(name), QUtil::utf8_to_pdf_doc(Utf8(name), '_'));
        return true;
    } catch (const std::exception &e) {
        d->lastError = ExceptionText(e);
        return false;
    }
}

QString TLumQuickPDF::EmbeddedFileName(int embeddedFile)
{
    d->lastError.clear();
    try {
        const auto file = d->EmbeddedFile(embeddedFile);
        // An unknown number gives an empty string without an error text, unlike in
        // SetEmbeddedFileName.
        return file ? FromUtf8(file->getFilename()) : QString();
    } catch (const std::exception &e) {
        d->lastError = ExceptionText(e);
        return QString();
    }
}

int TLumQuickPDF::EmbeddedFileCount()
{
    d->lastError.clear();
    try {
        return int(d->EmbeddedFiles().size());
    } catch (const std::exception &e) {
        d->lastError = ExceptionText(e);
        return 0;
    }
}

// An embedded file of zero bytes gives an empty array, while nullopt means that the file is
// missing or cannot be read.
std::optional<QByteArray> TLumQuickPDF::EmbeddedFileContent(int embeddedFile)
{
    d->lastError.clear();
    try {
        const auto file = d->EmbeddedFile(embeddedFile);
        QPDFObjectHandle stream = file ? file->getEmbeddedFileStream() : QPDFObjectHandle::newNull();
        if (!stream.isStream()) {
            d->lastError = u"No such embedded file"_s;
            return std::nullopt;
        }
        // Undo the general-purpose filters only: an embedded JPEG stays a JPEG file.
        const std::shared_ptr<Buffer> data = stream.getStreamData(qpdf_dl_specialized);
        // This constructor copies the bytes, so the result stays valid after qpdf's buffer is
        // released.
        return QByteArray(reinterpret_cast<const char *>(data->getBuffer()), qsizetype(data->getSize()));
    } catch (const std::exception &e) {
        d->lastError = ExceptionText(e);
        return std::nullopt;
    }
}

// Records an outline entry and returns its number. Parent 0 means no parent; any other parent must
// already exist, which rules out cycles: with two entries recorded, 0 to 2 are accepted and the
// new entry becomes 3. The page must exist at the time of the call.
int TLumQuickPDF::NewOutline(int parent, const QString &title, int page, double top)
{
    const int pages = PageCount();
    if (page < 1 || page > pages || parent < 0 || size_t(parent) > d->outlines.size()) {
        d->lastError = u"No such page or parent outline"_s;
        return 0;
    }
    d->outlines.push_back({parent, title, page, top, true});
    return int(d->outlines.size());
}

bool TLumQuickPDF::SetOutlineOpen(int outline, bool open)
{
    if (outline < 1 || size_t(outline) > d->outlines.size()) {
        d->lastError = u"No such outline"_s;
        return false;
    }
    d->lastError.clear();
    // Outline numbers start at 1 and the list at 0, so outline 3 is element 2.
    d->outlines[size_t(outline - 1)].open = open;
    return true;
}

// Only stores the settings, replacing those of an earlier call. Nothing is encrypted or checked at
// this point.
void TLumQuickPDF::Encrypt(const QString &ownerPassword, const QString &userPassword,
                           TPDFEncryptionLevel level, int permissions)
{
    d->encryption = TLumQuickPDFPrivate::TEncryption{ownerPassword, userPassword, level, permissions};
}

} // namespace Lum
