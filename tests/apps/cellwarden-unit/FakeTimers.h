// A clock in milliseconds and timers that fire only when the test advances that clock.
#pragma once

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "ControllerPlatform.h"

namespace tarvona::testing {

class FakeTimers final : public Timers {
public:
    explicit FakeTimers(Date start) : start_(start) {}

    [[nodiscard]] Date now() const { return start_ + static_cast<double>(ms_) / 1000; }

    [[nodiscard]] std::unique_ptr<TimerHandle> after(double seconds, double tolerance, std::function<void()> fire) override
    {
        auto alive = std::make_shared<bool>(true);
        pending_.push_back({ms_ + static_cast<int64_t>(seconds * 1000), std::make_shared<std::function<void()>>(std::move(fire)),
                            alive});
        lastTolerance = tolerance;
        struct Handle final : TimerHandle {
            std::shared_ptr<bool> alive;
            ~Handle() override { *alive = false; }
        };
        auto h = std::make_unique<Handle>();
        h->alive = alive;
        return h;
    }

    // Seconds until the next live timer, if any.
    [[nodiscard]] std::optional<double> nextIn()
    {
        prune();
        if (pending_.empty()) return std::nullopt;
        auto it = std::min_element(pending_.begin(), pending_.end(), [](auto& a, auto& b) { return a.due < b.due; });
        return static_cast<double>(it->due - ms_) / 1000;
    }

    // Moves the clock forward, firing every timer that falls due on the way, in order.
    void advance(double seconds)
    {
        const int64_t target = ms_ + static_cast<int64_t>(seconds * 1000);
        for (;;) {
            prune();
            auto it = std::min_element(pending_.begin(), pending_.end(), [](auto& a, auto& b) { return a.due < b.due; });
            if (it == pending_.end() || it->due > target) break;
            ms_ = std::max(ms_, it->due);
            auto fire = it->fire;
            *it->alive = false;
            fire->operator()();
        }
        ms_ = target;
    }

    // Sets the wall clock back (as NTP or a user may) without moving the timers' own time.
    void setClockBack(double seconds) { start_ = start_ - seconds; }

    double lastTolerance = 0;

private:
    struct Pending {
        int64_t due;
        std::shared_ptr<std::function<void()>> fire;
        std::shared_ptr<bool> alive;
    };
    void prune()
    {
        std::erase_if(pending_, [](const Pending& p) { return !*p.alive; });
    }
    Date start_;
    int64_t ms_ = 0;
    std::vector<Pending> pending_;
};

} // namespace tarvona::testing
