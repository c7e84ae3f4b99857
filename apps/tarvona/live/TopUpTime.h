// TopUpTime: the time `tarvona act top-up UNTIL` charges until. UNTIL is a local time of day
// ("08:30", the next one to come) or a date and time ("2025-03-01T08:30", seconds optional, a
// trailing "Z" for UTC, a space instead of "T" allowed). It must lie ahead, and at most as far
// as a boost may last (48 hours). Pure; thread-safe.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "Foundation/Calendar.h"
#include "Foundation/Date.h"

namespace tarvona::live {

[[nodiscard]] std::expected<Date, std::string> parseTopUpUntil(std::string_view text, Date now, const Calendar& calendar);

} // namespace tarvona::live
