// LinuxLowPowerSwitch: Low Power Mode on Linux, the first that is there: power-profiles-daemon's
// "power-saver" profile (back to "balanced" when off) over the system bus; else tuned
// ("tuned-adm profile powersave", back to "tuned-adm auto_profile"); else TLP ("tlp bat", back to
// automatic with "tlp start"); else "Low Power Mode is unavailable on this machine: ...". The
// tools are looked for under the Linux root. See LowPowerSwitch. Blocking; one thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "Platform/LowPowerSwitch.h"

namespace tarvona {

class LinuxLowPowerSwitch final : public LowPowerSwitch {
public:
    struct Options {
        std::filesystem::path root = "/";
        std::optional<std::string> busAddress; // the system bus unless given (tests)
    };
    explicit LinuxLowPowerSwitch(Options options) : options_(std::move(options)) {}
    [[nodiscard]] std::expected<void, std::string> set(bool on) override;

private:
    Options options_;
};

} // namespace tarvona
