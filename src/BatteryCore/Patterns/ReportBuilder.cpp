/*
 * Turns hourly history into a BatteryReport. build keeps usable hours and takes the period from
 * the earliest of them to now. It then walks them once through a LocalDayCache, summing battery
 * minutes, discharge, heat-map cells, per-hour charging and battery counts, high-charge minutes,
 * deep-discharge days, brightness and daily energy. Each average or fraction is derived
 * afterwards, and only when enough data backs it. sessions merges charging hours into
 * ChargeSessions, and build calls it on the kept hours.
 */
#include "BatteryCore/Patterns/ReportBuilder.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <set>

#include "BatteryCore/Patterns/LocalDayCache.h"
#include "BatteryCore/Power/DisplayPower.h"

namespace tarvona::ReportBuilder {
namespace {

// An hour the builder can use: sampled, with a real start and finite figures.
bool usable(const HourDetail& h)
{
    return h.minutes > 0 && std::isfinite(h.start.sinceReference()) && std::isfinite(h.avgPercent) &&
           std::isfinite(h.dischargeWh) && (!h.brightness || std::isfinite(*h.brightness));
}

} // namespace

std::vector<ChargeSession> sessions(const std::vector<HourDetail>& input, int limit)
{
    std::vector<const HourDetail*> hours;
    hours.reserve(input.size());
    for (const auto& h : input) {
        if (std::isfinite(h.start.sinceReference())) hours.push_back(&h);
    }
    // Sorting by start lets sessions merge neighbours; the stable sort keeps rows with equal
    // starts in input order.
    std::stable_sort(hours.begin(), hours.end(), [](const HourDetail* a, const HourDetail* b) { return a->start < b->start; });

    std::vector<ChargeSession> found;
    std::optional<ChargeSession> current;
    std::optional<Date> lastStart;
    for (const HourDetail* h : hours) {
        // Hours without charging are skipped without touching lastStart, so the gap is measured
        // between charging hours.
        if (h->chargingMinutes == 0) continue;
        const Date end = h->start + static_cast<double>(h->minutes) * 60.0;
        // Charging hours starting at 9:00 and 10:00 join one session; 9:00 and 12:00 are more than
        // 7 200 s apart and start a new one.
        if (current && lastStart && h->start - *lastStart <= 7'200) {
            current->end = end;
            // from keeps the first hour's minimum while to rises to the highest maximum seen.
            current->to = std::max(current->to, h->maxPercent);
            current->minutes += h->chargingMinutes;
        } else {
            if (current) found.push_back(*current);
            current = ChargeSession{h->start, end, h->minPercent, h->maxPercent, h->chargingMinutes};
        }
        lastStart = h->start;
    }
    if (current) found.push_back(*current);

    std::vector<ChargeSession> kept;
    for (const auto& s : found) {
        // A session survives only if the percentage rose and it charged for at least 10 minutes.
        if (s.from < s.to && s.minutes > 9) kept.push_back(s);
    }
    const size_t keep = static_cast<size_t>(std::max(limit, 0));
    // Erasing from the front keeps the newest `limit` sessions; a negative limit keeps none.
    if (kept.size() > keep) kept.erase(kept.begin(), kept.end() - static_cast<std::ptrdiff_t>(keep));
    return kept;
}

std::optional<BatteryReport> build(const std::vector<HourDetail>& hours, const std::vector<AppTotal>& apps,
                                   const std::vector<HealthPoint>& health, std::optional<double> fullWh, Date now,
                                   const Calendar& calendar)
{
    std::vector<HourDetail> kept;
    kept.reserve(hours.size());
    for (const auto& h : hours) {
        if (usable(h)) kept.push_back(h);
    }
    if (kept.empty()) return std::nullopt;

    // The store returns hours in order; the earliest is taken anyway so that a shuffled list
    // cannot shrink the period.
    Date first = kept.front().start;
    for (const auto& h : kept) first = std::min(first, h.start);

    BatteryReport report;
    const double span = now - first;
    // The period is at least one day: a first hour 3.5 days ago gives 3.5, one 2 hours ago gives
    // 1.
    report.days = std::isfinite(span) ? std::max(span / 86'400.0, 1.0) : 1.0;

    std::array<double, BatteryReport::kCells> heatWh{};
    std::array<double, BatteryReport::kCells> heatMinutes{};
    std::array<int, 24> chargingCount{};
    std::array<int, 24> batteryCount{};
    std::set<Date> distinctDays;
    std::set<Date> deepDays;
    std::map<Date, double> daily;
    double batteryMinutes = 0;
    double dischargeWh = 0;
    double highMinutes = 0;
    double brightMinutes = 0;
    double brightSum = 0;
    double displayWh = 0;

    LocalDayCache local(calendar);
    for (const auto& h : kept) {
        const auto l = local(h.start);
        if (!l) continue;
        const int cell = LocalDayCache::slotIndex(l->weekday, l->hour);
        const double m = static_cast<double>(h.batteryMinutes);
        distinctDays.insert(l->dayStart);
        batteryMinutes += m;
        dischargeWh += h.dischargeWh;
        heatWh[static_cast<size_t>(cell)] += h.dischargeWh;
        heatMinutes[static_cast<size_t>(cell)] += m;
        if (h.chargingMinutes > 9) ++chargingCount[static_cast<size_t>(l->hour)];
        if (h.batteryMinutes > 9) ++batteryCount[static_cast<size_t>(l->hour)];
        // Minutes of a mostly-full hour that were not on battery count as sitting at high charge.
        if (h.avgPercent >= 95) highMinutes += static_cast<double>(std::max<int64_t>(h.minutes - h.batteryMinutes, 0));
        // A minimum of 0 is a missing reading, not an empty battery.
        if (h.minPercent >= 1 && h.minPercent <= 19) deepDays.insert(l->dayStart);
        if (h.brightness && h.batteryMinutes > 0) {
            brightMinutes += m;
            brightSum += *h.brightness * m;
            displayWh += displayWatts(*h.brightness) * m / 60.0;
        }
        daily[l->dayStart] += h.dischargeWh;
    }

    // Needs an hour on battery: 30 Wh over 360 minutes gives 5 W.
    if (batteryMinutes >= 60) report.avgDrainWatts = dischargeWh / (batteryMinutes / 60.0);
    report.batteryHoursPerDay = batteryMinutes / 60.0 / report.days;

    for (size_t i = 0; i < heatWh.size(); ++i) {
        // Cells with under 20 battery minutes stay absent, so heaviestSlot neither counts nor
        // ranks them.
        if (heatMinutes[i] >= 20) report.heatmap[i] = heatWh[i] / (heatMinutes[i] / 60.0);
    }

    double appJoules = 0;
    for (const auto& a : apps) {
        if (std::isfinite(a.joules)) appJoules += a.joules;
    }
    for (const auto& a : apps) {
        // The first six finite apps in the given order are kept, so order decides which appear.
        if (report.topApps.size() == 6) break;
        if (!std::isfinite(a.joules)) continue;
        // wattsOnAverage spreads the app's joules over the whole period in seconds.
        report.topApps.push_back({a.app, appJoules > 0 ? a.joules / appJoules : 0.0, a.joules / (report.days * 86'400.0)});
    }

    // A battery without energy lasts no hours and runs no cycles: treat it as unknown.
    if (fullWh && std::isfinite(*fullWh) && *fullWh > 0) {
        const double f = *fullWh;
        // Drain is floored at 0.5 W: 60 Wh at 6 W gives 10 hours per charge.
        if (report.avgDrainWatts) report.hoursPerCharge = f / std::max(*report.avgDrainWatts, 0.5);
        // 140 Wh discharged from a 50 Wh battery over 7 days gives 2.8 cycles a week.
        if (f > 1) report.cyclesPerWeek = dischargeWh / f / report.days * 7;
    }

    // Per-hour counts become the share of distinct local days with that hour; the floor of 1
    // avoids dividing by zero.
    const double dayCount = static_cast<double>(std::max<size_t>(distinctDays.size(), 1));
    for (size_t h = 0; h < 24; ++h) {
        report.chargingByHour[h] = chargingCount[h] / dayCount;
        report.batteryByHour[h] = batteryCount[h] / dayCount;
    }

    if (brightMinutes >= 60) {
        report.avgBrightnessOnBattery = brightSum / brightMinutes;
        // The display share is capped at 0.9.
        if (dischargeWh > 0.5) report.displayShare = std::min(displayWh / dischargeWh, 0.9);
    }

    // 600 high-charge minutes over 7 days gives 10 h a week.
    report.highChargeHoursPerWeek = highMinutes / 60.0 / report.days * 7;
    report.deepDischargeDays = static_cast<int64_t>(deepDays.size());
    for (const auto& [day, wh] : daily) report.dailyBatteryWh.push_back({day, wh});
    report.health = health;
    report.chargeSessions = sessions(kept, 8);
    return report;
}

} // namespace tarvona::ReportBuilder
