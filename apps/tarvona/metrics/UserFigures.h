// UserFigures: what a user's history adds to the machine's metrics (the running totals, the
// heaviest applications of the last ten minutes, the health forecast and the time left), and
// its compact JSON form, in which a reader running as that user hands them to a process that
// does not trust it (see UserHistory.h).
//
// `userFigures` reads the history (null: none, and the forecast and time left rest on the
// battery alone). Failures: a query that fails is reported with SQLite's text. The decoder is
// strict and bounded: a document that is not exactly this record, holds more applications than
// are shown or numbers that are not finite, is refused whole. Thread rules: the store's.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "BatteryCore/Battery/BatterySnapshot.h"
#include "BatteryCore/Storage/HistoryStore.h"
#include "Foundation/Calendar.h"
#include "Foundation/Date.h"
#include "Foundation/Json.h"
#include "metrics/MetricsText.h"

namespace tarvona::metrics {

struct UserFigures {
    std::optional<RunningTotals> totals;
    std::vector<AppPower> apps;              // heaviest first, at most `topApps`
    std::optional<HealthForecast> forecast;  // `basis` is not carried
    std::optional<TimeEstimate> timeLeft;    // on battery only; `basis` is not carried
    bool operator==(const UserFigures&) const = default;
};

// The span the applications' power is averaged over.
inline constexpr double kAppSpan = 600;

[[nodiscard]] std::expected<UserFigures, std::string> userFigures(const HistoryStore* history,
                                                                  const std::optional<BatterySnapshot>& battery, Date now,
                                                                  const Calendar& calendar);

[[nodiscard]] std::string encode(const UserFigures& figures);
[[nodiscard]] json::Decoded<UserFigures> decodeUserFigures(std::string_view bytes);

// The figures' part of the metrics input.
void fill(MetricsInput& input, const UserFigures& figures);

} // namespace tarvona::metrics
