#pragma once

// GMime is set up once per process, before its first use. Include this only from .cpp files of
// the core, so that GMime stays out of public headers.

namespace Lum {

// Calls g_mime_init() the first time; safe from any thread. GMime is never shut down: other
// threads may still be decoding when the process ends.
void EnsureGMimeInitialized();

} // namespace Lum
