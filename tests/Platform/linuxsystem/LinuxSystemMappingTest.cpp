// The Linux system-state mappings on literal values.
#include <gtest/gtest.h>

#include "BatteryCore/System/SystemState.h"
#include "Platform/linux/LinuxKeyboardLight.h"
#include "Platform/linux/LinuxSystemStateMapping.h"

using namespace tarvona;
using namespace tarvona::linuxsystem;
using Display = SystemStateSource::Display;

// A connector counts as an active display only when it is connected and not marked "disabled". An
// empty enabled attribute, as on the LVDS and DSI panels, still counts. A closed lid shows up as a
// connected but disabled eDP: it is dropped and leaves no built-in value. A name that merely
// contains "eDP" further along, as in "card0-DP-eDP-1", is not taken for a panel.
TEST(LinuxSystemMapping, ActiveDisplaysFromConnectors)
{
    // One scenario: a label for the trace, the connectors in input order, and the displays and
    // built-in value that activeDisplays must return for them.
    struct Case {
        const char* what;
        std::vector<Connector> connectors;
        std::vector<Display> displays;
        std::optional<size_t> builtIn;
    };
    const Case cases[] = {
        {"open notebook with an external monitor",
         {{"card0-HDMI-A-1", "connected", "enabled", {}}, {"card0-eDP-1", "connected", "enabled", {}}, {"card0-DP-1", "disconnected", "disabled", {}}},
         {{2, false}, {3, true}},
         2},
        {"lid closed: the panel is connected but not driven",
         {{"card0-eDP-1", "connected", "disabled", {}}, {"card0-DP-2", "connected", "enabled", {}}},
         {{1, false}},
         std::nullopt},
        {"LVDS and DSI panels, no enabled attribute", {{"card1-LVDS-1", "connected", "", {}}, {"card2-DSI-1", "connected", "", {}}},
         {{1, true}, {2, true}}, 0},
        {"a name that only looks like a panel", {{"card0-DP-eDP-1", "connected", "enabled", {}}}, {{1, false}}, std::nullopt},
    };
    for (const auto& c : cases) {
        // Attaches the label to every failure in this iteration, so a failing case identifies
        // itself.
        SCOPED_TRACE(c.what);
        const auto active = activeDisplays(c.connectors);
        EXPECT_EQ(active.displays, c.displays);
        EXPECT_EQ(active.builtInConnector, c.builtIn);
    }
}

// Backlight fields are name, type, actual_brightness, brightness and max_brightness.
// chooseBacklight returns an index into the list. It prefers the backlight whose name appears
// below the panel's connector. Otherwise it picks by type, firmware before platform before raw,
// and it never picks one whose max_brightness is 0.
TEST(LinuxSystemMapping, BacklightOfThePanelThenByInterfaceKind)
{
    // The last field lists what sits below the connector; "intel_backlight" there ties that
    // backlight to this panel, even though the firmware one would win by type.
    const Connector panel{"card0-eDP-1", "connected", "enabled", {"intel_backlight", "power"}};
    const std::vector<Backlight> lights = {
        {"acpi_video0", "firmware", 5, 5, 10},
        {"intel_backlight", "raw", 300, 300, 1200},
        {"vendor", "platform", 2, 2, 4},
        {"dead", "firmware", 0, 0, 0},
    };
    EXPECT_EQ(chooseBacklight(lights, &panel), 1u);                         // below the panel's connector
    EXPECT_EQ(chooseBacklight(lights, nullptr), 0u);                        // firmware first
    // In this two-element list, index 1 is "vendor", the platform interface, so platform ranks
    // above raw.
    EXPECT_EQ(chooseBacklight({lights[1], lights[2]}, nullptr), 1u);        // platform before raw
    EXPECT_EQ(chooseBacklight({lights[3]}, nullptr), std::nullopt);         // max_brightness 0 is unusable
    EXPECT_EQ(chooseBacklight({}, &panel), std::nullopt);

    // The level is actual_brightness over max_brightness, 300/1200 = 0.25. Without
    // actual_brightness, brightness is used (600/1200 = 0.5). A reading above the maximum is
    // clamped to 1.0, and no maximum gives no level.
    EXPECT_FLOAT_EQ(*backlightLevel(lights[1]), 0.25f);
    EXPECT_FLOAT_EQ(*backlightLevel({"b", "raw", std::nullopt, 600, 1200}), 0.5f); // no actual_brightness
    EXPECT_FLOAT_EQ(*backlightLevel({"b", "raw", 1500, 1500, 1200}), 1.0f);
    EXPECT_EQ(backlightLevel({"b", "raw", 5, 5, std::nullopt}), std::nullopt);
}

// Temperatures are in millidegrees Celsius, as sysfs reports them. A trip counts once the
// temperature reaches it, so exactly 60000 gives 1. Active maps to 1, passive to 2, and hot and
// critical both to 3, and the highest reached level wins. The trailing active trip at 0 is
// ignored, since 45000 is above it yet gives 0, and a zone with no reading gives 0.
TEST(LinuxSystemMapping, ThermalLevelFromReachedTripPoints)
{
    const std::vector<TripPoint> trips = {{"active", 60000}, {"passive", 85000}, {"hot", 95000}, {"critical", 105000}, {"active", 0}};
    const std::pair<std::optional<int64_t>, int64_t> cases[] = {
        {45000, 0}, {60000, 1}, {90000, 2}, {96000, 3}, {110000, 3}, {std::nullopt, 0},
    };
    for (const auto& [temp, level] : cases) {
        EXPECT_EQ(linuxsystem::thermalLevel({ThermalZone{temp, trips}}), level) << temp.value_or(-1);
    }
    // The hottest zone decides; a zone without trips counts for nothing.
    EXPECT_EQ(linuxsystem::thermalLevel({{40000, trips}, {120000, {}}, {70000, trips}}), 1);
    EXPECT_EQ(linuxsystem::thermalLevel({}), 0);
    // A trip at -273000 is skipped just like the one at 0, so a zone at 50000 stays at level 0.
    EXPECT_EQ(linuxsystem::thermalLevel({{50000, {{"active", -273000}}}}), 0);
}

