/*
 * Estimates time to empty, time to charge to a target, and the energy of a full charge.
 * timeToEmpty gathers up to three draw sources: the instant draw while unplugged, the 15-minute
 * draw, and the profile's usual or overall draw for this hour. It averages them by weight and
 * bounds the result with the largest and smallest source. timeToTarget charges at the present
 * power up to 80% and at 45% of it above.
 */
#include "BatteryCore/Predictions/Predictor.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "Foundation/Format.h"

namespace tarvona::Predictor {
namespace {

// Weights are relative: the average divides by their sum.
struct Source {
    double watts;
    double weight;
    const char* label;
};

// A live reading worth using: finite and above the noise of an idle machine.
std::optional<double> drawing(std::optional<double> w)
{
    // Rejects absent, non-finite and readings at or below 0.3 W.
    return w && std::isfinite(*w) && *w > 0.3 ? w : std::nullopt;
}

// A learned drain figure that can be divided by.
std::optional<double> positive(std::optional<double> w)
{
    return w && std::isfinite(*w) && *w > 0 ? w : std::nullopt;
}

} // namespace

std::optional<double> fullWh(const BatterySnapshot& battery)
{
    const auto capacity = battery.fullChargeCapacity ? battery.fullChargeCapacity : battery.nominalChargeCapacity;
    // A zero capacity holds no energy to plan with: the same as none.
    if (!capacity || *capacity <= 0 || battery.voltage <= 0) return std::nullopt;
    return static_cast<double>(battery.voltage) * static_cast<double>(*capacity) / 1'000'000.0;
}

std::optional<TimeEstimate> timeToEmpty(const BatterySnapshot& battery, std::optional<double> instantWatts,
                                        std::optional<double> recentWatts, const std::optional<UsageProfile>& profile,
                                        Date now, const Calendar& calendar)
{
    if (!battery.remainingCapacity || battery.voltage <= 0) return std::nullopt;
    // Remaining capacity times voltage over a million gives watt-hours. At most 0.5 Wh gives no
    // estimate.
    const double e = static_cast<double>(*battery.remainingCapacity) * static_cast<double>(battery.voltage) / 1'000'000.0;
    if (!(e > 0.5)) return std::nullopt;

    const auto instant = drawing(instantWatts);
    const auto recent = drawing(recentWatts);
    std::vector<Source> sources;
    if (!battery.externalConnected && instant) sources.push_back({*instant, 0.2, "now"});
    if (recent) sources.push_back({*recent, 0.5, "last 15 min"});
    if (profile) {
        const auto i = static_cast<size_t>(UsageProfile::slotIndex(now, calendar));
        const UsageProfile::Slot slot = i < profile->slots.size() ? profile->slots[i] : UsageProfile::Slot{};
        const auto usual = positive(slot.dischargeWatts);
        const auto average = positive(profile->overallDischargeWatts());
        // The hour's own figure needs 2 observed hours. Otherwise the overall average is used, if
        // there are 2 days of data.
        if (usual && slot.observedHours >= 2) sources.push_back({*usual, 0.3, "your usual"});
        else if (average && profile->daysOfData >= 2) sources.push_back({*average, 0.2, "your average"});
    }
    // Only when nothing else qualifies does the instant draw count while on external power, with
    // full weight.
    if (sources.empty() && instant) sources.push_back({*instant, 1.0, "now"});
    if (sources.empty()) return std::nullopt;

    double weighted = 0;
    double weights = 0;
    double largest = sources.front().watts;
    double smallest = sources.front().watts;
    std::string basis;
    for (const auto& s : sources) {
        weighted += s.watts * s.weight;
        weights += s.weight;
        largest = std::max(largest, s.watts);
        smallest = std::min(smallest, s.watts);
        basis += (basis.empty() ? "" : " + ") + std::string(s.label);
    }
    // Example: 8 W at 0.5 and 6 W at 0.3 give 5.8 / 0.8 = 7.25 W. For 50 Wh that is 414 minutes.
    // The low bound is 50 / 8 W, 375 minutes, and the high bound is 50 / 6 W, 500 minutes.
    const double avg = weighted / weights;
    const auto minutes = roundToInt(e / avg * 60);
    const auto low = roundToInt(e / std::max(1.1 * avg, largest) * 60);
    const auto high = roundToInt(e / std::min(0.9 * avg, smallest) * 60);
    // If any of the three figures cannot be rounded, there is no estimate.
    if (!minutes || !low || !high) return std::nullopt;
    return TimeEstimate{*minutes, *low, *high, basis};
}

std::optional<int64_t> timeToTarget(const BatterySnapshot& battery, int64_t target)
{
    if (!battery.isCharging) return std::nullopt;
    // Voltage times amperage over a million gives watts, positive only while current flows in.
    const double power = static_cast<double>(battery.voltage) * static_cast<double>(battery.amperage) / 1'000'000.0;
    const auto full = fullWh(battery);
    if (!(power > 0.5) || !full || battery.percent >= target) return std::nullopt;
    const double p = static_cast<double>(battery.percent);
    const double t = static_cast<double>(target);
    // Example: 60 Wh charging from 60% to 100% at 30 W. 12 Wh takes 0.4 h below 80% and 12 Wh
    // takes 0.89 h above it at 13.5 W, which is 77 minutes.
    const double below80 = std::max(std::min(t, 80.0) - p, 0.0);
    const double above80 = std::max(t - std::max(p, 80.0), 0.0);
    return roundToInt((*full * below80 / 100 / power + *full * above80 / 100 / (0.45 * power)) * 60);
}

} // namespace tarvona::Predictor
