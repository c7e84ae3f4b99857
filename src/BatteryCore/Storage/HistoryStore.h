// HistoryStore: the per-user battery history in one SQLite file ("history.sqlite"): a row per
// minute of battery and power readings, the energy each application used per minute, hourly
// aggregates that replace both once rolled up, sleep sessions and one health point per day.
//
// Every read adds the raw minutes and the rolled-up hours together, so callers never see where
// the roll-up cutoff lies. Each operation compiles its statement afresh and finalises it before
// returning; the two multi-row writes (a batch of per-app minutes, a roll-up) run in one
// transaction that is committed or rolled back before they return.
//
// Not thread-safe: the connection is opened without SQLite's mutex, so one owner uses a store
// from one thread at a time. WAL mode lets other connections read while it writes; a
// connection that meets another's lock waits up to OpenOptions::busyTimeout before failing.
//
// Per-app energy is also summed per hour at write time (app_energy_hourly), so the app queries
// group a few dozen rows per hour instead of one per app and minute. Running totals (energy
// drawn from the battery, time on the charger at 95 % or more) are added in the transaction
// that writes their minute, so they count exactly what was stored, whatever is rolled up later.
//
// A read-only open (OpenOptions::readOnly) writes nothing at all: no schema upgrade, no WAL
// switch, no journal files made where the folder is not writable. It serves a reader that is
// not the file's owner or runs under a read-only view of the home folder.
//
// A file that is not a SQLite database, or a database whose tables are not ours, is refused
// at open (OpenError notDatabase / foreign) and never written to; `setAside` moves it out of
// the way under a timestamped name.
//
// Failure: every operation returns HistoryStoreError ("SQLite: " + SQLite's message), leaves
// what was stored before untouched and never retries. A database at a later schema version is
// never written by this one: a read-write open refuses it (OpenError newer, the file untouched),
// and a read-only open reads it as far as this version understands it. Reads follow what the
// file holds (an older file opened read-only, or a later one, may lack tables or columns this
// version adds): an app query without the hourly sums sums the minutes, a missing flag reads as
// not estimated, a missing table reads as empty, missing minutes on battery read as none. Values that cannot be stored faithfully are handled by one
// rule: an optional reading that is not finite (or does not fit in milli-units) is stored
// absent (NULL); a per-app amount (joules, CPU seconds) that is not finite counts as none (0),
// as an absent energy figure does everywhere else; a time or a health value that is not finite
// refuses the write, because the row would have no meaning.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "BatteryCore/Storage/HistoryRecords.h"
#include "Foundation/Calendar.h"
#include "Foundation/Date.h"
#include "Platform/Folders.h"

struct sqlite3;

namespace tarvona {

struct HistoryStoreError {
    enum class Kind { sqlite };
    Kind kind = Kind::sqlite;
    std::string message;   // SQLite's message for the connection, or the store's own reason

    [[nodiscard]] std::string description() const { return "SQLite: " + message; }
    bool operator==(const HistoryStoreError&) const = default;
};

class HistoryStore {
public:
    static constexpr int64_t schemaVersion = 5;

    // Why a store could not be opened: its folder could not be made, there is no file and none
    // was to be created, the file is not a SQLite database or holds someone else's tables, a
    // later version wrote it (for writing only: read it read-only), or SQLite refused.
    struct OpenError {
        enum class Kind { folder, sqlite, missing, notDatabase, foreign, newer };
        Kind kind = Kind::sqlite;
        std::filesystem::path folder;   // Kind::folder: the folder that could not be made
        std::string message;            // the system's or SQLite's text

        [[nodiscard]] std::string description() const;
        [[nodiscard]] HistoryStoreError storeError() const { return {HistoryStoreError::Kind::sqlite, message}; }
    };

    template <class T> using Result = std::expected<T, HistoryStoreError>;

    // Where the user's history lives: the product's Application Support folder.
    [[nodiscard]] static std::filesystem::path defaultURL(const Folders& folders);

    struct OpenOptions {
        // false: a missing file is OpenError::missing and nothing is created (readers).
        bool create = true;
        // How long a statement waits for another connection's lock (a writer's commit).
        int busyTimeoutMs = 2000;
        // true: open an existing file for reading only (implies no create); the schema is
        // read as it is, so a file of an earlier version may lack the running totals.
        bool readOnly = false;
    };

