/*
 * Checks ChargePolicy's decisions against tables of readings. Reading describes the battery, and
 * inputs() turns it into Inputs at the fixed instant kNow with the UTC calendar unless a test
 * passes another. decide is fed raw configurations; the cases show that it sanitizes first,
 * applies calibration, heat, discharge targets and limits in a fixed precedence, and uses
 * effectiveLimit, so a boost or a scheduled top-up can raise the limit. nextCheck, nextDeadline
 * and effectiveLimit get their own tables for polling intervals and time-zone arithmetic.
 */
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "ChargeControl/ChargePolicy.h"

using namespace tarvona;
using namespace tarvona::ChargePolicy;
using Calibration = ChargeConfig::Calibration;
using Phase = Calibration::Phase;
using TopUp = ChargeConfig::TopUp;
using Boost = ChargeConfig::Boost;

namespace {

// 2026-12-14 12:00 UTC, a Monday.
const Date kNow = Date::fromUnix(1797249600);

// Each default describes an ordinary plugged-in battery at 50 %, so a case names only what
// differs. words picks the wording a calibration message uses for a system charge limit.
struct Reading {
    int64_t percent = 50;
    bool adapterCut = false;
    std::optional<int64_t> nativeLimit;
    std::optional<double> temperature;
    bool heatPaused = false;
    bool pluggedIn = true;
    SystemLimitWords words = SystemLimitWords::macOS;
};

// Positional aggregate initialization: the arguments must follow Inputs' member order.
Inputs inputs(const Reading& r, Date now = kNow, const Calendar& calendar = Calendar::utc())
{
    return Inputs{r.percent, r.pluggedIn, r.adapterCut, r.nativeLimit, r.temperature, r.heatPaused, now, calendar, r.words};
}

// Builds a Decision with no calibration change, the expected shape for every rule except a
// calibration step.
Decision expect(bool cut, std::string reason, bool dischargeDone = false, bool heatPaused = false)
{
    return Decision{cut, std::move(reason), dischargeDone, heatPaused, std::nullopt};
}

// Resume point 80 - 5 = 75, the value most limit cases below refer to.
const ChargeConfig kLimit80{.limit = 80, .sailRange = 5};

} // namespace

namespace tarvona::ChargePolicy {
// gtest finds PrintTo by argument-dependent lookup because it sits in Decision's namespace, so a
// failed EXPECT_EQ prints the decision readably. A change that holds an empty optional prints as
// "cleared".
void PrintTo(const Decision& d, std::ostream* os)
{
    *os << (d.cutAdapter ? "cut" : "charge") << " \"" << d.reason << "\"" << (d.dischargeDone ? " dischargeDone" : "")
        << (d.heatPaused ? " heatPaused" : "");
    if (d.calibrationChange)
        *os << " calibration -> " << (*d.calibrationChange ? std::string(text((*d.calibrationChange)->phase)) : "cleared");
}
} // namespace tarvona::ChargePolicy

