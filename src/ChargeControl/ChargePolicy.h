// ChargePolicy: the pure decision function of the charge controller.
//
// Given the configuration and one reading of the battery and its surroundings, `decide` says
// whether charging must be cut (the adapter disabled, or the charge switch's equivalent on the
// machine at hand), why in words for the user,
// and which one-shot items (a reached discharge target, a calibration phase) the caller should
// retire. It reads no clock, file or environment: `now` and the calendar arrive in `Inputs`,
// and every wanted change comes back in `Decision`. No state, no failures, thread-safe.
//
// `decide` runs once a minute in a root daemon and costs well under a microsecond unless a
// top-up schedule needs one calendar look-up. It works on the configuration's sanitized copy.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "ChargeControl/ChargeConfig.h"
#include "Foundation/Calendar.h"
#include "Foundation/Date.h"

namespace tarvona::ChargePolicy {

// How reasons name the system's own charge limit where they tell the user to change it: the
// macOS Charge Limit setting (the virtual Mac), or the Linux kernel's charge threshold.
enum class SystemLimitWords { macOS, linuxKernel };

// One reading. The calendar gives weekdays and wall-clock times for the top-up schedule.
struct Inputs {
    int64_t percent = 0;
    bool pluggedIn = false;
    bool adapterCut = false;
    std::optional<int64_t> nativeLimit;  // the system's own limit when enabled and readable
    std::optional<double> temperature;   // battery, °C
    bool heatPaused = false;             // the previous decision was a heat pause
    Date now;
    Calendar calendar;
    SystemLimitWords words = SystemLimitWords::macOS;
};

struct Decision {
    bool cutAdapter = false;
    std::string reason;
    bool dischargeDone = false; // clear `dischargeTo`
    bool heatPaused = false;    // feed back as Inputs::heatPaused
    // Absent: leave the calibration alone; holding a value: replace it; holding nothing: the
    // run has finished, clear it.
    std::optional<std::optional<ChargeConfig::Calibration>> calibrationChange;

    bool operator==(const Decision&) const = default;
};

inline constexpr int64_t safetyFloor = 10;     // percent; below it the battery always charges
inline constexpr double heatHysteresis = 3.0;  // °C a paused battery must cool below the limit

[[nodiscard]] Decision decide(const ChargeConfig& config, const Inputs& inputs);

// The calibration run's step: discharging to 15 %, charging to 100 %, resting there an hour.
[[nodiscard]] Decision calibrate(const ChargeConfig::Calibration& calibration, const Inputs& inputs);

// The limit in force at inputs.now: the configured limit raised by an active boost or by an
// open top-up window. Uses `config` as given.
[[nodiscard]] int64_t effectiveLimit(const ChargeConfig& config, const Inputs& inputs);

// The first scheduled top-up time at or after `after`, looking at most a week ahead. A time in
// a daylight-saving gap moves to the next existing time; a repeated time takes the first.
[[nodiscard]] std::optional<Date> nextDeadline(const ChargeConfig::TopUp& topUp, Date after, const Calendar& calendar);

// Seconds the caller may wait before evaluating again when nothing else happens: 10 near a
// threshold, 30 while a calibration runs or a heat limit is set, 60 otherwise.
[[nodiscard]] double nextCheck(int64_t percent, const ChargeConfig& config);

} // namespace tarvona::ChargePolicy
