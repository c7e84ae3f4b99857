/*
 * Estimates battery health as capacity over design capacity and projects wear. forecast derives a
 * per-cycle loss from the cycle count, which gives the cycles left to 80%. With at least 14 days
 * of finite history it also takes the faster of two daily rates. One comes from cycles gained per
 * day, the other from the negated least-squares slope of health over days. That rate gives a
 * monthly loss and a date for 80%.
 */
#include "BatteryCore/Predictions/HealthForecaster.h"

#include <algorithm>
#include <cmath>

#include "Foundation/Format.h"

namespace tarvona::HealthForecaster {

std::optional<double> regressionSlope(const std::vector<std::pair<double, double>>& points)
{
    // Needs at least five points.
    if (points.size() < 5) return std::nullopt;
    double mx = 0;
    double my = 0;
    for (const auto& [x, y] : points) {
        mx += x;
        my += y;
    }
    mx /= static_cast<double>(points.size());
    my /= static_cast<double>(points.size());
    double sxy = 0;
    double sxx = 0;
    for (const auto& [x, y] : points) {
        sxy += (x - mx) * (y - my);
        sxx += (x - mx) * (x - mx);
    }
    // All x equal gives zero spread, so there is no slope. The negated test also covers NaN.
    if (!(sxx > 0)) return std::nullopt;
    const double slope = sxy / sxx;
    return std::isfinite(slope) ? std::optional(slope) : std::nullopt;
}

std::optional<HealthForecast> forecast(const std::vector<HealthPoint>& history, const BatterySnapshot& current, Date now)
{
    if (!current.designCapacity || *current.designCapacity <= 0) return std::nullopt;
    // Here the nominal capacity is preferred over the full-charge one.
    const auto capacity = current.nominalChargeCapacity ? current.nominalChargeCapacity : current.fullChargeCapacity;
    if (!capacity) return std::nullopt;

    HealthForecast f;
    const double h = static_cast<double>(*capacity) / static_cast<double>(*current.designCapacity);
    const int64_t cycles = current.cycleCount;
    // Under 50 cycles the loss is a fixed 0.0002 per cycle. Otherwise it is the average loss so
    // far, at least 0.00005. Example: health 0.9 at 500 cycles gives 0.0002 per cycle, so 500
    // cycles to 80%.
    const double perCycle = cycles < 50 ? 0.0002 : std::max((1 - h) / static_cast<double>(cycles), 0.00005);
    f.health = h;
    // Health at or below 0.8 leaves 0 cycles.
    f.cyclesTo80 = h > 0.8 ? roundToInt((h - 0.8) / perCycle) : std::optional<int64_t>(0);

    std::vector<HealthPoint> points;
    for (const auto& p : history) {
        if (std::isfinite(p.day.sinceReference()) && std::isfinite(p.health)) points.push_back(p);
    }
    std::stable_sort(points.begin(), points.end(), [](const auto& a, const auto& b) { return a.day < b.day; });
    const double span = points.empty() ? 0 : (points.back().day - points.front().day) / 86'400.0;
    // With under 14 days of span, neither a date nor a monthly loss is set.
    if (points.empty() || span < 14) {
        f.basis = std::to_string(cycles) + " cycles so far";
        return f;
    }

    // Daily loss implied by the cycles gained per day over the span.
    const double byCycles = perCycle * static_cast<double>(points.back().cycles - points.front().cycles) / span;
    std::vector<std::pair<double, double>> xy;
    xy.reserve(points.size());
    for (const auto& p : points) xy.emplace_back((p.day - points.front().day) / 86'400.0, p.health);
    const auto slope = regressionSlope(xy);
    // Falling health has a negative slope, so negating it makes a loss positive.
    const double bySlope = slope ? -*slope : 0.0;
    const double daily = std::max(byCycles, bySlope);
    // A date is set only above 0.8 and with a positive rate.
    if (h > 0.8 && daily > 0) {
        const double days = (h - 0.8) / daily;
        if (std::isfinite(days)) f.date80 = now + days * 86'400.0;
    }
    f.lossPerMonth = daily * 30;
    f.basis = std::to_string(truncClamped(span)) + " days of history";
    return f;
}

} // namespace tarvona::HealthForecaster
