// The application's views over a year of history as the recorder leaves it: the last 14 days
// as raw minutes (20 apps a minute while awake), the rest rolled up into hours, a sleep session
// and a health point per day. Each benchmark opens the file as a view does, gathers and builds
// the page (or the HTML report, or an export).
//
// The fixture is written once per run through the store's own operations (a full year takes
// a few minutes); TARVONA_BENCH_HISTORY_DAYS=N makes a smaller one. TARVONA_BENCH_HISTORY_FILE=F
// keeps it in F and reuses F on later runs (delete F after changing the store or the fixture).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "support/TempFolder.h"
#include "apps/tarvona-views/HistoryFixture.h"
#include "views/Export.h"
#include "views/Gather.h"
#include "views/HtmlReport.h"
#include "views/Pages.h"

using namespace tarvona;
using namespace tarvona::views;

namespace {

const Date kNow = Date::fromUnix(1741953600);   // Friday 2025-03-14T12:00:00Z

struct Fixture {
    tarvona::testing::TempFolder folder;
    // folder is declared before file, so the default path is built from a folder that already
    // exists.
    std::filesystem::path file = folder / "history.sqlite";
    Fixture()
    {
        // When the variable is set and the file exists, the fixture reuses it and writes nothing;
        // when the file does not exist yet, the history is written at that path and kept there.
        if (const char* kept = std::getenv("TARVONA_BENCH_HISTORY_FILE"); kept && *kept) {
            file = kept;
            if (std::filesystem::exists(file)) {
                std::fprintf(stderr, "views fixture: %s\n", file.c_str());
                return;
            }
        }
        int days = 365;
        // A value that does not parse as a number gives 0 from atoi, which max raises to 1 day.
        if (const char* env = std::getenv("TARVONA_BENCH_HISTORY_DAYS")) days = std::max(1, std::atoi(env));
        auto store = HistoryStore::open(file);
        if (!store) throw std::runtime_error(store.error().description());
        // The 14 here matches the "(14 raw)" days that the message below reports.
        tarvona::testing::writeHistory(*store, {kNow, days, 14, 20, 1});
        // The error_code overload keeps file_size from throwing if the size cannot be read.
        std::error_code ec;
        std::fprintf(stderr, "views fixture: %d days (14 raw), %.1f MB\n", days,
                     static_cast<double>(std::filesystem::file_size(file, ec)) / 1e6);
    }
};
// The static is built on first use and then shared by every benchmark in the run.
Fixture& fixture()
{
    static Fixture f;
    return f;
}

// 2365 of 4300 mAh is 55 % of the full charge, matching percent.
BatterySnapshot battery(bool charging)
{
    BatterySnapshot b;
    b.timestamp = kNow;
    b.percent = 55;
    b.externalConnected = charging;
    b.isCharging = charging;
    b.designCapacity = 4500;
    b.fullChargeCapacity = 4300;
    b.remainingCapacity = 2365;
    b.cycleCount = 310;
    b.voltage = 12000;
    // Current is positive while charging and negative while discharging.
    b.amperage = charging ? 2500 : -700;
    b.systemLoad = 8400;
    // An adapter is attached only to the charging snapshot.
    if (charging) b.adapter = AdapterInfo{67, 20000, 3350, std::string("USB-C PD"), false, {{20000, 3350}}};
    return b;
}

// A fresh history handle is opened for each call, as a view does; it throws if the file cannot be
// opened.
HistoryAccess open()
{
    auto h = openHistory(fixture().file, kNow);
    if (!h) throw std::runtime_error(h.error());
    return std::move(*h);
}

// Unwraps a result or throws with its error message, so a failed gather stops the benchmark
// instead of timing an error path.
template <class T>
T must(std::expected<T, std::string> r)
{
    if (!r) throw std::runtime_error(r.error());
    return std::move(*r);
}

const Calendar& calendar()
{
    // Built once and reused, so creating the calendar is not part of any timing.
    static const Calendar c("Europe/Berlin", "en_GB");
    return c;
}

const Terminal kTerminal = Terminal::plain(100);

void BM_Report(benchmark::State& state)
{
    // Calling the fixture before the loop keeps the first iteration from timing the writing of the
    // history.
    fixture();
    for (auto _ : state) {
        // Opening the history happens inside the loop, so every iteration pays for the open, as a
        // view does.
        const auto h = open();
        const auto input = must(gatherReport(h.get(), kReportDays, {battery(false)}, kNow, calendar()));
        benchmark::DoNotOptimize(reportPage(input, calendar(), kTerminal));
    }
}
BENCHMARK(BM_Report)->Unit(benchmark::kMillisecond);

void BM_ReportHtml(benchmark::State& state)
{
    fixture();
    for (auto _ : state) {
        const auto h = open();
        auto input = must(gatherReport(h.get(), kReportDays, {battery(false)}, kNow, calendar()));
        // input.hours can be moved out because input is gathered again in every iteration.
        benchmark::DoNotOptimize(htmlReport({input.report, std::move(input.hours), input.estimatedApps, kReportDays, kNow}, calendar()));
    }
}
BENCHMARK(BM_ReportHtml)->Unit(benchmark::kMillisecond);

void BM_ReportHtmlYear(benchmark::State& state)
{
    fixture();
    for (auto _ : state) {
        const auto h = open();
        // Gathers 365 days instead of kReportDays, so the report covers the whole fixture.
        auto input = must(gatherReport(h.get(), 365, {battery(false)}, kNow, calendar()));
        benchmark::DoNotOptimize(htmlReport({input.report, std::move(input.hours), input.estimatedApps, 365, kNow}, calendar()));
    }
}
BENCHMARK(BM_ReportHtmlYear)->Unit(benchmark::kMillisecond);

void BM_Insights(benchmark::State& state)
{
    fixture();
    for (auto _ : state) {
        const auto h = open();
        benchmark::DoNotOptimize(insightsPage(must(gatherInsights(h.get(), {battery(false), 80}, kNow, calendar())), true, kTerminal));
    }
}
BENCHMARK(BM_Insights)->Unit(benchmark::kMillisecond);

void BM_Today(benchmark::State& state)
{
    fixture();
    for (auto _ : state) {
        const auto h = open();
        benchmark::DoNotOptimize(todayPage(must(gatherToday(*h.get(), kNow, calendar())), true, kTerminal));
    }
}
BENCHMARK(BM_Today)->Unit(benchmark::kMillisecond);

void BM_Predict(benchmark::State& state)
{
    fixture();
    for (auto _ : state) {
        const auto h = open();
        benchmark::DoNotOptimize(predictPage(must(gatherPredict(h.get(), {battery(false), 80}, kNow, calendar())), kTerminal));
    }
}
BENCHMARK(BM_Predict)->Unit(benchmark::kMillisecond);

void BM_Advise(benchmark::State& state)
{
    fixture();
    for (auto _ : state) {
        const auto h = open();
        benchmark::DoNotOptimize(advicePage(must(gatherAdvice(h.get(), {battery(false), 80}, kNow, calendar())), 80, true, kTerminal));
    }
}
BENCHMARK(BM_Advise)->Unit(benchmark::kMillisecond);

void BM_Health(benchmark::State& state)
{
    fixture();
    for (auto _ : state) {
        const auto h = open();
        const LiveState live{battery(false)};
        benchmark::DoNotOptimize(healthPage(must(gatherHealth(h.get(), live, kNow)), live.battery, calendar(), kTerminal));
    }
}
BENCHMARK(BM_Health)->Unit(benchmark::kMillisecond);

void BM_App(benchmark::State& state)
{
    fixture();
    for (auto _ : state) {
        const auto h = open();
        benchmark::DoNotOptimize(appPage(must(gatherApp(h.get(), "Xcode", kNow, calendar())), calendar(), kTerminal));
    }
}
BENCHMARK(BM_App)->Unit(benchmark::kMillisecond);

void BM_Charger(benchmark::State& state)
{
    fixture();
    for (auto _ : state) {
        const auto h = open();
        const LiveState live{battery(true)};
        benchmark::DoNotOptimize(chargerPage(live.battery, must(gatherCharger(h.get(), live, kNow)), kTerminal));
    }
}
BENCHMARK(BM_Charger)->Unit(benchmark::kMillisecond);

void BM_ExportAppsYear(benchmark::State& state)
{
    fixture();
    for (auto _ : state) {
        const auto h = open();
        // The export starts 365 * 86400 seconds, one year, before kNow.
        benchmark::DoNotOptimize(exportCSV(h.get(), ExportKind::apps, kNow - 365 * 86400.0));
    }
}
BENCHMARK(BM_ExportAppsYear)->Unit(benchmark::kMillisecond);

void BM_ExportHoursYear(benchmark::State& state)
{
    fixture();
    for (auto _ : state) {
        const auto h = open();
        benchmark::DoNotOptimize(exportCSV(h.get(), ExportKind::hours, kNow - 365 * 86400.0));
    }
}
BENCHMARK(BM_ExportHoursYear)->Unit(benchmark::kMillisecond);

} // namespace
