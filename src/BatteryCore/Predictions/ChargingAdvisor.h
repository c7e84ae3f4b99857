// ChargingAdvisor: looks ahead over the next 24 hours of the learned routine and says whether
// the charge limit covers the next stretch away from the charger, suggesting a higher limit
// for it or a wear-saving one when the Mac stays plugged in. Pure and stateless (`now` and the
// calendar, which gives local hours and the locale's day and hour names, are arguments); any
// thread may call it. Without enough history or battery data the advice says so in words.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "BatteryCore/Battery/BatterySnapshot.h"
#include "BatteryCore/Predictions/UsageProfile.h"
#include "Foundation/Calendar.h"
#include "Foundation/Date.h"

namespace tarvona {

struct ChargingAdvice {
    std::string title;
    std::string detail;                   // may be empty
    std::optional<int64_t> suggestedLimit;
    std::optional<int64_t> neededPercent; // the stretch's need including a 10-point reserve
    bool operator==(const ChargingAdvice&) const = default;
};

namespace ChargingAdvisor {

// `limit` is the current charge limit, 100 when none is set.
[[nodiscard]] ChargingAdvice advise(const UsageProfile& profile, const std::optional<BatterySnapshot>& battery,
                                    int64_t limit, Date now, const Calendar& calendar);

} // namespace ChargingAdvisor
} // namespace tarvona
