// Opening, schema migration and writes. The queries are in HistoryStoreQueries.cpp.
#include "BatteryCore/Storage/HistoryStore.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <system_error>

#include <fcntl.h>

#include "BatteryCore/Storage/HistoryValues.h"
#include "BatteryCore/Storage/SQLiteStatement.h"

namespace tarvona {

using sqlite::Statement;
using sqlite::Transaction;
using sqlite::Value;

namespace {

// Version 1: minutes, per-app minutes and their hourly roll-ups.
constexpr const char* kSchemaStep1 =
    "CREATE TABLE IF NOT EXISTS samples ("
    "ts INTEGER PRIMARY KEY, percent INTEGER NOT NULL, charging INTEGER NOT NULL, external INTEGER NOT NULL, "
    "system_mw INTEGER, battery_mw INTEGER, adapter_mw INTEGER, temp_c REAL, brightness REAL, gpu_mw INTEGER, "
    "ext_displays INTEGER NOT NULL DEFAULT 0, lid_closed INTEGER NOT NULL DEFAULT 0, low_power INTEGER NOT NULL DEFAULT 0);"
    "CREATE TABLE IF NOT EXISTS app_energy ("
    "ts INTEGER NOT NULL, app TEXT NOT NULL, energy_mj INTEGER NOT NULL, cpu_ms INTEGER NOT NULL, "
    "wakeups INTEGER NOT NULL, PRIMARY KEY (ts, app)) WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS hourly ("
    "ts INTEGER PRIMARY KEY, avg_percent REAL, min_percent INTEGER, max_percent INTEGER, avg_system_mw REAL, "
    "discharge_mwh REAL, charging_minutes INTEGER, minutes INTEGER, max_temp_c REAL, avg_brightness REAL);"
    "CREATE TABLE IF NOT EXISTS app_hourly ("
    "ts INTEGER NOT NULL, app TEXT NOT NULL, energy_mj INTEGER NOT NULL, cpu_ms INTEGER NOT NULL, "
    "wakeups INTEGER NOT NULL, PRIMARY KEY (ts, app)) WITHOUT ROWID;";

// Version 2: minutes on battery per hour, sleep sessions.
constexpr const char* kSchemaStep2 =
    "ALTER TABLE hourly ADD COLUMN battery_minutes INTEGER NOT NULL DEFAULT 0;"
    "CREATE TABLE IF NOT EXISTS sleep_sessions ("
    "start INTEGER PRIMARY KEY, end INTEGER NOT NULL, pct_start INTEGER NOT NULL, pct_end INTEGER NOT NULL, "
    "plugged INTEGER NOT NULL, wake_reason TEXT);";

// Version 3: daily health.
constexpr const char* kSchemaStep3 =
    "CREATE TABLE IF NOT EXISTS health_daily (day INTEGER PRIMARY KEY, health REAL NOT NULL, cycles INTEGER NOT NULL);";

// Version 4: a flag for estimated app energy, and per-app hourly sums of the raw minutes kept
// at write time (filled once from the minutes already stored).
constexpr const char* kSchemaStep4 =
    "ALTER TABLE app_energy ADD COLUMN estimated INTEGER NOT NULL DEFAULT 0;"
    "ALTER TABLE app_hourly ADD COLUMN estimated INTEGER NOT NULL DEFAULT 0;"
    "CREATE TABLE IF NOT EXISTS app_energy_hourly ("
    "ts INTEGER NOT NULL, app TEXT NOT NULL, energy_mj INTEGER NOT NULL, cpu_ms INTEGER NOT NULL, "
    "wakeups INTEGER NOT NULL, estimated INTEGER NOT NULL DEFAULT 0, PRIMARY KEY (ts, app)) WITHOUT ROWID;"
    "INSERT OR REPLACE INTO app_energy_hourly (ts, app, energy_mj, cpu_ms, wakeups, estimated) "
    "SELECT ts / 3600 * 3600, app, SUM(energy_mj), SUM(cpu_ms), SUM(wakeups), MAX(estimated) "
    "FROM app_energy GROUP BY ts / 3600, app;";

// Version 5: running totals, begun with what the file already holds so that an upgraded
// history counts from its first minute. Raw minutes count every discharging minute and every
// plugged-in minute at 95 % or more; rolled-up hours hold only the unplugged discharge and, for
// hours averaging 95 % or more, their plugged-in minutes.
constexpr const char* kSchemaStep5 =
    "CREATE TABLE IF NOT EXISTS running_totals ("
    "id INTEGER PRIMARY KEY CHECK (id = 1), discharged_mj INTEGER NOT NULL DEFAULT 0, "
    "high_charge_ms INTEGER NOT NULL DEFAULT 0);"
    "INSERT OR IGNORE INTO running_totals (id, discharged_mj, high_charge_ms) VALUES (1, "
    "COALESCE((SELECT SUM(-battery_mw) FROM samples WHERE battery_mw < 0), 0) * 60 "
    "+ CAST(ROUND(COALESCE((SELECT SUM(discharge_mwh) FROM hourly), 0) * 3600) AS INTEGER), "
    "(SELECT COUNT(*) FROM samples WHERE external = 1 AND percent >= 95) * 60000 "
    "+ COALESCE((SELECT SUM(MAX(COALESCE(minutes, 0) - battery_minutes, 0)) FROM hourly WHERE avg_percent >= 95), 0) "
    "* 60000);";

// Our tables with the columns every version of the code relies on. A statement naming them
// compiles only on a file whose tables are ours.
struct KnownTable {
    const char* name;
    int sinceVersion;
    const char* probe;
};
constexpr KnownTable kKnownTables[] = {
    {"samples", 1, "SELECT ts, percent, charging, external, system_mw, battery_mw, adapter_mw, temp_c, brightness, "
                   "gpu_mw, ext_displays, lid_closed, low_power FROM samples LIMIT 0"},
    {"app_energy", 1, "SELECT ts, app, energy_mj, cpu_ms, wakeups FROM app_energy LIMIT 0"},
    {"hourly", 1, "SELECT ts, avg_percent, min_percent, max_percent, avg_system_mw, discharge_mwh, charging_minutes, "
                  "minutes, max_temp_c, avg_brightness FROM hourly LIMIT 0"},
    {"app_hourly", 1, "SELECT ts, app, energy_mj, cpu_ms, wakeups FROM app_hourly LIMIT 0"},
    {"sleep_sessions", 2, "SELECT start, end, pct_start, pct_end, plugged, wake_reason FROM sleep_sessions LIMIT 0"},
    {"health_daily", 3, "SELECT day, health, cycles FROM health_daily LIMIT 0"},
    {"app_energy_hourly", 4, "SELECT ts, app, energy_mj, cpu_ms, wakeups, estimated FROM app_energy_hourly LIMIT 0"},
    {"running_totals", 5, "SELECT id, discharged_mj, high_charge_ms FROM running_totals LIMIT 0"},
};

constexpr const char* kInsertSample =
    "INSERT OR REPLACE INTO samples (ts, percent, charging, external, system_mw, battery_mw, adapter_mw, "
    "temp_c, brightness, gpu_mw, ext_displays, lid_closed, low_power) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?)";

constexpr const char* kUpsertAppEnergy =
    "INSERT INTO app_energy (ts, app, energy_mj, cpu_ms, wakeups, estimated) VALUES (?,?,?,?,?,?)\n"
    "ON CONFLICT(ts, app) DO UPDATE SET energy_mj = energy_mj + excluded.energy_mj,\n"
    "cpu_ms = cpu_ms + excluded.cpu_ms, wakeups = wakeups + excluded.wakeups, "
    "estimated = MAX(estimated, excluded.estimated)";

// The same amounts added to the app's row for the minute's hour.
constexpr const char* kUpsertAppHourSum =
    "INSERT INTO app_energy_hourly (ts, app, energy_mj, cpu_ms, wakeups, estimated) VALUES (?,?,?,?,?,?) "
    "ON CONFLICT(ts, app) DO UPDATE SET energy_mj = energy_mj + excluded.energy_mj, "
    "cpu_ms = cpu_ms + excluded.cpu_ms, wakeups = wakeups + excluded.wakeups, "
    "estimated = MAX(estimated, excluded.estimated)";

// The row is there from the upgrade on; made here too should a later version have dropped it.
constexpr const char* kAddTotals =
    "INSERT INTO running_totals (id, discharged_mj, high_charge_ms) VALUES (1, ?, ?) "
    "ON CONFLICT(id) DO UPDATE SET discharged_mj = discharged_mj + excluded.discharged_mj, "
    "high_charge_ms = high_charge_ms + excluded.high_charge_ms";

constexpr const char* kInsertSleep =
    "INSERT OR REPLACE INTO sleep_sessions (start, end, pct_start, pct_end, plugged, wake_reason) "
    "VALUES (?,?,?,?,?,?)";

// An hour that already has a rolled-up row (raw minutes that arrived after its roll-up) is
// merged with it rather than replaced, so the earlier aggregate is not lost: counts and energy
// add up, extremes combine, means are weighted by minutes.
constexpr const char* kRollUpHourly =
    "INSERT INTO hourly (ts, avg_percent, min_percent, max_percent, avg_system_mw, discharge_mwh, "
    "charging_minutes, minutes, max_temp_c, avg_brightness, battery_minutes) "
    "SELECT ts / 3600 * 3600, AVG(percent), MIN(percent), MAX(percent), AVG(system_mw), "
    "SUM(CASE WHEN battery_mw < 0 AND external = 0 THEN -battery_mw ELSE 0 END) / 60.0, "
    "SUM(charging), COUNT(*), MAX(temp_c), AVG(brightness), SUM(1 - external) "
    "FROM samples WHERE ts < ? GROUP BY ts / 3600 "
    "ON CONFLICT(ts) DO UPDATE SET "
    "avg_percent = COALESCE((avg_percent * minutes + excluded.avg_percent * excluded.minutes) "
    "/ (minutes + excluded.minutes), excluded.avg_percent), "
    "min_percent = COALESCE(MIN(min_percent, excluded.min_percent), excluded.min_percent), "
    "max_percent = COALESCE(MAX(max_percent, excluded.max_percent), excluded.max_percent), "
    "avg_system_mw = COALESCE((avg_system_mw * minutes + excluded.avg_system_mw * excluded.minutes) "
    "/ (minutes + excluded.minutes), excluded.avg_system_mw, avg_system_mw), "
    "discharge_mwh = COALESCE(discharge_mwh, 0) + excluded.discharge_mwh, "
    "charging_minutes = COALESCE(charging_minutes, 0) + excluded.charging_minutes, "
    "max_temp_c = COALESCE(MAX(max_temp_c, excluded.max_temp_c), max_temp_c, excluded.max_temp_c), "
    "avg_brightness = COALESCE((avg_brightness * minutes + excluded.avg_brightness * excluded.minutes) "
    "/ (minutes + excluded.minutes), excluded.avg_brightness, avg_brightness), "
    "battery_minutes = battery_minutes + excluded.battery_minutes, "
    "minutes = COALESCE(minutes, 0) + excluded.minutes";

// From the raw minutes rather than their hourly sums: the minutes are what the file vouches for
// (a build that predates the sums may have written some).
constexpr const char* kRollUpApps =
    "INSERT INTO app_hourly (ts, app, energy_mj, cpu_ms, wakeups, estimated) "
    "SELECT ts / 3600 * 3600, app, SUM(energy_mj), SUM(cpu_ms), SUM(wakeups), MAX(estimated) "
    "FROM app_energy WHERE ts < ? GROUP BY ts / 3600, app "
    "ON CONFLICT(ts, app) DO UPDATE SET energy_mj = energy_mj + excluded.energy_mj, "
    "cpu_ms = cpu_ms + excluded.cpu_ms, wakeups = wakeups + excluded.wakeups, "
    "estimated = MAX(estimated, excluded.estimated)";

HistoryStoreError storeError(std::string message)
{
    return HistoryStoreError{HistoryStoreError::Kind::sqlite, std::move(message)};
}

Value optionalValue(std::optional<int64_t> v) { return v ? Value(*v) : Value(); }
Value optionalValue(std::optional<double> v) { return v ? Value(*v) : Value(); }

} // namespace

// ---------------------------------------------------------------------------------------------
// Values as the file keeps them

namespace history {

std::expected<int64_t, HistoryStoreError> fileSeconds(Date d)
{
    const double s = std::trunc(d.sinceUnix());
    if (!std::isfinite(s) || s >= 9.2e18 || s <= -9.2e18) return std::unexpected(storeError("time is not a valid date"));
    return static_cast<int64_t>(s);
}

std::expected<int64_t, HistoryStoreError> fileMinute(Date d)
{
    auto s = fileSeconds(d);
    if (!s) return s;
    return *s - ((*s % 60) + 60) % 60;
}

int64_t parameterSeconds(Date d) { return truncClamped(d.sinceUnix()); }

std::optional<int64_t> milli(std::optional<double> v)
{
    if (!v) return std::nullopt;
    return roundToInt(*v * 1000.0);
}

int64_t milliAmount(double v) { return roundToInt(v * 1000.0).value_or(0); }

std::optional<double> finite(std::optional<double> v)
{
    if (v && !std::isfinite(*v)) return std::nullopt;
    return v;
}

} // namespace history

// ---------------------------------------------------------------------------------------------
// Opening

void HistoryStore::Close::operator()(sqlite3* db) const { sqlite3_close_v2(db); }

std::string HistoryStore::OpenError::description() const
{
    switch (kind) {
    case Kind::folder: return "Could not create the folder " + folder.string() + ": " + message;
    case Kind::missing: return "No history yet: " + message;
    case Kind::notDatabase: return "The history file is not a SQLite database: " + message;
    case Kind::foreign: return "The history file belongs to another program: " + message;
    case Kind::newer: return "The history was written by a later version of Tarvona: " + message;
    case Kind::sqlite: break;
    }
    return "SQLite: " + message;
}

std::filesystem::path HistoryStore::defaultURL(const Folders& folders) { return folders.userProduct / "history.sqlite"; }

namespace {

bool isUnreadableCode(int code) { return code == SQLITE_NOTADB || code == SQLITE_CORRUPT; }

// "file:" URI of a path opened as immutable (no locks, no journal files): every byte that is not
// unreserved in a URI is percent-encoded, so no name can add a parameter of its own.
std::string immutableUri(const std::filesystem::path& path)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string uri = "file:";
    for (unsigned char c : std::filesystem::absolute(path).string()) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') uri += static_cast<char>(c);
        else {
            uri += '%';
            uri += hex[c >> 4];
            uri += hex[c & 15];
        }
    }
    return uri + "?immutable=1";
}

