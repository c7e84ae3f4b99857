// Cost of one charging decision, as the daemon pays it every minute, and of the configuration
// work around it (sanitizing, decoding a stored file).
#include <benchmark/benchmark.h>

#include "ChargeControl/ChargeConfig.h"
#include "ChargeControl/ChargePolicy.h"

using namespace tarvona;

namespace {

// A fixed start, so every run sweeps the same times.
const Date kStart = Date::fromUnix(1797249600); // 2026-12-14 12:00 UTC

// Every option is set, so sanitizing and encoding have each field to handle.
ChargeConfig everything()
{
    return ChargeConfig{.limit = 80,
                        .sailRange = 5,
                        .dischargeTo = 50,
                        .led = ChargeConfig::LEDMode::off,
                        .heatLimit = 40,
                        .topUp = ChargeConfig::TopUp{{2, 4, 6}, 7, 30, 95},
                        .boost = ChargeConfig::Boost{100, kStart + 3600},
                        .lowPowerAt = 20,
                        .nativeHold = 80};
}

// Walks percent, plug, cut, temperature and time so that every rule is reached.
void sweep(benchmark::State& state, const ChargeConfig& config)
{
    ChargePolicy::Inputs in{.now = kStart, .calendar = Calendar("Europe/Berlin", "de_DE")};
    int64_t i = 0;
    for (auto _ : state) {
        // Every input cycles on its own period (101, 7, 3, 15, 5 and 10,080), so successive
        // decisions see different combinations.
        in.percent = i % 101;
        // Unplugged on one iteration in seven.
        in.pluggedIn = (i % 7) != 0;
        in.adapterCut = (i % 3) == 0;
        // From 30 to 44, so the sweep crosses the heat limit of 40 where one is set.
        in.temperature = 30.0 + static_cast<double>(i % 15);
        // A native limit of 80 on one iteration in five, none otherwise.
        in.nativeLimit = (i % 5) == 0 ? std::optional<int64_t>(80) : std::nullopt;
        in.now = kStart + static_cast<double>((i % 10080) * 60); // one week in minutes
        auto d = ChargePolicy::decide(config, in);
        benchmark::DoNotOptimize(d);
        ++i;
    }
    // One item per decision, so the rate reads as decisions per second.
    state.SetItemsProcessed(state.iterations());
}

void BM_DecideWithoutTopUp(benchmark::State& state)
{
    // No top-up and no boost.
    sweep(state, ChargeConfig{.limit = 80, .sailRange = 5, .dischargeTo = 50, .heatLimit = 40, .lowPowerAt = 20});
}
BENCHMARK(BM_DecideWithoutTopUp);

void BM_DecideWithTopUp(benchmark::State& state)
{
    // A top-up, with the fields not named here left at their defaults.
    sweep(state, ChargeConfig{.limit = 80, .sailRange = 5, .topUp = ChargeConfig::TopUp{{2, 4, 6}, 7, 30, 95}});
}
BENCHMARK(BM_DecideWithTopUp);

void BM_NextDeadline(benchmark::State& state)
{
    const ChargeConfig::TopUp topUp{{1}, 2, 30, 95};
    const Calendar berlin("Europe/Berlin", "de_DE");
    int64_t i = 0;
    for (auto _ : state) {
        // Walks one week, minute by minute, and then repeats.
        auto d = ChargePolicy::nextDeadline(topUp, kStart + static_cast<double>((i++ % 10080) * 60), berlin);
        benchmark::DoNotOptimize(d);
    }
}
BENCHMARK(BM_NextDeadline);

void BM_Sanitized(benchmark::State& state)
{
    const ChargeConfig config = everything();
    for (auto _ : state) {
        // At kStart the boost's time field lies one hour ahead.
        auto c = config.sanitized(kStart);
        benchmark::DoNotOptimize(c);
    }
}
BENCHMARK(BM_Sanitized);

void BM_DecodeConfig(benchmark::State& state)
{
    // Encoded once, outside the loop, so only decode() is timed.
    const std::string text = everything().encode();
    for (auto _ : state) {
        auto c = ChargeConfig::decode(text);
        benchmark::DoNotOptimize(c);
    }
    // Bytes processed give a throughput of encoded text decoded per second.
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_DecodeConfig);

} // namespace
