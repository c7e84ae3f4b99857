/*
 * Produces charging advice from the usage profile and a battery snapshot. advise first requires
 * three days of history and a usable capacity and voltage. It then walks the next 24 local hours
 * to find the first run of hours the profile marks as usually unplugged, summing the energy
 * expected over that run. That energy as a share of a full charge, plus a 10-point reserve, is
 * checked against the current limit. The result picks the message and any suggested limit.
 * LocalDayCache turns each hour into a weekday and hour slot.
 */
#include "BatteryCore/Predictions/ChargingAdvisor.h"

#include <cmath>

#include "BatteryCore/Patterns/LocalDayCache.h"
#include "Foundation/Format.h"
#include "Foundation/Localized/DateText.h"

namespace tarvona::ChargingAdvisor {
namespace {

// Falls back when the value is absent or not finite.
double finiteOr(std::optional<double> x, double fallback) { return x && std::isfinite(*x) ? *x : fallback; }

} // namespace

ChargingAdvice advise(const UsageProfile& profile, const std::optional<BatterySnapshot>& battery, int64_t limit,
                      Date now, const Calendar& calendar)
{
    const double known = profile.daysOfData;
    // The negated test also catches a NaN day count.
    if (!(known >= 3)) {
        // Example: 1.4 days gives ceil(1.6) = 2, "about 2 more days"; 2.5 days gives 1 and the
        // singular text. A non-finite count gives 3.
        const int64_t n = std::isfinite(known) ? truncClamped(std::ceil(3 - known)) : 3;
        const int64_t k = n >= 2 ? n : 1;
        return {"Learning your routine",
                n < 2 ? "Charging advice appears after about 1 more day of use."
                      : "Charging advice appears after about " + std::to_string(k) + " more days of use.",
                std::nullopt, std::nullopt};
    }

    // Prefers the full-charge capacity and falls back to the nominal one. There is no capacity
    // without a snapshot.
    const auto capacity = !battery ? std::nullopt
                          : battery->fullChargeCapacity ? battery->fullChargeCapacity
                                                        : battery->nominalChargeCapacity;
    // Capacity times voltage over a million gives watt-hours: 5000 × 11400 gives 57.
    const double full = capacity ? static_cast<double>(*capacity) * static_cast<double>(battery->voltage) / 1'000'000.0 : 0;
    if (!capacity || battery->voltage < 1 || !(full > 1)) return {"No battery data", "", std::nullopt, std::nullopt};
    if (!std::isfinite(now.sinceReference())) return {"No battery data", "", std::nullopt, std::nullopt};

    // The first run of consecutive away hours within the next 24.
    const auto overall = profile.overallDischargeWatts();
    std::optional<Date> stretchStart;
    int hours = 0;
    double wh = 0;
    LocalDayCache local(calendar);
    for (int i = 0; i < 24; ++i) {
        const Date t = now + 3'600.0 * i;
        const auto l = local(t);
        // When the local lookup fails, the hour falls back to the weekday 1, hour 0 slot.
        const auto index = static_cast<size_t>(l ? LocalDayCache::slotIndex(l->weekday, l->hour) : LocalDayCache::slotIndex(1, 0));
        const UsageProfile::Slot slot = index < profile.slots.size() ? profile.slots[index] : UsageProfile::Slot{};
        // An hour counts as away only with at least one observation and at least half of it
        // unplugged.
        const bool away = slot.observedHours >= 1 && slot.unpluggedFraction >= 0.5;
        if (!away) {
            // Plugged hours before the run are skipped. The first plugged hour after it ends the
            // run.
            if (stretchStart) break;
            continue;
        }
        if (!stretchStart) stretchStart = t;
        ++hours;
        // Uses the slot's watts, else the profile's overall average, else 6 W.
        const double w = finiteOr(slot.dischargeWatts, finiteOr(overall, 6.0));
        // Scaled by how often the hour is unplugged: 0.75 × 8 W adds 6 Wh.
        wh += slot.unpluggedFraction * w;
    }

    if (!stretchStart) {
        // A limit of 100 means none is set, so 80 is suggested.
        if (limit >= 100) {
            return {"Mostly plugged in for the next day", "A charge limit of 80% would reduce wear while you're plugged in.",
                    80, std::nullopt};
        }
        return {"Mostly plugged in for the next day",
                "Keeping the " + std::to_string(limit) + "% limit is ideal. The battery stays out of the stressful top range.",
                std::nullopt, std::nullopt};
    }

    // Example: 20 Wh of a 57 Wh battery is 35.1%, plus 10, rounded to 45.
    const int64_t need = roundClamped(wh / full * 100 + 10);
    std::string when = "now";
    // A run starting within half an hour reads "now". Otherwise the text shows the hour, with the
    // weekday when the run starts on another day.
    if (!(*stretchStart - now < 1'800)) {
        const bool sameDay = calendar.startOfDay(*stretchStart) == calendar.startOfDay(now);
        when = "from " + formatDate(calendar, *stretchStart, sameDay ? "h a" : "EEE h a");
    }
    const std::string base = "Your usual " + std::to_string(hours) + " h unplugged " + when + " takes about " +
                             std::to_string(need - 10) + "% (+10% spare)";
    if (limit >= need) return {std::to_string(limit) + "% is plenty", base + ".", std::nullopt, need};
    // Rounds the need up to a multiple of 5 with a cap of 100: 47 gives 50, and 98 gives 100.
    const int64_t up = std::min<int64_t>(truncClamped(std::ceil(static_cast<double>(need) / 5.0) * 5.0), 100);
    return {"Charge to " + std::to_string(up) + "% before then",
            base + ", more than your " + std::to_string(limit) + "% limit. Raise it for this stretch, then go back.", up,
            need};
}

} // namespace tarvona::ChargingAdvisor