// What the file holds before anything is written to it: a database of ours (at any version),
// someone else's database, or no database at all. Read with plain statements, so a foreign or
// damaged file is left exactly as it was found.
// Returns the file's schema version.
std::expected<int64_t, HistoryStore::OpenError> checkOurs(sqlite3* db)
{
    using OpenError = HistoryStore::OpenError;
    const auto failure = [db]() -> std::unexpected<OpenError> {
        const int code = sqlite3_errcode(db) & 0xFF;
        return std::unexpected(OpenError{isUnreadableCode(code) ? OpenError::Kind::notDatabase : OpenError::Kind::sqlite,
                                         {}, sqlite3_errmsg(db)});
    };
    auto listed = Statement::prepare(db, "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\'");
    if (!listed) return failure();
    std::vector<std::string> tables;
    for (;;) {
        auto row = listed->step();
        if (!row) return failure();
        if (!*row) break;
        tables.push_back(listed->text(0));
    }
    auto versionStatement = Statement::prepare(db, "PRAGMA user_version");
    if (!versionStatement) return failure();
    auto versionRow = versionStatement->step();
    if (!versionRow) return failure();
    const int64_t version = *versionRow ? versionStatement->int64(0) : 0;

    const auto foreign = [](std::string why) { return std::unexpected(OpenError{OpenError::Kind::foreign, {}, std::move(why)}); };
    const auto has = [&](std::string_view name) { return std::ranges::find(tables, name) != tables.end(); };
    for (const std::string& t : tables) {
        const bool known = std::ranges::any_of(kKnownTables, [&](const KnownTable& k) { return t == k.name; });
        // A later version may add tables of its own; an earlier one has none we do not know.
        if (!known && version <= HistoryStore::schemaVersion) return foreign("unknown table " + t);
    }
    for (const KnownTable& k : kKnownTables) {
        // A later version is left as it is: only the first version's tables must be there.
        const bool expected = version > HistoryStore::schemaVersion ? k.sinceVersion == 1 : version >= k.sinceVersion;
        if (!has(k.name)) {
            if (expected) return foreign(std::string("no table ") + k.name + " at version " + std::to_string(version));
            continue;
        }
        if (!Statement::prepare(db, k.probe)) return foreign(std::string("table ") + k.name + " is not ours");
    }
    return version;
}

} // namespace

