/*
 * Table-driven tests for the insight engine. They cover the helper maths (display power, the power
 * breakdown, battery minutes gained, minute formatting), each rule that turns an InsightInput into
 * an optional Insight card, and the insights() call that gathers and orders those cards. Most rows
 * build input from battery(), which is always 60 Wh, so every minute figure below can be worked by
 * hand. Each row gives either the expected id, title, detail and severity, or nullopt when the
 * rule must stay silent. NaN and infinity appear throughout, so a non-finite reading yields no
 * card rather than a nonsense figure.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "BatteryCore/Insights/InsightEngine.h"
#include "BatteryCore/Power/DisplayPower.h"

using namespace tarvona;
using namespace tarvona::InsightEngine;

namespace {

// Quiet NaN and infinity stand for readings that are broken or missing, and are fed to almost
// every rule and helper.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// 5000 mAh at 12 V: 60 Wh left.
BatterySnapshot battery(int64_t percent = 50, bool plugged = false)
{
    // Only the fields set here are filled, so each rule test states any other field it depends on
    // explicitly.
    BatterySnapshot b;
    b.percent = percent;
    b.externalConnected = plugged;
    b.remainingCapacity = 5000;
    b.voltage = 12000;
    // A negative amperage means the battery is discharging. When plugged, a positive 500 mA marks
    // it as charging. Tests that need a draining charger overwrite this value.
    b.amperage = plugged ? 500 : -800;
    return b;
}

// An unplugged battery at 50 %, with the system draw left unknown unless given. Every other input
// keeps its default.
InsightInput onBattery(std::optional<double> systemWatts = std::nullopt)
{
    InsightInput in;
    in.battery = battery();
    in.systemWatts = systemWatts;
    return in;
}

// Reduces cards to their ids, in the order returned, so an ordering test can compare one vector.
std::vector<std::string> ids(const std::vector<Insight>& cards)
{
    std::vector<std::string> out;
    for (const auto& c : cards) out.push_back(c.id);
    return out;
}

} // namespace

// The expected watts fit 4.4 x b^2 + 0.6: 0.5 gives 1.1 + 0.6 = 1.7 W, and 1.0 gives 5.0 W.
// Brightness that is missing, zero, negative or non-finite gives 0 W, and so does a closed lid.
TEST(InsightHelpers, DisplayPowerModel)
{
    struct Case { std::optional<double> b; bool lid; double watts; };
    const Case cases[] = {
        {std::nullopt, false, 0}, {0.0, false, 0}, {-0.2, false, 0}, {kNaN, false, 0}, {kInf, false, 0},
        {0.5, false, 1.7},        {1.0, false, 5.0}, {1.0, true, 0},
    };
    // value_or(-1) labels a failing row, with -1 standing for missing brightness.
    for (const auto& c : cases) EXPECT_NEAR(displayWatts(c.b, c.lid), c.watts, 1e-12) << c.b.value_or(-1);
}

TEST(InsightHelpers, BreakdownSplitsTotalWithoutGoingNegative)
{
    struct Case { std::optional<double> system; std::optional<double> brightness; double live; std::optional<PowerBreakdown> want; };
    const Case cases[] = {
        {std::nullopt, 1.0, 3, std::nullopt},
        {0.0, 1.0, 3, std::nullopt},
        {kNaN, 1.0, 3, std::nullopt},
        {10.0, 1.0, 3, PowerBreakdown{10, 5, 3, 2}},
        {4.0, 1.0, 3, PowerBreakdown{4, 4, 0, 0}},    // the display alone exceeds the total
        {10.0, 0.5, 20, PowerBreakdown{10, 1.7, 8.3, 0}},
        {10.0, std::nullopt, kNaN, PowerBreakdown{10, 0, 0, 10}},
    };
    for (const auto& c : cases) {
        InsightInput in;
        in.systemWatts = c.system;
        in.brightness = c.brightness;
        const auto got = breakdown(in, c.live);
        // The ASSERT stops a row with a missing result before want-> is dereferenced.
        ASSERT_EQ(got.has_value(), c.want.has_value());
        if (!got) continue;
        EXPECT_DOUBLE_EQ(got->total, c.want->total);
        EXPECT_NEAR(got->display, c.want->display, 1e-9);
        EXPECT_NEAR(got->apps, c.want->apps, 1e-9);
        EXPECT_NEAR(got->system, c.want->system, 1e-9);
    }
}

// The gain is the runtime at (total - saving) minus the runtime at total, both worked from the
// snapshot's Wh. For 9.4 of 10 W: 60 Wh / 0.6 W is 100 h, less 6 h, gives 94 h = 5640 min. Leaving
// exactly 0.5 W already gives nothing. So do a NaN saving and a zero total.
TEST(InsightHelpers, MinutesGainedAndMinutesText)
{
    // Three snapshots, each missing one input the Wh figure needs: capacity, voltage, or any
    // charge left.
    BatterySnapshot noCapacity = battery();
    noCapacity.remainingCapacity.reset();
    BatterySnapshot noVoltage = battery();
    noVoltage.voltage = 0;
    BatterySnapshot empty = battery();
    empty.remainingCapacity = 0;
    struct Case { double saving, total; std::optional<BatterySnapshot> b; std::optional<int64_t> want; };
    const Case cases[] = {
        {5, 10, battery(), 360},       // 60 Wh: 12 h instead of 6 h
        {9.4, 10, battery(), 5640},
        {9.5, 10, battery(), std::nullopt}, // would leave under 0.5 W
        {5, 10, std::nullopt, std::nullopt},
        {5, 10, noCapacity, std::nullopt},
        {5, 10, noVoltage, std::nullopt},
        {5, 10, empty, 0},             // an empty battery gains nothing, and says so
        {kNaN, 10, battery(), std::nullopt},
        {-1, 0, battery(), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(minutesGained(c.saving, c.total, c.b), c.want) << c.saving << "/" << c.total;

    // Values below 60 read as whole minutes. From 60 they read as hours with one decimal: 90 gives
    // 1.5 h.
    EXPECT_EQ(fmtMin(45), "45 min");
    EXPECT_EQ(fmtMin(59), "59 min");
    EXPECT_EQ(fmtMin(60), "1.0 h");
    EXPECT_EQ(fmtMin(90), "1.5 h");
}

// A card needs an app averaging at least 2.5 W (2.4 gives none). The share of system power is
// added when a system reading exists and is capped at 100 %. The time gained is added only in the
// unplugged rows. Blender at 5 W of 20 W: 60/20 = 3 h becomes 60/15 = 4 h, so it reads "1.0 h".
// Finder's infinite draw is skipped rather than winning. 12.6 W prints as "13 W", with no decimal.
TEST(InsightRules, RunawayApp)
{
    struct Case {
        std::vector<InsightInput::App> apps;
        std::optional<double> system;
        bool plugged;
        std::optional<std::string> title, detail;
    };
    const Case cases[] = {
        {{}, 10.0, false, std::nullopt, std::nullopt},
        {{{"Mail", 2.4}}, 10.0, false, std::nullopt, std::nullopt},
        {{{"Mail", 2.5}}, std::nullopt, false, "Mail is using a lot of power", "Averaging 2.5 W over the last 10 minutes."},
        // Ties go to the first listed; a share never exceeds 100 %.
        {{{"Xcode", 3}, {"Safari", 3}}, 2.0, true, "Xcode is using a lot of power",
         "Averaging 3.0 W over the last 10 minutes, 100% of your Mac's power."},
        // The share is truncated: 2.5 / 7 = 35.7 %.
        {{{"Zoom", 2.5}}, 7.0, true, "Zoom is using a lot of power", "Averaging 2.5 W over the last 10 minutes, 35% of your Mac's power."},
        // 60 Wh at 20 W lasts 3 h, at 15 W 4 h.
        {{{"Blender", 5}, {"Finder", kInf}}, 20.0, false, "Blender is using a lot of power",
         "Averaging 5.0 W over the last 10 minutes, 25% of your Mac's power. Quitting it would add about 1.0 h."},
        // About a minute gained is not worth a sentence.
        {{{"Music", 2.5}}, 100.0, false, "Music is using a lot of power", "Averaging 2.5 W over the last 10 minutes, 2% of your Mac's power."},
        {{{"Spotify", 12.6}}, kNaN, false, "Spotify is using a lot of power", "Averaging 13 W over the last 10 minutes."},
    };
    for (const auto& c : cases) {
        InsightInput in;
        in.battery = battery(50, c.plugged);
        in.systemWatts = c.system;
        in.recentApps = c.apps;
        const auto card = runawayApp(in);
        // Asserting presence first keeps *c.title and card-> from being read in a row that expects
        // no card.
        ASSERT_EQ(card.has_value(), c.title.has_value()) << (c.title ? *c.title : "none");
        if (!card) continue;
        EXPECT_EQ(card->title, *c.title);
        EXPECT_EQ(card->detail, *c.detail);
        EXPECT_EQ(card->severity, Insight::Severity::warning);
        EXPECT_EQ(card->icon, "flame");
        // The app name is taken as the title's first word. This works only because every name here
        // is a single word. The id and the quit action must both carry that name.
        const std::string name = c.title->substr(0, c.title->find(' '));
        EXPECT_EQ(card->id, "runaway-" + name);
        EXPECT_EQ(card->action, Insight::Action::quitApp(name));
    }
}

// charger-weak needs the Mac plugged, a known system draw, and a battery losing more than 1 W:
// -200 mA at 12 V is 2.4 W. The adapter rating appears in the text only when known, and 8.26 W
// prints as 8.3 W. charger-slow needs charging on an adapter below 30 W, so 29 W qualifies and 30
// W does not. Rows that are unplugged, cut by the helper, or losing 0.6 W give no card.
TEST(InsightRules, WeakCharger)
{
    struct Case {
        int64_t amperage;
        std::optional<int64_t> adapterWatts;
        bool charging, plugged, cut;
        std::optional<double> system;
        std::optional<std::string> id, title, detail;
    };
    const Case cases[] = {
        {-200, 20, false, true, false, 30.0, "charger-weak", "Charger can't keep up",
         "Your Mac uses 30 W but the 20 W charger isn't covering it, so the battery is draining while plugged in."},
        {-200, std::nullopt, false, true, false, 8.26, "charger-weak", "Charger can't keep up",
         "Your Mac uses 8.3 W but the charger isn't covering it, so the battery is draining while plugged in."},
        // Draining without a system reading: only the slow-charger test remains.
        {-200, 20, true, true, false, std::nullopt, "charger-slow", "Slow charger (20 W)",
         "A 30 W or stronger USB-C PD charger would charge noticeably faster."},
        {-200, 20, false, true, false, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {-50, 60, false, true, false, 30.0, std::nullopt, std::nullopt, std::nullopt},  // losing only 0.6 W
        {500, 29, true, true, false, 30.0, "charger-slow", "Slow charger (29 W)",
         "A 30 W or stronger USB-C PD charger would charge noticeably faster."},
        {500, 30, true, true, false, 30.0, std::nullopt, std::nullopt, std::nullopt},
        {-200, 20, true, true, true, 30.0, std::nullopt, std::nullopt, std::nullopt},   // the daemon cut the adapter
        {-200, 20, true, false, false, 30.0, std::nullopt, std::nullopt, std::nullopt}, // unplugged
    };
    for (const auto& c : cases) {
        InsightInput in;
        in.battery = battery(60, c.plugged);
        in.battery->amperage = c.amperage;
        in.battery->isCharging = c.charging;
        // Each row starts from an empty AdapterInfo, so a nullopt rating tests an adapter with no
        // rating.
        in.battery->adapter = AdapterInfo{};
        in.battery->adapter->watts = c.adapterWatts;
        in.adapterCutByHelper = c.cut;
        in.systemWatts = c.system;
        const auto card = weakCharger(in);
        ASSERT_EQ(card.has_value(), c.id.has_value()) << c.amperage << " " << c.adapterWatts.value_or(-1);
        if (!card) continue;
        EXPECT_EQ(card->id, *c.id);
        EXPECT_EQ(card->title, *c.title);
        EXPECT_EQ(card->detail, *c.detail);
        EXPECT_EQ(card->severity, *c.id == "charger-weak" ? Insight::Severity::warning : Insight::Severity::tip);
        EXPECT_EQ(card->icon, *c.id == "charger-weak" ? "powerplug" : "tortoise");
    }
    // Exactly 1 W of loss is not "losing more than 1 W".
    InsightInput in;
    in.battery = battery(60, true);
    in.battery->voltage = 10000;
    in.battery->amperage = -100;
    in.systemWatts = 30;
    EXPECT_FALSE(weakCharger(in));
}

// At 45 °C or above, the card is the "hot" warning whether or not the battery is charging. From 40
// °C to just under 45 °C, only charging gives the warm-charging tip. The title truncates the
// temperature, so 44.9 reads as 44. A temperature that is missing or non-finite gives no card.
TEST(InsightRules, HotBattery)
{
    struct Case { std::optional<double> t; bool charging; std::optional<std::string> id, title; };
    const Case cases[] = {
        {44.9, true, "warm-charging", "Charging while warm (44 \u00B0C)"},
        {40.0, true, "warm-charging", "Charging while warm (40 \u00B0C)"},
        {39.9, true, std::nullopt, std::nullopt},
        {44.0, false, std::nullopt, std::nullopt},
        {45.0, false, "hot", "Battery is hot (45 \u00B0C)"},
        {45.0, true, "hot", "Battery is hot (45 \u00B0C)"},
        {std::nullopt, true, std::nullopt, std::nullopt},
        {kNaN, true, std::nullopt, std::nullopt},
        {kInf, true, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        InsightInput in;
        in.battery = battery(60, true);
        in.battery->temperature = c.t;
        in.battery->isCharging = c.charging;
        const auto card = hotBattery(in);
        ASSERT_EQ(card.has_value(), c.id.has_value()) << c.t.value_or(-1);
        if (!card) continue;
        EXPECT_EQ(card->id, *c.id);
        EXPECT_EQ(card->title, *c.title);
        EXPECT_EQ(card->severity, *c.id == "hot" ? Insight::Severity::warning : Insight::Severity::tip);
    }
    InsightInput in;
    in.battery = battery();
    in.battery->temperature = 46;
    // 46 °C is unplugged and not charging, so this checks the detail and icon of the hot card.
    EXPECT_EQ(hotBattery(in)->detail, "Heat ages batteries fastest. Unplug heavy work, give it airflow, or set a lower charge limit.");
    EXPECT_EQ(hotBattery(in)->icon, "thermometer.sun");
}

// The saving is the modelled display watts at the current level minus 1.7 W at 50 %. Brightness
// below 0.75 gives no card. At 1.0 the saving is 5.0 - 1.7 = 3.3 W. Without remaining capacity,
// the minutes clause is dropped. Unlike the keyboard rule, an unknown system draw gives no card at
// all. So do a closed lid, being plugged, and NaN brightness.
TEST(InsightRules, BrightnessTip)
{
    struct Case { double b; bool lid, plugged, capacity; std::optional<double> system; std::optional<std::string> title, detail; };
    const Case cases[] = {
        // Saving 4.4 x 0.75^2 + 0.6 - 1.7 = 1.375 W of 10 W: 60 Wh lasts 6.96 h instead of 6 h.
        {0.75, false, false, true, 10.0, "Brightness is at 75%", "Dropping to 50% saves about 1.4 W \u2248 57 min more battery."},
        {0.74, false, false, true, 10.0, std::nullopt, std::nullopt},
        {1.0, false, false, false, 10.0, "Brightness is at 100%", "Dropping to 50% saves about 3.3 W."},
        {1.0, true, false, true, 10.0, std::nullopt, std::nullopt},
        {1.0, false, true, true, 10.0, std::nullopt, std::nullopt},
        {1.0, false, false, true, std::nullopt, std::nullopt, std::nullopt},
        {kNaN, false, false, true, 10.0, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        InsightInput in;
        in.battery = battery(50, c.plugged);
        // Removing remaining capacity is how a row turns off the minutes estimate while keeping
        // the card.
        if (!c.capacity) in.battery->remainingCapacity.reset();
        in.brightness = c.b;
        in.lidClosed = c.lid;
        in.systemWatts = c.system;
        const auto card = brightnessTip(in);
        ASSERT_EQ(card.has_value(), c.title.has_value()) << c.b;
        if (!card) continue;
        EXPECT_EQ(card->id, "brightness");
        EXPECT_EQ(card->title, *c.title);
        EXPECT_EQ(card->detail, *c.detail);
        EXPECT_EQ(card->severity, Insight::Severity::tip);
    }
}

// Each entry is a pid, process name, assertion type and reason. zoom.us wins even though Slack
// comes first, because Slack's type is in lower case. A backup's system-sleep assertion is passed
// over too.
TEST(InsightRules, DisplayAwakeAndLowPowerAndGpu)
{
    InsightInput in = onBattery();
    in.keepingAwake = {{101, "backupd", "PreventUserIdleSystemSleep", "Backup"},
                       {102, "Slack", "preventuseridledisplaysleep", "lower case"},
                       {103, "zoom.us", "PreventUserIdleDisplaySleep", "Zoom meeting"},
                       {104, "Music", "NoDisplaySleepAssertion", "Visualizer"}};
    auto awake = displayAwake(in);
    ASSERT_TRUE(awake);
    EXPECT_EQ(awake->id, "awake-zoom.us");
    EXPECT_EQ(awake->title, "zoom.us is keeping your screen on");
    EXPECT_EQ(awake->detail, "\"Zoom meeting\" stops the display from sleeping when you step away.");
    // Plugged in, the screen staying awake costs no battery, so the card disappears. A helper
    // cutting the adapter makes the rule treat the Mac as on battery again.
    in.battery->externalConnected = true;
    EXPECT_FALSE(displayAwake(in));
    in.adapterCutByHelper = true;
    EXPECT_TRUE(displayAwake(in));

    // The tip appears at 25 % or below, on battery or on a cut adapter. It is suppressed when Low
    // Power Mode is already on, when plugged normally, or when there is no battery snapshot.
    struct LowCase { int64_t percent; bool plugged, cut, lpm, hasBattery; bool card; };
    const LowCase lows[] = {
        {25, false, false, false, true, true}, {26, false, false, false, true, false},
        {10, false, false, true, true, false}, {10, true, false, false, true, false},
        {10, true, true, false, true, true},   {10, false, true, false, false, false},
    };
    for (const auto& c : lows) {
        InsightInput low;
        if (c.hasBattery) low.battery = battery(c.percent, c.plugged);
        low.adapterCutByHelper = c.cut;
        low.lowPowerMode = c.lpm;
        EXPECT_EQ(lowPowerTip(low).has_value(), c.card) << c.percent << c.plugged << c.cut << c.lpm;
    }
    InsightInput low;
    low.battery = battery(25);
    EXPECT_EQ(lowPowerTip(low)->detail,
              "At 25%, Low Power Mode (Control Centre \u2192 Battery) can stretch what's left noticeably.");

    // GPU draw from 2.5 W upward gives an info card, and values of 10 W or more print as whole
    // watts.
    struct GpuCase { std::optional<double> g; std::optional<std::string> title; };
    const GpuCase gpus[] = {{2.4, std::nullopt}, {2.5, "GPU is busy (2.5 W)"}, {12.6, "GPU is busy (13 W)"}, {kNaN, std::nullopt}};
    for (const auto& c : gpus) {
        InsightInput gpu; // no battery needed
        gpu.gpuWatts = c.g;
        const auto card = busyGPU(gpu);
        ASSERT_EQ(card.has_value(), c.title.has_value());
        if (!card) continue;
        EXPECT_EQ(card->title, *c.title);
        EXPECT_EQ(card->severity, Insight::Severity::info);
    }
}

// Only apps drawing at least 0.4 W count (0.39 does not). Names are listed from heaviest down, at
// most three, and their watts are summed. A quit action appears only for a single app. In the last
// row, C is too small and five qualify. B + D + E = 3.6 W of 10 W: 60/10 = 6 h becomes 60/6.4 =
// 9.375 h, shown as "about 3.4 h".
TEST(InsightRules, BackgroundApps)
{
    struct Case {
        std::vector<InsightInput::App> apps;
        std::optional<double> system;
        std::optional<std::string> title, detail;
        std::optional<Insight::Action> action;
    };
    const Case cases[] = {
        {{{"Dropbox", 0.39}}, 10.0, std::nullopt, std::nullopt, std::nullopt},
        // 2 W off a 10 W load: 60 Wh lasts 7.5 h instead of 6 h.
        {{{"Dropbox", 2}}, 10.0, "Dropbox is running in the background", "2.0 W with no windows open. Quitting it would add about 1.5 h.",
         Insight::Action::quitApp("Dropbox")},
        {{{"Dropbox", 0.4}, {"Docker", 1.2}}, std::nullopt, "Docker and Dropbox are running in the background",
         "1.6 W with no windows open.", std::nullopt},
        // Five qualify: the three heaviest are named and summed.
        {{{"A", 0.5}, {"B", 2}, {"C", 0.3}, {"D", 1}, {"E", 0.6}, {"F", 0.45}}, 10.0, "B, D and E are running in the background",
         "3.6 W with no windows open. Quitting them would add about 3.4 h.", std::nullopt},
    };
    for (const auto& c : cases) {
        InsightInput in = onBattery(c.system);
        in.backgroundApps = c.apps;
        const auto card = backgroundApps(in);
        ASSERT_EQ(card.has_value(), c.title.has_value());
        if (!card) continue;
        EXPECT_EQ(card->id, "background");
        EXPECT_EQ(card->title, *c.title);
        EXPECT_EQ(card->detail, *c.detail);
        EXPECT_EQ(card->action, c.action);
    }
}

TEST(InsightRules, KeyboardLight)
{
    // The light must be at 35 % or more, not suppressed, and the lid open. Both minute figures fit
    // a saving of 0.175 W at 35 %. At 5 W, 60/5 = 12 h becomes 60/4.825 = 12.44 h, which is 26
    // min. At 20 W the gain is under 2 min, so the minutes clause is dropped. An unknown system
    // draw keeps the card but drops the minutes.
    struct Case { double k; bool suppressed, lid; std::optional<double> system; std::optional<std::string> title, detail; };
    const Case cases[] = {
        {0.35, false, false, 5.0, "Keyboard light is at 35%", "It uses about 0.2 W. Turning it off adds about 26 min."},
        {0.35, false, false, 20.0, "Keyboard light is at 35%", "It uses about 0.2 W."}, // 2 minutes is not worth saying
        {0.86, false, false, std::nullopt, "Keyboard light is at 86%", "It uses about 0.4 W."},
        {0.34, false, false, 5.0, std::nullopt, std::nullopt},
        {1.0, true, false, 5.0, std::nullopt, std::nullopt},
        {1.0, false, true, 5.0, std::nullopt, std::nullopt},
        {kNaN, false, false, 5.0, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        InsightInput in = onBattery(c.system);
        in.lidClosed = c.lid;
        // Only the level and the suppressed flag vary between rows.
        in.keyboard = KeyboardBacklightState{c.k, false, 0, c.suppressed};
        const auto card = keyboardLight(in);
        ASSERT_EQ(card.has_value(), c.title.has_value()) << c.k;
        if (!card) continue;
        EXPECT_EQ(card->title, *c.title);
        EXPECT_EQ(card->detail, *c.detail);
        EXPECT_EQ(card->action, Insight::Action::keyboardLightOff());
    }
}

// An app is reported only if it used more than 300 J over its baseline. The ratio is today /
// baseline, so 1000/400 gives 2.5×. An app with no baseline, or a baseline as small as 50 J, is
// called new. Duplicate baseline rows are summed before dividing. Ties go to the first listed, and
// a NaN entry is skipped.
TEST(InsightRules, BiggestIncreaseAndDrainVsUsual)
{
    struct Increase { std::vector<AppTotal> today, base; std::optional<std::string> want; };
    const Increase increases[] = {
        {{}, {{"Xcode", 100}}, std::nullopt},
        {{{"Xcode", 700}}, {{"Xcode", 400}}, std::nullopt}, // exactly 300 J more
        {{{"Xcode", 1000}}, {{"Xcode", 400}}, "Xcode (2.5\u00D7 its usual energy)"},
        {{{"Zoom", 301}}, {}, "Zoom (new today)"},
        {{{"Zoom", 900}}, {{"Zoom", 50}}, "Zoom (new today)"},
        {{{"A", 800}, {"B", 500}}, {{"A", 100}, {"A", 100}}, "A (4.0\u00D7 its usual energy)"}, // listed twice: summed
        {{{"A", 700}, {"B", 700}}, {}, "A (new today)"},
        {{{"A", kNaN}, {"B", 700}}, {}, "B (new today)"},
    };
    for (const auto& c : increases) {
        InsightInput in;
        in.todayApps = c.today;
        in.baselineAppsPerDay = c.base;
        EXPECT_EQ(biggestIncrease(in), c.want);
    }

    // drain-hi needs at least 30 minutes and today at least 1.3 x usual: 13 vs 10 passes, 12.9
    // does not. drain-lo needs at most 0.8 x usual: 8 passes, 8.1 does not. A 0.5 W usual figure
    // and an infinite today give nothing. The hi detail reuses biggestIncrease on the Xcode
    // figures set below.
    struct Drain { double today; int64_t minutes; double usual; std::optional<std::string> id, title, detail; };
    const Drain drains[] = {
        {13, 30, 10, "drain-hi", "Draining 30% faster than usual",
         "On battery today your Mac averages 13 W vs 10 W usually. Biggest change: Xcode (2.5\u00D7 its usual energy)."},
        {13, 29, 10, std::nullopt, std::nullopt, std::nullopt},
        {12.9, 30, 10, std::nullopt, std::nullopt, std::nullopt},
        {8, 30, 10, "drain-lo", "Lighter day than usual", "8.0 W on battery today vs 10 W on a typical day."},
        {8.1, 30, 10, std::nullopt, std::nullopt, std::nullopt},
        {3, 30, 0.5, std::nullopt, std::nullopt, std::nullopt},
        {kInf, 30, 10, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : drains) {
        InsightInput in;
        in.todayDrain = DischargeStats{c.today, c.minutes};
        in.baselineDrain = DischargeStats{c.usual, 300};
        in.todayApps = {{"Xcode", 1000}};
        in.baselineAppsPerDay = {{"Xcode", 400}};
        const auto card = drainVsUsual(in);
        ASSERT_EQ(card.has_value(), c.id.has_value()) << c.today << " " << c.minutes;
        if (!card) continue;
        EXPECT_EQ(card->id, *c.id);
        EXPECT_EQ(card->title, *c.title);
        EXPECT_EQ(card->detail, *c.detail);
    }
}

TEST(InsightRules, OvernightDrain)
{
    // A fixed clock keeps the age of each sleep session independent of when the test runs.
    const Date now = Date::fromUnix(1'800'000'000);
    struct Case {
        double hours, endedAgo;
        int64_t lost;
        bool plugged;
        std::optional<std::string> wake;
        std::optional<std::string> id, title, detail;
    };
    // The rate is the percent lost over the sleep hours. 8 % in 8 h is 1.0 %/h and still counts as
    // healthy. 3 % in 2.5 h is 1.2 %/h and is flagged. The session must last at least 2 h, must
    // have ended within the last 3 h, and must have been unplugged. The last-wake sentence appears
    // only when a wake reason is given.
    const Case cases[] = {
        {8, 3600, 8, false, "EC.LidOpen", "sleep-ok", "Slept well: 8% in 8 h", "Sleep drain was 1.0%/h."},
        {6, 3600, 12, false, "EC.LidOpen", "sleep-drain", "Lost 12% while asleep",
         "2.0%/h over 6.0 h. Healthy sleep drain is under 1%/h. Bluetooth devices, network wakes or apps holding assertions "
         "are usual causes. Last wake: EC.LidOpen."},
        {2.5, 0, 3, false, std::nullopt, "sleep-drain", "Lost 3% while asleep",
         "1.2%/h over 2.5 h. Healthy sleep drain is under 1%/h. Bluetooth devices, network wakes or apps holding assertions "
         "are usual causes."},
        {2 - 1.0 / 60, 3600, 8, false, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {8, 10'800, 8, false, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {8, 3600, 8, true, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {kNaN, 3600, 8, false, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        InsightInput in;
        in.now = now;
        const Date end = now - c.endedAgo;
        // The fields run start, end, start percent, end percent, plugged, wake reason. The session
        // starts at 80 % and ends lost points lower.
        in.lastSleep = SleepSession{end - c.hours * 3600, end, 80, 80 - c.lost, c.plugged, c.wake};
        const auto card = overnightDrain(in);
        ASSERT_EQ(card.has_value(), c.id.has_value()) << c.hours << " " << c.endedAgo;
        if (!card) continue;
        EXPECT_EQ(card->id, *c.id);
        EXPECT_EQ(card->title, *c.title);
        EXPECT_EQ(card->detail, *c.detail);
        EXPECT_EQ(card->severity, *c.id == "sleep-ok" ? Insight::Severity::info : Insight::Severity::warning);
    }
}

TEST(InsightRules, AppSpikeAndItsSuppression)
{
    // Today must exceed 600 J and the baseline must exceed 100 J. 601/250 prints as 2.4×. Among
    // several apps, the highest ratio wins: Mail 3.5, Xcode 4 and Zoom 5, so Zoom. A drain-hi
    // situation (20 W vs 10 W over an hour) suppresses the spike card.
    struct Case { std::vector<AppTotal> today, base; bool drainHigh; std::optional<std::string> title; };
    const Case cases[] = {
        {{{"Xcode", 600}}, {{"Xcode", 250}}, false, std::nullopt}, // must exceed 600 J
        {{{"Xcode", 601}}, {{"Xcode", 250}}, false, "Xcode used 2.4\u00D7 its usual energy today"},
        {{{"Xcode", 601}}, {{"Xcode", 100}}, false, std::nullopt}, // baseline must exceed 100 J
        {{{"Mail", 700}, {"Xcode", 2000}, {"Zoom", 1500}}, {{"Mail", 200}, {"Xcode", 500}, {"Zoom", 300}}, false,
         "Zoom used 5.0\u00D7 its usual energy today"},
        {{{"Xcode", 5000}}, {{"Xcode", 200}}, true, std::nullopt},
    };
    for (const auto& c : cases) {
        InsightInput in;
        in.todayApps = c.today;
        in.baselineAppsPerDay = c.base;
        if (c.drainHigh) {
            in.todayDrain = DischargeStats{20, 60};
            in.baselineDrain = DischargeStats{10, 300};
        }
        const auto card = appSpike(in);
        ASSERT_EQ(card.has_value(), c.title.has_value());
        if (!card) continue;
        EXPECT_EQ(card->title, *c.title);
        EXPECT_EQ(card->id, "spike-" + card->title.substr(0, card->title.find(' ')));
        EXPECT_EQ(card->detail, "Compared with its average day over the past week.");
    }
}

// These go through insights() so a row also proves that no other card appears. The full-charge
// card needs at least 3 days of report, at least 20 h a week, and a limit of 95 or more. The
// deep-discharge card needs at least 5 days and 3 or more deep days, and counts out of the whole
// days capped at 14. The screen-share card needs a share of 0.35 or more and average brightness of
// 0.65 or more.
TEST(InsightRules, HabitsFromTheReport)
{
    struct Case {
        double days, highHours;
        int64_t deepDays, limit;
        std::optional<double> share, brightness;
        std::vector<std::string> titles;
    };
    const Case cases[] = {
        {3, 20, 0, 95, std::nullopt, std::nullopt, {"Your Mac sits at full charge 20 h a week"}},
        {3, 20, 0, 94, std::nullopt, std::nullopt, {}},
        {2.9, 20, 0, 100, std::nullopt, std::nullopt, {}},
        {3, 19.9, 0, 100, std::nullopt, std::nullopt, {}},
        {30, 0, 4, 100, std::nullopt, std::nullopt, {"Went below 20% on 4 of the last 14 days"}},
        {6.4, 0, 3, 100, std::nullopt, std::nullopt, {"Went below 20% on 3 of the last 6 days"}},
        {4.9, 0, 3, 100, std::nullopt, std::nullopt, {}},
        {5, 0, 2, 100, std::nullopt, std::nullopt, {}},
        {1, 0, 0, 100, 0.35, 0.65, {"The screen uses about 35% of your battery"}},
        {1, 0, 0, 100, 0.34, 0.9, {}},
        {1, 0, 0, 100, 0.5, 0.64, {}},
        {1, 0, 0, 100, 0.5, std::nullopt, {}},
    };
    for (const auto& c : cases) {
        InsightInput in;
        in.limit = c.limit;
        in.report = BatteryReport{};
        in.report->days = c.days;
        in.report->highChargeHoursPerWeek = c.highHours;
        in.report->deepDischargeDays = c.deepDays;
        in.report->displayShare = c.share;
        in.report->avgBrightnessOnBattery = c.brightness;
        std::vector<std::string> titles;
        for (const auto& card : insights(in)) titles.push_back(card.title);
        EXPECT_EQ(titles, c.titles) << c.days << " " << c.highHours << " " << c.deepDays;
    }
    InsightInput in;
    in.report = BatteryReport{};
    in.report->displayShare = 0.4;
    in.report->avgBrightnessOnBattery = 0.8;
    EXPECT_EQ(screenShare(in)->detail, "You average 80% brightness on battery. Each 10% lower saves roughly 0.4 W.");
}

// The heatmap is indexed day x 24 + hour. 24 + 14 is the second row at 14:00, which the title
// names as Tuesday. The eleven cells at 3 W are at multiples of 3 up to 30, so none collide with
// index 38.
TEST(InsightRules, HeavyHours)
{
    // Twelve filled cells; Tuesday 14:00 is the heaviest.
    BatteryReport report;
    report.days = 7;
    report.avgDrainWatts = 4;
    for (int i = 0; i < 11; ++i) report.heatmap[static_cast<size_t>(i * 3)] = 3.0;
    report.heatmap[24 + 14] = 9.0;
    // A card needs the heaviest cell at 6 W or more, at least 1.5 x the average (9 < 1.5 x 6.1),
    // and 5 days or more. The first top app is named when the list is not empty.
    struct Case { double days, avg, heaviest; std::vector<std::string> apps; std::optional<std::string> detail; };
    const Case cases[] = {
        {7, 4, 9, {}, "About 9.0 W vs 4.0 W on average. Plug in or plan around it."},
        {7, 4, 9, {"Safari", "Mail"}, "About 9.0 W vs 4.0 W on average. Safari is your biggest app overall. Plug in or plan around it."},
        {7, 4, 5.9, {}, std::nullopt}, // below 6 W
        {7, 6.1, 9, {}, std::nullopt}, // below 1.5 x the average
        {4.9, 4, 9, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        InsightInput in;
        in.report = report;
        in.report->days = c.days;
        in.report->avgDrainWatts = c.avg;
        // Each row rewrites the heaviest cell of its own copy of the report, leaving the shared
        // one untouched.
        in.report->heatmap[24 + 14] = c.heaviest;
        for (const auto& name : c.apps) in.report->topApps.push_back({name, 0.3, 1});
        const auto card = heavyHours(in);
        ASSERT_EQ(card.has_value(), c.detail.has_value()) << c.heaviest << " " << c.avg;
        if (!card) continue;
        EXPECT_EQ(card->title, "Tuesdays around 2 PM drains fastest");
        EXPECT_EQ(card->detail, *c.detail);
        EXPECT_EQ(card->severity, Insight::Severity::info);
    }
}

TEST(InsightCards, FixedOrderThenStableSeverityOrder)
{
    // A default input has no readings, so no rule fires.
    EXPECT_TRUE(insights(InsightInput{}).empty());

    // Each field set here triggers one rule: 20 % for lpm, 47 °C for hot, an 8 h sleep losing 5 %
    // (0.6 %/h) for sleep-ok, 8 vs 10 W for drain-lo, Zoom at 4× for the spike, and 3 W of GPU.
    InsightInput in = onBattery(20.0);
    in.battery->percent = 20;
    in.battery->temperature = 47;
    in.gpuWatts = 3;
    in.recentApps = {{"Xcode", 6}};
    in.keyboard = KeyboardBacklightState{0.5, false, 0, false};
    in.lastSleep = SleepSession{in.now - 9 * 3600.0, in.now - 3600.0, 90, 85, false, std::nullopt};
    in.todayDrain = DischargeStats{8, 60};
    in.baselineDrain = DischargeStats{10, 300};
    in.todayApps = {{"Zoom", 2000}};
    in.baselineAppsPerDay = {{"Zoom", 500}};
    EXPECT_EQ(ids(insights(in)), (std::vector<std::string>{"runaway-Xcode", "hot", "lpm", "keyboard-light", "drain-lo",
                                                           "sleep-ok", "spike-Zoom", "gpu"}));

    // A faster drain than usual names the biggest change itself, so the spike card stays away.
    in.todayDrain = DischargeStats{14, 60};
    EXPECT_EQ(ids(insights(in)),
              (std::vector<std::string>{"runaway-Xcode", "drain-hi", "hot", "lpm", "keyboard-light", "sleep-ok", "gpu"}));
}

TEST(InsightCards, HostileInputYieldsOnlyWhatStillMakesSense)
{
    // Every reading is non-finite or zero, except a 20 % unplugged battery, which keeps the
    // low-power tip alive.
    InsightInput in;
    in.battery = battery(20);
    in.battery->voltage = 0;
    in.battery->remainingCapacity = 0;
    in.battery->temperature = kNaN;
    in.systemWatts = kInf;
    in.gpuWatts = kNaN;
    in.brightness = kInf;
    in.recentApps = {{"A", kInf}, {"B", kNaN}};
    in.backgroundApps = {{"C", kNaN}};
    in.keyboard = KeyboardBacklightState{kInf, false, 0, false};
    in.todayDrain = DischargeStats{kInf, 600};
    in.baselineDrain = DischargeStats{kNaN, 600};
    in.todayApps = {{"D", kInf}};
    in.baselineAppsPerDay = {{"D", kNaN}};
    // lastSleep is built with the default in.now, before in.now itself is set to NaN below.
    in.lastSleep = SleepSession{Date::fromReference(kNaN), in.now, 90, 10, false, std::nullopt};
    in.report = BatteryReport{};
    in.report->days = kNaN;
    in.report->avgDrainWatts = kInf;
    in.report->displayShare = kNaN;
    in.report->avgBrightnessOnBattery = kInf;
    in.events = {{"Flight", Date::fromReference(kNaN), Date::fromReference(kNaN), std::nullopt, false}};
    in.now = Date::fromReference(kNaN);
    EXPECT_EQ(ids(insights(in)), std::vector<std::string>{"lpm"});
}

TEST(InsightCards, TheCardsCallTheMachineByTheNounTheyAreGiven)
{
    // The away input yields the runaway, drain-hi and full-charge cards. The plugged input keeps
    // battery()'s -800 mA, so 9.6 W of loss under a 20 W adapter gives charger-weak.
    InsightInput away = onBattery(20.0);
    away.recentApps = {{"Xcode", 6}};
    away.todayDrain = DischargeStats{14, 60};
    away.baselineDrain = DischargeStats{10, 300};
    away.report = BatteryReport{};
    away.report->days = 7;
    away.report->highChargeHoursPerWeek = 30;
    InsightInput plugged = onBattery(30.0);
    plugged.battery->externalConnected = true; // and still draining
    plugged.battery->adapter = AdapterInfo{};
    plugged.battery->adapter->watts = 20;

    for (const char* noun : {"Mac", "computer"}) {
        std::string texts;
        // Each input is taken by value, so setting the noun leaves away and plugged unchanged for
        // the next noun.
        for (InsightInput in : {away, plugged}) {
            in.noun = noun;
            for (const auto& card : insights(in)) texts += card.title + "\n" + card.detail + "\n";
        }
        // On failure, every title and detail gathered for this noun is printed.
        SCOPED_TRACE(texts);
        const std::string mine = std::string("your ") + noun;
        const std::string other = std::string(noun) == "Mac" ? "computer" : "Mac";
        EXPECT_NE(texts.find(mine + "'s power"), std::string::npos);
        EXPECT_NE(texts.find("Your " + std::string(noun) + " uses "), std::string::npos);
        EXPECT_NE(texts.find("On battery today " + mine + " averages"), std::string::npos);
        EXPECT_NE(texts.find("Your " + std::string(noun) + " sits at full charge"), std::string::npos);
        // The other noun must not appear anywhere, so no card text can carry the wrong noun.
        EXPECT_EQ(texts.find(other), std::string::npos);
    }
}
