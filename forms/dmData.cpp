/*
 * Draws the suite's item images in memory and hands them out by position. Item kinds and file
 * formats are translated to even positions by two lookups, and the drawing table kArt uses the
 * same numbering. Constructing TmData fills the three image lists, going from kArt through the
 * painter and GrayScale into each list, and then publishes the object through the global mData.
 * Image requests made afterwards look up a position and read the lists. Text is measured and
 * painted on the way, so a QGuiApplication must exist before the module is made.
 */
#include "dmData.h"

#include "uLumShellImages.h"

#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <array>

using namespace Qt::StringLiterals;

namespace Lum {

// A non-owning pointer: the first TmData constructed sets it and that same object's destructor
// clears it.
TmData *mData = nullptr;

namespace {

using K = TSourceTargetItem;

// The pair (even position) of every kind that has one of its own or shares one.
struct TKindPair
{
    K Kind;
    int Position;
};

// Several kinds may share a position, as the source and target sides of Gmail do with 12. The
// order of entries is free, since BuildKindTable indexes by kind, but if a kind were listed twice
// the later entry would win.
constexpr TKindPair kKindPairs[] = {
    {K::stiJob, 36},
    {K::stiJobRemote, 182},
    {K::stiJobTarget, 144},
    {K::stiMailSrcSingleFiles, 2},
    {K::stiMailTarSingleFiles, 2},
    {K::stiMailSrcExchange, 4},
    {K::stiMailTarExchange, 4},
    {K::stiMailSrcOutlookCom, 6},
    {K::stiMailTarOutlookCom, 6},
    {K::stiMailSrcICloudMail, 8},
    {K::stiMailSrcOutlook, 10},
    {K::stiMailSrcOutlookMapi, 10},
    {K::stiMailTarOutlook, 10},
    {K::stiMailTarOutlookMapi, 10},
    {K::stiMailSrcGmail, 12},
    {K::stiMailSrcGmailApi, 12},
    {K::stiMailTarGmail, 12},
    {K::stiMailTarGmailApi, 12},
    {K::stiMailSrcYahooIMAP, 14},
    {K::stiMailTarYahooIMAP, 14},
    {K::stiMailSrcOutlookExpress, 16},
    {K::stiMailSrcThunderbird, 18},
    {K::stiMailTarThunderbird, 18},
    {K::stiMailSrcWindowsMail, 20},
    {K::stiMailSrcWindowsLiveMail, 22},
    {K::stiMailSrcLocalArchive, 24},
    {K::stiMailSrcLocalStorage, 24},
    {K::stiMailTarLocalArchive, 24},
    {K::stiMailTarStorageLocal, 24},
    {K::stiMailSrcIncrediMail, 26},
    {K::stiMailSrcEudora, 28},
    {K::stiMailSrcPegasus, 30},
    {K::stiMailSrcOperaMail, 32},
    {K::stiMailSrcAS3, 34},
    {K::stiMailTarAS3, 34},
    {K::stiMailSrcFacebook, 38},
    {K::stiMailSrcZendesk, 40},
    {K::stiMailTarZendesk, 40},
    {K::stiMailSrcHelpScout, 42},
    {K::stiMailTarHelpScout, 42},
    {K::stiMailSrcFreshdesk, 44},
    {K::stiMailTarFreshdesk, 44},
    {K::stiMailSrcDesk, 46},
    {K::stiMailTarDesk, 46},
    {K::stiMailSrcGroove, 48},
    {K::stiMailSrcHappyfox, 50},
    {K::stiMailPasFilter, 52},
    {K::stiMailPassBlacklistFilter, 54},
    {K::stiMailPasBounceFilter, 56},
    {K::stiMailPasFilterTrue, 58},
    {K::stiMailPasFilterFalse, 60},
    {K::stiMailPasEmailDataParser, 62},
    {K::stiMailPasEmailDataDBCollect, 64},
    {K::stiMailPasImagesDownloader, 66},
    {K::stiMailPasAttachmentsFilter, 68},
    {K::stiMailPasTargetsFolder, 70},
    {K::stiMailTarRemotePC, 72},
    {K::stiMailPasTargetAddressTable, 74},
    {K::stiMailTarCompilation, 76},
    {K::stiMailTarPrinter, 78},
    {K::stiMailTarDownloadManager, 80},
    {K::stiMailTarFolders, 82},
    {K::stiMailTarAttachments, 84},
    {K::stiMailTarEmailForwarder, 86},
    {K::stiMailTarScript, 88},
    {K::stiMailTarZohoDesk, 90},
    {K::stiMailTarEmailParts, 92},
    {K::stiMailTarEDataColumnar, 92},
    {K::stiMailTarEDataSendEmail, 94},
    {K::stiSendEmail, 94},
    {K::stiMailTarReport, 96},
    {K::stiFolderOperation, 98},
    {K::stiFileOperation, 100},
    {K::stiZipCompress, 102},
    {K::stiZipDecompress, 104},
    {K::stiEncryption, 106},
    {K::stiRunApplication, 108},
    {K::stiMailSrcMbox, 126},
    {K::stiMailSrcDbx, 126},
    {K::stiMailTarMbox, 126},
    {K::stiRunDosCommand, 142},
    {K::stiFTPFolderOperation, 146},
    {K::stiFTPFileOperation, 148},
    {K::stiMailTarBatchBook, 150},
    {K::stiMailTarCapsule, 152},
    {K::stiMailTarHighrise, 154},
    {K::stiMailTarInsightly, 156},
    {K::stiMailTarAgile, 158},
    {K::stiMailTarOnePage, 160},
    {K::stiMailTarGetBase, 162},
    {K::stiMailTarPipedrive, 164},
    {K::stiMailTarZoho, 166},
    {K::stiMailTarSolve360, 168},
    {K::stiMailTarProsperWorks, 182},
    {K::stiMailTarDB, 186},
};

// Everything else (stiOther, stiMailUniqueIds, POP, IMAP, the Exchange programming interface,
// Lotus Notes) draws the generic mail pair 0.
std::array<int, EnumCount<TSourceTargetItem>()> BuildKindTable()
{
    // The braces zero every element, and 0 is the generic mail pair, so a kind left out of
    // kKindPairs needs no further handling.
    std::array<int, EnumCount<TSourceTargetItem>()> table{};
    for (const TKindPair &pair : kKindPairs)
        table[std::size_t(Ord(pair.Kind))] = pair.Position;
    return table;
}

// Related formats share a pair: ffColExcel and ffColXlsx both give 114, and the picture formats
// share 128 with ffSfZip. The result is the enabled position; GetSourceTargetImage adds one for
// the disabled image. Formats not listed, ffNone among them, give 0.
int FormatPair(TFileFormat format)
{
    using F = TFileFormat;
    switch (format) {
    case F::ffColExcel:
    case F::ffColXlsx:
        return 114;
    case F::ffColCsv:
    case F::ffColTxt:
        return 136;
    case F::ffColXml:
        return 138;
    case F::ffColSqL3:
        return 140;
    case F::ffColHtml:
    case F::ffSfHtm:
        return 124;
    case F::ffColAccess:
        return 132;
    case F::ffColGSSheet:
        return 134;
    case F::ffComPdf:
    case F::ffSfPdf:
        return 112;
    case F::ffComChm:
        return 118;
    case F::ffSfEml:
        return 130;
    case F::ffSfMsg:
        return 110;
    case F::ffSfMht:
        return 120;
    case F::ffSfTxt:
        return 122;
    case F::ffSfRtf:
        return 116;
    case F::ffSfTiff:
    case F::ffSfPng:
    case F::ffSfJpeg:
    case F::ffSfBmp:
    case F::ffSfGif:
    case F::ffSfEmf:
    case F::ffSfZip:
        return 128;
    default:
        return 0;
    }
}

// ---- The drawn images

enum class TShape
{
    Envelope, // mail
    Tile, // stores, services and targets
    Round, // passes that work on messages on their way
    Page // output file formats
};

// One drawing recipe. FillList uses Position / 2 as an array index, so Position must be even, not
// negative and below kSourceTargetImageCount.
struct TArt
{
    int Position;
    TShape Shape;
    // Written as 0xRRGGBB with the alpha byte left at zero; DrawArt reads it through
    // QColor::fromRgb, which ignores alpha and yields an opaque colour.
    QRgb Color;
    const char16_t *Mark; // the first two characters are what the 16-pixel image shows
};

// The generic envelope must stay first, because FillList falls back to kArt[0] by index, not by
// position. Positions 170 to 180, 184 and 188 have no entry and take that fallback.
constexpr TArt kArt[] = {
    {0, TShape::Envelope, 0x4A6FA5, u""},  {2, TShape::Tile, 0xD08A1E, u"SF"},
    {4, TShape::Tile, 0x2F6DB5, u"EX"},    {6, TShape::Tile, 0x0F7BD6, u"OC"},
    {8, TShape::Tile, 0x4A9BD8, u"iC"},    {10, TShape::Tile, 0x1565C0, u"OL"},
    {12, TShape::Tile, 0xD93025, u"GM"},   {14, TShape::Tile, 0x6001D2, u"YA"},
    {16, TShape::Tile, 0x3B7DD8, u"OE"},   {18, TShape::Tile, 0x2A5DB0, u"TB"},
    {20, TShape::Tile, 0x2F8FD0, u"WM"},   {22, TShape::Tile, 0x2277BB, u"WL"},
    {24, TShape::Tile, 0xA86B12, u"LS"},   {26, TShape::Tile, 0x8E44AD, u"IM"},
    {28, TShape::Tile, 0x607D8B, u"EU"},   {30, TShape::Tile, 0x16A085, u"PG"},
    {32, TShape::Tile, 0xCC0F16, u"OM"},   {34, TShape::Tile, 0xE47911, u"S3"},
    {36, TShape::Tile, 0x37474F, u"JB"},   {38, TShape::Tile, 0x1877F2, u"FB"},
    {40, TShape::Tile, 0x03565D, u"ZD"},   {42, TShape::Tile, 0x1292EE, u"HS"},
    {44, TShape::Tile, 0x1E9E5A, u"FD"},   {46, TShape::Tile, 0x5B7F1E, u"DK"},
    {48, TShape::Tile, 0x2E86C1, u"GR"},   {50, TShape::Tile, 0xE08E0B, u"HF"},
    {52, TShape::Round, 0x7E57C2, u"FI"},  {54, TShape::Round, 0x5D4037, u"BL"},
    {56, TShape::Round, 0x8E24AA, u"BF"},  {58, TShape::Round, 0x2E7D32, u"T"},
    {60, TShape::Round, 0xC62828, u"F"},   {62, TShape::Round, 0x00897B, u"DP"},
    {64, TShape::Round, 0x00695C, u"DC"},  {66, TShape::Round, 0x3949AB, u"ID"},
    {68, TShape::Round, 0x6D4C41, u"AF"},  {70, TShape::Round, 0xC98A00, u"TF"},
    {72, TShape::Tile, 0x455A64, u"RP"},   {74, TShape::Round, 0x5E35B1, u"AD"},
    {76, TShape::Tile, 0xEF6C00, u"CP"},   {78, TShape::Tile, 0x546E7A, u"PR"},
    {80, TShape::Tile, 0x0277BD, u"DM"},   {82, TShape::Tile, 0xE07B00, u"FO"},
    {84, TShape::Tile, 0x8D6E63, u"AT"},   {86, TShape::Tile, 0x00838F, u"FW"},
    {88, TShape::Tile, 0x424242, u"SC"},   {90, TShape::Tile, 0xE42527, u"ZK"},
    {92, TShape::Tile, 0x558B2F, u"EP"},   {94, TShape::Tile, 0x0288D1, u"SM"},
    {96, TShape::Tile, 0x6A1B9A, u"RE"},   {98, TShape::Tile, 0x8D6E63, u"DR"},
    {100, TShape::Tile, 0x795548, u"FL"},  {102, TShape::Tile, 0x9E9D24, u"ZC"},
    {104, TShape::Tile, 0x827717, u"ZX"},  {106, TShape::Tile, 0xAD1457, u"EN"},
    {108, TShape::Tile, 0x283593, u"RA"},  {110, TShape::Page, 0x1565C0, u"MSG"},
    {112, TShape::Page, 0xD32F2F, u"PDF"}, {114, TShape::Page, 0x2E7D32, u"XLS"},
    {116, TShape::Page, 0x1976D2, u"RTF"}, {118, TShape::Page, 0x6D4C41, u"CHM"},
    {120, TShape::Page, 0x00838F, u"MHT"}, {122, TShape::Page, 0x616161, u"TXT"},
    {124, TShape::Page, 0xE65100, u"HTM"}, {126, TShape::Tile, 0x5D4037, u"MB"},
    {128, TShape::Page, 0x8E24AA, u"IMG"}, {130, TShape::Page, 0x0277BD, u"EML"},
    {132, TShape::Page, 0xA4262C, u"MDB"}, {134, TShape::Page, 0x0F9D58, u"GS"},
    {136, TShape::Page, 0x388E3C, u"CSV"}, {138, TShape::Page, 0xF57C00, u"XML"},
    {140, TShape::Page, 0x003B57, u"SQL"}, {142, TShape::Tile, 0x212121, u">_"},
    {144, TShape::Tile, 0x263238, u"JT"},  {146, TShape::Tile, 0x00796B, u"FP"},
    {148, TShape::Tile, 0x00897B, u"FF"},  {150, TShape::Tile, 0x1B5E20, u"BB"},
    {152, TShape::Tile, 0x2E7D32, u"CA"},  {154, TShape::Tile, 0x33691E, u"HR"},
    {156, TShape::Tile, 0x388E3C, u"IN"},  {158, TShape::Tile, 0x43A047, u"AG"},
    {160, TShape::Tile, 0x1B5E20, u"1P"},  {162, TShape::Tile, 0x2E7D32, u"GB"},
    {164, TShape::Tile, 0x33691E, u"PD"},  {166, TShape::Tile, 0x388E3C, u"ZO"},
    {168, TShape::Tile, 0x43A047, u"SV"},  {182, TShape::Tile, 0x4E342E, u"RJ"},
    {186, TShape::Tile, 0x1A237E, u"DB"},
};

// The largest font of `family` at which `text` fits `width` pixels, no taller than `maxPixels`.
QFont FittingFont(const QString &text, qreal width, int maxPixels)
{
    QFont font(u"DejaVu Sans"_s);
    font.setBold(true);
    font.setHintingPreference(QFont::PreferFullHinting);
    // Goes down from maxPixels one pixel at a time, so the first size that fits is the largest.
    // Only the width is measured; the height is limited by maxPixels alone.
    for (int pixels = maxPixels; pixels > 5; --pixels) {
        font.setPixelSize(pixels);
        if (QFontMetricsF(font).horizontalAdvance(text) <= width)
            return font;
    }
    // The floor, returned without measuring: a text too wide at 6 pixels gets this size whatever
    // its width.
    font.setPixelSize(5);
    return font;
}

void DrawMark(QPainter &p, const QRectF &box, const QString &text, const QColor &color, int maxPixels)
{
    if (text.isEmpty())
        return;
    p.setFont(FittingFont(text, box.width(), maxPixels));
    p.setPen(color);
    p.drawText(box, Qt::AlignCenter, text);
}

QImage DrawArt(const TArt &art, int size)
{
    // Premultiplied alpha is the format QPainter handles fastest; the finished image is converted
    // to plain ARGB32 on return.
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const QColor base = QColor::fromRgb(art.Color);
    const QColor dark = base.darker(140);
    // The unit for margins: 1 pixel at size 16, 1.5 at 24, 2 at 32. At 16 the frame is thus 14 by
    // 14 pixels, starting at (1, 1).
    const qreal m = size / 16.0;
    const QRectF frame(m, m, size - 2 * m, size - 2 * m);
    // Small images show two characters, larger ones the whole mark.
    const QString mark = size <= 16 ? QString::fromUtf16(art.Mark).left(2) : QString::fromUtf16(art.Mark);
    // The gradient is fixed in image coordinates over the frame's height. The envelope's body,
    // from 3.2 to 12.8 at size 16, therefore shows just the middle part of it.
    QLinearGradient fill(frame.topLeft(), frame.bottomLeft());
    fill.setColorAt(0, base.lighter(125));
    fill.setColorAt(1, base);
    switch (art.Shape) {
    case TShape::Envelope: {
        const QRectF body(m * 0.5, size * 0.2, size - m, size * 0.6);
        p.setPen(QPen(dark, std::max(1.0, size / 16.0)));
        p.setBrush(fill);
        p.drawRoundedRect(body, size * 0.06, size * 0.06);
        QPainterPath flap;
        flap.moveTo(body.topLeft());
        flap.lineTo(body.center().x(), body.top() + body.height() * 0.6);
        flap.lineTo(body.topRight());
        p.setPen(QPen(Qt::white, std::max(1.0, size / 14.0)));
        // The flap is an open V. The gradient brush is still set from the body and would fill the
        // V as a triangle if it were not removed.
        p.setBrush(Qt::NoBrush);
        p.drawPath(flap);
        break;
    }
    case TShape::Tile:
        // Outlines grow with the image but stay at least one pixel wide: size / 24 is 0.67 at size
        // 16, raised to 1, and 1.33 at size 32.
        p.setPen(QPen(dark, std::max(1.0, size / 24.0)));
        p.setBrush(fill);
        p.drawRoundedRect(frame, size * 0.18, size * 0.18);
        // At size 16 the text box is 12 by 12 pixels and the font search starts at int(9.6) = 9.
        DrawMark(p, frame.adjusted(m, m, -m, -m), mark, Qt::white, int(size * 0.6));
        break;
    case TShape::Round:
        p.setPen(QPen(dark, std::max(1.0, size / 24.0)));
        p.setBrush(fill);
        p.drawEllipse(frame);
        // A circle leaves less room towards its corners, so the text box is narrower than a
        // tile's: 11 pixels instead of 12 at size 16.
        DrawMark(p, frame.adjusted(m * 1.5, m, -m * 1.5, -m), mark, Qt::white, int(size * 0.6));
        break;
    case TShape::Page: {
        // A sheet with a folded corner and a coloured band carrying the format's letters.
        const QRectF sheet(size * 0.12, m * 0.5, size * 0.76, size - m);
        const qreal fold = size * 0.25;
        QPainterPath outline;
        outline.moveTo(sheet.topLeft());
        // Cuts the top right corner diagonally, 4 pixels each way at size 16; the grey flap drawn
        // below fills part of the same square.
        outline.lineTo(sheet.right() - fold, sheet.top());
        outline.lineTo(sheet.right(), sheet.top() + fold);
        outline.lineTo(sheet.bottomRight());
        outline.lineTo(sheet.bottomLeft());
        outline.closeSubpath();
        p.setPen(QPen(QColor(0x75, 0x75, 0x75), std::max(1.0, size / 24.0)));
        p.setBrush(Qt::white);
        p.drawPath(outline);
        QPainterPath corner;
        // Left open on purpose of the stroke: the outline has already drawn the slanted edge, and
        // filling closes the path by itself.
        corner.moveTo(sheet.right() - fold, sheet.top());
        corner.lineTo(sheet.right() - fold, sheet.top() + fold);
        corner.lineTo(sheet.right(), sheet.top() + fold);
        p.setBrush(QColor(0xDD, 0xDD, 0xDD));
        p.drawPath(corner);
        // Spans the whole image width, past both edges of the sheet, and is painted last so that
        // it lies on top. The font limit of 0.4 gives 6 pixels at size 16 and 12 at size 32.
        const QRectF band(0, size * 0.46, size, size * 0.42);
        p.setPen(Qt::NoPen);
        p.setBrush(base);
        p.drawRoundedRect(band, size * 0.08, size * 0.08);
        DrawMark(p, band.adjusted(m * 0.5, 0, -m * 0.5, 0), mark, Qt::white, int(size * 0.4));
        break;
    }
    }
    // Painting has to be finished before the image is read for the conversion.
    p.end();
    return image.convertToFormat(QImage::Format_ARGB32);
}

// Rebuilds one list from scratch. Slot n of byPair becomes positions 2n and 2n + 1, so the slots
// must be visited in order and the enabled image added before the grey one. The art is drawn anew
// at the list's width, which suits square lists.
void FillList(TLumImageList &list)
{
    const int size = list.Width();
    list.Clear();
    // Pairs nobody draws show the generic mail image, so every position holds an image.
    std::array<const TArt *, kSourceTargetImageCount / 2> byPair{};
    for (const TArt &art : kArt)
        byPair[std::size_t(art.Position / 2)] = &art;
    for (const TArt *art : byPair) {
        const QImage enabled = DrawArt(art ? *art : kArt[0], size);
        QImage disabled;
        // GrayScale takes a non-const pointer, hence this copy; as a target is passed, the result
        // goes to `disabled` and the copy stays unchanged.
        QImage source = enabled;
        // The 60 lightens the grey so that the image looks faded: a pixel of 74, 111, 165 averages
        // 116 and becomes 176, while white stays at 255.
        GrayScale(&source, &disabled, 60);
        list.Add(enabled);
        list.Add(disabled);
    }
}

} // namespace

// ---- TLumImageList

TLumImageList::TLumImageList(int width, int height)
    : m_width(width)
    , m_height(height)
{}

// Positions follow the order of the calls, starting at 0 after Clear, and FillList relies on that
// for its pairs. Scaling ignores the aspect ratio, so an image of another shape is stretched to
// the list's exact size.
int TLumImageList::Add(const QImage &image)
{
    if (image.width() == m_width && image.height() == m_height)
        m_images.append(image);
    else
        m_images.append(image.scaled(m_width, m_height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    return int(m_images.size()) - 1;
}

QImage TLumImageList::Image(int index) const
{
    return index >= 0 && index < m_images.size() ? m_images[index] : QImage();
}

// Takes over the range check of Image: a position outside the list gives a null pixmap, which
// SourceTargetIcon tests for.
QPixmap TLumImageList::Pixmap(int index) const
{
    return QPixmap::fromImage(Image(index));
}

// ---- TmData

TmData::TmData(QObject *parent)
    : QObject(parent)
{
    // A child object, so Qt deletes it together with the module.
    VelSkinController1 = new TVelSkinController(this);
    VelSkinController1->SetNativeStyle(false);

    // csRelatedContentSkin and csRelatedSelectedSkin are not assigned here and keep clNone for
    // both colours.
    csBackgroundWhite.Color = clWindow;
    csBackgroundWhite.TextColor = clWindowText;
    csPreview.Color = clWindow;
    csPreview.TextColor = clGrayText;
    csSelection.Color = clHighlight;
    csSelection.TextColor = clHighlightText;
    csBackgroundWhiteBold.Color = clWindow;
    csBackgroundWhiteBold.HasFont = true;
    csBackgroundWhiteBold.Font.setBold(true);
    csCurrentRelatedMailBorder.Color = 8421631;

    // Tahoma is not installed here as a rule; fontconfig puts a metric stand-in in its place.
    DefaultEditFont = QFont(u"Tahoma"_s);
    // A size in pixels, unlike one in points, does not change with the screen's logical
    // resolution.
    DefaultEditFont.setPixelSize(11);

    BuildImages();
    EnsureIconTheme();
    // Registers last, when styles, font and images are complete, so that code reaching the module
    // through mData finds it ready. A further module leaves the pointer alone.
    if (!mData)
        mData = this;
}

TmData::~TmData()
{
    // Destroying a second module must not unregister the first. When the registered one goes, no
    // other living module takes its place.
    if (mData == this)
        mData = nullptr;
}

void TmData::SetNativeStyle(bool Value)
{
    FNativeStyle = Value;
    VelSkinController1->SetNativeStyle(Value);
    if (Value) {
        DefaultEditNativeStyle = true;
        LayoutNativeStyle = true;
    }
}

int TmData::GetSourceTargetItemImageIndex(TSourceTargetItem Item)
{
    // Built on the first call and kept; the language guarantees a single initialisation even when
    // threads call at once.
    static const auto table = BuildKindTable();
    // The range test must guard the lookup, since an ordinal beyond the table would read past its
    // end. stiJob gives 36.
    return EnumInRange(Item) ? table[std::size_t(Ord(Item))] : 0;
}

int TmData::GetSourceTargetImage(TSourceTargetItem Item, bool Enabled, TFileFormat FileFormat)
{
    // A format other than ffNone replaces the kind entirely, even where FormatPair returns 0. A
    // disabled stiJob gives 36 + 1 = 37 without a format and 112 + 1 = 113 with ffSfPdf.
    const int pair
        = FileFormat == TFileFormat::ffNone ? GetSourceTargetItemImageIndex(Item) : FormatPair(FileFormat);
    return Enabled ? pair : pair + 1;
}

void TmData::InitializeSourceTargetImages(bool IsOutlookAddin)
{
    Q_UNUSED(IsOutlookAddin);
}

// The pixmaps go in under the icon's normal mode, and Qt picks among the sizes when painting. The
// grey twin is not included; a caller wanting it passes the odd index. An index outside the lists
// gives a null icon.
QIcon TmData::SourceTargetIcon(int index) const
{
    QIcon icon;
    for (const TLumImageList *list :
         {&imglEmailSourcesTargets16, &imglEmailSourcesTargets24, &imglEmailSourcesTargets32}) {
        const QPixmap pixmap = list->Pixmap(index);
        if (!pixmap.isNull())
            icon.addPixmap(pixmap);
    }
    return icon;
}

// FillList clears its list first, so running this again replaces the images and keeps their
// positions.
void TmData::BuildImages()
{
    FillList(imglEmailSourcesTargets16);
    FillList(imglEmailSourcesTargets24);
    FillList(imglEmailSourcesTargets32);
}

// ---- GrayScale

void GrayScale(QImage *Graphic, QImage *Bitmap, int Brightness)
{
    // Returns before anything is written, so `Bitmap` keeps its former content in this case.
    if (!Graphic || Graphic->isNull())
        return;
    // Must be asked of the original: after the conversion to ARGB32 the image has an alpha channel
    // in any case, and the colour key would never be used.
    const bool hasAlpha = Graphic->hasAlphaChannel();
    QImage image = Graphic->convertToFormat(QImage::Format_ARGB32);
    // Read before the loop, which overwrites pixels. The mask drops the alpha byte, so just red,
    // green and blue are compared.
    const QRgb key = image.pixel(0, image.height() - 1) & RGB_MASK;
    for (int y = 0; y < image.height(); ++y) {
        // The converted image may still share its data with `Graphic`; the non-const scanLine
        // detaches it first, so the source is not changed here.
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = line[x];
            const bool transparent = hasAlpha ? qAlpha(pixel) == 0 : (pixel & RGB_MASK) == key;
            if (transparent)
                continue;
            // The division drops the remainder. With a Brightness of 60, averages of 195 and more
            // end at 255; a negative Brightness darkens and stops at 0.
            const int grey
                = std::clamp((qRed(pixel) + qGreen(pixel) + qBlue(pixel)) / 3 + Brightness, 0, 255);
            line[x] = qRgba(grey, grey, grey, qAlpha(pixel));
        }
    }
    if (Bitmap)
        *Bitmap = image;
    else
        *Graphic = image;
}

} // namespace Lum
