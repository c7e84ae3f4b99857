/*
 * Exercises the run loop's timers, closures posted from other threads, signal and descriptor
 * sources, and the exit code that run returns. Each test builds its own loop with makeLoop and
 * drives it either with spinUntil, which caps the wait at about a second, or with run, which only
 * stops on exit. Sources returned by after, every, onSignal and onReadable are kept in locals, and
 * the tests expect that resetting a source stops its callback, even when the reset happens inside
 * that callback.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <thread>
#include <unistd.h>
#include <vector>

#include "Platform/RunLoop.h"

using namespace tarvona;

namespace {

// Unwraps the result of RunLoop::create, and reports its error text through the expectation when
// creation fails.
std::unique_ptr<RunLoop> makeLoop()
{
    auto loop = RunLoop::create();
    EXPECT_TRUE(loop) << loop.error();
    return std::move(*loop);
}

// Runs the loop until `done` or a second has passed.
template <class F> void spinUntil(RunLoop& loop, F done)
{
    // The deadline comes from the loop's own monotonic clock, so the one-second cap and the 0.05 s
    // slices of runOnce share one time base. A condition that never holds still ends the wait
    // after about a second.
    const double end = loop.monotonicNow() + 1.0;
    while (!done() && loop.monotonicNow() < end) loop.runOnce(0.05);
}

} // namespace

TEST(RunLoop, TimersFireInDeadlineOrderAndCancelledOnesNever)
{
    auto loop = makeLoop();
    std::vector<std::string> fired;
    auto late = loop->after(0.06, 0.001, [&] { fired.push_back("late"); });
    auto early = loop->after(0.01, 0.001, [&] { fired.push_back("early"); });
    auto cancelled = loop->after(0.02, 0.001, [&] { fired.push_back("cancelled"); });
    // The source is reset before the loop ever runs, so "cancelled" must never appear in fired.
    cancelled.reset();
    // A timer that replaces itself from its own callback, as the controller's does.
    RunLoop::Source self;
    int selfRuns = 0;
    // rearm captures both itself and self by reference. Each run replaces self with a new timer
    // until selfRuns reaches 3, so a source assigned from inside its own callback must still fire.
    std::function<void()> rearm = [&] {
        if (++selfRuns < 3) self = loop->after(0.005, 0.001, rearm);
    };
    self = loop->after(0.005, 0.001, rearm);
    // Waits for both one-shot timers and all three self-rearming runs. "early" (0.01 s) must come
    // before "late" (0.06 s), even though late was scheduled first.
    spinUntil(*loop, [&] { return fired.size() == 2 && selfRuns == 3; });
    EXPECT_EQ(fired, (std::vector<std::string>{"early", "late"}));
    EXPECT_EQ(selfRuns, 3);
}

TEST(RunLoop, RepeatingTimerRunsUntilItsSourceIsGone)
{
    auto loop = makeLoop();
    int ticks = 0;
    RunLoop::Source tick = loop->every(0.005, 0, [&] {
        // The third tick drops the repeating source from inside its own callback. The four extra
        // runOnce calls below give it chances to fire again, and ticks must still stay at 3.
        if (++ticks == 3) tick.reset();
    });
    spinUntil(*loop, [&] { return ticks >= 3; });
    for (int i = 0; i < 4; ++i) loop->runOnce(0.01);
    EXPECT_EQ(ticks, 3);
}

TEST(RunLoop, PostedClosuresRunOnTheLoopInEachThreadsOrder)
{
    auto loop = makeLoop();
    // Four threads each post 2000 closures. Only the order within each thread is checked, not any
    // interleaving across threads.
    constexpr int kThreads = 4, kEach = 2000;
    std::vector<std::vector<int>> seen(kThreads);
    std::atomic<int> total = 0;
    const auto loopThread = std::this_thread::get_id();
    bool wrongThread = false;
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t)
        posters.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i)
                loop->post([&, t, i] {
                    // Records whether any closure ran on a thread other than the one that calls
                    // runOnce.
                    wrongThread |= std::this_thread::get_id() != loopThread;
                    seen[t].push_back(i);
                    ++total;
                });
        });
    for (auto& p : posters) p.join();
    spinUntil(*loop, [&] { return total == kThreads * kEach; });
    EXPECT_FALSE(wrongThread);
    for (const auto& s : seen) {
        ASSERT_EQ(s.size(), size_t(kEach));
        EXPECT_TRUE(std::is_sorted(s.begin(), s.end()));
    }
}

TEST(RunLoop, DeliversSignalsAndReadableDescriptorsAndExits)
{
    auto loop = makeLoop();
    // SIGUSR1 is blocked before onSignal and kill, so the signal stays pending for the loop to
    // pick up instead of taking its default action on the process.
    RunLoop::blockSignals({SIGUSR1});
    int signals = 0;
    auto sig = loop->onSignal(SIGUSR1, [&] { ++signals; });
    ASSERT_TRUE(sig);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::string got;
    auto io = loop->onReadable(fds[0], [&](uint32_t) {
        char c;
        if (::read(fds[0], &c, 1) == 1) got += c;
        // Each callback reads one byte. Once both bytes are in, exit(7) stops run, and the test
        // checks that run returns 7.
        if (got == "ok") loop->exit(7);
    });
    ::kill(::getpid(), SIGUSR1);
    ASSERT_EQ(::write(fds[1], "ok", 2), 2);
    EXPECT_EQ(loop->run(), 7);
    EXPECT_EQ(signals, 1);
    io.reset();
    ::close(fds[0]);
    ::close(fds[1]);
}
