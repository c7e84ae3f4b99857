/*
 * Sets Low Power Mode by running the configured pmset with "-a lowpowermode 1|0", and reports only
 * a failure to launch it.
 */
#include "Platform/sim/PmsetLowPowerSwitch.h"

#include <chrono>

#include "Platform/ProcessRunner.h"

namespace tarvona {

std::expected<void, std::string> PmsetLowPowerSwitch::set(bool on)
{
    const auto r = ProcessRunner::run(pmset_.string(), {"-a", "lowpowermode", on ? "1" : "0"}, std::chrono::seconds(30));
    if (!r.launched) return std::unexpected("pmset failed: " + r.error);
    return {};
}

} // namespace tarvona
