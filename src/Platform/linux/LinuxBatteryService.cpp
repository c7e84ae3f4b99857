#include "Platform/linux/LinuxBatteryService.h"

#include <cmath>
#include <cstdlib>

namespace tarvona {

namespace {

// sysfs reports µV, µA, µAh, µWh, µW; the service speaks mV, mA, mAh, mW.
std::optional<int64_t> milli(std::optional<int64_t> micro)
{
    if (!micro) return std::nullopt;
    return *micro / 1000;
}

} // namespace

std::expected<PropertyDictionary, BatteryService::Failure> LinuxBatteryService::properties() const
{
    const auto bat = tree_.battery();
    if (!bat) return std::unexpected(Failure{true, 0});
    using T = PowerSupplyTree;

    PropertyDictionary d;
    PropertyDictionary batteryData;
    const std::string status = T::text(*bat, "status").value_or("Unknown");
    const bool discharging = status == "Discharging";

    bool external = false;
    std::optional<std::filesystem::path> adapter;
    for (const auto& a : tree_.adapters())
        if (T::number(a, "online").value_or(0) == 1) {
            external = true;
            if (!adapter) adapter = a;
        }

    if (auto c = T::number(*bat, "capacity")) d["CurrentCapacity"] = *c;
    d["IsCharging"] = status == "Charging";
    d["FullyCharged"] = status == "Full";
    d["ExternalConnected"] = external;

    const auto voltage = milli(T::number(*bat, "voltage_now"));
    const auto designVoltage = milli(T::number(*bat, "voltage_min_design"));
    // Capacities in mAh: charge_* directly, or energy_* (µWh) over the design voltage.
    auto capacity = [&](const char* charge, const char* energy) -> std::optional<int64_t> {
        if (auto c = milli(T::number(*bat, charge))) return c;
        const auto e = T::number(*bat, energy);
        const auto v = designVoltage ? designVoltage : voltage;
        if (e && v && *v > 0) return *e / *v;
        return std::nullopt;
    };
    const auto design = capacity("charge_full_design", "energy_full_design");
    const auto full = capacity("charge_full", "energy_full");
    const auto now = capacity("charge_now", "energy_now");
    if (design) batteryData["DesignCapacity"] = *design;
    if (full) {
        d["AppleRawMaxCapacity"] = *full;
        d["NominalChargeCapacity"] = *full;
    }
    if (now) d["AppleRawCurrentCapacity"] = *now;
    if (auto cycles = T::number(*bat, "cycle_count"); cycles && *cycles > 0) d["CycleCount"] = *cycles;
    if (voltage) d["Voltage"] = *voltage;

    // Drivers differ in the sign of current_now; the status decides it.
    std::optional<int64_t> current = milli(T::number(*bat, "current_now"));
    if (!current) {
        const auto power = T::number(*bat, "power_now");
        if (power && voltage && *voltage > 0) current = *power / *voltage / 1000;
    }
    if (current) {
        const int64_t magnitude = std::llabs(*current);
        const int64_t signedCurrent = discharging ? -magnitude : (status == "Charging" ? magnitude : 0);
        d["InstantAmperage"] = signedCurrent;
        d["Amperage"] = signedCurrent;
        if (voltage) {
            PropertyDictionary telemetry;
            const int64_t batteryPower = *voltage * signedCurrent / 1000;
            telemetry["BatteryPower"] = batteryPower;
            if (discharging) telemetry["SystemLoad"] = -batteryPower;
            d["PowerTelemetryData"] = std::move(telemetry);
        }
    }
    if (auto t = T::number(*bat, "temp")) d["Temperature"] = *t * 10; // tenths to hundredths of °C

    auto minutes = [&](const char* avg, const char* instant) -> std::optional<int64_t> {
        auto s = T::number(*bat, avg);
        if (!s) s = T::number(*bat, instant);
        if (s) return *s / 60;
        return std::nullopt;
    };
    auto toEmpty = minutes("time_to_empty_avg", "time_to_empty_now");
    if (!toEmpty && discharging && now && current && *current != 0) toEmpty = *now * 60 / std::llabs(*current);
    auto toFull = minutes("time_to_full_avg", "time_to_full_now");
    if (!toFull && status == "Charging" && now && full && current && *current != 0) toFull = (*full - *now) * 60 / std::llabs(*current);
    d["AvgTimeToEmpty"] = toEmpty.value_or(65535);
    d["AvgTimeToFull"] = toFull.value_or(65535);

    if (adapter) {
        PropertyDictionary details;
        details["Description"] = adapter->filename().string();
        const auto vmax = T::number(*adapter, "voltage_max");
        const auto imax = T::number(*adapter, "current_max");
        if (vmax && imax && *vmax > 0 && *imax > 0) {
            const int64_t mv = *vmax / 1000, ma = *imax / 1000;
            details["Watts"] = mv * ma / 1'000'000;
            details["AdapterVoltage"] = mv;
            details["Current"] = ma;
            PropertyArray menu;
            menu.push_back(PropertyDictionary{{"MaxVoltage", mv}, {"MaxCurrent", ma}});
            details["UsbHvcMenu"] = std::move(menu);
        }
        details["IsWireless"] = false;
        d["AdapterDetails"] = std::move(details);
    }
    if (!batteryData.empty()) d["BatteryData"] = std::move(batteryData);
    return d;
}

} // namespace tarvona
