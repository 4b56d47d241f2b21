/*
 * Checks how TVelDrawPanel and TVelBevel paint, pixel by pixel, and how TVelSkinController hands
 * out skin colours. A painting test sets up a control, draws it into an image with Render and
 * compares the pixels with colours or pixel sets worked out here. Marked gathers the pixels that
 * differ from a background, while Row, Column and Join build the expected set. Round and BandAt
 * recompute gradient bands apart from the painting code. The screenshot tests only build a window
 * and pass it to LumTest::SaveScreenshot.
 */
#include "VelControls.h"

#include "LumTestScreens.h"

#include <QPainter>

#include <gtest/gtest.h>
#include <set>
#include <utility>

using namespace Lum;
using namespace Qt::StringLiterals;

namespace {

// With background false the window background is left out, so pixels the widget does not paint
// itself keep alpha 0. The bevel tests use this to tell a drawn pixel from a see-through one.
QImage Render(QWidget &widget, bool background = true)
{
    QImage image(widget.size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    widget.render(&image, QPoint(), QRegion(),
                  background ? QWidget::RenderFlags(QWidget::DrawWindowBackground | QWidget::DrawChildren)
                             : QWidget::RenderFlags(QWidget::DrawChildren));
    return image;
}

// Windows' rounding, written out independently of the code under test.
int Round(int a, int b, int c)
{
    // The product is widened before multiplying, and the half is added to the magnitude, so both
    // signs round alike. Round(2, 100, 256) is (400 + 256) / 512 = 1, and Round(1, -1, 2) is -((2
    // + 2) / 4) = -1. The divisor c must be positive.
    const long long n = (long long)a * b;
    const long long q = (2 * (n < 0 ? -n : n) + c) / (2LL * c);
    return int(n < 0 ? -q : q);
}

// The band that covers pixel `at` of a `size`-pixel gradient.
int BandAt(int at, int size)
{
    // A band runs from its own rounded edge up to the next one. Below 256 pixels some bands are
    // empty and never match: with size 100, bands 0 and 1 both start at 0 and band 2 at 1, so
    // pixel 0 belongs to band 1. Positions outside 0 to size - 1 give -1.
    for (int i = 0; i < 256; ++i) {
        if (Round(i, size, 256) <= at && at < Round(i + 1, size, 256))
            return i;
    }
    return -1;
}

using TPixels = std::set<std::pair<int, int>>;

// Every pixel differing from `background`.
TPixels Marked(const QImage &image, QRgb background)
{
    TPixels marked;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixel(x, y) != background)
                marked.insert({x, y});
        }
    }
    return marked;
}

// Both ends are included; y comes first here, while Column takes x first. An x1 below x0 gives an
// empty set.
TPixels Row(int y, int x0, int x1)
{
    TPixels p;
    for (int x = x0; x <= x1; ++x)
        p.insert({x, y});
    return p;
}

TPixels Column(int x, int y0, int y1)
{
    TPixels p;
    for (int y = y0; y <= y1; ++y)
        p.insert({x, y});
    return p;
}

TPixels Join(std::initializer_list<TPixels> parts)
{
    TPixels all;
    for (const TPixels &p : parts)
        all.insert(p.begin(), p.end());
    return all;
}

// A panel with nothing but its plain colour.
struct TPlainPanel
{
    TVelDrawPanel Panel;

    // A border width of 0 puts the client area at pixel (0, 0), and no border colour means no
    // lines, so tests can use image coordinates directly and switch on one feature at a time.
    TPlainPanel(int w, int h, TColor color = clWhite)
    {
        Panel.resize(w, h);
        Panel.SetColor(color);
        Panel.SetBorderColor(clNone);
        Panel.SetBorderWidth(0);
    }
};

} // namespace

