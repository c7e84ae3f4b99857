// The keyboard backlight's reading (KeyboardBacklight::State). Plain value.
#pragma once

namespace tarvona {

struct KeyboardBacklightState {
    double brightness = 0;     // 0...1
    bool autoBrightness = false; // "auto": follows ambient light
    double idleDimSeconds = 0;
    bool suppressed = false;

    // The backlight is taken to draw 0.5 W at full level.
    [[nodiscard]] double watts() const { return suppressed ? 0 : brightness * 0.5; }
    bool operator==(const KeyboardBacklightState&) const = default;
};

} // namespace tarvona
