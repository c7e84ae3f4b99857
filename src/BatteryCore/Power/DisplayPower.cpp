/*
 * Models display power as a quadratic in brightness plus a fixed floor, and zero when dark or
 * closed.
 */
#include "BatteryCore/Power/DisplayPower.h"

#include <cmath>

namespace tarvona {

double displayWatts(std::optional<double> brightness, bool lidClosed)
{
    if (!brightness || lidClosed || !std::isfinite(*brightness) || !(*brightness > 0)) return 0;
    const double b = *brightness;
    return 4.4 * b * b + 0.6;
}

} // namespace tarvona
