/*
 * Pins down which image index a source or target kind and a file format get, what the images in
 * the module's lists look like, how the grey conversion works, and how shell icons are indexed.
 * Images come in pairs: an even index holds the enabled picture and the odd one after it the
 * disabled picture. The tables at the top give the expected pairs for the kinds, while the formats
 * have their own table inside their test. The tests share no live objects, so they can run in any
 * order.
 */
#include "dmData.h"

#include "LumTestScreens.h"
#include "uLumShellImages.h"

#include <QLabel>
#include <QPainter>

#include <gtest/gtest.h>
#include <map>
#include <set>
#include <vector>

using namespace Lum;
using namespace Qt::StringLiterals;
using K = TSourceTargetItem;
using F = TFileFormat;

namespace {

// Kinds that share one pair, with the position where it is fixed (-1: free).
struct TGroup
{
    // The even index of the enabled image; the disabled one follows it. With -1 the kinds of the
    // group may use any free pair, but no kind from outside may use the same one.
    int Position;
    std::vector<K> Kinds;
};

// A group's place in this list is its group number in EveryKindHasItsPair. The kinds that show the
// general pair 0 must stay first, because that test exempts group 0 from the rules against pair 0
// and the format pairs.
const std::vector<TGroup> &SharedGroups()
{
    static const std::vector<TGroup> groups = {
        {0,
         {K::stiOther, K::stiMailUniqueIds, K::stiMailSrcPOP, K::stiMailSrcIMAP, K::stiMailTarIMAP,
          K::stiMailSrcExchangeApi, K::stiMailTarExchangeApi, K::stiMailSrcLotusNotes}},
        {2, {K::stiMailSrcSingleFiles, K::stiMailTarSingleFiles}},
        {10,
         {K::stiMailSrcOutlook, K::stiMailSrcOutlookMapi, K::stiMailTarOutlook, K::stiMailTarOutlookMapi}},
        {18, {K::stiMailSrcThunderbird, K::stiMailTarThunderbird}},
        {24,
         {K::stiMailSrcLocalArchive, K::stiMailSrcLocalStorage, K::stiMailTarLocalArchive,
          K::stiMailTarStorageLocal}},
        {36, {K::stiJob}},
        {126, {K::stiMailSrcMbox, K::stiMailSrcDbx, K::stiMailTarMbox}},
        {144, {K::stiJobTarget}},
        {182, {K::stiJobRemote, K::stiMailTarProsperWorks}},
        {186, {K::stiMailTarDB}},
        {-1, {K::stiMailSrcExchange, K::stiMailTarExchange}},
        {-1, {K::stiMailSrcGmail, K::stiMailSrcGmailApi, K::stiMailTarGmail, K::stiMailTarGmailApi}},
        {-1, {K::stiMailSrcYahooIMAP, K::stiMailTarYahooIMAP}},
        {-1, {K::stiMailSrcAS3, K::stiMailTarAS3}},
        {-1, {K::stiMailSrcOutlookCom, K::stiMailTarOutlookCom}},
        {-1, {K::stiMailSrcZendesk, K::stiMailTarZendesk}},
        {-1, {K::stiMailSrcHelpScout, K::stiMailTarHelpScout}},
        {-1, {K::stiMailSrcFreshdesk, K::stiMailTarFreshdesk}},
        {-1, {K::stiMailSrcDesk, K::stiMailTarDesk}},
        {-1, {K::stiMailTarEmailParts, K::stiMailTarEDataColumnar}},
        {-1, {K::stiMailTarEDataSendEmail, K::stiSendEmail}},
    };
    return groups;
}

// The run from 110 to 140 skips 126, which is not a format pair here: the Mbox and Dbx kinds hold
// it in the table above.
const std::set<int> kFormatPairs
    = {110, 112, 114, 116, 118, 120, 122, 124, 128, 130, 132, 134, 136, 138, 140};

QString KindName(K kind)
{
    return SourceTargetItemToString(kind);
}

} // namespace

