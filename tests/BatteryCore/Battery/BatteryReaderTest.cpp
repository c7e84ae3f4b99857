// BatteryReader: one reading with its time and the caller's temperature, the error paths, and
// the snapshot's JSON form.
#include <gtest/gtest.h>

#include <functional>

#include "BatteryCore/Battery/BatteryReader.h"
#include "BatteryCore/Battery/BatterySnapshotJson.h"
#include "Platform/fake/FakeBatteryService.h"
#include "Platform/sim/AppleSmartBattery.h"

using namespace tarvona;

namespace {
// Every snapshot here is stamped with this time, so the JSON text below holds a known value.
const Date t0 = Date::fromReference(800'000'000);
// A realistic reading, as a Mac's battery service gives it, taken at t0.
BatterySnapshot parse(const PropertyDictionary& d)
{
    // Reads the raw property names, then sets the timestamp to t0 so the result does not depend on
    // when the test runs.
    BatterySnapshot s = AppleSmartBattery::parse(d);
    s.timestamp = t0;
    return s;
}
} // namespace

TEST(BatteryReader, ServiceFailures)
{
    FakeBatteryService service;
    const BatteryReader reader(service);
    // A failure whose flag is true maps to noBattery whatever its code.
    service.answer = std::unexpected(BatteryService::Failure{true, 0});
    EXPECT_EQ(reader.snapshot(std::nullopt, t0).error(), BatteryReaderError::noBattery());
    EXPECT_EQ(reader.snapshot(std::nullopt, t0).error().description(), "No AppleSmartBattery service found (desktop Mac?)");
    // A failure whose flag is false carries its code; the cast to int32_t makes it negative, and
    // the description prints that signed value.
    service.answer = std::unexpected(BatteryService::Failure{false, static_cast<int32_t>(0xE00002BC)});
    EXPECT_EQ(reader.snapshot(std::nullopt, t0).error().description(), "Could not read battery properties (IOKit error -536870212)");
}

TEST(BatteryReader, TheTimeIsTheCallersAndSoIsAGivenTemperature)
{
    FakeBatteryService service;
    // Only percent and temperature are set, so the test shows which values the reader passes
    // through.
    BatterySnapshot reading;
    reading.percent = 80;
    reading.temperature = 30.12;
    service.answer = reading;
    const BatteryReader reader(service);
    // With no temperature given, the reading's own 30.12 is kept, and the stamp is the t0 handed
    // in.
    const auto own = reader.snapshot(std::nullopt, t0);
    ASSERT_TRUE(own);
    EXPECT_EQ(own->timestamp, t0);
    EXPECT_EQ(own->percent, 80);
    EXPECT_EQ(own->temperature, 30.12);
    // A given temperature replaces the one in the reading.
    EXPECT_EQ(reader.snapshot(31.5, t0)->temperature, 31.5);
}

TEST(BatterySnapshotJson, RoundTripAndStrictness)
{
    // Fills every optional field, including a NotChargingReason with only the top bit of 64 set,
    // which must come back unchanged as an unsigned value.
    BatterySnapshot full = parse({{"CurrentCapacity", 81}, {"IsCharging", true}, {"ExternalConnected", true},
                                  {"ChargerData", PropertyDictionary{{"NotChargingReason", uint64_t(1) << 63}}},
                                  {"DesignCapacity", 5000}, {"AppleRawMaxCapacity", 4500}, {"CycleCount", 120},
                                  {"Voltage", 12400}, {"InstantAmperage", 2100}, {"Temperature", 3050}, {"AvgTimeToFull", 42},
                                  {"AdapterDetails", PropertyDictionary{{"Watts", 96}, {"Description", "pd charger"},
                                                                        {"UsbHvcMenu", PropertyArray{PropertyDictionary{{"MaxVoltage", 20000}, {"MaxCurrent", 4700}}}}}},
                                  {"PowerTelemetryData", PropertyDictionary{{"SystemLoad", 8000}}}});
    // Only a percent, so the optional fields stay absent and are left out of the text.
    const BatterySnapshot minimal = parse({{"CurrentCapacity", 5}});
    for (const auto& s : {full, minimal}) {
        auto text = json::dump(toJson(s));
        auto back = decodeBatterySnapshot(*json::parse(text));
        ASSERT_TRUE(back) << back.error().message;
        EXPECT_EQ(*back, s) << text;
    }
    const std::string minimalText = json::dump(toJson(minimal));
    // Required fields appear even at zero, and the time is written with a fractional part.
    EXPECT_EQ(minimalText, R"({"timestamp":800000000.0,"percent":5,"isCharging":false,"isFullyCharged":false,)"
                           R"("externalConnected":false,"cycleCount":0,"voltage":0,"amperage":0})");

    // Each is valid JSON but refused: a missing timestamp, a fractional percent, a number for a
    // boolean, a negative not-charging reason, an adapter with only isWireless, a profile with a
    // voltage alone, and a top-level array.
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
    // Unknown keys are tolerated, so a newer writer's extra field does not break decoding.
    EXPECT_TRUE(unknownKey);
}
