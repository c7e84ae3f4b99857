#include "Platform/linux/LinuxBatteryService.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>

namespace tarvona {

namespace {

std::optional<int64_t> milli(std::optional<int64_t> micro)
{
    if (!micro) return std::nullopt;
    return *micro / 1000;
}

// One battery in the dictionary's units.
struct Cell {
    std::string status;
    std::optional<int64_t> capacity;                 // %
    std::optional<int64_t> voltage;                  // mV
    std::optional<int64_t> design, full, now;        // mAh
    std::optional<int64_t> current;                  // mA, signed by the status
    std::optional<int64_t> power;                    // mW, signed by the status
    std::optional<int64_t> cycles, temp;             // count, tenths of °C
};

int64_t sign(const std::string& status) { return status == "Discharging" ? -1 : status == "Charging" ? 1 : 0; }

Cell cell(const LinuxBatteryService::BatteryAttributes& a)
{
    Cell c;
    c.status = a.status;
    c.capacity = a.capacity;
    c.voltage = milli(a.voltageNow);
    const auto designVoltage = milli(a.voltageMinDesign);
    // Capacities in mAh: charge_* directly, or energy_* (µWh) over the design voltage (mV).
    auto capacity = [&](std::optional<int64_t> charge, std::optional<int64_t> energy) -> std::optional<int64_t> {
        if (charge) return *charge / 1000;
        const auto v = designVoltage ? designVoltage : c.voltage;
        if (energy && v && *v > 0) return *energy / *v;
        return std::nullopt;
    };
    c.design = capacity(a.chargeFullDesign, a.energyFullDesign);
    c.full = capacity(a.chargeFull, a.energyFull);
    c.now = capacity(a.chargeNow, a.energyNow);
    // Drivers differ in the sign of current_now and power_now; the status decides it.
    const int64_t s = sign(a.status);
    if (a.currentNow) {
        c.current = std::llabs(*a.currentNow) / 1000 * s;
        if (a.powerNow) c.power = std::llabs(*a.powerNow) / 1000 * s;
        else if (c.voltage) c.power = *c.voltage * *c.current / 1000;
    } else if (a.powerNow) {
        c.power = std::llabs(*a.powerNow) / 1000 * s;
        // µW over mV is mA.
        if (c.voltage && *c.voltage > 0) c.current = std::llabs(*a.powerNow) / *c.voltage * s;
    }
    if (a.cycleCount && *a.cycleCount > 0) c.cycles = a.cycleCount;
    c.temp = a.temp;
    return c;
}

// A sum over the cells, only when every cell has the value.
template <class F>
std::optional<int64_t> total(const std::vector<Cell>& cells, F field)
{
    int64_t sum = 0;
    for (const auto& c : cells) {
        const std::optional<int64_t>& v = field(c);
        if (!v) return std::nullopt;
        sum += *v;
    }
    return sum;
}

// Watts an online adapter can give, when it says.
std::optional<int64_t> ratedMilliwatts(const LinuxBatteryService::AdapterAttributes& a)
{
    if (a.voltageMax && a.currentMax && *a.voltageMax > 0 && *a.currentMax > 0)
        return (*a.voltageMax / 1000) * (*a.currentMax / 1000) / 1000;
    if (a.inputPowerLimit && *a.inputPowerLimit > 0) return *a.inputPowerLimit / 1000;
    return std::nullopt;
}

AdapterInfo adapterInfo(const LinuxBatteryService::AdapterAttributes& a)
{
    AdapterInfo info;
    const bool pd = a.online == 2 || (a.usbType && a.usbType->starts_with("PD"));
    info.description = pd ? "USB PD (" + a.name + ")" : a.name;
    if (auto mw = ratedMilliwatts(a)) info.watts = static_cast<int64_t>(std::llround(static_cast<double>(*mw) / 1000.0));
    if (a.voltageMax && a.currentMax && *a.voltageMax > 0 && *a.currentMax > 0) {
        const int64_t mv = *a.voltageMax / 1000, ma = *a.currentMax / 1000;
        info.voltage = mv;
        info.current = ma;
        info.profiles.push_back({mv, ma});
    } else if (a.voltageNow && *a.voltageNow > 0) {
        info.voltage = *a.voltageNow / 1000;
    }
    info.isWireless = a.type == "Wireless";
    info.isMains = a.type == "Mains" && !pd;
    return info;
}

// Estimates in minutes are kept within what a battery reports (1...65534).
std::optional<int64_t> minutes(std::optional<int64_t> v)
{
    if (!v || *v < 1 || *v > 65534) return std::nullopt;
    return v;
}

bool namesBattery(std::string name)
{
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name.find("bat") != std::string::npos;
}

} // namespace

std::optional<int64_t> LinuxBatteryService::batterySensorMillidegrees(const std::filesystem::path& root)
{
    // Thermal zones by their type, hwmon chips by their name; the hottest one counts.
    std::optional<int64_t> hottest;
    auto consider = [&](const std::filesystem::path& dir, const char* file) {
        if (auto v = PowerSupplyTree::number(dir, file); v && (!hottest || *v > *hottest)) hottest = v;
    };
    std::error_code ec;
    for (std::filesystem::directory_iterator it(root / "sys/class/thermal", ec), end; !ec && it != end; it.increment(ec))
        if (it->path().filename().string().starts_with("thermal_zone") && namesBattery(PowerSupplyTree::text(it->path(), "type").value_or("")))
            consider(it->path(), "temp");
    ec.clear();
    for (std::filesystem::directory_iterator it(root / "sys/class/hwmon", ec), end; !ec && it != end; it.increment(ec))
        if (namesBattery(PowerSupplyTree::text(it->path(), "name").value_or(""))) consider(it->path(), "temp1_input");
    return hottest;
}

LinuxBatteryService::BatteryAttributes LinuxBatteryService::readBattery(const std::filesystem::path& s)
{
    using T = PowerSupplyTree;
    BatteryAttributes a;
    a.status = T::text(s, "status").value_or("Unknown");
    a.capacity = T::number(s, "capacity");
    a.voltageNow = T::number(s, "voltage_now");
    a.voltageMinDesign = T::number(s, "voltage_min_design");
    a.currentNow = T::number(s, "current_now");
    a.powerNow = T::number(s, "power_now");
    a.chargeFullDesign = T::number(s, "charge_full_design");
    a.chargeFull = T::number(s, "charge_full");
    a.chargeNow = T::number(s, "charge_now");
    a.energyFullDesign = T::number(s, "energy_full_design");
    a.energyFull = T::number(s, "energy_full");
    a.energyNow = T::number(s, "energy_now");
    a.cycleCount = T::number(s, "cycle_count");
    a.temp = T::number(s, "temp");
    a.timeToEmptyAvg = T::number(s, "time_to_empty_avg");
    a.timeToEmptyNow = T::number(s, "time_to_empty_now");
    a.timeToFullAvg = T::number(s, "time_to_full_avg");
    a.timeToFullNow = T::number(s, "time_to_full_now");
    return a;
}

LinuxBatteryService::AdapterAttributes LinuxBatteryService::readAdapter(const std::filesystem::path& s)
{
    using T = PowerSupplyTree;
    AdapterAttributes a;
    a.name = s.filename().string();
    a.type = T::text(s, "type").value_or("");
    a.online = T::number(s, "online").value_or(0);
    a.usbType = T::choice(s, "usb_type");
    a.voltageMax = T::number(s, "voltage_max");
    a.currentMax = T::number(s, "current_max");
    a.voltageNow = T::number(s, "voltage_now");
    a.inputPowerLimit = T::number(s, "input_power_limit");
    return a;
}

std::expected<BatterySnapshot, BatteryService::Failure> LinuxBatteryService::read() const
{
    const auto bats = tree_.batteries();
    if (bats.empty()) return std::unexpected(Failure{true, 0});
    std::vector<BatteryAttributes> batteries;
    for (const auto& b : bats) batteries.push_back(readBattery(b));
    // A battery without its own temp: the sensor that names itself a battery's.
    if (std::none_of(batteries.begin(), batteries.end(), [](const BatteryAttributes& a) { return a.temp.has_value(); }))
        if (auto milli = batterySensorMillidegrees(tree_.root)) batteries.front().temp = *milli / 100;
    std::vector<AdapterAttributes> adapters;
    for (const auto& a : tree_.adapters()) adapters.push_back(readAdapter(a));
    return map(batteries, adapters);
}

BatterySnapshot LinuxBatteryService::map(const std::vector<BatteryAttributes>& batteries, const std::vector<AdapterAttributes>& adapters)
{
    std::vector<Cell> cells;
    for (const auto& b : batteries) cells.push_back(cell(b));
    auto any = [&](const char* status) {
        for (const auto& c : cells)
            if (c.status == status) return true;
        return false;
    };
    const bool charging = any("Charging");
    const bool discharging = !charging && any("Discharging");
    bool full = !cells.empty();
    for (const auto& c : cells) full = full && c.status == "Full";

    BatterySnapshot s;
    const auto design = total(cells, [](const Cell& c) -> const std::optional<int64_t>& { return c.design; });
    const auto fullCap = total(cells, [](const Cell& c) -> const std::optional<int64_t>& { return c.full; });
    const auto now = total(cells, [](const Cell& c) -> const std::optional<int64_t>& { return c.now; });

    // One battery: the kernel's own percentage. A pack: charge over capacity, else the mean.
    if (cells.size() == 1) {
        s.percent = cells[0].capacity.value_or(0);
    } else if (now && fullCap && *fullCap > 0) {
        s.percent = static_cast<int64_t>(std::llround(100.0 * static_cast<double>(*now) / static_cast<double>(*fullCap)));
    } else if (auto sum = total(cells, [](const Cell& c) -> const std::optional<int64_t>& { return c.capacity; })) {
        s.percent = static_cast<int64_t>(std::llround(static_cast<double>(*sum) / static_cast<double>(cells.size())));
    }

    const AdapterAttributes* adapter = nullptr;
    std::optional<int64_t> best;
    for (const auto& a : adapters) {
        if (a.online < 1) continue;
        s.externalConnected = true;
        const auto rated = ratedMilliwatts(a);
        if (!adapter || (rated && (!best || *rated > *best))) {
            adapter = &a;
            best = rated;
        }
    }

    s.isCharging = charging;
    s.isFullyCharged = full;
    s.designCapacity = design;
    s.fullChargeCapacity = fullCap;
    s.nominalChargeCapacity = fullCap;
    s.remainingCapacity = now;
    std::optional<int64_t> cycles, temp, voltage;
    for (const auto& c : cells) {
        if (c.cycles && (!cycles || *c.cycles > *cycles)) cycles = c.cycles;
        if (c.temp && (!temp || *c.temp > *temp)) temp = c.temp;
        if (c.voltage && !voltage) voltage = c.voltage;
    }
    s.cycleCount = cycles.value_or(0);
    s.voltage = voltage.value_or(0);

    // Currents and powers of the pack add up (each signed by its own status).
    std::optional<int64_t> current, power;
    for (const auto& c : cells) {
        if (c.current) current = current.value_or(0) + *c.current;
        if (c.power) power = power.value_or(0) + *c.power;
    }
    s.amperage = current.value_or(0);
    if (power) {
        s.batteryPower = *power;
        if (discharging && *power < 0) s.systemLoad = -*power;
    }
    if (temp && *temp > 0) s.temperature = static_cast<double>(*temp) / 10.0; // tenths of °C

    // The kernel's estimates for a single battery; otherwise from charge and current.
    auto kernelMinutes = [&](std::optional<int64_t> avg, std::optional<int64_t> instant) -> std::optional<int64_t> {
        if (cells.size() != 1) return std::nullopt;
        if (!avg) avg = instant;
        if (avg) return *avg / 60;
        return std::nullopt;
    };
    auto toEmpty = kernelMinutes(batteries[0].timeToEmptyAvg, batteries[0].timeToEmptyNow);
    if (!toEmpty && discharging && now && current && *current != 0) toEmpty = *now * 60 / std::llabs(*current);
    auto toFull = kernelMinutes(batteries[0].timeToFullAvg, batteries[0].timeToFullNow);
    if (!toFull && charging && now && fullCap && current && *current > 0 && *fullCap > *now)
        toFull = (*fullCap - *now) * 60 / *current;
    s.timeToEmpty = minutes(toEmpty);
    s.timeToFull = minutes(toFull);

    if (adapter) s.adapter = adapterInfo(*adapter);
    return s;
}

} // namespace tarvona
