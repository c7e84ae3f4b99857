// A week of synthetic history, shaped as the history store's queries return it, run through the
// report, today's diff, the usage profile and the card list.
#include <gtest/gtest.h>

#include "BatteryCore/Insights/InsightEngine.h"
#include "BatteryCore/Patterns/ReportBuilder.h"
#include "BatteryCore/Patterns/TodayDiff.h"
#include "BatteryCore/Predictions/UsageProfile.h"
#include "Foundation/Format.h"

using namespace tarvona;

namespace {

// Office days on battery from 9:00 to 17:00 at 5 W with a 12 W video call at 14:00, evenings and
// weekends plugged in near full. Today (Monday) the Mac draws 8 W and Xcode is new.
struct Week {
    Calendar calendar{"Europe/Berlin", "en_GB"};
    Date firstMonday = calendar.date(2026, 12, 14);
    Date today = calendar.date(2026, 12, 21);
    Date now = calendar.date(2026, 12, 21, 15, 0);
    std::vector<HourDetail> past, todayHours;
    double highPluggedMinutes = 0;

    Week()
    {
        for (Date t = firstMonday; t < now; t += 3600) {
            const auto c = calendar.components(t);
            const bool weekday = c.weekday >= 2 && c.weekday <= 6;
            const bool isToday = t >= today;
            HourDetail h;
            h.start = t;
            h.minutes = 60;
            if (weekday && c.hour >= 9 && c.hour < (isToday ? 15 : 17)) {
                h.batteryMinutes = 60;
                h.dischargeWh = isToday ? 8 : (c.hour == 14 ? 12 : 5);
                h.avgPercent = 90 - 8 * (c.hour - 9);
                h.minPercent = static_cast<int64_t>(h.avgPercent) - 4;
                h.maxPercent = static_cast<int64_t>(h.avgPercent) + 4;
                h.brightness = 0.5;
            } else if (weekday && (c.hour == 17 || c.hour == 18)) {
                h.chargingMinutes = 50;
                h.avgPercent = c.hour == 17 ? 60 : 88;
                h.minPercent = c.hour == 17 ? 34 : 80;
                h.maxPercent = c.hour == 17 ? 80 : 97;
            } else {
                h.avgPercent = 97;
                h.minPercent = 96;
                h.maxPercent = 98;
                highPluggedMinutes += 60;
            }
            (isToday ? todayHours : past).push_back(h);
        }
    }

    std::vector<HourDetail> all() const
    {
        auto hours = past;
        hours.insert(hours.end(), todayHours.begin(), todayHours.end());
        return hours;
    }
};

} // namespace

TEST(WeekOfHistory, ReportDiffProfileAndCards)
{
    const Week week;
    const std::vector<AppTotal> weekApps = {{"Safari", 160'000}, {"Xcode", 40'000}, {"Mail", 35'000}};
    const auto report = ReportBuilder::build(week.all(), weekApps, {}, 60.0, week.now, week.calendar);
    ASSERT_TRUE(report);
    EXPECT_NEAR(report->days, 7 + 15.0 / 24, 1e-9);
    // 5 office days x 8 h, plus 6 h today: 283 Wh over 46 h.
    EXPECT_NEAR(*report->avgDrainWatts, 283.0 / 46, 1e-9);
    ASSERT_TRUE(report->heaviestSlot());
    EXPECT_EQ(report->heaviestSlot()->label, "Weekdays around 2 PM");
    EXPECT_EQ(report->chargeSessions.size(), 5u);
    EXPECT_EQ(report->chargeSessions.back(), (ChargeSession{week.calendar.date(2026, 12, 18, 17), week.calendar.date(2026, 12, 18, 19), 34, 97, 100}));
    EXPECT_EQ(report->deepDischargeDays, 0);

    TodayDiffBuilder::Input diffInput;
    diffInput.todayHours = week.todayHours;
    diffInput.baselineHours = week.past;
    diffInput.todayApps = {{"Safari", 20'000}, {"Xcode", 40'000}};
    diffInput.baselineApps = {{"Safari", 140'000}, {"Mail", 35'000}};
    const auto diff = TodayDiffBuilder::build(diffInput);
    ASSERT_TRUE(diff);
    EXPECT_EQ(diff->headline, "Draining 36% faster than usual");
    ASSERT_EQ(diff->lines.size(), 1u);
    EXPECT_EQ(diff->lines[0].title, "Xcode is new today");
    EXPECT_EQ(diff->lines[0].detail, "Averaging 0.7 W. It barely ran in the past week.");

    std::vector<HourSummary> summaries;
    for (const auto& h : week.all()) summaries.push_back({h.start, h.minutes, h.batteryMinutes, h.dischargeWh});
    const auto profile = UsageProfile::build(summaries, week.calendar);
    EXPECT_NEAR(profile.daysOfData, 7 + 14.0 / 24 + 1.0 / 24, 1e-9);
    EXPECT_EQ(profile.slots[14], (UsageProfile::Slot{2, 1.0, 10.0}));  // Mondays 14:00: 12 W, then 8 W
    EXPECT_EQ(profile.slots[24 + 14], (UsageProfile::Slot{1, 1.0, 12.0}));
    EXPECT_EQ(profile.slots[5 * 24 + 14], (UsageProfile::Slot{1, 0.0, std::nullopt}));

    InsightInput in;
    in.now = week.now;
    in.calendar = week.calendar;
    in.battery = BatterySnapshot{};
    in.battery->percent = 52;
    in.battery->remainingCapacity = 2600;
    in.battery->voltage = 12000;
    in.systemWatts = 8;
    in.todayDrain = DischargeStats{8, 360};
    in.baselineDrain = DischargeStats{235.0 / 40, 2400};
    in.todayApps = diffInput.todayApps;
    in.baselineAppsPerDay = {{"Safari", 20'000}, {"Mail", 5'000}};
    in.report = report;
    const auto cards = InsightEngine::insights(in);
    ASSERT_EQ(cards.size(), 3u);
    EXPECT_EQ(cards[0].title, "Draining 36% faster than usual");
    EXPECT_EQ(cards[0].detail, "On battery today your Mac averages 8.0 W vs 5.9 W usually. Biggest change: Xcode (new today).");
    const auto fullHours = roundClamped(week.highPluggedMinutes / 60 / report->days * 7);
    EXPECT_EQ(cards[1].title, "Your Mac sits at full charge " + std::to_string(fullHours) + " h a week");
    EXPECT_GE(fullHours, 100);
    EXPECT_EQ(cards[2].title, "Weekdays around 2 PM drains fastest");
    EXPECT_EQ(cards[2].detail, "About 12 W vs 6.2 W on average. Safari is your biggest app overall. Plug in or plan around it.");
}
