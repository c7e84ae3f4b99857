// The metrics text as a pure function of its input: which series a machine shows in each
// situation, the fixed sets of states, what an application's name may become in a label, and
// the bound on series. Every rendering is also read back by a strict reader of the exposition
// format (help and type before the samples, no series twice).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <sstream>

#include "ChargeControl/ChargePolicy.h"
#include "metrics/MetricsText.h"

using namespace tarvona;
using namespace tarvona::metrics;

namespace {

// A fixed moment so the rendering can be checked exactly: the export timestamp series must read
// back as 1741950000.5, with the half second kept.
const Date kNow = Date::fromUnix(1741950000.5);

// Series (name with its labels, as written) → value, checked for the format's rules on the way.
std::map<std::string, double> series(const std::string& text)
{
    // The sample values, keyed by the text before the last space, so a label value with spaces
    // such as app="Visual Studio Code" stays one key.
    std::map<std::string, double> out;
    // Names seen in HELP and in TYPE lines. They let the reader insist on HELP, then TYPE, then
    // samples for each family, each header only once.
    std::set<std::string> described, typed;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.starts_with("# HELP ")) {
            // The name runs from after "# HELP " to the next space. If there is no space, the npos
            // count makes substr take the rest of the line.
            const std::string name = line.substr(7, line.find(' ', 7) - 7);
            EXPECT_TRUE(described.insert(name).second) << "HELP twice for " << name;
            continue;
        }
        if (line.starts_with("# TYPE ")) {
            std::istringstream words(line.substr(7));
            std::string name, type;
            words >> name >> type;
            EXPECT_TRUE(described.contains(name)) << "TYPE before HELP for " << name;
            EXPECT_TRUE(typed.insert(name).second) << "TYPE twice for " << name;
            // Only gauge and counter are expected. Anything else fails here rather than being read
            // as a sample.
            EXPECT_THAT(type, ::testing::AnyOf("gauge", "counter"));
            if (type == "counter") {
                // A counter family must be named with the _total suffix, which the
                // discharged-joules and high-charge-seconds families have.
                EXPECT_TRUE(name.ends_with("_total")) << name;
            }
            continue;
        }
        // The value is the last space-separated word. Everything before it, labels included, is
        // the series key.
        const size_t space = line.rfind(' ');
        const std::string key = line.substr(0, space);
        // The family is the key up to the first brace, so labelled and unlabelled samples are both
        // matched against their TYPE line.
        const std::string family = key.substr(0, key.find('{'));
        EXPECT_TRUE(typed.contains(family)) << "a sample without its TYPE: " << line;
        EXPECT_TRUE(family.starts_with("tarvona_")) << family;
        // A key seen twice means two samples for one series, which the reader rejects even if the
        // values agree.
        EXPECT_FALSE(out.contains(key)) << "series twice: " << key;
        out[key] = std::stod(line.substr(space + 1));
    }
    return out;
}

// Raw readings whose rendered form the first case pins down. Percent 81 becomes ratio 0.81, and
// nominal 4500 becomes 16200 coulombs (4500 × 3.6), as design 5000 becomes 18000. systemLoad 7250
// becomes 7.25 W and systemPowerIn 20000 becomes 20 W.
BatterySnapshot battery()
{
    BatterySnapshot b;
    b.percent = 81;
    b.externalConnected = true;
    b.designCapacity = 5000;
    b.nominalChargeCapacity = 4500;
    b.fullChargeCapacity = 4400;
    b.cycleCount = 312;
    b.temperature = 31.5;
    b.systemLoad = 7250;
    b.systemPowerIn = 20000;
    b.voltage = 12000;
    return b;
}

// A daemon answer with limit 80, percent 81 and the charger plugged in. Only the reason text, the
// cut flag and the last error vary between callers.
HelperStatus status(std::string reason, bool cut, std::optional<std::string> lastError = std::nullopt)
{
    HelperStatus s;
    s.version = "0.1.0";
    s.config.limit = 80;
    s.adapterCut = cut;
    s.reason = std::move(reason);
    s.percent = 81;
    s.pluggedIn = true;
    s.lastError = std::move(lastError);
    return s;
}

