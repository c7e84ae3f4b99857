// The recorder's windows over fakes: when a window flushes, what the minute row holds, and
// what survives a missing battery reading or a store that fails.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>

#include "BatteryCore/Recorder.h"
#include "BatteryCore/Storage/SQLiteFile.h"
#include "support/TempFolder.h"
#include "Platform/fake/FakeBatteryService.h"
#include "Platform/fake/FakeSMC.h"
#include "Platform/fake/FakeSystemStateSource.h"

namespace tarvona {
namespace {

using testing::SQLiteFile;
using testing::TempFolder;

// 2025-03-10 12:33:56.7 UTC: one minute before the flush at 12:34:56.7.
const Date t0 = Date::fromUnix(1741610036.7);

// Native-order bytes of the float, the payload the fake SMC stores for a "flt " key.
std::vector<uint8_t> floatBytes(float f)
{
    std::vector<uint8_t> b(4);
    std::memcpy(b.data(), &f, 4);
    return b;
}

// One tick's inputs, applied by set().
struct Reading {
    std::optional<float> pstr, pdtr;  // SMC keys; absent: the key is missing
    PropertyDictionary battery;       // empty: the battery cannot be read
};

// A telemetry key is added only when its argument is nonzero, so the defaults leave
// PowerTelemetryData empty. Voltage 12000 and InstantAmperage 500 give the 6 W batteryWatts the
// tests expect.
PropertyDictionary plugged(int64_t systemLoad = 0, int64_t systemPowerIn = 0)
{
    PropertyDictionary telemetry;
    if (systemLoad) telemetry["SystemLoad"] = systemLoad;
    if (systemPowerIn) telemetry["SystemPowerIn"] = systemPowerIn;
    return {{"CurrentCapacity", 64},       {"IsCharging", true},         {"ExternalConnected", true},
            {"Voltage", int64_t(12000)},   {"InstantAmperage", int64_t(500)}, {"Temperature", int64_t(3050)},
            {"PowerTelemetryData", telemetry}};
}

// unplugged(-1000, 12000) is the 12 W drain used below; the negative amperage gives a negative
// batteryWatts.
PropertyDictionary unplugged(int64_t amperage, int64_t voltage)
{
    return {{"CurrentCapacity", 40}, {"ExternalConnected", false}, {"Voltage", voltage}, {"InstantAmperage", amperage}};
}

class RecorderTest : public ::testing::Test {
protected:
    // Each test starts with both SMC keys at 0, one display at half brightness and
    // AppleClamshellState false; set() then overrides the readings.
    void SetUp() override
    {
        smc.setKey("PSTR", "flt ", floatBytes(0));
        smc.setKey("PDTR", "flt ", floatBytes(0));
        system.displays = {{1, true}};
        system.brightnessByDisplay[1] = 0.5f;
        system.rootDomain["AppleClamshellState"] = false;
    }

    // Opened lazily, so a case can reset store_ and delete the file to get a fresh database. A
    // busy timeout of 0 makes a lock held by another connection fail at once instead of waiting.
    HistoryStore& store()
    {
        if (!store_) {
            auto s = HistoryStore::open(folder / "history.sqlite", {.create = true, .busyTimeoutMs = 0});
            if (!s) throw std::runtime_error(s.error().description());
            store_.emplace(std::move(*s));
        }
        return *store_;
    }

    // A failed SMC::open leaves the connection empty, the same as withSMC false. The app source
    // pops one queued sample per call and returns an empty AppSample once the queue runs out. The
    // GPU source stays empty unless withGPU is set, and it returns nullopt when its queue is
    // empty. 60 is the flush interval, in seconds, that the ticks are timed against.
    Recorder make(bool withSMC = true, bool withGPU = false)
    {
        std::optional<SMC> connection;
        if (withSMC) {
            auto opened = SMC::open(smcTransport);
            if (opened) connection.emplace(std::move(*opened));
        }
        Recorder::AppSource apps = [this] {
            if (appSamples.empty()) return Recorder::AppSample{};
            auto s = appSamples.front();
            appSamples.pop_front();
            return s;
        };
        Recorder::GpuSource gpu;
        if (withGPU)
            gpu = [this]() -> std::optional<Recorder::GpuDelta> {
                if (gpuDeltas.empty()) return std::nullopt;
                auto d = gpuDeltas.front();
                gpuDeltas.pop_front();
                return d;
            };
        return Recorder(store(), 60, battery, std::move(connection), apps, gpu, system);
    }

