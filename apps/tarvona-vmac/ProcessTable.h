// ProcessTable: the virtual Mac's running processes, published under ROOT/proc in the shape of
// Linux procfs so that the product's one process sampler reads them: per process `stat`,
// `status`, `io`, `comm`, `cgroup`, the `exe` link, `energy_nj` (the energy the platform charged
// to it, in nanojoules, as a Mac's kernel reports it) and, for GPU clients, `fd/N` links to a
// DRM node with `fdinfo/N` engine times.
//
// The machine starts a few applications with helpers (each application and its helpers share an
// application unit in `cgroup`), one GPU client with two descriptors on one DRM client, one idle
// application, and "Software Update", which exits every few minutes and comes back under the
// same pid. Counters advance with the machine's time (its speed-up included; nothing runs while
// it sleeps). Files are replaced by rename, so a reader never sees half a file. Requests
// "proc-list", "proc-start" (name), "proc-stop" (pid) and "proc-load" (pid, percent of one core)
// change the table. Not thread-safe: the machine's one thread owns it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Foundation/Json.h"

namespace tarvona {

class ProcessTable {
public:
    explicit ProcessTable(std::filesystem::path root);

    // Creates ROOT/proc and publishes the table; an error text when it cannot.
    [[nodiscard]] std::optional<std::string> install();

    // Advances the counters by `machineSeconds` of the machine's time; the files are rewritten
    // at most twice per second of real time (`wallSeconds`).
    void advance(double wallSeconds, double machineSeconds);

    // A "proc-…" request; the answer object.
    [[nodiscard]] json::Json handle(const json::Json& request);

    // Power of one fully busy core, W: what the per-process energy counter charges.
    static constexpr double kCoreWatts = 2.0;

private:
    struct Process {
        int32_t pid = 0;
        int32_t ppid = 1;
        std::string name;
        std::string exe;
        std::string unit; // application unit; empty: none
        uint32_t uid = 501; // the machine's user; system processes run as root or their own account
        double load = 0;  // share of one core
        double gpuLoad = 0;
        double readRate = 0, writeRate = 0; // bytes per second
        bool running = true;
        double startedAt = 0; // machine uptime, s
        double cpu = 0, energy = 0, switches = 0, read = 0, written = 0, gpuNs = 0;
        // Exits after `lifetime` s and is back `absence` s later (0: runs for ever).
        double lifetime = 0, absence = 0, stoppedAt = 0;
    };

    void start(Process& p);
    void stop(Process& p);
    void publish(const Process& p) const;
    void publishAll();
    [[nodiscard]] Process* find(int32_t pid);
    [[nodiscard]] json::Json describe(const Process& p) const;

    std::filesystem::path proc_;
    std::vector<Process> table_;
    double uptime_ = 3600; // the machine booted an hour before the table starts
    double sincePublish_ = 0;
    int32_t nextPid_ = 900;
};

} // namespace tarvona
