/*
 * Loads HTML or plain text into text documents, answers their requests for images and other
 * resources, and turns laid-out pages into print jobs or image files. An attached document serves
 * the screen, while an internal one is laid out for paper; both send their resource requests to
 * the same lookup in the images cache and the inline parts. For output, each page is first
 * recorded as a picture, which is then replayed into a temporary PDF or an image. Content has to
 * be loaded into the internal document before printing, and the page options and print scale are
 * kept between calls.
 */
#include "uLumHtmlViewer.h"

#include "uLumErrors.h"
#include "uLumHtmlViewerImages_p.h"
#include "uLumPrinter.h"
#include "uLumRegFolders.h"
#include "uLumSubsFileNames.h"

#include <QAbstractTextDocumentLayout>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPageLayout>
#include <QPainter>
#include <QPalette>
#include <QPdfWriter>
#include <QStringDecoder>
#include <QTextFrame>

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace Qt::StringLiterals;

namespace Lum {

namespace {

constexpr int kMaxPrintedPages = 9999;

// Remote images are the only ones the cache holds; it knows a scheme-less "www." address too.
bool IsRemoteAddress(const QUrl &address)
{
    const QString scheme = address.scheme();
    if (scheme.compare(u"http"_s, Qt::CaseInsensitive) == 0
        || scheme.compare(u"https"_s, Qt::CaseInsensitive) == 0)
        return true;
    return scheme.isEmpty() && address.path().startsWith(u"www."_s, Qt::CaseInsensitive);
}

// The inline part an address names: the content id of a "cid:" address (percent-decoded, as the
// scheme writes it), else the address as written.
QString InlinePartKey(const QUrl &address)
{
    // "cid:logo%40mail" gives the key "logo@mail".
    if (address.scheme().compare(u"cid"_s, Qt::CaseInsensitive) == 0)
        return address.path(QUrl::FullyDecoded);
    return address.toString();
}

QColor WindowColour()
{
    return QGuiApplication::palette().color(QPalette::Base);
}

// Whatever is not ctHtml is loaded as plain text; the callers let only ctHtml and ctText through.
void LoadContent(QTextDocument &document, const QStringList &content, TContentType contentType)
{
    const QString text = content.join(u'\n');
    if (contentType == TContentType::ctHtml)
        document.setHtml(text);
    else
        document.setPlainText(text);
}

QPageLayout PageLayoutOf(const TLumPageOptions &page)
{
    const auto orientation = page.Orientation == TPrinterOrientation::poLandscape ? QPageLayout::Landscape
                                                                                  : QPageLayout::Portrait;
    // The margins are zero here because the recorded pages already contain them; setting them
    // again would shift the content twice.
    return QPageLayout(PaperSizeToPageSize(page.PaperSize), orientation, QMarginsF());
}

// The page in inches, exactly as the paper is defined (QPageSize rounds inches of metric sizes).
QSizeF PageInches(const TLumPageOptions &page)
{
    const QPageSize paper = PaperSizeToPageSize(page.PaperSize);
    QSizeF size = paper.definitionSize();
    // A4 is 297 mm high, or 11.693 inches, which is 1123 pixels at 96 dpi; the rounded 11.69
    // inches would give 1122.
    if (paper.definitionUnits() == QPageSize::Millimeter)
        size /= 25.4;
    else if (paper.definitionUnits() != QPageSize::Inch)
        size = paper.size(QPageSize::Inch);
    if (page.Orientation == TPrinterOrientation::poLandscape)
        size.transpose();
    return size;
}

void WritePdf(const TLumMetafilePrinter &pages, const TLumPageOptions &page, const QString &title,
              const QString &fileName)
{
    QPdfWriter writer(fileName);
    // The writer runs at the resolution the pictures were recorded in, so a recorded inch stays an
    // inch on paper.
    writer.setResolution(TLumMetafilePrinter::PixelsPerInch());
    writer.setPageLayout(PageLayoutOf(page));
    writer.setTitle(title);
    QPainter painter;
    if (!painter.begin(&writer))
        throw EFileError(u"Cannot write \"%1\""_s.arg(fileName));
    for (int i = 0; i < pages.LastAvailablePage(); ++i) {
        // The writer starts with a page already open; calling newPage for the first picture would
        // leave a blank sheet in front.
        if (i > 0)
            writer.newPage();
        painter.drawPicture(QPointF(0, 0), pages.Pages().at(i));
    }
    // Finishing the file can fail as well as opening it, so both are reported with the same error.
    if (!painter.end())
        throw EFileError(u"Cannot write \"%1\""_s.arg(fileName));
}

// Deletes the named file when the scope ends, also when an exception ends it. It cannot be copied,
// as two guards would then remove the same file.
class TRemoveFile
{
public:
    explicit TRemoveFile(QString fileName)
        : m_fileName(std::move(fileName))
    {}
    ~TRemoveFile() { QFile::remove(m_fileName); }
    TRemoveFile(const TRemoveFile &) = delete;
    TRemoveFile &operator=(const TRemoveFile &) = delete;

private:
    QString m_fileName;
};

} // namespace

// ---- Pictures

bool IsValidPictureData(const QByteArray &data)
{
    // Missing bytes count as zero, so short data is judged without reading past its end; empty
    // data matches nothing.
    uchar b[4] = {0, 0, 0, 0};
    std::memcpy(b, data.constData(), size_t(std::min<qsizetype>(4, data.size())));
    if (b[0] == 0x42 && b[1] == 0x4D)
        return true;
    // For JPEG the fourth byte decides too: FF D8 FF E0 is accepted, FF D8 FF DB is not.
    if (b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF)
        return b[3] == 0xE0 || b[3] == 0xE1 || b[3] == 0xE8;
    static const uchar signatures[][4] = {
        {0x47, 0x49, 0x46, 0x38}, // GIF
        {0x49, 0x49, 0x2A, 0x00}, // TIFF, little-endian
        {0x89, 0x50, 0x4E, 0x47}, // PNG
    };
    for (const auto &signature : signatures) {
        if (std::memcmp(b, signature, 4) == 0)
            return true;
    }
    return false;
}

bool IsValidPicture(const QString &fileName)
{
    // Four bytes are enough for the signature test; a file that cannot be opened counts as no
    // valid picture.
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    return IsValidPictureData(file.read(4));
}

// ---- The document

TLumHtmlDocument::TLumHtmlDocument(QObject *parent)
    : QTextDocument(parent)
{}

TLumHtmlDocument::~TLumHtmlDocument() = default;

// The owner pointer is only an identity for RemoveResourceHandler. Kept answers came from the
// previous handler, so they go with it.
void TLumHtmlDocument::SetResourceHandler(const void *owner, TResourceHandler handler)
{
    m_owner = owner;
    m_handler = std::move(handler);
    m_kept.clear();
}

void TLumHtmlDocument::RemoveResourceHandler(const void *owner)
{
    // If viewer B has taken over a document from viewer A, a late removal by A must leave B's
    // handler in place.
    if (m_owner != owner)
        return;
    m_owner = nullptr;
    m_handler = nullptr;
    m_kept.clear();
}

void TLumHtmlDocument::clear()
{
    QTextDocument::clear();
    // Kept answers belong to the old content; the next content has its resources looked up anew.
    m_kept.clear();
}

// One transparent pixel, built once. It is not a null image, so it passes as a real answer where a
// picture is missing.
QImage TLumHtmlDocument::NoImage()
{
    static const QImage image = [] {
        QImage pixel(1, 1, QImage::Format_ARGB32_Premultiplied);
        pixel.fill(Qt::transparent);
        return pixel;
    }();
    return image;
}

QVariant TLumHtmlDocument::loadResource(int type, const QUrl &name)
{
    // The base class is never asked: it reads local files by the resource's name and asks the
    // parent widget, which reads them too. An image must never come back empty either, because
    // the image handler then loads the file named by the image's address itself.
    const QString key = QString::number(type) + u' ' + name.toString(QUrl::FullyEncoded);
    // The key joins type and address, so an address requested both as an image and as a style
    // sheet has two separate entries.
    const auto kept = m_kept.constFind(key);
    if (kept != m_kept.constEnd())
        return *kept;

    TLumResourceAnswer answer;
    if (m_handler) {
        // A handler that throws is treated like one with no answer, which keeps the exception out
        // of Qt's layout code.
        try {
            answer = m_handler(type, name);
        } catch (const std::exception &) {
            answer = TLumResourceAnswer();
        }
    }
    // Whatever the handler returned, an image request ends with a non-null QImage and any other
    // request with a valid value, if only an empty byte array.
    if (type == ImageResource) {
        if (answer.Value.userType() != QMetaType::QImage || answer.Value.value<QImage>().isNull())
            answer.Value = NoImage();
    } else if (!answer.Value.isValid()) {
        answer.Value = QByteArray();
    }
    // An answer without Keep is handed out once and asked for again on the next request.
    if (answer.Keep)
        m_kept.insert(key, answer.Value);
    return answer.Value;
}

QImage LumWaitPlaceholderImage()
{
    static const QImage image = [] {
        QImage placeholder(24, 24, QImage::Format_ARGB32_Premultiplied);
        placeholder.fill(Qt::transparent);
        QPainter painter(&placeholder);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QColor(160, 160, 160));
        painter.setBrush(QColor(240, 240, 240));
        // The half-pixel inset puts the one-pixel outline on pixel centres, so its straight edges
        // stay sharp.
        painter.drawRoundedRect(QRectF(0.5, 0.5, 23, 23), 3, 3);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(120, 120, 120));
        // The dots have their centres at x = 6, 12 and 18, evenly spread over the 24 pixels.
        for (int i = 0; i < 3; ++i)
            painter.drawEllipse(QPointF(6 + 6 * i, 12), 2, 2);
        return placeholder;
    }();
    return image;
}

