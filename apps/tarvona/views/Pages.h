// The views' pages: each view's records turned into a page for people (plain text, coloured
// and sized for the terminal it goes to) and a JSON document for programs. Pure functions of
// their arguments (the calendar formats local days and hours), so they are tested and
// benchmarked without a terminal, a store or a machine; thread-safe.
//
// Every page says in words when it has nothing to show (no history yet, no battery, no
// adapter). Application names come from the history and are printed as they are; the JSON
// carries them as strings.
#pragma once

#include <expected>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "BatteryCore/Battery/BatterySnapshot.h"
#include "BatteryCore/Battery/ChargerCheck.h"
#include "BatteryCore/Devices/DeviceBatteries.h"
#include "BatteryCore/Insights/Insight.h"
#include "BatteryCore/Patterns/AppDetail.h"
#include "BatteryCore/Patterns/BatteryReport.h"
#include "BatteryCore/Patterns/TodayDiff.h"
#include "BatteryCore/Predictions/ChargingAdvisor.h"
#include "BatteryCore/Predictions/HealthForecaster.h"
#include "BatteryCore/Predictions/Predictor.h"
#include "BatteryCore/SMC/ChargeControlKeys.h"
#include "BatteryCore/Storage/HistoryRecords.h"
#include "BatteryCore/System/Conflicts.h"
#include "Foundation/Calendar.h"
#include "Foundation/Json.h"
#include "Machine/Machine.h"
#include "views/Terminal.h"

namespace tarvona::views {

using json::Json;

struct Page {
    std::string text; // ends with a line feed
    Json json;
};

// The sentence every history view prints before there is any history.
inline constexpr const char* kNoHistory = "No history yet: nothing has been recorded on this machine so far.";

struct ReportInput {
    std::optional<BatteryReport> report;   // absent: no history
    int days = 28;                         // the period asked for
    std::set<std::string> estimatedApps;   // apps whose energy is partly estimated
    std::vector<HourDetail> hours;         // what the report was built from, oldest first
};
[[nodiscard]] Page reportPage(const ReportInput& input, const Calendar& calendar, const Terminal& terminal);

[[nodiscard]] Page insightsPage(const std::vector<Insight>& cards, bool haveHistory, const Terminal& terminal);

[[nodiscard]] Page todayPage(const std::optional<TodayDiff>& diff, bool haveHistory, const Terminal& terminal);

struct PredictInput {
    std::optional<BatterySnapshot> battery;
    std::optional<TimeEstimate> timeLeft;      // while on battery
    std::optional<int64_t> minutesToLimit;     // while charging
    int64_t limit = 100;
    bool haveHistory = false;
};
[[nodiscard]] Page predictPage(const PredictInput& input, const Terminal& terminal);

[[nodiscard]] Page advicePage(const ChargingAdvice& advice, int64_t limit, bool haveHistory, const Terminal& terminal);

[[nodiscard]] Page healthPage(const std::optional<HealthForecast>& forecast, const std::optional<BatterySnapshot>& battery,
                              const Calendar& calendar, const Terminal& terminal);

struct AppInput {
    std::string name;
    std::optional<AppDetail> detail;   // absent: nothing recorded for the app
    bool estimated = false;
    bool haveHistory = false;
    double windowHours = 0;            // the hours the seven days cover up to now
};
[[nodiscard]] Page appPage(const AppInput& input, const Calendar& calendar, const Terminal& terminal);

[[nodiscard]] Page devicesPage(const std::vector<DeviceBattery>& devices, const Terminal& terminal);

[[nodiscard]] Page conflictsPage(const std::vector<ConflictingTool>& tools, const Terminal& terminal);

[[nodiscard]] Page chargerPage(const std::optional<BatterySnapshot>& battery, const std::optional<ChargerCheck>& check,
                               const Terminal& terminal);

// `results`: the catalogue probe, or why the controller could not be opened.
// `note`: a line shown first, for a machine whose controller is not a Mac's.
[[nodiscard]] Page probePage(const std::expected<std::vector<ProbeResult>, std::string>& results, const Terminal& terminal,
                             const std::optional<std::string>& note = std::nullopt);

// Where there is no SMC (Linux): the kernel's charge-control attributes of each battery, read
// under `classDir`.
[[nodiscard]] Page sysfsProbePage(const std::vector<Machine::ChargeAttributes>& batteries,
                                  const std::filesystem::path& classDir, const Terminal& terminal);

// "45 min", "3 h 20 min", "26 h".
[[nodiscard]] std::string durationText(int64_t minutes);

} // namespace tarvona::views
