/*
 * Turns the top-up command's UNTIL text into a Date. Texts of up to 8 characters are read as a
 * time of day; longer ones are read as a date and time in the given calendar, or in UTC when they
 * end in Z. The result must lie after now and no further than the boost's longest duration, and
 * each refusal is a message that quotes the text.
 */
#include "live/TopUpTime.h"

#include <charconv>
#include <optional>

#include "ChargeControl/ChargeConfig.h"
#include "Foundation/Format.h"

namespace tarvona::live {

namespace {

std::optional<int> digits(std::string_view s, size_t n)
{
    // The length must be exactly n, so "8" is not accepted where two digits are wanted.
    if (s.size() != n) return std::nullopt;
    int v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return v;
}

struct TimeOfDay {
    int hour = 0, minute = 0, second = 0;
};

// "HH:MM" or "HH:MM:SS".
std::optional<TimeOfDay> timeOfDay(std::string_view s)
{
    // "HH:MM" has 5 characters and "HH:MM:SS" has 8; any other length is refused before the digits
    // are read.
    if ((s.size() != 5 && s.size() != 8) || s[2] != ':') return std::nullopt;
    const auto h = digits(s.substr(0, 2), 2), m = digits(s.substr(3, 2), 2);
    if (!h || !m || *h > 23 || *m > 59) return std::nullopt;
    TimeOfDay t{*h, *m, 0};
    if (s.size() == 8) {
        const auto sec = digits(s.substr(6, 2), 2);
        if (s[5] != ':' || !sec || *sec > 59) return std::nullopt;
        t.second = *sec;
    }
    return t;
}

} // namespace

std::expected<Date, std::string> parseTopUpUntil(std::string_view s, Date now, const Calendar& calendar)
{
    const std::string quoted = "\"" + std::string(s) + "\"";
    const auto bad = [&] {
        return std::unexpected("top-up: " + quoted + " is not a time (08:30) or a date and time (2025-03-01T08:30)");
    };
    Date until;
    if (s.size() <= 8) {
        const auto t = timeOfDay(s);
        if (!t) return bad();
        // The next such moment: today's, else tomorrow's.
        for (const Date day : {now, now + 86400.0}) {
            const auto c = calendar.components(day);
            until = calendar.date(c.year, c.month, c.day, t->hour, t->minute, t->second);
            if (until > now) break;
        }
    } else {
        // At least 16 characters are needed: year-month-day, a separator and HH:MM.
        if (s.size() < 16 || s[4] != '-' || s[7] != '-' || (s[10] != 'T' && s[10] != ' ')) return bad();
        const auto year = digits(s.substr(0, 4), 4), month = digits(s.substr(5, 2), 2), day = digits(s.substr(8, 2), 2);
        std::string_view rest = s.substr(11);
        // A trailing Z is stripped before the time is read and selects the UTC calendar.
        const bool utc = rest.ends_with('Z');
        if (utc) rest.remove_suffix(1);
        const auto t = timeOfDay(rest);
        if (!year || !month || !day || !t || *month < 1 || *month > 12 || *day < 1 || *day > 31) return bad();
        const Calendar& cal = utc ? Calendar::utc() : calendar;
        until = cal.date(*year, *month, *day, t->hour, t->minute, t->second);
        // The calendar rolls 31 February over into March: a day that does not come back as written is refused.
        const auto c = cal.components(until);
        // For example, 31 February comes back as a day in March, so the month no longer matches
        // and the text is refused.
        if (c.year != *year || c.month != *month || c.day != *day) return bad();
    }
    if (!(until > now)) return std::unexpected("top-up: " + quoted + " has already passed");
    // The distance is refused when it exceeds maxDuration; the message states that limit in whole
    // hours.
    if (until - now > ChargeConfig::Boost::maxDuration)
        return std::unexpected(format("top-up: %s is more than %.0f hours away", quoted.c_str(), ChargeConfig::Boost::maxDuration / 3600));
    return until;
}

} // namespace tarvona::live
