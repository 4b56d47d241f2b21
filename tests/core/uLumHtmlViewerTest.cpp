/*
 * Exercises the HTML viewer from loaded content to finished output: an HTML string is loaded,
 * printed to recorded pages, and those pages are turned into bitmaps, a PDF or image files whose
 * pixels are then measured. Test pictures are solid rectangles of pure colours, so counting a
 * colour or taking its bounds shows whether a picture was served, scaled, shifted or cut. The
 * fixture supplies a temporary folder, the images cache folder and a map from addresses to cached
 * files, which the viewer consults through callbacks. Inline parts have to be set before the HTML
 * that names them is loaded. Two tests need no viewer: they check the picture signatures and the
 * GIF encoder directly.
 */
#include "uLumHtmlViewer.h"

#include "LumTestSupport.h"
#include "uLumErrors.h"
#include "uLumHtmlViewerImages_p.h"
#include "uLumQuickPDF.h"
#include "uLumRegFolders.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

using namespace Lum;
using namespace Qt::StringLiterals;
using LumTest::ReadFileBytes;
using LumTest::WriteFileBytes;

namespace {

const QColor kRed(255, 0, 0);
const QColor kBlue(0, 0, 255);
const QColor kGreen(0, 255, 0);
const QColor kMagenta(255, 0, 255);

QByteArray Png(const QColor &colour, int width = 120, int height = 80)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Pixels within `tolerance` of `colour` on every channel.
int CountColour(const QImage &image, const QColor &colour, int tolerance = 8)
{
    // After the conversion a row is an array of 32-bit QRgb values whatever format came in, which
    // is what makes the cast below valid. A null image has no rows and counts 0.
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    int count = 0;
    for (int y = 0; y < rgb.height(); ++y) {
        const QRgb *row = reinterpret_cast<const QRgb *>(rgb.constScanLine(y));
        for (int x = 0; x < rgb.width(); ++x) {
            if (std::abs(qRed(row[x]) - colour.red()) <= tolerance
                && std::abs(qGreen(row[x]) - colour.green()) <= tolerance
                && std::abs(qBlue(row[x]) - colour.blue()) <= tolerance)
                ++count;
        }
    }
    return count;
}

// The smallest rectangle holding every pixel within `tolerance` of `colour`.
QRect ColourBounds(const QImage &image, const QColor &colour, int tolerance = 0)
{
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    // Starts as a null rectangle, which uniting ignores, so the first match sets the bounds and a
    // colour that is absent returns a null rectangle. Edges are inclusive: matches from (100, 52)
    // to (219, 131) give a width of 120 and a height of 80.
    QRect bounds;
    for (int y = 0; y < rgb.height(); ++y) {
        for (int x = 0; x < rgb.width(); ++x) {
            const QColor c = rgb.pixelColor(x, y);
            if (std::abs(c.red() - colour.red()) <= tolerance
                && std::abs(c.green() - colour.green()) <= tolerance
                && std::abs(c.blue() - colour.blue()) <= tolerance)
                bounds |= QRect(x, y, 1, 1);
        }
    }
    return bounds;
}

// Replays a recorded page onto a white bitmap of the page's own size. The index is zero-based and
// must exist, so callers check the page count or know that there is a first page. The fill matters
// because a new QImage holds undefined pixels, and white matches none of the test colours.
QImage PageImage(const TLumMetafilePrinter &printer, int page)
{
    QImage image(printer.PageSize(), QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.drawPicture(QPointF(0, 0), printer.Pages().at(page));
    return image;
}

struct TToolRun
{
    // Stays -1 when the tool could not be started, did not finish in time or crashed, so a
    // comparison with 0 fails in all of these cases.
    int exitCode = -1;
    QString output;
};

TToolRun RunTool(const QString &program, const QStringList &arguments)
{
    QProcess process;
    // Puts error messages into the same output, so that a failed check can print what the tool
    // complained about.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    TToolRun run;
    // The limit is 60 seconds. Returning early destroys the QProcess, which kills a tool that is
    // still running.
    if (!process.waitForFinished(60000))
        return run;
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.output = QString::fromUtf8(process.readAll());
    return run;
}

class LumHtmlViewerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure here makes GoogleTest skip the test body, so no test runs without its
        // temporary folder.
        ASSERT_TRUE(m_dir.isValid());
        m_cacheFolder = GetImagesCacheFolder();
    }

    QString Path(const QString &name) const { return m_dir.path() + u'/' + name; }

    // The default page: Letter, portrait, one inch left and half an inch elsewhere.
    bool Load(const QString &html, const TLumPageOptions &page = TLumPageOptions())
    {
        return m_viewer.LoadContentInternalViewer({html}, TContentType::ctHtml, page);
    }