std::expected<HistoryStore, HistoryStore::OpenError> HistoryStore::open(const std::optional<std::filesystem::path>& url,
                                                                       OpenOptions options)
{
    const auto sqliteFailure = [](const HistoryStoreError& e) {
        return std::unexpected(OpenError{OpenError::Kind::sqlite, {}, e.message});
    };

    if (options.readOnly) options.create = false;
    std::string name = ":memory:";
    if (url) {
        if (!options.create) {
            std::error_code ec;
            if (!std::filesystem::exists(*url, ec))
                return std::unexpected(OpenError{OpenError::Kind::missing, {}, "no history file at " + url->string()});
        }
        const std::filesystem::path folder = url->parent_path();
        if (!folder.empty() && options.create) {
            std::error_code ec;
            std::filesystem::create_directories(folder, ec);
            if (ec) return std::unexpected(OpenError{OpenError::Kind::folder, folder, ec.message()});
        }
        name = url->string();
    }

    bool unopenable = false;   // a read-only connection could not open what reading needs
    const auto connect = [&](const std::string& target, int flags) -> std::expected<std::unique_ptr<sqlite3, Close>, OpenError> {
        sqlite3* raw = nullptr;
        const int rc = sqlite3_open_v2(target.c_str(), &raw, flags | SQLITE_OPEN_NOMUTEX, nullptr);
        std::unique_ptr<sqlite3, Close> db(raw);   // a failed open still hands back a handle to close
        if (!db) return sqliteFailure(storeError("out of memory"));
        if (rc != SQLITE_OK) {
            if (rc == SQLITE_CANTOPEN && !options.create)
                return std::unexpected(OpenError{OpenError::Kind::missing, {}, sqlite3_errmsg(db.get())});
            return sqliteFailure(sqlite::lastError(db.get()));
        }
        sqlite3_busy_timeout(db.get(), std::max(0, options.busyTimeoutMs));
        auto version = checkOurs(db.get());
        if (!version) {
            const int code = sqlite3_errcode(db.get()) & 0xFF;
            unopenable = code == SQLITE_CANTOPEN || code == SQLITE_READONLY;
            return std::unexpected(version.error());
        }
        // Written by a later version: its rules for what it stores are not ours to apply, so
        // only a reader may have it.
        if (*version > schemaVersion && !options.readOnly)
            return std::unexpected(OpenError{OpenError::Kind::newer, {},
                                             "its format is " + std::to_string(*version) + ", this version writes up to " +
                                                 std::to_string(schemaVersion)});
        return db;
    };

    const int flags = options.readOnly ? SQLITE_OPEN_READONLY
                                       : SQLITE_OPEN_READWRITE | (options.create ? SQLITE_OPEN_CREATE : 0);
    auto connected = connect(name, flags);
    // A WAL file is read through its shared-memory file; where there is none and none can be
    // made (a read-only folder), no writer is running either, so the main file is complete and
    // is read as it stands.
    if (!connected && options.readOnly && url && unopenable)
        connected = connect(immutableUri(*url), SQLITE_OPEN_READONLY | SQLITE_OPEN_URI);
    if (!connected) return std::unexpected(connected.error());
    std::unique_ptr<sqlite3, Close> db = std::move(*connected);
    if (options.readOnly) {
        HistoryStore store(std::move(db));
        if (auto read = store.readLayout(); !read) return sqliteFailure(read.error());
        return store;
    }

    if (auto done = sqlite::exec(db.get(), "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON;"); !done)
        return sqliteFailure(done.error());

    HistoryStore store(std::move(db));
    if (auto migrated = store.migrate(); !migrated) return sqliteFailure(migrated.error());
    return store;   // at this version now: every table and column is there
}

