// The store's reads and the daily health pair. Each read runs one statement over both sides of
// the store (raw minutes and rolled-up hours), steps through every row and finalises it; a
// partial result is dropped on failure.
#include <algorithm>
#include <climits>
#include <cmath>
#include <string_view>
#include <unordered_map>

#include "BatteryCore/Storage/HistoryStore.h"
#include "BatteryCore/Storage/HistoryValues.h"
#include "BatteryCore/Storage/SQLiteStatement.h"

namespace tarvona {

using history::dateFromFile;
using history::parameterSeconds;
using sqlite::Statement;
using sqlite::Value;

namespace {

// Runs `sql` with `bindings` and turns every row into a T with `make`.
template <class T, class Make>
std::expected<std::vector<T>, HistoryStoreError> collect(sqlite3* db, const char* sql, std::span<const Value> bindings,
                                                         Make make)
{
    auto statement = Statement::prepare(db, sql, bindings);
    if (!statement) return std::unexpected(statement.error());
    std::vector<T> out;
    for (;;) {
        auto row = statement->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) return out;
        out.push_back(make(*statement));
    }
}

std::optional<double> milliToUnit(std::optional<int64_t> v)
{
    if (!v) return std::nullopt;
    return static_cast<double>(*v) / 1000.0;
}

constexpr const char* kSamples =
    "SELECT ts, percent, charging, external, system_mw, battery_mw, adapter_mw, temp_c, brightness, "
    "gpu_mw, ext_displays, lid_closed, low_power FROM samples WHERE ts >= ? ORDER BY ts";

// The app queries read the raw minutes only for the part of the span that does not cover whole
// hours (before the first hour boundary after `from`, after the last one before `to`), and the
// hourly sums kept at write time for the whole hours in between: the same totals as summing
// every minute, at a few dozen rows per hour instead of one per app and minute.
// A file without the hourly sums (an older one read as it is, or a later version's) has its
// whole hours summed from the minutes instead, and one without the estimated flag reads as
// measured.
std::string appRowsSql(bool hourSums, bool estimated)
{
    const std::string flag = estimated ? "estimated" : "0";
    const std::string minutes = "SELECT app, energy_mj, cpu_ms, wakeups, " + flag + " FROM app_energy WHERE ts >= ? AND ts < ? ";
    return minutes + "UNION ALL " +
           (hourSums ? "SELECT app, energy_mj, cpu_ms, wakeups, estimated FROM app_energy_hourly WHERE ts >= ? AND ts < ? "
                     : minutes) +
           "UNION ALL " + minutes + "UNION ALL SELECT app, energy_mj, cpu_ms, wakeups, " + flag +
           " FROM app_hourly WHERE ts >= ? AND ts < ?";
}

std::string appHoursSql(bool hourSums, bool estimated)
{
    const std::string flag = estimated ? "estimated" : "0";
    return "SELECT h, SUM(e), SUM(c), SUM(w), MAX(x) FROM ("
           "SELECT ts / 3600 * 3600 AS h, energy_mj AS e, cpu_ms AS c, wakeups AS w, " + flag + " AS x FROM app_energy "
           "WHERE app = ? AND ts >= ? AND ts < ? UNION ALL " +
           (hourSums ? std::string("SELECT ts, energy_mj, cpu_ms, wakeups, estimated FROM app_energy_hourly WHERE app = ? AND ts >= ? ")
                     : "SELECT ts / 3600 * 3600, energy_mj, cpu_ms, wakeups, " + flag + " FROM app_energy WHERE app = ? AND ts >= ? ") +
           "UNION ALL SELECT ts, energy_mj, cpu_ms, wakeups, " + flag + " FROM app_hourly WHERE app = ? AND ts >= ?"
           ") GROUP BY h ORDER BY h";
}

// The hourly rows' minutes on battery, as none where the file has no such column.
std::string withBatteryMinutes(std::string sql, bool present)
{
    if (present) return sql;
    constexpr std::string_view column = "battery_minutes";
    for (size_t at = sql.find(column); at != std::string::npos; at = sql.find(column, at + 1)) sql.replace(at, column.size(), "0");
    return sql;
}

// A span [from, to) cut at hour boundaries: raw head [from, headEnd), whole hours
// [hoursFrom, hoursTo), raw tail [tailFrom, to).
struct HourCut {
    int64_t headEnd, hoursFrom, hoursTo, tailFrom;
};
int64_t floorHour(int64_t t) { return t - ((t % 3600) + 3600) % 3600; }
HourCut cutAtHours(int64_t from, int64_t to)
{
    const int64_t firstWhole = from > INT64_MAX - 3600 ? INT64_MAX : floorHour(from + 3599);
    const int64_t lastWhole = floorHour(to);
    if (firstWhole >= lastWhole) return {to, to, to, to};   // no whole hour inside: all raw
    return {firstWhole, firstWhole, lastWhole, lastWhole};
}

constexpr const char* kDischarge =
    "SELECT SUM(mwh), SUM(mins) FROM ("
    "SELECT SUM(-battery_mw) / 60.0 AS mwh, COUNT(*) AS mins FROM samples "
    "WHERE ts >= ? AND ts < ? AND external = 0 AND battery_mw < 0 "
    "UNION ALL SELECT SUM(discharge_mwh), SUM(battery_minutes) FROM hourly WHERE ts >= ? AND ts < ?)";

constexpr const char* kSleepSessions =
    "SELECT start, end, pct_start, pct_end, plugged, wake_reason FROM sleep_sessions WHERE end >= ? ORDER BY start";

constexpr const char* kHourlySummaries = "SELECT ts, minutes, battery_minutes, discharge_mwh FROM hourly WHERE ts >= ? ORDER BY ts";

// The raw minutes in the order of their key, folded into hours here: grouping them in SQL would
// sort every minute again (a temporary B-tree), several times the cost of reading them.
constexpr const char* kMinutesForSummaries = "SELECT ts, external, battery_mw FROM samples WHERE ts >= ? ORDER BY ts";

constexpr const char* kHourDetails =
    "SELECT ts, minutes, battery_minutes, charging_minutes, avg_percent, min_percent, max_percent, "
    "discharge_mwh, avg_brightness FROM hourly WHERE ts >= ? "
    "UNION ALL SELECT ts / 3600 * 3600, COUNT(*), SUM(1 - external), SUM(charging), AVG(percent), MIN(percent), "
    "MAX(percent), SUM(CASE WHEN battery_mw < 0 AND external = 0 THEN -battery_mw ELSE 0 END) / 60.0, AVG(brightness) "
    "FROM samples WHERE ts >= ? GROUP BY ts / 3600 ORDER BY 1";

std::expected<std::vector<AppTotal>, HistoryStoreError> topAppsBetween(sqlite3* db, const std::string& sql, int64_t from,
                                                                        int64_t to, int64_t limit)
{
    // Summed here rather than with GROUP BY: SQLite would sort every row by app first, and a year
    // holds well over a hundred thousand of them for a few dozen apps.
    const HourCut cut = cutAtHours(from, to);
    const Value bound[] = {from, cut.headEnd, cut.hoursFrom, cut.hoursTo, cut.tailFrom, to, from, to};
    auto statement = Statement::prepare(db, sql.c_str(), bound);
    if (!statement) return std::unexpected(statement.error());
    struct Sum {
        int64_t energy = 0, cpu = 0, wakeups = 0;
        bool estimated = false;
    };
    struct Hash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    std::unordered_map<std::string, Sum, Hash, std::equal_to<>> sums;
    for (;;) {
        auto row = statement->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        const std::string_view app = statement->textView(0);
        auto it = sums.find(app);
        if (it == sums.end()) it = sums.emplace(std::string(app), Sum{}).first;
        Sum& sum = it->second;
        if (__builtin_add_overflow(sum.energy, statement->int64(1), &sum.energy) ||
            __builtin_add_overflow(sum.cpu, statement->int64(2), &sum.cpu) ||
            __builtin_add_overflow(sum.wakeups, statement->int64(3), &sum.wakeups))
            return std::unexpected(HistoryStoreError{HistoryStoreError::Kind::sqlite, "integer overflow"});
        sum.estimated = sum.estimated || statement->boolean(4);
    }
    std::vector<AppTotal> apps;
    apps.reserve(sums.size());
    for (auto& [app, sum] : sums)
        apps.push_back(AppTotal{app, static_cast<double>(sum.energy) / 1000.0, static_cast<double>(sum.cpu) / 1000.0, sum.wakeups,
                                sum.estimated});
    // Heaviest first; equal energy in the order of the names.
    std::sort(apps.begin(), apps.end(), [](const AppTotal& a, const AppTotal& b) {
        return a.joules != b.joules ? a.joules > b.joules : a.app < b.app;
    });
    if (limit >= 0 && static_cast<uint64_t>(limit) < apps.size()) apps.resize(static_cast<size_t>(limit));
    return apps;
}

} // namespace

