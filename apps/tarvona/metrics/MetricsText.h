// MetricsText: this machine's battery, charge control and history as Prometheus metrics, in the
// text exposition format (version 0.0.4): a HELP and a TYPE line per family, base units
// (seconds, joules, coulombs, watts, degrees Celsius), fractions as `_ratio`, counters as
// `_total`.
//
// `render` is pure: every figure comes in `MetricsInput`, and the same input gives the same
// text. Families whose figure is unknown are left out (no battery, no daemon, no history), never
// written as 0 or NaN. One machine never yields more than `maxSeries` series: the states are
// fixed sets, and the applications are the `topApps` heaviest of the last ten minutes.
//
// Labels carry only values from fixed sets, this build's version, and application names that
// pass `appLabel`: letters and digits with a few separators, at most 40 characters, never a path
// and never one of the user names given. Any other application is shown as "(other)", a value no
// application name can take, and applications sharing a label are added together.
//
// Thread-safe (no state).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "BatteryCore/Battery/BatterySnapshot.h"
#include "BatteryCore/Predictions/HealthForecaster.h"
#include "BatteryCore/Predictions/Predictor.h"
#include "BatteryCore/Storage/HistoryRecords.h"
#include "ChargeControl/HelperStatus.h"
#include "Foundation/Date.h"

namespace tarvona::metrics {

// One application's average power over the last ten minutes.
struct AppPower {
    std::string name;
    double watts = 0;
    bool operator==(const AppPower&) const = default;
};

// How the daemon answered.
enum class DaemonReach {
    answered,      // `status` holds its status
    unreachable,   // no daemon listening, or no answer in time
    refused,       // it turned this program away, or answered what could not be read
};

struct MetricsInput {
    Date now;                                // wall clock: when these figures were made
    std::string version;                     // this build's version
    std::optional<BatterySnapshot> battery;  // absent: no battery
    DaemonReach daemon = DaemonReach::unreachable;
    std::optional<HelperStatus> status;      // with DaemonReach::answered
    std::optional<int64_t> limitInForce;     // the configured limit raised by a boost or top-up
    std::optional<HealthForecast> forecast;
    std::optional<TimeEstimate> timeLeft;
    // From the console user's history; absent or empty when none was read.
    std::optional<RunningTotals> totals;
    std::vector<AppPower> apps;              // heaviest first
    // Login names (and the like) that must never appear in a label.
    std::vector<std::string> userNames;
};

// What the daemon is doing with the charger, from its decision's words.
enum class ChargeState { onBattery, charging, toppingUp, holding, discharging, heatPaused, calibrating, other };
// The daemon's reachability and its last error.
enum class DaemonState { ok, unreachable, refused, chargeSwitchFailed, flapGuard, otherError };

inline constexpr size_t topApps = 5;
inline constexpr size_t maxSeries = 40;
inline constexpr std::string_view otherApp = "(other)";

[[nodiscard]] std::string render(const MetricsInput& input);

[[nodiscard]] ChargeState chargeState(const HelperStatus& status);
[[nodiscard]] DaemonState daemonState(DaemonReach reach, const std::optional<HelperStatus>& status);
[[nodiscard]] std::string_view name(ChargeState state);
[[nodiscard]] std::string_view name(DaemonState state);

// The application's name as a label value, or absent when it may not be one.
[[nodiscard]] std::optional<std::string> appLabel(std::string_view app, const std::vector<std::string>& userNames);

} // namespace tarvona::metrics
