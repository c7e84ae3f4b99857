/*
 * Runs HistoryStore against real SQLite files in temporary folders and against in-memory
 * databases. The areas covered are opening and upgrading older schemas, refusing files from a
 * later version or from another program, writing samples, app energy, sleep and health rows,
 * rolling raw minutes up into hourly sums, span queries, running totals, read-only opens, and
 * failures such as locks, read-only files and a full disk. at() builds times as offsets from kDay.
 * ok() unwraps a result or throws its error text, and sample() builds a PowerSample. SQLiteFile
 * opens a second connection to the same file, which the tests use to inspect it or interfere with
 * it through triggers, open transactions and schema changes.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <sys/resource.h>
#include <unistd.h>

#include "BatteryCore/Storage/HistoryStore.h"
#include "support/TempFolder.h"
#include "BatteryCore/Storage/SQLiteFile.h"

using namespace tarvona;
using tarvona::testing::SQLiteFile;
using tarvona::testing::TempFolder;

namespace {

constexpr double kDay = 1741910400;   // 2025-03-14T00:00:00Z

// Negative or large hours are allowed, since the offset is plain arithmetic: at(-1) is one hour
// before kDay.
Date at(int hour, int minute = 0, int second = 0) { return Date::fromUnix(kDay + hour * 3600 + minute * 60 + second); }

// A failed result throws, so the test stops with the store's own error text. For void results
// nothing is returned.
template <class T>
T ok(std::expected<T, HistoryStoreError> r)
{
    if (!r) throw std::runtime_error(r.error().description());
    if constexpr (!std::is_void_v<T>) return std::move(*r);
}

// Throws rather than asserting, so it can be used as an initializer and inside lambdas.
HistoryStore openAt(const std::filesystem::path& file)
{
    auto store = HistoryStore::open(file);
    if (!store) throw std::runtime_error(store.error().description());
    return std::move(*store);
}

HistoryStore inMemory()
{
    // nullopt selects an in-memory database.
    auto store = HistoryStore::open(std::nullopt);
    if (!store) throw std::runtime_error(store.error().description());
    return std::move(*store);
}

// batteryW is negative while discharging. The roll-up tests count -6.0 W for one unplugged minute
// as 100 mWh.
PowerSample sample(Date t, int percent, std::optional<double> batteryW, bool plugged, bool charging = false)
{
    PowerSample s;
    s.time = t;
    s.percent = percent;
    s.batteryWatts = batteryW;
    s.externalConnected = plugged;
    s.isCharging = charging;
    return s;
}

// Reads the whole file in binary, so tests can compare bytes before and after an open and prove
// that nothing was written.
std::string fileBytes(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Version 1 schema built directly. It also holds one hourly row at kDay with 60 minutes, so each
// upgrade can be checked to keep stored data.
constexpr const char* kVersion1 =
    "CREATE TABLE samples (ts INTEGER PRIMARY KEY, percent INTEGER NOT NULL, charging INTEGER NOT NULL, "
    "external INTEGER NOT NULL, system_mw INTEGER, battery_mw INTEGER, adapter_mw INTEGER, temp_c REAL, "
    "brightness REAL, gpu_mw INTEGER, ext_displays INTEGER NOT NULL DEFAULT 0, lid_closed INTEGER NOT NULL DEFAULT 0, "
    "low_power INTEGER NOT NULL DEFAULT 0);"
    "CREATE TABLE app_energy (ts INTEGER NOT NULL, app TEXT NOT NULL, energy_mj INTEGER NOT NULL, cpu_ms INTEGER NOT NULL, "
    "wakeups INTEGER NOT NULL, PRIMARY KEY (ts, app)) WITHOUT ROWID;"
    "CREATE TABLE hourly (ts INTEGER PRIMARY KEY, avg_percent REAL, min_percent INTEGER, max_percent INTEGER, "
    "avg_system_mw REAL, discharge_mwh REAL, charging_minutes INTEGER, minutes INTEGER, max_temp_c REAL, avg_brightness REAL);"
    "CREATE TABLE app_hourly (ts INTEGER NOT NULL, app TEXT NOT NULL, energy_mj INTEGER NOT NULL, cpu_ms INTEGER NOT NULL, "
    "wakeups INTEGER NOT NULL, PRIMARY KEY (ts, app)) WITHOUT ROWID;"
    "INSERT INTO hourly (ts, avg_percent, min_percent, max_percent, minutes) VALUES (1741910400, 50, 40, 60, 60);"
    "PRAGMA user_version = 1;";

constexpr const char* kVersion2Step =
    "ALTER TABLE hourly ADD COLUMN battery_minutes INTEGER NOT NULL DEFAULT 0;"
    "CREATE TABLE sleep_sessions (start INTEGER PRIMARY KEY, end INTEGER NOT NULL, pct_start INTEGER NOT NULL, "
    "pct_end INTEGER NOT NULL, plugged INTEGER NOT NULL, wake_reason TEXT);"
    "PRAGMA user_version = 2;";

// Three raw app minutes at at(1), at(1, 1) and at(1, 2), stored in millijoules and milliseconds.
// Safari totals 1000 + 2000 mJ = 3 J and Mail 500 mJ = 0.5 J.
constexpr const char* kVersion3Step =
    "CREATE TABLE health_daily (day INTEGER PRIMARY KEY, health REAL NOT NULL, cycles INTEGER NOT NULL);"
    "INSERT INTO app_energy VALUES (1741914000, 'Safari', 1000, 10, 1), (1741914060, 'Safari', 2000, 20, 2), "
    "(1741914120, 'Mail', 500, 5, 0);"
    "PRAGMA user_version = 3;";

constexpr const char* kVersion4Step =
    "ALTER TABLE app_energy ADD COLUMN estimated INTEGER NOT NULL DEFAULT 0;"
    "ALTER TABLE app_hourly ADD COLUMN estimated INTEGER NOT NULL DEFAULT 0;"
    "CREATE TABLE app_energy_hourly (ts INTEGER NOT NULL, app TEXT NOT NULL, energy_mj INTEGER NOT NULL, "
    "cpu_ms INTEGER NOT NULL, wakeups INTEGER NOT NULL, estimated INTEGER NOT NULL DEFAULT 0, PRIMARY KEY (ts, app)) "
    "WITHOUT ROWID;"
    "PRAGMA user_version = 4;";

// Sorted by name. running_totals is created by none of the version scripts, so reaching version 5
// from 4 must add it.
constexpr const char* kAllTables =
    "app_energy,app_energy_hourly,app_hourly,health_daily,hourly,running_totals,samples,sleep_sessions";

std::string tables(SQLiteFile& f)
{
    // group_concat over zero rows is NULL, which text() returns as empty, so a file without tables
    // compares as "".
    return f.text("SELECT group_concat(name, ',') FROM (SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name)")
        .value_or("");
}

} // namespace

// ---------------------------------------------------------------------------------------------
// File and schema

TEST(HistoryStore, FreshFileIsWalAtCurrentVersionAndInMemoryLeavesNoFile)
{
    TempFolder dir;
    // The folders in the path do not exist yet; opening for writing creates them.
    const auto file = dir / "nested/Tarvona/history.sqlite";
    {
        auto store = openAt(file);
        ok(store.insert(sample(at(10), 80, -5.0, false)));
    }
    SQLiteFile f(file);
    EXPECT_EQ(f.integer("PRAGMA user_version"), 5);
    EXPECT_EQ(f.text("PRAGMA journal_mode"), "wal");
    EXPECT_EQ(tables(f), kAllTables);
    // In a fresh file battery_minutes is the last column of hourly, the same place the version 2
    // ALTER TABLE puts it in an upgraded file.
    EXPECT_EQ(f.text("SELECT name FROM pragma_table_info('hourly') ORDER BY cid DESC LIMIT 1"), "battery_minutes");

    EXPECT_EQ(HistoryStore::defaultURL(Folders::virtualMac("/vm")),
              "/vm/Users/user/Library/Application Support/Tarvona/history.sqlite");

    // The folder's entry count is taken before the in-memory store is used and compared after it,
    // so the in-memory store must add no file there.
    const auto before = std::distance(std::filesystem::directory_iterator(dir.path()), {});
    auto memory = inMemory();
    ok(memory.insert(sample(at(10), 80, -5.0, false)));
    EXPECT_EQ(ok(memory.samples(at(0))).size(), 1u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), before);
}

TEST(HistoryStore, UpgradesOlderFiles)
{
    struct Case { const char* name; std::string script; int64_t expectedVersion; const char* expectedTables; };
    const Case cases[] = {
        {"version 1", kVersion1, 5, kAllTables},
        {"version 2", std::string(kVersion1) + kVersion2Step, 5, kAllTables},
        {"version 3", std::string(kVersion1) + kVersion2Step + kVersion3Step, 5, kAllTables},
        {"version 4", std::string(kVersion1) + kVersion2Step + kVersion3Step + kVersion4Step, 5, kAllTables},
    };
    // Each case builds an older file and opens it for writing. Every case must reach version 5
    // with the same tables as a fresh file.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder dir;
        const auto file = dir / "history.sqlite";
        { SQLiteFile(file).exec(c.script); }
        {
            auto store = openAt(file);
            // The hour stored before the upgrade reads back, with no minutes on battery.
            const auto hours = ok(store.hourDetails(at(0)));
            ASSERT_EQ(hours.size(), 1u);
            EXPECT_EQ(hours[0].minutes, 60);
            EXPECT_EQ(hours[0].batteryMinutes, 0);
        }
        SQLiteFile f(file);
        EXPECT_EQ(f.integer("PRAGMA user_version"), c.expectedVersion);
        EXPECT_EQ(tables(f), c.expectedTables);
    }
}

TEST(HistoryStore, ALaterVersionIsReadAsFarAsItGoesAndNeverWritten)
{
    // A later version keeps our tables and adds its own; it may also have left out what this one
    // added after its first tables (here: no hourly app sums, no estimated flag, no health).
    const auto ourTablesAndMore = [](const std::filesystem::path& file) {
        {
            // The rows below are the same data that firstTablesAndMore builds in SQL. 1 J with
            // 0.01 s matches 1000 mJ with 10 ms, so both cases expect the same totals.
            auto store = openAt(file);
            ok(store.insert(sample(at(1), 70, -5.0, false)));
            const AppEnergy rows[] = {{at(1), "Safari", 1, 0.01, 1}, {at(1, 1), "Safari", 2, 0.02, 2}, {at(1, 2), "Mail", 0.5, 0.005, 0}};
            ok(store.insert(rows));
            ok(store.insert(SleepSession{at(2), at(3), 70, 69, false, "lid"}));
        }
        // A higher user_version and an unknown table make this file come from a later version.
        SQLiteFile(file).exec("CREATE TABLE charge_sessions (start INTEGER PRIMARY KEY, target INTEGER); PRAGMA user_version = 7;");
    };
    const auto firstTablesAndMore = [](const std::filesystem::path& file) {
        // The version 3 schema without health_daily, stamped 6, plus one unplugged sample at at(1)
        // and one sleep session.
        SQLiteFile(file).exec(std::string(kVersion1) + kVersion2Step + kVersion3Step +
                              "DROP TABLE health_daily; CREATE TABLE charge_sessions (start INTEGER PRIMARY KEY, target INTEGER);"
                              "INSERT INTO samples (ts, percent, charging, external, battery_mw) VALUES (1741914000, 70, 0, 0, -5000);"
                              "INSERT INTO sleep_sessions VALUES (1741917600, 1741921200, 70, 69, 0, 'lid');"
                              "PRAGMA user_version = 6;");
    };
    struct Case { const char* name; std::function<void(const std::filesystem::path&)> make; };
    const Case cases[] = {{"our tables and one more", ourTablesAndMore}, {"the first tables and more", firstTablesAndMore}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder dir;
        const auto file = dir / "history.sqlite";
        c.make(file);
        const std::string before = fileBytes(file);

        // Not for writing: refused, and the file is as it was.
        auto writer = HistoryStore::open(file);
        ASSERT_FALSE(writer);
        // Opening a later version for writing fails with kind newer, before any change to the
        // file.
        EXPECT_EQ(writer.error().kind, HistoryStore::OpenError::Kind::newer);
        EXPECT_THAT(writer.error().description(), ::testing::HasSubstr("later version"));
        EXPECT_EQ(fileBytes(file), before);

        // Read as far as this version understands it.
        auto reader = HistoryStore::open(file, {.readOnly = true});
        ASSERT_TRUE(reader) << reader.error().description();
        EXPECT_EQ(ok(reader->samples(at(0))).size(), 1u);
        const auto apps = ok(reader->topApps(at(0), 10));
        ASSERT_EQ(apps.size(), 2u);
        // Safari sums its two minutes: 1 + 2 J, 0.01 + 0.02 s and 1 + 2 wakeups. Mail's 0.5 J puts
        // it second.
        EXPECT_EQ(apps[0], (AppTotal{"Safari", 3, 0.03, 3, false}));
        EXPECT_EQ(apps[1].app, "Mail");
        // All app minutes lie before at(1, 30), so a span starting there is empty.
        EXPECT_EQ(ok(reader->topApps(at(1, 30), 10)).size(), 0u);
        // The hourly app sum comes out right even in the case whose file has no app_energy_hourly
        // table.
        EXPECT_EQ(ok(reader->appHours("Safari", at(0))), (std::vector<AppHour>{{at(1), 3, 0.03, 3, false}}));
        EXPECT_EQ(ok(reader->sleepSessions(at(0))).size(), 1u);
        // Health reads as empty both when its table has no rows and when the table is missing.
        EXPECT_TRUE(ok(reader->healthHistory()).empty());
        EXPECT_TRUE(ok(reader->hourSummaries(at(0))).size() >= 1u);
        EXPECT_TRUE(ok(reader->hourDetails(at(0))).size() >= 1u);
        // One unplugged sample at -5 W with minMinutes 1 is enough for a discharge figure.
        EXPECT_TRUE(ok(reader->dischargeWatts(at(0), at(5), 1)).has_value());
        EXPECT_FALSE(reader->insert(sample(at(4), 60, -5.0, false)));
        // Assigning an in-memory store destroys the file-backed one, closing its connection before
        // the bytes are compared.
        reader.value() = inMemory(); // closed before the bytes are compared
        EXPECT_EQ(fileBytes(file), before);
    }
}

TEST(HistoryStore, FailedUpgradeLeavesTheOldVersionAndCanBeRepeated)
{
    TempFolder dir;
    const auto file = dir / "history.sqlite";
    // An index squatting on the name of the newest table makes the last step fail after the
    // earlier one altered `hourly`.
    { SQLiteFile(file).exec(std::string(kVersion1) + "CREATE INDEX health_daily ON samples(percent);"); }

    auto failed = HistoryStore::open(file);
    ASSERT_FALSE(failed);
    // SQLite's own message, prefixed with "SQLite: ".
    EXPECT_THAT(failed.error().description(), ::testing::StartsWith("SQLite: "));
    {
        SQLiteFile f(file);
        // The version stays 1 and the column added by the version 2 step is gone, so the whole
        // upgrade was rolled back as one unit, not step by step.
        EXPECT_EQ(f.integer("PRAGMA user_version"), 1);
        EXPECT_EQ(f.integer("SELECT COUNT(*) FROM pragma_table_info('hourly') WHERE name = 'battery_minutes'"), 0);
        // With the conflicting index removed, the same file upgrades on the next open.
        f.exec("DROP INDEX health_daily");
    }
    auto store = openAt(file);
    // The hour stored at version 1 survived both the failed upgrade and the successful one.
    EXPECT_EQ(ok(store.hourlyCount()), 1);
    EXPECT_EQ(SQLiteFile(file).integer("PRAGMA user_version"), 5);
}

TEST(HistoryStore, VersionThreeAppMinutesReadBackAfterTheUpgrade)
{
    TempFolder dir;
    const auto file = dir / "history.sqlite";
    { SQLiteFile(file).exec(std::string(kVersion1) + kVersion2Step + kVersion3Step); }
    auto store = openAt(file);
    // The minutes stored before the hourly sums existed are summed into them once.
    EXPECT_EQ(ok(store.topApps(at(0), 10)),
              (std::vector<AppTotal>{{"Safari", 3.0, 0.03, 3, false}, {"Mail", 0.5, 0.005, 0, false}}));
    // Mail's 500 mJ and 5 ms become 0.5 J and 0.005 s above. Safari's three-minute span folds into
    // the single hour at(1).
    EXPECT_EQ(ok(store.appHours("Safari", at(0))), (std::vector<AppHour>{{at(1), 3.0, 0.03, 3, false}}));
}

// ---------------------------------------------------------------------------------------------
// Writes

TEST(HistoryStore, SampleValuesAsTheFileKeepsThem)
{
    struct Case { std::optional<double> watts; std::optional<std::string> stored; };
    // Watts are stored as integer milliwatts: 1.2345 W as 1235, -0.0005 W as -1 and 0.0004 W as 0.
    // Absent, NaN, infinite values and 1e300 (far beyond the int64 range once in milliwatts) are
    // stored as NULL.
    const Case cases[] = {
        {1.2345, "1235"}, {-0.0005, "-1"}, {0.0004, "0"}, {std::nullopt, std::nullopt},
        {NAN, std::nullopt}, {INFINITY, std::nullopt}, {1e300, std::nullopt},
    };
    TempFolder dir;
    const auto file = dir / "history.sqlite";
    auto store = openAt(file);
    SQLiteFile f(file);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.watts ? std::to_string(*c.watts) : "absent");
        // Every case writes the same minute, so each insert replaces the one row that the SELECTs
        // below read.
        PowerSample s = sample(at(9, 0, 5), 42, c.watts, true, true);
        s.systemWatts = c.watts;
        s.temperature = c.watts;   // kept as a real: only a non-finite one is dropped
        ok(store.insert(s));
        EXPECT_EQ(f.text("SELECT battery_mw FROM samples"), c.stored);
        EXPECT_EQ(f.text("SELECT system_mw FROM samples"), c.stored);
        // temp_c is NULL only when the value is absent or not finite, so 1e300 is kept there as a
        // real.
        EXPECT_EQ(f.integer("SELECT typeof(temp_c) = 'null' FROM samples"), c.watts && std::isfinite(*c.watts) ? 0 : 1);
    }

    // Two writes within one minute leave one row keyed by the minute, the later one.
    PowerSample later = sample(at(9, 0, 40), 41, -7.5, false);
    later.brightness = 0.5;
    later.externalDisplays = 2;
    later.lidClosed = true;
    later.lowPowerMode = true;
    // Brightness, external displays, the lid and low power all round-trip through the row that
    // replaced the earlier one.
    ok(store.insert(later));
    const auto read = ok(store.samples(at(0)));
    ASSERT_EQ(read.size(), 1u);
    PowerSample expected = later;
    // The stored time is cut to the minute: 09:00:40 reads back as 09:00.
    expected.time = at(9);
    EXPECT_EQ(read[0], expected);   // absent system power reads back absent, not 0

    // A sample without a meaningful time is refused and nothing is written.
    auto refused = store.insert(sample(Date::fromUnix(NAN), 10, 1.0, true));
    // A NaN time is refused with a "SQLite: " error, and the row already stored is left as it was.
    ASSERT_FALSE(refused);
    EXPECT_THAT(refused.error().description(), ::testing::StartsWith("SQLite: "));
    EXPECT_EQ(ok(store.samples(at(0))).size(), 1u);
}

TEST(HistoryStore, AppMinutesAddUpAndNamesAreKeptIntact)
{
    auto store = inMemory();
    // Names with quotes, commas, a newline, SQL text, an embedded NUL (the length 8 keeps it in
    // the string) and non-ASCII letters must all round-trip unchanged.
    const std::vector<std::string> names = {
        "Safari", "Say \"hi\", world", "two\nlines", "'); DROP TABLE app_energy; --", std::string("nul\0byte", 8), "Ünïcødé",
    };
    std::vector<AppEnergy> batch;
    for (size_t i = 0; i < names.size(); ++i)
        batch.push_back({at(9, 0, 10), names[i], 1.5 * static_cast<double>(i + 1), 0.25, static_cast<int64_t>(i)});
    ok(store.insert(batch));
    ok(store.insert(batch));   // the same minutes again add to the stored rows
    // An empty batch succeeds and writes nothing.
    ok(store.insert(std::vector<AppEnergy>{}));
    // NaN joules and infinite CPU time add nothing to Safari, but its 3 wakeups still count.
    ok(store.insert(std::vector<AppEnergy>{{at(9, 1), "Safari", NAN, INFINITY, 3}}));

    const auto top = ok(store.topApps(at(0), 100));
    ASSERT_EQ(top.size(), names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        const AppTotal& t = top[names.size() - 1 - i];   // heaviest first
        EXPECT_EQ(t.app, names[i]);
        // Each name was inserted twice, so its totals are doubled: 2 × 1.5 × (i + 1) J and 2 ×
        // 0.25 s.
        EXPECT_DOUBLE_EQ(t.joules, 3.0 * static_cast<double>(i + 1));
        // The Safari minute with unusable amounts counts as none but keeps its wakeups.
        EXPECT_DOUBLE_EQ(t.cpuSeconds, 0.5);
        // Wakeups are 2i from the two batches. Safari (i = 0) gets 3 more from the minute with
        // unusable amounts.
        EXPECT_EQ(t.wakeups, static_cast<int64_t>(2 * i + (i == 0 ? 3 : 0)));
    }
}

TEST(HistoryStore, BatchFailingOnItsThirdRowLeavesNothing)
{
    TempFolder dir;
    const auto file = dir / "history.sqlite";
    auto store = openAt(file);
    ok(store.insert(std::vector<AppEnergy>{{at(9), "Mail", 1.0, 1.0, 1}}));
    SQLiteFile other(file);
    // The trigger lives in the file, so the store's own connection hits it when it inserts the app
    // named Refused.
    other.exec("CREATE TRIGGER refuse BEFORE INSERT ON app_energy WHEN NEW.app = 'Refused' "
               "BEGIN SELECT RAISE(ABORT, 'row refused'); END;");

    struct Case { const char* name; AppEnergy third; const char* message; };
    const Case cases[] = {
        {"SQLite refuses", {at(9), "Refused", 1.0, 1.0, 1}, "SQLite: row refused"},
        {"no valid time", {Date::fromUnix(INFINITY), "Notes", 1.0, 1.0, 1}, "SQLite: time is not a valid date"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The first row adds to a stored minute: that addition must be undone too.
        const std::vector<AppEnergy> batch = {{at(9), "Mail", 5.0, 5.0, 5}, {at(9), "Music", 2.0, 2.0, 2}, c.third};
        auto failed = store.insert(batch);
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().description(), c.message);
        // The totals read back as before the batch, and the other connection also sees one row.
        // The whole batch was rolled back, including the addition to an existing minute.
        EXPECT_EQ(ok(store.topApps(at(0), 10)), (std::vector<AppTotal>{{"Mail", 1.0, 1.0, 1}}));
        EXPECT_EQ(other.integer("SELECT COUNT(*) FROM app_energy"), 1);
    }
    ok(store.insert(std::vector<AppEnergy>{{at(9), "Music", 2.0, 2.0, 2}}));   // no transaction was left open
}

// ---------------------------------------------------------------------------------------------
// Roll-up

namespace {

// Three hours of varied minutes (08:00 to 10:59) and a few apps per minute.
void fillThreeHours(HistoryStore& store)
{
    // The step is 2 after a minute divisible by 4 and 1 otherwise (0, 2, 3, 4, 6, 7, 8, 10, ...),
    // leaving gaps. Minutes 20-39, 80-99 and 140-159 are plugged in. Every fifth minute has no
    // battery power and every third has a brightness. Mail, Inc. appears on odd minutes.
    for (int m = 0; m < 180; m += 1 + (m % 4 == 0)) {
        const int hour = 8 + m / 60;
        const bool plugged = (m / 20) % 3 == 1;
        PowerSample s = sample(at(hour, m % 60), 90 - m / 3, plugged ? std::optional(4.0) : std::optional(-6.0 - m % 7), plugged,
                               plugged && m % 2 == 0);
        if (m % 3 == 0) s.brightness = 0.1 * (m % 10);
        if (m % 5 == 0) s.batteryWatts = std::nullopt;
        s.systemWatts = 8.0 + m % 5;
        s.temperature = 30.0 + m % 6;
        ok(store.insert(s));
        std::vector<AppEnergy> apps = {{s.time, "Safari", 0.5 + m % 3, 0.1, m % 4}, {s.time, "Xcode", 2.0, 0.7, 1}};
        if (m % 2) apps.push_back({s.time, "Mail, Inc.", 0.01 * m, 0.01, 0});
        ok(store.insert(apps));
    }
}

} // namespace

TEST(HistoryStore, RollUpKeepsEveryHourAsTheRawMinutesShowedIt)
{
    auto store = inMemory();
    fillThreeHours(store);

    const auto detailsBefore = ok(store.hourDetails(at(0)));
    const auto summariesBefore = ok(store.hourSummaries(at(0)));
    const auto topBefore = ok(store.topApps(at(0), 3));
    const auto safariBefore = ok(store.appHours("Safari", at(0)));
    ASSERT_EQ(detailsBefore.size(), 3u);
    EXPECT_EQ(detailsBefore[0].start, at(8));

    // Only whole hours that end by the cutoff are folded. The 10:00 hour contains 10:30, so its
    // minutes stay raw.
    ok(store.rollUp(at(10, 30)));   // folds 08:00 and 09:00; 10:00 stays raw

    EXPECT_EQ(ok(store.hourlyCount()), 2);
    const auto raw = ok(store.samples(at(0)));
    ASSERT_FALSE(raw.empty());
    // Raw minutes now start at 10:00, while earliestTime still reports 08:00 from the hourly rows.
    EXPECT_EQ(raw.front().time, at(10));
    EXPECT_EQ(ok(store.earliestTime()), at(8));

    // Details, summaries and per-app hours must read the same from hourly sums as from the raw
    // minutes they replaced.
    EXPECT_EQ(ok(store.hourDetails(at(0))), detailsBefore);
    EXPECT_EQ(ok(store.hourSummaries(at(0))), summariesBefore);
    EXPECT_EQ(ok(store.appHours("Safari", at(0))), safariBefore);
    const auto topAfter = ok(store.topApps(at(0), 3));
    ASSERT_EQ(topAfter.size(), topBefore.size());
    for (size_t i = 0; i < topAfter.size(); ++i) {
        EXPECT_EQ(topAfter[i].app, topBefore[i].app);
        // Joules are compared with a floating tolerance, since summing in a different order can
        // change the last bits.
        EXPECT_DOUBLE_EQ(topAfter[i].joules, topBefore[i].joules);
        EXPECT_EQ(topAfter[i].wakeups, topBefore[i].wakeups);
    }

    // Nothing left to fold: the roll-up commits and changes nothing.
    ok(store.rollUp(at(10, 30)));
    EXPECT_EQ(ok(store.hourDetails(at(0))), detailsBefore);
}

TEST(HistoryStore, RollUpCountsOnlyUnpluggedDischarge)
{
    auto store = inMemory();
    // 6 W for 60 s = 360 J = 0.1 Wh.
    ok(store.insert(sample(at(9, 0), 50, -6.0, false)));          // 100 mWh, a battery minute
    ok(store.insert(sample(at(9, 1), 50, -6.0, true)));           // plugged: neither
    ok(store.insert(sample(at(9, 2), 50, std::nullopt, false)));  // a battery minute without power
    ok(store.rollUp(at(10)));
    const auto hours = ok(store.hourDetails(at(0)));
    ASSERT_EQ(hours.size(), 1u);
    // Only the first minute adds energy. The minute with no power still counts as a battery
    // minute, and all three count as recorded minutes.
    EXPECT_DOUBLE_EQ(hours[0].dischargeWh, 0.1);
    EXPECT_EQ(hours[0].batteryMinutes, 2);
    EXPECT_EQ(hours[0].minutes, 3);
}

TEST(HistoryStore, LateMinutesMergeIntoAnHourAlreadyRolledUp)
{
    auto store = inMemory();
    for (int m = 0; m < 4; ++m) ok(store.insert(sample(at(9, m), 60 + m, -6.0, false)));
    ok(store.insert(std::vector<AppEnergy>{{at(9, 0), "Safari", 4.0, 1.0, 1}}));
    ok(store.rollUp(at(10)));

    // A minute for 09:00 that arrives after that hour was rolled up. The second rollUp has to
    // merge it into the existing hourly row, not add a second one.
    ok(store.insert(sample(at(9, 30), 40, -12.0, false)));
    ok(store.insert(std::vector<AppEnergy>{{at(9, 30), "Safari", 1.0, 1.0, 1}}));
    ok(store.rollUp(at(10)));

    const auto hours = ok(store.hourDetails(at(0)));
    ASSERT_EQ(hours.size(), 1u);
    EXPECT_EQ(hours[0].minutes, 5);
    EXPECT_EQ(hours[0].minPercent, 40);
    EXPECT_EQ(hours[0].maxPercent, 63);
    EXPECT_DOUBLE_EQ(hours[0].avgPercent, (60 + 61 + 62 + 63 + 40) / 5.0);
    // Four minutes at 6 W give 0.4 Wh and the late minute at 12 W gives 0.2 Wh. Safari's 4 + 1 J,
    // 1 + 1 s and 1 + 1 wakeups land in the same single hour.
    EXPECT_DOUBLE_EQ(hours[0].dischargeWh, 0.6);
    EXPECT_EQ(ok(store.appHours("Safari", at(0))), (std::vector<AppHour>{{at(9), 5.0, 2.0, 2}}));
}

TEST(HistoryStore, HourSummariesReadRolledUpAndRawHoursInTheirOrder)
{
    auto store = inMemory();
    // Six unplugged minutes at 6 W: 0.6 Wh.
    for (int m = 0; m < 60; m += 10) ok(store.insert(sample(at(8, m), 70, -6.0, false)));
    ok(store.insert(sample(at(9, 5), 69, -6.0, true)));   // plugged in: no discharge, no battery minute
    ok(store.rollUp(at(10)));
    // Late minutes for 08:00 (raw again until the next roll-up) and the open hour 10:00.
    ok(store.insert(sample(at(8, 45), 68, -12.0, false)));
    // 3 W for a minute is 0.05 Wh. The 10:20 minute has no power, so it is a battery minute with
    // no energy.
    ok(store.insert(sample(at(10, 0), 67, -3.0, false)));
    ok(store.insert(sample(at(10, 20), 66, std::nullopt, false)));

    struct Case { Date since; std::vector<HourSummary> expected; };
    // Each expected entry is start, minutes, battery minutes, Wh. The late 08:45 minute (12 W, 0.2
    // Wh) is listed as its own raw entry after the rolled-up 08:00 row, not merged, and rows are
    // ordered by hour.
    const Case cases[] = {
        {at(0), {{at(8), 6, 6, 0.6}, {at(8), 1, 1, 0.2}, {at(9), 1, 0, 0}, {at(10), 2, 2, 0.05}}},
        // From the middle of an hour: only its raw minutes from then on; rolled-up hours whole
        // when they begin at or after it.
        {at(8, 30), {{at(8), 1, 1, 0.2}, {at(9), 1, 0, 0}, {at(10), 2, 2, 0.05}}},
        {at(10, 10), {{at(10), 1, 1, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.since.iso8601());
        const auto hours = ok(store.hourSummaries(c.since));
        ASSERT_EQ(hours.size(), c.expected.size());
        for (size_t i = 0; i < hours.size(); ++i) {
            EXPECT_EQ(hours[i].start, c.expected[i].start) << i;
            EXPECT_EQ(hours[i].minutes, c.expected[i].minutes) << i;
            EXPECT_EQ(hours[i].batteryMinutes, c.expected[i].batteryMinutes) << i;
            EXPECT_NEAR(hours[i].dischargeWh, c.expected[i].dischargeWh, 1e-12) << i;
        }
    }
}

TEST(HistoryStore, FailedRollUpKeepsTheRawMinutes)
{
    TempFolder dir;
    const auto file = dir / "history.sqlite";
    auto store = openAt(file);
    fillThreeHours(store);
    const auto before = ok(store.hourDetails(at(0)));
    SQLiteFile other(file);
    // Roll-up deletes folded app minutes. Refusing those deletes makes it fail, and everything it
    // did before that point must be undone.
    other.exec("CREATE TRIGGER refuse BEFORE DELETE ON app_energy BEGIN SELECT RAISE(ABORT, 'kept'); END;");

    auto failed = store.rollUp(at(11));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().description(), "SQLite: kept");
    // No hourly rows are left and the details match, so the raw minutes were kept.
    EXPECT_EQ(ok(store.hourlyCount()), 0);
    EXPECT_EQ(ok(store.hourDetails(at(0))), before);
}

// ---------------------------------------------------------------------------------------------
// Queries

// The app queries take whole hours from the hourly sums and the ragged ends from the minutes:
// every span must give what summing its minutes gives.
TEST(HistoryStore, AppSpansCountExactlyTheirMinutes)
{
    auto store = inMemory();
    // Each minute's joules encode its time as hour × 100 + minute (09:10 gives 910), so a wrong
    // total shows which minute was counted wrongly. Only 10:30 is marked estimated.
    const int minutes[][2] = {{8, 59}, {9, 0}, {9, 10}, {9, 50}, {10, 5}, {10, 30}, {11, 0}, {11, 20}, {12, 0}};
    for (const auto& hm : minutes)
        ok(store.insert(std::vector<AppEnergy>{{at(hm[0], hm[1]), "App", static_cast<double>(hm[0] * 100 + hm[1]), 0, 1,
                                                hm[0] == 10 && hm[1] == 30}}));
    const auto sum = [&](Date from, Date to) {
        double j = 0;
        for (const auto& hm : minutes)
            if (at(hm[0], hm[1]) >= from && at(hm[0], hm[1]) < to) j += hm[0] * 100 + hm[1];
        return j;
    };
    struct Span { Date from, to; };
    const Span spans[] = {{at(9, 30), at(11, 10)}, {at(9), at(11)}, {at(9, 5), at(9, 55)}, {at(9), at(10)},
                          {at(8, 59), at(12, 1)}, {at(10, 31), at(11, 1)}, {at(13), at(14)}};
    for (const Span& span : spans) {
        SCOPED_TRACE(span.from.iso8601() + " " + span.to.iso8601());
        const auto top = ok(store.topApps(span.from, span.to, 10));
        const double expected = sum(span.from, span.to);
        EXPECT_EQ(top.empty() ? 0.0 : top[0].joules, expected);
        if (!top.empty()) {
            // The estimated flag is set exactly when the span contains the one estimated minute at
            // 10:30.
            EXPECT_EQ(top[0].estimated, span.from <= at(10, 30) && span.to > at(10, 30));
        }
        const auto since = ok(store.topApps(span.from, 10));
        // The form without an end runs to the end of the day's minutes, compared here against
        // at(24).
        EXPECT_EQ(since.empty() ? 0.0 : since[0].joules, sum(span.from, at(24)));
    }
    // From 09:30, hour 9 holds only 09:50 (950). Hour 10 holds 1005 + 1030 = 2035 and carries the
    // flag from 10:30. Hour 11 is 1100 + 1120 = 2220.
    EXPECT_EQ(ok(store.appHours("App", at(9, 30))),
              (std::vector<AppHour>{{at(9), 950, 0, 1, false}, {at(10), 2035, 0, 2, true},
                                    {at(11), 2220, 0, 2, false}, {at(12), 1200, 0, 1, false}}));

    // The flag survives the roll-up.
    ok(store.rollUp(at(12)));
    // After folding 08:00 to 11:00, hours starting at or after since are read whole from the sums,
    // and 12:00 is still raw.
    EXPECT_EQ(ok(store.appHours("App", at(10))),
              (std::vector<AppHour>{{at(10), 2035, 0, 2, true}, {at(11), 2220, 0, 2, false}, {at(12), 1200, 0, 1, false}}));
}

TEST(HistoryStore, SpansIncludeTheirStartAndExcludeTheirEnd)
{
    auto store = inMemory();
    ok(store.insert(std::vector<AppEnergy>{{at(9), "AtFrom", 1.0, 0, 0}, {at(11), "AtTo", 5.0, 0, 0}}));
    EXPECT_EQ(ok(store.topApps(at(9), at(11), 10)), (std::vector<AppTotal>{{"AtFrom", 1.0, 0, 0}}));

    // 30 discharging minutes at 6 W, a plugged one and one at 11:00 (outside).
    for (int m = 0; m < 30; ++m) ok(store.insert(sample(at(9, m), 50, -6.0, false)));
    ok(store.insert(sample(at(9, 40), 50, -6.0, true)));
    ok(store.insert(sample(at(11), 50, -60.0, false)));
    struct Case { int64_t minMinutes; std::optional<DischargeStats> expected; };
    // Only 30 battery minutes fall in the span: a 60-minute minimum gives no figure, while a
    // 30-minute one gives their 6 W average. The plugged minute and the 60 W minute at 11:00 do
    // not count.
    for (const Case& c : {Case{60, std::nullopt}, Case{30, DischargeStats{6.0, 30}}})
        EXPECT_EQ(ok(store.dischargeWatts(at(9), at(11), c.minMinutes)), c.expected) << c.minMinutes;
    // A span with no samples gives no figure, even with a minimum of zero.
    EXPECT_EQ(ok(store.dischargeWatts(at(20), at(21), 0)), std::nullopt);

    // A night's sleep that began before `since` still counts.
    const SleepSession night{at(-1), at(7), 80, 76, false, "Lid open"};
    ok(store.insert(night));
    ok(store.insert(SleepSession{at(-5), at(-4), 90, 90, true, std::nullopt}));
    // The night began before at(6) but ends after it, so it is returned. The session that ended at
    // at(-4) is not.
    EXPECT_EQ(ok(store.sleepSessions(at(6))), std::vector<SleepSession>{night});
}

TEST(HistoryStore, HealthIsOnePointPerLocalDay)
{
    auto store = inMemory();
    // An empty store has no earliest time and no hourly rows.
    EXPECT_EQ(ok(store.earliestTime()), std::nullopt);
    EXPECT_EQ(ok(store.hourlyCount()), 0);

    const Calendar newYork("America/New_York", "en_US");
    // 2025-03-14 01:00 and 23:00 in New York are different UTC days but the same local day.
    ok(store.recordHealth({newYork.date(2025, 3, 14, 1), 0.91, 300}, newYork));
    ok(store.recordHealth({newYork.date(2025, 3, 14, 23), 0.90, 301}, newYork));
    ok(store.recordHealth({newYork.date(2025, 3, 15, 8), 0.89, 302}, newYork));
    // The two readings on the same New York day keep the later one (0.90, 301), keyed at the start
    // of that local day.
    EXPECT_EQ(ok(store.healthHistory()), (std::vector<HealthPoint>{{newYork.date(2025, 3, 14), 0.90, 301},
                                                                    {newYork.date(2025, 3, 15), 0.89, 302}}));
    // A NaN health value is refused and no point is added.
    EXPECT_FALSE(store.recordHealth({newYork.date(2025, 3, 16), NAN, 303}, newYork));
    EXPECT_EQ(ok(store.healthHistory()).size(), 2u);
}

// ---------------------------------------------------------------------------------------------
// Running totals

TEST(HistoryStore, UpgradedFileBeginsItsTotalsWithTheHistoryItHolds)
{
    TempFolder dir;
    const auto file = dir / "history.sqlite";
    {
        SQLiteFile f(file);
        f.exec(std::string(kVersion1) + kVersion2Step + kVersion3Step + kVersion4Step);
        // The timestamps are at(11) plus 0 to 4 minutes. Per the row comments and the UPDATE,
        // discharge is 360 + 180 + 360 J, and high-charge time is one minute, one minute and the
        // hour's 60 - 20 = 40 plugged-in minutes.
        f.exec("INSERT INTO samples (ts, percent, charging, external, battery_mw) VALUES "
               "(1741950000, 60, 0, 0, -6000),"    // 6 W unplugged for a minute: 360 J
               "(1741950060, 60, 0, 1, -3000),"    // drawn while plugged in (adapter cut): 180 J
               "(1741950120, 96, 0, 1, 0),"        // on the charger at 96 %: a minute
               "(1741950180, 95, 1, 1, 2000),"     // charging at 95 %: a minute
               "(1741950240, 94, 1, 1, 2000);"     // 94 %: not near full
               // 100 mWh unplugged (360 J); 40 plugged-in minutes of an hour averaging 97 %.
               "UPDATE hourly SET discharge_mwh = 100, avg_percent = 97, battery_minutes = 20;");
    }
    auto store = openAt(file);
    const auto totals = ok(store.runningTotals());
    // runningTotals returns an optional. It is present here because the upgrade created and seeded
    // the totals row.
    ASSERT_TRUE(totals);
    EXPECT_DOUBLE_EQ(totals->dischargedJoules, 360 + 180 + 360);
    EXPECT_DOUBLE_EQ(totals->highChargeSeconds, 60 + 60 + 40 * 60);
    // A fresh file has totals of zero, not an absent row.
    EXPECT_EQ(ok(openAt(dir / "fresh.sqlite").runningTotals()), RunningTotals{});
}

TEST(HistoryStore, TotalsGrowWithTheirMinuteAndOutliveRollUpsAndReopening)
{
    TempFolder dir;
    const auto file = dir / "history.sqlite";
    {
        auto store = openAt(file);
        // The second argument adds {joules, seconds} to the totals together with the sample.
        ok(store.insert(sample(at(9), 96, 2.0, true), {0, 60}));
        // A second write for the minute replaces its row but still adds: the time was spent.
        ok(store.insert(sample(at(9, 0, 50), 80, -6.0, false), {6.5, 0}));
        // Amounts that are negative or not finite add nothing.
        ok(store.insert(sample(at(9, 1), 80, -6.0, false), {-5, NAN}));
        // Rolling up removes the raw samples but leaves the totals as they were.
        ok(store.rollUp(at(11)));
        EXPECT_EQ(ok(store.samples(at(0))).size(), 0u);
        EXPECT_EQ(ok(store.runningTotals()), RunningTotals({6.5, 60}));
    }
    auto reopened = openAt(file);
    // The totals are read back from the file after reopening.
    EXPECT_EQ(ok(reopened.runningTotals()), RunningTotals({6.5, 60}));

    // Both or neither: a minute that cannot be written adds nothing, and totals that cannot be
    // added leave no minute behind.
    auto refused = reopened.insert(sample(Date::fromUnix(NAN), 50, -6.0, false), {100, 100});
    // The NaN time fails the whole write, so its 100 J and 100 s are not added.
    ASSERT_FALSE(refused);
    SQLiteFile other(file);
    // Refusing the totals update must also undo the sample written in the same call.
    other.exec("CREATE TRIGGER refuse BEFORE UPDATE ON running_totals BEGIN SELECT RAISE(ABORT, 'totals refused'); END;");
    auto failed = reopened.insert(sample(at(12), 50, -6.0, false), {100, 100});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().description(), "SQLite: totals refused");
    // No sample is left at 12:00, and the totals still show 6.5 J and 60 s.
    EXPECT_EQ(ok(reopened.samples(at(0))).size(), 0u);
    EXPECT_EQ(ok(reopened.runningTotals()), RunningTotals({6.5, 60}));
}

TEST(HistoryStore, ReadOnlyOpenChangesNothing)
{
    TempFolder dir;
    const auto file = dir / "history.sqlite";
    {
        SQLiteFile f(file);
        f.exec(std::string(kVersion1) + kVersion2Step + kVersion3Step + kVersion4Step);
    }
    const std::string bytes = fileBytes(file);
    {
        // An earlier version is read as it is: no upgrade, no totals, no journal files.
        auto store = HistoryStore::open(file, {.readOnly = true});
        ASSERT_TRUE(store) << store.error().description();
        // The version 4 file still shows its one hourly row. runningTotals is absent because the
        // read-only open did not upgrade the file and create that table.
        EXPECT_EQ(ok(store->hourlyCount()), 1);
        EXPECT_EQ(ok(store->runningTotals()), std::nullopt);
        EXPECT_FALSE(store->insert(sample(at(9), 50, -6.0, false)));
    }
    EXPECT_EQ(fileBytes(file), bytes);
    // No -wal file appears, so the read-only open did not switch the file to WAL.
    EXPECT_FALSE(std::filesystem::exists(dir / "history.sqlite-wal"));
    auto missing = HistoryStore::open(dir / "none.sqlite", {.readOnly = true});
    // Without create, a missing file is kind missing, and no file is made.
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, HistoryStore::OpenError::Kind::missing);
    EXPECT_FALSE(std::filesystem::exists(dir / "none.sqlite"));
}

TEST(HistoryStore, ReadOnlyOpenReadsAFolderItCannotWriteTo)
{
    // A reader that may not write into the history's folder (another user, a read-only view of
    // the home folder): with the writer gone it reads the file as it stands, and beside a
    // running writer it reads through the writer's journal.
    struct Case { const char* name; bool writerRunning; };
    for (const Case c : {Case{"no writer", false}, Case{"writer running", true}}) {
        SCOPED_TRACE(c.name);
        TempFolder dir;
        const auto folder = dir / "Tarvona";
        const auto file = folder / "history.sqlite";
        std::optional<HistoryStore> writer = openAt(file);
        // The two inserts add 300 J each, so the reader must find 600 J in the totals.
        ok(writer->insert(sample(at(9), 70, -5.0, false), {300, 0}));
        ok(writer->insert(sample(at(9, 1), 69, -5.0, false), {300, 0}));
        if (!c.writerRunning) writer.reset();
        using std::filesystem::perms;
        // The folder becomes read and enter only, for the owner and for others. The parent gains
        // execute for others so another user can reach the folder.
        std::filesystem::permissions(folder, perms::owner_read | perms::owner_exec | perms::others_read | perms::others_exec);
        std::filesystem::permissions(dir.path(), std::filesystem::perms::others_exec, std::filesystem::perm_options::add);
        for (const char* suffix : {"", "-wal", "-shm"}) {
            std::error_code ec;
            // The -wal and -shm files exist only while a writer keeps them. The error_code
            // overload lets a missing one pass without throwing.
            std::filesystem::permissions(file.string() + suffix, std::filesystem::perms::others_read,
                                         std::filesystem::perm_options::add, ec);
        }

        // In a child, as an ordinary user: root would write through the permissions.
        EXPECT_EXIT(
            {
                if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
                auto store = HistoryStore::open(file, {.readOnly = true});
                if (!store) {
                    // Exit codes separate a failed switch to a non-root user (2), a failed open
                    // (3) and wrong data (4). setgid comes before setuid because a non-root
                    // process could not change its group afterwards.
                    std::fprintf(stderr, "%s\n", store.error().description().c_str());
                    _exit(3);
                }
                auto samples = store->samples(at(0));
                auto totals = store->runningTotals();
                const bool good = samples && samples->size() == 2 && totals && *totals &&
                                  (*totals)->dischargedJoules == 600;
                std::fprintf(stderr, "read %s\n", good ? "all" : "wrong");
                _exit(good ? 0 : 4);
            },
            ::testing::ExitedWithCode(0), "read all");
        // Restores write permission so the temporary folder can be removed.
        std::filesystem::permissions(folder, perms::owner_all);
    }
}

// ---------------------------------------------------------------------------------------------
// Faults: each is a clear error and nothing already stored is lost

TEST(HistoryStore, RefusesWhatIsNotItsDatabaseAndLeavesItUntouched)
{
    using Kind = HistoryStore::OpenError::Kind;
    struct Case { const char* name; std::string sqliteScript; std::string rawBytes; Kind kind; };
    // Each case gives either an SQL script or raw bytes. A file that is not SQLite, another
    // program's tables, a samples table with other columns, and a version 1 file missing a table
    // are each refused with the kind listed.
    const Case cases[] = {
        {"not a database", "", std::string(8192, 'x'), Kind::notDatabase},
        {"someone else's tables", "CREATE TABLE contacts (name TEXT);", "", Kind::foreign},
        {"our name, other columns", "CREATE TABLE samples (id INTEGER, value TEXT);", "", Kind::foreign},
        {"our version, a table missing", std::string(kVersion1) + "DROP TABLE app_hourly;", "", Kind::foreign},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder dir;
        const auto file = dir / "history.sqlite";
        if (c.rawBytes.empty()) SQLiteFile(file).exec(c.sqliteScript);
        else std::ofstream(file) << c.rawBytes;
        const std::string before = fileBytes(file);

        auto failed = HistoryStore::open(file);
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().kind, c.kind);
        // A refused open changes no byte and leaves no -wal file.
        EXPECT_EQ(fileBytes(file), before);
        EXPECT_FALSE(std::filesystem::exists(dir / "history.sqlite-wal"));

        // Set aside under a timestamped name; a second file set aside in the same second gets
        // a name of its own rather than replacing the first.
        const Date now = at(9, 30, 15);
        auto aside = HistoryStore::setAside(file, now);
        ASSERT_TRUE(aside) << aside.error();
        // The name is the original file name plus .unreadable- and the given time in compact UTC
        // form.
        EXPECT_EQ(aside->filename(), "history.sqlite.unreadable-20250314T093015Z");
        EXPECT_EQ(fileBytes(*aside), before);
        EXPECT_FALSE(std::filesystem::exists(file));
        { std::ofstream(file) << "second"; }
        auto second = HistoryStore::setAside(file, now);
        ASSERT_TRUE(second);
        // A second file set aside at the same moment gets -2 appended instead of overwriting the
        // first.
        EXPECT_EQ(second->filename(), "history.sqlite.unreadable-20250314T093015Z-2");
        EXPECT_EQ(fileBytes(*aside), before);
    }
}

TEST(HistoryStore, ReaderOpenNeverCreatesAFile)
{
    TempFolder dir;
    auto missing = HistoryStore::open(dir / "Tarvona/history.sqlite", {.create = false});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, HistoryStore::OpenError::Kind::missing);
    // Not even the parent folder is created.
    EXPECT_FALSE(std::filesystem::exists(dir / "Tarvona"));

    { std::ofstream(dir / "blocker") << "a file where a folder should be"; }
    auto noFolder = HistoryStore::open(dir / "blocker/history.sqlite");
    ASSERT_FALSE(noFolder);
    // An ordinary file blocks the folder path. This is reported as kind folder, separately from
    // SQLite errors.
    EXPECT_EQ(noFolder.error().kind, HistoryStore::OpenError::Kind::folder);
    EXPECT_THAT(noFolder.error().description(), ::testing::StartsWith("Could not create the folder "));
}

TEST(HistoryStore, ReaderSeesCommittedRowsWhileAWriterHoldsItsTransaction)
{
    TempFolder dir;
    const auto file = dir / "history.sqlite";
    auto writer = openAt(file);
    ok(writer.insert(sample(at(9), 70, -5.0, false)));
    SQLiteFile other(file);
    // 1741946460 is at(10, 1). The other connection holds a write transaction with this row not
    // yet committed.
    other.exec("BEGIN IMMEDIATE; INSERT INTO samples (ts, percent, charging, external) VALUES (1741946460, 69, 0, 0);");

    auto reader = HistoryStore::open(file, {.create = false});
    ASSERT_TRUE(reader) << reader.error().description();
    // The reader does not wait on the writer's lock. It sees the committed row and not the pending
    // one.
    EXPECT_EQ(ok(reader->samples(at(0))).size(), 1u);
    other.exec("COMMIT");
    // After the commit, the reader's next query sees both rows.
    EXPECT_EQ(ok(reader->samples(at(0))).size(), 2u);
}

TEST(HistoryStore, LockedByAnotherProgramFailsClearlyAndRecovers)
{
    TempFolder dir;
    const auto file = dir / "history.sqlite";
    // A short wait: the lock below never goes away while the store waits.
    auto opened = HistoryStore::open(file, {.busyTimeoutMs = 20});
    // With a 20 ms busy timeout, the failing writes below return quickly instead of waiting for
    // the lock.
    ASSERT_TRUE(opened);
    auto& store = *opened;
    ok(store.insert(sample(at(9), 70, -5.0, false)));

    SQLiteFile other(file);
    other.exec("BEGIN EXCLUSIVE");
    // Both the app batch and the sample fail while the exclusive transaction is open.
    auto failed = store.insert(std::vector<AppEnergy>{{at(9), "Safari", 1, 1, 1}});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().description(), "SQLite: database is locked");
    EXPECT_FALSE(store.insert(sample(at(9, 1), 69, -5.0, false)));
    other.exec("ROLLBACK");

    // Once the other connection rolls back, writes succeed again. Only the two samples at 09:00
    // and 09:01 are stored.
    ok(store.insert(sample(at(9, 1), 69, -5.0, false)));
    EXPECT_EQ(ok(store.samples(at(0))).size(), 2u);
}

TEST(HistoryStore, ReadOnlyFileIsRefusedAndKept)
{
    TempFolder dir;
    const auto file = dir / "history.sqlite";
    {
        auto store = openAt(file);
        ok(store.insert(sample(at(9), 70, -5.0, false)));
    }
    // The folder is 755 and the file is 444, so an ordinary user can read but not write either
    // one.
    std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                                 std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                                 std::filesystem::perms::others_exec);
    std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::group_read |
                                           std::filesystem::perms::others_read);
    const std::string bytes = fileBytes(file);

    // In a child, as an ordinary user: root would write through the permissions.
    EXPECT_EXIT(
        {
            if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
            auto store = HistoryStore::open(file);
            std::string description;
            if (!store) description = store.error().description();
            else if (auto w = store->insert(sample(at(10), 60, -5.0, false)); !w) description = w.error().description();
            std::fprintf(stderr, "%s\n", description.c_str());
            _exit(description.starts_with("SQLite: ") ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "SQLite: ");
    // Whether the refusal came at open or at the insert, the file's bytes are unchanged.
    EXPECT_EQ(fileBytes(file), bytes);
}

TEST(HistoryStore, FullDiskFailsTheWriteAndKeepsEverythingBefore)
{
    TempFolder dir;
    const auto file = dir / "history.sqlite";
    auto store = openAt(file);
    ok(store.insert(sample(at(9), 70, -5.0, false)));

    // The file-size limit stands in for a full disk: growing a file past it fails.
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // SIGXFSZ is ignored so that growing past the limit makes the write fail, instead of the
    // signal ending the process.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit tight = saved;
    // 256 KiB. Each batch adds about 50 × 900 bytes of names, so the limit is reached within a few
    // batches, well before the 200-batch cap.
    tight.rlim_cur = 256 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tight), 0);

    std::optional<HistoryStoreError> error;
    int committed = 0;
    for (int batch = 0; batch < 200 && !error; ++batch) {
        std::vector<AppEnergy> rows;
        // Each batch gets its own minute (batch % 60, plus an hour per 60 batches), so rows never
        // collide. The 50 names are the same in every batch.
        for (int i = 0; i < 50; ++i) rows.push_back({at(9, batch % 60, 0) + 3600.0 * (batch / 60), std::string(900, 'a') + std::to_string(i), 1, 1, 1});
        if (auto r = store.insert(rows); !r) error = r.error();
        else ++committed;
    }
    // The limits are restored before any assertion, so a failed check cannot leave them in place
    // for later tests.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    ASSERT_TRUE(error);
    EXPECT_THAT(error->description(), ::testing::AnyOf("SQLite: database or disk is full", "SQLite: disk I/O error"));
    // Every committed batch is there, the failed one is not, and the store still writes.
    ok(store.insert(sample(at(9, 1), 69, -5.0, false)));
    // The sample stored before the limit and the one written after it are both present.
    EXPECT_EQ(ok(store.samples(at(0))).size(), 2u);
    // Any committed batch brings the same 50 names, so topApps finds 50 apps. With no committed
    // batch it finds none, and the row count below is exactly 50 per committed batch.
    EXPECT_EQ(ok(store.topApps(at(0), 1000)).size(), committed > 0 ? 50u : 0u);
    EXPECT_EQ(SQLiteFile(file).integer("SELECT COUNT(*) FROM app_energy"), committed * 50);
}
