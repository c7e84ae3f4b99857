// AppleLimitSync: keeps the system's own charge limit in step with the product's.
//
// When the user's limit is one the system can hold by itself (80, 85, 90 or 95 %), the system's
// limit does the holding and the configuration records that value in `nativeHold`; a boost, a
// scheduled top-up or a calibration that wants more switches it off again; a limit the product
// never set is left alone. Clients call `willApply` before sending a configuration and
// `didApply` after the daemon took it; the daemon itself never calls these.
//
// Pure apart from `reconcile`/`didApply`, which talk to the system through the charge-limit
// client (a null client is a machine without one: every change fails). `now` and the calendar
// are arguments. Thread-safe as far as the client is.
#pragma once

#include <cstdint>

#include "ChargeControl/ChargeConfig.h"
#include "Foundation/Calendar.h"
#include "Foundation/Date.h"
#include "Platform/PowerUIClient.h"

namespace tarvona::AppleLimitSync {

struct Action {
    enum class Kind { hold, release, leave };
    Kind kind = Kind::leave;
    int64_t percent = 0; // hold only

    [[nodiscard]] static Action hold(int64_t percent) { return {Kind::hold, percent}; }
    [[nodiscard]] static Action release() { return {Kind::release, 0}; }
    [[nodiscard]] static Action leave() { return {Kind::leave, 0}; }
    bool operator==(const Action&) const = default;
};

// A limit of 80...99 becomes the system's step at or below it (at most 95), kept both as the
// limit and as `nativeHold`; any other limit clears `nativeHold`.
void prepare(ChargeConfig& config);
// `prepare` when the limit changed; with the limit unchanged, only fills in a missing
// `nativeHold` for a limit the system can hold.
void willApply(ChargeConfig& next, const ChargeConfig& old);
// What the system's limit should do for `config`. `wasManaged`: the product set it before.
[[nodiscard]] Action desired(const ChargeConfig& config, bool wasManaged, Date now, const Calendar& calendar);
// Carries `desired` out; true when the system ends up as wanted or nothing was needed.
[[nodiscard]] bool reconcile(const ChargeConfig& config, bool wasManaged, Date now, const Calendar& calendar,
                             PowerUIClient* client);
// After the daemon took `next`: reconcile, managed when either configuration held a value.
void didApply(const ChargeConfig& next, const ChargeConfig& old, Date now, const Calendar& calendar,
              PowerUIClient* client);

} // namespace tarvona::AppleLimitSync
