/*
 * Simulates a Mac laptop's power hardware for test clients: a battery charged or drained in small
 * time steps, an SMC key table whose sensor keys are rewritten from that battery state, and the
 * power manager's charge-limit client and policy file. Tool invocations (pmset, system_profiler)
 * and JSON control requests change this state, and each recomputes the charge current so the next
 * reading reflects the change. The policy archive and HID device list are also written as property
 * lists under the machine's root. Battery state flows one way: percent and limit set the current,
 * the current sets the cell voltage, and both feed the sensor keys and battery properties.
 */
#include "Machine.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <fstream>
#include <system_error>
#include <unistd.h>

#include "Foundation/AtomicFile.h"
#include "Foundation/Date.h"
#include "Foundation/Format.h"
#include "Platform/Folders.h"
#include "Platform/sim/VirtualMac.h"

namespace tarvona {

namespace {

// Upper bound on the tool-invocation log; record() drops the oldest entry beyond it so state()
// stays bounded.
constexpr size_t kMaxInvocations = 200;
// Absolute path inside the virtual Mac, resolved against the root through Folders::virtualMac when
// the policy file is written.
constexpr const char* kPolicyFile = "/Library/Preferences/com.apple.powerd.charging.plist";

// Encodes a temperature as a signed 8.8 fixed-point value, high byte first. Example: 30.0 becomes
// 7680, bytes {0x1E, 0x00}; values beyond the int16 range are clamped rather than wrapped.
std::vector<uint8_t> sp78(double c)
{
    const auto v = static_cast<int16_t>(std::clamp(std::lround(c * 256.0), -32768L, 32767L));
    return {static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8), static_cast<uint8_t>(v & 0xFF)};
}

// Encodes a non-negative integer low byte first, clamped to 0..65535. Example: 4000 mV becomes
// 0x0FA0, bytes {0xA0, 0x0F}.
std::vector<uint8_t> ui16(double v)
{
    const auto u = static_cast<uint16_t>(std::clamp(std::lround(v), 0L, 65535L));
    return {static_cast<uint8_t>(u & 0xFF), static_cast<uint8_t>(u >> 8)};
}

// Encodes the value as an IEEE single-precision float, taking its bit pattern and emitting it low
// byte first.
std::vector<uint8_t> flt(double v)
{
    const auto u = std::bit_cast<uint32_t>(static_cast<float>(v));
    return {uint8_t(u), uint8_t(u >> 8), uint8_t(u >> 16), uint8_t(u >> 24)};
}

// Renders bytes as lowercase hex, two digits each with no separator, so {0x1E, 0x00} becomes
// "1e00"; state() uses it for key values and the write log.
std::string hexText(const std::vector<uint8_t>& bytes)
{
    std::string s;
    for (uint8_t b : bytes) s += format("%02x", b);
    return s;
}

// Parses hex text for set-key: an optional 0x prefix, then an even count of digits in either case,
// at most 64 digits (32 bytes). Empty, odd-length or non-hex input yields nullopt instead of a
// partial result.
std::optional<std::vector<uint8_t>> parseHex(std::string_view s)
{
    if (s.starts_with("0x") || s.starts_with("0X")) s.remove_prefix(2);
    if (s.empty() || s.size() % 2 != 0 || s.size() > 64) return std::nullopt;
    std::vector<uint8_t> out;
    for (size_t i = 0; i < s.size(); i += 2) {
        unsigned v = 0;
        for (size_t j = 0; j < 2; ++j) {
            const char c = s[i + j];
            v <<= 4;
            if (c >= '0' && c <= '9') v |= static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f') v |= static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') v |= static_cast<unsigned>(c - 'A' + 10);
            else return std::nullopt;
        }
        out.push_back(static_cast<uint8_t>(v));
    }
    return out;
}

// Any error from creating the parent folders is ignored here; only the result of the atomic write
// itself is returned.
bool writeAtomically(const std::filesystem::path& path, const std::string& bytes)
{
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    return writeFileAtomically(path, bytes).has_value();
}

// The two answer shapes every request handler returns: ok true, or ok false with an error text.
json::Json error(const std::string& text) { return json::Json{{"ok", false}, {"error", text}}; }
json::Json ok() { return json::Json{{"ok", true}}; }

const char* defaultBluetooth = R"({"SPBluetoothDataType":[{"controller_properties":{"controller_state":"attrib_on"},"device_connected":[)"
                               R"({"AirPods Pro":{"device_address":"4C:11:22:33:44:01","device_batteryLevelLeft":"90%","device_batteryLevelRight":"85%","device_batteryLevelCase":"60%","device_minorType":"Headphones"}},)"
                               R"({"Studio Headphones":{"device_address":"4C:11:22:33:44:02","device_batteryLevelMain":"72%","device_minorType":"Headphones"}},)"
                               R"({"Kitchen Speaker":{"device_address":"4C:11:22:33:44:03","device_batteryLevelMain":"40%","device_minorType":"Speaker"}}]}]})";

} // namespace