// Precedence shown by the cases: being unplugged wins over everything, then the 10 % safety floor,
// then calibration, then heat, then a discharge target, then the limit in force. At 10 % the floor
// charges even during calibration, and with a discharge target set it also reports the target
// done.
TEST(ChargePolicy, RulesInOrderWithEveryThreshold)
{
    const ChargeConfig heat{.limit = 80, .heatLimit = 40};
    const ChargeConfig discharge{.limit = 80, .dischargeTo = 50};
    const ChargeConfig heatAndDischarge{.limit = 80, .dischargeTo = 50, .heatLimit = 40};
    // At 11 % a calibration in its discharging phase is already at or below 15 %, so decide moves
    // it to charging and reports that change.
    const ChargeConfig calibrating{.calibration = Calibration{Phase::discharging, std::nullopt}};
    const ChargeConfig dischargeAndCalibration{.dischargeTo = 50, .calibration = Calibration{Phase::charging, std::nullopt}};
    // Limit 20 with sailRange 20 resumes at the floor of 15, not at 0.
    const ChargeConfig lowest{.limit = 20, .sailRange = 20};
    // boostOver ends exactly at kNow, so it is already over and the plain limit of 80 applies.
    const ChargeConfig boosted{.limit = 80, .boost = Boost{100, kNow + 60}};
    const ChargeConfig boostOver{.limit = 80, .boost = Boost{100, kNow}};
    // With a boost raising the limit to 90, a cut resumes one below it (89), not at limit minus
    // sailRange.
    const ChargeConfig boost90{.limit = 80, .boost = Boost{90, kNow + 60}};
    // nativeHold stands in for a reported system limit only while the adapter is cut. While
    // charging it is ignored, and a reported nativeLimit beats it.
    const ChargeConfig held{.limit = 80, .nativeHold = 80};
    const ChargeConfig full{.limit = 100, .dischargeTo = 50};
    const ChargeConfig limit85{.limit = 85};
    // The system was asked to hold 80 %; a boost or a top-up window (Mondays 13:00, open at
    // kNow) then raises the limit in force to 95 % and switches the system's limit off.
    const ChargeConfig heldBoosted{.limit = 80, .boost = Boost{95, kNow + 3600}, .nativeHold = 80};
    const ChargeConfig heldTopUp{.limit = 80, .topUp = TopUp{{2}, 13, 0, 95}, .nativeHold = 80};

    // Heat cases use H = 40. A cut starts at 40.0 and stays while paused above 37 (37.5 is shown
    // rounded as 38), ending at 37.0; with no temperature reading the pause is dropped. At the
    // limit, the limit message wins over heat. A reported system limit of 80 keeps the battery
    // uncut up to 82 % and cuts from 83 % down to 80. A system limit above ours is ignored, and
    // under a limit of 100 charging is normal.
    const struct {
        const char* name;
        ChargeConfig config;
        Reading reading;
        Decision want;
    } cases[] = {
        {"unplugged beats everything", calibrating, {.percent = 5, .pluggedIn = false}, expect(false, "On battery")},
        {"unplugged with a target", discharge, {.percent = 90, .pluggedIn = false}, expect(false, "On battery")},
        {"safety floor beats calibration", calibrating, {.percent = 10}, expect(false, "Charging, battery below 10%")},
        {"safety floor retires a target", dischargeAndCalibration, {.percent = 10}, expect(false, "Charging, battery below 10%", true)},
        {"above the floor calibration runs", calibrating, {.percent = 11},
         {false, "Calibrating 2/3: charging to 100%", false, false, Calibration{Phase::charging, std::nullopt}}},
        {"calibration beats heat and target", dischargeAndCalibration, {.percent = 60, .temperature = 45},
         expect(false, "Calibrating 2/3: charging to 100%")},

        {"below the limit", kLimit80, {.percent = 79}, expect(false, "Charging to 80%")},
        {"at the limit", kLimit80, {.percent = 80}, expect(true, "Limit 80% reached. Running on battery to 75%")},
        {"above the limit while charging", kLimit80, {.percent = 85}, expect(true, "Limit 80% reached. Running on battery to 75%")},
        {"sailing", kLimit80, {.percent = 78, .adapterCut = true}, expect(true, "Resting on the charger. Charging resumes at 75%")},
        {"just above the resume point", kLimit80, {.percent = 76, .adapterCut = true}, expect(true, "Resting on the charger. Charging resumes at 75%")},
        {"at the resume point", kLimit80, {.percent = 75, .adapterCut = true}, expect(false, "Charging to 80%")},
        {"resume point never below 15", lowest, {.percent = 20}, expect(true, "Limit 20% reached. Running on battery to 15%")},
        {"sailing to 15", lowest, {.percent = 16, .adapterCut = true}, expect(true, "Resting on the charger. Charging resumes at 15%")},
        {"charging from 15", lowest, {.percent = 15, .adapterCut = true}, expect(false, "Charging to 20%")},

        {"heat at the limit H", heat, {.percent = 60, .temperature = 40.0},
         expect(true, "Battery 40 \u00b0C. Charging paused until it cools to 37 \u00b0C", false, true)},
        {"just under H", heat, {.percent = 60, .temperature = 39.9}, expect(false, "Charging to 80%")},
        {"paused above H - 3", heat, {.percent = 60, .temperature = 37.5, .heatPaused = true},
         expect(true, "Battery 38 \u00b0C. Charging paused until it cools to 37 \u00b0C", false, true)},
        {"paused and cooled to H - 3", heat, {.percent = 60, .temperature = 37.0, .heatPaused = true}, expect(false, "Charging to 80%")},
        {"hot but unknown temperature", heat, {.percent = 60, .heatPaused = true}, expect(false, "Charging to 80%")},
        {"hot one below the limit", heat, {.percent = 79, .temperature = 45},
         expect(true, "Battery 45 \u00b0C. Charging paused until it cools to 37 \u00b0C", false, true)},
        {"hot at the limit", heat, {.percent = 80, .temperature = 45}, expect(true, "Limit 80% reached. Running on battery to 75%")},
        {"heat before discharge", heatAndDischarge, {.percent = 60, .temperature = 41},
         expect(true, "Battery 41 \u00b0C. Charging paused until it cools to 37 \u00b0C", false, true)},

        {"discharging", discharge, {.percent = 60}, expect(true, "Discharging to 50%")},
        {"one above the target", discharge, {.percent = 51}, expect(true, "Discharging to 50%")},
        {"target reached", discharge, {.percent = 50}, expect(false, "Charging to 80%", true)},
        {"target reached while sailing", discharge, {.percent = 48, .adapterCut = true}, expect(false, "Charging to 80%", true)},
        {"charging normally", full, {.percent = 40}, expect(false, "Charging normally", true)},

        {"boost", boosted, {.percent = 85}, expect(false, "Charging to 100% for one-time boost")},
        {"boost over", boostOver, {.percent = 80}, expect(true, "Limit 80% reached. Running on battery to 75%")},
        {"boost below 100", boost90, {.percent = 89}, expect(false, "Charging to 90% for one-time boost")},
        {"raised limit reached", boost90, {.percent = 90}, expect(true, "Limit 90% reached. Running on battery to 89%")},
        {"raised limit resumes one below", boost90, {.percent = 89, .adapterCut = true}, expect(false, "Charging to 90% for one-time boost")},

        {"built-in limit holds", kLimit80, {.percent = 82, .nativeLimit = 80}, expect(false, "Held at 80% on the charger. The battery is resting")},
        {"built-in limit overshot", kLimit80, {.percent = 83, .nativeLimit = 80},
         expect(true, "Running on battery down to 80%, then holding there")},
        {"built-in limit, cut above", kLimit80, {.percent = 81, .adapterCut = true, .nativeLimit = 80},
         expect(true, "Running on battery down to 80%, then holding there")},
        {"built-in limit, cut at it", kLimit80, {.percent = 80, .adapterCut = true, .nativeLimit = 80},
         expect(false, "Held at 80% on the charger. The battery is resting")},
        {"built-in limit above ours", kLimit80, {.percent = 82, .nativeLimit = 85}, expect(true, "Limit 80% reached. Running on battery to 75%")},
        {"built-in limit under a full charge", ChargeConfig{}, {.percent = 90, .nativeLimit = 80}, expect(false, "Charging normally")},
        {"held value stands in while cut", held, {.percent = 80, .adapterCut = true}, expect(false, "Held at 80% on the charger. The battery is resting")},
        {"held value ignored while charging", held, {.percent = 82}, expect(true, "Limit 80% reached. Running on battery to 75%")},
        {"reported limit beats held value", held, {.percent = 90, .adapterCut = true, .nativeLimit = 85},
         expect(true, "Limit 80% reached. Running on battery to 75%")},

        {"charging up to the built-in limit", kLimit80, {.percent = 53, .nativeLimit = 80},
         expect(false, "Charging to 80%. The system holds the limit there")},
        {"one below the built-in limit", kLimit80, {.percent = 79, .nativeLimit = 80},
         expect(false, "Charging to 80%. The system holds the limit there")},
        {"at the built-in limit", kLimit80, {.percent = 80, .nativeLimit = 80}, expect(false, "Held at 80% on the charger. The battery is resting")},
        {"up to a built-in limit below ours", limit85, {.percent = 70, .nativeLimit = 80},
         expect(false, "Charging to 80%. The system holds the limit there")},
        {"held value below it while cut", held, {.percent = 60, .adapterCut = true},
         expect(false, "Charging to 80%. The system holds the limit there")},

        {"boost over a held value: charging", heldBoosted, {.percent = 90}, expect(false, "Charging to 95% for one-time boost")},
        {"boost over a held value: cut at the target", heldBoosted, {.percent = 95, .adapterCut = true},
         expect(true, "Limit 95% reached. Running on battery to 94%")},
        {"boost over a held value: cut above the target", heldBoosted, {.percent = 97, .adapterCut = true},
         expect(true, "Limit 95% reached. Running on battery to 94%")},
        {"boost over a held value: resumes one below", heldBoosted, {.percent = 94, .adapterCut = true},
         expect(false, "Charging to 95% for one-time boost")},
        {"top-up over a held value: cut at the target", heldTopUp, {.percent = 95, .adapterCut = true},
         expect(true, "Limit 95% reached. Running on battery to 94%")},
        {"a reported limit still holds during a boost", heldBoosted, {.percent = 95, .adapterCut = true, .nativeLimit = 80},
         expect(false, "Held at 80% on the charger. The battery is resting")},
    };
    // All cases share one loop, and SCOPED_TRACE names the one that failed.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decide(c.config, inputs(c.reading)), c.want);
    }
}

