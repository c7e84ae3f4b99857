/*
 * Formats printf patterns into strings, first into a stack buffer and, only when that overflows,
 * into a heap buffer sized by the first pass. Also converts doubles to int64 by rounding or
 * truncation, with guards for NaN and out-of-range values.
 */
#include "Foundation/Format.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <limits>
#include <vector>

namespace tarvona {

std::string format(const char* pattern, ...)
{
    va_list args;
    va_start(args, pattern);
    char small[256];
    va_list copy;
    // vsnprintf consumes a va_list, so the first pass uses a copy and the second pass can still
    // read args.
    va_copy(copy, args);
    const int n = std::vsnprintf(small, sizeof small, pattern, copy);
    va_end(copy);
    std::string out;
    if (n < 0) {
        va_end(args);
        return out;
    }
    // n excludes the terminator, so a 255-character result fits in small and a 256-character one
    // does not.
    if (static_cast<size_t>(n) < sizeof small) {
        out.assign(small, static_cast<size_t>(n));
    } else {
        std::vector<char> big(static_cast<size_t>(n) + 1);
        std::vsnprintf(big.data(), big.size(), pattern, args);
        out.assign(big.data(), static_cast<size_t>(n));
    }
    va_end(args);
    return out;
}

namespace {
// 2^63 as a double: the first value that no longer fits in int64.
constexpr double kTwo63 = 9223372036854775808.0;
}

std::optional<int64_t> roundToInt(double x)
{
    if (!std::isfinite(x)) return std::nullopt;
    const double r = std::round(x); // halves away from zero
    // -2^63 itself fits in int64, so only values below it are refused, while 2^63 is one past the
    // maximum.
    if (r >= kTwo63 || r < -kTwo63) return std::nullopt;
    return static_cast<int64_t>(r);
}

int64_t roundClamped(double x)
{
    if (std::isnan(x)) return 0;
    const double r = std::round(x);
    if (r >= kTwo63) return std::numeric_limits<int64_t>::max();
    if (r < -kTwo63) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(r);
}

int64_t truncClamped(double x)
{
    if (std::isnan(x)) return 0;
    const double r = std::trunc(x);
    if (r >= kTwo63) return std::numeric_limits<int64_t>::max();
    if (r < -kTwo63) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(r);
}

std::string wattsText(double watts)
{
    // The test sees the unrounded value, so 9.96 shows as "10.0 W".
    return watts < 10 ? format("%.1f W", watts) : format("%.0f W", watts);
}

} // namespace tarvona
