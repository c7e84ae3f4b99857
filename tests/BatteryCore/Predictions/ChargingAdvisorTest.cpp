/*
 * Checks ChargingAdvisor::advise, which reads a week-long UsageProfile of 168 hourly slots, the
 * battery's capacity and voltage, the current charge limit, now and a calendar. It returns a
 * ChargingAdvice with a title, a detail text, an optional suggested limit and an optional
 * percentage needed. The routine() helper marks chosen slots as away with a drain figure, so each
 * case fixes which hours off the charger fall in the next 24 hours. Cases pin the learning period,
 * missing battery data, the 10 % spare and the suggested limit, and local-time slot lookup across
 * zones and clock changes.
 */
#include <gtest/gtest.h>

#include "BatteryCore/Predictions/ChargingAdvisor.h"

using namespace tarvona;

namespace {

const Calendar kUtc("UTC", "en_US");
const Date kMonday8 = kUtc.date(2026, 12, 14, 8, 0);

// 60 Wh at 12 V.
std::optional<BatterySnapshot> battery(int64_t capacity = 5000, int64_t voltage = 12000)
{
    BatterySnapshot b;
    b.fullChargeCapacity = capacity;
    b.voltage = voltage;
    return b;
}

// A week of data with away hours at the given slots.
UsageProfile routine(std::initializer_list<int> away, std::optional<double> watts, double fraction = 1.0)
{
    UsageProfile p;
    p.daysOfData = 7;
    for (int i = 0; i < 168; ++i) p.slots[static_cast<size_t>(i)].observedHours = 3;
    for (int i : away) p.slots[static_cast<size_t>(i)] = {3, fraction, watts};
    return p;
}

} // namespace

TEST(ChargingAdvisor, LearningAndMissingBattery)
{
    struct Case { double days; std::optional<std::string> detail; };
    // The days still needed are 3 minus the days of data, rounded up: 1.5 leaves 1.5, shown as 2,
    // and 2.5 leaves 0.5, shown as 1.
    const Case cases[] = {
        {0, "Charging advice appears after about 3 more days of use."},
        {1.5, "Charging advice appears after about 2 more days of use."},
        {2, "Charging advice appears after about 1 more day of use."},
        {2.5, "Charging advice appears after about 1 more day of use."},
        {3, std::nullopt},
    };
    for (const auto& c : cases) {
        UsageProfile p;
        p.daysOfData = c.days;
        const auto a = ChargingAdvisor::advise(p, battery(), 100, kMonday8, kUtc);
        if (c.detail) {
            EXPECT_EQ(a, (ChargingAdvice{"Learning your routine", *c.detail, std::nullopt, std::nullopt})) << c.days;
        } else {
            EXPECT_NE(a.title, "Learning your routine");
        }
    }
    // No snapshot, zero voltage, or only a nominal 80 mAh (0.96 Wh at 12 V) each give the same
    // empty advice.
    const ChargingAdvice noData{"No battery data", "", std::nullopt, std::nullopt};
    auto nominal = battery();
    nominal->fullChargeCapacity.reset();
    nominal->nominalChargeCapacity = 80; // 0.96 Wh
    EXPECT_EQ(ChargingAdvisor::advise(routine({}, 5.0), std::nullopt, 100, kMonday8, kUtc), noData);
    EXPECT_EQ(ChargingAdvisor::advise(routine({}, 5.0), battery(5000, 0), 100, kMonday8, kUtc), noData);
    EXPECT_EQ(ChargingAdvisor::advise(routine({}, 5.0), nominal, 100, kMonday8, kUtc), noData);
}

