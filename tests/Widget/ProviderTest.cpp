/*
 * Saves snapshots to temporary files and checks what Provider builds from them: a timeline, a
 * single snapshot entry and a placeholder, plus planWatch's schedule over a timeline. A valid file
 * gives twelve entries 300 s apart from the given now, each holding the stored snapshot with only
 * its percent projected, and a reload once the last entry's date is reached. A missing or
 * unreadable file gives one empty entry and a reload 1800 s later, while getSnapshot and
 * placeholder fall back to the sample, whose percent is 72.
 */
#include <gtest/gtest.h>

#include "TarvonaWidget/Provider.h"
#include "TarvonaWidget/Watch.h"
#include "WidgetTestSupport.h"

using namespace tarvona;
using namespace tarvona::widget;
using namespace tarvona::widget::test;
using Mode = WidgetSnapshot::Mode;

TEST(Provider, TimelineProjectsTheChargeInFiveMinuteSteps)
{
    struct Case {
        const char* what;
        WidgetSnapshot s;
        std::vector<int64_t> percents;
    };
    // On battery, 48 % over 240 minutes is 0.2 %/min, or 1 % per 5-minute step. Charging, 60→80 %
    // over 40 minutes is 0.5 %/min; 10 minutes before kNoon gives 65, then 67.5→68, 70, 72.5→73,
    // …, capped at the limit of 80. Held, sailing and no-estimate snapshots stay flat.
    const Case cases[] = {
        {"on battery", snapshot(Mode::onBattery, 48, 80, 240), {48, 47, 46, 45, 44, 43, 42, 41, 40, 39, 38, 37}},
        {"charging, written 10 minutes ago", snapshot(Mode::charging, 60, 80, 40, kNoon - 600),
         {65, 68, 70, 73, 75, 78, 80, 80, 80, 80, 80, 80}},
        {"held", snapshot(Mode::held, 77, 80, 30), std::vector<int64_t>(12, 77)},
        {"sailing", snapshot(Mode::sailing, 77, 80, 30), std::vector<int64_t>(12, 77)},
        {"no estimate", snapshot(Mode::onBattery, 50, 80, std::nullopt), std::vector<int64_t>(12, 50)},
    };
    for (const auto& c : cases) {
        TempFolder dir;
        const auto file = dir.path() / "snapshot.json";
        ASSERT_TRUE(c.s.save(file));
        const Timeline t = Provider(file).getTimeline({}, kNoon);
        std::vector<int64_t> percents;
        for (size_t i = 0; i < t.entries.size(); ++i) {
            percents.push_back(t.entries[i].percent);
            // Exact equality holds because 300·i is exact in a double for these small i.
            EXPECT_EQ(t.entries[i].date, kNoon + 300.0 * static_cast<double>(i));
            // Every entry carries the stored snapshot unchanged; only the percent is projected.
            EXPECT_EQ(t.entries[i].snapshot, c.s);
        }
        EXPECT_EQ(percents, c.percents) << c.what;
        EXPECT_EQ(t.policy.kind, ReloadPolicy::Kind::atEnd);
        // Eleven steps of 300 s put the last entry, and so the reload, at kNoon + 3300.
        EXPECT_EQ(t.reloadDate(), kNoon + 3300);
    }
}

TEST(Provider, MissingOrBrokenFileGivesTheEmptyEntryOrTheSample)
{
    TempFolder dir;
    const auto file = dir.path() / "snapshot.json";
    // nullptr means no file is written, so the first pass reads a missing file. The later passes
    // overwrite the same file with empty text, truncated JSON and an unknown mode.
    for (const char* contents : {static_cast<const char*>(nullptr), "", "{\"percent\":", "{\"mode\":\"x\"}"}) {
        if (contents) writeFile(file, contents);
        const Timeline t = Provider(file).getTimeline({}, kNoon);
        ASSERT_EQ(t.entries.size(), 1u);
        // The empty entry is dated now, has no snapshot and has percent 0.
        EXPECT_EQ(t.entries[0], (Entry{kNoon, std::nullopt, 0}));
        EXPECT_EQ(t.policy, (ReloadPolicy{ReloadPolicy::Kind::after, kNoon + 1800}));

        const Entry e = Provider(file).getSnapshot({false}, kNoon);
        ASSERT_TRUE(e.snapshot);
        EXPECT_EQ(e.percent, 72); // the sample
    }

    // A preview shows the sample even with a valid file; otherwise the file, not projected.
    ASSERT_TRUE(snapshot(Mode::onBattery, 40, 80, 60, kNoon - 3600).save(file));
    EXPECT_EQ(Provider(file).getSnapshot({true}, kNoon).percent, 72);
    const Entry fromFile = Provider(file).getSnapshot({false}, kNoon);
    EXPECT_EQ(fromFile.percent, 40);
    // The entry is dated now, not at the snapshot's time an hour earlier. Its 40 % is the stored
    // value, even though on battery an hour has passed.
    EXPECT_EQ(fromFile.date, kNoon);
    EXPECT_EQ(Provider(file).placeholder({}, kNoon).percent, 72);
}

TEST(Provider, WatchFollowsEntryDatesThenReloads)
{
    const Timeline full = Provider::timeline(snapshot(Mode::onBattery, 48, 80, 240), kNoon);
    const WatchStep start = planWatch(full, kNoon);
    EXPECT_FALSE(start.reload);
    EXPECT_EQ(start.entryIndex, 0u);
    EXPECT_EQ(start.wakeAt, kNoon + 300);
    // At kNoon + 1234 the entry showing is index 4, dated 1200. The next wake-up is entry 5's
    // date, 1500.
    const WatchStep later = planWatch(full, kNoon + 1234);
    EXPECT_EQ(later.entryIndex, 4u);
    EXPECT_EQ(later.wakeAt, kNoon + 1500);
    EXPECT_TRUE(planWatch(full, kNoon + 3300).reload); // the last entry's date has passed

    const Timeline empty = Provider::timeline(std::nullopt, kNoon);
    // A timeline with no snapshot has a single entry, so the watch sleeps until the after-policy
    // date, kNoon + 1800, and reloads from then on.
    EXPECT_EQ(planWatch(empty, kNoon + 60).wakeAt, kNoon + 1800);
    EXPECT_TRUE(planWatch(empty, kNoon + 1800).reload);
}
