// Low Power Mode as each machine switches it, for the controller's `setLowPowerMode`.
//
// Virtual Mac: its "/usr/bin/pmset -a lowpowermode 1|0", run without a shell and waited for.
// Linux, the first that is there: power-profiles-daemon's "power-saver" profile (back to
// "balanced" when off) over the system bus; else tuned ("tuned-adm profile powersave", back to
// "tuned-adm auto_profile"); else TLP ("tlp bat", back to automatic with "tlp start"); else
// "Low Power Mode is unavailable on this machine: ...". The tools are looked for under the
// Linux root. The result is an error text only when the switch could not be made at all (no
// such service or tool, the tool would not launch); a tool that ran and complained is not
// retried either way. Main thread; blocking.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace tarvona::LowPowerMode {

[[nodiscard]] std::expected<void, std::string> viaPmset(const std::filesystem::path& pmset, bool on);
[[nodiscard]] std::expected<void, std::string> viaPowerProfiles(bool on, const std::optional<std::string>& busAddress = std::nullopt);

struct LinuxOptions {
    std::filesystem::path root = "/";
    std::optional<std::string> busAddress; // the system bus unless given (tests)
};
[[nodiscard]] std::expected<void, std::string> onLinux(const LinuxOptions& options, bool on);

} // namespace tarvona::LowPowerMode
