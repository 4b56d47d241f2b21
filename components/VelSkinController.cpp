/*
 * Turns a small table of seed colours into complete skins, converts between stored BGR integers
 * and QColor, paints banded gradients, and switches the look of the whole application. The skin
 * table is built on first use and not changed afterwards, so the controller can keep a plain
 * pointer into it. Loading a skin or toggling the native look first updates the controller's
 * state, then the application's style and palette, then the cached named colours, and last emits
 * the signal. Lookups by name go through the active skin, so they give invalid colours while the
 * native look is on.
 */
#include "VelSkinController.h"

#include <QApplication>
#include <QPainter>
#include <QStyle>
#include <QStyleFactory>

#include <cmath>
#include <vector>

using namespace Qt::StringLiterals;

namespace Lum {

namespace {

// Not owned. The first controller constructed registers itself here, and its destructor clears the
// pointer.
TVelSkinController *g_instance = nullptr;

// The few numbers a skin is made from; everything else is derived.
struct TSkinSeed
{
    const char16_t *Name;
    QRgb Window; // frames, ribbon, panels
    QRgb Content; // lists and editors
    QRgb ContentOdd; // every other row
    QRgb Text;
    QRgb Border;
    QRgb Accent; // selection and highlights
    QRgb AccentText;
    QRgb Header; // pane captions
    QRgb HeaderText;
    QRgb Backstage;
};

// Values are 0xRRGGBB, the reverse byte order of TColor, and go through QColor before they are
// stored as TColor. The order of the rows is the order SkinNames returns.
const TSkinSeed kSeeds[] = {
    {u"Foggy", 0xE9EDF1, 0xFFFFFF, 0xF3F6F9, 0x1E2A36, 0xA9B6C4, 0x7FA7CF, 0xFFFFFF, 0xD5DEE8, 0x22364A,
     0x3E5C7A},
    {u"Daylight", 0xF4F4F4, 0xFFFFFF, 0xF7F7F7, 0x202020, 0xBDBDBD, 0x2B79D8, 0xFFFFFF, 0xE6E6E6, 0x303030,
     0x2B579A},
    {u"Meadow", 0xEEF3EA, 0xFFFFFF, 0xF4F8F1, 0x1F2D1A, 0xA7BC9B, 0x5E9A4C, 0xFFFFFF, 0xD9E6D1, 0x2A4220,
     0x3F6B33},
    {u"Slate", 0xDADDE1, 0xF5F6F7, 0xEBEDEF, 0x17191C, 0x8E959D, 0x4F6D8C, 0xFFFFFF, 0xB9C0C8, 0x101418,
     0x35475A},
    {u"Midnight", 0x2D3035, 0x1F2226, 0x272A2F, 0xE4E6E9, 0x4A4F57, 0x3D7FC1, 0xFFFFFF, 0x383C42, 0xE9ECEF,
     0x17191C},
};

// Linear blend per channel: t = 0 gives a, t = 1 gives b. Red 0xE9 (233) mixed with 0xFF (255) at
// 0.5 gives 244. QColor's QRgb constructor ignores alpha, so seeds without an alpha byte still
// come out opaque.
QColor Mix(QRgb a, QRgb b, double t)
{
    const QColor x(a), y(b);
    return QColor::fromRgbF(float(x.redF() + (y.redF() - x.redF()) * t),
                            float(x.greenF() + (y.greenF() - x.greenF()) * t),
                            float(x.blueF() + (y.blueF() - x.blueF()) * t));
}

TVelSkin MakeSkin(const TSkinSeed &seed)
{
    TVelSkin skin;
    skin.Name = QString::fromUtf16(seed.Name);
    const QColor window(seed.Window), content(seed.Content), text(seed.Text), accent(seed.Accent);
    const QColor accentText(seed.AccentText), border(seed.Border);
    QPalette &p = skin.Palette;
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, content);
    p.setColor(QPalette::AlternateBase, QColor(seed.ContentOdd));
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, Mix(seed.Window, seed.Content, 0.5));
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::Highlight, accent);
    p.setColor(QPalette::HighlightedText, accentText);
    p.setColor(QPalette::ToolTipBase, content);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, Mix(seed.Text, seed.Content, 0.5));
    p.setColor(QPalette::Link, accent.darker(115));
    p.setColor(QPalette::Light, Mix(seed.Window, 0xFFFFFF, 0.6));
    p.setColor(QPalette::Midlight, Mix(seed.Window, 0xFFFFFF, 0.3));
    p.setColor(QPalette::Mid, border);
    p.setColor(QPalette::Dark, Mix(seed.Border, seed.Text, 0.35));
    p.setColor(QPalette::Shadow, Mix(seed.Border, seed.Text, 0.7));
    // The two-argument setColor calls above write every colour group, so this override for the
    // disabled group has to come after them.
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, Mix(seed.Text, seed.Window, 0.55));

    // The keys must match the strings RefreshSkinColors and the painted controls ask for; a
    // misspelt key is not reported, it just reads back as an invalid colour.
    auto &c = skin.Colors;
    c.insert(u"ContainerBorderColor"_s, border);
    c.insert(u"ContainerHighlightBorderColor"_s, accent);
    c.insert(u"ContentColor"_s, content);
    c.insert(u"ContentEvenColor"_s, content);
    c.insert(u"ContentOddColor"_s, QColor(seed.ContentOdd));
    c.insert(u"ContentTextColor"_s, text);
    c.insert(u"HeaderBackgroundColor"_s, QColor(seed.Header));
    c.insert(u"HeaderBackgroundTextColor"_s, QColor(seed.HeaderText));
    c.insert(u"LayoutControlColor"_s, window);
    c.insert(u"SelectionColor"_s, accent);
    c.insert(u"SelectionTextColor"_s, accentText);

    // Keys have the form SkinElement builds, group, slash, element. The values are fill, text and
    // border, in that order.
    auto &e = skin.Elements;
    e.insert(u"Ribbon/BackstageViewBackground"_s,
             {QColor(seed.Backstage), QColor(Qt::white), QColor(seed.Backstage)});
    e.insert(u"NavBar/GroupHeader"_s, {QColor(seed.Header), QColor(seed.HeaderText), border});
    e.insert(u"NavPane/Caption"_s, {Mix(seed.Header, seed.Border, 0.35), QColor(seed.HeaderText), border});
    // The fill is deliberately invalid, meaning the element has no colour of its own;
    // TVelSkinHeader then falls back to ContentColor.
    e.insert(u"Common/GroupPanel"_s, {QColor(), text, border});
    return skin;
}

