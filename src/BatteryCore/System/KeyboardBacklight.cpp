#include "BatteryCore/System/KeyboardBacklight.h"

#include <cmath>

namespace tarvona {

KeyboardBacklight::KeyboardBacklight(std::unique_ptr<KeyboardLightService> client) : client_(std::move(client))
{
    if (!client_) return;
    const auto ids = client_->copyKeyboardBacklightIDs();
    if (!ids || ids->empty()) return;
    for (const auto& id : *ids)
        if (!id.isNumber()) return;
    // A negative id wraps as the framework's unsigned conversion would.
    const PropertyValue& first = ids->front();
    if (const auto u = first.asUInt()) keyboard_ = *u;
    else if (const auto i = first.asInt()) keyboard_ = static_cast<uint64_t>(*i);
}

bool KeyboardBacklight::signatureMatches(std::string_view types, std::string_view expected)
{
    std::string stripped;
    for (char c : types)
        if (c < '0' || c > '9') stripped += c;
    return stripped == expected;
}

double KeyboardBacklight::clampedBrightness(double level)
{
    if (std::isnan(level) || level >= 1) return 1;
    return level < 0 ? 0 : level;
}

double KeyboardBacklight::clampedIdleDim(double seconds) { return std::isnan(seconds) || seconds < 0 ? 0 : seconds; }

std::optional<uint64_t> KeyboardBacklight::method(std::string_view selector, std::string_view signature) const
{
    if (!client_ || !keyboard_) return std::nullopt;
    const auto types = client_->methodTypes(selector);
    if (!types || !signatureMatches(*types, signature)) return std::nullopt;
    return keyboard_;
}

std::optional<KeyboardBacklight::State> KeyboardBacklight::read()
{
    std::lock_guard guard(lock_);
    const auto keyboard = method("brightnessForKeyboard:", "f@:Q");
    if (!keyboard) return std::nullopt;
    State s;
    s.brightness = static_cast<double>(client_->callFloat("brightnessForKeyboard:", *keyboard));
    if (auto k = method("isAutoBrightnessEnabledForKeyboard:", "B@:Q"))
        s.autoBrightness = client_->callBool("isAutoBrightnessEnabledForKeyboard:", *k);
    if (auto k = method("idleDimTimeForKeyboard:", "d@:Q")) s.idleDimSeconds = client_->callDouble("idleDimTimeForKeyboard:", *k);
    if (auto k = method("isBacklightSuppressedOnKeyboard:", "B@:Q"))
        s.suppressed = client_->callBool("isBacklightSuppressedOnKeyboard:", *k);
    return s;
}

void KeyboardBacklight::setBrightness(double level)
{
    std::lock_guard guard(lock_);
    if (auto k = method("setBrightness:forKeyboard:", "B@:fQ"))
        (void)client_->callSetFloat("setBrightness:forKeyboard:", static_cast<float>(clampedBrightness(level)), *k);
}

void KeyboardBacklight::setIdleDim(double seconds)
{
    std::lock_guard guard(lock_);
    if (auto k = method("setIdleDimTime:forKeyboard:", "B@:dQ"))
        (void)client_->callSetDouble("setIdleDimTime:forKeyboard:", clampedIdleDim(seconds), *k);
}

} // namespace tarvona
