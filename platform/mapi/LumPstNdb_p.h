#pragma once

// Hooks and checks of the node and block layer for tests and tools; not for the layers above.

#include <QString>

namespace Lum::Pst::Detail {

// Called by Commit after the new blocks, pages and allocation maps are synced and before the
// header is written (null: nothing). Tests set it to end the process there, as a crash would.
extern void (*g_beforeHeaderWrite)();

// Reads a PST file's header, B-trees and allocation maps and compares the maps with the space
// the trees, blocks and map pages use: an empty text when they agree (and the header's free
// byte count matches), else what differs. Raises EMapiError when the file cannot be read.
QString CheckAllocation(const QString &fileName);

} // namespace Lum::Pst::Detail