TEST(ChargingAdvisor, PlansForTheNextStretchAway)
{
    struct Case {
        UsageProfile profile;
        int64_t limit;
        ChargingAdvice want;
    };
    // The last field is the estimate plus the 10 % spare (37 + 10 = 47). The suggested limit
    // rounds that up to a multiple of ten and caps it at 100, so 47 gives 50 and 103 gives 100.
    const Case cases[] = {
        {routine({}, 5.0), 100,
         {"Mostly plugged in for the next day", "A charge limit of 80% would reduce wear while you're plugged in.", 80, std::nullopt}},
        {UsageProfile{std::vector<UsageProfile::Slot>(168), 7}, 100,
         {"Mostly plugged in for the next day", "A charge limit of 80% would reduce wear while you're plugged in.", 80, std::nullopt}},
        {routine({}, 5.0), 80,
         {"Mostly plugged in for the next day",
          "Keeping the 80% limit is ideal. The battery stays out of the stressful top range.", std::nullopt, std::nullopt}},
        // Monday 10:00-13:00 at 7.4 W: 22.2 Wh = 37 % of the battery; the later hour at 16:00 is not counted.
        {routine({10, 11, 12, 16}, 7.4), 80,
         {"80% is plenty", "Your usual 3 h unplugged from 10 AM takes about 37% (+10% spare).", std::nullopt, 47}},
        {routine({10, 11, 12, 16}, 7.4), 40,
         {"Charge to 50% before then",
          "Your usual 3 h unplugged from 10 AM takes about 37% (+10% spare), more than your 40% limit. Raise it for this "
          "stretch, then go back.",
          50, 47}},
        {routine({10, 11, 12}, 18.6), 80,
         {"Charge to 100% before then",
          "Your usual 3 h unplugged from 10 AM takes about 93% (+10% spare), more than your 80% limit. Raise it for this "
          "stretch, then go back.",
          100, 103}},
        // Away right now; half-away counts; no drain figure anywhere: 6 W.
        {routine({8}, std::nullopt, 0.5), 100,
         {"100% is plenty", "Your usual 1 h unplugged now takes about 5% (+10% spare).", std::nullopt, 15}},
        {routine({8}, std::nullopt, 0.49), 100,
         {"Mostly plugged in for the next day", "A charge limit of 80% would reduce wear while you're plugged in.", 80, std::nullopt}},
        // Tomorrow (Tuesday) 7:00, the last hour looked at; 8:00 is beyond the next 24 hours.
        {routine({24 + 7}, 6.0), 100,
         {"100% is plenty", "Your usual 1 h unplugged from Tue 7 AM takes about 10% (+10% spare).", std::nullopt, 20}},
        {routine({24 + 8}, 6.0), 100,
         {"Mostly plugged in for the next day", "A charge limit of 80% would reduce wear while you're plugged in.", 80, std::nullopt}},
    };
    // now is Monday 08:00, so slot 8 is the current hour. Its half-away hour at 6 W counts as 3
    // Wh, which is 5 % of 60 Wh.
    for (const auto& c : cases) EXPECT_EQ(ChargingAdvisor::advise(c.profile, battery(), c.limit, kMonday8, kUtc), c.want) << c.want.detail;
}

TEST(ChargingAdvisor, LocalHoursAndNamesAcrossZonesLocalesAndDaylightSaving)
{
    struct Case { const char* zone; const char* locale; int nowDay, nowHour, nowMinute; const char* when; };
    // Away on Sundays from 9:00 local time; March 2026.
    const Case cases[] = {
        {"America/New_York", "en_US", 7, 20, 0, "from Sun 9 AM"}, // clocks spring forward overnight
        {"Europe/Berlin", "de_DE", 28, 22, 0, "from So. 9 AM"},   // likewise, three weeks later
        {"Europe/Berlin", "de_DE", 29, 4, 0, "from 9 AM"},        // the same day
        {"Europe/London", "en_GB", 29, 0, 30, "from 9 am"},       // London's change is at 01:00 that day
        {"Europe/London", "en_GB", 29, 9, 20, "now"},
    };
    for (const auto& c : cases) {
        const Calendar calendar(c.zone, c.locale);
        const Date now = calendar.date(2026, 3, c.nowDay, c.nowHour, c.nowMinute);
        // The one away slot is Sunday 9:00 local time at 6 W, 10 % of the battery; the expected
        // wording drops the weekday when it is today and follows the locale's day and am/pm names.
        const auto advice = ChargingAdvisor::advise(routine({6 * 24 + 9}, 6.0), battery(), 100, now, calendar);
        EXPECT_EQ(advice.detail, std::string("Your usual 1 h unplugged ") + c.when + " takes about 10% (+10% spare).")
            << c.zone << " " << c.locale;
    }
}
