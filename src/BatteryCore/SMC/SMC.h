// SMC: an open connection to the System Management Controller, with typed reads and writes,
// key enumeration, the process-wide restore-on-signal slot, and the charge-control
// conveniences (catalogue probe, averaged battery temperature, cell voltages).
//
// Sits on the csmc_* layer and whatever transport the process chose (csmc_set_transport).
// Owns its connection and closes it when destroyed; move-only. One thread at a time. Every
// failure is an SMCError; nothing is retried. Writes need an effective user of root and are
// refused with notPrivileged before anything is sent.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "BatteryCore/SMC/ChargeControlKeys.h"
#include "BatteryCore/SMC/SMCError.h"
#include "BatteryCore/SMC/SMCKey.h"

namespace tarvona {

class SMC {
public:
    // Opens the controller; openFailed(code) when there is none or it refuses.
    [[nodiscard]] static std::expected<SMC, SMCError> open();

    SMC(SMC&& other) noexcept : conn(other.conn) { other.conn = 0; }
    SMC& operator=(SMC&& other) noexcept;
    SMC(const SMC&) = delete;
    SMC& operator=(const SMC&) = delete;
    ~SMC();

    [[nodiscard]] std::expected<SMCValue, SMCError> read(SMCKey key) const;
    [[nodiscard]] std::optional<SMCValue> readIfPresent(SMCKey key) const;
    [[nodiscard]] std::expected<void, SMCError> write(SMCKey key, std::span<const uint8_t> bytes) const;
    [[nodiscard]] std::expected<int64_t, SMCError> keyCount() const;
    // Every key by index; indices whose lookup fails are skipped.
    [[nodiscard]] std::expected<std::vector<SMCKey>, SMCError> allKeys() const;

    // Arms the process's restore slot with this connection and the value's key and bytes.
    void armRestore(const SMCValue& value) const;
    // Writes the armed value now (once); true when nothing was armed or the write succeeded.
    [[nodiscard]] static bool restoreArmed();

    // One result per catalogue entry, in catalogue order.
    [[nodiscard]] std::vector<ProbeResult> probeChargeControl() const;
    // Mean of TB0T..TB2T readings strictly between 0 and 100 °C; absent when none.
    [[nodiscard]] std::optional<double> batteryTemperature() const;
    // BC1V..BC3V in mV, truncated; missing cells are left out.
    [[nodiscard]] std::vector<int64_t> cellVoltages() const;

    uint32_t conn = 0;

private:
    explicit SMC(uint32_t c) : conn(c) {}
};

} // namespace tarvona
