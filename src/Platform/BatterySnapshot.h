// BatterySnapshot: one reading of the battery and its power adapter, the common currency of
// the controller, the recorder, the charger check and the analytics. AdapterInfo describes the
// adapter with its USB Power Delivery profiles. Plain values with member-wise equality.
//
// It is what the battery seam carries (BatteryService fills it), so it lives with the seam;
// BatteryCore/Battery/BatterySnapshot.h names it where the battery library is used.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Foundation/Date.h"

namespace tarvona {

struct AdapterInfo {
    struct PDProfile {
        int64_t voltage = 0;    // mV
        int64_t maxCurrent = 0; // mA
        [[nodiscard]] double watts() const { return static_cast<double>(voltage) * static_cast<double>(maxCurrent) / 1'000'000.0; }
        bool operator==(const PDProfile&) const = default;
    };

    std::optional<int64_t> watts;          // W
    std::optional<int64_t> voltage;        // mV
    std::optional<int64_t> current;        // mA
    std::optional<std::string> description;
    bool isWireless = false;
    std::vector<PDProfile> profiles;       // in the order reported
    // The machine's own mains supply (an ACPI "Mains" adapter on Linux): neither USB nor Power
    // Delivery, and it may report no rating.
    bool isMains = false;

    bool operator==(const AdapterInfo&) const = default;
};

struct BatterySnapshot {
    Date timestamp;
    int64_t percent = 0;
    bool isCharging = false;
    bool isFullyCharged = false;
    bool externalConnected = false;
    std::optional<uint64_t> notChargingReason;
    std::optional<uint64_t> slowChargingReason;
    std::optional<int64_t> designCapacity;        // mAh
    std::optional<int64_t> fullChargeCapacity;    // mAh
    std::optional<int64_t> nominalChargeCapacity; // mAh
    std::optional<int64_t> remainingCapacity;     // mAh
    int64_t cycleCount = 0;
    std::optional<int64_t> designCycleCount;
    int64_t voltage = 0;                          // mV
    int64_t amperage = 0;                         // mA, negative while discharging
    std::optional<double> temperature;            // °C
    std::optional<int64_t> timeToEmpty;           // minutes
    std::optional<int64_t> timeToFull;            // minutes
    std::optional<AdapterInfo> adapter;
    std::optional<int64_t> systemPowerIn;         // mW
    std::optional<int64_t> systemLoad;            // mW
    std::optional<int64_t> batteryPower;          // mW

    // Full-charge capacity as a fraction of design capacity (nominal preferred).
    [[nodiscard]] std::optional<double> health() const;
    // Battery power in W, negative while discharging.
    [[nodiscard]] double batteryWatts() const;
    // Whole-system draw in W: telemetry SystemLoad when above 0, else the battery drain while
    // on battery, else absent.
    [[nodiscard]] std::optional<double> systemWatts() const;

    bool operator==(const BatterySnapshot&) const = default;
};

} // namespace tarvona
