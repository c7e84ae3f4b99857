// Predictor: how long the battery lasts (a central estimate with a pessimistic and an
// optimistic bound, naming what it rests on) and how long charging to a target takes. Pure
// and stateless; readings, `now` and the calendar (for the usual-hour lookup) are arguments,
// so any thread may call it. Without usable readings the answer is absent, never a guess.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "BatteryCore/Battery/BatterySnapshot.h"
#include "BatteryCore/Predictions/UsageProfile.h"
#include "Foundation/Calendar.h"
#include "Foundation/Date.h"

namespace tarvona {

struct TimeEstimate {
    int64_t minutes = 0; // central estimate
    int64_t low = 0;     // pessimistic
    int64_t high = 0;    // optimistic
    std::string basis;   // "last 15 min + your usual"
    bool operator==(const TimeEstimate&) const = default;
};

namespace Predictor {

// Minutes until empty from the instant draw (only while unplugged), the last 15 minutes' draw
// and the profile's usual draw at this hour of the week.
[[nodiscard]] std::optional<TimeEstimate> timeToEmpty(const BatterySnapshot& battery, std::optional<double> instantWatts,
                                                      std::optional<double> recentWatts,
                                                      const std::optional<UsageProfile>& profile, Date now,
                                                      const Calendar& calendar);

// Minutes of charging to `target` percent, with the part above 80 % at 45 % of the power.
[[nodiscard]] std::optional<int64_t> timeToTarget(const BatterySnapshot& battery, int64_t target);

// Energy of a full charge in Wh (full-charge capacity, else nominal); absent without a
// positive capacity and voltage.
[[nodiscard]] std::optional<double> fullWh(const BatterySnapshot& battery);

} // namespace Predictor
} // namespace tarvona
