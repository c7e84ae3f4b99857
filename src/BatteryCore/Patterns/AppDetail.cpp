/*
 * Builds one app's AppDetail from its hourly rows. Each row's joules become watt-hours, which are
 * split by the machine's on-battery fraction for the same hour. They are added to per-local-day,
 * per-hour-of-day and overall totals, using a LocalDayCache to place each row. After the walk, a
 * seven-day window ending today is laid out, with zero days where no rows fell. Averages, share
 * and busiest hour are then derived from the totals.
 */
#include "BatteryCore/Patterns/AppDetail.h"

#include <cmath>
#include <map>

#include "BatteryCore/Patterns/LocalDayCache.h"

namespace tarvona {

AppDetail AppDetail::build(const std::string& name, const std::vector<AppHour>& hours,
                           const std::vector<HourDetail>& context, double allAppsJoules, Date now,
                           const Calendar& calendar)
{
    AppDetail detail;
    detail.name = name;

    // The machine's on-battery fraction per hour; the store gives one row per hour, so with
    // duplicates the first one stands.
    std::map<Date, double> batteryFraction;
    for (const auto& c : context) {
        if (!std::isfinite(c.start.sinceReference())) continue;
        // An hour with under one sampled minute counts as 0 rather than dividing by zero; 45
        // battery minutes of 60 gives 0.75.
        const double f = c.minutes >= 1 ? static_cast<double>(c.batteryMinutes) / static_cast<double>(c.minutes) : 0.0;
        batteryFraction.emplace(c.start, f);
    }

    std::map<Date, Day> perDay;
    double cpuSeconds = 0;
    double wakeups = 0;
    double activeJoules = 0;
    size_t rows = 0;
    LocalDayCache local(calendar);
    for (const auto& r : hours) {
        if (!std::isfinite(r.joules) || !std::isfinite(r.cpuSeconds)) continue;
        const auto l = local(r.start);
        if (!l) continue;
        ++rows;
        // Joules to watt-hours: 7 200 J is 2 Wh.
        const double e = r.joules / 3'600.0;
        const auto it = batteryFraction.find(r.start);
        // An app hour with no matching machine hour counts as fully off battery.
        const double f = it == batteryFraction.end() ? 0.0 : it->second;
        Day& day = perDay[l->dayStart];
        day.wh += e;
        day.batteryWh += e * f;
        detail.byHourOfDay[static_cast<size_t>(l->hour)] += e;
        detail.totalWh += e;
        detail.batteryWh += e * f;
        cpuSeconds += r.cpuSeconds;
        wakeups += static_cast<double>(r.wakeups);
        // 36 J in an hour is an average of 0.01 W, the floor for an active hour.
        if (r.joules >= 36) {
            ++detail.activeHours;
            activeJoules += r.joules;
        }
    }

    if (std::isfinite(now.sinceReference())) {
        const Date today = calendar.startOfDay(now);
        for (int back = 6; back >= 0; --back) {
            // startOfDay is applied again after addingDays so the key matches perDay's keys on
            // days with a daylight-saving change.
            const Date start = calendar.startOfDay(calendar.addingDays(today, -back));
            const auto it = perDay.find(start);
            detail.days.push_back(it == perDay.end() ? Day{start, 0, 0} : Day{start, it->second.wh, it->second.batteryWh});
        }
    }

    // Average power of the active hours only: 2 active hours with 7 200 J give 1 W.
    if (detail.activeHours >= 1) detail.activeWatts = activeJoules / static_cast<double>(detail.activeHours) / 3'600.0;
    detail.cpuHours = cpuSeconds / 3'600.0;
    if (rows > 0) detail.wakeupsPerHour = wakeups / static_cast<double>(rows);
    // totalWh goes back to joules to compare with allAppsJoules; without a positive finite total,
    // share stays 0.
    if (std::isfinite(allAppsJoules) && allAppsJoules > 0) detail.share = detail.totalWh * 3'600.0 / allAppsJoules;

    size_t busiest = 0;
    // Ties keep the earlier hour.
    for (size_t h = 1; h < 24; ++h) {
        if (detail.byHourOfDay[h] > detail.byHourOfDay[busiest]) busiest = h;
    }
    // busiestHour is set only when that hour holds at least 12% of the app's energy.
    if (detail.totalWh > 0 && detail.byHourOfDay[busiest] >= 0.12 * detail.totalWh) detail.busiestHour = static_cast<int>(busiest);
    return detail;
}

} // namespace tarvona
