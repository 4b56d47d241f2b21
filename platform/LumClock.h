#pragma once

// The current time as the engine sees it: one replaceable service, so that runs, reports and
// date defaults can be checked against a fixed clock.

#include <QDateTime>

#include <functional>

namespace LumPlatform {

using TClockService = std::function<QDateTime()>;

// The current moment in UTC, from the service currently installed. Safe from any thread.
QDateTime CurrentDateTimeUtc();

// Installs `service` (it returns a UTC moment) for the whole process; an empty function puts
// the system clock back.
void SetClockService(TClockService service);

} // namespace LumPlatform
