// The controller's cost: CPU time of one evaluation on in-memory fakes, and how many
// evaluations an hour takes when the battery is far from every threshold (goal: 60).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <unistd.h>

#include "Controller.h"
#include "Platform/fake/FakeBatteryService.h"
#include "Platform/fake/FakeSMC.h"
#include "apps/cellwarden-unit/FakeTimers.h"
#include "support/TempFolder.h"

using namespace tarvona;

namespace {

struct Rig {
    std::shared_ptr<FakeSMC> smc = std::make_shared<FakeSMC>();
    FakeBatteryService battery;
    testing::FakeTimers timers{Date::fromReference(800'000'000)};
    const testing::TempFolder folder;
    const std::filesystem::path root = folder.path();
    std::unique_ptr<Controller> controller;
    int evaluations = 0;

    Rig()
    {
        smc->addChargeControlKeys();
        PropertyDictionary d;
        d["CurrentCapacity"] = PropertyValue(60);
        d["ExternalConnected"] = PropertyValue(true);
        battery.answer = d;
        ControllerPlatform p;
        p.now = [this] { return timers.now(); };
        p.calendar = [] { return Calendar("UTC", "en_GB"); };
        p.timers = &timers;
        p.battery = &battery;
        p.smc = smc;
        p.nativeLimit = [this] { ++evaluations; return std::optional<int64_t>(); };
        p.setLowPowerMode = [](bool) -> std::expected<void, std::string> { return {}; };
        p.store = ConfigStore::forFolders(Folders::virtualMac(root));
        ChargeConfig c;
        c.limit = 80;
        (void)p.store.save(c);
        controller = std::move(*Controller::create(std::move(p)));
    }
    ~Rig() { controller.reset(); }
};

void BM_Evaluate(benchmark::State& state)
{
    Rig rig;
    for (auto _ : state) rig.controller->evaluate();
}
BENCHMARK(BM_Evaluate);

void BM_EvaluationsPerHourFarFromThresholds(benchmark::State& state)
{
    for (auto _ : state) {
        Rig rig;
        rig.controller->evaluate();
        rig.evaluations = 0;
        rig.timers.advance(3600);
        state.counters["evaluations_per_hour"] = rig.evaluations;
    }
}
BENCHMARK(BM_EvaluationsPerHourFarFromThresholds)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace
