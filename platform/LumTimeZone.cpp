#include "LumTimeZone.h"

#include <QDateTime>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>

namespace LumPlatform {

namespace {

std::mutex g_lock;
TTimeZoneBiasService g_service;

} // namespace

std::optional<int> SystemTimeZoneBias()
{
    // Asking the system reads its zone file's status each time, and messages ask many times
    // each: the answer is kept for the rest of the second, as long as TZ says the same.
    struct TKnown
    {
        qint64 Second = -1;
        bool HasTz = false;
        std::string Tz;
        std::optional<int> Bias;
    };
    thread_local TKnown known;
    const char *tz = std::getenv("TZ");
    const qint64 second = static_cast<qint64>(std::time(nullptr));
    if (second == known.Second && known.HasTz == (tz != nullptr) && (!tz || known.Tz == tz))
        return known.Bias;
    const QDateTime now = QDateTime::currentDateTime();
    known.Second = second;
    known.HasTz = tz != nullptr;
    known.Tz = tz ? tz : "";
    // Qt gives seconds east of UTC; the bias counts minutes the other way round.
    known.Bias = now.isValid() ? std::optional<int>(-static_cast<int>(std::lround(now.offsetFromUtc() / 60.0)))
                               : std::nullopt;
    return known.Bias;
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
