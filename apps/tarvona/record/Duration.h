// Durations on the command line: a positive whole number with a unit, "s", "m", "h" or "d"
// ("90m", "3h"), at most a year. Pure.
#pragma once

#include <optional>
#include <string_view>

namespace tarvona::record {

// Seconds, or absent when the text is not such a duration.
[[nodiscard]] std::optional<double> parseDuration(std::string_view text);

} // namespace tarvona::record