TEST(VelDrawPanelTest, CreationValues)
{
    // A fresh panel thus has a grey one-pixel line on all four sides, no gradient and no tiled
    // lines: clNone turns both off, and a tiled value of 1 draws no lines either. 8421504 is
    // 0x808080.
    TVelDrawPanel panel;
    EXPECT_TRUE(panel.BackgroundImage().isNull());
    EXPECT_EQ(panel.BackgroundImageCopyMode(), TVelCopyMode::vcmMergePaint);
    EXPECT_EQ(panel.BackgroundImagePosition(), TImagePosition::ipTopRight);
    EXPECT_EQ(panel.BorderColor(), 8421504);
    EXPECT_EQ(panel.BorderOffset(), 0);
    EXPECT_EQ(panel.BorderPenWidth(), 1);
    EXPECT_EQ(panel.BorderSides(),
              TVelBorders(TVelBorder::vbLeft) | TVelBorder::vbTop | TVelBorder::vbRight
                  | TVelBorder::vbBottom);
    EXPECT_EQ(panel.EndColor(), clNone);
    EXPECT_EQ(panel.GradientDirection(), TVelGradDirection::gdVert);
    EXPECT_EQ(panel.TiledLinesColor(), clNone);
    EXPECT_EQ(panel.TiledLinesValue(), 1);
    EXPECT_FALSE(panel.Transparent());
    EXPECT_EQ(panel.BorderWidth(), 1);
}

// The border width frames the client area in the panel's colour; everything else is painted inside.
TEST(VelDrawPanelTest, BorderWidthFramesTheClientArea)
{
    // The border width stays at its default of 1, so the client area of this 12 x 8 panel is 10 x
    // 6 and runs from (1, 1) to (10, 6).
    TVelDrawPanel panel;
    panel.resize(12, 8);
    panel.SetColor(clWhite);
    panel.SetBorderColor(clBlack);
    QImage picture(30, 30, QImage::Format_RGB32);
    picture.fill(Qt::black);
    panel.SetBackgroundImage(picture);
    panel.SetBackgroundImageCopyMode(TVelCopyMode::vcmSrcAnd);
    // The handler paints at its own (0, 0), and the red pixel is then expected at (1, 1): the
    // painter's origin is the client corner.
    QObject::connect(&panel, &TVelDrawPanel::OnPaint,
                     [](QPainter *painter) { painter->fillRect(QRect(0, 0, 1, 1), Qt::red); });
    const QImage image = Render(panel);
    for (int x = 0; x < 12; ++x) {
        EXPECT_EQ(image.pixel(x, 0), qRgb(255, 255, 255)) << x;
        EXPECT_EQ(image.pixel(x, 7), qRgb(255, 255, 255)) << x;
    }
    EXPECT_EQ(image.pixel(0, 4), qRgb(255, 255, 255));
    EXPECT_EQ(image.pixel(11, 4), qRgb(255, 255, 255));
    EXPECT_EQ(image.pixel(1, 1), qRgb(255, 0, 0));
    EXPECT_EQ(image.pixel(10, 6), qRgb(0, 0, 0));
    EXPECT_EQ(image.pixel(5, 3), qRgb(0, 0, 0));
}

