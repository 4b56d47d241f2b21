/*
 * Paints a header strip from the active skin, with an optional image and an elided caption. The
 * setters only store a value and request a repaint; colours are resolved in paintEvent, which
 * reads the skin through the controller each time. It paints in layers: window colour, skin fill,
 * border, image and caption. Colours read from the skin are cached in m_colors, which keeps its
 * last values when no skin is active.
 */
#include "VelSkinHeader.h"

#include <QPainter>

using namespace Qt::StringLiterals;

namespace Lum {

// There is no default label, so compilers can warn when a new enumerator lacks a case.
TColor PanelSkinColor(const TVelSkinColors &colors, TDefaultSkinColor which)
{
    switch (which) {
    case TDefaultSkinColor::scContainerBorderColor:
        return colors.ContainerBorderColor;
    case TDefaultSkinColor::scContainerHighlightBorderColor:
        return colors.ContainerHighlightBorderColor;
    case TDefaultSkinColor::scContentColor:
        return colors.ContentColor;
    case TDefaultSkinColor::scContentEvenColor:
        return colors.ContentEvenColor;
    case TDefaultSkinColor::scContentOddColor:
        return colors.ContentOddColor;
    case TDefaultSkinColor::scHeaderBackgroundColor:
        return colors.HeaderBackgroundColor;
    case TDefaultSkinColor::scHeaderBackgroundTextColor:
        return colors.HeaderBackgroundTextColor;
    case TDefaultSkinColor::scLayoutControlColor:
        return colors.LayoutControlColor;
    case TDefaultSkinColor::scSelectionColor:
        return colors.SelectionColor;
    case TDefaultSkinColor::scSelectionTextColor:
        return colors.SelectionTextColor;
    }
    return clBlack;
}

TVelSkinHeader::TVelSkinHeader(QWidget *parent)
    : QWidget(parent)
{
    // Qt does not erase the background before painting, so paintEvent has to cover the whole
    // client area itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    QFont f = font();
    // Tahoma comes first, with the family the widget already had as the fallback where it is not
    // installed.
    f.setFamilies({u"Tahoma"_s, f.family()});
    setFont(f);
}

void TVelSkinHeader::SetHeaderType(TSkinHeaderType value)
{
    m_headerType = value;
    update();
}

void TVelSkinHeader::SetPanelColor(TDefaultSkinColor value)
{
    m_panelColor = value;
    update();
}

// Only the pointer is kept, so the list must outlive the header or be replaced with nullptr first.
// Changing the list's contents does not trigger a repaint here.
void TVelSkinHeader::SetImages(const QList<QPixmap> *value)
{
    m_images = value;
    update();
}

// Any value is accepted; the range is checked when painting, and an index outside the list draws
// no image.
void TVelSkinHeader::SetImageIndex(int value)
{
    m_imageIndex = value;
    update();
}

// Held in a QPointer, which turns null when the controller is destroyed; painting then goes on
// without a skin.
void TVelSkinHeader::SetSkinController(TVelSkinController *value)
{
    m_skinController = value;
    update();
}

void TVelSkinHeader::SetCaption(const QString &value)
{
    m_caption = value;
    update();
}

void TVelSkinHeader::SetFontColor(TColor value)
{
    m_fontColor = value;
    update();
}

void TVelSkinHeader::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QRect client = rect();
    const QPalette pal = palette();
    // This fill must come first: where a skin colour below is invalid, nothing is painted over it
    // and it stays visible.
    painter.fillRect(client, pal.color(QPalette::Window));

