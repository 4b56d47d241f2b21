#pragma once

// Off-screen rendering of a message's HTML: the hidden viewer that lays a message out on pages and
// prints it, records it as page pictures (for PDF pages) or saves it as image files, and that
// answers the resource requests of an on-screen viewer.
//
// Resources are served only from two places: the message's inline parts (in memory, by content
// id) and the images cache (remote images, by address, files inside the cache folder only). No
// other file is ever read, whatever the HTML names: file: and qrc: addresses, absolute and
// relative paths, data: addresses and files outside the cache all give nothing.
//
// Everything here runs on the GUI thread.

#include "uLumParameters.h"
#include "uLumTypes.h"

#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QList>
#include <QPicture>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QTextDocument>
#include <QUrl>

#include <functional>
#include <memory>

namespace Lum {

// True when the first four bytes of the file are a picture signature: BMP "BM" (two bytes are
// enough), JPEG FF D8 FF E0/E1/E8, GIF "GIF8", little-endian TIFF, PNG. Bytes missing at the end of
// a short file count as zero. False for a file that cannot be read.
bool IsValidPicture(const QString &fileName);
// The same test on the start of a file's bytes.
bool IsValidPictureData(const QByteArray &data);

// The answer to one resource request of a TLumHtmlDocument: the value, and whether the document
// may keep it for later requests of the same address (false for a placeholder that a finished
// download will replace).
struct TLumResourceAnswer
{
    QVariant Value;
    bool Keep = true;
};

// A text document that never loads a resource by itself: every image, style sheet or other
// resource it needs is asked of its handler, and without a handler nothing is served. An image
// that is not served is a transparent pixel, never a file looked up under the image's name.
// Give it to the on-screen viewer widget with setDocument; that widget must not open links itself.
class TLumHtmlDocument : public QTextDocument
{
public:
    // `type` is a QTextDocument::ResourceType.
    using TResourceHandler = std::function<TLumResourceAnswer(int type, const QUrl &address)>;

    explicit TLumHtmlDocument(QObject *parent = nullptr);
    ~TLumHtmlDocument() override;

    // Installs the handler of `owner`, replacing any other; answers kept so far are dropped.
    void SetResourceHandler(const void *owner, TResourceHandler handler);
    // Removes the handler when it is still the one of `owner`.
    void RemoveResourceHandler(const void *owner);

    // Drops the content and every answer kept so far.
    void clear() override;

    // The image given for an image that is not served: one transparent pixel.
    static QImage NoImage();

protected:
    QVariant loadResource(int type, const QUrl &name) override;

private:
    const void *m_owner = nullptr;
    TResourceHandler m_handler;
    QHash<QString, QVariant> m_kept;
};

// The image shown by an on-screen viewer in place of a remote image that is still being fetched.
QImage LumWaitPlaceholderImage();

// Pages recorded as pictures, one per page, at PixelsPerInch(): the pages of a rendered message
// for the PDF wrapper (GenerateFromMetafilePrinter) and for image files. Each picture's bounding
// rectangle is the whole page, (0, 0, PageSize()).
class TLumMetafilePrinter
{
public:
    // The resolution pages are recorded at: the screen's logical dots per inch, which is also the
    // unit of the HTML layout.
    static int PixelsPerInch();

    // Starts a document of pages of `pageSize` device pixels; earlier pages are dropped.
    void BeginDoc(const QSize &pageSize);
    void AddPage(const QPicture &page);

    const QList<QPicture> &Pages() const { return m_pages; }
    // The number of the last page, from 1; 0 before any page.
    int LastAvailablePage() const { return int(m_pages.size()); }
    QSize PageSize() const { return m_pageSize; }

private:
    QList<QPicture> m_pages;
    QSize m_pageSize;
};

// What the viewer needs of the images cache: the file that holds an address (empty when the
// address is not cached) and the removal of an address whose file is not a picture.
struct TLumImagesCacheLink
{
    std::function<QString(const QUrl &)> FilenameFromUrl;
    std::function<void(const QUrl &)> DeleteAndExcludeUrl;
};

class TLumHtmlViewer
{
public:
    // The hidden viewer is made empty; no cache, no inline parts, no on-screen viewer; the page is
    // a default TLumPageOptions and the print scale 1.
    TLumHtmlViewer();
    ~TLumHtmlViewer();
    TLumHtmlViewer(const TLumHtmlViewer &) = delete;
    TLumHtmlViewer &operator=(const TLumHtmlViewer &) = delete;

    // ---- Properties

