// History store under a realistic load: a year of history, the last 90 days as raw minutes with
// 30 active applications a minute, the older days rolled up into hours.
//
// The fixture is built once per run into a temporary file (a full year takes a while);
// TARVONA_BENCH_HISTORY_DAYS=N makes a smaller one for quick runs (raw days = min(N, 90)).
// Prints the fixture's size per raw and per rolled-up day to standard error.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "BatteryCore/Storage/HistoryStore.h"
#include "support/TempFolder.h"

using namespace tarvona;

namespace {

// Each minute gets 30 application rows, taken from a pool of 60 names.
constexpr int kAppsPerMinute = 30;
constexpr int kAppPool = 60;
const Date kEnd = Date::fromUnix(1741910400);   // 2025-03-14T00:00:00Z, the fixture's "now"

// Unwraps a HistoryStore result and throws its description on failure, so a broken store stops the
// run instead of timing error paths. For a void result it only checks.
template <class T>
T ok(std::expected<T, HistoryStoreError> r)
{
    if (!r) throw std::runtime_error(r.error().description());
    if constexpr (!std::is_void_v<T>) return std::move(*r);
}

HistoryStore openStore(const std::filesystem::path& file)
{
    auto store = HistoryStore::open(file);
    if (!store) throw std::runtime_error(store.error().description());
    return std::move(*store);
}

std::vector<std::string> appNames()
{
    std::vector<std::string> names;
    // Every name whose index is a multiple of seven gets a suffix: index 7 gives "Application 7
    // Helper" and index 8 gives "Application 8".
    for (int i = 0; i < kAppPool; ++i) names.push_back("Application " + std::to_string(i) + (i % 7 ? "" : " Helper"));
    return names;
}

// A fixed seed, so every run builds the same fixture and flushes the same values.
struct Random {
    uint64_t state = 0x9E3779B97F4A7C15ull;
    double next()
    {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        // The top 53 bits of the state divided by the constant give a value from 0 up to, but not
        // including, 1.
        return static_cast<double>(state >> 11) / 9007199254740992.0;
    }
};

// One minute as the recorder flushes it.
void flushMinute(HistoryStore& store, Date minute, Random& random, const std::vector<std::string>& names)
{
    const int64_t m = static_cast<int64_t>(minute.sinceUnix() / 60);
    // Plugged in for one 240-minute block in every three: m/240 equal to 3 is plugged, while 4 and
    // 5 are not.
    const bool plugged = (m / 240) % 3 == 0;
    PowerSample s;
    s.time = minute;
    // The charge level cycles from 20 to 99 as the minute count rises.
    s.percent = 20 + m % 80;
    s.externalConnected = plugged;
    s.isCharging = plugged && s.percent < 80;
    s.systemWatts = 6 + 10 * random.next();
    // On battery, the battery supplies the whole system draw, so its power is the negative of
    // systemWatts.
    s.batteryWatts = plugged ? 15 * random.next() : -s.systemWatts.value();
    s.adapterWatts = plugged ? std::optional(30.0) : std::nullopt;
    s.temperature = 28 + 8 * random.next();
    s.brightness = random.next();
    s.gpuWatts = random.next();
    ok(store.insert(s));
    std::vector<AppEnergy> rows;
    rows.reserve(kAppsPerMinute);
    for (int i = 0; i < kAppsPerMinute; ++i)
        rows.push_back({minute, names[static_cast<size_t>((m / 30 + i * 2) % kAppPool)], 3 * random.next(), random.next(),
                        static_cast<int64_t>(50 * random.next())});
    ok(store.insert(rows));
}

std::uintmax_t fileSize(const std::filesystem::path& p)
{
    std::error_code ec;
    const auto n = std::filesystem::file_size(p, ec);
    // A size that cannot be read counts as 0 rather than throwing.
    return ec ? 0 : n;
}

struct Fixture {
    tarvona::testing::TempFolder folder;
    std::filesystem::path file = folder / "history.sqlite";
    int days = 365;
    int rawDays = 90;

