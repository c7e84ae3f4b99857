/*
 * Encodes battery snapshots, adapters and PD profiles to JSON objects, and decodes them back
 * through json::ObjectReader. Encoders use put, so an optional field is written only when it is
 * set. Each decoder reads every field first and checks ok() once at the end, so a single bad key
 * fails the whole record. Nested records go through their own decoders, and a nested failure is
 * carried into the outer reader as a failure.
 */
#include "BatteryCore/Battery/BatterySnapshotJson.h"

namespace tarvona {

namespace {

// An absent optional leaves the key out entirely rather than writing null.
template <class T> void put(json::Json& j, const char* key, const std::optional<T>& v)
{
    if (v) j[key] = *v;
}

// Non-negative integers only (the registry's reason codes).
std::optional<uint64_t> optionalUnsigned(json::ObjectReader& r, std::string_view key)
{
    const json::Json* m = r.member(key, false);
    // A missing key and an explicit null both decode as absent, not as an error.
    if (!m || m->is_null()) return std::nullopt;
    if (m->is_number_unsigned()) return m->get<uint64_t>();
    // A signed JSON integer is also accepted when json::asInt yields zero or more, so a reason
    // code stored as a signed number still decodes.
    if (auto i = json::asInt(*m); i && *i >= 0) return static_cast<uint64_t>(*i);
    // Any other value, such as -1, 2.5 or a string, marks the reader failed, and the field stays
    // absent.
    r.fail("'" + std::string(key) + "' must be a non-negative integer");
    return std::nullopt;
}

} // namespace

json::Json toJson(const AdapterInfo::PDProfile& p)
{
    return json::Json{{"voltage", p.voltage}, {"maxCurrent", p.maxCurrent}};
}

json::Json toJson(const AdapterInfo& a)
{
    json::Json j = json::Json::object();
    put(j, "watts", a.watts);
    put(j, "voltage", a.voltage);
    put(j, "current", a.current);
    put(j, "description", a.description);
    j["isWireless"] = a.isWireless;
    // isMains is written only when true; the decoder reads a missing key as false, so both forms
    // give the same record.
    if (a.isMains) j["isMains"] = true;
    json::Json profiles = json::Json::array();
    for (const auto& p : a.profiles) profiles.push_back(toJson(p));
    // profiles is always written, as an empty array when the adapter lists none.
    j["profiles"] = std::move(profiles);
    return j;
}

json::Json toJson(const BatterySnapshot& s)
{
    json::Json j = json::Json::object();
    // A time point is written as a number of seconds from the Date reference, which is the form
    // required<Date> reads back.
    j["timestamp"] = s.timestamp.sinceReference();
    j["percent"] = s.percent;
    j["isCharging"] = s.isCharging;
    j["isFullyCharged"] = s.isFullyCharged;
    j["externalConnected"] = s.externalConnected;
    put(j, "notChargingReason", s.notChargingReason);
    put(j, "slowChargingReason", s.slowChargingReason);
    put(j, "designCapacity", s.designCapacity);
    put(j, "fullChargeCapacity", s.fullChargeCapacity);
    put(j, "nominalChargeCapacity", s.nominalChargeCapacity);
    put(j, "remainingCapacity", s.remainingCapacity);
    j["cycleCount"] = s.cycleCount;
    put(j, "designCycleCount", s.designCycleCount);
    j["voltage"] = s.voltage;
    j["amperage"] = s.amperage;
    put(j, "temperature", s.temperature);
    put(j, "timeToEmpty", s.timeToEmpty);
    put(j, "timeToFull", s.timeToFull);
    // The adapter nests as its own object and is left out when there is none.
    if (s.adapter) j["adapter"] = toJson(*s.adapter);
    put(j, "systemPowerIn", s.systemPowerIn);
    put(j, "systemLoad", s.systemLoad);
    put(j, "batteryPower", s.batteryPower);
    return j;
}

json::Decoded<AdapterInfo::PDProfile> decodePDProfile(const json::Json& j)
{
    json::ObjectReader r(j, "PDProfile");
    AdapterInfo::PDProfile p;
    p.voltage = r.required<int64_t>("voltage");
    p.maxCurrent = r.required<int64_t>("maxCurrent");
    if (!r.ok()) return std::unexpected(r.error());
    return p;
}

json::Decoded<AdapterInfo> decodeAdapterInfo(const json::Json& j)
{
    json::ObjectReader r(j, "AdapterInfo");
    AdapterInfo a;
    a.watts = r.optional<int64_t>("watts");
    a.voltage = r.optional<int64_t>("voltage");
    a.current = r.optional<int64_t>("current");
    a.description = r.optional<std::string>("description");
    a.isWireless = r.required<bool>("isWireless");
    // JSON without isMains decodes as a non-mains adapter.
    a.isMains = r.optional<bool>("isMains").value_or(false);
    if (const json::Json* list = r.member("profiles", true)) {
        // A non-array value fails the adapter instead of being skipped.
        if (!list->is_array()) r.fail("'profiles' must be an array");
        else
            for (const auto& item : *list) {
                // The first bad profile fails the adapter with its own message prefixed by
                // "profiles: ", and the loop stops, so later profiles are not read.
                auto p = decodePDProfile(item);
                if (!p) {
                    r.fail("profiles: " + p.error().message);
                    break;
                }
                a.profiles.push_back(*p);
            }
    }
    if (!r.ok()) return std::unexpected(r.error());
    return a;
}

json::Decoded<BatterySnapshot> decodeBatterySnapshot(const json::Json& j)
{
    json::ObjectReader r(j, "BatterySnapshot");
    BatterySnapshot s;
    s.timestamp = r.required<Date>("timestamp");
    s.percent = r.required<int64_t>("percent");
    s.isCharging = r.required<bool>("isCharging");
    s.isFullyCharged = r.required<bool>("isFullyCharged");
    s.externalConnected = r.required<bool>("externalConnected");
    // Reason codes go through optionalUnsigned, so a negative code fails decoding instead of being
    // stored as a huge unsigned value.
    s.notChargingReason = optionalUnsigned(r, "notChargingReason");
    s.slowChargingReason = optionalUnsigned(r, "slowChargingReason");
    s.designCapacity = r.optional<int64_t>("designCapacity");
    s.fullChargeCapacity = r.optional<int64_t>("fullChargeCapacity");
    s.nominalChargeCapacity = r.optional<int64_t>("nominalChargeCapacity");
    s.remainingCapacity = r.optional<int64_t>("remainingCapacity");
    s.cycleCount = r.required<int64_t>("cycleCount");
    s.designCycleCount = r.optional<int64_t>("designCycleCount");
    s.voltage = r.required<int64_t>("voltage");
    s.amperage = r.required<int64_t>("amperage");
    s.temperature = r.optional<double>("temperature");
    s.timeToEmpty = r.optional<int64_t>("timeToEmpty");
    s.timeToFull = r.optional<int64_t>("timeToFull");
    // An adapter object, when there is one, is decoded by decodeAdapterInfo.
    s.adapter = r.record<AdapterInfo>("adapter", false, decodeAdapterInfo);
    s.systemPowerIn = r.optional<int64_t>("systemPowerIn");
    s.systemLoad = r.optional<int64_t>("systemLoad");
    s.batteryPower = r.optional<int64_t>("batteryPower");
    // Checked once after every field has been read, so the error reflects the whole record rather
    // than the first field alone.
    if (!r.ok()) return std::unexpected(r.error());
    return s;
}

} // namespace tarvona
