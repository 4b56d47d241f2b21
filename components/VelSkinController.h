#pragma once

// The suite's look: named skins (a Qt palette plus the named colours and element colours that
// hand-painted parts use), the skin controller that switches them for the whole program, and the
// colour values the suite stores (BGR integers, with "none" and system colours).

#include <QColor>
#include <QHash>
#include <QObject>
#include <QPalette>
#include <QString>
#include <QStringList>

class QPainter;
class QRect;

namespace Lum {

// A stored colour: 0x00BBGGRR, or clNone, or a system colour (0xFF0000nn, nn the system index).
using TColor = qint32;
inline constexpr TColor clNone = 0x1FFFFFFF;
inline constexpr TColor clDefault = 0x20000000;
inline constexpr TColor clBlack = 0x000000;
inline constexpr TColor clWhite = 0xFFFFFF;
inline constexpr TColor clGray = 0x808080;
inline constexpr TColor clRed = 0x0000FF;
inline constexpr TColor clBlue = 0xFF0000;
inline constexpr TColor clNavy = 0x800000;
inline constexpr TColor clPurple = 0x800080;
inline constexpr TColor clWindow = TColor(0xFF000005);
inline constexpr TColor clWindowText = TColor(0xFF000008);
inline constexpr TColor clHighlight = TColor(0xFF00000D);
inline constexpr TColor clHighlightText = TColor(0xFF00000E);
inline constexpr TColor clBtnFace = TColor(0xFF00000F);
inline constexpr TColor clBtnShadow = TColor(0xFF000010);
inline constexpr TColor clGrayText = TColor(0xFF000011);
inline constexpr TColor clBtnHighlight = TColor(0xFF000014);

// The RGB colour of a stored colour; system colours come from `palette` (the application's when
// none is given). clNone gives an invalid QColor.
QColor ColorToQColor(TColor color, const QPalette *palette = nullptr);
TColor QColorToColor(const QColor &color);
// Windows' MulDiv: a * b / c rounded half away from zero in 64 bits; -1 when c is 0.
int MulDiv(int a, int b, int c);

// The thirteen named colours of the active skin, as stored colours.
struct TVelSkinColors
{
    TColor BackstageViewBackgroundColor = clNone;
    TColor ContainerBorderColor = clNone;
    TColor ContainerHighlightBorderColor = clNone;
    TColor ContentColor = clNone;
    TColor ContentEvenColor = clNone;
    TColor ContentOddColor = clNone;
    TColor ContentTextColor = clNone;
    TColor HeaderBackgroundColor = clNone;
    TColor HeaderBackgroundTextColor = clNone;
    TColor LayoutControlColor = clNone;
    TColor NavBarHeaderTextColor = clNone;
    TColor SelectionColor = clNone;
    TColor SelectionTextColor = clNone;

    bool operator==(const TVelSkinColors &) const = default;
};

// One painted element of a skin ("NavPane"/"Caption", "NavBar"/"GroupHeader", ...).
struct TVelSkinElement
{
    QColor Color;     // invalid: the element has no colour of its own
    QColor TextColor;
    QColor BorderColor;
};

struct TVelSkin
{
    QString Name;
    QPalette Palette;
    // "ContentColor", "SelectionColor", ... (the names RefreshSkinColors reads).
    QHash<QString, QColor> Colors;
    // Keyed "Group/Element".
    QHash<QString, TVelSkinElement> Elements;
};

// The skins the program offers, in the order the theme lists show them; "Foggy" is the default.
QStringList SkinNames();
// The skin of that name (compared without regard to case), or nullptr.
const TVelSkin *FindSkin(const QString &name);

// The gradient of the painted panels: `rect` is cut into 256 bands across its width (its height when
// `vertical`); band i spans MulDiv(i, size, 256) to MulDiv(i + 1, size, 256) and each channel is
// start + MulDiv(i, end - start, 255). System colours come from `palette`; nothing is drawn when either
// colour is clNone.
void DrawGradient(QPainter &painter, const QRect &rect, TColor startColor, bool vertical, TColor endColor,
                  const QPalette *palette = nullptr);
// The colour of band `band` (0..255) of that gradient.
QColor GradientBandColor(const QColor &start, const QColor &end, int band);

class TVelSkinController : public QObject
{
    Q_OBJECT

public:
    explicit TVelSkinController(QObject *parent = nullptr);
    ~TVelSkinController() override;

    // The controller of the program's data module; nullptr before it is made.
    static TVelSkinController *Instance();

    // The name of the loaded user skin ("UserSkin" until one is loaded).
    QString SkinName() const { return m_skinName; }
    // Loads a registered skin as the user skin and, unless the native look is on, applies it to
    // the whole program. False (and nothing changes) for an unknown name.
    bool LoadSkin(const QString &name);

    bool NativeStyle() const { return m_nativeStyle; }
    void SetNativeStyle(bool value);
    // A skin is loaded and the native look is off.
    bool HasActiveSkin() const;
    const TVelSkin *ActiveSkin() const;

    // A named colour of the active skin; invalid without one or when the skin lacks it.
    QColor SkinColor(const QString &name) const;
    // An element of the active skin; all colours invalid without one.
    TVelSkinElement SkinElement(const QString &group, const QString &element) const;

    const TVelSkinColors &SkinColors() const { return m_colors; }
    // Reads the named colours of the active skin into SkinColors; without an active skin nothing
    // changes.
    void RefreshSkinColors();
    // Tells the controller its look changed: refreshes the colours and signals SkinChanged.
    void Changed();

Q_SIGNALS:
    void SkinChanged();

private:
    void Apply();

    QString m_skinName = QStringLiteral("UserSkin");
    const TVelSkin *m_skin = nullptr;
    bool m_nativeStyle = false;
    TVelSkinColors m_colors;
};

} // namespace Lum
