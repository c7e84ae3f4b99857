/*
 * Tests the widget controls. It covers the limit toggle's value as read from the saved snapshot,
 * intents that turn presses into URLs through a UrlOpener, and which controls are registered for a
 * platform version. It also covers the simulated URL opener and version reader, which keep their
 * state in files under a root folder. Fakes stand in for the opener and the platform version so
 * calls are recorded and failures can be forced.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "Foundation/PropertyValue.h"
#include "Platform/fake/FakePlatformVersion.h"
#include "Platform/fake/FakeUrlOpener.h"
#include "Platform/sim/SimPlatformVersion.h"
#include "Platform/sim/SimUrlOpener.h"
#include "TarvonaWidget/Controls.h"
#include "TarvonaWidget/WidgetSet.h"
#include "WidgetTestSupport.h"

using namespace tarvona;
using namespace tarvona::widget;
using namespace tarvona::widget::test;

TEST(Controls, LimitToggleReadsTheSnapshot)
{
    TempFolder dir;
    const auto file = dir.path() / "snapshot.json";
    EXPECT_FALSE(LimitProvider::currentValue(file));
    // The toggle reads as on only for limits below 100: 80 and 99 are on, while 100 and 120 are
    // off. A missing or broken file does not read as on.
    for (auto [limit, on] : {std::pair{80, true}, {99, true}, {100, false}, {120, false}}) {
        ASSERT_TRUE(snapshot(WidgetSnapshot::Mode::held, 80, limit).save(file));
        EXPECT_EQ(LimitProvider::currentValue(file), on) << limit;
    }
    writeFile(file, "{broken");
    EXPECT_FALSE(LimitProvider::currentValue(file));
    EXPECT_TRUE(LimitProvider::previewValue());
}

TEST(Controls, IntentsOpenTheirUrlsAndRefuseInvalidOnes)
{
    FakeUrlOpener opener;
    EXPECT_TRUE(SetChargeLimitControlIntent{true}.perform(opener));
    EXPECT_TRUE(SetChargeLimitControlIntent{false}.perform(opener));
    EXPECT_TRUE(OpenTarvonaLinkIntent{"full"}.perform(opener));
    EXPECT_TRUE(OpenTarvonaLinkIntent{"full"}.perform(opener)); // every press opens it again
    EXPECT_TRUE(OpenTarvonaLinkIntent{"open"}.perform(opener));
    EXPECT_EQ(opener.opened, (std::vector<std::string>{"tarvona://limit/on", "tarvona://limit/off", "tarvona://full",
                                                       "tarvona://full", "tarvona://open"}));
    opener.opened.clear();
    // Commands that are empty or contain spaces, newlines, percent signs, hashes or angle brackets
    // are refused before any URL is opened.
    for (const char* bad : {"", "two words", "a\nb", "100%", "x#y#z", "<open>"})
        EXPECT_EQ(OpenTarvonaLinkIntent{bad}.perform(opener).error(), IntentError::invalidCommand) << bad;
    EXPECT_TRUE(opener.opened.empty());
    // A failure from the opener is passed on as IntentError::openFailed.
    opener.failWith = UrlOpener::Error::openFailed;
    EXPECT_EQ(OpenTarvonaLinkIntent{"open"}.perform(opener).error(), IntentError::openFailed);
}

TEST(Controls, RegisteredOnlyFromPlatformVersion26)
{
    struct Case {
        OperatingSystemVersion version;
        size_t controls;
    };
    // Controls appear from version 26.0.0 onward, and 25.9.9 gets none. The battery widget exists
    // for every version.
    for (const Case& c : {Case{{25, 9, 9}, 0}, Case{{26, 0, 0}, 3}, Case{{27, 1, 0}, 3}}) {
        const auto set = TarvonaWidgets::forPlatform(FakePlatformVersion(c.version));
        EXPECT_TRUE(set.hasBatteryWidget);
        ASSERT_EQ(set.controls.size(), c.controls) << c.version.text();
    }
    const auto set = TarvonaWidgets::forPlatform(FakePlatformVersion({26, 0, 0}));
    // Control order is fixed as limit, full, open.
    EXPECT_EQ(set.controls[0].kind, TARVONA_BUNDLE_PREFIX ".control.limit");
    EXPECT_EQ(set.controls[1].kind, TARVONA_BUNDLE_PREFIX ".control.full");
    EXPECT_EQ(set.controls[2].kind, TARVONA_BUNDLE_PREFIX ".control.open");
    EXPECT_EQ(BatteryWidget::kind, TARVONA_BUNDLE_PREFIX ".battery");
    EXPECT_EQ(chargeLimitLabel(true).symbol, "bolt.batteryblock.fill");
    EXPECT_EQ(chargeLimitLabel(false).text, "Limit off");
}

TEST(Controls, VirtualMacRecordsUrlsAndReportsItsVersion)
{
    TempFolder root;
    SimUrlOpener opener(root.path());
    ASSERT_TRUE(opener.open("tarvona://limit/on"));
    ASSERT_TRUE(opener.open("tarvona://open"));
    // A URL with an embedded newline is refused, so it cannot add a second line to the log.
    EXPECT_FALSE(opener.open("tarvona://x\ntarvona://forged"));
    std::ifstream log(SimUrlOpener::logFile(root.path()));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(log), {}), "tarvona://limit/on\ntarvona://open\n");

    // With no version file, the default version is reported.
    EXPECT_EQ(SimPlatformVersion(root.path()).current(), SimPlatformVersion::kDefault);
    PropertyDictionary dict{{"ProductVersion", PropertyValue("15.4.1")}};
    writeFile(SimPlatformVersion::versionFile(root.path()), PropertyList::serialize(PropertyValue(dict), PropertyList::Format::xml));
    EXPECT_EQ(SimPlatformVersion(root.path()).current(), (OperatingSystemVersion{15, 4, 1}));
    EXPECT_EQ(OperatingSystemVersion::parse("26"), (OperatingSystemVersion{26, 0, 0}));
    // Parsing accepts one to three numeric parts. It rejects an empty string, a trailing dot, four
    // parts, letters and a leading minus.
    for (const char* bad : {"", "26.", "x", "26.0.0.1", "-1"}) EXPECT_FALSE(OperatingSystemVersion::parse(bad)) << bad;
}
