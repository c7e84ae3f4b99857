/*
 * Drives AlertEngine::evaluate through scripted sequences of battery readings, feeding one
 * AlertState through each sequence so that what fired earlier decides what fires next. The tests
 * pin which alert ids fire and when the low, critical and limit flags re-arm. They also pin the
 * exact titles and texts, the order of alerts within one call, and the per-app and heat cooldowns
 * measured from t0. A last test checks that kinds convert to and from their raw names.
 */
#include <gtest/gtest.h>

#include "BatteryCore/Alerts/AlertEngine.h"

using namespace tarvona;

namespace {

// Every kind is enabled, so only the thresholds and the state decide what fires; the re-arm test
// passes an empty set instead.
const std::set<AlertKind> allKinds(allAlertKinds.begin(), allAlertKinds.end());
// A fixed moment that the cooldown test offsets by seconds, so only differences from it matter.
const Date t0 = Date::fromReference(790'000'000);

// Reduces alerts to their ids, so a whole call's result, in order, compares with one vector.
std::vector<std::string> ids(const std::vector<Alert>& alerts)
{
    std::vector<std::string> out;
    for (const auto& a : alerts) out.push_back(a.id);
    return out;
}

// One reading in an episode and the ids expected from it, in order; an empty list means nothing
// may fire.
struct Step {
    int percent;
    bool plugged;
    std::vector<std::string> fired;
};

// A named sequence of steps sharing one AlertState, with the low threshold and the charge limit
// held fixed throughout.
struct Episode {
    const char* name;
    int threshold;
    int limit;
    std::vector<Step> steps;
};

} // namespace

TEST(AlertEngine, LowAndLimitEpisodesFireOnceAndRearm)
{
    // Worked with threshold 20: in the re-arm episode low fires at 19 and stays quiet at 24 and
    // 20. It re-arms at 25 (threshold + 5) while on battery, and so fires again at 20. Critical
    // firing first keeps low quiet at 15 and 19. The limit fires at exactly the limit while
    // plugged, re-arms only on unplugging, and a limit of 100 never fires.
    const Episode episodes[] = {
        {"low, then critical, each once", 20, 100,
         {{15, false, {"low"}}, {14, false, {}}, {10, false, {"low-critical"}}, {9, false, {}}}},
        {"critical first swallows low", 20, 100, {{8, false, {"low-critical"}}, {15, false, {}}, {19, false, {}}}},
        {"re-arm needs threshold + 5 on battery", 20, 100,
         {{19, false, {"low"}}, {24, false, {}}, {20, false, {}}, {25, false, {}}, {20, false, {"low"}}}},
        {"plugging in re-arms low at once", 20, 100, {{19, false, {"low"}}, {30, true, {}}, {19, false, {"low"}}}},
        {"critical re-arms too", 20, 100, {{9, false, {"low-critical"}}, {40, true, {}}, {9, false, {"low-critical"}}}},
        {"limit fires once while plugged, re-armed by unplugging", 20, 80,
         {{79, true, {}}, {80, true, {"limit"}}, {81, true, {}}, {80, false, {}}, {80, true, {"limit"}}}},
        {"limit 99 is a limit", 20, 99, {{99, true, {"limit"}}}},
        {"limit 100 never fires", 20, 100, {{100, true, {}}}},
    };
    for (const auto& e : episodes) {
        // A fresh state for each episode; within it the state carries over, which is what the
        // once-only and re-arm rules depend on.
        AlertState state;
        int i = 0;
        for (const auto& s : e.steps) {
            AlertInput in{.percent = s.percent, .pluggedIn = s.plugged, .limit = e.limit, .now = t0};
            // Every step uses the same t0, so no cooldown plays a part here.
            EXPECT_EQ(ids(AlertEngine::evaluate(in, allKinds, e.threshold, state)), s.fired)
                << e.name << ", step " << i;
            ++i;
        }
    }
}

