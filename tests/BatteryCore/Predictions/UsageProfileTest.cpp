/*
 * Checks how UsageProfile maps a time to one of 168 local week-hour slots counted from Monday
 * 00:00. It also checks how build() folds hourly summaries into per-slot observed hours, unplugged
 * fractions and discharge watts, plus a span of days. Rows that are too short, or that have too
 * little battery time for a drain figure, must not distort a slot.
 */
#include <gtest/gtest.h>

#include <limits>

#include "BatteryCore/Predictions/UsageProfile.h"

using namespace tarvona;

namespace {

const Calendar kUtc("UTC", "en_US");
const Date kMonday = kUtc.date(2026, 12, 14); // a Monday

// Arguments in order: the hour's start, minutes observed, minutes on battery and the energy drawn
// in Wh.
HourSummary row(Date start, int64_t minutes, int64_t battery, double wh) { return {start, minutes, battery, wh}; }

} // namespace

TEST(UsageProfile, SlotIndexIsLocalMondayBased)
{
    const Calendar newYork("America/New_York", "en_US");
    const Calendar berlin("Europe/Berlin", "de_DE");
    struct Case { Date date; const Calendar* calendar; int index; };
    // Sunday 23:00 is 6 × 24 + 23 = 167. Monday 10:00 UTC is 05:00 in New York, and Monday 02:00
    // UTC is still Sunday 21:00 there. A NaN date is expected in slot 144.
    const Case cases[] = {
        {kMonday, &kUtc, 0},
        {kMonday - 3600, &kUtc, 167},                          // Sunday 23:00
        {kMonday + 10 * 3600.0, &newYork, 5},                  // 05:00 in New York
        {kMonday + 2 * 3600.0, &newYork, 6 * 24 + 21},         // still Sunday there
        {berlin.date(2026, 3, 29, 3, 0), &berlin, 6 * 24 + 3}, // first hour of summer time
        {Date::fromReference(std::numeric_limits<double>::quiet_NaN()), &kUtc, 6 * 24},
    };
    for (const auto& c : cases) EXPECT_EQ(UsageProfile::slotIndex(c.date, *c.calendar), c.index) << c.calendar->zoneId();
}

TEST(UsageProfile, LearnsSlotsFromLongEnoughHours)
{
    const auto empty = UsageProfile::build({}, kUtc);
    EXPECT_EQ(empty.slots, std::vector<UsageProfile::Slot>(168));
    EXPECT_EQ(empty.daysOfData, 0);
    EXPECT_FALSE(empty.overallDischargeWatts());

    // Slot 10 gets 30 of 60 and 40 of 40 minutes unplugged, a mean fraction of 0.75. It also gets
    // 3 Wh over 30 minutes and 4 Wh over 40, both 6 W.
    const std::vector<HourSummary> rows = {
        row(kMonday + 10 * 3600.0, 60, 30, 3),
        row(kMonday + 7 * 86400.0 + 10 * 3600.0, 40, 40, 4),   // next Monday, same slot
        row(kMonday + 11 * 3600.0, 60, 9, 1),                   // 9 battery minutes: no drain figure
        row(kMonday + 12 * 3600.0, 19, 19, 9),                  // too short for a slot
        row(Date::fromReference(std::numeric_limits<double>::quiet_NaN()), 60, 60, 1),
    };
    // daysOfData runs from the first start to the last, Monday 10:00 to the next Monday 10:00,
    // plus that last hour.
    const auto p = UsageProfile::build(rows, kUtc);
    EXPECT_EQ(p.slots[10].observedHours, 2);
    EXPECT_DOUBLE_EQ(p.slots[10].unpluggedFraction, 0.75);
    EXPECT_DOUBLE_EQ(*p.slots[10].dischargeWatts, 6);
    EXPECT_EQ(p.slots[11].observedHours, 1);
    // 9 battery minutes of 60 give 0.15.
    EXPECT_DOUBLE_EQ(p.slots[11].unpluggedFraction, 0.15);
    EXPECT_FALSE(p.slots[11].dischargeWatts);
    EXPECT_EQ(p.slots[12], UsageProfile::Slot{});
    // Exactly seven days between the first and last start.
    EXPECT_DOUBLE_EQ(p.daysOfData, 7 + 1.0 / 24);
    EXPECT_DOUBLE_EQ(*p.overallDischargeWatts(), 6);

    // Only slots with a discharge figure enter the average, so (2 + 8) / 2 = 5 rather than a mean
    // over all 168.
    UsageProfile two;
    two.slots[0].dischargeWatts = 2;
    two.slots[100].dischargeWatts = 8;
    EXPECT_DOUBLE_EQ(*two.overallDischargeWatts(), 5);
}