// An input with every optional part filled, which each situation starts from and then takes pieces
// away from.
MetricsInput everything()
{
    MetricsInput in;
    in.now = kNow;
    in.version = "0.1.0";
    in.battery = battery();
    in.daemon = DaemonReach::answered;
    in.status = status("Limit 80% reached. Running on battery to 75%", true);
    // The limit in force (100) differs from the configured 80 so that both limit series can be
    // told apart: 1 and 0.8.
    in.limitInForce = 100;   // a boost raised it
    // These feed health 0.9, 500 cycles to 80 % health, the 1800000000 timestamp and the 0.004
    // monthly loss in the first case.
    in.forecast = HealthForecast{0.9, 500, Date::fromUnix(1800000000), 0.004, ""};
    // Only the first figure is expected in the output: 95 becomes 5700 seconds left (95 × 60).
    in.timeLeft = TimeEstimate{95, 80, 110, ""};
    in.totals = RunningTotals{123456.5, 7200};
    // Six names, all acceptable as labels, including non-ASCII ones. The first case checks that 微信
    // comes through unchanged.
    for (const char* name : {"Firefox", "Visual Studio Code", "微信", "gnome-shell", "Écrits", "Terminal"})
        in.apps.push_back({name, 3.25});
    // The user names that appLabel must refuse when one appears as a word of its own in an
    // application's name.
    in.userNames = {"ann"};
    return in;
}

} // namespace

