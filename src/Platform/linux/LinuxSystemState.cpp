/*
 * Answers system-state queries from files under options_.root, from the bus and from the X server.
 * The helpers here read sysfs and procfs with bounded sizes and entry counts. The linuxsystem
 * mapping functions then turn those readings into displays, brightness, thermal level, assertions
 * and windows. Each query rereads its sources; only the bus object is kept between calls. A
 * missing or unreadable file becomes an empty text or an absent value, not an error.
 */
#include "Platform/linux/LinuxSystemState.h"

#include <algorithm>
#include <charconv>
#include <unistd.h>

#include "Foundation/FileRead.h"
#include "Platform/linux/LinuxSystemStateBus.h"
#include "Platform/linux/LinuxSystemStateMapping.h"
#include "Platform/linux/LinuxSystemStateX11.h"

namespace tarvona {

namespace {

using namespace linuxsystem;

// sysfs attributes are at most a page; procfs comm is 16 bytes.
constexpr size_t maxAttributeBytes = 8192;
// Also caps the trip-point scan of each zone.
constexpr size_t maxEntries = 256; // connectors, backlights, zones or trip points of one kind

std::optional<std::string> attribute(const std::filesystem::path& file)
{
    // Oversized or unreadable files give nothing; trailing newlines, spaces and NULs are trimmed.
    auto text = readFileBounded(file, maxAttributeBytes);
    if (!text) return std::nullopt;
    while (!text->empty() && (text->back() == '\n' || text->back() == ' ' || text->back() == '\0')) text->pop_back();
    return text;
}

std::optional<int64_t> integer(const std::filesystem::path& file)
{
    const auto text = attribute(file);
    if (!text || text->empty()) return std::nullopt;
    int64_t v = 0;
    const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), v);
    // The whole trimmed text must be one base-10 number: "45000\n" gives 45000, while "45000 mC"
    // gives nothing.
    if (ec != std::errc() || end != text->data() + text->size()) return std::nullopt;
    return v;
}

// Names of the entries of a folder, sorted; at most maxEntries.
std::vector<std::string> entries(const std::filesystem::path& dir)
{
    std::vector<std::string> names;
    std::error_code ec;
    // The cap is applied while listing, before the sort, so a folder with more than 256 entries
    // keeps whichever ones it listed first. An unreadable folder gives an empty list.
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end && names.size() < maxEntries; it.increment(ec))
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<Connector> connectors(const std::filesystem::path& root)
{
    const auto drm = root / "sys/class/drm";
    std::vector<Connector> out;
    for (const auto& name : entries(drm)) {
        // Connectors are "cardN-TYPE-M"; the cards themselves ("card0") and render nodes are not.
        if (!name.starts_with("card") || name.find('-') == std::string::npos) continue;
        Connector c;
        c.name = name;
        // A missing status or enabled file is kept as an empty text, so the connector is still
        // listed.
        c.status = attribute(drm / name / "status").value_or("");
        c.enabled = attribute(drm / name / "enabled").value_or("");
        // The connector's own file names are passed along for the mapping to inspect.
        c.children = entries(drm / name);
        out.push_back(std::move(c));
    }
    return out;
}

std::vector<Backlight> backlights(const std::filesystem::path& root)
{
    const auto dir = root / "sys/class/backlight";
    std::vector<Backlight> out;
    // Each brightness value is absent on its own when it cannot be read.
    for (const auto& name : entries(dir))
        out.push_back({name, attribute(dir / name / "type").value_or(""), integer(dir / name / "actual_brightness"),
                       integer(dir / name / "brightness"), integer(dir / name / "max_brightness")});
    return out;
}

std::vector<ThermalZone> zones(const std::filesystem::path& root)
{
    const auto dir = root / "sys/class/thermal";
    std::vector<ThermalZone> out;
    for (const auto& name : entries(dir)) {
        if (!name.starts_with("thermal_zone")) continue;
        ThermalZone zone;
        zone.milliCelsius = integer(dir / name / "temp");
        for (int i = 0; i < static_cast<int>(maxEntries); ++i) {
            const auto prefix = "trip_point_" + std::to_string(i) + "_";
            const auto temp = integer(dir / name / (prefix + "temp"));
            const auto type = attribute(dir / name / (prefix + "type"));
            // Trip points are numbered from 0. The scan stops at the first number with neither
            // file, and skips a point that has only one of the two.
            if (!temp && !type) break;
            if (temp && type) zone.trips.push_back({*type, *temp});
        }
        out.push_back(std::move(zone));
    }
    return out;
}

