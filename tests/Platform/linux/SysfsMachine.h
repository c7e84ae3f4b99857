// SysfsMachine: sysfs trees of real machine kinds, laid out from the kernel's documentation of
// the power_supply class (Documentation/ABI/testing/sysfs-class-power) and the drivers' own
// rules, in a fresh temporary root removed at the end.
//
// A regular file cannot round or refuse a value, so writes go through `writer()`, a SysfsWriter
// that applies the driver's rule for the attribute (DriverModel: refusal as the driver's errno,
// rounding as the value read back) before storing it. Test code only; one thread.
#pragma once

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "DriverModel.h"
#include "Platform/linux/PowerSupplyTree.h"
#include "support/TempFolder.h"

namespace tarvona::testing {

class SysfsMachine : public DriverModel {
public:
    SysfsMachine() = default;
    SysfsMachine(const SysfsMachine&) = delete;
    SysfsMachine& operator=(const SysfsMachine&) = delete;

    const TempFolder folder; // the machine's root, removed with the tree at the end
    const std::filesystem::path root = folder.path();

    std::filesystem::path supply(const std::string& name) const { return root / "sys/class/power_supply" / name; }
    void attr(const std::string& supplyName, const std::string& name, const std::string& value)
    {
        const auto dir = supply(supplyName);
        std::filesystem::create_directories(dir);
        std::ofstream(dir / name) << value << "\n";
    }
    std::string read(const std::string& supplyName, const std::string& name) const
    {
        return PowerSupplyTree::text(supply(supplyName), name.c_str()).value_or("<missing>");
    }
    void file(const std::filesystem::path& relative, const std::string& value)
    {
        std::filesystem::create_directories((root / relative).parent_path());
        std::ofstream(root / relative) << value << "\n";
    }

    // --- machine kinds -------------------------------------------------------------------

