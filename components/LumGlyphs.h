#pragma once

// Small painted command pictures for ribbons, menus and status bars, so that the windows carry no
// image files of their own. Each picture is drawn on a 32-unit square and scaled to 16, 24, 32 and
// 48 pixels; the colours come from the glyph, not from the skin, as pictures do.

#include <QIcon>

namespace Lum {

enum class TLumGlyph
{
    gNewMail,
    gReply,
    gForward,
    gOpenWith,
    gAttach,
    gDownloadImages,
    gCopyTo,
    gMoveTo,
    gDelete,
    gBookmarks,
    gPrint,
    gBatchPrint,
    gConnect,
    gSetup,
    gRefresh,
    gFolder,
    gFolderUp,
    gBack,
    gLocalFiles,
    gDatabase,
    gMigrate,
    gCloud,
    gReadingPane,
    gSidePane,
    gTextLarger,
    gTextSmaller,
    gTextNormal,
    gIconSize,
    gSkin,
    gHelp,
    gHome,
    gSupport,
    gOptions,
    gUpdate,
    gSearch,
    gScope,
    gRefine,
    gClose,
    gSave,
    gMessage,
    gMailStore,
    gExit
};

// The picture of `glyph`; the same QIcon object for every call.
QIcon LumGlyphIcon(TLumGlyph glyph);

} // namespace Lum
