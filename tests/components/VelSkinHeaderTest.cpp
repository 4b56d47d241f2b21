/*
 * Checks what TVelSkinHeader paints for its header types, with most colours looked up in the skin
 * itself rather than written down here. A test loads a skin through TSkinned, points the header at
 * its controller, sets type, colour or image, and reads pixels from the image Render returns.
 * TSkinned is declared before the headers so that its controller outlives them, and it switches
 * the native look back on at the end. The last test builds captioned headers for
 * LumTest::SaveScreenshot instead of comparing pixels.
 */
#include "VelSkinHeader.h"

#include "LumTestScreens.h"

#include <QPainter>

#include <gtest/gtest.h>

using namespace Lum;
using namespace Qt::StringLiterals;

namespace {

QImage Render(QWidget &widget)
{
    QImage image(widget.size(), QImage::Format_RGB32);
    // Magenta marks pixels the widget left unpainted, which would otherwise hold undefined memory.
    image.fill(Qt::magenta);
    widget.render(&image);
    return image;
}

// A skin loaded for the test; the native look comes back afterwards.
struct TSkinned
{
    TVelSkinController Controller;
    // EXPECT is used because the ASSERT macros return from the function and cannot stand in a
    // constructor.
    explicit TSkinned(const QString &skin = u"Foggy"_s) { EXPECT_TRUE(Controller.LoadSkin(skin)); }
    ~TSkinned() { Controller.SetNativeStyle(true); }
};

} // namespace

TEST(VelSkinHeaderTest, CreationValues)
{
    TVelSkinHeader header;
    EXPECT_EQ(header.HeaderType(), TSkinHeaderType::shtNavBarHeader);
    EXPECT_EQ(header.ImageIndex(), -1);
    // 15790320 is 0xF0F0F0, 240 in each channel, so the byte order does not matter here.
    EXPECT_EQ(header.FontColor(), 15790320);
    EXPECT_EQ(ColorToQColor(header.FontColor()), QColor(240, 240, 240));
    EXPECT_TRUE(header.font().families().contains(u"Tahoma"_s));
}

TEST(VelSkinHeaderTest, PanelColorsAndBlackOutOfRange)
{
    TSkinned skinned;
    const TVelSkin *skin = FindSkin(u"Foggy"_s);
    struct TCase
    {
        int Value;
        QColor Expected;
    };
    const TCase cases[] = {
        {int(TDefaultSkinColor::scContainerBorderColor), skin->Colors.value(u"ContainerBorderColor"_s)},
        {int(TDefaultSkinColor::scHeaderBackgroundColor), skin->Colors.value(u"HeaderBackgroundColor"_s)},
        {int(TDefaultSkinColor::scSelectionTextColor), skin->Colors.value(u"SelectionTextColor"_s)},
        {int(TDefaultSkinColor::scSelectionColor), skin->Colors.value(u"SelectionColor"_s)},
        {10, Qt::black},
        {-1, Qt::black},
        {255, Qt::black},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Value);
        TVelSkinHeader header;
        header.resize(60, 20);
        header.SetSkinController(&skinned.Controller);
        header.SetHeaderType(TSkinHeaderType::shtPanel);
        // The cast lets the test pass numbers that name no colour; those must paint black.
        header.SetPanelColor(static_cast<TDefaultSkinColor>(c.Value));
        const QImage image = Render(header);
        EXPECT_EQ(image.pixelColor(30, 10), c.Expected);
        // The corner is read as well as the centre to show that the fill reaches the edge.
        EXPECT_EQ(image.pixelColor(0, 0), c.Expected);
    }
    // Without a skin an out-of-range value is still black.
    TVelSkinHeader plain;
    plain.resize(40, 20);
    plain.SetHeaderType(TSkinHeaderType::shtPanel);
    plain.SetPanelColor(static_cast<TDefaultSkinColor>(99));
    EXPECT_EQ(Render(plain).pixelColor(20, 10), QColor(Qt::black));
}

