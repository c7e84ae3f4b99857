// SystemStateSource: the machine facts that explain battery drain without being battery
// readings, in the shapes the Mac's own interfaces give them, so that one reader
// (BatteryCore/System/SystemState) applies the same checks to every backend:
//   - the power-management root domain's registry properties ("AppleClamshellState",
//     "Wake Reason", "Last Sleep Reason", "Wake Type"),
//   - the active displays, which of them is built in, and the built-in panel's brightness,
//   - the thermal state (0 to 3) and the Low Power Mode flag,
//   - power assertions by process, each process with its executable path when known,
//   - the window list as window dictionaries ("kCGWindowLayer", "kCGWindowOwnerName",
//     "kCGWindowBounds" with "Width" and "Height").
//
// Backends: the virtual Mac (sim), Linux (sysfs, logind, power-profiles-daemon, X11), and a fake
// for tests. A reader of OS facts: nothing fails. An unreachable service gives an empty
// dictionary, an empty list, absent or the default; values of unexpected types are passed
// through for the reader to reject. Every call is bounded in time. Implementations are safe to
// call from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Foundation/PropertyValue.h"

namespace tarvona {

class SystemStateSource {
public:
    struct Display {
        uint32_t id = 0;
        bool builtIn = false;
        bool operator==(const Display&) const = default;
    };

    // The power assertions one process holds: "assertions" should be a list of dictionaries
    // with "AssertType" and "AssertName" texts.
    struct ProcessAssertions {
        int32_t pid = 0;
        std::optional<std::string> executablePath; // absent when the process cannot be looked up
        PropertyValue assertions;
        bool operator==(const ProcessAssertions&) const = default;
    };

    virtual ~SystemStateSource() = default;

    // Every property of the root domain; empty when it cannot be reached.
    [[nodiscard]] virtual PropertyDictionary rootDomainProperties() const = 0;
    // The active displays in the system's order; empty when there are none or the query fails.
    [[nodiscard]] virtual std::vector<Display> activeDisplays() const = 0;
    // The brightness of a display, 0 to 1 as the panel reports it; absent when the brightness
    // function is missing or reports an error for that display.
    [[nodiscard]] virtual std::optional<float> brightness(uint32_t display) const = 0;
    // The system's thermal state, 0 (nominal) to 3 (critical) when it is known.
    [[nodiscard]] virtual int64_t thermalState() const = 0;
    [[nodiscard]] virtual bool lowPowerMode() const = 0;
    // Absent when the assertion query fails.
    [[nodiscard]] virtual std::optional<std::vector<ProcessAssertions>> assertionsByProcess() const = 0;
    // The window list (normally a list of window dictionaries); absent when there is none.
    [[nodiscard]] virtual std::optional<PropertyValue> windowList() const = 0;
};

} // namespace tarvona
