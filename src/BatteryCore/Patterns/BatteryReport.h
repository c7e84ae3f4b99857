// BatteryReport: the multi-day report condensed from hourly history (hours on battery, drain,
// the weekday-by-hour heat map, charging habits, display share, heaviest apps, daily energy and
// recent charge sessions). Built by ReportBuilder; read by the application and the insight
// rules. Plain values, safe to copy between threads.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "BatteryCore/Storage/HistoryRecords.h"
#include "Foundation/Date.h"

namespace tarvona {

// One stretch of charging, gathered from consecutive charging hours.
struct ChargeSession {
    Date start;
    Date end;
    int64_t from = 0;    // percent at the start
    int64_t to = 0;      // percent reached
    int64_t minutes = 0; // minutes of charging
    bool operator==(const ChargeSession&) const = default;
};

struct BatteryReport {
    struct AppShare {
        std::string name;
        double share = 0;          // fraction of all apps' energy, 0...1
        double wattsOnAverage = 0; // the app's energy spread over the whole period
        bool operator==(const AppShare&) const = default;
    };
    struct DailyEnergy {
        Date day;   // start of the local day
        double wh = 0;
        bool operator==(const DailyEnergy&) const = default;
    };
    struct Slot {
        std::string label; // "Weekdays around 2 PM"
        double watts = 0;
        bool operator==(const Slot&) const = default;
    };

    static constexpr int kCells = 168; // weekday row (0 = Monday) x 24 + local hour

    double days = 1;
    double batteryHoursPerDay = 0;
    std::optional<double> avgDrainWatts;
    std::optional<double> hoursPerCharge;
    std::optional<double> cyclesPerWeek;
    std::vector<std::optional<double>> heatmap = std::vector<std::optional<double>>(kCells);
    std::vector<double> chargingByHour = std::vector<double>(24, 0.0);
    std::vector<double> batteryByHour = std::vector<double>(24, 0.0);
    double highChargeHoursPerWeek = 0;
    int64_t deepDischargeDays = 0;
    std::optional<double> displayShare;
    std::optional<double> avgBrightnessOnBattery;
    std::vector<AppShare> topApps;
    std::vector<HealthPoint> health;
    std::vector<DailyEnergy> dailyBatteryWh;
    std::vector<ChargeSession> chargeSessions;

    // The heaviest recurring time slot of the heat map; absent with fewer than 12 filled cells.
    [[nodiscard]] std::optional<Slot> heaviestSlot() const;
    // "midnight", "1 AM" ... "11 AM", "noon", "1 PM" ... "11 PM". Other values wrap into 0...23.
    [[nodiscard]] static std::string hourName(int hour);

    bool operator==(const BatteryReport&) const = default;
};

} // namespace tarvona