// ---- The metafile printer

int TLumMetafilePrinter::PixelsPerInch()
{
    // An empty QPicture reports the resolution that recorded pages use. Page geometry, PDF and
    // images all take it from here and must agree on it.
    return QPicture().logicalDpiX();
}

void TLumMetafilePrinter::BeginDoc(const QSize &pageSize)
{
    m_pages.clear();
    m_pageSize = pageSize;
}

void TLumMetafilePrinter::AddPage(const QPicture &page)
{
    m_pages.append(page);
}

// ---- The viewer

struct TLumHtmlViewer::TPageGeometry
{
    // The rectangles below are measured in pixels at this resolution, from the top left corner of
    // the sheet.
    int dpi = 96;
    QSize page; // device pixels
    QRectF content; // inside the margins
};

TLumHtmlViewer::TLumHtmlViewer()
    : m_internal(std::make_unique<TLumHtmlDocument>())
{
    // Passing false marks requests for paper: they get a transparent pixel instead of the waiting
    // placeholder.
    m_internal->SetResourceHandler(
        this, [this](int type, const QUrl &address) { return Answer(type, address, false); });
}

TLumHtmlViewer::~TLumHtmlViewer()
{
    // The attached document can outlive the viewer, and its handler captures `this`, so the
    // handler has to be removed here.
    if (m_htmlViewer)
        m_htmlViewer->RemoveResourceHandler(this);
}

