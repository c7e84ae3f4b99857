// TimeArgument: reads a time given on a command line: seconds since 1970 ("1735732800",
// "1735732800.5") or an ISO 8601 date and time ("2025-01-01T12:00:00Z", "2025-01-01T13:00+01:00",
// or without a zone: local time in the given calendar). Absent for anything else.
// Pure; thread-safe.
#pragma once

#include <optional>
#include <string_view>

#include "Foundation/Calendar.h"
#include "Foundation/Date.h"

namespace tarvona::widget {

[[nodiscard]] std::optional<Date> parseTimeArgument(std::string_view text, const Calendar& local);

} // namespace tarvona::widget
