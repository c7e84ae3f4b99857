/*
 * Answers SystemStateSource queries from the virtual machine. Each public method calls ask(),
 * which sends one {"op":"system"} request and keeps the whole answer object, and then picks out
 * its own field. propertyValueFromJson turns JSON recursively into the property tree that the
 * readers use. Each method has its own fallback: an empty dictionary or list, an absent value, 0
 * or false.
 */
#include "Platform/sim/SimSystemState.h"

#include "Platform/sim/VirtualMac.h"

namespace tarvona {

std::optional<PropertyValue> propertyValueFromJson(const json::Json& value)
{
    if (value.is_boolean()) return PropertyValue(value.get<bool>());
    // Unsigned is tested before signed because a non-negative JSON integer passes both tests. This
    // way 5 becomes a uint64_t and -5 an int64_t.
    if (value.is_number_unsigned()) return PropertyValue(value.get<uint64_t>());
    if (value.is_number_integer()) return PropertyValue(value.get<int64_t>());
    if (value.is_number_float()) return PropertyValue(value.get<double>());
    if (value.is_string()) return PropertyValue(value.get<std::string>());
    if (value.is_array()) {
        PropertyArray list;
        for (const auto& element : value)
            if (auto v = propertyValueFromJson(element)) list.push_back(std::move(*v));
        return PropertyValue(std::move(list));
    }
    if (value.is_object()) {
        PropertyDictionary dict;
        for (const auto& [key, element] : value.items())
            if (auto v = propertyValueFromJson(element)) dict.emplace(key, std::move(*v));
        return PropertyValue(std::move(dict));
    }
    return std::nullopt;
}

std::optional<json::Json> SimSystemState::ask() const
{
    auto answer = VirtualMac::request(root_, json::Json{{"op", "system"}}, timeout_);
    if (!answer || !answer->is_object()) return std::nullopt;
    return *answer;
}

PropertyDictionary SimSystemState::rootDomainProperties() const
{
    const auto answer = ask();
    // A missing rootDomain, or one that is not an object, gives an empty dictionary.
    if (!answer || !answer->contains("rootDomain")) return {};
    const auto value = propertyValueFromJson((*answer)["rootDomain"]);
    const PropertyDictionary* dict = value ? value->asDictionary() : nullptr;
    return dict ? *dict : PropertyDictionary{};
}

std::vector<SystemStateSource::Display> SimSystemState::activeDisplays() const
{
    const auto answer = ask();
    std::vector<Display> out;
    if (!answer || !(*answer)["displays"].is_array()) return out;
    for (const auto& d : (*answer)["displays"]) {
        const auto id = d.is_object() ? json::asInt(d.value("id", json::Json())) : std::nullopt;
        // Displays with a missing, non-integer or out-of-range id are skipped one by one, so ids
        // -1 and 4294967296 are dropped while the rest are kept.
        if (!id || *id < 0 || *id > UINT32_MAX) continue;
        // builtIn defaults to false when the field is missing.
        out.push_back({static_cast<uint32_t>(*id), d.value("builtIn", false)});
    }
    return out;
}

// The display id is ignored, so every display gets the same level. A false or missing
// brightnessFunction gives an absent level even when a brightness is present.
std::optional<float> SimSystemState::brightness(uint32_t) const
{
    const auto answer = ask();
    if (!answer || !answer->value("brightnessFunction", false)) return std::nullopt;
    const auto level = json::asDouble(answer->value("brightness", json::Json()));
    return level ? std::optional<float>(static_cast<float>(*level)) : std::nullopt;
}

int64_t SimSystemState::thermalState() const
{
    const auto answer = ask();
    // An unreachable machine, or a thermalState that is missing or not an integer, reads as 0.
    return answer ? json::asInt(answer->value("thermalState", json::Json())).value_or(0) : 0;
}

bool SimSystemState::lowPowerMode() const
{
    const auto answer = ask();
    return answer && answer->value("lowPowerMode", false);
}

std::optional<std::vector<SystemStateSource::ProcessAssertions>> SimSystemState::assertionsByProcess() const
{
    const auto answer = ask();
    if (!answer || !(*answer)["assertions"].is_array()) return std::nullopt;
    std::vector<ProcessAssertions> out;
    for (const auto& p : (*answer)["assertions"]) {
        const auto pid = p.is_object() ? json::asInt(p.value("pid", json::Json())) : std::nullopt;
        // Unlike displays, one bad pid discards the whole list and gives an absent result.
        if (!pid || *pid < INT32_MIN || *pid > INT32_MAX) return std::nullopt;
        ProcessAssertions entry;
        entry.pid = static_cast<int32_t>(*pid);
        // The path is optional; a value that is not a string is ignored.
        if (p.contains("path") && p["path"].is_string()) entry.executablePath = p["path"].get<std::string>();
        // Missing or null assertions become a default PropertyValue.
        entry.assertions = propertyValueFromJson(p.value("assertions", json::Json())).value_or(PropertyValue());
        out.push_back(std::move(entry));
    }
    return out;
}

std::optional<PropertyValue> SimSystemState::windowList() const
{
    const auto answer = ask();
    // A windows field that is present but null still gives an absent result, because
    // propertyValueFromJson maps null to absent.
    if (!answer || !answer->contains("windows")) return std::nullopt;
    return propertyValueFromJson((*answer)["windows"]);
}

} // namespace tarvona
