/*
 * Lists peripheral batteries as property dictionaries by scanning the power_supply entries under
 * root_. services keeps entries whose scope is Device and leaves out those whose present reads 0.
 * It names each entry with deviceName and adds capacity when that reads as a number. deviceName
 * prefers a non-empty model name and otherwise matches words in the lower-cased supply name.
 */
#include "Platform/linux/LinuxHIDDeviceRegistry.h"

#include <algorithm>
#include <cctype>

#include "Platform/linux/PowerSupplyTree.h"

namespace tarvona {

LinuxHIDDeviceRegistry::LinuxHIDDeviceRegistry(std::filesystem::path root) : root_(std::move(root)) {}

std::string LinuxHIDDeviceRegistry::deviceName(const std::string& supplyName, const std::optional<std::string>& modelName)
{
    if (modelName && !modelName->empty()) return *modelName;
    std::string lower = supplyName;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    auto has = [&](const char* word) { return lower.find(word) != std::string::npos; };
    // The words the kernel's HID drivers put into their supply names.
    if (has("controller") || has("gamepad") || has("joycon") || has("xpad") || has("dualsense") || has("dualshock"))
        return "Game controller";
    // The checks run in order and the first match wins: a supply name holding both "gamepad" and
    // "keyboard" becomes "Game controller".
    if (has("keyboard") || has("kbd")) return "Keyboard";
    if (has("mouse")) return "Mouse";
    if (has("touchpad") || has("trackpad")) return "Trackpad";
    if (has("headset") || has("headphone")) return "Headset";
    if (has("wacom") || has("stylus")) return "Pen";
    return "Wireless device";
}

std::vector<PropertyDictionary> LinuxHIDDeviceRegistry::services() const
{
    using T = PowerSupplyTree;
    std::vector<PropertyDictionary> out;
    for (const auto& dir : PowerSupplyTree{root_}.supplies()) {
        // An unreadable scope never equals "Device", so such entries are skipped.
        if (T::text(dir, "scope") != "Device") continue;
        // A missing or unreadable present keeps the entry; only an explicit 0 drops it.
        if (T::number(dir, "present") == 0) continue;
        PropertyDictionary dict;
        dict["Product"] = deviceName(dir.filename().string(), T::text(dir, "model_name"));
        // Without a readable capacity the dictionary carries only Product.
        if (auto capacity = T::number(dir, "capacity")) dict["BatteryPercent"] = *capacity;
        out.push_back(std::move(dict));
    }
    return out;
}

} // namespace tarvona
