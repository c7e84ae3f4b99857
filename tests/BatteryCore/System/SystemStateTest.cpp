// SystemStateReader and WindowList over the fake source.
#include <gtest/gtest.h>

#include <cmath>

#include "BatteryCore/System/SystemState.h"
#include "Platform/fake/FakeSystemStateSource.h"

using namespace tarvona;
using Display = SystemStateSource::Display;
using Level = SystemState::ThermalLevel;

namespace {

// Leaves a key out entirely when its value is absent, so the reader's handling of missing fields
// can be checked.
PropertyDictionary assertion(std::optional<std::string> type, std::optional<std::string> name)
{
    PropertyDictionary d;
    if (type) d["AssertType"] = *type;
    if (name) d["AssertName"] = *name;
    return d;
}

// Each field takes any PropertyValue, so a test can hand the window list wrong types as well as
// right ones.
PropertyDictionary window(PropertyValue layer, PropertyValue owner, PropertyValue width, PropertyValue height)
{
    return {{"kCGWindowLayer", layer},
            {"kCGWindowOwnerName", owner},
            {"kCGWindowBounds", PropertyDictionary{{"Width", width}, {"Height", height}, {"X", 0.0}, {"Y", 0.0}}}};
}

} // namespace

TEST(SystemStateReader, DisplaysLidAndBrightness)
{
    struct Case {
        const char* what;
        std::vector<Display> displays;
        std::optional<PropertyValue> clamshell;
        std::optional<double> brightness;
        int active, external;
        std::optional<bool> lidClosed;
    };
    // lidClosed is known only when the clamshell property exists and is a boolean. Display 2 is
    // built-in but has no brightness entry, which stands for a failed brightness query, so the
    // brightness comes out absent.
    const Case cases[] = {
        {"closed lid, one external display", {{7, false}}, true, std::nullopt, 1, 1, true},
        {"open, built-in only", {{1, true}}, false, 0.75, 1, 0, false},
        {"built-in after an external", {{5, false}, {1, true}}, false, 0.75, 2, 1, false},
        {"no clamshell property", {{1, true}}, std::nullopt, 0.75, 1, 0, std::nullopt},
        {"clamshell of another type", {{1, true}}, PropertyValue(int64_t(1)), 0.75, 1, 0, std::nullopt},
        {"brightness reports an error", {{2, true}}, false, std::nullopt, 1, 0, false},
        {"no displays", {}, false, std::nullopt, 0, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeSystemStateSource source;
        source.displays = c.displays;
        // The float 0.75f converts exactly to the double 0.75, so the exact comparison below
        // holds; the external displays' values are never expected to appear.
        source.brightnessByDisplay = {{1, 0.75f}, {7, 0.3f}, {5, 0.2f}};
        if (c.clamshell) source.rootDomain["AppleClamshellState"] = *c.clamshell;
        const SystemState s = SystemStateReader(source).read();
        EXPECT_EQ(s.activeDisplays, c.active);
        EXPECT_EQ(s.externalDisplays, c.external);
        EXPECT_EQ(s.builtInBrightness, c.brightness);
        EXPECT_EQ(s.lidClosed, c.lidClosed);
        // Brightness is asked of the built-in display only.
        for (uint32_t id : source.brightnessAsked) {
            // Ids 1 and 2 are the only built-in displays across the cases.
            EXPECT_TRUE(id == 1 || id == 2) << id;
        }
    }
}

TEST(SystemStateReader, ThermalLevelsAndTexts)
{
    // Raw thermal values 0 to 3 map in order; values outside that range, here 4 and -1, read as
    // nominal.
    const std::pair<int64_t, Level> levels[] = {{0, Level::nominal}, {1, Level::fair}, {2, Level::serious},
                                                {3, Level::critical}, {4, Level::nominal}, {-1, Level::nominal}};
    for (const auto& [system, level] : levels) {
        FakeSystemStateSource source;
        source.thermal = system;
        EXPECT_EQ(SystemStateReader(source).read().thermalState, level) << system;
        EXPECT_EQ(thermalLevelFromRaw(rawValue(level)), level);
    }
    EXPECT_EQ(rawValue(Level::serious), "serious");
    // Parsing a level is case-sensitive.
    EXPECT_EQ(thermalLevelFromRaw("Serious"), std::nullopt);

    FakeSystemStateSource source;
    source.lowPower = true;
    // Root domain values are kept only when they are text, so the integer sleep reason is dropped.
    source.rootDomain = {{"Wake Reason", "EC.LidOpen"}, {"Last Sleep Reason", int64_t(3)}, {"Wake Type", "User"}};
    const SystemState s = SystemStateReader(source).read();
    EXPECT_TRUE(s.lowPowerMode);
    EXPECT_EQ(s.lastWakeReason, "EC.LidOpen");
    EXPECT_EQ(s.lastSleepReason, std::nullopt); // a number is not a reason text
    EXPECT_EQ(s.wakeType, "User");
}

TEST(SystemStateReader, AssertionsKeepDisplayOnesFirstThenByName)
{
    FakeSystemStateSource source;
    source.assertions = std::vector<SystemStateSource::ProcessAssertions>{
        {40, "/usr/libexec/indexer", PropertyArray{assertion("PreventUserIdleSystemSleep", "Indexing")}},
        {30, "/Applications/player", PropertyArray{assertion("PreventUserIdleDisplaySleep", "Playing video")}},
        {20, std::nullopt, PropertyArray{assertion(std::nullopt, std::nullopt)}},
        {10, "/bin/Browser", PropertyArray{assertion("PreventUserIdleDisplaySleep", "Video call"), assertion("NoIdleSleepAssertion", "Download")}},
    };
    const auto list = SystemStateReader(source).assertions();
    // Display-sleep assertions come first, then the rest; within each part, entries sort by
    // process name, with "Browser" before "player" because uppercase sorts before lowercase. The
    // name is the last component of the path, a missing path becomes "pid <pid>", and a missing
    // type and name become "?" and "".
    const std::vector<PowerAssertion> expected = {
        {10, "Browser", "PreventUserIdleDisplaySleep", "Video call"},
        {30, "player", "PreventUserIdleDisplaySleep", "Playing video"},
        {10, "Browser", "NoIdleSleepAssertion", "Download"},
        {40, "indexer", "PreventUserIdleSystemSleep", "Indexing"},
        {20, "pid 20", "?", ""},
    };
    EXPECT_EQ(list, expected);
}

TEST(SystemStateReader, MalformedAssertionAnswersGiveNothing)
{
    using PA = SystemStateSource::ProcessAssertions;
    // One malformed entry empties the whole result, not just that entry.
    const std::optional<std::vector<PA>> answers[] = {
        std::nullopt,                                                                  // the query failed
        std::vector<PA>{{1, "/a", PropertyArray{assertion("T", "n")}}, {2, "/b", PropertyValue("x")}}, // not a list
        std::vector<PA>{{1, "/a", PropertyArray{assertion("T", "n"), PropertyValue(int64_t(4))}}},    // not a dictionary
    };
    for (const auto& answer : answers) EXPECT_TRUE(SystemStateReader::assertions(answer).empty());
}

TEST(WindowList, CountsLargeNormalLayerWindowsOncePerApp)
{
    // A window counts only when its layer is the integer 0, its owner is text, and both width and
    // height exceed 80. Integer sizes count too, so 81 by 81 passes while Tiny fails on its height
    // of 60. The result is a set, so Editor appears once despite two windows.
    const PropertyValue list = PropertyArray{
        window(int64_t(0), "Editor", 800.0, 600.0),
        window(int64_t(0), "Editor", 1200.0, 900.0),
        window(int64_t(0), "Tiny", 100.0, 60.0),     // too short
        window(int64_t(0), "Edge", 80.0, 500.0),     // 80 is not larger than 80
        window(int64_t(25), "Menu", 800.0, 600.0),   // another layer
        window(0.0, "RealLayer", 800.0, 600.0),       // a layer that is not an integer
        window(int64_t(0), int64_t(5), 800.0, 600.0), // owner not text
        window(int64_t(0), "Whole", int64_t(81), int64_t(81)),
    };
    EXPECT_EQ(WindowList::appsWithWindows(list), (std::set<std::string>{"Editor", "Whole"}));

    FakeSystemStateSource source;
    // A default fake has no window list. The next list fails as a whole because of one
    // non-dictionary entry, even though its Editor window qualifies.
    EXPECT_TRUE(WindowList::appsWithWindows(source).empty()); // no list
    source.windows = PropertyArray{window(int64_t(0), "Editor", 800.0, 600.0), PropertyValue("not a window")};
    EXPECT_TRUE(WindowList::appsWithWindows(source).empty());
    source.windows = PropertyValue("not a list");
    EXPECT_TRUE(WindowList::appsWithWindows(source).empty());
}