// Bands are cut and coloured with rounding half away from zero: truncation moves band edges and the
// colour of the first and last rows.
TEST(VelDrawPanelTest, GradientBandsFollowWindowsRounding)
{
    struct TCase
    {
        int Size;
        TVelGradDirection Direction;
    };
    for (const TCase &c : {TCase{100, TVelGradDirection::gdVert}, TCase{300, TVelGradDirection::gdHorz},
                           TCase{100, TVelGradDirection::gdHorz}, TCase{300, TVelGradDirection::gdVert}}) {
        SCOPED_TRACE(c.Size);
        const bool vertical = c.Direction == TVelGradDirection::gdVert;
        // TColor keeps red in its lowest byte, so 0x0000FF is red and the end colour 0xFF0000 is
        // blue.
        TPlainPanel plain(vertical ? 3 : c.Size, vertical ? c.Size : 3, 0x0000FF);
        plain.Panel.SetEndColor(0xFF0000);
        plain.Panel.SetGradientDirection(c.Direction);
        const QImage image = Render(plain.Panel);
        // Red falls and blue rises by one per band. The last of 100 pixels lies in band 254, as
        // Round(254, 100, 256) is 99 and Round(255, 100, 256) is 100, so it has red 1 and blue
        // 254.
        for (int at = 0; at < c.Size; ++at) {
            const int band = BandAt(at, c.Size);
            const QColor pixel = image.pixelColor(vertical ? 1 : at, vertical ? at : 1);
            ASSERT_EQ(pixel.red(), 255 + Round(band, -255, 255)) << "at " << at;
            ASSERT_EQ(pixel.green(), 0);
            ASSERT_EQ(pixel.blue(), Round(band, 255, 255)) << "at " << at;
        }
        // Across the other direction the colour does not change.
        const QColor a = image.pixelColor(0, 0);
        EXPECT_EQ(vertical ? image.pixelColor(2, 0) : image.pixelColor(0, 2), a);
    }
    // Fixed points: 100 rows start with band 1 and end with band 254; over 300 columns band 3 starts at 4.
    TPlainPanel tall(2, 100, clBlack);
    tall.Panel.SetEndColor(clWhite);
    const QImage t = Render(tall.Panel);
    EXPECT_EQ(t.pixelColor(0, 0), QColor(1, 1, 1));
    EXPECT_EQ(t.pixelColor(0, 99), QColor(254, 254, 254));
    TPlainPanel wide(300, 2, clBlack);
    wide.Panel.SetEndColor(clWhite);
    wide.Panel.SetGradientDirection(TVelGradDirection::gdHorz);
    const QImage w = Render(wide.Panel);
    EXPECT_EQ(w.pixelColor(3, 0), QColor(2, 2, 2));
    EXPECT_EQ(w.pixelColor(4, 0), QColor(3, 3, 3));
    EXPECT_EQ(w.pixelColor(150, 0), QColor(128, 128, 128));
    EXPECT_EQ(w.pixelColor(299, 0), QColor(255, 255, 255));
}

TEST(VelDrawPanelTest, EndColorEqualToColorOrNonePaintsNoGradient)
{
    for (TColor end : {TColor(0x00FF00), clNone}) {
        TPlainPanel plain(20, 60, 0x00FF00);
        plain.Panel.SetEndColor(end);
        EXPECT_TRUE(Marked(Render(plain.Panel), qRgb(0, 255, 0)).empty());
    }
}

// Lines need both a colour and a value above 1. With value 7 and 18 rows they lie at 0, 7 and 14;
// the next, 21, is past the bottom.
TEST(VelDrawPanelTest, TiledLinesEveryNthRowFromTheTop)
{
    struct TCase
    {
        int Value;
        TColor Color;
        std::set<int> Rows;
    };
    const TCase cases[] = {
        {1, clRed, {}},         {0, clRed, {}}, {4, clNone, {}}, {4, clRed, {0, 4, 8, 12, 16}},
        {7, clRed, {0, 7, 14}},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Value);
        TPlainPanel plain(10, 18);
        plain.Panel.SetTiledLinesColor(c.Color);
        plain.Panel.SetTiledLinesValue(c.Value);
        TPixels expected;
        for (int y : c.Rows)
            expected.merge(Row(y, 0, 9));
        EXPECT_EQ(Marked(Render(plain.Panel), qRgb(255, 255, 255)), expected);
    }
}

// Left and top lie on the first column and row of the offset rectangle, right and bottom on its last.
TEST(VelDrawPanelTest, BorderSidesAtRightMinusOneAndBottomMinusOne)
{
    // In the 20 x 10 panel an offset of 2 moves the right line to column 19 - 2 = 17 and the
    // bottom one to row 9 - 2 = 7. The lines also get shorter, down to the offset rectangle:
    // columns 2 to 17, rows 2 to 7.
    struct TCase
    {
        TVelBorders Sides;
        int Offset;
        TPixels Expected;
    };
    const TCase cases[] = {
        {kAllVelSides, 0, Join({Column(0, 0, 9), Row(0, 0, 19), Column(19, 0, 9), Row(9, 0, 19)})},
        {TVelBorder::vbRight, 0, Column(19, 0, 9)},
        {TVelBorder::vbBottom, 0, Row(9, 0, 19)},
        {TVelBorders(TVelBorder::vbRight) | TVelBorder::vbBottom, 2, Join({Column(17, 2, 7), Row(7, 2, 17)})},
        {TVelBorders(TVelBorder::vbLeft) | TVelBorder::vbTop, 3, Join({Column(3, 3, 6), Row(3, 3, 16)})},
        {TVelBorders(), 0, {}},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(int(c.Sides));
        TPlainPanel plain(20, 10);
        plain.Panel.SetBorderColor(clBlack);
        plain.Panel.SetBorderSides(c.Sides);
        plain.Panel.SetBorderOffset(c.Offset);
        const QImage image = Render(plain.Panel);
        EXPECT_EQ(Marked(image, qRgb(255, 255, 255)), c.Expected);
        for (const auto &[x, y] : c.Expected)
            ASSERT_EQ(image.pixel(x, y), qRgb(0, 0, 0));
    }
}

