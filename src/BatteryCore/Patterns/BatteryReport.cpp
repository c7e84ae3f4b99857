/*
 * Names hours for display and finds the report's heaviest heat-map cell. The cell is labelled with
 * its weekday row or, when the same hour is heavy on enough workdays, as "Weekdays".
 */
#include "BatteryCore/Patterns/BatteryReport.h"

namespace tarvona {

std::string BatteryReport::hourName(int hour)
{
    // The double modulo wraps negatives too: -1 gives 23 ("11 PM") and 25 gives 1 ("1 AM").
    hour = ((hour % 24) + 24) % 24;
    if (hour == 0) return "midnight";
    if (hour == 12) return "noon";
    if (hour > 12) return std::to_string(hour - 12) + " PM";
    return std::to_string(hour) + " AM";
}

std::optional<BatteryReport::Slot> BatteryReport::heaviestSlot() const
{
    static constexpr const char* kRowNames[] = {"Mondays", "Tuesdays", "Wednesdays", "Thursdays",
                                                "Fridays", "Saturdays", "Sundays"};
    // The scan stops at the heat map's own size, so a shorter vector is never read past its end.
    const int cells = static_cast<int>(std::min<size_t>(heatmap.size(), kCells));
    int filled = 0;
    double sum = 0;
    int best = -1;
    for (int i = 0; i < cells; ++i) {
        if (!heatmap[i]) continue;
        ++filled;
        sum += *heatmap[i];
        if (best < 0 || *heatmap[i] > *heatmap[best]) best = i;
    }
    // With 12 or more filled cells, best has been set to a filled index.
    if (filled < 12) return std::nullopt;
    const double mean = sum / filled;
    // Index 38 gives row 1 and hour 14, which reads "Tuesdays around 2 PM".
    const int hour = best % 24;
    const int row = best / 24;

    // A slot that is heavy on most workdays reads better as "Weekdays".
    int weekdayCells = 0;
    int heavyWeekdays = 0;
    for (int r = 0; r < 5; ++r) {
        const auto index = static_cast<size_t>(hour + 24 * r);
        if (index >= heatmap.size()) break; // a hand-made report may have fewer than 168 cells
        const auto& cell = heatmap[index];
        if (!cell) continue;
        ++weekdayCells;
        if (*cell > 1.3 * mean) ++heavyWeekdays;
    }
    // Needs at least three of Monday to Friday at that hour above 1.3 times the mean of all filled
    // cells.
    const std::string day = weekdayCells >= 3 && heavyWeekdays > 2 ? "Weekdays" : kRowNames[row];
    return Slot{day + " around " + hourName(hour), *heatmap[static_cast<size_t>(best)]};
}

} // namespace tarvona
