#pragma once

// The hand-painted panel and bevel of the suite's windows: gradients, a positioned background picture,
// ruled lines and a free choice of border lines.

#include "VelSkinController.h"

#include <QFlags>
#include <QImage>
#include <QWidget>

class QPainter;

namespace Lum {

// The raster operation a background picture is drawn with, named after the operation of the
// platform the stored settings come from.
enum class TVelCopyMode
{
    vcmBlackness,
    vcmDstInvert,
    vcmMergeCopy,
    vcmMergePaint,
    vcmNotSrcCopy,
    vcmNotSrcErase,
    vcmPatCopy,
    vcmPatInvert,
    vcmPatPaint,
    vcmSrcAnd,
    vcmSrcCopy,
    vcmSrcErase,
    vcmSrcInvert,
    vcmSrcPaint,
    vcmWhiteness
};

enum class TImagePosition
{
    ipTopLeft,
    ipTopRight,
    ipBottomLeft,
    ipBottomRight,
    ipLeft,
    ipRight,
    ipTop,
    ipBottom,
    ipCenter,
    ipStretched
};

enum class TVelBorder
{
    vbLeft = 0x1,
    vbTop = 0x2,
    vbRight = 0x4,
    vbBottom = 0x8,
    vbMidHorz = 0x10,
    vbMidVer = 0x20,
    vbDiagTop = 0x40,
    vbDiagBott = 0x80
};
using TVelBorders = QFlags<TVelBorder>;
inline constexpr TVelBorders kAllVelSides = TVelBorders(0xF);

enum class TVelGradDirection
{
    gdHorz,
    gdVert
};

enum class TBevelShape
{
    bsBox,
    bsFrame,
    bsTopLine,
    bsBottomLine,
    bsLeftLine,
    bsRightLine,
    bsSpacer,
    bsBorderLines
};

enum class TBevelStyle
{
    bsLowered,
    bsRaised
};

enum class TVelLineStyle
{
    lsSolid,
    lsDot
};

// Composes `source` onto `dest` at `at` by `mode`; `brush` is the pattern the pattern operations use.
// Shared by the panel and its tests.
void DrawWithCopyMode(QImage &dest, const QPoint &at, const QImage &source, TVelCopyMode mode,
                      const QColor &brush);

class TVelDrawPanel : public QWidget
{
    Q_OBJECT

public:
    explicit TVelDrawPanel(QWidget *parent = nullptr);

    // The panel's own colour (the gradient's start).
    TColor Color() const { return m_color; }
    void SetColor(TColor value);
    const QImage &BackgroundImage() const { return m_backgroundImage; }
    void SetBackgroundImage(const QImage &value);
    TVelCopyMode BackgroundImageCopyMode() const { return m_copyMode; }
    void SetBackgroundImageCopyMode(TVelCopyMode value);
    TImagePosition BackgroundImagePosition() const { return m_imagePosition; }
    void SetBackgroundImagePosition(TImagePosition value);
    TColor BorderColor() const { return m_borderColor; }
    void SetBorderColor(TColor value);
    int BorderOffset() const { return m_borderOffset; }
    void SetBorderOffset(int value);
    int BorderPenWidth() const { return m_borderPenWidth; }
    void SetBorderPenWidth(int value);
    TVelBorders BorderSides() const { return m_borderSides; }
    void SetBorderSides(TVelBorders value);
    TColor EndColor() const { return m_endColor; }
    void SetEndColor(TColor value);
    TVelGradDirection GradientDirection() const { return m_gradientDirection; }
    void SetGradientDirection(TVelGradDirection value);
    TColor TiledLinesColor() const { return m_tiledLinesColor; }
    void SetTiledLinesColor(TColor value);
    int TiledLinesValue() const { return m_tiledLinesValue; }
    void SetTiledLinesValue(int value);
    bool Transparent() const { return m_transparent; }
    void SetTransparent(bool value);
    // The frame of the panel's colour around its client area.
    int BorderWidth() const { return m_borderWidth; }
    void SetBorderWidth(int value);

    // The panel as it paints itself, at its logical size (OnPaint included).
    QImage PaintImage();

Q_SIGNALS:
    // Painted last, over everything the panel drew, in client coordinates.
    void OnPaint(QPainter *painter);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void Changed();
    void FillBackground(QImage &image) const;
    QImage PaintClient(const QSize &client);
    QPoint ImagePosition(const QSize &client, const QSize &image) const;

    TColor m_color = clBtnFace;
    QImage m_backgroundImage;
    TVelCopyMode m_copyMode = TVelCopyMode::vcmMergePaint;
    TImagePosition m_imagePosition = TImagePosition::ipTopRight;
    TColor m_borderColor = clGray;
    int m_borderOffset = 0;
    int m_borderPenWidth = 1;
    TVelBorders m_borderSides = kAllVelSides;
    TColor m_endColor = clNone;
    TVelGradDirection m_gradientDirection = TVelGradDirection::gdVert;
    TColor m_tiledLinesColor = clNone;
    int m_tiledLinesValue = 1;
    bool m_transparent = false;
    int m_borderWidth = 1;
};

// A see-through control drawing a bevel shape or a choice of border, middle and diagonal lines over an
// optional (gradient) fill.
class TVelBevel : public QWidget
{
    Q_OBJECT

public:
    explicit TVelBevel(QWidget *parent = nullptr);

    TBevelShape Shape() const { return m_shape; }
    void SetShape(TBevelShape value);
    TBevelStyle Style() const { return m_style; }
    void SetStyle(TBevelStyle value);
    TColor BorderColor() const { return m_borderColor; }
    void SetBorderColor(TColor value);
    TColor Color() const { return m_color; }
    void SetColor(TColor value);
    TColor EndColor() const { return m_endColor; }
    void SetEndColor(TColor value);
    TVelGradDirection GradientDirection() const { return m_gradientDirection; }
    void SetGradientDirection(TVelGradDirection value);
    TVelBorders BorderSides() const { return m_borderSides; }
    void SetBorderSides(TVelBorders value);
    int BorderPenWidth() const { return m_borderPenWidth; }
    void SetBorderPenWidth(int value);
    TVelLineStyle LineStyle() const { return m_lineStyle; }
    void SetLineStyle(TVelLineStyle value);

    // Paints the bevel onto `painter` (the control's own paint; tests paint into images).
    void PaintTo(QPainter &painter) const;
    // How many times the control asked to be repainted (a setter with the stored value asks nothing).
    int RepaintRequests() const { return m_repaintRequests; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void Changed();

    TBevelShape m_shape = TBevelShape::bsBorderLines;
    TBevelStyle m_style = TBevelStyle::bsLowered;
    TColor m_borderColor = clGray;
    TColor m_color = clNone;
    TColor m_endColor = clNone;
    TVelGradDirection m_gradientDirection = TVelGradDirection::gdVert;
    TVelBorders m_borderSides = kAllVelSides;
    int m_borderPenWidth = 1;
    TVelLineStyle m_lineStyle = TVelLineStyle::lsSolid;
    int m_repaintRequests = 0;
};

} // namespace Lum

Q_DECLARE_OPERATORS_FOR_FLAGS(Lum::TVelBorders)
