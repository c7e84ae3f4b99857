// The controller's cost: CPU time of one evaluation on in-memory fakes, and how many
// evaluations an hour takes when the battery is far from every threshold (goal: 60).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <unistd.h>

#include "Controller.h"
#include "Platform/fake/FakeBatteryService.h"
#include "Platform/fake/FakeChargeControl.h"
#include "Platform/fake/FakeSMC.h"
#include "Platform/sim/SMCChargeControl.h"
#include "apps/cellwarden-unit/FakeTimers.h"
#include "support/TempFolder.h"

using namespace tarvona;

namespace {

// The built-in limit is read once per evaluation: counting reads counts evaluations.
struct CountingLimit final : BuiltInLimit {
    // Zeroed by the hourly benchmark after its first evaluate(), so afterwards it holds only the
    // reads made while fake time runs forward.
    int reads = 0;
    // Answers that no value is held, on every read, so the benchmark depends only on how often
    // this is called.
    std::optional<int64_t> held() override
    {
        ++reads;
        return std::nullopt;
    }
    bool live() const override { return false; }
    // Hold, release and put-back all succeed without doing anything, so no call from the
    // controller into the limit fails during a run.
    std::expected<void, std::string> hold(int64_t) override { return {}; }
    std::expected<void, std::string> release() override { return {}; }
    std::expected<bool, std::string> putBack() override { return false; }
};

// Wires one Controller to fakes and a config store in a temporary folder. Members initialise in
// declaration order, so folder must stay above root, and the fakes must stay above controller.
struct Rig {
    std::shared_ptr<FakeSMC> smc = std::make_shared<FakeSMC>();
    std::unique_ptr<SMCChargeControl> charge;
    std::unique_ptr<ChargeLight> light;
    CountingLimit builtIn;
    FakeLowPowerSwitch lowPower;
    FakeBatteryService battery;
    testing::FakeTimers timers{Date::fromReference(800'000'000)};
    const testing::TempFolder folder;
    const std::filesystem::path root = folder.path();
    std::unique_ptr<Controller> controller;

    Rig()
    {
        // The fake SMC gets its charge-control keys before SMCChargeControl::open() reads it
        // further down.
        smc->addChargeControlKeys();
        BatterySnapshot b;
        // 60 % on external power, against the limit of 80 saved below, keeps the battery away from
        // the limit.
        b.percent = 60;
        b.externalConnected = true;
        battery.answer = b;
        ControllerPlatform p;
        // The controller's clock is the fake timers' clock, so timers.advance() moves both
        // together.
        p.now = [this] { return timers.now(); };
        p.calendar = [] { return Calendar("UTC", "en_GB"); };
        p.timers = &timers;
        p.battery = &battery;
        charge = std::move(*SMCChargeControl::open(smc));
        light = charge->light();
        p.chargeSwitch = charge.get();
        p.chargeLight = light.get();
        p.builtInLimit = &builtIn;
        p.lowPower = &lowPower;
        p.store = ConfigStore::forFolders(Folders::virtualMac(root));
        ChargeConfig c;
        c.limit = 80;
        (void)p.store.save(c);
        controller = Controller::create(std::move(p));
    }
    // The controller is destroyed while the fakes it holds pointers to are still alive.
    ~Rig() { controller.reset(); }
};

void BM_Evaluate(benchmark::State& state)
{
    Rig rig;
    // One rig serves every iteration, so this times repeated evaluations of the same unchanged
    // state.
    for (auto _ : state) rig.controller->evaluate();
}
BENCHMARK(BM_Evaluate);

void BM_EvaluationsPerHourFarFromThresholds(benchmark::State& state)
{
    for (auto _ : state) {
        // Each iteration builds a new rig. The first evaluate() happens at construction time and
        // is excluded by zeroing reads. Advancing one simulated hour then fires whatever timers
        // the controller armed.
        Rig rig;
        rig.controller->evaluate();
        rig.builtIn.reads = 0;
        rig.timers.advance(3600);
        state.counters["evaluations_per_hour"] = rig.builtIn.reads;
    }
}
// Only three iterations, because each one builds a whole rig and simulates an hour.
BENCHMARK(BM_EvaluationsPerHourFarFromThresholds)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace
