// RunLoop: the main thread's event loop (sd-event underneath).
//
// One loop per program, run on the thread that created it. It delivers one-shot and repeating
// timers (with an accuracy window so the kernel can coalesce wake-ups), signals, readiness of
// file descriptors, and closures posted from any thread to the main queue (woken by an eventfd,
// run in the order they were posted). Every source is a `Source` handle: destroying it removes
// the source, so a callback never outlives the object that installed it.
//
// Thread-safety: only `post` may be called from other threads; everything else belongs to the
// loop's thread. Failure: `create` reports why the loop could not be set up; adding a source
// that the kernel refuses returns an empty `Source` (the caller decides whether that matters).
// Signals handled here must be blocked in every thread (see `blockSignals`) before any other
// thread is started, so that the loop, not a default action, receives them.
#pragma once

#include <chrono>
#include <csignal>
#include <cstdint>
#include <expected>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>

namespace tarvona {

class RunLoop {
public:
    using Callback = std::function<void()>;

    // A handle that keeps one event source alive; empty when the source could not be added.
    class Source {
    public:
        struct Impl;
        Source();
        explicit Source(std::unique_ptr<Impl> impl);
        Source(Source&&) noexcept;
        Source& operator=(Source&&) noexcept;
        ~Source();
        [[nodiscard]] explicit operator bool() const { return impl_ != nullptr; }
        // Removes the source now; the callback will not run again.
        void reset();

    private:
        std::unique_ptr<Impl> impl_;
    };

    [[nodiscard]] static std::expected<std::unique_ptr<RunLoop>, std::string> create();
    ~RunLoop();
    RunLoop(const RunLoop&) = delete;
    RunLoop& operator=(const RunLoop&) = delete;

    // Blocks `signals` for the calling thread (and every thread it starts later).
    static void blockSignals(std::initializer_list<int> signals);

    // Seconds on the loop's monotonic clock.
    [[nodiscard]] double monotonicNow() const;

    // Fires once after `seconds`, at most `tolerance` seconds late (0 = as exact as possible).
    [[nodiscard]] Source after(double seconds, double tolerance, Callback cb);
    // Fires every `interval` seconds, first after `interval`; `leeway` as for `after`.
    [[nodiscard]] Source every(double interval, double leeway, Callback cb);
    // Runs `cb` on the loop whenever `signo` arrives. The signal must already be blocked.
    [[nodiscard]] Source onSignal(int signo, Callback cb);
    // Runs `cb(revents)` whenever `fd` has any of `events` (EPOLLIN, ...). The fd stays the caller's.
    [[nodiscard]] Source onReadable(int fd, std::function<void(uint32_t revents)> cb, uint32_t events = 0x001);

    // Queues `cb` to run on the loop's thread. Thread-safe; closures run in posting order.
    void post(Callback cb);

    // Runs until `exit` is called; returns the code given to it.
    int run();
    // Runs one iteration, waiting at most `timeout` seconds for something to happen. For tests.
    void runOnce(double timeout);
    void exit(int code);

private:
    struct State;
    explicit RunLoop(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

} // namespace tarvona
