/*
 * Table tests for the text and tint helpers that turn one snapshot into a symbol name, a mode
 * title, a time line, a duration, a wattage and two colours. Each case builds a snapshot with the
 * shared `snapshot` helper, so every field not listed comes from the sample.
 */
#include <gtest/gtest.h>

#include "TarvonaWidget/SnapshotText.h"
#include "WidgetTestSupport.h"

using namespace tarvona;
using namespace tarvona::widget;
using namespace tarvona::widget::test;
using Mode = WidgetSnapshot::Mode;

TEST(SnapshotText, SymbolTitleAndTimeLine)
{
    struct Case {
        Mode mode;
        int64_t percent, limit;
        std::optional<int64_t> minutesLeft;
        const char *symbol, *title, *timeLine;
    };
    // The battery symbol steps between neighbouring cases: 12→0 %, 13→25 %, 62→50 %, 87→75 %,
    // 88→100 % icon. With a limit of 100, charging says "Full in" rather than "80% in", and held
    // says "Not charging" rather than naming the limit.
    const Case cases[] = {
        {Mode::onBattery, 12, 80, 59, "battery.0percent", "On battery", "59m left"},
        {Mode::onBattery, 13, 80, 320, "battery.25percent", "On battery", "5h 20m left"},
        {Mode::onBattery, 62, 80, 120, "battery.50percent", "On battery", "2h 0m left"},
        {Mode::onBattery, 87, 80, std::nullopt, "battery.75percent", "On battery", "Estimating\u2026"},
        {Mode::onBattery, 88, 80, 0, "battery.100percent", "On battery", "0m left"},
        {Mode::charging, 50, 80, 65, "bolt.fill", "Charging", "80% in 1h 5m"},
        {Mode::charging, 50, 100, 65, "bolt.fill", "Charging", "Full in 1h 5m"},
        {Mode::charging, 50, 80, std::nullopt, "bolt.fill", "Charging", "Estimating\u2026"},
        {Mode::held, 80, 80, 30, "pause.fill", "Held at 80%", "On power adapter"},
        {Mode::held, 80, 100, 30, "pause.fill", "Not charging", "On power adapter"},
        {Mode::sailing, 78, 80, std::nullopt, "pause.fill", "Paused at limit", "On power adapter"},
        {Mode::full, 100, 100, 45, "checkmark", "Charged", "On power adapter"},
    };
    for (const auto& c : cases) {
        const WidgetSnapshot s = snapshot(c.mode, c.percent, c.limit, c.minutesLeft);
        EXPECT_EQ(symbol(s), c.symbol) << c.percent;
        EXPECT_EQ(modeTitle(s), c.title) << c.percent;
        EXPECT_EQ(timeLine(s), c.timeLine) << c.percent;
    }
}

TEST(SnapshotText, DurationAndWatts)
{
    // Below 60 minutes only minutes are shown. From an hour on it is "Hh Mm", keeping a zero
    // minute part.
    EXPECT_EQ(duration(45), "45m");
    EXPECT_EQ(duration(60), "1h 0m");
    EXPECT_EQ(duration(320), "5h 20m");
    EXPECT_EQ(watts(std::nullopt), "\u2014");
    EXPECT_EQ(watts(0.3), "0.3 W");
    // 9.96 is below 10, so the one-decimal form is chosen and rounding then gives "10.0". An exact
    // 10 already takes the whole-number form.
    EXPECT_EQ(watts(9.96), "10.0 W"); // the form is chosen before rounding
    EXPECT_EQ(watts(10), "10 W");
    EXPECT_EQ(watts(96), "96 W");
}

TEST(SnapshotText, LevelAndLabelTints)
{
    struct Case {
        Mode mode;
        int64_t percent;
        ColorName level, label;
    };
    // On battery, above 20 % is primary/secondary, 11–20 % orange, and 10 % or less red, including
    // negative readings. Charging and full are green; held and sailing are blue.
    const Case cases[] = {
        {Mode::charging, 5, ColorName::green, ColorName::green},
        {Mode::full, 100, ColorName::green, ColorName::green},
        {Mode::onBattery, 21, ColorName::primary, ColorName::secondary},
        {Mode::onBattery, 20, ColorName::orange, ColorName::orange},
        {Mode::onBattery, 11, ColorName::orange, ColorName::orange},
        {Mode::onBattery, 10, ColorName::red, ColorName::red},
        {Mode::onBattery, -3, ColorName::red, ColorName::red},
        {Mode::held, 80, ColorName::blue, ColorName::blue},
        {Mode::sailing, 78, ColorName::blue, ColorName::blue},
    };
    for (const auto& c : cases) {
        const WidgetSnapshot s = snapshot(c.mode, c.percent);
        EXPECT_EQ(levelTint(s), c.level) << c.percent;
        EXPECT_EQ(labelTint(s), c.label) << c.percent;
    }
}
