// How the history file keeps values: times as integer seconds since 1970, power, energy and
// CPU time in milli-units rounded half away from zero. Internal to the store; pure functions.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>

#include "BatteryCore/Storage/HistoryStore.h"
#include "Foundation/Date.h"
#include "Foundation/Format.h"

namespace tarvona::history {

// Seconds since 1970, truncated toward zero; refused when the date is not finite or too far out.
[[nodiscard]] std::expected<int64_t, HistoryStoreError> fileSeconds(Date d);
// The start of the date's minute, as a row key for minutes.
[[nodiscard]] std::expected<int64_t, HistoryStoreError> fileMinute(Date d);
// A query bound: truncated and clamped, so "since the beginning of time" works.
[[nodiscard]] int64_t parameterSeconds(Date d);
// W, J or s → milli-units; absent when absent, not finite or out of range.
[[nodiscard]] std::optional<int64_t> milli(std::optional<double> v);
// A per-app amount in milli-units; one that cannot be stored counts as none.
[[nodiscard]] int64_t milliAmount(double v);
// A reading kept as a real: absent when not finite.
[[nodiscard]] std::optional<double> finite(std::optional<double> v);

[[nodiscard]] inline Date dateFromFile(int64_t seconds) { return Date::fromUnix(static_cast<double>(seconds)); }

} // namespace tarvona::history