HistoryStore::Result<std::vector<PowerSample>> HistoryStore::samples(Date since) const
{
    const Value bound[] = {parameterSeconds(since)};
    return collect<PowerSample>(db_.get(), kSamples, bound, [](const Statement& s) {
        PowerSample p;
        p.time = dateFromFile(s.int64(0));
        p.percent = s.int64(1);
        p.isCharging = s.boolean(2);
        p.externalConnected = s.boolean(3);
        p.systemWatts = milliToUnit(s.optionalInt64(4));
        p.batteryWatts = milliToUnit(s.optionalInt64(5));
        p.adapterWatts = milliToUnit(s.optionalInt64(6));
        p.temperature = s.optionalReal(7);
        p.brightness = s.optionalReal(8);
        p.gpuWatts = milliToUnit(s.optionalInt64(9));
        p.externalDisplays = s.int64(10);
        p.lidClosed = s.boolean(11);
        p.lowPowerMode = s.boolean(12);
        return p;
    });
}

HistoryStore::Result<std::vector<AppTotal>> HistoryStore::topApps(Date since, int64_t limit) const
{
    return topAppsBetween(db_.get(), appRowsSql(layout_.appHourSums, layout_.appEstimated), parameterSeconds(since), INT64_MAX,
                          limit);
}

