// One `tarvona export metrics` over a year of history as the recorder leaves it (the fixture of
// bench/views.cpp: 14 raw days with 20 apps a minute while awake, the rest rolled up): opening
// the history read-only as the export does, its figures (running totals, the last ten minutes'
// applications, the health forecast, and on battery the time left, which reads four weeks of
// hours) and the text. Goal: under 5 ms of CPU per export. Also the text alone.
//
// The fixture is written once per run (a full year takes a few minutes);
// TARVONA_BENCH_HISTORY_DAYS=N makes a smaller one.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "apps/tarvona-views/HistoryFixture.h"
#include "metrics/MetricsText.h"
#include "metrics/UserFigures.h"
#include "support/TempFolder.h"

using namespace tarvona;
using namespace tarvona::metrics;

namespace {

const Date kNow = Date::fromUnix(1741953600);   // Friday 2025-03-14T12:00:00Z

struct Fixture {
    tarvona::testing::TempFolder folder;
    std::filesystem::path file = folder / "history.sqlite";
    Fixture()
    {
        int days = 365;
        if (const char* env = std::getenv("TARVONA_BENCH_HISTORY_DAYS")) days = std::max(1, std::atoi(env));
        auto store = HistoryStore::open(file);
        if (!store) throw std::runtime_error(store.error().description());
        tarvona::testing::writeHistory(*store, {kNow, days, 14, 20, 1});
        std::error_code ec;
        std::fprintf(stderr, "metrics fixture: %d days (14 raw), %.1f MB\n", days,
                     static_cast<double>(std::filesystem::file_size(file, ec)) / 1e6);
    }
};
Fixture& fixture()
{
    static Fixture f;
    return f;
}

BatterySnapshot battery(bool plugged)
{
    BatterySnapshot b;
    b.timestamp = kNow;
    b.percent = 55;
    b.externalConnected = plugged;
    b.isCharging = plugged;
    b.designCapacity = 4500;
    b.nominalChargeCapacity = 4300;
    b.remainingCapacity = 2365;
    b.cycleCount = 310;
    b.voltage = 12000;
    b.amperage = plugged ? 2500 : -700;
    b.systemLoad = 8400;
    b.temperature = 31;
    return b;
}

MetricsInput input(const UserFigures& figures, bool plugged)
{
    MetricsInput in;
    in.now = kNow;
    in.version = "0.1.0";
    in.battery = battery(plugged);
    in.daemon = DaemonReach::answered;
    in.status = HelperStatus{};
    in.status->config.limit = 80;
    in.status->reason = "Limit 80% reached. Running on battery to 75%";
    in.userNames = {"ann"};
    fill(in, figures);
    return in;
}

// The export's own work with the history: open, figures, text.
void exportOnce(benchmark::State& state, bool plugged)
{
    const auto& file = fixture().file;
    const Calendar calendar = Calendar::utc();
    for (auto _ : state) {
        auto store = HistoryStore::open(file, {.readOnly = true});
        if (!store) throw std::runtime_error(store.error().description());
        auto figures = userFigures(&*store, battery(plugged), kNow, calendar);
        if (!figures) throw std::runtime_error(figures.error());
        benchmark::DoNotOptimize(render(input(*figures, plugged)));
    }
}

void BM_ExportOnBattery(benchmark::State& state) { exportOnce(state, false); }
void BM_ExportOnCharger(benchmark::State& state) { exportOnce(state, true); }

void BM_TextAlone(benchmark::State& state)
{
    UserFigures figures;
    figures.totals = RunningTotals{1.2e7, 8.1e5};
    for (int i = 0; i < 5; ++i) figures.apps.push_back({"App " + std::to_string(i), 1.5});
    figures.forecast = HealthForecast{0.95, 750, kNow + 3e7, 0.004, ""};
    figures.timeLeft = TimeEstimate{180, 150, 210, ""};
    const MetricsInput in = input(figures, false);
    for (auto _ : state) benchmark::DoNotOptimize(render(in));
}

} // namespace

BENCHMARK(BM_ExportOnBattery)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExportOnCharger)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextAlone)->Unit(benchmark::kMicrosecond);

