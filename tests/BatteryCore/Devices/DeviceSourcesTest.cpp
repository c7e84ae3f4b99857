#include <gtest/gtest.h>

#include <cerrno>
#include <sys/wait.h>

#include "BatteryCore/Devices/DeviceBatteries.h"
#include "Foundation/Json.h"
#include "Platform/fake/FakeHIDDeviceRegistry.h"
#include "Platform/linux/LinuxHIDDeviceRegistry.h"
#include "Platform/sim/SimHIDDeviceRegistry.h"
#include "support/TempFolder.h"

using namespace tarvona;
using namespace std::chrono_literals;
using K = DeviceBattery::Kind;

namespace {

DeviceBattery device(std::string name, K kind, int percent, std::vector<DeviceBattery::Part> parts = {})
{
    return {std::move(name), kind, percent, std::move(parts), false};
}

// Builds a Bluetooth service dictionary in which the product name and the level are each optional,
// so tests can omit either key or give it the wrong type.
PropertyDictionary service(std::optional<PropertyValue> product, std::optional<PropertyValue> percent)
{
    PropertyDictionary d{{"Transport", "Bluetooth"}};
    if (product) d["Product"] = *product;
    if (percent) d["BatteryPercent"] = *percent;
    return d;
}

// An earbud device with only Left and Right levels (with a space before '%') and a mouse at 12%.
std::string bluetoothReport()
{
    using json::Json;
    Json earbuds = Json::object();
    earbuds["Earbuds Pro"] = {{"device_batteryLevelLeft", "90 %"}, {"device_batteryLevelRight", "85 %"}};
    Json mouse = Json::object();
    mouse["Magic Mouse"] = {{"device_batteryLevelMain", "12%"}};
    Json controller = Json::object();
    controller["device_connected"] = Json::array({earbuds, mouse});
    Json doc = Json::object();
    doc["SPBluetoothDataType"] = Json::array({controller});
    return json::dump(doc);
}

// Built once and pasted into the script bodies as a here-document or a `printf` argument.
const std::string report = bluetoothReport();

void installProfiler(const tarvona::testing::TempFolder& root, const std::string& body)
{
    const auto p = root.write("usr/sbin/system_profiler",
                              "#!/bin/sh\n"
                              "[ \"$*\" = \"SPBluetoothDataType -json -detailLevel basic\" ] || exit 2\n" + body);
    // `owner_all` replaces the file mode with read, write and execute for the owner, which makes
    // the script runnable.
    std::filesystem::permissions(p, std::filesystem::perms::owner_all);
}

} // namespace

TEST(DeviceBatteries, RegistryDevicesOnePerNameWithLevelsClamped)
{
    const FakeHIDDeviceRegistry registry({
        service("Magic Mouse", 55),
        service("Magic Mouse", 20),                  // same product again
        service("", 50),                             // empty name
        service(std::nullopt, 50),                   // no name
        service("Magic Keyboard", std::nullopt),     // no level
        service("Magic Trackpad", 130),
        service("Pen", -4),
        service("Remote", "50"),                     // a level that is not a number
        service(PropertyValue(int64_t{7}), 50),      // a name that is not text
        service("Puck", 42.7),
        service("Dial", PropertyValue(uint64_t{1} << 63)),
    });
    // Only the first entry of a repeated name is kept (55, not 20). Entries whose name is missing,
    // empty or not text are dropped, as are those whose level is missing or a string. Levels 130
    // and -4 clamp to 100 and 0, 42.7 becomes 42, and the unsigned 2^63 clamps to 100.
    EXPECT_EQ(DeviceBatteries::readHID(registry),
              (std::vector<DeviceBattery>{device("Magic Mouse", K::mouse, 55), device("Magic Trackpad", K::trackpad, 100),
                                          device("Pen", K::other, 0), device("Puck", K::other, 42),
                                          device("Dial", K::other, 100)}));
}

TEST(DeviceBatteries, MergeKeepsRegistryDevicesFirstAndOnly)
{
    const std::vector<DeviceBattery> hid = {device("Magic Mouse", K::mouse, 55), device("Magic Keyboard", K::keyboard, 80)};
    const std::vector<DeviceBattery> bluetooth = {device("Beats", K::headphones, 30), device("Magic Mouse", K::mouse, 10),
                                                  device("Earbuds", K::headphones, 70)};
    // Registry entries come first, then only the Bluetooth entries whose names are new. The
    // Bluetooth mouse at 10% is dropped although its level differs.
    EXPECT_EQ(DeviceBatteries::merge(hid, bluetooth),
              (std::vector<DeviceBattery>{hid[0], hid[1], bluetooth[0], bluetooth[2]}));
    EXPECT_EQ(DeviceBatteries::merge({}, bluetooth), bluetooth);
}