    // An absent value removes the SMC key, and an empty battery dictionary turns the battery
    // answer into a failure.
    void set(const Reading& r)
    {
        if (r.pstr) smc.setKey("PSTR", "flt ", floatBytes(*r.pstr));
        else smc.table.remove("PSTR");
        if (r.pdtr) smc.setKey("PDTR", "flt ", floatBytes(*r.pdtr));
        else smc.table.remove("PDTR");
        if (r.battery.empty()) battery.answer = std::unexpected(BatteryService::Failure{false, static_cast<int32_t>(0xe00002bc)});
        else battery.answer = r.battery;
    }

    // Every stored row from an hour before t0 on; value() throws if the query fails.
    std::vector<PowerSample> samples() { return store().samples(t0 - 3600).value(); }

    TempFolder folder;
    // The Recorder gets the shared transport, while the tests change keys through the smc
    // reference.
    std::shared_ptr<FakeSMC> smcTransport = std::make_shared<FakeSMC>();
    FakeSMC& smc = *smcTransport;
    FakeBatteryService battery;
    FakeSystemStateSource system;
    std::deque<Recorder::AppSample> appSamples;
    std::deque<Recorder::GpuDelta> gpuDeltas;
    std::optional<HistoryStore> store_;
};

TEST_F(RecorderTest, FlushesOnceTheIntervalHasPassedAtTheMinuteFloor)
{
    set({10, 20, plugged()});
    Recorder r = make();
    // The first tick only opens the window at its exact time.
    EXPECT_EQ(r.tick(t0), false);
    EXPECT_EQ(r.windowStart(), t0);
    EXPECT_EQ(r.tick(t0 + 59.9), false);
    EXPECT_TRUE(samples().empty());

    // The flush needs 60 s since the window start; 59.9 s was not enough.
    EXPECT_EQ(r.tick(t0 + 60), true);
    const auto rows = samples();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].time, Date::fromUnix(1741610040)); // 12:34:00
    EXPECT_EQ(r.windowStart(), t0 + 60);                  // 12:34:56.7, not the minute
    EXPECT_EQ(rows[0].percent, 64);
    EXPECT_TRUE(rows[0].isCharging);
    EXPECT_EQ(rows[0].brightness, 0.5);
    EXPECT_EQ(r.tick(t0 + 61), false); // a new window
}

TEST_F(RecorderTest, WindowAverages)
{
    struct Case {
        const char* name;
        bool smc;
        std::vector<Reading> ticks; // one a second apart; the last one flushes at +60
        std::optional<double> systemWatts, batteryWatts, adapterWatts, latestAdapterWatts;
    };
    // With two readings at +0 and +60, 12 and 25 are the means of PSTR 10, 14 and PDTR 20, 30, and
    // 30 is the latest PDTR. SystemLoad 8500 comes out as 8.5 W, and SystemPowerIn 30000 as 30 W.
    const std::vector<Case> cases = {
        {"PSTR readings averaged", true, {{10, 20, plugged()}, {14, 30, plugged()}}, 12, 6, 25, 30},
        {"no PSTR: the telemetry's system load", true, {{{}, {}, plugged(8500)}}, 8.5, 6, {}, {}},
        {"no SMC: the drain on battery", false, {{{}, {}, unplugged(-1000, 12000)}}, 12, -12, {}, {}},
        {"no PDTR: shown live, never stored", true, {{5, {}, plugged(0, 30000)}}, 5, 6, {}, 30},
        {"plugged in without telemetry: no system power", true, {{{}, {}, plugged()}}, {}, 6, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        store_.reset();
        std::filesystem::remove(folder / "history.sqlite");
        set(c.ticks.front());
        Recorder r = make(c.smc);
        // A single reading needs a priming tick at t0, so that the loop's one tick at +60 flushes
        // a window instead of opening one.
        if (c.ticks.size() == 1) {
            ASSERT_EQ(r.tick(t0), false);
        }
        for (size_t i = 0; i < c.ticks.size(); ++i) {
            set(c.ticks[i]);
            // The last reading lands at +60 and earlier ones at i seconds, so only the last tick
            // flushes.
            const double at = i + 1 == c.ticks.size() ? 60 : static_cast<double>(i);
            ASSERT_EQ(r.tick(t0 + at), at == 60);
        }
        const auto rows = samples();
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].systemWatts, c.systemWatts);
        EXPECT_EQ(rows[0].batteryWatts, c.batteryWatts);
        EXPECT_EQ(rows[0].adapterWatts, c.adapterWatts);
        EXPECT_EQ(r.latestAdapterWatts(), c.latestAdapterWatts);
    }
}

