/*
 * Turns a MetricsInput into Prometheus exposition text. render adds families to a Page in a fixed
 * order, and each family's samples are collected first. Page::text then writes a HELP line, a TYPE
 * line and the sample lines for each family that ended up with at least one sample. Figures that
 * are absent, not finite, or (for counters) negative never reach a family, so those families
 * disappear from the output. Label values come only from fixed state names, escaped version text,
 * or application names that pass appLabel. Names that fail appLabel are summed under otherApp.
 */
#include "metrics/MetricsText.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <map>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "Foundation/Localized/CaseFolding.h"

namespace tarvona::metrics {

namespace {

// Counted in Unicode code points, not bytes, so a 40-letter name in any script fits.
constexpr size_t kMaxLabelCharacters = 40;

// A sample value as Prometheus reads it: the shortest text that reads back as the same double.
std::string number(double v)
{
    // 32 bytes is enough for std::to_chars to write the shortest round-trip form of any double,
    // such as "1.7976931348623157e+308".
    char buffer[32];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v);
    // Unreachable in practice given the buffer size, but it keeps the output a valid number if it
    // ever fails.
    if (ec != std::errc()) return "0";
    return std::string(buffer, end);
}

// Applies the exposition format's three label escapes, so a"b\c becomes a\"b\\c and a line break
// becomes the two characters \n; every other byte passes through.
std::string escapeLabel(std::string_view v)
{
    std::string out;
    for (char c : v) {
        if (c == '\\') out += "\\\\";
        else if (c == '"') out += "\\\"";
        else if (c == '\n') out += "\\n";
        else out += c;
    }
    return out;
}

// One line of a family; the family name is prepended when the text is written.
struct Sample {
    std::string labels;   // `name="value"` pairs, already escaped; empty for none
    double value = 0;
};

// The three strings point to literals passed by render, so they outlive the Page.
struct Family {
    const char* name;
    const char* type;
    const char* help;
    std::vector<Sample> samples;
};

class Page {
public:
    // Families are kept in insertion order, and that order is the output order. The returned
    // reference is only valid until the next family is added, so callers fill it immediately.
    Family& family(const char* name, const char* type, const char* help)
    {
        families_.push_back({name, type, help, {}});
        return families_.back();
    }
    // A gauge with one unlabelled sample, left out when the figure is unknown or not finite.
    void gauge(const char* name, const char* help, std::optional<double> v)
    {
        if (!v || !std::isfinite(*v)) return;
        family(name, "gauge", help).samples.push_back({"", *v});
    }
    // Counters must not go backwards, so a negative running total is dropped instead of being
    // exported.
    void counter(const char* name, const char* help, std::optional<double> v)
    {
        if (!v || !std::isfinite(*v) || *v < 0) return;
        family(name, "counter", help).samples.push_back({"", *v});
    }
    // One series per state of a fixed set, 1 for the current state and 0 for the others.
    template <class State, size_t N>
    void states(const char* name, const char* help, const char* label, const State (&all)[N], State current)
    {
        // Every state of the set is written, so a query sees a 0 instead of a missing series when
        // a state ends. For example, the six daemon states always give six lines.
        Family& f = family(name, "gauge", help);
        for (State s : all)
            f.samples.push_back({std::string(label) + "=\"" + std::string(metrics::name(s)) + "\"", s == current ? 1.0 : 0.0});
    }

