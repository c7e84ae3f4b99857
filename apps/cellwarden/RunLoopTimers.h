// The controller's clock and timers on the daemon's run loop. At speed 1 the clock is the wall
// clock; on a sped-up virtual Mac the clock runs `speed` times faster from the moment the
// daemon started and timers fire that much sooner, so the daemon keeps the machine's time.
// Main thread only.
#pragma once

#include "ControllerPlatform.h"
#include "Platform/RunLoop.h"

namespace tarvona {

class RunLoopTimers final : public Timers {
public:
    RunLoopTimers(RunLoop& loop, double speed) : loop_(loop), speed_(speed > 0 ? speed : 1) {}

    [[nodiscard]] std::unique_ptr<TimerHandle> after(double seconds, double tolerance, std::function<void()> fire) override
    {
        struct Handle final : TimerHandle {
            RunLoop::Source source;
        };
        auto h = std::make_unique<Handle>();
        h->source = loop_.after(seconds / speed_, tolerance / speed_, std::move(fire));
        return h;
    }

    // The controller's clock.
    [[nodiscard]] std::function<Date()> clock() const
    {
        if (speed_ == 1) return [] { return Date::now(); };
        return [start = Date::now(), t0 = loop_.monotonicNow(), speed = speed_, &loop = loop_] {
            return start + (loop.monotonicNow() - t0) * speed;
        };
    }

private:
    RunLoop& loop_;
    double speed_;
};

} // namespace tarvona