// Every kind: the fixed positions, the sharing rules, and an own pair for everything else,
// never one of the format pairs.
TEST(dmDataTest, EveryKindHasItsPair)
{
    // A kind missing from this map is expected to have a pair of its own, so a new enum value is
    // covered without touching the table.
    std::map<int, int> groupOfKind; // ordinal -> group number
    const auto &groups = SharedGroups();
    for (int g = 0; g < int(groups.size()); ++g) {
        // A kind entered in two groups would silently keep the later one, so list each kind once.
        for (K kind : groups[g].Kinds)
            groupOfKind[Ord(kind)] = g;
    }
    // The offset of 1000 keeps the numbers of single kinds clear of the group numbers, which are
    // positions in a short list.
    std::map<int, int> ownerOfPosition; // position -> group number (own kinds: 1000 + ordinal)
    for (int i = 0; i < EnumCount<K>(); ++i) {
        const K kind = K(i);
        const int position = TmData::GetSourceTargetItemImageIndex(kind);
        const auto found = groupOfKind.find(i);
        const int group = found == groupOfKind.end() ? 1000 + i : found->second;
        EXPECT_EQ(position % 2, 0) << KindName(kind).toStdString();
        EXPECT_GE(position, 0);
        EXPECT_LT(position, kSourceTargetImageCount) << KindName(kind).toStdString();
        // Single kinds have no entry in groups, so the test on 1000 must come before the lookup by
        // index.
        if (group < 1000 && groups[group].Position >= 0) {
            EXPECT_EQ(position, groups[group].Position) << KindName(kind).toStdString();
        }
        // Outside group 0, pair 0 would mean that the kind has fallen back to the general image
        // instead of having its own.
        if (group != 0) {
            EXPECT_NE(position, 0) << KindName(kind).toStdString();
            EXPECT_EQ(kFormatPairs.count(position), 0u) << KindName(kind).toStdString();
        }
        // emplace stores the group only if the position is still free and otherwise returns the
        // entry already there, so first->second is the first owner either way. For example
        // stiMailSrcMbox enters 126 with group 6, stiMailTarMbox then finds 6 and passes, while an
        // unlisted kind landing on 126 would bring 1000 or more and fail.
        const auto owner = ownerOfPosition.emplace(position, group);
        EXPECT_EQ(owner.first->second, group)
            << KindName(kind).toStdString() << " shares pair " << position << " with another kind";
    }
    // The ordinals just below and just above the enum give the general pair 0.
    EXPECT_EQ(TmData::GetSourceTargetItemImageIndex(K(-1)), 0);
    EXPECT_EQ(TmData::GetSourceTargetItemImageIndex(K(EnumCount<K>())), 0);
}

TEST(dmDataTest, FormatsUseTheirPairs)
{
    // Several formats may share a pair, as the picture formats do with 128. The formats with 0
    // have no picture of their own and show the general pair.
    const std::map<F, int> pairs = {
        {F::ffColExcel, 114},  {F::ffColXlsx, 114},    {F::ffColCsv, 136},  {F::ffColTxt, 136},
        {F::ffColXml, 138},    {F::ffColSqL3, 140},    {F::ffColHtml, 124}, {F::ffSfHtm, 124},
        {F::ffColAccess, 132}, {F::ffColGSSheet, 134}, {F::ffComPdf, 112},  {F::ffSfPdf, 112},
        {F::ffComChm, 118},    {F::ffSfEml, 130},      {F::ffSfMsg, 110},   {F::ffSfMht, 120},
        {F::ffSfTxt, 122},     {F::ffSfRtf, 116},      {F::ffSfTiff, 128},  {F::ffSfPng, 128},
        {F::ffSfJpeg, 128},    {F::ffSfBmp, 128},      {F::ffSfGif, 128},   {F::ffSfEmf, 128},
        {F::ffSfZip, 128},     {F::ffSf7z, 0},         {F::ffXls, 0},       {F::ffXslx, 0},
        {F::ffDoc, 0},         {F::ffDocx, 0},
    };
    // A format added to the enum stops the test here until it has a row in the table.
    ASSERT_EQ(int(pairs.size()), EnumCount<F>() - 1); // every format but ffNone
    for (const auto &[format, pair] : pairs) {
        // Three unrelated kinds show that a format, once given, decides alone. Even ffSf7z with
        // stiJob must give 0 and not the job's own pair 36.
        for (K kind : {K::stiMailTarSingleFiles, K::stiJob, K::stiOther}) {
            EXPECT_EQ(TmData::GetSourceTargetImage(kind, true, format), pair)
                << FileFormatToString(format).toStdString();
            EXPECT_EQ(TmData::GetSourceTargetImage(kind, false, format), pair + 1);
        }
    }
    EXPECT_EQ(TmData::GetSourceTargetImage(K::stiMailTarSingleFiles, false, F::ffSfPdf), 113);
    // Without a format the kind decides: stiJob gives 36 enabled and 37 disabled.
    EXPECT_EQ(TmData::GetSourceTargetImage(K::stiJob, true, F::ffNone), 36);
    EXPECT_EQ(TmData::GetSourceTargetImage(K::stiJob, false, F::ffNone), 37);
    EXPECT_EQ(TmData::GetSourceTargetImage(K::stiMailTarDB, true, F::ffNone), 186);
}