// Each copy mode combines the picture (S), the panel (D) and the panel colour as brush (P) as the
// raster operation of the same name did.
TEST(VelDrawPanelTest, BackgroundImageCopyModes)
{
    // The panel colour serves as both D and P, so p ^ d is 0. For vcmSrcAnd each byte is masked by
    // itself: 0x30 & 0xC0 = 0, 0x60 & 0x0F = 0 and 0x90 & 0x33 = 0x10, giving 0x000010.
    const quint32 s = 0x306090, d = 0xC00F33, p = d;
    struct TCase
    {
        TVelCopyMode Mode;
        quint32 Expected;
    };
    const TCase cases[] = {
        {TVelCopyMode::vcmBlackness, 0},         {TVelCopyMode::vcmDstInvert, ~d},
        {TVelCopyMode::vcmMergeCopy, s & p},     {TVelCopyMode::vcmMergePaint, ~s | d},
        {TVelCopyMode::vcmNotSrcCopy, ~s},       {TVelCopyMode::vcmNotSrcErase, ~(s | d)},
        {TVelCopyMode::vcmPatCopy, p},           {TVelCopyMode::vcmPatInvert, p ^ d},
        {TVelCopyMode::vcmPatPaint, p | ~s | d}, {TVelCopyMode::vcmSrcAnd, s & d},
        {TVelCopyMode::vcmSrcCopy, s},           {TVelCopyMode::vcmSrcErase, s & ~d},
        {TVelCopyMode::vcmSrcInvert, s ^ d},     {TVelCopyMode::vcmSrcPaint, s | d},
        {TVelCopyMode::vcmWhiteness, 0xFFFFFF},
    };
    QImage picture(4, 3, QImage::Format_RGB32);
    picture.fill(QColor::fromRgb(s));
    for (const TCase &c : cases) {
        SCOPED_TRACE(int(c.Mode));
        // The panel's colour is stored BGR.
        TPlainPanel plain(10, 10, QColorToColor(QColor::fromRgb(d)));
        plain.Panel.SetBackgroundImage(picture);
        plain.Panel.SetBackgroundImagePosition(TImagePosition::ipTopLeft);
        plain.Panel.SetBackgroundImageCopyMode(c.Mode);
        const QImage image = Render(plain.Panel);
        // (3, 2) is the last pixel of the 4 x 3 picture; (4, 1) and (1, 3) are the first ones past
        // it and must keep the panel colour. The mask drops the top byte, which ~ fills with ones
        // in the expected value.
        EXPECT_EQ(image.pixel(1, 1) & 0xFFFFFF, c.Expected & 0xFFFFFF);
        EXPECT_EQ(image.pixel(3, 2) & 0xFFFFFF, c.Expected & 0xFFFFFF);
        EXPECT_EQ(image.pixel(4, 1) & 0xFFFFFF, d);
        EXPECT_EQ(image.pixel(1, 3) & 0xFFFFFF, d);
    }
}

