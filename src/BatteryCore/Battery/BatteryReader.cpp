/*
 * Turns one BatteryService reading into a timestamped BatterySnapshot, and maps the service's
 * failure onto the two BatteryReaderError cases, each with readable text.
 */
#include "BatteryCore/Battery/BatteryReader.h"

namespace tarvona {

std::string BatteryReaderError::description() const
{
    switch (kind) {
    case Case::propertiesUnavailable: return "Could not read battery properties (IOKit error " + std::to_string(code) + ")";
    case Case::noBattery: return "No AppleSmartBattery service found (desktop Mac?)";
    }
    return {};
}

std::expected<BatterySnapshot, BatteryReaderError> BatteryReader::snapshot(std::optional<double> temperature, Date now) const
{
    auto reading = service_->read();
    if (!reading) {
        // A missing battery is checked before the code, and it drops the code; every other failure
        // keeps the service's code.
        if (reading.error().noBattery) return std::unexpected(BatteryReaderError::noBattery());
        return std::unexpected(BatteryReaderError::propertiesUnavailable(reading.error().code));
    }
    BatterySnapshot s = std::move(*reading);
    s.timestamp = now;
    if (temperature) s.temperature = temperature;
    return s;
}

} // namespace tarvona
