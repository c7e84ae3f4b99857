// Export: the history as CSV files (samples, hours or apps) through CSVExport, and the parsing
// of the export's arguments. `--since` takes a local date ("2025-03-01"), a local date and time
// ("2025-03-01T08:30", seconds optional, a trailing "Z" for UTC) or an age ("90m", "36h",
// "7d", "2w"). Parsing is pure; `exportCSV` reads the store and reports progress through a
// callback; writing the file is the caller's (atomic, so a failure leaves nothing behind).
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "BatteryCore/Storage/HistoryStore.h"
#include "Foundation/Calendar.h"
#include "Foundation/Date.h"

namespace tarvona::views {

enum class ExportKind { samples, hours, apps };

[[nodiscard]] std::optional<ExportKind> exportKind(std::string_view name);

// The start of an export, or a message naming the accepted forms.
[[nodiscard]] std::expected<Date, std::string> parseSince(std::string_view text, Date now, const Calendar& calendar);

struct ExportResult {
    std::string csv;
    int64_t rows = 0;
};

// fraction 0...1 of the rows formatted so far; called every few thousand rows.
using ExportProgress = std::function<void(double fraction)>;

// `history` null: no history yet, the header line alone.
[[nodiscard]] std::expected<ExportResult, std::string> exportCSV(const HistoryStore* history, ExportKind kind, Date since,
                                                                 const ExportProgress& progress = {});

} // namespace tarvona::views
