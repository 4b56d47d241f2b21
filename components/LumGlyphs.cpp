/*
 * Draws the program's icons with vector shapes, so no image files are needed. LumGlyphIcon looks
 * in a cache and calls MakeIcon for a glyph it has not met; MakeIcon paints the glyph at four
 * sizes through Draw, which works on a grid of 32 by 32 units. The small helpers share one painter
 * and leave their pen and brush set in it, so the order of calls decides both the colours and what
 * covers what.
 */
#include "LumGlyphs.h"

#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace Lum {

namespace {

const QColor cInk(0x3a, 0x4a, 0x5c);
const QColor cBlue(0x2f, 0x74, 0xc0);
const QColor cLightBlue(0xd6, 0xe6, 0xf7);
const QColor cPaper(0xfb, 0xfb, 0xf8);
const QColor cYellow(0xf2, 0xc2, 0x4e);
const QColor cGreen(0x3c, 0x9a, 0x4e);
const QColor cRed(0xc8, 0x3a, 0x32);
const QColor cGrey(0x8a, 0x94, 0x9e);

// Replaces the pen only; the brush stays as the last caller left it. The width is in grid units
// and shrinks or grows with the icon.
void Pen(QPainter &p, const QColor &color, qreal width = 2.0)
{
    p.setPen(QPen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
}

// Leaves the painter with the ink pen and no brush, so a caller that fills a shape afterwards must
// set its brush again.
void Envelope(QPainter &p, const QRectF &r, const QColor &fill = cPaper)
{
    Pen(p, cInk, 1.6);
    p.setBrush(fill);
    p.drawRoundedRect(r, 1.5, 1.5);
    QPainterPath flap;
    flap.moveTo(r.topLeft());
    flap.lineTo(r.center().x(), r.top() + r.height() * 0.55);
    flap.lineTo(r.topRight());
    // Without this the open flap would be filled as if it were a closed triangle.
    p.setBrush(Qt::NoBrush);
    p.drawPath(flap);
}

void Page(QPainter &p, const QRectF &r, const QColor &fill = cPaper)
{
    Pen(p, cInk, 1.4);
    p.setBrush(fill);
    p.drawRect(r);
    Pen(p, cGrey, 1.2);
    // Text lines start 5 units below the top, lie 4 apart and stop 3 before the bottom. A page
    // from 3 to 23 gets them at 8, 12 and 16; the page of the printer, from 3 to 15, gets only the
    // one at 8.
    for (qreal y = r.top() + 5; y < r.bottom() - 3; y += 4)
        p.drawLine(QPointF(r.left() + 3, y), QPointF(r.right() - 3, y));
}

// A bent arrow from `from` to `to`, with its head at `to`.
void Arrow(QPainter &p, QPointF from, QPointF to, const QColor &color, qreal width = 3.0)
{
    Pen(p, color, width);
    p.drawLine(from, to);
    // Runs backwards, from the tip to the tail, so that both strokes of the head start at the tip.
    // For an arrow from (16, 9) to (3, 9) the angle is 0, and the strokes at 35 degrees to either
    // side end near (8.7, 5) and (8.7, 13).
    const QLineF line(to, from);
    QLineF a = line;
    a.setLength(7);
    a.setAngle(line.angle() + 35);
    QLineF b = line;
    b.setLength(7);
    b.setAngle(line.angle() - 35);
    p.drawLine(a);
    p.drawLine(b);
}

void Folder(QPainter &p, const QRectF &r)
{
    Pen(p, QColor(0xb0, 0x86, 0x1e), 1.4);
    p.setBrush(cYellow);
    QPainterPath path;
    // The left 35% of the top edge lies 4 units lower, then a slope up to 45% reaches the full
    // height. In a folder 26 wide starting at 3, the slope runs from 12.1 to 14.7.
    path.moveTo(r.left(), r.top() + 4);
    path.lineTo(r.left() + r.width() * 0.35, r.top() + 4);
    path.lineTo(r.left() + r.width() * 0.45, r.top());
    path.lineTo(r.right(), r.top());
    path.lineTo(r.right(), r.bottom());
    path.lineTo(r.left(), r.bottom());
    path.closeSubpath();
    p.drawPath(path);
}

void Gear(QPainter &p, QPointF c, qreal radius, const QColor &color)
{
    Pen(p, color, radius * 0.45);
    for (int i = 0; i < 8; ++i) {
        QLineF tooth(c, c + QPointF(radius * 1.25, 0));
        tooth.setAngle(i * 45.0);
        p.drawLine(QLineF(tooth.pointAt(0.6), tooth.p2()));
    }
    p.setBrush(color);
    Pen(p, color, 1);
    p.drawEllipse(c, radius, radius);
    // The hole is painted over the disc in the paper colour, so it is not transparent and has to
    // come last.
    p.setBrush(cPaper);
    p.drawEllipse(c, radius * 0.4, radius * 0.4);
}

void Magnifier(QPainter &p, QPointF c, qreal radius)
{
    Pen(p, cInk, 3);
    p.setBrush(cLightBlue);
    p.drawEllipse(c, radius, radius);
    QLineF handle(c, c + QPointF(radius * 2.1, 0));
    // QLineF counts angles counter-clockwise, so -45 points to the lower right.
    handle.setAngle(-45);
    Pen(p, cInk, 4);
    // Half of 2.1 radii is 1.05, so the handle starts just outside the lens. For radius 8 it
    // covers 8.4 to 16.8 units from the centre.
    p.drawLine(QLineF(handle.pointAt(0.5), handle.p2()));
}

// Coordinates are units of the 32 by 32 grid, whatever the size of the pixmap. Later shapes cover
// earlier ones, so moving a line within a case can hide part of the picture. There is no default
// branch: a value without a case leaves the icon transparent.
void Draw(QPainter &p, TLumGlyph glyph)
{
    switch (glyph) {
    case TLumGlyph::gNewMail:
        Envelope(p, QRectF(3, 9, 24, 17));
        Pen(p, cGreen, 3);
        p.drawLine(QPointF(25, 3), QPointF(25, 13));
        p.drawLine(QPointF(20, 8), QPointF(30, 8));
        break;
    case TLumGlyph::gReply:
        Envelope(p, QRectF(9, 12, 20, 15));
        Arrow(p, QPointF(16, 9), QPointF(3, 9), cBlue);
        break;
    case TLumGlyph::gForward:
        Envelope(p, QRectF(3, 12, 20, 15));
        Arrow(p, QPointF(16, 9), QPointF(29, 9), cBlue);
        break;
    case TLumGlyph::gOpenWith:
        Pen(p, cInk, 1.6);
        p.setBrush(cPaper);
        p.drawRect(QRectF(3, 6, 20, 20));
        p.setBrush(cBlue);
        p.drawRect(QRectF(3, 6, 20, 4));
        Arrow(p, QPointF(17, 21), QPointF(29, 9), cGreen);
        break;
    case TLumGlyph::gAttach: {
        Pen(p, cInk, 2.2);
        p.setBrush(Qt::NoBrush);
        QPainterPath clip;
        clip.moveTo(20, 10);
        clip.lineTo(20, 24);
        // Each arc begins exactly where the line before it ends, (20, 24) here and (12, 8) for the
        // next, so arcTo adds no connecting line. The negative sweep goes clockwise: through the
        // bottom here, over the top in the next arc.
        clip.arcTo(QRectF(12, 20, 8, 8), 0, -180);
        clip.lineTo(12, 8);
        clip.arcTo(QRectF(12, 3, 12, 10), 180, -180);
        clip.lineTo(24, 25);
        p.drawPath(clip);
        break;
    }
    case TLumGlyph::gDownloadImages:
        Pen(p, cInk, 1.4);
        p.setBrush(cLightBlue);
        p.drawRect(QRectF(3, 4, 22, 18));
        p.setBrush(cGreen);
        p.drawPolygon(QPolygonF({QPointF(5, 20), QPointF(12, 11), QPointF(18, 20)}));
        p.setBrush(cYellow);
        p.drawEllipse(QPointF(19, 9), 2.5, 2.5);
        Arrow(p, QPointF(25, 15), QPointF(25, 29), cBlue);
        break;
    case TLumGlyph::gCopyTo:
        Page(p, QRectF(4, 3, 16, 20));
        Page(p, QRectF(12, 9, 16, 20));
        break;
    case TLumGlyph::gMoveTo:
        Folder(p, QRectF(3, 12, 26, 17));
        Arrow(p, QPointF(8, 5), QPointF(22, 5), cBlue);
        break;
    case TLumGlyph::gDelete:
        Pen(p, cInk, 1.6);
        p.setBrush(QColor(0xe4, 0xe8, 0xec));
        p.drawRect(QRectF(8, 9, 16, 20));
        p.drawLine(QPointF(5, 8), QPointF(27, 8));
        p.drawLine(QPointF(13, 4), QPointF(19, 4));
        Pen(p, cRed, 2.5);
        p.drawLine(QPointF(12, 14), QPointF(20, 24));
        p.drawLine(QPointF(20, 14), QPointF(12, 24));
        break;
    case TLumGlyph::gBookmarks:
        Pen(p, QColor(0x8e, 0x24, 0x1e), 1.4);
        p.setBrush(cRed);
        p.drawPolygon(
            QPolygonF({QPointF(8, 3), QPointF(24, 3), QPointF(24, 29), QPointF(16, 22), QPointF(8, 29)}));
        break;
    case TLumGlyph::gPrint:
    case TLumGlyph::gBatchPrint:
        // The extra page must be drawn first, so that it lies behind the page and the printer that
        // both glyphs share.
        if (glyph == TLumGlyph::gBatchPrint)
            Page(p, QRectF(12, 1, 14, 12));
        Page(p, QRectF(8, 3, 14, 12));
        Pen(p, cInk, 1.6);
        p.setBrush(cGrey);
        p.drawRoundedRect(QRectF(3, 12, 26, 12), 2, 2);
        p.setBrush(cPaper);
        p.drawRect(QRectF(8, 20, 16, 9));
        p.setBrush(cGreen);
        p.drawEllipse(QPointF(25, 16), 1.5, 1.5);
        break;
    case TLumGlyph::gConnect:
        Pen(p, cInk, 1.6);
        p.setBrush(cGrey);
        p.drawRoundedRect(QRectF(4, 10, 11, 12), 2, 2);
        p.drawRoundedRect(QRectF(17, 10, 11, 12), 2, 2);
        Pen(p, cInk, 2.5);
        p.drawLine(QPointF(1, 16), QPointF(4, 16));
        p.drawLine(QPointF(28, 16), QPointF(31, 16));
        Pen(p, cGreen, 2.5);
        p.drawLine(QPointF(15, 13), QPointF(17, 13));
        p.drawLine(QPointF(15, 19), QPointF(17, 19));
        break;
    case TLumGlyph::gSetup:
    case TLumGlyph::gOptions:
        Gear(p, QPointF(16, 16), 8, glyph == TLumGlyph::gSetup ? cBlue : cGrey);
        break;
    case TLumGlyph::gRefresh:
        Pen(p, cGreen, 3);
        p.setBrush(Qt::NoBrush);
        // drawArc takes sixteenths of a degree, hence the factor 16. The arc starts at 30 degrees
        // and runs 270 counter-clockwise to 300, which leaves a gap of 90 degrees on the right,
        // where the arrow head is set at its start.
        p.drawArc(QRectF(6, 6, 20, 20), 30 * 16, 270 * 16);
        Arrow(p, QPointF(25, 14), QPointF(25, 5), cGreen, 3);
        break;
    case TLumGlyph::gFolder:
        Folder(p, QRectF(3, 7, 26, 20));
        break;
    case TLumGlyph::gFolderUp:
        Folder(p, QRectF(3, 9, 26, 19));
        Arrow(p, QPointF(16, 25), QPointF(16, 12), cBlue);
        break;
    case TLumGlyph::gBack:
        Arrow(p, QPointF(27, 16), QPointF(6, 16), cBlue, 3.5);
        break;
    case TLumGlyph::gLocalFiles:
        Folder(p, QRectF(3, 11, 26, 18));
        // Drawn after the folder, so it overlaps the folder's upper edge.
        Envelope(p, QRectF(9, 4, 16, 11));
        break;
    case TLumGlyph::gDatabase:
        Pen(p, cInk, 1.5);
        p.setBrush(cLightBlue);
        p.drawRect(QRectF(6, 7, 20, 19));
        // The fill of this ellipse hides the lower edge of the rectangle and gives the cylinder a
        // round bottom.
        p.drawEllipse(QRectF(6, 22, 20, 7));
        // A patch in the fill colour wipes out the upper arc of that ellipse, which would show as
        // a line across the cylinder. Its border reaches the side lines, so these are drawn again
        // after it.
        Pen(p, cLightBlue, 1);
        p.drawRect(QRectF(7, 20, 18, 5));
        Pen(p, cInk, 1.5);
        p.drawLine(QPointF(6, 7), QPointF(6, 25));
        p.drawLine(QPointF(26, 7), QPointF(26, 25));
        p.setBrush(cBlue);
        p.drawEllipse(QRectF(6, 3, 20, 8));
        break;
    case TLumGlyph::gMigrate:
        Envelope(p, QRectF(2, 4, 14, 10));
        Envelope(p, QRectF(16, 18, 14, 10), cLightBlue);
        Arrow(p, QPointF(10, 17), QPointF(10, 26), cGreen, 2.5);
        Arrow(p, QPointF(22, 15), QPointF(22, 5), cBlue, 2.5);
        break;
    case TLumGlyph::gCloud: {
        Pen(p, cBlue, 1.6);
        p.setBrush(cLightBlue);
        QPainterPath cloud;
        cloud.addEllipse(QRectF(3, 13, 12, 12));
        cloud.addEllipse(QRectF(9, 7, 15, 15));
        cloud.addEllipse(QRectF(18, 12, 11, 12));
        cloud.addRect(QRectF(9, 17, 14, 8));
        // Merges the four overlapping shapes into one outline. Otherwise their edges would be
        // drawn inside the cloud, and the default odd-even rule would leave the overlaps unfilled.
        p.drawPath(cloud.simplified());
        break;
    }
    case TLumGlyph::gReadingPane:
    case TLumGlyph::gSidePane:
        Pen(p, cInk, 1.6);
        p.setBrush(cPaper);
        p.drawRect(QRectF(3, 5, 26, 22));
        p.setBrush(cLightBlue);
        if (glyph == TLumGlyph::gReadingPane)
            p.drawRect(QRectF(3, 16, 26, 11));
        else
            p.drawRect(QRectF(20, 5, 9, 22));
        // The title strip comes last because the side pane reaches up to the top of the window.
        p.setBrush(cBlue);
        p.drawRect(QRectF(3, 5, 26, 3));
        break;
    case TLumGlyph::gTextLarger:
    case TLumGlyph::gTextSmaller:
    case TLumGlyph::gTextNormal: {
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setBold(true);
        // A size in pixels follows the scale of the painter, not the resolution of the screen: 20
        // becomes 10 pixels in the 16-pixel icon.
        font.setPixelSize(glyph == TLumGlyph::gTextSmaller ? 14 : 20);
        p.setFont(font);
        p.setPen(cInk);
        p.drawText(QRectF(0, 4, 22, 26), Qt::AlignCenter, QStringLiteral("A"));
        // The normal size has no sign beside the letter. The other two share the horizontal
        // stroke, and the vertical one below turns it into a plus.
        if (glyph == TLumGlyph::gTextNormal)
            break;
        Pen(p, glyph == TLumGlyph::gTextLarger ? cGreen : cRed, 3);
        p.drawLine(QPointF(21, 9), QPointF(29, 9));
        if (glyph == TLumGlyph::gTextLarger)
            p.drawLine(QPointF(25, 5), QPointF(25, 13));
        break;
    }
    case TLumGlyph::gIconSize:
        Pen(p, cInk, 1.2);
        p.setBrush(cLightBlue);
        // Squares of 11 units every 13 leave gaps of 2 and fill the grid from 4 to 28 both ways.
        for (int row = 0; row < 2; ++row)
            for (int col = 0; col < 2; ++col)
                p.drawRect(QRectF(4 + col * 13, 4 + row * 13, 11, 11));
        break;
    case TLumGlyph::gSkin: {
        Pen(p, cInk, 1.4);
        p.setBrush(QColor(0xe8, 0xd5, 0xb0));
        p.drawEllipse(QRectF(3, 5, 26, 22));
        const QColor dots[] = {cRed, cBlue, cGreen, cYellow};
        const QPointF at[] = {{9, 12}, {15, 9}, {22, 12}, {22, 19}};
        // Colours and places are paired by index, so both arrays and this limit must change
        // together.
        for (int i = 0; i < 4; ++i) {
            p.setBrush(dots[i]);
            p.drawEllipse(at[i], 2.6, 2.6);
        }
        p.setBrush(cPaper);
        p.drawEllipse(QPointF(11, 20), 2.5, 2.5);
        break;
    }
    case TLumGlyph::gHelp: {
        Pen(p, cBlue, 1.5);
        p.setBrush(cBlue);
        p.drawEllipse(QRectF(3, 3, 26, 26));
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setBold(true);
        font.setPixelSize(20);
        p.setFont(font);
        p.setPen(Qt::white);
        p.drawText(QRectF(3, 3, 26, 26), Qt::AlignCenter, QStringLiteral("?"));
        break;
    }
    case TLumGlyph::gHome:
        Pen(p, cInk, 1.6);
        p.setBrush(cPaper);
        p.drawRect(QRectF(7, 15, 18, 13));
        p.setBrush(cRed);
        p.drawPolygon(QPolygonF({QPointF(3, 16), QPointF(16, 4), QPointF(29, 16)}));
        p.setBrush(cBlue);
        p.drawRect(QRectF(14, 20, 5, 8));
        break;
    case TLumGlyph::gSupport:
        Pen(p, cInk, 1.4);
        p.setBrush(cRed);
        p.drawEllipse(QRectF(3, 3, 26, 26));
        p.setBrush(cPaper);
        // Four slices of 50 degrees, starting 90 apart, leave red bands of 40 between them. The
        // circle drawn last covers the point where they meet.
        p.drawPie(QRectF(3, 3, 26, 26), 20 * 16, 50 * 16);
        p.drawPie(QRectF(3, 3, 26, 26), 200 * 16, 50 * 16);
        p.drawPie(QRectF(3, 3, 26, 26), 110 * 16, 50 * 16);
        p.drawPie(QRectF(3, 3, 26, 26), 290 * 16, 50 * 16);
        p.setBrush(cPaper);
        p.drawEllipse(QRectF(10, 10, 12, 12));
        break;
    case TLumGlyph::gUpdate:
        Pen(p, cInk, 1.5);
        p.setBrush(cLightBlue);
        p.drawRoundedRect(QRectF(4, 20, 24, 9), 2, 2);
        Arrow(p, QPointF(16, 3), QPointF(16, 20), cGreen, 3.5);
        break;
    case TLumGlyph::gSearch:
        Magnifier(p, QPointF(13, 13), 8);
        break;
    case TLumGlyph::gScope:
        Folder(p, QRectF(2, 5, 20, 15));
        Magnifier(p, QPointF(20, 19), 5.5);
        break;
    case TLumGlyph::gRefine:
        Pen(p, cInk, 1.5);
        p.setBrush(cLightBlue);
        p.drawPolygon(QPolygonF({QPointF(4, 5), QPointF(28, 5), QPointF(19, 17), QPointF(19, 27),
                                 QPointF(13, 24), QPointF(13, 17)}));
        break;
    // Both values share a picture, but the cache keeps an icon for each.
    case TLumGlyph::gClose:
    case TLumGlyph::gExit:
        Pen(p, cRed, 1.5);
        p.setBrush(cRed);
        p.drawEllipse(QRectF(4, 4, 24, 24));
        Pen(p, Qt::white, 3);
        p.drawLine(QPointF(11, 11), QPointF(21, 21));
        p.drawLine(QPointF(21, 11), QPointF(11, 21));
        break;
    case TLumGlyph::gSave:
        Pen(p, cInk, 1.5);
        p.setBrush(cBlue);
        p.drawRoundedRect(QRectF(4, 4, 24, 24), 2, 2);
        p.setBrush(cPaper);
        p.drawRect(QRectF(9, 4, 14, 9));
        p.setBrush(cLightBlue);
        p.drawRect(QRectF(8, 17, 16, 11));
        break;
    case TLumGlyph::gMessage:
        Envelope(p, QRectF(3, 7, 26, 19));
        break;
    case TLumGlyph::gMailStore:
        Pen(p, cInk, 1.5);
        p.setBrush(cLightBlue);
        p.drawRoundedRect(QRectF(4, 12, 24, 16), 2, 2);
        Envelope(p, QRectF(8, 4, 16, 11));
        Pen(p, cBlue, 2);
        p.drawLine(QPointF(8, 20), QPointF(24, 20));
        break;
    }
}

QIcon MakeIcon(TLumGlyph glyph)
{
    QIcon icon;
    // Each size is painted from the shapes and not scaled from another bitmap, so the edges stay
    // sharp. Every pixmap gets its own painter, so no pen, brush or font carries over from one
    // size to the next.
    for (const int size : {16, 24, 32, 48}) {
        QPixmap pixmap(size, size);
        // A new pixmap has undefined content, so it must be cleared before painting.
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::TextAntialiasing);
        // Maps the 32 units onto the pixmap: a factor of 0.5 for 16 pixels and 1.5 for 48. Pen
        // widths scale too, so a stroke of 3 is 1.5 pixels wide in the smallest icon.
        p.scale(size / 32.0, size / 32.0);
        Draw(p, glyph);
        // The painter has to release the pixmap before the icon takes its copy.
        p.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace

// Needs a running GUI application, as it creates pixmaps, and must be called from one thread, as
// the cache has no lock. The icon is returned by value, which is cheap because QIcon shares its
// data.
QIcon LumGlyphIcon(TLumGlyph glyph)
{
    static QHash<int, QIcon> cache;
    auto it = cache.find(int(glyph));
    // A glyph is painted at its first request only; the cache then keeps it until the program
    // ends.
    if (it == cache.end())
        it = cache.insert(int(glyph), MakeIcon(glyph));
    return *it;
}

} // namespace Lum
