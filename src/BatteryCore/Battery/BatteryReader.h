// BatteryReader: one reading of the battery service turned into a BatterySnapshot.
//
// Stateless: every call reads the service afresh through the BatteryService seam (the
// virtual Mac, Linux power_supply, or a fake). `parse` is the pure conversion of a property
// dictionary, usable on stored dictionaries; it never fails: missing or mistyped properties
// fall back to 0, false or absent. Thread-safe as far as the service is.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "BatteryCore/Battery/BatterySnapshot.h"
#include "Foundation/Date.h"
#include "Foundation/PropertyValue.h"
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

    [[nodiscard]] std::expected<PropertyDictionary, BatteryReaderError> rawProperties() const;
    // rawProperties, then parse.
    [[nodiscard]] std::expected<BatterySnapshot, BatteryReaderError> snapshot(std::optional<double> temperature, Date now) const;

    // The pure conversion. A given temperature wins over the service's own.
    [[nodiscard]] static BatterySnapshot parse(const PropertyDictionary& properties, std::optional<double> temperature, Date now);
    // The adapter from an "AdapterDetails" dictionary; absent when it names no adapter.
    [[nodiscard]] static std::optional<AdapterInfo> parseAdapter(const PropertyDictionary& details);

private:
    const BatteryService* service_;
};

} // namespace tarvona