// Built once, on the first call. The vector is not touched again, so the addresses FindSkin hands
// out stay valid while the program runs; adding skins later could reallocate it and leave m_skin
// dangling.
const std::vector<TVelSkin> &Skins()
{
    static const std::vector<TVelSkin> skins = [] {
        std::vector<TVelSkin> list;
        for (const TSkinSeed &seed : kSeeds)
            list.push_back(MakeSkin(seed));
        return list;
    }();
    return skins;
}

TColor FromQColor(const QColor &color)
{
    return color.isValid() ? QColorToColor(color) : clNone;
}

} // namespace

QColor ColorToQColor(TColor color, const QPalette *palette)
{
    // Must come before the system colour test: both values have a non-zero top byte and would
    // otherwise be looked up as system colours and end in the default case.
    if (color == clNone || color == clDefault)
        return QColor();
    // Any non-zero top byte marks a system colour, whose index is the low byte: clBtnFace,
    // 0xFF00000F, has index 0x0F and gives the palette's Button colour. Indexes without a case
    // give Window.
    if (quint32(color) & 0xFF000000u) {
        const QPalette pal = palette ? *palette : QApplication::palette();
        switch (quint32(color) & 0xFFu) {
        case 0x05:
            return pal.color(QPalette::Base);
        case 0x08:
            return pal.color(QPalette::Text);
        case 0x0D:
            return pal.color(QPalette::Highlight);
        case 0x0E:
            return pal.color(QPalette::HighlightedText);
        case 0x0F:
            return pal.color(QPalette::Button);
        case 0x10:
            return pal.color(QPalette::Dark);
        case 0x11:
            return pal.color(QPalette::Disabled, QPalette::Text);
        case 0x14:
            return pal.color(QPalette::Light);
        default:
            return pal.color(QPalette::Window);
        }
    }
    // Red sits in the low byte, so clNavy, 0x800000, becomes red 0, green 0, blue 128.
    return QColor(color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF);
}

