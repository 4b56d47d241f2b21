#pragma once

// A header strip painted as one of the active skin's header elements or in one of its named colours,
// with an optional image and a one-line caption.

#include "VelSkinController.h"

#include <QList>
#include <QPixmap>
#include <QPointer>
#include <QWidget>

namespace Lum {

enum class TSkinHeaderType
{
    shtNavBarHeader,
    shtGroupHeader,
    shtGroupPanel,
    shtPanel
};

enum class TDefaultSkinColor
{
    scContainerBorderColor,
    scContainerHighlightBorderColor,
    scContentColor,
    scContentEvenColor,
    scContentOddColor,
    scHeaderBackgroundColor,
    scHeaderBackgroundTextColor,
    scLayoutControlColor,
    scSelectionColor,
    scSelectionTextColor
};

// The colour a shtPanel header fills with; black for a value outside the enumeration.
TColor PanelSkinColor(const TVelSkinColors &colors, TDefaultSkinColor which);

class TVelSkinHeader : public QWidget
{
    Q_OBJECT

public:
    explicit TVelSkinHeader(QWidget *parent = nullptr);

    TSkinHeaderType HeaderType() const { return m_headerType; }
    void SetHeaderType(TSkinHeaderType value);
    TDefaultSkinColor PanelColor() const { return m_panelColor; }
    void SetPanelColor(TDefaultSkinColor value);
    // Not owned.
    const QList<QPixmap> *Images() const { return m_images; }
    void SetImages(const QList<QPixmap> *value);
    int ImageIndex() const { return m_imageIndex; }
    void SetImageIndex(int value);
    // Not owned.
    TVelSkinController *SkinController() const { return m_skinController; }
    void SetSkinController(TVelSkinController *value);
    QString Caption() const { return m_caption; }
    void SetCaption(const QString &value);
    TColor FontColor() const { return m_fontColor; }
    void SetFontColor(TColor value);
    // The skin colours read at the last paint.
    const TVelSkinColors &Colors() const { return m_colors; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    TSkinHeaderType m_headerType = TSkinHeaderType::shtNavBarHeader;
    TDefaultSkinColor m_panelColor = TDefaultSkinColor::scContainerBorderColor;
    const QList<QPixmap> *m_images = nullptr;
    int m_imageIndex = -1;
    QPointer<TVelSkinController> m_skinController;
    QString m_caption;
    TColor m_fontColor = 15790320;
    TVelSkinColors m_colors;
};

} // namespace Lum