    // The cache as its owner would link it: addresses map to files named by the test, and the
    // addresses dropped are recorded.
    void LinkCache()
    {
        // The callbacks look into the map when they are called, not when they are linked. Entries
        // added later are therefore found, which the on-screen test relies on. An address without
        // an entry yields an empty file name.
        m_viewer.SetImagesCache({[this](const QUrl &url) { return m_cached.value(url.toString()); },
                                 [this](const QUrl &url) { m_excluded.append(url.toString()); }});
    }

    // Declared first, so it is constructed before the other members and destroyed after them; the
    // viewer and the cache folder are used only within its lifetime.
    LumTest::TScopedUserHome m_home;
    QTemporaryDir m_dir;
    QString m_cacheFolder;
    TLumHtmlViewer m_viewer;
    QHash<QString, QString> m_cached;
    QStringList m_excluded;
};

} // namespace

// ---- Picture signatures

TEST(LumHtmlViewerPicture, SignaturesOfTheFirstFourBytes)
{
    // The rows pin where the check draws its limits. Two bytes are enough for BMP, but three bytes
    // of GIF are not; JPEG depends on the fourth byte (e0, e1 and e8 pass, db does not); TIFF
    // passes in little-endian order only.
    const struct
    {
        const char *name;
        QByteArray bytes;
        bool picture;
    } rows[] = {
        {"PNG", QByteArray::fromHex("89504e470d0a1a0a"), true},
        {"JPEG JFIF", QByteArray::fromHex("ffd8ffe000104a46"), true},
        {"JPEG Exif", QByteArray::fromHex("ffd8ffe1"), true},
        {"JPEG SPIFF", QByteArray::fromHex("ffd8ffe8aa"), true},
        {"JPEG with a table first", QByteArray::fromHex("ffd8ffdb0043"), false},
        {"GIF", QByteArray("GIF89a"), true},
        {"three bytes of GIF", QByteArray("GIF"), false},
        {"BMP of two bytes", QByteArray("BM"), true},
        {"TIFF little-endian", QByteArray::fromHex("49492a0008000000"), true},
        {"TIFF big-endian", QByteArray::fromHex("4d4d002a00000008"), false},
        {"text", QByteArray("<html>"), false},
        {"empty", QByteArray(), false},
    };
    QTemporaryDir dir;
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const QString path = dir.path() + u"/file"_s;
        WriteFileBytes(path, row.bytes);
        EXPECT_EQ(IsValidPicture(path), row.picture);
        // The file check and the in-memory check have to agree on the same bytes, including the
        // empty input.
        EXPECT_EQ(IsValidPictureData(row.bytes), row.picture);
    }
    // A file that does not exist is answered with false, not with an exception.
    EXPECT_FALSE(IsValidPicture(dir.path() + u"/missing"_s));
}

// ---- Inline images, PDF pages and page images

