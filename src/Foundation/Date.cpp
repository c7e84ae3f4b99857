/*
 * Turns the system clock into a Date and renders a Date as a UTC ISO 8601 text through gmtime_r.
 */
#include "Foundation/Date.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace tarvona {

Date Date::now()
{
    using namespace std::chrono;
    // The clock's count since 1970, as fractional seconds, so the Date keeps sub-second precision.
    const auto since = duration<double>(system_clock::now().time_since_epoch()).count();
    return fromUnix(since);
}

std::string Date::iso8601() const
{
    // Flooring makes -0.5 seconds show as 1969-12-31T23:59:59Z, not 1970-01-01T00:00:00Z.
    const double unix = std::floor(sinceUnix());
    // Years 0...9999 only: beyond that the cast or the calendar conversion would fail.
    if (!std::isfinite(unix) || unix < -62167219200.0 || unix > 253402300799.0) return "invalid-date";
    const std::time_t t = static_cast<std::time_t>(unix);
    std::tm tm{};
    if (!gmtime_r(&t, &tm)) return "invalid-date";
    char buf[96];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

} // namespace tarvona
