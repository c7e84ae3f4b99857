/*
 * Turns a command-line duration such as "90m" into seconds, accepting only a positive whole number
 * followed by s, m, h or d.
 */
#include "record/Duration.h"

#include <charconv>
#include <cstdint>

namespace tarvona::record {

std::optional<double> parseDuration(std::string_view text)
{
    if (text.size() < 2 || text.size() > 12) return std::nullopt;
    double unit = 0;
    switch (text.back()) {
    case 's': unit = 1; break;
    case 'm': unit = 60; break;
    case 'h': unit = 3600; break;
    case 'd': unit = 86400; break;
    default: return std::nullopt;
    }
    const std::string_view digits = text.substr(0, text.size() - 1);
    int64_t n = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    // All the rest must be digits: "1.5h" stops at '.', "-3h" gives n <= 0, both refused.
    if (ec != std::errc() || end != digits.data() + digits.size() || n <= 0) return std::nullopt;
    const double seconds = static_cast<double>(n) * unit;
    // At most 366 days: "366d" passes, "367d" and "8785h" do not.
    if (seconds > 366 * 86400.0) return std::nullopt;
    return seconds;
}

} // namespace tarvona::record
