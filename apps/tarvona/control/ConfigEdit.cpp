/*
 * Parses each `tarvona set` value and returns either a changed copy of the configuration or a
 * message. The configuration is taken by value, so a failed edit leaves the caller's copy as it
 * was. Numbers go through integer and inRange, and "off" or "none" clears an optional setting.
 * Bounds come from ChargeConfig's ranges, from fixed numbers, or, for the top-up and boost
 * targets, from the configuration's own limit.
 */
#include "control/ConfigEdit.h"

#include <algorithm>
#include <charconv>
#include <set>

#include "Foundation/Format.h"

namespace tarvona::ConfigEdit {

namespace {

bool isOff(const std::string& v) { return v == "off" || v == "none"; }

// The whole string must be a base-10 number: "80" passes, while "", " 80", "+80", "80%" and
// numbers too large for int64_t are refused.
std::optional<int64_t> integer(const std::string& v)
{
    int64_t x = 0;
    const char* end = v.data() + v.size();
    auto [p, ec] = std::from_chars(v.data(), end, x);
    if (ec != std::errc() || p != end || v.empty()) return std::nullopt;
    return x;
}

// The message names the setting, its bounds with the unit appended, and the words given; for
// example, a heat limit of "hot" reads: heat limit must be a whole number from lo to hi °C, not
// "hot".
std::expected<int64_t, std::string> inRange(const std::string& what, const std::string& v, int64_t lo, int64_t hi,
                                            const char* unit)
{
    auto x = integer(v);
    if (!x || *x < lo || *x > hi)
        return std::unexpected(format("%s must be a whole number from %lld to %lld%s, not \"%s\"", what.c_str(),
                                      static_cast<long long>(lo), static_cast<long long>(hi), unit, v.c_str()));
    return *x;
}

} // namespace

Result limit(ChargeConfig c, const std::string& value)
{
    auto x = inRange("limit", value, ChargeConfig::limitRange.lower, ChargeConfig::limitRange.upper, "%");
    if (!x) return std::unexpected(x.error());
    c.limit = *x;
    return c;
}

Result sailRange(ChargeConfig c, const std::string& value)
{
    auto x = inRange("sail range", value, ChargeConfig::sailRangeRange.lower, ChargeConfig::sailRangeRange.upper,
                     " percentage points");
    if (!x) return std::unexpected(x.error());
    c.sailRange = *x;
    return c;
}

Result dischargeTo(ChargeConfig c, const std::string& value)
{
    if (isOff(value)) {
        c.dischargeTo.reset();
        return c;
    }
    auto x = inRange("discharge target", value, 15, 100, "%");
    if (!x) return std::unexpected(x.error());
    c.dischargeTo = *x;
    return c;
}

Result led(ChargeConfig c, const std::string& value)
{
    auto m = ledModeNamed(value);
    if (!m) return std::unexpected("led must be \"system\" or \"off\", not \"" + value + "\"");
    c.led = *m;
    return c;
}

Result heatLimit(ChargeConfig c, const std::string& value)
{
    if (isOff(value)) {
        c.heatLimit.reset();
        return c;
    }
    auto x = inRange("heat limit", value, ChargeConfig::heatLimitRange.lower, ChargeConfig::heatLimitRange.upper, " °C");
    if (!x) return std::unexpected(x.error());
    c.heatLimit = *x;
    return c;
}

Result lowPowerAt(ChargeConfig c, const std::string& value)
{
    if (isOff(value)) {
        c.lowPowerAt.reset();
        return c;
    }
    auto x = inRange("low-power level", value, 5, 100, "%");
    if (!x) return std::unexpected(x.error());
    c.lowPowerAt = *x;
    return c;
}

Result topUp(ChargeConfig c, const std::string& days, const std::string& at, const std::string& target)
{
    static const char* names[] = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};
    std::set<int64_t> weekdays;
    if (days == "daily") {
        weekdays = {1, 2, 3, 4, 5, 6, 7};
    } else if (days == "weekdays") {
        weekdays = {2, 3, 4, 5, 6};
    } else {
        // Day names match on their first three letters with case ignored, so "Mon,Friday" gives
        // {2, 6}, and "mon,mon" collapses to {2}. An empty part, as in "" or "mon,", or a part
        // shorter than three letters is refused.
        size_t start = 0;
        while (start <= days.size()) {
            size_t comma = days.find(',', start);
            if (comma == std::string::npos) comma = days.size();
            std::string name = days.substr(start, comma - start);
            std::transform(name.begin(), name.end(), name.begin(), [](unsigned char ch) { return std::tolower(ch); });
            if (name.size() > 3) name.resize(3);
            auto it = std::find(std::begin(names), std::end(names), name);
            if (it == std::end(names))
                return std::unexpected("days must be day names such as \"mon,fri\", \"weekdays\" or \"daily\", not \"" +
                                       days + "\"");
            weekdays.insert(static_cast<int64_t>(it - std::begin(names)) + 1);
            start = comma + 1;
        }
    }
    // "8:30" gives hour 8 and minute 30. A missing colon is refused, as are "08:30:00" (its minute
    // part is not a number) and "24:00".
    const size_t colon = at.find(':');
    auto hour = colon == std::string::npos ? std::nullopt : integer(at.substr(0, colon));
    auto minute = colon == std::string::npos ? std::nullopt : integer(at.substr(colon + 1));
    if (!hour || !minute || *hour < 0 || *hour > 23 || *minute < 0 || *minute > 59)
        return std::unexpected("time must be HH:MM on a 24-hour clock, not \"" + at + "\"");
    // The target may not be below the current limit: with a limit of 80, only 80 to 100 are
    // accepted, so the same words can pass or fail depending on the configuration being edited.
    auto t = inRange("top-up target", target, c.limit, 100, "% (at least the limit)");
    if (!t) return std::unexpected(t.error());
    c.topUp = ChargeConfig::TopUp{weekdays, *hour, *minute, *t};
    return c;
}

Result topUpOff(ChargeConfig c)
{
    c.topUp.reset();
    return c;
}

Result boost(ChargeConfig c, const std::string& target, double hours, Date now)
{
    if (isOff(target)) {
        c.boost.reset();
        return c;
    }
    auto t = inRange("boost target", target, c.limit, 100, "% (at least the limit)");
    if (!t) return std::unexpected(t.error());
    // !(hours > 0) also refuses NaN; maxDuration is in seconds and is shown divided by 3600, as
    // hours.
    if (!(hours > 0) || hours * 3600 > ChargeConfig::Boost::maxDuration)
        return std::unexpected(format("boost duration must be more than 0 and at most %.0f hours",
                                      ChargeConfig::Boost::maxDuration / 3600));
    // For 2 hours, the boost ends at now + 7200.
    c.boost = ChargeConfig::Boost{*t, now + hours * 3600};
    return c;
}

Result calibration(ChargeConfig c, const std::string& action)
{
    if (action == "start") {
        // Start always begins in the discharging phase with no rest time, and it replaces any
        // calibration already running with a fresh one.
        c.calibration = ChargeConfig::Calibration{ChargeConfig::Calibration::Phase::discharging, std::nullopt};
        return c;
    }
    if (action == "stop") {
        c.calibration.reset();
        return c;
    }
    return std::unexpected("calibration takes \"start\" or \"stop\", not \"" + action + "\"");
}

} // namespace tarvona::ConfigEdit