std::expected<std::filesystem::path, std::string> HistoryStore::setAside(const std::filesystem::path& file, Date now)
{
    std::string stamp;
    for (char c : now.iso8601())
        if (c != '-' && c != ':') stamp += c;
    const std::string base = file.string() + ".unreadable-" + stamp;
    for (int attempt = 1; attempt < 100; ++attempt) {
        const std::string target = attempt == 1 ? base : base + "-" + std::to_string(attempt);
        // RENAME_NOREPLACE: a file set aside earlier is never overwritten.
        if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
            if (errno == EEXIST) continue;
            return std::unexpected(std::string(std::strerror(errno)));
        }
        // The journal files belong to the database they were written for.
        for (const char* suffix : {"-wal", "-shm"}) {
            const std::string from = file.string() + suffix, to = target + suffix;
            ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
        }
        return std::filesystem::path(target);
    }
    return std::unexpected(std::string("too many files set aside already"));
}

HistoryStore::Result<std::optional<int64_t>> HistoryStore::scalarInt(const char* sql) const
{
    auto statement = Statement::prepare(db_.get(), sql);
    if (!statement) return std::unexpected(statement.error());
    std::optional<int64_t> first;
    bool isFirst = true;
    for (;;) {
        auto row = statement->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        if (isFirst) first = statement->optionalInt64(0);
        isFirst = false;
    }
    return first;
}

