// MacKeyboardClient: a Mac's keyboard brightness client as its runtime offers it: a list of
// backlight ids, and methods found by selector whose type encodings ("f24@0:8Q16") must be
// checked before they are called (MacKeyboardLight does). Calling a method whose encoding was
// not checked against the shape of the call is the caller's error.
//
// Selectors used: "copyKeyboardBacklightIDs", "brightnessForKeyboard:",
// "isAutoBrightnessEnabledForKeyboard:", "idleDimTimeForKeyboard:",
// "isBacklightSuppressedOnKeyboard:", "setBrightness:forKeyboard:",
// "setIdleDimTime:forKeyboard:".
//
// Implementations: the virtual Mac's (over its socket) and a fake for tests. A call that fails
// on the way gives 0 or false and is bounded in time. Not thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Foundation/PropertyValue.h"

namespace tarvona {

class MacKeyboardClient {
public:
    virtual ~MacKeyboardClient() = default;

    // "copyKeyboardBacklightIDs": normally a list of numbers; absent when it returns no list.
    [[nodiscard]] virtual std::optional<PropertyArray> copyKeyboardBacklightIDs() = 0;
    // The type encoding of the client's instance method for `selector`; absent when missing.
    [[nodiscard]] virtual std::optional<std::string> methodTypes(std::string_view selector) = 0;

    // Getters taking the keyboard id: "f@:Q", "B@:Q", "d@:Q".
    [[nodiscard]] virtual float callFloat(std::string_view selector, uint64_t keyboard) = 0;
    [[nodiscard]] virtual bool callBool(std::string_view selector, uint64_t keyboard) = 0;
    [[nodiscard]] virtual double callDouble(std::string_view selector, uint64_t keyboard) = 0;
    // Setters: "B@:fQ", "B@:dQ". The result is the method's own.
    virtual bool callSetFloat(std::string_view selector, float value, uint64_t keyboard) = 0;
    virtual bool callSetDouble(std::string_view selector, double value, uint64_t keyboard) = 0;
};

} // namespace tarvona
