/*
 * Maps time points to their local day, weekday and hour, recomputing the cached day only when a
 * point falls outside it. It also turns a weekday and hour into a Monday-first heat-map index.
 */
#include "BatteryCore/Patterns/LocalDayCache.h"

#include <cmath>

namespace tarvona {

int LocalDayCache::slotIndex(int weekday, int hour)
{
    // Out-of-range values fall back to weekday 1 and hour 0.
    if (weekday < 1 || weekday > 7) weekday = 1;
    if (hour < 0 || hour > 23) hour = 0;
    // Monday (2) at 14:00 gives 14; Sunday (1) lands in row 6, at 144 plus the hour.
    return ((weekday + 5) % 7) * 24 + hour;
}

std::optional<LocalDayCache::Local> LocalDayCache::operator()(Date t)
{
    if (!std::isfinite(t.sinceReference())) return std::nullopt;
    if (!valid_ || t < start_ || t >= end_) {
        start_ = calendar_.startOfDay(t);
        end_ = calendar_.startOfDay(calendar_.addingDays(start_, 1));
        weekday_ = calendar_.weekday(start_);
        // A 23- or 25-hour day makes uniform_ false, so hours come from calendar_.hour.
        uniform_ = end_ - start_ == 86400.0;
        valid_ = start_ <= t && t < end_;
        if (!valid_) {
            // A calendar that cannot place t in a day of its own: ask it directly.
            const auto c = calendar_.components(t);
            return Local{start_, c.weekday, c.hour};
        }
    }
    if (uniform_) {
        const int hour = static_cast<int>(std::floor((t - start_) / 3600.0));
        // Arithmetic hour, clamped to 0...23.
        return Local{start_, weekday_, hour < 0 ? 0 : (hour > 23 ? 23 : hour)};
    }
    return Local{start_, weekday_, calendar_.hour(t)};
}

} // namespace tarvona