// Capacities are floored at 1 mAh because percent(), cellMillivolts() and computeCurrent() all
// divide by fcc_. Example with the defaults: 4500 mAh at 60 % starts with 2700 mAh remaining.
Machine::Machine(std::filesystem::path root, MachineOptions options)
    : root_(std::move(root)), options_(std::move(options)), processes_(root_)
{
    fcc_ = static_cast<double>(std::max<int64_t>(1, options_.fullChargeCapacity));
    design_ = static_cast<double>(std::max<int64_t>(1, options_.designCapacity));
    remaining_ = fcc_ * std::clamp(options_.percent, 0.0, 100.0) / 100.0;
    cycles_ = static_cast<double>(options_.cycleCount);
    plugged_ = options_.pluggedIn;
    adapterWatts_ = options_.adapterWatts;
    adapterDescription_ = options_.adapterDescription;
    profiles_ = options_.profiles;
    temperature_ = options_.temperature;
    systemLoad_ = options_.systemLoad;
    bluetooth_ = defaultBluetooth;
    hid_ = json::Json::array({{{"Product", "Magic Mouse"}, {"BatteryPercent", 64}},
                              {{"Product", "Magic Keyboard"}, {"BatteryPercent", 82}},
                              {{"Product", "Magic Trackpad"}, {"BatteryPercent", 47}}});

    // Adds one SMC key with its type tag, initial bytes, writability and any accepted byte values
    // to the table.
    auto key = [&](const std::string& name, std::string type, std::vector<uint8_t> bytes, bool writable,
                   std::vector<std::vector<uint8_t>> accepted = {}) {
        SMCKeyTable::Key k;
        k.type = std::move(type);
        k.bytes = std::move(bytes);
        k.writable = writable;
        k.accepted = std::move(accepted);
        smc_.set(name, std::move(k));
    };
    smc_.remove("#KEY"); // creates the count
    // Only the key names listed in the options are created; the names pick each key's type and
    // starting bytes, and any unmatched name becomes a writable one-byte key.
    for (const auto& name : options_.keys) {
        if (name == "CHIE") key(name, "ui8 ", {0x00}, true, {{0x00}, {0x08}});
        else if (name == "ACLC") key(name, "ui8 ", {0x00}, true, {{0x00}, {0x01}});
        else if (name == "AC-W") key(name, "ui8 ", {0xFF}, false);
        else if (name == "CHTE") key(name, "ui32", {0, 0, 0, 0}, true);
        else if (name.starts_with("TB")) key(name, "sp78", sp78(temperature_), false);
        else if (name.starts_with("BC") && name.ends_with("V")) key(name, "ui16", ui16(0), false);
        else if (name == "PSTR" || name == "PDTR") key(name, "flt ", flt(0), false);
        else key(name, "ui8 ", {0x00}, true); // the older charge-control switches
    }
    // The current must be computed before the sensors, since refreshSensors() derives the cell
    // voltage and adapter power from current_.
    computeCurrent();
    refreshSensors();
}

// Each folder is created in turn and the first failure ends the install; the tools are then
// recreated as symlinks to `program`, so a stale file or link is removed first.
std::optional<std::string> Machine::install(const std::filesystem::path& program)
{
    std::error_code ec;
    for (const char* dir : {".vmac/registry", "usr/bin", "usr/sbin", "Library/Preferences", "Library/Application Support",
                            "Users/user/Library/Application Support", "Users/user/Library/Preferences"}) {
        std::filesystem::create_directories(root_ / dir, ec);
        if (ec) return "cannot create " + (root_ / dir).string() + ": " + ec.message();
    }
    for (const char* tool : {"usr/bin/pmset", "usr/sbin/system_profiler"}) {
        std::filesystem::remove(root_ / tool, ec);
        std::filesystem::create_symlink(program, root_ / tool, ec);
        if (ec) return "cannot install " + (root_ / tool).string() + ": " + ec.message();
    }
    // The policy and HID files are written next; their write failures are not reported. A
    // process-table error stops the install before the energy library is linked.
    writePolicies();
    writeHID();
    if (auto failed = processes_.install()) return failed;
    return energy_.install(program);
}

// Rounds remaining over full-charge capacity to a whole percent in 0..100; 2700 of 4500 mAh gives
// 60.
int64_t Machine::percent() const
{
    return std::clamp<int64_t>(std::llround(remaining_ / fcc_ * 100.0), 0, 100);
}