// The three element types paint their element, an element without colour the content colour.
TEST(VelSkinHeaderTest, ElementTypesAndImagePlacement)
{
    TSkinned skinned(u"Midnight"_s);
    const TVelSkin *skin = FindSkin(u"Midnight"_s);
    struct TCase
    {
        TSkinHeaderType Type;
        QColor Fill;
    };
    const TCase cases[] = {
        {TSkinHeaderType::shtNavBarHeader, skin->Elements.value(u"NavPane/Caption"_s).Color},
        {TSkinHeaderType::shtGroupHeader, skin->Elements.value(u"NavBar/GroupHeader"_s).Color},
        {TSkinHeaderType::shtGroupPanel, skin->Colors.value(u"ContentColor"_s)},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(int(c.Type));
        TVelSkinHeader header;
        header.resize(80, 24);
        header.SetSkinController(&skinned.Controller);
        header.SetHeaderType(c.Type);
        // A Format_RGB32 image reads back with full alpha, and QColor::rgb() gives full alpha too,
        // so whole values can be compared.
        EXPECT_EQ(Render(header).pixel(40, 10), c.Fill.rgb());
    }
    QPixmap red(16, 16);
    red.fill(Qt::red);
    // The header gets the address of this list, so it stands outside the loop and outlives each
    // header.
    const QList<QPixmap> images{red};
    // The 16-pixel image starts at x = 5 and, in a header 24 high, at y = 4, so it covers (5, 4)
    // to (20, 19); the first two NotRedAt points lie just beside it. A negative RedAt means that
    // no red is expected.
    struct TImageCase
    {
        int Height;
        int Index;
        QPoint RedAt;
        QPoint NotRedAt;
    };
    const TImageCase imageCases[] = {
        {24, 0, {5, 4}, {4, 4}}, // centred: (24 - 16) / 2
        {24, 0, {20, 19}, {21, 4}},
        {10, 0, {5, 0}, {5, 9 + 1}}, // too high: at the top
        {24, 1, {-1, -1}, {5, 4}}, // no such image
    };
    for (const TImageCase &c : imageCases) {
        SCOPED_TRACE(c.Height * 10 + c.Index);
        TVelSkinHeader header;
        header.resize(80, c.Height);
        header.SetSkinController(&skinned.Controller);
        header.SetImages(&images);
        header.SetImageIndex(c.Index);
        const QImage image = Render(header);
        if (c.RedAt.x() >= 0) {
            EXPECT_EQ(image.pixelColor(c.RedAt), QColor(Qt::red));
        }
        // (5, 10) lies below a header 10 high, so that case skips this check.
        if (image.rect().contains(c.NotRedAt)) {
            EXPECT_NE(image.pixelColor(c.NotRedAt), QColor(Qt::red));
        }
    }
    TVelSkinHeader header;
    header.SetSkinController(&skinned.Controller);
    header.update();
    Render(header);
    EXPECT_EQ(header.Colors().ContentColor, QColorToColor(skin->Colors.value(u"ContentColor"_s)));
}

TEST(VelSkinHeaderTest, Screenshots)
{
    TSkinned skinned(u"Foggy"_s);
    QPixmap icon(16, 16);
    // A new pixmap is uninitialised, and the transparent ground lets the header show around the
    // icon.
    icon.fill(Qt::transparent);
    QPainter p(&icon);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(60, 110, 170));
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(1, 3, 14, 10, 2, 2);
    p.end();
    const QList<QPixmap> images{icon};
    struct TShot
    {
        TSkinHeaderType Type;
        const char16_t *Name;
        const char16_t *Caption;
    };
    const TShot shots[] = {
        {TSkinHeaderType::shtNavBarHeader, u"components_skin_header_navbar", u"Related Mail"},
        {TSkinHeaderType::shtGroupHeader, u"components_skin_header_group",
         u"Messages of the same conversation"},
        {TSkinHeaderType::shtGroupPanel, u"components_skin_header_group_panel", u"Address"},
        {TSkinHeaderType::shtPanel, u"components_skin_header_panel",
         u"A caption far too long for its header is cut with an ellipsis at the end"},
    };
    for (const TShot &s : shots) {
        TVelSkinHeader header;
        header.resize(260, 26);
        header.SetSkinController(&skinned.Controller);
        header.SetHeaderType(s.Type);
        header.SetPanelColor(TDefaultSkinColor::scSelectionColor);
        header.SetImages(&images);
        header.SetImageIndex(0);
        // fromUtf16 without a length reads up to the terminating zero, which the literals have.
        header.SetCaption(QString::fromUtf16(s.Caption));
        LumTest::SaveScreenshot(&header, QString::fromUtf16(s.Name));
    }
}