TEST_F(RecorderTest, GpuWattsAreTheWindowsEnergyOverItsSeconds)
{
    set({10, 20, plugged()});
    // 1.5 matches (0.5 + 2.5) / (0.5 + 1.5), the window's summed first fields over its summed
    // second fields.
    gpuDeltas = {{9, 9}, {0.5, 0.5}, {2.5, 1.5}}; // the first is the priming call's, discarded
    Recorder r = make(true, true);
    ASSERT_EQ(r.tick(t0), false);
    ASSERT_EQ(r.tick(t0 + 60), true);
    EXPECT_EQ(samples()[0].gpuWatts, 1.5);

    ASSERT_EQ(r.tick(t0 + 120), true); // no delta in this window
    EXPECT_EQ(samples()[1].gpuWatts, std::nullopt);
}

AppUsage app(std::string name, std::optional<double> watts, double cpuPercent, double wakeups, bool estimated = false)
{
    AppUsage a;
    a.name = std::move(name);
    a.watts = watts;
    a.cpuPercent = cpuPercent;
    a.wakeupsPerSecond = wakeups;
    a.energyEstimated = estimated;
    return a;
}

TEST_F(RecorderTest, AppRowsOverTheSamplersInterval)
{
    set({10, 20, plugged()});
    // The second sample's 60 s interval scales its rates. Editor's 2 W, 5 % and 0.55 per second
    // become 120 J, 3 and 33, and Shell's 10 % becomes 6 with no energy. Idle and Cold have no
    // energy and no CPU, so topApps leaves them out, while latestApps() keeps all four.
    appSamples = {{{app("Primed", 9, 9, 9)}, 1.0},
                  {{app("Editor", 2, 5, 0.55, true), app("Idle", {}, 0, 3), app("Shell", {}, 10, 0), app("Cold", 0, 0, 1)},
                   60.0}};
    Recorder r = make();
    ASSERT_EQ(r.tick(t0), false);
    ASSERT_EQ(r.tick(t0 + 60), true);
    const Date minute = Date::fromUnix(1741610040);
    EXPECT_EQ(store().topApps(t0 - 3600, 10).value(),
              (std::vector<AppTotal>{{"Editor", 120, 3, 33, true}, {"Shell", 0, 6, 0, false}}));
    EXPECT_EQ(store().appHours("Editor", minute - 3600).value().size(), 1u);
    ASSERT_EQ(r.latestApps().size(), 4u);
    EXPECT_EQ(r.latestApps()[0].name, "Editor");
}

TEST_F(RecorderTest, WithoutAnIntervalTheAppsCountTheFlushInterval)
{
    set({10, 20, plugged()});
    // With a nullopt interval the flush's 60 s is used instead, so 1 W gives 60 J.
    appSamples = {{}, {{app("Editor", 1, 0, 0)}, std::nullopt}};
    Recorder r = make();
    ASSERT_EQ(r.tick(t0), false);
    ASSERT_EQ(r.tick(t0 + 60), true);
    EXPECT_EQ(store().topApps(t0 - 3600, 10).value().at(0).joules, 60);
}

TEST_F(RecorderTest, AWindowWithoutABatteryReadingWaitsForOne)
{
    set({10, 20, plugged()});
    Recorder r = make();
    ASSERT_EQ(r.tick(t0), false);
    set({14, 20, {}});
    // The flush waits while the battery is unreadable: there is no latest sample and the window
    // keeps its start.
    EXPECT_EQ(r.tick(t0 + 60), false);
    EXPECT_FALSE(r.latest());
    EXPECT_EQ(r.windowStart(), t0);
    set({18, 20, plugged()});
    EXPECT_EQ(r.tick(t0 + 75), true);
    const auto rows = samples();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].systemWatts, 14);   // all three ticks
    EXPECT_EQ(rows[0].batteryWatts, 6);   // only the two that read the battery
    EXPECT_EQ(r.windowStart(), t0 + 75);
}

