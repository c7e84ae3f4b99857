/*
 * Adapts a keyboard brightness client to KeyboardLight. The constructor asks the client for its
 * backlight ids once and keeps the first one in keyboard_, but only when every id is a number.
 * Each later operation goes through method(), which returns that id only if the client reports an
 * encoding for the selector that matches the expected shape once its digits are stripped. read()
 * needs the brightness getter and fills the other readings only when their own methods pass. The
 * setters drop the call on any mismatch and ignore what the client returns.
 */
#include "Platform/sim/MacKeyboardLight.h"

namespace tarvona {

MacKeyboardLight::MacKeyboardLight(std::unique_ptr<MacKeyboardClient> client) : client_(std::move(client))
{
    // A null client leaves keyboard_ empty, so present() is false and every method() lookup fails.
    if (!client_) return;
    const auto ids = client_->copyKeyboardBacklightIDs();
    if (!ids || ids->empty()) return;
    // One non-numeric id rejects the whole list, not just that entry: [3, "x"] gives no keyboard
    // even though the first id is a number.
    for (const auto& id : *ids)
        if (!id.isNumber()) return;
    // A negative id wraps as the framework's unsigned conversion would.
    const PropertyValue& first = ids->front();
    // asUInt is tried first so that large unsigned ids keep their full range. If the first id
    // gives neither an unsigned nor a signed value, keyboard_ stays empty.
    if (const auto u = first.asUInt()) keyboard_ = *u;
    else if (const auto i = first.asInt()) keyboard_ = static_cast<uint64_t>(*i);
}

bool MacKeyboardLight::signatureMatches(std::string_view types, std::string_view expected)
{
    // Every ASCII digit is dropped and all other characters are kept in order, so "f24@0:8Q16"
    // becomes "f@:Q" and matches the brightness getter's shape.
    std::string stripped;
    for (char c : types)
        if (c < '0' || c > '9') stripped += c;
    // The comparison is exact, so any extra character left after stripping makes the method count
    // as missing.
    return stripped == expected;
}

std::optional<uint64_t> MacKeyboardLight::method(std::string_view selector, std::string_view signature) const
{
    // No types query is sent when the client or the keyboard id is missing.
    if (!client_ || !keyboard_) return std::nullopt;
    const auto types = client_->methodTypes(selector);
    // A selector with no reported encoding, or with one of another shape, yields no id, so the
    // caller skips the call.
    if (!types || !signatureMatches(*types, signature)) return std::nullopt;
    return keyboard_;
}

std::optional<KeyboardLight::Levels> MacKeyboardLight::read()
{
    // The brightness level is the only required reading. Without this getter the whole reading is
    // absent.
    const auto keyboard = method("brightnessForKeyboard:", "f@:Q");
    if (!keyboard) return std::nullopt;
    // Each field whose method fails to match keeps its default value.
    Levels l;
    l.brightness = static_cast<double>(client_->callFloat("brightnessForKeyboard:", *keyboard));
    if (auto k = method("isAutoBrightnessEnabledForKeyboard:", "B@:Q"))
        l.autoBrightness = client_->callBool("isAutoBrightnessEnabledForKeyboard:", *k);
    if (auto k = method("idleDimTimeForKeyboard:", "d@:Q")) l.idleDimSeconds = client_->callDouble("idleDimTimeForKeyboard:", *k);
    if (auto k = method("isBacklightSuppressedOnKeyboard:", "B@:Q"))
        l.suppressed = client_->callBool("isBacklightSuppressedOnKeyboard:", *k);
    return l;
}

// This checks the same selector and shape that setBrightness uses, so true means setBrightness
// will reach the client.
bool MacKeyboardLight::canSetBrightness() { return method("setBrightness:forKeyboard:", "B@:fQ").has_value(); }

void MacKeyboardLight::setBrightness(double level)
{
    // The level is narrowed to float because the 'f' in "B@:fQ" calls for one. The client's bool
    // result is discarded.
    if (auto k = method("setBrightness:forKeyboard:", "B@:fQ"))
        (void)client_->callSetFloat("setBrightness:forKeyboard:", static_cast<float>(level), *k);
}

void MacKeyboardLight::setIdleDim(double seconds)
{
    // Unlike brightness, the idle time goes through as a double, matching the 'd' in "B@:dQ".
    if (auto k = method("setIdleDimTime:forKeyboard:", "B@:dQ")) (void)client_->callSetDouble("setIdleDimTime:forKeyboard:", seconds, *k);
}

KeyboardLight::Words MacKeyboardLight::words() const
{
    return {"No keyboard light: the keyboard brightness client is missing or names no backlit keyboard.",
            "The keyboard light cannot be switched off: the brightness client has no setBrightness:forKeyboard: method "
            "of the expected shape.",
            ""};
}

} // namespace tarvona
