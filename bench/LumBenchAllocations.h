#pragma once

// Counts the heap allocations of the whole process, every thread: malloc, calloc, realloc and the
// aligned allocations, and so operator new, which allocates through malloc. A program counts from
// its start once it calls Allocations() (that call links the counting in); the others are left as
// they are. Each allocation costs one more relaxed atomic addition.
//
// Objects that GLib hands out from its own slices (GObjects, among them GMime's: about half of
// GMime's allocations) are not seen unless the program runs with G_SLICE=always-malloc, which
// changes GMime's speed too.

#include <QtGlobal>

namespace LumBench {

// The allocations made so far.
quint64 Allocations();

} // namespace LumBench
