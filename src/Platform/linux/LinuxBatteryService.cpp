/*
 * Reads the Linux power_supply batteries and adapters and turns them into one battery snapshot.
 * read opens the class folder once, lists it on each call, and keeps a Layout of held attribute
 * descriptors. That layout is rebuilt when the listing changes, on every 60th read, or once when a
 * held attribute answers ENODEV. read then pread()s each held file into BatteryAttributes and
 * AdapterAttributes. map converts these through Cell into milli units, combines the cells, and
 * chooses an adapter.
 */
#include "Platform/linux/LinuxBatteryService.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <span>
#include <string_view>
#include <unistd.h>

#include "Foundation/FileDescriptor.h"
#include "Platform/linux/PowerSupplyTree.h"

namespace tarvona {

namespace {

// Integer division that truncates toward zero: 12345678 µV becomes 12345 mV.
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

// Any other status, such as Full or Not charging, gives 0, which zeroes the signed current and
// power.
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
        // charge_* in µAh becomes mAh by dividing by 1000. energy_* in µWh divided by mV gives mAh
        // directly, for example 57000000 / 11400 = 5000. The design voltage is preferred, the
        // present voltage is the fallback, and a missing or zero voltage leaves the value empty.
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
        // The magnitude is taken first and the status sign applied after: -1500000 µA gives 1500
        // mA while Charging, and 0 when the status is Full.
        c.current = std::llabs(*a.currentNow) / 1000 * s;
        // Without power_now, power is computed as mV × signed mA / 1000: 12000 mV at -1500 mA
        // gives -18000 mW.
        if (a.powerNow) c.power = std::llabs(*a.powerNow) / 1000 * s;
        else if (c.voltage) c.power = *c.voltage * *c.current / 1000;
    } else if (a.powerNow) {
        // When only power_now exists, current is derived from it: 18000000 µW / 12000 mV = 1500
        // mA, then signed.
        c.power = std::llabs(*a.powerNow) / 1000 * s;
        // µW over mV is mA.
        if (c.voltage && *c.voltage > 0) c.current = std::llabs(*a.powerNow) / *c.voltage * s;
    }
    // A cycle count of 0 or less is left empty, so it never wins the maximum taken in map.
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
        // One missing value empties the whole sum rather than giving a partial total; an empty
        // list of cells sums to 0.
        if (!v) return std::nullopt;
        sum += *v;
    }
    return sum;
}

// Watts an online adapter can give, when it says.
std::optional<int64_t> ratedMilliwatts(const LinuxBatteryService::AdapterAttributes& a)
{
    // (µV/1000) × (µA/1000) / 1000 gives mW: 20000000 µV and 3250000 µA give 20000 × 3250 / 1000 =
    // 65000. input_power_limit, in µW, is used only when either maximum is missing or not
    // positive.
    if (a.voltageMax && a.currentMax && *a.voltageMax > 0 && *a.currentMax > 0)
        return (*a.voltageMax / 1000) * (*a.currentMax / 1000) / 1000;
    if (a.inputPowerLimit && *a.inputPowerLimit > 0) return *a.inputPowerLimit / 1000;
    return std::nullopt;
}

AdapterInfo adapterInfo(const LinuxBatteryService::AdapterAttributes& a)
{
    AdapterInfo info;
    // online 2, or a usb_type starting with PD, counts as USB PD, and such a supply is never
    // reported as mains.
    const bool pd = a.online == 2 || (a.usbType && a.usbType->starts_with("PD"));
    info.description = pd ? "USB PD (" + a.name + ")" : a.name;
    // Rounded to whole watts: 65000 mW gives 65, and 64600 mW also gives 65.
    if (auto mw = ratedMilliwatts(a)) info.watts = static_cast<int64_t>(std::llround(static_cast<double>(*mw) / 1000.0));
    if (a.voltageMax && a.currentMax && *a.voltageMax > 0 && *a.currentMax > 0) {
        const int64_t mv = *a.voltageMax / 1000, ma = *a.currentMax / 1000;
        info.voltage = mv;
        info.current = ma;
        // The maximum voltage and current also make up the only profile listed.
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
    // A case-insensitive search for "bat", so names such as BAT0 or Battery match.
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name.find("bat") != std::string::npos;
}

} // namespace

