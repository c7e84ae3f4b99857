// ConfigEdit: the `tarvona set` changes, as pure edits of a ChargeConfig.
//
// Each edit parses the user's words ("80", "off", "mon,fri", "08:30"), checks them against the
// bounds the daemon keeps, and returns the edited configuration or a message saying what was
// wrong; nothing is sent when an edit fails. `now` comes in for time-bound edits (boost).
// Pure functions, thread-safe.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "ChargeControl/ChargeConfig.h"

namespace tarvona::ConfigEdit {

using Result = std::expected<ChargeConfig, std::string>;

[[nodiscard]] Result limit(ChargeConfig c, const std::string& value);
[[nodiscard]] Result sailRange(ChargeConfig c, const std::string& value);
[[nodiscard]] Result dischargeTo(ChargeConfig c, const std::string& value);   // percent or "off"
[[nodiscard]] Result led(ChargeConfig c, const std::string& value);           // "system" or "off"
[[nodiscard]] Result heatLimit(ChargeConfig c, const std::string& value);     // °C or "off"
[[nodiscard]] Result lowPowerAt(ChargeConfig c, const std::string& value);    // percent or "off"
// days: "mon,wed" / "weekdays" / "daily"; at: "HH:MM"; target percent. Or value "off".
[[nodiscard]] Result topUp(ChargeConfig c, const std::string& days, const std::string& at, const std::string& target);
[[nodiscard]] Result topUpOff(ChargeConfig c);
// target percent for `hours` hours from now (at most 48), or "off".
[[nodiscard]] Result boost(ChargeConfig c, const std::string& target, double hours, Date now);
[[nodiscard]] Result calibration(ChargeConfig c, const std::string& action); // "start" or "stop"

} // namespace tarvona::ConfigEdit
