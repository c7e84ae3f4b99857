// The virtual Mac's energy library source: the machine's cumulative CPU and GPU energy, which
// tarvona-vmac publishes in ROOT/.vmac/energy as its virtual time advances.
//
// The machine installs this library at ROOT/usr/lib/libIOReport.dylib, so the library finds
// its machine from the path it was loaded by (three folders up, when that folder holds .vmac);
// loaded from anywhere else it uses TARVONA_VMAC_ROOT. Both channels are offered whenever a
// machine is found; a sample fails while the energy file cannot be read.
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>

#include "CIOReport/EnergyCounters.h"
#include "CIOReport/energy/EnergySource.h"
#include "Foundation/FileRead.h"

namespace tarvona::energy {
namespace {

namespace fs = std::filesystem;

std::optional<fs::path> rootFromOwnPath()
{
    Dl_info info{};
    if (!dladdr(reinterpret_cast<const void*>(&rootFromOwnPath), &info) || !info.dli_fname) return std::nullopt;
    std::error_code ec;
    const fs::path self = fs::absolute(info.dli_fname, ec);
    if (ec) return std::nullopt;
    const fs::path root = self.parent_path().parent_path().parent_path();
    if (!fs::is_directory(root / ".vmac", ec)) return std::nullopt;
    return root;
}

std::optional<fs::path> machineRoot()
{
    static const std::optional<fs::path> own = rootFromOwnPath(); // the load path never changes
    if (own) return own;
    const char* env = std::getenv("TARVONA_VMAC_ROOT");
    if (env && *env) return fs::path(env);
    return std::nullopt;
}

Reading channel(const char* name, const char* id, uint64_t millijoules)
{
    Reading r;
    r.group = kGroup;
    r.name = name;
    r.unit = kUnit;
    r.format = IOR_FORMAT_SIMPLE;
    r.counters = {{id, millijoules, 0}};
    return r;
}

} // namespace

std::vector<Reading> offeredChannels()
{
    if (!machineRoot()) return {};
    return {channel(kCPUChannel, "cpu", 0), channel(kGPUChannel, "gpu", 0)};
}

std::optional<std::vector<Reading>> readChannels()
{
    const auto root = machineRoot();
    if (!root) return std::nullopt;
    const auto text = readFileBounded(*root / kVmacEnergyFile, kVmacEnergyFileMax);
    const auto energy = text ? parseVmacEnergy(*text) : std::nullopt;
    if (!energy) return std::nullopt;
    return std::vector<Reading>{channel(kCPUChannel, "cpu", energy->cpuMillijoules),
                                channel(kGPUChannel, "gpu", energy->gpuMillijoules)};
}

} // namespace tarvona::energy
