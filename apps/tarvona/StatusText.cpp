/*
 * Builds the status report as text, one "Label: value" line per fact, in a fixed order: battery,
 * adapter, reason and limit, then each optional setting only when it is set, then any last error
 * and the daemon's version. Times and dates go through the calendar passed in.
 */
#include "StatusText.h"

#include "Foundation/Format.h"

namespace tarvona {

namespace {

// Weekdays run from 1 for Sunday to 7 for Saturday, and values outside that range are skipped. A
// set of seven prints "daily", {2, 6} prints "Mon, Fri", and an empty set prints nothing.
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

// For example, 80 gives "80%"; the %% writes the literal percent sign.
std::string percent(int64_t p) { return format("%lld%%", static_cast<long long>(p)); }

} // namespace

std::string statusText(const HelperStatus& s, const Calendar& calendar)
{
    const ChargeConfig& c = s.config;
    std::string out;
    auto line = [&](const char* label, const std::string& value) { out += std::string(label) + ": " + value + "\n"; };
    // With no reading and no charger, this prints "Battery: unknown, on battery".
    line("Battery", (s.percent ? percent(*s.percent) : std::string("unknown")) + ", " +
                        (s.pluggedIn ? "charger connected" : "on battery"));
    line("Adapter", s.adapterCut ? "held off by cellwarden" : "in use");
    line("Reason", s.reason);
    line("Limit", percent(c.limit) + ", charging resumes at " + percent(c.resumeAt()));
    if (c.dischargeTo) line("Discharge to", percent(*c.dischargeTo));
    line("Charge light", c.led == ChargeConfig::LEDMode::off ? "off" : "system");
    if (c.heatLimit) line("Heat limit", format("%lld °C", static_cast<long long>(*c.heatLimit)));
    // Weekdays {2, 6}, hour 8, minute 5 and target 100 print "Top-up: Mon, Fri at 08:05 to 100%".
    if (c.topUp)
        line("Top-up", format("%s at %02lld:%02lld to ", days(c.topUp->weekdays).c_str(),
                              static_cast<long long>(c.topUp->hour), static_cast<long long>(c.topUp->minute)) +
                           percent(c.topUp->target));
    if (c.boost)
        line("Boost", percent(c.boost->target) + " until " + calendar.formatSkeleton(c.boost->until, "MMMdjmm"));
    if (c.calibration) {
        std::string phase(text(c.calibration->phase));
        if (c.calibration->restUntil) phase += " until " + calendar.formatSkeleton(*c.calibration->restUntil, "jmm");
        line("Calibration", phase);
    }
    if (c.lowPowerAt) line("Low Power Mode at", percent(*c.lowPowerAt));
    if (c.nativeHold) line("System limit held at", percent(*c.nativeHold));
    if (s.lastError) line("Last error", *s.lastError);
    line("Daemon", "cellwarden " + s.version);
    return out;
}

} // namespace tarvona