TEST(AlertEngine, DisabledKindsStillRearm)
{
    // Every flag starts set, so the cases show which readings clear them even though no kind is
    // enabled.
    const AlertState fired{.lowFired = true, .criticalFired = true, .limitFired = true};
    struct Case {
        int percent;
        bool plugged;
        AlertState expected;
    } cases[] = {
        {25, false, {}},                                          // recovered on battery, unplugged
        {24, false, {.lowFired = true, .criticalFired = true}},   // not yet recovered, still unplugged
        {50, true, {.limitFired = true}},                         // plugged in
    };
    for (const auto& c : cases) {
        AlertState state = fired;
        // A hot temperature and a runaway app are offered too. With their kinds disabled they fire
        // nothing and, as the expected states show, leave lastRunaway and lastHot empty.
        AlertInput in{.percent = c.percent, .pluggedIn = c.plugged, .limit = 80, .temperature = 45,
                      .runaway = AlertInput::Runaway{"Hog", "x"}, .now = t0};
        EXPECT_TRUE(AlertEngine::evaluate(in, {}, 20, state).empty());
        // At 25 unplugged everything clears, the limit flag included because the charger is off.
        // At 24 only the limit flag clears. Plugged in at 50, low and critical clear while the
        // limit flag stays.
        EXPECT_EQ(state, c.expected) << c.percent;
    }
}

TEST(AlertEngine, Texts)
{
    struct Case {
        AlertInput input;
        Alert expected;
    } cases[] = {
        {{.percent = 15, .minutesLeft = 125, .now = t0},
         {AlertKind::lowBattery, "low", "Battery at 15%", "Time to find a charger \u00B7 about 2 h 5 min left."}},
        {{.percent = 15, .now = t0}, {AlertKind::lowBattery, "low", "Battery at 15%", "Time to find a charger."}},
        {{.percent = 10, .minutesLeft = 45, .now = t0},
         {AlertKind::lowBattery, "low-critical", "Battery at 10%", "Plug in soon \u00B7 about 45 min left."}},
        {{.percent = 10, .minutesLeft = 60, .now = t0},
         {AlertKind::lowBattery, "low-critical", "Battery at 10%", "Plug in soon \u00B7 about 1 h 0 min left."}},
        {{.percent = 80, .pluggedIn = true, .limit = 80, .now = t0},
         {AlertKind::limitReached, "limit", "Charged to 80%",
          "Stopped at your 80% limit to protect the battery. You can unplug any time."}},
        {{.percent = 50, .runaway = AlertInput::Runaway{"Hog Studio", "It used 9 W for an hour."}, .now = t0},
         {AlertKind::runawayApp, "runaway-Hog Studio", "Hog Studio is draining your battery", "It used 9 W for an hour."}},
        {{.percent = 50, .temperature = 40.0, .now = t0},
         {AlertKind::hotBattery, "hot", "Battery is hot (40 \u00B0C)", "Heat wears batteries fastest. Give it some air."}},
        {{.percent = 50, .temperature = 41.5, .now = t0},
         {AlertKind::hotBattery, "hot", "Battery is hot (42 \u00B0C)", "Heat wears batteries fastest. Give it some air."}},
        {{.percent = 50, .pluggedIn = true, .temperature = 36.4, .heatLimit = 35, .now = t0},
         {AlertKind::hotBattery, "hot", "Battery is hot (36 \u00B0C)",
          "Heat wears batteries fastest. Give it some air. Charging is paused until it cools down."}},
        {{.percent = 50, .temperature = 36.4, .heatLimit = 35, .now = t0},
         {AlertKind::hotBattery, "hot", "Battery is hot (36 \u00B0C)", "Heat wears batteries fastest. Give it some air."}},
    };
    // Each case starts from a fresh state and must yield one alert. Minutes left print as hours
    // and minutes (125 gives 2 h 5 min, 60 gives 1 h 0 min, 45 stays 45 min) and are left out when
    // absent. 41.5 °C shows as 42 and 36.4 as 36. A heat limit of 35 lets 36.4 fire, and only
    // while plugged in does the text add that charging is paused.
    for (const auto& c : cases) {
        AlertState state;
        const auto alerts = AlertEngine::evaluate(c.input, allKinds, 20, state);
        // ASSERT ends the test before alerts[0] would be read from an empty result.
        ASSERT_EQ(alerts.size(), 1u) << c.expected.title;
        EXPECT_EQ(alerts[0], c.expected);
    }
}

