#include "uLumNotify.h"

#include <QtGlobal>

#include <mutex>

namespace Lum {

namespace {

void LogUserMessage(const QString &text)
{
    qWarning("%s", qUtf8Printable(text));
}

struct THandlerSlot
{
    std::mutex mutex;
    TUserMessageHandler handler = LogUserMessage;
};

// Made on first use, so a message from another unit's static initialisation still finds it.
THandlerSlot &Slot()
{
    static THandlerSlot slot;
    return slot;
}

} // namespace

TUserMessageHandler SetUserMessageHandler(TUserMessageHandler handler)
{
    if (!handler)
        handler = LogUserMessage;
    THandlerSlot &slot = Slot();
    std::lock_guard lock(slot.mutex);
    std::swap(slot.handler, handler);
    return handler;
}

void ShowUserMessage(const QString &text)
{
    TUserMessageHandler handler;
    {
        THandlerSlot &slot = Slot();
        std::lock_guard lock(slot.mutex);
        handler = slot.handler;
    }
    // Called outside the lock: a handler may show a window and wait, or install another handler.
    handler(text);
}

} // namespace Lum
