/*
 * Checks TodayDiffBuilder::build, which compares today's hours, app totals and last sleep against
 * a baseline. It returns an optional TodayDiff with a headline, today's watts and a ranked list of
 * lines. The input() helper fixes one battery hour today against ten in the baseline, so each test
 * only varies apps, brightness or sleep. Expectations cover the minimum sampled minutes, the ratio
 * bands behind the faster and slower headlines, the thresholds for app, brightness and sleep
 * lines, and how the lines are capped and ordered.
 */
#include <gtest/gtest.h>

#include "BatteryCore/Patterns/TodayDiff.h"

using namespace tarvona;
using Direction = TodayDiff::Direction;

namespace {

// Every hour and sleep in these tests starts at this one instant.
const Date kMidnight = Date::fromUnix(1'800'000'000);

HourDetail hour(int64_t minutes, int64_t battery, double wh, std::optional<double> brightness = std::nullopt)
{
    HourDetail h;
    h.start = kMidnight;
    h.minutes = minutes;
    h.batteryMinutes = battery;
    h.dischargeWh = wh;
    h.brightness = brightness;
    return h;
}

// Today: one hour on battery at `todayWatts`; baseline: ten hours on battery at `usualWatts`.
// App watts are then joules / 3600 today and joules / 36000 in the baseline.
TodayDiffBuilder::Input input(double todayWatts = 5, double usualWatts = 5)
{
    TodayDiffBuilder::Input in;
    in.todayHours = {hour(60, 60, todayWatts)};
    for (int i = 0; i < 10; ++i) in.baselineHours.push_back(hour(60, 60, usualWatts));
    return in;
}

// The third and fourth values differ by `lost`. The expected details read that difference over the
// sleep's hours as a rate: 16 over 8 h is 2.0 % an hour.
SleepSession sleep(double hours, int64_t lost, std::optional<std::string> wake = std::nullopt)
{
    return {kMidnight, kMidnight + hours * 3600, 90, 90 - lost, false, std::move(wake)};
}

std::vector<std::string> ids(const TodayDiff& d)
{
    std::vector<std::string> out;
    for (const auto& l : d.lines) out.push_back(l.id);
    return out;
}

} // namespace

TEST(TodayDiff, NeedsEnoughMinutesAndHeadlinesTheRatio)
{
    // 44 minutes today, or 359 in the baseline, are each too few, so no diff is built at all.
    auto shortToday = input();
    shortToday.todayHours = {hour(44, 44, 4)};
    auto shortBaseline = input();
    shortBaseline.baselineHours = {hour(359, 300, 20)};
    EXPECT_FALSE(TodayDiffBuilder::build(shortToday));
    EXPECT_FALSE(TodayDiffBuilder::build(shortBaseline));

    struct Case { double today, usual; const char* headline; };
    // A ratio of 1.15 is headlined as 15 % faster and 0.87 as 13 % slower, while 1.1 still counts
    // as typical.
    const Case cases[] = {
        {1.15, 1.0, "Draining 15% faster than usual"},
        {0.87, 1.0, "Draining 13% slower than usual"},
        {1.0, 1.0, "A typical day so far"},
        {1.1, 1.0, "A typical day so far"},
        {5, 0.3, "A typical day so far"}, // a baseline that barely drains says nothing
    };
    for (const auto& c : cases) {
        const auto d = TodayDiffBuilder::build(input(c.today, c.usual));
        ASSERT_TRUE(d);
        EXPECT_EQ(d->headline, c.headline) << c.today << "/" << c.usual;
        EXPECT_DOUBLE_EQ(*d->todayWatts, c.today);
    }

    // Under 20 battery minutes today: no ratio, so the headline follows the lines.
    auto brief = input();
    brief.todayHours = {hour(60, 19, 1)};
    EXPECT_FALSE(TodayDiffBuilder::build(brief)->todayWatts);
    EXPECT_EQ(TodayDiffBuilder::build(brief)->headline, "A typical day so far");
    brief.todayApps = {{"Zoom", 3600}};
    EXPECT_EQ(TodayDiffBuilder::build(brief)->headline, "Today so far");
}

TEST(TodayDiff, AppLines)
{
    struct Case { std::vector<AppTotal> today, baseline; std::vector<TodayDiff::Line> lines; };
    // Today's joules are per hour and the baseline's are per ten hours. A line's watts are today
    // minus usual: 1.0 − 0.5 = 0.5 for Xcode, and −0.5 for a Dropbox absent today.
    const Case cases[] = {
        {{{"Music", 0.24 * 3600}}, {}, {}},                    // too small to mention, even if new
        {{{"Xcode", 3600}}, {{"Xcode", 0.6 * 36000}}, {}},     // 1.0 < 1.8 x 0.6
        {{{"Xcode", 3600}}, {{"Xcode", 0.5 * 36000}},
         {{"app-Xcode", "arrow.up.right", "Xcode is working harder", "1.0 W on average today vs 0.5 W usually.", Direction::more, 0.5}}},
        {{{"Zoom", 2.5 * 3600}}, {{"Zoom", 0.04 * 36000}},
         {{"new-Zoom", "sparkle", "Zoom is new today", "Averaging 2.5 W. It barely ran in the past week.", Direction::newApp, 2.5}}},
        {{}, {{"Dropbox", 0.5 * 36000}},
         {{"quiet-Dropbox", "arrow.down.right", "Dropbox is quieter than usual", "0.0 W today vs 0.5 W usually.", Direction::less, -0.5}}},
        {{{"Dropbox", 0.21 * 3600}}, {{"Dropbox", 0.5 * 36000}}, {}}, // 0.21 > 0.4 x 0.5
    };
    for (const auto& c : cases) {
        auto in = input();
        in.todayApps = c.today;
        in.baselineApps = c.baseline;
        const auto d = TodayDiffBuilder::build(in);
        ASSERT_TRUE(d);
        ASSERT_EQ(d->lines.size(), c.lines.size()) << (c.today.empty() ? c.baseline[0].app : c.today[0].app);
        for (size_t i = 0; i < c.lines.size(); ++i) {
            EXPECT_EQ(d->lines[i].id, c.lines[i].id);
            EXPECT_EQ(d->lines[i].icon, c.lines[i].icon);
            EXPECT_EQ(d->lines[i].title, c.lines[i].title);
            EXPECT_EQ(d->lines[i].detail, c.lines[i].detail);
            EXPECT_EQ(d->lines[i].direction, c.lines[i].direction);
            EXPECT_NEAR(d->lines[i].watts, c.lines[i].watts, 1e-12);
        }
    }
}

TEST(TodayDiff, BrightnessAndSleepLines)
{
    auto in = input();
    // 0.6 against 0.5 is too close for a line. The expected watts follow 4.4 W times the change in
    // squared brightness: 4.4 × (0.64 − 0.25) ≈ 1.7 W more, and 4.4 × (0.04 − 0.25) ≈ 0.9 W less.
    in.todayHours[0].brightness = 0.6;
    for (auto& h : in.baselineHours) h.brightness = 0.5;
    EXPECT_TRUE(TodayDiffBuilder::build(in)->lines.empty());
    in.todayHours[0].brightness = 0.8;
    auto d = TodayDiffBuilder::build(in);
    ASSERT_EQ(d->lines.size(), 1u);
    EXPECT_EQ(d->lines[0].title, "Screen brighter than usual");
    EXPECT_EQ(d->lines[0].detail, "80% on average vs 50%, about 1.7 W more.");
    EXPECT_NEAR(d->lines[0].watts, 4.4 * (0.64 - 0.25), 1e-12);
    in.todayHours[0].brightness = 0.2;
    d = TodayDiffBuilder::build(in);
    EXPECT_EQ(d->lines[0].title, "Screen dimmer than usual");
    EXPECT_EQ(d->lines[0].icon, "sun.min");
    EXPECT_EQ(d->lines[0].detail, "20% on average vs 50%, about 0.9 W less.");

    struct Case { std::vector<SleepSession> earlier; SleepSession last; std::optional<std::string> detail; };
    const Case cases[] = {
        {{sleep(8, 4)}, sleep(8, 40), std::nullopt},                         // one earlier sleep is no habit
        {{sleep(8, 4), sleep(8, 8), sleep(1.9, 0)}, sleep(8, 16, "RTC"),      // median of 0.5 and 1.0: the upper
         "2.0% an hour last sleep vs 1.0% usually. Woken by RTC."},
        {{sleep(8, 4), sleep(8, 8)}, sleep(8, 15), std::nullopt},            // 1.9 %/h is under twice 1.0
        {{sleep(8, 0), sleep(8, 0)}, sleep(8, 4), "0.5% an hour last sleep vs 0.0% usually."},
        {{sleep(8, 4), sleep(8, 8)}, sleep(1.9, 30), std::nullopt},          // too short to judge
    };
    // Today's hours match the baseline here, so the sleep line is the only line expected; in every
    // case that has one, its watts are 0.3.
    for (const auto& c : cases) {
        auto s = input();
        s.lastSleep = c.last;
        s.earlierSleeps = c.earlier;
        const auto diff = TodayDiffBuilder::build(s);
        ASSERT_EQ(diff->lines.size(), c.detail ? 1u : 0u);
        if (!c.detail) continue;
        EXPECT_EQ(diff->lines[0].id, "sleep");
        EXPECT_EQ(diff->lines[0].detail, *c.detail);
        EXPECT_EQ(diff->lines[0].watts, 0.3);
    }
}

TEST(TodayDiff, KeepsTheFiveLargestChangesInAStableOrder)
{
    auto in = input();
    // Today's apps run 0.26, 2 and 0.28 W and are missing from the baseline. The baseline apps run
    // 1, 1 and 0.6 W and are missing today. The last sleep loses 5 % an hour against 0.5 %
    // usually.
    in.todayApps = {{"A", 0.26 * 3600}, {"B", 2 * 3600}, {"C", 0.28 * 3600}};
    in.baselineApps = {{"Zed", 36000}, {"Quill", 36000}, {"Mute", 0.6 * 36000}};
    in.lastSleep = sleep(8, 40);
    in.earlierSleeps = {sleep(8, 4), sleep(8, 4)};
    const auto d = TodayDiffBuilder::build(in);
    ASSERT_TRUE(d);
    // Seven candidates: new B 2.0, quiet Quill and Zed -1.0 (by name), quiet Mute -0.6, sleep 0.3,
    // new C 0.28, new A 0.26.
    EXPECT_EQ(ids(*d), (std::vector<std::string>{"new-B", "quiet-Quill", "quiet-Zed", "quiet-Mute", "sleep"}));
    // Today's ratio is 1.0, so the headline stays typical even with five lines.
    EXPECT_EQ(d->headline, "A typical day so far");
}