TEST(AlertEngine, AllAlertsOfOneRunComeInOrder)
{
    AlertState state;
    // Percent 9, 50 °C and a runaway in one reading fire three kinds; they come back critical
    // first, then the runaway, then heat.
    AlertInput in{.percent = 9, .temperature = 50, .runaway = AlertInput::Runaway{"Hog", "d"}, .now = t0};
    EXPECT_EQ(ids(AlertEngine::evaluate(in, allKinds, 20, state)),
              (std::vector<std::string>{"low-critical", "runaway-Hog", "hot"}));
}

TEST(AlertEngine, CooldownsPerAppAndForHeat)
{
    struct Step {
        double after; // seconds after t0
        const char* app;
        bool plugged;
        std::optional<double> temperature;
        std::vector<std::string> fired;
    };
    // Traced: Hog fires at 0, so at 5 h it is still cooling, while Other, never seen before,
    // fires. At exactly 6 h Hog stays quiet and it fires at 6 h + 1 s, so the per-app wait must be
    // exceeded, not just met. Heat fires at 5 h (40.0 counts where 39.9 did not), and again only
    // at 7 h + 1 s, past a two-hour wait.
    const std::vector<Step> steps = {
        {0, "Hog", false, 39.9, {"runaway-Hog"}},
        {5 * 3600.0, "Hog", false, 40.0, {"hot"}},
        {5 * 3600.0, "Other", false, std::nullopt, {"runaway-Other"}},
        {6 * 3600.0, "Hog", false, 45, {}},                   // exactly 6 h: still cooling; 1 h after heat
        {6 * 3600.0 + 1, "Hog", true, 45, {}},                // plugged in: runaways are not judged
        {6 * 3600.0 + 1, "Hog", false, 45, {"runaway-Hog"}},
        {7 * 3600.0, nullptr, false, 45, {}},                 // exactly 2 h after heat
        {7 * 3600.0 + 1, nullptr, false, 45, {"hot"}},
    };
    AlertState state;
    int i = 0;
    for (const auto& s : steps) {
        AlertInput in{.percent = 60, .pluggedIn = s.plugged, .temperature = s.temperature, .now = t0 + s.after};
        // A null app means the reading carries no runaway at all.
        if (s.app) in.runaway = AlertInput::Runaway{s.app, "d"};
        // Kept to check that a plugged-in reading leaves the runaway times untouched.
        const AlertState before = state;
        EXPECT_EQ(ids(AlertEngine::evaluate(in, allKinds, 20, state)), s.fired) << "step " << i;
        if (s.plugged) {
            EXPECT_EQ(state.lastRunaway, before.lastRunaway) << "step " << i;
        }
        ++i;
    }
    // Each app keeps its own last firing time, and the plugged-in step did not move Hog's.
    EXPECT_EQ(state.lastRunaway, (std::map<std::string, Date>{{"Hog", t0 + 6 * 3600.0 + 1}, {"Other", t0 + 5 * 3600.0}}));
    EXPECT_EQ(state.lastHot, t0 + 7 * 3600.0 + 1);
}

TEST(AlertEngine, KindsByRawValue)
{
    // Round trip for every kind; the lookup refuses a capitalised spelling.
    for (AlertKind k : allAlertKinds) EXPECT_EQ(alertKindFromRaw(rawValue(k)), k);
    EXPECT_EQ(rawValue(AlertKind::runawayApp), "runawayApp");
    EXPECT_EQ(title(AlertKind::limitReached), "Charge limit reached");
    EXPECT_FALSE(alertKindFromRaw("LowBattery"));
}