    [[nodiscard]] std::string text() const
    {
        std::string out;
        for (const Family& f : families_) {
            // A family created but never filled, such as an all-unknown gauge, gets no HELP or
            // TYPE lines either.
            if (f.samples.empty()) continue;
            out += std::string("# HELP ") + f.name + " " + f.help + "\n";
            out += std::string("# TYPE ") + f.name + " " + f.type + "\n";
            for (const Sample& s : f.samples) {
                out += f.name;
                if (!s.labels.empty()) out += "{" + s.labels + "}";
                out += " " + number(s.value) + "\n";
            }
        }
        return out;
    }

private:
    std::vector<Family> families_;
};

// Whole percent to a 0 to 1 fraction: 80 becomes 0.8. Out-of-range percents are passed through
// unchanged.
std::optional<double> ratio(std::optional<int64_t> percent)
{
    if (!percent) return std::nullopt;
    return static_cast<double>(*percent) / 100.0;
}

// 5000 mAh becomes 18000 C. Zero or negative capacity reads as unknown, so the gauge is left out
// instead of reporting an empty battery.
std::optional<double> coulombs(std::optional<int64_t> mAh)
{
    if (!mAh || *mAh <= 0) return std::nullopt;
    return static_cast<double>(*mAh) * 3.6;   // 1 mAh = 3.6 C
}

// 12500 mW becomes 12.5 W; negative values pass through, since the adapter gauge is not a counter.
std::optional<double> wattsFromMilli(std::optional<int64_t> mW)
{
    if (!mW) return std::nullopt;
    return static_cast<double>(*mW) / 1000.0;
}

// The end of the text counts as a boundary. Any byte of 0x80 or above counts as part of a word, so
// a user name next to a letter of another script is not treated as standing alone.
bool isBoundary(std::string_view text, size_t at)
{
    if (at >= text.size()) return true;
    const auto c = static_cast<unsigned char>(text[at]);
    return c < 0x80 && !std::isalnum(c);
}

// Whether `name` occurs in `text` as a word of its own, ignoring case.
bool containsWord(std::string_view text, std::string_view name)
{
    // Both sides are case-folded first, so positions are offsets into the folded text. Names
    // shorter than two characters after folding never match, which keeps single letters from
    // rejecting most applications.
    const std::string t = foldCase(text), n = foldCase(name);
    if (n.size() < 2) return false;
    // The search restarts one byte after each hit, so a later standalone occurrence is still
    // found. For example, "bob" in "bobby bob" fails at 0 (followed by "b") and succeeds at 6.
    for (size_t at = t.find(n); at != std::string::npos; at = t.find(n, at + 1)) {
        const bool before = at == 0 || isBoundary(t, at - 1);
        if (before && isBoundary(t, at + n.size())) return true;
    }
    return false;
}

} // namespace

// The text used as the state label value; each must stay a distinct label-safe identifier.
std::string_view name(ChargeState state)
{
    switch (state) {
    case ChargeState::onBattery: return "on_battery";
    case ChargeState::charging: return "charging";
    case ChargeState::toppingUp: return "topping_up";
    case ChargeState::holding: return "holding";
    case ChargeState::discharging: return "discharging";
    case ChargeState::heatPaused: return "heat_paused";
    case ChargeState::calibrating: return "calibrating";
    case ChargeState::other: break;
    }
    return "other";
}

std::string_view name(DaemonState state)
{
    switch (state) {
    case DaemonState::ok: return "ok";
    case DaemonState::unreachable: return "unreachable";
    case DaemonState::refused: return "refused";
    case DaemonState::chargeSwitchFailed: return "charge_switch_failed";
    case DaemonState::flapGuard: return "flap_guard";
    case DaemonState::otherError: break;
    }
    return "other_error";
}

// The daemon explains its decision in words for people; the words' beginnings are stable enough
// to sort it into a few states, and whatever is not recognised is "other".
ChargeState chargeState(const HelperStatus& status)
{
    // The checks run in order and the first match wins. The cooling and top-up cases are tested
    // before the plain "Charging" prefix that would otherwise absorb them.
    const std::string_view r = status.reason;
    const auto starts = [r](std::string_view prefix) { return r.starts_with(prefix); };
    if (starts("Calibrat")) return ChargeState::calibrating;
    if (starts("On battery")) return ChargeState::onBattery;
    if (starts("Discharging to ")) return ChargeState::discharging;
    // A reason starting "Battery " without the cooling phrase, such as the unreadable-battery one,
    // falls through to the charging check below.
    if (starts("Battery ") && r.find("Charging paused until it cools") != std::string_view::npos) return ChargeState::heatPaused;
    if (starts("Limit ") || starts("Resting on the charger") || starts("Held at ") || starts("Running on battery down to "))
        return ChargeState::holding;
    // "Charging to 100 % for a trip" is a top-up; "Charging to 80 %" without " for " is plain
    // charging.
    if (starts("Charging to ") && r.find(" for ") != std::string_view::npos) return ChargeState::toppingUp;
    if (starts("Charging") || starts("Battery unreadable, charging normally")) return ChargeState::charging;
    return ChargeState::other;
}

