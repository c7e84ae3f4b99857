// SMC: an open connection to the System Management Controller, with typed reads and writes,
// key enumeration and the charge-control conveniences (catalogue probe, averaged battery
// temperature, cell voltages).
//
// Sits on the csmc_*_on calls over the transport it is opened with (the machine's, passed in
// as an object and shared with the connection). Owns its connection and closes it when
// destroyed; move-only. One thread at a time. Every failure is an SMCError; nothing is
// retried. Writes need an effective user of root and are refused with notPrivileged before
// anything is sent.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "BatteryCore/SMC/ChargeControlKeys.h"
#include "BatteryCore/SMC/SMCError.h"
#include "BatteryCore/SMC/SMCKey.h"
#include "CSMC/SMCTransport.h"

namespace tarvona {

class SMC {
public:
    // Opens the controller behind `transport`; openFailed(code) when there is none (a null
    // transport) or it refuses.
    [[nodiscard]] static std::expected<SMC, SMCError> open(std::shared_ptr<SMCTransport> transport);

    SMC(SMC&& other) noexcept : conn(other.conn), transport_(std::move(other.transport_)) { other.conn = 0; }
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

    // One result per catalogue entry, in catalogue order.
    [[nodiscard]] std::vector<ProbeResult> probeChargeControl() const;
    // Mean of TB0T..TB2T readings strictly between 0 and 100 °C; absent when none.
    [[nodiscard]] std::optional<double> batteryTemperature() const;
    // BC1V..BC3V in mV, truncated; missing cells are left out.
    [[nodiscard]] std::vector<int64_t> cellVoltages() const;

    uint32_t conn = 0;

private:
    SMC(uint32_t c, std::shared_ptr<SMCTransport> transport) : conn(c), transport_(std::move(transport)) {}
    [[nodiscard]] const csmc_transport* table() const { return transport_ ? transport_->cTransport() : nullptr; }

    std::shared_ptr<SMCTransport> transport_;
};

} // namespace tarvona
