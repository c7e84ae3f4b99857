// The cost of one IOReportSampler::next() (one sample, one delta, one decode) through the Linux
// energy library over a fake sysfs tree the size of a typical notebook's: two RAPL packages with
// core/uncore/dram zones, an mmio duplicate, and six hwmon devices of which one has energy.
// The library re-reads the tree for every sample, so this is mostly the cost of those reads.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>

#include "BatteryCore/Power/IOReportSampler.h"
#include "support/TempFolder.h"
#include "CIOReport/ioreport.h"

using namespace tarvona;

namespace {

void write(const std::filesystem::path& file, const std::string& text)
{
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << text << "\n";
}

void SamplerNextLinux(benchmark::State& state)
{
    tarvona::testing::TempFolder root;
    const auto powercap = root / "sys/class/powercap";
    for (const auto& [zone, name] : std::vector<std::pair<std::string, std::string>>{
             {"intel-rapl:0", "package-0"}, {"intel-rapl:0:0", "core"}, {"intel-rapl:0:1", "uncore"},
             {"intel-rapl:0:2", "dram"}, {"intel-rapl:1", "package-1"}, {"intel-rapl-mmio:0", "package-0"}}) {
        write(powercap / zone / "name", name);
        write(powercap / zone / "energy_uj", "123456789");
        write(powercap / zone / "max_energy_range_uj", "262143328850");
    }
    for (int i = 0; i < 6; ++i) {
        const auto device = root / ("sys/class/hwmon/hwmon" + std::to_string(i));
        write(device / "name", i == 0 ? "amdgpu" : "k10temp");
        for (int t = 1; t <= 8; ++t) write(device / ("temp" + std::to_string(t) + "_input"), "45000");
        if (i == 0) write(device / "energy1_input", "987654321");
    }
    ::setenv("TARVONA_LINUX_ROOT", root.path().c_str(), 1);
    ior_set_library_path(TARVONA_BIN_DIR "/../lib/libtarvona-energy-linux.so");
    auto sampler = IOReportSampler::make({"Energy Model"});
    if (!sampler) return state.SkipWithError("no sampler over the Linux energy library");
    (void)sampler->next();
    for (auto _ : state) benchmark::DoNotOptimize(sampler->next());
}
BENCHMARK(SamplerNextLinux);

} // namespace
