// InsightGathering: the insight cards' input assembled from the history and the live readings,
// with the windows each rule looks at: the latest minute of the last 5 minutes for the screen
// and power state, the apps of the last 10 minutes, today against the days of the week before
// it, the sleeps of the last two days, and the report over the last 28 days. The views and the
// recorder (the widget's insight line) both show the cards built here.
//
// Reads the store it is given (on the caller's thread); the rules themselves stay pure
// (InsightEngine). A null store means no history yet: the cards from the live readings only.
// Failures: the store's error for the first read that fails; nothing is retried.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "BatteryCore/Battery/BatterySnapshot.h"
#include "BatteryCore/Insights/Insight.h"
#include "BatteryCore/Insights/InsightEngine.h"
#include "BatteryCore/Patterns/BatteryReport.h"
#include "BatteryCore/Storage/HistoryStore.h"
#include "Foundation/Calendar.h"
#include "Foundation/Date.h"

namespace tarvona::InsightGathering {

// What the machine says now, beside the history.
struct Live {
    std::optional<BatterySnapshot> battery;   // absent without a battery
    int64_t limit = 100;                      // the charge limit in force; 100 when none or no daemon
    bool adapterCut = false;                  // the daemon holds the adapter off
    std::string noun = "Mac";                 // what the cards call the machine (Machine::noun)
};

// Reports cover this many days unless asked otherwise; the cards read one this long.
inline constexpr int kReportDays = 28;

struct Report {
    std::optional<BatteryReport> report;   // absent: no hour has sampled minutes
    std::set<std::string> estimatedApps;   // top apps whose energy is partly estimated
    std::vector<HourDetail> hours;         // what the report was built from, oldest first
};

// The battery report over the `days` before `now`, with `battery` giving the energy of a full
// charge where it is known.
[[nodiscard]] std::expected<Report, HistoryStoreError> report(const HistoryStore& history, int days,
                                                              const std::optional<BatterySnapshot>& battery, Date now,
                                                              const Calendar& calendar);

// The engine's input; `history` null: no history yet.
[[nodiscard]] std::expected<InsightInput, HistoryStoreError> input(const HistoryStore* history, const Live& live, Date now,
                                                                   const Calendar& calendar);

// The cards (InsightEngine::insights over `input`, with `more` rules after the fixed ones).
[[nodiscard]] std::expected<std::vector<Insight>, HistoryStoreError>
insights(const HistoryStore* history, const Live& live, Date now, const Calendar& calendar,
         std::span<const InsightEngine::Rule> more = {});

} // namespace tarvona::InsightGathering