// The adapter counts as cut while the first byte of CHIE is non-zero; without that key it never
// is.
bool Machine::adapterCut() const
{
    const auto* k = smc_.find(SMCKeyTable::code("CHIE"));
    return k && !k->bytes.empty() && k->bytes[0] != 0;
}

// Combines the enabled charge-limit client's limit with the system policy, keeping the lower.
// Example: client at 80 and policy at 90 gives 80; neither gives no limit.
std::optional<int64_t> Machine::effectiveLimit() const
{
    std::optional<int64_t> limit;
    if (mclEnabled_) limit = mclLimit_;
    if (systemPolicy_) limit = limit ? std::min(*limit, systemPolicy_->first) : systemPolicy_->first;
    return limit;
}

// Example: at 60 % with no current this gives 3880 mV; charging at 1000 mA adds 50 mV.
double Machine::cellMillivolts() const
{
    const double soc = remaining_ / fcc_;
    // A plain lithium-ion curve with a little resistance: higher while charging, lower under load.
    return 3400.0 + 800.0 * soc + current_ * 0.05;
}

// Sets current_ in mA from the pack voltage (three cells, without the current term), the load and
// the adapter. Example at 60 % with 8 W load: the pack is 11.64 V, so on battery the current is
// about -687 mA.
void Machine::computeCurrent()
{
    const double volts = (3400.0 + 800.0 * remaining_ / fcc_) * 3 / 1000.0;
    const double load = loadWatts();
    // Unplugged or cut adapter: the battery alone supplies the load.
    if (!adapterInUse()) {
        current_ = -load / volts * 1000.0;
        return;
    }
    // The adapter delivers 92 % of its rating; whatever the load leaves is available for charging.
    // With 96 W and 8 W load that is 80.32 W.
    const int64_t p = percent();
    const auto limit = effectiveLimit();
    const double available = static_cast<double>(adapterWatts_) * 0.92 - load;
    // At full or at the limit the battery neither charges nor drains unless the load exceeds the
    // adapter, in which case it supplies the shortfall. The limit is compared with the rounded
    // percent.
    if (p >= 100 || (limit && p >= *limit)) {
        current_ = available < 0 ? available / volts * 1000.0 : 0.0;
        return;
    }
    // Constant current to 80 %, then tapering towards 0.1 C at full.
    const double soc = remaining_ / fcc_;
    // rate is in multiples of capacity per hour: 0.5 below 80 %, falling linearly to 0.1 at 100 %,
    // e.g. 0.3 at 90 %. At 60 % with 4500 mAh this gives 26.19 W, capped by the available power,
    // i.e. 2250 mA.
    const double rate = soc < 0.8 ? 0.5 : 0.5 - (soc - 0.8) / 0.2 * 0.4;
    const double chargeWatts = std::min(volts * fcc_ * rate / 1000.0, available);
    current_ = chargeWatts / volts * 1000.0;
}

// Negative wall time counts as zero; the speed multiplies it into simulated seconds. The process
// table keeps its wall time but gets no simulated time while asleep.
void Machine::tick(double wallSeconds)
{
    double left = std::max(0.0, wallSeconds) * options_.speed;
    simulated_ += left;
    processes_.advance(wallSeconds, asleep_ ? 0.0 : left);
    energy_.advance(left, loadWatts(), asleep_);
    // Integrates in steps of at most 5 simulated seconds, recomputing the current each time so the
    // taper and the limit take hold within a long tick. Example: 10 s at 2250 mA is two steps
    // adding 3.125 mAh each.
    while (left > 0) {
        const double step = std::min(left, 5.0);
        left -= step;
        computeCurrent();
        const double delta = current_ * step / 3600.0;
        // Each discharged mAh adds 1/fcc of a cycle, so draining one full capacity counts one
        // cycle; charging adds none.
        if (delta < 0) cycles_ += -delta / fcc_;
        remaining_ = std::clamp(remaining_ + delta, 0.0, fcc_);
    }
    computeCurrent();
    refreshSensors();
}

// Compares plugged, adapter-in-use and charging with the previous call's values; the first call
// only records a baseline and returns false.
bool Machine::takePowerSourceChange()
{
    const std::tuple<bool, bool, bool> now{plugged_, adapterInUse(), current_ > 0};
    if (lastSource_ && *lastSource_ != now) sourceChanged_ = true;
    lastSource_ = now;
    return std::exchange(sourceChanged_, false);
}

