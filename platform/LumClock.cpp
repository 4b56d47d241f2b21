/*
 * Answers with the installed time function, or with the system clock when none is set.
 */
#include "LumClock.h"

#include <mutex>

namespace LumPlatform {

namespace {
std::mutex g_lock;
TClockService g_service;
} // namespace

QDateTime CurrentDateTimeUtc()
{
    // Calling a copy outside the lock lets the service itself call SetClockService without
    // deadlock.
    TClockService service;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        service = g_service;
    }
    return service ? service().toUTC() : QDateTime::currentDateTimeUtc();
}

void SetClockService(TClockService service)
{
    std::lock_guard<std::mutex> guard(g_lock);
    g_service = std::move(service);
}

} // namespace LumPlatform