TEST(VelDrawPanelTest, BackgroundImagePositions)
{
    // Both leftovers are odd: (11 - 4) div 2 and (9 - 2) div 2 are 3, where rounding would give 4.
    // At the far edges the picture starts at 11 - 4 = 7 and 9 - 2 = 7.
    struct TCase
    {
        TImagePosition Position;
        QRect Expected;
    };
    // A 4 x 2 picture in a 11 x 9 panel: middles use (client - picture) div 2.
    const TCase cases[] = {
        {TImagePosition::ipTopLeft, {0, 0, 4, 2}},    {TImagePosition::ipTopRight, {7, 0, 4, 2}},
        {TImagePosition::ipBottomLeft, {0, 7, 4, 2}}, {TImagePosition::ipBottomRight, {7, 7, 4, 2}},
        {TImagePosition::ipLeft, {0, 3, 4, 2}},       {TImagePosition::ipRight, {7, 3, 4, 2}},
        {TImagePosition::ipTop, {3, 0, 4, 2}},        {TImagePosition::ipBottom, {3, 7, 4, 2}},
        {TImagePosition::ipCenter, {3, 3, 4, 2}},     {TImagePosition::ipStretched, {0, 0, 11, 9}},
    };
    QImage picture(4, 2, QImage::Format_RGB32);
    picture.fill(Qt::black);
    for (const TCase &c : cases) {
        SCOPED_TRACE(int(c.Position));
        TPlainPanel plain(11, 9);
        plain.Panel.SetBackgroundImage(picture);
        plain.Panel.SetBackgroundImagePosition(c.Position);
        // Needed for the picture to be visible: the default vcmMergePaint would combine black with
        // the white panel as ~0 | white, which is white again.
        plain.Panel.SetBackgroundImageCopyMode(TVelCopyMode::vcmSrcCopy);
        TPixels expected;
        for (int y = c.Expected.top(); y <= c.Expected.bottom(); ++y)
            expected.merge(Row(y, c.Expected.left(), c.Expected.right()));
        EXPECT_EQ(Marked(Render(plain.Panel), qRgb(255, 255, 255)), expected);
    }
}

// Borders are drawn over the tiled lines and the picture, and OnPaint comes last, over everything.
TEST(VelDrawPanelTest, PaintOrderEndsWithOnPaint)
{
    TPlainPanel plain(10, 10);
    plain.Panel.SetTiledLinesColor(clRed);
    plain.Panel.SetTiledLinesValue(2);
    plain.Panel.SetBorderColor(clBlue);
    int calls = 0;
    QObject::connect(&plain.Panel, &TVelDrawPanel::OnPaint, [&](QPainter *painter) {
        ++calls;
        painter->fillRect(QRect(5, 5, 1, 1), Qt::green);
    });
    const QImage image = Render(plain.Panel);
    EXPECT_EQ(calls, 1);
    // Row 0 carries a red tiled line as well as the top border, so blue here proves that the
    // border came later. Red in row 2 shows that the tiled lines were drawn at all.
    EXPECT_EQ(image.pixel(0, 0), qRgb(0, 0, 255));
    EXPECT_EQ(image.pixel(4, 0), qRgb(0, 0, 255));
    EXPECT_EQ(image.pixel(4, 2), qRgb(255, 0, 0));
    EXPECT_EQ(image.pixel(5, 5), qRgb(0, 255, 0));
}

TEST(VelDrawPanelTest, Screenshot)
{
    QWidget window;
    window.resize(320, 200);
    auto *panel = new TVelDrawPanel(&window);
    panel->setGeometry(0, 0, 320, 200);
    panel->SetColor(0xF0E0D0);
    panel->SetEndColor(0x905020);
    panel->SetTiledLinesColor(0xE8D8C8);
    panel->SetTiledLinesValue(4);
    panel->SetBorderColor(0x404040);
    panel->SetBorderOffset(6);
    QImage picture(64, 64, QImage::Format_RGB32);
    picture.fill(Qt::white);
    QPainter p(&picture);
    p.setBrush(QColor(30, 90, 160));
    p.drawEllipse(8, 8, 48, 48);
    p.end();
    panel->SetBackgroundImage(picture);
    // x & white is x, so the white ground of the picture lets the gradient and the lines through
    // and only the ellipse stands out.
    panel->SetBackgroundImageCopyMode(TVelCopyMode::vcmSrcAnd);
    panel->SetBackgroundImagePosition(TImagePosition::ipCenter);
    LumTest::SaveScreenshot(&window, u"components_draw_panel"_s);
}

TEST(VelBevelTest, CreationValuesAndSize)
{
    TVelBevel bevel;
    EXPECT_EQ(bevel.size(), QSize(50, 50));
    EXPECT_EQ(bevel.Shape(), TBevelShape::bsBorderLines);
    EXPECT_EQ(bevel.Style(), TBevelStyle::bsLowered);
    EXPECT_EQ(bevel.BorderColor(), clGray);
    EXPECT_EQ(bevel.Color(), clNone);
    EXPECT_EQ(bevel.EndColor(), clNone);
    EXPECT_EQ(bevel.GradientDirection(), TVelGradDirection::gdVert);
    EXPECT_EQ(bevel.BorderSides(), kAllVelSides);
    EXPECT_EQ(bevel.BorderPenWidth(), 1);
    EXPECT_EQ(bevel.LineStyle(), TVelLineStyle::lsSolid);
}