// Each case takes everything() and removes or spoils one part. It then checks the series that must
// remain and the families that must vanish.
TEST(MetricsText, EverySituationShowsWhatIsKnownAndNothingElse)
{
    struct Case {
        const char* name;
        std::function<void(MetricsInput&)> change;
        // Keys are written exactly as rendered, labels and quotes included, so label order and
        // escaping are part of what is checked.
        std::map<std::string, double> shown;   // series with their values
        std::vector<std::string> absent;       // families not shown at all
    };
    // In "everything known", the reason with adapterCut true is expected to sort into the holding
    // state. The answered daemon gives state ok.
    const Case cases[] = {
        {"everything known", [](MetricsInput&) {},
         {{"tarvona_build_info{version=\"0.1.0\"}", 1},
          {"tarvona_export_timestamp_seconds", 1741950000.5},
          {"tarvona_battery_charge_ratio", 0.81},
          {"tarvona_battery_capacity_coulombs", 16200},
          {"tarvona_battery_design_capacity_coulombs", 18000},
          {"tarvona_battery_health_ratio", 0.9},
          {"tarvona_battery_cycles", 312},
          {"tarvona_battery_temperature_celsius", 31.5},
          {"tarvona_charger_connected", 1},
          {"tarvona_system_power_watts", 7.25},
          {"tarvona_adapter_power_watts", 20},
          {"tarvona_battery_time_left_seconds", 5700},
          {"tarvona_battery_cycles_to_health_80", 500},
          {"tarvona_battery_health_80_timestamp_seconds", 1800000000},
          {"tarvona_battery_health_monthly_loss_ratio", 0.004},
          {"tarvona_charge_limit_ratio", 1},
          {"tarvona_charge_limit_configured_ratio", 0.8},
          {"tarvona_adapter_cut", 1},
          {"tarvona_charge_state{state=\"holding\"}", 1},
          {"tarvona_charge_state{state=\"charging\"}", 0},
          {"tarvona_daemon_state{state=\"ok\"}", 1},
          {"tarvona_daemon_state{state=\"unreachable\"}", 0},
          {"tarvona_battery_discharged_joules_total", 123456.5},
          {"tarvona_battery_high_charge_seconds_total", 7200},
          {"tarvona_app_power_watts{app=\"微信\"}", 3.25}},
         {}},
        {"no battery", [](MetricsInput& in) { in.battery.reset(); in.forecast.reset(); in.timeLeft.reset(); },
         {{"tarvona_daemon_state{state=\"ok\"}", 1}},
         {"tarvona_battery_charge_ratio", "tarvona_battery_health_ratio", "tarvona_charger_connected",
          "tarvona_system_power_watts", "tarvona_battery_time_left_seconds", "tarvona_battery_cycles_to_health_80"}},
        {"daemon absent", [](MetricsInput& in) { in.daemon = DaemonReach::unreachable; in.status.reset(); },
         {{"tarvona_daemon_state{state=\"unreachable\"}", 1}, {"tarvona_daemon_state{state=\"ok\"}", 0},
          {"tarvona_battery_charge_ratio", 0.81}},
         {"tarvona_charge_limit_ratio", "tarvona_charge_limit_configured_ratio", "tarvona_adapter_cut", "tarvona_charge_state"}},
        {"daemon refuses this program", [](MetricsInput& in) { in.daemon = DaemonReach::refused; in.status.reset(); },
         {{"tarvona_daemon_state{state=\"refused\"}", 1}}, {"tarvona_charge_limit_ratio"}},
        {"no history", [](MetricsInput& in) { in.totals.reset(); in.apps.clear(); },
         {{"tarvona_battery_health_ratio", 0.9}},
         {"tarvona_battery_discharged_joules_total", "tarvona_app_power_watts"}},
        {"no limit in force told: the configured one", [](MetricsInput& in) { in.limitInForce.reset(); },
         {{"tarvona_charge_limit_ratio", 0.8}}, {}},
        {"readings that are not numbers are left out",
         [](MetricsInput& in) { in.battery->temperature = NAN; in.forecast->lossPerMonth = INFINITY; in.totals->highChargeSeconds = NAN; },
         {{"tarvona_battery_discharged_joules_total", 123456.5}},
         {"tarvona_battery_temperature_celsius", "tarvona_battery_health_monthly_loss_ratio",
          "tarvona_battery_high_charge_seconds_total"}},
        {"a forecast without history has no date", [](MetricsInput& in) { in.forecast->date80.reset(); in.forecast->lossPerMonth.reset(); },
         {{"tarvona_battery_cycles_to_health_80", 500}},
         {"tarvona_battery_health_80_timestamp_seconds", "tarvona_battery_health_monthly_loss_ratio"}},
    };
    // Cases are independent: each gets a fresh everything(), so one case's change never leaks into
    // the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MetricsInput in = everything();
        c.change(in);
        const std::string text = render(in);
        const auto shown = series(text);
        for (const auto& [key, value] : c.shown) {
            ASSERT_TRUE(shown.contains(key)) << key << " missing in\n" << text;
            EXPECT_DOUBLE_EQ(shown.at(key), value) << key;
        }
        for (const std::string& family : c.absent) {
            // Searching for a newline plus the family plus a space or brace matches only sample
            // lines, not HELP or TYPE lines. It also keeps tarvona_charge_limit_ratio from
            // matching tarvona_charge_limit_configured_ratio.
            EXPECT_THAT(text, ::testing::Not(::testing::HasSubstr("\n" + family + " "))) << family;
            EXPECT_THAT(text, ::testing::Not(::testing::HasSubstr("\n" + family + "{"))) << family;
        }
        // Even the fullest input must stay within the declared bound on series.
        EXPECT_LE(shown.size(), maxSeries);
    }
}

// The number format is checked on the raw text, because series() parses with stod and would accept
// other spellings of the same value.
TEST(MetricsText, ExactNumbersAndOneStateAtATime)
{
    const std::string text = render(everything());
    // Shortest form that reads back exactly; no locale, no exponent for plain figures.
    EXPECT_THAT(text, ::testing::HasSubstr("\ntarvona_export_timestamp_seconds 1741950000.5\n"));
    EXPECT_THAT(text, ::testing::HasSubstr("\ntarvona_battery_charge_ratio 0.81\n"));
    EXPECT_THAT(text, ::testing::HasSubstr("# TYPE tarvona_battery_discharged_joules_total counter\n"));
    const auto shown = series(text);
    // Both state families write every state as its own series: 8 charge states and 6 daemon
    // states. Exactly one of them is 1 and the rest are 0, so the sum is 1.
    for (const char* family : {"tarvona_charge_state", "tarvona_daemon_state"}) {
        double sum = 0;
        int states = 0;
        for (const auto& [key, value] : shown)
            if (key.starts_with(std::string(family) + "{")) {
                sum += value;
                ++states;
            }
        EXPECT_EQ(sum, 1) << family;
        EXPECT_EQ(states, std::string(family) == "tarvona_charge_state" ? 8 : 6) << family;
    }
}

