// AppleSmartBattery: a Mac's battery service's property dictionary (the registry entry
// "AppleSmartBattery", as the virtual Mac serves it) turned into a BatterySnapshot: charge level
// and state, capacities, cycles, voltage and current, temperature, time estimates, the adapter
// with its USB Power Delivery profiles, and the power telemetry. The dictionary's shape stays
// inside the virtual Mac's backend.
//
// Pure and total: missing or mistyped properties fall back to 0, false or absent; where a
// field lists several places (the top level, then "BatteryData", "ChargerData",
// "PowerTelemetryData"), the first one holding a number wins; time estimates outside 1...65534
// are absent; "Temperature" is in hundredths of a degree (below 1: absent). The snapshot's
// timestamp is left to the caller. Thread-safe.
#pragma once

#include <optional>

#include "Foundation/PropertyValue.h"
#include "Platform/BatterySnapshot.h"

namespace tarvona {

struct AppleSmartBattery {
    [[nodiscard]] static BatterySnapshot parse(const PropertyDictionary& properties);
    // The adapter from an "AdapterDetails" dictionary; absent when it names no adapter.
    [[nodiscard]] static std::optional<AdapterInfo> parseAdapter(const PropertyDictionary& details);
};

} // namespace tarvona