    // Opens (creating when missing) the database at `url`, making its folder first, switches it
    // to WAL and brings its schema to `schemaVersion`. Without a URL: a private in-memory
    // database that leaves no file.
    [[nodiscard]] static std::expected<HistoryStore, OpenError> open(const std::optional<std::filesystem::path>& url,
                                                                     OpenOptions options);
    [[nodiscard]] static std::expected<HistoryStore, OpenError> open(const std::optional<std::filesystem::path>& url)
    {
        return open(url, OpenOptions{});
    }

    // Moves an unusable history file (with its -wal and -shm companions) aside to
    // "<name>.unreadable-<UTC time>" in the same folder, never replacing an existing file.
    // Returns the new path of the main file.
    [[nodiscard]] static std::expected<std::filesystem::path, std::string> setAside(const std::filesystem::path& file,
                                                                                   Date now);

    HistoryStore(HistoryStore&&) noexcept = default;
    HistoryStore& operator=(HistoryStore&&) noexcept = default;
    ~HistoryStore() = default;

    // --- writes ---
    // One minute; a second write for the same minute replaces the first.
    [[nodiscard]] Result<void> insert(const PowerSample& sample);
    // One minute and what its window adds to the running totals, in one transaction: both or
    // neither. The totals are added to, never replaced, even when the minute's row is.
    [[nodiscard]] Result<void> insert(const PowerSample& sample, const RunningTotals& added);
    // Per-app minutes, all or nothing; a row for a stored (minute, app) adds to it.
    [[nodiscard]] Result<void> insert(std::span<const AppEnergy> rows);
    // A session with the same start replaces the stored one.
    [[nodiscard]] Result<void> insert(const SleepSession& session);
    // Folds the raw minutes of whole UTC hours before `before` into hourly rows and deletes them.
    [[nodiscard]] Result<void> rollUp(Date before);

    // --- queries (raw and rolled-up sides added together) ---
    [[nodiscard]] Result<std::vector<PowerSample>> samples(Date since) const;
    [[nodiscard]] Result<std::vector<AppTotal>> topApps(Date since, int64_t limit) const;
    [[nodiscard]] Result<std::vector<AppTotal>> topApps(Date from, Date to, int64_t limit) const;
    [[nodiscard]] Result<std::vector<AppHour>> appHours(const std::string& app, Date since) const;
    [[nodiscard]] Result<std::optional<DischargeStats>> dischargeWatts(Date from, Date to, int64_t minMinutes) const;
    [[nodiscard]] Result<std::vector<SleepSession>> sleepSessions(Date since) const;
    [[nodiscard]] Result<std::vector<HourSummary>> hourSummaries(Date since) const;
    [[nodiscard]] Result<std::vector<HourDetail>> hourDetails(Date since) const;

    // --- daily health ---
    // One point per local day of `calendar` (the caller passes Calendar::current()); the last
    // write of a day wins.
    [[nodiscard]] Result<void> recordHealth(const HealthPoint& point, const Calendar& calendar);
    [[nodiscard]] Result<std::vector<HealthPoint>> healthHistory() const;

    // --- running totals ---
    // Everything counted since the file began; absent in a file of an earlier version opened
    // read-only (it has no totals yet).
    [[nodiscard]] Result<std::optional<RunningTotals>> runningTotals() const;

    // --- extent ---
    // The oldest minute or hour on record.
    [[nodiscard]] Result<std::optional<Date>> earliestTime() const;
    [[nodiscard]] Result<int64_t> hourlyCount() const;

private:
    struct Close {
        void operator()(sqlite3* db) const;
    };
    // What the file holds of what the reads use, beyond the first version's tables.
    struct Layout {
        bool appHourSums = true;     // app_energy_hourly
        bool appEstimated = true;    // the estimated flag of app_energy and app_hourly
        bool batteryMinutes = true;  // hourly.battery_minutes
        bool sleepSessions = true;
        bool health = true;
        bool runningTotals = true;
    };
    explicit HistoryStore(std::unique_ptr<sqlite3, Close> db) : db_(std::move(db)) {}
    [[nodiscard]] Result<void> readLayout();

    [[nodiscard]] Result<std::optional<int64_t>> scalarInt(const char* sql) const;
    [[nodiscard]] Result<void> migrate();

    std::unique_ptr<sqlite3, Close> db_;
    Layout layout_;
};

} // namespace tarvona
