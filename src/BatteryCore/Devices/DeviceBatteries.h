// DeviceBatteries: battery levels of wireless peripherals. Apple keyboards, mice and trackpads
// report through the registry's HID event services; Bluetooth audio devices (earbuds with left,
// right and case batteries) only through the system profiler. The two lists are read
// separately and merged, the registry winning for a name both report.
//
// Nothing here fails: an unreachable registry, a profiler that cannot start or hangs (it is
// killed at the time-out and reaped; what it printed is still parsed) and output that is not the
// expected JSON all give fewer or no devices. Levels outside 0…100 from any source are clamped
// into it, so a device reads the same whichever source reports it. readBluetooth blocks for up
// to the time-out; call it off the main thread. All functions are thread-safe.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Folders.h"
#include "Platform/HIDDeviceRegistry.h"

namespace tarvona {

struct DeviceBattery {
    enum class Kind { mouse, keyboard, trackpad, headphones, other };

    // One battery of a multi-part device: "Left", "Right" or "Case".
    struct Part {
        std::string label;
        int percent = 0;
        bool operator==(const Part&) const = default;
    };

    std::string name; // as the system reports it; identifies the device
    Kind kind = Kind::other;
    int percent = 0;
    std::vector<Part> parts; // earbuds and case; empty for single-battery devices
    bool charging = false;   // neither source tells

    bool operator==(const DeviceBattery&) const = default;

    // The system symbol image for the device's icon.
    [[nodiscard]] std::string_view symbol() const;

    // The kind guessed from the name and an optional type hint (the profiler's minor type),
    // by case-insensitive keywords.
    [[nodiscard]] static Kind kindFor(std::string_view name, std::optional<std::string_view> hint = std::nullopt);
};

// "mouse", "keyboard", "trackpad", "headphones", "other".
[[nodiscard]] std::string_view rawValue(DeviceBattery::Kind kind);

namespace DeviceBatteries {

// Profiler output beyond this is cut and then fails to parse: a Bluetooth report is a few
// kilobytes per device.
inline constexpr size_t maxProfilerBytes = 4 << 20;

// Registry devices in iteration order, one per product name.
[[nodiscard]] std::vector<DeviceBattery> readHID(const HIDDeviceRegistry& registry);

// Runs the machine's system_profiler for its Bluetooth report and parses what it printed.
[[nodiscard]] std::vector<DeviceBattery> readBluetooth(const Folders& folders, std::chrono::milliseconds timeout);

// The devices of a profiler report ("SPBluetoothDataType" as JSON), sorted by name.
[[nodiscard]] std::vector<DeviceBattery> parseProfiler(std::string_view bytes);

// The registry devices, then the Bluetooth devices whose names the registry does not list.
[[nodiscard]] std::vector<DeviceBattery> merge(const std::vector<DeviceBattery>& hid,
                                               const std::vector<DeviceBattery>& bluetooth);

} // namespace DeviceBatteries

} // namespace tarvona
