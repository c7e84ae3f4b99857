/*
 * Tests how the JSON output of the Bluetooth system profiler is turned into `DeviceBattery`
 * entries, and how names map to kinds and symbols. `profilerReport` mixes usable devices with
 * malformed pieces, and `expectedReport` is what `parseProfiler` must make of it: unusable entries
 * dropped, levels clamped to 0–100, and entries in name order. Further tests feed one device at a
 * time to fix which level texts parse, and check that invalid or truncated output yields no
 * devices at all rather than a partial list.
 */
#include <gtest/gtest.h>


#include "BatteryCore/Devices/DeviceBatteries.h"
#include "Foundation/Json.h"

using namespace tarvona;
using K = DeviceBattery::Kind;
using json::Json;

namespace {

// A Bluetooth report shaped like the profiler's: one controller with its own properties,
// connected devices (one object each) and remembered devices that are not connected.
std::string profilerReport()
{
    // Collects the `device_connected` array. `device` wraps each property object as a one-key
    // object under the device name and adds the same address and vendor keys to every device.
    Json connected = Json::array();
    const auto device = [&](const char* name, Json props) {
        props["device_address"] = "AA:BB:CC:DD:EE:FF";
        props["device_vendorID"] = "0x004C";
        connected.push_back(Json{{name, props}});
    };
    device("Earbuds Pro", {{"device_batteryLevelCase", "60 %"}, {"device_batteryLevelLeft", "90 %"},
                           {"device_batteryLevelRight", "85%"}, {"device_minorType", "Headphones"}});
    device("Magic Keyboard", {{"device_batteryLevelMain", "77%"}, {"device_minorType", "Keyboard"}});
    device("AirPods Max", {{"device_batteryLevel", "100%"}, {"device_minorType", "Headphones"}});
    device("Case Only", {{"device_batteryLevelCase", "40%"}, {"device_minorType", "Headphones"}});
    device("Boombox", {{"device_minorType", "Speaker"}}); // no level: skipped
    // The main level is not a number, left is above 100, right is negative without '%', and the
    // minor type is a number instead of text. The expected result is kind other, parts Left 100
    // and Right 0, and percent 0.
    device("Odd Levels", {{"device_batteryLevelMain", "n/a"}, {"device_batteryLevelLeft", "150%"},
                          {"device_batteryLevelRight", "-5"}, {"device_minorType", 7}});
    connected.push_back(Json{{"Broken", "85%"}}); // properties that are not an object
    connected.push_back("stray");

    // The controller's own properties object is not a device. Devices under `device_not_connected`
    // are expected to be left out even when they carry a level.
    Json controller = {{"controller_properties", {{"controller_state", "attrib_on"}, {"controller_chipset", "x"}}},
                       {"device_connected", connected},
                       {"device_not_connected", Json::array({Json{{"Old Mouse", {{"device_batteryLevelMain", "5%"}}}}})}};
    // The second element of the top array is a plain string and must be skipped rather than
    // failing the parse.
    return json::dump(Json{{"SPBluetoothDataType", Json::array({controller, "not a controller"})}});
}

// Shorthand for an expected entry, with the final flag left false.
DeviceBattery device(std::string name, K kind, int percent, std::vector<DeviceBattery::Part> parts = {})
{
    return {std::move(name), kind, percent, std::move(parts), false};
}

// The expectations: entries come in name order, not report order; parts are listed Left, Right,
// Case whatever the key order; and entries without any usable level, with non-object properties,
// or not connected are absent. The earbud entry's percent of 85 is the lower of its Left 90 and
// Right 85, and the case's 60 is not used.
const std::vector<DeviceBattery> expectedReport = {
    device("AirPods Max", K::headphones, 100),
    device("Case Only", K::headphones, 40, {{"Case", 40}}),
    device("Earbuds Pro", K::headphones, 85, {{"Left", 90}, {"Right", 85}, {"Case", 60}}),
    device("Magic Keyboard", K::keyboard, 77),
    device("Odd Levels", K::other, 0, {{"Left", 100}, {"Right", 0}}),
};



} // namespace

TEST(DeviceBatteries, ParsesAProfilerReport)
{
    EXPECT_EQ(DeviceBatteries::parseProfiler(profilerReport()), expectedReport);
}

