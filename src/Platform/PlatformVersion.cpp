/*
 * Parses a dotted version of one to three non-negative integers into an OperatingSystemVersion,
 * and prints one back with all three parts.
 */
#include "Platform/PlatformVersion.h"

#include <charconv>

namespace tarvona {

std::optional<OperatingSystemVersion> OperatingSystemVersion::parse(std::string_view text)
{
    int parts[3] = {0, 0, 0};
    int count = 0;
    const char* p = text.data();
    const char* end = text.data() + text.size();
    while (count < 3) {
        int v = 0;
        const auto [next, ec] = std::from_chars(p, end, v);
        // An out-of-range number, a sign or an empty part stops the parse here.
        if (ec != std::errc() || next == p || v < 0) return std::nullopt;
        parts[count++] = v;
        p = next;
        if (p == end) break;
        if (*p != '.') return std::nullopt;
        ++p;
    }
    if (p != end || count == 0) return std::nullopt;
    return OperatingSystemVersion{parts[0], parts[1], parts[2]};
}

std::string OperatingSystemVersion::text() const
{
    return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

} // namespace tarvona