// Rewrites the sensor keys from the current state. Adapter input power is the load plus any
// charging power; mA times mV times three cells over 1e6 gives watts.
void Machine::refreshSensors()
{
    const double cell = cellMillivolts();
    const double adapterPower = adapterInUse() ? loadWatts() + std::max(0.0, current_ * cell * 3 / 1e6) : 0.0;
    // AC-W holds the adapter rating clamped to 1..254 while plugged, and 0xFF when unplugged.
    smc_.setBytes("AC-W", {plugged_ ? static_cast<uint8_t>(std::clamp<int64_t>(adapterWatts_, 1, 254)) : uint8_t(0xFF)});
    smc_.setBytes("TB0T", sp78(temperature_));
    smc_.setBytes("TB1T", sp78(temperature_ + 0.4));
    smc_.setBytes("TB2T", sp78(temperature_ - 0.3));
    smc_.setBytes("BC1V", ui16(cell + 2));
    smc_.setBytes("BC2V", ui16(cell - 1));
    smc_.setBytes("BC3V", ui16(cell - 3));
    smc_.setBytes("PSTR", flt(loadWatts()));
    smc_.setBytes("PDTR", flt(adapterPower));
}

// CHIE is checked before and after the block so a write that cuts or restores the adapter changes
// the current and sensors at once, not at the next tick.
csmc_return_t Machine::smc(const csmc_param_block& in, csmc_param_block& out, bool privileged)
{
    const bool wasCut = adapterCut();
    const csmc_return_t kr = smc_.process(in, out, privileged);
    if (wasCut != adapterCut()) {
        computeCurrent();
        refreshSensors();
    }
    return kr;
}

// The absent and unreadable battery modes answer with an error object in place of the dictionary.
std::variant<PropertyDictionary, json::Json> Machine::batteryProperties() const
{
    if (batteryMode_ == "absent") return json::Json{{"ok", false}, {"error", "noBattery"}};
    if (batteryMode_ == "unreadable")
        return json::Json{{"ok", false}, {"error", "unreadable"}, {"code", static_cast<int32_t>(0xE00002BC)}};

    const int64_t p = percent();
    const double cellMv = cellMillivolts();
    const auto voltage = static_cast<int64_t>(std::llround(cellMv * 3));
    const auto amperage = static_cast<int64_t>(std::llround(current_));
    const bool charging = amperage > 0;
    const bool inUse = adapterInUse();
    const bool full = inUse && p >= 100;
    const auto limit = effectiveLimit();
    // Time to full is measured to the effective limit, capped at 100 %. Example: 60 % of 4500 mAh
    // with an 80 % limit leaves 900 mAh, at 2250 mA that is 24 minutes.
    const double target = fcc_ * static_cast<double>(limit ? std::min<int64_t>(*limit, 100) : 100) / 100.0;
    // Times are whole minutes clamped to 1..65534; 65535 means the time does not apply (not
    // discharging, or not charging).
    const auto minutes = [](double v) { return static_cast<int64_t>(std::clamp(std::llround(v), 1LL, 65534LL)); };
    // Example: 2700 mAh at -687 mA gives about 236 minutes to empty.
    const int64_t toEmpty = amperage < 0 ? minutes(remaining_ / -current_ * 60.0) : 65535;
    const int64_t toFull = charging ? minutes(std::max(0.0, target - remaining_) / current_ * 60.0) : 65535;
    const auto load = static_cast<int64_t>(std::llround(loadWatts() * 1000));
    // mV times mA over 1000 gives the battery's power in mW, negative while discharging.
    const auto batteryPower = static_cast<int64_t>(std::llround(static_cast<double>(voltage) * static_cast<double>(amperage) / 1000.0));
    const auto cycles = static_cast<int64_t>(cycles_);
    const auto fcc = static_cast<int64_t>(std::llround(fcc_));

    PropertyDictionary d;
    d["BatteryInstalled"] = true;
    d["CurrentCapacity"] = p;
    d["MaxCapacity"] = int64_t(100);
    d["IsCharging"] = charging;
    d["FullyCharged"] = full;
    d["ExternalConnected"] = inUse;
    d["DesignCapacity"] = static_cast<int64_t>(std::llround(design_));
    d["AppleRawMaxCapacity"] = fcc;
    d["NominalChargeCapacity"] = fcc;
    d["AppleRawCurrentCapacity"] = static_cast<int64_t>(std::llround(remaining_));
    d["CycleCount"] = cycles;
    d["DesignCycleCount9C"] = int64_t(1000);
    d["Voltage"] = voltage;
    d["InstantAmperage"] = amperage;
    d["Amperage"] = amperage;
    d["Temperature"] = static_cast<int64_t>(std::llround(temperature_ * 100));
    d["AvgTimeToEmpty"] = toEmpty;
    d["AvgTimeToFull"] = toFull;
    // Adapter details appear only while plugged. The adapter voltage is the highest profile
    // voltage, at least 5000 mV, and its current in mA is watts times 1e6 over that: 96 W at 20000
    // mV gives 4800 mA.
    if (plugged_) {
        PropertyArray menu;
        int64_t index = 0, adapterVoltage = 5000;
        for (const auto& prof : profiles_) {
            menu.push_back(PropertyDictionary{{"Index", index++}, {"MaxVoltage", prof.voltage}, {"MaxCurrent", prof.maxCurrent}});
            adapterVoltage = std::max(adapterVoltage, prof.voltage);
        }
        d["AdapterDetails"] = PropertyDictionary{
            {"Watts", adapterWatts_},
            {"Description", adapterDescription_},
            {"UsbHvcMenu", menu},
            {"AdapterVoltage", adapterVoltage},
            {"Current", adapterWatts_ * 1'000'000 / std::max<int64_t>(1, adapterVoltage)},
            {"IsWireless", false},
        };
    }
    d["BatteryData"] = PropertyDictionary{
        {"DesignCapacity", static_cast<int64_t>(std::llround(design_))},
        {"CycleCount", cycles},
        {"StateOfCharge", p},
        {"Voltage", voltage},
        {"Temperature", static_cast<int64_t>(std::llround(temperature_ * 100))},
    };
    // NotChargingReason is 1 while the adapter is in use but no current flows in, e.g. at the
    // limit or at full.
    d["ChargerData"] = PropertyDictionary{
        {"ChargingCurrent", charging ? amperage : int64_t(0)},
        {"ChargingVoltage", charging ? static_cast<int64_t>(4200 * 3) : int64_t(0)},
        {"NotChargingReason", uint64_t(inUse && !charging ? 1 : 0)},
    };
    const double inWatts = inUse ? loadWatts() + std::max(0.0, current_ * cellMv * 3 / 1e6) : 0.0;
    d["PowerTelemetryData"] = PropertyDictionary{
        {"SystemLoad", load},
        {"SystemPowerIn", static_cast<int64_t>(std::llround(inWatts * 1000))},
        {"BatteryPower", batteryPower},
    };
    return d;
}

