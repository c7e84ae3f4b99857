// ProcessSampler: which processes and applications are using the machine right now.
//
// Each `next()` reads every process's cumulative counters under ROOT/proc (the machine's procfs,
// ROOT "/" in production; the virtual Mac publishes the same shape under its root), and
// ProcessInterval::measure turns two readings into per-process CPU time, energy, GPU time and
// energy, wake-ups and storage traffic over the interval. `groupByApp` folds helper processes
// into the application responsible for them.
//
// What is read, per process /proc/<pid>/…: `stat` (name, flags, start time, utime + stime) for
// every process on every call, and nothing else for an idle one. Kernel threads are never read
// further and never listed. A process whose CPU ticks moved (or that is new since the previous
// call) also has `status` (voluntary_ctxt_switches, counted as wake-ups: each is a sleep of the
// main thread that ended in a wake-up), `io` (read_bytes / write_bytes; 0 where unreadable) and,
// where the platform has it, `energy_nj` (nanojoules the platform charged to the process; the
// virtual Mac publishes it; Linux has none, which the kernel's entry for this very process, or a
// first call that finds none, settles for the sampler's life) read. The first call reads `stat` (and `energy_nj` where it exists) only, so a process's
// wake-ups and storage traffic are counted from the second call that finds it busy. Processes that
// are listed are identified once per incarnation: `exe` (executable path), `cgroup` (the systemd
// application unit, "app-….scope"), `cmdline` for a program started from a memfd. GPU time comes
// from DRM fdinfo (GPUClientTimes); the whole GPU's and CPU's energy over the interval from the
// energy library's "GPU Energy" and "CPU Energy" channels.
//
// Names are what the user would recognise: the kernel's command name, completed from the
// executable's file name where the kernel cut it at 15 bytes, and argv[0]'s file name for a
// program started from a memfd. The responsible process of one in an application unit is the
// unit's earliest-started live process (found through the unit's cgroup.procs where
// ROOT/sys/fs/cgroup has it, else through every live process's cgroup); every other process is
// its own. Applications with the same name and bundle are one application.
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
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "BatteryCore/Power/IOReportSampler.h"
#include "BatteryCore/Processes/DesktopEntries.h"
#include "BatteryCore/Processes/GPUClientTimes.h"
#include "BatteryCore/Processes/ProcessInterval.h"
#include "BatteryCore/Processes/ProcessUsage.h"
#include "BatteryCore/Processes/ProcfsText.h"
#include "Foundation/FileDescriptor.h"

namespace tarvona {

struct ProcessSamplerOptions {
    // Nanoseconds of a clock that keeps counting through sleep (CLOCK_BOOTTIME by default).
    using Clock = std::function<int64_t()>;

    std::filesystem::path root = "/";
    // The user's home as seen inside `root`, for the user's desktop entries; absent: the home of
    // the user running this process, from the user database.
    std::optional<std::filesystem::path> home;
    Clock clock;
    // Keep each process's stat open between calls, so that reading it again is one pread
    // instead of an open, a read and a close. Each process then holds a descriptor (the caller
    // raises the soft RLIMIT_NOFILE to have them all; past it, files are opened afresh) and a
    // page or so of kernel memory: for a sampler called every few seconds (the live app list),
    // not one called once a minute. Honoured on the kernel's procfs only, where a file kept open
    // follows its process (a test tree's files are replaced, not rewritten).
    bool keepOpen = false;
};

class ProcessSampler {
public:
    using Clock = ProcessSamplerOptions::Clock;
    using Options = ProcessSamplerOptions;
    // The whole machine's measured energy since the previous call.
    using IntervalEnergy = tarvona::IntervalEnergy;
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
    // Who a process is, learnt once per incarnation, for the processes listed and, where the
    // cgroup folders are missing, the application units of every live process.
    struct Identity {
        uint64_t startTime = 0;
        bool scopeRead = false;
        std::optional<procfs::AppScope> scope;
        bool named = false; // name, path and app below are loaded
        std::string name;
        std::optional<std::string> path;
        std::optional<procfs::DesktopEntry> app;
    };
    // Kept beside each reading of `last_`.
    struct Known {
        std::string comm;
        bool ioUnreadable = false; // another user's process: stays unreadable for its lifetime
        bool busy = false;         // used the CPU in the interval before this reading
        UniqueFd stat;             // its stat, kept open (see ProcessSamplerOptions::keepOpen)
    };
    enum class PlatformEnergy { unknown, present, absent };

    // Reads the counters that change: status, io, energy_nj. False when status is unusable.
    bool readActivity(ProcessReading& reading, Known& known);
    void readEnergy(ProcessReading& reading);
    [[nodiscard]] std::span<char> largeBuffer();
    [[nodiscard]] const ProcessReading* live(int32_t pid) const;
    Identity* identity(int32_t pid);
    Identity& identify(int32_t pid, Identity& id);
    void readScope(int32_t pid, Identity& id);
    [[nodiscard]] std::optional<std::string> exeOf(int32_t pid) const;
    [[nodiscard]] std::optional<std::vector<int32_t>> unitMembers(const std::string& key) const;
    int32_t responsibleFor(int32_t pid, const procfs::AppScope& scope, std::unordered_map<std::string, int32_t>& leaders);

    std::filesystem::path root_;
    std::string procDir_;
    UniqueFd proc_; // ROOT/proc, opened afresh by each call
    Clock clock_;
    EnergySource energy_;
    std::unique_ptr<IOReportSampler> energySampler_;
    GPUClientTimes gpuTimes_;
    DesktopEntries desktop_;
    double ticksToSeconds_ = 0.01;
    bool keepOpen_ = false;
    PlatformEnergy platformEnergy_ = PlatformEnergy::unknown;

    std::vector<ProcessReading> last_; // ascending pid
    std::vector<Known> lastKnown_;     // beside `last_`
    std::optional<int64_t> lastTime_;
    std::unordered_map<int32_t, Identity> identities_;
    std::vector<char> large_; // for status and cgroup
};

} // namespace tarvona
