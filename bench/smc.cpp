// The cost of one SMC read round trip (in-memory controller and a running virtual Mac) and of
// one battery reading (properties from the virtual Mac, then parse).
#include <benchmark/benchmark.h>

#include <optional>

#include "BatteryCore/Battery/BatteryReader.h"
#include "BatteryCore/SMC/SMC.h"
#include "Platform/fake/FakeSMC.h"
#include "Platform/sim/VirtualMacBatteryService.h"
#include "Platform/sim/VirtualMacProcess.h"
#include "Platform/sim/AppleSmartBattery.h"
#include "Platform/sim/VirtualMac.h"
#include "Platform/sim/VirtualMacSMC.h"

using namespace tarvona;

namespace {

VirtualMacProcess& machine()
{
    static std::optional<VirtualMacProcess> m = [] {
        auto started = VirtualMacProcess::start(TARVONA_BIN_DIR "/tarvona-vmac");
        return started ? std::optional<VirtualMacProcess>(std::move(*started)) : std::nullopt;
    }();
    if (!m) std::abort();
    return *m;
}

void SMCReadFake(benchmark::State& state)
{
    auto fake = std::make_shared<FakeSMC>();
    fake->addChargeControlKeys();
    auto smc = SMC::open(fake);
    for (auto _ : state) benchmark::DoNotOptimize(smc->read("CHIE"));
}
BENCHMARK(SMCReadFake);

void SMCReadVirtualMac(benchmark::State& state)
{
    auto smc = SMC::open(std::make_shared<VirtualMacSMC>(machine().root()));
    if (!smc) return state.SkipWithError("no virtual Mac");
    for (auto _ : state) benchmark::DoNotOptimize(smc->read("CHIE"));
}
BENCHMARK(SMCReadVirtualMac);

void BatterySnapshotVirtualMac(benchmark::State& state)
{
    const VirtualMacBatteryService service(machine().root());
    const BatteryReader reader(service);
    for (auto _ : state) benchmark::DoNotOptimize(reader.snapshot(std::nullopt, Date()));
}
BENCHMARK(BatterySnapshotVirtualMac);

void BatteryParse(benchmark::State& state)
{
    // The virtual Mac's battery dictionary as it comes over the socket, parsed on its own.
    const auto bytes = VirtualMac::exchange(machine().root(), R"({"op":"battery"})", std::chrono::seconds(5));
    const auto value = bytes ? PropertyList::parse(*bytes) : std::nullopt;
    if (!value || !value->asDictionary()) return state.SkipWithError("no battery dictionary");
    const PropertyDictionary props = *value->asDictionary();
    for (auto _ : state) benchmark::DoNotOptimize(AppleSmartBattery::parse(props));
}
BENCHMARK(BatteryParse);

} // namespace
