/*
 * Checks AppDetail::build, which turns one app's hourly energy rows and the matching hourly
 * battery context into totals, a seven-local-day series, an hour-of-day profile and an optional
 * busiest hour. Dates come from a Berlin calendar, so day buckets follow local midnights,
 * including the 23-hour day at the spring clock change. The cases pin which rows count as active,
 * which rows are dropped and how far one hour must stand out to be named busiest.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "BatteryCore/Patterns/AppDetail.h"

using namespace tarvona;

namespace {

const Calendar kBerlin("Europe/Berlin", "de_DE");

// Sets only start, total minutes and battery minutes, which is all the context these tests need to
// split an app's energy between battery and mains.
HourDetail context(Date start, int64_t minutes, int64_t battery)
{
    HourDetail h;
    h.start = start;
    h.minutes = minutes;
    h.batteryMinutes = battery;
    return h;
}

} // namespace

TEST(AppDetail, NoRowsGivesSevenEmptyLocalDays)
{
    // Monday 30 March 2026: the seven days include Sunday 29 March, 23 hours long.
    const Date now = kBerlin.date(2026, 3, 30, 12, 0);
    // With no rows and a zero total, every figure is zero and busiestHour is empty, yet days still
    // lists the seven local midnights ending today.
    const auto d = AppDetail::build("Safari", {}, {}, 0, now, kBerlin);
    EXPECT_EQ(d.name, "Safari");
    ASSERT_EQ(d.days.size(), 7u);
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(d.days[static_cast<size_t>(i)], (AppDetail::Day{kBerlin.date(2026, 3, 24 + i), 0, 0}));
    }
    // The sixth and seventh midnights straddle the spring-forward night, so they are 23 × 3600 s
    // apart instead of 86400.
    EXPECT_DOUBLE_EQ(d.days[6].start - d.days[5].start, 23 * 3600.0);
    EXPECT_EQ(d.totalWh, 0);
    EXPECT_EQ(d.activeWatts, 0);
    EXPECT_EQ(d.wakeupsPerHour, 0);
    EXPECT_EQ(d.share, 0);
    EXPECT_FALSE(d.busiestHour);
}

TEST(AppDetail, EnergyBatteryShareActiveHoursAndBusiestHour)
{
    const Date today = kBerlin.date(2026, 12, 14);
    const Date now = today + 15 * 3600.0;
    // Traced against the expectations: 36 J counts as an active hour but 35 J does not, and the
    // NaN-dated row is dropped. The third fields sum to 60+1+1+120 = 182 for cpuHours, and the
    // fourth fields sum to 160 over the five remaining rows, giving 32 wakeups an hour.
    const std::vector<AppHour> hours = {
        {today + 9 * 3600.0, 3600, 60, 100},          // 1 Wh, half of it on battery
        {today + 10 * 3600.0, 36, 1, 10},             // just active
        {today + 11 * 3600.0, 35, 1, 10},             // just not
        {today - 86400 + 9 * 3600.0, 7200, 120, 40},  // yesterday, context with no minutes
        {today - 10 * 86400.0 + 9 * 3600.0, 3600, 0, 0},       // older than the week: totals only
        {Date::fromReference(std::numeric_limits<double>::quiet_NaN()), 1e9, 0, 0},  // dropped
    };
    const std::vector<HourDetail> ctx = {
        context(today + 9 * 3600.0, 60, 30),
        context(today - 86400 + 9 * 3600.0, 0, 0),
    };
    // The ten-day-old row still counts toward the total; passing 2 × total × 3600 J as the overall
    // energy makes share exactly 0.5.
    const double total = (3600 + 36 + 35 + 7200 + 3600) / 3600.0;
    const auto d = AppDetail::build("Xcode", hours, ctx, 2 * total * 3600, now, kBerlin);

    EXPECT_DOUBLE_EQ(d.totalWh, total);
    // The 9:00 row's 1 Wh is scaled by its context's 30 of 60 battery minutes; yesterday's context
    // has zero minutes, so it adds nothing.
    EXPECT_DOUBLE_EQ(d.batteryWh, 0.5);
    EXPECT_EQ(d.activeHours, 4);
    EXPECT_DOUBLE_EQ(d.activeWatts, (3600 + 36 + 7200 + 3600) / 4.0 / 3600);
    EXPECT_DOUBLE_EQ(d.cpuHours, 182 / 3600.0);
    EXPECT_DOUBLE_EQ(d.wakeupsPerHour, 160 / 5.0);
    EXPECT_DOUBLE_EQ(d.share, 0.5);
    // Hour 9 gathers 3600 + 7200 + 3600 J over three days, 4 Wh, the largest column.
    EXPECT_EQ(d.busiestHour, 9);
    EXPECT_DOUBLE_EQ(d.byHourOfDay[9], 4);
    ASSERT_EQ(d.days.size(), 7u);
    EXPECT_EQ(d.days[6].start, today);
    EXPECT_DOUBLE_EQ(d.days[6].wh, (3600 + 36 + 35) / 3600.0);
    EXPECT_DOUBLE_EQ(d.days[6].batteryWh, 0.5);
    // Yesterday's bucket holds only the 7200 J row, 2 Wh; the ten-day-old row falls outside the
    // seven days.
    EXPECT_DOUBLE_EQ(d.days[5].wh, 2);
    EXPECT_DOUBLE_EQ(d.days[5].batteryWh, 0);
}

TEST(AppDetail, BusiestHourOnlyWhenItStandsOut)
{
    const Date today = kBerlin.date(2026, 12, 14);
    struct Case { double peak; std::optional<int> busiest; };
    // 23 hours of 100 J and one hour of `peak` J at 17:00.
    const Case cases[] = {{100, std::nullopt}, {300, std::nullopt}, {320, 17}};
    // now is today + 86000 s, still inside the same local day, so all 24 rows land in today's
    // bucket.
    for (const auto& c : cases) {
        std::vector<AppHour> hours;
        for (int h = 0; h < 24; ++h) hours.push_back({today + h * 3600.0, h == 17 ? c.peak : 100, 0, 0});
        // 300 of 2600 J is 11.5 %; 320 of 2620 J is 12.2 %.
        EXPECT_EQ(AppDetail::build("Mail", hours, {}, 0, today + 86000, kBerlin).busiestHour, c.busiest) << c.peak;
    }
}