// A setter given the stored value asks for no repaint, except those of BorderSides and LineStyle.
TEST(VelBevelTest, SettersSkipUnchangedValuesExceptSidesAndLineStyle)
{
    struct TCase
    {
        const char *Name;
        std::function<void(TVelBevel &)> SetSame;
        int Requests;
    };
    const TCase cases[] = {
        {"Shape", [](TVelBevel &b) { b.SetShape(b.Shape()); }, 0},
        {"Style", [](TVelBevel &b) { b.SetStyle(b.Style()); }, 0},
        {"BorderColor", [](TVelBevel &b) { b.SetBorderColor(b.BorderColor()); }, 0},
        {"Color", [](TVelBevel &b) { b.SetColor(b.Color()); }, 0},
        {"EndColor", [](TVelBevel &b) { b.SetEndColor(b.EndColor()); }, 0},
        {"GradientDirection", [](TVelBevel &b) { b.SetGradientDirection(b.GradientDirection()); }, 0},
        {"BorderPenWidth", [](TVelBevel &b) { b.SetBorderPenWidth(b.BorderPenWidth()); }, 0},
        {"BorderSides", [](TVelBevel &b) { b.SetBorderSides(b.BorderSides()); }, 1},
        {"LineStyle", [](TVelBevel &b) { b.SetLineStyle(b.LineStyle()); }, 1},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        TVelBevel bevel;
        c.SetSame(bevel);
        EXPECT_EQ(bevel.RepaintRequests(), c.Requests);
    }
    // Two real changes must count as two, which shows that the zeros above come from skipped
    // repaints and not from a counter that stands still.
    TVelBevel bevel;
    bevel.SetColor(clRed);
    bevel.SetShape(TBevelShape::bsBox);
    EXPECT_EQ(bevel.RepaintRequests(), 2);
}

// Without a colour only the lines are drawn; everything else stays see-through.
TEST(VelBevelTest, ColorNoneDrawsOnlyLines)
{
    // The middle lines lie at row 10 / 2 = 5 and column 20 / 2 = 10. The vertical one ends at row
    // 8, one before the last, while the horizontal one covers the full width.
    struct TCase
    {
        TVelBorders Sides;
        TPixels Expected;
    };
    const TCase cases[] = {
        {kAllVelSides, Join({Column(0, 0, 9), Row(0, 0, 19), Column(19, 0, 9), Row(9, 0, 19)})},
        {TVelBorder::vbMidHorz, Row(5, 0, 19)},
        {TVelBorder::vbMidVer, Column(10, 0, 8)},
        {TVelBorders(), {}},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(int(c.Sides));
        TVelBevel bevel;
        bevel.resize(20, 10);
        bevel.SetBorderColor(clBlack);
        bevel.SetBorderSides(c.Sides);
        const QImage image = Render(bevel, false);
        // A black line and an empty pixel differ only in alpha, so the background given here must
        // be fully transparent.
        EXPECT_EQ(Marked(image, qRgba(0, 0, 0, 0)), c.Expected);
        for (const auto &[x, y] : c.Expected)
            ASSERT_EQ(image.pixel(x, y), qRgb(0, 0, 0));
    }
    // Diagonals run from corner to corner and stay see-through elsewhere.
    TVelBevel diagonal;
    // In a square the diagonals hit whole pixels: one follows x = y through (0, 0) and (10, 10),
    // the other x + y = 20 through (10, 10) and (19, 1). (10, 2) and (2, 10) lie on neither.
    diagonal.resize(20, 20);
    diagonal.SetBorderColor(clBlack);
    diagonal.SetBorderSides(TVelBorders(TVelBorder::vbDiagTop) | TVelBorder::vbDiagBott);
    const QImage d = Render(diagonal, false);
    EXPECT_EQ(d.pixel(0, 0), qRgb(0, 0, 0));
    EXPECT_EQ(d.pixel(10, 10), qRgb(0, 0, 0));
    EXPECT_EQ(d.pixel(19, 1), qRgb(0, 0, 0));
    EXPECT_EQ(qAlpha(d.pixel(10, 2)), 0);
    EXPECT_EQ(qAlpha(d.pixel(2, 10)), 0);
    // Without a border colour nothing at all.
    TVelBevel none;
    none.SetBorderColor(clNone);
    EXPECT_TRUE(Marked(Render(none, false), qRgba(0, 0, 0, 0)).empty());
}

