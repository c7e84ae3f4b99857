// Number and text formatting used by every user-facing text.
//
// There is no <format> on this toolchain, so printf-style patterns ("%.1f W") go through
// `format`, a checked wrapper over snprintf. Rounding to whole numbers rounds halves away from
// zero. Pure functions, thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tarvona {

// printf-style formatting into a std::string.
[[nodiscard]] std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));

// Rounds half away from zero. Absent when x is not finite or does not fit in 64 bits.
[[nodiscard]] std::optional<int64_t> roundToInt(double x);

// Rounds half away from zero, clamping to the int64 range; NaN gives 0. For texts, where some
// number must be shown.
[[nodiscard]] int64_t roundClamped(double x);

// Truncates toward zero with the same guards as roundClamped.
[[nodiscard]] int64_t truncClamped(double x);

// Power in texts: "%.1f W" below 10 W, "%.0f W" from 10 W up.
[[nodiscard]] std::string wattsText(double watts);

} // namespace tarvona
