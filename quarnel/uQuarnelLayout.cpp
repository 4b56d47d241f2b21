/*
 * Turns a stored number into a pane position, and a position with a panel size into plain layout
 * values, without touching a widget.
 */
#include "uQuarnelLayout.h"

#include <algorithm>

namespace Lum {

TReadingPane ReadingPaneFromInt(int value)
{
    switch (value) {
    case int(rpRight):
        return rpRight;
    case int(rpOff):
        return rpOff;
    default:
        return rpDown;
    }
}

TReadingPaneLayout ReadingPaneLayout(TReadingPane pane, const QSize &centre)
{
    TReadingPaneLayout layout;
    const int width = std::max(0, centre.width());
    const int height = std::max(0, centre.height());
    switch (pane) {
    case rpDown:
        layout.ListExtent = height / 2;
        break;
    case rpRight:
        layout.SideBySide = true;
        // The outer max covers narrow panels: a width of 30 gives 15 - 20 = -5, which becomes 0,
        // while 500 gives 230.
        layout.ListExtent = std::max(0, width / 2 - 20);
        break;
    case rpOff:
        layout.DetailVisible = false;
        layout.ListExtent = height;
        break;
    }
    return layout;
}

} // namespace Lum
