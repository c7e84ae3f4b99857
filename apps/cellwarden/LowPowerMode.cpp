/*
 * Switches Low Power Mode by one of several mechanisms: running pmset, setting
 * power-profiles-daemon's ActiveProfile over D-Bus, or running tuned-adm or tlp. onLinux tries
 * these in a fixed order, opening a bus only to probe for power-profiles-daemon and closing it
 * before falling back to the tools. Bus wraps an sd_bus pointer so that every return path flushes
 * and releases the connection. Failures come back as text; for the tools only a failed launch
 * counts, and their exit status is not looked at.
 */
#include "LowPowerMode.h"

#include <chrono>
#include <cstring>
#include <unistd.h>

#include <systemd/sd-bus.h>

#include "Platform/ProcessRunner.h"

namespace tarvona::LowPowerMode {

std::expected<void, std::string> viaPmset(const std::filesystem::path& pmset, bool on)
{
    // Only r.launched is checked, so pmset exiting with a nonzero status still counts as success.
    const auto r = ProcessRunner::run(pmset.string(), {"-a", "lowpowermode", on ? "1" : "0"}, std::chrono::seconds(30));
    if (!r.launched) return std::unexpected(r.error);
    return {};
}

namespace {

struct Bus {
    sd_bus* bus = nullptr;
    // sd_bus_flush_close_unref accepts a null pointer, so destroying a Bus whose open never set
    // the pointer does nothing.
    ~Bus() { sd_bus_flush_close_unref(bus); }
};

// Returns a negative errno on failure. b.bus may already be set by then; Bus releases it either
// way.
int openBus(Bus& b, const std::optional<std::string>& address)
{
    if (!address) return sd_bus_open_system(&b.bus);
    if (int r = sd_bus_new(&b.bus); r < 0) return r;
    if (int r = sd_bus_set_address(b.bus, address->c_str()); r < 0) return r;
    (void)sd_bus_set_bus_client(b.bus, 1);
    return sd_bus_start(b.bus);
}

// power-profiles-daemon is there when its name has an owner or can be activated.
bool powerProfilesPresent(sd_bus* bus)
{
    // error and reply are used for both calls, so each is freed, and reply is reset, before the
    // second call.
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int r = sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                               "NameHasOwner", &error, &reply, "s", "net.hadess.PowerProfiles");
    int owned = 0;
    if (r >= 0) r = sd_bus_message_read(reply, "b", &owned);
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    // An owner is enough. Otherwise the service still counts as present if the bus could start it
    // on demand.
    if (r >= 0 && owned) return true;
    reply = nullptr;
    r = sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "ListActivatableNames", &error, &reply, nullptr);
    bool found = false;
    // Any call or parse failure leaves found false, so a bus that cannot answer reads as "not
    // present".
    if (r >= 0 && sd_bus_message_enter_container(reply, 'a', "s") > 0) {
        const char* name = nullptr;
        while (sd_bus_message_read(reply, "s", &name) > 0)
            if (name && std::strcmp(name, "net.hadess.PowerProfiles") == 0) found = true;
    }
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    return found;
}

std::expected<void, std::string> setProfile(sd_bus* bus, bool on)
{
    sd_bus_error error = SD_BUS_ERROR_NULL;
    const int r = sd_bus_set_property(bus, "net.hadess.PowerProfiles", "/net/hadess/PowerProfiles",
                                      "net.hadess.PowerProfiles", "ActiveProfile", &error, "s",
                                      on ? "power-saver" : "balanced");
    // why is filled in before sd_bus_error_free clears error.message. The text prefers the bus
    // error and falls back to strerror of the negative return.
    std::string why;
    if (r < 0) why = error.message ? error.message : std::strerror(-r);
    sd_bus_error_free(&error);
    if (r < 0) return std::unexpected("power-profiles-daemon: " + why);
    return {};
}

std::expected<void, std::string> runTool(const std::filesystem::path& tool, std::vector<std::string> args)
{
    const auto r = ProcessRunner::run(tool.string(), args, std::chrono::seconds(30));
    // The tool's file name prefixes the error, e.g. "tlp: " followed by the launcher's text.
    if (!r.launched) return std::unexpected(tool.filename().string() + ": " + r.error);
    return {};
}

} // namespace

// Unlike onLinux, this does not probe for the service first. A bus that will not open is reported
// as "system bus: " followed by strerror.
std::expected<void, std::string> viaPowerProfiles(bool on, const std::optional<std::string>& busAddress)
{
    Bus b;
    if (int r = openBus(b, busAddress); r < 0) return std::unexpected(std::string("system bus: ") + std::strerror(-r));
    return setProfile(b.bus, on);
}

std::expected<void, std::string> onLinux(const LinuxOptions& options, bool on)
{
    {
        Bus b;
        // A bus that will not open, or that lacks the service, falls through to the tools. Once
        // the service is found, its result is returned even if setting the profile fails.
        if (openBus(b, options.busAddress) >= 0 && powerProfilesPresent(b.bus)) return setProfile(b.bus, on);
    }
    // Paths are joined under options.root, so the root "/" gives "/usr/sbin/tuned-adm". sbin is
    // tried before bin, and tuned wins over TLP when both are installed.
    for (const char* dir : {"usr/sbin", "usr/bin"}) {
        const auto tuned = options.root / dir / "tuned-adm";
        if (::access(tuned.c_str(), X_OK) == 0)
            return on ? runTool(tuned, {"profile", "powersave"}) : runTool(tuned, {"auto_profile"});
    }
    for (const char* dir : {"usr/sbin", "usr/bin"}) {
        const auto tlp = options.root / dir / "tlp";
        if (::access(tlp.c_str(), X_OK) == 0) return runTool(tlp, {on ? "bat" : "start"});
    }
    return std::unexpected(std::string(
        "Low Power Mode is unavailable on this machine: no power-profiles-daemon, tuned or TLP is installed"));
}

} // namespace tarvona::LowPowerMode
