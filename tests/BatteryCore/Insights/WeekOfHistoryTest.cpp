// A week of history written minute by minute into an in-memory history store, rolled up before
// today, and read back through the store's queries into the report, today's diff, the usage
// profile and the card list.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <span>
#include <vector>

#include "BatteryCore/Insights/InsightEngine.h"
#include "BatteryCore/Patterns/ReportBuilder.h"
#include "BatteryCore/Patterns/TodayDiff.h"
#include "BatteryCore/Predictions/UsageProfile.h"
#include "BatteryCore/Storage/HistoryStore.h"
#include "Foundation/Format.h"

using namespace tarvona;

namespace tarvona {
void PrintTo(const DischargeStats& d, std::ostream* os) { *os << d.watts << " W over " << d.minutes << " min"; }
} // namespace tarvona

namespace {

// Office days on battery from 9:00 to 17:00 at 5 W with a 12 W video call at 14:00, charging at
// 17:00 and 18:00, evenings, nights and weekends plugged in near full. Today (Monday) the Mac
// draws 8 W. Safari takes 1 W all through the battery hours; Mail 0.2 W on the past week's;
// Xcode is new today, 2 W from 10:00.
//
// The draw alternates 0.5 W either side of the hour's figure, so only the hour's sum is round;
// every value is whole milliwatts, which the store keeps exactly, so no figure below moves.
struct Week {
    Calendar calendar{"Europe/Berlin", "en_GB"};   // UTC+1 in December: local hours are UTC hours
    Date firstMonday = calendar.date(2026, 12, 14);
    Date today = calendar.date(2026, 12, 21);
    Date now = calendar.date(2026, 12, 21, 15, 0);
    double highPluggedMinutes = 0;

    // Each hour's minutes, then that hour's per-app rows in one batch.
    [[nodiscard]] HistoryStore::Result<void> writeInto(HistoryStore& store)
    {
        for (Date hour = firstMonday; hour < now; hour += 3600) {
            const auto c = calendar.components(hour);
            const bool weekday = c.weekday >= 2 && c.weekday <= 6;
            const bool isToday = hour >= today;
            std::vector<AppEnergy> apps;
            for (int m = 0; m < 60; ++m) {
                PowerSample s;
                s.time = hour + m * 60.0;
                if (weekday && c.hour >= 9 && c.hour < (isToday ? 15 : 17)) {
                    const double draw = (isToday ? 8 : (c.hour == 14 ? 12 : 5)) + (m % 2 ? 0.5 : -0.5);
                    const int64_t avg = 90 - 8 * (c.hour - 9);
                    s.percent = avg + 4 - roundClamped(8.0 * m / 59);   // avg + 4 down to avg - 4
                    s.batteryWatts = -draw;
                    s.systemWatts = draw;
                    s.brightness = 0.5;
                    apps.push_back({s.time, "Safari", 60});
                    if (!isToday) apps.push_back({s.time, "Mail", 12});
                    if (isToday && c.hour >= 10) apps.push_back({s.time, "Xcode", 120});
                } else if (weekday && (c.hour == 17 || c.hour == 18)) {
                    // 50 minutes charging (34 -> 80, then 80 -> 97), then held there.
                    const int64_t from = c.hour == 17 ? 34 : 80, to = c.hour == 17 ? 80 : 97;
                    s.externalConnected = true;
                    s.isCharging = m < 50;
                    s.percent = from + roundClamped(static_cast<double>(to - from) * std::min(m, 49) / 49);
                    s.batteryWatts = s.isCharging ? 40.0 : 0.0;   // charging power must not count as drain
                } else {
                    s.externalConnected = true;
                    s.percent = 96 + m % 3;
                    s.batteryWatts = 0.0;
                    highPluggedMinutes += 1;
                }
                if (auto done = store.insert(s); !done) return done;
            }
            if (auto done = store.insert(std::span<const AppEnergy>(apps)); !done) return done;
        }
        return {};
    }
};

} // namespace

TEST(WeekOfHistory, ReportDiffProfileAndCards)
{
    Week week;
    auto opened = HistoryStore::open(std::nullopt);
    ASSERT_TRUE(opened) << opened.error().description();
    HistoryStore& store = *opened;
    const auto written = week.writeInto(store);
    ASSERT_TRUE(written) << written.error().description();
    // The past week comes back from hourly rows, today from raw minutes.
    ASSERT_TRUE(store.rollUp(week.today));
    ASSERT_EQ(store.hourlyCount().value_or(-1), 7 * 24);

    const auto hours = store.hourDetails(week.firstMonday);
    const auto weekApps = store.topApps(week.firstMonday, 10);
    const auto todayApps = store.topApps(week.today, 10);
    const auto baselineApps = store.topApps(week.firstMonday, week.today, 10);
    const auto summaries = store.hourSummaries(week.firstMonday);
    const auto todayDrain = store.dischargeWatts(week.today, week.now, 30);
    const auto baselineDrain = store.dischargeWatts(week.firstMonday, week.today, 120);
    ASSERT_TRUE(hours && weekApps && todayApps && baselineApps && summaries && todayDrain && baselineDrain);

    const auto report = ReportBuilder::build(*hours, *weekApps, {}, 60.0, week.now, week.calendar);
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
    for (const auto& h : *hours) (h.start < week.today ? diffInput.baselineHours : diffInput.todayHours).push_back(h);
    diffInput.todayApps = *todayApps;
    diffInput.baselineApps = *baselineApps;
    const auto diff = TodayDiffBuilder::build(diffInput);
    ASSERT_TRUE(diff);
    EXPECT_EQ(diff->headline, "Draining 36% faster than usual");
    ASSERT_EQ(diff->lines.size(), 1u);
    EXPECT_EQ(diff->lines[0].title, "Xcode is new today");
    EXPECT_EQ(diff->lines[0].detail, "Averaging 0.7 W. It barely ran in the past week.");

    const auto profile = UsageProfile::build(*summaries, week.calendar);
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
    in.todayDrain = *todayDrain;
    in.baselineDrain = *baselineDrain;
    EXPECT_EQ(in.todayDrain, (DischargeStats{8, 360}));
    EXPECT_EQ(in.baselineDrain, (DischargeStats{235.0 / 40, 2400}));
    in.todayApps = *todayApps;
    const double baselineDays = (week.today - week.firstMonday) / 86'400;
    for (auto app : *baselineApps) {
        app.joules /= baselineDays;
        in.baselineAppsPerDay.push_back(app);
    }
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