DaemonState daemonState(DaemonReach reach, const std::optional<HelperStatus>& status)
{
    if (reach == DaemonReach::unreachable) return DaemonState::unreachable;
    // An answer that was claimed but carries no status is treated the same as a refusal, so ok
    // always means a status was read.
    if (reach == DaemonReach::refused || !status) return DaemonState::refused;
    if (!status->lastError) return DaemonState::ok;
    const std::string_view e = *status->lastError;
    // Errors are sorted by their leading words. Anything not recognised, including an empty error
    // string, becomes otherError.
    if (e.starts_with("CHIE write failed") || e.starts_with("charge_behaviour write failed")) return DaemonState::chargeSwitchFailed;
    if (e.starts_with("Charger switched ")) return DaemonState::flapGuard;
    return DaemonState::otherError;
}

std::optional<std::string> appLabel(std::string_view app, const std::vector<std::string>& userNames)
{
    // Letters and digits of any script, and a few separators that names of programs use; the
    // first a letter or digit. Nothing that makes a path, a sentence or markup.
    const auto* bytes = reinterpret_cast<const uint8_t*>(app.data());
    // ICU's iteration works on int32_t lengths. Longer input is cut at INT32_MAX, which is far
    // above the 40-character limit anyway.
    const auto length = static_cast<int32_t>(std::min<size_t>(app.size(), INT32_MAX));
    int32_t i = 0;
    size_t characters = 0;
    while (i < length) {
        UChar32 c;
        // Advances i past one code point; a malformed or truncated sequence yields a negative c.
        U8_NEXT(bytes, i, length, c);
        if (c < 0) return std::nullopt;   // not UTF-8
        const bool separator = c == ' ' || c == '.' || c == '-' || c == '_' || c == '+';
        // A separator is only allowed after the first character. For example, ".hidden" and "-x"
        // are refused but "Visual Studio Code" passes; '(' and '/' are never allowed, so otherApp
        // and paths cannot pass.
        if (!(u_isalnum(c) || (separator && characters > 0))) return std::nullopt;
        if (++characters > kMaxLabelCharacters) return std::nullopt;
    }
    // A trailing space is refused, so two names differing only by one cannot become two series
    // that look identical.
    if (characters == 0 || app.back() == ' ') return std::nullopt;
    for (const std::string& user : userNames)
        if (containsWord(app, user)) return std::nullopt;
    return std::string(app);
}