    // The images cache that remote images (http, https and "www." addresses) are served from.
    // Only files inside the images-cache folder (GetImagesCacheFolder, taken when the cache is set)
    // are read; a file the link names elsewhere is refused and left alone.
    void SetImagesCache(TLumImagesCacheLink cache);

    // The message's inline parts: content id (without angle brackets) to bytes. "cid:ID" addresses,
    // and any other address taken as a content id, are served from here.
    const QHash<QString, QByteArray> &InlineParts() const { return m_inlineParts; }
    void SetInlineParts(QHash<QString, QByteArray> parts);

    // The on-screen viewer's document, or none; not owned. Attaching makes this object answer its
    // resource requests; the document detached before (if any) then serves nothing.
    TLumHtmlDocument *HtmlViewer() const { return m_htmlViewer.data(); }
    void SetHtmlViewer(TLumHtmlDocument *value);

    // The hidden viewer's document; owned.
    TLumHtmlDocument *InternalViewer() const { return m_internal.get(); }

    // The page set-up of the next print, copied. Margins are in inches.
    const TLumPageOptions &Page() const { return m_page; }
    void SetPage(const TLumPageOptions &page);

    // When set, an image of the on-screen viewer found nowhere is answered with the wait
    // placeholder, so that it can be replaced when its download ends. False after construction.
    bool RefreshDownloadedImagesInViewer() const { return m_refreshDownloadedImages; }
    void SetRefreshDownloadedImagesInViewer(bool value) { m_refreshDownloadedImages = value; }

    // The hidden viewer's print scale: 1, or what the last fitting to the page set (a document
    // twice as wide as the usable width prints at half size). It stays until the next fitting.
    double PrintScale() const { return m_printScale; }

    // ---- Operations

    // Clears the attached on-screen viewer, if any.
    void Clear();

    // Loads the lines into the attached on-screen viewer, as HTML for ctHtml and as plain text for
    // ctText. False (nothing loaded) without a viewer or for another content type.
    bool LoadContentExternalViewer(const QStringList &content, TContentType contentType);

    // For ctHtml and ctText: remembers `pageOptions` as the page, clears the hidden viewer and
    // loads the lines into it; returns true. False for another content type, with nothing changed.
    bool LoadContentInternalViewer(const QStringList &content, TContentType contentType,
                                   const TLumPageOptions &pageOptions);

    // Clears the hidden viewer and loads the HTML file `fileName` into it (its encoding from a BOM or
    // a meta charset, else UTF-8). Throws EFileError when the file cannot be read.
    void LoadInternalViewerFromFile(const QString &fileName);

    // Prints the hidden viewer's pages (at most 9999) on `printerName`, or, when empty, on the
    // run's printer (GetDefaultPrinterName). The system's default printer is never changed.
    // Returns the printer's job id. Throws EPrinterError when there is no printer or it refuses
    // the job.
    int Print(const QString &printerName);

    // Lays the hidden viewer out on the page (page size, orientation and margins of Page()) and
    // records every page into `printer`. With `fitToPage`, the print scale is first set so that a
    // document wider than the usable width fits between the margins.
    void PrintToMetafilePrinter(TLumMetafilePrinter &printer, bool fitToPage);

    // Writes the pages as image files: `fileName` with its extension replaced by the format's for
    // page 0, "<base>_<n><ext>" for page n; an existing file of such a name is replaced. TIFF, PNG,
    // JPEG (quality 80), BMP, GIF (256 fixed colours) and EMF (the page as one bitmap) are written;
    // any other format returns false and writes nothing. Returns whether the last page's file
    // exists. Throws EFileError when a file cannot be removed or written.
    bool SaveAsImage(const QString &fileName, TFileFormat fileFormat);

private:
    enum class TFound
    {
        None,
        Refused,
        Found
    };
    struct TPageGeometry;

    TLumResourceAnswer Answer(int type, const QUrl &address, bool fromScreen);
    TFound FindResource(const QUrl &address, bool image, QByteArray &bytes);
    TPageGeometry PageSetup() const;
    void LayOut(const TPageGeometry &geometry, double scale);
    void RenderPages(TLumMetafilePrinter &printer, const TPageGeometry &geometry);

    std::unique_ptr<TLumHtmlDocument> m_internal;
    QPointer<TLumHtmlDocument> m_htmlViewer;
    TLumImagesCacheLink m_cache;
    QString m_cacheFolder;
    QHash<QString, QByteArray> m_inlineParts;
    TLumPageOptions m_page;
    bool m_refreshDownloadedImages = false;
    double m_printScale = 1.0;
};

} // namespace Lum
