/*
 * Turns the daemon's status into the text `tarvona status` prints, one "Label: value" line at a
 * time through a local `line` lambda that appends to a single string. The limit shown is
 * recomputed with ChargePolicy::effectiveLimit from the same sanitized configuration the daemon
 * uses, so a running boost or schedule window shows as a raised limit. Optional settings add a
 * line only when they are set. Small helpers format weekdays, percentages and durations, and
 * `powerLines` adds the battery's reported power and times.
 */
#include "control/StatusText.h"

#include "ChargeControl/ChargePolicy.h"
#include <cmath>

#include "Foundation/Format.h"
#include "Foundation/Localized/DateText.h"

namespace tarvona {

namespace {

// Weekdays are numbered 1 to 7 with 1 = Sunday (names[d - 1]); numbers outside that are skipped.
// Any set of seven reads "daily". Otherwise the names follow the set's ascending order, e.g. {2,
// 6} gives "Mon, Fri", and an empty set gives "".
std::string days(const std::set<int64_t>& weekdays)
{
    static const char* names[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    if (weekdays.size() == 7) return "daily";
    std::string out;
    for (int64_t d : weekdays) {
        if (d < 1 || d > 7) continue;
        if (!out.empty()) out += ", ";
        out += names[d - 1];
    }
    return out;
}

// "%%" is a literal percent sign: 80 gives "80%".
std::string percent(int64_t p) { return format("%lld%%", static_cast<long long>(p)); }

// 45 gives "45 min" and 125 gives "2 h 5 min". Anything below 60, negatives included, takes the
// first branch.
std::string duration(int64_t minutes)
{
    if (minutes < 60) return format("%lld min", static_cast<long long>(minutes));
    return format("%lld h %lld min", static_cast<long long>(minutes / 60), static_cast<long long>(minutes % 60));
}

// What flows now and how long it lasts, as the battery reports it (`upower -d` shows the same).
void powerLines(const BatterySnapshot& b, int64_t limitInForce, const auto& line)
{
    // A positive value flows into the battery and a negative one out of it; below 0.05 W either
    // way no flow is named.
    const double into = b.batteryWatts();
    std::string power;
    // The system's draw is named only when it is reported and above zero.
    if (const auto system = b.systemWatts(); system && *system > 0) power = wattsText(*system) + " drawn";
    if (std::abs(into) >= 0.05)
        power += (power.empty() ? "" : ", ") + wattsText(std::abs(into)) + (into > 0 ? " into the battery" : " from the battery");
    if (!power.empty()) line("Power", power);
    // Time left is shown only while the battery is discharging.
    if (into < 0 && b.timeToEmpty) line("Time left", duration(*b.timeToEmpty));
    // The battery's own estimate runs to 100 %: shown only when that is where charging stops.
    if (into > 0 && b.timeToFull && limitInForce >= 100) line("Time to full", duration(*b.timeToFull));
}

} // namespace

std::string statusText(const HelperStatus& s, const Calendar& calendar, Date now, const std::optional<BatterySnapshot>& battery)
{
    const ChargeConfig& c = s.config;
    std::string out;
    auto line = [&](const char* label, const std::string& value) { out += std::string(label) + ": " + value + "\n"; };
    line("Battery", (s.percent ? percent(*s.percent) : std::string("unknown")) + ", " +
                        (s.pluggedIn ? "charger connected" : "on battery"));
    line("Adapter", s.adapterCut ? "held off by cellwarden" : s.pluggedIn ? "in use" : "not connected");
    line("Reason", s.reason);
    // The same limit in force and resume point the daemon decides with.
    const ChargePolicy::Inputs in{s.percent.value_or(50), s.pluggedIn, s.adapterCut, std::nullopt, std::nullopt,
                                  false, now, calendar};
    // The configuration is sanitized for `now` before use, so the limit printed is the one the
    // daemon would apply at this moment.
    const int64_t inForce = ChargePolicy::effectiveLimit(c.sanitized(now), in);
    if (battery) powerLines(*battery, inForce, line);
    // Raised above the configured limit. The raise is put down to a boost while one is still
    // running, and to the schedule otherwise. The resume point is one below the raised limit: a
    // boost to 90 reads "resumes at 89%", and at 100 no resume point is given.
    if (inForce > c.limit) {
        const std::string why = c.boost && now < c.boost->until ? "one-time boost" : "your schedule";
        line("Limit", percent(c.limit) + ", raised to " + percent(inForce) + " for " + why +
                          (inForce >= 100 ? std::string() : ", charging resumes at " + percent(inForce - 1)));
    } else if (c.limit >= 100) {
        line("Limit", percent(c.limit) + ", charging fully");
    } else {
        // Not raised and below 100: the configured limit with the resume point the configuration
        // itself gives.
        line("Limit", percent(c.limit) + ", charging resumes at " + percent(c.resumeAt()));
    }
    if (c.dischargeTo) line("Discharge to", percent(*c.dischargeTo));
    line("Charge light", c.led == ChargeConfig::LEDMode::off ? "off" : "system");
    if (c.heatLimit) line("Heat limit", format("%lld °C", static_cast<long long>(*c.heatLimit)));
    if (c.topUp) {
        // A day without a daylight-saving change, so every hour and minute exists.
        const Date at = calendar.date(2001, 1, 1, static_cast<int>(c.topUp->hour), static_cast<int>(c.topUp->minute));
        line("Top-up", days(c.topUp->weekdays) + " at " + formatDateSkeleton(calendar, at, "jmm") + " to " +
                           percent(c.topUp->target));
    }
    if (c.boost)
        line("Boost", percent(c.boost->target) + " until " + formatDateSkeleton(calendar, c.boost->until, "MMMdjmm"));
    if (c.calibration) {
        std::string phase(text(c.calibration->phase));
        // A rest time is added only while the calibration has one.
        if (c.calibration->restUntil) phase += " until " + formatDateSkeleton(calendar, *c.calibration->restUntil, "jmm");
        line("Calibration", phase);
    }
    if (c.lowPowerAt) line("Low Power Mode at", percent(*c.lowPowerAt));
    // What the machine holds now, as the daemon read it; not what the configuration asked for.
    if (s.systemLimit && *s.systemLimit < 100) line("System limit held at", percent(*s.systemLimit));
    // Each note the daemon sends gets a line of its own.
    for (const std::string& note : s.notes) line("Note", note);
    if (s.lastError) line("Last error", *s.lastError);
    line("Daemon", "cellwarden " + s.version);
    return out;
}

} // namespace tarvona
