/*
 * Turns file names into type icons and collects them in image lists. The appending methods go
 * through FileTypeIcon, which goes by the extension alone and gives a null icon when the theme has
 * none, and then IconImage, which paints at the asked size. GetShellImageIndex keeps FFileExtList
 * in step with the two own lists, so one number is the position in all three; images added to
 * those lists from elsewhere would break this. FExtIndex remembers positions in the callers'
 * lists, separately for each list.
 */
#include "uLumShellImages.h"

#include <QFileInfo>
#include <QMimeDatabase>
#include <QPainter>
#include <QStandardPaths>

using namespace Qt::StringLiterals;

namespace Lum {

namespace {

QImage IconImage(const QIcon &icon, int size)
{
    // Painted on premultiplied pixels, which QPainter blends well, and then converted to plain
    // ARGB32, the format of the empty image in GetShellImageIndex too.
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    icon.paint(&p, QRect(0, 0, size, size));
    p.end();
    return image.convertToFormat(QImage::Format_ARGB32);
}

} // namespace

void EnsureIconTheme()
{
    static bool done = false;
    if (done)
        return;
    // Set before the lookups, so the search runs once per process even when it finds no theme.
    done = true;
    if (!QIcon::fromTheme(u"text-x-generic"_s).isNull())
        return;
    // Minimal platforms (offscreen, some window managers) look for themes in no system folder.
    QStringList paths = QIcon::themeSearchPaths();
    const QStringList system = QStandardPaths::locateAll(QStandardPaths::GenericDataLocation, u"icons"_s,
                                                         QStandardPaths::LocateDirectory);
    for (const QString &path : system) {
        if (!paths.contains(path))
            paths.append(path);
    }
    QIcon::setThemeSearchPaths(paths);
    if (QIcon::fallbackThemeName().isEmpty())
        QIcon::setFallbackThemeName(u"hicolor"_s);
    // Asked again because the new paths and the fallback may already have supplied the icon; the
    // current theme is replaced only if they did not.
    if (QIcon::fromTheme(u"text-x-generic"_s).isNull())
        QIcon::setThemeName(u"Adwaita"_s);
}

TLumShellImages::TLumShellImages()
{
    EnsureIconTheme();
}

QString TLumShellImages::LowerExtension(const QString &FileName)
{
    const QString name = QFileInfo(FileName).fileName();
    // The last dot counts: "a.tar.gz" gives ".gz", ".profile" gives all of itself and "a." gives
    // ".".
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot < 0 ? QString() : name.mid(dot).toLower();
}

QIcon TLumShellImages::FileTypeIcon(const QString &FileName)
{
    EnsureIconTheme();
    static QMimeDatabase database;
    const QMimeType type = database.mimeTypeForFile(FileName, QMimeDatabase::MatchExtension);
    QIcon icon = QIcon::fromTheme(type.iconName());
    if (icon.isNull())
        icon = QIcon::fromTheme(type.genericIconName());
    return icon;
}

int TLumShellImages::AddIcon(const QString &FileName, TLumImageList &ImageList, int size)
{
    const QIcon icon = FileTypeIcon(FileName);
    if (icon.isNull())
        return -1;
    return ImageList.Add(IconImage(icon, size));
}

int TLumShellImages::GetShellImageIndex(const QString &FileName)
{
    const QString extension = LowerExtension(FileName);
    const qsizetype known = FFileExtList.indexOf(extension);
    if (known >= 0)
        return int(known);
    // Each list gets exactly one image whichever branch runs below. With three known extensions
    // the new one takes position 3 in the string list and both image lists, and 4 - 1 = 3 is
    // returned. Names without an extension share one entry, the empty string.
    FFileExtList.append(extension);
    for (TLumImageList *list : {&FImageListSmall, &FImageListLarge}) {
        if (AddIcon(FileName, *list, list->Width()) >= 0)
            continue;
        const QIcon generic = QIcon::fromTheme(u"text-x-generic"_s);
        if (!generic.isNull()) {
            list->Add(IconImage(generic, list->Width()));
        } else {
            QImage empty(list->Width(), list->Height(), QImage::Format_ARGB32);
            empty.fill(Qt::transparent);
            list->Add(empty);
        }
    }
    return int(FFileExtList.size()) - 1;
}

int TLumShellImages::AddSmallIconToImageList(const QString &FileName, TLumImageList &ImageList)
{
    return AddIcon(FileName, ImageList, 16);
}

int TLumShellImages::AddLargeIconToImageList(const QString &FileName, TLumImageList &ImageList)
{
    return AddIcon(FileName, ImageList, 32);
}

int TLumShellImages::AddLargeIconToCxImageList(const QString &FileName, TLumImageList &ImageList)
{
    return AddIcon(FileName, ImageList, 32);
}

int TLumShellImages::AddSmallIconToCxImageList(const QString &FileName, TLumImageList &ImageList)
{
    // Keyed by list too: a position is only meaningful in the list it was added to.
    const std::pair<const TLumImageList *, QString> key{&ImageList, LowerExtension(FileName)};
    const auto found = FExtIndex.constFind(key);
    if (found != FExtIndex.constEnd())
        return found.value();
    const int index = AddIcon(FileName, ImageList, 16);
    // A missing icon is not remembered, so the next call with this extension looks it up again.
    if (index >= 0)
        FExtIndex.insert(key, index);
    return index;
}

void TLumShellImages::IconToBitmap(const QString &FileName, QImage &Bitmap, bool UseAlpha, bool LargeIcon)
{
    const QIcon icon = FileTypeIcon(FileName);
    if (icon.isNull() || Bitmap.isNull())
        return;
    const int size = LargeIcon ? 32 : 16;
    QPainter p(&Bitmap);
    if (!UseAlpha)
        p.fillRect(QRect(0, 0, size, size), Qt::white);
    p.drawImage(0, 0, IconImage(icon, size));
}

} // namespace Lum
