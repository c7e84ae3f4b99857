// EnergyCounters: the pure rules behind our energy libraries: how a hardware energy counter's
// growth is measured across a wrap or a reset, which Linux counters feed which channel, and the
// virtual Mac's energy file.
//
// Everything here is a pure function of its arguments (no files, no clock), compiled both into
// the CIOReport library (for tests and the virtual Mac) and into each energy library.
// Thread-safe: no shared state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarvona::energy {

inline constexpr const char* kGroup = "Energy Model";
inline constexpr const char* kCPUChannel = "CPU Energy";
inline constexpr const char* kGPUChannel = "GPU Energy";
inline constexpr const char* kUnit = "mJ";

// The growth of a cumulative counter from `before` to `after`. `range` is the value after which
// the counter wraps to 0 (powercap's max_energy_range_uj; 0 when it never wraps). A drop is a
// wrap only when the range is known, both readings lie within it and the wrapped growth is at
// most half the range; any other drop (a reset, a reloaded driver) counts as no growth.
[[nodiscard]] uint64_t counterDelta(uint64_t before, uint64_t after, uint64_t range);

// A sysfs number: decimal digits, optionally followed by one newline; absent otherwise.
[[nodiscard]] std::optional<uint64_t> parseCounter(std::string_view text);

// A sysfs text attribute without its trailing newline (and surrounding spaces).
[[nodiscard]] std::string trimmed(std::string_view text);

enum class EnergyChannel { none, cpu, gpu };

// A powercap zone's channel by its "name": "package-N" is the CPU package, "uncore" the
// graphics of an integrated GPU; every other domain (core, dram, psys) is none.
[[nodiscard]] EnergyChannel powercapChannel(std::string_view zoneName);

// Whether a powercap class entry is a RAPL zone ("intel-rapl:0", "intel-rapl:0:1",
// "intel-rapl-mmio:0"; the bare control-type folders "intel-rapl" are not zones).
[[nodiscard]] bool isRaplZone(std::string_view entry);

// The key that identifies a RAPL zone across its interfaces: the zone's position after the
// first ':' and its name ("intel-rapl:0" and "intel-rapl-mmio:0" named "package-0" both give
// "0/package-0"), so a package exposed twice is counted once.
[[nodiscard]] std::string raplZoneKey(std::string_view entry, std::string_view zoneName);

// An hwmon energy input's channel by the device's "name" and the input's label (empty when it
// has none): the GPU drivers' inputs are GPU energy; amd_energy's socket inputs ("Esocket…")
// are CPU energy; everything else (per-core inputs, unknown devices) is none.
[[nodiscard]] EnergyChannel hwmonChannel(std::string_view deviceName, std::string_view label);

// The virtual Mac's published energy: cumulative millijoules since the machine started.
struct VmacEnergy {
    uint64_t cpuMillijoules = 0;
    uint64_t gpuMillijoules = 0;
    bool operator==(const VmacEnergy&) const = default;
};

// Where the machine publishes it, relative to its root.
inline constexpr const char* kVmacEnergyFile = ".vmac/energy";
inline constexpr size_t kVmacEnergyFileMax = 1024;

// "cpu_mj N\ngpu_mj N\n".
[[nodiscard]] std::string formatVmacEnergy(const VmacEnergy& energy);
// Both lines required, each once; lines with other keys are ignored. Absent when malformed.
[[nodiscard]] std::optional<VmacEnergy> parseVmacEnergy(std::string_view text);

} // namespace tarvona::energy
