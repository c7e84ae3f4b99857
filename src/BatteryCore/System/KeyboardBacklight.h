// KeyboardBacklight: reads and changes the built-in keyboard's backlight through the platform's
// keyboard brightness client (the KeyboardLightService seam): its level, whether it follows
// ambient light, after how many idle seconds it dims, and whether the system holds it off.
//
// Every method of the client is called only after its type encoding, with the digits taken
// out, equals the shape the call expects; a missing client, keyboard id or method, or one of
// another shape, makes that call a no-op and the reading absent or defaulted. Nothing throws or
// logs.
//
// The application's main() builds the one instance with the backend it chose. All calls into
// the client happen under this object's lock, so every method may be called from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "BatteryCore/System/KeyboardBacklightState.h"
#include "Platform/KeyboardLightService.h"

namespace tarvona {

class KeyboardBacklight {
public:
    using State = KeyboardBacklightState;

    // Asks the client for its backlight ids once; a null client means no framework.
    explicit KeyboardBacklight(std::unique_ptr<KeyboardLightService> client);

    // A client exists and it named a keyboard.
    [[nodiscard]] bool isAvailable() const { return client_ && keyboard_; }
    // Absent when the level getter is unavailable; the other fields default when theirs are.
    [[nodiscard]] std::optional<State> read();
    // Clamped to 0...1 (not-a-number as 1).
    void setBrightness(double level);
    // Negative values and not-a-number as 0.
    void setIdleDim(double seconds);

    // A method's type encoding, digits removed, equals the expected signature.
    [[nodiscard]] static bool signatureMatches(std::string_view types, std::string_view expected);
    [[nodiscard]] static double clampedBrightness(double level);
    [[nodiscard]] static double clampedIdleDim(double seconds);

private:
    // The keyboard id when the method exists with the expected signature; call under the lock.
    [[nodiscard]] std::optional<uint64_t> method(std::string_view selector, std::string_view signature) const;

    mutable std::mutex lock_;
    std::unique_ptr<KeyboardLightService> client_;
    std::optional<uint64_t> keyboard_;
};

} // namespace tarvona