// Builds the archive as an object table: index 0 is "$null", index 1 the root array, then each
// policy's dictionary followed by its reason string, then the class entry.
void Machine::writePolicies() const
{
    // A keyed archive of the policies in force, as the power manager stores them.
    PropertyArray objects{"$null", PropertyValue()}; // [1] is the root array, filled below
    PropertyArray refs;
    // Each policy's dictionary refers to its reason string in the next slot, and the root array
    // refers to the dictionary. Example: client plus policy gives dictionaries at 2 and 4, reasons
    // at 3 and 5, class at 6.
    auto addPolicy = [&](int64_t limit, const std::string& reason) {
        const uint64_t index = objects.size();
        objects.push_back(PropertyDictionary{{"soclimit", limit}, {"reason", ArchiveUID{index + 1}}, {"terminated", false}});
        objects.push_back(reason);
        refs.push_back(ArchiveUID{index});
    };
    if (mclEnabled_) addPolicy(mclLimit_, "mcl");
    if (systemPolicy_) addPolicy(systemPolicy_->first, systemPolicy_->second);
    // The class entry is appended after all policies, so its index is known only now; the root
    // array placeholder at index 1 is then filled.
    const uint64_t classIndex = objects.size();
    objects.push_back(PropertyDictionary{{"$classname", "NSMutableArray"}, {"$classes", PropertyArray{"NSMutableArray", "NSArray", "NSObject"}}});
    objects[1] = PropertyDictionary{{"NS.objects", refs}, {"$class", ArchiveUID{classIndex}}};
    const PropertyDictionary archive{{"$archiver", "NSKeyedArchiver"}, {"$version", int64_t(100000)},
                                     {"$top", PropertyDictionary{{"root", ArchiveUID{1}}}}, {"$objects", objects}};
    // The archive is serialized on its own and stored as a data value under "policies" in the
    // outer binary property list.
    const std::string archived = PropertyList::serialize(archive, PropertyList::Format::binary);
    const PropertyDictionary file{{"policies", PropertyData(archived.begin(), archived.end())}};
    (void)writeAtomically(Folders::virtualMac(root_).resolve(kPolicyFile), PropertyList::serialize(file, PropertyList::Format::binary));
}

// Assumes each device has a string Product and an integer BatteryPercent, as the defaults and
// set-hid's validation ensure; the list is written as an XML property list.
void Machine::writeHID() const
{
    PropertyArray services;
    for (const auto& d : hid_) {
        PropertyDictionary service;
        service.emplace("Product", PropertyValue(d.at("Product").get<std::string>()));
        service.emplace("BatteryPercent", PropertyValue(d.at("BatteryPercent").get<int64_t>()));
        services.push_back(PropertyValue(std::move(service)));
    }
    const PropertyValue list(std::move(services));
    (void)writeAtomically(VirtualMac::hidRegistryPath(root_), PropertyList::serialize(list, PropertyList::Format::xml));
}