TEST_F(LumHtmlViewerTest, InlineImagesRenderToPdfPagesAndPageImages)
{
    // The second part was kept under its id without the extension its address carries.
    m_viewer.SetInlineParts({{u"red@example.com"_s, Png(kRed)}, {u"blue"_s, Png(kBlue)}});
    ASSERT_TRUE(
        Load(u"<html><head><title>Two images</title></head><body>"
             "<p><img src=\"cid:red@example.com\"></p><p>Between the pictures</p>"
             "<p style=\"page-break-before: always\"><img src=\"cid:blue.png\"></p></body></html>"_s));

    TLumMetafilePrinter printer;
    m_viewer.PrintToMetafilePrinter(printer, m_viewer.Page().FitWidthToPage);
    // The last page number equals the page count, while Pages() counts from 0; the forced page
    // break makes it 2.
    ASSERT_EQ(printer.LastAvailablePage(), 2);
    EXPECT_EQ(TLumMetafilePrinter::PixelsPerInch(), 96);
    EXPECT_EQ(printer.PageSize(), QSize(816, 1056)); // Letter at 96 dots per inch

    const QImage first = PageImage(printer, 0);
    const QImage second = PageImage(printer, 1);
    // 9600 pixels of the exact colour mean that the picture was drawn whole and unscaled; any
    // smoothing would lose some at the edges.
    EXPECT_EQ(CountColour(first, kRed, 0), 120 * 80);
    EXPECT_EQ(CountColour(first, kBlue), 0);
    EXPECT_EQ(CountColour(second, kBlue, 0), 120 * 80);
    // The content starts inside the margins (1 inch left, half an inch on top) and the document's
    // own 4-pixel margin.
    EXPECT_EQ(ColourBounds(first, kRed), QRect(96 + 4, 48 + 4, 120, 80));

    TLumQuickPDF pdf;
    pdf.SetPaperSize(TSFPaperSize::psLetter, true);
    ASSERT_EQ(pdf.GenerateFromMetafilePrinter(printer.Pages(), true), 1);
    const QString pdfFile = Path(u"message.pdf"_s);
    pdf.SaveToFile(pdfFile);
    // Introduces the local qpdf that the following calls run as their program; the same macro does
    // so for pdftoppm below.
    LUM_REQUIRE_TOOL(qpdf, u"qpdf"_s);
    const TToolRun check = RunTool(qpdf, {u"--check"_s, pdfFile});
    EXPECT_EQ(check.exitCode, 0) << check.output.toStdString();
    EXPECT_EQ(RunTool(qpdf, {u"--show-npages"_s, pdfFile}).output.trimmed(), u"2"_s);
    LUM_REQUIRE_TOOL(pdftoppm, u"pdftoppm"_s);
    // At 96 dots per inch the rendered pages have the scale of the recorded ones. pdftoppm appends
    // the page number to the given prefix and counts from 1.
    RunTool(pdftoppm, {u"-r"_s, u"96"_s, u"-png"_s, pdfFile, Path(u"pdfpage"_s)});
    const QImage pdfFirst(Path(u"pdfpage-1.png"_s));
    const QImage pdfSecond(Path(u"pdfpage-2.png"_s));
    // A loose lower bound, because rasterising may resample the 9600 pixels of the picture. The
    // zero counts show that the pages were neither merged nor swapped.
    EXPECT_GT(CountColour(pdfFirst, kRed, 16), 1000);
    EXPECT_EQ(CountColour(pdfFirst, kBlue, 16), 0);
    EXPECT_GT(CountColour(pdfSecond, kBlue, 16), 1000);
    EXPECT_EQ(CountColour(pdfSecond, kRed, 16), 0);

    // The first page takes the given name and later ones get _1, _2 and so on before the
    // extension. Two pages thus end at Report_1.png, and Report_2.png must not appear.
    ASSERT_TRUE(m_viewer.SaveAsImage(Path(u"Report.png"_s), TFileFormat::ffSfPng));
    const QImage saved(Path(u"Report.png"_s));
    EXPECT_EQ(saved.size(), QSize(816, 1056));
    EXPECT_EQ(CountColour(saved, kRed, 0), 120 * 80);
    EXPECT_EQ(CountColour(QImage(Path(u"Report_1.png"_s)), kBlue, 0), 120 * 80);
    EXPECT_FALSE(QFileInfo::exists(Path(u"Report_2.png"_s)));
}

TEST_F(LumHtmlViewerTest, InlinePartsThatAreNotPicturesShowNothing)
{
    // The two bad parts fail at different stages: "fake" has no picture signature, while "broken"
    // starts with a valid PNG signature and then has nothing to decode. The stylesheet part is for
    // the second half of the test.
    m_viewer.SetInlineParts({{u"fake"_s, QByteArray("not a picture at all")},
                             {u"broken"_s, QByteArray::fromHex("89504e470d0a1a0a0000")},
                             {u"style"_s, QByteArray("p { color: #ff0000; font-size: 40px }")}});
    Load(u"<p><img src=\"cid:fake\"><img src=\"cid:broken\"></p>"_s);
    for (const QString &address : {u"cid:fake"_s, u"cid:broken"_s}) {
        const QImage answer = m_viewer.InternalViewer()
                                  ->resource(QTextDocument::ImageResource, QUrl(address))
                                  .value<QImage>();
        // The answer is a real image of one transparent pixel. A null image would have the size 0
        // × 0 and fail here.
        EXPECT_EQ(answer.size(), QSize(1, 1));
        EXPECT_EQ(qAlpha(answer.pixel(0, 0)), 0);
    }

    // Style sheets are served without the picture check.
    Load(u"<html><head><link rel=\"stylesheet\" type=\"text/css\" href=\"cid:style\"></head>"
         "<body><p>Red words</p></body></html>"_s);
    TLumMetafilePrinter printer;
    m_viewer.PrintToMetafilePrinter(printer, false);
    // With no tolerance just the solid inner parts of the 40-pixel letters count, not their
    // smoothed edges. The low bound keeps the test independent of the font.
    EXPECT_GT(CountColour(PageImage(printer, 0), kRed, 0), 50);
}

// ---- Nothing outside the inline parts and the cache is read

