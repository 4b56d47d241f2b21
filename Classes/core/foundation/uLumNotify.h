#pragma once

// Messages the engine shows to the user. The engine has no windows: a program that has them
// installs a handler that puts the text in front of the user; without one the text goes to the log.

#include <QString>

#include <functional>

namespace Lum {

using TUserMessageHandler = std::function<void(const QString &)>;

// Installs the handler for ShowUserMessage and returns the one it replaces, so a caller can put it
// back. An empty handler restores the default, which logs the text as a warning. Thread-safe.
TUserMessageHandler SetUserMessageHandler(TUserMessageHandler handler);

// Hands `text` to the current handler, on the calling thread.
void ShowUserMessage(const QString &text);

} // namespace Lum
