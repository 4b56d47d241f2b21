#pragma once

#include "LumTimeZone.h"

#include <QByteArray>

#include <cstdlib>
#include <ctime>
#include <optional>

namespace LumTest {

// Fixes the engine's time-zone bias (minutes, UTC = local + bias; empty = the query fails)
// for the life of the object, then puts the system's service back.
class TScopedTimeZoneBias
{
public:
    explicit TScopedTimeZoneBias(std::optional<int> bias)
    {
        LumPlatform::SetTimeZoneBiasService([bias] { return bias; });
    }
    ~TScopedTimeZoneBias() { LumPlatform::SetTimeZoneBiasService({}); }
    TScopedTimeZoneBias(const TScopedTimeZoneBias &) = delete;
    TScopedTimeZoneBias &operator=(const TScopedTimeZoneBias &) = delete;
};

// Sets the TZ variable of the process (and tells the C library) for the life of the object.
class TScopedTZ
{
public:
    explicit TScopedTZ(const char *tz)
        : m_had(std::getenv("TZ") != nullptr)
        , m_old(qgetenv("TZ"))
    {
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    ~TScopedTZ()
    {
        if (m_had)
            ::setenv("TZ", m_old.constData(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    TScopedTZ(const TScopedTZ &) = delete;
    TScopedTZ &operator=(const TScopedTZ &) = delete;

private:
    bool m_had;
    QByteArray m_old;
};

} // namespace LumTest

#include "LumClock.h"

namespace LumTest {

// Fixes the engine's clock at one UTC moment for the life of the object.
class TScopedClock
{
public:
    explicit TScopedClock(const QDateTime &utc)
    {
        LumPlatform::SetClockService([utc] { return utc; });
    }
    ~TScopedClock() { LumPlatform::SetClockService({}); }
    TScopedClock(const TScopedClock &) = delete;
    TScopedClock &operator=(const TScopedClock &) = delete;
};

} // namespace LumTest
