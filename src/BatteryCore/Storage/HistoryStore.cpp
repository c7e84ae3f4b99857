// Opening, schema migration and writes. The queries are in HistoryStoreQueries.cpp.
#include "BatteryCore/Storage/HistoryStore.h"

#include <cmath>
#include <system_error>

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

constexpr const char* kInsertSample =
    "INSERT OR REPLACE INTO samples (ts, percent, charging, external, system_mw, battery_mw, adapter_mw, "
    "temp_c, brightness, gpu_mw, ext_displays, lid_closed, low_power) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?)";

constexpr const char* kUpsertAppEnergy =
    "INSERT INTO app_energy (ts, app, energy_mj, cpu_ms, wakeups) VALUES (?,?,?,?,?)\n"
    "ON CONFLICT(ts, app) DO UPDATE SET energy_mj = energy_mj + excluded.energy_mj,\n"
    "cpu_ms = cpu_ms + excluded.cpu_ms, wakeups = wakeups + excluded.wakeups";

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

constexpr const char* kRollUpApps =
    "INSERT INTO app_hourly (ts, app, energy_mj, cpu_ms, wakeups) "
    "SELECT ts / 3600 * 3600, app, SUM(energy_mj), SUM(cpu_ms), SUM(wakeups) "
    "FROM app_energy WHERE ts < ? GROUP BY ts / 3600, app "
    "ON CONFLICT(ts, app) DO UPDATE SET energy_mj = energy_mj + excluded.energy_mj, "
    "cpu_ms = cpu_ms + excluded.cpu_ms, wakeups = wakeups + excluded.wakeups";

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
    if (kind == Kind::folder) return "Could not create the folder " + folder.string() + ": " + message;
    return "SQLite: " + message;
}

std::filesystem::path HistoryStore::defaultURL(const Folders& folders) { return folders.userProduct / "history.sqlite"; }

std::expected<HistoryStore, HistoryStore::OpenError> HistoryStore::open(const std::optional<std::filesystem::path>& url)
{
    const auto sqliteFailure = [](const HistoryStoreError& e) {
        return std::unexpected(OpenError{OpenError::Kind::sqlite, {}, e.message});
    };

    std::string name = ":memory:";
    if (url) {
        const std::filesystem::path folder = url->parent_path();
        if (!folder.empty()) {
            std::error_code ec;
            std::filesystem::create_directories(folder, ec);
            if (ec) return std::unexpected(OpenError{OpenError::Kind::folder, folder, ec.message()});
        }
        name = url->string();
    }

    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(name.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    std::unique_ptr<sqlite3, Close> db(raw);   // a failed open still hands back a handle to close
    if (!db) return sqliteFailure(storeError("out of memory"));
    if (rc != SQLITE_OK) return sqliteFailure(sqlite::lastError(db.get()));

    if (auto done = sqlite::exec(db.get(), "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON;"); !done)
        return sqliteFailure(done.error());

    HistoryStore store(std::move(db));
    if (auto migrated = store.migrate(); !migrated) return sqliteFailure(migrated.error());
    return store;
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
    if (auto done = sqlite::exec(db_.get(), kSchemaStep3); !done) return done;
    const std::string bump = "PRAGMA user_version = " + std::to_string(schemaVersion);
    if (auto done = sqlite::exec(db_.get(), bump.c_str()); !done) return done;
    return transaction->commit();
}

// ---------------------------------------------------------------------------------------------
// Writes

HistoryStore::Result<void> HistoryStore::insert(const PowerSample& s)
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
    auto statement = Statement::prepare(db_.get(), kInsertSample, values);
    if (!statement) return std::unexpected(statement.error());
    return statement->run();
}

HistoryStore::Result<void> HistoryStore::insert(std::span<const AppEnergy> rows)
{
    if (rows.empty()) return {};
    auto transaction = Transaction::begin(db_.get());
    if (!transaction) return std::unexpected(transaction.error());
    // One compiled upsert serves the whole batch: a minute's flush is one commit and one compile.
    std::optional<Statement> upsert;
    for (const AppEnergy& row : rows) {
        auto ts = history::fileMinute(row.time);
        if (!ts) return std::unexpected(ts.error());
        const Value values[] = {*ts, row.app, history::milliAmount(row.joules), history::milliAmount(row.cpuSeconds),
                                row.wakeups};
        if (!upsert) {
            auto statement = Statement::prepare(db_.get(), kUpsertAppEnergy, values);
            if (!statement) return std::unexpected(statement.error());
            upsert.emplace(std::move(*statement));
        } else if (auto bound = upsert->rebind(values); !bound) {
            return bound;
        }
        if (auto done = upsert->run(); !done) return done;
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
    for (const char* sql : {kRollUpHourly, kRollUpApps, "DELETE FROM samples WHERE ts < ?", "DELETE FROM app_energy WHERE ts < ?"}) {
        auto statement = Statement::prepare(db_.get(), sql, bound);
        if (!statement) return std::unexpected(statement.error());
        if (auto done = statement->run(); !done) return done;
    }
    return transaction->commit();
}

} // namespace tarvona
