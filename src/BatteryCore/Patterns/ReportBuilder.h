// ReportBuilder: condenses hourly history (as the history store's queries return it) into one
// BatteryReport. Pure and stateless: the hours, the apps, `now` and the calendar that fixes
// day boundaries are arguments, so any thread may call it.
//
// Bad input never fails the build: hours that carry a non-finite number are dropped, hours out
// of order are taken from the earliest, and too little data leaves a field absent.
#pragma once

#include <optional>
#include <vector>

#include "BatteryCore/Patterns/BatteryReport.h"
#include "BatteryCore/Storage/HistoryRecords.h"
#include "Foundation/Calendar.h"
#include "Foundation/Date.h"

namespace tarvona::ReportBuilder {

// Absent when no hour has sampled minutes. `apps` are expected heaviest first; `fullWh` is
// the battery's full-charge energy.
[[nodiscard]] std::optional<BatteryReport> build(const std::vector<HourDetail>& hours,
                                                 const std::vector<AppTotal>& apps,
                                                 const std::vector<HealthPoint>& health,
                                                 std::optional<double> fullWh, Date now,
                                                 const Calendar& calendar);

// The charge sessions in the hours (consecutive charging hours at most two hours apart), the
// last `limit` of them, oldest first.
[[nodiscard]] std::vector<ChargeSession> sessions(const std::vector<HourDetail>& hours, int limit);

} // namespace tarvona::ReportBuilder
