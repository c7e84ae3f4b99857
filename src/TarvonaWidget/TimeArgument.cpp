/*
 * Turns a command-line time into a Date. It first tries the whole text as a decimal count of
 * seconds since 1970. Failing that, it reads a fixed layout "YYYY-MM-DD", then 'T' or a space,
 * then "HH:MM", an optional ":SS", and finally nothing, "Z" or a ±HH:MM offset. Without a zone the
 * given local calendar reads the fields; with one they are read as UTC and the offset is taken
 * off.
 */
#include "TarvonaWidget/TimeArgument.h"

#include <charconv>
#include <cmath>

namespace tarvona::widget {

namespace {

// Reads exactly count decimal digits from pos into out, e.g. "2025" at 0 with count 4 gives 2025;
// fails, leaving out untouched, if the range runs past the end or holds a non-digit.
bool digits(std::string_view s, size_t pos, size_t count, int& out)
{
    if (pos + count > s.size()) return false;
    int v = 0;
    for (size_t i = pos; i < pos + count; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        v = v * 10 + (s[i] - '0');
    }
    out = v;
    return true;
}

} // namespace

std::optional<Date> parseTimeArgument(std::string_view text, const Calendar& local)
{
    if (text.empty()) return std::nullopt;
    {
        double seconds = 0;
        // Only a parse that consumes the entire text counts, so "2025-01-01T12:00Z" stops at the
        // first '-' and falls through to the date layout.
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
        if (ec == std::errc() && end == text.data() + text.size()) {
            // Floating-point from_chars accepts "inf" and "nan", which would make no usable Date.
            if (!std::isfinite(seconds)) return std::nullopt;
            return Date::fromUnix(seconds);
        }
    }
    // Only second has a default, because the seconds field is optional; the others are always
    // filled before use or the function returns.
    int year, month, day, hour, minute, second = 0;
    // The size check guards every fixed index below; "YYYY-MM-DDTHH:MM" is the shortest accepted
    // form, 16 characters.
    if (!digits(text, 0, 4, year) || text.size() < 16 || text[4] != '-' || !digits(text, 5, 2, month) || text[7] != '-'
        || !digits(text, 8, 2, day) || (text[10] != 'T' && text[10] != ' ') || !digits(text, 11, 2, hour)
        || text[13] != ':' || !digits(text, 14, 2, minute))
        return std::nullopt;
    size_t pos = 16;
    if (pos < text.size() && text[pos] == ':') {
        if (!digits(text, pos + 1, 2, second)) return std::nullopt;
        pos += 3;
    }
    // Ranges are checked per field only: day may be 31 in any month, and second 60 is let through.
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return std::nullopt;
    const std::string_view zone = text.substr(pos);
    if (zone.empty()) return local.date(year, month, day, hour, minute, second);
    int offset = 0;
    if (zone != "Z") {
        int oh = 0, om = 0;
        if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || !digits(zone, 1, 2, oh) || zone[3] != ':'
            || !digits(zone, 4, 2, om) || oh > 23 || om > 59)
            return std::nullopt;
        // Offset in seconds, e.g. "+01:00" gives 3600, so "2025-01-01T13:00+01:00" is 13:00 UTC
        // minus 3600, i.e. 12:00Z.
        offset = (zone[0] == '-' ? -1 : 1) * (oh * 3600 + om * 60);
    }
    return Calendar::utc().date(year, month, day, hour, minute, second) - offset;
}

} // namespace tarvona::widget
