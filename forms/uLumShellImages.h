#pragma once

// Icons of file types by extension, for lists of attachments and files: the desktop's icon theme
// names the icon of a name's type, found from the name alone (no disk access).

#include "dmData.h"

#include <QHash>
#include <QIcon>
#include <QImage>
#include <QString>
#include <QStringList>

#include <utility>

namespace Lum {

class TLumShellImages
{
public:
    // Makes the two own lists (16 and 32 pixels); picks the icon theme when none is set.
    TLumShellImages();
    TLumShellImages(const TLumShellImages &) = delete;
    TLumShellImages &operator=(const TLumShellImages &) = delete;

    TLumImageList &ImageListSmall() { return FImageListSmall; }
    TLumImageList &ImageListLarge() { return FImageListLarge; }

    // The position of the name's lower-case extension (with its dot) in both own lists; a new
    // extension is appended with its small and large icons (a generic file icon, or an empty
    // image, when the theme has none, so that both lists keep one image per extension).
    int GetShellImageIndex(const QString &FileName);

    // Append the icon of the name's type to `ImageList` and return its position; -1 when the
    // theme has no icon for it.
    int AddSmallIconToImageList(const QString &FileName, TLumImageList &ImageList);
    int AddLargeIconToImageList(const QString &FileName, TLumImageList &ImageList);
    int AddLargeIconToCxImageList(const QString &FileName, TLumImageList &ImageList);
    // The same for a small icon, but once per extension and list: a known extension returns the
    // position stored for that list without adding anything.
    int AddSmallIconToCxImageList(const QString &FileName, TLumImageList &ImageList);

    // Draws the small (16) or large (32) icon of the name's type at the top-left corner of
    // `Bitmap`, blended when `UseAlpha`, else over an opaque white square; nothing without an icon.
    void IconToBitmap(const QString &FileName, QImage &Bitmap, bool UseAlpha, bool LargeIcon);

    // The theme's icon for the name's type; a null icon when there is none.
    static QIcon FileTypeIcon(const QString &FileName);
    // The lower-case extension with its dot; empty for a name without one.
    static QString LowerExtension(const QString &FileName);

private:
    int AddIcon(const QString &FileName, TLumImageList &ImageList, int size);

    TLumImageList FImageListSmall{16, 16};
    TLumImageList FImageListLarge{32, 32};
    QStringList FFileExtList;
    QHash<std::pair<const TLumImageList *, QString>, int> FExtIndex;
};

// Chooses an icon theme ("Adwaita", else "hicolor") when the platform set none that holds the
// generic file icons, as on the offscreen and minimal platforms.
void EnsureIconTheme();

} // namespace Lum