// Appends with a wall-clock timestamp and drops the oldest entry once more than kMaxInvocations
// are kept.
void Machine::record(std::string tool, const json::Json& args, int status)
{
    invocations_.push_back({std::move(tool), args, status, Date::now().sinceReference()});
    if (invocations_.size() > kMaxInvocations) invocations_.erase(invocations_.begin());
}

// Every outcome, including usage errors, is recorded with its exit status before being answered.
json::Json Machine::pmset(const std::vector<std::string>& args)
{
    auto answer = [&](int status, std::string out, std::string err) {
        record("pmset", args, status);
        return json::Json{{"ok", true}, {"status", status}, {"stdout", std::move(out)}, {"stderr", std::move(err)}};
    };
    const std::string usage = "Usage: pmset [-a | -b | -c | -u] lowpowermode 0|1\n       pmset -g\n";
    // "-g" alone prints the mode; "-g" with anything else falls through and fails as an
    // unrecognized setting.
    if (args.size() == 1 && args[0] == "-g")
        return answer(0, format(" lowpowermode         %d\n", lowPowerMode_ ? 1 : 0), "");
    size_t i = 0;
    // One optional power-source flag may lead; it is accepted but has no effect on the result.
    if (i < args.size() && (args[i] == "-a" || args[i] == "-b" || args[i] == "-c" || args[i] == "-u")) ++i;
    if (i >= args.size()) return answer(1, "", usage);
    std::optional<bool> wanted;
    // Settings come in "lowpowermode 0|1" pairs and the last one wins, e.g.
    // ["-b","lowpowermode","1"] turns the mode on. The loop runs at least once, so wanted is set
    // unless it returned early.
    for (; i < args.size(); i += 2) {
        if (args[i] != "lowpowermode" || i + 1 >= args.size() || (args[i + 1] != "0" && args[i + 1] != "1"))
            return answer(1, "", "pmset: unrecognized or incomplete setting\n" + usage);
        wanted = args[i + 1] == "1";
    }
    lowPowerMode_ = *wanted;
    return answer(0, "", "");
}

// The call is always recorded with status 0, even when it is set to hang; a hang answer carries no
// output.
json::Json Machine::profiler(const std::vector<std::string>& args)
{
    record("system_profiler", args, 0);
    if (profilerHang_) return json::Json{{"ok", true}, {"hang", true}};
    const bool bluetooth = std::find(args.begin(), args.end(), "SPBluetoothDataType") != args.end();
    const bool asJson = std::find(args.begin(), args.end(), "-json") != args.end();
    std::string out;
    // Bluetooth output is the stored document in JSON mode or only a header otherwise. Other types
    // produce an empty array for each SP argument in JSON mode and empty output without it.
    if (bluetooth) out = asJson ? bluetooth_ + "\n" : "Bluetooth:\n\n";
    else if (asJson) {
        json::Json empty = json::Json::object();
        for (const auto& a : args)
            if (a.starts_with("SP")) empty[a] = json::Json::array();
        out = json::dump(empty) + "\n";
    }
    return json::Json{{"ok", true}, {"hang", false}, {"stdout", out}};
}

// "exists" answers in every mode but missing; any other call fails unless the mode is ok.
json::Json Machine::powerUI(const json::Json& request)
{
    const std::string call = request.value("call", std::string());
    if (call == "exists") return json::Json{{"ok", true}, {"value", powerUIMode_ != "missing"}};
    if (powerUIMode_ != "ok") return error("the charge-limit client failed");
    json::Json answer = ok();
    if (call == "isMCLCurrentlyEnabled") answer["value"] = uint64_t(mclEnabled_ ? 1 : 0);
    else if (call == "getMCLLimit") answer["value"] = static_cast<uint64_t>(mclLimit_);
    else if (call == "setMCLLimit") {
        const auto v = json::asInt(request.value("value", json::Json()));
        // Only integers from 50 to 100 are taken; others leave the limit unchanged and answer
        // false.
        const bool accepted = v && *v >= 50 && *v <= 100;
        if (accepted) mclLimit_ = *v;
        answer["value"] = accepted;
    } else if (call == "enableMCL") { mclEnabled_ = true; answer["value"] = true; }
    else if (call == "disableMCL") { mclEnabled_ = false; answer["value"] = true; }
    else return error("unknown charge-limit call '" + call + "'");
    // Every successful call, reads included, rewrites the policy file and recomputes the current.
    writePolicies();
    computeCurrent();
    return answer;
}