// Three lists of 190 images at their sizes; each disabled image is the grey form of its pair.
TEST(dmDataTest, ModuleHoldsTheImagesAndStyles)
{
    TmData data;
    // Building the module makes it reachable through the global mData.
    EXPECT_EQ(mData, &data);
    EXPECT_EQ(data.VelSkinController1->SkinName(), u"UserSkin"_s);
    EXPECT_FALSE(data.NativeStyle());
    EXPECT_FALSE(data.VelSkinController1->NativeStyle());
    EXPECT_EQ(ColorToQColor(data.csCurrentRelatedMailBorder.Color), QColor(255, 128, 128));
    EXPECT_TRUE(data.csBackgroundWhiteBold.HasFont && data.csBackgroundWhiteBold.Font.bold());
    EXPECT_EQ(data.DefaultEditFont.family(), u"Tahoma"_s);
    EXPECT_EQ(data.DefaultEditFont.pixelSize(), 11);

    for (const TLumImageList *list : {&data.imglEmailSourcesTargets16, &data.imglEmailSourcesTargets24,
                                      &data.imglEmailSourcesTargets32}) {
        // An assertion that stops, since the loop below relies on the count.
        ASSERT_EQ(list->Count(), kSourceTargetImageCount);
        for (int i = 0; i < list->Count(); ++i) {
            const QImage image = list->Image(i);
            ASSERT_EQ(image.size(), QSize(list->Width(), list->Width())) << i;
            int painted = 0;
            for (int y = 0; y < image.height(); ++y) {
                for (int x = 0; x < image.width(); ++x) {
                    const QRgb p = image.pixel(x, y);
                    // The colour of a fully transparent pixel can't be seen, so it counts neither
                    // as painted nor as a breach of the grey rule.
                    if (qAlpha(p) == 0)
                        continue;
                    ++painted;
                    // Odd indexes are the disabled images, and grey means three equal channels.
                    // ASSERT ends the test at the first coloured pixel instead of reporting
                    // thousands.
                    if (i % 2 == 1) {
                        ASSERT_TRUE(qRed(p) == qGreen(p) && qGreen(p) == qBlue(p)) << "disabled image " << i;
                    }
                }
            }
            // Guards against blank or nearly blank images: at 16 x 16 more than 64 of the 256
            // pixels must show something.
            EXPECT_GT(painted, image.width() * image.height() / 4) << i;
        }
    }
    // Different pairs look different.
    const QImage outlook = data.imglEmailSourcesTargets32.Image(10);
    EXPECT_NE(outlook, data.imglEmailSourcesTargets32.Image(18));
    EXPECT_NE(data.imglEmailSourcesTargets32.Image(112), data.imglEmailSourcesTargets32.Image(130));
    EXPECT_FALSE(data.SourceTargetIcon(36).isNull());
    // One icon carries the image from all three lists, so Qt can pick the size that fits.
    EXPECT_EQ(data.SourceTargetIcon(36).availableSizes().size(), 3);
    // The first index past the end gives a null icon.
    EXPECT_TRUE(data.SourceTargetIcon(kSourceTargetImageCount).isNull());

    data.SetNativeStyle(true);
    EXPECT_TRUE(data.VelSkinController1->NativeStyle());
    EXPECT_TRUE(data.DefaultEditNativeStyle && data.LayoutNativeStyle);
    // Switching back reaches the skin controller only; the two flags stay set, so the call does
    // not undo everything that passing true did.
    data.SetNativeStyle(false);
    EXPECT_FALSE(data.VelSkinController1->NativeStyle());
    EXPECT_TRUE(data.DefaultEditNativeStyle && data.LayoutNativeStyle); // left as they are
}