// Alpha is dropped, so a translucent colour does not survive a round trip. Pure red becomes
// 0x0000FF, which is clRed.
TColor QColorToColor(const QColor &color)
{
    if (!color.isValid())
        return clNone;
    return TColor(color.red() | (color.green() << 8) | (color.blue() << 16));
}

// Works on magnitudes and puts the sign back at the end, because integer division truncates
// towards zero. Adding half the divisor first rounds halves away from zero: MulDiv(-3, 1, 2)
// computes (3 + 1) / 2 = 2 and returns -2.
int MulDiv(int a, int b, int c)
{
    if (c == 0)
        return -1;
    const qint64 product = qint64(a) * qint64(b);
    const bool negative = (product < 0) != (c < 0);
    const qint64 n = product < 0 ? -product : product;
    const qint64 d = c < 0 ? -qint64(c) : qint64(c);
    const qint64 q = (n + d / 2) / d;
    return int(negative ? -q : q);
}

// Dividing by 255 makes band 0 exactly the start colour and band 255 exactly the end colour. A
// channel going from 100 to 200 is 120 at band 51, since 51 * 100 / 255 = 20; falling channels
// work the same way with a negative difference.
QColor GradientBandColor(const QColor &start, const QColor &end, int band)
{
    return QColor(start.red() + MulDiv(band, end.red() - start.red(), 255),
                  start.green() + MulDiv(band, end.green() - start.green(), 255),
                  start.blue() + MulDiv(band, end.blue() - start.blue(), 255));
}

void DrawGradient(QPainter &painter, const QRect &rect, TColor startColor, bool vertical, TColor endColor,
                  const QPalette *palette)
{
    const QColor start = ColorToQColor(startColor, palette);
    const QColor end = ColorToQColor(endColor, palette);
    if (!start.isValid() || !end.isValid() || rect.isEmpty())
        return;
    const int size = vertical ? rect.height() : rect.width();
    for (int i = 0; i < 256; ++i) {
        // Each band ends where the next one begins, so the bands tile the rectangle without gaps
        // or overlap. Below 256 pixels some bands are empty and skipped: at size 100, band 0 spans
        // 0 to 0 and band 1 spans 0 to 1, so the first pixel gets the colour of band 1.
        const int from = MulDiv(i, size, 256);
        const int to = MulDiv(i + 1, size, 256);
        if (to <= from)
            continue;
        const QRect band = vertical ? QRect(rect.left(), rect.top() + from, rect.width(), to - from)
                                    : QRect(rect.left() + from, rect.top(), to - from, rect.height());
        painter.fillRect(band, GradientBandColor(start, end, i));
    }
}

QStringList SkinNames()
{
    QStringList names;
    for (const TVelSkin &skin : Skins())
        names.append(skin.Name);
    return names;
}

const TVelSkin *FindSkin(const QString &name)
{
    for (const TVelSkin &skin : Skins()) {
        if (skin.Name.compare(name, Qt::CaseInsensitive) == 0)
            return &skin;
    }
    return nullptr;
}

// A controller made while another is registered works normally but is not returned by Instance.
TVelSkinController::TVelSkinController(QObject *parent)
    : QObject(parent)
{
    if (!g_instance)
        g_instance = this;
}

// Only the registered controller clears the pointer. Another one still alive does not take its
// place, so Instance returns nullptr until a new controller is constructed.
TVelSkinController::~TVelSkinController()
{
    if (g_instance == this)
        g_instance = nullptr;
}

TVelSkinController *TVelSkinController::Instance()
{
    return g_instance;
}