HistoryStore::Result<std::vector<AppTotal>> HistoryStore::topApps(Date from, Date to, int64_t limit) const
{
    return topAppsBetween(db_.get(), appRowsSql(layout_.appHourSums, layout_.appEstimated), parameterSeconds(from),
                          parameterSeconds(to), limit);
}

HistoryStore::Result<std::vector<AppHour>> HistoryStore::appHours(const std::string& app, Date since) const
{
    const int64_t t = parameterSeconds(since);
    const HourCut cut = cutAtHours(t, INT64_MAX);
    const Value bound[] = {app, t, cut.headEnd, app, cut.hoursFrom, app, t};
    const std::string sql = appHoursSql(layout_.appHourSums, layout_.appEstimated);
    return collect<AppHour>(db_.get(), sql.c_str(), bound, [](const Statement& s) {
        return AppHour{dateFromFile(s.int64(0)), static_cast<double>(s.int64(1)) / 1000.0,
                       static_cast<double>(s.int64(2)) / 1000.0, s.int64(3), s.boolean(4)};
    });
}

HistoryStore::Result<std::optional<DischargeStats>> HistoryStore::dischargeWatts(Date from, Date to,
                                                                                 int64_t minMinutes) const
{
    const int64_t f = parameterSeconds(from), t = parameterSeconds(to);
    const Value bound[] = {f, t, f, t};
    const std::string sql = withBatteryMinutes(kDischarge, layout_.batteryMinutes);
    auto rows = collect<std::pair<double, int64_t>>(db_.get(), sql.c_str(), bound, [](const Statement& s) {
        return std::pair{s.real(0), s.int64(1)};
    });
    if (!rows) return std::unexpected(rows.error());
    if (rows->empty()) return std::optional<DischargeStats>();
    const auto [mwh, minutes] = rows->front();
    if (minutes < minMinutes || minutes <= 0) return std::optional<DischargeStats>();
    return std::optional(DischargeStats{mwh / 1000.0 / (static_cast<double>(minutes) / 60.0), minutes});
}

HistoryStore::Result<std::vector<SleepSession>> HistoryStore::sleepSessions(Date since) const
{
    if (!layout_.sleepSessions) return std::vector<SleepSession>();
    const Value bound[] = {parameterSeconds(since)};
    return collect<SleepSession>(db_.get(), kSleepSessions, bound, [](const Statement& s) {
        return SleepSession{dateFromFile(s.int64(0)), dateFromFile(s.int64(1)), s.int64(2), s.int64(3), s.boolean(4),
                            s.optionalText(5)};
    });
}

