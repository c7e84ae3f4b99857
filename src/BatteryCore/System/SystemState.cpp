/*
 * Turns a SystemStateSource's raw answers into a SystemState, a sorted assertion list and a set of
 * window owners. The instance methods and the source overload of appsWithWindows only fetch and
 * forward to static or free overloads, where every check is made; those share no state, and a
 * value of the wrong type counts as missing.
 */
#include "BatteryCore/System/SystemState.h"

#include <algorithm>
#include <array>

namespace tarvona {

namespace {

// Order matches the ThermalLevel enumerators, so an enumerator's integer value indexes its name.
constexpr std::array<std::string_view, 4> thermalNames = {"nominal", "fair", "serious", "critical"};

// Only a string value counts: a missing key or a value of another type, such as a number, gives
// nullopt.
std::optional<std::string> text(const PropertyDictionary& dict, std::string_view key)
{
    const PropertyValue* v = lookup(dict, key);
    const std::string* s = v ? v->asString() : nullptr;
    return s ? std::optional<std::string>(*s) : std::nullopt;
}

// The last component of an executable path; empty for an empty path or one ending in "/".
std::string lastComponent(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

std::string_view rawValue(SystemState::ThermalLevel level) { return thermalNames[static_cast<size_t>(level)]; }

std::optional<SystemState::ThermalLevel> thermalLevelFromRaw(std::string_view text)
{
    for (size_t i = 0; i < thermalNames.size(); ++i)
        if (thermalNames[i] == text) return static_cast<SystemState::ThermalLevel>(i);
    return std::nullopt;
}

SystemState::ThermalLevel thermalLevel(int64_t systemValue)
{
    // The system's 0...3 maps straight onto the enumerators: 2 gives serious, while -1 or 7 fall
    // back to nominal.
    return systemValue >= 0 && systemValue <= 3 ? static_cast<SystemState::ThermalLevel>(systemValue)
                                                : SystemState::ThermalLevel::nominal;
}

SystemState SystemStateReader::read() const
{
    // The brightness lambda defers the source query so build can skip it when no built-in display
    // is active.
    return build(source_.rootDomainProperties(), source_.activeDisplays(),
                 [this](uint32_t display) { return source_.brightness(display); }, source_.thermalState(),
                 source_.lowPowerMode());
}

std::vector<PowerAssertion> SystemStateReader::assertions() const { return assertions(source_.assertionsByProcess()); }

SystemState SystemStateReader::build(const PropertyDictionary& rootDomain,
                                     const std::vector<SystemStateSource::Display>& displays,
                                     const std::function<std::optional<float>(uint32_t)>& brightness,
                                     int64_t thermalState, bool lowPowerMode)
{
    SystemState s;
    // Only the first built-in display counts: with three displays of which one is built in,
    // activeDisplays is 3 and externalDisplays 2; with none, every display counts as external.
    const auto builtIn = std::find_if(displays.begin(), displays.end(), [](const auto& d) { return d.builtIn; });
    if (builtIn != displays.end())
        if (const auto level = brightness(builtIn->id)) s.builtInBrightness = static_cast<double>(*level);
    s.activeDisplays = static_cast<int>(displays.size());
    s.externalDisplays = s.activeDisplays - (builtIn != displays.end() ? 1 : 0);
    if (const PropertyValue* lid = lookup(rootDomain, "AppleClamshellState"))
        if (const bool* closed = std::get_if<bool>(&lid->storage())) s.lidClosed = *closed;
    s.thermalState = thermalLevel(thermalState);
    s.lowPowerMode = lowPowerMode;
    s.lastWakeReason = text(rootDomain, "Wake Reason");
    s.lastSleepReason = text(rootDomain, "Last Sleep Reason");
    s.wakeType = text(rootDomain, "Wake Type");
    return s;
}

std::vector<PowerAssertion>
SystemStateReader::assertions(const std::optional<std::vector<SystemStateSource::ProcessAssertions>>& byProcess)
{
    if (!byProcess) return {};
    std::vector<PowerAssertion> out;
    for (const auto& process : *byProcess) {
        const PropertyArray* list = process.assertions.asArray();
        // One malformed process empties the whole result, dropping assertions already collected
        // from earlier processes.
        if (!list) return {};
        std::string name = process.executablePath ? lastComponent(*process.executablePath) : std::string();
        // An absent path, an empty one, or one ending in "/" leaves the name empty, so pid 231
        // becomes "pid 231".
        if (name.empty()) name = "pid " + std::to_string(process.pid);
        for (const auto& element : *list) {
            const PropertyDictionary* dict = element.asDictionary();
            if (!dict) return {};
            out.push_back(PowerAssertion{process.pid, name, text(*dict, "AssertType").value_or("?"),
                                         text(*dict, "AssertName").value_or("")});
        }
    }
    // Equal keys keep the source's order, so one process's assertions stay in the order reported.
    std::stable_sort(out.begin(), out.end(), [](const PowerAssertion& a, const PowerAssertion& b) {
        // A type containing "DisplaySleep" puts its assertion ahead of all others, whatever the
        // process name.
        if (a.keepsDisplayOn() != b.keepsDisplayOn()) return a.keepsDisplayOn();
        // Byte-wise order, so uppercase names come before lowercase: "Zeta" before "alpha".
        return a.processName < b.processName;
    });
    return out;
}

namespace WindowList {

std::set<std::string> appsWithWindows(const SystemStateSource& source) { return appsWithWindows(source.windowList()); }

std::set<std::string> appsWithWindows(const std::optional<PropertyValue>& windowList)
{
    const PropertyArray* windows = windowList ? windowList->asArray() : nullptr;
    if (!windows) return {};
    // The whole list must be dictionaries, as the window server's answer is taken as a whole.
    if (!std::all_of(windows->begin(), windows->end(), [](const PropertyValue& w) { return w.asDictionary() != nullptr; }))
        return {};
    std::set<std::string> apps;
    for (const auto& w : *windows) {
        const PropertyDictionary& window = *w.asDictionary();
        // The layer must be an integer, signed or unsigned, equal to 0; a missing layer or one
        // stored another way skips the window.
        const PropertyValue* layer = lookup(window, "kCGWindowLayer");
        if (!layer || !(std::holds_alternative<int64_t>(layer->storage()) || std::holds_alternative<uint64_t>(layer->storage()))
            || layer->asInt() != 0)
            continue;
        const auto owner = text(window, "kCGWindowOwnerName");
        const PropertyValue* bounds = lookup(window, "kCGWindowBounds");
        const PropertyDictionary* box = bounds ? bounds->asDictionary() : nullptr;
        if (!owner || !box) continue;
        const PropertyValue* height = lookup(*box, "Height");
        const PropertyValue* width = lookup(*box, "Width");
        const auto h = height ? height->asDouble() : std::nullopt;
        const auto wd = width ? width->asDouble() : std::nullopt;
        // Both sides must exceed 80, so an 80 by 600 window does not count; the set keeps each
        // owner once however many windows it has.
        if (h && wd && *h > 80 && *wd > 80) apps.insert(*owner);
    }
    return apps;
}

} // namespace WindowList

} // namespace tarvona