// Requests the system model claims are answered first and never reach the ops below; the ops that
// return directly skip the recompute at the end.
json::Json Machine::handle(const json::Json& request)
{
    const std::string op = request.value("op", std::string());
    auto number = [&](const char* key) -> std::optional<double> {
        auto it = request.find(key);
        if (it == request.end()) return std::nullopt;
        return json::asDouble(*it);
    };
    auto strings = [&](const char* key) {
        std::vector<std::string> out;
        if (auto it = request.find(key); it != request.end() && it->is_array())
            for (const auto& a : *it)
                if (a.is_string()) out.push_back(a.get<std::string>());
        return out;
    };
    json::Json answer = ok();

    if (auto systemAnswer = system_.handle(request, lowPowerMode_)) return *systemAnswer;
    if (op == "state") return json::Json{{"ok", true}, {"state", state()}};
    if (op == "pmset") return pmset(strings("args"));
    if (op == "profiler") return profiler(strings("args"));
    if (op == "powerui") return powerUI(request);
    if (op.starts_with("proc-")) return processes_.handle(request);
    if (op == "plug") {
        // Watts must be above 0 and at most 500 and are truncated to whole watts, so 1.9 becomes
        // 1.
        if (auto w = number("watts")) {
            if (*w <= 0 || *w > 500) return error("adapter watts must be between 1 and 500");
            adapterWatts_ = static_cast<int64_t>(*w);
        }
        if (auto it = request.find("description"); it != request.end() && it->is_string()) adapterDescription_ = it->get<std::string>();
        // Every pair is checked before profiles_ is replaced, so one bad pair leaves the old
        // profiles in place.
        if (auto it = request.find("profiles"); it != request.end() && it->is_array()) {
            std::vector<MachineOptions::Profile> profiles;
            for (const auto& p : *it) {
                if (!p.is_array() || p.size() != 2 || !json::asInt(p[0]) || !json::asInt(p[1])) return error("profiles are [mV, mA] pairs");
                profiles.push_back({*json::asInt(p[0]), *json::asInt(p[1])});
            }
            profiles_ = profiles;
        }
        plugged_ = true;
    } else if (op == "unplug") {
        plugged_ = false;
    } else if (op == "set") {
        // Each field is optional and checked on its own; percent sets the remaining charge
        // directly from the full-charge capacity.
        if (auto v = number("percent")) {
            if (*v < 0 || *v > 100) return error("percent must be between 0 and 100");
            remaining_ = fcc_ * *v / 100.0;
        }
        if (auto v = number("temperature")) {
            if (*v < -40 || *v > 120) return error("temperature must be between -40 and 120 °C");
            temperature_ = *v;
        }
        if (auto v = number("load")) {
            if (*v < 0 || *v > 300) return error("system load must be between 0 and 300 W");
            systemLoad_ = *v;
        }
        if (auto v = number("speed")) {
            if (*v <= 0 || *v > 10000) return error("speed must be above 0 and at most 10000");
            options_.speed = *v;
        }
    } else if (op == "set-limit") {
        const auto limit = number("limit");
        if (!limit || *limit < 1 || *limit > 100) return error("limit must be between 1 and 100");
        // The reason defaults to "optimizedCharging" when the request gives none.
        systemPolicy_ = std::pair{static_cast<int64_t>(*limit), request.value("reason", std::string("optimizedCharging"))};
        writePolicies();
    } else if (op == "clear-limit") {
        // Clearing also disables the charge-limit client, so no limit remains in force.
        systemPolicy_.reset();
        mclEnabled_ = false;
        writePolicies();
    } else if (op == "fail-key" || op == "clear-failure" || op == "set-key") {
        const std::string name = request.value("key", std::string());
        auto* k = smc_.find(SMCKeyTable::code(name));
        // The name must be exactly four characters and already present in the table.
        if (name.size() != 4 || !k) return error("no SMC key '" + name + "' on this machine");
        if (op == "clear-failure") k->failRead.reset(), k->failWrite.reset();
        else if (op == "set-key") {
            auto bytes = parseHex(request.value("hex", std::string()));
            // set-key writes bytes straight into the key, without the writability check, but only
            // when their length matches the key's current length.
            if (!bytes || bytes->size() != k->bytes.size())
                return error(format("value for %s must be %zu bytes of hex", name.c_str(), k->bytes.size()));
            k->bytes = *bytes;
        } else {
            SMCKeyTable::Failure f;
            f.code = static_cast<csmc_return_t>(json::asInt(request.value("code", json::Json(0))).value_or(0));
            f.result = static_cast<uint8_t>(json::asInt(request.value("result", json::Json(0))).value_or(0));
            // A failure with both code and result zero is stored with CSMC_ERROR as its code.
            if (f.code == 0 && f.result == 0) f.code = CSMC_ERROR;
            const std::string what = request.value("what", std::string());
            if (what == "read") k->failRead = f;
            else if (what == "write") k->failWrite = f;
            else return error("fail-key needs read or write");
        }
    } else if (op == "battery-mode" || op == "powerui-mode") {
        const std::string mode = request.value("mode", std::string());
        if (op == "battery-mode" && mode != "ok" && mode != "unreadable" && mode != "absent") return error("battery mode is ok, unreadable or absent");
        if (op == "powerui-mode" && mode != "ok" && mode != "missing" && mode != "failing") return error("client mode is ok, missing or failing");
        (op == "battery-mode" ? batteryMode_ : powerUIMode_) = mode;
    } else if (op == "set-bluetooth") {
        auto it = request.find("document");
        if (it == request.end() || !it->is_object()) return error("the Bluetooth document must be a JSON object");
        bluetooth_ = json::dump(*it);
    } else if (op == "profiler-hang") {
        profilerHang_ = request.value("on", false);
    } else if (op == "set-hid") {
        auto it = request.find("devices");
        if (it == request.end() || !it->is_array()) return error("HID devices must be a JSON array");
        // Every device is checked before hid_ is replaced, so a bad entry leaves the old list and
        // file untouched.
        for (const auto& d : *it)
            if (!d.is_object() || !d.contains("Product") || !d["Product"].is_string() || !d.contains("BatteryPercent") ||
                !d["BatteryPercent"].is_number_integer())
                return error("each HID device needs \"Product\" (text) and \"BatteryPercent\" (integer)");
        hid_ = *it;
        writeHID();
    } else {
        return error("unknown request '" + op + "'");
    }
    // Recomputes after every state-changing op so the answer is followed by readings that already
    // reflect the change.
    computeCurrent();
    refreshSensors();
    return answer;
}

