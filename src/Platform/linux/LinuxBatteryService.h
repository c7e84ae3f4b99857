// LinuxBatteryService: the battery reading of a Linux notebook, from its power_supply tree.
//
// The system batteries (BAT0, and BAT1 on dual-battery machines, read as one pack) give charge,
// capacities, voltage, current, power, temperature (else a thermal sensor that names itself a
// battery's), cycles and estimates; the adapter side
// gives external power and the adapter. sysfs speaks µV, µA, µW, µAh and µWh; the reading mV,
// mA, mW and mAh (energy converted over the design voltage, power over the present one).
// Of the adapters that are online (1, or 2 for a programmable USB PD source) the one with the
// largest known rating is described: voltage_max × current_max, else input_power_limit. ACPI's
// "AC" stays online while charging over USB-C and knows no rating, so it is chosen only when no
// online supply knows one. No battery in the tree is noBattery.
//
// Reading the tree is kept apart from the mapping: `read` collects raw attribute values,
// `map` is a pure function of them. The sysfs root is a parameter. Stateless; thread-safe.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Platform/BatteryService.h"
#include "Platform/linux/PowerSupplyTree.h"

namespace tarvona {

class LinuxBatteryService final : public BatteryService {
public:
    // One battery's attributes as sysfs gives them (micro units, seconds, tenths of °C).
    struct BatteryAttributes {
        std::string status; // "Charging", "Discharging", "Not charging", "Full", "Unknown"
        std::optional<int64_t> capacity, voltageNow, voltageMinDesign, currentNow, powerNow;
        std::optional<int64_t> chargeFullDesign, chargeFull, chargeNow, energyFullDesign, energyFull, energyNow;
        std::optional<int64_t> cycleCount, temp, timeToEmptyAvg, timeToEmptyNow, timeToFullAvg, timeToFullNow;
    };
    struct AdapterAttributes {
        std::string name; // the supply's directory name
        std::string type; // "Mains", "USB", ...
        int64_t online = 0;
        std::optional<std::string> usbType; // the selected word of usb_type
        std::optional<int64_t> voltageMax, currentMax, voltageNow, inputPowerLimit;
    };

    explicit LinuxBatteryService(std::filesystem::path root = "/") : tree_{std::move(root)} {}
    [[nodiscard]] std::expected<BatterySnapshot, Failure> read() const override;

    [[nodiscard]] static BatteryAttributes readBattery(const std::filesystem::path& supply);
    // The hottest thermal zone or hwmon sensor under `root` that names itself a battery's, in
    // millidegrees Celsius; for batteries that report no temp of their own.
    [[nodiscard]] static std::optional<int64_t> batterySensorMillidegrees(const std::filesystem::path& root);
    [[nodiscard]] static AdapterAttributes readAdapter(const std::filesystem::path& supply);
    // The reading of these batteries (at least one) and adapters; its timestamp is the caller's.
    [[nodiscard]] static BatterySnapshot map(const std::vector<BatteryAttributes>& batteries,
                                             const std::vector<AdapterAttributes>& adapters);

private:
    PowerSupplyTree tree_;
};

} // namespace tarvona
