// ProcessUsage and AppUsage: what one process and one application used over one sampling
// interval. Plain values; thread-safe as any value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarvona {

// One process over one interval.
struct ProcessUsage {
    int32_t pid = 0;
    std::string name;
    std::optional<std::string> path;
    int32_t responsiblePID = 0; // itself when unknown
    double cpuSeconds = 0;
    std::optional<double> energyJoules; // absent where the platform reports none and none was estimated
    bool energyEstimated = false;        // `energyJoules` is a share of the measured CPU energy
    double gpuJoules = 0;
    double gpuSeconds = 0;
    uint64_t wakeups = 0;
    uint64_t diskBytesRead = 0;
    uint64_t diskBytesWritten = 0;
    // Wake-ups and storage traffic were counted over the interval. False in the interval in which
    // the process is first seen busy: only its CPU time is read before that, so there is nothing
    // to count from, and `wakeups` and the disk bytes are 0.
    bool activityMeasured = true;
    double interval = 0; // s

    [[nodiscard]] double cpuPercent() const { return interval > 0 ? cpuSeconds / interval * 100 : 0; }
    [[nodiscard]] std::optional<double> watts() const;
    [[nodiscard]] double gpuWatts() const { return interval > 0 ? gpuJoules / interval : 0; }
    [[nodiscard]] double wakeupsPerSecond() const { return interval > 0 ? static_cast<double>(wakeups) / interval : 0; }
    bool operator==(const ProcessUsage&) const = default;
};

// One application over the interval.
struct AppUsage {
    std::string name;                      // bundle name without ".app", the desktop entry's Name, else the process name
    std::optional<std::string> bundlePath; // the ".app" bundle, where the path lies in one
    std::optional<std::string> icon;       // the desktop entry's Icon= (a theme name or a path)
    std::vector<int32_t> pids;
    double cpuPercent = 0;
    std::optional<double> watts;  // sum of the processes' watts that are present
    bool energyEstimated = false; // some of `watts` is an estimate from the CPU's measured energy
    double gpuWatts = 0;
    double wakeupsPerSecond = 0;  // over the processes whose activity was measured
    double diskBytesPerSecond = 0;
    bool activityMeasured = true; // some process's wake-ups and storage traffic were counted
    bool operator==(const AppUsage&) const = default;
};

} // namespace tarvona
