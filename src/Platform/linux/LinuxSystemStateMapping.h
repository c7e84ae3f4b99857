// The pure half of the Linux system-state and keyboard-light backends: what was read from
// sysfs, procfs, logind, power-profiles-daemon and the X server, mapped into the shapes of the
// SystemStateSource seam. No I/O here; every function is tested on literal values.
//
// Mappings:
//   - Displays: DRM connectors (/sys/class/drm/cardN-NAME) whose status is "connected" and
//     whose "enabled" is not "disabled" are active; eDP, LVDS and DSI connectors are built in.
//     Ids are 1, 2, ... in connector-name order.
//   - Built-in brightness: the backlight that sits below a built-in connector's device folder;
//     failing that, by the kernel's advice on several interfaces for one panel: firmware before
//     platform before raw. Level = actual_brightness (else brightness) / max_brightness.
//   - Thermal level (the Mac's 0 nominal ... 3 critical): per zone, a reached "critical" or
//     "hot" trip point is 3, a reached "passive" trip (the kernel throttles) 2, a reached
//     "active" trip (fans on) 1, else 0; the machine's level is the highest over its zones.
//     Trip temperatures of 0 or below (unused trip slots) are ignored.
//   - Low Power Mode: power-profiles-daemon's active profile is "power-saver".
//   - Assertions from logind inhibitors: one that inhibits "idle" keeps the display on
//     ("PreventUserIdleDisplaySleep"); one that blocks "sleep" keeps the machine awake
//     ("PreventUserIdleSystemSleep"); delay locks and the handle-* and shutdown locks keep
//     nothing awake and are left out. The reason given ("why") is the assertion's name.
//   - Windows from the X11 client list: a window with no _NET_WM_WINDOW_TYPE or of type NORMAL
//     or DIALOG is on the normal layer (0), any other type (dock, desktop, menu, ...) on layer 1.
//     The owner is the name of the process that _NET_WM_PID names; a window without one or
//     whose process is gone is left out.
//
// Thread-safe: no state.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/SystemStateSource.h"

namespace tarvona::linuxsystem {

struct Connector {
    std::string name;    // "card0-eDP-1"
    std::string status;  // "connected", "disconnected", "unknown"
    std::string enabled; // "enabled", "disabled", or empty when the attribute is missing
    std::vector<std::string> children; // names of the folders below the connector's device
};

struct Backlight {
    std::string name; // "intel_backlight"
    std::string type; // "firmware", "platform", "raw"
    std::optional<int64_t> actualBrightness, brightness, maxBrightness;
};

struct TripPoint {
    std::string type; // "active", "passive", "hot", "critical"
    int64_t milliCelsius = 0;
};

struct ThermalZone {
    std::optional<int64_t> milliCelsius;
    std::vector<TripPoint> trips;
};

struct Inhibitor {
    std::string what, who, why, mode;
    uint32_t uid = 0, pid = 0;
};

struct X11Window {
    uint32_t pid = 0; // 0: no _NET_WM_PID
    std::vector<std::string> types; // _NET_WM_WINDOW_TYPE atom names, most specific first
    uint32_t width = 0, height = 0;
};

// eDP, LVDS or DSI after the "cardN-" prefix.
[[nodiscard]] bool isBuiltInConnector(std::string_view name);
// The active displays and, for the first built-in one, the index of its connector.
struct ActiveDisplays {
    std::vector<SystemStateSource::Display> displays;
    std::optional<size_t> builtInConnector;
};
[[nodiscard]] ActiveDisplays activeDisplays(std::vector<Connector> connectors);
// Index of the built-in panel's backlight among `backlights`, given the built-in connector.
[[nodiscard]] std::optional<size_t> chooseBacklight(const std::vector<Backlight>& backlights, const Connector* builtIn);
[[nodiscard]] std::optional<float> backlightLevel(const Backlight& backlight);

[[nodiscard]] int64_t thermalLevel(const std::vector<ThermalZone>& zones);
[[nodiscard]] bool lowPowerMode(std::string_view activeProfile);

// Grouped by pid in order of first appearance; `processPath` names a pid's executable (or
// process name) when it can be found; failing that, logind's "who" stands in.
[[nodiscard]] std::vector<SystemStateSource::ProcessAssertions>
assertions(const std::vector<Inhibitor>& inhibitors, const std::function<std::optional<std::string>(uint32_t)>& processPath);

// The window list as window dictionaries; `processName` names a pid's process.
[[nodiscard]] PropertyValue windowList(const std::vector<X11Window>& windows,
                                       const std::function<std::optional<std::string>(uint32_t)>& processName);

// "/usr/bin/foo (deleted)" -> "/usr/bin/foo": how procfs shows an executable replaced on disk.
[[nodiscard]] std::string withoutDeletedSuffix(std::string path);

} // namespace tarvona::linuxsystem