TEST_F(LumHtmlViewerTest, LocalFilesNamedByTheHtmlAreNeverRead)
{
    // A readable picture and style sheet outside the cache, reachable by every kind of address.
    const QString outside = Path(u"outside"_s);
    // Creates the outer folder as well, which has to exist before the files are written. The inner
    // one becomes the current directory later, so that "../green.png" leads to the picture.
    QDir().mkpath(outside + u"/work"_s);
    const QString green = outside + u"/green.png"_s;
    WriteFileBytes(green, Png(kGreen, 60, 60));
    WriteFileBytes(outside + u"/evil.css"_s, "p { background-color: #00ff00 }");
    // The cache's own files are read only inside its folder, also through links.
    QFile::link(green, m_cacheFolder + u"[evil]link.png"_s);
    // Three ways for a cache entry to lead outside: a plain foreign path, a path that begins with
    // the cache folder but climbs out of it, and a link that lies in the folder but points
    // elsewhere. Comparing the start of the path would catch just the first.
    m_cached.insert(u"http://evil.example/outside.png"_s, green);
    m_cached.insert(u"http://evil.example/climb.png"_s, m_cacheFolder + u"../../../../../.."_s + green);
    m_cached.insert(u"http://evil.example/link.png"_s, m_cacheFolder + u"[evil]link.png"_s);
    LinkCache();

    const QString fromFiles
        = u"<html><head><link rel=\"stylesheet\" type=\"text/css\" href=\"%1/evil.css\"></head>"
          "<body background=\"%1/green.png\"><p>Text</p>"
          "<p><img src=\"file://%1/green.png\"></p>"
          "<p><img src=\"%1/green.png\"></p>"
          "<p><img src=\"../green.png\"></p>"
          "<p><img src=\"green.png\"></p>"
          "<p><a href=\"%1/green.png\">a link out of the cache</a></p>"_s.arg(outside);
    // These addresses are kept apart from the first group because the control document below reads
    // files by itself, and /dev/zero has no end.
    const QString html = fromFiles
        + u"<p><img src=\"cid:../green.png\"></p>"
          "<p><img src=\"file:///etc/hostname\"><img src=\"/etc/passwd\"><img src=\"/dev/zero\"></p>"
          "<p><img src=\"http://evil.example/outside.png\"><img src=\"http://evil.example/climb.png\">"
          "<img src=\"http://evil.example/link.png\"></p></body></html>"_s;

    // A document that reads files by itself shows the green picture: the addresses reach it.
    const QString saved = QDir::currentPath();
    // Relative addresses resolve against the current directory. It stays changed until the pages
    // have been both printed and saved, so that a read at any of those stages could find the
    // picture.
    ASSERT_TRUE(QDir::setCurrent(outside + u"/work"_s));
    QTextDocument plain;
    plain.setHtml(fromFiles);
    plain.setTextWidth(600);
    // The document's height is known after its text width is set, since the width decides where
    // lines wrap.
    QImage control(600, int(plain.size().height()), QImage::Format_RGB32);
    control.fill(Qt::white);
    QPainter controlPainter(&control);
    plain.drawContents(&controlPainter);
    controlPainter.end();
    // Requires more green than one 60 × 60 picture holds. Without this control, the zero counts
    // below could merely mean that the addresses were mistyped.
    EXPECT_GT(CountColour(control, kGreen), 60 * 60);

    Load(html);
    TLumMetafilePrinter printer;
    m_viewer.PrintToMetafilePrinter(printer, false);
    ASSERT_TRUE(m_viewer.SaveAsImage(Path(u"page.png"_s), TFileFormat::ffSfPng));
    QDir::setCurrent(saved);

    // The wide tolerance makes a blended or slightly altered green fail too.
    for (int i = 0; i < printer.LastAvailablePage(); ++i)
        EXPECT_EQ(CountColour(PageImage(printer, i), kGreen, 40), 0) << "page " << i;
    EXPECT_EQ(CountColour(QImage(Path(u"page.png"_s)), kGreen, 40), 0);
    // Refused paths are not reported as excluded, unlike a cached file with bad content, and
    // neither the foreign file nor the link is removed.
    EXPECT_TRUE(m_excluded.isEmpty());
    EXPECT_TRUE(QFileInfo::exists(green));
    EXPECT_TRUE(QFileInfo(m_cacheFolder + u"[evil]link.png"_s).isSymLink());
}

// ---- The images cache

TEST_F(LumHtmlViewerTest, RemoteImagesComeFromTheCacheAndBadOnesAreExcluded)
{
    WriteFileBytes(m_cacheFolder + u"[host]logo.png"_s, Png(kMagenta, 50, 40));
    WriteFileBytes(m_cacheFolder + u"[www]b.png"_s, Png(kBlue, 30, 30));
    WriteFileBytes(m_cacheFolder + u"[host]page.png"_s, "<html>an error page</html>");
    m_cached.insert(u"http://host/logo.png"_s, m_cacheFolder + u"[host]logo.png"_s);
    // An address without a scheme is looked up exactly as the HTML wrote it, so the key has none
    // either.
    m_cached.insert(u"www.example.com/b.png"_s, m_cacheFolder + u"[www]b.png"_s);
    m_cached.insert(u"https://host/page.png"_s, m_cacheFolder + u"[host]page.png"_s);
    LinkCache();
    // An inline part of the same name must not stand in for a cached file that is not a picture.
    m_viewer.SetInlineParts({{u"https://host/page.png"_s, Png(kRed)}});

    Load(u"<p><img src=\"http://host/logo.png\"></p><p><img src=\"www.example.com/b.png\"></p>"
         "<p><img src=\"https://host/page.png\"></p><p><img src=\"http://host/missing.png\"></p>"_s);
    TLumMetafilePrinter printer;
    m_viewer.PrintToMetafilePrinter(printer, false);
    const QImage page = PageImage(printer, 0);
    EXPECT_EQ(CountColour(page, kMagenta, 0), 50 * 40);
    EXPECT_EQ(CountColour(page, kBlue, 0), 30 * 30);
    EXPECT_EQ(CountColour(page, kRed), 0);
    // Just the cached file that is not a picture is reported, and once, although the page is both
    // loaded and printed. The address missing from the cache is not reported, as there is no file
    // to exclude.
    EXPECT_EQ(m_excluded, QStringList{u"https://host/page.png"_s});
}

