#pragma once

// HTML whose nesting is bounded before gumbo sees it. Gumbo's tree builder searches the stack of
// open elements for many tags, so a message of n nested elements costs time growing with n
// squared (200,000 nested "div" take minutes); gumbo 0.10 has no depth limit of its own.
//
// The tags are read as the HTML tokenizer reads them (comments, raw text, attributes in quotes)
// and the stack of open elements is followed as the tree builder keeps it, closer to too deep
// than too shallow. A start tag that would open an element deeper than the bound is replaced by
// an empty void marker element carrying the same attributes, and its end tag by another marker:
// deeper content keeps its text, attributes and order, but no longer nests.

#include <QByteArray>

#include <gumbo.h>
#include <vector>

namespace Lum {

struct TNestingMarker
{
    qsizetype offset; // of its "<" in the HTML: gumbo gives it as the element's original_tag
    GumboTag tag;     // the element the marker stands for
    bool end;         // for its end tag, else for its start tag
};

struct TBoundedHtml
{
    QByteArray html;
    std::vector<TNestingMarker> markers; // by offset

    // The marker whose "<" is at `offset`, or nullptr.
    const TNestingMarker *MarkerAt(qsizetype offset) const;
};

// Elements the bound lets nest; deeper ones become markers.
constexpr int MaxHtmlNesting = 400;

TBoundedHtml BoundHtmlNesting(const QByteArray &utf8, int maxDepth = MaxHtmlNesting);

} // namespace Lum
