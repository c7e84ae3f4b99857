// TodayDiff: whether today differs from usual, and why: a headline ("Draining 23% faster than
// usual") and up to five lines naming the causes (an app working harder, a new app, a quieter
// one, a brighter or dimmer screen, a sleep that lost more than usual). Built by
// TodayDiffBuilder, a pure function of the store's rows; any thread may call it. Too little
// data gives no diff; rows with non-finite figures are left out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "BatteryCore/Storage/HistoryRecords.h"

namespace tarvona {

struct TodayDiff {
    // `newApp` is the direction of an app that barely ran before today.
    enum class Direction { more, less, newApp };

    struct Line {
        std::string id;
        std::string icon;
        std::string title;
        std::string detail;
        Direction direction = Direction::more;
        double watts = 0; // signed size of the change, for ordering
        bool operator==(const Line&) const = default;
    };

    std::optional<double> todayWatts;
    std::optional<double> usualWatts;
    std::string headline;
    std::vector<Line> lines; // at most 5, largest change first

    bool operator==(const TodayDiff&) const = default;
};

namespace TodayDiffBuilder {

struct Input {
    std::vector<HourDetail> todayHours;
    std::vector<HourDetail> baselineHours;
    std::vector<AppTotal> todayApps;      // joules today
    std::vector<AppTotal> baselineApps;   // joules over the baseline hours' period
    std::optional<SleepSession> lastSleep;
    std::vector<SleepSession> earlierSleeps;
};

// Absent with under 45 sampled minutes today or under 360 in the baseline.
[[nodiscard]] std::optional<TodayDiff> build(const Input& input);

// Average on-battery power of the hours; absent with fewer than `minMinutes` battery minutes.
[[nodiscard]] std::optional<double> batteryWatts(const std::vector<HourDetail>& hours, int64_t minMinutes);
// Minute-weighted average brightness; absent with under 30 minutes that have one.
[[nodiscard]] std::optional<double> brightness(const std::vector<HourDetail>& hours);
// A fraction as a whole percentage: 0.234 gives "23%".
[[nodiscard]] std::string pct(double x);

} // namespace TodayDiffBuilder
} // namespace tarvona
