// The Linux energy library's source: the kernel's energy counters under the root named by
// TARVONA_LINUX_ROOT (default "/"), read afresh for every look-up and sample.
//
//   - powercap RAPL zones (/sys/class/powercap/intel-rapl*): "package-N" → CPU Energy,
//     "uncore" → GPU Energy; energy_uj in µJ, wrapping after max_energy_range_uj. A zone seen
//     through two interfaces (intel-rapl and intel-rapl-mmio) counts once.
//   - hwmon (/sys/class/hwmon/*/energyN_input, µJ): GPU drivers → GPU Energy, amd_energy's
//     socket inputs → CPU Energy.
// Since Linux 5.10 energy_uj is readable by root only; an unreadable counter is left out, and a
// channel without a readable counter does not exist.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "CIOReport/EnergyCounters.h"
#include "CIOReport/energy/EnergySource.h"
#include "Foundation/FileRead.h"

namespace tarvona::energy {
namespace {

namespace fs = std::filesystem;

constexpr size_t kAttributeMax = 4096; // sysfs attributes are one page

fs::path linuxRoot()
{
    const char* root = std::getenv("TARVONA_LINUX_ROOT");
    return root && *root ? fs::path(root) : fs::path("/");
}

std::optional<std::string> attribute(const fs::path& file)
{
    return readFileBounded(file, kAttributeMax);
}

std::optional<uint64_t> counterAt(const fs::path& file)
{
    const auto text = attribute(file);
    return text ? parseCounter(*text) : std::nullopt;
}

// Entries of a class folder, sorted by name; empty when it cannot be listed.
std::vector<std::string> entries(const fs::path& folder)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

void addRapl(const fs::path& root, std::vector<Counter>& cpu, std::vector<Counter>& gpu)
{
    const fs::path powercap = root / "sys/class/powercap";
    auto zones = entries(powercap);
    // The MSR interface ("intel-rapl:") before any other, so it is the one kept for a zone
    // that is exposed twice.
    std::stable_partition(zones.begin(), zones.end(), [](const std::string& e) { return e.starts_with("intel-rapl:"); });
    std::set<std::string> seen;
    for (const auto& zone : zones) {
        if (!isRaplZone(zone)) continue;
        const auto nameText = attribute(powercap / zone / "name");
        if (!nameText) continue;
        const std::string name = trimmed(*nameText);
        const EnergyChannel channel = powercapChannel(name);
        if (channel == EnergyChannel::none || !seen.insert(raplZoneKey(zone, name)).second) continue;
        const auto value = counterAt(powercap / zone / "energy_uj");
        if (!value) continue; // root-only on this kernel
        const uint64_t range = counterAt(powercap / zone / "max_energy_range_uj").value_or(0);
        (channel == EnergyChannel::cpu ? cpu : gpu).push_back({"powercap/" + zone, *value, range});
    }
}

void addHwmon(const fs::path& root, std::vector<Counter>& cpu, std::vector<Counter>& gpu)
{
    const fs::path hwmon = root / "sys/class/hwmon";
    for (const auto& device : entries(hwmon)) {
        const auto nameText = attribute(hwmon / device / "name");
        if (!nameText) continue;
        const std::string name = trimmed(*nameText);
        for (const auto& file : entries(hwmon / device)) {
            if (!file.starts_with("energy") || !file.ends_with("_input")) continue;
            const std::string stem = file.substr(0, file.size() - std::string_view("_input").size());
            const std::string label = trimmed(attribute(hwmon / device / (stem + "_label")).value_or(""));
            const EnergyChannel channel = hwmonChannel(name, label);
            if (channel == EnergyChannel::none) continue;
            const auto value = counterAt(hwmon / device / file);
            if (!value) continue;
            (channel == EnergyChannel::cpu ? cpu : gpu).push_back({"hwmon/" + device + "/" + file, *value, 0});
        }
    }
}

Reading channel(const char* name, std::vector<Counter> counters)
{
    Reading r;
    r.group = kGroup;
    r.name = name;
    r.unit = kUnit;
    r.format = IOR_FORMAT_SIMPLE;
    r.counters = std::move(counters);
    r.divisor = 1000; // µJ counters, mJ channels
    return r;
}

} // namespace

std::optional<std::vector<Reading>> readChannels()
{
    const fs::path root = linuxRoot();
    std::vector<Counter> cpu, gpu;
    addRapl(root, cpu, gpu);
    addHwmon(root, cpu, gpu);
    std::vector<Reading> readings;
    if (!cpu.empty()) readings.push_back(channel(kCPUChannel, std::move(cpu)));
    if (!gpu.empty()) readings.push_back(channel(kGPUChannel, std::move(gpu)));
    return readings;
}

std::vector<Reading> offeredChannels()
{
    return readChannels().value_or(std::vector<Reading>{});
}

} // namespace tarvona::energy