void TLumHtmlViewer::SetImagesCache(TLumImagesCacheLink cache)
{
    // Tested before the move, because a moved-from function object has no dependable state.
    const bool any = bool(cache.FilenameFromUrl);
    m_cache = std::move(cache);
    m_cacheFolder = any ? GetImagesCacheFolder() : QString();
}

void TLumHtmlViewer::SetInlineParts(QHash<QString, QByteArray> parts)
{
    m_inlineParts = std::move(parts);
}

void TLumHtmlViewer::SetHtmlViewer(TLumHtmlDocument *value)
{
    if (m_htmlViewer == value)
        return;
    // The old document must lose its handler before the pointer changes. Passing null just
    // detaches it.
    if (m_htmlViewer)
        m_htmlViewer->RemoveResourceHandler(this);
    m_htmlViewer = value;
    if (value) {
        value->SetResourceHandler(
            this, [this](int type, const QUrl &address) { return Answer(type, address, true); });
    }
}

void TLumHtmlViewer::SetPage(const TLumPageOptions &page)
{
    m_page.Assign(page);
}

// Tries the cache first for remote addresses, then the inline parts. Refused means something was
// there but may not be used; None means neither source had it, the one case in which Answer may
// show a placeholder. `bytes` holds data only with Found.
TLumHtmlViewer::TFound TLumHtmlViewer::FindResource(const QUrl &address, bool image, QByteArray &bytes)
{
    if (m_cache.FilenameFromUrl && IsRemoteAddress(address)) {
        const QString file = m_cache.FilenameFromUrl(address);
        if (!file.isEmpty()) {
            // A name outside the cache folder (climbing out, or a link leading out) is refused
            // before the file is even looked at, and nothing is deleted for it.
            if (!IsPathInsideFolder(m_cacheFolder, file))
                return TFound::Refused;
            if (QFileInfo(file).isFile()) {
                QFile cached(file);
                if (!cached.open(QIODevice::ReadOnly))
                    return TFound::Refused;
                bytes = cached.readAll();
                // A cached file that is not a recognised picture is reported to the cache by its
                // address and does not fall back to the inline parts.
                if (image && !IsValidPictureData(bytes)) {
                    bytes.clear();
                    if (m_cache.DeleteAndExcludeUrl)
                        m_cache.DeleteAndExcludeUrl(address);
                    return TFound::Refused;
                }
                return TFound::Found;
            }
        }
    }

    const QString key = InlinePartKey(address);
    auto part = m_inlineParts.constFind(key);
    // Parts are sometimes kept under their id without the extension the address carries.
    if (part == m_inlineParts.constEnd() && image)
        part = m_inlineParts.constFind(RemoveExtensionFilename(key));
    if (part == m_inlineParts.constEnd())
        return TFound::None;
    if (image && !IsValidPictureData(*part))
        return TFound::Refused;
    bytes = *part;
    return TFound::Found;
}

