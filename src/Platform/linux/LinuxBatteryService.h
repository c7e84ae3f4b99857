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
// `map` is a pure function of them. The sysfs root is a parameter.
//
// Read once a tick by the recorder and once an evaluation by the daemon, the tree is laid out
// once: the attributes each supply has are opened and held, and a read is one pread at offset 0
// each (sysfs makes the text afresh for it) after one listing of the class folder. The layout is
// made again when that listing changes (a supply came or went, told apart by its inode too), when
// a held attribute answers ENODEV (its device went away), and every 60th read (a thermal sensor
// whose driver loaded later). Attributes a driver lacks are never asked for again until then.
// One thread reads, as the seam says.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/BatteryService.h"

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

    explicit LinuxBatteryService(std::filesystem::path root = "/");
    ~LinuxBatteryService() override;
    LinuxBatteryService(const LinuxBatteryService&) = delete;
    LinuxBatteryService& operator=(const LinuxBatteryService&) = delete;
    [[nodiscard]] std::expected<BatterySnapshot, Failure> read() const override;

    // The reading of these batteries (at least one) and adapters; its timestamp is the caller's.
    [[nodiscard]] static BatterySnapshot map(const std::vector<BatteryAttributes>& batteries,
                                             const std::vector<AdapterAttributes>& adapters);

private:
    struct Layout;
    std::filesystem::path root_;
    std::unique_ptr<Layout> layout_;
};

} // namespace tarvona