TEST_F(LumHtmlViewerTest, OnScreenViewerGetsThePlaceholderUntilTheDownloadEnds)
{
    TLumHtmlDocument screen;
    m_viewer.SetHtmlViewer(&screen);
    LinkCache();
    m_viewer.SetInlineParts({{u"part"_s, Png(kRed)}});
    const QUrl remote(u"http://host/late.png"_s);

    auto imageOf = [](QTextDocument *document, const QUrl &url) {
        return document->resource(QTextDocument::ImageResource, url).value<QImage>();
    };
    // With the refresh setting still off, a picture that is not cached yet gets the same single
    // pixel as a bad one.
    EXPECT_EQ(imageOf(&screen, remote).size(), QSize(1, 1));
    m_viewer.SetRefreshDownloadedImagesInViewer(true);
    // A text document may keep an image it has loaded, so it is emptied before the same address is
    // asked for again.
    screen.clear();
    EXPECT_EQ(imageOf(&screen, remote), LumWaitPlaceholderImage());
    // The waiting picture is meant for the screen; the internal document, which printing and
    // saving use, still gets the single pixel.
    EXPECT_EQ(imageOf(m_viewer.InternalViewer(), remote).size(), QSize(1, 1));

    // Once the file is in the cache, the next request finds it.
    WriteFileBytes(m_cacheFolder + u"[host]late.png"_s, Png(kBlue, 10, 10));
    m_cached.insert(remote.toString(), m_cacheFolder + u"[host]late.png"_s);
    // No clear() comes before this request, so the waiting picture must not have been remembered
    // as the answer for this address.
    EXPECT_EQ(imageOf(&screen, remote).size(), QSize(10, 10));
    EXPECT_EQ(imageOf(&screen, QUrl(u"cid:part"_s)).size(), QSize(120, 80));

    // Content goes to the attached viewer only, as HTML or as text.
    EXPECT_TRUE(m_viewer.LoadContentExternalViewer({u"<b>bold</b>"_s}, TContentType::ctHtml));
    EXPECT_EQ(screen.toPlainText(), u"bold"_s);
    EXPECT_TRUE(m_viewer.LoadContentExternalViewer({u"<b>bold</b>"_s}, TContentType::ctText));
    EXPECT_EQ(screen.toPlainText(), u"<b>bold</b>"_s);
    // Of the types tried here, HTML and plain text are accepted. This one is refused with false,
    // which leaves the caller to convert the content first.
    EXPECT_FALSE(m_viewer.LoadContentExternalViewer({u"x"_s}, TContentType::ctHtmlAsText));
    m_viewer.Clear();
    EXPECT_TRUE(screen.isEmpty());

    // A detached viewer serves nothing more.
    m_viewer.SetHtmlViewer(nullptr);
    EXPECT_FALSE(m_viewer.LoadContentExternalViewer({u"x"_s}, TContentType::ctHtml));
    EXPECT_EQ(imageOf(&screen, QUrl(u"cid:part"_s)).size(), QSize(1, 1));
}

// Covers both orders of destruction. When the document goes first, the viewer must forget its
// pointer; when the viewer goes first, the document must stop asking it for resources and fall
// back to the single transparent pixel.
TEST_F(LumHtmlViewerTest, OnScreenViewerOutlivedByItsDocumentOrViewer)
{
    {
        TLumHtmlDocument screen;
        m_viewer.SetHtmlViewer(&screen);
    }
    EXPECT_EQ(m_viewer.HtmlViewer(), nullptr);
    EXPECT_FALSE(m_viewer.LoadContentExternalViewer({u"x"_s}, TContentType::ctHtml));

    // Declared outside the inner block so that it outlives the viewer attached to it there.
    TLumHtmlDocument screen;
    {
        TLumHtmlViewer viewer;
        viewer.SetInlineParts({{u"part"_s, Png(kRed)}});
        viewer.SetHtmlViewer(&screen);
    }
    screen.setHtml(u"<img src=\"cid:part\">"_s);
    EXPECT_EQ(screen.resource(QTextDocument::ImageResource, QUrl(u"cid:part"_s)).value<QImage>().size(),
              QSize(1, 1));
}

