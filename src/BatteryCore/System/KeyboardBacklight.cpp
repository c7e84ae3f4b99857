/*
 * Puts every call into the machine's keyboard light behind one mutex and checks that a light
 * exists and is present before each use, so a null or absent light turns reads into no reading and
 * writes into no-ops.
 */
#include "BatteryCore/System/KeyboardBacklight.h"

#include <cmath>

namespace tarvona {

KeyboardBacklight::KeyboardBacklight(std::unique_ptr<KeyboardLight> light) : light_(std::move(light)) {}

bool KeyboardBacklight::isAvailable() const
{
    std::lock_guard guard(lock_);
    return light_ && light_->present();
}

double KeyboardBacklight::clampedBrightness(double level)
{
    // NaN and anything at or above 1 give 1: 1.7 gives 1, -0.2 gives 0, and 0.4 is kept.
    if (std::isnan(level) || level >= 1) return 1;
    return level < 0 ? 0 : level;
}

// Only NaN and negative values change; positive infinity passes through unchanged.
double KeyboardBacklight::clampedIdleDim(double seconds) { return std::isnan(seconds) || seconds < 0 ? 0 : seconds; }

std::optional<KeyboardBacklight::State> KeyboardBacklight::read()
{
    std::lock_guard guard(lock_);
    if (!light_ || !light_->present()) return std::nullopt;
    const auto levels = light_->read();
    if (!levels) return std::nullopt;
    // Fields the light cannot report take their defaults: false for flags and 0 seconds for the
    // idle dim.
    return State{levels->brightness, levels->autoBrightness.value_or(false), levels->idleDimSeconds.value_or(0),
                 levels->suppressed.value_or(false)};
}

bool KeyboardBacklight::canSetBrightness()
{
    std::lock_guard guard(lock_);
    return light_ && light_->present() && light_->canSetBrightness();
}

void KeyboardBacklight::setBrightness(double level)
{
    std::lock_guard guard(lock_);
    if (light_ && light_->present()) light_->setBrightness(clampedBrightness(level));
}

void KeyboardBacklight::setIdleDim(double seconds)
{
    std::lock_guard guard(lock_);
    if (light_ && light_->present()) light_->setIdleDim(clampedIdleDim(seconds));
}

} // namespace tarvona