TLumResourceAnswer TLumHtmlViewer::Answer(int type, const QUrl &address, bool fromScreen)
{
    const bool image = type == QTextDocument::ImageResource;
    QByteArray bytes;
    const TFound found = FindResource(address, image, bytes);
    if (found == TFound::Found) {
        if (!image)
            return {QVariant(bytes), true};
        // A right signature does not prove that the picture decodes; if decoding fails, the
        // transparent pixel takes its place.
        const QImage picture = QImage::fromData(bytes);
        return {picture.isNull() ? QVariant(TLumHtmlDocument::NoImage()) : QVariant(picture), true};
    }
    // Not kept, so the document asks again on a later request and can get the picture once it is
    // in the cache.
    if (image && found == TFound::None && fromScreen && m_refreshDownloadedImages)
        return {QVariant(LumWaitPlaceholderImage()), false};
    // Kept, so a refused or missing resource is not looked up again until the document is cleared
    // or its handler changes.
    return {image ? QVariant(TLumHtmlDocument::NoImage()) : QVariant(QByteArray()), true};
}

void TLumHtmlViewer::Clear()
{
    if (m_htmlViewer)
        m_htmlViewer->clear();
}

bool TLumHtmlViewer::LoadContentExternalViewer(const QStringList &content, TContentType contentType)
{
    // With no attached document or another content type, the shown content stays untouched.
    if (!m_htmlViewer || (contentType != TContentType::ctHtml && contentType != TContentType::ctText))
        return false;
    // Layout is synchronous here: the content is complete when loading returns.
    m_htmlViewer->clear();
    LoadContent(*m_htmlViewer, content, contentType);
    return true;
}

