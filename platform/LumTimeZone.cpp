#include "LumTimeZone.h"

#include <QDateTime>

#include <cmath>
#include <mutex>

namespace LumPlatform {

namespace {

std::mutex g_lock;
TTimeZoneBiasService g_service;

} // namespace

std::optional<int> SystemTimeZoneBias()
{
    const QDateTime now = QDateTime::currentDateTime();
    if (!now.isValid())
        return std::nullopt;
    // Qt gives seconds east of UTC; the bias counts minutes the other way round.
    return -static_cast<int>(std::lround(now.offsetFromUtc() / 60.0));
}

std::optional<int> CurrentTimeZoneBias()
{
    TTimeZoneBiasService service;
    {
        std::lock_guard guard(g_lock);
        service = g_service;
    }
    // Called outside the lock: a test's service may itself take time or re-enter.
    return service ? service() : SystemTimeZoneBias();
}

void SetTimeZoneBiasService(TTimeZoneBiasService service)
{
    std::lock_guard guard(g_lock);
    g_service = std::move(service);
}

} // namespace LumPlatform
