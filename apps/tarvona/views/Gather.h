// Gathering what each view shows: the history file opened for reading beside a recorder that
// may be writing it, the store's rows read for one view, live readings, and the analytics run
// over them. The results are the inputs of the pure pages in Pages.h.
//
// Failures: a history file that is missing is "no history yet" (never created here); one that
// is not a SQLite database or holds another program's tables is moved aside under a
// timestamped name and reported; a query that fails (a lock held past the busy wait) is
// reported with SQLite's text. One thread; the store is not shared.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "BatteryCore/Battery/BatterySnapshot.h"
#include "BatteryCore/Battery/ChargerCheck.h"
#include "BatteryCore/Insights/Insight.h"
#include "BatteryCore/Insights/InsightGathering.h"
#include "BatteryCore/Patterns/TodayDiff.h"
#include "BatteryCore/Predictions/ChargingAdvisor.h"
#include "BatteryCore/Predictions/HealthForecaster.h"
#include "BatteryCore/Storage/HistoryStore.h"
#include "Foundation/Calendar.h"
#include "Foundation/Date.h"
#include "views/Pages.h"

namespace tarvona::views {

template <class T> using Gathered = std::expected<T, std::string>;

struct HistoryAccess {
    std::optional<HistoryStore> store;   // absent: no history file yet
    bool hasRows = false;                // the file holds at least one minute or hour
    [[nodiscard]] const HistoryStore* get() const { return hasRows && store ? &*store : nullptr; }
};

// Opens the history at `path` for a view. An unusable file is set aside (named with `now`) and
// the error says what happened and where it went.
[[nodiscard]] Gathered<HistoryAccess> openHistory(const std::filesystem::path& path, Date now);

// What the views read live: the battery (absent without one) and the daemon's settings.
struct LiveState {
    std::optional<BatterySnapshot> battery;
    int64_t limit = 100;       // the charge limit in force; 100 when none or no daemon
    bool adapterCut = false;   // the daemon holds the adapter off
    std::string noun = "Mac";  // what the texts call the machine (Machine::noun)

    [[nodiscard]] InsightGathering::Live forInsights() const { return {battery, limit, adapterCut, noun}; }
};

// Reports cover this many days unless asked otherwise.
using InsightGathering::kReportDays;

// `history` is null when there is no history yet.
[[nodiscard]] Gathered<ReportInput> gatherReport(const HistoryStore* history, int days, const LiveState& live, Date now,
                                                 const Calendar& calendar);
[[nodiscard]] Gathered<std::vector<Insight>> gatherInsights(const HistoryStore* history, const LiveState& live, Date now,
                                                            const Calendar& calendar);
[[nodiscard]] Gathered<std::optional<TodayDiff>> gatherToday(const HistoryStore& history, Date now, const Calendar& calendar);
[[nodiscard]] Gathered<PredictInput> gatherPredict(const HistoryStore* history, const LiveState& live, Date now,
                                                   const Calendar& calendar);
[[nodiscard]] Gathered<ChargingAdvice> gatherAdvice(const HistoryStore* history, const LiveState& live, Date now,
                                                    const Calendar& calendar);
[[nodiscard]] Gathered<std::optional<HealthForecast>> gatherHealth(const HistoryStore* history, const LiveState& live, Date now);
[[nodiscard]] Gathered<AppInput> gatherApp(const HistoryStore* history, const std::string& name, Date now,
                                           const Calendar& calendar);
[[nodiscard]] Gathered<std::optional<ChargerCheck>> gatherCharger(const HistoryStore* history, const LiveState& live, Date now);

} // namespace tarvona::views
