// The battery at a glance (tray tooltip, bar lines), its menu and its icon: pure, from
// statuses and snapshots made here.
#include <gtest/gtest.h>

#include <cairo.h>

#include "Foundation/Calendar.h"
#include "glance/BarLine.h"
#include "glance/Glance.h"
#include "tray/TrayIcon.h"
#include "tray/TrayMenu.h"

using namespace tarvona;
using namespace tarvona::desktop;

namespace {

const Date kNow = Date::fromUnix(1'750'000'000);

HelperStatus status(int64_t percent, bool plugged, bool cut, std::string reason, int64_t limit = 80)
{
    HelperStatus s;
    s.version = "0.1.0";
    s.config.limit = limit;
    s.percent = percent;
    s.pluggedIn = plugged;
    s.adapterCut = cut;
    s.reason = std::move(reason);
    return s;
}

WidgetSnapshot snapshot(int64_t percent, WidgetSnapshot::Mode mode, std::optional<int64_t> minutes, std::optional<double> watts,
                        double age = 60)
{
    WidgetSnapshot s = WidgetSnapshot::sample(kNow - age);
    s.percent = percent;
    s.mode = mode;
    s.minutesLeft = minutes;
    s.watts = watts;
    s.limit = 80;
    return s;
}

GlanceInput following(HelperStatus s, std::optional<WidgetSnapshot> snap = std::nullopt)
{
    return {{Daemon::Kind::following, {}}, std::move(s), std::move(snap), kNow, Wording::linuxMachine};
}

} // namespace

TEST(Glance, SaysWhatTheChargerDoesAndWhenItIsDone)
{
    using M = WidgetSnapshot::Mode;
    HelperStatus heat = status(70, true, true, "Battery 41 \u00b0C. Charging paused until it cools to 38 \u00b0C");
    heat.config.heatLimit = 40;
    HelperStatus discharge = status(70, true, true, "Discharging to 50%");
    discharge.config.dischargeTo = 50;
    HelperStatus boost = status(85, true, false, "Charging to 100% for 23 h");
    boost.config.boost = ChargeConfig::Boost{100, kNow + 3600};
    struct Case {
        const char* what;
        GlanceInput in;
        Look look;
        std::string headline;
    } cases[] = {
        {"charging, with the recorder's estimate and power", following(status(79, true, false, "Charging to 80%"), snapshot(79, M::charging, 26, 20.4)),
         Look::charging, "79% \u00b7 Charging \u00b7 80% in 26 min \u00b7 Using 20 W"},
        {"held at the limit", following(status(80, true, true, "Resting on the charger. Charging resumes at 75%")),
         Look::held, "80% \u00b7 Held at 80%"},
        {"held by the system's own limit", following(status(80, true, false, "Held at 80% on the charger. The battery is resting")),
         Look::held, "80% \u00b7 Held at 80%"},
        {"sailing down from the limit", following(status(78, true, true, "Limit 80% reached. Running on battery to 75%")),
         Look::sailing, "78% \u00b7 Paused at limit"},
        {"discharging to a target", following(discharge), Look::discharging, "70% \u00b7 Discharging to 50%"},
        {"paused for heat", following(heat), Look::heat, "70% \u00b7 Paused while hot"},
        {"on battery, an hour and five left at 6.4 W", following(status(55, false, false, "On battery"), snapshot(56, M::onBattery, 65, 6.4)),
         Look::onBattery, "55% \u00b7 On battery \u00b7 1 h 5 min left \u00b7 Using 6.4 W"},
        {"charged", following(status(100, true, false, "Charging normally", 100)), Look::full, "100% \u00b7 Charged"},
        {"a boost holds higher than the limit", following(boost), Look::charging, "85% \u00b7 Charging"},
        {"a snapshot three hours old lends nothing but its level", {{Daemon::Kind::notRunning, ""}, std::nullopt, snapshot(64, M::charging, 20, 12, 3 * 3600), kNow, Wording::linuxMachine},
         Look::charging, "64% \u00b7 Charging"},
        {"nothing known at all", {{Daemon::Kind::notRunning, ""}, std::nullopt, std::nullopt, kNow, Wording::linuxMachine}, Look::unknown, "Tarvona"},
    };
    for (const auto& c : cases) {
        const Glance g = glance(c.in);
        EXPECT_EQ(g.look, c.look) << c.what;
        EXPECT_EQ(g.headline, c.headline) << c.what;
    }
}

TEST(Glance, SaysWhatIsWrongWithTheDaemonAndWhatToDo)
{
    const auto snap = snapshot(64, WidgetSnapshot::Mode::onBattery, 90, 5.0);
    struct Case {
        Daemon daemon;
        Wording wording;
        std::string detail;
    } cases[] = {
        {{Daemon::Kind::notRunning, "x: No such file or directory"}, Wording::linuxMachine,
         "The charge daemon is not running. Start it with: sudo systemctl enable --now cellwarden.socket"},
        {{Daemon::Kind::notRunning, "x: No such file or directory"}, Wording::mac,
         "The charge daemon is not running. Start cellwarden for this virtual Mac (as root, with TARVONA_VMAC_ROOT set)."},
        {{Daemon::Kind::refused, "no signature (/tmp/tarvona)"}, Wording::linuxMachine, "The charge daemon refused this program: no signature (/tmp/tarvona)"},
        {{Daemon::Kind::tooOld, "unknown message"}, Wording::linuxMachine,
         "The charge daemon does not send its changes: it is older than this program. Restart it (sudo systemctl restart "
         "cellwarden) once both are updated."},
        {{Daemon::Kind::unreachable, "served by another user (uid 1001), not by the daemon"}, Wording::linuxMachine,
         "The charge daemon cannot be reached: served by another user (uid 1001), not by the daemon"},
    };
    for (const auto& c : cases) {
        const Glance g = glance({c.daemon, std::nullopt, snap, kNow, c.wording});
        EXPECT_EQ(g.detail, c.detail);
        EXPECT_TRUE(g.problem);
        EXPECT_EQ(g.percent, 64) << "the snapshot still tells the level";
    }
    HelperStatus failing = status(60, true, false, "Charging to 80%");
    failing.lastError = "charge_behaviour write failed: the driver offers no charge_behaviour";
    failing.notes = {"This machine's firmware offers no charge control"};
    const Glance g = glance(following(failing));
    EXPECT_TRUE(g.problem);
    EXPECT_EQ(g.detail, "Charging to 80%\ncharge_behaviour write failed: the driver offers no charge_behaviour\n"
                        "This machine's firmware offers no charge control");
}

TEST(BarLine, WaybarJsonAndAPlainLine)
{
    const auto g = glance(following(status(79, true, false, "Charging to 80%"),
                                    snapshot(79, WidgetSnapshot::Mode::charging, 26, 20.4)));
    EXPECT_EQ(barLine(g, BarFormat::waybar),
              "{\"text\":\"79% charging\",\"alt\":\"charging\",\"tooltip\":\"79% \u00b7 Charging \u00b7 80% in 26 min \u00b7 "
              "Using 20 W\\nCharging to 80%\",\"class\":[\"charging\"],\"percentage\":79}");
    EXPECT_EQ(barLine(g, BarFormat::plain), "79% \u00b7 Charging \u00b7 80% in 26 min \u00b7 Using 20 W");

    const auto down = glance({{Daemon::Kind::notRunning, ""}, std::nullopt, std::nullopt, kNow, Wording::linuxMachine});
    EXPECT_EQ(barLine(down, BarFormat::waybar),
              "{\"text\":\"battery ? !\",\"alt\":\"unknown\",\"tooltip\":\"Tarvona\\nThe charge daemon is not running. Start it "
              "with: sudo systemctl enable --now cellwarden.socket\",\"class\":[\"unknown\",\"problem\"]}");
    EXPECT_EQ(barLine(down, BarFormat::plain), "Tarvona (!)");
}

namespace {

const MenuItem* findItem(const MenuItem& root, const std::string& label)
{
    if (root.label == label) return &root;
    for (const auto& c : root.children)
        if (const MenuItem* f = findItem(c, label)) return f;
    return nullptr;
}

} // namespace

TEST(TrayMenu, ControlsFollowTheConfigurationAndAskForWhatTheyChange)
{
    const Calendar cal("UTC", "en_US");
    HelperStatus s = status(75, true, false, "Charging to 80%");
    s.config.boost = ChargeConfig::Boost{100, kNow + 2 * 3600};
    auto snap = snapshot(75, WidgetSnapshot::Mode::charging, 10, 12);
    snap.topApps = {{"Firefox", 6.2, std::nullopt}, {"Mail", 0.4, std::nullopt}};
    const GlanceInput in = following(s, snap);
    const TrayMenu menu = trayMenu(in, glance(in), cal);

    const MenuItem* toggle = findItem(menu.root, "Charge limit at 80%");
    ASSERT_TRUE(toggle);
    EXPECT_TRUE(toggle->checked);
    EXPECT_EQ(menu.actions.at(toggle->id).kind, TrayAction::Kind::limitOff);
    const MenuItem* eighty = findItem(menu.root, "80%");
    ASSERT_TRUE(eighty);
    EXPECT_TRUE(eighty->checked);
    EXPECT_EQ(menu.actions.at(findItem(menu.root, "No limit")->id), (TrayAction{TrayAction::Kind::setLimit, 100}));
    const MenuItem* boost = findItem(menu.root, "Charging to 100% until 5:06\u202fPM (choose to stop)");
    ASSERT_TRUE(boost) << "the boost shows its end";
    EXPECT_TRUE(boost->checked);
    // Only targets below the level are offered.
    EXPECT_TRUE(findItem(menu.root, "70%"));
    const MenuItem* discharge = findItem(menu.root, "Discharge to");
    ASSERT_TRUE(discharge);
    for (const auto& c : discharge->children) EXPECT_LT(menu.actions.at(c.id).value, 75) << c.label;
    // Quitting asks first: the app's row only opens a submenu whose one item quits.
    const MenuItem* firefox = findItem(menu.root, "Firefox \u00b7 6.2 W");
    ASSERT_TRUE(firefox);
    EXPECT_FALSE(menu.actions.contains(firefox->id));
    ASSERT_EQ(firefox->children.size(), 1u);
    EXPECT_EQ(menu.actions.at(firefox->children[0].id), (TrayAction{TrayAction::Kind::quitApp, 0, "Firefox"}));
    EXPECT_FALSE(findItem(menu.root, "Try again"));

    // The daemon gone: controls greyed, "Try again" offered; ids stay those of their roles.
    const GlanceInput gone{{Daemon::Kind::notRunning, ""}, std::nullopt, snap, kNow, Wording::linuxMachine};
    const TrayMenu greyed = trayMenu(gone, glance(gone), cal);
    ASSERT_TRUE(findItem(greyed.root, "Try again"));
    EXPECT_FALSE(findItem(greyed.root, "Charge limit")->enabled);
    EXPECT_EQ(findItem(greyed.root, "Charge limit")->id, toggle->id);

    // The changes each control asks of the configuration.
    const ChargeConfig c = s.config;
    EXPECT_EQ(changedConfig({TrayAction::Kind::limitOff}, c, kNow)->limit, 100);
    EXPECT_EQ(changedConfig({TrayAction::Kind::setLimit, 60}, c, kNow)->limit, 60);
    EXPECT_FALSE(changedConfig({TrayAction::Kind::toggleBoost}, c, kNow)->boost) << "a second press cancels";
    EXPECT_EQ(changedConfig({TrayAction::Kind::dischargeTo, 40}, c, kNow)->dischargeTo, 40);
    EXPECT_FALSE(changedConfig({TrayAction::Kind::quitApp, 0, "Firefox"}, c, kNow));
}

namespace {

// How many pixels of the icon, in columns [x0, x1) as fractions of its width, have roughly this colour.
int pixelsNear(const IconPixmap& p, uint8_t r, uint8_t g, uint8_t b, double x0 = 0, double x1 = 1)
{
    int n = 0;
    for (int y = 0; y < p.height; ++y)
        for (int x = int(x0 * p.width); x < int(x1 * p.width); ++x) {
            const uint8_t* px = &p.argb[(size_t(y) * p.width + x) * 4];
            if (px[0] > 200 && std::abs(px[1] - r) < 40 && std::abs(px[2] - g) < 40 && std::abs(px[3] - b) < 40) ++n;
        }
    return n;
}

} // namespace

TEST(TrayIcon, EverySizeShowsTheLevelInTheStatesColour)
{
    struct Case {
        Look look;
        uint8_t r, g, b;
    } cases[] = {
        {Look::charging, 51, 199, 89}, {Look::held, 10, 133, 255}, {Look::discharging, 255, 158, 10}, {Look::heat, 255, 69, 59},
    };
    for (const auto& c : cases) {
        const auto all = iconPixmaps({c.look, 80, false});
        ASSERT_EQ(all.size(), kIconSizes.size());
        for (const auto& p : all) {
            ASSERT_EQ(p.argb.size(), size_t(p.width) * p.height * 4);
            EXPECT_GT(pixelsNear(p, c.r, c.g, c.b), 0) << lookName(c.look) << " at " << p.width << " px shows its colour";
            if (p.width < 32) continue; // below that, a column is too coarse to tell the level by
            const IconPixmap low = iconPixmap({c.look, 20, false}, p.width);
            // Both fill from the left in the state's colour; only the fuller one reaches the right.
            EXPECT_GT(pixelsNear(p, c.r, c.g, c.b, 0.16, 0.24), 0) << lookName(c.look) << " at " << p.width << " px";
            EXPECT_GT(pixelsNear(low, c.r, c.g, c.b, 0.16, 0.24), 0) << lookName(c.look) << " at " << p.width << " px";
            EXPECT_GT(pixelsNear(p, c.r, c.g, c.b, 0.64, 0.67), 0) << lookName(c.look) << " at " << p.width << " px: 80% reaches";
            EXPECT_EQ(pixelsNear(low, c.r, c.g, c.b, 0.64, 0.67), 0) << lookName(c.look) << " at " << p.width << " px: 20% does not";
        }
    }
    // Network byte order, alpha first: a corner is transparent, the outline opaque light grey.
    const IconPixmap p = iconPixmap({Look::onBattery, 50, false}, 32);
    EXPECT_EQ(p.argb[0], 0);
    EXPECT_GT(pixelsNear(p, 224, 224, 224), 0);
    EXPECT_EQ(themedIconName({Look::charging, 79, false}), "battery-level-70-charging-symbolic");
    EXPECT_EQ(themedIconName({Look::unknown, std::nullopt, true}), "battery-missing-symbolic");
}
