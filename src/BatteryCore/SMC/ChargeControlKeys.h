// ChargeControlKeys: the catalogue of SMC keys that matter for charge control, each with a
// purpose text for diagnostics, and ProbeResult, what probing one entry found. Built once on
// first use and shared read-only (thread-safe).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "BatteryCore/SMC/SMCKey.h"

namespace tarvona {

struct ChargeControlKeys {
    struct Entry {
        SMCKey key;
        std::string purpose;
        bool operator==(const Entry&) const = default;
    };

    [[nodiscard]] static const std::vector<Entry>& charging();
    [[nodiscard]] static const std::vector<Entry>& led();
    [[nodiscard]] static const std::vector<Entry>& temperature();
    [[nodiscard]] static const std::vector<Entry>& cellVoltage();
    // charging, led, temperature, cellVoltage, in that order.
    [[nodiscard]] static const std::vector<Entry>& all();

    // The keys the charge controller writes: CHIE (adapter disable) and ACLC (charge light),
    // and reads: AC-W (adapter presence, 0xFF = none).
    static constexpr uint8_t adapterDisabled = 0x08;
    static constexpr uint8_t adapterNormal = 0x00;
    static constexpr uint8_t ledOff = 0x01;
    static constexpr uint8_t ledSystem = 0x00;
    static constexpr uint8_t noAdapter = 0xFF;
};

struct ProbeResult {
    ChargeControlKeys::Entry entry;
    std::optional<SMCValue> value;
    std::optional<std::string> error;
    [[nodiscard]] bool present() const { return value.has_value(); }
    bool operator==(const ProbeResult&) const = default;
};

} // namespace tarvona