bool TLumHtmlViewer::LoadContentInternalViewer(const QStringList &content, TContentType contentType,
                                               const TLumPageOptions &pageOptions)
{
    if (contentType != TContentType::ctHtml && contentType != TContentType::ctText)
        return false;
    // The options are stored before loading, so a later print uses them even if loading stops
    // early.
    SetPage(pageOptions);
    m_internal->clear();
    try {
        LoadContent(*m_internal, content, contentType);
    } catch (const std::exception &) {
        // A document that fails to load prints as far as it got.
    }
    return true;
}

void TLumHtmlViewer::LoadInternalViewerFromFile(const QString &fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        throw EFileError(u"Cannot read \"%1\": %2"_s.arg(fileName, file.errorString()));
    const QByteArray bytes = file.readAll();
    // A byte order mark or the charset in a meta tag decides the encoding. A charset that Qt
    // cannot decode gives an invalid decoder, and the bytes are then read as UTF-8.
    QStringDecoder decoder = QStringDecoder::decoderForHtml(bytes);
    if (!decoder.isValid())
        decoder = QStringDecoder(QStringDecoder::Utf8);
    m_internal->clear();
    m_internal->setHtml(decoder.decode(bytes));
}

TLumHtmlViewer::TPageGeometry TLumHtmlViewer::PageSetup() const
{
    TPageGeometry geometry;
    geometry.dpi = TLumMetafilePrinter::PixelsPerInch();
    const QSizeF inches = PageInches(m_page);
    const double dpi = geometry.dpi;
    // Portrait A4 at 96 dpi is 794 by 1123 pixels. With margins of one inch, the content starts at
    // (96, 96) and measures 602 by 931.
    geometry.page = QSize(int(std::lround(inches.width() * dpi)), int(std::lround(inches.height() * dpi)));
    const double left = m_page.LeftMargin * dpi;
    const double top = m_page.TopMargin * dpi;
    const double width = geometry.page.width() - left - m_page.RightMargin * dpi;
    const double height = geometry.page.height() - top - m_page.BottomMargin * dpi;
    // Margins that use up the sheet still leave one pixel: pagination needs a positive size, and
    // the fit calculation divides by this width.
    geometry.content = QRectF(left, top, std::max(1.0, width), std::max(1.0, height));
    return geometry;
}

void TLumHtmlViewer::LayOut(const TPageGeometry &geometry, double scale)
{
    // A scale above 1 gives the text a larger area, which RenderPages shrinks again: 602 pixels at
    // 1.5 are laid out as 903 units and drawn at two thirds.
    m_internal->setPageSize(geometry.content.size() * scale);
}

void TLumHtmlViewer::RenderPages(TLumMetafilePrinter &printer, const TPageGeometry &geometry)
{
    QAbstractTextDocumentLayout *layout = m_internal->documentLayout();
    const QSizeF body = m_internal->pageSize();
    const double scale = m_printScale;
    const int pages = std::min(m_internal->pageCount(), kMaxPrintedPages);
    const QColor background = WindowColour();
    const QRect pageRect(QPoint(0, 0), geometry.page);
    // Content wider than the margins may run on to the paper's edge, never past it.
    const double visibleWidth = (geometry.page.width() - geometry.content.left()) * scale;

    printer.BeginDoc(geometry.page);
    for (int i = 0; i < pages; ++i) {
        QPicture picture;
        QPainter painter(&picture);
        painter.fillRect(pageRect, background);
        // The painter applies the last transformation first: a point moves up by the start of its
        // page, is shrunk by the scale, and is then shifted past the margins.
        painter.translate(geometry.content.topLeft());
        painter.scale(1 / scale, 1 / scale);
        // Each page is a slice of one tall document: with a body height of 931, index 2 starts at
        // 1862.
        const QRectF view(0, i * body.height(), visibleWidth, body.height());
        painter.translate(0, -view.top());
        // Set after the transformations, so the clip is in document units like `view`.
        painter.setClipRect(view);
        QAbstractTextDocumentLayout::PaintContext context;
        context.clip = view;
        layout->draw(&painter, context);
        // Recording must be finished before the picture is stored.
        painter.end();
        picture.setBoundingRect(pageRect);
        printer.AddPage(picture);
    }
}

