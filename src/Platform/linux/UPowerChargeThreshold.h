// UPowerChargeThreshold: whether UPower's own battery charge limit is switched on (its
// devices' "ChargeThresholdEnabled", UPower 1.90.5 and later), which writes the same kernel
// thresholds the daemon keeps. A reader: any failure (no bus, no UPower, an older UPower)
// is false. Blocking, each call bounded by half a second.
#pragma once

#include <optional>
#include <string>

namespace tarvona {

// `busAddress`: the system bus unless given (tests).
[[nodiscard]] bool upowerChargeThresholdEnabled(const std::optional<std::string>& busAddress = std::nullopt);

} // namespace tarvona
