// The cost of one SMC read round trip (in-memory controller and a running virtual Mac) and of
// one battery reading (properties from the virtual Mac, then parse).
#include <benchmark/benchmark.h>

#include <optional>

#include "BatteryCore/Battery/BatteryReader.h"
#include "BatteryCore/SMC/SMC.h"
#include "Platform/fake/FakeSMC.h"
#include "Platform/sim/VirtualMacBatteryService.h"
#include "Platform/sim/VirtualMacProcess.h"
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
    FakeSMC fake;
    fake.addChargeControlKeys();
    fake.install();
    auto smc = SMC::open();
    for (auto _ : state) benchmark::DoNotOptimize(smc->read("CHIE"));
}
BENCHMARK(SMCReadFake);

void SMCReadVirtualMac(benchmark::State& state)
{
    VirtualMacSMC::useRoot(machine().root());
    csmc_set_transport(VirtualMacSMC::transport());
    auto smc = SMC::open();
    if (!smc) return state.SkipWithError("no virtual Mac");
    for (auto _ : state) benchmark::DoNotOptimize(smc->read("CHIE"));
    csmc_set_transport(nullptr);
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
    const auto props = *VirtualMacBatteryService(machine().root()).properties();
    for (auto _ : state) benchmark::DoNotOptimize(BatteryReader::parse(props, std::nullopt, Date()));
}
BENCHMARK(BatteryParse);

} // namespace
