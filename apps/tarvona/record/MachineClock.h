// The recorder's clock. On a machine at normal speed it is the wall clock. On a sped-up
// virtual Mac it runs `speed` times faster than real time from `start`, so minutes, hours and
// days of the machine pass as they do for its battery and processes. Main thread only.
#pragma once

#include <cstdint>
#include <ctime>

#include "Foundation/Date.h"

namespace tarvona::record {

class MachineClock {
public:
    // `start`: the machine time at this moment; absent start at speed 1 means the wall clock.
    MachineClock(double speed, Date start, bool wallClock)
        : speed_(speed > 0 ? speed : 1), start_(start), t0_(monotonic()), wall_(wallClock && speed_ == 1)
    {
    }

    [[nodiscard]] Date now() const { return wall_ ? Date::now() : start_ + (monotonic() - t0_) * speed_; }
    [[nodiscard]] double speed() const { return speed_; }
    // Real seconds for `machineSeconds` of the machine's time.
    [[nodiscard]] double real(double machineSeconds) const { return machineSeconds / speed_; }
    // Nanoseconds of the machine's time since this clock began, for the process sampler's
    // intervals.
    [[nodiscard]] int64_t nanoseconds() const { return static_cast<int64_t>((monotonic() - t0_) * speed_ * 1e9); }

    [[nodiscard]] static double monotonic()
    {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
    }

private:
    double speed_;
    Date start_;
    double t0_;
    bool wall_;
};

} // namespace tarvona::record