// ---- Loading

TEST_F(LumHtmlViewerTest, OnlyHtmlAndTextAreLoaded)
{
    TLumPageOptions a4;
    a4.PaperSize = TSFPaperSize::psA4;
    EXPECT_FALSE(m_viewer.LoadContentInternalViewer({u"x"_s}, TContentType::ctEither, a4));
    // A refused load leaves the page set-up alone: it is still the default Letter, not the A4 that
    // was passed in.
    EXPECT_EQ(m_viewer.Page().PaperSize, TSFPaperSize::psLetter);

    EXPECT_TRUE(m_viewer.LoadContentInternalViewer({u"<p>first</p>"_s, u"<p>second</p>"_s},
                                                   TContentType::ctHtml, a4));
    EXPECT_EQ(m_viewer.Page().PaperSize, TSFPaperSize::psA4);
    // The strings of the list become separate paragraphs of one document, in their order. As text,
    // below, their markup characters are kept literally.
    EXPECT_EQ(m_viewer.InternalViewer()->toPlainText(), u"first\nsecond"_s);
    EXPECT_TRUE(m_viewer.LoadContentInternalViewer({u"a < b"_s, u"<i>c</i>"_s}, TContentType::ctText, a4));
    EXPECT_EQ(m_viewer.InternalViewer()->toPlainText(), u"a < b\n<i>c</i>"_s);

    const QString file = Path(u"latin1.htm"_s);
    // The byte e9 is é in windows-1252 and not valid UTF-8 on its own, so the right text proves
    // that the declared charset was used. The escape ends before "<", which is not a hexadecimal
    // digit.
    WriteFileBytes(file,
                   "<html><head><meta charset=\"windows-1252\"></head><body><p>caf\xe9</p></body></html>");
    m_viewer.LoadInternalViewerFromFile(file);
    EXPECT_EQ(m_viewer.InternalViewer()->toPlainText(), u"caf\u00e9"_s);
    // Unlike a refused content type, a missing file throws.
    EXPECT_THROW(m_viewer.LoadInternalViewerFromFile(Path(u"missing.htm"_s)), EFileError);
}

// ---- Page set-up and fitting to the page

TEST_F(LumHtmlViewerTest, PageSizeOrientationAndMargins)
{
    // Sizes are rounded to whole pixels at 96 per inch: A4 in landscape is 297 mm / 25.4 × 96 =
    // 1122.5, so 1123, by 793.7, so 794. Ledger is 17 × 11 inches and thus wider than high even in
    // portrait.
    const struct
    {
        TSFPaperSize paper;
        TPrinterOrientation orientation;
        QSize pixels;
    } rows[] = {
        {TSFPaperSize::psLetter, TPrinterOrientation::poPortrait, {816, 1056}},
        {TSFPaperSize::psA4, TPrinterOrientation::poLandscape, {1123, 794}},
        {TSFPaperSize::psB5, TPrinterOrientation::poPortrait, {688, 971}}, // JIS B5, 182 × 257 mm
        {TSFPaperSize::psLedger, TPrinterOrientation::poPortrait, {1632, 1056}},
    };
    m_viewer.SetInlineParts({{u"red"_s, Png(kRed)}});
    for (const auto &row : rows) {
        SCOPED_TRACE(GetPaperSizeName(row.paper).toStdString());
        TLumPageOptions page;
        page.PaperSize = row.paper;
        page.Orientation = row.orientation;
        page.LeftMargin = 2.0;
        page.TopMargin = 1.5;
        Load(u"<img src=\"cid:red\">"_s, page);
        TLumMetafilePrinter printer;
        m_viewer.PrintToMetafilePrinter(printer, false);
        EXPECT_EQ(printer.PageSize(), row.pixels);
        // The recorded page covers the whole paper, although its content is one small picture.
        EXPECT_EQ(printer.Pages().at(0).boundingRect(), QRect(QPoint(0, 0), row.pixels));
        // Margins are in inches: 2.0 × 96 = 192 and 1.5 × 96 = 144, plus the document's own 4
        // pixels. They stay at the left and top whatever the paper or orientation.
        EXPECT_EQ(ColourBounds(PageImage(printer, 0), kRed).topLeft(), QPoint(192 + 4, 144 + 4));
    }
}

