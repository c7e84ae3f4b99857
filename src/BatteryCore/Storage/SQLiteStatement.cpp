/*
 * Wraps the SQLite 3 C API for the history store. exec runs whole scripts, Statement::prepare
 * compiles one statement and binds its values, step and run drive it, and the column readers copy
 * or view the current row. A compiled statement can be reused through rebind, which resets it and
 * drops old values before binding new ones. Transaction issues BEGIN and, unless commit succeeds,
 * ROLLBACK from its destructor. Each error is built from the connection's current message, so it
 * is taken before any further call on that connection.
 */
#include "BatteryCore/Storage/SQLiteStatement.h"

#include <climits>
#include <utility>

namespace tarvona::sqlite {

std::expected<void, HistoryStoreError> exec(sqlite3* db, const char* sql)
{
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) return std::unexpected(lastError(db));
    return {};
}

std::expected<Statement, HistoryStoreError> Statement::prepare(sqlite3* db, std::string_view sql,
                                                              std::span<const Value> bindings)
{
    // sqlite3_prepare_v2 takes the length as an int, so longer text is refused before the cast
    // could wrap to a negative or short length.
    if (sql.size() > static_cast<size_t>(INT_MAX)) return std::unexpected(HistoryStoreError{HistoryStoreError::Kind::sqlite, "statement too long"});
    sqlite3_stmt* raw = nullptr;
    const int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
    // Wrapping before the check means a statement handed back together with an error is still
    // finalised; a null pointer is simply never passed to the deleter.
    Statement statement(db, raw);   // owns it from here, on every path
    // SQLite returns OK with no statement when the text holds only whitespace or comments, and
    // that case is refused here too.
    if (rc != SQLITE_OK || raw == nullptr) return std::unexpected(lastError(db));

    // On a failed bind the local statement is destroyed on return, which finalises it.
    if (auto bound = statement.bind(bindings); !bound) return std::unexpected(bound.error());
    return statement;
}

std::expected<void, HistoryStoreError> Statement::bind(std::span<const Value> bindings)
{
    for (size_t i = 0; i < bindings.size(); ++i) {
        // SQLite numbers parameters from 1, so span element 0 goes to ?1 and element 2 to ?3.
        const int index = static_cast<int>(i) + 1;
        // The bind call is chosen by the variant's active kind: monostate binds NULL and bool
        // binds the integer 0 or 1.
        const int bound = std::visit(
            [&](const auto& v) -> int {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, std::monostate>) return sqlite3_bind_null(stmt_.get(), index);
                else if constexpr (std::is_same_v<T, bool>) return sqlite3_bind_int64(stmt_.get(), index, v ? 1 : 0);
                else if constexpr (std::is_same_v<T, int64_t>) return sqlite3_bind_int64(stmt_.get(), index, v);
                else if constexpr (std::is_same_v<T, double>) return sqlite3_bind_double(stmt_.get(), index, v);
                else
                    // Explicit length keeps names with embedded NUL intact; SQLite takes a copy.
                    return sqlite3_bind_text64(stmt_.get(), index, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
            },
            bindings[i]);
        // Binding stops at the first failing parameter; earlier ones stay bound until the next
        // rebind or finalise.
        if (bound != SQLITE_OK) return std::unexpected(lastError(db_));
    }
    return {};
}

std::expected<void, HistoryStoreError> Statement::rebind(std::span<const Value> bindings)
{
    // Binding fails on a statement that has already been stepped, so reset comes first; clearing
    // means a parameter missing from the new span reads as NULL instead of keeping its old value.
    sqlite3_reset(stmt_.get());   // its code repeats the last step's, which was already reported
    sqlite3_clear_bindings(stmt_.get());
    return bind(bindings);
}

std::expected<bool, HistoryStoreError> Statement::step()
{
    // Any other result code, such as busy or a constraint failure, becomes an error.
    switch (sqlite3_step(stmt_.get())) {
    case SQLITE_ROW: return true;
    case SQLITE_DONE: return false;
    default: return std::unexpected(lastError(db_));
    }
}

std::expected<void, HistoryStoreError> Statement::run()
{
    auto stepped = step();
    if (!stepped) return std::unexpected(stepped.error());
    // run serves statements that return no rows, so a row here means the wrong call was used; the
    // statement stays mid-run until the next rebind.
    if (*stepped) return std::unexpected(HistoryStoreError{HistoryStoreError::Kind::sqlite, "statement returned a row"});
    return {};
}

// These readers only make sense after step has returned true.
bool Statement::isNull(int column) const { return sqlite3_column_type(stmt_.get(), column) == SQLITE_NULL; }
int64_t Statement::int64(int column) const { return sqlite3_column_int64(stmt_.get(), column); }
double Statement::real(int column) const { return sqlite3_column_double(stmt_.get(), column); }

std::optional<int64_t> Statement::optionalInt64(int column) const
{
    if (isNull(column)) return std::nullopt;
    return int64(column);
}

std::optional<double> Statement::optionalReal(int column) const
{
    if (isNull(column)) return std::nullopt;
    return real(column);
}

std::optional<std::string> Statement::optionalText(int column) const
{
    if (isNull(column)) return std::nullopt;
    // The text is fetched before its byte count so the count matches the text form of the value.
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt_.get(), column));
    const int size = sqlite3_column_bytes(stmt_.get(), column);
    // A null pointer for a column that is not NULL gives an empty string.
    return bytes ? std::string(bytes, static_cast<size_t>(size)) : std::string();
}

std::string_view Statement::textView(int column) const
{
    // A NULL column gives a null pointer and so an empty view; the view points into SQLite's
    // buffer and ends at the next step, reset or finalise.
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt_.get(), column));
    const int size = sqlite3_column_bytes(stmt_.get(), column);
    return bytes ? std::string_view(bytes, static_cast<size_t>(size)) : std::string_view();
}

std::expected<Transaction, HistoryStoreError> Transaction::begin(sqlite3* db)
{
    if (auto begun = exec(db, "BEGIN"); !begun) return std::unexpected(begun.error());
    // Returned by move; the moved-from guard holds no connection, so its destructor does nothing.
    return Transaction(db);
}

Transaction::~Transaction()
{
    // Only a guard that was neither committed nor moved from still holds a connection.
    if (db_) (void)sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

std::expected<void, HistoryStoreError> Transaction::commit()
{
    if (auto done = exec(db_, "COMMIT"); !done) return done;   // the destructor rolls back
    // Clearing the connection marks the guard done, so its destructor sends no ROLLBACK after a
    // successful COMMIT.
    db_ = nullptr;
    return {};
}

} // namespace tarvona::sqlite
