// EnergyModel: the virtual Mac's CPU and GPU energy, as its energy library reports them.
//
// The machine's system load is split between the CPU (45 %), the GPU (15 %, or a fixed draw
// set with op "set-gpu-load") and the rest of the machine; asleep the GPU draws nothing. The
// cumulative energy in whole millijoules is published in ROOT/.vmac/energy whenever it grows,
// and the machine's energy library (installed at ROOT/usr/lib/libIOReport.dylib) reads it.
// Not thread-safe: the machine's owner drives it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "Foundation/Json.h"

namespace tarvona {

class EnergyModel {
public:
    explicit EnergyModel(std::filesystem::path root) : root_(std::move(root)) {}

    // Links ROOT/usr/lib/libIOReport.dylib to the energy library built or installed beside
    // `program` and publishes zero energy. Without such a library the machine simply has no
    // energy channels; an error text only when the link cannot be made.
    [[nodiscard]] std::optional<std::string> install(const std::filesystem::path& program);

    // Adds `seconds` of simulated time at the machine's load.
    void advance(double seconds, double loadWatts, bool asleep);

    // The requests it owns ("set-gpu-load" with "watts", or "auto": true); absent for others.
    [[nodiscard]] std::optional<json::Json> handle(const json::Json& request);

    [[nodiscard]] json::Json state() const;

    // Where the machine's energy library goes, relative to its root.
    static constexpr const char* kLibraryPath = "usr/lib/libIOReport.dylib";

private:
    void publish();

    std::filesystem::path root_;
    double cpuMillijoules_ = 0;
    double gpuMillijoules_ = 0;
    std::optional<double> gpuWatts_; // fixed GPU draw while awake; absent: its share of the load
    double lastCpuWatts_ = 0, lastGpuWatts_ = 0;
    std::optional<std::pair<uint64_t, uint64_t>> published_;
    bool installed_ = false;
};

} // namespace tarvona
