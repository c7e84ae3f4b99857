// Peripheral batteries on Linux: the kernel lists the batteries of wireless mice, keyboards,
// headsets and game controllers as power_supply entries whose "scope" is "Device" (the
// machine's own battery and adapters are "System" or unset). Each becomes one service
// dictionary: the device's name as "Product" and "capacity" as "BatteryPercent".
//
// A device that is switched off or out of range shows present=0 (its capacity then is stale or
// 0): it is left out. The name is "model_name"; drivers that give none (game controllers do)
// are named by the kind of device their supply name shows ("Game controller", "Keyboard", ...).
// Attributes that are missing or unreadable are left out, so the consumer skips what it
// cannot use.
//
// Entries are listed in name order (the kernel's directory order is not stable). Reads under a
// root directory, "/" in production, so tests lay out a fake tree. Never fails: an unreadable
// class directory gives an empty list. Thread-safe: no state besides the root.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "Platform/HIDDeviceRegistry.h"

namespace tarvona {

class LinuxHIDDeviceRegistry final : public HIDDeviceRegistry {
public:
    explicit LinuxHIDDeviceRegistry(std::filesystem::path root = "/");
    [[nodiscard]] std::vector<PropertyDictionary> services() const override;

    // The name shown for a device: its model name when it has one, else a name for the kind
    // of device its supply name shows.
    [[nodiscard]] static std::string deviceName(const std::string& supplyName, const std::optional<std::string>& modelName);

private:
    std::filesystem::path root_;
};

} // namespace tarvona
