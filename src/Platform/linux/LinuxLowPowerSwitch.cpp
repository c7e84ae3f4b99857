/*
 * Switches Low Power Mode by trying three back ends in a fixed order and using the first that is
 * found. set() first asks the system bus whether power-profiles-daemon is running or can be
 * activated, and if so writes its ActiveProfile property. Otherwise it looks for an executable
 * tuned-adm, then tlp, under usr/sbin and then usr/bin beneath the configured root, and runs that
 * tool. Failures come back as text in std::expected. Nothing is kept between calls, so every call
 * probes again.
 */
#include "Platform/linux/LinuxLowPowerSwitch.h"

#include <chrono>
#include <cstring>
#include <unistd.h>
#include <vector>

#include "Platform/ProcessRunner.h"
#include "Platform/linux/SdBus.h"

namespace tarvona {

namespace {

constexpr const char* kDriver = "org.freedesktop.DBus";
constexpr const char* kProfiles = "net.hadess.PowerProfiles";

// power-profiles-daemon is there when its name has an owner or can be activated.
bool powerProfilesPresent(sd_bus* bus)
{
    {
        // NameHasOwner covers a daemon that is already running; its failure or a false answer
        // falls through to the activatable list below.
        BusError error;
        sd_bus_message* raw = nullptr;
        const int r = sd_bus_call_method(bus, kDriver, "/org/freedesktop/DBus", kDriver, "NameHasOwner", error.get(), &raw, "s",
                                         kProfiles);
        const UniqueBusMessage reply(raw);
        int owned = 0;
        if (r >= 0 && sd_bus_message_read(reply.get(), "b", &owned) >= 0 && owned) return true;
    }
    // A name the bus can activate also counts, since the later property write goes to that name.
    BusError error;
    sd_bus_message* raw = nullptr;
    const int r = sd_bus_call_method(bus, kDriver, "/org/freedesktop/DBus", kDriver, "ListActivatableNames", error.get(), &raw, nullptr);
    const UniqueBusMessage reply(raw);
    // A failed call or a reply that is not a string array both mean absent.
    if (r < 0 || sd_bus_message_enter_container(reply.get(), 'a', "s") <= 0) return false;
    const char* name = nullptr;
    while (sd_bus_message_read(reply.get(), "s", &name) > 0)
        if (name && std::strcmp(name, kProfiles) == 0) return true;
    return false;
}

// Maps on to "power-saver" and off to "balanced"; a rejected write carries the bus error text.
std::expected<void, std::string> setProfile(sd_bus* bus, bool on)
{
    BusError error;
    const int r = sd_bus_set_property(bus, kProfiles, "/net/hadess/PowerProfiles", kProfiles, "ActiveProfile", error.get(), "s",
                                      on ? "power-saver" : "balanced");
    if (r < 0) return std::unexpected("power-profiles-daemon: " + error.text(r));
    return {};
}

std::expected<void, std::string> runTool(const std::filesystem::path& tool, std::vector<std::string> args)
{
    // Success means only that the tool launched within the 30-second bound; no other field of the
    // result is read here.
    const auto r = ProcessRunner::run(tool.string(), args, std::chrono::seconds(30));
    if (!r.launched) return std::unexpected(tool.filename().string() + ": " + r.error);
    return {};
}

} // namespace

std::expected<void, std::string> LinuxLowPowerSwitch::set(bool on)
{
    // A bus that cannot be opened is treated like a missing daemon, so the tools are tried next.
    if (auto bus = openBus(BusKind::system, options_.busAddress.value_or("")); bus && powerProfilesPresent(bus->get()))
        return setProfile(bus->get(), on);
    // With root "/srv/x" the first candidate is "/srv/x/usr/sbin/tuned-adm"; when both tuned and
    // TLP are installed, tuned wins.
    for (const char* dir : {"usr/sbin", "usr/bin"}) {
        const auto tuned = options_.root / dir / "tuned-adm";
        if (::access(tuned.c_str(), X_OK) == 0) return on ? runTool(tuned, {"profile", "powersave"}) : runTool(tuned, {"auto_profile"});
    }
    for (const char* dir : {"usr/sbin", "usr/bin"}) {
        const auto tlp = options_.root / dir / "tlp";
        if (::access(tlp.c_str(), X_OK) == 0) return runTool(tlp, {on ? "bat" : "start"});
    }
    return std::unexpected(
        std::string("Low Power Mode is unavailable on this machine: no power-profiles-daemon, tuned or TLP is installed"));
}

} // namespace tarvona