TEST_F(RecorderTest, AStoreThatIsLockedKeepsTheWindowOpen)
{
    set({10, 20, plugged()});
    Recorder r = make();
    ASSERT_EQ(r.tick(t0), false);
    {
        // A second connection holding an exclusive transaction makes the flush fail at once, given
        // the zero busy timeout.
        SQLiteFile other(folder / "history.sqlite");
        other.exec("BEGIN EXCLUSIVE");
        set({20, 20, plugged()});
        auto failed = r.tick(t0 + 60);
        // tick returns an error, not false, and the window stays open to take in the next reading.
        ASSERT_FALSE(failed);
        EXPECT_NE(failed.error().description().find("SQLite: "), std::string::npos);
        EXPECT_EQ(r.windowStart(), t0);
        other.exec("ROLLBACK");
    }
    set({30, 20, plugged()});
    EXPECT_EQ(r.tick(t0 + 62), true);
    const auto rows = samples();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].systemWatts, 20); // the longer window: 10, 20 and 30
}

TEST_F(RecorderTest, AFailedAppBatchKeepsTheSampleAndWritesItsRowsNextTime)
{
    set({10, 20, plugged()});
    appSamples = {{}, {{app("Editor", 2, 5, 0)}, 60.0}, {{app("Editor", 1, 5, 0)}, 60.0}};
    Recorder r = make();
    ASSERT_EQ(r.tick(t0), false);
    SQLiteFile other(folder / "history.sqlite");
    // The trigger fails only the app_energy insert. The minute row is still written, and the app
    // rows are held for the next flush.
    other.exec("CREATE TRIGGER refuse BEFORE INSERT ON app_energy BEGIN SELECT RAISE(ABORT, 'disk is full'); END");
    auto failed = r.tick(t0 + 60);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message.find("disk is full") != std::string::npos, true) << failed.error().message;
    EXPECT_EQ(samples().size(), 1u);   // the minute stays written
    EXPECT_EQ(r.windowStart(), t0);
    EXPECT_TRUE(store().topApps(t0 - 3600, 10).value().empty());

    other.exec("DROP TRIGGER refuse");
    // At +120 the row is stamped 12:35:00, and the held 120 J from the failed flush is written
    // with the next sample's 60 J.
    EXPECT_EQ(r.tick(t0 + 120), true);
    const auto rows = samples();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].time, Date::fromUnix(1741610100));
    EXPECT_EQ(store().topApps(t0 - 3600, 10).value().at(0).joules, 180); // 120 J held + 60 J
}

TEST_F(RecorderTest, RestartingTheWindowLeavesTheGapOut)
{
    set({10, 20, plugged()});
    appSamples = {{}, {{app("Slept", 5, 50, 0)}, 3600.0}, {{app("Editor", 1, 5, 0)}, 60.0}};
    Recorder r = make();
    ASSERT_EQ(r.tick(t0), false);
    r.restartWindow(); // woke an hour later: the sampler is primed afresh
    EXPECT_EQ(r.windowStart(), std::nullopt);
    set({30, 20, plugged()});
    // The tick after a restart opens a new window and takes the Slept sample as its priming one,
    // so that hour is never recorded; the 10 W reading from before the restart is dropped as well.
    ASSERT_EQ(r.tick(t0 + 3600), false);
    ASSERT_EQ(r.tick(t0 + 3660), true);
    const auto rows = samples();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].systemWatts, 30);
    EXPECT_EQ(store().topApps(t0 - 3600, 10).value().at(0).app, "Editor");
}

PropertyDictionary withPercent(PropertyDictionary battery, int64_t percent)
{
    battery["CurrentCapacity"] = percent;
    return battery;
}