// Sanitizing moves the resume point too: sailRange 0 becomes 1, so limit 20 resumes at 20 - 1 = 19
// rather than at the 15 floor.
TEST(ChargePolicy, DecidesOnTheSanitizedConfiguration)
{
    // Limit 10 is 20 once sanitized; a target of 5 is 15.
    EXPECT_EQ(decide(ChargeConfig{.limit = 10, .sailRange = 0}, inputs({.percent = 20})),
              expect(true, "Limit 20% reached. Running on battery to 19%"));
    EXPECT_EQ(decide(ChargeConfig{.limit = 80, .dischargeTo = 5}, inputs({.percent = 16})), expect(true, "Discharging to 15%"));
    // A percent of int64 max is still read as above the limit of 80, with the usual resume point.
    const auto extreme = decide(ChargeConfig{.limit = 80}, inputs({.percent = std::numeric_limits<int64_t>::max()}));
    EXPECT_EQ(extreme.reason, "Limit 80% reached. Running on battery to 75%");
}

// Each step is checked twice: through calibrate alone, and through decide with a config that also
// has a discharge target of 50 and a heat limit of 30 at 45 °C. Equal results show calibration
// outranks both. The phases run discharging to 15 %, then charging to 100 %, then resting for an
// hour from the moment 100 is reached. A rest end at or before now completes and clears the
// calibration, and a rest with no end keeps resting.
TEST(ChargePolicy, CalibrationSteps)
{
    const Date later = kNow + 1;
    // A system limit below 100 blocks the charging phase, and SystemLimitWords chooses whether the
    // message names the macOS setting or the kernel threshold. A system limit of 100 is no
    // obstacle.
    const struct {
        const char* name;
        Calibration calibration;
        Reading reading;
        Decision want;
    } cases[] = {
        {"discharging above 15", {Phase::discharging, {}}, {.percent = 16}, expect(true, "Calibrating 1/3: discharging to 15%")},
        {"discharging reached 15", {Phase::discharging, {}}, {.percent = 15},
         {false, "Calibrating 2/3: charging to 100%", false, false, Calibration{Phase::charging, std::nullopt}}},
        {"charging against the built-in limit", {Phase::charging, {}}, {.percent = 80, .nativeLimit = 80},
         expect(false, "Calibration waiting. Turn off macOS Charge Limit (80%) in System Settings \u2192 Battery")},
        {"charging against the kernel's threshold", {Phase::charging, {}},
         {.percent = 80, .nativeLimit = 80, .words = SystemLimitWords::linuxKernel},
         expect(false, "Calibration waiting. The kernel stops charging at 80%: set the battery's charge_control_end_threshold to 100")},
        {"built-in limit at 100 is no obstacle", {Phase::charging, {}}, {.percent = 99, .nativeLimit = 100},
         expect(false, "Calibrating 2/3: charging to 100%")},
        {"charging at 99", {Phase::charging, {}}, {.percent = 99}, expect(false, "Calibrating 2/3: charging to 100%")},
        {"charged", {Phase::charging, {}}, {.percent = 100},
         {false, "Calibrating 3/3: resting at 100% for an hour", false, false, Calibration{Phase::resting, kNow + 3600}}},
        {"resting", {Phase::resting, later}, {.percent = 100}, expect(false, "Calibrating 3/3: resting at 100%")},
        {"rest over", {Phase::resting, kNow}, {.percent = 100},
         {false, "Calibration complete", false, false, std::optional<Calibration>{}}},
        {"resting without an end", {Phase::resting, {}}, {.percent = 100}, expect(false, "Calibrating 3/3: resting at 100%")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ChargeConfig config{.limit = 80, .dischargeTo = 50, .heatLimit = 30, .calibration = c.calibration};
        Reading hot = c.reading;
        hot.temperature = 45;
        EXPECT_EQ(calibrate(c.calibration, inputs(c.reading)), c.want);
        EXPECT_EQ(decide(config, inputs(hot)), c.want);
    }
}

// nextCheck returns 10 s within two points of a threshold and 60 s otherwise. For kLimit80 the
// thresholds are the floor 10, the resume point 75 and the limit 80, so 8, 12, 73, 77, 78 and 82
// get 10 while 7, 13, 72 and 83 get 60. With discharge target 50, 52 is near but 53 and 47 are
// not. With limit 20 and resume point 15, 17 is near. A heat limit or a calibration gives 30 s
// regardless.
TEST(ChargePolicy, NextCheckNearEveryThreshold)
{
    const ChargeConfig discharge{.limit = 80, .dischargeTo = 50};
    const ChargeConfig lowest{.limit = 20, .sailRange = 20};
    const struct {
        ChargeConfig config;
        int64_t percent;
        double want;
    } cases[] = {
        {kLimit80, 78, 10}, {kLimit80, 77, 10}, {kLimit80, 82, 10}, {kLimit80, 83, 60},
        {kLimit80, 73, 10}, {kLimit80, 72, 60}, {kLimit80, 70, 60},
        {kLimit80, 12, 10}, {kLimit80, 13, 60}, {kLimit80, 8, 10}, {kLimit80, 7, 60},
        {discharge, 52, 10}, {discharge, 53, 60}, {discharge, 47, 60},
        {lowest, 17, 10}, {lowest, 23, 60},
        {ChargeConfig{.limit = 150}, 98, 10}, // sanitized: limit 100
        {kLimit80, std::numeric_limits<int64_t>::min(), 60},
        {ChargeConfig{.limit = 80, .heatLimit = 40}, 70, 30},
        {ChargeConfig{.calibration = Calibration{}}, 70, 30},
    };
    for (const auto& c : cases) {
        // The trace carries the encoded config and the percent, since several cases share a
        // config.
        SCOPED_TRACE(testing::Message() << c.config.encode() << " at " << c.percent);
        EXPECT_EQ(nextCheck(c.percent, c.config), c.want);
    }
}

// nextDeadline returns the first local occurrence of the weekday and time at or after `after`, so
// the exact moment returns itself and one second later moves a week on; weekday 1 is Sunday here.
// A time inside a spring-forward gap moves to the first valid local time after the gap. A repeated
// time resolves to its earlier occurrence, and once that has passed the later one is skipped.
// Weekdays outside 1 to 7, no weekdays, or hour 24 give no deadline.
TEST(ChargePolicySchedule, NextDeadlineAcrossDaylightSavingMonthEndsAndExactMoments)
{
    const Calendar utc = Calendar::utc();
    const Calendar berlin("Europe/Berlin", "de_DE");
    const Calendar newYork("America/New_York", "en_US");
    const auto at = [&](int y, int mo, int d, int h, int mi, int s = 0) { return utc.date(y, mo, d, h, mi, s); };
    struct Case {
        const char* name;
        std::vector<int64_t> weekdays;
        int64_t hour, minute;
        const Calendar& calendar;
        Date after;
        std::optional<Date> want;
    };
    const Case cases[] = {
        // 2026-12-13 is a Sunday.
        {"exact moment", {1}, 9, 0, utc, at(2026, 12, 13, 9, 0), at(2026, 12, 13, 9, 0)},
        {"one second late", {1}, 9, 0, utc, at(2026, 12, 13, 9, 0, 1), at(2026, 12, 20, 9, 0)},
        {"later the same week", {1, 4}, 9, 0, utc, at(2026, 12, 13, 9, 0, 1), at(2026, 12, 16, 9, 0)},
        // Berlin springs forward on Sunday 2026-03-29: 02:30 does not exist, 03:00 CEST follows.
        {"in the spring gap", {1}, 2, 30, berlin, at(2026, 3, 28, 12, 0), at(2026, 3, 29, 1, 0)},
        // Berlin falls back on Sunday 2026-10-25: 02:30 happens twice, the first is 00:30 UTC.
        {"repeated hour", {1}, 2, 30, berlin, at(2026, 10, 24, 12, 0), at(2026, 10, 25, 0, 30)},
        {"after the first repeat", {1}, 2, 30, berlin, at(2026, 10, 25, 0, 30, 1), at(2026, 11, 1, 1, 30)},
        // New York springs forward on Sunday 2026-03-08 and falls back on 2026-11-01.
        {"New York gap", {1}, 2, 30, newYork, at(2026, 3, 7, 12, 0), at(2026, 3, 8, 7, 0)},
        {"New York repeat", {1}, 1, 30, newYork, at(2026, 10, 31, 12, 0), at(2026, 11, 1, 5, 30)},
        // Friday 2026-01-30 to the next Tuesday, and Monday 2026-08-31 to the Monday a week on.
        {"across a month end", {3}, 7, 0, newYork, at(2026, 1, 30, 12, 0), at(2026, 2, 3, 12, 0)},
        {"a full week across a month end", {2}, 9, 0, berlin, at(2026, 8, 31, 8, 0), at(2026, 9, 7, 7, 0)},
        {"a full week across a year end", {5}, 23, 59, utc, at(2026, 12, 31, 23, 59, 1), at(2027, 1, 7, 23, 59)},
        {"local weekday, not UTC", {2}, 0, 30, berlin, at(2026, 12, 13, 23, 0), at(2026, 12, 13, 23, 30)},
        {"no valid weekday", {0, 8}, 9, 0, utc, at(2026, 12, 13, 9, 0), std::nullopt},
        {"no weekday", {}, 9, 0, utc, at(2026, 12, 13, 9, 0), std::nullopt},
        {"an hour no clock shows", {1, 2, 3, 4, 5, 6, 7}, 24, 0, utc, at(2026, 12, 13, 9, 0), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The weekday list is copied into TopUp's set. The target of 100 plays no part in finding
        // the deadline.
        const TopUp topUp{{c.weekdays.begin(), c.weekdays.end()}, c.hour, c.minute, 100};
        const auto got = nextDeadline(topUp, c.after, c.calendar);
        ASSERT_EQ(got.has_value(), c.want.has_value());
        if (got) {
            // Comparing iso8601 text first makes a failure print readable times. The Date
            // comparison after it is the exact check.
            EXPECT_EQ(got->iso8601(), c.want->iso8601());
            EXPECT_EQ(*got, *c.want);
        }
    }
}

// effectiveLimit is the top-up target from three hours before the deadline through one hour after
// it, with both ends inclusive, and the plain limit otherwise. The window spans real elapsed time,
// so at the spring change it runs from 22:00 to 02:00 UTC around the 01:00 UTC deadline. In the
// fall it hangs on the first 02:30, which makes the second 02:30 the last second of grace. An
// active boost with a higher target wins, and one ending at now no longer counts.
TEST(ChargePolicySchedule, TopUpWindowOpensThreeHoursBeforeAndClosesAnHourAfter)
{
    const Calendar utc = Calendar::utc();
    const Calendar berlin("Europe/Berlin", "de_DE");
    const auto at = [&](int y, int mo, int d, int h, int mi, int s = 0) { return utc.date(y, mo, d, h, mi, s); };
    const ChargeConfig monday{.limit = 80, .topUp = TopUp{{2}, 7, 30, 95}};
    const ChargeConfig sunday0230{.limit = 80, .topUp = TopUp{{1}, 2, 30, 95}};
    const struct {
        const char* name;
        ChargeConfig config;
        const Calendar& calendar;
        Date now;
        int64_t want;
    } cases[] = {
        // Monday 2026-12-14 07:30 UTC.
        {"before the window", monday, utc, at(2026, 12, 14, 4, 29, 59), 80},
        {"window opens", monday, utc, at(2026, 12, 14, 4, 30), 95},
        {"at the deadline", monday, utc, at(2026, 12, 14, 7, 30), 95},
        {"last second of grace", monday, utc, at(2026, 12, 14, 8, 30), 95},
        {"window closed", monday, utc, at(2026, 12, 14, 8, 30, 1), 80},
        {"window closed a minute on", monday, utc, at(2026, 12, 14, 8, 31), 80},
        // Spring forward: the deadline is 03:00 CEST = 01:00 UTC.
        {"spring: before", sunday0230, berlin, at(2026, 3, 28, 21, 59, 59), 80},
        {"spring: opens", sunday0230, berlin, at(2026, 3, 28, 22, 0), 95},
        {"spring: last second", sunday0230, berlin, at(2026, 3, 29, 2, 0), 95},
        {"spring: closed", sunday0230, berlin, at(2026, 3, 29, 2, 0, 1), 80},
        // Fall back: the deadline is the first 02:30 (CEST) = 00:30 UTC.
        {"fall: before", sunday0230, berlin, at(2026, 10, 24, 21, 29, 59), 80},
        {"fall: opens", sunday0230, berlin, at(2026, 10, 24, 21, 30), 95},
        {"fall: second 02:30", sunday0230, berlin, at(2026, 10, 25, 1, 30), 95},
        {"fall: closed", sunday0230, berlin, at(2026, 10, 25, 1, 30, 1), 80},
        {"boost above the schedule", {.limit = 80, .topUp = TopUp{{2}, 7, 30, 95}, .boost = Boost{100, at(2026, 12, 14, 6, 0)}},
         utc, at(2026, 12, 14, 5, 0), 100},
        {"boost over, schedule on", {.limit = 80, .topUp = TopUp{{2}, 7, 30, 95}, .boost = Boost{100, at(2026, 12, 14, 6, 0)}},
         utc, at(2026, 12, 14, 6, 0), 95},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(effectiveLimit(c.config, inputs({}, c.now, c.calendar)), c.want);
    }

    // What the user reads while the schedule raises the limit, and where a cut then resumes.
    const Date open = at(2026, 12, 14, 4, 30);
    // While the schedule raises the limit, the reason names the schedule, and a cut resumes one
    // below the raised target, at 94.
    EXPECT_EQ(decide(monday, inputs({.percent = 85}, open)), expect(false, "Charging to 95% for your schedule"));
    EXPECT_EQ(decide(monday, inputs({.percent = 95}, open)), expect(true, "Limit 95% reached. Running on battery to 94%"));
    EXPECT_EQ(decide(monday, inputs({.percent = 94, .adapterCut = true}, open)), expect(false, "Charging to 95% for your schedule"));
    // A boost that is active names itself even when the schedule raises the limit more.
    const ChargeConfig both{.limit = 80, .topUp = TopUp{{2}, 7, 30, 95}, .boost = Boost{90, open + 60}};
    // The boost target is 90 but the reason shows 95: the percent comes from the limit in force,
    // while the wording credits the active boost.
    EXPECT_EQ(decide(both, inputs({.percent = 85}, open)), expect(false, "Charging to 95% for one-time boost"));
    const ChargeConfig toFull{.limit = 80, .topUp = TopUp{{2}, 7, 30, 100}};
    // A top-up to 100 is still worded as the schedule.
    EXPECT_EQ(decide(toFull, inputs({.percent = 85}, open)), expect(false, "Charging to 100% for your schedule"));
}
