// ProcessSampler: which processes and applications are using the machine right now.
//
// Each `next()` reads every process's cumulative counters under ROOT/proc (the machine's procfs,
// ROOT "/" in production; the virtual Mac publishes the same shape under its root), subtracts the
// previous reading and returns per-process CPU time, energy, GPU time and energy, wake-ups and
// storage traffic over the interval. `groupByApp` folds helper processes into the application
// responsible for them.
//
// Sources, per process /proc/<pid>/…: `stat` (name, start time, utime + stime), `status`
// (voluntary_ctxt_switches, counted as wake-ups: each is a sleep of the main thread that ended in
// a wake-up), `io` (read_bytes / write_bytes; 0 where unreadable), `energy_nj` (nanojoules the
// platform charged to the process; published by the virtual Mac, absent on Linux), `exe`
// (executable path), `cgroup` (the systemd application unit, "app-….scope"). GPU time comes from
// DRM fdinfo (GPUClientTimes); the whole GPU's and CPU's energy over the interval from the energy
// library's "GPU Energy" and "CPU Energy" channels. Where the platform charges no energy to
// processes but the CPU's energy was measured, each process gets the CPU energy split by its
// share of the CPU time, marked `energyEstimated`.
//
// The responsible process of one in an application unit is the unit's earliest-started live
// process (so an application's helpers fold into it); every other process is its own.
//
// Failures: nothing throws or logs. A process that exits between listing and reading, or whose
// files are unreadable or garbled, is left out of that call (and, having no previous reading, of
// the next). A pid reused by a new process (another start time) is skipped once. Reads are
// bounded and non-blocking. Not thread-safe: one owner calls `next()` and `groupByApp`.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "BatteryCore/Power/IOReportSampler.h"
#include "BatteryCore/Processes/DesktopEntries.h"
#include "BatteryCore/Processes/GPUClientTimes.h"
#include "BatteryCore/Processes/ProcfsText.h"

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
    double wakeupsPerSecond = 0;
    double diskBytesPerSecond = 0;
    bool operator==(const AppUsage&) const = default;
};

struct ProcessSamplerOptions {
    // Nanoseconds of a clock that keeps counting through sleep (CLOCK_BOOTTIME by default).
    using Clock = std::function<int64_t()>;

    std::filesystem::path root = "/";
    // The user's home as seen inside `root`, for the user's desktop entries; absent: the home of
    // the user running this process, from the user database.
    std::optional<std::filesystem::path> home;
    Clock clock;
};

class ProcessSampler {
public:
    // One process's cumulative counters.
    struct Raw {
        uint64_t startTime = 0; // clock ticks after boot: identifies the incarnation
        uint64_t cpuTicks = 0;  // utime + stime, clock ticks
        uint64_t energyNJ = 0;  // 0: the platform gave no energy figure
        uint64_t wakeups = 0;
        uint64_t diskRead = 0;
        uint64_t diskWrite = 0;
        bool operator==(const Raw&) const = default;
    };

    using Clock = ProcessSamplerOptions::Clock;
    using Options = ProcessSamplerOptions;
    // The whole machine's measured energy since the previous call: the energy library's
    // "GPU Energy" channel (0 without one) and "CPU Energy" channel (absent without one).
    struct IntervalEnergy {
        double gpuJoules = 0;
        std::optional<double> cpuJoules;
    };
    // Gives the energy of each interval; absent when there is none (first call, failed sample).
    using EnergySource = std::function<std::optional<IntervalEnergy>()>;

    // The interval's energy in an energy-library delta.
    [[nodiscard]] static IntervalEnergy intervalEnergy(const std::vector<IOReportChannelDelta>& channels);

    // `energy`: the energy library's sampler (group "Energy Model"), or null where there is none.
    explicit ProcessSampler(Options options = {}, std::unique_ptr<IOReportSampler> energy = nullptr);
    ProcessSampler(Options options, EnergySource energy);
    ~ProcessSampler();
    ProcessSampler(const ProcessSampler&) = delete;
    ProcessSampler& operator=(const ProcessSampler&) = delete;

    // The processes active since the previous call, heaviest first (by watts where present, else
    // CPU share). The first call only primes the sampler and returns an empty list.
    [[nodiscard]] std::vector<ProcessUsage> next();

    // The usages folded by responsible process into applications, heaviest first.
    [[nodiscard]] std::vector<AppUsage> groupByApp(const std::vector<ProcessUsage>& usages);

    // The outermost ".app" bundle holding `path` ("/Applications/Mail.app/Contents/MacOS/Mail"
    // gives "/Applications/Mail.app"); the path itself when it ends in ".app"; else absent.
    [[nodiscard]] static std::optional<std::string> appBundle(std::string_view path);

    // The executable of `pid` under `root` (the link ROOT/proc/<pid>/exe), absent when unreadable.
    [[nodiscard]] static std::optional<std::string> pathOf(const std::filesystem::path& root, int32_t pid);

private:
    // What is known about one process incarnation, kept while it lives.
    struct Incarnation {
        uint64_t startTime = 0;
        std::string comm;
        std::optional<procfs::AppScope> scope;
        bool ioReadable = true;
        bool hasEnergy = true;
        bool identified = false; // name, path and app below are loaded
        std::string name;
        std::optional<std::string> path;
        std::optional<procfs::DesktopEntry> app;
    };

    [[nodiscard]] std::optional<Raw> read(int32_t pid);
    Incarnation& identify(int32_t pid, Incarnation& inc);
    void finish(int64_t now, std::unordered_map<int32_t, Raw>&& current, std::unordered_map<int32_t, uint64_t>&& gpu);

    std::filesystem::path root_;
    std::string procDir_;
    Clock clock_;
    EnergySource energy_;
    std::unique_ptr<IOReportSampler> energySampler_;
    GPUClientTimes gpuTimes_;
    DesktopEntries desktop_;
    double ticksToSeconds_ = 0.01;

    std::unordered_map<int32_t, Raw> last_;
    std::optional<int64_t> lastTime_;
    std::unordered_map<int32_t, uint64_t> lastGPU_;
    std::unordered_map<int32_t, Incarnation> incarnations_;
};

} // namespace tarvona
