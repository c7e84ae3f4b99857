// The virtual Mac's HID event services. The machine publishes them as an XML (or binary)
// property list, <machine root>/.vmac/registry/AppleDeviceManagementHIDEventService.plist: an
// array of dictionaries in iteration order. Read afresh on every call, so devices the machine
// adds or drains show up at once. A missing, oversized or malformed file reads as no devices;
// elements that are not dictionaries are skipped. Thread-safe: no state besides the path.
#pragma once

#include <filesystem>

#include "Platform/HIDDeviceRegistry.h"

namespace tarvona {

class SimHIDDeviceRegistry final : public HIDDeviceRegistry {
public:
    explicit SimHIDDeviceRegistry(std::filesystem::path machineRoot);
    [[nodiscard]] std::vector<PropertyDictionary> services() const override;

    // Where the machine publishes the list, relative to its root.
    static constexpr const char* relativePath = ".vmac/registry/AppleDeviceManagementHIDEventService.plist";

private:
    std::filesystem::path file_;
};

} // namespace tarvona
