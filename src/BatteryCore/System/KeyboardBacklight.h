// KeyboardBacklight: reads and changes the built-in keyboard's backlight through the machine's
// KeyboardLight: its level, whether it follows ambient light, after how many idle seconds it
// dims, and whether the system holds it off. What the machine does not know reads as its
// default (false, 0); a light that is missing or cannot be read gives no reading. Levels set
// are clamped first. Nothing throws or logs.
//
// The application builds one with the machine's light. All calls into the light happen under
// this object's lock, so every method may be called from any thread.
#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include "BatteryCore/System/KeyboardBacklightState.h"
#include "Platform/KeyboardLight.h"

namespace tarvona {

class KeyboardBacklight {
public:
    using State = KeyboardBacklightState;

    // A null light: none at all.
    explicit KeyboardBacklight(std::unique_ptr<KeyboardLight> light);

    // A light exists and names a backlit keyboard.
    [[nodiscard]] bool isAvailable() const;
    [[nodiscard]] std::optional<State> read();
    // Whether setBrightness can take effect here.
    [[nodiscard]] bool canSetBrightness();
    // Clamped to 0...1 (not-a-number as 1).
    void setBrightness(double level);
    // Negative values and not-a-number as 0.
    void setIdleDim(double seconds);

    [[nodiscard]] static double clampedBrightness(double level);
    [[nodiscard]] static double clampedIdleDim(double seconds);

private:
    mutable std::mutex lock_;
    std::unique_ptr<KeyboardLight> light_;
};

} // namespace tarvona
