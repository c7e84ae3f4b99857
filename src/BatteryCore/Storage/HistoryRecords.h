// The history's records: what the store writes (PowerSample, AppEnergy, SleepSession) and what
// its queries return (AppTotal, AppHour, DischargeStats, HourDetail, HourSummary, HealthPoint),
// and the running totals kept beside them (RunningTotals).
// Plain values with member-wise equality; power in W, energy in J, CPU time in s in memory.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Foundation/Date.h"

namespace tarvona {

// One minute of history.
struct PowerSample {
    Date time;                              // the minute the sample stands for
    int64_t percent = 0;
    bool isCharging = false;
    bool externalConnected = false;
    std::optional<double> systemWatts;
    std::optional<double> batteryWatts;     // negative while discharging
    std::optional<double> adapterWatts;
    std::optional<double> temperature;      // °C
    std::optional<double> brightness;       // 0...1
    std::optional<double> gpuWatts;
    int64_t externalDisplays = 0;
    bool lidClosed = false;
    bool lowPowerMode = false;
    bool operator==(const PowerSample&) const = default;
};

// One application's use in one minute. `estimated`: the energy was worked out from CPU time
// and wake-ups because the system gave no energy figure for the app.
struct AppEnergy {
    Date time;
    std::string app;
    double joules = 0;
    double cpuSeconds = 0;
    int64_t wakeups = 0;
    bool estimated = false;
    bool operator==(const AppEnergy&) const = default;
};

// An application's total over a period; `estimated` when any of it was estimated.
struct AppTotal {
    std::string app;
    double joules = 0;
    double cpuSeconds = 0;
    int64_t wakeups = 0;
    bool estimated = false;
    bool operator==(const AppTotal&) const = default;
};

// One application's total in one hour; `estimated` when any of it was estimated.
struct AppHour {
    Date start;
    double joules = 0;
    double cpuSeconds = 0;
    int64_t wakeups = 0;
    bool estimated = false;
    bool operator==(const AppHour&) const = default;
};

// Average discharge over a period.
struct DischargeStats {
    double watts = 0;
    int64_t minutes = 0;
    bool operator==(const DischargeStats&) const = default;
};

// One period of system sleep.
struct SleepSession {
    Date start;
    Date end;
    int64_t percentStart = 0;
    int64_t percentEnd = 0;
    bool pluggedIn = false;
    std::optional<std::string> wakeReason;

    [[nodiscard]] double hours() const { return (end - start) / 3600.0; }
    // Positive for a drop; 0 for an empty session.
    [[nodiscard]] double percentPerHour() const
    {
        const double h = hours();
        return h > 0 ? static_cast<double>(percentStart - percentEnd) / h : 0;
    }
    bool operator==(const SleepSession&) const = default;
};

// One hour of history.
struct HourDetail {
    Date start;                   // UTC hour boundary
    int64_t minutes = 0;
    int64_t batteryMinutes = 0;
    int64_t chargingMinutes = 0;
    double avgPercent = 0;
    int64_t minPercent = 0;
    int64_t maxPercent = 0;
    double dischargeWh = 0;
    std::optional<double> brightness;
    bool operator==(const HourDetail&) const = default;
};

// The light form of an hour.
struct HourSummary {
    Date start;
    int64_t minutes = 0;
    int64_t batteryMinutes = 0;
    double dischargeWh = 0;
    bool operator==(const HourSummary&) const = default;
};

// The battery's health on one day.
struct HealthPoint {
    Date day;          // local midnight
    double health = 0; // fraction of design capacity
    int64_t cycles = 0;
    bool operator==(const HealthPoint&) const = default;
};

// Amounts the history counts up for as long as the file lives: energy drawn from the battery
// (J) and time spent on external power at 95 % charge or more (s). Written with the minute
// they belong to and never lowered, so a roll-up or a restart leaves them as they were; what
// one flush adds has the same shape.
struct RunningTotals {
    double dischargedJoules = 0;
    double highChargeSeconds = 0;
    bool operator==(const RunningTotals&) const = default;
};

} // namespace tarvona
