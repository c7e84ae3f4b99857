/*
 * Covers ReportBuilder::build, which folds hourly battery samples, app energy totals and health
 * points into an optional BatteryReport. It also covers ReportBuilder::sessions and the
 * BatteryReport helpers hourName and heaviestSlot. Fixtures are fixed UTC instants around Monday
 * 14 December 2026, with one Berlin case, so the weekday row and hour column of each heat map cell
 * can be worked out from the hour offset. The cases pin the thresholds at which a figure is left
 * empty instead of reported weakly: too few battery minutes, too few days, battery sizes that tell
 * nothing, and the cap on shares.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "BatteryCore/Patterns/ReportBuilder.h"

using namespace tarvona;

namespace {

const Calendar kUtc("UTC", "en_US");

// Monday 14 December 2026 (UTC) at the given hour; negative and large hours move across days.
Date monday(double hour) { return kUtc.date(2026, 12, 14) + hour * 3600; }

// Builds a fully sampled hour with fixed 55 to 65 % readings averaging 60 %, so each case only
// varies battery minutes, discharge energy and charging minutes.
HourDetail hour(Date start, int64_t battery, double wh = 0, int64_t charging = 0)
{
    HourDetail h;
    h.start = start;
    h.minutes = 60;
    h.batteryMinutes = battery;
    h.chargingMinutes = charging;
    h.avgPercent = 60;
    h.minPercent = 55;
    h.maxPercent = 65;
    h.dischargeWh = wh;
    return h;
}

} // namespace

TEST(ReportBuilder, NeedsSampledHoursAndNeverCoversLessThanADay)
{
    HourDetail empty = hour(monday(10), 0);
    empty.minutes = 0;
    HourDetail corrupt = hour(monday(11), 30, std::numeric_limits<double>::quiet_NaN());
    // No hours at all, or only hours that are unsampled or carry a NaN energy, give no report.
    EXPECT_FALSE(ReportBuilder::build({}, {}, {}, 50.0, monday(12), kUtc));
    EXPECT_FALSE(ReportBuilder::build({empty, corrupt}, {}, {}, 50.0, monday(12), kUtc));

    // A single hour two hours before now still counts as one whole day, so 30 battery minutes give
    // 0.5 hours per day.
    const auto r = ReportBuilder::build({hour(monday(10), 30, 3)}, {}, {}, 50.0, monday(12), kUtc);
    ASSERT_TRUE(r);
    EXPECT_DOUBLE_EQ(r->days, 1);
    EXPECT_DOUBLE_EQ(r->batteryHoursPerDay, 0.5);
    EXPECT_FALSE(r->avgDrainWatts); // under an hour on battery
    EXPECT_FALSE(r->hoursPerCharge);
    // 3 Wh drained in one day from a 50 Wh battery is 0.06 cycles, times 7 for a week.
    EXPECT_NEAR(*r->cyclesPerWeek, 3.0 / 50 * 7, 1e-12);
}

TEST(ReportBuilder, HeatmapHabitsAndDays)
{
    std::vector<HourDetail> hours;
    hours.push_back(hour(monday(-1), 30, 3));            // Sunday 23:00: the last cell
    hours.push_back(hour(monday(10), 20, 2));            // 20 battery minutes: 6 W
    hours.push_back(hour(monday(11), 19, 2));            // 19: too little to show
    hours.push_back(hour(monday(12), 0, 0, 9));          // 9 charging minutes: not counted
    hours.push_back(hour(monday(13), 0, 0, 10));
    hours.push_back(hour(monday(14), 15));
    hours.back().avgPercent = 95;                        // 45 plugged-in minutes at the top
    hours.push_back(hour(monday(15), 30, 1));
    hours.back().minPercent = 0;                         // a missing reading, not a deep discharge
    hours.push_back(hour(monday(24 + 15), 30, 1));
    hours.back().minPercent = 19;
    hours.push_back(hour(monday(48 + 15), 30, 1));
    hours.back().minPercent = 20;
    // The first hour is Sunday 23:00 and now is Wednesday 23:00, so the span is 72 hours, or 3
    // days.
    const Date now = monday(48 + 23);                    // 3 days after the first hour

    const auto r = ReportBuilder::build(hours, {}, {}, std::nullopt, now, kUtc);
    ASSERT_TRUE(r);
    EXPECT_DOUBLE_EQ(r->days, 3);
    // Cells are indexed row × 24 + hour with Monday as row 0, so Sunday 23:00 is 6 × 24 + 23 =
    // 167, holding 3 Wh over 30 minutes, or 6 W.
    EXPECT_DOUBLE_EQ(*r->heatmap[167], 6);
    EXPECT_DOUBLE_EQ(*r->heatmap[10], 6);
    EXPECT_FALSE(r->heatmap[11]);
    EXPECT_DOUBLE_EQ(*r->heatmap[24 + 15], 2);
    // Only Tuesday's 19 % minimum counts; Monday's 0 is treated as missing, and Wednesday's 20 %
    // is not below the line.
    EXPECT_EQ(r->deepDischargeDays, 1);
    // The 95 % hour has 60 − 15 = 45 plugged-in minutes, spread over 3 days and scaled to a week.
    EXPECT_NEAR(r->highChargeHoursPerWeek, 45.0 / 60 / 3 * 7, 1e-12);
    // Four distinct days: Sunday to Wednesday.
    EXPECT_DOUBLE_EQ(r->chargingByHour[12], 0);
    // Each figure is the share of the four days: 10 charging minutes at 13:00 count on one day,
    // and 9 minutes at 12:00 count on none.
    EXPECT_DOUBLE_EQ(r->chargingByHour[13], 0.25);
    EXPECT_DOUBLE_EQ(r->batteryByHour[15], 0.75);
    // The 19-minute hour is hidden from the heat map, yet it still marks hour 11 as a battery day.
    EXPECT_DOUBLE_EQ(r->batteryByHour[11], 0.25);
    ASSERT_EQ(r->dailyBatteryWh.size(), 4u);
    // Days are local midnights; Monday's 5 Wh is 2 + 2 + 1 from 10:00, 11:00 and 15:00.
    EXPECT_EQ(r->dailyBatteryWh[0].day, monday(-24));
    EXPECT_DOUBLE_EQ(r->dailyBatteryWh[1].wh, 5);
    // With no full-charge energy passed, neither per-charge nor cycle figures can be worked out.
    EXPECT_FALSE(r->hoursPerCharge);
    EXPECT_FALSE(r->cyclesPerWeek);
}

TEST(ReportBuilder, EnergyPerChargeAndScreenShare)
{
    // Ten hours on battery at 0.2 W.
    std::vector<HourDetail> idle;
    for (int i = 0; i < 10; ++i) idle.push_back(hour(monday(i), 60, 0.2));
    struct Energy { std::optional<double> fullWh; std::optional<double> perCharge, cycles; };
    // The ten idle hours drain 2 Wh. At 50 Wh, the 0.5 W floor gives 100 h per charge, and 2 Wh
    // over one day gives 0.28 cycles a week. At 1 Wh the floor gives 2 h but no cycles. Zero and
    // infinite capacities give neither.
    const Energy energies[] = {
        {50.0, 100.0, 2.0 / 50 * 7},   // the drain is floored at 0.5 W
        {1.0, 2.0, std::nullopt},       // a 1 Wh battery tells nothing about cycles
        {0.0, std::nullopt, std::nullopt},
        {std::numeric_limits<double>::infinity(), std::nullopt, std::nullopt},
    };
    for (const auto& c : energies) {
        const auto r = ReportBuilder::build(idle, {}, {}, c.fullWh, monday(10), kUtc);
        ASSERT_TRUE(r);
        EXPECT_DOUBLE_EQ(*r->avgDrainWatts, 0.2);
        EXPECT_EQ(r->hoursPerCharge.has_value(), c.perCharge.has_value()) << c.fullWh.value_or(-1);
        if (c.perCharge && r->hoursPerCharge) { EXPECT_DOUBLE_EQ(*r->hoursPerCharge, *c.perCharge); }
        EXPECT_EQ(r->cyclesPerWeek.has_value(), c.cycles.has_value());
        if (c.cycles && r->cyclesPerWeek) { EXPECT_NEAR(*r->cyclesPerWeek, *c.cycles, 1e-12); }
    }

    struct Screen { int64_t minutes; double wh, brightness; std::optional<double> average, share; };
    const Screen screens[] = {
        {60, 4, 1.0, 1.0, 0.9},         // 5 Wh of display in 4 Wh: capped at 0.9
        {60, 10, 0.5, 0.5, 0.17},       // 1.7 W for an hour of 10 Wh
        {59, 10, 0.5, std::nullopt, std::nullopt},
        {60, 0.5, 0.5, 0.5, std::nullopt},
    };
    // Only the battery hour's brightness is averaged. The 59-minute row shows a full battery hour
    // is needed for any figure, and the 0.5 Wh row shows an average can exist while the share is
    // withheld.
    for (const auto& c : screens) {
        HourDetail h = hour(monday(1), c.minutes, c.wh);
        h.brightness = c.brightness;
        HourDetail plugged = hour(monday(2), 0, 0);
        plugged.brightness = 0.1; // plugged-in brightness does not count
        const auto r = ReportBuilder::build({h, plugged}, {}, {}, std::nullopt, monday(3), kUtc);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->avgBrightnessOnBattery, c.average) << c.minutes << " " << c.wh;
        ASSERT_EQ(r->displayShare.has_value(), c.share.has_value()) << c.minutes << " " << c.wh;
        if (c.share) { EXPECT_NEAR(*r->displayShare, *c.share, 1e-12); }
    }
}

TEST(ReportBuilder, TopAppsAndTheEarliestHourWhateverTheOrder)
{
    std::vector<AppTotal> apps;
    // Apps App8 down to App1 use i × 8640 J, 36 × 8640 J in all, and are handed over in that
    // descending order.
    for (int i = 8; i >= 1; --i) apps.push_back({"App" + std::to_string(i), i * 8640.0});
    // Hours handed over newest first still cover two days.
    const auto r = ReportBuilder::build({hour(monday(24), 30), hour(monday(0), 30)}, apps, {{monday(0), 0.9, 100}}, std::nullopt,
                                        monday(48), kUtc);
    ASSERT_TRUE(r);
    // The span runs from the earliest hour, monday(0), to monday(48), even though that hour comes
    // last in the input.
    EXPECT_DOUBLE_EQ(r->days, 2);
    // Eight apps in, six out, largest first. Watts divide each app's joules by the two days'
    // 172800 s.
    ASSERT_EQ(r->topApps.size(), 6u);
    EXPECT_EQ(r->topApps[0].name, "App8");
    EXPECT_DOUBLE_EQ(r->topApps[0].share, 8.0 / 36);
    EXPECT_DOUBLE_EQ(r->topApps[0].wattsOnAverage, 8 * 8640.0 / (2 * 86400));
    EXPECT_EQ(r->topApps[5].name, "App3");
    EXPECT_EQ(r->health, (std::vector<HealthPoint>{{monday(0), 0.9, 100}}));

    // With a total of zero joules, the share is expected to be 0 instead of a division by zero.
    const auto silent = ReportBuilder::build({hour(monday(0), 30)}, {{"Idle", 0}}, {}, std::nullopt, monday(1), kUtc);
    EXPECT_DOUBLE_EQ(silent->topApps[0].share, 0);
}

TEST(ReportBuilder, ChargeSessions)
{
    // Makes a plugged-in hour with `minutes` of charging that raises the charge from `from` to
    // `to` percent.
    auto charging = [](double at, int64_t minutes, int64_t from, int64_t to) {
        HourDetail h = hour(monday(at), 0, 0, minutes);
        h.minPercent = from;
        h.maxPercent = to;
        return h;
    };
    struct Case { std::vector<HourDetail> hours; std::vector<ChargeSession> want; };
    // Each expected session reads as start, end, first percent, last percent and points gained,
    // with the end one hour after the last charging hour's start.
    const Case cases[] = {
        // A two-hour gap still continues the session; three hours start a new one.
        {{charging(9, 40, 30, 60), hour(monday(10), 50), charging(11, 30, 60, 80)},
         {{monday(9), monday(12), 30, 80, 70}}},
        {{charging(9, 40, 30, 60), charging(12, 30, 60, 80)},
         {{monday(9), monday(10), 30, 60, 40}, {monday(12), monday(13), 60, 80, 30}}},
        // Out of order in, in order out.
        {{charging(12, 30, 60, 80), charging(9, 40, 30, 60)},
         {{monday(9), monday(10), 30, 60, 40}, {monday(12), monday(13), 60, 80, 30}}},
        {{charging(9, 40, 80, 80)}, {}}, // nothing gained
        {{charging(9, 9, 50, 60)}, {}},  // too short
    };
    // The second argument caps the number of sessions returned.
    for (const auto& c : cases) EXPECT_EQ(ReportBuilder::sessions(c.hours, 8), c.want);

    std::vector<HourDetail> twelve;
    for (int i = 0; i < 12; ++i) twelve.push_back(charging(i * 5.0, 30, 20, 40));
    // Twelve sessions start every 5 hours from 0 to 55; with a cap of 8, the newest eight, from 20
    // to 55, are kept.
    const auto kept = ReportBuilder::sessions(twelve, 8);
    ASSERT_EQ(kept.size(), 8u);
    EXPECT_EQ(kept.front().start, monday(20));
    EXPECT_EQ(kept.back().start, monday(55));
    EXPECT_TRUE(ReportBuilder::sessions(twelve, 0).empty());
}

TEST(ReportBuilder, HeaviestSlotAndHourNames)
{
    struct Name { int hour; const char* text; };
    // Hour 24 wraps around to midnight, like hour 0.
    const Name names[] = {{0, "midnight"}, {1, "1 AM"}, {11, "11 AM"}, {12, "noon"}, {13, "1 PM"}, {23, "11 PM"}, {24, "midnight"}};
    for (const auto& n : names) EXPECT_EQ(BatteryReport::hourName(n.hour), n.text);

    BatteryReport r;
    // Eleven cells of 2.0 on Wednesday's row are too few for heaviestSlot, while a twelfth cell at
    // Sunday 0:00 is enough.
    for (int i = 0; i < 11; ++i) r.heatmap[static_cast<size_t>(48 + i)] = 2.0;
    EXPECT_FALSE(r.heaviestSlot()); // eleven cells
    r.heatmap[6 * 24] = 7.0;
    EXPECT_EQ(r.heaviestSlot(), (BatteryReport::Slot{"Sundays around midnight", 7.0}));

    // Heavy at 14:00 on three weekdays: "Weekdays". Ties go to the first index.
    for (int row : {0, 2, 4}) r.heatmap[static_cast<size_t>(row * 24 + 14)] = 9.0;
    // Rows 0, 2 and 4 are Monday, Wednesday and Friday, so three heavy weekdays are named together
    // as weekdays.
    EXPECT_EQ(r.heaviestSlot(), (BatteryReport::Slot{"Weekdays around 2 PM", 9.0}));
    r.heatmap[4 * 24 + 14] = 2.0; // only two heavy weekdays left
    EXPECT_EQ(r.heaviestSlot(), (BatteryReport::Slot{"Mondays around 2 PM", 9.0}));

    // A report put together by hand with a short heat map is read within its cells.
    BatteryReport shortMap;
    // Only the first 40 cells exist. Index 3 is row 0, hour 3, and it stands out among twelve
    // filled cells.
    shortMap.heatmap.assign(40, std::nullopt);
    for (int i = 0; i < 12; ++i) shortMap.heatmap[static_cast<size_t>(i)] = i == 3 ? 8.0 : 1.0;
    EXPECT_EQ(shortMap.heaviestSlot(), (BatteryReport::Slot{"Mondays around 3 AM", 8.0}));
}

TEST(ReportBuilder, LocalHoursAcrossDaylightSavingChanges)
{
    // UTC midnight on 29 March is 01:00 CET, then 03:00 and 04:00 CEST. UTC midnight on 25 October
    // is 02:00 CEST, then 02:00 CET again.
    const Calendar berlin("Europe/Berlin", "de_DE");
    // Sunday 29 March 2026: 01:00 CET is followed by 03:00 CEST.
    const Date spring = Calendar::utc().date(2026, 3, 29, 0, 0);
    // Sunday 25 October 2026: 02:00 happens twice.
    const Date autumn = Calendar::utc().date(2026, 10, 25, 0, 0);
    std::vector<HourDetail> hours;
    for (int i = 0; i < 3; ++i) hours.push_back(hour(spring + i * 3600.0, 60, 6));
    for (int i = 0; i < 2; ++i) hours.push_back(hour(autumn + i * 3600.0, 30, 3));
    // Each spring hour drains 6 Wh in 60 minutes, and each autumn hour 3 Wh in 30 minutes, so
    // every filled cell reads 6 W.
    const auto r = ReportBuilder::build(hours, {}, {}, std::nullopt, autumn + 7200, berlin);
    ASSERT_TRUE(r);
    const int sunday = 6 * 24;
    EXPECT_DOUBLE_EQ(*r->heatmap[sunday + 1], 6);
    EXPECT_DOUBLE_EQ(*r->heatmap[sunday + 3], 6); // 02:00 never happened in spring
    EXPECT_DOUBLE_EQ(*r->heatmap[sunday + 4], 6);
    EXPECT_DOUBLE_EQ(*r->heatmap[sunday + 2], 6); // the repeated 02:00 of autumn fills one cell
    EXPECT_FALSE(r->heatmap[sunday + 5]);
    ASSERT_EQ(r->dailyBatteryWh.size(), 2u);
    EXPECT_EQ(r->dailyBatteryWh[0].day, berlin.date(2026, 3, 29));
    EXPECT_EQ(r->dailyBatteryWh[1].day, berlin.date(2026, 10, 25));
    // The two autumn hours share one local day, 3 + 3 Wh.
    EXPECT_DOUBLE_EQ(r->dailyBatteryWh[1].wh, 6);
}
