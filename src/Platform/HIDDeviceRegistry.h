// HIDDeviceRegistry: the registry's HID event services of wireless peripherals (keyboards,
// mice, trackpads), each as its property dictionary. The keys that matter are "Product" (text)
// and "BatteryPercent" (a number); everything else is passed through untouched.
//
// Backends: the virtual Mac (a property list the machine publishes), Linux (power_supply
// entries with scope "Device"), and a fake for tests. A reader of OS facts: it never fails; an
// unreachable registry gives an empty list. Implementations are safe to call from any thread.
#pragma once

#include <vector>

#include "Foundation/PropertyValue.h"

namespace tarvona {

class HIDDeviceRegistry {
public:
    virtual ~HIDDeviceRegistry() = default;
    // One dictionary per service, in the registry's iteration order.
    [[nodiscard]] virtual std::vector<PropertyDictionary> services() const = 0;
};

} // namespace tarvona
