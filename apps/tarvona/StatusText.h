// The daemon's status as `tarvona status` prints it for people: one "Label: value" line per
// fact, settings that are not in use left out. Pure; the calendar formats times.
#pragma once

#include <string>

#include "ChargeControl/HelperStatus.h"
#include "Foundation/Calendar.h"

namespace tarvona {

[[nodiscard]] std::string statusText(const HelperStatus& status, const Calendar& calendar);

} // namespace tarvona