TEST_F(LumHtmlViewerTest, FittingShrinksOnlyADocumentWiderThanThePage)
{
    // 1600 pixels: red on the left, blue on the right.
    QImage wide(1600, 60, QImage::Format_RGB32);
    wide.fill(kRed);
    // The temporary painter is destroyed at the end of this statement, so painting is finished
    // before the image is saved.
    QPainter(&wide).fillRect(QRect(800, 0, 800, 60), kBlue);
    QByteArray wideBytes;
    QBuffer buffer(&wideBytes);
    buffer.open(QIODevice::WriteOnly);
    wide.save(&buffer, "PNG");
    m_viewer.SetInlineParts({{u"wide"_s, wideBytes}, {u"small"_s, Png(kBlue)}});

    Load(u"<p><img src=\"cid:small\"></p><p>A narrow message</p>"_s);
    TLumMetafilePrinter narrow;
    m_viewer.PrintToMetafilePrinter(narrow, true);
    // Fitting was requested, yet the scale stays 1.0: a document that already fits is not
    // enlarged, and its picture keeps all its pixels.
    EXPECT_EQ(m_viewer.PrintScale(), 1.0);
    EXPECT_EQ(CountColour(PageImage(narrow, 0), kBlue, 0), 120 * 80);

    Load(u"<p><img src=\"cid:wide\"></p>"_s);
    TLumMetafilePrinter unfitted;
    m_viewer.PrintToMetafilePrinter(unfitted, false);
    // Blue begins 800 pixels into the picture, at 96 + 4 + 800 = 900 on the page, beyond the paper
    // width of 816.
    EXPECT_EQ(CountColour(PageImage(unfitted, 0), kBlue), 0) << "cut at the paper's edge";

    TLumMetafilePrinter fitted;
    m_viewer.PrintToMetafilePrinter(fitted, true);
    // Usable width: 8.5 − 1 − 0.5 = 7 inches; the document is 1600 + 2 × 4 pixels at 96 per inch.
    EXPECT_NEAR(m_viewer.PrintScale(), 1608.0 / 672.0, 1e-9);
    const QImage page = PageImage(fitted, 0);
    const QRect red = ColourBounds(page, kRed);
    const QRect blue = ColourBounds(page, kBlue);
    // The scale is a divisor of about 2.39, so the 800 blue pixels shrink to about 334. The bound
    // leaves room for blended edges, which do not match the exact colour.
    EXPECT_GT(blue.width(), 300);
    EXPECT_LE(blue.right(), 816 - 48); // inside the right margin
    EXPECT_GE(red.left(), 96);
}

// ---- Image files

