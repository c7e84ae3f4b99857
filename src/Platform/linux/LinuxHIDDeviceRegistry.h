// Peripheral batteries on Linux: the kernel lists the batteries of wireless mice, keyboards and
// headsets as power_supply entries whose "scope" is "Device" (the machine's own battery and
// adapters are "System" or unset). Each becomes one service dictionary: "model_name" as
// "Product" and "capacity" as "BatteryPercent"; attributes that are missing or unreadable are
// left out, so the consumer skips what it cannot use.
//
// Entries are listed in name order (the kernel's directory order is not stable). Reads under a
// root directory, "/" in production, so tests lay out a fake tree. Never fails: an unreadable
// class directory gives an empty list. Thread-safe: no state besides the root.
#pragma once

#include <filesystem>

#include "Platform/HIDDeviceRegistry.h"

namespace tarvona {

class LinuxHIDDeviceRegistry final : public HIDDeviceRegistry {
public:
    explicit LinuxHIDDeviceRegistry(std::filesystem::path root = "/");
    [[nodiscard]] std::vector<PropertyDictionary> services() const override;

private:
    std::filesystem::path root_;
};

} // namespace tarvona
