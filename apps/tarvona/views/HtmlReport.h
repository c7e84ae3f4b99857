// HtmlReport: the battery report as one self-contained HTML page: charge level over the days,
// the weekday-by-hour heat map, battery energy per day, charge sessions and the top apps, each
// an inline SVG drawn here. No script, no font, no image or style sheet is fetched: the page
// forbids every fetch in its content security policy and reads the same offline.
//
// Every text that comes from the history (app names above all) is escaped for HTML. Pure
// function of its input and the calendar; thread-safe.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "BatteryCore/Patterns/BatteryReport.h"
#include "BatteryCore/Storage/HistoryRecords.h"
#include "Foundation/Calendar.h"
#include "Foundation/Date.h"

namespace tarvona::views {

struct HtmlReportInput {
    std::optional<BatteryReport> report;   // absent: no history yet
    std::vector<HourDetail> hours;         // for the charge level, oldest first
    std::set<std::string> estimatedApps;
    int days = 28;
    Date now;
};

[[nodiscard]] std::string htmlReport(const HtmlReportInput& input, const Calendar& calendar);

// &, <, >, " and ' as character references.
[[nodiscard]] std::string htmlEscape(std::string_view text);

} // namespace tarvona::views
