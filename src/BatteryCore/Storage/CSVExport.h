// CSVExport: history records as comma-separated text for a spreadsheet: per-minute samples,
// hourly details and per-application totals (with a 1/0 column marking estimated energy).
//
// Each function returns the whole file: a header line, then one line per record in list order,
// every line ending in a line feed; times in UTC ISO 8601 to whole seconds; absent values as
// empty fields. Only application names are ever quoted. Pure functions, thread-safe, never fail.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "BatteryCore/Storage/HistoryRecords.h"

namespace tarvona::CSVExport {

[[nodiscard]] std::string samples(std::span<const PowerSample> rows);
[[nodiscard]] std::string hours(std::span<const HourDetail> rows);
[[nodiscard]] std::string apps(std::span<const AppTotal> rows);

// A field as written: between double quotes with inner quotes doubled when it holds a comma, a
// double quote or a line break, otherwise unchanged.
[[nodiscard]] std::string quoted(std::string_view field);

} // namespace tarvona::CSVExport