TEST(DeviceBatteries, ProfilerLevels)
{
    // A `percent` of nullopt means the device must be dropped. Worked cases: " 77 % " is trimmed
    // to 77, a leading '+' is allowed, -5 clamps to 0, 150 clamps to 100, and inner spaces,
    // decimals, double signs, overflow and JSON numbers are all rejected.
    struct Case {
        Json props;
        std::optional<int> percent;
    } cases[] = {
        {{{"device_batteryLevelMain", " 77 % "}}, 77},
        {{{"device_batteryLevelMain", "+5%"}}, 5},
        {{{"device_batteryLevelMain", "-5"}}, 0},
        {{{"device_batteryLevelMain", "150%"}}, 100},
        {{{"device_batteryLevelMain", "n/a"}}, std::nullopt},
        {{{"device_batteryLevelMain", ""}}, std::nullopt},
        {{{"device_batteryLevelMain", "%"}}, std::nullopt},
        {{{"device_batteryLevelMain", "7 7"}}, std::nullopt},
        {{{"device_batteryLevelMain", "77.5%"}}, std::nullopt},
        {{{"device_batteryLevelMain", "+-5"}}, std::nullopt},
        {{{"device_batteryLevelMain", "99999999999999999999"}}, std::nullopt},
        {{{"device_batteryLevelMain", 77}}, std::nullopt},                            // a number is not a level text
        {{{"device_batteryLevelMain", "n/a"}, {"device_batteryLevel", "66%"}}, 66},  // fallback
        {{{"device_batteryLevelMain", "50%"}, {"device_batteryLevelLeft", "20%"}}, 50}, // main wins over parts
    };
    for (const auto& c : cases) {
        // A minimal report: one controller with one connected device named "Dev" holding
        // `c.props`.
        const Json doc = {{"SPBluetoothDataType", Json::array({{{"device_connected", Json::array({{{"Dev", c.props}}})}}})}};
        const auto devices = DeviceBatteries::parseProfiler(json::dump(doc));
        if (!c.percent) {
            EXPECT_TRUE(devices.empty()) << c.props.dump();
            continue;
        }
        ASSERT_EQ(devices.size(), 1u) << c.props.dump();
        EXPECT_EQ(devices[0].percent, *c.percent) << c.props.dump();
    }
}

TEST(DeviceBatteries, BadProfilerOutputGivesNoDevices)
{
    const std::string report = profilerReport();
    // Wrong top-level types, a device list that is an object, properties that are an array, and
    // 200 unclosed brackets of nesting.
    std::vector<std::string> bad = {
        "", "not json", "[]", R"({"SPBluetoothDataType": []})", R"({"SPBluetoothDataType": {}})",
        R"({"SPBluetoothDataType": [{"device_connected": {"Mouse": {"device_batteryLevelMain": "5%"}}}]})",
        R"({"SPBluetoothDataType": [{"device_connected": [{"Mouse": ["5%"]}]}]})",
        std::string(200, '['),
    };
    // Output cut short by the time-out, anywhere.
    for (size_t cut = 1; cut < report.size(); cut += 7) bad.push_back(report.substr(0, cut));
    // Every prefix of a valid report, taken in 7-byte steps, must also give an empty list, so
    // output cut off mid-write never yields a partial set of devices.
    for (const auto& text : bad) EXPECT_TRUE(DeviceBatteries::parseProfiler(text).empty()) << text;
}

TEST(DeviceBatteries, KindsAndSymbols)
{
    // `hint` is the minor type text from the report.
    struct Case {
        const char* name;
        std::optional<std::string_view> hint;
        K kind;
        std::string_view symbol;
    } cases[] = {
        {"Magic Mouse", std::nullopt, K::mouse, "magicmouse"},
        {"MAGIC TRACKPAD", std::nullopt, K::trackpad, "rectangle.and.hand.point.up.left"},
        {"Magic Keyboard with Touch ID", std::nullopt, K::keyboard, "keyboard"},
        {"Keyboard and Mouse Combo", std::nullopt, K::mouse, "magicmouse"}, // mouse is checked first
        {"Earbuds Pro", std::nullopt, K::headphones, "airpods"},
        {"AirPods Max", std::nullopt, K::headphones, "headphones"},
        {"Studio MAX", "Headphones", K::headphones, "headphones"},
        {"Kitchen", "Speaker", K::headphones, "airpods"},
        {"Game Controller", std::nullopt, K::other, "dot.radiowaves.left.and.right"},
        {"Studio", "Headphones", K::headphones, "airpods"},
    };
    for (const auto& c : cases) {
        // `rawValue` is compared so a mismatch prints as a number.
        const auto kind = DeviceBattery::kindFor(c.name, c.hint);
        EXPECT_EQ(rawValue(kind), rawValue(c.kind)) << c.name;
        // The cases expect headphone-kind names containing "max" in any case to get one symbol and
        // all others the earbud symbol. A speaker hint still maps to the headphones kind.
        EXPECT_EQ(device(c.name, kind, 50).symbol(), c.symbol) << c.name;
    }
}
