// BatteryService: the battery service's property dictionary (the registry entry a Mac calls
// "AppleSmartBattery"), as one read.
//
// Backends: the virtual Mac (its battery model), Linux (power_supply entries mapped into the
// same keys), a fake for tests. A machine without a battery is a state (noBattery), not an
// error of the reader; a service that exists but cannot be read gives its IOKit-style code.
// Implementations are stateless between reads and safe to call from any one thread.
#pragma once

#include <cstdint>
#include <expected>

#include "Foundation/PropertyValue.h"

namespace tarvona {

class BatteryService {
public:
    struct Failure {
        bool noBattery = false; // no battery service at all
        int32_t code = 0;       // otherwise: why its properties could not be read
        bool operator==(const Failure&) const = default;
    };

    virtual ~BatteryService() = default;
    [[nodiscard]] virtual std::expected<PropertyDictionary, Failure> properties() const = 0;
};

} // namespace tarvona
