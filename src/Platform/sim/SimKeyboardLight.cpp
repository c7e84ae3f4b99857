/*
 * Implements MacKeyboardClient by sending each call to the virtual machine as a JSON "keyboard"
 * request. The "call" field (ids, types, get or set) picks the operation, and the answer's "value"
 * carries the result. make() first asks whether the framework exists and builds a client only if
 * that answer's value is true. In every case it returns a MacKeyboardLight, which does the
 * signature checks. The getters and setters turn a missing or mistyped value into 0 or false.
 */
#include "Platform/sim/SimKeyboardLight.h"

#include "Platform/sim/MacKeyboardLight.h"
#include "Platform/sim/SimSystemState.h"
#include "Platform/sim/VirtualMac.h"

namespace tarvona {

std::unique_ptr<KeyboardLight> SimKeyboardLight::make(const std::filesystem::path& machineRoot, std::chrono::milliseconds timeout)
{
    auto answer = VirtualMac::request(machineRoot, json::Json{{"op", "keyboard"}, {"call", "framework"}}, timeout);
    std::unique_ptr<MacKeyboardClient> client;
    // The constructor is private, so new is used. A failed request, or a value that is false or
    // missing, leaves the client null, and the returned light then reports not present.
    if (answer && answer->value("value", false)) client.reset(new SimKeyboardLight(machineRoot, timeout));
    return std::make_unique<MacKeyboardLight>(std::move(client));
}

std::optional<json::Json> SimKeyboardLight::call(json::Json message) const
{
    // op is forced here, so callers supply only the fields specific to their call.
    message["op"] = "keyboard";
    auto answer = VirtualMac::request(root_, message, timeout_);
    if (!answer || !answer->is_object()) return std::nullopt;
    // An answer without "value" gives a JSON null rather than an absent result, so each caller
    // checks the type itself.
    return answer->value("value", json::Json());
}

std::optional<PropertyArray> SimKeyboardLight::copyKeyboardBacklightIDs()
{
    const auto value = call({{"call", "ids"}});
    // Only an array is accepted. Its null elements are dropped during conversion, so [3, null]
    // becomes [3].
    if (!value || !value->is_array()) return std::nullopt;
    const auto list = propertyValueFromJson(*value);
    const PropertyArray* array = list ? list->asArray() : nullptr;
    return array ? std::optional<PropertyArray>(*array) : std::nullopt;
}

std::optional<std::string> SimKeyboardLight::methodTypes(std::string_view selector)
{
    const auto value = call({{"call", "types"}, {"selector", std::string(selector)}});
    return value && value->is_string() ? std::optional<std::string>(value->get<std::string>()) : std::nullopt;
}

float SimKeyboardLight::callFloat(std::string_view selector, uint64_t keyboard)
{
    // Float reads share callDouble's "get" request and are narrowed afterwards.
    return static_cast<float>(callDouble(selector, keyboard));
}

bool SimKeyboardLight::callBool(std::string_view selector, uint64_t keyboard)
{
    const auto value = call({{"call", "get"}, {"selector", std::string(selector)}, {"keyboard", keyboard}});
    // Only a JSON true gives true; 1 or "true" read as false.
    return value && value->is_boolean() && value->get<bool>();
}

double SimKeyboardLight::callDouble(std::string_view selector, uint64_t keyboard)
{
    const auto value = call({{"call", "get"}, {"selector", std::string(selector)}, {"keyboard", keyboard}});
    // A value that json::asDouble cannot turn into a number reads as 0.
    return value ? json::asDouble(*value).value_or(0) : 0;
}

bool SimKeyboardLight::callSetFloat(std::string_view selector, float value, uint64_t keyboard)
{
    // Float writes are widened and sent as the same "set" request that callSetDouble builds.
    return callSetDouble(selector, static_cast<double>(value), keyboard);
}

bool SimKeyboardLight::callSetDouble(std::string_view selector, double value, uint64_t keyboard)
{
    const auto answer = call({{"call", "set"}, {"selector", std::string(selector)}, {"value", value}, {"keyboard", keyboard}});
    // The write counts as done only when the machine answers with the value true.
    return answer && answer->is_boolean() && answer->get<bool>();
}

} // namespace tarvona
