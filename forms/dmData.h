#pragma once

// The shared data module every program of the suite makes before its main window: the skin
// controller, the named styles of grids and cards, the default editor font and the item images
// (one enabled/disabled pair per item kind and per output format, in 16, 24 and 32 pixels).

#include "VelSkinController.h"
#include "uLumTypes.h"

#include <QFont>
#include <QIcon>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPixmap>

namespace Lum {

// Images of one size, addressed by position.
class TLumImageList
{
public:
    TLumImageList(int width, int height);

    int Width() const { return m_width; }
    int Height() const { return m_height; }
    int Count() const { return int(m_images.size()); }
    // Appends the image (scaled to the list's size when it differs) and returns its position.
    int Add(const QImage &image);
    // A null image for a position outside the list.
    QImage Image(int index) const;
    QPixmap Pixmap(int index) const;
    void Clear() { m_images.clear(); }

private:
    int m_width;
    int m_height;
    QList<QImage> m_images;
};

// A named style of the repository: colours as stored colours (clNone: not set) and an optional font.
struct TLumStyle
{
    TColor Color = clNone;
    TColor TextColor = clNone;
    bool HasFont = false;
    QFont Font;
};

// Images in every list: 95 pairs, enabled at the even position, disabled right after.
inline constexpr int kSourceTargetImageCount = 190;

class TmData : public QObject
{
    Q_OBJECT

public:
    // Makes the module and becomes `mData` when none is set; the skinned look is on.
    explicit TmData(QObject *parent = nullptr);
    ~TmData() override;

    TVelSkinController *VelSkinController1 = nullptr;

    TLumStyle csBackgroundWhite;
    TLumStyle csPreview;
    TLumStyle csSelection;
    TLumStyle csBackgroundWhiteBold;
    TLumStyle csCurrentRelatedMailBorder;
    TLumStyle csRelatedContentSkin;
    TLumStyle csRelatedSelectedSkin;

    // The default style of every editor, and whether editors and layout controls use the native look.
    QFont DefaultEditFont;
    bool DefaultEditNativeStyle = false;
    bool LayoutNativeStyle = false;

    TLumImageList imglEmailSourcesTargets16{16, 16};
    TLumImageList imglEmailSourcesTargets24{24, 24};
    TLumImageList imglEmailSourcesTargets32{32, 32};

    bool NativeStyle() const { return FNativeStyle; }
    // The skin controller follows `Value`; turning the native look on also switches editors and
    // layout controls to it; turning it off leaves those two as they are.
    void SetNativeStyle(bool Value);

    // The even position of the kind's pair; 0 (the generic mail pair) for a kind without one of
    // its own and for values outside the enumeration.
    static int GetSourceTargetItemImageIndex(TSourceTargetItem Item);
    // The kind's position for ffNone, else the format's; one more when disabled.
    static int GetSourceTargetImage(TSourceTargetItem Item, bool Enabled, TFileFormat FileFormat);
    void InitializeSourceTargetImages(bool IsOutlookAddin);

    // The image at `index` in all three sizes, for buttons, combo boxes and gallery items.
    QIcon SourceTargetIcon(int index) const;

private:
    void BuildImages();

    bool FNativeStyle = false;
};

// The program's module; nullptr before it is made.
extern TmData *mData;

// Turns every pixel of `Graphic` that is not transparent grey: each channel becomes
// (red + green + blue) / 3 + Brightness, clamped to 0..255; the alpha stays. Transparent pixels
// are those with alpha 0 in an image with an alpha channel, else those of the colour of the
// bottom-left pixel (a bitmap's automatic transparent colour); they keep their colour. The result
// goes to `Bitmap` when given, else back to `Graphic`. Nothing without a graphic.
void GrayScale(QImage *Graphic, QImage *Bitmap, int Brightness);

} // namespace Lum
