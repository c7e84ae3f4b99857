// AlertEngine: which user notifications to raise now (low and critical battery, charge limit
// reached, an app draining the battery, a hot battery), and which not to raise again.
//
// A pure function of the readings, the kinds the user enabled, the low-battery threshold and the
// AlertState it updates in place: each alert fires once per episode and re-arms only when the
// condition has clearly gone (plugging in, climbing 5 points above the threshold, unplugging)
// or its cool-down has passed. `now` is part of the input; nothing here reads a clock.
// Thread-safe (no shared state); it cannot fail.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "BatteryCore/Alerts/AlertState.h"
#include "Foundation/Date.h"

namespace tarvona {

// Stored and sent by raw value; the order of allAlertKinds is the order shown in settings.
enum class AlertKind { lowBattery, limitReached, runawayApp, hotBattery };

inline constexpr std::array<AlertKind, 4> allAlertKinds{AlertKind::lowBattery, AlertKind::limitReached,
                                                        AlertKind::runawayApp, AlertKind::hotBattery};

// "lowBattery", "limitReached", "runawayApp", "hotBattery".
[[nodiscard]] std::string_view rawValue(AlertKind kind);
[[nodiscard]] std::optional<AlertKind> alertKindFromRaw(std::string_view raw);
// The kind's name in settings ("Low battery", …).
[[nodiscard]] std::string_view title(AlertKind kind);

struct AlertInput {
    struct Runaway {
        std::string name;   // the application
        std::string detail; // why the caller judged it to be draining the battery
        bool operator==(const Runaway&) const = default;
    };

    int percent = 0;                        // state of charge, %
    bool pluggedIn = false;                 // external power connected
    int limit = 100;                        // the user's charge limit, %; 100 or more: none
    std::optional<double> temperature;      // battery temperature, °C
    std::optional<int> heatLimit;           // charging pauses at or above it, °C
    std::optional<Runaway> runaway;
    std::optional<int> minutesLeft;         // estimated battery time left
    Date now;
};

struct Alert {
    AlertKind kind = AlertKind::lowBattery;
    std::string id;    // stable, so a delivered notification can be replaced
    std::string title;
    std::string body;
    bool operator==(const Alert&) const = default;
};

struct AlertEngine {
    static constexpr int criticalPercent = 10;
    static constexpr int defaultHotC = 40;
    static constexpr int rearmMargin = 5;                 // points above the low threshold
    static constexpr double runawayCooldown = 6 * 3600.0; // s, per application
    static constexpr double hotCooldown = 2 * 3600.0;     // s

    // The alerts to post now, in the order produced; `state` is updated for the caller to store.
    [[nodiscard]] static std::vector<Alert> evaluate(const AlertInput& input, const std::set<AlertKind>& enabled,
                                                     int lowThreshold, AlertState& state);

    // " · about 45 min left", " · about 2 h 5 min left", or empty without an estimate.
    [[nodiscard]] static std::string timeLeftText(std::optional<int> minutesLeft);
};

} // namespace tarvona
