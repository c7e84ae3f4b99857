#include "ChargeControl/ChargePolicy.h"

#include <algorithm>

#include "Foundation/Format.h"

namespace tarvona::ChargePolicy {

namespace {

using Calibration = ChargeConfig::Calibration;
using Phase = Calibration::Phase;

long long ll(int64_t v) { return static_cast<long long>(v); }

// |a - b| without overflow, whatever a caller passes as a percent.
uint64_t gap(int64_t a, int64_t b)
{
    return a > b ? static_cast<uint64_t>(a) - static_cast<uint64_t>(b)
                 : static_cast<uint64_t>(b) - static_cast<uint64_t>(a);
}

bool boostActive(const ChargeConfig& c, Date now) { return c.boost && now < c.boost->until; }

Decision make(bool cut, std::string reason, bool dischargeDone = false)
{
    Decision d;
    d.cutAdapter = cut;
    d.reason = std::move(reason);
    d.dischargeDone = dischargeDone;
    return d;
}

} // namespace

std::optional<Date> nextDeadline(const ChargeConfig::TopUp& topUp, Date after, const Calendar& calendar)
{
    // Like the platform's calendar, an hour or minute that no clock shows matches no day.
    if (topUp.hour < 0 || topUp.hour > 23 || topUp.minute < 0 || topUp.minute > 59) return std::nullopt;
    unsigned days = 0;
    for (int64_t d : topUp.weekdays)
        if (d >= 1 && d <= 7) days |= 1u << d;
    if (days == 0) return std::nullopt;

    // One calendar look-up for the starting day; later days follow by arithmetic (the weekday
    // advances by one per calendar day, and the calendar rolls day numbers past a month's end).
    const auto start = calendar.components(after);
    for (int offset = 0; offset <= 7; ++offset) {
        const int weekday = (start.weekday - 1 + offset) % 7 + 1;
        if (!(days & (1u << weekday))) continue;
        const Date candidate = calendar.date(start.year, start.month, start.day + offset,
                                             static_cast<int>(topUp.hour), static_cast<int>(topUp.minute), 0);
        if (candidate >= after) return candidate;
    }
    return std::nullopt;
}

int64_t effectiveLimit(const ChargeConfig& config, const Inputs& inputs)
{
    int64_t limit = config.limit;
    if (boostActive(config, inputs.now)) limit = std::max(limit, config.boost->target);
    // The calendar is asked only when the schedule could raise the limit any further.
    if (config.topUp && config.topUp->target > limit) {
        using TopUp = ChargeConfig::TopUp;
        const auto deadline = nextDeadline(*config.topUp, inputs.now - TopUp::grace, inputs.calendar);
        if (deadline && *deadline - TopUp::lead <= inputs.now && inputs.now <= *deadline + TopUp::grace)
            limit = std::max(limit, config.topUp->target);
    }
    return limit;
}

Decision calibrate(const Calibration& calibration, const Inputs& in)
{
    const int64_t p = in.percent;
    Decision d;
    switch (calibration.phase) {
    case Phase::discharging:
        if (p <= Calibration::dischargeTarget) {
            d = make(false, "Calibrating 2/3: charging to 100%");
            d.calibrationChange = Calibration{Phase::charging, std::nullopt};
        } else {
            d = make(true, "Calibrating 1/3: discharging to 15%");
        }
        break;
    case Phase::charging:
        if (in.nativeLimit && *in.nativeLimit < 100) {
            d = make(false, in.words == SystemLimitWords::macOS
                                ? format("Calibration waiting. Turn off macOS Charge Limit (%lld%%) in System Settings \u2192 Battery",
                                         ll(*in.nativeLimit))
                                : format("Calibration waiting. The kernel stops charging at %lld%%: set the battery's "
                                         "charge_control_end_threshold to 100",
                                         ll(*in.nativeLimit)));
        } else if (p < 100) {
            d = make(false, "Calibrating 2/3: charging to 100%");
        } else {
            d = make(false, "Calibrating 3/3: resting at 100% for an hour");
            d.calibrationChange = Calibration{Phase::resting, in.now + Calibration::rest};
        }
        break;
    case Phase::resting:
        if (calibration.restUntil && in.now >= *calibration.restUntil) {
            d = make(false, "Calibration complete");
            d.calibrationChange = std::optional<Calibration>{};
        } else {
            d = make(false, "Calibrating 3/3: resting at 100%");
        }
        break;
    }
    return d;
}

Decision decide(const ChargeConfig& config, const Inputs& in)
{
    const int64_t p = in.percent;
    if (!in.pluggedIn) return make(false, "On battery");

    const ChargeConfig c = config.sanitized(in.now);
    if (p <= safetyFloor) return make(false, "Charging, battery below 10%", c.dischargeTo.has_value());
    if (c.calibration) return calibrate(*c.calibration, in);

    const int64_t limit = c.limit;
    const int64_t inForce = effectiveLimit(c, in);

    if (c.heatLimit && in.temperature) {
        const double t = *in.temperature;
        const double h = static_cast<double>(*c.heatLimit);
        if ((t >= h || (in.heatPaused && t > h - heatHysteresis)) && p < inForce) {
            Decision d = make(true, format("Battery %lld \u00b0C. Charging paused until it cools to %lld \u00b0C",
                                           ll(roundClamped(t)), ll(roundClamped(h - heatHysteresis))));
            d.heatPaused = true;
            return d;
        }
    }
    if (c.dischargeTo && *c.dischargeTo < p) return make(true, format("Discharging to %lld%%", ll(*c.dischargeTo)));

    // From here on a set discharge target is at or above the battery: it has been reached.
    const bool done = c.dischargeTo.has_value();
    const bool raised = limit < inForce;
    const char* raisedFor = boostActive(c, in.now) ? "one-time boost" : "your schedule";

    if (inForce >= 100) {
        if (raised) return make(false, std::string("Charging to 100% for ") + raisedFor, done);
        return make(false, "Charging normally", done);
    }

    // While the adapter is cut the system's limit cannot be read, so the value this product
    // asked it to hold stands in; not while a boost or top-up raises the limit, since that
    // switched the system's limit off.
    std::optional<int64_t> builtIn = in.nativeLimit;
    if (!builtIn && in.adapterCut && !raised) builtIn = c.nativeHold;
    if (builtIn && *builtIn <= inForce) {
        if (p < *builtIn)
            return make(false, format("Charging to %lld%%. The system holds the limit there", ll(*builtIn)), done);
        if (p <= inForce + 2 && (!in.adapterCut || p <= inForce))
            return make(false, format("Held at %lld%% on the charger. The battery is resting", ll(*builtIn)), done);
        return make(true, format("Running on battery down to %lld%%, then holding there", ll(inForce)), done);
    }

    const int64_t resume = raised ? inForce - 1 : c.resumeAt();
    if (p >= inForce)
        return make(true, format("Limit %lld%% reached. Running on battery to %lld%%", ll(inForce), ll(resume)), done);
    if (in.adapterCut && resume < p)
        return make(true, format("Resting on the charger. Charging resumes at %lld%%", ll(resume)), done);
    if (raised) return make(false, format("Charging to %lld%% for %s", ll(inForce), raisedFor), done);
    return make(false, format("Charging to %lld%%", ll(inForce)), done);
}

double nextCheck(int64_t percent, const ChargeConfig& config)
{
    // Only bounds matter here, none of which depends on the time, so the fields are clamped
    // directly instead of copying the whole configuration.
    if (config.calibration || config.heatLimit) return 30;
    ChargeConfig bounds;
    bounds.limit = ChargeConfig::limitRange.clamp(config.limit);
    bounds.sailRange = ChargeConfig::sailRangeRange.clamp(config.sailRange);
    const int64_t discharge = config.dischargeTo ? std::clamp<int64_t>(*config.dischargeTo, 15, 100) : -100;
    const uint64_t nearest = std::min({gap(bounds.limit, percent), gap(bounds.resumeAt(), percent),
                                       gap(discharge, percent), gap(safetyFloor, percent)});
    return nearest < 3 ? 10 : 60;
}

} // namespace tarvona::ChargePolicy
