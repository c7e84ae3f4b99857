// Small helpers shared by the insight rules (internal to the Insights folder).
#pragma once

#include <cmath>
#include <optional>

#include "BatteryCore/Insights/Insight.h"

namespace tarvona::insight_support {

// A reading that is present and finite; a non-finite one counts as missing.
[[nodiscard]] inline std::optional<double> finite(std::optional<double> x)
{
    return x && std::isfinite(*x) ? x : std::nullopt;
}

// Running from the battery: unplugged, or plugged in with the adapter cut by the daemon.
[[nodiscard]] inline bool onBattery(const InsightInput& input)
{
    return (input.battery && !input.battery->externalConnected) || input.adapterCutByHelper;
}

} // namespace tarvona::insight_support
