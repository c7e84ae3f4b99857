// Bluetooth profiler output: parsing never crashes and every level it yields is 0...100.
#include "FuzzDriver.h"

#include "BatteryCore/Devices/DeviceBatteries.h"

using namespace tarvona;

// Whatever the level fields hold, every device and each of its parts must report a percent within
// 0...100.
void fuzzOne(std::string_view bytes)
{
    for (const auto& device : DeviceBatteries::parseProfiler(bytes)) {
        FUZZ_CHECK(device.percent >= 0 && device.percent <= 100);
        for (const auto& part : device.parts) FUZZ_CHECK(part.percent >= 0 && part.percent <= 100);
    }
}

// The seed holds a device with left, right and case levels, one with a main level, and one whose
// level is not a number.
std::vector<std::string> fuzzSeeds()
{
    return {R"({"SPBluetoothDataType":[{"device_connected":[)"
            R"({"Earbuds Pro":{"device_batteryLevelLeft":"90 %","device_batteryLevelRight":"85%",)"
            R"("device_batteryLevelCase":"60%","device_minorType":"Headphones"}},)"
            R"({"Studio Max":{"device_batteryLevelMain":"77%","device_minorType":"Headphones"}},)"
            R"({"Speaker":{"device_batteryLevel":"n/a"}}]}]})"};
}