// With 50 extra applications (56 in all), the app series must number exactly topApps and the total
// must stay within maxSeries.
TEST(MetricsText, TheBusiestMachineStaysWithinTheSeriesBound)
{
    MetricsInput in = everything();
    for (int i = 0; i < 50; ++i) in.apps.push_back({"App" + std::to_string(i), 1.0});
    const auto shown = series(render(in));
    EXPECT_LE(shown.size(), maxSeries);
    size_t apps = 0;
    for (const auto& [key, value] : shown) apps += key.starts_with("tarvona_app_power_watts{");
    EXPECT_EQ(apps, topApps);
}

// appLabel either returns the name unchanged or refuses it. Users include a dotted name to show it
// is matched as written.
TEST(MetricsText, ApplicationNamesThatMayBeLabels)
{
    const std::vector<std::string> users = {"ann", "j.doe"};
    struct Case { std::string app; bool allowed; };
    const Case cases[] = {
        {"Firefox", true},
        {"Visual Studio Code", true},
        {"gnome-shell", true},
        {"Écrits", true},
        {"微信", true},
        {"C++ Builder 2.0", true},
        {"Planner", true},                      // "ann" inside a word is not the user
        {"backup-ann", false},                  // the user's name as a word of its own
        {"ANN tools", false},
        {"j.doe sync", false},
        {"/home/ann/bin/backup", false},        // a path
        {"~/bin/sync", false},
        {"C:\\Tools", false},
        {"Say \"hi\"", false},
        {"two\nlines", false},
        {"tab\there", false},
        {"(other)", false},                     // the bucket's own value
        {"", false},
        {" leading space", false},
        {"trailing space ", false},
        {"-flag", false},
        {std::string(40, 'a'), true},
        {std::string(41, 'a'), false},
        {std::string("nul\0byte", 8), false},
        {"\xff\xfe invalid", false},
        {"<script>", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.app);
        // Case-insensitive whole-word matching of a user name is what separates "Planner" (kept)
        // from "ANN tools" (refused).
        const auto label = appLabel(c.app, users);
        EXPECT_EQ(label.has_value(), c.allowed);
        if (label) {
            EXPECT_EQ(*label, c.app);
        }
    }
}

// The (other) value of 6.0 is 4.0 + 2.0 from the two names refused as labels. The NaN entry adds
// nothing. The 9.0 entry, past the first five given, shows neither on its own nor in the sum.
TEST(MetricsText, ApplicationsThatMayNotBeLabelsAreAddedUnderOneValue)
{
    MetricsInput in = everything();
    in.apps = {{"/usr/bin/python3 /home/ann/job.py", 4.0}, {"Firefox", 3.0}, {"ann's notes", 2.0},
               {"Broken", NAN},                          {"Mail", 1.0},     {"Beyond the top five", 9.0}};
    const auto shown = series(render(in));
    EXPECT_EQ(shown.at("tarvona_app_power_watts{app=\"(other)\"}"), 6.0);
    EXPECT_EQ(shown.at("tarvona_app_power_watts{app=\"Firefox\"}"), 3.0);
    EXPECT_EQ(shown.at("tarvona_app_power_watts{app=\"Mail\"}"), 1.0);
    EXPECT_FALSE(shown.contains("tarvona_app_power_watts{app=\"Broken\"}"));
    EXPECT_FALSE(shown.contains("tarvona_app_power_watts{app=\"Beyond the top five\"}"));
}

