// HealthForecaster: the battery's health now (capacity against design) and how fast it wears:
// the loss per month, the cycles left until 80 % health and the date it is expected, from the
// daily health history and the cycle count. Pure and stateless; any thread may call it.
// Without a design capacity there is no forecast; with too little history the forecast
// rests on the cycle count alone and says so in `basis`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "BatteryCore/Battery/BatterySnapshot.h"
#include "BatteryCore/Storage/HistoryRecords.h"
#include "Foundation/Date.h"

namespace tarvona {

struct HealthForecast {
    double health = 0;                   // fraction of design capacity, 1.0 = new
    std::optional<int64_t> cyclesTo80;   // 0 when already at or below 0.8
    std::optional<Date> date80;
    std::optional<double> lossPerMonth;  // health lost per 30 days, as a fraction
    std::string basis;                   // "63 days of history", "412 cycles so far"
    bool operator==(const HealthForecast&) const = default;
};

namespace HealthForecaster {

[[nodiscard]] std::optional<HealthForecast> forecast(const std::vector<HealthPoint>& history,
                                                     const BatterySnapshot& current, Date now);

// Least-squares slope of y over x; absent with fewer than 5 points or no spread in x.
[[nodiscard]] std::optional<double> regressionSlope(const std::vector<std::pair<double, double>>& points);

} // namespace HealthForecaster
} // namespace tarvona
