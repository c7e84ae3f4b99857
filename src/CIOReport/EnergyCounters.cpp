/*
 * Pure rules for energy counters: sysfs text becomes numbers and names, names choose a CPU or GPU
 * channel, and two cumulative readings become a growth that survives one wrap. formatVmacEnergy
 * writes the key/value lines that parseVmacEnergy reads back. Nothing keeps state.
 */
#include "CIOReport/EnergyCounters.h"

#include <array>
#include <limits>

namespace tarvona::energy {

uint64_t counterDelta(uint64_t before, uint64_t after, uint64_t range)
{
    if (after >= before) return after - before;
    // Without a known range, or with a reading beyond it, a drop cannot be a wrap, so it counts as
    // no growth.
    if (range == 0 || before > range || after > range) return 0;
    const uint64_t wrapped = (range - before) + after;
    // With range 100, 90 then 10 gives (100-90)+10 = 20, at most half, so a wrap; 40 then 10 gives
    // 70, more than half, so a reset and 0.
    return wrapped <= range / 2 ? wrapped : 0;
}

std::optional<uint64_t> parseCounter(std::string_view text)
{
    if (text.ends_with('\n')) text.remove_suffix(1);
    // Twenty digits is the length of the largest uint64_t; only one trailing newline is removed,
    // so "12\n\n" fails.
    if (text.empty() || text.size() > 20) return std::nullopt;
    uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<uint64_t>(c - '0');
        // A value that would pass the uint64_t maximum is absent rather than wrapped.
        if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::string trimmed(std::string_view text)
{
    constexpr std::string_view space = " \t\r\n";
    const auto first = text.find_first_not_of(space);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(space);
    return std::string(text.substr(first, last - first + 1));
}

EnergyChannel powercapChannel(std::string_view zoneName)
{
    if (zoneName == "uncore") return EnergyChannel::gpu;
    constexpr std::string_view package = "package-";
    if (zoneName.starts_with(package) && zoneName.size() > package.size() &&
        zoneName.substr(package.size()).find_first_not_of("0123456789") == std::string_view::npos)
        return EnergyChannel::cpu;
    return EnergyChannel::none;
}

bool isRaplZone(std::string_view entry)
{
    return entry.starts_with("intel-rapl") && entry.find(':') != std::string_view::npos;
}

std::string raplZoneKey(std::string_view entry, std::string_view zoneName)
{
    const auto colon = entry.find(':');
    // An entry without ':' keeps its whole text; "intel-rapl:0:1" named "core" gives "0:1/core".
    const std::string_view position = colon == std::string_view::npos ? entry : entry.substr(colon + 1);
    return std::string(position) + "/" + std::string(zoneName);
}

EnergyChannel hwmonChannel(std::string_view deviceName, std::string_view label)
{
    constexpr std::array<std::string_view, 5> gpuDrivers = {"amdgpu", "radeon", "nouveau", "i915", "xe"};
    for (const auto driver : gpuDrivers)
        if (deviceName == driver) return EnergyChannel::gpu;
    if (deviceName == "amd_energy" && label.starts_with("Esocket")) return EnergyChannel::cpu;
    return EnergyChannel::none;
}

std::string formatVmacEnergy(const VmacEnergy& energy)
{
    return "cpu_mj " + std::to_string(energy.cpuMillijoules) + "\ngpu_mj " + std::to_string(energy.gpuMillijoules) + "\n";
}

std::optional<VmacEnergy> parseVmacEnergy(std::string_view text)
{
    std::optional<uint64_t> cpu, gpu;
    while (!text.empty()) {
        const auto end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        const auto space = line.find(' ');
        if (space == std::string_view::npos) {
            if (line.empty()) continue;
            return std::nullopt;
        }
        const std::string_view key = line.substr(0, space);
        if (key != "cpu_mj" && key != "gpu_mj") continue;
        auto& slot = key == "cpu_mj" ? cpu : gpu;
        // The value is everything after the first space, so "cpu_mj 5 " or a "\r" ending fails; a
        // key seen twice also fails.
        const auto value = parseCounter(line.substr(space + 1));
        if (slot || !value) return std::nullopt;
        slot = value;
    }
    if (!cpu || !gpu) return std::nullopt;
    return VmacEnergy{*cpu, *gpu};
}

} // namespace tarvona::energy
