/*
 * Builds the engine's input from live readings and a HistoryStore, then runs the engine over it.
 * input fills the live fields first and returns them alone when there is no store. It then reads
 * recent samples, app totals for several windows, discharge rates, sleeps and a 28-day report in a
 * fixed order. The first read that fails ends the call with that store error, and nothing partial
 * is returned.
 */
#include "BatteryCore/Insights/InsightGathering.h"

#include <algorithm>

#include "BatteryCore/Insights/InsightEngine.h"
#include "BatteryCore/Patterns/ReportBuilder.h"
#include "BatteryCore/Predictions/Predictor.h"

namespace tarvona::InsightGathering {

namespace {

constexpr double kFreshMinute = 300;        // s: the latest minute stands for the live state this long
constexpr double kRecentApps = 600;         // s: the apps draining now
constexpr int kTopApps = 6;                 // apps in the report
constexpr int kComparedApps = 50;           // apps compared day against week
constexpr int64_t kBaselineMinMinutes = 60; // minutes on battery before a week's drain counts
constexpr double kSleepsSince = 2 * 86400.0;

} // namespace

std::expected<Report, HistoryStoreError> report(const HistoryStore& history, int days,
                                                const std::optional<BatterySnapshot>& battery, Date now,
                                                const Calendar& calendar)
{
    // The window is a plain `days` × 86400 s before `now`, not aligned to calendar days.
    const Date since = now - days * 86400.0;
    auto hours = history.hourDetails(since);
    if (!hours) return std::unexpected(hours.error());
    auto apps = history.topApps(since, kTopApps);
    if (!apps) return std::unexpected(apps.error());
    auto health = history.healthHistory();
    if (!health) return std::unexpected(health.error());
    Report out;
    for (const AppTotal& a : *apps)
        if (a.estimated) out.estimatedApps.insert(a.app);
    // Energy of a full charge is passed only when a battery is present; otherwise the builder gets
    // none.
    const std::optional<double> fullWh = battery ? Predictor::fullWh(*battery) : std::nullopt;
    out.report = ReportBuilder::build(*hours, *apps, *health, fullWh, now, calendar);
    // Moved only after build has read the hours, so the report and `hours` describe the same data.
    out.hours = std::move(*hours);
    return out;
}

std::expected<InsightInput, HistoryStoreError> input(const HistoryStore* history, const Live& live, Date now,
                                                     const Calendar& calendar)
{
    InsightInput in;
    in.now = now;
    in.calendar = calendar;
    in.battery = live.battery;
    in.limit = live.limit;
    in.adapterCutByHelper = live.adapterCut;
    in.noun = live.noun;
    // The live battery's system power takes precedence. The latest stored sample supplies it only
    // when the live one is absent.
    if (live.battery) in.systemWatts = live.battery->systemWatts();
    if (!history) return in;

    const Date today = calendar.startOfDay(now);
    const Date weekAgo = calendar.addingDays(today, -7);
    // The latest minute stands for the live screen and power state when it is fresh.
    auto recent = history->samples(now - kFreshMinute);
    if (!recent) return std::unexpected(recent.error());
    // With no sample in the last 300 s, brightness, lid, low-power and GPU stay at their defaults,
    // and the rules that need them stay silent.
    if (!recent->empty()) {
        const PowerSample& last = recent->back();
        in.brightness = last.brightness;
        in.lidClosed = last.lidClosed;
        in.lowPowerMode = last.lowPowerMode;
        in.gpuWatts = last.gpuWatts;
        if (!in.systemWatts) in.systemWatts = last.systemWatts;
    }
    auto lastApps = history->topApps(now - kRecentApps, 10);
    if (!lastApps) return std::unexpected(lastApps.error());
    // Joules over the last 600 s divided by 600 give each app's average watts.
    for (const AppTotal& a : *lastApps) in.recentApps.push_back({a.app, a.joules / kRecentApps});
    // The end lies 60 s after `now`, so samples stamped up to a minute later are included.
    auto todayApps = history->topApps(today, now + 60, kComparedApps);
    if (!todayApps) return std::unexpected(todayApps.error());
    in.todayApps = *todayApps;
    auto week = history->topApps(weekAgo, today, kComparedApps);
    if (!week) return std::unexpected(week.error());
    auto earliest = history->earliestTime();
    if (!earliest) return std::unexpected(earliest.error());
    // An average day of the week before today, over the days the history covers of it.
    const double covered = *earliest ? std::clamp((today - std::max(**earliest, weekAgo)) / 86400.0, 1.0, 7.0) : 7.0;
    for (AppTotal a : *week) {
        a.joules /= covered;
        a.cpuSeconds /= covered;
        in.baselineAppsPerDay.push_back(a);
    }
    auto todayDrain = history->dischargeWatts(today, now + 60, 0);
    if (!todayDrain) return std::unexpected(todayDrain.error());
    in.todayDrain = *todayDrain;
    // The baseline drain requires at least 60 minutes on battery in the week. The today figure
    // requires none.
    auto baseline = history->dischargeWatts(weekAgo, today, kBaselineMinMinutes);
    if (!baseline) return std::unexpected(baseline.error());
    in.baselineDrain = *baseline;
    auto sleeps = history->sleepSessions(now - kSleepsSince);
    if (!sleeps) return std::unexpected(sleeps.error());
    // The last session returned from the past two days becomes `lastSleep`.
    if (!sleeps->empty()) in.lastSleep = sleeps->back();
    auto r = report(*history, kReportDays, live.battery, now, calendar);
    if (!r) return std::unexpected(r.error());
    in.report = r->report;
    return in;
}

std::expected<std::vector<Insight>, HistoryStoreError> insights(const HistoryStore* history, const Live& live, Date now,
                                                                const Calendar& calendar,
                                                                std::span<const InsightEngine::Rule> more)
{
    // A read failure is passed on unchanged. Otherwise the engine's sorted cards are returned.
    auto in = input(history, live, now, calendar);
    if (!in) return std::unexpected(in.error());
    return InsightEngine::insights(*in, more);
}

} // namespace tarvona::InsightGathering
