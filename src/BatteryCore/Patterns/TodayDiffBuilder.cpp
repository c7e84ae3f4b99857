/*
 * Compares today's sampled hours and app energy with a baseline and builds a short list of
 * differences plus a headline. build first requires enough sampled minutes on both sides and
 * derives average battery watts for each. It then adds lines for a brightness gap, apps drawing
 * much more or newly appearing, apps gone quiet, and an unusually costly last sleep. The lines are
 * ordered by the size of their watt change and cut to five. The headline compares today's battery
 * watts with the usual ones when both exist.
 */
#include <algorithm>
#include <cmath>
#include <map>

#include "BatteryCore/Patterns/TodayDiff.h"
#include "BatteryCore/Power/DisplayPower.h"
#include "Foundation/Format.h"

namespace tarvona::TodayDiffBuilder {
namespace {

double sampledMinutes(const std::vector<HourDetail>& hours)
{
    // Counts every hour's minutes, including hours whose discharge is not finite; build divides
    // app joules by this total.
    double m = 0;
    for (const auto& h : hours) m += static_cast<double>(h.minutes);
    return m;
}

// Percent lost per hour of a sleep on battery of at least two hours.
std::optional<double> sleepRate(const SleepSession& s)
{
    const double seconds = s.end - s.start;
    // The negated comparison also rejects a NaN length. Example: 8 hours from 90% to 82% gives 8 /
    // 8 = 1.0 percent an hour.
    if (s.pluggedIn || !std::isfinite(seconds) || !(seconds >= 7'200)) return std::nullopt;
    // A session that gained charge is clamped to a rate of 0 rather than a negative one.
    return static_cast<double>(std::max<int64_t>(s.percentStart - s.percentEnd, 0)) / (seconds / 3'600.0);
}

// App name -> average watts over a period of `minutes`.
std::map<std::string, double> wattsTable(const std::vector<AppTotal>& apps, double minutes)
{
    std::map<std::string, double> joules;
    for (const auto& a : apps) {
        // Entries with the same app name are summed, and non-finite joules are dropped.
        if (std::isfinite(a.joules)) joules[a.app] += a.joules;
    }
    // Divides by the whole period, so an app that ran briefly averages low: 3600 J over 60 minutes
    // gives 1 W. minutes must be above 0, which build ensures before calling.
    for (auto& [name, j] : joules) j /= minutes * 60.0;
    return joules;
}

} // namespace

// Watt-hours per hour on battery. Hours with non-finite discharge add neither minutes nor energy.
// Example: 6 Wh over 45 battery minutes gives 8 W.
std::optional<double> batteryWatts(const std::vector<HourDetail>& hours, int64_t minMinutes)
{
    double minutes = 0;
    double wh = 0;
    for (const auto& h : hours) {
        if (!std::isfinite(h.dischargeWh)) continue;
        minutes += static_cast<double>(h.batteryMinutes);
        wh += h.dischargeWh;
    }
    // The second test also rejects zero minutes when minMinutes is 0 or negative.
    if (minutes < static_cast<double>(minMinutes) || !(minutes > 0)) return std::nullopt;
    return wh / (minutes / 60.0);
}

std::optional<double> brightness(const std::vector<HourDetail>& hours)
{
    double minutes = 0;
    double sum = 0;
    for (const auto& h : hours) {
        if (!h.brightness || !std::isfinite(*h.brightness)) continue;
        minutes += static_cast<double>(h.minutes);
        sum += *h.brightness * static_cast<double>(h.minutes);
    }
    if (minutes < 30) return std::nullopt;
    return sum / minutes;
}

// Turns a fraction into a whole percent through roundClamped, for example 0.456 into "46%".
std::string pct(double x) { return std::to_string(roundClamped(x * 100)) + "%"; }

std::optional<TodayDiff> build(const Input& input)
{
    const double todayMinutes = sampledMinutes(input.todayHours);
    const double baselineMinutes = sampledMinutes(input.baselineHours);
    if (todayMinutes < 45 || baselineMinutes < 360) return std::nullopt;

    TodayDiff diff;
    // Today needs only 20 battery minutes for a watt figure, while the baseline needs 120.
    diff.todayWatts = batteryWatts(input.todayHours, 20);
    diff.usualWatts = batteryWatts(input.baselineHours, 120);
    std::vector<TodayDiff::Line> lines;

    const auto k = brightness(input.todayHours);
    const auto m = brightness(input.baselineHours);
    // Requires a gap of at least 0.15, that is 15 percentage points.
    if (k && m && std::abs(*k - *m) >= 0.15) {
        // A signed difference in modelled display watts, negative when dimmer. Example: 0.8
        // against 0.5 gives 4.4 × (0.64 − 0.25) ≈ 1.72 W.
        const double o = displayWatts(*k) - displayWatts(*m);
        const bool brighter = *k > *m;
        lines.push_back({"brightness", brighter ? "sun.max.fill" : "sun.min",
                         brighter ? "Screen brighter than usual" : "Screen dimmer than usual",
                         pct(*k) + " on average vs " + pct(*m) + ", about " + wattsText(std::abs(o)) +
                             (brighter ? " more." : " less."),
                         brighter ? TodayDiff::Direction::more : TodayDiff::Direction::less, o});
    }

    const auto usual = wattsTable(input.baselineApps, baselineMinutes);
    for (const auto& app : input.todayApps) {
        if (!std::isfinite(app.joules)) continue;
        // Averaged over all sampled minutes today, not only battery minutes.
        const double w = app.joules / (todayMinutes * 60.0);
        if (w < 0.25) continue;
        const auto it = usual.find(app.app);
        // A baseline under 0.05 W counts as absent, so the app is reported as new.
        if (it != usual.end() && it->second >= 0.05) {
            const double u = it->second;
            // Both tests must pass. Example: usual 0.5 W and today 0.9 W passes, since 0.9 ≥ 0.9
            // and the gain of 0.4 is at least 0.25.
            if (w >= 1.8 * u && w - u >= 0.25) {
                lines.push_back({"app-" + app.app, "arrow.up.right", app.app + " is working harder",
                                 wattsText(w) + " on average today vs " + wattsText(u) + " usually.",
                                 TodayDiff::Direction::more, w - u});
            }
        } else {
            lines.push_back({"new-" + app.app, "sparkle", app.app + " is new today",
                             "Averaging " + wattsText(w) + ". It barely ran in the past week.",
                             TodayDiff::Direction::newApp, w});
        }
    }

    // Walked by name (the table is ordered), so equal changes always list the same way.
    const auto today = wattsTable(input.todayApps, todayMinutes);
    // Only apps usually at 0.5 W or more are checked. They are listed when missing today or at no
    // more than 40% of usual. Example: 1.0 W usually and 0.3 W today gives a change of −0.7.
    for (const auto& [name, u] : usual) {
        if (!(u >= 0.5)) continue;
        const auto it = today.find(name);
        const double t = it == today.end() ? 0.0 : it->second;
        if (it != today.end() && !(t <= 0.4 * u)) continue;
        lines.push_back({"quiet-" + name, "arrow.down.right", name + " is quieter than usual",
                         wattsText(t) + " today vs " + wattsText(u) + " usually.", TodayDiff::Direction::less, t - u});
    }

    if (input.lastSleep) {
        if (const auto r = sleepRate(*input.lastSleep)) {
            std::vector<double> rates;
            for (const auto& s : input.earlierSleeps) {
                if (const auto rate = sleepRate(s)) rates.push_back(*rate);
            }
            if (rates.size() >= 2) {
                std::sort(rates.begin(), rates.end());
                // With an even count this takes the upper middle value: {1, 2, 3, 4} gives 3.
                const double med = rates[rates.size() / 2];
                // The rate must be at least double the median and at least 0.5 points above it.
                // For a median of 0.2 that means 0.7.
                if (*r >= std::max(2 * med, med + 0.5)) {
                    std::string detail = format("%.1f%% an hour last sleep vs %.1f%% usually.", *r, med);
                    if (input.lastSleep->wakeReason) detail += " Woken by " + *input.lastSleep->wakeReason + ".";
                    // The 0.3 is a fixed sort weight for the sleep line, not a measured draw.
                    lines.push_back({"sleep", "moon.zzz", "Lost more charge asleep", detail, TodayDiff::Direction::more, 0.3});
                }
            }
        }
    }

    // The stable sort keeps equal magnitudes in insertion order: brightness, then apps in input
    // order, then quiet apps by name, then sleep.
    std::stable_sort(lines.begin(), lines.end(),
                     [](const auto& a, const auto& b) { return std::abs(a.watts) > std::abs(b.watts); });
    if (lines.size() > 5) lines.resize(5);

    // A usual draw of 0.3 W or less is too small to compare against.
    if (diff.todayWatts && diff.usualWatts && *diff.usualWatts > 0.3) {
        const double p = *diff.todayWatts / *diff.usualWatts;
        // Ratios between 0.87 and 1.15 count as typical. Example: 9 W against 6 W gives p = 1.5,
        // so "50% faster".
        if (p >= 1.15) diff.headline = "Draining " + std::to_string(roundClamped((p - 1) * 100)) + "% faster than usual";
        else if (p <= 0.87) diff.headline = "Draining " + std::to_string(roundClamped((1 - p) * 100)) + "% slower than usual";
        else diff.headline = "A typical day so far";
    } else {
        diff.headline = lines.empty() ? "A typical day so far" : "Today so far";
    }
    diff.lines = std::move(lines);
    return diff;
}

} // namespace tarvona::TodayDiffBuilder