TEST_F(RecorderTest, RunningTotalsCountTheTimeBetweenReadings)
{
    const PropertyDictionary drain = unplugged(-1000, 12000);   // 12 W from the battery
    const PropertyDictionary nearFull = withPercent(plugged(), 96);
    struct Tick { double at; PropertyDictionary battery; };
    struct Case { const char* name; std::vector<Tick> ticks; RunningTotals expected; };
    // The first field is battery energy in joules: 12 W over 60 s is 720. The second counts
    // seconds plugged in near full, which 96 % meets and 94 % does not. A window's first reading
    // counts no time, and the 300 s stall counts as 60 s.
    const Case cases[] = {
        {"a minute on battery", {{0, drain}, {10, drain}, {30, drain}, {60, drain}}, {720, 0}},
        {"plugged in at 96 %", {{0, nearFull}, {20, nearFull}, {60, nearFull}}, {0, 60}},
        {"plugged in at 94 %", {{0, withPercent(plugged(), 94)}, {60, withPercent(plugged(), 94)}}, {0, 0}},
        {"each reading counts the time since the one before", {{0, drain}, {30, nearFull}, {60, drain}}, {360, 30}},
        {"an unreadable battery: the next reading covers the gap", {{0, drain}, {30, {}}, {60, drain}}, {720, 0}},
        // The loop stood still for five minutes: one interval's worth, not five.
        {"a stalled loop counts one interval", {{0, drain}, {300, drain}}, {720, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        store_.reset();
        std::filesystem::remove(folder / "history.sqlite");
        set({10, 20, c.ticks.front().battery});
        Recorder r = make();
        for (const Tick& t : c.ticks) {
            set({10, 20, t.battery});
            // ASSERT_TRUE only checks that the tick did not fail; every tick but the last returns
            // false without flushing.
            ASSERT_TRUE(r.tick(t0 + t.at));
        }
        ASSERT_EQ(samples().size(), 1u);
        EXPECT_EQ(store().runningTotals().value(), c.expected);
    }
}

TEST_F(RecorderTest, RunningTotalsAreCountedOnceWhateverFails)
{
    const PropertyDictionary drain = unplugged(-1000, 12000);   // 12 W: 720 J a minute
    set({10, 20, drain});
    appSamples = {{}, {{app("Editor", 2, 5, 0)}, 60.0}, {{app("Editor", 1, 5, 0)}, 60.0}, {{app("Editor", 1, 5, 0)}, 60.0}};
    Recorder r = make();
    ASSERT_EQ(r.tick(t0), false);
    {
        // Nothing written: the window and what it counted wait for the next flush.
        SQLiteFile other(folder / "history.sqlite");
        other.exec("BEGIN EXCLUSIVE");
        // The window opened at t0 stays open through the failure.
        ASSERT_FALSE(r.tick(t0 + 60));
        other.exec("ROLLBACK");
    }
    EXPECT_EQ(store().runningTotals().value(), RunningTotals{});
    // The flush at +70 counts the whole 70 s, 60 s at the +60 reading and 10 s at +70: 840 J at 12
    // W.
    ASSERT_EQ(r.tick(t0 + 70), true);
    EXPECT_EQ(store().runningTotals().value(), RunningTotals({840, 0}));

    // The minute and its totals are written though the apps' rows fail: the window stays open
    // for the rows, but its totals are not counted a second time.
    SQLiteFile other(folder / "history.sqlite");
    other.exec("CREATE TRIGGER refuse BEFORE INSERT ON app_energy BEGIN SELECT RAISE(ABORT, 'disk is full'); END");
    // The app rows fail, but the minute and its 720 J for +70 to +130 are written.
    ASSERT_FALSE(r.tick(t0 + 130));
    other.exec("DROP TRIGGER refuse");
    // This flush counts only +130 to +190, another 720 J.
    ASSERT_EQ(r.tick(t0 + 190), true);
    EXPECT_EQ(store().runningTotals().value(), RunningTotals({840 + 720 + 720, 0}));

    // A restarted window (a sleep) drops what it had counted with its readings.
    ASSERT_EQ(r.tick(t0 + 220), false);
    r.restartWindow();
    ASSERT_EQ(r.tick(t0 + 4000), false);
    ASSERT_EQ(r.tick(t0 + 4060), true);
    EXPECT_EQ(store().runningTotals().value(), RunningTotals({840 + 720 + 720 + 720, 0}));
}

} // namespace
} // namespace tarvona
