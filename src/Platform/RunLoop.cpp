/*
 * Wraps sd-event so that each timer, signal and fd watch is an owned Source whose Impl holds the
 * sd_event_source and a shared callback. The static trampolines onTime, onSignalEvent and onIO
 * receive that Impl as userdata and call through a copy of its shared pointer. post appends to a
 * mutex-guarded deque and writes to an eventfd. The wake source installed by create drains the
 * eventfd, swaps the deque out and runs that batch on the loop thread.
 */
#include "Platform/RunLoop.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <deque>
#include <mutex>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <systemd/sd-event.h>

#include "Foundation/FileDescriptor.h"

namespace tarvona {

namespace {

// Zero, negative and NaN all fail `seconds > 0` and give 0; 0.25 gives 250000. Anything at or
// above 1.8e19 µs is clamped below UINT64_MAX instead of overflowing the cast.
uint64_t toUsec(double seconds)
{
    if (!(seconds > 0)) return 0;
    const double us = seconds * 1e6;
    return us >= 1.8e19 ? UINT64_MAX - 1 : static_cast<uint64_t>(us);
}

} // namespace

struct RunLoop::Source::Impl {
    sd_event_source* source = nullptr;
    // Shared so a callback that destroys its own Source keeps running on a live copy.
    std::shared_ptr<Callback> cb;
    // Set only for onReadable sources; timers and signals use cb.
    std::shared_ptr<std::function<void(uint32_t)>> ioCb;
    uint64_t interval = 0; // repeating timers only
    // Turns the source off before dropping this reference, so sd-event cannot dispatch it again
    // with a pointer to this Impl once it is freed.
    ~Impl()
    {
        if (source) {
            sd_event_source_set_enabled(source, SD_EVENT_OFF);
            sd_event_source_unref(source);
        }
    }
};

RunLoop::Source::Source() = default;
RunLoop::Source::Source(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
RunLoop::Source::Source(Source&&) noexcept = default;
RunLoop::Source& RunLoop::Source::operator=(Source&&) noexcept = default;
RunLoop::Source::~Source() = default;
void RunLoop::Source::reset() { impl_.reset(); }

struct RunLoop::State {
    sd_event* event = nullptr;
    UniqueFd wakeFd; // closed after the loop that watches it
    std::mutex queueLock;
    std::deque<Callback> queue;
    Source wakeSource;
    // The body runs before members are destroyed, so wakeSource must be reset here; otherwise its
    // unref would come after the event had already been released.
    ~State()
    {
        wakeSource.reset();
        if (event) sd_event_unref(event);
    }
};

RunLoop::RunLoop(std::unique_ptr<State> state) : state_(std::move(state)) {}

RunLoop::~RunLoop() = default;

std::expected<std::unique_ptr<RunLoop>, std::string> RunLoop::create()
{
    auto state = std::make_unique<State>();
    if (int r = sd_event_new(&state->event); r < 0)
        return std::unexpected(std::string("event loop: ") + std::strerror(-r));
    // Non-blocking, so the drain loop in the wake callback ends with EAGAIN instead of blocking
    // the loop.
    state->wakeFd.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!state->wakeFd) return std::unexpected(std::string("eventfd: ") + std::strerror(errno));
    std::unique_ptr<RunLoop> loop(new RunLoop(std::move(state)));
    State* s = loop->state_.get();
    // Capturing the raw State pointer is sound because wakeSource lives inside State and is reset
    // first in ~State.
    s->wakeSource = loop->onReadable(s->wakeFd.get(), [s](uint32_t) {
        uint64_t n;
        while (::read(s->wakeFd.get(), &n, sizeof n) > 0) {}
        std::deque<Callback> batch;
        {
            std::lock_guard lock(s->queueLock);
            // Callbacks run after the lock is released, so they may post again; those posts land
            // in the next batch and rewrite the eventfd. Three posts made before one wake-up run
            // as one batch, in order.
            batch.swap(s->queue);
        }
        for (auto& cb : batch) cb();
    });
    if (!s->wakeSource) return std::unexpected(std::string("main queue source could not be added"));
    return loop;
}

void RunLoop::blockSignals(std::initializer_list<int> signals)
{
    sigset_t set;
    sigemptyset(&set);
    for (int s : signals) sigaddset(&set, s);
    // SIG_BLOCK only adds to the current mask, and threads started later inherit it; the result is
    // not checked.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

double RunLoop::monotonicNow() const
{
    uint64_t us = 0;
    // If sd_event_now fails, us stays 0 and the result is 0.
    sd_event_now(state_->event, CLOCK_MONOTONIC, &us);
    return static_cast<double>(us) / 1e6;
}

namespace {

int onTime(sd_event_source* s, uint64_t usec, void* userdata)
{
    auto* impl = static_cast<RunLoop::Source::Impl*>(userdata);
    // The copy keeps the callback alive even if it destroys its own Source.
    auto cb = impl->cb; // the callback may destroy `impl`
    if (impl->interval) {
        // Re-arms from the time this firing was scheduled for, not from now, so lateness does not
        // accumulate. With a 1 s interval, a firing due at 10.000 s that runs at 10.030 s is next
        // due at 11.000 s. sd_event_add_time starts timers one-shot, so the source is switched
        // back on here, before the callback, which may still reset it.
        sd_event_source_set_time(s, usec + impl->interval);
        sd_event_source_set_enabled(s, SD_EVENT_ON);
    }
    (*cb)();
    return 0;
}

int onSignalEvent(sd_event_source*, const struct signalfd_siginfo*, void* userdata)
{
    auto cb = static_cast<RunLoop::Source::Impl*>(userdata)->cb;
    (*cb)();
    return 0;
}

int onIO(sd_event_source*, int, uint32_t revents, void* userdata)
{
    auto cb = static_cast<RunLoop::Source::Impl*>(userdata)->ioCb;
    (*cb)(revents);
    return 0;
}

} // namespace

RunLoop::Source RunLoop::after(double seconds, double tolerance, Callback cb)
{
    auto impl = std::make_unique<Source::Impl>();
    impl->cb = std::make_shared<Callback>(std::move(cb));
    uint64_t now = 0;
    sd_event_now(state_->event, CLOCK_MONOTONIC, &now);
    // sd-event treats accuracy 0 as its default (250 ms); 1 µs is "exact".
    const uint64_t accuracy = std::max<uint64_t>(toUsec(tolerance), 1);
    if (sd_event_add_time(state_->event, &impl->source, CLOCK_MONOTONIC, now + toUsec(seconds), accuracy,
                          onTime, impl.get()) < 0)
        return {};
    // The deadline comes from the loop clock plus toUsec(seconds); a non-positive delay fires on
    // the next iteration.
    sd_event_source_set_enabled(impl->source, SD_EVENT_ONESHOT);
    return Source(std::move(impl));
}

RunLoop::Source RunLoop::every(double interval, double leeway, Callback cb)
{
    auto impl = std::make_unique<Source::Impl>();
    impl->cb = std::make_shared<Callback>(std::move(cb));
    // At least 1 µs, so each re-arm in onTime moves the deadline forward.
    impl->interval = std::max<uint64_t>(toUsec(interval), 1);
    uint64_t now = 0;
    sd_event_now(state_->event, CLOCK_MONOTONIC, &now);
    if (sd_event_add_time(state_->event, &impl->source, CLOCK_MONOTONIC, now + impl->interval,
                          std::max<uint64_t>(toUsec(leeway), 1), onTime, impl.get()) < 0)
        return {};
    return Source(std::move(impl));
}

RunLoop::Source RunLoop::onSignal(int signo, Callback cb)
{
    auto impl = std::make_unique<Source::Impl>();
    impl->cb = std::make_shared<Callback>(std::move(cb));
    // sd-event takes signals through a signalfd, which sees only blocked signals; hence the
    // header's precondition.
    if (sd_event_add_signal(state_->event, &impl->source, signo, onSignalEvent, impl.get()) < 0) return {};
    return Source(std::move(impl));
}

RunLoop::Source RunLoop::onReadable(int fd, std::function<void(uint32_t)> cb, uint32_t events)
{
    auto impl = std::make_unique<Source::Impl>();
    impl->ioCb = std::make_shared<std::function<void(uint32_t)>>(std::move(cb));
    // events defaults to 0x001 (EPOLLIN). The fd must stay open for as long as the Source lives.
    if (sd_event_add_io(state_->event, &impl->source, fd, events, onIO, impl.get()) < 0) return {};
    return Source(std::move(impl));
}

void RunLoop::post(Callback cb)
{
    {
        std::lock_guard lock(state_->queueLock);
        // Queued before the eventfd write, so a wake-up can never swap out a queue that lacks this
        // closure.
        state_->queue.push_back(std::move(cb));
    }
    const uint64_t one = 1;
    // A full counter still leaves the fd readable, so a failed write loses nothing.
    [[maybe_unused]] auto n = ::write(state_->wakeFd.get(), &one, sizeof one);
}

int RunLoop::run()
{
    const int r = sd_event_loop(state_->event);
    // A negative errno from the loop becomes 1; otherwise the code passed to exit is returned.
    return r < 0 ? 1 : r;
}

// A zero or negative timeout polls without waiting.
void RunLoop::runOnce(double timeout) { sd_event_run(state_->event, toUsec(timeout)); }

void RunLoop::exit(int code) { sd_event_exit(state_->event, code); }

} // namespace tarvona