HistoryStore::Result<std::vector<HourSummary>> HistoryStore::hourSummaries(Date since) const
{
    const int64_t t = parameterSeconds(since);
    const Value bound[] = {t};
    const std::string sql = withBatteryMinutes(kHourlySummaries, layout_.batteryMinutes);
    auto hours = collect<HourSummary>(db_.get(), sql.c_str(), bound, [](const Statement& s) {
        return HourSummary{dateFromFile(s.int64(0)), s.int64(1), s.int64(2), s.real(3) / 1000.0};
    });
    if (!hours) return hours;

    // The same sums the roll-up makes: minutes, minutes off external power, and the unplugged
    // discharge in milliwatt-minutes (an exact integer, divided once as the roll-up divides it).
    struct Hour {
        int64_t start, minutes, batteryMinutes, dischargeMwMinutes;
    };
    auto statement = Statement::prepare(db_.get(), kMinutesForSummaries, bound);
    if (!statement) return std::unexpected(statement.error());
    std::vector<Hour> raw;
    for (;;) {
        auto row = statement->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        const int64_t hour = statement->int64(0) / 3600 * 3600;
        const int64_t external = statement->int64(1);
        const auto batteryMw = statement->optionalInt64(2);
        if (raw.empty() || raw.back().start != hour) raw.push_back({hour, 0, 0, 0});
        Hour& h = raw.back();
        ++h.minutes;
        h.batteryMinutes += 1 - external;
        if (batteryMw && *batteryMw < 0 && external == 0) h.dischargeMwMinutes -= *batteryMw;
    }
    const size_t stored = hours->size();
    for (const Hour& h : raw)
        hours->push_back({dateFromFile(h.start), h.minutes, h.batteryMinutes,
                          static_cast<double>(h.dischargeMwMinutes) / 60.0 / 1000.0});
    // Oldest first; an hour both rolled up and raw again (late minutes) keeps its stored row first.
    std::inplace_merge(hours->begin(), hours->begin() + static_cast<std::ptrdiff_t>(stored), hours->end(),
                       [](const HourSummary& a, const HourSummary& b) { return a.start < b.start; });
    return hours;
}

HistoryStore::Result<std::vector<HourDetail>> HistoryStore::hourDetails(Date since) const
{
    const int64_t t = parameterSeconds(since);
    const Value bound[] = {t, t};
    const std::string sql = withBatteryMinutes(kHourDetails, layout_.batteryMinutes);
    return collect<HourDetail>(db_.get(), sql.c_str(), bound, [](const Statement& s) {
        HourDetail h;
        h.start = dateFromFile(s.int64(0));
        h.minutes = s.int64(1);
        h.batteryMinutes = s.int64(2);
        h.chargingMinutes = s.int64(3);
        h.avgPercent = s.real(4);
        h.minPercent = s.int64(5);
        h.maxPercent = s.int64(6);
        h.dischargeWh = s.real(7) / 1000.0;
        h.brightness = s.optionalReal(8);
        return h;
    });
}

HistoryStore::Result<void> HistoryStore::recordHealth(const HealthPoint& point, const Calendar& calendar)
{
    if (!std::isfinite(point.health)) return std::unexpected(HistoryStoreError{HistoryStoreError::Kind::sqlite, "health is not a finite number"});
    if (!std::isfinite(point.day.sinceUnix())) return std::unexpected(HistoryStoreError{HistoryStoreError::Kind::sqlite, "time is not a valid date"});
    auto day = history::fileSeconds(calendar.startOfDay(point.day));
    if (!day) return std::unexpected(day.error());
    const Value bound[] = {*day, point.health, point.cycles};
    auto statement = Statement::prepare(db_.get(), "INSERT OR REPLACE INTO health_daily (day, health, cycles) VALUES (?,?,?)", bound);
    if (!statement) return std::unexpected(statement.error());
    return statement->run();
}

HistoryStore::Result<std::vector<HealthPoint>> HistoryStore::healthHistory() const
{
    if (!layout_.health) return std::vector<HealthPoint>();
    return collect<HealthPoint>(db_.get(), "SELECT day, health, cycles FROM health_daily ORDER BY day", {},
                                [](const Statement& s) {
                                    return HealthPoint{dateFromFile(s.int64(0)), s.real(1), s.int64(2)};
                                });
}

HistoryStore::Result<std::optional<Date>> HistoryStore::earliestTime() const
{
    auto t = scalarInt("SELECT MIN(t) FROM (SELECT MIN(ts) AS t FROM samples UNION ALL SELECT MIN(ts) FROM hourly)");
    if (!t) return std::unexpected(t.error());
    if (!*t) return std::optional<Date>();
    return std::optional(dateFromFile(**t));
}

HistoryStore::Result<std::optional<RunningTotals>> HistoryStore::runningTotals() const
{
    if (!layout_.runningTotals) return std::optional<RunningTotals>();
    auto rows = collect<RunningTotals>(db_.get(), "SELECT discharged_mj, high_charge_ms FROM running_totals WHERE id = 1", {},
                                       [](const Statement& s) {
                                           return RunningTotals{static_cast<double>(s.int64(0)) / 1000.0,
                                                                static_cast<double>(s.int64(1)) / 1000.0};
                                       });
    if (!rows) return std::unexpected(rows.error());
    return std::optional(rows->empty() ? RunningTotals{} : rows->front());
}

HistoryStore::Result<int64_t> HistoryStore::hourlyCount() const
{
    auto n = scalarInt("SELECT COUNT(*) FROM hourly");
    if (!n) return std::unexpected(n.error());
    return n->value_or(0);
}

} // namespace tarvona