// Snapshot for clients: SMC keys as hex, the SMC write log, tool invocations, sleep records with
// their acknowledgement counts, and the limit in force, which is null when there is none.
json::Json Machine::state() const
{
    json::Json smc = json::Json::object();
    for (const auto& [code, key] : smc_.keys()) smc[SMCKeyTable::text(code)] = hexText(key.bytes);
    json::Json writes = json::Json::array();
    for (const auto& w : smc_.writes())
        writes.push_back({{"key", SMCKeyTable::text(w.key)}, {"hex", hexText(w.bytes)}, {"code", w.code}, {"result", w.result}});
    json::Json tools = json::Json::array();
    for (const auto& i : invocations_) tools.push_back({{"tool", i.tool}, {"args", i.args}, {"status", i.status}, {"at", i.at}});
    json::Json sleeps = json::Json::array();
    for (const auto& s : sleeps_)
        sleeps.push_back({{"id", s.id}, {"requestedAt", s.requestedAt}, {"subscribers", s.subscribers},
                          {"acknowledged", s.acknowledgedAt.size()}, {"acknowledgedAt", s.acknowledgedAt},
                          {"timedOut", s.timedOut}, {"sleptAt", s.sleptAt}});
    const auto limit = effectiveLimit();
    return json::Json{
        {"percent", percent()},
        {"charging", current_ > 0.5},
        {"pluggedIn", plugged_},
        {"adapterInUse", adapterInUse()},
        {"adapterWatts", adapterWatts_},
        {"amperage", std::llround(current_)},
        {"voltage", std::llround(cellMillivolts() * 3)},
        {"remainingCapacity", std::llround(remaining_)},
        {"fullChargeCapacity", std::llround(fcc_)},
        {"cycleCount", static_cast<int64_t>(cycles_)},
        {"temperature", temperature_},
        {"systemLoad", systemLoad_},
        {"asleep", asleep_},
        {"lowPowerMode", lowPowerMode_},
        {"speed", options_.speed},
        {"simulatedSeconds", simulated_},
        {"builtInLimit", {{"mclEnabled", mclEnabled_}, {"mclLimit", mclLimit_},
                          {"policy", systemPolicy_ ? json::Json{{"limit", systemPolicy_->first}, {"reason", systemPolicy_->second}} : json::Json()},
                          {"effective", limit ? json::Json(*limit) : json::Json()}}},
        {"battery", batteryMode_},
        {"powerUI", powerUIMode_},
        {"profilerHang", profilerHang_},
        {"subscribers", subscribers},
        {"smc", smc},
        {"smcWrites", writes},
        {"invocations", tools},
        {"sleeps", sleeps},
        {"system", system_.state()},
        {"energy", energy_.state()},
    };
}

} // namespace tarvona
