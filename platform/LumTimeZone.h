#pragma once

// The machine's time zone as the engine sees it: one replaceable service, so that date
// conversions can be checked under any zone without touching the process's real settings.

#include <functional>
#include <optional>

namespace LumPlatform {

// A bias in minutes, with UTC = local time + bias: -60 one hour east of UTC, 300 five hours
// west of it, daylight saving included. Empty when the zone cannot be queried.
using TTimeZoneBiasService = std::function<std::optional<int>()>;

// The bias in force now, from the service currently installed. Safe from any thread.
std::optional<int> CurrentTimeZoneBias();

// The system's answer: the offset of local time from UTC at this moment (follows TZ).
std::optional<int> SystemTimeZoneBias();

// Installs `service` for the whole process; an empty function puts the system's back.
void SetTimeZoneBiasService(TTimeZoneBiasService service);

} // namespace LumPlatform
