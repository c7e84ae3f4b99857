// SystemState: the machine facts that explain battery drain but are not battery readings (the
// built-in display's brightness, active and external displays, the lid, the thermal level,
// Low Power Mode, why the machine last slept and woke), the power assertions that keep the
// machine or the display awake, and the applications that show windows.
//
// SystemStateReader and WindowList read a SystemStateSource (the platform seam) and apply the
// checks here, so every backend is judged alike: values of the wrong type count as absent, a
// failed query gives an empty list or set. Nothing fails or logs. The pure functions below do
// all the deciding and are tested on literal values.
//
// Thread rules: the reader holds only a reference to its source and is as thread-safe as the
// source (every backend is safe to call from any thread). The application calls the window and
// display queries from its main thread, as the platform's window server expects.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "BatteryCore/System/PowerAssertion.h"
#include "Platform/SystemStateSource.h"

namespace tarvona {

struct SystemState {
    enum class ThermalLevel { nominal, fair, serious, critical };

    std::optional<double> builtInBrightness; // 0...1
    int activeDisplays = 0;
    int externalDisplays = 0;
    std::optional<bool> lidClosed;
    ThermalLevel thermalState = ThermalLevel::nominal;
    bool lowPowerMode = false;
    std::optional<std::string> lastWakeReason;
    std::optional<std::string> lastSleepReason;
    std::optional<std::string> wakeType;

    bool operator==(const SystemState&) const = default;
};

// "nominal", "fair", "serious", "critical": the level's text (its JSON form).
[[nodiscard]] std::string_view rawValue(SystemState::ThermalLevel level);
[[nodiscard]] std::optional<SystemState::ThermalLevel> thermalLevelFromRaw(std::string_view text);
// The system's thermal state 0...3; anything else is nominal.
[[nodiscard]] SystemState::ThermalLevel thermalLevel(int64_t systemValue);

class SystemStateReader {
public:
    explicit SystemStateReader(const SystemStateSource& source) : source_(source) {}

    [[nodiscard]] SystemState read() const;
    // Display-keeping assertions first, each group by process name.
    [[nodiscard]] std::vector<PowerAssertion> assertions() const;

    // The state from what the source reported. `brightness` is asked only for the first
    // built-in display among the active ones.
    [[nodiscard]] static SystemState build(const PropertyDictionary& rootDomain,
                                           const std::vector<SystemStateSource::Display>& displays,
                                           const std::function<std::optional<float>(uint32_t)>& brightness,
                                           int64_t thermalState, bool lowPowerMode);
    // The sorted assertion list; empty when the query failed or any process's assertions are
    // not a list of dictionaries.
    [[nodiscard]] static std::vector<PowerAssertion>
    assertions(const std::optional<std::vector<SystemStateSource::ProcessAssertions>>& byProcess);

private:
    const SystemStateSource& source_;
};

namespace WindowList {

// Owner names of the applications with at least one window on the normal layer (0) whose
// bounds are wider and taller than 80 points.
[[nodiscard]] std::set<std::string> appsWithWindows(const SystemStateSource& source);
[[nodiscard]] std::set<std::string> appsWithWindows(const std::optional<PropertyValue>& windowList);

} // namespace WindowList

} // namespace tarvona
