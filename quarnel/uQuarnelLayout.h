#pragma once

// What the main window's layout decides, apart from its widgets: where the reading pane sits and
// how much room the message list takes in the centre panel.

#include "uLumAppData.h"

#include <QSize>

namespace Lum {

using enum TReadingPane;

// The listing page shown, by the page's tag.
enum TMessagesList : int
{
    mlMessages = 0,
    mlExplorer = 1,
    mlSearch = 2
};

// A stored or tagged value; anything out of range counts as the default, the pane at the bottom.
TReadingPane ReadingPaneFromInt(int value);

struct TReadingPaneLayout
{
    bool DetailVisible = true;
    // The list and the detail area side by side (else one above the other).
    bool SideBySide = false;
    // The message list's height (pane at the bottom) or width (pane on the right); with the pane
    // off the list fills the centre panel and this is its height.
    int ListExtent = 0;
    // The splitter between the two, in pixels.
    int SplitterWidth = 4;
};

// The layout rule for a centre panel of `centre` pixels: the list takes half the height with the
// pane at the bottom, half the width less 20 pixels with the pane on the right; never below 0.
TReadingPaneLayout ReadingPaneLayout(TReadingPane pane, const QSize &centre);

} // namespace Lum
