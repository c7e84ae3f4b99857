// The report over a year of hourly history and the card list over a full input.
#include <benchmark/benchmark.h>

#include "BatteryCore/Insights/InsightEngine.h"
#include "BatteryCore/Patterns/ReportBuilder.h"

using namespace tarvona;

namespace {

const Calendar kBerlin("Europe/Berlin", "en_GB");
const Date kStart = kBerlin.date(2026, 1, 1);
// 8,760 hours, a 365-day year without a leap day.
constexpr int kYearOfHours = 365 * 24;

std::vector<HourDetail> yearOfHours()
{
    std::vector<HourDetail> hours;
    hours.reserve(kYearOfHours);
    for (int i = 0; i < kYearOfHours; ++i) {
        HourDetail h;
        h.start = kStart + i * 3600.0;
        h.minutes = 60;
        // The hour within each 24-hour block counted from kStart. Hours 9 to 16 are on battery, 17
        // charges for 45 minutes, and the rest sit near 96 %.
        const int local = i % 24;
        const bool away = local >= 9 && local < 17;
        h.batteryMinutes = away ? 60 : 0;
        h.chargingMinutes = local == 17 ? 45 : 0;
        h.avgPercent = away ? 70 : 96;
        // While on battery, the lowest level varies from 15 to 24 with i % 10.
        h.minPercent = away ? 15 + i % 10 : 95;
        h.maxPercent = away ? 90 : 97;
        h.dischargeWh = away ? 4 + (i % 7) : 0;
        // Brightness is set only while on battery, stepping from 0.4 to 0.8.
        if (away) h.brightness = 0.4 + (i % 5) * 0.1;
        hours.push_back(h);
    }
    return hours;
}

void BM_ReportBuilderYear(benchmark::State& state)
{
    const auto hours = yearOfHours();
    const std::vector<AppTotal> apps = {{"Safari", 9e6}, {"Xcode", 7e6}, {"Mail", 2e6}, {"Slack", 1e6},
                                        {"Zoom", 9e5},   {"Music", 5e5}, {"Finder", 1e5}};
    // The moment just after the last generated hour.
    const Date now = kStart + kYearOfHours * 3600.0;
    for (auto _ : state) benchmark::DoNotOptimize(ReportBuilder::build(hours, apps, {}, 60.0, now, kBerlin));
    // One item per hour of input, so the rate reads as hours processed per second.
    state.SetItemsProcessed(state.iterations() * kYearOfHours);
}
BENCHMARK(BM_ReportBuilderYear)->Unit(benchmark::kMicrosecond);

void BM_InsightsFullInput(benchmark::State& state)
{
    InsightInput in;
    in.calendar = kBerlin;
    // 200 days and 10 hours after kStart, so 4,810 % 24 = 10 falls in the on-battery window of the
    // generated pattern.
    in.now = kStart + 200 * 86400.0 + 10 * 3600.0;
    in.battery = BatterySnapshot{};
    in.battery->percent = 22;
    in.battery->remainingCapacity = 1200;
    in.battery->voltage = 11800;
    in.battery->temperature = 41;
    in.systemWatts = 14;
    in.gpuWatts = 3;
    in.brightness = 0.9;
    in.recentApps = {{"Xcode", 6}, {"Safari", 2}, {"Mail", 0.3}};
    in.backgroundApps = {{"Dropbox", 0.8}, {"Docker", 1.5}, {"Backup", 0.5}, {"Sync", 0.45}};
    in.keepingAwake = {{1, "backupd", "PreventUserIdleSystemSleep", "Backup"}, {2, "zoom.us", "PreventUserIdleDisplaySleep", "Call"}};
    // Forty applications each for today and the baseline, with today's values 500 × i against 300
    // × i. App0 is zero in both.
    for (int i = 0; i < 40; ++i) {
        in.todayApps.push_back({"App" + std::to_string(i), 500.0 * i});
        in.baselineAppsPerDay.push_back({"App" + std::to_string(i), 300.0 * i});
    }
    in.todayDrain = DischargeStats{9, 240};
    in.baselineDrain = DischargeStats{6, 300};
    // A nine-hour sleep that ended one hour before now.
    in.lastSleep = SleepSession{in.now - 10 * 3600.0, in.now - 3600.0, 80, 70, false, "EC.LidOpen"};
    // The report is built once, outside the loop, so only the insights call is timed.
    in.report = ReportBuilder::build(yearOfHours(), {{"Safari", 9e6}}, {}, 60.0, kStart + kYearOfHours * 3600.0, kBerlin);
    in.limit = 80;
    in.keyboard = KeyboardBacklightState{0.6, false, 0, false};
    for (int i = 0; i < 20; ++i) {
        // Twenty consecutive 3,000-second events, the first starting 3,000 s after now. Event 15
        // runs from 48,000 to 51,000 s after now and has a different title.
        in.events.push_back({i == 15 ? "Flight to Lisbon" : "Meeting " + std::to_string(i), in.now + (1 + i) * 3000.0,
                             in.now + (2 + i) * 3000.0, std::nullopt, false});
    }
    for (auto _ : state) benchmark::DoNotOptimize(InsightEngine::insights(in));
}
BENCHMARK(BM_InsightsFullInput)->Unit(benchmark::kMicrosecond);

} // namespace
