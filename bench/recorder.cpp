// What the recorder costs on a running virtual Mac: one tick (the battery's properties, the
// SMC's PSTR, PDTR and temperature keys) and one tick that flushes (the system state, the
// minute's sample, the process sampler over the machine's process table and the per-app rows
// written to a history file).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include "BatteryCore/Recorder.h"
#include "CSMC/smc.h"
#include "Platform/sim/SimSystemState.h"
#include "Platform/sim/VirtualMacBatteryService.h"
#include "Platform/sim/VirtualMacProcess.h"
#include "Platform/sim/VirtualMacSMC.h"

using namespace tarvona;

namespace {

struct Bench {
    VirtualMacProcess machine;
    VirtualMacBatteryService battery;
    SimSystemState system;
    HistoryStore store;
    std::unique_ptr<Recorder> recorder;

    static std::unique_ptr<Bench> make()
    {
        auto m = VirtualMacProcess::start(TARVONA_BIN_DIR "/tarvona-vmac", {"--percent", "60", "--unplugged"});
        if (!m) return nullptr;
        const std::filesystem::path root = m->root();
        auto store = HistoryStore::open(root / "history.sqlite");
        if (!store) return nullptr;
        auto b = std::unique_ptr<Bench>(new Bench{std::move(*m), VirtualMacBatteryService(root), SimSystemState(root),
                                                  std::move(*store), nullptr});
        ProcessSamplerOptions options;
        options.root = root;
        options.home = "/Users/user";
        auto smc = SMC::open(std::make_shared<VirtualMacSMC>(root));
        b->recorder = std::make_unique<Recorder>(b->store, 60, b->battery, smc ? std::optional<SMC>(std::move(*smc)) : std::nullopt,
                                                 Recorder::appsOf(std::make_shared<ProcessSampler>(options)),
                                                 Recorder::GpuSource{}, b->system);
        return b;
    }
};

void BM_RecorderTick(benchmark::State& state)
{
    auto b = Bench::make();
    if (!b) return state.SkipWithError("no virtual Mac");
    Date now = Date::fromUnix(1.8e9);
    (void)b->recorder->tick(now);
    for (auto _ : state) {
        now = now + 0.001; // never due
        benchmark::DoNotOptimize(b->recorder->tick(now));
    }
}
BENCHMARK(BM_RecorderTick)->Unit(benchmark::kMicrosecond);

void BM_RecorderTickWithFlush(benchmark::State& state)
{
    auto b = Bench::make();
    if (!b) return state.SkipWithError("no virtual Mac");
    Date now = Date::fromUnix(1.8e9);
    (void)b->recorder->tick(now);
    for (auto _ : state) {
        now = now + 60; // every tick flushes a minute
        auto flushed = b->recorder->tick(now);
        if (!flushed || !*flushed) return state.SkipWithError("no flush");
    }
}
BENCHMARK(BM_RecorderTickWithFlush)->Unit(benchmark::kMicrosecond);

} // namespace
