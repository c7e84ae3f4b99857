// AppDetail: one application's energy over the last seven days: per day, from the battery,
// its active hours and their power, CPU time, wake-ups, share of all apps and its busiest hour
// of the day. Built by `AppDetail::build`, a pure function of the store's rows, `now` and the
// calendar; any thread may call it. Rows with a non-finite time or figure are skipped.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "BatteryCore/Storage/HistoryRecords.h"
#include "Foundation/Calendar.h"
#include "Foundation/Date.h"

namespace tarvona {

struct AppDetail {
    struct Day {
        Date start;        // start of the local day
        double wh = 0;
        double batteryWh = 0;
        bool operator==(const Day&) const = default;
    };

    std::string name;
    std::vector<Day> days;               // today and the six days before, oldest first
    double totalWh = 0;
    double batteryWh = 0;
    int64_t activeHours = 0;             // hours with at least 36 J
    double activeWatts = 0;
    double cpuHours = 0;
    double wakeupsPerHour = 0;
    double share = 0;                    // of all apps' energy, 0...1
    std::optional<int> busiestHour;      // local hour holding at least 12 % of the energy
    std::vector<double> byHourOfDay = std::vector<double>(24, 0.0); // Wh per local hour

    // `hours` are the app's hourly rows; `context` the machine's hours for the on-battery share;
    // `allAppsJoules` all apps' energy over the same period.
    [[nodiscard]] static AppDetail build(const std::string& name, const std::vector<AppHour>& hours,
                                         const std::vector<HourDetail>& context, double allAppsJoules, Date now,
                                         const Calendar& calendar);

    bool operator==(const AppDetail&) const = default;
};

} // namespace tarvona