// The stored name takes the table's spelling, so loading "foggy" sets "Foggy". With the native
// look on, the skin is remembered and SkinChanged is still emitted, but the skin's palette waits
// until the native look is turned off.
bool TVelSkinController::LoadSkin(const QString &name)
{
    const TVelSkin *skin = FindSkin(name);
    if (!skin)
        return false;
    m_skin = skin;
    m_skinName = skin->Name;
    // The palette is applied before the signal goes out, so handlers of SkinChanged already see
    // the new one.
    Apply();
    Changed();
    return true;
}

void TVelSkinController::SetNativeStyle(bool value)
{
    if (m_nativeStyle == value)
        return;
    m_nativeStyle = value;
    Apply();
    Changed();
}

bool TVelSkinController::HasActiveSkin() const
{
    return m_skin && !m_nativeStyle;
}

const TVelSkin *TVelSkinController::ActiveSkin() const
{
    return HasActiveSkin() ? m_skin : nullptr;
}

QColor TVelSkinController::SkinColor(const QString &name) const
{
    const TVelSkin *skin = ActiveSkin();
    return skin ? skin->Colors.value(name) : QColor();
}

TVelSkinElement TVelSkinController::SkinElement(const QString &group, const QString &element) const
{
    const TVelSkin *skin = ActiveSkin();
    return skin ? skin->Elements.value(group + u'/' + element) : TVelSkinElement();
}

// Fills a local copy and assigns it whole. After a switch to the native look the early return
// leaves the last skin's colours in place, so callers should check HasActiveSkin before relying on
// them. Byte order flips on the way: Foggy's backstage 0x3E5C7A is stored as 0x7A5C3E.
void TVelSkinController::RefreshSkinColors()
{
    if (!HasActiveSkin())
        return;
    TVelSkinColors c;
    c.ContainerBorderColor = FromQColor(SkinColor(u"ContainerBorderColor"_s));
    c.ContainerHighlightBorderColor = FromQColor(SkinColor(u"ContainerHighlightBorderColor"_s));
    c.ContentColor = FromQColor(SkinColor(u"ContentColor"_s));
    c.ContentEvenColor = FromQColor(SkinColor(u"ContentEvenColor"_s));
    c.ContentOddColor = FromQColor(SkinColor(u"ContentOddColor"_s));
    c.ContentTextColor = FromQColor(SkinColor(u"ContentTextColor"_s));
    c.HeaderBackgroundColor = FromQColor(SkinColor(u"HeaderBackgroundColor"_s));
    c.HeaderBackgroundTextColor = FromQColor(SkinColor(u"HeaderBackgroundTextColor"_s));
    c.LayoutControlColor = FromQColor(SkinColor(u"LayoutControlColor"_s));
    c.SelectionColor = FromQColor(SkinColor(u"SelectionColor"_s));
    c.SelectionTextColor = FromQColor(SkinColor(u"SelectionTextColor"_s));
    c.BackstageViewBackgroundColor = FromQColor(SkinElement(u"Ribbon"_s, u"BackstageViewBackground"_s).Color);
    c.NavBarHeaderTextColor = FromQColor(SkinElement(u"NavBar"_s, u"GroupHeader"_s).TextColor);
    m_colors = c;
}

// The cache is refreshed before the signal, otherwise handlers reading SkinColors would get the
// previous skin's values.
void TVelSkinController::Changed()
{
    RefreshSkinColors();
    Q_EMIT SkinChanged();
}

void TVelSkinController::Apply()
{
    // Style and palette need a QApplication. Under a plain QCoreApplication, or with none, only
    // this step is skipped; the skin is still selected and its colours still refreshed.
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
        return;
    if (HasActiveSkin()) {
        // create returns nullptr when the style is unavailable, and the current style then stays.
        // QApplication takes ownership of the style passed to it.
        if (QStyle *fusion = QStyleFactory::create(u"Fusion"_s))
            QApplication::setStyle(fusion);
        QApplication::setPalette(m_skin->Palette);
    } else {
        QApplication::setPalette(QApplication::style()->standardPalette());
    }
}

} // namespace Lum
