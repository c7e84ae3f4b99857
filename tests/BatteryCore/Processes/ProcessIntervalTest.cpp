/*
 * Checks ProcessInterval::measure, which pairs readings taken before and after an interval and
 * turns their counter differences into per-process usage. The tests cover which processes get
 * listed, the CPU, wake-up and disk figures of one process, and how the interval's measured GPU
 * and CPU energy is shared out by GPU and CPU time. Readings come from a helper with a fixed start
 * time, and the facts describe a 10 s interval.
 */
#include <gtest/gtest.h>

#include "BatteryCore/Processes/ProcessInterval.h"

using namespace tarvona;

namespace {

// Facts of a 10 s interval at 100 ticks a second.
ProcessInterval::Facts tenSeconds(IntervalEnergy energy = {})
{
    // The interval is 10 s at 0.01 s per tick, so 200 ticks are 2 s of CPU; energy defaults to
    // none.
    return {10, 0.01, energy};
}

// The start time is fixed at 100, so before and after readings match unless a case changes it. An
// activity of nullopt stands for counters that were not read.
ProcessReading reading(int32_t pid, uint64_t ticks, std::optional<ProcessActivity> activity = ProcessActivity{})
{
    ProcessReading r;
    r.pid = pid;
    r.startTime = 100;
    r.cpuTicks = ticks;
    r.activity = activity;
    return r;
}

std::vector<int32_t> pidsOf(const std::vector<ProcessUsage>& usages)
{
    std::vector<int32_t> pids;
    for (const auto& u : usages) pids.push_back(u.pid);
    return pids;
}

TEST(ProcessInterval, WhichProcessesAreListed)
{
    struct Case {
        const char* what;
        std::optional<ProcessReading> before;
        ProcessReading after;
        bool listed;
    };
    // Copies a reading and applies one change, so a case differs from the default in a single
    // field.
    auto with = [](ProcessReading r, auto change) {
        change(r);
        return r;
    };
    // A process is listed only when CPU ticks, wake-ups, GPU time read both times or a platform
    // energy figure rose. A missing before reading, a changed start time, a kernel thread, storage
    // traffic alone or counters that all fell keep it out.
    const Case cases[] = {
        {"busy", reading(1, 100), reading(1, 300), true},
        {"idle", reading(1, 100), reading(1, 100), false},
        {"new since the previous sample", std::nullopt, reading(1, 300), false},
        {"a new process under a reused pid", reading(1, 100), with(reading(1, 300), [](auto& r) { r.startTime = 900; }), false},
        {"a busy kernel thread", with(reading(1, 100), [](auto& r) { r.kernelThread = true; }),
         with(reading(1, 900), [](auto& r) { r.kernelThread = true; }), false},
        {"woke up without a tick of CPU", reading(1, 100, ProcessActivity{5, 0, 0}), reading(1, 100, ProcessActivity{9, 0, 0}), true},
        {"storage traffic alone does not list", reading(1, 100, ProcessActivity{5, 0, 0}), reading(1, 100, ProcessActivity{5, 70, 0}), false},
        {"GPU time without CPU", with(reading(1, 100), [](auto& r) { r.gpuNs = 10; }), with(reading(1, 100), [](auto& r) { r.gpuNs = 20; }), true},
        {"GPU time first read", reading(1, 100), with(reading(1, 100), [](auto& r) { r.gpuNs = 20; }), false},
        {"platform energy without CPU", with(reading(1, 100), [](auto& r) { r.energyNJ = 1; }),
         with(reading(1, 100), [](auto& r) { r.energyNJ = 2; }), true},
        {"every counter went backwards", with(reading(1, 300, ProcessActivity{9, 9, 9}), [](auto& r) { r.gpuNs = 50; }),
         with(reading(1, 200, ProcessActivity{9, 1, 1}), [](auto& r) { r.gpuNs = 40; }), false},
    };
    for (const auto& c : cases) {
        std::vector<ProcessReading> before;
        if (c.before) before.push_back(*c.before);
        // At most one reading before and exactly one after, so each case yields one usage or none.
        const auto usages = ProcessInterval::measure(before, {c.after}, tenSeconds());
        EXPECT_EQ(usages.size(), c.listed ? 1u : 0u) << c.what;
    }
}

TEST(ProcessInterval, FiguresOfOneProcess)
{
    struct Case {
        const char* what;
        ProcessReading before, after;
        double cpuSeconds;
        bool measured;
        uint64_t wakeups, read, written;
    };
    // In the counted case, 200 ticks are 2 s, with 90 - 40 = 50 wake-ups and 5096 - 1000 = 4096
    // bytes read. In the backwards case, 50 ticks give 0.5 s, the wake-up and read counters that
    // fell count 0, and only writes rose, by 500.
    const Case cases[] = {
        {"counted", reading(1, 100, ProcessActivity{40, 1000, 2000}), reading(1, 300, ProcessActivity{90, 5096, 2000}), 2.0, true, 50, 4096, 0},
        // Only CPU time was read before it was first seen busy: nothing to count wake-ups from.
        {"first seen busy", reading(1, 100, std::nullopt), reading(1, 300, ProcessActivity{90, 5096, 2000}), 2.0, false, 0, 0, 0},
        {"a counter went backwards", reading(1, 100, ProcessActivity{100, 9000, 9000}), reading(1, 150, ProcessActivity{10, 10, 9500}), 0.5,
         true, 0, 0, 500},
    };
    for (const auto& c : cases) {
        const auto usages = ProcessInterval::measure({c.before}, {c.after}, tenSeconds());
        ASSERT_EQ(usages.size(), 1u) << c.what;
        const ProcessUsage& u = usages[0];
        EXPECT_EQ(u.pid, 1) << c.what;
        EXPECT_EQ(u.responsiblePID, 1) << c.what;
        EXPECT_NEAR(u.cpuSeconds, c.cpuSeconds, 1e-12) << c.what;
        // cpuPercent is CPU seconds over the 10 s interval as a percentage, hence cpuSeconds × 10.
        EXPECT_NEAR(u.cpuPercent(), c.cpuSeconds * 10, 1e-9) << c.what;
        EXPECT_EQ(u.activityMeasured, c.measured) << c.what;
        EXPECT_EQ(u.wakeups, c.wakeups) << c.what;
        EXPECT_EQ(u.diskBytesRead, c.read) << c.what;
        EXPECT_EQ(u.diskBytesWritten, c.written) << c.what;
        EXPECT_EQ(u.interval, 10) << c.what;
        // No interval energy was given, so there are no joules and no watts.
        EXPECT_FALSE(u.energyJoules) << c.what;
        EXPECT_FALSE(u.watts()) << c.what;
    }
}

TEST(ProcessInterval, EnergySharedByCPUAndGPUTime)
{
    // 10: 3 s of CPU, 11: 1 s, a kernel thread 2 s (shares the CPU energy out, takes none);
    // 12 has the platform's own figure; 13 used the GPU for 30 ms and 14 for 10 ms.
    auto kernel = [](uint64_t ticks) {
        auto r = reading(5, ticks);
        r.kernelThread = true;
        return r;
    };
    auto metered = [](uint64_t ticks, uint64_t nj) {
        auto r = reading(12, ticks);
        r.energyNJ = nj;
        return r;
    };
    auto gpu = [](int32_t pid, uint64_t ns) {
        auto r = reading(pid, 100);
        r.gpuNs = ns;
        return r;
    };
    // CPU times are 2 s for the kernel thread, 3 s for pid 10 and 1 s each for 11 and 12, 7 s in
    // all. Pid 12's platform counter rises by 2 J.
    const std::vector<ProcessReading> before{kernel(0), reading(10, 0), reading(11, 0), metered(0, 1'000'000'000), gpu(13, 0), gpu(14, 0)};
    const std::vector<ProcessReading> after{kernel(200), reading(10, 300), reading(11, 100), metered(100, 3'000'000'000),
                                            gpu(13, 30'000'000), gpu(14, 10'000'000)};

    // 2 J of GPU energy and 14 J of CPU energy. Pid 10 gets 14 × 3 / 7 = 6 J and pid 11 gets 2 J,
    // while the shares of the kernel thread and pid 12 go to nobody. GPU energy splits by GPU
    // time: 30 of 40 ms give 1.5 J and 10 ms give 0.5 J.
    auto usages = ProcessInterval::measure(before, after, tenSeconds({2.0, 14.0}));
    // Over 10 s these are 0.6, 0.2, 0.2, 0.15 and 0.05 W; the kernel thread is not listed.
    ASSERT_EQ(pidsOf(usages), (std::vector<int32_t>{10, 11, 12, 13, 14})); // by watts; 11 and 12 (0.2 W) in pid order
    // Dereferences the find_if result without an end check, relying on the pids asserted just
    // above.
    auto at = [&](int32_t pid) { return *std::find_if(usages.begin(), usages.end(), [&](auto& u) { return u.pid == pid; }); };
    EXPECT_NEAR(at(10).energyJoules.value_or(-1), 6.0, 1e-9); // 14 J × 3 s / 7 s
    EXPECT_TRUE(at(10).energyEstimated);
    EXPECT_NEAR(at(11).energyJoules.value_or(-1), 2.0, 1e-9);
    EXPECT_NEAR(at(12).energyJoules.value_or(-1), 2.0, 1e-9);
    EXPECT_FALSE(at(12).energyEstimated);
    EXPECT_NEAR(at(13).gpuJoules, 1.5, 1e-9);
    EXPECT_NEAR(at(13).gpuSeconds, 0.03, 1e-12);
    EXPECT_NEAR(at(14).gpuJoules, 0.5, 1e-9);
    EXPECT_EQ(at(13).cpuSeconds, 0);
    EXPECT_EQ(at(13).energyJoules, 0.0); // estimated: no CPU time, no share
    EXPECT_NEAR(at(13).watts().value_or(-1), 0.15, 1e-9);

    // No CPU energy measured: no estimate and no watts, except from the platform or the GPU.
    usages = ProcessInterval::measure(before, after, tenSeconds({0, std::nullopt}));
    // All five stay listed, though pid 10 gets no joules and the GPU users get 0 J for their 30
    // ms.
    ASSERT_EQ(pidsOf(usages), (std::vector<int32_t>{10, 11, 12, 13, 14}));
    EXPECT_FALSE(at(10).energyJoules);
    EXPECT_FALSE(at(10).watts());
    EXPECT_EQ(at(13).gpuJoules, 0);
    EXPECT_NEAR(at(13).gpuSeconds, 0.03, 1e-12);

    // A platform reporting 0 gives no figure; one first read now has nothing to count from.
    for (const auto& [was, now] : {std::pair{0ull, 0ull}, std::pair{5ull, 0ull}}) {
        // In both pairs the platform counter reads 0 after the interval, and neither gives a
        // figure.
        usages = ProcessInterval::measure({metered(0, was)}, {metered(100, now)}, tenSeconds());
        ASSERT_EQ(usages.size(), 1u);
        EXPECT_FALSE(usages[0].energyJoules);
    }
    // A counter unread before the interval has no start, so 7 nJ after it gives nothing.
    auto unread = metered(0, 0);
    unread.energyNJ.reset();
    usages = ProcessInterval::measure({unread}, {metered(100, 7)}, tenSeconds());
    ASSERT_EQ(usages.size(), 1u);
    EXPECT_FALSE(usages[0].energyJoules);
}

} // namespace