void TLumHtmlViewer::PrintToMetafilePrinter(TLumMetafilePrinter &printer, bool fitToPage)
{
    PrepareDefaultPrinter(m_page);
    const TPageGeometry geometry = PageSetup();
    // Laid out at scale 1 first to measure the natural width, which exceeds the content area when
    // something cannot wrap. A width of 903 pixels against 602 usable gives 1.5; narrower
    // documents stay at 1 and are never enlarged. Without fitToPage, the scale already stored
    // applies.
    if (fitToPage) {
        m_printScale = 1.0;
        LayOut(geometry, 1.0);
        const double usableInches = geometry.content.width() / geometry.dpi;
        const double documentInches = m_internal->documentLayout()->documentSize().width() / geometry.dpi;
        m_printScale = documentInches > usableInches ? documentInches / usableInches : 1.0;
    }
    // The second layout is needed because the scale changes the page height too, and with it the
    // page breaks.
    LayOut(geometry, m_printScale);
    RenderPages(printer, geometry);
}

int TLumHtmlViewer::Print(const QString &printerName)
{
    const QString printer = printerName.isEmpty() ? GetDefaultPrinterName() : printerName;
    if (printer.isEmpty())
        throw EPrinterError(u"No printer is available"_s);
    TLumMetafilePrinter pages;
    PrintToMetafilePrinter(pages, false);
    const QString title = m_internal->metaInformation(QTextDocument::DocumentTitle);
    const QString pdf = GenerateTempFilename(u".pdf"_s);
    // Created before the PDF is written, so a partly written file is removed as well if writing
    // throws.
    const TRemoveFile removePdf(pdf);
    WritePdf(pages, m_page, title, pdf);
    // The PDF is deleted as this function returns, so PrintPdfFile must be finished with the file
    // by then.
    return PrintPdfFile(printer, pdf, title);
}

bool TLumHtmlViewer::SaveAsImage(const QString &fileName, TFileFormat fileFormat)
{
    if (!IsPageImageFormat(fileFormat))
        return false;
    const QString extension = GetFileFormatExtension(fileFormat);
    const QString base = RemoveExtensionFilename(fileName);

    TLumMetafilePrinter printer;
    PrintToMetafilePrinter(printer, false);
    const int dpi = TLumMetafilePrinter::PixelsPerInch();
    // An inch is 0.0254 metres, so 96 dpi becomes 3780 dots per metre.
    const int dotsPerMetre = int(std::lround(dpi / 0.0254));
    QString last;
    for (int i = 0; i < printer.LastAvailablePage(); ++i) {
        // With base "mail" and extension ".png", the pages become mail.png, mail_1.png, mail_2.png
        // and so on.
        last = i == 0 ? base + extension : u"%1_%2%3"_s.arg(base, QString::number(i), extension);
        const QFileInfo existing(last);
        // exists() follows links and is false for a dangling one, hence the second test. Removing
        // a link leaves its target alone, so the page is not written through it.
        if ((existing.exists() || existing.isSymLink()) && !QFile::remove(last))
            throw EFileError(u"Cannot replace \"%1\""_s.arg(last));

        QImage image(printer.PageSize(), QImage::Format_RGB32);
        image.setDotsPerMeterX(dotsPerMetre);
        image.setDotsPerMeterY(dotsPerMetre);
        // A new QImage has undefined pixels, so it is filled before anything is drawn.
        image.fill(WindowColour());
        QPainter painter(&image);
        painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing
                               | QPainter::SmoothPixmapTransform);
        painter.drawPicture(QPointF(0, 0), printer.Pages().at(i));
        painter.end();
        SavePageImage(image, dpi, last, fileFormat);
    }
    // False when there were no pages; otherwise the last file stands for the whole series.
    return !last.isEmpty() && QFileInfo::exists(last);
}

} // namespace Lum
