// A Mac's battery service's dictionary turned into a reading: where each field is found, what
// counts as missing, and the adapter with its profiles.
#include <gtest/gtest.h>

#include <functional>

#include "Platform/sim/AppleSmartBattery.h"

using namespace tarvona;

namespace {
BatterySnapshot parse(const PropertyDictionary& d) { return AppleSmartBattery::parse(d); }
} // namespace

TEST(AppleSmartBattery, FallbacksAndPlaces)
{
    // A dictionary holding only CurrentCapacity: every other number reads as 0 and every flag and
    // the adapter read as absent, so missing keys never fail the parse.
    const BatterySnapshot only = parse({{"CurrentCapacity", 57}});
    EXPECT_EQ(only.percent, 57);
    EXPECT_EQ(only.cycleCount, 0);
    EXPECT_EQ(only.voltage, 0);
    EXPECT_EQ(only.amperage, 0);
    EXPECT_FALSE(only.isCharging || only.externalConnected || only.adapter);

    // Each case pairs a dictionary with a predicate on the one field it is about. The description
    // is printed when the predicate fails.
    struct Case {
        const char* what;
        PropertyDictionary dict;
        std::function<bool(const BatterySnapshot&)> check;
    };
    // These cases pin where each field is looked for. The top-level IsCharging wins over
    // ChargerData, and a false value there is enough. DesignCapacity and percent are taken from
    // BatteryData first. InstantAmperage is preferred to Amperage. AppleRawMaxCapacity fills
    // fullChargeCapacity when BatteryData lacks a value.
    const std::vector<Case> cases = {
        {"charging from the charger data", {{"ChargerData", PropertyDictionary{{"IsCharging", true}}}},
         [](const auto& s) { return s.isCharging; }},
        {"top-level false wins", {{"IsCharging", false}, {"ChargerData", PropertyDictionary{{"IsCharging", true}}}},
         [](const auto& s) { return !s.isCharging; }},
        {"numeric boolean", {{"ExternalConnected", 1}}, [](const auto& s) { return s.externalConnected; }},
        {"raw max capacity", {{"BatteryData", PropertyDictionary{}}, {"AppleRawMaxCapacity", 4382}},
         [](const auto& s) { return s.fullChargeCapacity == 4382; }},
        {"battery data first", {{"BatteryData", PropertyDictionary{{"DesignCapacity", 5000}}}, {"DesignCapacity", 4000}},
         [](const auto& s) { return s.designCapacity == 5000; }},
        {"percent from battery data", {{"BatteryData", PropertyDictionary{{"CurrentCapacity", 44}}}},
         [](const auto& s) { return s.percent == 44; }},
        {"instant amperage first", {{"InstantAmperage", -1500}, {"Amperage", -900}}, [](const auto& s) { return s.amperage == -1500; }},
        {"unsigned two's complement amperage", {{"Amperage", uint64_t(18446744073709550616ull)}},
         [](const auto& s) { return s.amperage == -1000; }},
        {"no estimate", {{"AvgTimeToEmpty", 65535}, {"AvgTimeToFull", 0}},
         [](const auto& s) { return !s.timeToEmpty && !s.timeToFull; }},
        {"estimate", {{"AvgTimeToEmpty", 90}}, [](const auto& s) { return s.timeToEmpty == 90; }},
        {"temperature in hundredths", {{"Temperature", 3012}}, [](const auto& s) { return s.temperature == 30.12; }},
        {"zero temperature", {{"Temperature", 0}}, [](const auto& s) { return !s.temperature; }},
        {"reason codes", {{"ChargerData", PropertyDictionary{{"NotChargingReason", uint64_t(4)}, {"SlowChargingReason", 2}}}},
         [](const auto& s) { return s.notChargingReason == 4u && s.slowChargingReason == 2u; }},
        {"telemetry", {{"PowerTelemetryData", PropertyDictionary{{"SystemLoad", 7000}, {"SystemPowerIn", 30000}}}},
         [](const auto& s) { return s.systemWatts() == 7.0 && s.systemPowerIn == 30000; }},
        // Wrong types count as missing; nothing throws.
        {"mistyped values", {{"CurrentCapacity", "57"}, {"IsCharging", "yes"}, {"BatteryData", 3}, {"ChargerData", PropertyArray{}},
                             {"AdapterDetails", "96 W"}, {"Voltage", PropertyData{1, 2}}, {"Temperature", true}},
         [](const auto& s) { return s.percent == 0 && !s.isCharging && !s.adapter && s.voltage == 0 && !s.temperature; }},
    };
    // Conversions checked by the cases: 65535 and 0 both mean no time estimate, Temperature 3012
    // becomes 30.12 and 0 reads as absent, and an unsigned Amperage is read back as the signed
    // -1000. SystemLoad 7000 yields systemWatts() of 7.0. Values of the wrong type count as
    // missing rather than throwing.
    for (const auto& c : cases) EXPECT_TRUE(c.check(parse(c.dict))) << c.what;
}

TEST(AppleSmartBattery, Adapter)
{
    // Each case compares the whole optional AdapterInfo, so every field, including the profile
    // list, must match.
    struct Case {
        const char* what;
        PropertyDictionary details;
        std::optional<AdapterInfo> adapter;
    };
    // A zero-watt adapter is absent unless it has a Description. Profiles keep only UsbHvcMenu
    // entries that have both MaxVoltage and MaxCurrent, and a menu holding any non-dictionary
    // yields no profiles at all, even for its valid entries. IsWireless given as 0 reads as false.
    const std::vector<Case> cases = {
        {"zero watts, no description", {{"Watts", 0}}, std::nullopt},
        {"zero watts with a description", {{"Watts", 0}, {"Description", "pd charger"}},
         AdapterInfo{0, std::nullopt, std::nullopt, "pd charger", false, {}}},
        {"profiles, skipping incomplete entries",
         {{"Watts", 65}, {"AdapterVoltage", 20000}, {"Current", 3250}, {"IsWireless", 0},
          {"UsbHvcMenu", PropertyArray{PropertyDictionary{{"MaxVoltage", 20000}, {"MaxCurrent", 3250}},
                                       PropertyDictionary{{"MaxVoltage", 5000}}}}},
         AdapterInfo{65, 20000, 3250, std::nullopt, false, {{20000, 3250}}}},
        {"a menu that is not all dictionaries", {{"Watts", 30}, {"UsbHvcMenu", PropertyArray{PropertyDictionary{{"MaxVoltage", 5000}, {"MaxCurrent", 3000}}, 7}}},
         AdapterInfo{30, std::nullopt, std::nullopt, std::nullopt, false, {}}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse({{"AdapterDetails", c.details}}).adapter, c.adapter) << c.what;
    // A profile's watts are voltage times current, each in thousandths: 20000 × 3250 / 1,000,000 =
    // 65.0.
    EXPECT_EQ((AdapterInfo::PDProfile{20000, 3250}.watts()), 65.0);
}