TEST(DeviceBatteries, VirtualMacRegistry)
{
    tarvona::testing::TempFolder root;
    // The registry reads a property list stored at `relativePath` under the root, and no file
    // means no services.
    const SimHIDDeviceRegistry registry(root.path());
    EXPECT_TRUE(registry.services().empty()); // the machine has published nothing

    const PropertyArray published = {PropertyDictionary{{"Product", "Magic Keyboard"}, {"BatteryPercent", 64}},
                                     PropertyValue("not a service"),
                                     PropertyDictionary{{"Product", "Magic Mouse"}, {"BatteryPercent", 9}}};
    // The same array written as XML and as binary must read the same, and the non-dictionary
    // element is skipped.
    for (auto format : {PropertyList::Format::xml, PropertyList::Format::binary}) {
        root.write(SimHIDDeviceRegistry::relativePath, PropertyList::serialize(published, format));
        EXPECT_EQ(DeviceBatteries::readHID(registry),
                  (std::vector<DeviceBattery>{device("Magic Keyboard", K::keyboard, 64), device("Magic Mouse", K::mouse, 9)}));
    }
    // Empty text, a truncated document, and a list whose root is a dictionary instead of an array
    // all give no services.
    for (const char* bad : {"", "<plist><array><dict>", "<?xml version=\"1.0\"?><plist><dict/></plist>"}) {
        root.write(SimHIDDeviceRegistry::relativePath, bad);
        EXPECT_TRUE(registry.services().empty()) << bad;
    }
}

TEST(DeviceBatteries, LinuxPowerSupplyDevices)
{
    tarvona::testing::TempFolder root;
    const auto supply = [&](const std::string& entry, const std::string& attr, const std::string& value) {
        root.write("devices/" + entry + "/" + attr, value);
    };
    // The system battery and the AC adapter are not `scope` Device entries, and the expected
    // services leave them out.
    supply("BAT0", "type", "Battery\n");
    supply("BAT0", "capacity", "80\n");
    supply("BAT0", "scope", "System\n");
    supply("AC", "online", "1\n");
    supply("hidpp_battery_0", "scope", "Device\n");
    supply("hidpp_battery_0", "model_name", "MX Master 3\n");
    supply("hidpp_battery_0", "capacity", "85\n");
    supply("hid-keyboard-battery", "scope", "Device\n");
    supply("hid-keyboard-battery", "model_name", "Magic Keyboard\n");
    supply("hid-keyboard-battery", "capacity_level", "Normal\n"); // no percentage
    supply("ps-controller-battery", "scope", "Device\n");
    supply("ps-controller-battery", "capacity", "100\n");            // no model name
    supply("odd-battery", "scope", "Device\n");
    supply("odd-battery", "model_name", "Odd Mouse\n");
    supply("odd-battery", "capacity", "lots\n");
    // sysfs lists its entries as links to the devices.
    std::filesystem::create_directories(root.path() / "sys/class/power_supply");
    for (auto& entry : std::filesystem::directory_iterator(root.path() / "devices"))
        std::filesystem::create_directory_symlink(entry.path(), root.path() / "sys/class/power_supply" / entry.path().filename());

    const LinuxHIDDeviceRegistry registry(root.path());
    // Expected in entry-name order. Model names lose their trailing newline. A `capacity` that is
    // not a number, or a plain `capacity_level`, gives no `BatteryPercent` key, and `readHID` then
    // drops those entries.
    EXPECT_EQ(registry.services(),
              (std::vector<PropertyDictionary>{{{"Product", "Magic Keyboard"}},
                                               {{"Product", "MX Master 3"}, {"BatteryPercent", 85}},
                                               {{"Product", "Odd Mouse"}},
                                               {{"Product", "Game controller"}, {"BatteryPercent", 100}}}));
    // A controller without a model name is named by its kind, not dropped.
    EXPECT_EQ(DeviceBatteries::readHID(registry),
              (std::vector<DeviceBattery>{device("MX Master 3", K::other, 85), device("Game controller", K::other, 100)}));
    // A root with no power supply folder gives an empty list rather than an error.
    EXPECT_TRUE(LinuxHIDDeviceRegistry(root.path() / "nowhere").services().empty());
}

TEST(DeviceBatteries, ReadsTheMachinesProfiler)
{
    const std::vector<DeviceBattery> both = {
        device("Earbuds Pro", K::headphones, 85, {{"Left", 90}, {"Right", 85}}), device("Magic Mouse", K::mouse, 12)};
    // `script` is the body of the profiler script, and all cases use a 300 ms time-out.
    struct Case {
        const char* name;
        std::optional<std::string> script; // absent: no profiler installed
        std::vector<DeviceBattery> expected;
    } cases[] = {
        {"prints and exits", "cat <<'DOC'\n" + report + "\nDOC\n", both},
        {"prints everything, then hangs", "cat <<'DOC'\n" + report + "\nDOC\nexec sleep 30\n", both},
        {"prints half, then hangs", "printf '%s' '" + report.substr(0, report.size() / 2) + "'\nexec sleep 30\n", {}},
        {"fails", "exit 1\n", {}},
        {"missing", std::nullopt, {}},
    };
    for (const auto& c : cases) {
        tarvona::testing::TempFolder root;
        if (c.script) installProfiler(root, *c.script);
        // The virtual Mac root makes `readBluetooth` run the script at `usr/sbin/system_profiler`
        // under that root.
        const Folders folders = Folders::virtualMac(root.path());
        // Complete output counts even if the profiler then hangs. Half the JSON fails to parse, so
        // it gives no devices, the same as a failing or missing profiler. `exec sleep 30` makes
        // the hanging process the sleeper itself.
        EXPECT_EQ(DeviceBatteries::readBluetooth(folders, 300ms), c.expected) << c.name;
        // A hanging profiler was killed and reaped: no child of ours is left, running or zombie.
        errno = 0;
        // `WNOHANG` returns -1 with `ECHILD` only when there are no children at all. A running
        // child would give 0, and an unreaped one its process id.
        EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1) << c.name;
        EXPECT_EQ(errno, ECHILD) << c.name;
    }
}