std::string render(const MetricsInput& in)
{
    Page page;
    // The version goes through appLabel with no user names, so version text with a slash or other
    // disallowed characters is exported as "unknown".
    page.family("tarvona_build_info", "gauge", "The version of tarvona that made these figures.")
        .samples.push_back({"version=\"" + escapeLabel(appLabel(in.version, {}).value_or("unknown")) + "\"", 1});
    page.gauge("tarvona_export_timestamp_seconds",
               "When these figures were made, in seconds since 1970; a file that stops moving is stale.",
               in.now.sinceUnix());

    if (const auto& b = in.battery) {
        page.gauge("tarvona_battery_charge_ratio", "The battery's state of charge, 0 to 1.", ratio(b->percent));
        page.gauge("tarvona_battery_capacity_coulombs", "What the battery holds when full now (1 mAh = 3.6 C).",
                   coulombs(b->nominalChargeCapacity ? b->nominalChargeCapacity : b->fullChargeCapacity));
        page.gauge("tarvona_battery_design_capacity_coulombs", "What the battery held when new (1 mAh = 3.6 C).",
                   coulombs(b->designCapacity));
        page.gauge("tarvona_battery_health_ratio", "Capacity now against design capacity; 1 is new.", b->health());
        // 0 is also what a battery without a cycle count reads as; a new one shows after a cycle.
        if (b->cycleCount > 0)
            page.gauge("tarvona_battery_cycles", "Charge cycles the battery has counted.", static_cast<double>(b->cycleCount));
        page.gauge("tarvona_battery_temperature_celsius", "The battery's temperature.", b->temperature);
        page.gauge("tarvona_charger_connected", "1 while external power is connected.", b->externalConnected ? 1.0 : 0.0);
        page.gauge("tarvona_system_power_watts", "What the whole machine draws.", b->systemWatts());
        page.gauge("tarvona_adapter_power_watts", "What the machine draws from the power adapter.",
                   wattsFromMilli(b->systemPowerIn));
    }
    if (in.timeLeft)
        page.gauge("tarvona_battery_time_left_seconds", "Estimated time until the battery is empty.",
                   static_cast<double>(in.timeLeft->minutes) * 60.0);
    if (in.forecast) {
        if (in.forecast->cyclesTo80)
            page.gauge("tarvona_battery_cycles_to_health_80", "Estimated charge cycles until health falls to 0.8.",
                       static_cast<double>(*in.forecast->cyclesTo80));
        if (in.forecast->date80)
            page.gauge("tarvona_battery_health_80_timestamp_seconds",
                       "When health is expected to fall to 0.8, in seconds since 1970.", in.forecast->date80->sinceUnix());
        page.gauge("tarvona_battery_health_monthly_loss_ratio", "Health expected to be lost per 30 days.",
                   in.forecast->lossPerMonth);
    }

    static constexpr DaemonState daemonStates[] = {DaemonState::ok, DaemonState::unreachable, DaemonState::refused,
                                                   DaemonState::chargeSwitchFailed, DaemonState::flapGuard,
                                                   DaemonState::otherError};
    // Always emitted, even with no daemon, so the absence of a daemon is itself visible as a
    // series.
    page.states("tarvona_daemon_state",
                "1 for what the cellwarden daemon is doing: ok, unreachable, refused, or the kind of its last error.",
                "state", daemonStates, daemonState(in.daemon, in.status));
    // Charge figures require both an answer and a status; in the other states these families do
    // not appear at all.
    if (in.daemon == DaemonReach::answered && in.status) {
        const HelperStatus& s = *in.status;
        page.gauge("tarvona_charge_limit_ratio", "The charge limit in force now (a boost or top-up raises it), 0 to 1.",
                   ratio(in.limitInForce.value_or(s.config.limit)));
        page.gauge("tarvona_charge_limit_configured_ratio", "The charge limit as configured, 0 to 1.", ratio(s.config.limit));
        page.gauge("tarvona_adapter_cut", "1 while the daemon holds the power adapter off.", s.adapterCut ? 1.0 : 0.0);
        static constexpr ChargeState chargeStates[] = {ChargeState::onBattery,   ChargeState::charging,
                                                       ChargeState::toppingUp,   ChargeState::holding,
                                                       ChargeState::discharging, ChargeState::heatPaused,
                                                       ChargeState::calibrating, ChargeState::other};
        page.states("tarvona_charge_state", "1 for why the daemon charges, holds or runs from the battery.", "state",
                    chargeStates, chargeState(s));
    }

    if (in.totals) {
        page.counter("tarvona_battery_discharged_joules_total", "Energy drawn from the battery, as the history counted it.",
                     in.totals->dischargedJoules);
        page.counter("tarvona_battery_high_charge_seconds_total",
                     "Time spent on external power at 95 % charge or more, as the history counted it.",
                     in.totals->highChargeSeconds);
    }

    // The heaviest applications; names that may not be labels are added up under one value.
    std::vector<std::pair<std::string, double>> apps;
    // Only the first topApps entries are considered. Skipped entries still use up a slot, so at
    // most five app series appear and the maxSeries bound holds.
    for (size_t i = 0; i < in.apps.size() && i < topApps; ++i) {
        const AppPower& a = in.apps[i];
        if (!std::isfinite(a.watts) || a.watts < 0) continue;
        const std::string label = appLabel(a.name, in.userNames).value_or(std::string(otherApp));
        // Labels are merged, so two names both refused by appLabel add into a single "(other)"
        // series. For example, 2 W and 1.5 W give 3.5 W. Series keep first-seen order.
        auto same = std::ranges::find(apps, label, &std::pair<std::string, double>::first);
        if (same != apps.end()) same->second += a.watts;
        else apps.emplace_back(label, a.watts);
    }
    if (!apps.empty()) {
        Family& f = page.family("tarvona_app_power_watts", "gauge",
                                "Average power of the heaviest applications over the last ten minutes.");
        for (const auto& [label, watts] : apps) f.samples.push_back({"app=\"" + escapeLabel(label) + "\"", watts});
    }
    return page.text();
}

} // namespace tarvona::metrics
