// The insight rules that compare today with the usual day and read the multi-day report.
#include <algorithm>
#include <cmath>
#include <map>

#include "BatteryCore/Insights/InsightEngine.h"
#include "BatteryCore/Insights/InsightSupport.h"
#include "Foundation/Format.h"

namespace tarvona::InsightEngine {

using namespace insight_support;

namespace {

// App name -> joules of an average baseline day; an app listed twice has its entries summed.
std::map<std::string, double> baselineTable(const InsightInput& input)
{
    // Non-finite entries are left out, since one NaN would turn the app's summed total into NaN
    // and make every comparison with it false.
    std::map<std::string, double> table;
    for (const auto& app : input.baselineAppsPerDay) {
        if (std::isfinite(app.joules)) table[app.app] += app.joules;
    }
    return table;
}

// Absent means the app has no baseline entry, which callers keep apart from a baseline of 0 J.
std::optional<double> lookup(const std::map<std::string, double>& table, const std::string& name)
{
    const auto it = table.find(name);
    return it == table.end() ? std::nullopt : std::optional(it->second);
}

} // namespace

std::optional<std::string> biggestIncrease(const InsightInput& input)
{
    const auto table = baselineTable(input);
    const AppTotal* best = nullptr;
    double bestDelta = 0;
    for (const auto& app : input.todayApps) {
        if (!std::isfinite(app.joules)) continue;
        const double delta = app.joules - lookup(table, app.app).value_or(0);
        // The first finite app is taken even with a negative delta; the 300 J floor below then
        // rejects small or negative winners.
        if (!best || delta > bestDelta) {
            best = &app;
            bestDelta = delta;
        }
    }
    if (!best || !(bestDelta > 300)) return std::nullopt;
    const auto b = lookup(table, best->app);
    // A 200 J baseline with 800 J today gives a 600 J delta and (600 + 200) / 200 = 4.0×. A
    // baseline of 50 J or less, or none, reads as "new today" instead.
    if (b && *b > 50) return best->app + format(" (%.1f\u00D7 its usual energy)", (bestDelta + *b) / *b);
    return best->app + " (new today)";
}

std::optional<Insight> drainVsUsual(const InsightInput& input)
{
    if (!input.todayDrain || !input.baselineDrain) return std::nullopt;
    const auto& t = *input.todayDrain;
    const auto& b = *input.baselineDrain;
    // A baseline above 0.5 W keeps the ratio off a near-zero divisor, and today's reading must
    // cover at least 30 minutes.
    if (!std::isfinite(t.watts) || !std::isfinite(b.watts) || !(b.watts > 0.5) || t.minutes < 30) return std::nullopt;
    const double r = t.watts / b.watts;
    // 13 W today against 10 W usually gives 1.3, "Draining 30% faster than usual". 8 W gives 0.8,
    // a lighter day. Ratios in between give no card.
    if (r >= 1.3) {
        std::string detail = "On battery today your " + input.noun + " averages " + wattsText(t.watts) + " vs " + wattsText(b.watts) + " usually.";
        if (const auto x = biggestIncrease(input)) detail += " Biggest change: " + *x + ".";
        return Insight{"drain-hi", Insight::Severity::warning, "chart.line.uptrend.xyaxis",
                       "Draining " + std::to_string(roundClamped((r - 1) * 100)) + "% faster than usual", detail,
                       std::nullopt};
    }
    if (r <= 0.8) {
        return Insight{"drain-lo", Insight::Severity::info, "leaf", "Lighter day than usual",
                       wattsText(t.watts) + " on battery today vs " + wattsText(b.watts) + " on a typical day.",
                       std::nullopt};
    }
    return std::nullopt;
}

std::optional<Insight> overnightDrain(const InsightInput& input)
{
    // Only sleeps that were not plugged in are judged.
    if (!input.lastSleep || input.lastSleep->pluggedIn) return std::nullopt;
    const auto& s = *input.lastSleep;
    const double hours = (s.end - s.start) / 3600.0;
    const double sinceWake = input.now - s.end;
    // Needs at least 2 h of sleep and a wake less than 3 h (10 800 s) before now; the negated
    // comparisons also reject NaN.
    if (!std::isfinite(hours) || !(hours >= 2) || !std::isfinite(sinceWake) || !(sinceWake < 10'800)) return std::nullopt;
    const int64_t lost = s.percentStart - s.percentEnd;
    const double rate = static_cast<double>(lost) / hours;
    // Losing 12% over 8 h is 1.5%/h, a warning. 4% over 8 h is 0.5%/h and gives "Slept well". A
    // negative loss also lands in the "sleep-ok" branch.
    if (rate > 1) {
        const std::string wake = s.wakeReason ? " Last wake: " + *s.wakeReason + "." : "";
        return Insight{"sleep-drain", Insight::Severity::warning, "moon.zzz",
                       "Lost " + std::to_string(lost) + "% while asleep",
                       format("%.1f%%/h over %.1f h. ", rate, hours) +
                           "Healthy sleep drain is under 1%/h. Bluetooth devices, network wakes or apps holding "
                           "assertions are usual causes." + wake,
                       std::nullopt};
    }
    return Insight{"sleep-ok", Insight::Severity::info, "moon",
                   "Slept well: " + std::to_string(lost) + format("%% in %.0f h", hours),
                   format("Sleep drain was %.1f%%/h.", rate), std::nullopt};
}

std::optional<Insight> appSpike(const InsightInput& input)
{
    // The "drain-hi" card already names the biggest change.
    if (const auto drain = drainVsUsual(input); drain && drain->id == "drain-hi") return std::nullopt;
    const auto table = baselineTable(input);
    const AppTotal* best = nullptr;
    double bestRatio = 0;
    for (const auto& app : input.todayApps) {
        const auto b = lookup(table, app.app);
        // Both the baseline (over 100 J) and today (over 600 J) must be sizeable, so apps new
        // today are not counted here.
        if (!b || !std::isfinite(app.joules) || !(*b > 100) || !(app.joules > 600)) continue;
        const double ratio = app.joules / *b;
        // A 250 J baseline with 900 J today gives 3.6×; anything under 2× is ignored.
        if (!std::isfinite(ratio) || !(ratio >= 2)) continue;
        if (!best || ratio > bestRatio) {
            best = &app;
            bestRatio = ratio;
        }
    }
    if (!best) return std::nullopt;
    // The app name goes into the id, so each app gives its own id.
    return Insight{"spike-" + best->app, Insight::Severity::info, "arrow.up.forward.app",
                   best->app + format(" used %.1f\u00D7 its usual energy today", bestRatio),
                   "Compared with its average day over the past week.", std::nullopt};
}

std::optional<Insight> highChargeHabit(const InsightInput& input)
{
    const auto& report = input.report;
    // Needs at least three days of report and `limit` at 95 or above.
    if (!report || !(report->days >= 3) || input.limit < 95) return std::nullopt;
    const double h = report->highChargeHoursPerWeek;
    // At least 20 hours a week at high charge; the negated test also rejects NaN.
    if (!std::isfinite(h) || !(h >= 20)) return std::nullopt;
    return Insight{"habit-full", Insight::Severity::tip, "battery.100percent",
                   "Your " + input.noun + " sits at full charge " + std::to_string(roundClamped(h)) + " h a week",
                   "Batteries wear fastest when kept full and plugged in. An 80% limit avoids most of that, and you "
                   "can still top up before trips.",
                   std::nullopt};
}

std::optional<Insight> deepDischargeHabit(const InsightInput& input)
{
    const auto& report = input.report;
    // Needs five days of report and at least three days that dipped below 20%.
    if (!report || !(report->days >= 5) || report->deepDischargeDays < 3) return std::nullopt;
    // The day count shown is capped at 14, so a 20-day report reads "of the last 14 days".
    const int64_t days = std::min<int64_t>(roundClamped(report->days), 14);
    return Insight{"habit-deep", Insight::Severity::tip, "battery.0percent",
                   "Went below 20% on " + std::to_string(report->deepDischargeDays) + " of the last " +
                       std::to_string(days) + " days",
                   "Deep discharges add wear. Plugging in around 30% is gentler. A low-battery alert in Settings can "
                   "remind you.",
                   std::nullopt};
}

std::optional<Insight> screenShare(const InsightInput& input)
{
    if (!input.report) return std::nullopt;
    const auto s = finite(input.report->displayShare);
    const auto a = finite(input.report->avgBrightnessOnBattery);
    // Both a screen share of at least 35% and a brightness of at least 65% are required: 0.42 and
    // 0.8 read "about 42%" and "80% brightness".
    if (!s || !a || !(*s >= 0.35) || !(*a >= 0.65)) return std::nullopt;
    return Insight{"habit-screen", Insight::Severity::tip, "sun.max",
                   "The screen uses about " + std::to_string(roundClamped(*s * 100)) + "% of your battery",
                   "You average " + std::to_string(roundClamped(*a * 100)) +
                       "% brightness on battery. Each 10% lower saves roughly 0.4 W.",
                   std::nullopt};
}

std::optional<Insight> heavyHours(const InsightInput& input)
{
    const auto& report = input.report;
    if (!report || !(report->days >= 5)) return std::nullopt;
    const auto avg = finite(report->avgDrainWatts);
    if (!avg) return std::nullopt;
    const auto slot = report->heaviestSlot();
    // The slot must be at least 1.5 times the average and at least 6 W. With a 4 W average, 7 W
    // passes, while 5.5 W fails the 6 W floor.
    if (!slot || !std::isfinite(slot->watts) || !(slot->watts >= 1.5 * *avg) || !(slot->watts >= 6)) return std::nullopt;
    const std::string appText =
        report->topApps.empty() ? "" : ". " + report->topApps.front().name + " is your biggest app overall";
    return Insight{"habit-heavy", Insight::Severity::info, "calendar", slot->label + " drains fastest",
                   "About " + wattsText(slot->watts) + " vs " + wattsText(*avg) + " on average" + appText +
                       ". Plug in or plan around it.",
                   std::nullopt};
}

} // namespace tarvona::InsightEngine
