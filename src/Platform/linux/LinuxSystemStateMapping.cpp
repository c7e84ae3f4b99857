/*
 * Turns values already read from sysfs, procfs, D-Bus and X11 into the shapes SystemStateSource
 * reports. Every function works only on its arguments and keeps no state. activeDisplays sorts its
 * own copy of the connectors, so the builtInConnector index it gives refers to name order. A
 * caller passing that connector to chooseBacklight must look it up in the same name-sorted order.
 * assertions and windowList get process names through a callback, so they do no I/O themselves.
 */
#include "Platform/linux/LinuxSystemStateMapping.h"

#include <algorithm>

namespace tarvona::linuxsystem {

bool isBuiltInConnector(std::string_view name)
{
    // "card0-eDP-1": the connector type follows the card's name.
    const size_t dash = name.find('-');
    if (!name.starts_with("card") || dash == std::string_view::npos) return false;
    const std::string_view type = name.substr(dash + 1);
    return type.starts_with("eDP-") || type.starts_with("LVDS-") || type.starts_with("DSI-");
}

ActiveDisplays activeDisplays(std::vector<Connector> connectors)
{
    // Ids are i + 1 over the sorted list, counting inactive connectors too, so ids can have gaps.
    // Example: card0-DP-1 connected, card0-DP-2 disconnected, card0-eDP-1 connected gives ids 1
    // and 3.
    std::sort(connectors.begin(), connectors.end(), [](const Connector& a, const Connector& b) { return a.name < b.name; });
    ActiveDisplays out;
    for (size_t i = 0; i < connectors.size(); ++i) {
        const Connector& c = connectors[i];
        if (c.status != "connected" || c.enabled == "disabled") continue;
        const bool builtIn = isBuiltInConnector(c.name);
        out.displays.push_back({static_cast<uint32_t>(i + 1), builtIn});
        // Only the first built-in connector in name order is recorded.
        if (builtIn && !out.builtInConnector) out.builtInConnector = i;
    }
    return out;
}

std::optional<size_t> chooseBacklight(const std::vector<Backlight>& backlights, const Connector* builtIn)
{
    // A positive maximum is required so that backlightLevel can divide by it.
    auto usable = [](const Backlight& b) { return b.maxBrightness && *b.maxBrightness > 0; };
    // First choice: a usable backlight named among the built-in connector's children, taking the
    // first such in `backlights` order.
    if (builtIn)
        for (size_t i = 0; i < backlights.size(); ++i)
            if (usable(backlights[i]) && std::find(builtIn->children.begin(), builtIn->children.end(), backlights[i].name) != builtIn->children.end())
                return i;
    // Fallback by type priority; within one type the first usable in vector order wins. An unknown
    // type is never chosen.
    for (const char* type : {"firmware", "platform", "raw"})
        for (size_t i = 0; i < backlights.size(); ++i)
            if (usable(backlights[i]) && backlights[i].type == type) return i;
    return std::nullopt;
}

std::optional<float> backlightLevel(const Backlight& backlight)
{
    // Example: actual_brightness 300 over max_brightness 1200 gives 0.25. The clamp turns a
    // reading above the maximum into 1.0 and a negative one into 0.0.
    const auto now = backlight.actualBrightness ? backlight.actualBrightness : backlight.brightness;
    if (!now || !backlight.maxBrightness || *backlight.maxBrightness <= 0) return std::nullopt;
    const double level = static_cast<double>(*now) / static_cast<double>(*backlight.maxBrightness);
    return static_cast<float>(std::clamp(level, 0.0, 1.0));
}

int64_t thermalLevel(const std::vector<ThermalZone>& zones)
{
    int64_t level = 0;
    for (const auto& zone : zones) {
        // A zone whose temperature could not be read adds nothing.
        if (!zone.milliCelsius) continue;
        for (const auto& trip : zone.trips) {
            // A trip counts once the zone is at or above it. A trip type not listed below reaches
            // 0. Example: zone at 85000 with a passive trip at 80000 and a critical one at 100000
            // gives 2.
            if (trip.milliCelsius <= 0 || *zone.milliCelsius < trip.milliCelsius) continue;
            int64_t reached = 0;
            if (trip.type == "critical" || trip.type == "hot") reached = 3;
            else if (trip.type == "passive") reached = 2;
            else if (trip.type == "active") reached = 1;
            level = std::max(level, reached);
        }
    }
    return level;
}

// Exact match only; an empty profile is not Low Power Mode.
bool lowPowerMode(std::string_view activeProfile) { return activeProfile == "power-saver"; }

namespace {

// Matches whole entries only. Example: for "sleep:idle" and "idle", "sleep" fails, the prefix up
// to the colon is removed, and "idle" matches.
bool hasWord(std::string_view list, std::string_view word)
{
    // logind's "what" is a colon-separated list.
    while (!list.empty()) {
        const size_t colon = list.find(':');
        if (list.substr(0, colon) == word) return true;
        if (colon == std::string_view::npos) break;
        list.remove_prefix(colon + 1);
    }
    return false;
}

} // namespace

std::vector<SystemStateSource::ProcessAssertions>
assertions(const std::vector<Inhibitor>& inhibitors, const std::function<std::optional<std::string>(uint32_t)>& processPath)
{
    std::vector<SystemStateSource::ProcessAssertions> out;
    for (const auto& inhibitor : inhibitors) {
        const char* type = nullptr;
        // "idle" is checked first, so an inhibitor listing both idle and sleep yields only the
        // display assertion. Sleep counts only in block mode.
        if (hasWord(inhibitor.what, "idle")) type = "PreventUserIdleDisplaySleep";
        else if (hasWord(inhibitor.what, "sleep") && inhibitor.mode == "block") type = "PreventUserIdleSystemSleep";
        // ProcessAssertions holds a signed 32-bit pid, so larger pids are skipped rather than
        // wrapped.
        if (!type || inhibitor.pid > static_cast<uint32_t>(INT32_MAX)) continue;
        const auto pid = static_cast<int32_t>(inhibitor.pid);
        // Linear search keeps one entry per pid, in order of first appearance.
        auto it = std::find_if(out.begin(), out.end(), [&](const auto& p) { return p.pid == pid; });
        if (it == out.end()) {
            SystemStateSource::ProcessAssertions process;
            process.pid = pid;
            process.executablePath = processPath(inhibitor.pid);
            // logind's name is used only when the callback finds nothing and the name is not
            // empty.
            if (!process.executablePath && !inhibitor.who.empty()) process.executablePath = inhibitor.who;
            process.assertions = PropertyArray{};
            out.push_back(std::move(process));
            it = out.end() - 1;
        }
        auto list = *it->assertions.asArray();
        list.push_back(PropertyDictionary{{"AssertType", type}, {"AssertName", inhibitor.why}});
        it->assertions = std::move(list);
    }
    return out;
}

PropertyValue windowList(const std::vector<X11Window>& windows, const std::function<std::optional<std::string>(uint32_t)>& processName)
{
    PropertyArray list;
    for (const auto& w : windows) {
        // A window without a pid, or whose owner the callback cannot name, is left out.
        if (w.pid == 0) continue;
        const auto owner = processName(w.pid);
        if (!owner) continue;
        // Only the first listed type decides the layer.
        const bool normal = w.types.empty() || w.types.front() == "_NET_WM_WINDOW_TYPE_NORMAL"
                            || w.types.front() == "_NET_WM_WINDOW_TYPE_DIALOG";
        // The origin is always 0,0; only the size comes from the window.
        list.push_back(PropertyDictionary{
            {"kCGWindowLayer", int64_t(normal ? 0 : 1)},
            {"kCGWindowOwnerName", *owner},
            {"kCGWindowBounds", PropertyDictionary{{"X", 0.0}, {"Y", 0.0}, {"Width", static_cast<double>(w.width)},
                                                   {"Height", static_cast<double>(w.height)}}},
        });
    }
    return list;
}

std::string withoutDeletedSuffix(std::string path)
{
    constexpr std::string_view suffix = " (deleted)";
    // Only one exact trailing suffix is removed; any other path is returned unchanged.
    if (path.ends_with(suffix)) path.resize(path.size() - suffix.size());
    return path;
}

} // namespace tarvona::linuxsystem