HistoryStore::Result<void> HistoryStore::readLayout()
{
    auto statement = Statement::prepare(
        db_.get(),
        "SELECT (SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'app_energy_hourly'), "
        "(SELECT COUNT(*) FROM pragma_table_info('app_energy') WHERE name = 'estimated') "
        "* (SELECT COUNT(*) FROM pragma_table_info('app_hourly') WHERE name = 'estimated'), "
        "(SELECT COUNT(*) FROM pragma_table_info('hourly') WHERE name = 'battery_minutes'), "
        "(SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'sleep_sessions'), "
        "(SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'health_daily'), "
        "(SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'running_totals')");
    if (!statement) return std::unexpected(statement.error());
    auto row = statement->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return {};
    layout_ = {statement->int64(0) > 0, statement->int64(1) > 0, statement->int64(2) > 0,
               statement->int64(3) > 0, statement->int64(4) > 0, statement->int64(5) > 0};
    return {};
}

// The steps run in one transaction with the version bump, so a failure part-way (a full disk)
// leaves the file exactly at its old version and the next open repeats cleanly; without it a
// half-done step 2 would fail on its ALTER for ever after.
HistoryStore::Result<void> HistoryStore::migrate()
{
    auto version = scalarInt("PRAGMA user_version");
    if (!version) return std::unexpected(version.error());
    const int64_t v = version->value_or(0);
    if (v >= schemaVersion) return {};

    auto transaction = Transaction::begin(db_.get());
    if (!transaction) return std::unexpected(transaction.error());
    if (v <= 0)
        if (auto done = sqlite::exec(db_.get(), kSchemaStep1); !done) return done;
    if (v <= 1)
        if (auto done = sqlite::exec(db_.get(), kSchemaStep2); !done) return done;
    if (v <= 2)
        if (auto done = sqlite::exec(db_.get(), kSchemaStep3); !done) return done;
    if (v <= 3)
        if (auto done = sqlite::exec(db_.get(), kSchemaStep4); !done) return done;
    if (auto done = sqlite::exec(db_.get(), kSchemaStep5); !done) return done;
    const std::string bump = "PRAGMA user_version = " + std::to_string(schemaVersion);
    if (auto done = sqlite::exec(db_.get(), bump.c_str()); !done) return done;
    return transaction->commit();
}

