/*
 * Builds a weekly profile of slots keyed by weekday and hour from hourly summaries. Each slot
 * records how many hours were seen, the mean fraction spent on battery and the discharge watts.
 * daysOfData runs from the earliest to the latest usable hour. slotIndex maps a date into the same
 * numbering through LocalDayCache.
 */
#include "BatteryCore/Predictions/UsageProfile.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "BatteryCore/Patterns/LocalDayCache.h"

namespace tarvona {

int UsageProfile::slotIndex(Date date, const Calendar& calendar)
{
    // A non-finite date falls back to the weekday 1, hour 0 slot.
    if (!std::isfinite(date.sinceReference())) return LocalDayCache::slotIndex(1, 0);
    const auto c = calendar.components(date);
    return LocalDayCache::slotIndex(c.weekday, c.hour);
}

UsageProfile UsageProfile::build(const std::vector<HourSummary>& hours, const Calendar& calendar)
{
    std::array<int64_t, kSlots> count{};
    std::array<double, kSlots> fractionSum{};
    std::array<double, kSlots> whSum{};
    std::array<double, kSlots> batteryMinutesSum{};
    std::optional<Date> earliest;
    std::optional<Date> latest;

    LocalDayCache local(calendar);
    for (const auto& h : hours) {
        if (!std::isfinite(h.start.sinceReference()) || !std::isfinite(h.dischargeWh)) continue;
        earliest = earliest ? std::min(*earliest, h.start) : h.start;
        latest = latest ? std::max(*latest, h.start) : h.start;
        // Short hours still widen the span used for daysOfData.
        if (h.minutes < 20) continue; // too short to say anything about the hour
        const auto l = local(h.start);
        if (!l) continue;
        const auto i = static_cast<size_t>(LocalDayCache::slotIndex(l->weekday, l->hour));
        count[i] += 1;
        // Each hour's fraction weighs the same, whatever its length.
        fractionSum[i] += static_cast<double>(h.batteryMinutes) / static_cast<double>(h.minutes);
        whSum[i] += h.dischargeWh;
        batteryMinutesSum[i] += static_cast<double>(h.batteryMinutes);
    }

    UsageProfile profile;
    for (size_t i = 0; i < kSlots; ++i) {
        if (count[i] < 1) continue;
        Slot& s = profile.slots[i];
        s.observedHours = count[i];
        s.unpluggedFraction = fractionSum[i] / static_cast<double>(count[i]);
        // Watts need at least 10 battery minutes in the slot: 3 Wh over 30 minutes gives 6 W.
        if (batteryMinutesSum[i] >= 10) s.dischargeWatts = whSum[i] / (batteryMinutesSum[i] / 60.0);
    }
    // The extra 1/24 makes a single hour count as one hour of data rather than zero.
    if (earliest) profile.daysOfData = (*latest - *earliest) / 86'400.0 + 1.0 / 24.0;
    return profile;
}

std::optional<double> UsageProfile::overallDischargeWatts() const
{
    double sum = 0;
    int n = 0;
    for (const auto& s : slots) {
        if (s.dischargeWatts) {
            sum += *s.dischargeWatts;
            ++n;
        }
    }
    if (n == 0) return std::nullopt;
    // A plain mean over slots that have watts, not weighted by observed hours.
    return sum / n;
}

} // namespace tarvona