    Fixture()
    {
        // A non-numeric value makes atoi return 0, which max() raises to 1 day.
        if (const char* env = std::getenv("TARVONA_BENCH_HISTORY_DAYS")) days = std::max(1, std::atoi(env));
        rawDays = std::min(days, 90);
        const auto names = appNames();
        Random random;

        // Raw minutes, flushed as the recorder does.
        {
            // The block closes the store before the file is measured and before raw SQLite opens
            // the same file. HistoryStore::open() also creates the tables written to below.
            auto store = openStore(file);
            // One flush per minute: 90 raw days make 129,600 flushes.
            for (Date t = kEnd - rawDays * 86400.0; t < kEnd; t += 60) flushMinute(store, t, random, names);
        }
        // Measured before any hourly rows are added, so it sizes the raw days alone.
        const auto rawBytes = fileSize(file);

        // Older days, already rolled up: one hourly row and the hour's applications per hour.
        if (days > rawDays) {
            sqlite3* db = nullptr;
            sqlite3_open(file.c_str(), &db);
            sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
            sqlite3_stmt* hour = nullptr;
            sqlite3_stmt* app = nullptr;
            // The literal 60 sits between the seventh and eighth placeholders, so bind index 8
            // fills the ninth column and index 10 fills the last.
            sqlite3_prepare_v2(db, "INSERT INTO hourly VALUES (?, ?, ?, ?, ?, ?, ?, 60, ?, ?, ?)", -1, &hour, nullptr);
            sqlite3_prepare_v2(db, "INSERT INTO app_hourly (ts, app, energy_mj, cpu_ms, wakeups) VALUES (?, ?, ?, ?, ?)", -1, &app, nullptr);
            // The hourly rows run from `days` before kEnd up to where the raw minutes begin, so
            // the two parts do not overlap.
            const int64_t first = static_cast<int64_t>((kEnd - days * 86400.0).sinceUnix());
            const int64_t last = static_cast<int64_t>((kEnd - rawDays * 86400.0).sinceUnix());
            for (int64_t h = first; h < last; h += 3600) {
                // The same plugged pattern as the raw minutes, counted in hours: one 4-hour block
                // in every 12.
                const bool plugged = (h / 14400) % 3 == 0;
                sqlite3_bind_int64(hour, 1, h);
                sqlite3_bind_double(hour, 2, 50 + 30 * random.next());
                sqlite3_bind_int64(hour, 3, 20);
                sqlite3_bind_int64(hour, 4, 90);
                sqlite3_bind_double(hour, 5, 9000 + 3000 * random.next());
                sqlite3_bind_double(hour, 6, plugged ? 0 : 9000 + 4000 * random.next());
                sqlite3_bind_int64(hour, 7, plugged ? 40 : 0);
                sqlite3_bind_double(hour, 8, 36);
                sqlite3_bind_double(hour, 9, random.next());
                sqlite3_bind_int64(hour, 10, plugged ? 0 : 60);
                sqlite3_step(hour);
                // Resetting lets the statement be reused. Every parameter is bound again on the
                // next hour.
                sqlite3_reset(hour);
                for (int i = 0; i < kAppsPerMinute + 5; ++i) {
                    // 35 consecutive pool indices per hour, all distinct. The starting index
                    // advances by two each hour, because h grows by 3600.
                    const std::string& name = names[static_cast<size_t>((h / 1800 + i) % kAppPool)];
                    sqlite3_bind_int64(app, 1, h);
                    // SQLITE_TRANSIENT makes SQLite copy the name when it is bound.
                    sqlite3_bind_text(app, 2, name.c_str(), -1, SQLITE_TRANSIENT);
                    sqlite3_bind_int64(app, 3, static_cast<int64_t>(90000 * random.next()));
                    sqlite3_bind_int64(app, 4, static_cast<int64_t>(30000 * random.next()));
                    sqlite3_bind_int64(app, 5, static_cast<int64_t>(1500 * random.next()));
                    sqlite3_step(app);
                    sqlite3_reset(app);
                }
            }
            sqlite3_finalize(hour);
            sqlite3_finalize(app);
            // All the rolled-up rows are written between one BEGIN and this COMMIT, not committed
            // row by row.
            sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
            sqlite3_close(db);
        }
        const auto totalBytes = fileSize(file);
        std::fprintf(stderr, "history fixture: %d days (%d raw): %.1f MB; %.0f kB per raw day, %.1f kB per rolled-up day\n",
                     days, rawDays, static_cast<double>(totalBytes) / 1e6,
                     static_cast<double>(rawBytes) / 1e3 / rawDays,
                     days > rawDays ? static_cast<double>(totalBytes - rawBytes) / 1e3 / (days - rawDays) : 0.0);
    }
};

// Built on the first call, by whichever benchmark runs first, before that benchmark's timed loop.
// Every benchmark then shares it.
Fixture& fixture()
{
    static Fixture f;
    return f;
}

void BM_HourDetails90Days(benchmark::State& state)
{
    // Each benchmark opens its own handle on the shared file. The read benchmarks leave it
    // unchanged.
    auto store = openStore(fixture().file);
    for (auto _ : state) benchmark::DoNotOptimize(ok(store.hourDetails(kEnd - 90 * 86400.0)));
}
BENCHMARK(BM_HourDetails90Days)->Unit(benchmark::kMillisecond);

void BM_TopApps90Days(benchmark::State& state)
{
    auto store = openStore(fixture().file);
    for (auto _ : state) benchmark::DoNotOptimize(ok(store.topApps(kEnd - 90 * 86400.0, 10)));
}
BENCHMARK(BM_TopApps90Days)->Unit(benchmark::kMillisecond);

void BM_TopAppsYear(benchmark::State& state)
{
    auto store = openStore(fixture().file);
    // A year back reaches into the rolled-up hours as well as the raw minutes.
    for (auto _ : state) benchmark::DoNotOptimize(ok(store.topApps(kEnd - 365 * 86400.0, 10)));
}
BENCHMARK(BM_TopAppsYear)->Unit(benchmark::kMillisecond);

// One minute's flush: a sample and 30 per-app rows, appended after the fixture's last minute.
void BM_FlushMinute(benchmark::State& state)
{
    tarvona::testing::TempFolder copy;
    // Writes go to a copy, so the shared fixture stays as the read benchmarks expect it.
    std::filesystem::copy_file(fixture().file, copy / "history.sqlite");
    auto store = openStore(copy / "history.sqlite");
    const auto names = appNames();
    Random random;
    // The fixture's last raw minute is kEnd minus 60, so the appended minutes follow straight on.
    Date t = kEnd;
    for (auto _ : state) {
        flushMinute(store, t, random, names);
        t += 60;
    }
}
BENCHMARK(BM_FlushMinute)->Unit(benchmark::kMicrosecond);

// Rolling up the oldest raw day, one day further each iteration.
void BM_RollUpOneDay(benchmark::State& state)
{
    tarvona::testing::TempFolder copy;
    std::filesystem::copy_file(fixture().file, copy / "history.sqlite");
    auto store = openStore(copy / "history.sqlite");
    // Starts at the boundary between rolled-up and raw data. With 90 raw days, the first rollUp()
    // cutoff is 89 days before kEnd, so each call covers one new day.
    Date cutoff = kEnd - fixture().rawDays * 86400.0;
    for (auto _ : state) {
        cutoff += 86400;
        ok(store.rollUp(cutoff));
    }
}
// Each iteration consumes a raw day, so the count is fixed.
BENCHMARK(BM_RollUpOneDay)->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace
