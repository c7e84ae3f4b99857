/*
 * Pure rules for the recorder's loop: how its clock starts, whether a tick reads, waits or
 * finishes, which steps are taken around a sleep, when a wall-clock jump or a chore is due, and
 * whether the heaviest app counts as draining. Each takes the times it needs as arguments.
 */
#include "record/RecorderRules.h"

#include <algorithm>
#include <cmath>

#include "Foundation/Format.h"

namespace tarvona::record {

ClockPlan planClock(double speed, std::optional<double> duration, bool endNow, Date present)
{
    // A speed that is not positive (NaN included) or exactly 1 keeps the default plan: wall clock,
    // no refusal.
    if (!(speed > 0) || speed == 1) return {};
    ClockPlan plan;
    plan.wall = false;
    plan.start = present;
    if (speed > 1) {
        if (!duration) {
            plan.refusal = format("the virtual Mac runs at %gx, so a recording that began now would write minutes that have "
                                  "not happened yet; give --for DURATION (the recording then ends at the present)",
                                  speed);
            return plan;
        }
        // At 10x with --for 3h the clock starts three hours back and reaches the present after 18
        // real minutes, when the recording ends.
        plan.start = present - *duration;
    } else if (endNow && duration) {
        plan.start = present - *duration;
    }
    return plan;
}

Reading steppedReading(Date step, Date now, std::optional<Date> end)
{
    // The end is checked first, so a step at or past it finishes even when it has not come yet.
    if (end && step >= *end) return {Reading::Kind::finish};
    // With step 100 and now 97.5 the tick waits 2.5 machine seconds.
    if (step > now) return {Reading::Kind::wait, {}, step - now};
    return {Reading::Kind::read, step};
}

Date followingStep(Date step, std::optional<Date> end)
{
    const Date next = step + kTickInterval;
    // The last step is clamped to the end: step 55 with end 60 gives 60, not 65, which
    // steppedReading then reads as the finish.
    return end ? std::min(next, *end) : next;
}

Reading wallReading(Date now, std::optional<Date> end)
{
    if (end && now >= *end) return {Reading::Kind::finish};
    return {Reading::Kind::read, now};
}

double wallDelay(Date now, std::optional<Date> windowStart, std::optional<Date> end)
{
    double next = kTickInterval;
    // Wakes 10 ms after the open window falls due: window at 0, now 55 gives min(10, 5.01) = 5.01;
    // the end term wakes 1 ms after the end.
    if (windowStart) next = std::min(next, std::max(0.0, *windowStart + kFlushInterval - now) + 0.01);
    if (end) next = std::min(next, std::max(0.0, *end - now) + 0.001);
    return next;
}

std::vector<Date> stepsBeforeSleep(Date step, Date sleepAt, std::optional<Date> end)
{
    std::vector<Date> steps;
    // Every step up to and including sleepAt, 10 s apart, stopping before the end.
    while (step <= sleepAt && !(end && step >= *end)) {
        steps.push_back(step);
        step = step + kTickInterval;
    }
    return steps;
}

Date stepAfterWake(Date step, Date wokeAt)
{
    // The wake time is rounded up to a whole second; a step later than that is kept.
    return std::max(step, Date::fromUnix(std::ceil(wokeAt.sinceUnix())));
}

std::optional<double> clockJump(const ClockMark& before, const ClockMark& now)
{
    const double unexplained = (now.wall - before.wall) - (now.monotonic - before.monotonic);
    // Wall 100 s against monotonic 10 s leaves 90 s unexplained, a jump; any backward wall step
    // counts, however small.
    if (std::fabs(unexplained) > kClockJump || now.wall < before.wall) return unexplained;
    return std::nullopt;
}

bool due(std::optional<Date> last, Date now, double every)
{
    return !last || now - *last >= every || now < *last;
}

bool daemonAskDue(std::optional<double> lastAsk, double now)
{
    return !lastAsk || now - *lastAsk >= kDaemonEvery || now < *lastAsk;
}

double topAppsSpan(Date begin, Date now)
{
    // Three minutes in it is 180 s; below one minute it is 60, past ten it is 600.
    return std::clamp(now - begin, kFlushInterval, kTopAppsSpan);
}

std::optional<AlertInput::Runaway> runawayApp(const std::optional<std::string>& app, double joules)
{
    if (!app) return std::nullopt;
    const double watts = joules / kRunawaySpan;
    // Written as a negated comparison so a NaN energy gives no alert; 1500 J over 600 s is exactly
    // 2.5 W and counts.
    if (!(watts >= kRunawayWatts)) return std::nullopt;
    return AlertInput::Runaway{*app, "Averaging " + wattsText(watts) + " over the last 10 minutes."};
}

} // namespace tarvona::record
