/*
 * Paints two decorative controls: a panel that layers background, gradient, image, lines and
 * border, and a bevel that draws edges or border lines over an optional fill. The panel is
 * composed in a QImage, because DrawWithCopyMode combines source, brush and destination pixels bit
 * by bit, and paintEvent copies the finished image to the widget. The bevel draws straight to the
 * painter it is given. Both draw their border sides through DrawSides and DrawLineTo, so the same
 * pixel rules hold for them. The setters store a value and request a repaint through Changed.
 */
#include "VelControls.h"

#include <QPaintEvent>
#include <QPainter>

#include <cstdlib>

namespace Lum {

namespace {

// A line as the stored looks were drawn: from `from` up to, but not including, `to`. Straight lines are
// set pixel by pixel so that their ends and dots fall where they always did (three on, three off);
// wider dotted lines are drawn solid, as the platform did.
void DrawLineTo(QPainter &painter, QPoint from, QPoint to, const QColor &color, int width, bool dotted)
{
    // An invalid colour means that no line is wanted; callers can pass one on unchecked.
    if (from == to || !color.isValid())
        return;
    // A width of zero or less is drawn as one pixel.
    width = qMax(1, width);
    dotted = dotted && width == 1;
    const int dx = to.x() - from.x();
    const int dy = to.y() - from.y();
    if (dx == 0 || dy == 0) {
        const int sx = dx > 0 ? 1 : dx < 0 ? -1 : 0;
        const int sy = dy > 0 ? 1 : dy < 0 ? -1 : 0;
        const int length = qMax(std::abs(dx), std::abs(dy));
        // The width is spread around the line: 3 puts one pixel before it and one after, 4 puts
        // two before and one after.
        const int before = width / 2;
        if (!dotted) {
            // The end point is left out: from (0, 0) to (10, 0) the last pixel is (9, 0), ten in
            // all.
            const QPoint last = to - QPoint(sx, sy);
            QRect r = QRect(from, last).normalized();
            if (dy == 0)
                r.adjust(0, -before, 0, width - 1 - before);
            else
                r.adjust(-before, 0, width - 1 - before, 0);
            painter.fillRect(r, color);
            return;
        }
        // Pixels 0 to 2 are set, 3 to 5 skipped, 6 to 8 set again; a length of 8 sets 0, 1, 2, 6
        // and 7.
        for (int i = 0; i < length; ++i) {
            if ((i / 3) % 2 == 0)
                painter.fillRect(QRect(from.x() + i * sx, from.y() + i * sy, 1, 1), color);
        }
        return;
    }
    // A thin line with flat caps leaves out its last pixel, as the platform's did.
    QPen pen(color, width == 1 ? 0 : width);
    // Reached only by slanted lines one pixel wide, since straight dotted ones have returned
    // above.
    if (dotted)
        pen.setDashPattern({3, 3});
    pen.setCapStyle(Qt::FlatCap);
    // Pen and render hint are put back afterwards, so the caller's later drawing is not affected.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(pen);
    painter.drawLine(from, to);
    painter.restore();
}

// The border sides both controls share: right and bottom fall on the last column and row of `r`.
void DrawSides(QPainter &painter, const QRect &r, TVelBorders sides, const QColor &color, int width,
               bool dotted)
{
    const int left = r.left();
    const int top = r.top();
    // One past the last column, unlike QRect::right(), because DrawLineTo leaves out its end
    // point. For a rectangle 10 wide at 0, the top side runs from 0 to 9 and the right side stands
    // at x = 9.
    const int right = r.left() + r.width();
    const int bottom = r.top() + r.height();
    if (sides & TVelBorder::vbLeft)
        DrawLineTo(painter, {left, top}, {left, bottom}, color, width, dotted);
    if (sides & TVelBorder::vbTop)
        DrawLineTo(painter, {left, top}, {right, top}, color, width, dotted);
    if (sides & TVelBorder::vbRight)
        DrawLineTo(painter, {right - 1, top}, {right - 1, bottom}, color, width, dotted);
    if (sides & TVelBorder::vbBottom)
        DrawLineTo(painter, {left, bottom - 1}, {right, bottom - 1}, color, width, dotted);
}

// The operations with a mode of their own in the raster engine; the pattern operations (which combine
// the brush) have none and are composed by hand in DrawWithCopyMode.
bool PainterMode(TVelCopyMode mode, QPainter::CompositionMode &out)
{
    switch (mode) {
    case TVelCopyMode::vcmBlackness:
        out = QPainter::RasterOp_ClearDestination;
        return true;
    case TVelCopyMode::vcmDstInvert:
        out = QPainter::RasterOp_NotDestination;
        return true;
    case TVelCopyMode::vcmMergePaint:
        out = QPainter::RasterOp_NotSourceOrDestination;
        return true;
    case TVelCopyMode::vcmNotSrcCopy:
        out = QPainter::RasterOp_NotSource;
        return true;
    case TVelCopyMode::vcmNotSrcErase:
        out = QPainter::RasterOp_NotSourceAndNotDestination;
        return true;
    case TVelCopyMode::vcmSrcAnd:
        out = QPainter::RasterOp_SourceAndDestination;
        return true;
    case TVelCopyMode::vcmSrcCopy:
        out = QPainter::CompositionMode_Source;
        return true;
    case TVelCopyMode::vcmSrcErase:
        out = QPainter::RasterOp_SourceAndNotDestination;
        return true;
    case TVelCopyMode::vcmSrcInvert:
        out = QPainter::RasterOp_SourceXorDestination;
        return true;
    case TVelCopyMode::vcmSrcPaint:
        out = QPainter::RasterOp_SourceOrDestination;
        return true;
    case TVelCopyMode::vcmWhiteness:
        out = QPainter::RasterOp_SetDestination;
        return true;
    case TVelCopyMode::vcmMergeCopy:
    case TVelCopyMode::vcmPatCopy:
    case TVelCopyMode::vcmPatInvert:
    case TVelCopyMode::vcmPatPaint:
        break;
    }
    // `out` has not been set here; the caller must not use it after false.
    return false;
}

} // namespace

void DrawWithCopyMode(QImage &dest, const QPoint &at, const QImage &source, TVelCopyMode mode,
                      const QColor &brush)
{
    if (source.isNull() || dest.isNull())
        return;
    // The source becomes opaque 32-bit pixels: its alpha plays no part in the operations, and the
    // loop below can read it as quint32.
    const QImage src = source.convertToFormat(QImage::Format_RGB32);
    QPainter::CompositionMode painterMode;
    if (PainterMode(mode, painterMode)) {
        QPainter painter(&dest);
        painter.setCompositionMode(painterMode);
        painter.drawImage(at, src);
        return;
    }
    // Limits the loop to pixels that lie in both images. With `at` at x = -5, the target starts at
    // 0 and reading starts at source column 5.
    const QRect target = QRect(at, src.size()).intersected(dest.rect());
    if (target.isEmpty())
        return;
    // The loop needs four bytes per pixel. Other formats are converted in place, so the caller's
    // image may have a new format afterwards.
    if (dest.format() != QImage::Format_RGB32 && dest.format() != QImage::Format_ARGB32_Premultiplied)
        dest.convertTo(QImage::Format_RGB32);
    // Without a valid brush, opaque black is used: vcmMergeCopy then gives black and vcmPatInvert
    // leaves the destination's colours as they were.
    const quint32 p = brush.isValid() ? brush.rgb() : 0xFF000000u;
    for (int y = target.top(); y <= target.bottom(); ++y) {
        auto *d = reinterpret_cast<quint32 *>(dest.scanLine(y));
        const auto *s = reinterpret_cast<const quint32 *>(src.constScanLine(y - at.y()));
        for (int x = target.left(); x <= target.right(); ++x) {
            const quint32 sv = s[x - at.x()];
            quint32 v = d[x];
            switch (mode) {
            case TVelCopyMode::vcmMergeCopy:
                v = sv & p;
                break;
            case TVelCopyMode::vcmPatCopy:
                v = p;
                break;
            case TVelCopyMode::vcmPatInvert:
                v = p ^ v;
                break;
            case TVelCopyMode::vcmPatPaint:
                // Where the source is white, ~sv adds nothing and brush and destination are
                // combined; where it is black, the result is white.
                v = p | ~sv | v;
                break;
            default:
                break;
            }
            // The operations run over the alpha byte too: vcmPatInvert turns FF ^ FF into 00.
            // Setting it back keeps the pixel opaque.
            d[x] = v | 0xFF000000u;
        }
    }
}

TVelDrawPanel::TVelDrawPanel(QWidget *parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void TVelDrawPanel::Changed()
{
    // The opaque attribute tells Qt that the panel covers all its pixels and needs no background
    // painted first. A transparent panel does need it, or old pixels would show through, so the
    // attribute follows the flag.
    setAttribute(Qt::WA_OpaquePaintEvent, !m_transparent);
    update();
}

void TVelDrawPanel::SetColor(TColor value)
{
    m_color = value;
    Changed();
}

void TVelDrawPanel::SetBackgroundImage(const QImage &value)
{
    // A deep copy, so that later changes to the caller's pixels do not reach the panel.
    m_backgroundImage = value.copy();
    Changed();
}

void TVelDrawPanel::SetBackgroundImageCopyMode(TVelCopyMode value)
{
    m_copyMode = value;
    Changed();
}

void TVelDrawPanel::SetBackgroundImagePosition(TImagePosition value)
{
    m_imagePosition = value;
    Changed();
}

void TVelDrawPanel::SetBorderColor(TColor value)
{
    m_borderColor = value;
    Changed();
}

void TVelDrawPanel::SetBorderOffset(int value)
{
    m_borderOffset = value;
    Changed();
}

void TVelDrawPanel::SetBorderPenWidth(int value)
{
    m_borderPenWidth = value;
    Changed();
}

void TVelDrawPanel::SetBorderSides(TVelBorders value)
{
    m_borderSides = value;
    Changed();
}

void TVelDrawPanel::SetEndColor(TColor value)
{
    m_endColor = value;
    Changed();
}

void TVelDrawPanel::SetGradientDirection(TVelGradDirection value)
{
    m_gradientDirection = value;
    Changed();
}

void TVelDrawPanel::SetTiledLinesColor(TColor value)
{
    m_tiledLinesColor = value;
    Changed();
}

void TVelDrawPanel::SetTiledLinesValue(int value)
{
    m_tiledLinesValue = value;
    Changed();
}

void TVelDrawPanel::SetBorderWidth(int value)
{
    // A negative width would make the client area in PaintImage larger than the panel itself.
    m_borderWidth = qMax(0, value);
    Changed();
}

void TVelDrawPanel::SetTransparent(bool value)
{
    m_transparent = value;
    Changed();
}

QPoint TVelDrawPanel::ImagePosition(const QSize &client, const QSize &image) const
{
    // The free space on each axis: a client 100 wide with an image 40 wide gives right = 60 and
    // midX = 30. For an image 140 wide they are -40 and -20, so centring cuts off both sides
    // alike.
    const int right = client.width() - image.width();
    const int bottom = client.height() - image.height();
    const int midX = right / 2;
    const int midY = bottom / 2;
    switch (m_imagePosition) {
    case TImagePosition::ipTopLeft:
    case TImagePosition::ipStretched:
        return {0, 0};
    case TImagePosition::ipTopRight:
        return {right, 0};
    case TImagePosition::ipBottomLeft:
        return {0, bottom};
    case TImagePosition::ipBottomRight:
        return {right, bottom};
    case TImagePosition::ipLeft:
        return {0, midY};
    case TImagePosition::ipRight:
        return {right, midY};
    case TImagePosition::ipTop:
        return {midX, 0};
    case TImagePosition::ipBottom:
        return {midX, bottom};
    case TImagePosition::ipCenter:
        return {midX, midY};
    }
    return {0, 0};
}

QImage TVelDrawPanel::PaintImage()
{
    // The border width is a frame in the panel's colour around the client area everything else is
    // painted (and clipped) in.
    QImage image(size(), m_transparent ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    // A panel without width or height gives a null image, which cannot be painted on.
    if (image.isNull())
        return image;
    FillBackground(image);
    const QRect client = rect().adjusted(m_borderWidth, m_borderWidth, -m_borderWidth, -m_borderWidth);
    // The frame can use up the whole panel: with a width of 20 and a border of 10 no client area
    // is left, and OnPaint is not emitted.
    if (!client.isEmpty()) {
        const QImage inner = PaintClient(client.size());
        QPainter painter(&image);
        // Source mode copies the client's pixels, alpha included, in place of the fill beneath
        // them instead of blending the two.
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.drawImage(client.topLeft(), inner);
    }
    return image;
}

void TVelDrawPanel::FillBackground(QImage &image) const
{
    const QPalette pal = palette();
    const QColor color = ColorToQColor(m_color, &pal);
    // Transparency outranks the colour; without a valid colour the palette's window colour is
    // used.
    if (m_transparent || !color.isValid())
        image.fill(m_transparent ? QColor(Qt::transparent) : pal.color(QPalette::Window));
    else
        image.fill(color);
}

QImage TVelDrawPanel::PaintClient(const QSize &client)
{
    // Composed at logical size so that the raster operations see exactly the pixels they combine.
    QImage image(client, m_transparent ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    // A new QImage holds undefined pixels, and the raster operations below read the destination,
    // so it must be filled first.
    FillBackground(image);
    const QPalette pal = palette();
    const QColor color = ColorToQColor(m_color, &pal);
    // No end colour, or one equal to the start colour, leaves the flat fill in place.
    if (m_endColor != clNone && m_endColor != m_color) {
        // This painter must end with its block: DrawWithCopyMode may open its own on the same
        // image, and an image takes one painter at a time.
        QPainter painter(&image);
        DrawGradient(painter, image.rect(), m_color, m_gradientDirection == TVelGradDirection::gdVert,
                     m_endColor, &pal);
    }
    if (!m_backgroundImage.isNull()) {
        if (m_imagePosition == TImagePosition::ipStretched) {
            // Fast scaling repeats or drops whole pixels and blends no new colours, which the
            // bitwise modes would then combine.
            const QImage stretched
                = m_backgroundImage.scaled(client, Qt::IgnoreAspectRatio, Qt::FastTransformation);
            // The panel's colour serves as the brush in the pattern operations.
            DrawWithCopyMode(image, {0, 0}, stretched, m_copyMode, color);
        } else {
            DrawWithCopyMode(image, ImagePosition(client, m_backgroundImage.size()), m_backgroundImage,
                             m_copyMode, color);
        }
    }
    // Opened after the image step, which may write to the pixels directly.
    QPainter painter(&image);
    const QColor lines = ColorToQColor(m_tiledLinesColor, &pal);
    // A step of 0 would keep the loop from ending, and 1 would cover the whole area. A step of 3
    // in a height of 8 draws rows 0, 3 and 6.
    if (lines.isValid() && m_tiledLinesValue >= 2) {
        for (int y = 0; y < client.height(); y += m_tiledLinesValue)
            painter.fillRect(QRect(0, y, client.width(), 1), lines);
    }
    const QColor border = ColorToQColor(m_borderColor, &pal);
    if (border.isValid()) {
        // A positive offset moves all four sides inwards by that many pixels.
        const QRect r = QRect(QPoint(0, 0), client)
                            .adjusted(m_borderOffset, m_borderOffset, -m_borderOffset, -m_borderOffset);
        DrawSides(painter, r, m_borderSides, border, m_borderPenWidth, false);
    }
    // Emitted last, so receivers draw over all the layers. Coordinates start at the client area,
    // inside the frame. The painter lives only until this method returns, so it must not be kept.
    Q_EMIT OnPaint(&painter);
    return image;
}

void TVelDrawPanel::paintEvent(QPaintEvent *event)
{
    // The whole panel is composed for each paint event, even when a small region is exposed; the
    // clip limits only the copying. OnPaint receivers thus run at each repaint.
    const QImage image = PaintImage();
    QPainter painter(this);
    painter.setClipRegion(event->region());
    painter.drawImage(0, 0, image);
}

TVelBevel::TVelBevel(QWidget *parent)
    : QWidget(parent)
{
    resize(50, 50);
}

void TVelBevel::Changed()
{
    // Counts requests, not paintings, as Qt may merge several updates into one paint event.
    ++m_repaintRequests;
    update();
}

void TVelBevel::SetShape(TBevelShape value)
{
    // An unchanged value returns before Changed, so it neither repaints nor raises the request
    // count.
    if (m_shape == value)
        return;
    m_shape = value;
    Changed();
}

void TVelBevel::SetStyle(TBevelStyle value)
{
    if (m_style == value)
        return;
    m_style = value;
    Changed();
}

void TVelBevel::SetBorderColor(TColor value)
{
    if (m_borderColor == value)
        return;
    m_borderColor = value;
    Changed();
}

void TVelBevel::SetColor(TColor value)
{
    if (m_color == value)
        return;
    m_color = value;
    Changed();
}

void TVelBevel::SetEndColor(TColor value)
{
    if (m_endColor == value)
        return;
    m_endColor = value;
    Changed();
}

void TVelBevel::SetGradientDirection(TVelGradDirection value)
{
    if (m_gradientDirection == value)
        return;
    m_gradientDirection = value;
    Changed();
}

// Border sides and line style repaint even when unchanged, as they always did.
void TVelBevel::SetBorderSides(TVelBorders value)
{
    m_borderSides = value;
    Changed();
}

void TVelBevel::SetBorderPenWidth(int value)
{
    if (m_borderPenWidth == value)
        return;
    m_borderPenWidth = value;
    Changed();
}

void TVelBevel::SetLineStyle(TVelLineStyle value)
{
    m_lineStyle = value;
    Changed();
}

// Draws from (0, 0) to the widget's own size, whatever device the painter is on. The fill comes
// first, so that edges and lines lie on top of it.
void TVelBevel::PaintTo(QPainter &painter) const
{
    const QPalette pal = palette();
    const int w = width();
    const int h = height();
    const QRect client(0, 0, w, h);
    // With clNone nothing is filled and what lies beneath the bevel stays visible.
    if (m_color != clNone) {
        if (m_endColor != clNone && m_endColor != m_color)
            DrawGradient(painter, client, m_color, m_gradientDirection == TVelGradDirection::gdVert,
                         m_endColor, &pal);
        else
            painter.fillRect(client, ColorToQColor(m_color, &pal));
    }
    QColor first = ColorToQColor(clBtnShadow, &pal);
    QColor second = ColorToQColor(clBtnHighlight, &pal);
    // Shadow at the left and top looks sunken; with the two colours swapped the light falls there
    // and the shape looks raised.
    if (m_style == TBevelStyle::bsRaised)
        std::swap(first, second);
    auto line = [&](QPoint a, QPoint b, const QColor &c) { DrawLineTo(painter, a, b, c, 1, false); };
    // Left and top in `a`, right and bottom in `b`.
    auto bevelRect = [&](int l, int t, int r, int b, const QColor &a, const QColor &c) {
        line({l, b}, {l, t}, a);
        line({l, t}, {r, t}, a);
        line({r, t}, {r, b}, c);
        line({r, b}, {l, b}, c);
    };
    switch (m_shape) {
    case TBevelShape::bsBox:
        // bevelRect draws on column r and row b themselves, so the last ones, w - 1 and h - 1, are
        // passed instead of the size.
        bevelRect(0, 0, w - 1, h - 1, first, second);
        break;
    case TBevelShape::bsFrame:
        // Two outlines set one pixel apart make a groove or a ridge. They cross near the corners,
        // so the order decides which colour wins there: the second call.
        bevelRect(1, 1, w - 1, h - 1, second, second);
        bevelRect(0, 0, w - 2, h - 2, first, first);
        break;
    case TBevelShape::bsTopLine:
        line({0, 0}, {w, 0}, first);
        line({0, 1}, {w, 1}, second);
        break;
    case TBevelShape::bsBottomLine:
        // Row numbers are counted from the bottom: at a height of 50 the pair lies on rows 48 and
        // 49. The end at w is left out by DrawLineTo, so the line fills the full width.
        line({0, h - 2}, {w, h - 2}, first);
        line({0, h - 1}, {w, h - 1}, second);
        break;
    case TBevelShape::bsLeftLine:
        line({0, 0}, {0, h}, first);
        line({1, 0}, {1, h}, second);
        break;
    case TBevelShape::bsRightLine:
        line({w - 2, 0}, {w - 2, h}, first);
        line({w - 1, 0}, {w - 1, h}, second);
        break;
    // Draws no edges, but the fill above has already been painted.
    case TBevelShape::bsSpacer:
        break;
    case TBevelShape::bsBorderLines: {
        const QColor border = ColorToQColor(m_borderColor, &pal);
        if (!border.isValid())
            break;
        const bool dotted = m_lineStyle == TVelLineStyle::lsDot;
        const int pen = m_borderPenWidth;
        DrawSides(painter, client, m_borderSides, border, pen, dotted);
        if (m_borderSides & TVelBorder::vbMidHorz)
            DrawLineTo(painter, {0, h / 2}, {w, h / 2}, border, pen, dotted);
        if (m_borderSides & TVelBorder::vbMidVer)
            DrawLineTo(painter, {w / 2, 0}, {w / 2, h - 1}, border, pen, dotted);
        // The diagonals run from corner to corner and, unless the widget has no width or height,
        // take the slanted path of DrawLineTo, where a pen and not filled rectangles draws them.
        if (m_borderSides & TVelBorder::vbDiagTop)
            DrawLineTo(painter, {0, h}, {w, 0}, border, pen, dotted);
        if (m_borderSides & TVelBorder::vbDiagBott)
            DrawLineTo(painter, {0, 0}, {w, h}, border, pen, dotted);
        break;
    }
    }
}

void TVelBevel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    PaintTo(painter);
}

} // namespace Lum