TEST(VelBevelTest, DottedLinesAndColorFill)
{
    TVelBevel bevel;
    bevel.resize(12, 4);
    bevel.SetBorderColor(clBlack);
    bevel.SetBorderSides(TVelBorder::vbTop);
    bevel.SetLineStyle(TVelLineStyle::lsDot);
    const QImage dotted = Render(bevel, false);
    // The dots are three pixels wide with gaps of three, so they take columns 0 to 2 and 6 to 8 of
    // the 12.
    EXPECT_EQ(Marked(dotted, qRgba(0, 0, 0, 0)), Join({Row(0, 0, 2), Row(0, 6, 8)}));
    bevel.SetColor(clWhite);
    const QImage filled = Render(bevel, false);
    EXPECT_EQ(filled.pixel(5, 2), qRgb(255, 255, 255));
    EXPECT_EQ(filled.pixel(6, 0), qRgb(0, 0, 0));
    bevel.SetEndColor(clBlack);
    // The border has to go: its dot at (0, 0) would cover the gradient pixel read below.
    bevel.SetBorderColor(clNone);
    const QImage gradient = Render(bevel, false);
    // Four rows: bands 31, 95, 159 and 223 of white to black.
    EXPECT_EQ(gradient.pixel(0, 0), qRgb(224, 224, 224));
    // Row 0 takes band 31 because band 32 starts at 32 * 4 / 256 = 0.5, rounded to 1; 255 - 31 =
    // 224. Row 3 takes band 223, as band 224 starts at 3.5, rounded to 4; 255 - 223 = 32.
    EXPECT_EQ(gradient.pixel(0, 3), qRgb(32, 32, 32));
}

// Lowered bevels are shadow at the top left and highlight at the bottom right; raised the other way.
TEST(VelBevelTest, ShapesUseShadowAndHighlightPairs)
{
    // Colours of the test's own keep the result independent of the platform's palette, and their
    // unequal channels would reveal a swap.
    QPalette palette;
    palette.setColor(QPalette::Dark, QColor(10, 20, 30));
    palette.setColor(QPalette::Light, QColor(200, 210, 220));
    const QRgb shadow = qRgb(10, 20, 30), light = qRgb(200, 210, 220);
    // FirstAt lies on the line expected in shadow when lowered and in highlight when raised;
    // SecondAt is the opposite. A box has them on facing edges, the other shapes on two adjoining
    // lines, such as rows 8 and 9 for bsBottomLine.
    struct TCase
    {
        TBevelShape Shape;
        TBevelStyle Style;
        QPoint FirstAt;
        QPoint SecondAt;
        QPoint EmptyAt;
    };
    const TCase cases[] = {
        {TBevelShape::bsBox, TBevelStyle::bsLowered, {0, 5}, {9, 5}, {5, 5}},
        {TBevelShape::bsBox, TBevelStyle::bsRaised, {5, 0}, {5, 9}, {5, 5}},
        {TBevelShape::bsFrame, TBevelStyle::bsLowered, {0, 5}, {1, 5}, {5, 5}},
        {TBevelShape::bsTopLine, TBevelStyle::bsLowered, {5, 0}, {5, 1}, {5, 2}},
        {TBevelShape::bsBottomLine, TBevelStyle::bsLowered, {5, 8}, {5, 9}, {5, 7}},
        {TBevelShape::bsLeftLine, TBevelStyle::bsLowered, {0, 5}, {1, 5}, {2, 5}},
        {TBevelShape::bsRightLine, TBevelStyle::bsRaised, {8, 5}, {9, 5}, {7, 5}},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(int(c.Shape) * 10 + int(c.Style));
        TVelBevel bevel;
        bevel.setPalette(palette);
        bevel.resize(10, 10);
        bevel.SetShape(c.Shape);
        bevel.SetStyle(c.Style);
        const QImage image = Render(bevel, false);
        const bool lowered = c.Style == TBevelStyle::bsLowered;
        EXPECT_EQ(image.pixel(c.FirstAt), lowered ? shadow : light);
        EXPECT_EQ(image.pixel(c.SecondAt), lowered ? light : shadow);
        EXPECT_EQ(qAlpha(image.pixel(c.EmptyAt)), 0);
    }
    TVelBevel spacer;
    spacer.SetShape(TBevelShape::bsSpacer);
    EXPECT_TRUE(Marked(Render(spacer, false), qRgba(0, 0, 0, 0)).empty());
}

