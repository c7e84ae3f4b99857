/*
 * Drives an sd-bus connection from the loop. process drains the bus, then rearm sets an output
 * watch and a timeout timer to match what the bus asks for next. Every readable, writable or timer
 * event leads back to process. The shared alive_ flag lets posted callbacks see that the object is
 * gone, and broken_ stops all work once the connection has failed.
 */
#include "Platform/linux/BusOnLoop.h"

#include <cstdint>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>

#include <systemd/sd-bus.h>

namespace tarvona {

namespace {

uint64_t monotonicMicroseconds()
{
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    // Microseconds on the monotonic clock, the same scale as the absolute deadline from
    // sd_bus_get_timeout.
    return static_cast<uint64_t>(ts.tv_sec) * 1'000'000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

} // namespace

BusOnLoop::BusOnLoop(RunLoop& loop, sd_bus* bus, std::function<void()> onBroken)
    : loop_(loop), bus_(bus), onBroken_(std::move(onBroken))
{
    const int fd = ::sd_bus_get_fd(bus_);
    // Without a descriptor the object is broken from the start: no watches are set and onBroken is
    // never called.
    if (fd < 0) {
        broken_ = true;
        return;
    }
    in_ = loop_.onReadable(fd, [this](uint32_t) { process(); }, EPOLLIN);
    kick();
}

BusOnLoop::~BusOnLoop() { *alive_ = false; }

void BusOnLoop::kick()
{
    // Later, on the loop: the caller may be in the middle of something the processing touches.
    if (broken_ || kickQueued_) return;
    // kickQueued_ folds several kicks made before the loop runs into a single processing pass.
    kickQueued_ = true;
    loop_.post([this, alive = alive_] {
        if (!*alive) return;
        kickQueued_ = false;
        process();
    });
}

void BusOnLoop::process()
{
    if (broken_) return;
    int r;
    // sd_bus_process handles one message per call and returns a positive value while more work may
    // remain, so it is repeated until it returns 0 or an error.
    while ((r = ::sd_bus_process(bus_, nullptr)) > 0) {}
    if (r < 0 || ::sd_bus_is_open(bus_) <= 0) {
        broken_ = true;
        in_.reset();
        out_.reset();
        timer_.reset();
        // onBroken is posted rather than called directly, so it runs outside the processing, and
        // it is skipped if the object was destroyed in the meantime.
        if (onBroken_) loop_.post([cb = onBroken_, alive = alive_] {
            if (*alive) cb();
        });
        return;
    }
    rearm();
}

void BusOnLoop::rearm()
{
    const int events = ::sd_bus_get_events(bus_);
    const bool wantOut = events > 0 && (events & POLLOUT);
    if (wantOut && !out_) {
        // epoll takes a descriptor once: the output watch goes on a duplicate of the bus's.
        if (!outFd_) outFd_.reset(::fcntl(::sd_bus_get_fd(bus_), F_DUPFD_CLOEXEC, 3));
        if (outFd_) out_ = loop_.onReadable(outFd_.get(), [this](uint32_t) { process(); }, EPOLLOUT);
    } else if (!wantOut && out_) {
        out_.reset();
    }

    timer_.reset();
    uint64_t at = UINT64_MAX;
    if (::sd_bus_get_timeout(bus_, &at) < 0 || at == UINT64_MAX) return;
    const uint64_t now = monotonicMicroseconds();
    // A deadline 250000 µs ahead gives 0.25 s. A deadline already past gives 0, so the timer fires
    // at once.
    const double seconds = at > now ? static_cast<double>(at - now) / 1e6 : 0;
    timer_ = loop_.after(seconds, 0.05, [this] { process(); });
}

} // namespace tarvona
