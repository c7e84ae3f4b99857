#include "LowPowerMode.h"

#include <chrono>
#include <cstring>

#include <systemd/sd-bus.h>

#include "Platform/ProcessRunner.h"

namespace tarvona::LowPowerMode {

std::expected<void, std::string> viaPmset(const std::filesystem::path& pmset, bool on)
{
    const auto r = ProcessRunner::run(pmset.string(), {"-a", "lowpowermode", on ? "1" : "0"}, std::chrono::seconds(30));
    if (!r.launched) return std::unexpected(r.error);
    return {};
}

std::expected<void, std::string> viaPowerProfiles(bool on)
{
    sd_bus* bus = nullptr;
    if (int r = sd_bus_open_system(&bus); r < 0) return std::unexpected(std::string("system bus: ") + std::strerror(-r));
    sd_bus_error error = SD_BUS_ERROR_NULL;
    const int r = sd_bus_set_property(bus, "net.hadess.PowerProfiles", "/net/hadess/PowerProfiles",
                                      "net.hadess.PowerProfiles", "ActiveProfile", &error, "s",
                                      on ? "power-saver" : "balanced");
    std::string why;
    if (r < 0) why = error.message ? error.message : std::strerror(-r);
    sd_bus_error_free(&error);
    sd_bus_flush_close_unref(bus);
    if (r < 0) return std::unexpected("power-profiles-daemon: " + why);
    return {};
}

} // namespace tarvona::LowPowerMode
