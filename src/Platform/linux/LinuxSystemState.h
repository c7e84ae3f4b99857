// The system context on Linux:
//   - displays: DRM connectors under ROOT/sys/class/drm; built-in brightness from
//     ROOT/sys/class/backlight (the panel's own backlight, see LinuxSystemStateMapping.h);
//   - the lid: logind's LidClosed (as "AppleClamshellState"); nothing stands in for the wake
//     and sleep reasons, which stay absent;
//   - the thermal level: ROOT/sys/class/thermal/thermal_zone* against their trip points;
//   - Low Power Mode: power-profiles-daemon's ActiveProfile is "power-saver" (its current bus
//     name first, then the older net.hadess one);
//   - power assertions: logind's inhibitors, each process named by ROOT/proc/PID/exe, else its
//     comm, else the name logind was given;
//   - windows: the X11 client list when a display is named, each window's owner named by
//     ROOT/proc/PID/comm; no display gives no window list.
//
// Every D-Bus call and the X11 query are bounded by the time-out (250 ms by default); an absent
// or slow service gives an absent value. sysfs reads are bounded in size. Never fails.
// Thread-safe.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "Platform/SystemStateSource.h"

namespace tarvona {

class LinuxSystemStateBus;

class LinuxSystemState final : public SystemStateSource {
public:
    struct Options {
        std::filesystem::path root = "/";
        std::string busAddress; // empty: the system bus
        std::string x11Display; // empty: no X server to ask for windows
        std::chrono::milliseconds timeout{250};
    };
    explicit LinuxSystemState(Options options);
    ~LinuxSystemState() override;

    [[nodiscard]] PropertyDictionary rootDomainProperties() const override;
    [[nodiscard]] std::vector<Display> activeDisplays() const override;
    [[nodiscard]] std::optional<float> brightness(uint32_t display) const override;
    [[nodiscard]] int64_t thermalState() const override;
    [[nodiscard]] bool lowPowerMode() const override;
    [[nodiscard]] std::optional<std::vector<ProcessAssertions>> assertionsByProcess() const override;
    [[nodiscard]] std::optional<PropertyValue> windowList() const override;

private:
    Options options_;
    std::unique_ptr<LinuxSystemStateBus> bus_;
};

} // namespace tarvona