// Only the reason text of a HelperStatus is filled, so chargeState must sort a status by the
// policy's own words alone.
TEST(MetricsText, TheDaemonsDecisionSortedIntoItsState)
{
    struct Reading {
        int64_t percent = 0;
        bool pluggedIn = false;
        bool adapterCut = false;
        std::optional<double> temperature;
    };
    const Date now = Date::fromUnix(1741950000);
    // Runs the real ChargePolicy so that the reasons tested are the ones the policy writes. The
    // other Inputs are fixed as shown.
    const auto decided = [&](ChargeConfig config, Reading r) {
        const ChargePolicy::Inputs in{r.percent, r.pluggedIn, r.adapterCut, std::nullopt, r.temperature, false, now, Calendar::utc()};
        HelperStatus s;
        s.reason = ChargePolicy::decide(config, in).reason;
        return s;
    };
    ChargeConfig boosted{.limit = 80};
    // The boost asks for 100 with a time 3600 seconds after now. At 85 % while plugged in, this is
    // expected to sort into toppingUp.
    boosted.boost = ChargeConfig::Boost{100, now + 3600};
    ChargeConfig calibrating{.limit = 80};
    calibrating.calibration = ChargeConfig::Calibration{ChargeConfig::Calibration::Phase::discharging, std::nullopt};
    struct Case { const char* name; HelperStatus status; ChargeState want; };
    const Case cases[] = {
        {"unplugged", decided({.limit = 80}, {.percent = 50, .pluggedIn = false}), ChargeState::onBattery},
        {"below the limit", decided({.limit = 80}, {.percent = 50, .pluggedIn = true}), ChargeState::charging},
        {"no limit", decided({.limit = 100}, {.percent = 50, .pluggedIn = true}), ChargeState::charging},
        {"limit reached", decided({.limit = 80}, {.percent = 85, .pluggedIn = true}), ChargeState::holding},
        {"sailing down on the charger", decided({.limit = 80}, {.percent = 78, .pluggedIn = true, .adapterCut = true}),
         ChargeState::holding},
        {"discharge target", decided({.limit = 80, .dischargeTo = 50}, {.percent = 70, .pluggedIn = true}),
         ChargeState::discharging},
        {"hot", decided({.limit = 80, .heatLimit = 35}, {.percent = 50, .pluggedIn = true, .temperature = 40}),
         ChargeState::heatPaused},
        {"boost", decided(boosted, {.percent = 85, .pluggedIn = true}), ChargeState::toppingUp},
        {"calibration", decided(calibrating, {.percent = 60, .pluggedIn = true}), ChargeState::calibrating},
        {"unreadable battery", status("Battery unreadable, charging normally", false), ChargeState::charging},
        {"flapping charger", status("Paused because the charger kept switching. Limit resumes at 10:30", false),
         ChargeState::other},
        {"words of a later daemon", status("Something new", false), ChargeState::other},
    };
    // Reasons the sorting does not recognise, including any text a later daemon may send, are
    // expected to fall into other rather than into a wrong state.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ": " + c.status.reason);
        EXPECT_EQ(chargeState(c.status), c.want);
    }
}

// daemonState uses the reach first. Only an answered daemon's lastError, matched by its text,
// picks among ok and the error states.
TEST(MetricsText, TheDaemonsReachAndLastError)
{
    struct Case { DaemonReach reach; std::optional<std::string> lastError; DaemonState want; };
    const Case cases[] = {
        {DaemonReach::unreachable, std::nullopt, DaemonState::unreachable},
        {DaemonReach::refused, std::nullopt, DaemonState::refused},
        {DaemonReach::answered, std::nullopt, DaemonState::ok},
        {DaemonReach::answered, "CHIE write failed: the key could not be written", DaemonState::chargeSwitchFailed},
        {DaemonReach::answered, "charge_behaviour write failed: writing /sys/class/power_supply/BAT0/charge_behaviour requires root",
         DaemonState::chargeSwitchFailed},
        {DaemonReach::answered, "Charger switched 6× in 2 min. Limit paused for 10 min", DaemonState::flapGuard},
        {DaemonReach::answered, "pmset failed: exit 1", DaemonState::otherError},
        {DaemonReach::answered, "Configuration not saved: disk full", DaemonState::otherError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lastError.value_or("none"));
        // A status exists only when the daemon answered. For unreachable or refused, the state
        // must come from the reach with no status.
        const auto s = c.reach == DaemonReach::answered ? std::optional(status("Charging to 80%", false, c.lastError))
                                                        : std::nullopt;
        EXPECT_EQ(daemonState(c.reach, s), c.want);
    }
}
