// Low Power Mode as each machine switches it, for the controller's `setLowPowerMode`.
//
// Virtual Mac: its "/usr/bin/pmset -a lowpowermode 1|0", run without a shell and waited for.
// Linux: power-profiles-daemon's "power-saver" profile (back to "balanced" when off), over the
// system bus. The result is an error text only when the switch could not be started at all
// (the tool would not launch, no bus, no power-profiles-daemon); a tool that ran and
// complained is not retried either way. Main thread; blocking.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace tarvona::LowPowerMode {

[[nodiscard]] std::expected<void, std::string> viaPmset(const std::filesystem::path& pmset, bool on);
[[nodiscard]] std::expected<void, std::string> viaPowerProfiles(bool on);

} // namespace tarvona::LowPowerMode