TEST_F(LumHtmlViewerTest, PagesSavedInEveryImageFormat)
{
    // Writing TIFF depends on an image plugin of Qt that need not be installed, so the expectation
    // for that row is chosen at run time.
    const bool tiffWriter = QImageWriter::supportedImageFormats().contains("tiff");
    const struct
    {
        TFileFormat format;
        const char *extension;
        // Zero demands exact colours; JPEG is lossy and needs some room.
        int tolerance;
    } rows[] = {
        {TFileFormat::ffSfPng, ".png", 0}, {TFileFormat::ffSfJpeg, ".jpg", 24},
        {TFileFormat::ffSfBmp, ".bmp", 0}, {TFileFormat::ffSfGif, ".gif", 0},
        {TFileFormat::ffSfEmf, ".emf", 0}, {TFileFormat::ffSfTiff, ".tif", 0},
    };
    m_viewer.SetInlineParts({{u"red"_s, Png(kRed)}});
    Load(u"<p><img src=\"cid:red\"></p><p style=\"page-break-before: always\">two</p>"
         "<p style=\"page-break-before: always\">three</p>"_s);

    for (const auto &row : rows) {
        const QString extension = QString::fromLatin1(row.extension);
        SCOPED_TRACE(extension.toStdString());
        ASSERT_EQ(GetFileFormatExtension(row.format), extension);
        const QString base = Path(u"Report"_s);
        // Files of the page names are replaced.
        for (const QString &suffix : {QString(), u"_1"_s, u"_2"_s})
            WriteFileBytes(base + suffix + extension, "old content");
        if (row.format == TFileFormat::ffSfTiff && !tiffWriter) {
            // An image format that cannot be written throws, whereas the formats at the end of
            // this test that are not images return false.
            EXPECT_THROW(m_viewer.SaveAsImage(base + u".any"_s, row.format), EFileError);
            continue;
        }
        // The extension in the given name is replaced by that of the format, so "Report.any"
        // becomes "Report.png" and so on.
        ASSERT_TRUE(m_viewer.SaveAsImage(base + u".any"_s, row.format));
        EXPECT_FALSE(QFileInfo::exists(base + u"_3"_s + extension));

        for (const QString &suffix : {QString(), u"_1"_s, u"_2"_s}) {
            const QByteArray bytes = ReadFileBytes(base + suffix + extension);
            EXPECT_NE(bytes, QByteArray("old content"));
            if (row.format != TFileFormat::ffSfEmf) {
                EXPECT_TRUE(IsValidPictureData(bytes));
            }
        }
        QImage first;
        if (row.format == TFileFormat::ffSfEmf) {
            // The page is the one bitmap of the metafile: give it a file header and read it.
            const QByteArray emf = ReadFileBytes(base + extension);
            // Guards the reads at fixed offsets below. The sum is the 108-byte file header, the 80
            // fixed bytes of the bitmap record and a 40-byte bitmap header.
            ASSERT_GT(emf.size(), 108 + 80 + 40);
            EXPECT_EQ(emf.mid(40, 4), QByteArray(" EMF"));
            EXPECT_EQ(qFromLittleEndian<quint32>(emf.constData() + 48), quint32(emf.size()));
            // Offsets inside the record count from its start, so 108 has to be added to find them
            // in the file.
            const auto infoAt = qFromLittleEndian<quint32>(emf.constData() + 108 + 48);
            const auto bitsAt = qFromLittleEndian<quint32>(emf.constData() + 108 + 56);
            const auto bitsSize = qFromLittleEndian<quint32>(emf.constData() + 108 + 60);
            EXPECT_EQ(qFromLittleEndian<quint32>(emf.constData() + 108), 81u); // EMR_STRETCHDIBITS
            // The pixels run right up to the closing 20-byte record, so nothing else stands
            // between the bitmap and the end of the file.
            EXPECT_EQ(108 + bitsAt + bitsSize + 20, quint32(emf.size()));
            QByteArray bmp("BM");
            bmp.append(QByteArray(12, '\0'));
            // Fills in the two fields the reader needs in the 14-byte BMP header: the file size at
            // offset 2 and the start of the pixels at offset 10. With the bitmap header at 80 and
            // the pixels at 120, the latter is 14 + 40 = 54.
            qToLittleEndian<quint32>(quint32(14 + bitsAt - infoAt + bitsSize), bmp.data() + 2);
            qToLittleEndian<quint32>(quint32(14 + bitsAt - infoAt), bmp.data() + 10);
            bmp.append(emf.mid(108 + infoAt, bitsAt - infoAt + bitsSize));
            first = QImage::fromData(bmp, "BMP");
            // Record type 14 marks the end of a metafile.
            EXPECT_EQ(qFromLittleEndian<quint32>(emf.constData() + emf.size() - 20), 14u);
        } else {
            first = QImage(base + extension);
        }
        ASSERT_FALSE(first.isNull());
        EXPECT_EQ(first.size(), QSize(816, 1056));
        EXPECT_GT(CountColour(first, kRed, row.tolerance), 120 * 80 * 9 / 10);
        // Where the page puts it: not mirrored, not shifted (JPEG may blur the edge by a pixel).
        const QRect red = ColourBounds(first, kRed, row.tolerance);
        // The corners follow from the margins: 96 + 4 = 100 and 48 + 4 = 52, and with inclusive
        // edges 100 + 119 = 219 and 52 + 79 = 131. A distance of 2 allows one pixel in each
        // direction.
        EXPECT_LE((red.topLeft() - QPoint(100, 52)).manhattanLength(), row.tolerance ? 2 : 0);
        EXPECT_LE((red.bottomRight() - QPoint(219, 131)).manhattanLength(), row.tolerance ? 2 : 0);
    }

    EXPECT_FALSE(m_viewer.SaveAsImage(Path(u"Other.pdf"_s), TFileFormat::ffSfPdf));
    EXPECT_FALSE(m_viewer.SaveAsImage(Path(u"Other.htm"_s), TFileFormat::ffSfHtm));
    EXPECT_FALSE(QFileInfo::exists(Path(u"Other.pdf"_s)));
}

TEST(LumHtmlViewerImages, GifKeepsColoursOfItsPaletteOverLongRuns)
{
    // Stripes and noise make the code table fill and start over many times.
    QImage image(700, 400, QImage::Format_RGB32);
    // The fixed seed yields the same noise on each run, and the unsigned arithmetic wraps around
    // by definition.
    quint32 seed = 12345;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            seed = seed * 1103515245u + 12345u;
            // Gives one of six levels from 0 to 255 in steps of 51. The upper half combines it
            // with six blue levels in bands 7 pixels wide, and the lower half alternates red and
            // black, so the image has at most 37 colours, well within the 256 of a GIF.
            const int v = (seed >> 16) % 6 * 51;
            image.setPixel(x, y, y < 200 ? qRgb(v, 255 - v, (x / 7) % 6 * 51) : qRgb(x % 2 ? 255 : 0, 0, 0));
        }
    }
    const QImage read = QImage::fromData(EncodeGif(image), "GIF");
    ASSERT_FALSE(read.isNull());
    ASSERT_EQ(read.size(), image.size());
    // QImage comparison also takes the format into account, so the decoded image is converted
    // first. Equality then means that no pixel changed.
    EXPECT_EQ(read.convertToFormat(QImage::Format_RGB32), image);
}