    // ThinkPad (thinkpad_acpi): energy in µWh, power_now in µW, resting at its 75/80 % thresholds.
    void thinkpad(const std::string& bat = "BAT0", bool withAC = true)
    {
        if (withAC) {
            attr("AC", "type", "Mains");
            attr("AC", "online", "1");
        }
        attr(bat, "type", "Battery");
        attr(bat, "present", "1");
        attr(bat, "status", "Not charging");
        attr(bat, "capacity", "80");
        attr(bat, "voltage_min_design", "11520000");
        attr(bat, "voltage_now", "12500000");
        attr(bat, "power_now", "0");
        attr(bat, "energy_full_design", "57020000");
        attr(bat, "energy_full", "51840000");
        attr(bat, "energy_now", "41472000");
        attr(bat, "cycle_count", "212");
        attr(bat, "charge_control_start_threshold", "75");
        attr(bat, "charge_control_end_threshold", "80");
        attr(bat, "charge_behaviour", "[auto] inhibit-charge force-discharge");
        endRule = EndRule::any;
    }
    // Apple silicon under Linux (macsmc): charge in µAh, current_now, the 80 % rule, and an
    // adapter that reports only its input power limit.
    void appleSilicon()
    {
        attr("macsmc-ac", "type", "Mains");
        attr("macsmc-ac", "online", "1");
        attr("macsmc-ac", "input_power_limit", "70000000");
        attr("macsmc-battery", "type", "Battery");
        attr("macsmc-battery", "status", "Charging");
        attr("macsmc-battery", "capacity", "62");
        attr("macsmc-battery", "voltage_now", "12600000");
        attr("macsmc-battery", "current_now", "2000000");
        attr("macsmc-battery", "charge_full_design", "4382000");
        attr("macsmc-battery", "charge_full", "4100000");
        attr("macsmc-battery", "charge_now", "2542000");
        attr("macsmc-battery", "cycle_count", "87");
        attr("macsmc-battery", "charge_control_end_threshold", "100");
        attr("macsmc-battery", "charge_behaviour", "[auto] inhibit-charge force-discharge");
        endRule = EndRule::appleSilicon;
    }
    // HP charging over USB-C PD through UCSI, with ACPI's AC online too and no charge control.
    void hpUsbC()
    {
        attr("ACAD", "type", "Mains");
        attr("ACAD", "online", "1");
        for (const char* port : {"ucsi-source-psy-USBC000:001", "ucsi-source-psy-USBC000:002"}) {
            attr(port, "type", "USB");
            attr(port, "usb_type", "C PD [PD_PPS]");
            attr(port, "online", "0");
            attr(port, "voltage_min", "5000000");
            attr(port, "voltage_max", "5000000");
            attr(port, "current_max", "0");
        }
        attr("ucsi-source-psy-USBC000:001", "online", "2");
        attr("ucsi-source-psy-USBC000:001", "voltage_max", "20000000");
        attr("ucsi-source-psy-USBC000:001", "current_max", "3250000");
        attr("BAT0", "type", "Battery");
        attr("BAT0", "status", "Charging");
        attr("BAT0", "capacity", "45");
        attr("BAT0", "voltage_min_design", "11550000");
        attr("BAT0", "voltage_now", "12300000");
        attr("BAT0", "current_now", "2300000");
        attr("BAT0", "charge_full_design", "4000000");
        attr("BAT0", "charge_full", "3800000");
        attr("BAT0", "charge_now", "1710000");
    }
    // A desktop: no system battery, a game controller without model_name, a switched-off
    // keyboard and a mouse.
    void desktopWithPeripherals()
    {
        attr("ps-controller-battery-a0:ab:51:00:11:22", "type", "Battery");
        attr("ps-controller-battery-a0:ab:51:00:11:22", "scope", "Device");
        attr("ps-controller-battery-a0:ab:51:00:11:22", "present", "1");
        attr("ps-controller-battery-a0:ab:51:00:11:22", "capacity", "70");
        attr("hid-00:1f:20:aa:bb:cc-battery", "type", "Battery");
        attr("hid-00:1f:20:aa:bb:cc-battery", "scope", "Device");
        attr("hid-00:1f:20:aa:bb:cc-battery", "present", "0");
        attr("hid-00:1f:20:aa:bb:cc-battery", "model_name", "Keys-To-Go");
        attr("hid-00:1f:20:aa:bb:cc-battery", "capacity", "0");
        attr("hidpp_battery_0", "type", "Battery");
        attr("hidpp_battery_0", "scope", "Device");
        attr("hidpp_battery_0", "model_name", "MX Master 3");
        attr("hidpp_battery_0", "capacity", "55");
    }
    // ASUS firmware with 40/60/80 only and charge_behaviour without force-discharge.
    void asus()
    {
        attr("AC0", "type", "Mains");
        attr("AC0", "online", "1");
        attr("BAT0", "type", "Battery");
        attr("BAT0", "status", "Charging");
        attr("BAT0", "capacity", "70");
        attr("BAT0", "voltage_now", "15800000");
        attr("BAT0", "current_now", "1000000");
        attr("BAT0", "charge_control_end_threshold", "100");
        attr("BAT0", "charge_behaviour", "[auto] inhibit-charge");
        endRule = EndRule::asus;
    }
    // LG gram (lg-laptop): an end threshold of 80 or 100 only, and no charge_behaviour.
    void lgGram()
    {
        attr("ADP1", "type", "Mains");
        attr("ADP1", "online", "1");
        attr("CMB0", "type", "Battery");
        attr("CMB0", "status", "Charging");
        attr("CMB0", "capacity", "53");
        attr("CMB0", "voltage_now", "16100000");
        attr("CMB0", "current_now", "1800000");
        attr("CMB0", "charge_full_design", "4940000");
        attr("CMB0", "charge_full", "4700000");
        attr("CMB0", "charge_now", "2491000");
        attr("CMB0", "charge_control_end_threshold", "100");
        endRule = EndRule::lg;
    }
    // Dell: thresholds apply only with charge_types Custom.
    void dell()
    {
        attr("AC", "type", "Mains");
        attr("AC", "online", "1");
        attr("BAT0", "type", "Battery");
        attr("BAT0", "status", "Charging");
        attr("BAT0", "capacity", "66");
        attr("BAT0", "charge_types", "Trickle [Standard] Adaptive Fast Custom");
        attr("BAT0", "charge_control_start_threshold", "50");
        attr("BAT0", "charge_control_end_threshold", "90");
        endRule = EndRule::dell;
    }
    // A ThinkPad with two batteries (internal BAT0 and external BAT1).
    void dualBattery()
    {
        thinkpad("BAT0");
        thinkpad("BAT1", false);
        attr("BAT0", "status", "Discharging");
        attr("BAT0", "power_now", "6000000");
        attr("BAT0", "energy_now", "25920000"); // 50 % of 51.84 Wh
        attr("BAT1", "status", "Unknown");
        attr("BAT1", "energy_full", "23760000");
        attr("BAT1", "energy_now", "23760000"); // full
        attr("AC", "online", "0");
    }

};

} // namespace tarvona::testing
