/*
 * Turns two pid-sorted snapshots of cumulative counters into per-process usage. A merge walk pairs
 * matching incarnations and turns counter growth into CPU seconds, GPU ns, wake-ups and disk
 * bytes. A second pass shares the machine's measured GPU and CPU energy by GPU time and CPU time.
 * The result is then sorted heaviest first.
 */
#include "BatteryCore/Processes/ProcessInterval.h"

#include <algorithm>

namespace tarvona {

std::optional<double> ProcessUsage::watts() const
{
    // No figure without platform energy or a positive GPU share; with one but a non-positive
    // interval, 0 W instead of dividing by zero.
    if (!energyJoules && !(gpuJoules > 0)) return std::nullopt;
    if (interval <= 0) return 0.0;
    return (energyJoules.value_or(0) + gpuJoules) / interval;
}

namespace ProcessInterval {

namespace {

// grown(100, 130) is 30 and grown(130, 100) is 0, so a counter that went backwards never wraps to
// a huge unsigned value.
uint64_t grown(uint64_t a, uint64_t b) { return b >= a ? b - a : 0; }

// b − a where both readings hold the counter; absent otherwise.
std::optional<uint64_t> grown(const std::optional<uint64_t>& a, const std::optional<uint64_t>& b)
{
    if (!a || !b) return std::nullopt;
    return grown(*a, *b);
}

} // namespace

std::vector<ProcessUsage> measure(const std::vector<ProcessReading>& before, const std::vector<ProcessReading>& after,
                                  const Facts& facts)
{
    std::vector<ProcessUsage> usages;
    double cpuTotal = 0;
    uint64_t gpuTotal = 0;
    auto was = before.begin();
    for (const ProcessReading& now : after) {
        while (was != before.end() && was->pid < now.pid) ++was;
        if (was == before.end()) break;
        if (was->pid != now.pid || was->startTime != now.startTime) continue; // new, or a reused pid
        const uint64_t ticks = grown(was->cpuTicks, now.cpuTicks);
        const double cpuSeconds = facts.secondsPerTick * static_cast<double>(ticks);
        cpuTotal += cpuSeconds;
        // Kernel threads have already added to cpuTotal, so they dilute the CPU energy share
        // without getting a row.
        if (now.kernelThread) continue;

        const uint64_t gns = grown(was->gpuNs, now.gpuNs).value_or(0);
        const bool activity = was->activity && now.activity;
        const bool woke = activity && now.activity->wakeups != was->activity->wakeups;
        const bool energyMoved = was->energyNJ && now.energyNJ && *was->energyNJ != *now.energyNJ;
        // Idle processes are dropped; a changed energy counter alone is enough to list one.
        if (ticks == 0 && gns == 0 && !woke && !energyMoved) continue;

        ProcessUsage u;
        u.pid = now.pid;
        u.responsiblePID = now.pid;
        u.cpuSeconds = cpuSeconds;
        // A platform that reports 0 gives no figure.
        if (now.energyNJ && *now.energyNJ != 0)
            if (auto nj = grown(was->energyNJ, now.energyNJ)) u.energyJoules = static_cast<double>(*nj) / 1e9;
        u.gpuSeconds = static_cast<double>(gns) / 1e9;
        // Holds the raw GPU ns as this process's weight until the total is known.
        u.gpuJoules = static_cast<double>(gns); // shared out below, once the total is known
        gpuTotal += gns;
        u.activityMeasured = activity;
        if (activity) {
            u.wakeups = grown(was->activity->wakeups, now.activity->wakeups);
            u.diskBytesRead = grown(was->activity->diskRead, now.activity->diskRead);
            u.diskBytesWritten = grown(was->activity->diskWrite, now.activity->diskWrite);
        }
        u.interval = facts.seconds;
        usages.push_back(std::move(u));
    }

    const auto& energy = facts.energy;
    for (auto& u : usages) {
        // E.g. 2 J of GPU energy, this process 300 ns of 400 ns in all: 2 × 300 / 400 = 1.5 J.
        u.gpuJoules = u.gpuJoules > 0 && gpuTotal > 0 ? energy.gpuJoules * u.gpuJoules / static_cast<double>(gpuTotal) : 0;
        if (!u.energyJoules && energy.cpuJoules) {
            // E.g. 10 J of CPU energy, cpuTotal 4 s including kernel threads, this process 1 s:
            // 2.5 J.
            u.energyJoules = cpuTotal > 0 ? *energy.cpuJoules * u.cpuSeconds / cpuTotal : 0.0;
            u.energyEstimated = true;
        }
    }
    // Watts and CPU share are compared as one number; a process without watts ranks by its CPU
    // share. The stable sort keeps ascending pid order among equal keys.
    std::stable_sort(usages.begin(), usages.end(), [](const ProcessUsage& a, const ProcessUsage& b) {
        return a.watts().value_or(a.cpuPercent()) > b.watts().value_or(b.cpuPercent());
    });
    return usages;
}

} // namespace ProcessInterval

} // namespace tarvona
