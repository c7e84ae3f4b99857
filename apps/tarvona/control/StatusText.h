// The daemon's status as `tarvona status` prints it for people: one "Label: value" line per
// fact, settings that are not in use left out. The limit line shows the limit in force at `now`
// (raised by a boost or a top-up window) and the resume point that goes with it. Every time is
// written in the calendar's locale. With a battery reading, the power flowing and the time left
// on battery (or to full while charging to 100 %), as the battery reports them. Pure.
#pragma once

#include <string>

#include <optional>

#include "ChargeControl/HelperStatus.h"
#include "Platform/BatterySnapshot.h"
#include "Foundation/Calendar.h"
#include "Foundation/Date.h"

namespace tarvona {

[[nodiscard]] std::string statusText(const HelperStatus& status, const Calendar& calendar, Date now,
                                     const std::optional<BatterySnapshot>& battery = std::nullopt);

} // namespace tarvona