// ---------------------------------------------------------------------------------------------
// Writes

namespace {

std::expected<void, HistoryStoreError> writeSample(sqlite3* db, const PowerSample& s)
{
    auto ts = history::fileMinute(s.time);
    if (!ts) return std::unexpected(ts.error());
    const Value values[] = {
        *ts, s.percent, s.isCharging, s.externalConnected,
        optionalValue(history::milli(s.systemWatts)), optionalValue(history::milli(s.batteryWatts)),
        optionalValue(history::milli(s.adapterWatts)), optionalValue(history::finite(s.temperature)),
        optionalValue(history::finite(s.brightness)), optionalValue(history::milli(s.gpuWatts)),
        s.externalDisplays, s.lidClosed, s.lowPowerMode,
    };
    auto statement = Statement::prepare(db, kInsertSample, values);
    if (!statement) return std::unexpected(statement.error());
    return statement->run();
}

} // namespace

HistoryStore::Result<void> HistoryStore::insert(const PowerSample& s) { return writeSample(db_.get(), s); }

HistoryStore::Result<void> HistoryStore::insert(const PowerSample& s, const RunningTotals& added)
{
    auto transaction = Transaction::begin(db_.get());
    if (!transaction) return std::unexpected(transaction.error());
    if (auto written = writeSample(db_.get(), s); !written) return written;
    // Totals only grow: an amount that is negative or not finite adds nothing.
    const Value amounts[] = {std::max<int64_t>(0, history::milliAmount(added.dischargedJoules)),
                             std::max<int64_t>(0, history::milliAmount(added.highChargeSeconds))};
    auto statement = Statement::prepare(db_.get(), kAddTotals, amounts);
    if (!statement) return std::unexpected(statement.error());
    if (auto done = statement->run(); !done) return done;
    return transaction->commit();
}

