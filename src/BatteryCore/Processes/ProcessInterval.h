// ProcessInterval: the arithmetic of one sampling interval, kept apart from reading the machine.
//
// `measure` takes the processes' cumulative counters at the start and the end of an interval and
// what the whole machine measured over it, and returns what each process used: CPU time, the
// platform's energy figure or a share of the CPU's measured energy, a share of the GPU's energy
// by GPU time, wake-ups and storage traffic. Nothing is read here: a pure function of its
// arguments, thread-safe.
//
// Rules:
// - Only processes present at both ends with the same start time are measured (a new process,
//   or a pid reused by another process, has nothing to count from). Kernel threads count in the
//   CPU total that the estimate shares out, but are never listed.
// - A process is listed when its CPU time, platform energy, wake-ups or GPU time grew.
// - A counter that went backwards (a garbled or half-written reading) grew by 0.
// - Wake-ups and storage traffic are measured when both readings hold them; otherwise they are
//   0 and `activityMeasured` is false. The same holds for GPU time and the platform's energy.
// - The CPU's measured energy is shared by CPU time over every measured process (kernel threads
//   included) and given, marked estimated, to listed processes without a platform figure.
// - The GPU's energy is shared by GPU time among the processes whose GPU time grew.
// - The result is sorted heaviest first: by watts where present, else by CPU share; equal keys
//   keep ascending pid order. `name` and `path` are empty and `responsiblePID` is the pid itself:
//   who a process is, is the reader's business.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "BatteryCore/Processes/ProcessUsage.h"

namespace tarvona {

// Wake-ups and storage counters of one process, as last read.
struct ProcessActivity {
    uint64_t wakeups = 0;   // voluntary context switches of the main thread
    uint64_t diskRead = 0;  // bytes read from storage
    uint64_t diskWrite = 0; // bytes written to storage
    bool operator==(const ProcessActivity&) const = default;
};

// One process's cumulative counters at one sample.
struct ProcessReading {
    int32_t pid = 0;
    uint64_t startTime = 0; // clock ticks after boot: identifies the incarnation
    uint64_t cpuTicks = 0;  // utime + stime
    bool kernelThread = false;
    std::optional<uint64_t> energyNJ;         // the platform's energy counter; absent where none was read
    std::optional<ProcessActivity> activity;  // absent until the process has been seen busy once
    std::optional<uint64_t> gpuNs;            // GPU time of its DRM clients; absent when it holds none (or unknown)
    bool operator==(const ProcessReading&) const = default;
};

// The whole machine's measured energy over the interval: the energy library's "GPU Energy"
// channel (0 without one) and "CPU Energy" channel (absent without one).
struct IntervalEnergy {
    double gpuJoules = 0;
    std::optional<double> cpuJoules;
    bool operator==(const IntervalEnergy&) const = default;
};

namespace ProcessInterval {

struct Facts {
    double seconds = 0;           // the interval's length
    double secondsPerTick = 0.01; // 1 / sysconf(_SC_CLK_TCK)
    IntervalEnergy energy;
};

// `before` and `after` in ascending pid order, each pid at most once.
[[nodiscard]] std::vector<ProcessUsage> measure(const std::vector<ProcessReading>& before,
                                                const std::vector<ProcessReading>& after, const Facts& facts);

} // namespace ProcessInterval

} // namespace tarvona
