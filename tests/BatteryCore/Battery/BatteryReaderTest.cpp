// BatteryReader: parsing the battery service's dictionary, the error paths, and the
// snapshot's JSON form.
#include <gtest/gtest.h>

#include <functional>

#include "BatteryCore/Battery/BatteryReader.h"
#include "BatteryCore/Battery/BatterySnapshotJson.h"
#include "Platform/fake/FakeBatteryService.h"

using namespace tarvona;

namespace {
const Date t0 = Date::fromReference(800'000'000);
BatterySnapshot parse(const PropertyDictionary& d, std::optional<double> temperature = std::nullopt)
{
    return BatteryReader::parse(d, temperature, t0);
}
} // namespace

TEST(BatteryReader, FallbacksAndPlaces)
{
    const BatterySnapshot only = parse({{"CurrentCapacity", 57}});
    EXPECT_EQ(only.timestamp, t0);
    EXPECT_EQ(only.percent, 57);
    EXPECT_EQ(only.cycleCount, 0);
    EXPECT_EQ(only.voltage, 0);
    EXPECT_EQ(only.amperage, 0);
    EXPECT_FALSE(only.isCharging || only.externalConnected || only.adapter);

    struct Case {
        const char* what;
        PropertyDictionary dict;
        std::function<bool(const BatterySnapshot&)> check;
    };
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
    for (const auto& c : cases) EXPECT_TRUE(c.check(parse(c.dict))) << c.what;

    EXPECT_EQ(parse({{"Temperature", 3012}}, 31.5).temperature, 31.5);
}

TEST(BatteryReader, Adapter)
{
    struct Case {
        const char* what;
        PropertyDictionary details;
        std::optional<AdapterInfo> adapter;
    };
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
    EXPECT_EQ((AdapterInfo::PDProfile{20000, 3250}.watts()), 65.0);
}

TEST(BatteryReader, ServiceFailures)
{
    FakeBatteryService service;
    const BatteryReader reader(service);
    service.answer = std::unexpected(BatteryService::Failure{true, 0});
    EXPECT_EQ(reader.snapshot(std::nullopt, t0).error(), BatteryReaderError::noBattery());
    EXPECT_EQ(reader.rawProperties().error().description(), "No AppleSmartBattery service found (desktop Mac?)");
    service.answer = std::unexpected(BatteryService::Failure{false, static_cast<int32_t>(0xE00002BC)});
    EXPECT_EQ(reader.rawProperties().error().description(), "Could not read battery properties (IOKit error -536870212)");
    service.answer = PropertyDictionary{{"CurrentCapacity", 80}};
    EXPECT_EQ(reader.snapshot(std::nullopt, t0)->percent, 80);
}

TEST(BatterySnapshotJson, RoundTripAndStrictness)
{
    BatterySnapshot full = parse({{"CurrentCapacity", 81}, {"IsCharging", true}, {"ExternalConnected", true},
                                  {"ChargerData", PropertyDictionary{{"NotChargingReason", uint64_t(1) << 63}}},
                                  {"DesignCapacity", 5000}, {"AppleRawMaxCapacity", 4500}, {"CycleCount", 120},
                                  {"Voltage", 12400}, {"InstantAmperage", 2100}, {"Temperature", 3050}, {"AvgTimeToFull", 42},
                                  {"AdapterDetails", PropertyDictionary{{"Watts", 96}, {"Description", "pd charger"},
                                                                        {"UsbHvcMenu", PropertyArray{PropertyDictionary{{"MaxVoltage", 20000}, {"MaxCurrent", 4700}}}}}},
                                  {"PowerTelemetryData", PropertyDictionary{{"SystemLoad", 8000}}}});
    const BatterySnapshot minimal = parse({{"CurrentCapacity", 5}});
    for (const auto& s : {full, minimal}) {
        auto text = json::dump(toJson(s));
        auto back = decodeBatterySnapshot(*json::parse(text));
        ASSERT_TRUE(back) << back.error().message;
        EXPECT_EQ(*back, s) << text;
    }
    const std::string minimalText = json::dump(toJson(minimal));
    EXPECT_EQ(minimalText, R"({"timestamp":800000000.0,"percent":5,"isCharging":false,"isFullyCharged":false,)"
                           R"("externalConnected":false,"cycleCount":0,"voltage":0,"amperage":0})");

    const std::vector<std::string> rejected = {
        R"({"percent":5,"isCharging":false,"isFullyCharged":false,"externalConnected":false,"cycleCount":0,"voltage":0,"amperage":0})",
        R"({"timestamp":1,"percent":5.5,"isCharging":false,"isFullyCharged":false,"externalConnected":false,"cycleCount":0,"voltage":0,"amperage":0})",
        R"({"timestamp":1,"percent":5,"isCharging":0,"isFullyCharged":false,"externalConnected":false,"cycleCount":0,"voltage":0,"amperage":0})",
        R"({"timestamp":1,"percent":5,"isCharging":false,"isFullyCharged":false,"externalConnected":false,"cycleCount":0,"voltage":0,"amperage":0,"notChargingReason":-1})",
        R"({"timestamp":1,"percent":5,"isCharging":false,"isFullyCharged":false,"externalConnected":false,"cycleCount":0,"voltage":0,"amperage":0,"adapter":{"isWireless":false}})",
        R"({"timestamp":1,"percent":5,"isCharging":false,"isFullyCharged":false,"externalConnected":false,"cycleCount":0,"voltage":0,"amperage":0,"adapter":{"isWireless":false,"profiles":[{"voltage":5000}]}})",
        R"([1,2])",
    };
    for (const auto& text : rejected) EXPECT_FALSE(decodeBatterySnapshot(*json::parse(text))) << text;
    auto unknownKey = decodeBatterySnapshot(*json::parse(
        R"({"timestamp":1,"percent":5,"isCharging":false,"isFullyCharged":false,"externalConnected":false,"cycleCount":0,"voltage":0,"amperage":0,"future":true})"));
    EXPECT_TRUE(unknownKey);
}