// --- the held layout -----------------------------------------------------------------------

namespace {

// After this many reads with an unchanged listing the layout is rebuilt anyway.
constexpr int kRelayoutEvery = 60;
constexpr int kOpenFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

// What each kind of supply is read for, each list in the order of its enum.
enum BatteryFile { present, status, capacity, voltageNow, voltageMinDesign, currentNow, powerNow, chargeFullDesign,
                   chargeFull, chargeNow, energyFullDesign, energyFull, energyNow, cycleCount, temp, timeToEmptyAvg,
                   timeToEmptyNow, timeToFullAvg, timeToFullNow, batteryFiles };
// The enums index both these name arrays and each Supply's files vector, so an entry must sit at
// the same position in both. batteryFiles and adapterFiles are the counts.
constexpr const char* kBatteryFiles[batteryFiles] = {
    "present", "status", "capacity", "voltage_now", "voltage_min_design", "current_now", "power_now",
    "charge_full_design", "charge_full", "charge_now", "energy_full_design", "energy_full", "energy_now",
    "cycle_count", "temp", "time_to_empty_avg", "time_to_empty_now", "time_to_full_avg", "time_to_full_now"};
// adapterVoltageNow carries a different name because both unscoped enums share this namespace, and
// a second voltageNow would clash.
enum AdapterFile { online, usbType, voltageMax, currentMax, adapterVoltageNow, inputPowerLimit, adapterFiles };
constexpr const char* kAdapterFiles[adapterFiles] = {"online", "usb_type", "voltage_max", "current_max", "voltage_now",
                                                     "input_power_limit"};

// A held attribute read afresh: sysfs makes the text anew for a read at offset 0, and shows at
// most a page. `gone` is set when the device behind it went away.
std::optional<std::string> reread(const UniqueFd& fd, bool& gone)
{
    // An attribute that the driver lacks is held as an invalid descriptor, so it reads as absent
    // without any system call.
    if (!fd) return std::nullopt;
    char buf[4096];
    ssize_t n;
    // Only EINTR is retried. Reading at offset 0 each time makes the same descriptor return a
    // fresh value.
    do n = ::pread(fd.get(), buf, sizeof buf, 0);
    while (n < 0 && errno == EINTR);
    if (n < 0) {
        if (errno == ENODEV) gone = true;
        return std::nullopt; // a driver may refuse one reading (ENODATA, EIO): absent this time
    }
    return PowerSupplyTree::parseText(std::string_view(buf, static_cast<size_t>(n)));
}

std::optional<int64_t> renumber(const UniqueFd& fd, bool& gone)
{
    auto t = reread(fd, gone);
    if (!t) return std::nullopt;
    return PowerSupplyTree::parseNumber(*t);
}

// One read of a file not held (a supply's type and scope, which never change).
std::optional<std::string> readOnce(int dir, const char* name)
{
    // Opened and closed on each call. ENODEV is ignored here because the gone flag is local.
    const UniqueFd fd(::openat(dir, name, kOpenFlags));
    bool gone = false;
    return reread(fd, gone);
}

using Listing = std::vector<std::pair<std::string, uint64_t>>;

// The names and inodes in a held folder, by name: the folder is rewound and listed again.
std::optional<Listing> list(int dir)
{
    // Rewinding lets the held folder be listed anew instead of reopened.
    if (::lseek(dir, 0, SEEK_SET) < 0) return std::nullopt;
    Listing out;
    // Records are read in place as dirent64, whose 64-bit fields need this alignment.
    alignas(8) char buf[8192];
    for (;;) {
        const ssize_t n = ::getdents64(dir, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        // Each record's d_reclen gives the offset of the next record within the n bytes returned.
        for (ssize_t at = 0; at < n;) {
            const auto* e = reinterpret_cast<const struct dirent64*>(buf + at);
            const std::string_view name(e->d_name);
            if (name != "." && name != "..") out.emplace_back(name, e->d_ino);
            at += e->d_reclen;
        }
    }
    // Sorting by name, then inode, makes two listings comparable with != whatever order getdents
    // returns, and orders the supplies by name.
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace

struct LinuxBatteryService::Layout {
    struct Supply {
        std::string name;
        std::string type;
        bool battery = false;        // else an adapter
        std::vector<UniqueFd> files; // by BatteryFile or AdapterFile; empty where the driver has none
    };
    UniqueFd classDir;
    Listing listing;
    std::vector<Supply> supplies;  // batteries and adapters (scope Device left out), by name
    std::vector<UniqueFd> sensors; // temperatures of thermal zones and hwmon chips that name a battery
    // Reads since the last layout, compared against kRelayoutEvery.
    int reads = 0;
    // false makes the next read lay the tree out again.
    bool laidOut = false;

    // Drops all held descriptors and reopens each listed supply. Supplies with scope Device, and
    // types other than Battery, Mains, USB* or Wireless, are skipped. Sensor descriptors are
    // collected afresh as well.
    void layOut(const std::filesystem::path& root, Listing now)
    {
        supplies.clear();
        sensors.clear();
        listing = std::move(now);
        laidOut = true;
        reads = 0;
        for (const auto& [name, inode] : listing) {
            const UniqueFd dir(::openat(classDir.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (!dir) continue;
            // A missing scope file gives nullopt, which is not equal to Device, so such a supply
            // is kept.
            if (readOnce(dir.get(), "scope") == "Device") continue;
            const std::string type = readOnce(dir.get(), "type").value_or("");
            Supply s{name, type, type == "Battery", {}};
            if (!s.battery && !(type == "Mains" || type.starts_with("USB") || type == "Wireless")) continue;
            const auto files = s.battery ? std::span<const char* const>(kBatteryFiles) : std::span<const char* const>(kAdapterFiles);
            // A file that failed to open is still stored, as an invalid descriptor, so each
            // position keeps matching the enum.
            for (const char* file : files) s.files.emplace_back(::openat(dir.get(), file, kOpenFlags));
            supplies.push_back(std::move(s));
        }
        // Thermal zones by their type, hwmon chips by their name; read only when no battery
        // reports a temp of its own.
        const auto sensorsIn = [&](const char* folder, const char* prefix, const char* nameFile, const char* valueFile) {
            std::error_code ec;
            // Any iteration error ends the walk quietly; a missing folder just adds no sensors.
            for (std::filesystem::directory_iterator it(root / folder, ec), end; !ec && it != end; it.increment(ec)) {
                // hwmon passes an empty prefix so every chip is examined; for thermal only
                // thermal_zone* entries are.
                if (!it->path().filename().string().starts_with(prefix)) continue;
                const UniqueFd dir(::open(it->path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
                if (dir && namesBattery(readOnce(dir.get(), nameFile).value_or("")))
                    if (UniqueFd value(::openat(dir.get(), valueFile, kOpenFlags)); value) sensors.push_back(std::move(value));
            }
        };
        sensorsIn("sys/class/thermal", "thermal_zone", "type", "temp");
        sensorsIn("sys/class/hwmon", "", "name", "temp1_input");
    }
};

LinuxBatteryService::LinuxBatteryService(std::filesystem::path root)
    : root_(std::move(root)), layout_(std::make_unique<Layout>())
{
}

LinuxBatteryService::~LinuxBatteryService() = default;

std::expected<BatterySnapshot, BatteryService::Failure> LinuxBatteryService::read() const
{
    Layout& l = *layout_;
    if (!l.classDir) {
        // Opened on the first read. On failure this read returns the same failure as an empty
        // tree, and the next read tries again.
        l.classDir.reset(::open((root_ / "sys/class/power_supply").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!l.classDir) return std::unexpected(Failure{true, 0});
    }
    for (int attempt = 0;; ++attempt) {
        auto listing = list(l.classDir.get());
        if (!listing) {
            // A failed listing discards the whole layout, classDir included, so the next read
            // reopens the folder.
            l = Layout{};
            return std::unexpected(Failure{true, 0});
        }
        // ++l.reads runs only when the listing is unchanged, and layOut resets it to 0, so the
        // 60th unchanged read after a layout triggers a new one.
        if (!l.laidOut || *listing != l.listing || ++l.reads >= kRelayoutEvery) l.layOut(root_, std::move(*listing));

        bool gone = false;
        std::vector<BatteryAttributes> batteries;
        std::vector<AdapterAttributes> adapters;
        for (const auto& s : l.supplies) {
            const auto& f = s.files;
            if (s.battery) {
                // A battery with present 0 is skipped; a missing or unreadable present file counts
                // as present.
                if (renumber(f[present], gone).value_or(1) == 0) continue;
                BatteryAttributes a;
                // A missing status becomes Unknown, which map signs as 0.
                a.status = reread(f[status], gone).value_or("Unknown");
                a.capacity = renumber(f[capacity], gone);
                a.voltageNow = renumber(f[voltageNow], gone);
                a.voltageMinDesign = renumber(f[voltageMinDesign], gone);
                a.currentNow = renumber(f[currentNow], gone);
                a.powerNow = renumber(f[powerNow], gone);
                a.chargeFullDesign = renumber(f[chargeFullDesign], gone);
                a.chargeFull = renumber(f[chargeFull], gone);
                a.chargeNow = renumber(f[chargeNow], gone);
                a.energyFullDesign = renumber(f[energyFullDesign], gone);
                a.energyFull = renumber(f[energyFull], gone);
                a.energyNow = renumber(f[energyNow], gone);
                a.cycleCount = renumber(f[cycleCount], gone);
                a.temp = renumber(f[temp], gone);
                a.timeToEmptyAvg = renumber(f[timeToEmptyAvg], gone);
                a.timeToEmptyNow = renumber(f[timeToEmptyNow], gone);
                a.timeToFullAvg = renumber(f[timeToFullAvg], gone);
                a.timeToFullNow = renumber(f[timeToFullNow], gone);
                batteries.push_back(std::move(a));
            } else {
                AdapterAttributes a;
                a.name = s.name;
                a.type = s.type;
                // A missing online value becomes 0, and map then treats the adapter as offline.
                a.online = renumber(f[online], gone).value_or(0);
                if (auto t = reread(f[usbType], gone)) a.usbType = PowerSupplyTree::parseChoice(*t);
                a.voltageMax = renumber(f[voltageMax], gone);
                a.currentMax = renumber(f[currentMax], gone);
                a.voltageNow = renumber(f[adapterVoltageNow], gone);
                a.inputPowerLimit = renumber(f[inputPowerLimit], gone);
                adapters.push_back(std::move(a));
            }
        }
        // A battery without its own temp: the hottest sensor that names itself a battery's.
        if (!batteries.empty() && std::none_of(batteries.begin(), batteries.end(), [](const BatteryAttributes& a) { return a.temp.has_value(); })) {
            std::optional<int64_t> hottest;
            for (const auto& fd : l.sensors)
                if (auto v = renumber(fd, gone); v && (!hottest || *v > *hottest)) hottest = v;
            if (hottest) batteries.front().temp = *hottest / 100;
        }
        // A device went away under a held attribute: lay the tree out again and read once more.
        if (gone && attempt == 0) {
            l.laidOut = false;
            continue;
        }
        // Having no present battery, as in a tree with only adapters, is a failure.
        if (batteries.empty()) return std::unexpected(Failure{true, 0});
        return map(batteries, adapters);
    }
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
    // Charging in any cell wins, and discharging is set only when no cell is charging.
    const bool charging = any("Charging");
    const bool discharging = !charging && any("Discharging");
    // Full requires every cell to be Full; an empty list is not full.
    bool full = !cells.empty();
    for (const auto& c : cells) full = full && c.status == "Full";

    BatterySnapshot s;
    const auto design = total(cells, [](const Cell& c) -> const std::optional<int64_t>& { return c.design; });
    const auto fullCap = total(cells, [](const Cell& c) -> const std::optional<int64_t>& { return c.full; });
    const auto now = total(cells, [](const Cell& c) -> const std::optional<int64_t>& { return c.now; });

    // One battery: the kernel's own percentage. A pack: charge over capacity, else the mean.
    if (cells.size() == 1) {
        // With one cell the kernel's capacity is used, or 0 when it is missing. A pack with 2000 +
        // 3000 mAh now and 4000 + 4000 full gives 62.5, rounded to 63. Without these figures the
        // mean of the capacities is used: 80 and 41 give 60.5, rounded to 61.
        s.percent = cells[0].capacity.value_or(0);
    } else if (now && fullCap && *fullCap > 0) {
        s.percent = static_cast<int64_t>(std::llround(100.0 * static_cast<double>(*now) / static_cast<double>(*fullCap)));
    } else if (auto sum = total(cells, [](const Cell& c) -> const std::optional<int64_t>& { return c.capacity; })) {
        s.percent = static_cast<int64_t>(std::llround(static_cast<double>(*sum) / static_cast<double>(cells.size())));
    }

    const AdapterAttributes* adapter = nullptr;
    std::optional<int64_t> best;
    for (const auto& a : adapters) {
        // An adapter with online below 1 is skipped; any online adapter sets externalConnected.
        if (a.online < 1) continue;
        s.externalConnected = true;
        const auto rated = ratedMilliwatts(a);
        // The first online adapter is taken even without a rating. A later one replaces it only
        // with a larger known rating, so an unrated adapter never displaces a rated one.
        if (!adapter || (rated && (!best || *rated > *best))) {
            adapter = &a;
            best = rated;
        }
    }

    s.isCharging = charging;
    s.isFullyCharged = full;
    s.designCapacity = design;
    s.fullChargeCapacity = fullCap;
    // The nominal capacity is reported as the full-charge capacity.
    s.nominalChargeCapacity = fullCap;
    s.remainingCapacity = now;
    std::optional<int64_t> cycles, temp, voltage;
    for (const auto& c : cells) {
        // The pack reports its highest cycle count, its highest temperature and the first voltage
        // found.
        if (c.cycles && (!cycles || *c.cycles > *cycles)) cycles = c.cycles;
        if (c.temp && (!temp || *c.temp > *temp)) temp = c.temp;
        if (c.voltage && !voltage) voltage = c.voltage;
    }
    s.cycleCount = cycles.value_or(0);
    s.voltage = voltage.value_or(0);

    // Currents and powers of the pack add up (each signed by its own status).
    std::optional<int64_t> current, power;
    for (const auto& c : cells) {
        // Signed values add up across cells: -800 and -700 mA give -1500 mA.
        if (c.current) current = current.value_or(0) + *c.current;
        if (c.power) power = power.value_or(0) + *c.power;
    }
    s.amperage = current.value_or(0);
    if (power) {
        s.batteryPower = *power;
        // The load is the discharge power made positive: -18000 mW gives 18000. It stays unset
        // unless discharging.
        if (discharging && *power < 0) s.systemLoad = -*power;
    }
    // A temperature of 0 or below is left unset; 305 tenths give 30.5 °C.
    if (temp && *temp > 0) s.temperature = static_cast<double>(*temp) / 10.0; // tenths of °C

    // The kernel's estimates for a single battery; otherwise from charge and current.
    auto kernelMinutes = [&](std::optional<int64_t> avg, std::optional<int64_t> instant) -> std::optional<int64_t> {
        // The kernel gives seconds, with the average preferred: 5400 s gives 90 minutes. A pack
        // ignores them.
        if (cells.size() != 1) return std::nullopt;
        if (!avg) avg = instant;
        if (avg) return *avg / 60;
        return std::nullopt;
    };
    // batteries[0] is read unconditionally, so the caller must pass at least one battery.
    auto toEmpty = kernelMinutes(batteries[0].timeToEmptyAvg, batteries[0].timeToEmptyNow);
    // Remaining mAh × 60 over |mA|: 3000 mAh at -1500 mA gives 120 minutes.
    if (!toEmpty && discharging && now && current && *current != 0) toEmpty = *now * 60 / std::llabs(*current);
    auto toFull = kernelMinutes(batteries[0].timeToFullAvg, batteries[0].timeToFullNow);
    // Needs a positive current and room left: (5000 - 4000) × 60 / 2000 gives 30 minutes.
    if (!toFull && charging && now && fullCap && current && *current > 0 && *fullCap > *now)
        toFull = (*fullCap - *now) * 60 / *current;
    // Values outside 1..65534 become empty, so an estimate under a minute that computes to 0
    // reports nothing.
    s.timeToEmpty = minutes(toEmpty);
    s.timeToFull = minutes(toFull);

    if (adapter) s.adapter = adapterInfo(*adapter);
    return s;
}

} // namespace tarvona
