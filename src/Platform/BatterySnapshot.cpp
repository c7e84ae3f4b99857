/*
 * Derives figures from one battery reading: health as capacity over design capacity, and battery
 * and system power in watts from millivolts and milliamps.
 */
#include "Platform/BatterySnapshot.h"

namespace tarvona {

std::optional<double> BatterySnapshot::health() const
{
    // A zero or negative design capacity would divide by zero or flip the sign, so it yields no
    // health.
    if (!designCapacity || *designCapacity <= 0) return std::nullopt;
    const double design = static_cast<double>(*designCapacity);
    if (nominalChargeCapacity) return static_cast<double>(*nominalChargeCapacity) / design;
    if (fullChargeCapacity) return static_cast<double>(*fullChargeCapacity) / design;
    return std::nullopt;
}

double BatterySnapshot::batteryWatts() const
{
    // mV × mA is µW, so 12000 mV at -1500 mA gives -18 W.
    return static_cast<double>(voltage) * static_cast<double>(amperage) / 1'000'000.0;
}

std::optional<double> BatterySnapshot::systemWatts() const
{
    if (systemLoad && *systemLoad > 0) return static_cast<double>(*systemLoad) / 1000.0;
    // Dividing by a negative million makes the drain positive: 11000 mV at -2000 mA gives 22 W.
    if (!externalConnected && amperage < 0)
        return static_cast<double>(voltage) * static_cast<double>(amperage) / -1'000'000.0;
    return std::nullopt;
}

} // namespace tarvona
