// BatteryReader: one reading of the battery as a BatterySnapshot, through the BatteryService
// seam (the virtual Mac, Linux power_supply, or a fake), with the time it was taken and the
// temperature the caller passes (which wins over the battery's own).
//
// Stateless: every call reads the service afresh. A failure is typed: no battery at all, or a
// battery whose reading failed with its code. Thread-safe as far as the service is.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "BatteryCore/Battery/BatterySnapshot.h"
#include "Foundation/Date.h"
#include "Platform/BatteryService.h"

namespace tarvona {

struct BatteryReaderError {
    enum class Case { propertiesUnavailable, noBattery };
    Case kind = Case::noBattery;
    int32_t code = 0; // propertiesUnavailable: the IOKit return code

    [[nodiscard]] static BatteryReaderError propertiesUnavailable(int32_t code) { return {Case::propertiesUnavailable, code}; }
    [[nodiscard]] static BatteryReaderError noBattery() { return {Case::noBattery, 0}; }
    [[nodiscard]] std::string description() const;
    bool operator==(const BatteryReaderError& o) const { return kind == o.kind && (kind == Case::noBattery || code == o.code); }
};

class BatteryReader {
public:
    explicit BatteryReader(const BatteryService& service) : service_(&service) {}

    // One reading at `now`. A given temperature wins over the battery's own.
    [[nodiscard]] std::expected<BatterySnapshot, BatteryReaderError> snapshot(std::optional<double> temperature, Date now) const;

private:
    const BatteryService* service_;
};

} // namespace tarvona
