// SQLiteStatement: the history store's thin layer over the SQLite 3 C API, shared by its writes
// and its queries: typed parameter values, a prepared statement that is finalised when it goes
// out of scope, and a transaction guard that rolls back unless committed.
//
// Internal to the store. Not thread-safe (the store's connection is opened without SQLite's
// mutex). Every failure comes back as a HistoryStoreError carrying SQLite's message for the
// connection, read at the moment of failure.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <sqlite3.h>

#include "BatteryCore/Storage/HistoryStore.h"

namespace tarvona::sqlite {

// One parameter value. The kinds are closed: a value SQLite cannot bind does not compile.
using Value = std::variant<std::monostate, bool, int64_t, double, std::string>;

[[nodiscard]] inline HistoryStoreError lastError(sqlite3* db)
{
    return HistoryStoreError{HistoryStoreError::Kind::sqlite, sqlite3_errmsg(db)};
}

// Runs a script (pragmas, schema, transaction control) with sqlite3_exec.
[[nodiscard]] std::expected<void, HistoryStoreError> exec(sqlite3* db, const char* sql);

class Statement {
public:
    // Compiles the whole text and binds value i to parameter i + 1.
    [[nodiscard]] static std::expected<Statement, HistoryStoreError> prepare(sqlite3* db, std::string_view sql,
                                                                           std::span<const Value> bindings = {});

    // Readies the statement for another run with new values (a batch compiles it once).
    [[nodiscard]] std::expected<void, HistoryStoreError> rebind(std::span<const Value> bindings);

    // true: a row is ready; false: done.
    [[nodiscard]] std::expected<bool, HistoryStoreError> step();
    // Steps once and expects "done".
    [[nodiscard]] std::expected<void, HistoryStoreError> run();

    [[nodiscard]] bool isNull(int column) const;
    [[nodiscard]] int64_t int64(int column) const;     // NULL reads as 0
    [[nodiscard]] double real(int column) const;       // NULL reads as 0
    [[nodiscard]] bool boolean(int column) const { return int64(column) != 0; }
    [[nodiscard]] std::optional<int64_t> optionalInt64(int column) const;
    [[nodiscard]] std::optional<double> optionalReal(int column) const;
    [[nodiscard]] std::optional<std::string> optionalText(int column) const;
    [[nodiscard]] std::string text(int column) const { return optionalText(column).value_or(""); }
    // The text without a copy, valid until the next step; NULL reads as empty.
    [[nodiscard]] std::string_view textView(int column) const;

private:
    struct Finalize {
        void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
    };
    Statement(sqlite3* db, sqlite3_stmt* s) : db_(db), stmt_(s) {}
    [[nodiscard]] std::expected<void, HistoryStoreError> bind(std::span<const Value> bindings);
    sqlite3* db_;
    std::unique_ptr<sqlite3_stmt, Finalize> stmt_;
};

// "BEGIN" on construction; "ROLLBACK" on destruction unless commit() succeeded. A failed
// rollback is swallowed: the caller already reports the first failure.
class Transaction {
public:
    [[nodiscard]] static std::expected<Transaction, HistoryStoreError> begin(sqlite3* db);
    Transaction(Transaction&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
    Transaction& operator=(Transaction&&) = delete;
    ~Transaction();
    [[nodiscard]] std::expected<void, HistoryStoreError> commit();

private:
    explicit Transaction(sqlite3* db) : db_(db) {}
    sqlite3* db_;
};

} // namespace tarvona::sqlite
