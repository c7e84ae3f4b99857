// LowPowerSwitch: the machine's Low Power Mode, switched on or off and waited for.
//
// Backends: the virtual Mac's "/usr/bin/pmset -a lowpowermode 1|0" (PmsetLowPowerSwitch);
// Linux's power-profiles-daemon "power-saver" profile, else tuned, else TLP
// (LinuxLowPowerSwitch); a fake for tests. The result is an error text, in the machine's
// words and ready for the status, only when the switch could not be made at all (no such
// service or tool, or it would not launch); a tool that ran and complained is not retried
// either way. Blocking; one thread.
#pragma once

#include <expected>
#include <string>

namespace tarvona {

class LowPowerSwitch {
public:
    virtual ~LowPowerSwitch() = default;
    [[nodiscard]] virtual std::expected<void, std::string> set(bool on) = 0;
};

} // namespace tarvona