    TVelSkinController *controller = m_skinController.data();
    if (controller && controller->HasActiveSkin()) {
        auto read = [&](const char16_t *name) {
            return QColorToColor(controller->SkinColor(QString::fromUtf16(name)));
        };
        // Reads just the ten colours PanelSkinColor can choose from; the other three fields of
        // m_colors stay clNone. A name the skin lacks also becomes clNone.
        m_colors.ContainerBorderColor = read(u"ContainerBorderColor");
        m_colors.ContainerHighlightBorderColor = read(u"ContainerHighlightBorderColor");
        m_colors.ContentColor = read(u"ContentColor");
        m_colors.ContentEvenColor = read(u"ContentEvenColor");
        m_colors.ContentOddColor = read(u"ContentOddColor");
        m_colors.HeaderBackgroundColor = read(u"HeaderBackgroundColor");
        m_colors.HeaderBackgroundTextColor = read(u"HeaderBackgroundTextColor");
        m_colors.LayoutControlColor = read(u"LayoutControlColor");
        m_colors.SelectionColor = read(u"SelectionColor");
        m_colors.SelectionTextColor = read(u"SelectionTextColor");
    }

    // Used for panels, and for the other types when the skin element has no text colour of its
    // own.
    QColor textColor = ColorToQColor(m_fontColor, &pal);
    if (m_headerType == TSkinHeaderType::shtPanel) {
        const QColor fill = ColorToQColor(PanelSkinColor(m_colors, m_panelColor), &pal);
        if (fill.isValid())
            painter.fillRect(client, fill);
    } else {
        QString group, element;
        switch (m_headerType) {
        case TSkinHeaderType::shtNavBarHeader:
            group = u"NavPane"_s;
            element = u"Caption"_s;
            break;
        case TSkinHeaderType::shtGroupHeader:
            group = u"NavBar"_s;
            element = u"GroupHeader"_s;
            break;
        default:
            group = u"Common"_s;
            element = u"GroupPanel"_s;
            break;
        }
        TVelSkinElement skin = controller ? controller->SkinElement(group, element) : TVelSkinElement();
        // Reached without an active skin and for elements defined without a fill, such as
        // Common/GroupPanel. If no skin has been read yet, ContentColor is clNone and the window
        // fill remains.
        if (!skin.Color.isValid())
            skin.Color = ColorToQColor(m_colors.ContentColor, &pal);
        if (skin.Color.isValid())
            painter.fillRect(client, skin.Color);
        if (skin.BorderColor.isValid()) {
            if (m_headerType == TSkinHeaderType::shtGroupPanel) {
                painter.setPen(skin.BorderColor);
                // drawRect with a one-pixel pen reaches one pixel past the rectangle's width and
                // height, so without the adjustment the right and bottom edges would fall outside
                // the widget.
                painter.drawRect(client.adjusted(0, 0, -1, -1));
            } else {
                painter.fillRect(QRect(0, client.height() - 1, client.width(), 1), skin.BorderColor);
            }
        }
        if (skin.TextColor.isValid())
            textColor = skin.TextColor;
    }

    int textLeft = 5;
    if (m_images && m_imageIndex >= 0 && m_imageIndex < m_images->size()) {
        const QPixmap &image = m_images->at(m_imageIndex);
        // Uses logical pixels, so a 32-pixel image with a device pixel ratio of 2 counts as 16. In
        // a strip 24 high it is drawn at top 4, and the caption starts at 26: 5 before the image,
        // 16 for it and 5 after. Images taller than the strip start at 0 and are cut off below.
        const QSize imageSize = image.deviceIndependentSize().toSize();
        const int top = imageSize.height() < client.height() ? (client.height() - imageSize.height()) / 2 : 0;
        painter.drawPixmap(5, top, image);
        textLeft = imageSize.width() + 10;
    }
    if (!m_caption.isEmpty()) {
        // In a strip narrower than textLeft the width is held at 0 instead of going negative.
        const QRect textRect(textLeft, 0, qMax(0, client.width() - textLeft), client.height());
        const QString shown = fontMetrics().elidedText(m_caption, Qt::ElideRight, textRect.width());
        // The same font the elision was measured with, so the shortened text fits the rectangle.
        painter.setFont(font());
        painter.setPen(textColor.isValid() ? textColor : pal.color(QPalette::WindowText));
        painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
    }
}

} // namespace Lum
