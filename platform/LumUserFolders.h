#pragma once

// The user's folders on this system, standing in for the special folders the engine asks for.
// Every path is returned without a trailing separator.

#include <QString>

namespace LumPlatform {

// The per-user settings base (the XDG config folder).
QString AppDataFolder();

// The user's home folder ($HOME); empty when it is not set, so that nothing is looked for in a
// folder the user never named.
QString HomeFolder();

// The user's documents folder; it may not exist.
QString PersonalDocumentsFolder();

// The documents folder shared by all users of the machine (used only when the personal one is missing).
QString CommonDocumentsFolder();

// A temporary folder private to the user: created with mode 0700, owned by the user, never a
// fixed name in the shared /tmp. Throws Lum::EFileError when it cannot be made safe.
QString UserTempFolder();

} // namespace LumPlatform
