/*
 * Maps the battery service's property dictionary onto a BatterySnapshot using small lookup
 * helpers. subDictionary() resolves the nested BatteryData, ChargerData and PowerTelemetryData
 * dictionaries and falls back to one shared empty dictionary, so later lookups need no null
 * checks. integer() and boolean() walk an ordered list of (dictionary, key) places and take the
 * first value of the right type, so parse() can name each field's preferred and fallback source in
 * one line. parseAdapter() reads the nested AdapterDetails separately, including its Power
 * Delivery profile list.
 */
#include "Platform/sim/AppleSmartBattery.h"

#include <algorithm>
#include <initializer_list>

namespace tarvona {

namespace {

const PropertyDictionary& subDictionary(const PropertyDictionary& d, std::string_view key)
{
    // A function-local static, so the returned reference stays valid after the call.
    static const PropertyDictionary empty;
    const PropertyValue* v = lookup(d, key);
    const PropertyDictionary* sub = v ? v->asDictionary() : nullptr;
    return sub ? *sub : empty;
}

// The first place that holds a number wins.
using Place = std::pair<const PropertyDictionary*, std::string_view>;

// A key that is present but holds the wrong type does not stop the search; the next place is
// tried, so a string CurrentCapacity at the top falls through to BatteryData's number.
std::optional<int64_t> integer(std::initializer_list<Place> places)
{
    for (const auto& [dict, key] : places)
        if (const PropertyValue* v = lookup(*dict, key))
            if (auto i = v->asInt()) return i;
    return std::nullopt;
}

// Reads a single place as unsigned; parse() uses it for the charger's reason codes.
std::optional<uint64_t> unsignedInteger(const PropertyDictionary& d, std::string_view key)
{
    const PropertyValue* v = lookup(d, key);
    return v ? v->asUInt() : std::nullopt;
}

std::optional<bool> boolean(std::initializer_list<Place> places)
{
    for (const auto& [dict, key] : places)
        if (const PropertyValue* v = lookup(*dict, key))
            if (auto b = v->asBool()) return b;
    return std::nullopt;
}

// 0 and negative values are absent as well: 65535 and 0 give absent, while 90 stays 90.
std::optional<int64_t> minutes(std::optional<int64_t> v)
{
    // 65535 means the service has no estimate.
    if (!v || *v < 1 || *v > 65534) return std::nullopt;
    return v;
}

} // namespace

std::optional<AdapterInfo> AppleSmartBattery::parseAdapter(const PropertyDictionary& details)
{
    AdapterInfo a;
    a.watts = integer({{&details, "Watts"}});
    if (const PropertyValue* d = lookup(details, "Description"); d && d->asString()) a.description = *d->asString();
    // An adapter needs a positive wattage or a description string; with neither, the dictionary
    // counts as no adapter and its profiles are not read.
    if ((!a.watts || *a.watts <= 0) && !a.description) return std::nullopt;
    if (const PropertyValue* menu = lookup(details, "UsbHvcMenu"); menu && menu->asArray()) {
        const PropertyArray& entries = *menu->asArray();
        // Profiles are read only when every menu entry is a dictionary, so one entry of another
        // type drops them all; an entry missing voltage or current is skipped.
        const bool allDictionaries = std::all_of(entries.begin(), entries.end(), [](const PropertyValue& e) { return e.asDictionary() != nullptr; });
        if (allDictionaries)
            for (const auto& entry : entries) {
                const PropertyDictionary& e = *entry.asDictionary();
                auto voltage = integer({{&e, "MaxVoltage"}});
                auto current = integer({{&e, "MaxCurrent"}});
                if (voltage && current) a.profiles.push_back({*voltage, *current});
            }
    }
    a.voltage = integer({{&details, "AdapterVoltage"}});
    a.current = integer({{&details, "Current"}});
    a.isWireless = boolean({{&details, "IsWireless"}}).value_or(false);
    return a;
}

BatterySnapshot AppleSmartBattery::parse(const PropertyDictionary& top)
{
    const PropertyDictionary& battery = subDictionary(top, "BatteryData");
    const PropertyDictionary& charger = subDictionary(top, "ChargerData");
    const PropertyDictionary& telemetry = subDictionary(top, "PowerTelemetryData");

    BatterySnapshot s;
    // Each places list names the preferred source first; percent, cycleCount, voltage and amperage
    // default to 0, the flags default to false, and the other fields stay absent.
    s.percent = integer({{&top, "CurrentCapacity"}, {&battery, "CurrentCapacity"}}).value_or(0);
    s.isCharging = boolean({{&top, "IsCharging"}, {&charger, "IsCharging"}}).value_or(false);
    s.isFullyCharged = boolean({{&top, "FullyCharged"}, {&battery, "FullyCharged"}}).value_or(false);
    s.externalConnected = boolean({{&top, "ExternalConnected"}}).value_or(false);
    s.notChargingReason = unsignedInteger(charger, "NotChargingReason");
    s.slowChargingReason = unsignedInteger(charger, "SlowChargingReason");
    s.designCapacity = integer({{&battery, "DesignCapacity"}, {&top, "DesignCapacity"}});
    // Full and remaining capacity prefer BatteryData and fall back to the top-level raw values.
    s.fullChargeCapacity = integer({{&battery, "FullChargeCapacity"}, {&top, "AppleRawMaxCapacity"}});
    s.nominalChargeCapacity = integer({{&battery, "NominalChargeCapacity"}, {&top, "NominalChargeCapacity"}});
    s.remainingCapacity = integer({{&battery, "RemainingCapacity"}, {&top, "AppleRawCurrentCapacity"}});
    s.cycleCount = integer({{&top, "CycleCount"}, {&battery, "CycleCount"}}).value_or(0);
    s.designCycleCount = integer({{&top, "DesignCycleCount9C"}});
    s.voltage = integer({{&top, "Voltage"}, {&battery, "Voltage"}}).value_or(0);
    // InstantAmperage is preferred over Amperage; both are read from the top level.
    s.amperage = integer({{&top, "InstantAmperage"}, {&top, "Amperage"}}).value_or(0);
    // The value is in hundredths of a degree, so 3050 becomes 30.5; values below 1 leave
    // temperature unset.
    if (auto t = integer({{&top, "Temperature"}, {&battery, "Temperature"}}); t && *t >= 1)
        s.temperature = static_cast<double>(*t) / 100.0;
    s.timeToEmpty = minutes(integer({{&top, "AvgTimeToEmpty"}, {&battery, "AvgTimeToEmpty"}}));
    s.timeToFull = minutes(integer({{&top, "AvgTimeToFull"}}));
    // An AdapterDetails that is not a dictionary leaves adapter unset, and so does one that
    // parseAdapter rejects.
    if (const PropertyValue* details = lookup(top, "AdapterDetails"); details && details->asDictionary())
        s.adapter = parseAdapter(*details->asDictionary());
    s.systemPowerIn = integer({{&telemetry, "SystemPowerIn"}});
    s.systemLoad = integer({{&telemetry, "SystemLoad"}});
    s.batteryPower = integer({{&telemetry, "BatteryPower"}});
    return s;
}

} // namespace tarvona