// Only the exact profile name "power-saver" means low-power mode; the other profiles and an empty
// name do not.
TEST(LinuxSystemMapping, LowPowerModeIsThePowerSaverProfile)
{
    EXPECT_TRUE(lowPowerMode("power-saver"));
    EXPECT_FALSE(lowPowerMode("balanced"));
    EXPECT_FALSE(lowPowerMode("performance"));
    EXPECT_FALSE(lowPowerMode(""));
}

// Inhibitor fields are what, who, why, mode, uid and pid. Only block-mode locks on idle or sleep
// become assertions: the delay-mode NetworkManager entry and the lid-switch lock give nothing,
// while "idle:sleep" and "shutdown:sleep" qualify.
TEST(LinuxSystemMapping, InhibitorsBecomeAssertions)
{
    const std::vector<Inhibitor> inhibitors = {
        {"sleep", "NetworkManager", "Delay for networking", "delay", 0, 50},
        {"idle:sleep", "Videos", "Playing a film", "block", 1000, 200},
        {"sleep", "Backup", "Copying files", "block", 1000, 300},
        {"handle-lid-switch", "Shell", "External monitor", "block", 1000, 400},
        {"shutdown:sleep", "Videos", "Saving", "block", 1000, 200},
        {"idle", "gone-app", "Presenting", "block", 1000, 500},
    };
    const auto byProcess = assertions(inhibitors, [](uint32_t pid) -> std::optional<std::string> {
        if (pid == 200) return "/usr/bin/totem";
        if (pid == 300) return "/usr/bin/deja-dup";
        return std::nullopt;
    });
    // The four remaining locks come from three processes, because pid 200 holds two. They come out
    // in pid order: 200, 300, 500.
    ASSERT_EQ(byProcess.size(), 3u);
    EXPECT_EQ(byProcess[0].executablePath, "/usr/bin/totem");
    EXPECT_EQ(byProcess[2].executablePath, "gone-app"); // logind's name for a process we cannot see

    // A lock naming idle, including "idle:sleep", yields PreventUserIdleDisplaySleep; one naming
    // sleep without idle yields PreventUserIdleSystemSleep. Names are the executable's last path
    // component. The expected order is display sleep first, then system sleep, each sorted
    // alphabetically by name.
    const std::vector<PowerAssertion> expected = {
        {500, "gone-app", "PreventUserIdleDisplaySleep", "Presenting"},
        {200, "totem", "PreventUserIdleDisplaySleep", "Playing a film"},
        {300, "deja-dup", "PreventUserIdleSystemSleep", "Copying files"},
        {200, "totem", "PreventUserIdleSystemSleep", "Saving"},
    };
    EXPECT_EQ(SystemStateReader::assertions(byProcess), expected);
}

// X11Window fields are pid, window types, width and height. Only gedit counts as an app with a
// window. The 1920×40 window typed "other", the 70-pixel-wide xclock window, pid 0 and a process
// the lookup cannot name contribute no app.
TEST(LinuxSystemMapping, X11WindowsBecomeWindowDictionaries)
{
    const std::vector<X11Window> windows = {
        {100, {}, 800, 600},
        {100, {"_NET_WM_WINDOW_TYPE_DIALOG"}, 400, 300},
        {200, {"other"}, 1920, 40},                     // a panel
        {300, {"_NET_WM_WINDOW_TYPE_NORMAL"}, 70, 500}, // too narrow
        {0, {}, 800, 600},                              // no pid
        {999, {}, 800, 600},                            // the process is gone
    };
    const auto list = windowList(windows, [](uint32_t pid) -> std::optional<std::string> {
        if (pid == 100) return "gedit";
        if (pid == 200) return "gnome-panel";
        if (pid == 300) return "xclock";
        return std::nullopt;
    });
    ASSERT_TRUE(list.asArray());
    // Four entries stay in the list while only gedit, with two windows, counts as an app, so
    // appsWithWindows filters beyond what windowList keeps.
    EXPECT_EQ(list.asArray()->size(), 4u);
    EXPECT_EQ(WindowList::appsWithWindows(list), std::set<std::string>{"gedit"});
}

// keyboardLevel is raw over max, clamped to 1, with max 0 giving 0. keyboardRaw multiplies back
// and rounds, so 0.5 of 3 is 1.5 and becomes 2. withoutDeletedSuffix strips the " (deleted)" the
// kernel appends to a /proc exe link whose file was removed.
TEST(LinuxSystemMapping, KeyboardLevels)
{
    EXPECT_FLOAT_EQ(keyboardLevel(1, 3), 1.0f / 3);
    EXPECT_FLOAT_EQ(keyboardLevel(5, 3), 1.0f);
    EXPECT_FLOAT_EQ(keyboardLevel(2, 0), 0.0f);
    EXPECT_EQ(keyboardRaw(0.5, 3), 2); // halves round away from zero
    EXPECT_EQ(keyboardRaw(1.0, 3), 3);
    EXPECT_EQ(keyboardRaw(0.0, 3), 0);
    EXPECT_EQ(keyboardRaw(0.9, 0), 0);
    EXPECT_EQ(withoutDeletedSuffix("/usr/bin/app (deleted)"), "/usr/bin/app");
}
