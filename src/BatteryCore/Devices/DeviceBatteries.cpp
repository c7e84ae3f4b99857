/*
 * Builds lists of peripheral batteries from two sources. One is the registry services that carry a
 * numeric BatteryPercent and a product name. The other is the system profiler's Bluetooth JSON,
 * whose string levels are trimmed, parsed and clamped. Each device's kind comes from a keyword
 * search over its case-folded name and profiler type, and symbol maps the kind to an icon name.
 * merge keeps every registry entry and adds the profiler devices whose names the registry lacks.
 */
#include "BatteryCore/Devices/DeviceBatteries.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <initializer_list>
#include <set>

#include "Foundation/Localized/CaseFolding.h"
#include "Foundation/Json.h"
#include "Platform/ProcessRunner.h"

namespace tarvona {

namespace {

// Clamping in int64 before the cast keeps out-of-range levels from overflowing int; 150 becomes
// 100 and -5 becomes 0.
int clampPercent(int64_t v)
{
    return static_cast<int>(std::clamp<int64_t>(v, 0, 100));
}

// A profiler level: text such as "85%", " 85 %" or "-5" (signed decimal once '%' and spaces
// are trimmed from both ends). Anything else ("n/a", "", "85.5%") is not a level.
std::optional<int> level(const json::Json* value)
{
    if (!value || !value->is_string()) return std::nullopt;
    const std::string& text = value->get_ref<const std::string&>();
    size_t begin = 0, end = text.size();
    // "%" and spaces are stripped from the two ends only, so " 85 %" becomes "85", while "8 5"
    // keeps its inner space and fails.
    const auto trimmed = [](char c) { return c == '%' || c == ' '; };
    while (begin < end && trimmed(text[begin])) ++begin;
    while (end > begin && trimmed(text[end - 1])) --end;
    const char* first = text.data() + begin;
    const char* last = text.data() + end;
    // from_chars rejects a leading "+", so one is skipped by hand; "++5" and "+-5" are then
    // refused explicitly.
    const bool plus = first != last && *first == '+';
    if (plus) ++first;
    if (first == last || *first == '+' || (plus && *first == '-')) return std::nullopt;
    int64_t v = 0;
    const auto [stop, ec] = std::from_chars(first, last, v);
    // The whole trimmed text must parse; "85.5" stops at "." and fails.
    if (ec != std::errc() || stop != last) return std::nullopt;
    return clampPercent(v);
}

const json::Json* member(const json::Json& object, const char* key)
{
    // Every caller checks is_object first, so find runs on an object.
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::optional<DeviceBattery> profilerDevice(const std::string& name, const json::Json& props)
{
    DeviceBattery d;
    d.name = name;
    // Parts keep the fixed Left, Right, Case order whatever the JSON key order.
    for (auto [label, key] : {std::pair{"Left", "device_batteryLevelLeft"}, std::pair{"Right", "device_batteryLevelRight"},
                              std::pair{"Case", "device_batteryLevelCase"}})
        if (auto v = level(member(props, key))) d.parts.push_back({label, *v});

    // The level falls back in order: main level, general level, the lowest non-case part, then the
    // first part. For example, Left 80, Right 60 and Case 100 give 60, and Case 40 alone gives 40.
    std::optional<int> percent = level(member(props, "device_batteryLevelMain"));
    if (!percent) percent = level(member(props, "device_batteryLevel"));
    if (!percent)
        for (const auto& p : d.parts)
            if (p.label != "Case" && (!percent || p.percent < *percent)) percent = p.percent;
    if (!percent && !d.parts.empty()) percent = d.parts.front().percent;
    // A device with no readable level at all is left out.
    if (!percent) return std::nullopt;
    d.percent = *percent;

    std::optional<std::string_view> hint;
    const json::Json* minor = member(props, "device_minorType");
    if (minor && minor->is_string()) hint = minor->get_ref<const std::string&>();
    d.kind = DeviceBattery::kindFor(name, hint);
    return d;
}

} // namespace

std::string_view rawValue(DeviceBattery::Kind kind)
{
    using K = DeviceBattery::Kind;
    switch (kind) {
    case K::mouse: return "mouse";
    case K::keyboard: return "keyboard";
    case K::trackpad: return "trackpad";
    case K::headphones: return "headphones";
    case K::other: return "other";
    }
    return "other";
}

std::string_view DeviceBattery::symbol() const
{
    switch (kind) {
    case Kind::mouse: return "magicmouse";
    case Kind::keyboard: return "keyboard";
    case Kind::trackpad: return "rectangle.and.hand.point.up.left";
    // Headphones whose name contains "max" in any case get the "headphones" symbol; the others get
    // "airpods".
    case Kind::headphones: return containsIgnoringCase(name, "max") ? "headphones" : "airpods";
    case Kind::other: return "dot.radiowaves.left.and.right";
    }
    // Reached only for a value outside the enum's named cases.
    return "dot.radiowaves.left.and.right";
}

DeviceBattery::Kind DeviceBattery::kindFor(std::string_view name, std::optional<std::string_view> hint)
{
    // The hint comes first, then a space, then the name, so a keyword can match in either.
    std::string text(hint.value_or(""));
    text += ' ';
    text += name;
    // Fold once and search the folded text for the (already lower-case ASCII) keywords.
    const std::string folded = foldCase(text);
    const auto has = [&](std::string_view word) { return folded.find(word) != std::string::npos; };
    // The order of these checks settles ties: a text containing both "mouse" and "keyboard" is a
    // mouse, and "trackpad" wins over "keyboard".
    if (has("mouse")) return Kind::mouse;
    if (has("trackpad")) return Kind::trackpad;
    if (has("keyboard")) return Kind::keyboard;
    for (std::string_view word : {"headphone", "headset", "airpods", "beats", "earbud", "speaker"})
        if (has(word)) return Kind::headphones;
    return Kind::other;
}

namespace DeviceBatteries {

std::vector<DeviceBattery> readHID(const HIDDeviceRegistry& registry)
{
    std::vector<DeviceBattery> out;
    // Product names already taken; a later service with the same product is skipped, so the first
    // one in registry order wins.
    std::set<std::string, std::less<>> seen;
    for (const PropertyDictionary& service : registry.services()) {
        const PropertyValue* percentValue = lookup(service, "BatteryPercent");
        const std::optional<double> percent = percentValue ? percentValue->asDouble() : std::nullopt;
        // Services with no numeric level are skipped; NaN is also skipped because it would pass
        // through the clamp below.
        if (!percent || std::isnan(*percent)) continue;
        const PropertyValue* productValue = lookup(service, "Product");
        const std::string* product = productValue ? productValue->asString() : nullptr;
        if (!product || product->empty() || !seen.insert(*product).second) continue;

        DeviceBattery d;
        d.name = *product;
        d.kind = DeviceBattery::kindFor(d.name);
        // Clamp before truncating, so that huge or negative numbers cannot overflow.
        d.percent = static_cast<int>(std::clamp(*percent, 0.0, 100.0));
        out.push_back(std::move(d));
    }
    return out;
}

std::vector<DeviceBattery> readBluetooth(const Folders& folders, std::chrono::milliseconds timeout)
{
    // The profiler path resolves through Folders, and the captured output is bounded by
    // maxProfilerBytes.
    const auto result = ProcessRunner::run(folders.resolve("/usr/sbin/system_profiler").string(),
                                           {"SPBluetoothDataType", "-json", "-detailLevel", "basic"}, timeout,
                                           maxProfilerBytes);
    // Only a failure to start gives nothing; the output of any run that started is still parsed.
    if (!result.launched) return {};
    return parseProfiler(result.output);
}

std::vector<DeviceBattery> parseProfiler(std::string_view bytes)
{
    // The parse limit matches the capture bound.
    auto doc = json::parse(bytes, maxProfilerBytes);
    if (!doc || !doc->is_object()) return {};
    const json::Json* controllers = member(*doc, "SPBluetoothDataType");
    if (!controllers || !controllers->is_array()) return {};

    std::vector<DeviceBattery> out;
    for (const auto& controller : *controllers) {
        if (!controller.is_object()) continue;
        const json::Json* connected = member(controller, "device_connected");
        if (!connected || !connected->is_array()) continue;
        for (const auto& group : *connected) {
            if (!group.is_object()) continue;
            // Each connected group maps device names to property objects. A name that appears in
            // several groups or controllers is listed each time.
            for (const auto& [name, props] : group.items())
                if (props.is_object())
                    if (auto d = profilerDevice(name, props)) out.push_back(std::move(*d));
        }
    }
    // The sort is stable, so entries with the same name keep their report order; names compare
    // bytewise, so "Z" sorts before "a".
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    return out;
}

std::vector<DeviceBattery> merge(const std::vector<DeviceBattery>& hid, const std::vector<DeviceBattery>& bluetooth)
{
    std::vector<DeviceBattery> out = hid;
    // These views point into hid, which outlives this call.
    std::set<std::string_view> names;
    for (const auto& d : hid) names.insert(d.name);
    // A profiler device is dropped only on an exact, case-sensitive name match.
    for (const auto& d : bluetooth)
        if (!names.contains(d.name)) out.push_back(d);
    return out;
}

} // namespace DeviceBatteries

} // namespace tarvona