// Brightness 255 turns every non-transparent pixel white; transparent ones keep their colour.
TEST(dmDataTest, GrayScaleKeepsTransparentPixels)
{
    // With an alpha channel: alpha 0 is transparent.
    QImage alpha(4, 2, QImage::Format_ARGB32);
    alpha.fill(qRgba(200, 10, 30, 255));
    alpha.setPixel(1, 0, qRgba(10, 20, 30, 0));
    // A half transparent pixel is converted like an opaque one and keeps its alpha of 128.
    alpha.setPixel(2, 1, qRgba(90, 60, 30, 128));
    // QImage shares its data until one side is written to, so this copy keeps the old pixels even
    // if GrayScale were to change the source.
    QImage original = alpha;
    QImage result;
    GrayScale(&alpha, &result, 255);
    EXPECT_EQ(alpha, original); // the result went to the bitmap
    EXPECT_EQ(result.pixel(0, 0), qRgba(255, 255, 255, 255));
    EXPECT_EQ(result.pixel(1, 0), qRgba(10, 20, 30, 0));
    EXPECT_EQ(result.pixel(2, 1), qRgba(255, 255, 255, 128));

    // Without one: the bottom-left pixel's colour is transparent.
    QImage plain(3, 3, QImage::Format_RGB32);
    plain.fill(QColor(255, 0, 255));
    // Neither this pixel nor the black one has the key colour of the bottom-left pixel (0, 2), so
    // both must turn white, while (0, 0) has that colour and must stay.
    plain.setPixel(1, 1, qRgb(30, 60, 90));
    plain.setPixel(2, 0, qRgb(0, 0, 0));
    // Without a result bitmap the source itself is converted.
    GrayScale(&plain, nullptr, 255);
    EXPECT_EQ(QColor(plain.pixel(0, 2)), QColor(255, 0, 255));
    EXPECT_EQ(QColor(plain.pixel(0, 0)), QColor(255, 0, 255));
    EXPECT_EQ(QColor(plain.pixel(1, 1)), QColor(255, 255, 255));
    EXPECT_EQ(QColor(plain.pixel(2, 0)), QColor(255, 255, 255));

    // The average plus brightness, clamped.
    const struct
    {
        QRgb In;
        int Brightness;
        int Grey;
    } rows[] = {{qRgb(30, 60, 90), 0, 60},
                {qRgb(30, 60, 90), -100, 0},
                {qRgb(200, 200, 201), 100, 255},
                {qRgb(1, 2, 4), 10, 12}};
    // The average drops its fraction before the brightness is added. (200 + 200 + 201) / 3 gives
    // 200, plus 100 is 300, clamped to 255; (1 + 2 + 4) / 3 gives 2, plus 10 is 12; and 60 - 100
    // is clamped to 0.
    for (const auto &row : rows) {
        // The format needs an alpha channel. In a plain RGB image filled with one colour every
        // pixel would match the bottom-left one and stay unconverted.
        QImage image(2, 1, QImage::Format_ARGB32);
        image.fill(row.In);
        GrayScale(&image, nullptr, row.Brightness);
        EXPECT_EQ(image.pixel(1, 0), qRgba(row.Grey, row.Grey, row.Grey, 255)) << row.Brightness;
    }
    // A null image and a null pointer are both accepted and do nothing.
    QImage empty;
    GrayScale(&empty, nullptr, 255);
    GrayScale(nullptr, nullptr, 255);
    EXPECT_TRUE(empty.isNull());
}