std::optional<std::string> comm(const std::filesystem::path& root, uint32_t pid)
{
    auto name = attribute(root / "proc" / std::to_string(pid) / "comm");
    // An empty comm counts as no name.
    return name && !name->empty() ? name : std::nullopt;
}

std::optional<std::string> executable(const std::filesystem::path& root, uint32_t pid)
{
    const auto link = root / "proc" / std::to_string(pid) / "exe";
    char buffer[4096];
    const ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer);
    // A link that fills the whole buffer may be cut, so it is not used. A complete target goes
    // through withoutDeletedSuffix.
    if (n > 0 && static_cast<size_t>(n) < sizeof buffer) return withoutDeletedSuffix(std::string(buffer, static_cast<size_t>(n)));
    return comm(root, pid); // another user's process: its name is still readable
}

} // namespace

// bus_ is built from options_, because the parameter has already been moved from.
LinuxSystemState::LinuxSystemState(Options options)
    : options_(std::move(options)), bus_(std::make_unique<LinuxSystemStateBus>(options_.busAddress, options_.timeout))
{
}

LinuxSystemState::~LinuxSystemState() = default;

PropertyDictionary LinuxSystemState::rootDomainProperties() const
{
    PropertyDictionary d;
    // Only logind's LidClosed is mapped; without it the dictionary is empty.
    if (const auto closed = bus_->boolProperty("org.freedesktop.login1", "/org/freedesktop/login1",
                                               "org.freedesktop.login1.Manager", "LidClosed"))
        d["AppleClamshellState"] = *closed;
    return d;
}

std::vector<SystemStateSource::Display> LinuxSystemState::activeDisplays() const
{
    return linuxsystem::activeDisplays(connectors(options_.root)).displays;
}

std::optional<float> LinuxSystemState::brightness(uint32_t display) const
{
    auto list = connectors(options_.root);
    // The lookup below uses id - 1 as an index into this sorted list, so it relies on
    // activeDisplays numbering displays from 1 in list order.
    std::sort(list.begin(), list.end(), [](const Connector& a, const Connector& b) { return a.name < b.name; });
    const auto active = linuxsystem::activeDisplays(list);
    const auto it = std::find_if(active.displays.begin(), active.displays.end(), [&](const Display& d) { return d.id == display; });
    // External displays report no brightness here.
    if (it == active.displays.end() || !it->builtIn) return std::nullopt;
    const Connector& connector = list[it->id - 1];
    const auto lights = backlights(options_.root);
    const auto chosen = chooseBacklight(lights, &connector);
    return chosen ? backlightLevel(lights[*chosen]) : std::nullopt;
}

int64_t LinuxSystemState::thermalState() const { return thermalLevel(zones(options_.root)); }

bool LinuxSystemState::lowPowerMode() const
{
    auto profile = bus_->stringProperty("org.freedesktop.UPower.PowerProfiles", "/org/freedesktop/UPower/PowerProfiles",
                                        "org.freedesktop.UPower.PowerProfiles", "ActiveProfile");
    // When the first power-profiles service gives no profile, the net.hadess one is asked; if
    // neither answers, low power mode is reported as off.
    if (!profile)
        profile = bus_->stringProperty("net.hadess.PowerProfiles", "/net/hadess/PowerProfiles", "net.hadess.PowerProfiles",
                                       "ActiveProfile");
    return profile && linuxsystem::lowPowerMode(*profile);
}

std::optional<std::vector<SystemStateSource::ProcessAssertions>> LinuxSystemState::assertionsByProcess() const
{
    const auto inhibitors = bus_->listInhibitors();
    // An unreadable inhibitor list gives no answer, not an empty one.
    if (!inhibitors) return std::nullopt;
    // Each inhibitor's pid is named by its executable path, or by comm when the link cannot be
    // read.
    return assertions(*inhibitors, [this](uint32_t pid) { return executable(options_.root, pid); });
}

std::optional<PropertyValue> LinuxSystemState::windowList() const
{
    const auto windows = readX11ClientList(options_.x11Display, options_.timeout);
    if (!windows) return std::nullopt;
    // Windows are named by their process's comm.
    return linuxsystem::windowList(*windows, [this](uint32_t pid) { return comm(options_.root, pid); });
}

} // namespace tarvona
