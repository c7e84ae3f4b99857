/*
 * Keeps the system's own charge limit in line with the product's configuration. prepare snaps a
 * limit onto a system step and records it as nativeHold, and willApply decides when to snap.
 * desired turns a configuration into hold, release or leave. reconcile reads the system's current
 * state through the client and changes it only when it differs from that action.
 */
#include "ChargeControl/AppleLimitSync.h"

#include "BatteryCore/Battery/AppleChargeLimit.h"
#include "ChargeControl/ChargePolicy.h"

namespace tarvona::AppleLimitSync {

void prepare(ChargeConfig& config)
{
    if (auto step = AppleChargeLimit::step(config.limit)) {
        config.limit = *step;
        config.nativeHold = *step;
    } else {
        config.nativeHold.reset();
    }
}

void willApply(ChargeConfig& next, const ChargeConfig& old)
{
    // A changed limit is always re-snapped. An unchanged limit in 80...99 that lacks nativeHold
    // gets one, so the system can take over holding it.
    if (next.limit != old.limit) return prepare(next);
    if (next.limit >= 80 && next.limit <= 99 && !next.nativeHold) prepare(next);
}

Action desired(const ChargeConfig& config, bool wasManaged, Date now, const Calendar& calendar)
{
    if (!config.nativeHold) return wasManaged ? Action::release() : Action::leave();
    if (config.calibration) return Action::release(); // a calibration must reach 100 %
    // With these fixed inputs, only the configuration and `now` decide the effective limit. A held
    // step below that limit, for example while a boost or top-up raises it, means release.
    const ChargePolicy::Inputs in{50, true, false, std::nullopt, std::nullopt, false, now, calendar};
    if (*config.nativeHold < ChargePolicy::effectiveLimit(config, in)) return Action::release();
    return Action::hold(*config.nativeHold);
}

bool reconcile(const ChargeConfig& config, bool wasManaged, Date now, const Calendar& calendar, PowerUIClient* client)
{
    const Action a = desired(config, wasManaged, now, calendar);
    switch (a.kind) {
    case Action::Kind::leave:
        return true;
    case Action::Kind::release: {
        const auto s = AppleChargeLimit::read(client);
        // With no readable state the change is attempted anyway; a system limit that is already
        // off needs nothing.
        if (!s || s->enabled) return AppleChargeLimit::release(client);
        return true;
    }
    case Action::Kind::hold: {
        const auto s = AppleChargeLimit::read(client);
        // Holding also corrects a system limit that is on but set to a different step.
        if (!s || !s->enabled || s->limit != a.percent) return AppleChargeLimit::hold(client, a.percent);
        return true;
    }
    }
    return true;
}

void didApply(const ChargeConfig& next, const ChargeConfig& old, Date now, const Calendar& calendar, PowerUIClient* client)
{
    (void)reconcile(next, old.nativeHold.has_value() || next.nativeHold.has_value(), now, calendar, client);
}

} // namespace tarvona::AppleLimitSync