TEST(VelBevelTest, Screenshot)
{
    QWidget window;
    window.resize(260, 120);
    struct TBevelShot
    {
        TBevelShape Shape;
        TVelBorders Sides;
        TColor Color;
        TColor End;
    };
    const TBevelShot shots[] = {
        {TBevelShape::bsBox, kAllVelSides, clNone, clNone},
        {TBevelShape::bsFrame, kAllVelSides, clNone, clNone},
        {TBevelShape::bsBorderLines, kAllVelSides | TVelBorder::vbMidHorz | TVelBorder::vbMidVer, 0xF0F0F0,
         clNone},
        {TBevelShape::bsBorderLines, kAllVelSides | TVelBorder::vbDiagTop | TVelBorder::vbDiagBott, 0xFFE0C0,
         0xA06020},
    };
    int x = 10;
    for (const TBevelShot &s : shots) {
        auto *bevel = new TVelBevel(&window);
        bevel->move(x, 35);
        bevel->SetShape(s.Shape);
        bevel->SetBorderSides(s.Sides);
        bevel->SetColor(s.Color);
        bevel->SetEndColor(s.End);
        // Each bevel keeps its default width of 50, so a step of 62 leaves gaps of 12; the fourth
        // starts at 196 and ends inside the window, which is 260 wide.
        x += 62;
    }
    LumTest::SaveScreenshot(&window, u"components_bevel"_s);
}

TEST(VelSkinControllerTest, RefreshSkinColorsKeepsColorsUnderTheNativeLook)
{
    TVelSkinController controller;
    ASSERT_TRUE(controller.LoadSkin(u"Foggy"_s));
    const TVelSkinColors foggy = controller.SkinColors();
    const TVelSkin *skin = FindSkin(u"Foggy"_s);
    ASSERT_NE(skin, nullptr);
    EXPECT_EQ(foggy.ContentColor, QColorToColor(skin->Colors.value(u"ContentColor"_s)));
    EXPECT_EQ(foggy.SelectionTextColor, QColorToColor(skin->Colors.value(u"SelectionTextColor"_s)));
    EXPECT_EQ(foggy.BackstageViewBackgroundColor,
              QColorToColor(skin->Elements.value(u"Ribbon/BackstageViewBackground"_s).Color));
    EXPECT_EQ(foggy.NavBarHeaderTextColor,
              QColorToColor(skin->Elements.value(u"NavBar/GroupHeader"_s).TextColor));
    EXPECT_NE(foggy.ContentTextColor, clNone);

    // From here the colours are frozen at Foggy: neither switching to the native look, nor loading
    // Midnight, nor an explicit refresh may change them.
    controller.SetNativeStyle(true);
    EXPECT_EQ(controller.SkinColors(), foggy);
    ASSERT_TRUE(controller.LoadSkin(u"Midnight"_s));
    controller.RefreshSkinColors();
    EXPECT_EQ(controller.SkinColors(), foggy);

    // Leaving the native look brings in Midnight, the skin loaded meanwhile, with no further call
    // to LoadSkin or RefreshSkinColors.
    controller.SetNativeStyle(false);
    EXPECT_NE(controller.SkinColors(), foggy);
    EXPECT_EQ(controller.SkinColors().ContentColor,
              QColorToColor(FindSkin(u"Midnight"_s)->Colors.value(u"ContentColor"_s)));
    controller.SetNativeStyle(true);
}