HistoryStore::Result<void> HistoryStore::insert(std::span<const AppEnergy> rows)
{
    if (rows.empty()) return {};
    auto transaction = Transaction::begin(db_.get());
    if (!transaction) return std::unexpected(transaction.error());
    // One compiled statement of each kind serves the whole batch: a minute's flush is one commit.
    std::optional<Statement> minute, hour;
    const auto runWith = [this](std::optional<Statement>& statement, const char* sql,
                                std::span<const Value> values) -> Result<void> {
        if (!statement) {
            auto prepared = Statement::prepare(db_.get(), sql, values);
            if (!prepared) return std::unexpected(prepared.error());
            statement.emplace(std::move(*prepared));
        } else if (auto bound = statement->rebind(values); !bound) {
            return bound;
        }
        return statement->run();
    };
    for (const AppEnergy& row : rows) {
        auto ts = history::fileMinute(row.time);
        if (!ts) return std::unexpected(ts.error());
        Value values[] = {*ts, row.app, history::milliAmount(row.joules), history::milliAmount(row.cpuSeconds),
                          row.wakeups, row.estimated};
        if (auto done = runWith(minute, kUpsertAppEnergy, values); !done) return done;
        values[0] = *ts - ((*ts % 3600) + 3600) % 3600;
        if (auto done = runWith(hour, kUpsertAppHourSum, values); !done) return done;
    }
    return transaction->commit();
}

HistoryStore::Result<void> HistoryStore::insert(const SleepSession& s)
{
    auto start = history::fileSeconds(s.start);
    if (!start) return std::unexpected(start.error());
    auto end = history::fileSeconds(s.end);
    if (!end) return std::unexpected(end.error());
    const Value values[] = {*start, *end, s.percentStart, s.percentEnd, s.pluggedIn,
                            s.wakeReason ? Value(*s.wakeReason) : Value()};
    auto statement = Statement::prepare(db_.get(), kInsertSleep, values);
    if (!statement) return std::unexpected(statement.error());
    return statement->run();
}

HistoryStore::Result<void> HistoryStore::rollUp(Date before)
{
    auto seconds = history::fileSeconds(before);
    if (!seconds) return std::unexpected(seconds.error());
    const int64_t cutoff = *seconds / 3600 * 3600;
    const Value bound[] = {cutoff};

    auto transaction = Transaction::begin(db_.get());
    if (!transaction) return std::unexpected(transaction.error());
    for (const char* sql : {kRollUpHourly, kRollUpApps, "DELETE FROM samples WHERE ts < ?", "DELETE FROM app_energy WHERE ts < ?",
                            "DELETE FROM app_energy_hourly WHERE ts < ?"}) {
        auto statement = Statement::prepare(db_.get(), sql, bound);
        if (!statement) return std::unexpected(statement.error());
        if (auto done = statement->run(); !done) return done;
    }
    return transaction->commit();
}

} // namespace tarvona
