#include <gtest/gtest.h>

#include "Foundation/Calendar.h"

using namespace tarvona;

TEST(Calendar, DaylightSavingGapGivesNextExistingTimeAndRepeatGivesFirst)
{
    const Calendar berlin("Europe/Berlin", "de_DE");
    // 2026-03-29: clocks jump from 02:00 to 03:00; 02:30 does not exist.
    const Date spring = berlin.date(2026, 3, 29, 2, 30);
    EXPECT_EQ(berlin.components(spring).hour, 3);
    EXPECT_EQ(berlin.components(spring).minute, 0);
    // 2026-10-25: 02:30 happens twice; the first is still in summer time (UTC+2).
    const Date fall = berlin.date(2026, 10, 25, 2, 30);
    EXPECT_EQ(fall.sinceUnix(), Calendar::utc().date(2026, 10, 25, 0, 30).sinceUnix());
    // A day across the change is 23 hours long.
    const Date day = berlin.startOfDay(spring);
    EXPECT_DOUBLE_EQ(berlin.addingDays(day, 1) - day, 23 * 3600.0);
}

TEST(Calendar, WeekdaysStartOnSunday)
{
    const Calendar utc = Calendar::utc();
    EXPECT_EQ(utc.weekday(utc.date(2026, 12, 13, 12)), 1); // Sunday
    EXPECT_EQ(utc.weekday(utc.date(2026, 12, 19, 12)), 7); // Saturday
}

TEST(Calendar, LocaleShapesHourPatterns)
{
    const Date t = Calendar::utc().date(2026, 12, 14, 15, 0);
    EXPECT_EQ(Calendar("UTC", "en_US").format(t, "h a"), "3 PM");
    EXPECT_EQ(Calendar("UTC", "de_DE").formatSkeleton(t, "HH"), "15 Uhr");
}