// One index per extension, whatever its case, and its icons added once; the small-icon cache
// answers per list.
TEST(dmDataTest, ShellImagesByExtension)
{
    TLumShellImages images;
    // Only the extension counts: folder, base name and case make no difference, so the next call
    // finds the same entry.
    const int pdf = images.GetShellImageIndex(u"/data/Report.PDF"_s);
    EXPECT_EQ(pdf, 0);
    EXPECT_EQ(images.GetShellImageIndex(u"other.pdf"_s), pdf);
    EXPECT_EQ(images.ImageListSmall().Count(), 1);
    EXPECT_EQ(images.ImageListLarge().Count(), 1);
    // Indexes are handed out in the order in which extensions are first asked for, and a name
    // without an extension takes an entry too.
    EXPECT_EQ(images.GetShellImageIndex(u"notes.txt"_s), 1);
    EXPECT_EQ(images.GetShellImageIndex(u"no-extension"_s), 2);
    EXPECT_EQ(images.ImageListSmall().Count(), 3);
    EXPECT_EQ(images.ImageListLarge().Count(), 3);
    EXPECT_EQ(images.ImageListLarge().Image(0).size(), QSize(32, 32));
    EXPECT_FALSE(TLumShellImages::FileTypeIcon(u"x.pdf"_s).isNull());

    // The two lists start with different counts, so an index remembered for one would be wrong for
    // the other.
    TLumImageList first(16, 16), second(16, 16);
    first.Add(QImage(16, 16, QImage::Format_ARGB32)); // an image already there
    EXPECT_EQ(images.AddSmallIconToCxImageList(u"a.eml"_s, first), 1);
    // Answered from the cache: the same index 1 comes back and the list does not grow.
    EXPECT_EQ(images.AddSmallIconToCxImageList(u"B.EML"_s, first), 1);
    EXPECT_EQ(first.Count(), 2);
    EXPECT_EQ(images.AddSmallIconToCxImageList(u"a.eml"_s, second), 0);
    EXPECT_EQ(second.Count(), 1);
    EXPECT_EQ(images.AddLargeIconToImageList(u"a.eml"_s, second), 1); // appended every time
    // The call before had already added a large icon at 1, so this one lands at 2 although the
    // list holds the eml icon since index 0.
    EXPECT_EQ(images.AddSmallIconToImageList(u"a.eml"_s, second), 2);

    // Larger than the icon on purpose: the 8 pixels beyond the 32 x 32 corner must stay
    // transparent.
    QImage bitmap(40, 40, QImage::Format_ARGB32);
    bitmap.fill(Qt::transparent);
    images.IconToBitmap(u"x.txt"_s, bitmap, true, true);
    int inside = 0, outside = 0;
    for (int y = 0; y < 40; ++y) {
        for (int x = 0; x < 40; ++x) {
            if (qAlpha(bitmap.pixel(x, y)) != 0)
                ++(x < 32 && y < 32 ? inside : outside);
        }
    }
    EXPECT_GT(inside, 0);
    EXPECT_EQ(outside, 0); // only the 32 x 32 corner

    // No icon at all: -1 and nothing added; the own lists still keep one image per extension.
    const QString theme = QIcon::themeName();
    const QString fallback = QIcon::fallbackThemeName();
    const QStringList paths = QIcon::themeSearchPaths();
    QIcon::setThemeSearchPaths({});
    QIcon::setThemeName(u"lum-no-such-theme"_s);
    QIcon::setFallbackThemeName(u"lum-no-such-theme"_s);
    TLumImageList third(16, 16);
    EXPECT_EQ(images.AddSmallIconToImageList(u"z.zzz"_s, third), -1);
    EXPECT_EQ(images.AddSmallIconToCxImageList(u"z.zzz"_s, third), -1);
    EXPECT_EQ(third.Count(), 0);
    // Index 3 follows the three extensions asked for above, so the eml and zzz calls, which went
    // to other lists, took no place in the own lists.
    EXPECT_EQ(images.GetShellImageIndex(u"y.yyy"_s), 3);
    EXPECT_EQ(images.ImageListSmall().Count(), 4);
    QIcon::setThemeSearchPaths(paths);
    QIcon::setFallbackThemeName(fallback);
    QIcon::setThemeName(theme);
}

// All 190 images in both small and large size, for a person to look at.
TEST(dmDataTest, ImagesScreenshot)
{
    TmData data;
    for (const TLumImageList *list : {&data.imglEmailSourcesTargets32, &data.imglEmailSourcesTargets16}) {
        const int size = list->Width();
        const int columns = 20; // ten pairs a row
        const int cellW = size + 12, cellH = size + 14;
        // Rounded up so that a last, partly filled row still gets its space: 190 images need (190
        // + 19) / 20 = 10 rows.
        const int rows = (list->Count() + columns - 1) / columns;
        QImage sheet(columns * cellW + 8, rows * cellH + 8, QImage::Format_ARGB32);
        sheet.fill(Qt::white);
        QPainter p(&sheet);
        QFont font(u"DejaVu Sans"_s);
        font.setPixelSize(9);
        p.setFont(font);
        for (int i = 0; i < list->Count(); ++i) {
            // Left to right, then down. At size 32 a cell is 44 x 46, so image 45 is in column 5
            // of row 2 and its cell starts at x = 224, y = 96.
            const int x = 4 + (i % columns) * cellW, y = 4 + (i / columns) * cellH;
            p.drawImage(x + 6, y, list->Image(i));
            p.setPen(Qt::darkGray);
            p.drawText(QRect(x, y + size, cellW, 13), Qt::AlignCenter, QString::number(i));
        }
        // The painter has to finish with the sheet before the sheet is turned into a pixmap.
        p.end();
        QLabel label;
        label.setPixmap(QPixmap::fromImage(sheet));
        label.resize(sheet.size());
        LumTest::SaveScreenshot(&label, u"item-images-%1"_s.arg(size));
    }
}
