// LinuxBatteryService: the battery service's dictionary made from a Linux power_supply tree:
// the system battery (BAT*) for charge, capacities, voltage, current, temperature, cycles and
// estimates, the Mains / USB supplies for the adapter. No battery in the tree is noBattery.
// The sysfs root is a parameter ("/" on a real machine). Stateless; thread-safe.
#pragma once

#include <filesystem>

#include "Platform/BatteryService.h"
#include "Platform/linux/PowerSupplyTree.h"

namespace tarvona {

class LinuxBatteryService final : public BatteryService {
public:
    explicit LinuxBatteryService(std::filesystem::path root = "/") : tree_{std::move(root)} {}
    [[nodiscard]] std::expected<PropertyDictionary, Failure> properties() const override;

private:
    PowerSupplyTree tree_;
};

} // namespace tarvona
